#include "app/ReviewCompute.h"

#include "compare/CompareRun.h"
#include "compare/NotAlike.h"

#include "app/ReviewFolderMatch.h"

#include <sys/stat.h>
#include <utility>

namespace kelvara {

ReviewComputer::ReviewComputer(std::function<void(ReviewOutcome)> deliver)
    : deliver_(std::move(deliver)), worker_([this](const std::stop_token& quit) { run(quit); })
{
}

ReviewComputer::~ReviewComputer()
{
    {
        const std::lock_guard lock(mutex_);
        running_.request_stop();
    }
    worker_.request_stop();
    worker_.join();
}

void ReviewComputer::request(ReviewRequest next)
{
    const std::lock_guard lock(mutex_);
    running_.request_stop();
    pending_ = std::move(next);
    wake_.notify_one();
}

void ReviewComputer::run(const std::stop_token& quit)
{
    for (;;) {
        ReviewRequest request;
        std::stop_token stop;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, quit, [this] { return pending_.has_value(); }))
                return;
            request = std::move(*pending_);
            pending_.reset();
            running_ = std::stop_source();
            stop = running_.get_token();
        }
        ReviewOutcome outcome;
        try {
            outcome = compute(request, stop);
        } catch (...) {
            outcome = {};
            outcome.failure = std::current_exception();
        }
        outcome.generation = request.generation;
        outcome.maxDifference = request.maxDifference;
        if (!stop.stop_requested())
            deliver_(std::move(outcome));
    }
}

namespace {

// The work file's identity now; a missing file has none, and is read (and reported) again.
FileIdentity identityOf(const std::string& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return {};
    return fileIdentityOf(status);
}

// Each text the user gave, as the folders of the photos it matches: the first text's first.
std::vector<std::string> preferredFolders(const CompareData& data, const std::vector<std::string>& typed)
{
    if (typed.empty())
        return {};
    std::vector<std::string_view> paths;
    paths.reserve(data.keys.count());
    for (std::size_t i = 0; i < data.keys.count(); ++i)
        paths.push_back(data.keys.path(i));
    std::vector<std::string> folders;
    for (const std::string& text : typed)
        for (std::string& folder : matchingFolders(paths, QString::fromLocal8Bit(QByteArray::fromStdString(text))))
            folders.push_back(std::move(folder));
    return folders;
}

} // namespace

ReviewOutcome ReviewComputer::compute(const ReviewRequest& request, const std::stop_token& stop)
{
    ReviewOutcome outcome;
    // Read again when the file itself changed, not only its name: a new Make to the same
    // work file, even one within the same second, replaces or rewrites it.
    const FileIdentity identity = identityOf(request.workFile);
    if (request.workFile != loadedFile_ || workLines_.count() == 0 || identity != loadedIdentity_ ||
        identity == FileIdentity{}) {
        loadedFile_.clear();
        photos_.reset();
        loadWorkLines(request.workFile, workLines_);
        loadedFile_ = request.workFile;
        loadedIdentity_ = identity;
    }
    if (workLines_.count() == 0) {
        outcome.emptyWorkFile = true;
        return outcome;
    }
    if (!photos_ || request.freshFacts)
        photos_ = std::make_unique<PhotoSizes>();

    CompareOptions options;
    options.maxDifference = request.maxDifference;
    options.keepPairs = true;
    CompareProgress quiet;
    CompareData data = compareWorkLines(workLines_, options, quiet, stop);
    if (stop.stop_requested())
        return outcome;
    if (request.filterPairs) {
        try {
            outcome.marked = request.filterPairs(data, *photos_);
        } catch (const ENotAlikeStoreError& error) {
            outcome.marksProblem = error.what();
        }
    }
    outcome.pairs = data.pairs.size();
    outcome.sets = buildCopySets(data, workLines_, preferredFolders(data, request.preferFolders), *photos_);
    return outcome;
}

} // namespace kelvara

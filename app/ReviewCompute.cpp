#include "app/ReviewCompute.h"

#include "compare/CompareRun.h"
#include "compare/FileCopyJudge.h"
#include "compare/KeyList.h"
#include "compare/NotAlike.h"
#include "compare/SetCandidates.h"
#include "compare/SetPairs.h"
#include "photoid/PhotoIdCache.h"

#include "app/ReviewFolderMatch.h"

#include <algorithm>
#include <optional>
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

// The pairs of a run handed to the request's filter a batch at a time, each batch with the
// keys of its own pairs only, so that no run keeps all its pairs: the pairs the filter lets
// stand go to the sets, those it drops are held apart there and listed.
class FilteredBatches {
public:
    FilteredBatches(const ReviewRequest& request, SetPairs& pairs, PhotoSizes& photos, ReviewOutcome& outcome)
        : request_(request), pairs_(pairs), photos_(photos), outcome_(outcome)
    {
    }

    void add(const KeyList& keys, AlikePair pair)
    {
        if (!request_.filterPairs || !outcome_.marksProblem.empty()) {
            pass(keys, pair);
            return;
        }
        batch_.push_back(pair);
        if (batch_.size() >= BatchPairs)
            flush(keys);
    }

    // The batch still waiting, once step 2 is done.
    void flush(const KeyList& keys)
    {
        if (batch_.empty())
            return;
        std::vector<std::size_t> used;
        used.reserve(batch_.size() * 2);
        for (const AlikePair& pair : batch_) {
            used.push_back(pair.head);
            used.push_back(pair.other);
        }
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        const auto partOf = [&used](std::size_t key) {
            return static_cast<std::size_t>(std::lower_bound(used.begin(), used.end(), key) - used.begin());
        };
        CompareData part;
        part.keys.reserve(used.size());
        for (const std::size_t key : used)
            part.keys.add(keys[key]);
        part.pairs.reserve(batch_.size());
        for (const AlikePair& pair : batch_)
            part.pairs.push_back({partOf(pair.head), partOf(pair.other)});
        try {
            std::vector<MarkedPair> marked = request_.filterPairs(part, photos_);
            outcome_.marked.insert(outcome_.marked.end(), std::make_move_iterator(marked.begin()),
                                   std::make_move_iterator(marked.end()));
        } catch (const ENotAlikeStoreError& error) {
            // The sets go on without the marks from here; the window says so.
            outcome_.marksProblem = error.what();
        }
        // What the filter dropped is what it held apart: the pairs left keep their order.
        std::size_t left = 0;
        for (const AlikePair& pair : batch_) {
            const AlikePair inPart{partOf(pair.head), partOf(pair.other)};
            if (left < part.pairs.size() && part.pairs[left] == inPart) {
                ++left;
                pass(keys, pair);
            } else {
                pairs_.holdApart(pair);
                heldApart_ += candidates_ ? 0 : 1;
            }
        }
        batch_.clear();
    }

    // The sets' candidates beyond step 2's pairs, through the same filter; they are no pairs of
    // the run, so none counts among those held apart.
    void addCandidates(const KeyList& keys, const std::vector<AlikePair>& candidates)
    {
        flush(keys);
        candidates_ = true;
        for (const AlikePair& pair : candidates)
            add(keys, pair);
        flush(keys);
        candidates_ = false;
    }

    [[nodiscard]] std::size_t heldApart() const { return heldApart_; }

private:
    void pass(const KeyList& keys, AlikePair pair)
    {
        if (candidates_)
            pairs_.addCandidate(keys, pair, photos_);
        else
            pairs_.add(keys, pair, photos_);
    }

    static constexpr std::size_t BatchPairs = std::size_t{1} << 20;

    const ReviewRequest& request_;
    SetPairs& pairs_;
    PhotoSizes& photos_;
    ReviewOutcome& outcome_;
    std::vector<AlikePair> batch_;
    std::size_t heldApart_ = 0;
    bool candidates_ = false;
};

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

    // The sets hear of each pair as it is found and keep no more of it than they need: at
    // the slider's top, nearly every two photos are a pair.
    SetPairs pairs(request.maxDifference);
    FilteredBatches batches(request, pairs, *photos_, outcome);
    CompareOptions options;
    options.maxDifference = request.maxDifference;
    options.keepPairs = false;
    options.pairFound = [&batches](const KeyList& keys, AlikePair pair) { batches.add(keys, pair); };
    CompareProgress quiet;
    CompareData data = compareWorkLines(workLines_, options, quiet, stop);
    if (stop.stop_requested())
        return outcome;
    batches.flush(data.keys);
    outcome.pairs = data.pairCount - batches.heldApart();
    // A fault of the cache only costs the signatures' decodes again: the sets go on without it.
    std::optional<PhotoIdCache> cache;
    if (!request.cacheFile.empty())
        cache.emplace(request.cacheFile);
    if (data.keys.count() > 1)
        batches.addCandidates(data.keys,
                              findSetCandidates(data.keys, request.maxDifference, cache ? &*cache : nullptr).pairs);
    FileCopyJudge judge(cache ? &*cache : nullptr);
    outcome.sets =
        buildCopySets(data, pairs, workLines_, preferredFolders(data, request.preferFolders), *photos_, &judge);
    return outcome;
}

} // namespace kelvara

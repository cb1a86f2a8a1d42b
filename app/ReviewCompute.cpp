#include "app/ReviewCompute.h"

#include "compare/CompareRun.h"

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

ReviewOutcome ReviewComputer::compute(const ReviewRequest& request, const std::stop_token& stop)
{
    ReviewOutcome outcome;
    if (request.workFile != loadedFile_ || workLines_.count() == 0) {
        loadedFile_.clear();
        photos_.reset();
        loadWorkLines(request.workFile, workLines_);
        loadedFile_ = request.workFile;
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
    if (request.filterPairs)
        request.filterPairs(data, *photos_);
    outcome.pairs = data.pairs.size();
    outcome.sets = buildCopySets(data, workLines_, request.preferFolders, *photos_);
    return outcome;
}

} // namespace kelvara

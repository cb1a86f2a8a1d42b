// The review window's sets, computed on a worker thread: the work file is read once, the
// photos' facts once across thresholds, and a newer request stops the one running.
#pragma once

#include "compare/CopySets.h"
#include "platform/FileIdentity.h"
#include "platform/StringList.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {

// A pair that "Not duplicates" marks held apart: its two photos, path and values only.
struct MarkedPair {
    SetPhoto first;
    SetPhoto second;
};

struct ReviewRequest {
    std::uint64_t generation = 0;
    std::string workFile;
    int maxDifference = 15;
    std::vector<std::string> preferFolders;
    // Files moved since the facts were read: read every photo's facts again.
    bool freshFacts = false;
    // The photo-ID cache, where the finer signatures that check each copy are kept; "" for none.
    std::string cacheFile;
    // Drops pairs before the sets are built, giving back those it dropped; runs on the worker.
    std::function<std::vector<MarkedPair>(CompareData&, PhotoSizes&)> filterPairs;
};

struct ReviewOutcome {
    std::uint64_t generation = 0;
    int maxDifference = 0;
    std::size_t pairs = 0;
    CopySets sets;
    bool emptyWorkFile = false;
    // The "Not duplicates" marks could not be read (the error's text): the sets are
    // without them, so pairs the user held apart may be among them.
    std::string marksProblem;
    std::vector<MarkedPair> marked; // the pairs filterPairs held apart
    std::exception_ptr failure;     // rethrown on the window's thread
};

class ReviewComputer {
public:
    // deliver hears each finished request on the worker thread; a request stopped by a
    // newer one is never delivered.
    explicit ReviewComputer(std::function<void(ReviewOutcome)> deliver);
    ~ReviewComputer();
    ReviewComputer(const ReviewComputer&) = delete;
    ReviewComputer& operator=(const ReviewComputer&) = delete;

    // Replaces any request still waiting and stops the one running.
    void request(ReviewRequest next);

private:
    void run(const std::stop_token& quit);
    ReviewOutcome compute(const ReviewRequest& request, const std::stop_token& stop);

    std::function<void(ReviewOutcome)> deliver_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<ReviewRequest> pending_;
    std::stop_source running_;

    // The worker's alone: no lock needed.
    std::string loadedFile_;
    FileIdentity loadedIdentity_; // the work file as it was read: a new Make changes it
    TStringList workLines_;
    std::unique_ptr<PhotoSizes> photos_;

    std::jthread worker_; // last: it starts once everything above is made
};

} // namespace kelvara

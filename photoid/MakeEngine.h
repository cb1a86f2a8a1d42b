// Makes the photos of a Make run ahead of the loop that consumes them: a pool of worker
// threads, each with a PhotoMaker of its own, makes the next photos of the list and hands the
// results out strictly by index. Every photo gets the same memory limit whatever the number of
// workers, so the run's output does not depend on it.
#pragma once

#include "photoid/MadePhoto.h"
#include "photoid/MemoryBudget.h"
#include "photoid/PhotoMaker.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {

class MakeEngine {
public:
    struct Settings {
        std::string tempDir;  // ends with a separator
        unsigned workers = 0; // 0: one per core
        // Photos a worker may be ahead of the consumer, done or in work. Only one photo per
        // worker is decoded at once; the others wait as small results (a preview of at most
        // 171 x 171). Room for several keeps the other workers busy while one decodes a photo
        // that takes many times longer than its neighbours.
        unsigned aheadPerWorker = 8;
        // Memory of the decodes at once, and the limit of every single photo.
        std::uint64_t memoryBudget = defaultMemoryBudget();
        // Called once per worker on the constructing thread; empty: makeDecodingPhotoMaker.
        PhotoMakerFactory makers;
    };

    // paths[i] is photo firstIndex + i.
    MakeEngine(std::vector<std::string> paths, const Settings& settings, std::size_t firstIndex = 0);
    // Stops and joins.
    ~MakeEngine();
    MakeEngine(const MakeEngine&) = delete;
    MakeEngine& operator=(const MakeEngine&) = delete;

    // Whether the next photo to take is photo index and is being made for exactly this path.
    [[nodiscard]] bool expects(std::size_t index, const std::string& path) const;
    // Drops everything made or in work; paths[i] becomes photo firstIndex + i, the next to take.
    void restart(std::size_t firstIndex, std::vector<std::string> paths);

    // The next photo, once made; nothing when it is not ready within wait. A photo that is
    // ready may wait for a few more to be ready with it, at most until wait ends. What the maker threw
    // for this photo is thrown here. Precondition: the engine expects it (see expects).
    [[nodiscard]] std::optional<MadePhoto> take(std::size_t index, std::chrono::milliseconds wait);

    // Abandons the photos in work and joins the workers. Idempotent.
    void stop();

private:
    struct Result {
        std::size_t index = 0;
        MadePhoto photo;
        std::exception_ptr failure;
    };

    void work(PhotoMaker& maker);
    [[nodiscard]] std::optional<Result>& slotOf(std::size_t index) { return done_[index % done_.size()]; }
    // Free slots at which waiting workers are woken again. Called with mutex_ held.
    [[nodiscard]] std::size_t wakeWhenFree() const;
    // Wakes the consumer when the photos ready for it are worth it, or any are ready and the
    // calling worker is about to wait for a free slot. Called with mutex_ held.
    void wakeConsumerIfWorthIt(bool workerIdles);

    SharedMemoryBudget memory_;
    std::vector<std::unique_ptr<PhotoMaker>> makers_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable resultReady_;
    // Guarded by mutex_:
    std::vector<std::string> paths_;
    std::size_t first_ = 0;  // index of paths_[0]
    std::size_t wanted_ = 0; // the next index the consumer takes
    std::size_t nextToStart_ = 0;
    std::uint64_t generation_ = 0; // a result of an older generation is dropped
    std::stop_source stop_;        // of the current generation
    // Photo i waits in done_[i % done_.size()]: no more than that many are ahead of the consumer,
    // so a worker never allocates to hand over a result.
    std::vector<std::optional<Result>> done_;
    bool stopping_ = false;
    bool consumerWaiting_ = false; // in take, for the photo at wanted_

    std::vector<std::thread> threads_;
};

} // namespace kelvara

// Makes the photos of a Make run ahead of the loop that consumes them: a pool of worker
// threads runs makePhoto on the next photos of the list, each through a bitmap file of its
// own, and hands the results out strictly by index. Every result is exactly what makePhoto
// gives for that path, so the run's output does not depend on the number of workers.
#pragma once

#include "photoid/MadePhoto.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {

// TempDir + "tmp_$67-<process>-<n>.bmp", n new for every call in the process: two running
// copies of the program, or two workers, never write to the same bitmap file.
[[nodiscard]] std::string workerBitmapFile(const std::string& tempDir);

class MakeEngine {
public:
    struct Settings {
        std::string tempDir; // ends with a separator
        unsigned workers = 0; // 0: one per core
        // Photos a worker may be ahead of the consumer, done or in work. Only one photo per
        // worker is decoded at once; the others wait as small results (a preview of at most
        // 171 x 171). Room for several keeps the other workers busy while one decodes a photo
        // that takes many times longer than its neighbours.
        unsigned aheadPerWorker = 8;
    };

    // paths[i] is photo firstIndex + i.
    MakeEngine(std::vector<std::string> paths, Settings settings, std::size_t firstIndex = 0);
    // Stops and joins.
    ~MakeEngine();
    MakeEngine(const MakeEngine&) = delete;
    MakeEngine& operator=(const MakeEngine&) = delete;

    [[nodiscard]] unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

    // Whether the next photo to take is photo index and is being made for exactly this path.
    [[nodiscard]] bool expects(std::size_t index, const std::string& path) const;
    // Drops everything made or in work; paths[i] becomes photo firstIndex + i, the next to take.
    void restart(std::size_t firstIndex, std::vector<std::string> paths);

    // The next photo, once made; nothing when it is not ready within wait. Precondition: the
    // engine expects it (see expects).
    [[nodiscard]] std::optional<MadePhoto> take(std::size_t index, std::chrono::milliseconds wait);

    // Lets the photos in work finish and joins the workers. Idempotent.
    void stop();

private:
    void work(const std::string& bmpFile);

    std::uint64_t memoryLimit_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable resultReady_;
    // Guarded by mutex_:
    std::vector<std::string> paths_;
    std::size_t first_ = 0;      // index of paths_[0]
    std::size_t wanted_ = 0;     // the next index the consumer takes
    std::size_t nextToStart_ = 0;
    std::size_t ahead_ = 0;
    std::uint64_t generation_ = 0; // a result of an older generation is dropped
    std::map<std::size_t, MadePhoto> done_;
    bool stopping_ = false;

    std::vector<std::thread> threads_;
};

} // namespace kelvara

#include "photoid/MakeEngine.h"

#include "components/JpgToBmp.h"
#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace kelvara {

std::string workerBitmapFile(const std::string& tempDir)
{
    static std::atomic<unsigned long> next{0};
    return tempDir + "tmp_$67-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".bmp";
}

MakeEngine::MakeEngine(std::vector<std::string> paths, Settings settings, std::size_t firstIndex)
    : paths_(std::move(paths)), first_(firstIndex), wanted_(firstIndex), nextToStart_(firstIndex)
{
    unsigned workers = settings.workers;
    if (workers == 0)
        workers = std::max(1U, std::thread::hardware_concurrency());
    ahead_ = static_cast<std::size_t>(workers) * std::max(1U, settings.aheadPerWorker);
    memoryLimit_ = TJpegToBmp::defaultMemoryLimit(workers);
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this, bmpFile = workerBitmapFile(settings.tempDir)] { work(bmpFile); });
    } catch (...) {
        stop();
        throw;
    }
}

MakeEngine::~MakeEngine()
{
    stop();
}

void MakeEngine::stop()
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty())
            return;
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

bool MakeEngine::expects(std::size_t index, const std::string& path) const
{
    const std::lock_guard lock(mutex_);
    return index == wanted_ && index >= first_ && index - first_ < paths_.size() && paths_[index - first_] == path;
}

void MakeEngine::restart(std::size_t firstIndex, std::vector<std::string> paths)
{
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        paths_ = std::move(paths);
        first_ = firstIndex;
        wanted_ = firstIndex;
        nextToStart_ = firstIndex;
        done_.clear();
    }
    workAvailable_.notify_all();
}

std::optional<MadePhoto> MakeEngine::take(std::size_t index, std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    if (!resultReady_.wait_for(lock, wait, [&] { return done_.count(index) != 0; }))
        return std::nullopt;
    auto found = done_.find(index);
    MadePhoto photo = std::move(found->second);
    done_.erase(found);
    wanted_ = index + 1;
    lock.unlock();
    // One more photo may be started now.
    workAvailable_.notify_all();
    return photo;
}

void MakeEngine::work(const std::string& bmpFile)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] {
            return stopping_ || (nextToStart_ - first_ < paths_.size() && nextToStart_ < wanted_ + ahead_);
        });
        if (stopping_)
            break;
        const std::size_t index = nextToStart_++;
        const std::uint64_t generation = generation_;
        const std::string path = paths_[index - first_];
        lock.unlock();

        MadePhoto photo = makePhoto(path, bmpFile, memoryLimit_);

        lock.lock();
        if (generation == generation_ && !stopping_) {
            done_.emplace(index, std::move(photo));
            resultReady_.notify_all();
        }
    }
    lock.unlock();
    // What a failed photo left behind; a bitmap file is only wanted while its photo is made.
    if (fileExists(bmpFile))
        ::unlink(bmpFile.c_str());
}

} // namespace kelvara

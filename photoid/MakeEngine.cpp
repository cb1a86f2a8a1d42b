#include "photoid/MakeEngine.h"

#include "platform/Errors.h"

#include <algorithm>
#include <utility>

namespace kelvara {

MakeEngine::MakeEngine(std::vector<std::string> paths, const Settings& settings, std::size_t firstIndex)
    : memory_(settings.memoryBudget), paths_(std::move(paths)), first_(firstIndex), wanted_(firstIndex),
      nextToStart_(firstIndex)
{
    unsigned workers = settings.workers;
    if (workers == 0)
        workers = std::max(1U, std::thread::hardware_concurrency());
    done_.resize(static_cast<std::size_t>(workers) * std::max(1U, settings.aheadPerWorker));
    const PhotoMakerFactory& factory = settings.makers ? settings.makers : PhotoMakerFactory(makeDecodingPhotoMaker);
    // Every photo may have the whole budget; the gate keeps the photos decoded at once within it.
    const PhotoMakerSetup setup{settings.tempDir, settings.memoryBudget, &memory_};
    makers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        makers_.push_back(factory(setup));
    threads_.reserve(workers);
    try {
        for (const std::unique_ptr<PhotoMaker>& maker : makers_)
            threads_.emplace_back([this, &maker = *maker] { work(maker); });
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
    std::stop_source inWork(std::nostopstate);
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty())
            return;
        stopping_ = true;
        inWork = stop_;
    }
    inWork.request_stop();
    workAvailable_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
    makers_.clear();
}

bool MakeEngine::expects(std::size_t index, const std::string& path) const
{
    const std::lock_guard lock(mutex_);
    return index == wanted_ && index >= first_ && index - first_ < paths_.size() && paths_[index - first_] == path;
}

void MakeEngine::restart(std::size_t firstIndex, std::vector<std::string> paths)
{
    std::stop_source previous(std::nostopstate);
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        previous = std::exchange(stop_, std::stop_source());
        paths_ = std::move(paths);
        first_ = firstIndex;
        wanted_ = firstIndex;
        nextToStart_ = firstIndex;
        for (std::optional<Result>& slot : done_)
            slot.reset();
    }
    // The photos of the old list are not wanted any more.
    previous.request_stop();
    workAvailable_.notify_all();
}

std::optional<MadePhoto> MakeEngine::take(std::size_t index, std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    std::optional<Result>& slot = slotOf(index);
    consumerWaiting_ = true;
    const bool ready = resultReady_.wait_for(lock, wait, [&] { return slot && slot->index == index; });
    consumerWaiting_ = false;
    if (!ready)
        return std::nullopt;
    Result result = std::move(*slot);
    slot.reset();
    wanted_ = index + 1;
    // The workers, once they have filled every slot, are woken again only when half the slots
    // are free, so that a run of quick photos (cache hits) costs one wake-up per few photos
    // rather than one per photo. A photo the consumer waits for is never held back by this:
    // when it is not started, every slot is free.
    const bool wakeWorkers = wanted_ + done_.size() - nextToStart_ >= wakeWhenFree();
    lock.unlock();
    if (wakeWorkers)
        workAvailable_.notify_all();
    if (result.failure)
        std::rethrow_exception(result.failure);
    return std::move(result.photo);
}

std::size_t MakeEngine::wakeWhenFree() const
{
    return std::max<std::size_t>(1, done_.size() / 2);
}

// The consumer waiting for its photo is woken once the photos ready for it, in order, fill half
// the slots, once everything started is ready, or before a worker goes idle (so a slot it
// could fill is freed); not for each photo, which would cost a run of quick photos (cache hits)
// two thread switches apiece. Its timed wait bounds the delay while a photo ahead is in work.
void MakeEngine::wakeConsumerIfWorthIt(bool workerIdles)
{
    if (!consumerWaiting_)
        return;
    std::size_t ready = 0;
    for (std::size_t index = wanted_; index < nextToStart_; ++index) {
        const std::optional<Result>& slot = slotOf(index);
        if (!slot || slot->index != index) {
            if (workerIdles && ready > 0)
                resultReady_.notify_one();
            return;
        }
        if (++ready >= wakeWhenFree())
            break;
    }
    if (ready > 0)
        resultReady_.notify_one();
}

void MakeEngine::work(PhotoMaker& maker)
{
    std::unique_lock lock(mutex_);
    const auto canStart = [&] {
        return stopping_ || (nextToStart_ - first_ < paths_.size() && nextToStart_ < wanted_ + done_.size());
    };
    for (;;) {
        if (!canStart()) {
            wakeConsumerIfWorthIt(true);
            workAvailable_.wait(lock, canStart);
        }
        if (stopping_)
            break;
        const std::size_t index = nextToStart_++;
        wakeConsumerIfWorthIt(false);
        const std::uint64_t generation = generation_;
        const std::stop_token stop = stop_.get_token();
        Result result;
        result.index = index;
        bool abandoned = false;
        // Whatever fails here, other than the photo itself, goes to the consumer in its place;
        // a worker thread never ends the program.
        try {
            const std::string path = paths_[index - first_];
            lock.unlock();
            result.photo = maker.make(path, stop);
        } catch (const EStopped&) {
            abandoned = stop.stop_requested();
            if (!abandoned)
                result.failure = std::current_exception();
        } catch (...) {
            result.failure = std::current_exception();
        }

        if (!lock.owns_lock())
            lock.lock();
        if (!abandoned && generation == generation_ && !stopping_) {
            slotOf(index) = std::move(result);
        }
    }
}

} // namespace kelvara

/*
 * Ties one worker's setup and its reusable bitmap file to makePhoto, which does the work for each
 * path.
 */
#include "photoid/PhotoMaker.h"

#include "components/JpgToBmp.h"
#include "platform/FileDescriptor.h"

#include <atomic>
#include <unistd.h>

namespace kelvara {
namespace {

class DecodingPhotoMaker : public PhotoMaker {
public:
    explicit DecodingPhotoMaker(const PhotoMakerSetup& setup)
        : tempDir_(setup.tempDir), memoryLimit_(setup.memoryLimit), gate_(setup.gate)
    {
    }

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        // Every call works through the same bitmapFile_, so one maker handles one photo at a time.
        return makePhoto(path, bitmapFile_, tempDir_, memoryLimit_, {std::move(stop), gate_});
    }

private:
    std::string tempDir_;
    std::uint64_t memoryLimit_;
    MemoryGate* gate_;
    FileDescriptor bitmapFile_;
};

} // namespace

std::string workerBitmapFile(const std::string& tempDir)
{
    // Atomic, so threads draw different numbers. tempDir is joined as it stands and must end with
    // a separator.
    static std::atomic<unsigned long> next{0};
    return tempDir + "tmp_$67-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".bmp";
}

std::unique_ptr<PhotoMaker> makeDecodingPhotoMaker(const PhotoMakerSetup& setup)
{
    return std::make_unique<DecodingPhotoMaker>(setup);
}

} // namespace kelvara

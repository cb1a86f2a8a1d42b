#include "photoid/PhotoMaker.h"

#include "components/JpgToBmp.h"
#include "platform/Paths.h"

#include <atomic>
#include <unistd.h>

namespace kelvara {
namespace {

class DecodingPhotoMaker : public PhotoMaker {
public:
    explicit DecodingPhotoMaker(const PhotoMakerSetup& setup)
        : bmpFile_(workerBitmapFile(setup.tempDir)), memoryLimit_(setup.memoryLimit), gate_(setup.gate)
    {
    }
    ~DecodingPhotoMaker() override
    {
        // What a failed or abandoned photo left behind.
        if (fileExists(bmpFile_))
            ::unlink(bmpFile_.c_str());
    }
    DecodingPhotoMaker(const DecodingPhotoMaker&) = delete;
    DecodingPhotoMaker& operator=(const DecodingPhotoMaker&) = delete;

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        return makePhoto(path, bmpFile_, memoryLimit_, {std::move(stop), gate_});
    }

private:
    std::string bmpFile_;
    std::uint64_t memoryLimit_;
    MemoryGate* gate_;
};

} // namespace

std::string workerBitmapFile(const std::string& tempDir)
{
    static std::atomic<unsigned long> next{0};
    return tempDir + "tmp_$67-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".bmp";
}

std::unique_ptr<PhotoMaker> makeDecodingPhotoMaker(const PhotoMakerSetup& setup)
{
    return std::make_unique<DecodingPhotoMaker>(setup);
}

} // namespace kelvara

#include "platform/BitmapFile.h"

#include "platform/BmpFormat.h"
#include "platform/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelvara {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

BitmapFile::BitmapFile(const std::string& path) : BitmapFile(map(path))
{
    view_ = parseBmp(static_cast<const std::uint8_t*>(mapping_), mappedSize_, path);
}

BitmapFile::Mapping BitmapFile::map(const std::string& path)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw EFOpenError(path, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw EFOpenError(path, errno);
    if (S_ISDIR(status.st_mode))
        throw EFOpenError(path, EISDIR);
    const auto size = static_cast<std::size_t>(status.st_size);
    if (!S_ISREG(status.st_mode) || size < BmpHeadersSize) // an empty file cannot be mapped
        return {nullptr, 0};
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (address == MAP_FAILED)
        throw EFOpenError(path, errno);
    return {address, size};
}

BitmapFile::~BitmapFile()
{
    unmap();
}

BitmapFile::BitmapFile(BitmapFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), mappedSize_(std::exchange(other.mappedSize_, 0)),
      view_(std::exchange(other.view_, {}))
{
}

BitmapFile& BitmapFile::operator=(BitmapFile&& other) noexcept
{
    if (this != &other) {
        unmap();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappedSize_ = std::exchange(other.mappedSize_, 0);
        view_ = std::exchange(other.view_, {});
    }
    return *this;
}

void BitmapFile::unmap() noexcept
{
    if (mapping_ != nullptr)
        ::munmap(mapping_, mappedSize_);
    mapping_ = nullptr;
    mappedSize_ = 0;
    view_ = {};
}

} // namespace kelvara

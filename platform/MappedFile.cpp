/*
 * Maps a file's bytes read-only and releases them again; map drops any earlier mapping first, so a
 * zero size or a failed mmap leaves the object empty.
 */
#include "platform/MappedFile.h"

#include <sys/mman.h>

namespace kelvara {

bool MappedFile::map(int fd, std::size_t size) noexcept
{
    unmap();
    if (size == 0)
        return true;
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED)
        return false;
    data_ = static_cast<const std::uint8_t*>(address);
    size_ = size;
    return true;
}

void MappedFile::unmap() noexcept
{
    if (data_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

} // namespace kelvara

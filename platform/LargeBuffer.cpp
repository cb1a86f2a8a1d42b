/*
 * Serves small requests from malloc and larger ones from blocks aligned for huge pages; free
 * releases both.
 */
#include "platform/LargeBuffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace kelvara {

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

} // namespace

void FreeBytes::operator()(std::uint8_t* bytes) const noexcept
{
    std::free(bytes);
}

LargeBuffer allocateLarge(std::size_t size)
{
    // Zero still asks for one byte, so null means failure alone.
    if (size < HugePage)
        return LargeBuffer(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
    // Rounded up to whole huge pages: 3 MB becomes 4 MB.
    const std::size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
    void* bytes = std::aligned_alloc(HugePage, rounded);
    if (bytes != nullptr)
        ::madvise(bytes, rounded, MADV_HUGEPAGE); // advice only: refused, it is just slower
    return LargeBuffer(static_cast<std::uint8_t*>(bytes));
}

} // namespace kelvara

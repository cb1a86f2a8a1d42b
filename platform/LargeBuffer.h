// Memory for a photo's data or pixels: written once, front to back, right after it is had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace kelvara {

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const noexcept;
};

using LargeBuffer = std::unique_ptr<std::uint8_t, FreeBytes>;

// size bytes, not cleared; null when the memory cannot be had. Large sizes come on 2 MB pages
// where the system offers them: on 4 KB pages every page is a fault when first written, which
// on some virtual machines costs more than decoding the photo.
[[nodiscard]] LargeBuffer allocateLarge(std::size_t size);

// Memory for the large working arrays on 2 MB pages where the system offers them: a
// million photos' arrays on 4 KB pages fault in page by page, which on some virtual
// machines costs more than the work done in them.
template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> explicit LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}
    T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        LargeBuffer bytes = allocateLarge(count * sizeof(T));
        if (!bytes)
            throw std::bad_alloc();
        return reinterpret_cast<T*>(bytes.release());
    }
    void deallocate(T* values, std::size_t /*count*/) noexcept { FreeBytes()(reinterpret_cast<std::uint8_t*>(values)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) = default;
};

template <typename T> using LargeVector = std::vector<T, LargeAllocator<T>>;

} // namespace kelvara

// Memory for a photo's data or pixels: written once, front to back, right after it is had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvara {

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const noexcept;
};

using LargeBuffer = std::unique_ptr<std::uint8_t, FreeBytes>;

// size bytes, not cleared; null when the memory cannot be had. Large sizes come on 2 MB pages
// where the system offers them: on 4 KB pages every page is a fault when first written, which
// on some virtual machines costs more than decoding the photo.
[[nodiscard]] LargeBuffer allocateLarge(std::size_t size);

} // namespace kelvara

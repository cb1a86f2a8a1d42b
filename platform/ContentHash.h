// A photo's bytes as one 128-bit XXH3 hash: what the result file and the photo-ID cache
// keep to tell later that a file still holds exactly what was read, whatever its times say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvara {

struct ContentHash {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // 32 lower-case hex digits, high half first (XXH3's canonical order).
    [[nodiscard]] std::string hex() const;
    // The hash hex() wrote; nothing for any other text (case is ignored).
    [[nodiscard]] static std::optional<ContentHash> fromHex(std::string_view text);

    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

[[nodiscard]] ContentHash contentHashOf(std::span<const std::byte> bytes);

// The hash of everything fd holds, read from its start (pread: the file offset is left as
// it is). Throws EKelvaraError ("Cannot read file \"<name>\". <reason>") when a read fails.
[[nodiscard]] ContentHash contentHashOfDescriptor(int fd, const std::string& nameForErrors);

} // namespace kelvara

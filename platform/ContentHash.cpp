/*
 * Computes 128-bit XXH3 hashes of a memory block or of an open file, and converts them to and from
 * 32 hex digits. The file path feeds the streaming state in 64 KiB pieces, which gives the same
 * hash as one call over the same bytes.
 */
#include "platform/ContentHash.h"

#include "platform/Errors.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <unistd.h>
#include <xxhash.h>

namespace kelvara {

namespace {

ContentHash fromDigest(const XXH128_hash_t& digest)
{
    return ContentHash{digest.high64, digest.low64};
}

struct StateDeleter {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

// from_chars stops quietly at the first character it cannot use, so the end pointer must also show
// that the whole half was consumed.
bool parseHalf(std::string_view text, std::uint64_t& into)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into, 16);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string ContentHash::hex() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    // Fills both halves from their right ends, four bits at a time. A high half of 0x1A puts "a"
    // at index 15 and "1" at index 14.
    for (int i = 0; i < 16; ++i) {
        text[static_cast<std::size_t>(15 - i)] = digits[(high >> (4 * i)) & 0xF];
        text[static_cast<std::size_t>(31 - i)] = digits[(low >> (4 * i)) & 0xF];
    }
    return text;
}

std::optional<ContentHash> ContentHash::fromHex(std::string_view text)
{
    // Exactly 32 digits means 16 per half, which always fits 64 bits.
    if (text.size() != 32)
        return std::nullopt;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    ContentHash hash;
    if (!parseHalf(text.substr(0, 16), hash.high) || !parseHalf(text.substr(16), hash.low))
        return std::nullopt;
    return hash;
}

ContentHash contentHashOf(std::span<const std::byte> bytes)
{
    return fromDigest(XXH3_128bits(bytes.data(), bytes.size()));
}

ContentHash contentHashOfDescriptor(int fd, const std::string& nameForErrors)
{
    const std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        throw std::bad_alloc();
    std::array<std::byte, 1 << 16> buffer{};
    off_t offset = 0;
    for (;;) {
        // A read may return fewer bytes than asked for, so the offset advances by the actual count
        // and zero alone marks the end. An interrupted read is retried at the same offset.
        const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw EKelvaraError("Cannot read file \"" + nameForErrors + "\". " + systemReason(errno));
        }
        if (count == 0)
            break;
        XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(count));
        offset += count;
    }
    return fromDigest(XXH3_128bits_digest(state.get()));
}

} // namespace kelvara

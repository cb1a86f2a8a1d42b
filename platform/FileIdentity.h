// Which file a photo was, as the descriptor it was read through saw it: enough to tell
// later whether the same file is still there unchanged.
#pragma once

#include <cstdint>

struct stat;

namespace kelvara {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // modification time, nanoseconds since 1970
    // Status change time: a rewrite that puts the old modification time back still moves it.
    std::int64_t changedNs = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] FileIdentity fileIdentityOf(const struct stat& status);

} // namespace kelvara

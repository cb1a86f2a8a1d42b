/*
 * Reduces a stat result to plain integers, so that two snapshots compare equal only when every
 * field agrees.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace kelvara {

FileIdentity fileIdentityOf(const struct stat& status)
{
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    // Widened before multiplying; 2 s and 5 ns give 2'000'000'005.
    identity.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    identity.changedNs = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
    return identity;
}

} // namespace kelvara

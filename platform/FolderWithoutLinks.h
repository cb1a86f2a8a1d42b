// A folder reached without following a single symbolic link on its way, so that what is
// checked and renamed through its descriptor stays in that folder even if another program
// swaps a folder of the path for a link in the meantime.
#pragma once

#include "platform/FileDescriptor.h"

#include <string>

namespace kelvara {

// An O_PATH descriptor of the absolute folder (openat2 with RESOLVE_NO_SYMLINKS; step by step
// with O_NOFOLLOW where the kernel has no openat2). Invalid on failure, errno then says why:
// ELOOP when a link is on the way.
[[nodiscard]] FileDescriptor openFolderWithoutLinks(const std::string& folder);

} // namespace kelvara

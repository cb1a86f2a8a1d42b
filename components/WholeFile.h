// A photo file read whole into memory for its decoder, checked against the memory it may take
// before anything is allocated.
#pragma once

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/LargeBuffer.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace kelvara {

// The file at path, size set to the bytes read: a file shortened while it is read gives what was
// there, an empty one nothing (its decoder says what that is). Throws EFOpenError when it cannot
// be opened or read, or is no regular file, and Error (the decoder's own) when it holds more than
// memoryLimit bytes or the memory for them cannot be had.
template <typename Error>
[[nodiscard]] LargeBuffer readWholeFile(const std::string& path, std::uint64_t memoryLimit, std::size_t& size)
{
    struct stat status {};
    const FileDescriptor file = openRegularForReading(path, status);
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize > memoryLimit || fileSize > std::numeric_limits<std::size_t>::max())
        throw Error("The photo \"" + path + "\" is too large to decode");
    size = 0;
    if (fileSize == 0)
        return {};
    LargeBuffer bytes = allocateLarge(static_cast<std::size_t>(fileSize));
    if (!bytes)
        throw Error("Not enough memory to read \"" + path + "\"");
    const ssize_t bytesRead = readUpTo(file.get(), bytes.get(), static_cast<std::size_t>(fileSize));
    if (bytesRead < 0)
        throw EFOpenError(path, errno);
    size = static_cast<std::size_t>(bytesRead);
    return bytes;
}

} // namespace kelvara

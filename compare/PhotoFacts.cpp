#include "compare/PhotoFacts.h"

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

PhotoFileFacts readPhotoFileFacts(const std::string& path)
{
    struct stat status {};
    const FileDescriptor fd = openRegularForReading(path, status);

    PhotoFileFacts facts;
    facts.identity = fileIdentityOf(status);
    std::array<unsigned char, EndMarkerSearchBytes> tail{};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(facts.identity.size, tail.size()));
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n =
            ::pread(fd.get(), tail.data() + got, wanted - got, static_cast<off_t>(facts.identity.size - wanted + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFOpenError(path, errno);
        if (n == 0)
            break; // cut short while we read: what is there is all there is
        got += static_cast<std::size_t>(n);
    }
    // Entropy-coded data never holds FF D9 (a coded FF is followed by 00 or a restart
    // marker), so the pair near the end can only be the closing marker.
    bool marker = false;
    for (std::size_t i = 1; i < got && !marker; ++i)
        marker = tail[i - 1] == 0xFF && tail[i] == 0xD9;
    facts.damaged = !marker;
    facts.content = contentHashOfDescriptor(fd.get(), path);
    return facts;
}

} // namespace kelvara

#include "compare/PhotoFacts.h"

#include "components/PhotoDecoder.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

// Whether a file of its codec runs to the end of its picture; tail is its last bytes.
bool endsWhole(int fd, PhotoCodec codec, std::uint64_t size, std::span<const unsigned char> tail)
{
    switch (codec) {
    case PhotoCodec::Jpeg: {
        // Entropy-coded data never holds FF D9 (a coded FF is followed by 00 or a restart
        // marker), so the pair near the end can only be the closing marker.
        for (std::size_t i = 1; i < tail.size(); ++i)
            if (tail[i - 1] == 0xFF && tail[i] == 0xD9)
                return true;
        return false;
    }
    case PhotoCodec::Png: {
        // The closing chunk: its length (0), "IEND" and its check sum, last in the file.
        static constexpr std::array<unsigned char, 8> End{0, 0, 0, 0, 'I', 'E', 'N', 'D'};
        return tail.size() >= 12 && std::equal(End.begin(), End.end(), tail.end() - 12);
    }
    case PhotoCodec::WebP: {
        // "RIFF", then the size of all that follows the first eight bytes.
        std::array<unsigned char, 8> head{};
        if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
            return false;
        const std::uint64_t riff = head[4] | head[5] << 8 | head[6] << 16 | std::uint64_t{head[7]} << 24;
        return size >= 8 && riff + 8 <= size;
    }
    case PhotoCodec::Tiff:
    case PhotoCodec::Heif:
        return true;
    }
    return true;
}

} // namespace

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
    facts.damaged = !endsWhole(fd.get(), photoCodecOf(path), facts.identity.size, std::span(tail.data(), got));
    facts.content = contentHashOfDescriptor(fd.get(), path);
    return facts;
}

} // namespace kelvara

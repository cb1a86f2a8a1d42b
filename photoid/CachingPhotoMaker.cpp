#include "photoid/CachingPhotoMaker.h"

#include "components/JpgToBmp.h"
#include "components/PhotoDecoder.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/LargeBuffer.h"
#include "photoid/WorkFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

// Whether the decoder itself refuses the file that is identity, decoding it in memory as the
// photo was decoded; nothing when that cannot be told (the file changed, cannot be read, or the
// memory for it cannot be had).
std::optional<bool> decoderRefuses(const std::string& path, const FileIdentity& identity, std::uint64_t memoryLimit,
                                   const DecodeControl& control)
{
    struct stat status {};
    FileDescriptor file;
    try {
        file = openForReading(path, status);
    } catch (const EFOpenError&) {
        return std::nullopt;
    }
    if (fileIdentityOf(status) != identity)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > memoryLimit)
        return true; // as TJpegToBmp::Convert refuses it
    const LargeBuffer bytes = allocateLarge(static_cast<std::size_t>(size));
    if (!bytes)
        return std::nullopt;
    const ssize_t bytesRead = readUpTo(file.get(), bytes.get(), static_cast<std::size_t>(size));
    if (bytesRead < 0 || static_cast<std::uint64_t>(bytesRead) != size)
        return std::nullopt;
    const auto got = static_cast<std::size_t>(bytesRead);
    try {
        (void)decodePhotoToBmp(photoCodecOf(path), bytes.get(), got, memoryLimit, control);
        return false;
    } catch (const EJpegError&) {
        return true;
    } catch (const EPhotoError&) {
        return true;
    } catch (const EBitmapError&) {
        return std::nullopt; // no memory for the bitmap
    } catch (const EStopped&) {
        return std::nullopt;
    }
}

// Whether user (this process's effective user) may open the file at path, whose status is
// status, for reading. Its owner may where the owner's bits say so, whatever else its access
// list holds, and so may root: asked of the system only for everyone else, which saves a warm
// run a look-up of the path per photo.
bool readableNow(const std::string& path, const struct stat& status, uid_t user)
{
    if (user == 0 || (status.st_uid == user && (status.st_mode & S_IRUSR) != 0))
        return true;
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// Whether the file at path may be served its entry now: this user can read it (a cache shared
// between users must not hand out what the file's owner keeps from them), and, where the entry
// asks for it, the file still holds the bytes it was made from.
bool servable(const std::string& path, const struct stat& status, uid_t user, const CachedPhoto& cached)
{
    if (!cached.confirm)
        return readableNow(path, status, user);
    struct stat opened {};
    try {
        const FileDescriptor file = openForReading(path, opened);
        return fileIdentityOf(opened) == cached.identity && cached.content &&
               contentHashOfDescriptor(file.get(), path) == *cached.content;
    } catch (const EKelvaraError&) {
        return false;
    }
}

MadePhoto madeFrom(const std::string& path, const CachedPhoto& cached)
{
    MadePhoto photo;
    photo.path = path;
    photo.line = cached.line;
    photo.shown = cached.shown;
    photo.width = cached.width;
    photo.height = cached.height;
    photo.id = cached.id;
    photo.cells = cached.cells;
    photo.identity = cached.identity;
    photo.content = cached.content;
    photo.reason = cached.reason;
    return photo;
}

class CachingPhotoMaker : public PhotoMaker {
public:
    CachingPhotoMaker(std::unique_ptr<PhotoMaker> inner, std::shared_ptr<PhotoIdCache> cache,
                      const PhotoMakerSetup& setup, CellsWanted cells)
        : inner_(std::move(inner)), cache_(std::move(cache)), memoryLimit_(setup.memoryLimit), gate_(setup.gate),
          user_(::geteuid()), cellsWanted_(cells == CellsWanted::Yes)
    {
    }

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        struct stat status {};
        if (pathFitsWorkFile(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            const std::optional<CachedPhoto> cached = cache_->lookup(path, fileIdentityOf(status));
            // A failure for lack of memory may pass with more.
            if (cached && (cached->line != MadePhoto::Line::Failure || memoryLimit_ <= cached->failedUnderLimit) &&
                (!cellsWanted_ || cached->line != MadePhoto::Line::Data || cached->cells) &&
                servable(path, status, user_, *cached)) {
                // Kept under its new path, or kept without its content check once its times vouch for it.
                if (cached->storedPath != path || cached->confirm)
                    cache_->store(path, *cached);
                return madeFrom(path, *cached);
            }
        }
        MadePhoto photo = inner_->make(path, stop);
        remember(photo, stop);
        return photo;
    }

private:
    void remember(const MadePhoto& photo, const std::stop_token& stop)
    {
        // Nothing was read: a missing file, or a path no line can hold.
        if (photo.identity == FileIdentity{})
            return;
        CachedPhoto cached;
        cached.identity = photo.identity;
        cached.line = photo.line;
        cached.shown = photo.shown;
        cached.width = photo.width;
        cached.height = photo.height;
        cached.id = photo.id;
        cached.cells = photo.cells;
        cached.content = photo.content;
        cached.reason = photo.reason;
        if (photo.line == MadePhoto::Line::Failure) {
            const std::optional<bool> refused = decoderRefuses(photo.path, photo.identity, memoryLimit_, {stop, gate_});
            if (refused != true)
                return;
            cached.damaged = true;
            cached.failedUnderLimit = memoryLimit_;
        }
        cache_->store(photo.path, cached);
    }

    std::unique_ptr<PhotoMaker> inner_;
    std::shared_ptr<PhotoIdCache> cache_;
    std::uint64_t memoryLimit_;
    MemoryGate* gate_;
    uid_t user_; // as it is for the whole run
    bool cellsWanted_;
};

} // namespace

PhotoMakerFactory cachingPhotoMakers(PhotoMakerFactory inner, std::shared_ptr<PhotoIdCache> cache, CellsWanted cells)
{
    if (!inner)
        inner = makeDecodingPhotoMaker;
    if (!cache)
        return inner;
    return [inner = std::move(inner), cache = std::move(cache), cells](const PhotoMakerSetup& setup) {
        return std::make_unique<CachingPhotoMaker>(inner(setup), cache, setup, cells);
    };
}

} // namespace kelvara

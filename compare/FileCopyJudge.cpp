#include "compare/FileCopyJudge.h"

#include "components/ExifFacts.h"
#include "components/JpegOrigin.h"
#include "photoid/FineSignature.h"
#include "photoid/PhotoIdCache.h"
#include "platform/ContentHash.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/ThreadShare.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace kelvara {
namespace {

// A JPEG's Exif block is an APP1 segment of at most 64 KB among the first segments.
constexpr std::size_t ExifHeadBytes = std::size_t{256} << 10;

ContentHash contentOf(const std::string& path)
{
    struct stat status {};
    const FileDescriptor fd = openRegularForReading(path, status);
    return contentHashOfDescriptor(fd.get(), path);
}

} // namespace

int exifOrientationOf(const std::string& path)
{
    struct stat status {};
    const FileDescriptor fd = openRegularForReading(path, status);
    std::vector<std::uint8_t> head(std::min<std::size_t>(ExifHeadBytes, static_cast<std::size_t>(status.st_size)));
    const ssize_t read = readUpTo(fd.get(), head.data(), head.size());
    if (read < 0)
        throw EFOpenError(path, errno);
    head.resize(static_cast<std::size_t>(read));
    return readExifFacts(head).orientation;
}

FileCopyJudge::FileCopyJudge(PhotoIdCache* cache) : cache_(cache) {}

CopyFacts FileCopyJudge::readFacts(const JudgedPhoto& photo)
{
    const std::string path(photo.path);
    CopyFacts made;
    const FileIdentity identity = photo.file ? photo.file->identity : FileIdentity{};
    std::optional<FineSignatureBytes> stored;
    if (cache_ && photo.file)
        stored = cache_->fineSignature(path, identity);
    if (stored && stored->size() == FineSignatureSize) {
        made.fine =
            fineSignatureFromBytes(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
        ++kept_;
    } else {
        made.fine = fineSignatureOf(path);
        ++made_;
        if (cache_ && photo.file) {
            const std::string_view bytes = fineSignatureBytes(made.fine);
            cache_->storeFineSignature(path, identity, FineSignatureBytes(bytes.begin(), bytes.end()));
        }
    }
    made.exifOrientation = exifOrientationOf(path);
    made.greyscale = isGreyscale(made.fine);
    made.content = photo.file && photo.file->content ? *photo.file->content : contentOf(path);
    return made;
}

void FileCopyJudge::prepare(std::span<const JudgedPhoto> photos)
{
    if (!cache_ || cache_->state() != PhotoIdCache::State::ReadWrite)
        return;
    std::vector<const JudgedPhoto*> missing;
    for (const JudgedPhoto& photo : photos) {
        if (!photo.file)
            continue;
        const std::optional<FineSignatureBytes> stored =
            cache_->fineSignature(std::string(photo.path), photo.file->identity);
        if (!stored || stored->size() != FineSignatureSize)
            missing.push_back(&photo);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> made{0};
    const unsigned threads = missing.size() < 2 ? 1U : processorThreads();
    runOnThreads(threads, [&](unsigned) {
        for (std::size_t i = next++; i < missing.size(); i = next++) {
            const JudgedPhoto& photo = *missing[i];
            const std::string path(photo.path);
            try {
                const FineSignature signature = fineSignatureOf(path);
                const std::string_view bytes = fineSignatureBytes(signature);
                cache_->storeFineSignature(path, photo.file->identity, FineSignatureBytes(bytes.begin(), bytes.end()));
                ++made;
            } catch (const std::exception&) {
                // judge meets the photo again, and names why it cannot be read.
            }
        }
    });
    made_ += made;
    // Stored signatures wait to be written in one transaction; judge reads them from the file.
    cache_->flush();
}

KeeperFacts FileCopyJudge::keeperFactsOf(const JudgedPhoto& photo) const
{
    KeeperFacts facts;
    const std::string path(photo.path);
    facts.preferRank = photo.preferRank;
    facts.ownFolder = isOwnFolder(path);
    facts.pixels = static_cast<std::uint64_t>(std::max(photo.pixels.width, 0)) *
                   static_cast<std::uint64_t>(std::max(photo.pixels.height, 0));
    facts.bytes = photo.file ? photo.file->identity.size : 0;
    facts.listOrder = photo.listOrder;
    try {
        // What the file says of its origin; a photo it cannot tell of is ranked by the rest.
        const JpegOrigin origin = readJpegOrigin(path);
        facts.quality = origin.quality.estimate.quality;
        facts.cmyk =
            origin.quality.colourSpace == JpegColourSpace::Cmyk || origin.quality.colourSpace == JpegColourSpace::Ycck;
        facts.camera = origin.exif.hasCamera();
        facts.dateTaken = origin.exif.dateTaken;
        facts.detail = origin.detail;
    } catch (const std::exception&) {
    }
    return facts;
}

SettledSet FileCopyJudge::settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations)
{
    // The keeper is chosen among the photos that show the first one's picture unchanged: a
    // crop, an edit, a grey or a turned version is made from a photo, so it is kept beside the
    // original, never chosen over it.
    std::vector<std::size_t> eligible{0};
    for (std::size_t i = 1; i < photos.size(); ++i)
        if (relations[i - 1].kind == CopyKind::Identical || relations[i - 1].kind == CopyKind::Copy)
            eligible.push_back(i);
    // A lone photo is kept as first listed without its file being read.
    std::vector<KeeperFacts> facts(eligible.size());
    if (eligible.size() > 1)
        for (std::size_t e = 0; e < eligible.size(); ++e)
            facts[e] = keeperFactsOf(photos[eligible[e]]);
    const KeeperChoice choice = chooseKeeper(facts);
    SettledSet settled;
    settled.keeper = eligible[choice.order.front()];
    settled.reason = choice.reason;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (i == settled.keeper)
            continue;
        // Kinds are told against the photo kept, which sees the others as copies of itself.
        const CopyRelation relation = settled.keeper == 0 ? relations[i - 1] : judge(photos[settled.keeper], photos[i]);
        if (!relation.rejected())
            settled.copies.push_back({i, relation});
    }
    return settled;
}

} // namespace kelvara

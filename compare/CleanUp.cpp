/*
 * Takes the copies named in a comparison result and moves them to the trash, or in a dry run only
 * tries the checks and asks for a place there. The public calls meet in one loop over sets and
 * copies, which first notes which files are keepers. For a copy of a wanted kind, doubtAbout
 * returns a reason to leave it or an empty string, and fills a CheckedCopy on the way. The move
 * then works from that folder descriptor and file status, so it has to follow the check of the
 * same copy. The user's lock, the keeper files and one PhotoDecoder are shared by the whole run.
 */
#include "compare/CleanUp.h"

#include "compare/JpegHeader.h"
#include "components/JpgToBmp.h"
#include "components/PhotoHeader.h"
#include "photoid/PhotoMaker.h"
#include "platform/ContentHash.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FileLock.h"
#include "platform/FolderWithoutLinks.h"
#include "platform/Paths.h"
#include "platform/Trash.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace kelvara {
namespace {

using FileKey = std::pair<std::uint64_t, std::uint64_t>;

std::int64_t modifiedSeconds(const struct stat& status)
{
    // Drops the nanoseconds, because the result's time is compared in whole seconds: 1700000000.75
    // gives 1700000000.
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// The name of an open descriptor, so a reader that takes a path reads the very file that
// was checked.
std::string descriptorPath(int fd)
{
    // The path works only while fd stays open, so the caller has to keep its descriptor until the
    // reader is done.
    return "/proc/self/fd/" + std::to_string(fd);
}

// Decodes a photo again, for a result written before results held content hashes.
class PhotoDecoder {
public:
    // Why the open file's picture is not the photo's (pixel size and twelve values), or nothing.
    std::string doubtAbout(int fd, const SetPhoto& photo)
    {
        // Built at the first copy without a content hash and kept for the later ones; a run whose
        // copies all have hashes builds none.
        if (!maker_)
            maker_ = makeDecodingPhotoMaker(
                {includeTrailingSeparator(temporaryFolder()), TJpegToBmp::defaultMemoryLimit(1), nullptr});
        const MadePhoto made = maker_->make(descriptorPath(fd), {});
        if (made.line != MadePhoto::Line::Data)
            return "its picture cannot be decoded any more";
        // The values must be exactly equal, with no tolerance. photo.values has to hold at least
        // as many as made.id, since std::equal takes its length from made.id alone.
        if (made.width != photo.width || made.height != photo.height ||
            !std::equal(made.id.begin(), made.id.end(), photo.values.begin()))
            return "its picture is not the one compared (pixel size or values differ)";
        return {};
    }

private:
    std::unique_ptr<PhotoMaker> maker_;
};

// A copy that passed every check: its folder, reached without links, and the file as the
// check saw it.
struct CheckedCopy {
    // Stays open from the check to the move, so both work in the same folder even if its path is
    // renamed in between.
    FileDescriptor folder;
    struct stat file {};
};

// Why the keeper does not stand in for the copy now, or nothing.
std::string keeperDoubt(const SetPhoto& keeper, const struct stat& copyStatus, const std::set<FileKey>& keeperFiles)
{
    struct stat keeperStatus {};
    // stat follows symbolic links, so a keeper listed through a link is judged by the file it
    // leads to.
    if (::stat(keeper.path.c_str(), &keeperStatus) != 0)
        return "its keeper " + quoted(keeper.path) +
               (errno == ENOENT ? " is no longer there" : " cannot be looked at (" + systemReason(errno) + ")");
    if (!S_ISREG(keeperStatus.st_mode) || static_cast<std::uint64_t>(keeperStatus.st_size) != keeper.bytes)
        return "its keeper " + quoted(keeper.path) + " has changed since the comparison";
    // Device and inode together name a file, whatever its path says. With two hard links to one
    // file, moving one would free no space and leave no second copy behind.
    if (copyStatus.st_dev == keeperStatus.st_dev && copyStatus.st_ino == keeperStatus.st_ino)
        return "it is the keeper's own file under another name";
    if (keeperFiles.contains(
            {static_cast<std::uint64_t>(copyStatus.st_dev), static_cast<std::uint64_t>(copyStatus.st_ino)}))
        return "it is the keeper of a set";
    return {};
}

// Why the copy must stay, or nothing when it may go; checked holds what was checked.
std::string doubtAbout(const SetCopy& copy, const SetPhoto& keeper, const std::set<FileKey>& keeperFiles,
                       PhotoDecoder& decoder, CheckedCopy& checked)
{
    const std::string& path = copy.photo.path;
    // The checks up to the path's form use only the result's own data, so a copy refused here
    // costs no file access.
    if (copy.photo.damaged)
        return "it is damaged (its data ends before its picture)";
    if (keeper.damaged)
        return "its keeper " + quoted(keeper.path) + " is damaged";
    if (path == keeper.path)
        return "it is its keeper";
    // The calls below take C strings, which end at the first zero byte: "/a/b.jpg" followed by a
    // zero byte and more text would be looked up as "/a/b.jpg", another name than the one listed.
    if (path.empty() || path[0] != PathSeparator || path.find('\0') != std::string::npos)
        return "its path is not an absolute path";

    checked.folder = openFolderWithoutLinks(folderPart(path));
    if (!checked.folder)
        return errno == ELOOP ? "a folder on its way is a symbolic link"
                              : "its folder cannot be opened (" + systemReason(errno) + ")";
    const std::string name = fileNamePart(path);
    struct stat& status = checked.file;
    if (name.empty() || ::fstatat(checked.folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? "it is no longer there" : "it cannot be looked at (" + systemReason(errno) + ")";
    if (!S_ISREG(status.st_mode))
        return "it is no longer a plain file";
    // A rewrite of the same size within the same second passes here; the content check further
    // down is what finds it.
    if (static_cast<std::uint64_t>(status.st_size) != copy.photo.bytes ||
        modifiedSeconds(status) != copy.photo.modified)
        return "it has changed since the comparison (size or modification time)";

    // Its content, read through a descriptor of the very file looked at.
    const FileDescriptor file = FileDescriptor(
        ::openat(checked.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    // When the open failed, fstat is not called, so errno still holds the reason of the call that
    // failed.
    if (!file || ::fstat(file.get(), &opened) != 0)
        return "it cannot be read (" + systemReason(errno) + ")";
    // The look and the open each search the folder for the name, so another file may have taken it
    // in between. Equal device and inode show that both found the same one.
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
        return "it was replaced while it was checked";
    try {
        if (copy.photo.content) {
            if (contentHashOfDescriptor(file.get(), path) != *copy.photo.content)
                return "its content is not what was compared";
            // A result written by hand can give any file's hash: the file must also be a
            // photo as compare saw one, with a readable header of that pixel size.
            PhotoSize size;
            // Has its own handler so that an unreadable header is reported as "no photo" and not
            // as a read error.
            try {
                // Read through the descriptor, as the format its name gives.
                size = readPhotoHeaderSize(descriptorPath(file.get()), photoCodecOf(path));
            } catch (const EKelvaraError&) {
                return "it is no photo (its header cannot be read)";
            }
            if (size.width != copy.photo.width || size.height != copy.photo.height)
                return "its picture is not the one compared (pixel size)";
        } else if (std::string doubt = decoder.doubtAbout(file.get(), copy.photo); !doubt.empty()) {
            return doubt;
        }
    } catch (const EStopped&) {
        // Nothing in cleanUpCopies catches this, so a stop thrown while reading ends the run with
        // the exception instead of counting as a skipped copy.
        throw;
    } catch (const EKelvaraError& error) {
        return "it cannot be read (" + std::string(error.what()) + ")";
    }
    struct stat after {};
    // Compares with the status taken right after the open, here to the nanosecond, so a write
    // during the hashing or decoding shows even when the size stays the same.
    if (::fstat(file.get(), &after) != 0 || after.st_size != opened.st_size ||
        after.st_mtim.tv_sec != opened.st_mtim.tv_sec || after.st_mtim.tv_nsec != opened.st_mtim.tv_nsec)
        return "it changed while it was checked";
    return keeperDoubt(keeper, status, keeperFiles);
}

// One clean-up at a time for the user: two at once with opposite keepers would each move
// the other's keeper. The lock sits beside the home trash.
FileLock lockCleanUps()
{
    const std::string folder = userDataFolder();
    std::error_code ignored;
    // The error code form keeps a folder that cannot be made from throwing here.
    std::filesystem::create_directories(folder, ignored);
    FileLock lock;
    if (lock.tryLock(folder + "Trash") == FileLock::Outcome::InUse)
        throw ECleanUpBusy("Another clean-up is moving files to the trash; nothing was moved. Try again when it "
                           "has finished.");
    return lock;
}

} // namespace

KindsToMove KindsToMove::byDefault()
{
    KindsToMove kinds;
    for (const CopyKind kind : AllCopyKinds)
        if (trashedByDefault(kind))
            kinds.add(kind);
    return kinds;
}

KindsToMove KindsToMove::all()
{
    KindsToMove kinds;
    for (const CopyKind kind : AllCopyKinds)
        kinds.add(kind);
    return kinds;
}

CleanUpSummary cleanUpCopies(const ComparisonResult& result, bool dryRun,
                             const std::function<void(const CleanUpStep&)>& told, const std::stop_token& stop)
{
    return cleanUpCopies(result, dryRun, KindsToMove::byDefault(), told, stop);
}

CleanUpSummary cleanUpCopies(const ComparisonResult& result, bool dryRun, const KindsToMove& kinds,
                             const std::function<void(const CleanUpStep&)>& told, const std::stop_token& stop)
{
    CleanUpSummary summary;
    summary.dryRun = dryRun;
    // Declared at function level so that it lives until whichever return is taken; a dry run
    // leaves it unlocked.
    FileLock lock;
    if (!dryRun)
        lock = lockCleanUps();

    // A result edited by hand may list a keeper as another set's copy.
    std::set<FileKey> keeperFiles;
    // Gathered from all sets before the first move, since a copy in the first set may be the
    // keeper of the last. A keeper that cannot be looked at is left out here, and keeperDoubt
    // refuses its copies.
    for (const CopySet& set : result.sets) {
        struct stat status {};
        if (::stat(set.keeper.path.c_str(), &status) == 0)
            keeperFiles.insert({static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
    }

    PhotoDecoder decoder;
    for (const CopySet& set : result.sets) {
        for (const SetCopy& copy : set.copies) {
            // Copies not yet reached are neither told nor counted, so the counts may add up to
            // less than the result's copies.
            if (stop.stop_requested()) {
                summary.stopped = true;
                return summary;
            }
            CleanUpStep step;
            step.path = copy.photo.path;
            step.keeper = set.keeper.path;
            step.bytes = copy.photo.bytes;
            // Comes before doubtAbout, so files of unwanted kinds are not opened, hashed or
            // decoded.
            if (!kinds.moves(copy)) {
                step.action = CleanUpStep::Action::Kept;
                step.reason = copyKindText(copy.kind.value_or(CopyKind::Copy), copy.orientation);
                ++summary.kept;
                if (told)
                    told(step);
                continue;
            }
            // One for each copy, so its folder descriptor is closed when the copy's turn ends.
            CheckedCopy checked;
            step.reason = doubtAbout(copy, set.keeper, keeperFiles, decoder, checked);
            if (step.reason.empty()) {
                // The action starts as Skipped and changes only after the trash call returns, so
                // an ETrashError leaves it Skipped with the error as its reason.
                try {
                    if (dryRun) {
                        (void)trashPlaceFor(copy.photo.path, checked.file);
                        step.action = CleanUpStep::Action::WouldMove;
                    } else {
                        step.trashedFile =
                            moveToTrashFrom(checked.folder.get(), copy.photo.path, checked.file).trashedFile;
                        step.action = CleanUpStep::Action::Moved;
                    }
                } catch (const ETrashError& error) {
                    step.reason = error.what();
                }
            }
            // Anything but Skipped counts as moved here, WouldMove included, as kept copies have
            // already left the loop. With copies of 4 MB and 3 MB moved and one of 5 MB skipped,
            // moved is 2, skipped 1 and bytesFreed 7 MB.
            if (step.action == CleanUpStep::Action::Skipped) {
                ++summary.skipped;
            } else {
                ++summary.moved;
                summary.bytesFreed += step.bytes;
            }
            if (told)
                told(step);
        }
    }
    return summary;
}

std::string cleanUpSummaryText(const CleanUpSummary& summary)
{
    // Ends in its own comma and space, so a count of zero drops out cleanly: 3, 2 and 1 in a dry
    // run begin "3 would move, 2 kept, 1 skipped", and without kept copies "3 would move, 1
    // skipped".
    const std::string kept = summary.kept > 0 ? std::to_string(summary.kept) + " kept, " : std::string();
    if (summary.dryRun)
        return std::to_string(summary.moved) + " would move, " + kept + std::to_string(summary.skipped) + " skipped, " +
               megabytesText(summary.bytesFreed) + " would be freed";
    return std::to_string(summary.moved) + " moved, " + kept + std::to_string(summary.skipped) + " skipped, " +
           megabytesText(summary.bytesFreed) + " freed";
}

} // namespace kelvara

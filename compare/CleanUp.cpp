#include "compare/CleanUp.h"

#include "platform/FileIdentity.h"
#include "platform/Trash.h"

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace kelvara {
namespace {

std::int64_t modifiedSeconds(const struct stat& status)
{
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// Why the copy must stay, or nothing when it may go.
std::string doubtAbout(const SetCopy& copy, const SetPhoto& keeper,
                       const std::set<std::pair<std::uint64_t, std::uint64_t>>& keeperFiles)
{
    if (copy.photo.damaged)
        return "it is damaged (its data ends before its picture)";
    if (keeper.damaged)
        return "its keeper " + quoted(keeper.path) + " is damaged";
    if (copy.photo.path == keeper.path)
        return "it is its keeper";

    struct stat copyStatus {};
    if (::lstat(copy.photo.path.c_str(), &copyStatus) != 0)
        return errno == ENOENT ? "it is no longer there" : "it cannot be looked at (" + systemReason(errno) + ")";
    if (!S_ISREG(copyStatus.st_mode))
        return "it is no longer a plain file";
    if (static_cast<std::uint64_t>(copyStatus.st_size) != copy.photo.bytes ||
        modifiedSeconds(copyStatus) != copy.photo.modified)
        return "it has changed since the comparison (size or modification time)";

    struct stat keeperStatus {};
    if (::stat(keeper.path.c_str(), &keeperStatus) != 0)
        return "its keeper " + quoted(keeper.path) +
               (errno == ENOENT ? " is no longer there" : " cannot be looked at (" + systemReason(errno) + ")");
    if (!S_ISREG(keeperStatus.st_mode) || static_cast<std::uint64_t>(keeperStatus.st_size) != keeper.bytes)
        return "its keeper " + quoted(keeper.path) + " has changed since the comparison";
    if (copyStatus.st_dev == keeperStatus.st_dev && copyStatus.st_ino == keeperStatus.st_ino)
        return "it is the keeper's own file under another name";
    if (keeperFiles.contains(
            {static_cast<std::uint64_t>(copyStatus.st_dev), static_cast<std::uint64_t>(copyStatus.st_ino)}))
        return "it is the keeper of a set";
    return {};
}

} // namespace

CleanUpSummary cleanUpCopies(const ComparisonResult& result, bool dryRun,
                             const std::function<void(const CleanUpStep&)>& told, const std::stop_token& stop)
{
    CleanUpSummary summary;
    summary.dryRun = dryRun;

    // A result edited by hand may list a keeper as another set's copy.
    std::set<std::pair<std::uint64_t, std::uint64_t>> keeperFiles;
    for (const CopySet& set : result.sets) {
        struct stat status {};
        if (::stat(set.keeper.path.c_str(), &status) == 0)
            keeperFiles.insert({static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
    }

    for (const CopySet& set : result.sets) {
        for (const SetCopy& copy : set.copies) {
            if (stop.stop_requested()) {
                summary.stopped = true;
                return summary;
            }
            CleanUpStep step;
            step.path = copy.photo.path;
            step.keeper = set.keeper.path;
            step.bytes = copy.photo.bytes;
            step.reason = doubtAbout(copy, set.keeper, keeperFiles);
            if (step.reason.empty()) {
                try {
                    if (dryRun) {
                        (void)trashPlaceFor(copy.photo.path);
                        step.action = CleanUpStep::Action::WouldMove;
                    } else {
                        step.trashedFile = moveToTrash(copy.photo.path).trashedFile;
                        step.action = CleanUpStep::Action::Moved;
                    }
                } catch (const ETrashError& error) {
                    step.reason = error.what();
                }
            }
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
    if (summary.dryRun)
        return std::to_string(summary.moved) + " would move, " + std::to_string(summary.skipped) + " skipped, " +
               megabytesText(summary.bytesFreed) + " would be freed";
    return std::to_string(summary.moved) + " moved, " + std::to_string(summary.skipped) + " skipped, " +
           megabytesText(summary.bytesFreed) + " freed";
}

} // namespace kelvara

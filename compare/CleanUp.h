// The clean-up of a comparison result: every copy (never a keeper) goes to the desktop's
// trash, but only while the files are still what the result says they were.
#pragma once

#include "compare/JsonResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace kelvara {

struct CleanUpStep {
    enum class Action {
        Moved,     // in the trash now
        WouldMove, // a dry run: it passed every check
        Skipped,   // left where it is; reason says why
    };
    Action action = Action::Skipped;
    std::string path;   // the copy
    std::string keeper; // its set's keeper
    std::uint64_t bytes = 0;
    std::string reason;      // for Skipped
    std::string trashedFile; // for Moved: where it is in the trash
};

struct CleanUpSummary {
    bool dryRun = false;
    std::size_t moved = 0; // or would move, in a dry run
    std::size_t skipped = 0;
    std::uint64_t bytesFreed = 0; // the bytes of the moved copies (that would be)
    bool stopped = false;         // stop came before every copy had its turn
};

// Another clean-up of this user's is moving files now.
class ECleanUpBusy : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// Each copy in set order. A copy moves only when it is no damaged photo, its keeper is
// not damaged, its path is absolute and no folder on its way is a link, the copy still
// has the result's size and modification time (to the second) and its content (the
// result's hash, and a JPEG header of the result's pixel size; for a result without
// hashes, its picture decoded again has the pixel size and twelve values), the keeper still exists with its size, the
// two are not one file, and the copy is no keeper of any set. The keeper is looked at last, right before the move. The
// file is checked and moved through its folder's descriptor, and what lands in the trash must be the file checked (see
// moveToTrashFrom). Any doubt, and a move the trash refuses, skips the copy; the run goes on. told hears every copy as
// its turn ends. stop is honoured between copies, so every moved file has its info file. A real run holds a lock of the
// user's for its whole length and throws ECleanUpBusy, moving nothing, while another holds it; a dry run takes no lock.
CleanUpSummary cleanUpCopies(const ComparisonResult& result, bool dryRun,
                             const std::function<void(const CleanUpStep&)>& told = {},
                             const std::stop_token& stop = {});

// "3 moved, 1 skipped, 12.4 MB freed"; a dry run: "3 would move, 1 skipped, 12.4 MB
// would be freed".
std::string cleanUpSummaryText(const CleanUpSummary& summary);

} // namespace kelvara

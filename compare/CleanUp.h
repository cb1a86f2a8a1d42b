// The clean-up of a comparison result: the copies of the kinds asked for (never a keeper) go
// to the desktop's trash, but only while the files are still what the result says they were.
#pragma once

#include "compare/CopyKind.h"
#include "compare/JsonResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace kelvara {

// The kinds of copy a clean-up moves. A copy without a kind (a result written before copies
// had one) counts as a plain copy, as those results called every copy.
class KindsToMove {
public:
    // The kinds trashedByDefault: the same picture, unchanged.
    [[nodiscard]] static KindsToMove byDefault();
    [[nodiscard]] static KindsToMove all();

    void add(CopyKind kind) { kinds_ |= bit(kind); }
    [[nodiscard]] bool contains(CopyKind kind) const { return (kinds_ & bit(kind)) != 0; }
    [[nodiscard]] bool moves(const SetCopy& copy) const { return contains(copy.kind.value_or(CopyKind::Copy)); }

private:
    static unsigned bit(CopyKind kind) { return 1U << static_cast<unsigned>(kind); }
    unsigned kinds_ = 0;
};

struct CleanUpStep {
    enum class Action {
        Moved,     // in the trash now
        WouldMove, // a dry run: it passed every check
        Skipped,   // left where it is; reason says why
        Kept,      // of a kind not asked for: left unchecked; reason says what it is
    };
    Action action = Action::Skipped;
    std::string path;   // the copy
    std::string keeper; // its set's keeper
    std::uint64_t bytes = 0;
    std::string reason;      // for Skipped; for Kept, its copyKindText
    std::string trashedFile; // for Moved: where it is in the trash
};

struct CleanUpSummary {
    bool dryRun = false;
    std::size_t moved = 0; // or would move, in a dry run
    std::size_t kept = 0;  // of kinds not asked for
    std::size_t skipped = 0;
    std::uint64_t bytesFreed = 0; // the bytes of the moved copies (that would be)
    bool stopped = false;         // stop came before every copy had its turn
};

// Another clean-up of this user's is moving files now.
class ECleanUpBusy : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// Each copy in set order. A copy of a kind not in kinds is kept and told as such, before any
// check. Any other copy moves only when it is no damaged photo, its keeper is
// not damaged, its path is absolute and no folder on its way is a link, the copy still
// has the result's size and modification time (to the second) and its content (the
// result's hash, and a JPEG header of the result's pixel size; for a result without
// hashes, its picture decoded again has the pixel size and twelve values), the keeper still exists with its size, the
// two are not one file, and the copy is no keeper of any set. The keeper is looked at last, right before the move. The
// file is checked and moved through its folder's descriptor, and what lands in the trash must be the file checked (see
// moveToTrashFrom). Any doubt, and a move the trash refuses, skips the copy; the run goes on. told hears every copy as
// its turn ends. stop is honoured between copies, so every moved file has its info file. A real run holds a lock of the
// user's for its whole length and throws ECleanUpBusy, moving nothing, while another holds it; a dry run takes no lock.
CleanUpSummary cleanUpCopies(const ComparisonResult& result, bool dryRun, const KindsToMove& kinds,
                             const std::function<void(const CleanUpStep&)>& told = {},
                             const std::stop_token& stop = {});
// The same for the kinds KindsToMove::byDefault().
CleanUpSummary cleanUpCopies(const ComparisonResult& result, bool dryRun,
                             const std::function<void(const CleanUpStep&)>& told = {},
                             const std::stop_token& stop = {});

// "3 moved, 1 skipped, 12.4 MB freed"; a dry run: "3 would move, 1 skipped, 12.4 MB
// would be freed". Copies kept for their kind come after the moves: "3 moved, 2 kept, ...".
std::string cleanUpSummaryText(const CleanUpSummary& summary);

} // namespace kelvara

// The record of the review window's last clean-up, kept on disk so that its Undo outlives
// the window and a crash: every file moved, where it came from and where it is in the
// trash, as the file system's bytes. No Qt: the window's worker writes it.
#pragma once

#include "platform/FileDescriptor.h"
#include "platform/Trash.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvara {

struct JournalEntry {
    std::string original; // where the file was
    TrashedFile trashed;
    friend bool operator==(const JournalEntry& a, const JournalEntry& b)
    {
        return a.original == b.original && a.trashed.infoFile == b.trashed.infoFile &&
               a.trashed.trashedFile == b.trashed.trashedFile;
    }
};

// $XDG_DATA_HOME/kelvara/last-clean-up (~/.local/share/kelvara/ when unset or relative).
std::string defaultCleanUpJournalFile();

// A text file, one record a line, every path percent-encoded so a line break in a name
// cannot split it:
//   kelvara clean-up 1
//   plan <path>                           (each file the clean-up may move)
//   moved <path> <info file> <trashed file>
// A line cut short by a crash is ignored when read back.
class CleanUpJournal {
public:
    explicit CleanUpJournal(std::string file);

    [[nodiscard]] const std::string& file() const { return file_; }

    // Replaces the journal with a new one naming the files planned to move, on disk before
    // it returns: call it before the first move. Throws EFCreateError naming the file.
    void begin(const std::vector<std::string>& planned);
    // Appends a move; on disk at the latest with the next sync() or the 32nd move after
    // it. Throws EFCreateError.
    void recordMove(const std::string& original, const TrashedFile& trashed);
    // Every recorded move is on disk. Throws EFCreateError.
    void sync();

    // The moves recorded, oldest first; none when there is no journal. Throws EFOpenError
    // when the file is there but cannot be read.
    [[nodiscard]] std::vector<JournalEntry> moves() const;
    // Keeps only these moves (the ones an undo left in the trash); none removes the
    // journal. Throws EFCreateError.
    void keepOnly(const std::vector<JournalEntry>& moves);

private:
    void append(const std::string& line);

    std::string file_;
    FileDescriptor appending_;
    std::size_t unsynced_ = 0;
};

} // namespace kelvara

// An advisory lock on a file's name, so that two runs never write one file at once.
//
// Every save renames a new file over the old one, so a lock on the file itself would stay
// with the old file after the first save and the next run would find the name free. The lock
// is therefore held on a companion file, hidden beside it (".NAME.lock"), which no save
// replaces; it is removed again when the lock is let go. Where that companion cannot be made
// (the folder is not ours to write), saves write the file in place (see FileReplacement), so
// the file itself keeps its lock and is locked instead.
#pragma once

#include "platform/FileDescriptor.h"

#include <string>

namespace kelvara {

class FileLock {
public:
    enum class Outcome {
        Locked,     // held until unlock or destruction
        InUse,      // another holds it
        Unavailable // nothing here can be locked (no folder, a file system without locks): not held
    };

    FileLock() = default;
    ~FileLock() { unlock(); }
    FileLock(FileLock&& other) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the name path without waiting (a link is followed, as a save follows it); any
    // lock held before is let go first.
    Outcome tryLock(const std::string& path);
    void unlock() noexcept;
    [[nodiscard]] bool locked() const { return fd_.valid(); }

private:
    FileDescriptor fd_;
    std::string companion_; // the lock file to remove when let go; empty when the file itself is locked
};

} // namespace kelvara

// Saves that never leave a half-written file behind: the new contents go to an unnamed file
// in the target's folder, which is named and renamed over the target once complete and on
// disk. Where a new file could not take the old one's place as the same file (the folder is
// not ours to write, the file is another user's or has more names), the file itself is
// written instead: then a failure, or a replacement not committed after a buffer's worth,
// leaves it part new, and the error says so. A FIFO or a character device (a pipe to another
// program, a terminal, /dev/null) is written as it is and never replaced; anything else that
// is not a regular file is refused.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

// The name under which a save goes to the program's own standard output as it stands (a pipe,
// a terminal, or a file the shell opened, written from where it is): "-" of the command line.
inline constexpr const char* StandardOutputName = "/dev/stdout";

// Replaces the file at path with the bytes written, the way every save of the program does.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& path); // throws EFCreateError naming path
    ~FileReplacement();                                // not committed: path is left as it was, nothing left behind
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    void write(std::string_view bytes); // throws EFCreateError naming path
    void commit();                      // the new contents are in place; throws EFCreateError

private:
    [[nodiscard]] std::string temporaryName(const std::string& targetName) const;
    void openNamedTemporary(const std::string& targetName);
    void nameTemporary();
    void openInPlace();
    [[nodiscard]] bool openStream();
    void put(std::string_view bytes);
    void flush();
    [[noreturn]] void fail(int errorNumber);

    std::string path_;   // as the caller named it, for the errors
    std::string target_; // the file replaced: a link is followed
    std::string folder_;
    FileDescriptor fd_;
    std::string temporaryPath_; // the temporary's name once it has one, until renamed into place
    std::string buffer_;
    std::uint64_t written_ = 0; // bytes gone to the file
    bool inPlace_ = false;
    bool stream_ = false; // a FIFO, a character device or standard output: written as it goes
    int failure_ = 0;     // errno of an earlier failure: nothing more is written
    bool committed_ = false;
};

// A save to path writes what is there as it stands (a FIFO, a character device, standard
// output) rather than replacing it.
[[nodiscard]] bool writtenAsItStands(const std::string& path);

// Removes the temporaries that killed saves of ours left beside target where the file system
// gives no unnamed files: ".NAME." and eight letters or digits, a regular file we own, not
// changed for an hour (a save in progress writes to its own all the time).
void removeStaleTemporaries(const std::string& target) noexcept;

// Writes bytes to path through a FileReplacement. Throws EFCreateError naming path.
void replaceFileContents(const std::string& path, std::string_view bytes);

} // namespace kelvara

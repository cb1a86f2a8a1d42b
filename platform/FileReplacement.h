// Saves that never leave a half-written file behind: the new contents go to a temporary
// file beside the target and are renamed over it once complete and on disk.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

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
    void flush();
    [[noreturn]] void fail(int errorNumber);

    std::string path_;   // as the caller named it, for the errors
    std::string target_; // the file replaced: a link is followed
    std::string folder_;
    FileDescriptor fd_;
    std::string temporaryPath_; // a named temporary not yet renamed into place
    std::string buffer_;
    int failure_ = 0; // errno of an earlier failure: nothing more is written
    bool committed_ = false;
};

// Writes bytes to path through a FileReplacement. Throws EFCreateError naming path.
void replaceFileContents(const std::string& path, std::string_view bytes);

} // namespace kelvara

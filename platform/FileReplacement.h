// A file's new contents written piece by piece beside it and put in its place at the end,
// so a failure part way (a full disk included) leaves the old file as it was.
#pragma once

#include "platform/FileDescriptor.h"

#include <string>
#include <string_view>

namespace kelvara {

class FileReplacement {
public:
    explicit FileReplacement(const std::string& path); // throws EFCreateError naming path
    ~FileReplacement();                                // not committed: path is left as it was, nothing left behind
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void write(std::string_view bytes); // throws EFCreateError naming path (buffered internally)
    void commit();                      // the new contents are in place; throws EFCreateError

private:
    void flush();
    void writeAll(std::string_view bytes);

    std::string path_;      // as given, for the messages
    std::string target_;    // what is replaced
    std::string temporary_; // emptied once renamed into place
    FileDescriptor fd_;
    std::string buffer_;
};

} // namespace kelvara

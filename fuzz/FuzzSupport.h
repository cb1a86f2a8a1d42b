// What the fuzz targets share: the input handed to readers that take a path, and the check
// whose failure is a finding.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara::fuzz {

// A broken promise of the code under test: says which, then aborts so libFuzzer keeps the input.
void require(bool condition, const char* what);

} // namespace kelvara::fuzz

// The condition's own text is what the finding says.
#define FUZZ_REQUIRE(condition) ::kelvara::fuzz::require(static_cast<bool>(condition), #condition)

namespace kelvara::fuzz {

// The input held in an anonymous memory file and named by its /proc/self/fd entry, so nothing
// of one input reaches the disk or another process.
class MemoryFile {
public:
    // Aborts when the file cannot be made: a fuzzer that cannot hand over its input tests nothing.
    MemoryFile(const std::uint8_t* data, std::size_t size);

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    FileDescriptor fd_;
    std::string path_;
};

// A folder of this process alone for the files a reader writes (the decoder's bitmap),
// ending with a separator; made on first use and removed, with what is in it, at exit.
[[nodiscard]] const std::string& privateFolder();

} // namespace kelvara::fuzz

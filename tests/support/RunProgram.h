// Runs a program to its end with standard input from /dev/null and its two outputs
// caught in files, the way the tests drive kelvara-cli, djpeg and chromium.
#pragma once

#include <string>
#include <vector>

namespace kelvara::test {

struct ProgramRun {
    int exitStatus = -1; // -1 when it did not exit normally (killed by a signal)
    std::string out;
    std::string err;
};

// argv[0] is the program: a path, or a name looked up on PATH. The outputs pass
// through outputFolder (they can be large). Throws when the program cannot start.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& outputFolder);

} // namespace kelvara::test

// A trash of the test's own: XDG_DATA_HOME points into a temporary folder while the
// fixture lives, and the desktop's trash tools are run against it.
#pragma once

#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kelvara::test {

class TemporaryDataHome {
public:
    TemporaryDataHome()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            saved_ = old;
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    }
    ~TemporaryDataHome()
    {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    TemporaryDataHome(const TemporaryDataHome&) = delete;
    TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

    // The home trash, ending with a separator.
    [[nodiscard]] std::string trash() const { return folder_ / "data/Trash/"; }
    [[nodiscard]] const TempFolder& scratch() const { return folder_; }

private:
    TempFolder folder_;
    std::optional<std::string> saved_;
};

// The program on PATH, or "" when there is none.
inline std::string programOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// trash-list's lines: "2024-05-01 12:34:56 /original/path".
inline std::string trashList(const TempFolder& outputs)
{
    const ProgramRun run = runProgram({"trash-list"}, outputs.path());
    if (run.exitStatus != 0)
        throw std::runtime_error("trash-list failed: " + run.err);
    return run.out;
}

} // namespace kelvara::test

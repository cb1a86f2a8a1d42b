/*
 * Runs a program to its end with empty input, its output and error streams going to two files in
 * the given folder, and returns its exit code with both texts.
 */
#include "tests/support/RunProgram.h"

#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace kelvara::test {

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& outputFolder)
{
    // The spawn call takes writable pointers, so they point into this copy, which must not change
    // until the call returns.
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const std::string outPath = outputFolder + "/program.out";
    const std::string errPath = outputFolder + "/program.err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating keeps a longer earlier run's tail out of this one's text.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, arguments.front().c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments.front());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // exit(3) gives 3; death by a signal leaves no exit code and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
}

} // namespace kelvara::test

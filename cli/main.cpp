// kelvara-cli: Make and Compare without a window.
#include "cli/CliCommon.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
    // Compare's big buffers (work file, key order, report page) come and go. glibc raises
    // its threshold for giving memory straight from the system each time such a buffer
    // is freed, so later ones land in the heap, where freed room stays resident and the
    // report grows into it: a fixed threshold hands every big buffer back when freed.
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024); // NOLINT(concurrency-mt-unsafe): no thread runs yet
#endif
    using namespace kelvara::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty())
            throw UsageError("no command given");
        const std::string command = args.front();
        args.erase(args.begin());
        if (command == "make")
            return runMakeCommand(args);
        if (command == "compare")
            return runCompareCommand(args);
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(UsageText, stdout);
            return ExitSuccess;
        }
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& error) {
        std::fprintf(stderr, "kelvara-cli: %s\n%s", error.what(), UsageText);
        return ExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvara-cli: %s\n", error.what());
        return ExitFailure;
    }
}

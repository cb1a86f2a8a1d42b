// kelvara-cli: Make and Compare without a window.
#include "cli/CliCommon.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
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

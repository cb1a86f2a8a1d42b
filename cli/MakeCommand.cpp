#include "cli/CliCommon.h"

namespace kelvara::cli {

int runMakeCommand(const std::vector<std::string>&)
{
    throw UsageError("make is not built yet");
}

} // namespace kelvara::cli

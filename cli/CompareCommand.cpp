#include "cli/CliCommon.h"

namespace kelvara::cli {

int runCompareCommand(const std::vector<std::string>&)
{
    throw UsageError("compare is not built yet");
}

} // namespace kelvara::cli

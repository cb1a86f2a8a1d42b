// The two texts the help window shows as links and hands to the desktop's "open".
#pragma once

#include <string>

namespace kelvara {

// The user guide installed beside the program.
inline std::string helpLinkGuide(const std::string& programDir)
{
    return programDir + "README.md";
}

// Where users write to the developers.
inline constexpr const char* HelpLinkMail = "mailto:kelvara-developers@example.org";

} // namespace kelvara

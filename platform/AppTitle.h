// The program's title: window caption, message-box caption, first line of the work
// file and title of the result page.
#pragma once

namespace kelvara {

inline constexpr const char* AppTitle = "Kelvara";

} // namespace kelvara

// Names shown to a person at a terminal. A file name may hold control sequences (clear
// the screen, set the window title, move the cursor) that a terminal would obey; there
// they are shown escaped, as GNU ls shows them, while files and pipes get the bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvara {

// The bytes with every control character (C0, DEL and C1), every byte that is not part of
// valid UTF-8, and the backslash written as an escape: \n, \t, \r, \a, \b, \f, \v, \\,
// else \ooo (three octal digits per byte). Everything else is kept.
[[nodiscard]] std::string escapedForTerminal(std::string_view bytes);

// escapedForTerminal when stream is a terminal, else the bytes as they are.
[[nodiscard]] std::string textFor(std::FILE* stream, std::string_view bytes);

} // namespace kelvara

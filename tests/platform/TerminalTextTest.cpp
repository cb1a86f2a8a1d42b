/*
 * Checks that escapedForTerminal writes control characters, backslashes and invalid UTF-8 as
 * C-style escapes, and that textFor does so for a terminal but leaves the text alone for a plain
 * file. The second test uses a pseudo-terminal for the one and a temporary file for the other.
 */
#include "platform/TerminalText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace kelvara {
namespace {

TEST(TerminalText, ControlCharactersAndBrokenBytesAreShownEscaped)
{
    // C2 9B is valid UTF-8 for the control character U+009B, so it is escaped too. Its literal is
    // split because a hex escape would take in the "2" that follows.
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"/photos/plain.jpg", "/photos/plain.jpg"},
        {"/p/caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg", "/p/caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg"},
        {"/p/\x1B[2Jclear.jpg", "/p/\\033[2Jclear.jpg"},
        {"/p/\x1B]0;title\x07.jpg", "/p/\\033]0;title\\a.jpg"},
        {"/p/line\nbreak\r\t.jpg", "/p/line\\nbreak\\r\\t.jpg"},
        {std::string("/p/nul\0.jpg", 11), "/p/nul\\000.jpg"},
        {"/p/del\x7F.jpg", "/p/del\\177.jpg"},
        {"/p/c1 \xC2\x9B"
         "2J.jpg",
         "/p/c1 \\302\\2332J.jpg"},
        {"/p/latin1 \xE9\x9B.jpg", "/p/latin1 \\351\\233.jpg"},
        {"/p/back\\slash.jpg", "/p/back\\\\slash.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escapedForTerminal(c.bytes), c.shown);
    }
}

TEST(TerminalText, OnlyATerminalGetsTheEscapes)
{
    const std::string name = "/p/\x1B[2J.jpg";
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    // The stream takes over the descriptor, so fclose closes it and only controller is closed by
    // hand.
    std::FILE* onTerminal = ::fdopen(terminal, "w");
    ASSERT_NE(onTerminal, nullptr);
    EXPECT_EQ(textFor(onTerminal, name), "/p/\\033[2J.jpg");
    std::fclose(onTerminal);
    ::close(controller);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(textFor(file, name), name);
    std::fclose(file);
}

} // namespace
} // namespace kelvara

/*
 * Makes text harmless to show on a terminal by decoding it as UTF-8 and rewriting control
 * characters, malformed bytes and backslashes as escapes. textFor decides by the stream whether
 * escapedForTerminal runs at all.
 */
#include "platform/TerminalText.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <unistd.h>

namespace kelvara {
namespace {

void putOctal(std::string& out, unsigned char byte)
{
    // Three digits even for small values, so a digit that follows cannot be read as part of the
    // escape: ESC, 0x1B, becomes \033.
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

void putControl(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\n':
        out += "\\n";
        break;
    case '\t':
        out += "\\t";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\a':
        out += "\\a";
        break;
    case '\b':
        out += "\\b";
        break;
    case '\f':
        out += "\\f";
        break;
    case '\v':
        out += "\\v";
        break;
    default:
        putOctal(out, byte);
    }
}

} // namespace

std::string escapedForTerminal(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the sequence and sets c negative when it is malformed, so start to
        // i are the bytes to write.
        U8_NEXT(s, i, length, c);
        // A C1 control is two bytes in UTF-8, each escaped by itself: U+0085 becomes \302\205.
        if (c < 0 || (c >= 0x80 && c < 0xA0)) {
            // Not UTF-8, or a C1 control: a terminal may take either byte as the start of one.
            for (std::int32_t k = start; k < i; ++k)
                putOctal(out, s[k]);
        } else if (c < 0x20 || c == 0x7F) {
            putControl(out, static_cast<unsigned char>(c));
        } else if (c == '\\') {
            // Doubled, so that a backslash and an n in the name differ from an escaped line break.
            out += "\\\\";
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::string textFor(std::FILE* stream, std::string_view bytes)
{
    if (::isatty(::fileno(stream)) != 0)
        return escapedForTerminal(bytes);
    return std::string(bytes);
}

} // namespace kelvara

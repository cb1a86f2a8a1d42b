/*
 * Cuts one field from a separated line and pads or repeats text, working on bytes and keeping no
 * state between calls.
 */
#include "compare/CsvText.h"

#include <algorithm>

namespace kelvara {

std::string CsvField(std::string_view text, int n, char separator, char quote)
{
    // When the separators run out the text stays at the last field, so field 5 of "a;b" is "b".
    for (int i = 1; i < n; ++i) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    std::string_view field = text.substr(0, text.find(separator));
    while (!field.empty() && static_cast<unsigned char>(field.front()) <= 32)
        field.remove_prefix(1);
    while (!field.empty() && static_cast<unsigned char>(field.back()) <= 32)
        field.remove_suffix(1);
    if (!field.empty() && field.front() == quote)
        field.remove_prefix(1);
    // The emptiness is tested again because a field of one quote character is already used up by
    // the step above.
    if (!field.empty() && field.back() == quote)
        field.remove_suffix(1);
    return std::string(field);
}

std::string PadText(std::string_view mode, std::string_view text, int width, std::string_view fill)
{
    if (fill.empty())
        fill = " ";
    std::string result;
    const std::size_t wanted = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (mode == "L" || mode == "R") {
        std::string padding;
        // Each missing byte adds a whole fill: "7" at width 3 with fill "ab" gains "abab".
        if (text.size() < wanted)
            for (std::size_t i = text.size(); i < wanted; ++i)
                padding += fill;
        result = mode == "L" ? std::string(text) + padding : padding + std::string(text);
    } else if (mode == "V") {
        result.reserve(text.size() * wanted);
        for (std::size_t i = 0; i < wanted; ++i)
            result += text;
    }
    // The minimum keeps an empty result empty instead of growing it by a NUL.
    if (width == 1)
        result.resize(std::min<std::size_t>(result.size(), 1));
    return result;
}

} // namespace kelvara

/*
 * Turns work-file lines into fixed-column comparison keys and reads values and paths back out of
 * such keys. ComparisonKey splits a line into fields and accepts any data line, while
 * readPlainDataLine scans the raw text without building a key and accepts only a strict form. On
 * the key side, KeyValue and KeyPath cut columns by position through copyOf, and
 * parseWellFormedKey decodes all the values in one pass or refuses the key.
 */
#include "compare/ComparisonKey.h"

#include "compare/CsvText.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"

#include <cstdlib>

namespace kelvara {

std::optional<std::string> ComparisonKey(std::string_view workLine, std::optional<LongValue>& longValue)
{
    // Cleared before the early return, so a caller reusing the variable never sees an earlier
    // line's long value.
    longValue.reset();
    const WorkLineFields fields(workLine);
    if (!fields.isDataLine())
        return std::nullopt;
    const std::string& path = fields.path();
    std::string key;
    key.reserve(KeyPathPosition - 1 + path.size());
    for (std::size_t n = 3; n <= 14; ++n) {
        const std::string& value = fields.field(n);
        if (value.size() > 3 && !longValue)
            longValue = LongValue{n, value};
        key += PadText("R", value, 3, "0");
        key += ' ';
    }
    key += path;
    return key;
}

std::optional<std::string> ComparisonKey(std::string_view workLine)
{
    std::optional<LongValue> longValue;
    return ComparisonKey(workLine, longValue);
}

std::string valueFieldName(std::size_t field)
{
    // Three fields to a cube: field 8 gives k = 5, so cube 5 / 3 + 1 = 2 and letter 5 % 3 = 2,
    // "Cube2B".
    const std::size_t k = field - 3;
    return "Cube" + std::to_string(k / 3 + 1) + "RGB"[k % 3];
}

namespace {

std::string_view copyOf(std::string_view text, int position, std::size_t length)
{
    const std::size_t start = position > 1 ? static_cast<std::size_t>(position - 1) : 0;
    // substr throws for a start beyond the end; a short key yields an empty view instead.
    if (start >= text.size())
        return {};
    return text.substr(start, length);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int KeyValue(int position, std::string_view key)
{
    const std::string_view column = copyOf(key, position, 3);
    std::size_t i = 0;
    bool negative = false;
    if (i < column.size() && (column[i] == '+' || column[i] == '-')) {
        negative = column[i] == '-';
        ++i;
    }
    // Catches an empty column as well as a lone sign.
    if (i == column.size())
        throw EConvertError(std::string(column), std::string(key));
    int value = 0;
    for (; i < column.size(); ++i) {
        if (!isDigit(column[i]))
            throw EConvertError(std::string(column), std::string(key));
        value = value * 10 + (column[i] - '0');
    }
    return negative ? -value : value;
}

std::string_view KeyPath(int position, std::string_view key)
{
    return copyOf(key, position, std::string_view::npos);
}

bool WithinThreshold(int position, std::string_view a, std::string_view b, int maxDifference)
{
    return std::abs(KeyValue(position, a) - KeyValue(position, b)) <= maxDifference;
}

bool parseWellFormedKey(std::string_view key, KeyValues& values)
{
    // Guarantees 48 characters, so the unchecked column reads below stay in bounds; the path may
    // be empty.
    if (key.size() < KeyPathPosition - 1)
        return false;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const char* column = key.data() + 4 * k;
        if (!isDigit(column[0]) || !isDigit(column[1]) || !isDigit(column[2]) || column[3] != ' ')
            return false;
        const int value = (column[0] - '0') * 100 + (column[1] - '0') * 10 + (column[2] - '0');
        if (value > 255)
            return false;
        // Written as the columns pass, so after a false return values may be partly overwritten.
        values[k] = static_cast<std::uint8_t>(value);
    }
    return true;
}

bool readPlainDataLine(std::string_view line, KeyValues& values, std::string_view& path)
{
    if (line.size() < 2 || line[0] != '"')
        return false;
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos || line.substr(close, 4) != "\",1,")
        return false;
    std::size_t at = close + 4;
    for (std::size_t k = 0; k < values.size(); ++k) {
        int value = 0;
        std::size_t digits = 0;
        // Reads up to four digits, so that "1234" ends with digits = 4 and is refused below.
        for (; at < line.size() && isDigit(line[at]) && digits <= 3; ++at, ++digits)
            value = value * 10 + (line[at] - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        const bool last = k + 1 == values.size();
        if (last ? at != line.size() : at == line.size() || line[at] != ',')
            return false;
        ++at;
        values[k] = static_cast<std::uint8_t>(value);
    }
    // A view into line, valid only as long as the caller's text; set on success only.
    path = line.substr(1, close - 1);
    return true;
}

} // namespace kelvara

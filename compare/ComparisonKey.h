// The comparison key of one photo: its twelve values as three-digit columns, each
// followed by one blank, then its path from position 49.
//
//   012 034 005 200 000 099 255 007 018 064 128 003 /photos/a.jpg
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

inline constexpr int KeyValueCount = 12;
inline constexpr int KeyPathPosition = 49;

// The positions (from 1) of the value columns: 1, 5, 9, ... 45.
constexpr int keyValuePosition(int k)
{
    return 1 + 4 * k;
}

// The key of a work-file data line, nothing for any other line. Fields 3 to 14 are
// right-aligned in three characters with "0", the path (field 1) follows.
std::optional<std::string> ComparisonKey(std::string_view workLine);

// A value field wider than its column, which shifts every column after it.
struct LongValue {
    std::size_t field = 0; // 3 to 14
    std::string text;
};

// The same key, and the first value field longer than three characters when there is one.
std::optional<std::string> ComparisonKey(std::string_view workLine, std::optional<LongValue>& longValue);

// The work file's name of a value field: "Cube1R" for field 3 up to "Cube4B" for field 14.
std::string valueFieldName(std::size_t field);

// The three characters from position (from 1) read as a whole number: an optional
// sign and decimal digits, nothing else. Throws EConvertError naming the characters,
// with the key as its source.
int KeyValue(int position, std::string_view key);

// The characters from position (from 1) to the end.
std::string_view KeyPath(int position, std::string_view key);

// The values at position of both keys differ by at most maxDifference.
bool WithinThreshold(int position, std::string_view a, std::string_view b, int maxDifference);

using KeyValues = std::array<std::uint8_t, KeyValueCount>;

// A key as Make's work file gives it: twelve columns of three digits, each at most
// 255 and followed by a blank. Only such keys take the fast sort and matching; any
// other key sends the whole run down the plain road, which reports it as the plain
// road always did.
bool parseWellFormedKey(std::string_view key, KeyValues& values);

// A data line exactly as Make writes it: a quoted path without quotes in it, "1", and twelve
// plain numbers of one to three digits, at most 255, nothing more. Its key is the twelve values'
// columns and the path, as ComparisonKey builds it, without the fields being split: false for
// any other line, which ComparisonKey reads.
bool readPlainDataLine(std::string_view line, KeyValues& values, std::string_view& path);

} // namespace kelvara

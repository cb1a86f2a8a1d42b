// One work-file line: the quote-aware reader, the historic split, the key built from the
// line alone and through Compare's first step on a list of that one line. A key carries the
// line's values and path; a line Make writes reads back as written.
#include "compare/CompareRun.h"
#include "compare/ComparisonKey.h"
#include "compare/CsvText.h"
#include "compare/KeyList.h"
#include "fuzz/FuzzSupport.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/StringList.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kelvara;

bool isDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The field as KeyValue reads its column back, when it is a plain number of one to three digits.
std::optional<int> smallNumber(std::string_view field)
{
    if (field.size() > 3 || !isDigits(field))
        return std::nullopt;
    return std::stoi(std::string(field));
}

void checkKey(std::string_view line)
{
    const WorkLineFields fields(line);
    FUZZ_REQUIRE(fields.count() >= 1);
    const std::optional<std::string> key = ComparisonKey(line);
    FUZZ_REQUIRE(key.has_value() == fields.isDataLine());
    KeyValues taken{};
    std::string_view takenPath;
    FUZZ_REQUIRE(key || !readPlainDataLine(line, taken, takenPath));
    if (!key)
        return;

    // A column stays at its place while every field before it fits three characters.
    bool aligned = true;
    bool plainNumbers = true;
    KeyValues expected{};
    for (int k = 0; k < KeyValueCount; ++k) {
        const std::string& field = fields.field(static_cast<std::size_t>(k) + 3);
        const std::optional<int> number = smallNumber(field);
        if (aligned && number)
            FUZZ_REQUIRE(KeyValue(keyValuePosition(k), *key) == *number);
        if (number && *number <= 255)
            expected[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(*number);
        else
            plainNumbers = false;
        aligned = aligned && field.size() <= 3;
    }
    if (aligned)
        FUZZ_REQUIRE(KeyPath(KeyPathPosition, *key) == fields.path());
    if (plainNumbers) {
        // Every column three digits: the path sits at its place and the fast road takes the key.
        FUZZ_REQUIRE(KeyPath(KeyPathPosition, *key) == fields.path());
        KeyValues values{};
        FUZZ_REQUIRE(parseWellFormedKey(*key, values) && values == expected);
    }

    // The quick reader of Make's lines, when it takes the line, gives the same key.
    KeyValues quick{};
    std::string_view quickPath;
    if (readPlainDataLine(line, quick, quickPath)) {
        KeyValues parsed{};
        FUZZ_REQUIRE(parseWellFormedKey(*key, parsed) && parsed == quick);
        FUZZ_REQUIRE(KeyPath(KeyPathPosition, *key) == quickPath && fields.path() == quickPath);
    }

    KeyList list;
    list.add(*key);
    FUZZ_REQUIRE(list.count() == 1 && list[0] == *key);
    KeyValues stored{};
    KeyValues parsed{};
    FUZZ_REQUIRE(list.values(0, stored) == parseWellFormedKey(*key, parsed));
    FUZZ_REQUIRE(!plainNumbers || stored == expected);
}

// Compare's first step on a list of just this line: one key, the same as above, or none.
void checkStepOne(std::string_view line)
{
    TStringList lines;
    lines.add(std::string(line));
    CompareProgress progress;
    const CompareData data = compareWorkLines(lines, CompareOptions{}, progress);
    const std::optional<std::string> key = ComparisonKey(line);
    FUZZ_REQUIRE(data.keys.count() == (key ? 1U : 0U) && data.pairs.empty() && !data.stopped);
    if (key)
        FUZZ_REQUIRE(data.keys[0] == *key);
}

// The line's bytes as a path of a data line Make writes: it reads back whole, with its values.
void checkWrittenLine(std::string_view path, const std::uint8_t* data, std::size_t size)
{
    if (!pathFitsWorkFile(path))
        return;
    PhotoId values{};
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = k < size ? data[k] : static_cast<int>(k);
    const std::string line = workFileDataLine(path, values);
    const WorkLineFields fields(line);
    FUZZ_REQUIRE(fields.count() == 14 && fields.isDataLine() && fields.path() == path);
    for (std::size_t k = 0; k < values.size(); ++k)
        FUZZ_REQUIRE(fields.field(3 + k) == std::to_string(values[k]));
    const std::optional<std::string> key = ComparisonKey(line);
    FUZZ_REQUIRE(key.has_value() && KeyPath(KeyPathPosition, *key) == path);
    KeyValues parsed{};
    FUZZ_REQUIRE(parseWellFormedKey(*key, parsed));
    for (std::size_t k = 0; k < values.size(); ++k)
        FUZZ_REQUIRE(parsed[k] == values[k]);

    const WorkLineFields failure(workFileFailureLine(path));
    FUZZ_REQUIRE(failure.count() == 14 && !failure.isDataLine() && failure.path() == path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    checkKey(line);
    checkStepOne(line);
    checkWrittenLine(line, data, size);

    // The historic split and the padding never fail, whatever they are given.
    if (size >= 4) {
        const int n = data[0] % 20;
        const std::string_view rest = line.substr(4);
        (void)CsvField(rest, n, static_cast<char>(data[1]), static_cast<char>(data[2]));
        static constexpr std::string_view Modes[] = {"L", "R", "V", "", "X"};
        const std::string_view fill = rest.substr(0, data[3] % 4);
        const std::string padded = PadText(Modes[data[0] % 5], rest.substr(0, 8), data[3] % 40 - 2, fill);
        FUZZ_REQUIRE(padded.size() <= 8 * 40 + 40 * 4);
    }
    return 0;
}

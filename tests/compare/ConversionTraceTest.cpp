// A key column that is no number is traced to the work line it came from; the failure's
// text stays what the window shows.
#include "compare/CompareRun.h"
#include "compare/ComparisonKey.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

using test::workDataLine;

std::array<int, 12> all(int v)
{
    std::array<int, 12> values;
    values.fill(v);
    return values;
}

// Values go in as text and in any number, so a line can carry a z or stop early. The path is not
// escaped and must hold no double quote.
std::string withFields(const std::string& path, const std::vector<std::string>& values)
{
    std::string line = "\"" + path + "\",1";
    for (const std::string& value : values)
        line += "," + value;
    return line;
}

TEST(ConversionTrace, NamesTheWorkLineOfTheKeyThatFailed)
{
    struct Case {
        const char* name;
        std::vector<std::string> dataLines; // from line 3, after the title and header
        int maxDifference;
        std::size_t line;
        std::string what; // the window's text, as before
        std::string cause;
    };
    const std::vector<std::string> longInCube2G = {"10", "10", "10", "10", "1000", "10",
                                                   "10", "10", "10", "10", "10",   "10"};
    const Case cases[] = {
        {"the failing key is the other of a pair",
         {workDataLine("/p/a.jpg", all(1)), "\"/p/x.jpg\",1,1,z"},
         15,
         4,
         "'00z' is not a valid integer value",
         ""},
        {"the failing key is the head",
         {workDataLine("/p/a.jpg", all(1)), "\"/p/x.jpg\",1,0,z"},
         15,
         4,
         "'00z' is not a valid integer value",
         ""},
        {"a failure line and a bad key never tested come first",
         {"\"/p/gone.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0",
          withFields("/p/far.jpg", {"200", "200", "200", "200", "200", "200", "200", "200", "200", "200", "200", "z"}),
          workDataLine("/p/a.jpg", all(1)), "\"/p/x.jpg\",1,1,z"},
         15,
         6,
         "'00z' is not a valid integer value",
         ""},
        {"a value longer than its column shifts the columns after it",
         {workDataLine("/p/a.jpg", all(10)), withFields("/p/long.jpg", longInCube2G)},
         256,
         4,
         "' 01' is not a valid integer value",
         "the value \"1000\" in column Cube2G is longer than three characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These two take line numbers 1 and 2, which makes the first data line number 3.
        TStringList lines{test::WorkTitleLine, test::WorkHeaderLine};
        for (const std::string& line : c.dataLines)
            lines.add(line);
        CompareOptions options;
        options.maxDifference = c.maxDifference;
        CompareProgress quiet;
        try {
            (void)compareWorkLines(lines, options, quiet);
            ADD_FAILURE() << "no failure";
        } catch (const ELineConvertError& error) {
            EXPECT_EQ(error.lineNumber(), c.line);
            EXPECT_EQ(error.what(), c.what);
            EXPECT_EQ(error.cause(), c.cause);
        }
    }
}

TEST(ConversionTrace, ValueFieldsAreNamedAsTheWorkFileNamesThem)
{
    const std::string header = test::WorkHeaderLine;
    // Fields count from 1: the path, the success field, then the twelve values. Searching with the
    // quotes included accepts only a whole column name.
    for (std::size_t field = 3; field <= 14; ++field)
        EXPECT_NE(header.find("\"" + valueFieldName(field) + "\""), std::string::npos) << field;
    EXPECT_EQ(valueFieldName(3), "Cube1R");
    // Field 7 is the fifth value; with three values to a cube it is the second one of the second
    // cube, hence G.
    EXPECT_EQ(valueFieldName(7), "Cube2G");
    EXPECT_EQ(valueFieldName(14), "Cube4B");
}

TEST(ConversionTrace, TheFirstLongValueIsNamedAndTheKeyIsAsBefore)
{
    struct Case {
        std::string line;
        std::optional<LongValue> longValue;
    };
    // Length is counted in characters, so -12 just fits and abcd does not. The first long value is
    // kept, abcd in field 4 rather than 4567 in field 6, and a line with 0 in its second field
    // reports none.
    const Case cases[] = {
        {workDataLine("/p/a.jpg", all(255)), std::nullopt},
        {"\"/p/a.jpg\",1,-12,+1,7", std::nullopt},
        {"\"/p/a.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,1234", LongValue{14, "1234"}},
        {"\"/p/a.jpg\",1,1,abcd,3,4567", LongValue{4, "abcd"}},
        {"\"/p/a.jpg\",0,1,abcd,3,4567", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts filled, so the nullopt cases prove that the call clears what an earlier line left
        // behind.
        std::optional<LongValue> longValue = LongValue{1, "stale"};
        EXPECT_EQ(ComparisonKey(c.line, longValue), ComparisonKey(c.line));
        // Has to stop on a mismatch, since the checks below dereference both optionals.
        ASSERT_EQ(longValue.has_value(), c.longValue.has_value());
        if (longValue) {
            EXPECT_EQ(longValue->field, c.longValue->field);
            EXPECT_EQ(longValue->text, c.longValue->text);
        }
    }
}

} // namespace
} // namespace kelvara

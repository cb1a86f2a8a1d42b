/*
 * Runs CsvField and PadText over tables of inputs and expected texts, with one independent call
 * per row. The field table fixes the order of the steps: split at commas first, then trim, then
 * take off one quote at either end. The padding table fixes what the mode letter, the width and
 * the fill do, including empty texts and widths of 0 and 1.
 */
#include "compare/CsvText.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(CsvField, SplitsAtEveryCommaThenTrimsAndUnquotes)
{
    struct Case {
        const char* name;
        std::string text;
        int n;
        std::string field;
    };
    // Quotes do not protect a comma: "x,1",0 falls into the pieces "x then 1" then 0, and the
    // second loses its closing quote to give 1.
    const Case cases[] = {
        {"blanks around a quoted field", "  \"abc\"  ", 1, "abc"},
        {"blanks inside the quotes stay", "\" abc \"", 1, " abc "},
        {"a lone quote", "\"", 1, ""},
        {"only a closing quote", "abc\"", 1, "abc"},
        {"second field", "\"a.jpg\",1,2", 2, "1"},
        {"third field", "\"a.jpg\",1,2", 3, "2"},
        {"past the last field gives the last", "a,b,c", 9, "c"},
        {"n of 0 is the first field", "a,b", 0, "a"},
        {"a comma inside quotes still splits", "\"x,1\",0", 2, "1"},
        {"control characters are trimmed", "\t\x01 7 \r", 1, "7"},
        {"an empty field", "a,,b", 2, ""},
        {"quotes are removed once", "\"\"ab\"\"", 1, "\"ab\""},
        {"a quote left after trimming only", "  \" ,x", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CsvField(c.text, c.n, ',', '"'), c.field);
    }
}

TEST(PadText, FillsPadsRepeatsAndCuts)
{
    struct Case {
        const char* name;
        std::string mode;
        std::string text;
        int width;
        std::string fill;
        std::string result;
    };
    // In R the fill goes in once per missing character, not cut to fit: "1" at width 3 lacks two,
    // so "ab" goes in twice. Width 1 does cut, so that "ab" before an empty text ends as "a".
    const Case cases[] = {
        {"L pads on the right", "L", "ab", 5, " ", "ab   "},
        {"empty fill counts as a blank", "L", "ab", 5, "", "ab   "},
        {"R pads on the left", "R", "7", 3, "0", "007"},
        {"R with an empty text", "R", "", 3, "0", "000"},
        {"R leaves a long text alone", "R", "12345", 3, "0", "12345"},
        {"R leaves a full text alone", "R", "255", 3, "0", "255"},
        {"fill goes in whole copies", "R", "1", 3, "ab", "abab1"},
        {"V repeats", "V", "ab", 3, "x", "ababab"},
        {"V with width 0", "V", "ab", 0, "x", ""},
        {"width 1 cuts V", "V", "ab", 1, "x", "a"},
        {"width 1 cuts L", "L", "xyz", 1, "0", "x"},
        {"width 1 cuts R", "R", "", 1, "ab", "a"},
        {"mode is case-sensitive", "r", "7", 3, "0", ""},
        {"unknown mode", "X", "7", 3, "0", ""},
        {"width 0 in R", "R", "7", 0, "0", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PadText(c.mode, c.text, c.width, c.fill), c.result);
    }
}

} // namespace
} // namespace kelvara

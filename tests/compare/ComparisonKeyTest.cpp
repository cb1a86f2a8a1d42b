/*
 * Table-driven checks on turning a work line into a comparison key and on reading numbers back out
 * of that key. ComparisonKey writes twelve values, zero-padded to three characters and followed by
 * a blank, then the path, or gives nullopt. readPlainDataLine yields the numbers and the path
 * directly, so its results are held against the key built from the same line. KeyValue, KeyPath
 * and WithinThreshold go by character position alone, so hand-written keys are enough to test
 * them.
 */
#include "compare/ComparisonKey.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ComparisonKey, IsBuiltFromDataLinesOnly)
{
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> key;
    };
    // The second field, once trimmed and unquoted, must be the text 1; 01 is refused though it
    // equals one as a number. Padding cuts nothing: 5 becomes 005, but 1234 stays whole and pushes
    // the later columns one place right. When fields run out the last one read is repeated, so
    // 1,5,6 gives 005 once and 006 eleven times.
    const Case cases[] = {
        {"data line as Make writes it", "\"/p/a.jpg\",1,12,34,5,200,0,99,255,7,18,64,128,3",
         "012 034 005 200 000 099 255 007 018 064 128 003 /p/a.jpg"},
        {"title line", "\"Kelvara\",\"100\"", std::nullopt},
        {"header line",
         "\"FileName\",\"JPG_OK\",\"Cube1R\",\"Cube1G\",\"Cube1B\",\"Cube2R\",\"Cube2G\",\"Cube2B\",\"Cube3R\","
         "\"Cube3G\",\"Cube3B\",\"Cube4R\",\"Cube4G\",\"Cube4B\"",
         std::nullopt},
        {"failure line", "\"/p/b.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0", std::nullopt},
        {"empty line", "", std::nullopt},
        {"blanks around the fields", "  \"/p/a.jpg\" , 1 , 7 ,8,9,10,11,12,13,14,15,16,17, 255 ",
         "007 008 009 010 011 012 013 014 015 016 017 255 /p/a.jpg"},
        {"quoted 1", "\"/p/a.jpg\",\"1\",1,2,3,4,5,6,7,8,9,10,11,12",
         "001 002 003 004 005 006 007 008 009 010 011 012 /p/a.jpg"},
        {"01 is not 1", "\"/p/a.jpg\",01,1,2,3,4,5,6,7,8,9,10,11,12", std::nullopt},
        {"1.0 is not 1", "\"/p/a.jpg\",1.0,1,2,3,4,5,6,7,8,9,10,11,12", std::nullopt},
        {"empty values become 000", "\"/p/a.jpg\",1,,2,,4,5,6,7,8,9,10,11,",
         "000 002 000 004 005 006 007 008 009 010 011 000 /p/a.jpg"},
        {"missing fields repeat the last", "\"/p/a.jpg\",1,5,6",
         "005 006 006 006 006 006 006 006 006 006 006 006 /p/a.jpg"},
        {"cut after the 1", "\"/p/a.jpg\",1", "001 001 001 001 001 001 001 001 001 001 001 001 /p/a.jpg"},
        {"a comma in the path stays in it", "\"/p/a,1.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12",
         "001 002 003 004 005 006 007 008 009 010 011 012 /p/a,1.jpg"},
        {"a doubled quote in the path reads as one", "\"/p/say \"\"hi\"\".jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12",
         "001 002 003 004 005 006 007 008 009 010 011 012 /p/say \"hi\".jpg"},
        {"a long value shifts the columns", "\"/p/a.jpg\",1,1234,2,3,4,5,6,7,8,9,10,11,12",
         "1234 002 003 004 005 006 007 008 009 010 011 012 /p/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComparisonKey(c.line), c.key);
    }
}

// The quick reader takes exactly the lines Make writes and gives their keys as ComparisonKey
// builds them; every other line is left to ComparisonKey.
TEST(ComparisonKey, ThePlainReaderTakesOnlyLinesAsMakeWritesThemAndAgrees)
{
    struct Case {
        const char* name;
        std::string line;
        // False means the quick reader declines, not that the line is bad: a path with a doubled
        // quote is declined here but gets a key in the test above.
        bool taken;
    };
    // Taken lines have a quoted path, a bare 1 and twelve values of one to three digits up to 255,
    // with nothing after them. Digits count as well as size: 007 passes, 0012 does not.
    const Case cases[] = {
        {"as Make writes it", "\"/p/a.jpg\",1,12,34,5,200,0,99,255,7,18,64,128,3", true},
        {"three-digit values with zeros", "\"/p/a.jpg\",1,007,000,255,1,2,3,4,5,6,7,8,9", true},
        {"a comma and blanks in the path", "\" /p/a, b.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12", true},
        {"an empty path", "\"\",1,1,2,3,4,5,6,7,8,9,10,11,12", true},
        {"bytes that are not UTF-8", "\"/p/\xff\xfe.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12", true},
        {"a failure line", "\"/p/b.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0", false},
        {"a doubled quote in the path", "\"/p/say \"\"hi\"\".jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"a quote and the columns inside the path", "\"/p/a\",1,1,2,3,4,5,6,7,8,9,10,11,12\",1,1,2", false},
        {"256", "\"/p/a.jpg\",1,256,2,3,4,5,6,7,8,9,10,11,12", false},
        {"four digits", "\"/p/a.jpg\",1,0012,2,3,4,5,6,7,8,9,10,11,12", false},
        {"a sign", "\"/p/a.jpg\",1,+1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"an empty value", "\"/p/a.jpg\",1,,2,3,4,5,6,7,8,9,10,11,12", false},
        {"eleven values", "\"/p/a.jpg\",1,1,2,3,4,5,6,7,8,9,10,11", false},
        {"a thirteenth field", "\"/p/a.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12,13", false},
        {"a blank before the end", "\"/p/a.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12 ", false},
        {"a carriage return at the end", "\"/p/a.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12\r", false},
        {"a blank before the line", " \"/p/a.jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"a quoted 1", "\"/p/a.jpg\",\"1\",1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"no quotes", "/p/a.jpg,1,1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"no closing quote", "\"/p/a.jpg,1,1,2,3,4,5,6,7,8,9,10,11,12", false},
        {"the title line", "\"Kelvara\",\"100\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyValues values{};
        std::string_view path;
        // Ends the test on a mismatch, because values and path mean nothing for a line that was
        // wrongly declined.
        ASSERT_EQ(readPlainDataLine(c.line, values, path), c.taken);
        if (!c.taken)
            continue;
        std::optional<LongValue> longValue;
        const std::optional<std::string> key = ComparisonKey(c.line, longValue);
        ASSERT_TRUE(key.has_value());
        EXPECT_FALSE(longValue.has_value());
        KeyValues expected{};
        ASSERT_TRUE(parseWellFormedKey(*key, expected));
        EXPECT_EQ(values, expected);
        EXPECT_EQ(path, KeyPath(KeyPathPosition, *key));
    }
}

TEST(KeyValue, ReadsThreeCharactersAsAWholeNumber)
{
    const std::string key = "012 034 005 200 000 099 255 007 018 064 128 003 /p/a.jpg";
    const int expected[] = {12, 34, 5, 200, 0, 99, 255, 7, 18, 64, 128, 3};
    // Columns are four characters wide and positions count from 1, so the third starts at 9 and
    // reads 005. Leading zeros do not mean octal: 012 is 12.
    for (int k = 0; k < KeyValueCount; ++k)
        EXPECT_EQ(KeyValue(keyValuePosition(k), key), expected[k]) << "column " << k + 1;
    EXPECT_EQ(KeyPath(KeyPathPosition, key), "/p/a.jpg");
    // Twelve columns of four fill 48 characters, so this key ends where the path would start; the
    // result is empty, not an error.
    EXPECT_EQ(KeyPath(KeyPathPosition, key.substr(0, 48)), "");
    EXPECT_EQ(KeyValue(1, "-12 "), -12);
}

TEST(KeyValue, ColumnThatIsNoNumberIsAConversionError)
{
    struct Case {
        std::string key;
        int position;
        std::string message;
    };
    // Whatever three characters stand at the position are converted, with no regard for column
    // borders: position 4 of "1234 002" gives 4, a blank and 0. Near the end only what is left is
    // taken, + alone or nothing, and that fails too.
    const Case cases[] = {
        {"0x5 000", 1, "'0x5' is not a valid integer value"}, {"1234 002", 4, "'4 0' is not a valid integer value"},
        {"000 0-5", 5, "'0-5' is not a valid integer value"}, {"000 +", 5, "'+' is not a valid integer value"},
        {"000", 5, "'' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        try {
            (void)KeyValue(c.position, c.key);
            // Reached only if the call returned; without it a bad column accepted as a number
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), c.message.c_str());
        }
    }
}

TEST(WithinThreshold, CountsTheDifferenceItselfAsWithin)
{
    // Only the first column differs, 100 against 115 and 084, so the differences are 15 and 16,
    // one on each side of the limit.
    const std::string a = "100 000 000 000 000 000 000 000 000 000 000 000 a";
    const std::string b15 = "115 000 000 000 000 000 000 000 000 000 000 000 b";
    const std::string b16 = "084 000 000 000 000 000 000 000 000 000 000 000 b";
    EXPECT_TRUE(WithinThreshold(1, a, b15, 15));
    EXPECT_TRUE(WithinThreshold(1, b15, a, 15));
    EXPECT_FALSE(WithinThreshold(1, a, b16, 15));
    EXPECT_TRUE(WithinThreshold(1, a, a, 0));
    EXPECT_FALSE(WithinThreshold(1, a, b15, 0));
    // Equal columns differ by 0, which is still more than -1, so here a key does not even match
    // itself.
    EXPECT_FALSE(WithinThreshold(1, a, a, -1));
}

} // namespace
} // namespace kelvara

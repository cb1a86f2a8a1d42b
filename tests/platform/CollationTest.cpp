/*
 * Checks that Collator gives one order by two routes: comparing two texts directly, and comparing
 * their sort keys byte by byte. Shared samples are run pair by pair under several locales, and
 * small tables fix how case and accents count. The rest covers a line of two million letters, and
 * copies and threads, which must produce the same keys as the first collator.
 */
#include "platform/Collation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

int sign(int value)
{
    // string::compare promises only the sign of its result, so it is brought to -1, 0 or 1.
    // Collator::compare is not passed through here, which holds it to exactly those three values.
    return (value > 0) - (value < 0);
}

// Text of every kind the file system may hand over, ill-formed UTF-8 included.
const std::vector<std::string>& samples()
{
    // Built once, on the first call, and then only read, so threads may call this at the same
    // time. The text with a zero byte is given its length, because a plain literal would end at
    // that byte.
    static const std::vector<std::string> texts = {
        "",
        "a",
        "A",
        "b",
        "B",
        "ab",
        "a b",
        "a-b",
        "a_b",
        "a9",
        "a10",
        "\xC3\xA4",
        "\xC3\x84",
        "ae",
        "z",
        "o",
        "\xC3\xB6",
        "\xC3\x9F",
        "ss",
        "e\xCC\x81",
        "\xC3\xA9",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xF0\x9F\x93\xB7",
        "\xFF",
        "a\xC3",
        "a\xE2\x82",
        "\xED\xA0\x80",
        std::string("a\0b", 3),
        "~",
        "#1 & 2",
        "009 z",
        "010 b",
        "255 x",
    };
    return texts;
}

// The sort key is the order compare gives, for every pair, under the default and tailored
// locales alike.
TEST(Collator, SortKeysOrderAsCompareDoes)
{
    for (const char* locale : {"", "sv_SE", "de_DE@collation=phonebook", "ja_JP"}) {
        SCOPED_TRACE(locale);
        const Collator collator = *locale ? Collator(locale) : Collator();
        std::vector<std::string> keys;
        for (const std::string& text : samples())
            keys.push_back(collator.sortKey(text));
        // Both orders of a pair and each text against itself are tried, so swapped arguments must
        // flip the sign and equal texts must give 0.
        for (std::size_t i = 0; i < samples().size(); ++i) {
            for (std::size_t j = 0; j < samples().size(); ++j) {
                SCOPED_TRACE(testing::Message() << "'" << samples()[i] << "' against '" << samples()[j] << "'");
                EXPECT_EQ(sign(keys[i].compare(keys[j])), collator.compare(samples()[i], samples()[j]));
            }
        }
    }
}

// Letter case does not count, accents do; the POSIX locale orders as the root locale
// rather than by code point.
TEST(Collator, IgnoresCaseButNotAccents)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The pairs a, B and accented a, b tell letter order from byte order: by bytes, a (97) would
    // come after B (66), and the accented a after b.
    const Case cases[] = {
        {"photo", "PHOTO", 0}, {"a", "B", -1}, {"B", "c", -1}, {"a", "\xC3\xA1", -1}, {"\xC3\xA1", "b", -1},
    };
    for (const char* locale : {"root", "C", "en_US_POSIX"}) {
        const Collator collator(locale);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << locale << ": " << c.a << " against " << c.b);
            EXPECT_EQ(collator.compare(c.a, c.b), c.order);
            EXPECT_EQ(sign(collator.sortKey(c.a).compare(collator.sortKey(c.b))), c.order);
        }
    }
}

TEST(Collator, GivesALongLineItsSortKey)
{
    const Collator collator;
    // 2 << 20 is 2,097,152 letters.
    const std::string line(2 << 20, 'a');
    const std::string key = collator.sortKey(line);
    EXPECT_GT(key.size(), line.size());
    EXPECT_EQ(collator.sortKey(std::string(line.size(), 'A')), key);
    // This line and the next differ from their counterparts only at the very end, so a key that
    // stopped partway through the line would fail.
    EXPECT_LT(key, collator.sortKey(line + "b"));
    EXPECT_GT(collator.sortKey(line + "\xC3\xA9"), collator.sortKey(line + "e"));
}

// One collator, its copy and several threads at once give the same keys.
TEST(Collator, ServesSeveralThreadsAndCopiesAlike)
{
    const Collator collator("sv_SE");
    std::vector<std::string> expected;
    for (const std::string& text : samples())
        expected.push_back(collator.sortKey(text));
    const Collator copy = collator;
    Collator assigned;
    // The target starts with the default locale and must take over the Swedish order completely.
    assigned = copy;
    for (std::size_t i = 0; i < samples().size(); ++i) {
        EXPECT_EQ(copy.sortKey(samples()[i]), expected[i]);
        EXPECT_EQ(assigned.sortKey(samples()[i]), expected[i]);
    }

    // One counter per thread, sized beforehand: no two threads write the same element and the
    // vector never moves while they run.
    std::vector<int> mismatches(4, 0);
    {
        // The inner block ends the threads' life: jthread joins when destroyed, so all counting is
        // over before the counters are read.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 200; ++round)
                    for (std::size_t i = 0; i < samples().size(); ++i)
                        mismatches[t] += collator.sortKey(samples()[i]) != expected[i] ? 1 : 0;
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
} // namespace kelvara

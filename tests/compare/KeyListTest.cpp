#include "compare/KeyList.h"

#include "platform/Collation.h"
#include "platform/StringList.h"
#include "tests/support/TempFolder.h"

#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace kelvara {
namespace {

using test::keyOf;

std::vector<std::string> linesOf(const KeyList& keys)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < keys.count(); ++i)
        lines.emplace_back(keys[i]);
    return lines;
}

KeyList keyListOf(const std::vector<std::string>& lines)
{
    KeyList keys;
    for (const std::string& line : lines)
        keys.add(line);
    return keys;
}

TStringList stringListOf(const std::vector<std::string>& lines)
{
    TStringList list;
    for (const std::string& line : lines)
        list.add(line);
    return list;
}

// Sorted three ways under one collator: the fast sort, the plain collation sort and the
// string list's sort must give the very same lines, equal ones in their list order.
void expectOneOrder(const std::vector<std::string>& lines, const Collator& collator)
{
    KeyList fast = keyListOf(lines);
    fast.sort(collator);
    KeyList plain = keyListOf(lines);
    plain.sortByCollation(collator);
    TStringList reference = stringListOf(lines);
    reference.sort(collator);
    EXPECT_EQ(linesOf(fast), reference.lines());
    EXPECT_EQ(linesOf(plain), reference.lines());
}

TEST(KeyListSort, OrdersColumnsNumericallyAndPathsWithoutCase)
{
    const std::string nine = keyOf({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/z.jpg");
    const std::string ten = keyOf({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/a.jpg");
    const std::string lastColumn = keyOf({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "/a.jpg");
    KeyList keys{ten, lastColumn, nine};
    keys.sort();
    EXPECT_EQ(linesOf(keys), (std::vector<std::string>{nine, lastColumn, ten}));

    const std::string upper = keyOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "/P/Photo.JPG");
    const std::string lower = keyOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "/p/photo.jpg");
    EXPECT_EQ(Collator().compare(upper, lower), 0);
    const std::string b = keyOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "/p/b.jpg");
    KeyList cased{b, upper, lower};
    cased.sort();
    // Equal keys keep their list order.
    EXPECT_EQ(linesOf(cased), (std::vector<std::string>{b, upper, lower}));
}

// The fast sort against the string list's sort, on keys whose values collide often so
// that the paths have to decide: case, accents, blanks, digits, punctuation, no path,
// letters a tailored locale moves. Lines that collate equal abound, so their order shows.
TEST(KeyListSort, GivesTheStringListOrder)
{
    const std::vector<std::string> paths = {
        "/p/a.jpg",    "/p/A.jpg",   "/p/b.jpg",  "/p/á.jpg",         "/p/Á.jpg",        "/p/a b.jpg", "/p/a-b.jpg",
        "/p/a_b.jpg",  "/p/a10.jpg", "/p/a9.jpg", "/p/Ø.jpg",         "/p/ß.jpg",        "/p/ss.jpg",  "",
        "/p/日本.jpg", "/q/a.jpg",   "/p/a.JPG",  "/p/e\xCC\x81.jpg", "/p/\xC3\xA9.jpg", " ",          "/p/#1 & 2.jpg",
        "/p/~x.jpg",   "/p/ä.jpg",   "/p/Ö.jpg",  "/p/z.jpg",         "/p/ae.jpg"};
    const struct {
        const char* name;
        Collator collator;
    } collators[] = {{"default locale", Collator()}, {"Swedish", Collator("sv_SE")}};
    std::mt19937 random(7);
    for (const auto& [name, collator] : collators) {
        for (const int spread : {1, 3, 256}) {
            SCOPED_TRACE(std::string(name) + ", values 0 to " + std::to_string(spread - 1));
            std::uniform_int_distribution<int> value(0, spread - 1);
            std::uniform_int_distribution<std::size_t> path(0, paths.size() - 1);
            std::vector<std::string> lines;
            for (int i = 0; i < 400; ++i) {
                std::string key;
                for (int k = 0; k < 12; ++k) {
                    char column[8];
                    std::snprintf(column, sizeof column, "%03d ", k < 2 ? value(random) : value(random) / 2);
                    key += column;
                }
                lines.push_back(key + paths[path(random)]);
            }
            expectOneOrder(lines, collator);
        }
    }
}

// A tailored locale orders letters its own way, and the sort follows it: in Swedish
// ä and ö come after z, in the German phone book ä is "ae"; in the root order both stand
// beside a and o.
TEST(KeyListSort, FollowsATailoredLocale)
{
    const std::array<int, 12> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<std::string> swedish = {"/z", "/ö", "/a", "/ä", "/o", "/Ä", "/b"};
    const std::vector<std::string> phoneBook = {"/af", "/ä", "/ad", "/Ä"};
    struct Case {
        const char* locale;
        std::vector<std::string> paths;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {"sv_SE", swedish, {"/a", "/b", "/o", "/z", "/ä", "/Ä", "/ö"}},
        {"root", swedish, {"/a", "/ä", "/Ä", "/b", "/o", "/ö", "/z"}},
        {"de_DE@collation=phonebook", phoneBook, {"/ad", "/ä", "/Ä", "/af"}},
        {"root", phoneBook, {"/ä", "/Ä", "/ad", "/af"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const Collator collator(c.locale);
        std::vector<std::string> lines;
        for (const std::string& path : c.paths)
            lines.push_back(keyOf(values, path));
        // A key of other values in front, so the fast sort has more than one group.
        lines.push_back(keyOf({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "/ö"));
        std::vector<std::string> expected{lines.back()};
        for (const std::string& path : c.sorted)
            expected.push_back(keyOf(values, path));
        KeyList keys = keyListOf(lines);
        keys.sort(collator);
        EXPECT_EQ(linesOf(keys), expected);
        expectOneOrder(lines, collator);
    }
}

TEST(KeyListSort, CollatesWholeKeysWhenAnyIsNotOfMakesLayout)
{
    KeyList keys{"010 000 000 000 000 000 000 000 000 000 000 000 /b",
                 "0x1 000",
                 "1234 000 000",
                 "009 000 000 000 000 000 000 000 000 000 000 000 /a",
                 "",
                 "999 000 000 000 000 000 000 000 000 000 000 000 /c"};
    expectOneOrder(linesOf(keys), Collator());
}

// Keys of Make's layout are held as their values and rebuilt; keys a byte away from
// that layout are held as text. Either way every key comes back as it was given.
TEST(KeyListStorage, GivesBackEveryKeyAsItWasAdded)
{
    const std::string columns = keyOf({0, 9, 10, 99, 100, 199, 200, 255, 1, 22, 7, 128}, "");
    const std::vector<std::string> keys = {
        columns + "/p/a.jpg",
        columns, // no path
        columns + " /p/ lead blank.jpg",
        columns + "\xC3\xA9\t\x01/p.jpg",
        columns.substr(0, 47), // one short of the columns
        keyOf({256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/a"),
        keyOf({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/a").replace(3, 1, "x"),
        keyOf({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/a").replace(44, 3, "+12"),
        keyOf({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/a").replace(44, 3, " 12"),
        "",
        "x",
    };
    const KeyList list = keyListOf(keys);
    ASSERT_EQ(list.count(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        EXPECT_EQ(list[i], keys[i]);
        // The columns are all a value test reads: the key's text up to its path.
        KeyColumnText buffer;
        const std::string_view columnText = list.columns(i, buffer);
        EXPECT_EQ(columnText, std::string_view(keys[i]).substr(0, columnText.size()));
        EXPECT_GE(columnText.size(), std::min<std::size_t>(keys[i].size(), 48));
        // The path is the key's text past its columns, without the key being rebuilt.
        EXPECT_EQ(list.path(i), KeyPath(KeyPathPosition, keys[i]));
        EXPECT_EQ(list.lineNumber(i), 0U);
    }
    // Saved, they are the string list's bytes.
    test::TempFolder folder;
    list.saveToFile(folder / "keys.txt");
    EXPECT_EQ(test::readFile(folder / "keys.txt"), stringListOf(keys).text());
}

// Each key's work line and path travel with it through the sort, whatever its layout.
TEST(KeyListStorage, KeepsEachKeysWorkLineThroughTheSort)
{
    const std::vector<std::string> keys = {
        keyOf({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/p/last.jpg"),
        keyOf({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/p/first.jpg"),
        keyOf({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/p/middle.jpg").replace(3, 1, "x"),
        keyOf({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "/p/again.jpg"),
    };
    const std::vector<std::size_t> lines = {3, 7, 12, std::size_t{1} << 33};
    KeyList list;
    for (std::size_t i = 0; i < keys.size(); ++i)
        list.add(keys[i], lines[i], std::nullopt);
    list.add(keys[0]);
    list.sort();
    ASSERT_EQ(list.count(), keys.size() + 1);
    std::size_t withoutLine = 0;
    for (std::size_t i = 0; i < list.count(); ++i) {
        const std::string key = list[i];
        SCOPED_TRACE(key);
        EXPECT_EQ(list.path(i), KeyPath(KeyPathPosition, key));
        const std::size_t added = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
        ASSERT_LT(added, keys.size());
        // A line past what the list holds is given as none.
        const std::size_t expected = lines[added] > UINT32_MAX ? 0 : lines[added];
        if (list.lineNumber(i) == 0 && expected != 0)
            ++withoutLine; // the copy added without a line
        else
            EXPECT_EQ(list.lineNumber(i), expected);
        EXPECT_EQ(list.isCompact(i), added != 2);
    }
    EXPECT_EQ(withoutLine, 1U);
}

TEST(KeyListSave, WritesWhatTheStringListWrites)
{
    test::TempFolder folder;
    KeyList keys{keyOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "/p/a.jpg"), "x", ""};
    keys.saveToFile(folder / "tmp.txt");
    EXPECT_EQ(test::readFile(folder / "tmp.txt"),
              "001 002 003 004 005 006 007 008 009 010 011 012 /p/a.jpg\r\nx\r\n\r\n");

    KeyList none;
    none.saveToFile(folder / "tmp.txt");
    EXPECT_EQ(test::readFile(folder / "tmp.txt"), "");

    // Many keys span more than one storage block and come back intact.
    KeyList many;
    std::string longPath(5000, 'p');
    for (int i = 0; i < 1000; ++i)
        many.add(keyOf({i % 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, longPath + std::to_string(i)));
    ASSERT_EQ(many.count(), 1000u);
    EXPECT_EQ(many[999].substr(48), longPath + "999");
}

} // namespace
} // namespace kelvara

/*
 * Runs TFindFile against real files, folders and links in temporary folders, and wildcardMatches
 * against a table of names. A search is set up through the finder's fields, started with Execute
 * and judged by the paths left in Files and by the handler calls that EventLog records. Files of
 * one folder come in the file system's own order, so tests either ask the file system for that
 * order or compare without regard to it. The FindFileTree tests share one small tree and check the
 * walk, aborting, repeated searches and exceptions from handlers.
 */
#include "components/FindFile.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Entries ending in '/' become folders, the others small files.
void makeTree(const TempFolder& root, std::initializer_list<std::string> entries)
{
    // Entries must not be empty, because back() on an empty string is undefined.
    for (const std::string& entry : entries) {
        if (entry.back() == '/')
            fs::create_directories(root / entry);
        else
            writeFile(root / entry, "x");
    }
}

// Joins without adding a separator, so a folder prefix has to end in '/'.
std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(prefix + name);
    return paths;
}

// The names of a folder's entries in the order the file system hands them out.
std::vector<std::string> enumerationOrder(const std::string& folder)
{
    // The standard leaves this order unspecified, so it can be compared with a search only while
    // the folder's contents stay unchanged between the two.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(FindFile, StartsWithTheDocumentedValues)
{
    const TFindFile finder;
    EXPECT_FALSE(finder.Recurse);
    EXPECT_EQ(finder.Directory, "");
    EXPECT_EQ(finder.Filter, "*.*");
    EXPECT_TRUE(finder.Extensions.empty());
    EXPECT_TRUE(finder.Files.empty());
    // The options form a bit set. All six give 63, and ffVolumeID with ffDirectory gives 24, so
    // the default 63 - 24 = 39 is everything except those two.
    EXPECT_EQ(finder.Attributes.value(), 39);
    EXPECT_FALSE(finder.BeforeExecute || finder.AfterExecute || finder.OnNewPath);

    EXPECT_EQ(TAttrOptions{}.value(), 0);
    EXPECT_EQ((TAttrOptions{ffReadOnly, ffHidden, ffSystem, ffVolumeID, ffDirectory, ffArchive}.value()), 63);
    EXPECT_EQ((TAttrOptions{ffVolumeID, ffDirectory}.value()), 24);
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(FindFile, MatchesWildcardsWithoutRegardToCase)
{
    // "*.*" must also take names without a dot. '?' stands for one character and not one byte, so
    // it takes "é", which is two bytes in UTF-8. A byte that is not valid UTF-8, such as \xff,
    // matches itself but not another such byte. "a*b*c" fails on "abcb" because a 'b' is left over
    // after the last 'c'.
    const MatchCase cases[] = {
        {"*.jpg", "photo.jpg", true},
        {"*.jpg", "PHOTO.JPG", true},
        {"*.JPG", "Photo.jpg", true},
        {"*.jpg", "photo.jpeg", false},
        {"*.jpg", "photo.jpg.bak", false},
        {"*.jpg", ".jpg", true},
        {"*.*", "README", true},
        {"*.*", ".profile", true},
        {"*", "anything at all", true},
        {"?.jpg", "a.jpg", true},
        {"?.jpg", "ab.jpg", false},
        {"?.jpg", ".jpg", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "abcb", false},
        {"*a*", "bab", true},
        {"", "x", false},
        {"x", "", false},
        {"été*", "ÉTÉ 2004.jpg", true},
        {"?.jpg", "é.jpg", true},
        {"\xff*", "\xff.jpg", true},
        {"\xff*", "\xfe.jpg", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(wildcardMatches(c.pattern, c.name), c.matches);
    }
}

// The names in found are relative to the searched folder, and their order carries no meaning.
struct FolderCase {
    const char* name;
    std::string filter;
    TAttrOptions attributes;
    std::vector<std::string> found;
};

TEST(FindFile, ListsTheEntriesOfOneFolderThatFitPatternAndAttributes)
{
    TempFolder root;
    // inner.jpg fits "*.jpg" but is missing from every expected list, since Recurse stays off and
    // the folder's contents must not show up.
    makeTree(root, {"photo.jpg", "PHOTO2.JPG", ".hidden.jpg", "notes.txt", "album.jpg/", ".secret.jpg/",
                    "album.jpg/inner.jpg"});
    // A link to a folder counts as a folder and needs ffDirectory to be listed. A link to a file
    // counts as a file, and so does one whose target does not exist.
    fs::create_directory_symlink(root / "album.jpg", root / "shortcut.jpg");
    fs::create_symlink(root / "photo.jpg", root / "alias.jpg");
    fs::create_symlink(root / "gone", root / "dangling.jpg");

    const TAttrOptions withFolders{ffReadOnly, ffHidden, ffSystem, ffDirectory, ffArchive};
    const FolderCase cases[] = {
        {"default attributes: hidden files yes, folders no",
         "*.jpg",
         DefaultAttributes,
         {"photo.jpg", "PHOTO2.JPG", ".hidden.jpg", "alias.jpg", "dangling.jpg"}},
        {"folders (and links to them) listed with ffDirectory",
         "*.jpg",
         withFolders,
         {"photo.jpg", "PHOTO2.JPG", ".hidden.jpg", "alias.jpg", "dangling.jpg", "album.jpg", ".secret.jpg",
          "shortcut.jpg"}},
        {"no attributes: neither hidden nor folders",
         "*.jpg",
         TAttrOptions{},
         {"photo.jpg", "PHOTO2.JPG", "alias.jpg", "dangling.jpg"}},
        {"folders without hidden ones",
         "*.jpg",
         TAttrOptions{ffDirectory},
         {"photo.jpg", "PHOTO2.JPG", "alias.jpg", "dangling.jpg", "album.jpg", "shortcut.jpg"}},
        {"every entry, never . or ..",
         "*",
         withFolders,
         {"photo.jpg", "PHOTO2.JPG", ".hidden.jpg", "notes.txt", "album.jpg", ".secret.jpg", "shortcut.jpg",
          "alias.jpg", "dangling.jpg"}},
        {"*.* takes names without a dot",
         "*.*",
         DefaultAttributes,
         {"photo.jpg", "PHOTO2.JPG", ".hidden.jpg", "notes.txt", "alias.jpg", "dangling.jpg"}},
        {"no match", "*.png", withFolders, {}},
        {"empty filter", "", withFolders, {}},
    };
    // The temporary folder's path ends in a separator. Searching with and without it must give
    // identical paths, with exactly one separator before the name.
    const std::string withoutSeparator = root.path().substr(0, root.path().size() - 1);
    for (const FolderCase& c : cases) {
        for (const std::string& directory : {withoutSeparator, root.path()}) {
            SCOPED_TRACE(std::string(c.name) + " in " + directory);
            TFindFile finder;
            finder.Directory = directory;
            finder.Filter = c.filter;
            finder.Attributes = c.attributes;
            finder.Execute();
            EXPECT_THAT(finder.Files.lines(), UnorderedElementsAreArray(prefixed(root.path(), c.found)));
        }
    }
}

TEST(FindFile, ListsInTheFileSystemsOrder)
{
    TempFolder root;
    // Created out of alphabetical order and with one capital, so that a finder that sorted its
    // results would differ wherever the file system does not sort by itself. The default filter
    // "*.*" takes all six.
    makeTree(root, {"k.jpg", "b.jpg", "z.jpg", "a.jpg", "m.jpg", "Q.jpg"});
    TFindFile finder;
    finder.Directory = root.path();
    finder.Execute();
    EXPECT_THAT(finder.Files.lines(), ElementsAreArray(prefixed(root.path(), enumerationOrder(root.path()))));
}

// Records the handler calls of a finder as "before", "path <folder>", "after".
struct EventLog {
    std::vector<std::string> events;
    // How many files the list held each time BeforeExecute ran, which shows whether it had already
    // been emptied by then.
    std::vector<std::size_t> filesAtBefore;

    // The handlers capture this, so the log must stay in place and outlive any Execute of the
    // finder. Attaching replaces handlers set earlier, and a test may in turn replace one
    // afterwards.
    void attach(TFindFile& finder)
    {
        finder.BeforeExecute = [this](TFindFile& sender) {
            events.emplace_back("before");
            filesAtBefore.push_back(sender.Files.count());
        };
        finder.AfterExecute = [this](TFindFile&) { events.emplace_back("after"); };
        // The abort flag is left untouched, so logging does not change the course of a search.
        finder.OnNewPath = [this](TFindFile&, const std::string& path, bool&) { events.push_back("path " + path); };
    }
};

TEST(FindFile, EmptyDirectorySearchesNothingButCallsBothNotifyHandlers)
{
    for (const bool recurse : {false, true}) {
        SCOPED_TRACE(recurse ? "recursive" : "one folder");
        TFindFile finder;
        EventLog log;
        log.attach(finder);
        // The left-over entry must be gone before BeforeExecute runs, hence the count of 0 below,
        // and not just by the end of the search. With no directory there is no folder to enter, so
        // no "path" event appears.
        finder.Files = TStringList{"left over"};
        finder.Recurse = recurse;
        finder.Execute();
        EXPECT_THAT(finder.Files.lines(), IsEmpty());
        EXPECT_THAT(log.events, ElementsAre("before", "after"));
        EXPECT_THAT(log.filesAtBefore, ElementsAre(0U));
    }
}

TEST(FindFile, FolderThatCannotBeReadGivesNothingAndNoError)
{
    TempFolder root;
    writeFile(root / "plain.jpg", "x");
    // One path does not exist and the other is a plain file. OnNewPath is still called for both,
    // with the separator added, so the handler cannot take its call as proof that the folder is
    // readable.
    for (const std::string& directory : {root / "missing", root / "plain.jpg"}) {
        for (const bool recurse : {false, true}) {
            SCOPED_TRACE(directory + (recurse ? " recursive" : ""));
            TFindFile finder;
            EventLog log;
            log.attach(finder);
            finder.Directory = directory;
            finder.Recurse = recurse;
            EXPECT_NO_THROW(finder.Execute());
            EXPECT_THAT(finder.Files.lines(), IsEmpty());
            EXPECT_THAT(log.events, ElementsAre("before", "path " + directory + "/", "after"));
        }
    }
}

// R holds r1, r2 and the folders A and B; A holds a1 and the folder C; C holds c1; B holds b1.
class FindFileTree : public ::testing::Test {
protected:
    void SetUp() override { makeTree(root_, {"R/r1", "R/r2", "R/A/a1", "R/A/C/c1", "R/B/b1"}); }

    // Ends in '/', as the paths given to OnNewPath do, so names can be appended directly.
    [[nodiscard]] std::string r() const { return root_ / "R/"; }

    TFindFile finder_;
    TempFolder root_;
};

TEST_F(FindFileTree, WalksBreadthFirstInTheFileSystemsOrder)
{
    EventLog log;
    log.attach(finder_);
    // Given without a trailing separator, although the paths in the events and in Files are
    // expected to have one.
    finder_.Directory = root_ / "R";
    finder_.Recurse = true;
    finder_.Execute();

    // Inside one folder the order is the file system's: take it from the folder itself.
    std::vector<std::string> levelOneFolders;
    std::vector<std::string> rootFiles;
    for (const std::string& name : enumerationOrder(r()))
        (fs::is_directory(r() + name) ? levelOneFolders : rootFiles).push_back(name);
    // Has to be an assertion that stops the test, because the first two elements are indexed
    // further down.
    ASSERT_THAT(levelOneFolders, UnorderedElementsAreArray({"A", "B"}));

    // Breadth first means all of one level before the next: r1 and r2, then a1 and b1 in the order
    // of their folders, then c1. If A comes first, a depth-first walk would list c1 before b1 and
    // fail.
    std::vector<std::string> expected = prefixed(r(), rootFiles);
    for (const std::string& folder : levelOneFolders)
        expected.push_back(r() + folder + (folder == "A" ? "/a1" : "/b1"));
    expected.push_back(r() + "A/C/c1");
    EXPECT_THAT(finder_.Files.lines(), ElementsAreArray(expected));

    EXPECT_THAT(log.events, ElementsAre("before", "path " + r(), "path " + r() + levelOneFolders[0] + "/",
                                        "path " + r() + levelOneFolders[1] + "/", "path " + r() + "A/C/", "after"));
}

TEST_F(FindFileTree, WithoutRecurseListsOnlyTheFolderItself)
{
    finder_.Directory = root_ / "R";
    finder_.Execute();
    EXPECT_THAT(finder_.Files.lines(), UnorderedElementsAreArray({r() + "r1", r() + "r2"}));
}

TEST_F(FindFileTree, ListsFoldersOfEveryLevelWithDirectoryAttribute)
{
    finder_.Directory = root_ / "R";
    finder_.Recurse = true;
    // One-letter names fit, so A, B and C are listed while r1, a1 and the other files, with two
    // letters, drop out.
    finder_.Filter = "?";
    finder_.Attributes.include(ffDirectory);
    finder_.Execute();
    EXPECT_THAT(finder_.Files.lines(), UnorderedElementsAreArray({r() + "A", r() + "B", r() + "A/C"}));
}

TEST_F(FindFileTree, WalksIntoHiddenFoldersAndFoldersThatMatchTheFilterWhateverTheAttributes)
{
    // The folder x.jpg fits the filter but is not listed, as neither attribute set holds
    // ffDirectory. The files in .hidden and .deeper are found even without ffHidden, because their
    // own names do not start with a dot: the attributes filter what is listed, not where the walk
    // goes.
    makeTree(root_, {"R/.hidden/h.jpg", "R/x.jpg/inside.jpg", "R/x.jpg/.deeper/d.jpg"});
    for (const TAttrOptions attributes : {DefaultAttributes, TAttrOptions{}}) {
        SCOPED_TRACE(attributes.value());
        finder_.Directory = root_ / "R";
        finder_.Recurse = true;
        finder_.Filter = "*.jpg";
        finder_.Attributes = attributes;
        finder_.Execute();
        EXPECT_THAT(finder_.Files.lines(), UnorderedElementsAreArray({r() + ".hidden/h.jpg", r() + "x.jpg/inside.jpg",
                                                                      r() + "x.jpg/.deeper/d.jpg"}));
    }
}

struct AbortCase {
    const char* name;
    bool recurse;
    std::size_t abortAtFolder; // counted from 1 in the order the folders are entered
    std::vector<std::string> found;
};

TEST_F(FindFileTree, AbortKeepsWhatWasListedAndStopsTheSearch)
{
    // Aborting on entering a folder keeps that folder's files out. The fourth folder entered is
    // A/C, after R, A and B, so r1, r2, a1 and b1 are already listed and c1 is missing.
    const AbortCase cases[] = {
        {"at the root, one folder", false, 1, {}},
        {"at the root, whole tree", true, 1, {}},
        {"at the first folder below the root", true, 2, {"r1", "r2"}},
        {"at the deepest folder", true, 4, {"r1", "r2", "A/a1", "B/b1"}},
    };
    for (const AbortCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFindFile finder;
        EventLog log;
        log.attach(finder);
        std::size_t entered = 0;
        // Replaces the handler set by the log, which is why no "path" events are expected below.
        // The count must end at the aborting folder, so no further folder may be announced after
        // it, yet AfterExecute still has to run.
        finder.OnNewPath = [&](TFindFile&, const std::string&, bool& abort) { abort = ++entered == c.abortAtFolder; };
        finder.Directory = root_ / "R";
        finder.Recurse = c.recurse;
        finder.Execute();
        EXPECT_THAT(finder.Files.lines(), UnorderedElementsAreArray(prefixed(r(), c.found)));
        EXPECT_EQ(entered, c.abortAtFolder);
        EXPECT_THAT(log.events, ElementsAre("before", "after"));
    }
}

// The abort flag belongs to the finder and is not reset by Execute. A later search therefore stops
// at its root, unless its handler sets the flag to false when that root is announced.
TEST_F(FindFileTree, AbortStaysSetForTheNextSearchUntilAHandlerClearsIt)
{
    finder_.Directory = root_ / "R";
    finder_.Recurse = true;
    finder_.OnNewPath = [](TFindFile&, const std::string&, bool& abort) { abort = true; };
    finder_.Execute();
    ASSERT_THAT(finder_.Files.lines(), IsEmpty());

    finder_.OnNewPath = nullptr;
    finder_.Execute();
    EXPECT_THAT(finder_.Files.lines(), IsEmpty()) << "without a handler";

    std::vector<bool> abortSeen;
    // Reads the flag without changing it. A single true shows that the handler receives the value
    // left from the earlier search and that the walk then ends at the root.
    finder_.OnNewPath = [&](TFindFile&, const std::string&, bool& abort) { abortSeen.push_back(abort); };
    finder_.Execute();
    EXPECT_THAT(finder_.Files.lines(), IsEmpty()) << "with a handler that leaves it";
    EXPECT_THAT(abortSeen, ElementsAre(true));

    finder_.OnNewPath = [](TFindFile&, const std::string&, bool& abort) { abort = false; };
    finder_.Execute();
    EXPECT_EQ(finder_.Files.count(), 5U) << "with a handler that clears it";
}

TEST_F(FindFileTree, EachSearchStartsFromAnEmptyList)
{
    finder_.Directory = root_ / "R";
    finder_.Recurse = true;
    finder_.Execute();
    const std::vector<std::string> first = finder_.Files.lines();
    ASSERT_EQ(first.size(), 5U);
    // The same search again must give the same five paths in the same order, not ten.
    finder_.Execute();
    EXPECT_EQ(finder_.Files.lines(), first);

    finder_.Directory = root_ / "R/B";
    finder_.Execute();
    EXPECT_THAT(finder_.Files.lines(), ElementsAre(r() + "B/b1"));
}

struct ThrowCase {
    const char* name;
    // Installs one throwing handler on a fresh finder, so each case fails at a different point of
    // the search.
    std::function<void(TFindFile&)> arm;
};

TEST_F(FindFileTree, HandlerExceptionPassesOutOfExecute)
{
    const auto fail = [](TFindFile&) { throw std::runtime_error("handler failed"); };
    // Returns a handler that throws when one given folder is entered. It keeps its own copy of the
    // full path, and the folder must end in '/' to equal the path passed in; the empty string
    // stands for the root.
    const auto failAt = [this](std::string folder) {
        return [path = r() + folder](TFindFile&, const std::string& newPath, bool&) {
            if (newPath == path)
                throw std::runtime_error("handler failed");
        };
    };
    const ThrowCase cases[] = {
        {"BeforeExecute", [&](TFindFile& f) { f.BeforeExecute = fail; }},
        {"OnNewPath at the root", [&](TFindFile& f) { f.OnNewPath = failAt(""); }},
        {"OnNewPath deep in the walk", [&](TFindFile& f) { f.OnNewPath = failAt("A/C/"); }},
        {"AfterExecute", [&](TFindFile& f) { f.AfterExecute = fail; }},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFindFile finder;
        finder.Directory = root_ / "R";
        finder.Recurse = true;
        // The throwing handler stays installed after the exception, so it has to be removed before
        // the next search. That search must then find all five files, with nothing kept from the
        // walk that broke off.
        c.arm(finder);
        EXPECT_THROW(finder.Execute(), std::runtime_error);

        // The finder stays usable.
        finder.BeforeExecute = nullptr;
        finder.OnNewPath = nullptr;
        finder.AfterExecute = nullptr;
        finder.Execute();
        EXPECT_EQ(finder.Files.count(), 5U);
    }
}

TEST(FindFile, WalksThroughFolderLinksButNeverTheSameFolderTwice)
{
    TempFolder root;
    makeTree(root, {"R/top.jpg", "R/sub/mid.jpg", "R/sub/deep/low.jpg", "elsewhere/far.jpg"});
    fs::create_directory_symlink(root / "R", root / "R/sub/deep/up");     // back to the root
    fs::create_directory_symlink(root / "R/sub", root / "R/sub/self");    // to its own folder
    // Whether sub or twin is walked depends on which the file system hands out first. The check
    // therefore compares bare file names, since the folder part of the paths can differ.
    fs::create_directory_symlink(root / "R/sub", root / "R/twin");        // a second name for sub
    fs::create_directory_symlink(root / "elsewhere", root / "R/sub/out"); // outside the tree

    std::vector<std::string> entered;
    TFindFile finder;
    // Without a guard against loops the walk never ends: stop it so the test fails instead.
    finder.OnNewPath = [&](TFindFile&, const std::string& path, bool& abort) {
        entered.push_back(path);
        // Four folders are expected, so the limit leaves ample room: the flag turns true at the
        // 21st folder.
        abort = entered.size() > 20;
    };
    finder.Directory = root / "R";
    finder.Recurse = true;
    finder.Filter = "*.jpg";
    finder.Execute();

    std::vector<std::string> names;
    for (const std::string& file : finder.Files)
        names.push_back(fs::path(file).filename().string());
    EXPECT_THAT(names, UnorderedElementsAreArray({"top.jpg", "mid.jpg", "low.jpg", "far.jpg"}));
    EXPECT_EQ(entered.size(), 4U); // R, sub or twin, deep, out
    // Paths that lead through a link must still open as real files.
    for (const std::string& file : finder.Files)
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
}

} // namespace
} // namespace kelvara

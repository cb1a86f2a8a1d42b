/*
 * Checks that a photo's format is read the same way wherever it is needed: from a bare file name,
 * from a list of extensions given as text, and in a search of real folders. Tables pair each input
 * with its expected answer. The folder test filters an unrestricted search through matches() and
 * expects the finder, once a selection has been applied to it, to give that same list. The known
 * extensions and the error text are compared in full, so adding a format means changing these
 * expectations too.
 */
#include "components/FindFile.h"
#include "components/PhotoFormats.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// One name with the two answers expected of it. An empty format means that even the selection of
// all formats must refuse the name. jpgOnly is narrower than Jpeg: photo.jpeg is a Jpeg, yet the
// default selection leaves it out.
struct NameCase {
    std::string name;
    std::optional<PhotoFormat> format; // what the extension asks for
    bool jpgOnly;                      // taken by the default selection
};

// The default selection must take exactly what "*.jpg" takes; every format's extensions in
// any case, and nothing that only looks like one.
TEST(PhotoFormats, TellsTheFormatOfANameByItsExtension)
{
    // Only the last part of a path counts: "/photos/a.png/inside" ends in a name without an
    // extension, and the slash closing "/photos/album.jpg/" leaves no name at all. Only the last
    // extension counts as well, so "x.png.jpg" is a Jpeg and "x.jpg.png" a Png.
    const NameCase cases[] = {
        {"photo.jpg", PhotoFormat::Jpeg, true},
        {"PHOTO.JPG", PhotoFormat::Jpeg, true},
        {"photo.Jpg", PhotoFormat::Jpeg, true},
        {".jpg", PhotoFormat::Jpeg, true},
        {".hidden.jpg", PhotoFormat::Jpeg, true},
        {"x.png.jpg", PhotoFormat::Jpeg, true},
        {"photo.jpeg", PhotoFormat::Jpeg, false},
        {"photo.JPE", PhotoFormat::Jpeg, false},
        {"a.png", PhotoFormat::Png, false},
        {"a.PnG", PhotoFormat::Png, false},
        {"x.jpg.png", PhotoFormat::Png, false},
        {"a.webp", PhotoFormat::WebP, false},
        {"IMG_0001.HEIC", PhotoFormat::Heif, false},
        {"a.heif", PhotoFormat::Heif, false},
        {"a.avif", PhotoFormat::Avif, false},
        {"scan.tif", PhotoFormat::Tiff, false},
        {"scan.TIFF", PhotoFormat::Tiff, false},
        {"/photos/a.png/inside", std::nullopt, false},
        {"/photos/album.jpg/", std::nullopt, false},
        {"/photos/2004/a.jpeg", PhotoFormat::Jpeg, false},
        {"jpg", std::nullopt, false},
        {"photo.jpg.bak", std::nullopt, false},
        {"photo.jpg ", std::nullopt, false},
        {"photo.xjpg", std::nullopt, false},
        {"photo.jp", std::nullopt, false},
        {"photo.bmp", std::nullopt, false},
        {"photo.", std::nullopt, false},
        {"", std::nullopt, false},
        // Names are bytes: one that is not UTF-8 still has its extension...
        {"\xff\xfe.jpg", PhotoFormat::Jpeg, true},
        {"caf\xe9.JPEG", PhotoFormat::Jpeg, false},
        // ...and a letter outside ASCII is never taken for an ASCII one.
        {"photo.\xc4\xb5pg", std::nullopt, false},                           // U+0135, a j with a hat
        {"photo.\xef\xbd\x8a\xef\xbd\x90\xef\xbd\x87", std::nullopt, false}, // fullwidth "jpg"
        {"photo.jp\xc7\xb5", std::nullopt, false},                           // U+01F5, a g with an acute
    };
    const PhotoSelection byDefault;
    const PhotoSelection every = PhotoSelection::allFormats();
    for (const NameCase& c : cases) {
        // The quotes make the empty name and the one ending in a space visible in a failure
        // message.
        SCOPED_TRACE("\"" + c.name + "\"");
        EXPECT_EQ(photoFormatOf(c.name), c.format);
        EXPECT_EQ(byDefault.matches(c.name), c.jpgOnly);
        // The table fixes the answer, and this ties it to the wildcard search itself, so a change
        // to the case rule of either one shows up here.
        EXPECT_EQ(byDefault.matches(c.name), wildcardMatches("*.jpg", c.name));
        // The selection of all formats takes a name exactly when the name has a format, so the
        // table needs no third column for it.
        EXPECT_EQ(every.matches(c.name), c.format.has_value());
    }
}

TEST(PhotoFormats, ParsesAListOfExtensionsOrAll)
{
    // The order matters: ElementsAre compares place by place, and parsed selections below list
    // their extensions in this same order.
    const std::vector<std::string> every = knownPhotoExtensions();
    EXPECT_THAT(every, ElementsAre("jpg", "jpeg", "jpe", "png", "webp", "heic", "heif", "avif", "tif", "tiff"));
    EXPECT_EQ(PhotoSelection().extensions(), std::vector<std::string>{"jpg"});
    EXPECT_TRUE(PhotoSelection().isJpgOnly());
    EXPECT_EQ(PhotoSelection::allFormats().extensions(), every);

    // Each list is normalised: "tiff, TIF ,png,png" loses its spaces, capitals and repeated png,
    // and comes out as png, tif, tiff, in the order of the known extensions and not as typed. tif
    // and tiff stay separate although both mean Tiff. One "all" anywhere in the list takes in
    // everything else.
    const struct {
        const char* list;
        std::vector<std::string> extensions;
    } rows[] = {
        {"jpg", {"jpg"}},
        {"JPG", {"jpg"}},
        {"png,jpeg", {"jpeg", "png"}},
        {"tiff, TIF ,png,png", {"png", "tif", "tiff"}},
        {"all", every},
        {"ALL", every},
        {"png,all", every},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.list);
        EXPECT_EQ(PhotoSelection::parse(row.list).extensions(), row.extensions);
    }
    EXPECT_TRUE(PhotoSelection::parse("jpg") == PhotoSelection());
    // jpeg is the same format as jpg, but it widens the selection beyond "*.jpg", so the selection
    // no longer counts as jpg only.
    EXPECT_FALSE(PhotoSelection::parse("jpg,jpeg").isJpgOnly());
}

TEST(PhotoFormats, AnUnknownWordIsAnErrorThatNamesItAndTheKnownOnes)
{
    // The second column is the offending word as the message quotes it. An empty list and a
    // trailing comma both contain an empty word, which is refused and not skipped. Only commas
    // separate, so "jpg;png" is one unknown word, and a byte that is not UTF-8 comes back
    // unchanged.
    const struct {
        const char* list;
        const char* named;
    } rows[] = {
        {"bmp", "'bmp'"}, {"jpg,gif", "'gif'"}, {".png", "'.png'"},       {"*.jpg", "'*.jpg'"},
        {"", "''"},       {"jpg,", "''"},       {"jpg;png", "'jpg;png'"}, {"caf\xe9", "'caf\xe9'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.list);
        try {
            (void)PhotoSelection::parse(row.list);
            // Reached only when parse() returns normally. An exception of another type passes the
            // handler below and GoogleTest reports it as a failure.
            ADD_FAILURE() << "no error";
        } catch (const EUnknownPhotoFormat& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string(row.named) + " is not a photo format Kelvara reads: the formats are jpg, jpeg, jpe, "
                                               "png, webp, heic, heif, avif, tif and tiff, or all");
        }
    }
}

// A folder of every kind of name; the finder must list for each selection exactly the names
// the selection takes, in the file system's order, folders only walked.
TEST(PhotoFormats, TheFinderListsWhatTheSelectionTakes)
{
    TempFolder root;
    // Every file holds a single letter and no picture, so only its name can get it listed.
    // "notes.txt" and the bare "jpg" are there to be left out.
    for (const char* file :
         {"a.jpg", "B.JPG", ".hidden.jpg", "c.jpeg", "d.JPE", "e.png", "f.webp", "g.HEIC", "h.heif", "i.avif", "j.tif",
          "k.tiff", "x.png.jpg", "notes.txt", "jpg", "\xff.Png", "sub/l.png", "sub/m.jpg", ".dot/n.webp"})
        writeFile(root / file, "x");
    // Folders named like photos: both names would match a selection, so they would turn up in the
    // lists if the finder took folders for files.
    for (const char* folder : {"a.png", "album.jpg"})
        fs::create_directories(root / folder);

    // Uses a new finder for each search, so no Filter or Extensions from an earlier selection
    // lingers. The selection has to be applied before Execute() runs the search.
    const auto listed = [&](const PhotoSelection& selection, bool recurse) {
        TFindFile finder;
        finder.Directory = root.path();
        finder.Recurse = recurse;
        selection.applyTo(finder);
        finder.Execute();
        return finder.Files.lines();
    };
    // The reference search, with the same folder and depth but no selection applied, so that
    // matches() alone decides what is expected.
    const auto plainSearch = [&](bool recurse) {
        TFindFile finder;
        finder.Directory = root.path();
        finder.Recurse = recurse;
        finder.Filter = "*.*";
        finder.Execute();
        return finder.Files.lines();
    };
    for (const bool recurse : {false, true}) {
        SCOPED_TRACE(recurse ? "with the folders below" : "one folder");
        const std::vector<std::string> everything = plainSearch(recurse);
        for (const PhotoSelection& selection :
             {PhotoSelection(), PhotoSelection::allFormats(), PhotoSelection::parse("png,tiff")}) {
            // The number of extensions, 1, 10 or 2, tells the three selections apart in a failure
            // message.
            SCOPED_TRACE(selection.extensions().size());
            std::vector<std::string> expected;
            for (const std::string& path : everything) {
                if (selection.matches(fs::path(path).filename().string()))
                    expected.push_back(path);
            }
            // The same entries in the same order as a search of every name, filtered after.
            EXPECT_EQ(listed(selection, recurse), expected);
        }
    }

    // The default selection is handed over as a plain wildcard, with Extensions left empty.
    TFindFile jpgFinder;
    PhotoSelection().applyTo(jpgFinder);
    EXPECT_EQ(jpgFinder.Filter, "*.jpg");
    EXPECT_TRUE(jpgFinder.Extensions.empty());

    // Lists the names outright, because the comparison above would also hold if both searches
    // found nothing. Of the 19 files made, 17 are expected.
    const std::vector<std::string> all = listed(PhotoSelection::allFormats(), true);
    EXPECT_THAT(
        all, UnorderedElementsAreArray(std::vector<std::string>{
                 root / "a.jpg", root / "B.JPG", root / ".hidden.jpg", root / "c.jpeg", root / "d.JPE", root / "e.png",
                 root / "f.webp", root / "g.HEIC", root / "h.heif", root / "i.avif", root / "j.tif", root / "k.tiff",
                 root / "x.png.jpg", root / "\xff.Png", root / "sub/l.png", root / "sub/m.jpg", root / ".dot/n.webp"}));
    // Without recursion "sub/m.jpg" drops out, while the hidden file in the root stays.
    EXPECT_THAT(listed(PhotoSelection(), false),
                UnorderedElementsAreArray(std::vector<std::string>{root / "a.jpg", root / "B.JPG", root / ".hidden.jpg",
                                                                   root / "x.png.jpg"}));
}

} // namespace
} // namespace kelvara

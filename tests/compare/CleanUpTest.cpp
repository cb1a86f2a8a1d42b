/*
 * Runs cleanUpCopies on real files and checks, copy by copy, which go to the trash, which are kept
 * and which are skipped, with the wording of each reason. Most tests build a CleanUpTree, which
 * writes photos, compares made-up work lines for them and passes the result through its JSON file;
 * others put a ComparisonResult together by hand. A test then changes files on disk or entries of
 * the result before it starts the clean-up, so the files must be written and their sizes, times
 * and hashes recorded first. The steps told to the callback, the summary and the files left behind
 * are checked against each other.
 */
#include "compare/CleanUp.h"

#include "compare/CompareRun.h"
#include "compare/CopySets.h"
#include "components/JpgToBmp.h"
#include "photoid/PhotoMaker.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/platform/TrashFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvara {
namespace {

using test::TempFolder;
using test::TemporaryDataHome;

// One photo to write. Its pixels play no part in the sets: value fills all twelve columns of its
// work line and so decides which photos are alike.
struct Photo {
    const char* name;
    int value;
    // Used for both sides of the frame. In the sets of these tests the widest photo comes out as
    // the keeper, so a test picks its keeper by giving it the largest width.
    int width;
    bool cutShort = false; // damaged: its data stops before its picture
};

// A folder tree of photos, its work file, the sets Compare finds and the result file
// read back, as the trash command gets it.
class CleanUpTree {
public:
    // Writes each photo before anything is compared, since the result records facts of the files
    // themselves, such as size and modification time. A test that wants a changed or missing file
    // must alter it after this constructor has run.
    explicit CleanUpTree(const std::vector<Photo>& photos)
    {
        // The same two lines that head a work file from Make. They give no key, so the photos'
        // lines follow them just as in a real file.
        TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine};
        for (const Photo& photo : photos) {
            std::filesystem::create_directories(std::filesystem::path(folder / photo.name).parent_path());
            // The picture is encoded at 32 x 32 and the frame header then made to claim width x
            // width, so a photo of 400 x 400 costs no more to make than a small one.
            std::string bytes = test::withFrameSize(
                test::encodeJpeg(32, 32, {}, [](int x, int y) { return test::gradientPixel(x, y, 32, 32); }),
                photo.width, photo.width);
            // Takes bytes off the end, so the header can still be read and the photo still gets
            // into a set, while its picture data is incomplete.
            if (photo.cutShort)
                bytes.resize(bytes.size() - 20);
            test::writeFile(folder / photo.name, bytes);
            std::array<int, 12> values{};
            values.fill(photo.value);
            workLines.add(test::workDataLine(folder / photo.name, values));
        }
        CompareOptions options;
        CompareProgress progress;
        const CompareData data = compareWorkLines(workLines, options, progress);
        PhotoSizes sizes;
        ComparisonResult built;
        // Just a name in the result: the work lines stay in memory and no such file is written,
        // which is why files() has no work.txt to leave out.
        built.workFile = folder / "work.txt";
        built.maxDifference = options.maxDifference;
        built.pairs = data.pairs.size();
        built.sets = buildCopySets(data, workLines, {}, sizes).sets;
        // Saved and loaded again on purpose, so the tests work with what the file can carry and
        // not with values that exist in memory alone.
        saveComparisonResult(folder / "result.json", built);
        result = loadComparisonResult(folder / "result.json");
    }

    // Every file under the tree but the result, by name.
    [[nodiscard]] std::set<std::string> files() const
    {
        std::set<std::string> names;
        // The iterator does not go into symbolic links to folders, so a photo reached both
        // directly and through a link is listed once, under its real folder. The names come out
        // without a leading slash because the folder's path ends with one.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            if (entry.is_regular_file() && entry.path().filename() != "result.json")
                names.insert(entry.path().string().substr(folder.path().size()));
        return names;
    }

    // What one clean-up reported: the totals it returned and the steps in the order the callback
    // was told them. Tests compare text() as a whole, so an additional, missing or reordered step
    // fails them too.
    struct Run {
        CleanUpSummary summary;
        std::vector<CleanUpStep> steps;
        // "name: action" for each copy; skipped copies with their reason
        [[nodiscard]] std::string text(const TempFolder& root) const
        {
            std::string out;
            for (const CleanUpStep& step : steps) {
                out += step.path.substr(root.path().size()) + ": ";
                // Any action other than the three named ones is printed as skipped, so an action
                // added to CleanUpStep needs its own branch here.
                out += step.action == CleanUpStep::Action::Moved       ? "moved"
                       : step.action == CleanUpStep::Action::WouldMove ? "would move"
                       : step.action == CleanUpStep::Action::Kept      ? "kept, " + step.reason
                                                                       : "skipped, " + step.reason;
                out += "\n";
            }
            return out;
        }
    };

    // Leaves the choice of kinds to cleanUpCopies itself. The stored result is not changed by a
    // run, so a dry run, a real run and a repeat can all start from the same sets.
    Run cleanUp(bool dryRun) const
    {
        Run run;
        run.summary = cleanUpCopies(result, dryRun, [&run](const CleanUpStep& step) { run.steps.push_back(step); });
        return run;
    }

    // The same with the kinds to move given by the test.
    Run cleanUp(bool dryRun, const KindsToMove& kinds) const
    {
        Run run;
        run.summary =
            cleanUpCopies(result, dryRun, kinds, [&run](const CleanUpStep& step) { run.steps.push_back(step); });
        return run;
    }

    // Gives the copy at the name the kind the finer check would have found.
    void setKind(const std::string& name, std::optional<CopyKind> kind, Orientation orientation = Orientation::Normal)
    {
        // Looks through the copies and not the keepers, so naming a keeper ends in the failure
        // below. The change is made to the result in memory; result.json keeps what was saved.
        for (CopySet& set : result.sets)
            for (SetCopy& copy : set.copies)
                if (copy.photo.path == folder / name) {
                    copy.kind = kind;
                    copy.orientation = orientation;
                    return;
                }
        ADD_FAILURE() << "no copy " << name;
    }

    TempFolder folder;
    ComparisonResult result;
};

// Two sets and a photo on its own: values 10, 11 and 12 are close enough to be alike, the two of
// 100 are equal, and 200 is far from all others. The forest photos also have the same size, and
// the one in 2019 is expected to be the keeper.
const std::vector<Photo> FamilyPhotos = {
    {"2019/beach.jpg", 10, 400},   {"backup/beach.jpg", 11, 200},   {"phone/beach small.jpg", 12, 100},
    {"2019/forest.jpg", 100, 300}, {"backup/forest.jpg", 100, 300}, {"2019/alone.jpg", 200, 300},
};

// Three runs on one result: a dry run, the real one, and a repeat for which the result is out of
// date because its copies are already in the trash.
TEST(CleanUp, ADryRunMovesNothingAndARealRunLeavesExactlyTheKeepers)
{
    // Declared ahead of the tree, as in the other tests here, so that the trash is a temporary one
    // before any clean-up starts.
    TemporaryDataHome home;
    const CleanUpTree tree(FamilyPhotos);
    ASSERT_EQ(tree.result.sets.size(), 2u);
    const std::set<std::string> before = tree.files();

    const CleanUpTree::Run dry = tree.cleanUp(true);
    EXPECT_EQ(dry.text(tree.folder), "backup/beach.jpg: would move\n"
                                     "phone/beach small.jpg: would move\n"
                                     "backup/forest.jpg: would move\n");
    EXPECT_EQ(tree.files(), before);
    // A dry run must not even create the trash folder.
    EXPECT_FALSE(std::filesystem::exists(home.trash()));
    // In a dry run, moved counts the copies that would move; the summary text makes the difference
    // in words.
    EXPECT_EQ(dry.summary.moved, 3u);
    // The first 24 characters end at the comma after "skipped". The size that follows depends on
    // the encoded files and is left out.
    EXPECT_EQ(cleanUpSummaryText(dry.summary).substr(0, 24), "3 would move, 0 skipped,");

    const CleanUpTree::Run real = tree.cleanUp(false);
    EXPECT_EQ(real.text(tree.folder), "backup/beach.jpg: moved\n"
                                      "phone/beach small.jpg: moved\n"
                                      "backup/forest.jpg: moved\n");
    EXPECT_EQ(tree.files(), (std::set<std::string>{"2019/alone.jpg", "2019/beach.jpg", "2019/forest.jpg"}));
    std::uint64_t bytes = 0;
    for (const CleanUpStep& step : real.steps) {
        EXPECT_TRUE(std::filesystem::exists(step.trashedFile)) << step.trashedFile;
        // The size told for a step must be that of the file now in the trash. The sum of these
        // sizes is then held against the summary's bytesFreed.
        EXPECT_EQ(std::filesystem::file_size(step.trashedFile), step.bytes);
        bytes += step.bytes;
    }
    EXPECT_EQ(real.summary.bytesFreed, bytes);
    EXPECT_EQ(cleanUpSummaryText(real.summary), "3 moved, 0 skipped, " + megabytesText(bytes) + " freed");

    // An outside check that another program can read the trash. Where trash-list is not installed
    // this part is passed over and the test still counts.
    if (!test::programOnPath("trash-list").empty()) {
        const std::string listed = test::trashList(home.scratch());
        for (const CleanUpStep& step : real.steps)
            EXPECT_NE(listed.find(" " + step.path + "\n"), std::string::npos) << listed;
    }

    // A second run finds nothing left to move.
    const CleanUpTree::Run again = tree.cleanUp(false);
    // The result still lists the copies moved before. Each is reported as skipped and the run goes
    // on to the next, without an error.
    EXPECT_EQ(again.text(tree.folder), "backup/beach.jpg: skipped, it is no longer there\n"
                                       "phone/beach small.jpg: skipped, it is no longer there\n"
                                       "backup/forest.jpg: skipped, it is no longer there\n");
    EXPECT_EQ(again.summary.moved, 0u);
    EXPECT_EQ(again.summary.skipped, 3u);
    EXPECT_EQ(cleanUpSummaryText(again.summary), "0 moved, 3 skipped, 0.0 MB freed");
}

// Four runs on one set, with a wider or narrower choice of kinds each time. A kind that was not
// asked for gives Kept, which is counted apart from Skipped.
TEST(CleanUp, OnlyUnchangedCopiesMoveUnlessMoreKindsAreAskedFor)
{
    TemporaryDataHome home;
    // All have the value 10, so they form one set. The widths fall from 400 to 100, which gives
    // the copies the same order as this list.
    CleanUpTree tree({
        {"keeper.jpg", 10, 400},
        {"identical.jpg", 10, 300},
        {"resized.jpg", 10, 250},
        {"turned.jpg", 10, 200},
        {"grey.jpg", 10, 150},
        {"mirrored.jpg", 10, 120},
        {"older result.jpg", 10, 100},
    });
    ASSERT_EQ(tree.result.sets.size(), 1u);
    tree.setKind("identical.jpg", CopyKind::Identical);
    tree.setKind("resized.jpg", CopyKind::Copy);
    tree.setKind("turned.jpg", CopyKind::Rotated, Orientation::Rotate90);
    tree.setKind("grey.jpg", CopyKind::Greyscale);
    tree.setKind("mirrored.jpg", CopyKind::Mirrored, Orientation::MirrorHorizontal);
    // A copy of a result written before copies had kinds moves as it always did.
    tree.setKind("older result.jpg", std::nullopt);
    // A kept copy is not even looked at: this one would be skipped if it were.
    test::writeFile(tree.folder / "grey.jpg", "changed since");

    // Without kinds given, identical and plain copies move and so does a copy without a kind.
    // Turned, grey and mirrored ones stay, with their kind as the reason.
    const CleanUpTree::Run dry = tree.cleanUp(true);
    EXPECT_EQ(dry.text(tree.folder), "identical.jpg: would move\n"
                                     "resized.jpg: would move\n"
                                     "turned.jpg: kept, rotated 90 degrees\n"
                                     "grey.jpg: kept, greyscale\n"
                                     "mirrored.jpg: kept, mirror image\n"
                                     "older result.jpg: would move\n");
    EXPECT_EQ(dry.summary.moved, 3u);
    EXPECT_EQ(dry.summary.kept, 3u);
    EXPECT_EQ(dry.summary.skipped, 0u);
    EXPECT_EQ(cleanUpSummaryText(dry.summary).substr(0, 33), "3 would move, 3 kept, 0 skipped, ");

    // The same decisions carried out, with turned copies asked for too.
    KindsToMove kinds = KindsToMove::byDefault();
    // Added to the default kinds, not put in their place: the three copies from the dry run move
    // as before and turned.jpg makes four.
    kinds.add(CopyKind::Rotated);
    const CleanUpTree::Run real = tree.cleanUp(false, kinds);
    EXPECT_EQ(real.text(tree.folder), "identical.jpg: moved\n"
                                      "resized.jpg: moved\n"
                                      "turned.jpg: moved\n"
                                      "grey.jpg: kept, greyscale\n"
                                      "mirrored.jpg: kept, mirror image\n"
                                      "older result.jpg: moved\n");
    EXPECT_EQ(tree.files(), (std::set<std::string>{"keeper.jpg", "grey.jpg", "mirrored.jpg"}));
    EXPECT_EQ(cleanUpSummaryText(real.summary).substr(0, 28), "4 moved, 2 kept, 0 skipped, ");

    // Every kind asked for: what is left is moved or, for the changed one, skipped.
    const CleanUpTree::Run rest = tree.cleanUp(false, KindsToMove::all());
    // The one moved is mirrored.jpg. The four copies moved earlier are still listed in the result
    // but are gone from the folder, and grey.jpg was overwritten, so none of those five can move.
    EXPECT_EQ(rest.summary.moved, 1u);
    EXPECT_EQ(rest.summary.kept, 0u);
    EXPECT_EQ(tree.files(), (std::set<std::string>{"keeper.jpg", "grey.jpg"}));

    // Without plain copies among the kinds, a copy without a kind stays too.
    KindsToMove turnedOnly;
    turnedOnly.add(CopyKind::Rotated);
    const CleanUpTree::Run none = tree.cleanUp(true, turnedOnly);
    // The last step is for "older result.jpg", which the real run has already moved away. It is
    // still reported as kept, so the kind is decided before the file is looked for.
    EXPECT_EQ(none.steps.back().action, CleanUpStep::Action::Kept);
    EXPECT_EQ(none.steps.back().reason, "copy");
}

// One set for each kind of doubt, all in a single run, plus a set in order that shows the run goes
// on after a skip.
TEST(CleanUp, AnyDoubtKeepsTheCopy)
{
    TemporaryDataHome home;
    // The values 10, 50, 90 and 150 lie far enough apart to give four sets. The two photos marked
    // true are written cut short, one as a keeper and one as its copy.
    const CleanUpTree tree({
        {"keeper.jpg", 10, 400},
        {"changed.jpg", 10, 200},
        {"touched.jpg", 10, 100},
        {"lost keeper.jpg", 50, 400},
        {"orphan.jpg", 50, 200},
        {"cut keeper.jpg", 90, 400, true},
        {"cut copy.jpg", 90, 200, true},
        {"whole copy.jpg", 90, 100},
        {"ok keeper.jpg", 150, 400},
        {"ok copy.jpg", 150, 100},
    });
    // Changes the size as well as the content, while touched.jpg below keeps its bytes and differs
    // in its time alone.
    test::writeFile(tree.folder / "changed.jpg", "something else");
    struct stat status {};
    ASSERT_EQ(::stat((tree.folder / "touched.jpg").c_str(), &status), 0);
    // Ten whole seconds back. The result holds times in seconds, so a shift of some nanoseconds
    // might not show.
    const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree.folder / "touched.jpg").c_str(), times, 0), 0);
    std::filesystem::remove(tree.folder / "lost keeper.jpg");

    const CleanUpTree::Run run = tree.cleanUp(false);
    const std::string q = "\"";
    // The steps for the ok set come before those for the cut set although its photos are declared
    // later, so do not expect the order of the list above between sets.
    EXPECT_EQ(run.text(tree.folder),
              "changed.jpg: skipped, it has changed since the comparison (size or modification time)\n"
              "touched.jpg: skipped, it has changed since the comparison (size or modification time)\n"
              "orphan.jpg: skipped, its keeper " +
                  q + (tree.folder / "lost keeper.jpg") + q +
                  " is no longer there\n"
                  "ok copy.jpg: moved\n"
                  "cut copy.jpg: skipped, it is damaged (its data ends before its picture)\n"
                  "whole copy.jpg: skipped, its keeper " +
                  q + (tree.folder / "cut keeper.jpg") + q + " is damaged\n");
    // Moved is "ok copy.jpg". The five skipped are the changed, the touched, the orphaned and the
    // cut copy, and the whole copy whose keeper is damaged.
    EXPECT_EQ(run.summary.moved, 1u);
    EXPECT_EQ(run.summary.skipped, 5u);
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "cut keeper.jpg"));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "cut copy.jpg"));
}

// A photo that is the keeper of one set must stay even when another set lists it as a copy, so the
// check has to look at the keepers of all sets and not just at the copy's own.
TEST(CleanUp, AResultEditedByHandNeverMovesAKeeper)
{
    TemporaryDataHome home;
    CleanUpTree tree({{"a.jpg", 10, 400}, {"b.jpg", 10, 200}, {"c.jpg", 80, 400}, {"d.jpg", 80, 200}});
    ASSERT_EQ(tree.result.sets.size(), 2u);
    // a.jpg listed as a copy of the other set, and a copy removed by the user to keep it.
    tree.result.sets[1].copies[0].photo = tree.result.sets[0].keeper;
    // With no copies left in the first set, b.jpg is listed nowhere, and d.jpg lost its place to
    // a.jpg. The one step left to report is the one for a.jpg.
    tree.result.sets[0].copies.clear();
    const CleanUpTree::Run run = tree.cleanUp(false);
    EXPECT_EQ(run.text(tree.folder), "a.jpg: skipped, it is the keeper of a set\n");
    EXPECT_EQ(tree.files(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

// Gives path the bytes, padded with zeros to its size, and its modification time back:
// another file that a check of size and time alone takes for the photo.
void replaceKeepingSizeAndTime(const std::string& path, std::string bytes)
{
    // Read before the file is written, since writing changes the modification time. The ASSERT
    // lines leave this helper but not the test that called it.
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The bytes can be padded but not shortened: a longer replacement would be cut by the resize
    // below and would no longer be the file the test means.
    ASSERT_LE(bytes.size(), static_cast<std::size_t>(status.st_size));
    bytes.resize(static_cast<std::size_t>(status.st_size), '\0');
    test::writeFile(path, bytes);
    // Puts the time back with its nanoseconds, so the file also passes a check finer than whole
    // seconds.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A small picture of one colour. It encodes to fewer bytes than the gradient photos it replaces,
// as replaceKeepingSizeAndTime needs.
std::string otherPhoto()
{
    return test::encodeJpeg(16, 16, {}, [](int, int) { return Rgb{200, 30, 30}; });
}

// Size and time still match for each changed file here, so it takes the content hash, the check
// for links or the reading of the header to stop the move.
TEST(CleanUp, OnlyTheFileCompareSawIsMoved)
{
    TemporaryDataHome home;
    CleanUpTree tree({
        {"keeper.jpg", 10, 400},
        {"text.jpg", 10, 200},
        {"other photo.jpg", 10, 100},
        {"linked/copy.jpg", 10, 300},
        {"ok copy.jpg", 10, 50},
    });
    ASSERT_EQ(tree.result.sets.size(), 1u);
    // The steps below rest on the result carrying hashes; without them a different check would
    // answer and the reasons would differ.
    ASSERT_TRUE(tree.result.sets[0].keeper.content);
    replaceKeepingSizeAndTime(tree.folder / "text.jpg", "a text, not a photo\n");
    replaceKeepingSizeAndTime(tree.folder / "other photo.jpg", otherPhoto());
    // The folder as compare saw it is now a link to a folder with a file just like the copy.
    std::filesystem::rename(tree.folder / "linked", tree.folder / "elsewhere");
    // The link's target is relative to the folder the link is in. The old path still leads to the
    // very same bytes, so nothing but the link itself can give the swap away.
    std::filesystem::create_directory_symlink("elsewhere", tree.folder / "linked");

    const CleanUpTree::Run run = tree.cleanUp(false);
    EXPECT_EQ(run.text(tree.folder), "linked/copy.jpg: skipped, a folder on its way is a symbolic link\n"
                                     "text.jpg: skipped, its content is not what was compared\n"
                                     "other photo.jpg: skipped, its content is not what was compared\n"
                                     "ok copy.jpg: moved\n");
    // The linked copy is listed under "elsewhere", where it really is.
    EXPECT_EQ(tree.files(), (std::set<std::string>{"keeper.jpg", "text.jpg", "other photo.jpg", "elsewhere/copy.jpg"}));

    // A result written by hand may give any file's true size, time and hash: a file that
    // is no photo of that size still stays.
    test::writeFile(tree.folder / "secret", "not a photo at all");
    struct stat secretStatus {};
    ASSERT_EQ(::stat((tree.folder / "secret").c_str(), &secretStatus), 0);
    // A copy of the result, so the sets in the tree stay as they are for the relative path tried
    // afterwards.
    ComparisonResult crafted = tree.result;
    crafted.sets[0].copies.resize(1);
    // Just the path, size, time and hash are replaced. The width and height remain those of the
    // copy that was here.
    SetPhoto& secret = crafted.sets[0].copies[0].photo;
    secret.path = tree.folder / "secret";
    secret.bytes = static_cast<std::uint64_t>(secretStatus.st_size);
    secret.modified = secretStatus.st_mtim.tv_sec;
    const std::string secretBytes = test::readFile(secret.path);
    secret.content = contentHashOf(std::as_bytes(std::span(secretBytes)));
    std::vector<CleanUpStep> craftedSteps;
    (void)cleanUpCopies(crafted, false, [&](const CleanUpStep& step) { craftedSteps.push_back(step); });
    ASSERT_EQ(craftedSteps.size(), 1u);
    EXPECT_EQ(craftedSteps[0].action, CleanUpStep::Action::Skipped);
    // Size, time and hash all agree with the file, so the run gets as far as its header, and that
    // is what keeps the file.
    EXPECT_EQ(craftedSteps[0].reason, "it is no photo (its header cannot be read)");
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "secret"));

    // A result built in memory is held to the same rules as one read from a file.
    ComparisonResult relative = tree.result;
    relative.sets[0].copies.resize(1);
    // A bare name, which would be looked up in whatever folder the program was started from. It
    // has to be skipped and not resolved.
    relative.sets[0].copies[0].photo.path = "text.jpg";
    const CleanUpSummary again = cleanUpCopies(relative, false);
    EXPECT_EQ(again.skipped, 1u);
    EXPECT_EQ(again.moved, 0u);
}

// The photo-ID and pixel size of a file, as compare's work file had them.
SetPhoto decodedPhoto(const std::string& path)
{
    // Makes the photo-ID by decoding the whole picture, the way a result without hashes has to be
    // checked.
    const std::unique_ptr<PhotoMaker> maker = makeDecodingPhotoMaker(
        {includeTrailingSeparator(temporaryFolder()), TJpegToBmp::defaultMemoryLimit(1), nullptr});
    const MadePhoto made = maker->make(path, {});
    // EXPECT and not ASSERT, because GoogleTest's fatal checks can be used only in functions that
    // return nothing.
    EXPECT_EQ(made.line, MadePhoto::Line::Data) << path;
    SetPhoto photo;
    photo.path = path;
    photo.width = made.width;
    photo.height = made.height;
    // The twelve values of the photo-ID. The content hash is left unset, which is what makes this
    // a photo of a result without hashes.
    std::copy(made.id.begin(), made.id.end(), photo.values.begin());
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    photo.bytes = static_cast<std::uint64_t>(status.st_size);
    photo.modified = status.st_mtim.tv_sec;
    return photo;
}

// With no hash to compare, the photo is decoded and its pixel size and twelve values are held
// against those in the result. The swapped file has the right size and time and is found out that
// way.
TEST(CleanUp, AResultWithoutHashesIsCheckedByDecodingThePhotoAgain)
{
    TemporaryDataHome home;
    const TempFolder folder;
    const std::string photo =
        test::encodeJpeg(48, 32, {}, [](int x, int y) { return test::gradientPixel(x, y, 48, 32); });
    // Three files with the same bytes, so same.jpg and swapped.jpg differ in nothing but the swap
    // made later.
    for (const char* name : {"keeper.jpg", "same.jpg", "swapped.jpg"})
        test::writeFile(folder / name, photo);
    ComparisonResult result;
    result.version = 1;
    CopySet set;
    set.keeper = decodedPhoto(folder / "keeper.jpg");
    set.copies.push_back({decodedPhoto(folder / "same.jpg"), 0});
    set.copies.push_back({decodedPhoto(folder / "swapped.jpg"), 0});
    result.sets.push_back(set);
    saveComparisonResult(folder / "result.json", result);
    // Makes sure that the saved file really has no hash, else the test would pass through the
    // wrong check.
    ASSERT_EQ(test::readFile(folder / "result.json").find("xxh3"), std::string::npos);
    replaceKeepingSizeAndTime(folder / "swapped.jpg", otherPhoto());

    std::vector<CleanUpStep> steps;
    const CleanUpSummary summary = cleanUpCopies(loadComparisonResult(folder / "result.json"), false,
                                                 [&steps](const CleanUpStep& step) { steps.push_back(step); });
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].action, CleanUpStep::Action::Moved) << steps[0].reason;
    EXPECT_EQ(steps[1].action, CleanUpStep::Action::Skipped);
    EXPECT_EQ(steps[1].reason, "its picture is not the one compared (pixel size or values differ)");
    EXPECT_EQ(summary.moved, 1u);
    EXPECT_TRUE(std::filesystem::exists(folder / "swapped.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder / "same.jpg"));
}

// How many copies move depends on timing, so the test checks what must hold whatever happens: no
// file of "private" is gone and each copy is accounted for.
TEST(CleanUp, AFolderSwappedForALinkDuringTheRunNeverSendsAnotherFileToTheTrash)
{
    // Another program swaps the copies' folder with a link to a folder of look-alikes (the
    // same bytes and times) as fast as it can while the clean-up runs.
    TemporaryDataHome home;
    const TempFolder folder;
    constexpr int Copies = 200;
    std::filesystem::create_directories(folder / "keepers");
    std::filesystem::create_directories(folder / "copies");
    std::filesystem::create_directories(folder / "private");
    ComparisonResult result;
    const std::string bytes = test::withFrameSize(otherPhoto(), 64, 48);
    for (int i = 0; i < Copies; ++i) {
        const std::string name = std::to_string(i) + ".jpg";
        for (const char* sub : {"keepers/", "copies/", "private/"})
            test::writeFile(folder / (sub + name), bytes);
        struct stat status {};
        ASSERT_EQ(::stat((folder / ("copies/" + name)).c_str(), &status), 0);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        // Gives the look-alike the copy's exact times. With the same name, bytes and times, only
        // the folder it lies in tells it from the copy.
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ("private/" + name)).c_str(), times, 0), 0);
        // A set for each copy, with a keeper of its own, so that no copy is skipped for want of a
        // keeper.
        CopySet set;
        set.keeper.path = folder / ("keepers/" + name);
        set.keeper.bytes = bytes.size();
        SetPhoto copy;
        copy.path = folder / ("copies/" + name);
        copy.width = 64;
        copy.height = 48;
        copy.bytes = bytes.size();
        copy.modified = status.st_mtim.tv_sec;
        copy.content = contentHashOf(std::as_bytes(std::span(bytes)));
        set.copies.push_back({copy, 0});
        result.sets.push_back(set);
    }
    std::filesystem::create_directory_symlink(folder / "private", folder / "link");

    std::atomic<bool> done = false;
    // RENAME_EXCHANGE swaps the two names in one step, so "copies" exists at every moment, as
    // either the real folder or the link.
    std::thread swapper([&] {
        while (!done)
            (void)::renameat2(AT_FDCWD, (folder / "copies").c_str(), AT_FDCWD, (folder / "link").c_str(),
                              RENAME_EXCHANGE);
    });
    const CleanUpSummary summary = cleanUpCopies(result, false);
    // Must be set before the join, or the loop would not end.
    done = true;
    swapper.join();

    for (int i = 0; i < Copies; ++i)
        EXPECT_TRUE(std::filesystem::exists(folder / ("private/" + std::to_string(i) + ".jpg"))) << i;
    EXPECT_EQ(summary.moved + summary.skipped, static_cast<std::size_t>(Copies));
    // Every copy is in the trash or still in its folder (under either name now).
    const std::string real = std::filesystem::is_symlink(folder / "copies") ? folder / "link" : folder / "copies";
    // Counts 0 for a folder that does not exist, as the trash may not have been made if no copy
    // was moved.
    const auto count = [](const std::string& path) {
        return std::filesystem::exists(path) ? std::distance(std::filesystem::directory_iterator(path), {}) : 0;
    };
    // The two counts together show that no copy was lost: with 150 moved, 50 must be left in the
    // real folder and 150 be in the trash.
    EXPECT_EQ(count(real), Copies - static_cast<int>(summary.moved));
    EXPECT_EQ(count(home.trash() + "files"), static_cast<int>(summary.moved));
}

// A real run takes a lock and gives up at once with ECleanUpBusy when another holds it; the test
// plays the other run by taking the lock itself.
TEST(CleanUp, OneCleanUpAtATime)
{
    TemporaryDataHome home;
    const CleanUpTree tree({{"keeper.jpg", 10, 400}, {"copy.jpg", 10, 200}});
    // The folder has to be there before a lock can be taken on a name in it.
    std::filesystem::create_directories(userDataFolder());
    FileLock other;
    ASSERT_EQ(other.tryLock(userDataFolder() + "Trash"), FileLock::Outcome::Locked);
    EXPECT_THROW((void)tree.cleanUp(false), ECleanUpBusy);
    EXPECT_EQ(tree.files(), (std::set<std::string>{"keeper.jpg", "copy.jpg"}));
    // A dry run moves nothing, so it need not wait.
    EXPECT_EQ(tree.cleanUp(true).summary.moved, 1u);
    other.unlock();
    // Once the lock is let go the same result works, so the refused run left nothing behind that
    // blocks later ones.
    EXPECT_EQ(tree.cleanUp(false).summary.moved, 1u);
}

TEST(CleanUp, TheKeeperIsLookedAtRightBeforeEachMove)
{
    // Two sets whose keepers are each other's copies (results made with opposite
    // preferences): whichever moves first, the other must find its keeper gone.
    TemporaryDataHome home;
    CleanUpTree tree({{"a.jpg", 10, 400}, {"b.jpg", 10, 200}});
    ASSERT_EQ(tree.result.sets.size(), 1u);
    ComparisonResult opposite = tree.result;
    // Now b.jpg is the keeper and a.jpg its copy. The first clean-up moves b.jpg, so this second
    // result has lost its keeper and a.jpg, the last one left, must stay.
    std::swap(opposite.sets[0].keeper, opposite.sets[0].copies[0].photo);
    (void)tree.cleanUp(false);
    const CleanUpSummary second = cleanUpCopies(opposite, false);
    EXPECT_EQ(second.moved, 0u);
    EXPECT_EQ(tree.files(), (std::set<std::string>{"a.jpg"}));
}

} // namespace
} // namespace kelvara

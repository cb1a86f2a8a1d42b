/*
 * Checks how files move to the trash and back, and which trash a path belongs to. Where a trash is
 * used, TemporaryDataHome is set up before the first move, so the home trash is a scratch folder.
 * A test typically moves a file, looks at the trashed file and info file named by the TrashedFile
 * it gets, and may hand that record to restoreFromTrash. MountedTmpfs supplies a second file
 * system; the tests that need it skip without root, and the one for the desktop's tools skips when
 * they are not installed.
 */
#include "platform/Trash.h"

#include "platform/FolderWithoutLinks.h"
#include "platform/Paths.h"
#include "tests/platform/TrashFixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string_view>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

// "YYYY-MM-DDThh:mm:ss" and the line's end.
bool isDeletionDateLine(std::string_view text)
{
    // 'd' stands for any digit and the other characters for themselves. Only the shape is checked,
    // so month 99 would pass.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd\n";
    // Equal sizes are needed first, because the loop indexes text by the shape's positions.
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

using test::TempFolder;
using test::TemporaryDataHome;

std::string fileNamePartOfTrashed(const TrashedFile& trashed)
{
    // The name alone, which shows the number that a clash added.
    return std::filesystem::path(trashed.trashedFile).filename().string();
}

TEST(Trash, AFileGoesToTheHomeTrashWithItsInfoFile)
{
    TemporaryDataHome home;
    TempFolder folder;
    // Path= is percent-encoded byte by byte: a space becomes %20, a newline %0A, so a name cannot
    // break the line, and '%' itself %25. The byte E9 is not valid UTF-8 alone and is kept as %E9.
    // The name under files/ stays as it was.
    const struct {
        const char* name;
        const char* encoded; // as Path= holds the name
    } cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"50% off & more.jpg", "50%25%20off%20%26%20more.jpg"},
        {"new\nline \"q\".jpg", "new%0Aline%20%22q%22.jpg"},
        {"latin1 \xE9.jpg", "latin1%20%E9.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        test::writeFile(folder / c.name, "photo bytes");
        // Expects the scratch folder and the data home to be on one file system; the tmpfs test
        // further down covers two.
        EXPECT_EQ(trashPlaceFor(folder / c.name).folder, home.trash());
        const TrashedFile trashed = moveToTrash(folder / c.name);
        EXPECT_FALSE(std::filesystem::exists(folder / c.name));
        EXPECT_EQ(trashed.trashedFile, home.trash() + "files/" + c.name);
        EXPECT_EQ(test::readFile(trashed.trashedFile), "photo bytes");
        const std::string info = test::readFile(trashed.infoFile);
        EXPECT_EQ(trashed.infoFile, home.trash() + "info/" + c.name + ".trashinfo");
        // The folder's path goes in unencoded, so it must end with a separator and hold no
        // character that Path= would encode.
        const std::string head = "[Trash Info]\nPath=" + folder.path() + c.encoded + "\nDeletionDate=";
        // An ASSERT, because substr below would throw if info were shorter than head.
        ASSERT_TRUE(info.starts_with(head)) << info;
        EXPECT_TRUE(isDeletionDateLine(info.substr(head.size()))) << info;
    }
}

TEST(Trash, ANameInUseGetsANumberAndNothingIsReplaced)
{
    TemporaryDataHome home;
    TempFolder folder;
    // Each file holds its own folder's name, so the last check can tell which of the three became
    // a.4.jpg.
    for (const char* sub : {"one/", "two/", "three/"})
        test::writeFile(folder / (std::string(sub) + "a.jpg"), sub);
    // A file left in files/ without its info file is not ours to replace either.
    test::writeFile(home.trash() + "files/a.3.jpg", "orphan");
    // The first keeps its name. The second finds a.jpg taken and gets 2. The third finds a.jpg and
    // a.2.jpg taken, and the orphan in the way of 3, so it gets 4.
    EXPECT_EQ(fileNamePartOfTrashed(moveToTrash(folder / "one/a.jpg")), "a.jpg");
    EXPECT_EQ(fileNamePartOfTrashed(moveToTrash(folder / "two/a.jpg")), "a.2.jpg");
    EXPECT_EQ(fileNamePartOfTrashed(moveToTrash(folder / "three/a.jpg")), "a.4.jpg");
    EXPECT_EQ(test::readFile(home.trash() + "files/a.3.jpg"), "orphan");
    // Passing over 3 must leave no info file that would claim the orphan.
    EXPECT_FALSE(std::filesystem::exists(home.trash() + "info/a.3.jpg.trashinfo"));
    EXPECT_EQ(test::readFile(home.trash() + "files/a.4.jpg"), "three/");
}

TEST(Trash, WhatCannotGoIsLeftWhereItIs)
{
    TemporaryDataHome home;
    TempFolder folder;
    EXPECT_THROW((void)moveToTrash(folder / "missing.jpg"), ETrashError);
    std::filesystem::create_directory(folder / "sub");
    // A folder is refused, and stays in place.
    EXPECT_THROW((void)moveToTrash(folder / "sub"), ETrashError);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "sub"));
    // A home trash that cannot be made: the file stays and no info file is left.
    test::writeFile(home.scratch() / "data", "a file where the data folder should be");
    // XDG_DATA_HOME now names a plain file, so no Trash folder can be made below it. This relies
    // on the two refusals above not having created a folder there.
    test::writeFile(folder / "a.jpg", "x");
    EXPECT_THROW((void)moveToTrash(folder / "a.jpg"), ETrashError);
    EXPECT_TRUE(std::filesystem::exists(folder / "a.jpg"));
}

TEST(Trash, RestoreBringsEachFileBackByteForByte)
{
    TemporaryDataHome home;
    TempFolder folder;
    const char* names[] = {"plain.jpg", "50% off & more.jpg", "new\nline \"q\".jpg", "latin1 \xE9.jpg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The name is part of the bytes, so a mix-up between files would show in the content.
        const std::string bytes = std::string("photo ") + name;
        test::writeFile(folder / ("sub/" + std::string(name)), bytes);
        const TrashedFile trashed = moveToTrash(folder / ("sub/" + std::string(name)));
        // The returned path must be the original one, so the encoding in Path= has to be undone
        // exactly, down to the newline and the lone E9 byte.
        EXPECT_EQ(restoreFromTrash(trashed), folder / ("sub/" + std::string(name)));
        EXPECT_EQ(test::readFile(folder / ("sub/" + std::string(name))), bytes);
        EXPECT_FALSE(std::filesystem::exists(trashed.trashedFile));
        EXPECT_FALSE(std::filesystem::exists(trashed.infoFile));
    }
}

TEST(Trash, RestoreRefusesAndLeavesEverythingWhereItIs)
{
    TemporaryDataHome home;
    TempFolder folder;
    struct Case {
        const char* name;
        // Gets the record by reference, so a case can spoil the record itself, the files it names
        // or the place to restore to.
        std::function<void(TrashedFile&)> spoil;
    };
    // "%G1" is broken because G is no hex digit. A relative Path= has a meaning in a trash at the
    // top of a mount, where it is kept from that top, but not in the home trash.
    const Case cases[] = {
        {"something took the place", [&](TrashedFile&) { test::writeFile(folder / "a.jpg", "newer"); }},
        {"an info file of another trashed file",
         [](TrashedFile& trashed) { trashed.infoFile = folderPart(trashed.infoFile) + "other.jpg.trashinfo"; }},
        {"info file without the group",
         [](TrashedFile& trashed) { test::writeFile(trashed.infoFile, "Path=/tmp/x.jpg\n"); }},
        {"info file without a path",
         [](TrashedFile& trashed) { test::writeFile(trashed.infoFile, "[Trash Info]\nDeletionDate=x\n"); }},
        {"a broken percent sign",
         [](TrashedFile& trashed) { test::writeFile(trashed.infoFile, "[Trash Info]\nPath=/tmp/%G1.jpg\n"); }},
        {"a relative path in the home trash",
         [](TrashedFile& trashed) { test::writeFile(trashed.infoFile, "[Trash Info]\nPath=a.jpg\n"); }},
        {"the info file is a link",
         [&](TrashedFile& trashed) {
             // The link leads to a well-formed info file with the right path, so the refusal can
             // come only from its being a link.
             test::writeFile(folder / "elsewhere.trashinfo", "[Trash Info]\nPath=" + (folder / "a.jpg") + "\n");
             std::filesystem::remove(trashed.infoFile);
             std::filesystem::create_symlink(folder / "elsewhere.trashinfo", trashed.infoFile);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the round before may have left, such as the "newer" file of the first case;
        // removing a missing file is no error.
        std::filesystem::remove(folder / "a.jpg");
        test::writeFile(folder / "a.jpg", "original");
        TrashedFile trashed = moveToTrash(folder / "a.jpg");
        // Copied before the spoiling, because one case points infoFile elsewhere while the checks
        // and the clean-up need the real files.
        const TrashedFile real = trashed;
        c.spoil(trashed);
        const bool placeTaken = std::filesystem::exists(folder / "a.jpg");
        EXPECT_THROW((void)restoreFromTrash(trashed), ETrashError);
        EXPECT_EQ(test::readFile(real.trashedFile), "original");
        // symlink_status looks at the entry itself, so in the link case this checks the link and
        // not its target.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(real.infoFile)));
        if (placeTaken)
            EXPECT_EQ(test::readFile(folder / "a.jpg"), "newer");
        else
            EXPECT_FALSE(std::filesystem::exists(folder / "a.jpg"));
        // Removed by hand, since the refused restore left them; otherwise the next a.jpg would
        // find its name in use.
        std::filesystem::remove(real.trashedFile);
        std::filesystem::remove(real.infoFile);
    }
}

TEST(Trash, TheDesktopsTrashToolsListAndRestoreWhatWasMoved)
{
    if (test::programOnPath("trash-list").empty() || test::programOnPath("trash-restore").empty())
        GTEST_SKIP() << "trash-cli is not installed";
    TemporaryDataHome home;
    TempFolder folder;
    const std::string names[] = {"keep it.jpg", "caf\xC3\xA9 50%.jpg"};
    for (const std::string& name : names) {
        test::writeFile(folder / ("photos/" + name), name);
        (void)moveToTrash(folder / ("photos/" + name));
    }
    const std::string listed = test::trashList(home.scratch());
    // The path is searched for with the space before it and the line's end after it, so a longer
    // path that merely contains it does not match.
    for (const std::string& name : names)
        EXPECT_NE(listed.find(" " + (folder / ("photos/" + name)) + "\n"), std::string::npos) << listed;

    // trash-restore offers what was trashed from the current folder and asks which.
    const test::ProgramRun restore = test::runProgram(
        {"sh", "-c", "cd \"$1\" && printf '0\\n' | trash-restore", "sh", folder / "photos"}, home.scratch().path());
    // The second "sh" becomes $0 and the folder $1, so the path reaches the script as an argument
    // and needs no quoting. The 0 answers with the first entry offered.
    EXPECT_EQ(restore.exitStatus, 0) << restore.err;
    // Which of the two files is entry 0 is left open, so either may come back, but exactly one.
    std::size_t restored = 0;
    for (const std::string& name : names)
        if (std::filesystem::exists(folder / ("photos/" + name))) {
            ++restored;
            EXPECT_EQ(test::readFile(folder / ("photos/" + name)), name);
        }
    EXPECT_EQ(restored, 1u) << restore.out << restore.err;
}

// A small file system of the test's own; only root may mount one.
class MountedTmpfs {
public:
    MountedTmpfs()
    {
        std::filesystem::create_directory(folder_ / "mount");
        // A mount that fails, or a user other than root, leaves mounted_ false instead of
        // throwing, and the tests then skip.
        mounted_ = ::geteuid() == 0 && ::mount("kelvara-test", (folder_ / "mount").c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~MountedTmpfs()
    {
        // This body runs before folder_ is destroyed, so the mount is gone when the temporary
        // folder is cleaned up. MNT_DETACH takes it out of the tree even while something still
        // uses it.
        if (mounted_)
            ::umount2((folder_ / "mount").c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    // The mount's top folder, ending with a separator.
    [[nodiscard]] std::string top() const { return folder_ / "mount/"; }

private:
    TempFolder folder_;
    bool mounted_ = false;
};

TEST(Trash, AFileOnAnotherFileSystemGoesToThatFileSystemsTrash)
{
    MountedTmpfs tmpfs;
    if (!tmpfs.mounted())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    TemporaryDataHome home;
    const std::string uid = std::to_string(::getuid());
    test::writeFile(tmpfs.top() + "photos/a.jpg", "on the tmpfs");

    const TrashPlace place = trashPlaceFor(tmpfs.top() + "photos/a.jpg");
    // Without a shared .Trash the place is .Trash-$uid at the mount's top.
    EXPECT_EQ(place.folder, tmpfs.top() + ".Trash-" + uid + "/");
    EXPECT_FALSE(std::filesystem::exists(place.folder)) << "a look creates nothing";
    const TrashedFile trashed = moveToTrash(tmpfs.top() + "photos/a.jpg");
    EXPECT_EQ(trashed.trashedFile, place.folder + "files/a.jpg");
    EXPECT_EQ(test::readFile(trashed.trashedFile), "on the tmpfs");
    // The path is kept from the mount's top, so the disk's trash works wherever it is mounted.
    EXPECT_NE(test::readFile(trashed.infoFile).find("\nPath=photos/a.jpg\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.trash())) << "nothing went to the home trash";
    // owner_all is mode 0700: the trash is private to its user.
    EXPECT_EQ(std::filesystem::status(place.folder).permissions(), std::filesystem::perms::owner_all);

    // An administrator's shared .Trash (sticky) takes precedence; one that is no sticky
    // folder is passed over.
    std::filesystem::create_directory(tmpfs.top() + ".Trash");
    ::chmod((tmpfs.top() + ".Trash").c_str(), 0777);
    test::writeFile(tmpfs.top() + "b.jpg", "b");
    // At 0777 .Trash lacks the sticky bit, so the answer is still the user's own trash. With 01777
    // below, the shared one is taken, with a folder per user id inside it.
    EXPECT_EQ(trashPlaceFor(tmpfs.top() + "b.jpg").folder, place.folder);
    ::chmod((tmpfs.top() + ".Trash").c_str(), 01777);
    const TrashedFile shared = moveToTrash(tmpfs.top() + "b.jpg");
    EXPECT_EQ(shared.trashedFile, tmpfs.top() + ".Trash/" + uid + "/files/b.jpg");

    if (!test::programOnPath("trash-list").empty()) {
        const std::string listed = test::trashList(home.scratch());
        EXPECT_NE(listed.find(" " + tmpfs.top() + "photos/a.jpg\n"), std::string::npos) << listed;
    }

    // Both trashes of the mount give their files back at the path kept from its top.
    EXPECT_EQ(restoreFromTrash(trashed), tmpfs.top() + "photos/a.jpg");
    EXPECT_EQ(test::readFile(tmpfs.top() + "photos/a.jpg"), "on the tmpfs");
    // Both records stay usable although the shared .Trash now takes precedence: a restore goes by
    // the record, not by where a new file would go.
    EXPECT_EQ(restoreFromTrash(shared), tmpfs.top() + "b.jpg");
    EXPECT_EQ(test::readFile(tmpfs.top() + "b.jpg"), "b");
}

TEST(Trash, AFileSystemWithoutAUsableTrashKeepsTheFile)
{
    MountedTmpfs tmpfs;
    if (!tmpfs.mounted())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    TemporaryDataHome home;
    test::writeFile(tmpfs.top() + "a.jpg", "stays");
    // .Trash-$uid taken by a plain file, no shared .Trash: there is nowhere to rename to.
    test::writeFile(tmpfs.top() + ".Trash-" + std::to_string(::getuid()), "not a folder");
    // The look fails as well as the move, so a caller can learn beforehand that the file has no
    // trash.
    EXPECT_THROW((void)trashPlaceFor(tmpfs.top() + "a.jpg"), ETrashError);
    EXPECT_THROW((void)moveToTrash(tmpfs.top() + "a.jpg"), ETrashError);
    EXPECT_EQ(test::readFile(tmpfs.top() + "a.jpg"), "stays");
    // A rename cannot cross file systems, so going to the home trash would take a copy.
    EXPECT_FALSE(std::filesystem::exists(home.trash() + "files/a.jpg")) << "never copied home";
}

TEST(Trash, AFolderIsOpenedOnlyWhenNoLinkIsOnItsWay)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "real/inner");
    std::filesystem::create_directory_symlink(folder / "real", folder / "link");
    // The way includes the temporary folder's own path, so that must be free of links too.
    EXPECT_TRUE(openFolderWithoutLinks(folder / "real/inner"));
    // A link as the last part, a link in the middle, and a path that does not start at the root.
    for (const std::string& path : {folder / "link", folder / "link/inner", std::string("relative/folder")}) {
        SCOPED_TRACE(path);
        // Cleared, so that a value left from the round before cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(openFolderWithoutLinks(path));
        EXPECT_EQ(errno, path[0] == '/' ? ELOOP : EINVAL);
    }
}

TEST(Trash, WhatLandsInTheTrashMustBeTheFileThatWasChecked)
{
    TemporaryDataHome home;
    TempFolder folder;
    test::writeFile(folder / "d/photo.jpg", "the photo");
    test::writeFile(folder / "d/other.jpg", "another file");
    const FileDescriptor d = openFolderWithoutLinks(folder / "d");
    ASSERT_TRUE(d);
    struct stat checked {};
    // Records the identity of the entry itself, without following a link; moveToTrashFrom later
    // compares what it moved with this.
    ASSERT_EQ(::fstatat(d.get(), "photo.jpg", &checked, AT_SYMLINK_NOFOLLOW), 0);

    // Another file takes the name between the check and the move: it is put back.
    std::filesystem::rename(folder / "d/photo.jpg", folder / "d/kept.jpg");
    std::filesystem::rename(folder / "d/other.jpg", folder / "d/photo.jpg");
    // photo.jpg is now another file than the one in checked, so the move must fail although the
    // name exists.
    EXPECT_THROW((void)moveToTrashFrom(d.get(), folder / "d/photo.jpg", checked), ETrashError);
    EXPECT_EQ(test::readFile(folder / "d/photo.jpg"), "another file");
    // Both folders must be empty again: the wrong file went back and its info file was removed.
    EXPECT_TRUE(std::filesystem::is_empty(home.trash() + "files"));
    EXPECT_TRUE(std::filesystem::is_empty(home.trash() + "info"));

    // The folder swapped for a link after it was opened: the move still acts in the folder
    // that was checked.
    std::filesystem::rename(folder / "d/kept.jpg", folder / "d/photo.jpg");
    // Taken afresh, because the renames can have changed the file's times.
    ASSERT_EQ(::fstatat(d.get(), "photo.jpg", &checked, AT_SYMLINK_NOFOLLOW), 0);
    // It has the same bytes as the checked photo, so content cannot tell the two apart.
    test::writeFile(folder / "private/photo.jpg", "the photo");
    std::filesystem::rename(folder / "d", folder / "d moved");
    std::filesystem::create_directory_symlink(folder / "private", folder / "d");
    // The path now leads through the link to private/, while d still refers to the folder renamed
    // to "d moved"; the file must be taken from there.
    const TrashedFile trashed = moveToTrashFrom(d.get(), folder / "d/photo.jpg", checked);
    EXPECT_EQ(test::readFile(folder / "private/photo.jpg"), "the photo");
    EXPECT_FALSE(std::filesystem::exists(folder / "d moved/photo.jpg"));
    struct stat landed {};
    ASSERT_EQ(::lstat(trashed.trashedFile.c_str(), &landed), 0);
    // A rename keeps the inode number, so an equal one proves that the checked file itself landed
    // in the trash.
    EXPECT_EQ(landed.st_ino, checked.st_ino);
}

} // namespace
} // namespace kelvara

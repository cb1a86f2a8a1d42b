#include "platform/Trash.h"

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why)
{
    throw ETrashError("Cannot move \"" + path + "\" to the trash: " + why);
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == PathSeparator)
        return path;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error)
        fail(path, "the current folder is unknown (" + error.message() + ")");
    return includeTrailingSeparator(current.string()) + path;
}

// The folder a path names, without its trailing separators ("/" stays).
std::string withoutTrailingSeparators(std::string folder)
{
    while (folder.size() > 1 && folder.back() == PathSeparator)
        folder.pop_back();
    return folder;
}

bool statFollowing(const std::string& path, struct stat& status)
{
    return ::stat(path.c_str(), &status) == 0;
}

// The device of the nearest folder of path that exists: the home trash may not be made yet.
dev_t deviceOfNearestFolder(std::string folder)
{
    struct stat status {};
    for (;;) {
        folder = withoutTrailingSeparators(folder);
        if (statFollowing(folder, status))
            return status.st_dev;
        if (folder == "/")
            return status.st_dev;
        folder = folderPart(folder);
        if (folder.empty())
            folder.assign(1, '/'); // not = "/": GCC 12 -Wrestrict misreads that at -O3
    }
}

// The highest folder above (and including) folder that is still on device: the mount's top.
std::string topFolderOf(const std::string& folder, dev_t device)
{
    std::string top = withoutTrailingSeparators(folder);
    while (top != "/") {
        const std::string parent = withoutTrailingSeparators(folderPart(top));
        struct stat status {};
        if (!statFollowing(parent.empty() ? "/" : parent, status) || status.st_dev != device)
            break;
        top = parent.empty() ? "/" : parent;
    }
    return top;
}

bool isRealFolder(const std::string& path, struct stat& status)
{
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A folder of ours at path: there already (a folder, no link, ours) or made now when create.
bool ownFolder(const std::string& path, bool create)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || !create)
            return false;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(path.c_str(), &status) != 0)
            return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

bool canMakeIn(const std::string& folder)
{
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// $top/.Trash/$uid when the administrator made .Trash for everyone, else $top/.Trash-$uid.
std::string topTrashFolder(const std::string& path, const std::string& top, bool create)
{
    const std::string uid = std::to_string(::getuid());
    const std::string base = includeTrailingSeparator(top);
    struct stat shared {};
    if (isRealFolder(base + ".Trash", shared) && (shared.st_mode & S_ISVTX) != 0) {
        const std::string own = base + ".Trash/" + uid;
        struct stat status {};
        const bool exists = ::lstat(own.c_str(), &status) == 0;
        if (exists ? ownFolder(own, false) : (create ? ownFolder(own, true) : canMakeIn(base + ".Trash")))
            return includeTrailingSeparator(own);
    }
    const std::string own = base + ".Trash-" + uid;
    struct stat status {};
    const bool exists = ::lstat(own.c_str(), &status) == 0;
    if (exists ? ownFolder(own, false) : (create ? ownFolder(own, true) : canMakeIn(top)))
        return includeTrailingSeparator(own);
    fail(path, "its file system (mounted at " + top + ") has no trash we may use, and a file is never copied");
}

// The folder's real place: links on the way resolved, so the mount is found where the file is.
std::string realFolderOf(const std::string& path, const std::string& absolute)
{
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(withoutTrailingSeparators(folderPart(absolute)), error);
    if (error)
        fail(path, error.message());
    return folder.string();
}

// The trash for a file (its status as lstat gives it) in realFolder, a folder without links.
TrashPlace placeFor(const std::string& path, const std::string& realFolder, const struct stat& file, bool create)
{
    if (S_ISDIR(file.st_mode))
        fail(path, "it is a folder");

    const std::string home = userDataFolder() + "Trash/";
    if (deviceOfNearestFolder(home) == file.st_dev)
        return {home, {}};
    const std::string top = topFolderOf(realFolder, file.st_dev);
    return {topTrashFolder(path, top, create), top};
}

void makeFolders(const std::string& path, std::string folder)
{
    folder = withoutTrailingSeparators(folder);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            fail(path, folder + " is not a folder");
        return;
    }
    const std::string parent = withoutTrailingSeparators(folderPart(folder));
    if (!parent.empty() && parent != folder)
        makeFolders(path, parent);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(path, "cannot make " + folder + " (" + systemReason(errno) + ")");
}

std::string localTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "a.jpg", "a.2.jpg", "a.3.jpg", ...; a name with no extension or only a leading dot gets "a.2".
std::string candidateName(const std::string& name, unsigned number)
{
    if (number == 1)
        return name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "." + std::to_string(number);
    return name.substr(0, dot) + "." + std::to_string(number) + name.substr(dot);
}

void writeAll(const std::string& path, int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(path, "cannot write its info file (" + systemReason(errno) + ")");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void refuseRestore(const std::string& trashedFile, const std::string& why)
{
    throw ETrashError("Cannot restore \"" + trashedFile + "\" from the trash: " + why);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes a Path= value stands for; nothing when a % is not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The Path= value of the [Trash Info] group; nothing when the text is no info file.
std::optional<std::string> infoPath(std::string_view text)
{
    constexpr std::string_view group = "[Trash Info]\n";
    if (text.substr(0, group.size()) != group)
        return std::nullopt;
    text.remove_prefix(group.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.starts_with('['))
            return std::nullopt;
        if (line.starts_with("Path="))
            return percentDecoded(line.substr(5));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The info file's text, when it is a regular file of ours of sane size.
std::string readInfoFile(const TrashedFile& trashed)
{
    FileDescriptor fd = openFile(trashed.infoFile.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!fd)
        refuseRestore(trashed.trashedFile, "cannot open " + trashed.infoFile + " (" + systemReason(errno) + ")");
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        status.st_size > 65536)
        refuseRestore(trashed.trashedFile, trashed.infoFile + " is not one of our info files");
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t bytesRead = readUpTo(fd.get(), text.data(), text.size());
    if (bytesRead < 0 || static_cast<std::size_t>(bytesRead) != text.size())
        refuseRestore(trashed.trashedFile, "cannot read " + trashed.infoFile);
    return text;
}

// The mount's top a top-folder trash belongs to ($top/.Trash-$uid or $top/.Trash/$uid);
// empty for any other trash.
std::string topOfTrash(const std::string& trashFolder)
{
    const std::string uid = std::to_string(::getuid());
    const std::string folder = withoutTrailingSeparators(trashFolder);
    const std::string name = fileNamePart(folder);
    const std::string parent = withoutTrailingSeparators(folderPart(folder));
    if (name == ".Trash-" + uid)
        return parent.empty() ? "/" : parent;
    if (name == uid && fileNamePart(parent) == ".Trash") {
        const std::string top = withoutTrailingSeparators(folderPart(parent));
        return top.empty() ? "/" : top;
    }
    return {};
}

} // namespace

namespace {

// The rename into files/ through the folders' descriptors; rename that never replaces a file
// already there, and file systems without the no-replace flag fall back to the plain rename
// after the look made just before.
int renameAtNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// Moves the entry name of folder (whose real, link-free place is realFolder) to the trash.
// What lands in files/ must be the file of file's device and inode, or it goes back.
TrashedFile moveEntry(const std::string& path, int folder, const std::string& realFolder, const std::string& name,
                      const struct stat& file)
{
    const TrashPlace place = placeFor(path, realFolder, file, true);
    makeFolders(path, place.folder + "files/");
    makeFolders(path, place.folder + "info/");
    const FileDescriptor files = openFile((place.folder + "files").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!files)
        fail(path, "cannot open " + place.folder + "files/ (" + systemReason(errno) + ")");

    // A top-folder trash records the path from the mount's top, so the disk keeps its
    // trash wherever it is mounted next.
    const std::string absolute = includeTrailingSeparator(realFolder) + name;
    std::string recorded = absolute;
    if (!place.topFolder.empty())
        recorded = std::filesystem::path(absolute).lexically_relative(place.topFolder).string();
    const std::string info =
        "[Trash Info]\nPath=" + percentEncodedPath(recorded) + "\nDeletionDate=" + localTimeNow() + "\n";

    for (unsigned number = 1; number < 100000; ++number) {
        const std::string candidate = candidateName(name, number);
        TrashedFile trashed{place.folder + "info/" + candidate + ".trashinfo", place.folder + "files/" + candidate};
        FileDescriptor fd = openFile(trashed.infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd) {
            if (errno == EEXIST)
                continue;
            fail(path, "cannot create " + trashed.infoFile + " (" + systemReason(errno) + ")");
        }
        struct stat status {};
        if (::fstatat(files.get(), candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            // A file left in files/ without its info: not ours to touch, take another name.
            fd.reset();
            ::unlink(trashed.infoFile.c_str());
            continue;
        }
        try {
            writeAll(path, fd.get(), info);
            // The info file must be on the disk before the file moves, or a crash could
            // leave a trashed file nothing can restore.
            int error = ::fsync(fd.get()) == 0 ? 0 : errno;
            const int closeError = fd.close();
            if (error == 0)
                error = closeError;
            if (error != 0)
                fail(path, "cannot write its info file (" + systemReason(error) + ")");
        } catch (...) {
            fd.reset();
            ::unlink(trashed.infoFile.c_str());
            throw;
        }
        const int error = renameAtNoReplace(folder, name, files.get(), candidate);
        if (error == EEXIST) {
            ::unlink(trashed.infoFile.c_str());
            continue;
        }
        if (error != 0) {
            ::unlink(trashed.infoFile.c_str());
            fail(path, systemReason(error));
        }
        struct stat landed {};
        if (::fstatat(files.get(), candidate.c_str(), &landed, AT_SYMLINK_NOFOLLOW) == 0 &&
            landed.st_dev == file.st_dev && landed.st_ino == file.st_ino)
            return trashed;
        // Another file took the name between the look and the rename: it goes back.
        if (renameAtNoReplace(files.get(), candidate, folder, name) != 0)
            fail(path, "another file took its place before the move, and it could not be put back; it is in the "
                       "trash as " +
                           trashed.trashedFile);
        ::unlink(trashed.infoFile.c_str());
        fail(path, "another file took its place before the move; that file was put back");
    }
    fail(path, "every name in " + place.folder + "files/ is taken");
}

} // namespace

TrashPlace trashPlaceFor(const std::string& path)
{
    const std::string absolute = absolutePath(path);
    struct stat file {};
    if (::lstat(absolute.c_str(), &file) != 0)
        fail(path, systemReason(errno));
    return placeFor(path, realFolderOf(path, absolute), file, false);
}

TrashPlace trashPlaceFor(const std::string& path, const struct stat& file)
{
    return placeFor(path, withoutTrailingSeparators(folderPart(path)), file, false);
}

TrashedFile moveToTrash(const std::string& path)
{
    const std::string absolute = absolutePath(path);
    const std::string realFolder = realFolderOf(path, absolute);
    const std::string name = fileNamePart(withoutTrailingSeparators(absolute));
    const FileDescriptor folder = openFile(realFolder.c_str(), O_PATH | O_DIRECTORY);
    struct stat file {};
    if (!folder || ::fstatat(folder.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        fail(path, systemReason(errno));
    return moveEntry(path, folder.get(), realFolder, name, file);
}

TrashedFile moveToTrashFrom(int folder, const std::string& path, const struct stat& file)
{
    if (path.empty() || path[0] != PathSeparator || path.find('\0') != std::string::npos)
        fail(path, "it is no absolute path");
    const std::string realFolder =
        std::filesystem::path(withoutTrailingSeparators(folderPart(path))).lexically_normal().string();
    return moveEntry(path, folder, withoutTrailingSeparators(realFolder), fileNamePart(path), file);
}

std::string restoreFromTrash(const TrashedFile& trashed)
{
    // The pair must be files/NAME and info/NAME.trashinfo of one trash folder, or a
    // stray info file could send any file anywhere.
    const std::string name = fileNamePart(trashed.trashedFile);
    const std::string filesFolder = folderPart(trashed.trashedFile);
    const std::string trashFolder = folderPart(withoutTrailingSeparators(filesFolder));
    if (name.empty() || fileNamePart(withoutTrailingSeparators(filesFolder)) != "files" ||
        trashed.infoFile != trashFolder + "info/" + name + ".trashinfo")
        refuseRestore(trashed.trashedFile, trashed.infoFile + " is not its info file");

    const std::optional<std::string> recorded = infoPath(readInfoFile(trashed));
    if (!recorded || recorded->empty())
        refuseRestore(trashed.trashedFile, trashed.infoFile + " is not one of our info files");
    std::string original = *recorded;
    if (original[0] != PathSeparator) {
        const std::string top = topOfTrash(trashFolder);
        if (top.empty())
            refuseRestore(trashed.trashedFile, trashed.infoFile + " gives a relative path outside a mount's trash");
        original = includeTrailingSeparator(top) + original;
    }

    struct stat status {};
    if (::lstat(trashed.trashedFile.c_str(), &status) != 0)
        refuseRestore(trashed.trashedFile, systemReason(errno));
    if (::lstat(original.c_str(), &status) == 0)
        refuseRestore(trashed.trashedFile, "something is at " + original + " already");
    if (errno != ENOENT)
        refuseRestore(trashed.trashedFile, original + ": " + systemReason(errno));

    // Only a rename: across file systems it fails (EXDEV) rather than copy.
    const int error = renameAtNoReplace(AT_FDCWD, trashed.trashedFile, AT_FDCWD, original);
    if (error == EEXIST)
        refuseRestore(trashed.trashedFile, "something is at " + original + " already");
    if (error != 0)
        refuseRestore(trashed.trashedFile, original + ": " + systemReason(error));
    // Restored already; an info file left behind would only list a file no longer there.
    ::unlink(trashed.infoFile.c_str());
    return original;
}

} // namespace kelvara

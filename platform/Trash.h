// The desktop's trash as the freedesktop.org Trash rules lay it out, so the file
// managers and trash tools of the desktop list, restore and empty what we put there.
// A file goes to the trash of its own file system and is renamed into it: it is never
// copied, never deleted, and whatever goes wrong leaves it where it was.
#pragma once

#include "platform/Errors.h"

#include <string>

struct stat;

namespace kelvara {

// No trash could take the file; it is where it was.
class ETrashError : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

struct TrashPlace {
    std::string folder;    // holds files/ and info/; ends with a separator
    std::string topFolder; // the mount's top folder, for a trash there; empty for the home trash
};

// The trash a file would go to: $XDG_DATA_HOME/Trash for a file on the file system
// of the user's data folder, else $top/.Trash/$uid (when .Trash is a sticky folder and
// no link) or $top/.Trash-$uid. Creates nothing. Throws ETrashError when the file is
// missing or a folder, or its file system has no trash we may use.
TrashPlace trashPlaceFor(const std::string& path);
// The same for an absolute path whose folders hold no link, with the file's lstat status.
TrashPlace trashPlaceFor(const std::string& path, const struct stat& file);

struct TrashedFile {
    std::string infoFile;    // .../info/NAME.trashinfo
    std::string trashedFile; // .../files/NAME
};

// Moves the file (a link as the link) to the trash trashPlaceFor names, creating the
// trash's folders as needed. The info file (Path, DeletionDate) is created exclusively
// before the rename, so a run cut short leaves every moved file restorable; a name in
// use gets a number. Throws ETrashError and leaves the file where it was.
TrashedFile moveToTrash(const std::string& path);

// moveToTrash for a file checked through its folder's descriptor: folder is the folder of
// path (absolute, no link on the way; see openFolderWithoutLinks), file the status the
// check saw. The rename goes through folder, so a folder swapped for a link since cannot
// redirect it, and what lands in the trash must be file's device and inode: another file
// that took the name is put back (a rename that replaces nothing), its info file removed,
// and ETrashError thrown.
TrashedFile moveToTrashFrom(int folder, const std::string& path, const struct stat& file);

// Puts a file moveToTrash moved back where its info file says it was (Path=, percent-
// decoded; a top-folder trash's relative path is taken from that mount's top) by a rename,
// never a copy, then removes the info file. Gives back the restored path. Throws
// ETrashError, leaving everything as it was, when something is at that path already, its
// folder is gone, or the info file is not one of ours for that trashed file.
std::string restoreFromTrash(const TrashedFile& trashed);

} // namespace kelvara

// Moving files to the desktop's trash (the freedesktop.org trash: a "files" folder holding the
// file and an "info" folder holding NAME.trashinfo with its original path and deletion date),
// and putting them back.
#pragma once

#include <string>

namespace zelvaro {

struct TZVTrashEntry {
  std::string OriginalPath;  // absolute
  std::string TrashedPath;   // the file inside the trash's "files" folder
  std::string InfoPath;      // its .trashinfo
};

// The home trash: $XDG_DATA_HOME/Trash (~/.local/share/Trash), "" when HOME is not usable.
std::string ZVHomeTrashDir();

// Moves `path` into the trash. The home trash is used when it is on the file's file system;
// otherwise the file system's own $topdir/.Trash-$uid. A file is never copied: when no trash
// on its file system can be used, nothing happens and `error` says why. `trashDir` overrides
// the home trash (tests).
bool ZVMoveToTrash(const std::string& path, TZVTrashEntry& entry, std::string& error,
                   const std::string& trashDir = {});
// Moves a trashed file back to where it was (never over a file that exists there now) and
// removes its .trashinfo.
bool ZVRestoreFromTrash(const TZVTrashEntry& entry, std::string& error);

// Percent-encodes a path for the Path= line of a .trashinfo (RFC 2396: '/' and unreserved
// characters stay).
std::string ZVTrashInfoEscape(const std::string& path);

}  // namespace zelvaro

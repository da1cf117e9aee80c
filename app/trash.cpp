/*
 * Moves a regular file into a trash folder by rename or hard link and puts it back the same way.
 * ZVMoveToTrash picks the folder, first the home trash and then a per-user one at the top of the
 * file's own file system, and hands over to MoveInto. There ReserveInfo claims a free name by
 * creating the .trashinfo, and only then does the file move. ZVRestoreFromTrash reverses the move
 * from the TZVTrashEntry filled in on success. Failures come back as false with a text in error.
 */
#include "app/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace zelvaro {

namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

// rename() that never replaces an existing target (EEXIST instead).
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean that the file system or kernel lacks the flag, so the link() way below
  // is tried; other errors, EEXIST among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // A file system without the flag: a hard link fails on an existing target.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

// lstat does not follow symbolic links, so a link that points to a directory is refused too.
bool DirUsable(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// An existing directory is no error for create_directories, so repeated calls succeed. The chmod
// is needed because new directories get permissions that depend on the umask.
bool MakeDirs(const std::string& dir, mode_t mode) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  ::chmod(dir.c_str(), mode);
  return DirUsable(dir);
}

dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  // The -1 for a failed stat matches no real device, so the callers' comparisons then reject the
  // folder.
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The mount point of the file system `path` is on: the highest ancestor on the same device.
std::string TopDirOf(const std::string& path) {
  std::filesystem::path p = std::filesystem::path(path).parent_path();
  const dev_t dev = DeviceOf(p.string());
  // With a disk mounted at /mnt/usb, /mnt/usb/pics/a.jpg starts at /mnt/usb/pics, climbs to
  // /mnt/usb and stops there, since /mnt is on another device.
  while (p.has_parent_path() && p != p.root_path()) {
    std::filesystem::path up = p.parent_path();
    if (DeviceOf(up.string()) != dev) break;
    p = up;
  }
  return p.string();
}

std::string DeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Creates TRASH/info/NAME.trashinfo exclusively (O_EXCL reserves the name), trying NAME,
// "NAME.2", ...; returns the chosen name.
bool ReserveInfo(const std::string& trash, const std::string& name, const std::string& original, std::string& chosen,
                 std::string& infoPath, std::string& error) {
  const std::filesystem::path stem = std::filesystem::path(name).stem();
  const std::string ext = std::filesystem::path(name).extension().string();
  for (int n = 1; n < 10000; ++n) {
    // For photo.jpg the names tried are photo.jpg, photo.2.jpg, photo.3.jpg and so on; the number
    // goes before the extension.
    const std::string candidate = n == 1 ? name : stem.string() + "." + std::to_string(n) + ext;
    const std::string info = trash + "/info/" + candidate + ".trashinfo";
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name is worth another try; an error such as a missing permission would repeat
      // for each candidate.
      if (errno == EEXIST) continue;
      error = ErrnoText(errno);
      return false;
    }
    // A file of that name may still be in files/ without its info (left by another program).
    struct stat st {};
    if (::lstat((trash + "/files/" + candidate).c_str(), &st) == 0) {
      ::close(fd);
      ::unlink(info.c_str());
      continue;
    }
    const std::string text = "[Trash Info]\nPath=" + ZVTrashInfoEscape(original) + "\nDeletionDate=" + DeletionDate() + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved at once, because close() and unlink() may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(info.c_str());
      error = ErrnoText(e);
      return false;
    }
    chosen = candidate;
    infoPath = info;
    return true;
  }
  error = "too many files of that name in the trash";
  return false;
}

// The .trashinfo comes first because it reserves the name. If the rename then fails it is removed
// again, and entry stays untouched.
bool MoveInto(const std::string& trash, const std::string& absolute, TZVTrashEntry& entry, std::string& error) {
  std::string chosen, info;
  if (!ReserveInfo(trash, std::filesystem::path(absolute).filename().string(), absolute, chosen, info, error)) return false;
  const std::string target = trash + "/files/" + chosen;
  if (RenameNoReplace(absolute.c_str(), target.c_str()) != 0) {
    error = ErrnoText(errno);
    ::unlink(info.c_str());
    return false;
  }
  entry.OriginalPath = absolute;
  entry.TrashedPath = target;
  entry.InfoPath = info;
  return true;
}

}  // namespace

std::string ZVTrashInfoEscape(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The unsigned type keeps
  // c >> 4 within 0..15 for bytes above 127.
  for (unsigned char c : path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ZVHomeTrashDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/share/Trash";
}

bool ZVMoveToTrash(const std::string& path, TZVTrashEntry& entry, std::string& error, const std::string& trashDir) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) {
    error = ec.message();
    return false;
  }
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  // As lstat looked at the path itself, a symbolic link is refused here, like a folder.
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const std::string home = trashDir.empty() ? ZVHomeTrashDir() : trashDir;
  // The device is compared after the folders are made, since stat needs an existing path. A rename
  // cannot cross file systems, hence the test. Once this trash qualifies, a failure in MoveInto is
  // final and the second folder is not tried.
  if (!home.empty() && MakeDirs(home + "/files", 0700) && MakeDirs(home + "/info", 0700) &&
      DeviceOf(home) == st.st_dev) {
    return MoveInto(home, absolute, entry, error);
  }
  // The file system's own trash: $topdir/.Trash-$uid (the shared $topdir/.Trash needs the
  // sticky-bit checks; the freedesktop trash rules let every program use the per-user folder).
  const std::string top = TopDirOf(absolute);
  const std::string own = top + "/.Trash-" + std::to_string(::getuid());
  if (DeviceOf(top) == st.st_dev && MakeDirs(own + "/files", 0700) && MakeDirs(own + "/info", 0700) &&
      DeviceOf(own) == st.st_dev) {
    return MoveInto(own, absolute, entry, error);
  }
  error = "no trash on the file's file system";
  return false;
}

bool ZVRestoreFromTrash(const TZVTrashEntry& entry, std::string& error) {
  struct stat st {};
  if (::lstat(entry.OriginalPath.c_str(), &st) == 0) {
    error = "a file of that name exists again";
    return false;
  }
  // (RenameNoReplace also refuses when one appears in the meantime.)
  if (RenameNoReplace(entry.TrashedPath.c_str(), entry.OriginalPath.c_str()) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  ::unlink(entry.InfoPath.c_str());
  return true;
}

}  // namespace zelvaro

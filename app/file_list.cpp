/*
 * Builds the list of images to browse and moves a position through it. A folder is read into full
 * paths, filtered by name and sorted with ZVNaturalLess; TZVFileList then holds the paths, the
 * current index and a flag telling whether they came from a folder. The rule kept by every change
 * is that fIndex is -1 for an empty list and a valid position otherwise, so Current and
 * RemoveCurrent need to test only for a negative index. File system errors are taken as error
 * codes and leave a shorter or empty list.
 */
#include "app/file_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "io/registry.h"

namespace zelvaro {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the digit runs a[i..ie) and b[j..je) by value: leading zeros do not count; a longer
// run of significant digits is larger.
int CompareDigits(const std::string& a, size_t i, size_t ie, const std::string& b, size_t j, size_t je) {
  while (i < ie && a[i] == '0') ++i;
  while (j < je && b[j] == '0') ++j;
  // With the zeros gone, more digits mean a larger number, and equal lengths are settled by the
  // first digit that differs. No number is built, so a long run cannot overflow. "007" against
  // "10" becomes "7" against "10", one digit against two, hence -1.
  if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
  for (; i < ie; ++i, ++j)
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
  return 0;
}

}  // namespace

bool ZVNaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie])) ++ie;
      while (je < b.size() && IsDigit(b[je])) ++je;
      if (int c = CompareDigits(a, i, ie, b, j, je); c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const char ca = Fold(a[i]), cb = Fold(b[j]);
    // Compared as unsigned, so that bytes from 128 up, as in UTF-8 names, sort after ASCII even
    // where char is signed.
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i >= a.size();  // the shorter rest comes first
  // Pairs such as "IMG01" and "img1" get here. Identical names give false, as std::sort requires
  // of its comparison.
  return a < b;  // equal up to case and leading zeros: by bytes, for a stable total order
}

bool ZVIsBrowsableImage(const std::string& path) { return IsReadableFileName(path, false); }

std::string ZVFolderOf(const std::string& path) {
  std::filesystem::path p(path);
  std::filesystem::path parent = p.parent_path();
  // A bare "a.png" has an empty parent and gives ".", which can be listed like any folder;
  // "/a.png" gives "/".
  return parent.empty() ? std::string(".") : parent.string();
}

std::string ZVNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::vector<std::string> ZVListFolderImages(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> found;  // name, path
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    // An error part way through ends the walk but keeps the names found so far.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code fe;
    // This test follows symbolic links: a link to an image is listed, a dangling link or a
    // subfolder is not.
    if (!it->is_regular_file(fe) || fe) continue;
    if (!ZVIsBrowsableImage(name)) continue;
    found.emplace_back(name, it->path().string());
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return ZVNaturalLess(x.first, y.first); });
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

void TZVFileList::OpenFile(const std::string& path) {
  const std::string folder = ZVFolderOf(path);
  std::vector<std::string> files = ZVListFolderImages(folder);
  const std::string name = ZVNameOf(path);
  std::error_code ec;
  auto same = [&](const std::string& f) {
    // The name is tested first, so another link to the same file under a different name does not
    // match, and the disk is asked only about a name that fits.
    return ZVNameOf(f) == name && std::filesystem::equivalent(f, path, ec);
  };
  auto it = std::find_if(files.begin(), files.end(), same);
  if (it == files.end()) {
    // Not a listed image (unknown extension, hidden, unreadable folder): it still comes first in
    // its place by name, so the user sees what was opened.
    const std::string full = (std::filesystem::path(folder) / name).string();
    // The search must use the order the list was sorted in, by name and not by whole path. Opening
    // "img5.xyz" beside "img2.png" and "img10.png" puts it at index 1.
    auto pos = std::lower_bound(files.begin(), files.end(), full,
                                [](const std::string& x, const std::string& y) { return ZVNaturalLess(ZVNameOf(x), ZVNameOf(y)); });
    it = files.insert(pos, full);
  }
  // The index is worked out before the move, while files still owns the elements. The members
  // change only from here on, so `path` may refer to an entry of the old list.
  const auto index = static_cast<int32_t>(it - files.begin());
  fFiles = std::move(files);
  fIndex = index;
  fFromFolder = true;
}

void TZVFileList::OpenFolder(const std::string& folder) {
  fFiles = ZVListFolderImages(folder);
  fIndex = fFiles.empty() ? -1 : 0;
  fFromFolder = true;
}

void TZVFileList::OpenArguments(const std::vector<std::string>& args) {
  std::error_code ec;
  if (args.empty()) {
    Clear();
    return;
  }
  if (args.size() == 1) {
    if (std::filesystem::is_directory(args[0], ec)) {
      OpenFolder(args[0]);
    } else {
      // A path that does not exist is no directory either, so it ends up here and is still listed
      // by name.
      OpenFile(args[0]);
    }
    return;
  }
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (std::filesystem::is_directory(a, ec)) {
      std::vector<std::string> inner = ZVListFolderImages(a);
      files.insert(files.end(), inner.begin(), inner.end());
    } else {
      files.push_back(a);
    }
  }
  SetFiles(std::move(files));
}

void TZVFileList::SetFiles(std::vector<std::string> files, int32_t index) {
  fFiles = std::move(files);
  // The empty case is split off because std::clamp needs its upper bound to be no less than its
  // lower one, and Count() - 1 would be -1.
  fIndex = fFiles.empty() ? -1 : std::clamp<int32_t>(index, 0, Count() - 1);
  fFromFolder = false;
}

void TZVFileList::Clear() {
  fFiles.clear();
  fIndex = -1;
  fFromFolder = false;
}

const std::string& TZVFileList::Current() const {
  static const std::string kNone;
  return fIndex < 0 ? kNone : fFiles[static_cast<size_t>(fIndex)];
}

bool TZVFileList::Go(int32_t index) {
  if (index < 0 || index >= Count()) return false;
  fIndex = index;
  return true;
}

int32_t TZVFileList::Neighbour(int32_t delta) const {
  if (fIndex < 0) return -1;
  // Added in 64 bits, so a very large delta cannot wrap round into a valid index.
  const int64_t i = int64_t{fIndex} + delta;
  return i < 0 || i >= Count() ? -1 : static_cast<int32_t>(i);
}

std::string TZVFileList::RemoveCurrent() {
  if (fIndex < 0) return {};
  std::string removed = fFiles[static_cast<size_t>(fIndex)];
  fFiles.erase(fFiles.begin() + fIndex);
  // After the erase the same index already names the following entry. With three entries, removing
  // index 1 leaves index 1 on the old third one; removing index 2 leaves two entries and moves the
  // position to 1.
  if (fFiles.empty()) {
    fIndex = -1;
  } else if (fIndex >= Count()) {
    fIndex = Count() - 1;
  }
  return removed;
}

void TZVFileList::Insert(int32_t index, const std::string& path) {
  // Count() itself is allowed and appends. Passing the index read before RemoveCurrent together
  // with the path it returned restores the old order.
  const int32_t at = std::clamp<int32_t>(index, 0, Count());
  fFiles.insert(fFiles.begin() + at, path);
  fIndex = at;
}

}  // namespace zelvaro

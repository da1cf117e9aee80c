// The list of images the viewer browses: the readable images of a folder in natural name order,
// or the files named on the command line, with a current position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvaro {

// Natural order of file names: runs of digits compare by their value ("img2" < "img10"), the
// rest by ASCII letters without case; names equal so far are ordered by their bytes.
bool ZVNaturalLess(const std::string& a, const std::string& b);

// True when the name's extension belongs to a format the registry can read.
bool ZVIsBrowsableImage(const std::string& path);

// The regular files of `folder` that ZVIsBrowsableImage accepts, as full paths in natural order
// of their names. Hidden files (a leading '.') are left out. Empty when the folder cannot be read.
std::vector<std::string> ZVListFolderImages(const std::string& folder);

// The folder part of a path ("." for a bare name).
std::string ZVFolderOf(const std::string& path);
// The name part of a path.
std::string ZVNameOf(const std::string& path);

class TZVFileList {
 public:
  // The readable images of the file's folder, positioned on the file (the file is listed even
  // when its extension is not a known one, so that what the user opened is always shown).
  void OpenFile(const std::string& path);
  // The folder's images, positioned on the first.
  void OpenFolder(const std::string& folder);
  // What the command line names: one file -> its folder; one folder -> the folder; several ->
  // the files as given, each folder among them expanded in place. Positioned on the first.
  void OpenArguments(const std::vector<std::string>& args);
  // Exactly these paths.
  void SetFiles(std::vector<std::string> files, int32_t index = 0);
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(fFiles.size()); }
  bool Empty() const { return fFiles.empty(); }
  // -1 when empty.
  int32_t Index() const { return fIndex; }
  const std::string& Current() const;
  const std::string& At(int32_t index) const { return fFiles.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Files() const { return fFiles; }
  // True when the list came from a folder (single file or folder opened), so that new files
  // of that folder may be picked up again.
  bool FromFolder() const { return fFromFolder; }

  // Moves the position; false (unchanged) when `index` is out of range.
  bool Go(int32_t index);
  bool Next() { return Go(fIndex + 1); }
  bool Previous() { return Go(fIndex - 1); }
  bool First() { return Go(0); }
  bool Last() { return Go(Count() - 1); }
  // The index `delta` steps from the current one, or -1 beyond the ends.
  int32_t Neighbour(int32_t delta) const;

  // Removes the current entry; the position stays on the entry that follows (the new last one
  // when the removed entry was last). Returns the removed path.
  std::string RemoveCurrent();
  // Puts `path` back at `index` (clamped) and makes it current.
  void Insert(int32_t index, const std::string& path);

 private:
  std::vector<std::string> fFiles;
  int32_t fIndex = -1;
  bool fFromFolder = false;
};

}  // namespace zelvaro

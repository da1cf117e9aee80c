// TZVFileBuffer: the store of file-backed images. The pixels live in a temporary file (or,
// without disk, in a memory stream); rows are fetched into buffers with Map and written back
// with UnMap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/stream.h"
#include "image/bitmap.h"

namespace zelvaro {

class TZVFileBuffer {
 public:
  TZVFileBuffer() = default;
  ~TZVFileBuffer();
  TZVFileBuffer(const TZVFileBuffer&) = delete;
  TZVFileBuffer& operator=(const TZVFileBuffer&) = delete;

  // Deletes a previous store and creates one of `inSize` bytes. With useDisk a temporary file
  // "<TempPath>/<descriptor>-XXXXXXXX.tmp" (O_EXCL, mode 0600, removed when closed) is created
  // in the settings' TempPath (empty: the system temporary folder) and its space is reserved,
  // so a later write-back cannot fail for lack of space. False when that is not possible.
  bool AllocateFile(int64_t inSize, const std::string& descriptor, bool useDisk);
  // Changes the size of the store (keeping the first bytes).
  bool ReAllocateFile(int64_t newSize);
  // A buffer of inSize bytes holding the bytes at inPos when access holds zvdRead (zero
  // otherwise). nullptr when the range lies outside the store or no buffer can be had.
  uint8_t* Map(int64_t inPos, int64_t inSize, TZVDataAccess access);
  // Writes the buffer back when its access holds zvdWrite, then forgets and frees it.
  void UnMap(const void* ptr);
  // Unmaps the most recent entry until none is left.
  void UnMapAll();
  bool IsAllocated() const { return file_ != nullptr || mem_ != nullptr; }
  // Unmaps all, closes the store and deletes the file.
  void DeAllocate();
  // Copies inSize bytes from inPos of this store to the start of dest's store (or to a
  // stream at its position).
  bool CopyTo(TZVFileBuffer& dest, int64_t inPos, int64_t inSize);
  bool CopyTo(TZVStream& dest, int64_t inPos, int64_t inSize);
  // Copies size bytes from the stream's position to destPos of this store.
  bool CopyFrom(int64_t destPos, TZVStream& source, int64_t size);

  // Direct positional I/O on the store (bulk operations).
  bool ReadAt(int64_t pos, void* buffer, int64_t count);
  bool WriteAt(int64_t pos, const void* buffer, int64_t count);

  int64_t Size() const { return size_; }
  const std::string& FileName() const { return fileName_; }
  int32_t MappedCount() const { return static_cast<int32_t>(mapped_.size()); }
  // Sticky: a write-back of a fetched buffer failed (the data of that row is lost).
  bool WriteFailed() const { return writeFailed_; }

 private:
  struct Mapped {
    int64_t pos;
    int64_t size;
    std::unique_ptr<uint8_t[]> buffer;
    TZVDataAccess access;
  };
  std::unique_ptr<uint8_t[]> TakeBuffer(int64_t size);
  std::unique_ptr<TZVTempFile> file_;
  std::unique_ptr<TZVMemoryStream> mem_;
  std::string fileName_;
  int64_t size_ = 0;
  std::vector<Mapped> mapped_;
  // One spare buffer, so the working row of a file-backed image is not reallocated per row.
  std::unique_ptr<uint8_t[]> spare_;
  int64_t spareSize_ = 0;
  bool writeFailed_ = false;
};

}  // namespace zelvaro

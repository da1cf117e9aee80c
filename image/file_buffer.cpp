/*
 * Gives out byte ranges of a store that lives either in a temporary file or in a memory stream.
 * Map copies a range into a heap buffer and records it in mapped_; UnMap finds that record by its
 * pointer, writes the buffer back if it was mapped for writing, and forgets it. Until then ReadAt,
 * WriteAt and the copy routines work on the store itself and do not see changes made in a mapped
 * buffer. Resizing or closing unmaps everything first, which ends the life of the pointers Map
 * returned.
 */
#include "image/file_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/platform.h"
#include "core/stream.h"
#include "image/bitmap_internal.h"

namespace zelvaro {

TZVFileBuffer::~TZVFileBuffer() { DeAllocate(); }

// The old store is dropped before the new one is tried, so a failed call leaves no store and a
// size of 0.
bool TZVFileBuffer::AllocateFile(int64_t inSize, const std::string& descriptor, bool useDisk) {
  DeAllocate();
  if (inSize < 0) return false;
  try {
    if (useDisk) {
      auto file = TZVTempFile::Create(bitmap_internal::SettingTempPath(), descriptor);
      if (!file) return false;
      if (!file->Reserve(inSize)) return false;  // the file is removed when `file` dies
      fileName_ = file->FileName();
      file_ = std::move(file);
    } else {
      auto mem = std::make_unique<TZVMemoryStream>();
      if (!mem->SetSize(inSize)) return false;
      mem_ = std::move(mem);
    }
  } catch (...) {
    file_.reset();
    mem_.reset();
    fileName_.clear();
    return false;
  }
  size_ = inSize;
  // Reset only here, so a write-back that fails while DeAllocate unmaps still shows in WriteFailed
  // after closing.
  writeFailed_ = false;
  return true;
}

bool TZVFileBuffer::ReAllocateFile(int64_t newSize) {
  if (!IsAllocated() || newSize < 0) return false;
  // Must come before the resize: after shrinking, WriteAt would refuse buffers that lie beyond the
  // new end.
  UnMapAll();
  bool ok = file_ ? file_->Reserve(newSize) : mem_->SetSize(newSize);
  if (ok) size_ = newSize;
  return ok;
}

bool TZVFileBuffer::ReadAt(int64_t pos, void* buffer, int64_t count) {
  // Comparing count with size_ - pos avoids an overflow in pos + count. With size_ 100 and pos 90,
  // a count of 10 passes and 11 is refused.
  if (pos < 0 || count < 0 || pos > size_ || count > size_ - pos) return false;
  if (count == 0) return true;
  if (file_) return file_->ReadAt(pos, buffer, count);
  if (mem_) {
    std::memcpy(buffer, mem_->Memory() + pos, static_cast<size_t>(count));
    return true;
  }
  return false;
}

bool TZVFileBuffer::WriteAt(int64_t pos, const void* buffer, int64_t count) {
  if (pos < 0 || count < 0 || pos > size_ || count > size_ - pos) return false;
  if (count == 0) return true;
  if (file_) return file_->WriteAt(pos, buffer, count);
  if (mem_) {
    std::memcpy(mem_->Memory() + pos, buffer, static_cast<size_t>(count));
    return true;
  }
  return false;
}

std::unique_ptr<uint8_t[]> TZVFileBuffer::TakeBuffer(int64_t size) {
  if (spare_ && spareSize_ == size) {
    spareSize_ = 0;
    return std::move(spare_);
  }
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
}

uint8_t* TZVFileBuffer::Map(int64_t inPos, int64_t inSize, TZVDataAccess access) {
  if (!IsAllocated() || inPos < 0 || inSize <= 0 || inPos > size_ || inSize > size_ - inPos) return nullptr;
  auto buf = TakeBuffer(inSize);
  if (!buf) return nullptr;
  if (access.Contains(zvdRead)) {
    if (!ReadAt(inPos, buf.get(), inSize)) std::memset(buf.get(), 0, static_cast<size_t>(inSize));
  } else {
    // The buffer may be the spare with an earlier range's bytes, and UnMap writes back the whole
    // buffer, not just the bytes the caller set.
    std::memset(buf.get(), 0, static_cast<size_t>(inSize));
  }
  // Moving the unique_ptr, now or when mapped_ grows, does not move the heap block, so this
  // address stays valid until UnMap.
  uint8_t* p = buf.get();
  try {
    mapped_.push_back(Mapped{inPos, inSize, std::move(buf), access});
  } catch (...) {
    return nullptr;
  }
  return p;
}

void TZVFileBuffer::UnMap(const void* ptr) {
  if (!ptr) return;
  for (size_t i = mapped_.size(); i-- > 0;) {
    Mapped& m = mapped_[i];
    if (m.buffer.get() != ptr) continue;
    if (m.access.Contains(zvdWrite) && !WriteAt(m.pos, m.buffer.get(), m.size)) writeFailed_ = true;
    // Keeps the larger buffer as the spare; a smaller one is freed by the erase below. TakeBuffer
    // reuses it only for exactly the same size.
    if (!spare_ || m.size >= spareSize_) {
      spare_ = std::move(m.buffer);
      spareSize_ = m.size;
    }
    mapped_.erase(mapped_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Runs from newest to oldest, so where writable ranges overlap, the oldest mapping is written last
// and its bytes remain.
void TZVFileBuffer::UnMapAll() {
  while (!mapped_.empty()) UnMap(mapped_.back().buffer.get());
}

void TZVFileBuffer::DeAllocate() {
  // Write-back needs the open store and the old size_, and it may refill spare_, so this comes
  // before all the resets.
  UnMapAll();
  file_.reset();  // closing removes the file
  mem_.reset();
  fileName_.clear();
  size_ = 0;
  spare_.reset();
  spareSize_ = 0;
}

bool TZVFileBuffer::CopyTo(TZVFileBuffer& dest, int64_t inPos, int64_t inSize) {
  // A destination that is too small is refused before anything is written. The source range is
  // only checked chunk by chunk in ReadAt, so a later failure leaves a partial copy.
  if (inSize < 0 || inSize > dest.size_) return false;
  constexpr int64_t kChunk = int64_t{1} << 20;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(std::min(kChunk, std::max<int64_t>(inSize, 1)))]);
  if (!buf) return false;
  for (int64_t done = 0; done < inSize;) {
    int64_t n = std::min(kChunk, inSize - done);
    if (!ReadAt(inPos + done, buf.get(), n) || !dest.WriteAt(done, buf.get(), n)) return false;
    done += n;
  }
  return true;
}

bool TZVFileBuffer::CopyTo(TZVStream& dest, int64_t inPos, int64_t inSize) {
  if (inSize < 0) return false;
  constexpr int64_t kChunk = int64_t{1} << 20;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(std::min(kChunk, std::max<int64_t>(inSize, 1)))]);
  if (!buf) return false;
  for (int64_t done = 0; done < inSize;) {
    int64_t n = std::min(kChunk, inSize - done);
    if (!ReadAt(inPos + done, buf.get(), n) || !dest.WriteBuffer(buf.get(), n)) return false;
    done += n;
  }
  return true;
}

// The store must already be large enough, as WriteAt does not extend it; a refused chunk has by
// then been consumed from the source.
bool TZVFileBuffer::CopyFrom(int64_t destPos, TZVStream& source, int64_t size) {
  if (size < 0) return false;
  constexpr int64_t kChunk = int64_t{1} << 20;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(std::min(kChunk, std::max<int64_t>(size, 1)))]);
  if (!buf) return false;
  for (int64_t done = 0; done < size;) {
    int64_t n = std::min(kChunk, size - done);
    if (!source.ReadBuffer(buf.get(), n) || !WriteAt(destPos + done, buf.get(), n)) return false;
    done += n;
  }
  return true;
}

}  // namespace zelvaro

/*
 * Byte streams over memory, a fixed block, a stdio file, or another stream with read-ahead. The
 * base class turns partial Read and Write calls into exact-length transfers, and typed integer and
 * float access is built on those. Failure travels through return values: a short count, false, or
 * -1 from a seek; only the file constructor throws. The read-ahead stream borrows its source,
 * repositions it before filling and hands the position back when destroyed, so the source must
 * outlive it.
 */
#include "core/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/exception.h"

namespace zelvaro {

// ---- TZVStream -------------------------------------------------------------------------

int64_t TZVStream::Size() {
  // Measures by seeking to the end and back, so it needs a seekable stream.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

bool TZVStream::SetSize(int64_t) { return false; }

bool TZVStream::WriteSpans(const TZVWriteSpan* spans, int64_t count) {
  // Stops at the first span that fails; the spans before it stay written.
  for (int64_t i = 0; i < count; ++i)
    if (!WriteBuffer(spans[i].data, spans[i].size)) return false;
  return true;
}

bool TZVStream::Preallocate(int64_t) { return false; }

int64_t TZVStream::Remaining() {
  int64_t pos = Position();
  int64_t size = Size();
  // A failed position query or a position beyond the end counts as nothing left: size 10 at
  // position 12 gives 0, not -2.
  return (pos < 0 || size < pos) ? 0 : size - pos;
}

bool TZVStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Read may deliver less than asked, so it is repeated until the count is met or nothing more
  // comes.
  while (done < count) {
    int64_t n = Read(p + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  if (done < count) {
    // The missing tail is zeroed so the caller never sees stale bytes. Asking for 8 with 5 left
    // yields 5 data bytes, 3 zeros and false, and the position has still moved by 5.
    std::memset(p + done, 0, static_cast<size_t>(count - done));
    return false;
  }
  return true;
}

bool TZVStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0) return false;
  auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t n = Write(p + done, count - done);
    // A zero count must end the loop too, or a full fixed block would keep it spinning forever.
    if (n <= 0) break;
    done += n;
  }
  return done == count;
}

bool TZVStream::Skip(int64_t count) {
  if (count < 0) return false;
  if (count == 0) return true;
  // Tested before seeking because the memory and file seeks accept positions past the end. A
  // refused skip leaves the position unchanged.
  if (count > Remaining()) return false;
  return Seek(count, soCurrent) >= 0;
}

bool TZVStream::ReadU8(uint8_t& v) { return ReadBuffer(&v, 1); }
bool TZVStream::ReadI8(int8_t& v) { return ReadBuffer(&v, 1); }

// A short read sets v to 0 instead of a value made from the bytes that did arrive. Signed variants
// share the unsigned loaders and get their sign from the cast: bytes FF FE read big-endian load as
// 0xFFFE and become -2.
#define ZV_READ_INT(Name, Type, N, Load)      \
  bool TZVStream::Name(Type& v) {             \
    uint8_t b[N];                             \
    bool ok = ReadBuffer(b, N);               \
    v = ok ? static_cast<Type>(Load(b)) : 0;  \
    return ok;                                \
  }
ZV_READ_INT(ReadU16LE, uint16_t, 2, LoadU16LE)
ZV_READ_INT(ReadU16BE, uint16_t, 2, LoadU16BE)
ZV_READ_INT(ReadI16LE, int16_t, 2, LoadU16LE)
ZV_READ_INT(ReadI16BE, int16_t, 2, LoadU16BE)
ZV_READ_INT(ReadU32LE, uint32_t, 4, LoadU32LE)
ZV_READ_INT(ReadU32BE, uint32_t, 4, LoadU32BE)
ZV_READ_INT(ReadI32LE, int32_t, 4, LoadU32LE)
ZV_READ_INT(ReadI32BE, int32_t, 4, LoadU32BE)
ZV_READ_INT(ReadU64LE, uint64_t, 8, LoadU64LE)
ZV_READ_INT(ReadU64BE, uint64_t, 8, LoadU64BE)
#undef ZV_READ_INT

bool TZVStream::ReadF32LE(float& v) {
  uint32_t u;
  bool ok = ReadU32LE(u);
  // Copies the bit pattern, as a pointer cast would break the aliasing rules. After a failed read
  // u is 0, so v becomes 0.0.
  std::memcpy(&v, &u, 4);
  return ok;
}
bool TZVStream::ReadF32BE(float& v) {
  uint32_t u;
  bool ok = ReadU32BE(u);
  std::memcpy(&v, &u, 4);
  return ok;
}
bool TZVStream::ReadF64LE(double& v) {
  uint64_t u;
  bool ok = ReadU64LE(u);
  std::memcpy(&v, &u, 8);
  return ok;
}
bool TZVStream::ReadF64BE(double& v) {
  uint64_t u;
  bool ok = ReadU64BE(u);
  std::memcpy(&v, &u, 8);
  return ok;
}

bool TZVStream::WriteU8(uint8_t v) { return WriteBuffer(&v, 1); }
bool TZVStream::WriteU16LE(uint16_t v) {
  uint8_t b[2];
  StoreU16LE(b, v);
  return WriteBuffer(b, 2);
}
bool TZVStream::WriteU16BE(uint16_t v) {
  uint8_t b[2];
  StoreU16BE(b, v);
  return WriteBuffer(b, 2);
}
bool TZVStream::WriteU32LE(uint32_t v) {
  uint8_t b[4];
  StoreU32LE(b, v);
  return WriteBuffer(b, 4);
}
bool TZVStream::WriteU32BE(uint32_t v) {
  uint8_t b[4];
  StoreU32BE(b, v);
  return WriteBuffer(b, 4);
}
bool TZVStream::WriteU64LE(uint64_t v) {
  // Low half first, each half little-endian, gives eight little-endian bytes. If the second half
  // fails, the first four bytes remain written.
  return WriteU32LE(static_cast<uint32_t>(v)) && WriteU32LE(static_cast<uint32_t>(v >> 32));
}
bool TZVStream::WriteU64BE(uint64_t v) {
  return WriteU32BE(static_cast<uint32_t>(v >> 32)) && WriteU32BE(static_cast<uint32_t>(v));
}
bool TZVStream::WriteF32LE(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return WriteU32LE(u);
}
bool TZVStream::WriteF64LE(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return WriteU64LE(u);
}

int64_t TZVStream::CopyFrom(TZVStream& src, int64_t count) {
  // Zero or a negative count means everything from the source's current position to its end.
  if (count <= 0) count = src.Remaining();
  // Blocks are capped at 1 MiB, so memory use doesn't grow with the amount copied.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t done = 0;
  while (done < count) {
    int64_t want = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
    int64_t got = src.Read(buf.data(), want);
    if (got <= 0) break;
    // On this exit the source has already moved past a block that the result does not count.
    if (!WriteBuffer(buf.data(), got)) break;
    done += got;
  }
  return done;
}

// ---- TZVMemoryStream -------------------------------------------------------------------

int64_t TZVMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(data_.size());
  if (count <= 0 || pos_ >= size) return 0;
  int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TZVMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing after a seek past the end zero-fills the gap: with size 4 and position 10, writing 2
  // bytes gives size 12 with bytes 4 to 9 zero.
  if (pos_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

int64_t TZVMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : static_cast<int64_t>(data_.size());
  int64_t np = base + offset;
  if (np < 0) return -1;
  pos_ = np;
  return pos_;
}

bool TZVMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) return false;
  data_.resize(static_cast<size_t>(newSize));
  // Shrinking pulls the position back to the new end; growing adds zero bytes and leaves it alone.
  if (pos_ > newSize) pos_ = newSize;
  return true;
}

std::vector<uint8_t> TZVMemoryStream::TakeData() {
  pos_ = 0;
  return std::move(data_);
}

void TZVMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  pos_ = 0;
}

// ---- TZVMemStream ----------------------------------------------------------------------

TZVMemStream::TZVMemStream(const void* block, int64_t size)
    : block_(static_cast<uint8_t*>(const_cast<void*>(block))),
      size_(block && size > 0 ? size : 0),
      writable_(false) {}

// The block is not copied, so it must outlive the stream. A null block or a non-positive size
// becomes size 0, which makes Read and Write return before they touch the pointer.
TZVMemStream::TZVMemStream(void* block, int64_t size, bool writable)
    : block_(static_cast<uint8_t*>(block)), size_(block && size > 0 ? size : 0), writable_(writable) {}

int64_t TZVMemStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, block_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TZVMemStream::Write(const void* buffer, int64_t count) {
  if (!writable_ || count <= 0 || pos_ >= size_) return 0;
  // The block cannot grow: 5 bytes written at position 8 of 10 store 2 and return 2, and
  // WriteBuffer then reports failure on its next round.
  int64_t n = std::min(count, size_ - pos_);
  std::memcpy(block_ + pos_, buffer, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TZVMemStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
  int64_t np = base + offset;
  if (np < 0) return -1;
  pos_ = np;
  return pos_;
}

// ---- TZVFileStream ---------------------------------------------------------------------

TZVFileStream::TZVFileStream(const std::string& fileName, TFileMode mode) {
  if (!OpenImpl(fileName, mode)) throw EInOutError("Cannot open file \"" + fileName + "\"");
}

// Reports failure as nullptr where the constructor throws.
std::unique_ptr<TZVFileStream> TZVFileStream::Open(const std::string& fileName, TFileMode mode) {
  std::unique_ptr<TZVFileStream> s(new TZVFileStream());
  if (!s->OpenImpl(fileName, mode)) return nullptr;
  return s;
}

bool TZVFileStream::OpenImpl(const std::string& fileName, TFileMode mode) {
  // fmCreate empties an existing file; modes other than fmOpenRead and fmCreate need the file to
  // exist and open it for reading and writing.
  const char* m = mode == fmOpenRead ? "rb" : mode == fmCreate ? "w+b" : "r+b";
  file_ = std::fopen(fileName.c_str(), m);
  if (!file_) return false;
  if (mode != fmCreate) {
    // Refuse directories: fopen succeeds on them for reading on Linux.
    struct stat st{};
    if (::fstat(::fileno(file_), &st) != 0 || S_ISDIR(st.st_mode)) {
      std::fclose(file_);
      // Cleared so the destructor, which runs when Open drops the object, does not close the file
      // twice.
      file_ = nullptr;
      return false;
    }
  }
  // Must come before any other operation on the file, as setvbuf requires.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  fileName_ = fileName;
  return true;
}

TZVFileStream::~TZVFileStream() {
  if (file_) std::fclose(file_);
}

int64_t TZVFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int64_t TZVFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
}

int64_t TZVFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // A pure position query keeps the stdio buffer. It therefore does not count as the repositioning
  // stdio requires between a read and a following write.
  if (origin == soCurrent && offset == 0) return ::ftello(file_);
  if (::fseeko(file_, offset, whence) != 0) return -1;
  return ::ftello(file_);
}

int64_t TZVFileStream::Size() {
  // fstat sees only what has reached the descriptor, so buffered writes go out first.
  std::fflush(file_);
  struct stat st{};
  if (::fstat(::fileno(file_), &st) != 0) return 0;
  return st.st_size;
}

bool TZVFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) return false;
  // Buffered bytes written out after the truncation could lengthen the file again.
  std::fflush(file_);
  return ::ftruncate(::fileno(file_), newSize) == 0;
}

bool TZVFileStream::Preallocate(int64_t size) {
  if (size <= 0) return false;
  std::fflush(file_);
  // Reserves disk space without changing what Size reports.
  return ::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, 0, size) == 0;
}

// Past the stdio buffer: positional gathered writes of up to 1024 spans from the stream's position,
// then the stdio position is set after them.
bool TZVFileStream::WriteSpans(const TZVWriteSpan* spans, int64_t count) {
  // Checked up front so that a bad span fails before anything is written.
  for (int64_t i = 0; i < count; ++i)
    if (spans[i].size < 0) return false;
  // pwritev bypasses stdio, so earlier buffered writes must reach the file first.
  if (std::fflush(file_) != 0) return false;
  const off_t start = ::ftello(file_);
  // Without a position, as on a pipe, the spans go through the ordinary sequential path.
  if (start < 0) return TZVStream::WriteSpans(spans, count);
  off_t pos = start;
  constexpr int kMaxSpans = 1024;
  iovec iov[kMaxSpans];
  int64_t i = 0, done = 0;  // span i has `done` bytes written
  bool ok = true;
  for (;;) {
    // Also steps over empty spans, so span i has bytes left below and n is at least 1.
    while (i < count && done == spans[i].size) {
      ++i;
      done = 0;
    }
    if (i == count) break;
    int n = 0;
    for (int64_t k = i; k < count && n < kMaxSpans; ++k) {
      const int64_t skip = k == i ? done : 0;
      if (spans[k].size == skip) continue;
      iov[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(spans[k].data) + skip);
      iov[n].iov_len = static_cast<size_t>(spans[k].size - skip);
      ++n;
    }
    const ssize_t w = ::pwritev(::fileno(file_), iov, n, pos);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    pos += w;
    // Spreads the written bytes over the spans. With spans of 100 and 50 and w = 120, the first is
    // finished and done becomes 20 in the second, where the next round resumes.
    for (int64_t left = w; left > 0;) {
      const int64_t k = std::min(left, spans[i].size - done);
      done += k;
      left -= k;
      if (done == spans[i].size) {
        ++i;
        done = 0;
      }
    }
  }
  // pwritev does not move the file offset. After a failure too, the position is set behind the
  // bytes that were written.
  if (::fseeko(file_, pos, SEEK_SET) != 0) return false;
  return ok;
}

bool TZVFileStream::Flush() { return std::fflush(file_) == 0; }

// ---- TZVBufferedReadStream -------------------------------------------------------------

TZVBufferedReadStream::TZVBufferedReadStream(TZVStream& source, int32_t blockSize, bool relative)
    : source_(source), relative_(relative) {
  buf_.resize(static_cast<size_t>(std::max<int32_t>(blockSize, 16)));
  int64_t srcPos = source_.Position();
  int64_t srcSize = source_.Size();
  // In relative mode the source's current position becomes 0: a source at 100 of 250 gives base
  // 100 and size 150.
  if (relative_) {
    base_ = std::max<int64_t>(srcPos, 0);
    size_ = std::max<int64_t>(srcSize - base_, 0);
    pos_ = 0;
  } else {
    base_ = 0;
    size_ = srcSize;
    pos_ = srcPos;
  }
}

// Puts the source where the reader stood logically, not after the bytes read ahead.
TZVBufferedReadStream::~TZVBufferedReadStream() { source_.SetPosition(base_ + pos_); }

bool TZVBufferedReadStream::Fill() {
  // The window is emptied first, so a failed fill cannot leave old bytes to be served for the new
  // position.
  bufStart_ = pos_;
  bufLen_ = 0;
  if (pos_ >= size_) return false;
  if (!source_.SetPosition(base_ + pos_)) return false;
  int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size()), size_ - pos_);
  int64_t got = 0;
  while (got < want) {
    int64_t n = source_.Read(buf_.data() + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  bufLen_ = got;
  return got > 0;
}

int64_t TZVBufferedReadStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && pos_ < size_) {
    if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
      // Large reads bypass the buffer.
      if (count - done >= static_cast<int64_t>(buf_.size())) {
        // The buffer and its window stay as they were, so seeking back into them still works.
        if (!source_.SetPosition(base_ + pos_)) break;
        int64_t n = source_.Read(out + done, std::min(count - done, size_ - pos_));
        if (n <= 0) break;
        done += n;
        pos_ += n;
        continue;
      }
      if (!Fill()) break;
    }
    // With a window of 4096 bytes starting at 4096, position 5000 gives offset 904 and at most
    // 3192 bytes this round.
    int64_t off = pos_ - bufStart_;
    int64_t n = std::min(count - done, bufLen_ - off);
    std::memcpy(out + done, buf_.data() + off, static_cast<size_t>(n));
    done += n;
    pos_ += n;
  }
  return done;
}

int64_t TZVBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
  int64_t np = base + offset;
  if (np < 0) return -1;
  // Only the logical position moves; the next Read decides whether the buffer still covers it.
  pos_ = np;
  return pos_;
}

}  // namespace zelvaro

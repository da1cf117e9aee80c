// Seekable byte streams with explicit little/big-endian readers and writers.
//
// Every read reports how much it got: the typed readers return false on a short read and
// never leave garbage in their output (it is zeroed). TZVReader adds a sticky failure flag
// for decoders that read many fields in a row and check once.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zelvaro {

enum TSeekOrigin : int32_t { soBeginning, soCurrent, soEnd };

// One piece of a gathered write (TZVStream::WriteSpans).
struct TZVWriteSpan {
  const void* data;
  int64_t size;
};

class TZVStream {
 public:
  virtual ~TZVStream() = default;

  // Reads up to `count` bytes; returns how many were read (0 at the end or on error).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or -1 when the stream cannot seek there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // Changes the size; false when the stream cannot.
  virtual bool SetSize(int64_t newSize);
  // Hint before a large write: reserves storage for the first `size` bytes without changing
  // the size. False when the stream does not support it (nothing happens then).
  virtual bool Preallocate(int64_t size);

  int64_t Position() { return Seek(0, soCurrent); }
  bool SetPosition(int64_t pos) { return pos >= 0 && Seek(pos, soBeginning) == pos; }
  // Bytes between the position and the end (never negative).
  int64_t Remaining();

  // Exact reads and writes: false unless all `count` bytes moved. A short read zero-fills the rest.
  bool ReadBuffer(void* buffer, int64_t count);
  bool WriteBuffer(const void* buffer, int64_t count);
  // Writes the spans one after the other: false unless all their bytes moved. File streams hand
  // them to the system in few calls; the default writes them one at a time.
  virtual bool WriteSpans(const TZVWriteSpan* spans, int64_t count);
  // Skips `count` bytes forward; false when that passes the end.
  bool Skip(int64_t count);

  bool ReadU8(uint8_t& v);
  bool ReadI8(int8_t& v);
  bool ReadU16LE(uint16_t& v);
  bool ReadU16BE(uint16_t& v);
  bool ReadI16LE(int16_t& v);
  bool ReadI16BE(int16_t& v);
  bool ReadU32LE(uint32_t& v);
  bool ReadU32BE(uint32_t& v);
  bool ReadI32LE(int32_t& v);
  bool ReadI32BE(int32_t& v);
  bool ReadU64LE(uint64_t& v);
  bool ReadU64BE(uint64_t& v);
  bool ReadF32LE(float& v);
  bool ReadF32BE(float& v);
  bool ReadF64LE(double& v);
  bool ReadF64BE(double& v);

  bool WriteU8(uint8_t v);
  bool WriteU16LE(uint16_t v);
  bool WriteU16BE(uint16_t v);
  bool WriteU32LE(uint32_t v);
  bool WriteU32BE(uint32_t v);
  bool WriteU64LE(uint64_t v);
  bool WriteU64BE(uint64_t v);
  bool WriteI16LE(int16_t v) { return WriteU16LE(static_cast<uint16_t>(v)); }
  bool WriteI16BE(int16_t v) { return WriteU16BE(static_cast<uint16_t>(v)); }
  bool WriteI32LE(int32_t v) { return WriteU32LE(static_cast<uint32_t>(v)); }
  bool WriteI32BE(int32_t v) { return WriteU32BE(static_cast<uint32_t>(v)); }
  bool WriteF32LE(float v);
  bool WriteF64LE(double v);
  bool WriteString(const std::string& s) { return WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }

  // Copies `count` bytes (all that remain when count <= 0) from `src`; returns bytes copied.
  int64_t CopyFrom(TZVStream& src, int64_t count);
};

// Decoding helpers over memory (no alignment assumptions).
inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t LoadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU32LE(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t LoadU32BE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t LoadU64LE(const uint8_t* p) { return LoadU32LE(p) | (uint64_t{LoadU32LE(p + 4)} << 32); }
inline uint64_t LoadU64BE(const uint8_t* p) { return (uint64_t{LoadU32BE(p)} << 32) | LoadU32BE(p + 4); }
inline void StoreU16LE(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline void StoreU16BE(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); }
inline void StoreU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// A stream over a growable memory block it owns.
class TZVMemoryStream : public TZVStream {
 public:
  TZVMemoryStream() = default;
  explicit TZVMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  bool SetSize(int64_t newSize) override;

  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t> TakeData();
  void Clear();

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// A stream over a memory block that the caller keeps owning. It never grows: writes stop at
// the end of the block. A null block or size 0 is an empty stream.
class TZVMemStream : public TZVStream {
 public:
  TZVMemStream(const void* block, int64_t size);   // read-only
  TZVMemStream(void* block, int64_t size, bool writable);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  const uint8_t* Memory() const { return block_; }

 private:
  uint8_t* block_;
  int64_t size_;
  bool writable_;
  int64_t pos_ = 0;
};

enum TFileMode : int32_t {
  fmOpenRead,       // existing file, read only (others may read)
  fmOpenWrite,      // existing file, write only
  fmOpenReadWrite,  // existing file, read and write
  fmCreate,         // new or truncated file, read and write
};

// A buffered file stream with 64-bit positions.
class TZVFileStream : public TZVStream {
 public:
  // Throws EInOutError when the file cannot be opened.
  TZVFileStream(const std::string& fileName, TFileMode mode);
  ~TZVFileStream() override;
  // Returns nullptr instead of throwing.
  static std::unique_ptr<TZVFileStream> Open(const std::string& fileName, TFileMode mode);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t newSize) override;
  bool Preallocate(int64_t size) override;
  bool WriteSpans(const TZVWriteSpan* spans, int64_t count) override;
  bool Flush();
  const std::string& FileName() const { return fileName_; }

 private:
  TZVFileStream() = default;
  bool OpenImpl(const std::string& fileName, TFileMode mode);
  std::FILE* file_ = nullptr;
  std::string fileName_;
};

// A read-only stream over another stream that reads ahead in blocks of a fixed size.
// When `relative`, its positions count from the wrapped stream's position at creation.
// On destruction the wrapped stream is left at the position this stream reached.
class TZVBufferedReadStream : public TZVStream {
 public:
  TZVBufferedReadStream(TZVStream& source, int32_t blockSize, bool relative);
  ~TZVBufferedReadStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  TZVStream& Source() { return source_; }

 private:
  bool Fill();
  TZVStream& source_;
  bool relative_;
  int64_t base_ = 0;     // source position that is position 0 here
  int64_t size_ = 0;     // size seen from here
  int64_t pos_ = 0;      // logical position, relative to base_
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0; // logical position of buf_[0]
  int64_t bufLen_ = 0;
};

// A reader with a sticky failure flag: after any short read every value is 0 and Ok() is
// false. Decoders read a run of fields and check once.
class TZVReader {
 public:
  explicit TZVReader(TZVStream& s) : s_(s) {}
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  TZVStream& Stream() { return s_; }
  int64_t Position() { return s_.Position(); }
  int64_t Remaining() { return s_.Remaining(); }
  bool Seek(int64_t pos) { return Check(s_.SetPosition(pos)); }
  bool Skip(int64_t n) { return Check(s_.Skip(n)); }
  bool Bytes(void* out, int64_t n) { return Check(s_.ReadBuffer(out, n)); }

  uint8_t U8() { uint8_t v = 0; Check(s_.ReadU8(v)); return v; }
  uint16_t U16LE() { uint16_t v = 0; Check(s_.ReadU16LE(v)); return v; }
  uint16_t U16BE() { uint16_t v = 0; Check(s_.ReadU16BE(v)); return v; }
  uint32_t U32LE() { uint32_t v = 0; Check(s_.ReadU32LE(v)); return v; }
  uint32_t U32BE() { uint32_t v = 0; Check(s_.ReadU32BE(v)); return v; }
  uint64_t U64LE() { uint64_t v = 0; Check(s_.ReadU64LE(v)); return v; }
  uint64_t U64BE() { uint64_t v = 0; Check(s_.ReadU64BE(v)); return v; }
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t I32BE() { return static_cast<int32_t>(U32BE()); }
  uint16_t U16(bool bigEndian) { return bigEndian ? U16BE() : U16LE(); }
  uint32_t U32(bool bigEndian) { return bigEndian ? U32BE() : U32LE(); }
  uint64_t U64(bool bigEndian) { return bigEndian ? U64BE() : U64LE(); }

 private:
  bool Check(bool good) {
    if (!good) ok_ = false;
    return ok_;
  }
  TZVStream& s_;
  bool ok_ = true;
};

}  // namespace zelvaro

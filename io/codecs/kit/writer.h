// The writing twin of core's TZVReader: a sticky failure flag, so an encoder writes a run of
// fields and checks once. Little and big endian. With a buffer size the bytes go to the stream
// in blocks of that size (an encoder writing many small fields then makes few stream calls);
// Position, Seek and Flush account for the buffered bytes, and the destructor flushes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"

namespace zelvaro {

class TZVWriter {
 public:
  explicit TZVWriter(TZVStream& s, int64_t bufferBytes = 0) : s_(s), block_(bufferBytes > 0 ? bufferBytes : 0) {
    if (block_ > 0) buf_.reserve(static_cast<size_t>(block_));
  }
  ~TZVWriter() { Flush(); }
  TZVWriter(const TZVWriter&) = delete;
  TZVWriter& operator=(const TZVWriter&) = delete;

  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  TZVStream& Stream() {
    Flush();
    return s_;
  }
  // The stream position after the bytes written so far.
  int64_t Position() {
    Flush();
    return s_.Position();
  }
  bool Seek(int64_t pos) {
    Flush();
    return ok_ && Check(s_.SetPosition(pos));
  }
  // Hands the buffered bytes to the stream.
  bool Flush() {
    if (ok_ && !buf_.empty()) Check(s_.WriteBuffer(buf_.data(), static_cast<int64_t>(buf_.size())));
    buf_.clear();
    return ok_;
  }

  bool Bytes(const void* data, int64_t n) {
    if (!ok_ || n <= 0) return ok_;
    if (block_ == 0) return Check(s_.WriteBuffer(data, n));
    if (static_cast<int64_t>(buf_.size()) + n > block_ && !Flush()) return false;
    if (n >= block_) return Check(s_.WriteBuffer(data, n));
    const auto* b = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), b, b + n);
    return true;
  }
  bool String(const std::string& s) { return Bytes(s.data(), static_cast<int64_t>(s.size())); }
  bool Zeros(int64_t n) {
    static const uint8_t kZero[256] = {};
    while (ok_ && n > 0) {
      const int64_t k = n < 256 ? n : 256;
      Bytes(kZero, k);
      n -= k;
    }
    return ok_;
  }
  bool U8(uint8_t v) { return Bytes(&v, 1); }
  bool U16LE(uint16_t v) { return Le(v, 2); }
  bool U32LE(uint32_t v) { return Le(v, 4); }
  bool U64LE(uint64_t v) { return Le(v, 8); }
  bool U16BE(uint16_t v) { return Be(v, 2); }
  bool U32BE(uint32_t v) { return Be(v, 4); }
  bool U64BE(uint64_t v) { return Be(v, 8); }
  bool I16LE(int16_t v) { return U16LE(static_cast<uint16_t>(v)); }
  bool I32LE(int32_t v) { return U32LE(static_cast<uint32_t>(v)); }
  bool I16BE(int16_t v) { return U16BE(static_cast<uint16_t>(v)); }
  bool I32BE(int32_t v) { return U32BE(static_cast<uint32_t>(v)); }
  bool U16(uint16_t v, bool bigEndian) { return bigEndian ? U16BE(v) : U16LE(v); }
  bool U32(uint32_t v, bool bigEndian) { return bigEndian ? U32BE(v) : U32LE(v); }

 private:
  bool Le(uint64_t v, int n) {
    uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return Bytes(b, n);
  }
  bool Be(uint64_t v, int n) {
    uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    return Bytes(b, n);
  }
  bool Check(bool good) {
    if (!good) ok_ = false;
    return ok_;
  }
  TZVStream& s_;
  int64_t block_;
  std::vector<uint8_t> buf_;
  bool ok_ = true;
};

}  // namespace zelvaro

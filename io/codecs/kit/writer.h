// The writing twin of core's TZVReader: a sticky failure flag, so an encoder writes a run of
// fields and checks once. Little and big endian.
#pragma once

#include <cstdint>
#include <string>

#include "core/stream.h"

namespace zelvaro {

class TZVWriter {
 public:
  explicit TZVWriter(TZVStream& s) : s_(s) {}
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  TZVStream& Stream() { return s_; }
  int64_t Position() { return s_.Position(); }
  bool Seek(int64_t pos) { return Check(s_.SetPosition(pos)); }

  bool Bytes(const void* data, int64_t n) { return ok_ && Check(s_.WriteBuffer(data, n)); }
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
  bool ok_ = true;
};

}  // namespace zelvaro

// Encoders for test fixtures: LZW (both bit orders), Deflate and PackBits.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace zelvaro::test {

// ---- An LZW encoder for the tests -----------------------------------------------------------
// Codes go out with the width the decoder will read them at: the decoder adds a string after
// every code but the first after a Clear and widens when its next free code reaches 511, 1023,
// 2047 (new style) or 512, 1024, 2048 (old style).
class TLzwWriter {
 public:
  explicit TLzwWriter(bool oldStyle) : old_(oldStyle) {}
  void Code(uint32_t code) {
    if (old_) {
      acc_ |= uint64_t{code} << have_;
      have_ += width_;
      while (have_ >= 8) {
        out.push_back(static_cast<uint8_t>(acc_));
        acc_ >>= 8;
        have_ -= 8;
      }
    } else {
      acc_ = (acc_ << width_) | code;
      have_ += width_;
      while (have_ >= 8) {
        out.push_back(static_cast<uint8_t>(acc_ >> (have_ - 8)));
        have_ -= 8;
      }
    }
    if (code == 256) {
      free_ = 258;
      width_ = 9;
      first_ = true;
      return;
    }
    if (!first_ && free_ < 4096) {
      ++free_;
      const uint32_t limit = old_ ? (1u << width_) : (1u << width_) - 1;
      if (free_ >= limit && width_ < 12) ++width_;
    }
    first_ = false;
  }
  void Flush() {
    if (have_ > 0) {
      if (old_) out.push_back(static_cast<uint8_t>(acc_));
      else out.push_back(static_cast<uint8_t>(acc_ << (8 - have_)));
    }
    have_ = 0;
    acc_ = 0;
  }
  std::vector<uint8_t> out;

 private:
  bool old_;
  uint64_t acc_ = 0;
  int have_ = 0;
  int width_ = 9;
  uint32_t free_ = 258;
  bool first_ = true;
};

inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& in, bool oldStyle, bool endCode = true) {
  TLzwWriter w(oldStyle);
  std::map<std::pair<int, int>, int> dict;
  int next = 258;
  w.Code(256);
  int cur = -1;
  for (uint8_t c : in) {
    if (cur < 0) {
      cur = c;
      continue;
    }
    auto it = dict.find({cur, c});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    w.Code(static_cast<uint32_t>(cur));
    if (next < 4093) {
      dict[{cur, c}] = next++;
    } else {
      w.Code(256);
      dict.clear();
      next = 258;
    }
    cur = c;
  }
  if (cur >= 0) w.Code(static_cast<uint32_t>(cur));
  if (endCode) w.Code(257);
  w.Flush();
  return w.out;
}

inline std::vector<uint8_t> DeflateEncode(const std::vector<uint8_t>& in, int level = 6) {
  std::vector<uint8_t> z(compressBound(in.size()));
  uLongf n = z.size();
  if (compress2(z.data(), &n, in.data(), in.size(), level) != Z_OK) return {};
  z.resize(n);
  return z;
}

// Literal runs only (valid PackBits, not the shortest).
inline std::vector<uint8_t> PackBitsEncode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    const size_t n = std::min<size_t>(128, in.size() - i);
    size_t lit = 1;
    while (lit < n && !(i + lit + 2 < in.size() && in[i + lit] == in[i + lit + 1] && in[i + lit] == in[i + lit + 2])) ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(i + lit));
    i += lit;
  }
  return out;
}

}  // namespace zelvaro::test

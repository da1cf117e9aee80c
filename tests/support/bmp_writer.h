// Writes small BMP files for tests: 24-bit from a pixel function, 1-bit black and white. The
// bytes are laid out by hand (BITMAPFILEHEADER + BITMAPINFOHEADER, bottom-up rows padded to
// four bytes), independent of the codec under test.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zelvaro::test {

struct TRGBPixel {
  uint8_t r, g, b;
};

inline void PutLE(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline std::vector<uint8_t> BmpHeaders(int32_t w, int32_t h, int bits, uint32_t paletteBytes, uint32_t imageBytes) {
  std::vector<uint8_t> v;
  const uint32_t offset = 14 + 40 + paletteBytes;
  v.push_back('B');
  v.push_back('M');
  PutLE(v, offset + imageBytes, 4);
  PutLE(v, 0, 4);
  PutLE(v, offset, 4);
  PutLE(v, 40, 4);
  PutLE(v, static_cast<uint32_t>(w), 4);
  PutLE(v, static_cast<uint32_t>(h), 4);
  PutLE(v, 1, 2);
  PutLE(v, static_cast<uint32_t>(bits), 2);
  PutLE(v, 0, 4);  // BI_RGB
  PutLE(v, imageBytes, 4);
  PutLE(v, 2835, 4);
  PutLE(v, 2835, 4);
  PutLE(v, bits <= 8 ? (1u << bits) : 0u, 4);
  PutLE(v, 0, 4);
  return v;
}

// A 24-bit BMP; returns the file size.
inline size_t WriteBmp24(const std::string& path, int32_t w, int32_t h,
                         const std::function<TRGBPixel(int32_t x, int32_t y)>& pixel) {
  const uint32_t rowLen = (static_cast<uint32_t>(w) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> v = BmpHeaders(w, h, 24, 0, rowLen * static_cast<uint32_t>(h));
  for (int32_t y = h - 1; y >= 0; --y) {
    size_t start = v.size();
    for (int32_t x = 0; x < w; ++x) {
      TRGBPixel p = pixel(x, y);
      v.push_back(p.b);
      v.push_back(p.g);
      v.push_back(p.r);
    }
    while (v.size() - start < rowLen) v.push_back(0);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  return v.size();
}

// A 1-bit BMP (palette black, white); `on(x, y)` true = white. Returns the file size.
inline size_t WriteBmp1(const std::string& path, int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& on) {
  const uint32_t rowLen = (static_cast<uint32_t>(w) + 31) / 32 * 4;
  std::vector<uint8_t> v = BmpHeaders(w, h, 1, 8, rowLen * static_cast<uint32_t>(h));
  PutLE(v, 0x00000000, 4);
  PutLE(v, 0x00FFFFFF, 4);
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(rowLen, 0);
    for (int32_t x = 0; x < w; ++x)
      if (on(x, y)) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    v.insert(v.end(), row.begin(), row.end());
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  return v.size();
}

}  // namespace zelvaro::test

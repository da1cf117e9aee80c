// Icons and cursors built byte by byte for the ICO codec's tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "io/codecs/codec_test_util.h"

namespace zelvaro::test {

// Assembles icon and cursor files in memory, with multi-byte values stored low byte first. A TDib
// describes one image, DibBytes serialises it, EntryOf wraps the result in a directory entry, and
// IconFile joins the entries into a complete file. Nothing is validated, so header sizes and
// offsets can disagree with the data; non-empty pixel and mask vectors must still hold width x
// height values.
inline void U16(TBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void U32(TBytes& b, uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}

// A bitmap entry: `pixels` holds one value a pixel, top row first (an index for bits <= 8, else
// 0xAARRGGBB), `andMask` one 0/1 a pixel (empty: no mask stored), the palette 0x00RRGGBB.
struct TDib {
  TDib(int32_t w, int32_t h, int32_t z, std::vector<uint32_t> pal = {}, std::vector<uint32_t> px = {},
       std::vector<uint8_t> mask = {})
      : width(w), height(h), bits(z), palette(std::move(pal)), pixels(std::move(px)), andMask(std::move(mask)) {}
  int32_t width = 0, height = 0, bits = 0;
  std::vector<uint32_t> palette;
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> andMask;
  // The two overrides change only the header; row layout still follows width and height.
  int32_t headerHeight = 0;  // 0: 2 x height
  int32_t headerWidth = 0;   // 0: width
};

inline TBytes DibBytes(const TDib& d) {
  TBytes b;
  U32(b, 40);
  U32(b, static_cast<uint32_t>(d.headerWidth ? d.headerWidth : d.width));
  // The stored height counts the colour rows plus the mask rows, hence the doubling.
  U32(b, static_cast<uint32_t>(d.headerHeight ? d.headerHeight : 2 * d.height));
  U16(b, 1);
  U16(b, static_cast<uint32_t>(d.bits));
  for (int i = 0; i < 6; ++i) U32(b, 0);
  for (uint32_t c : d.palette) U32(b, c);
  // Rows are padded to 4 bytes: 33 pixels at 1 bit take 8.
  const size_t stride = ((static_cast<size_t>(d.width) * d.bits + 31) / 32) * 4;
  for (int32_t y = d.height - 1; y >= 0; --y) {
    TBytes row(stride, 0);
    for (int32_t x = 0; x < d.width && !d.pixels.empty(); ++x) {
      const uint32_t v = d.pixels[static_cast<size_t>(y) * d.width + x];
      if (d.bits <= 8) {
        const int32_t bit = x * d.bits;
        // Leftmost pixel goes in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        // Values must fit the depth or they spill into neighbours.
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - d.bits - bit % 8));
      } else {
        // Writes blue, green, red, then alpha at 32 bits; 24 bits drop the alpha.
        for (int k = 0; k < d.bits / 8; ++k) row[x * (d.bits / 8) + k] = static_cast<uint8_t>(v >> (8 * k));
      }
    }
    Append(b, row);
  }
  if (!d.andMask.empty()) {
    const size_t mstride = ((static_cast<size_t>(d.width) + 31) / 32) * 4;
    for (int32_t y = d.height - 1; y >= 0; --y) {
      TBytes row(mstride, 0);
      for (int32_t x = 0; x < d.width; ++x)
        if (d.andMask[static_cast<size_t>(y) * d.width + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      Append(b, row);
    }
  }
  return b;
}

struct TEntry {
  uint8_t width = 0, height = 0, colors = 0, reserved = 0;
  uint16_t planes = 1, bitCount = 0;
  TBytes data;
  int64_t offset = -1;  // -1: where the data lands
};

// type 1 icon, 2 cursor.
inline TBytes IconFile(uint16_t type, const std::vector<TEntry>& entries) {
  TBytes b;
  U16(b, 0);
  U16(b, type);
  U16(b, static_cast<uint32_t>(entries.size()));
  // Data follows the 6-byte header and 16 bytes per entry, so two entries put it at 38.
  uint32_t at = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const TEntry& e : entries) {
    b.push_back(e.width);
    b.push_back(e.height);
    b.push_back(e.colors);
    b.push_back(e.reserved);
    U16(b, e.planes);
    U16(b, e.bitCount);
    U32(b, static_cast<uint32_t>(e.data.size()));
    U32(b, e.offset >= 0 ? static_cast<uint32_t>(e.offset) : at);
    // Advances even when an entry overrides its offset, because the data is still appended in
    // order.
    at += static_cast<uint32_t>(e.data.size());
  }
  for (const TEntry& e : entries) Append(b, e.data);
  return b;
}

inline TEntry EntryOf(const TDib& d) {
  TEntry e;
  // A width of 256 becomes 0, which is how the format stores it.
  e.width = static_cast<uint8_t>(d.width);
  e.height = static_cast<uint8_t>(d.height);
  e.bitCount = static_cast<uint16_t>(d.bits);
  e.data = DibBytes(d);
  return e;
}

}  // namespace zelvaro::test

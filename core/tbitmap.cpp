/*
 * Keeps a picture in one byte vector of DWORD-aligned rows and converts single pixels between that
 * layout and 0x00BBGGRR. The pixel format fixes the bits per pixel and so the row length, which is
 * why a format change rebuilds the colour table and then reallocates. Reading and writing a pixel
 * both find the row through ScanLine and then switch on the format, with 1, 4 and 8 bits going
 * through the colour table.
 */
#include "core/tbitmap.h"

#include <algorithm>
#include <new>

namespace zelvaro {

int32_t BitsPerPixelOf(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit:
    case pfDevice: return 32;
    default: return 0;
  }
}

bool TBitmap::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  int64_t bpp = BitsPerPixel();
  // Rounds the row up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
  // 8 units, so 32 bytes.
  int64_t rowLen = ((int64_t{width} * bpp + 31) / 32) * 4;
  int64_t total = rowLen * height;
  bits_.clear();
  if (total > kMaxBytes) {
    width_ = height_ = 0;
    rowLen_ = 0;
    return false;
  }
  try {
    bits_.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    width_ = height_ = 0;
    rowLen_ = 0;
    return false;
  }
  width_ = width;
  height_ = height;
  rowLen_ = rowLen;
  return true;
}

bool TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == pfCustom) pf = pf24bit;
  pf_ = pf;
  DefaultColorTable();
  // Needs the new pf_, since the row length follows from it. Even with unchanged dimensions the
  // rows come back zeroed.
  return SetSize(width_, height_);
}

void TBitmap::DefaultColorTable() {
  int bpp = BitsPerPixel();
  colors_.clear();
  if (bpp > 8) return;
  int n = 1 << bpp;
  colors_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Spreads the entries evenly over 0..255: of 16 entries, number 5 becomes 5 * 255 / 15 = 85.
    auto v = static_cast<Byte>(n == 1 ? 0 : i * 255 / (n - 1));
    colors_[static_cast<size_t>(i)] = TRGBA{v, v, v, 0};
  }
}

void TBitmap::SetColorTable(const std::vector<TRGBA>& colors) {
  colors_.assign(colors.begin(), colors.begin() + std::min<size_t>(colors.size(), 256));
}

TColor TBitmap::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
  const uint8_t* row = ScanLine(y);
  auto fromTable = [&](uint32_t i) -> TColor {
    // SetColorTable accepts short tables, so a stored index can lie past the end; it reads as
    // black.
    if (i >= colors_.size()) return clBlack;
    const TRGBA& c = colors_[i];
    return RGBColor(c.r, c.g, c.b);
  };
  switch (pf_) {
    // The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts by 7 - 2 = 5.
    case pf1bit: return fromTable((row[x >> 3] >> (7 - (x & 7))) & 1);
    case pf4bit: return fromTable((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4));
    case pf8bit: return fromTable(row[x]);
    case pf15bit: {
      uint16_t v = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
      // Repeats the top bits in the gap, so 31 becomes 255 and 16 becomes 128 | 4 = 132.
      auto e = [](int c) { return static_cast<Byte>((c << 3) | (c >> 2)); };
      return RGBColor(e((v >> 10) & 31), e((v >> 5) & 31), e(v & 31));
    }
    case pf16bit: {
      uint16_t v = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
      auto e5 = [](int c) { return static_cast<Byte>((c << 3) | (c >> 2)); };
      auto e6 = [](int c) { return static_cast<Byte>((c << 2) | (c >> 4)); };
      return RGBColor(e5((v >> 11) & 31), e6((v >> 5) & 63), e5(v & 31));
    }
    case pf24bit: return RGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return RGBColor(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  }
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* row = ScanLine(y);
  // Only the low 24 bits count, so system colours have to go through ColorToRGB first.
  Byte r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  // Smallest squared distance wins and a tie stays with the lower index; an empty table gives 0.
  auto nearest = [&]() -> uint8_t {
    int best = 0;
    int bestD = 1 << 30;
    for (size_t i = 0; i < colors_.size(); ++i) {
      int dr = colors_[i].r - r, dg = colors_[i].g - g, db = colors_[i].b - b;
      int d = dr * dr + dg * dg + db * db;
      if (d < bestD) { bestD = d; best = static_cast<int>(i); }
    }
    return static_cast<uint8_t>(best);
  };
  switch (pf_) {
    case pf1bit: {
      uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
      if (nearest() & 1) row[x >> 3] |= m;
      else row[x >> 3] &= static_cast<uint8_t>(~m);
      break;
    }
    case pf4bit: {
      uint8_t v = nearest() & 15;
      uint8_t& p = row[x >> 1];
      // Two pixels share the byte, so the neighbour's nibble is masked out and kept.
      p = (x & 1) ? static_cast<uint8_t>((p & 0xF0) | v) : static_cast<uint8_t>((p & 0x0F) | (v << 4));
      break;
    }
    case pf8bit: row[x] = nearest(); break;
    case pf15bit: {
      // The low bits are lost: red 200 is stored as 25 and Pixel returns it as 206.
      uint16_t v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case pf16bit: {
      uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case pf24bit: row[3 * x] = b; row[3 * x + 1] = g; row[3 * x + 2] = r; break;
    default: row[4 * x] = b; row[4 * x + 1] = g; row[4 * x + 2] = r; row[4 * x + 3] = 0; break;
  }
}

}  // namespace zelvaro

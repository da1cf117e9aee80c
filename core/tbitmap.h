// The toolkit bitmap: a device-independent pixel buffer with the classic layout
// (1, 4, 8, 15, 16, 24 or 32 bits per pixel, DWORD-aligned rows stored bottom-up, an optional
// colour table). The image model can keep its rows in one, and the toolkit's canvas
// (toolkit/canvas.h) draws into one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace zelvaro {

enum TPixelFormat : int32_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Bits per pixel of a toolkit pixel format (pfDevice is 32 here; pfCustom is 0).
int32_t BitsPerPixelOf(TPixelFormat pf);

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int32_t width, int32_t height, TPixelFormat pf) { SetPixelFormat(pf); SetSize(width, height); }
  virtual ~TBitmap() = default;
  TBitmap(const TBitmap&) = default;
  TBitmap& operator=(const TBitmap&) = default;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TPixelFormat PixelFormat() const { return pf_; }
  int32_t BitsPerPixel() const { return BitsPerPixelOf(pf_); }
  // Bytes per row: ((Width * bpp + 31) / 32) * 4, computed in 64 bits.
  int64_t RowLen() const { return rowLen_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  // Resizing and format changes drop the contents (new memory is zero-filled). Both return
  // false, leaving an empty bitmap, when the size cannot be allocated.
  bool SetSize(int32_t width, int32_t height);
  bool SetWidth(int32_t w) { return SetSize(w, height_); }
  bool SetHeight(int32_t h) { return SetSize(width_, h); }
  bool SetPixelFormat(TPixelFormat pf);

  // Row `y` (0 = top). Rows are stored bottom-up, so ScanLine(y+1) is below ScanLine(y) in
  // memory. y must be in 0..Height-1.
  uint8_t* ScanLine(int32_t y) { return bits_.data() + static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(rowLen_); }
  const uint8_t* ScanLine(int32_t y) const {
    return bits_.data() + static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(rowLen_);
  }
  uint8_t* Bits() { return bits_.data(); }
  const uint8_t* Bits() const { return bits_.data(); }
  int64_t ImageSize() const { return static_cast<int64_t>(bits_.size()); }

  // Colour table for 1, 4 and 8 bits (at most 256 entries; new tables are grey ramps,
  // 1 bit: black and white).
  const std::vector<TRGBA>& ColorTable() const { return colors_; }
  void SetColorTable(const std::vector<TRGBA>& colors);

  // Pixel access in 0x00BBGGRR, for any format (slow; for tests and single pixels).
  TColor Pixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, TColor c);

  // Maximum bytes one bitmap may take (guards against absurd sizes).
  static constexpr int64_t kMaxBytes = int64_t{1} << 34;

 private:
  void DefaultColorTable();
  int32_t width_ = 0, height_ = 0;
  TPixelFormat pf_ = pf24bit;
  int64_t rowLen_ = 0;
  std::vector<uint8_t> bits_;
  std::vector<TRGBA> colors_;
};

}  // namespace zelvaro

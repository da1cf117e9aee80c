/*
 * Keeps one 24-bit bitmap in which a view is composed and copies parts of it to a canvas or into
 * an image. SetSize allocates the pixels, points fImage at them again and fills them through
 * Canvas(), so both ways in reach the same memory. The copying methods first cut the requested
 * rectangle to the bitmap; those that alter pixels work in a temporary bitmap and leave the buffer
 * as it was.
 */
#include "view/back_buffer.h"

#include <algorithm>
#include <cstring>

#include "core/system_info.h"
#include "view/paint_background.h"

namespace zelvaro {

TZVBackBuffer::TZVBackBuffer() {
  fBitmap.SetPixelFormat(pf24bit);
  SetSize(10, 10, clBtnFace);
}

TCanvas& TZVBackBuffer::Canvas() {
  // Bound again on each call, since SetSize may have changed the bitmap's size; the clip passed is
  // the whole buffer.
  fCanvas.Bind(&fBitmap, {0, 0}, Rect(0, 0, fBitmap.Width(), fBitmap.Height()));
  return fCanvas;
}

bool TZVBackBuffer::SetSize(Integer width, Integer height, TColor fill) {
  width = std::max(1, width);
  height = std::max(1, height);
  // An unchanged size returns here without filling: the old pixels stay and `fill` is ignored.
  if (width == fBitmap.Width() && height == fBitmap.Height() && fBitmap.PixelFormat() == pf24bit) return false;
  if (fBitmap.PixelFormat() != pf24bit) fBitmap.SetPixelFormat(pf24bit);
  if (!fBitmap.SetSize(width, height)) fBitmap.SetSize(1, 1);
  // The image has to be attached again once the bitmap's storage may have changed, before anyone
  // draws through Image().
  fImage.EncapsulateTBitmap(&fBitmap, false);
  ZVFillSolid(Canvas(), Rect(0, 0, fBitmap.Width(), fBitmap.Height()), fill);
  return true;
}

namespace {

// The 4 x 4 ordered-dither thresholds, 0..15.
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// v quantised to `bits` bits with threshold t (0..15) and expanded back to 8 bits.
inline uint8_t Quantise(uint8_t v, int bits, int t) {
  // With v = 100 and 5 bits, scaled is 194, which is level 12 and 2/16: thresholds 0 and 1 give
  // level 13 (106), the others level 12 (98).
  const int levels = (1 << bits) - 1;
  // Position between two levels in 1/16 steps; round up when above the threshold.
  const int scaled = v * levels * 16 / 255;
  int q = scaled >> 4;
  if ((scaled & 15) > t) ++q;
  if (q > levels) q = levels;
  return static_cast<uint8_t>(q * 255 / levels);
}

}  // namespace

void TZVBackBuffer::CopyTo(TCanvas& dest, const TRect& rc, TZVBufferCopyMode mode, Integer screenBits) const {
  const TRect r = IntersectRect(rc, Rect(0, 0, fBitmap.Width(), fBitmap.Height()));
  if (r.IsEmpty()) return;
  if (mode == zvbcPlain || screenBits >= 24) {
    dest.CopyRect(r, fBitmap, r);
    return;
  }
  // Quantise a copy of the rectangle, then copy that.
  int rb = 5, gb = 6, bb = 5;
  if (screenBits == 15) gb = 5;
  if (screenBits <= 8) rb = 3, gb = 3, bb = 2;
  TBitmap tmp(r.Width(), r.Height(), pf24bit);
  for (Integer y = r.Top; y < r.Bottom; ++y) {
    const uint8_t* s = fBitmap.ScanLine(y) + static_cast<size_t>(r.Left) * 3;
    uint8_t* d = tmp.ScanLine(y - r.Top);
    for (Integer x = r.Left; x < r.Right; ++x, s += 3, d += 3) {
      // The threshold depends on buffer coordinates, not on the rectangle, so parts painted
      // separately join without a seam.
      const int t = kBayer4[y & 3][x & 3];
      d[0] = Quantise(s[0], bb, t);
      d[1] = Quantise(s[1], gb, t);
      d[2] = Quantise(s[2], rb, t);
    }
  }
  dest.CopyRect(r, tmp, Rect(0, 0, r.Width(), r.Height()));
}

void TZVBackBuffer::CopyDarkenedOutside(TCanvas& dest, const TRect& rc, const TRect& keep) const {
  const TRect r = IntersectRect(rc, Rect(0, 0, fBitmap.Width(), fBitmap.Height()));
  if (r.IsEmpty()) return;
  TBitmap tmp(r.Width(), r.Height(), pf24bit);
  for (Integer y = r.Top; y < r.Bottom; ++y) {
    const uint8_t* s = fBitmap.ScanLine(y) + static_cast<size_t>(r.Left) * 3;
    uint8_t* d = tmp.ScanLine(y - r.Top);
    const bool rowIn = y >= keep.Top && y < keep.Bottom;
    for (Integer x = r.Left; x < r.Right; ++x, s += 3, d += 3) {
      const bool in = rowIn && x >= keep.Left && x < keep.Right;
      for (int k = 0; k < 3; ++k) d[k] = in ? s[k] : static_cast<uint8_t>(s[k] >> 1);
    }
  }
  dest.CopyRect(r, tmp, Rect(0, 0, r.Width(), r.Height()));
}

void TZVBackBuffer::DrawTo(TCanvas& dest, const TZVRectangle& area) const {
  if (area.width <= 0 || area.height <= 0) return;
  const TRect src = Rect(area.x, area.y, area.x + area.width, area.y + area.height);
  const TRect s = IntersectRect(src, Rect(0, 0, fBitmap.Width(), fBitmap.Height()));
  if (s.IsEmpty()) return;
  // With area.x = -5 the buffer's column 0 lands at column 5 of `dest`, and the columns before it
  // are not painted.
  dest.CopyRect(Rect(s.Left - area.x, s.Top - area.y, s.Right - area.x, s.Bottom - area.y), fBitmap, s);
}

bool TZVBackBuffer::DrawTo(TZVBitmap& dest, const TZVRectangle& area) {
  if (area.width <= 0 || area.height <= 0) return false;
  if (!dest.Allocate(area.width, area.height, zv24RGB, 0.0)) return false;
  // Computed in 64 bits so that x + width cannot wrap before it is cut to the buffer.
  const int64_t x0 = std::max<int64_t>(area.x, 0), x1 = std::min<int64_t>(int64_t{area.x} + area.width, fBitmap.Width());
  const int64_t y0 = std::max<int64_t>(area.y, 0), y1 = std::min<int64_t>(int64_t{area.y} + area.height, fBitmap.Height());
  // No overlap still counts as success, with `dest` as Allocate left it.
  if (x0 >= x1 || y0 >= y1) return true;
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* d = dest.Scanline(static_cast<int32_t>(y - area.y));
    if (d == nullptr) continue;
    std::memcpy(d + static_cast<size_t>(x0 - area.x) * 3, fBitmap.ScanLine(static_cast<int32_t>(y)) + static_cast<size_t>(x0) * 3,
                static_cast<size_t>(x1 - x0) * 3);
  }
  return true;
}

}  // namespace zelvaro

// TIFF orientations 2 to 8 turned into orientation 1 (row 0 at the top, column 0 at the left).
// Rows are only ever touched one Scanline at a time through copies, so file-backed images work
// too: the flips run in place, the transposing orientations (5 to 8) fill a new image a band of
// rows at a time from one pass over the source per band.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/color_profile.h"
#include "io/codecs/tiff/tiff_internal.h"

namespace zelvaro {
namespace tiff_detail {

namespace {

// Memory for one band of destination rows of the transposing orientations.
constexpr int64_t kBandBytes = 32 << 20;

inline bool GetBit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBit(uint8_t* row, int64_t x, bool v) {
  const auto m = static_cast<uint8_t>(0x80 >> (x & 7));
  if (v) row[x >> 3] |= m;
  else row[x >> 3] &= static_cast<uint8_t>(~m);
}

// Mirrors `width` pixels of `bpp` bytes (0: one bit) of a row in place.
void MirrorRow(uint8_t* row, int64_t width, int32_t bpp) {
  if (bpp == 0) {
    for (int64_t a = 0, b = width - 1; a < b; ++a, --b) {
      const bool va = GetBit(row, a), vb = GetBit(row, b);
      SetBit(row, a, vb);
      SetBit(row, b, va);
    }
    return;
  }
  uint8_t tmp[8];
  for (int64_t a = 0, b = width - 1; a < b; ++a, --b) {
    std::memcpy(tmp, row + a * bpp, static_cast<size_t>(bpp));
    std::memcpy(row + a * bpp, row + b * bpp, static_cast<size_t>(bpp));
    std::memcpy(row + b * bpp, tmp, static_cast<size_t>(bpp));
  }
}

bool Flip(TZVBitmap& img, bool mirror, bool upsideDown, int32_t bpp) {
  const int32_t w = img.Width(), h = img.Height();
  const auto len = static_cast<size_t>(img.RowLen64());
  std::vector<uint8_t> a(len), b(len);
  if (!upsideDown) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* r = img.Scanline(y);
      if (r) MirrorRow(r, w, bpp);
    }
    return true;
  }
  for (int32_t top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
    const uint8_t* rt = img.Scanline(top);
    if (!rt) return false;
    std::memcpy(a.data(), rt, len);
    const uint8_t* rb = img.Scanline(bottom);
    if (!rb) return false;
    std::memcpy(b.data(), rb, len);
    if (mirror) {
      MirrorRow(a.data(), w, bpp);
      if (top != bottom) MirrorRow(b.data(), w, bpp);
    }
    uint8_t* d = img.Scanline(top);
    if (d) std::memcpy(d, top == bottom ? a.data() : b.data(), len);
    if (top == bottom) break;
    d = img.Scanline(bottom);
    if (d) std::memcpy(d, a.data(), len);
  }
  return true;
}

// Orientations 5 to 8: out(X, Y) = in(sx(Y), sy(X)), out being h x w.
bool Transpose(TZVBitmap& img, int32_t orientation, int32_t bpp) {
  const int32_t w = img.Width(), h = img.Height();
  TZVBitmap out;
  out.SetMinFileSize(img.MinFileSize());
  if (!out.Allocate(h, w, img.PixelFormat())) return false;
  if (img.PixelFormat() == zv8p) {
    out.SetPaletteEntries(img.PaletteEntries());
    out.SetPaletteUsed(img.PaletteUsed());
  }
  const int64_t outLen = out.RowLen64();
  const int64_t band = std::clamp<int64_t>(kBandBytes / std::max<int64_t>(outLen, 1), 1, w);
  std::vector<uint8_t> buf(static_cast<size_t>(band * outLen));
  // Source column of output row Y, and output column of source row y.
  const bool colFromEnd = orientation == 7 || orientation == 8;   // sx = w - 1 - Y
  const bool rowFromEnd = orientation == 6 || orientation == 7;   // X = h - 1 - y
  for (int64_t y0 = 0; y0 < w; y0 += band) {
    const int64_t n = std::min<int64_t>(band, w - y0);
    std::fill(buf.begin(), buf.end(), 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = img.Scanline(y);
      if (!src) return false;
      const int64_t X = rowFromEnd ? h - 1 - y : y;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t Y = y0 + i;
        const int64_t sx = colFromEnd ? w - 1 - Y : Y;
        uint8_t* d = buf.data() + i * outLen;
        if (bpp == 0) SetBit(d, X, GetBit(src, sx));
        else std::memcpy(d + X * bpp, src + sx * bpp, static_cast<size_t>(bpp));
      }
    }
    for (int64_t i = 0; i < n; ++i) {
      uint8_t* d = out.Scanline(static_cast<int32_t>(y0 + i));
      if (!d) return false;
      std::memcpy(d, buf.data() + i * outLen, static_cast<size_t>(outLen));
    }
  }
  out.ReleaseRows();
  out.ColorProfile().Assign(&img.ColorProfile());
  img.Swap(out);
  return true;
}

bool OrientOne(TZVBitmap& img, int32_t orientation) {
  if (img.IsEmpty()) return false;
  const int32_t bpp = img.PixelFormat() == zv1g ? 0 : img.BitCount() / 8;
  if (bpp < 0 || bpp > 8) return false;
  bool ok = false;
  switch (orientation) {
    case 2: ok = Flip(img, true, false, bpp); break;
    case 3: ok = Flip(img, true, true, bpp); break;
    case 4: ok = Flip(img, false, true, bpp); break;
    case 5: case 6: case 7: case 8: ok = Transpose(img, orientation, bpp); break;
    default: return false;
  }
  img.ReleaseRows();
  return ok;
}

}  // namespace

bool ApplyOrientation(TZVBitmap& bitmap, int32_t orientation) {
  if (orientation < 2 || orientation > 8) return false;
  std::unique_ptr<TZVBitmap> alpha = bitmap.DetachAlphaChannel();
  const bool ok = OrientOne(bitmap, orientation);
  if (alpha) {
    if (ok) OrientOne(*alpha, orientation);
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  return ok;
}

}  // namespace tiff_detail
}  // namespace zelvaro

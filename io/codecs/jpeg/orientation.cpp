#include "io/codecs/jpeg/orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitmap.h"

namespace zelvaro {

namespace {

void MirrorRow(uint8_t* row, int32_t width, int32_t bpp) {
  uint8_t tmp[16];
  for (int32_t a = 0, b = width - 1; a < b; ++a, --b) {
    uint8_t* pa = row + static_cast<std::ptrdiff_t>(a) * bpp;
    uint8_t* pb = row + static_cast<std::ptrdiff_t>(b) * bpp;
    std::memcpy(tmp, pa, static_cast<size_t>(bpp));
    std::memcpy(pa, pb, static_cast<size_t>(bpp));
    std::memcpy(pb, tmp, static_cast<size_t>(bpp));
  }
}

bool MirrorLeftRight(TZVBitmap& b, int32_t bpp) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    if (!row) return false;
    MirrorRow(row, b.Width(), bpp);
  }
  return true;
}

bool MirrorTopBottom(TZVBitmap& b) {
  // One row fetched at a time (file-backed rows stay valid only until the next fetch).
  const size_t len = static_cast<size_t>(b.RowLen64());
  std::vector<uint8_t> upper(len), lower(len);
  for (int32_t a = 0, c = b.Height() - 1; a < c; ++a, --c) {
    const uint8_t* ra = b.Scanline(a);
    if (!ra) return false;
    std::memcpy(upper.data(), ra, len);
    const uint8_t* rc = b.Scanline(c);
    if (!rc) return false;
    std::memcpy(lower.data(), rc, len);
    std::memcpy(b.Scanline(a), lower.data(), len);
    std::memcpy(b.Scanline(c), upper.data(), len);
  }
  return true;
}

// Turns by 90 degrees: destination pixel (x', y') takes source pixel (sx, sy) with
//   transpose:  sx = y',          sy = x'
//   clockwise:  sx = y',          sy = H - 1 - x'
//   anticlock:  sx = W - 1 - y',  sy = x'
//   transverse: sx = W - 1 - y',  sy = H - 1 - x'
// Walked by source row: source row sy fills destination column x' = sy (or H - 1 - sy).
bool Turn(TZVBitmap& b, int32_t bpp, bool flipX, bool flipY) {
  const int32_t w = b.Width(), h = b.Height();
  TZVBitmap turned;
  turned.SetMinFileSize(INT64_MAX);  // every row addressable at once
  if (!turned.Allocate(h, w, b.PixelFormat())) return false;
  std::vector<uint8_t*> rows(static_cast<size_t>(w));
  for (int32_t y = 0; y < w; ++y) {
    rows[static_cast<size_t>(y)] = turned.Scanline(y);
    if (!rows[static_cast<size_t>(y)]) return false;
  }
  for (int32_t sy = 0; sy < h; ++sy) {
    const uint8_t* src = b.Scanline(sy);
    if (!src) return false;
    const int32_t dx = flipY ? h - 1 - sy : sy;
    const std::ptrdiff_t dOff = static_cast<std::ptrdiff_t>(dx) * bpp;
    for (int32_t sx = 0; sx < w; ++sx) {
      const int32_t dy = flipX ? w - 1 - sx : sx;
      std::memcpy(rows[static_cast<size_t>(dy)] + dOff, src + static_cast<std::ptrdiff_t>(sx) * bpp,
                  static_cast<size_t>(bpp));
    }
  }
  std::vector<TRGB> palette;
  if (b.PixelFormat() == zv8p)
    for (int32_t i = 0; i < 256; ++i) palette.push_back(b.GetPalette(i));
  const int32_t used = b.PaletteUsed();
  if (!b.Allocate(h, w, b.PixelFormat())) return false;
  for (size_t i = 0; i < palette.size(); ++i) b.SetPalette(static_cast<int32_t>(i), palette[i]);
  if (!palette.empty()) b.SetPaletteUsed(used);
  const size_t len = static_cast<size_t>(turned.RowLen64());
  for (int32_t y = 0; y < w; ++y) {
    uint8_t* d = b.Scanline(y);
    if (!d) return false;
    std::memcpy(d, rows[static_cast<size_t>(y)], std::min(len, static_cast<size_t>(b.RowLen64())));
  }
  return true;
}

}  // namespace

bool ApplyEXIFOrientation(TZVBitmap& bitmap, int32_t orientation) {
  if (orientation < 2 || orientation > 8) return true;
  if (bitmap.IsEmpty()) return false;
  const int32_t bits = PixelFormatBitCount(bitmap.PixelFormat());
  if (bits < 8 || bits % 8 != 0 || bits > 128) return false;
  const int32_t bpp = bits / 8;
  switch (orientation) {
    case 2: return MirrorLeftRight(bitmap, bpp);
    case 3: return MirrorLeftRight(bitmap, bpp) && MirrorTopBottom(bitmap);
    case 4: return MirrorTopBottom(bitmap);
    case 5: return Turn(bitmap, bpp, false, false);  // transpose
    case 6: return Turn(bitmap, bpp, false, true);   // clockwise
    case 7: return Turn(bitmap, bpp, true, true);    // transverse
    case 8: return Turn(bitmap, bpp, true, false);   // anticlockwise
    default: return true;
  }
}

}  // namespace zelvaro

/*
 * Turns or mirrors an image by building the result in a second bitmap and exchanging it with the
 * original at the very end, so a failed allocation leaves the image as it was. ZVTransformImage
 * fixes the operation and source size in a TMap, TransformInto allocates the result from it, and
 * TransformRows copies the pixels. The palette, alpha channel and colour profile must reach the
 * result before the exchange, because afterwards the old ones sit in the temporary bitmap and go
 * away with it.
 */
#include "image/transform.h"

#include "image/color_profile.h"

#include <cstring>
#include <utility>
#include <vector>

namespace zelvaro {

namespace {

// Pixel (x, y) of the source lands at the returned destination point.
struct TMap {
  TZVOrientationOp op;
  int32_t w, h;  // source size
  // With w = 4 and h = 3, zvoRotate90 sends (0, 0) to (2, 0) and (3, 2) to (0, 3), both inside the
  // 3 by 4 result.
  void Dest(int32_t x, int32_t y, int32_t& dx, int32_t& dy) const {
    switch (op) {
      case zvoRotate90: dx = h - 1 - y; dy = x; break;
      case zvoRotate180: dx = w - 1 - x; dy = h - 1 - y; break;
      case zvoRotate270: dx = y; dy = w - 1 - x; break;
      case zvoFlipHorizontal: dx = w - 1 - x; dy = y; break;
      case zvoFlipVertical: dx = x; dy = h - 1 - y; break;
    }
  }
  bool Swaps() const { return op == zvoRotate90 || op == zvoRotate270; }
};

// Writes the transform of `src` into `dst` (allocated at the transformed size, same format).
void TransformRows(TZVBitmap& src, TZVBitmap& dst, const TMap& map) {
  const int32_t w = src.Width(), h = src.Height(), bits = src.BitCount();
  const size_t rowBytes = static_cast<size_t>(src.RowLen64());
  std::vector<uint8_t> row(rowBytes);
  // Rows that keep their row (flips, and 180 per destination row) can be written whole.
  if (!map.Swaps()) {
    std::vector<uint8_t> out(static_cast<size_t>(dst.RowLen64()), 0);
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(row.data(), src.Scanline(y), rowBytes);
      const bool mirror = map.op != zvoFlipVertical;
      // A half turn mirrors each row and also reverses the row order: with h = 3, source row 0
      // goes to row 2.
      const int32_t dy = map.op == zvoFlipHorizontal ? y : h - 1 - y;
      if (!mirror) {
        std::memcpy(out.data(), row.data(), rowBytes);
      } else if (bits % 8 == 0) {
        const size_t bpp = static_cast<size_t>(bits / 8);
        for (int32_t x = 0; x < w; ++x)
          std::memcpy(out.data() + static_cast<size_t>(w - 1 - x) * bpp, row.data() + static_cast<size_t>(x) * bpp, bpp);
      } else {  // 1 bit per pixel
        // The loop below only sets bits, so those left from the previous row have to be cleared
        // first.
        std::fill(out.begin(), out.end(), uint8_t{0});
        for (int32_t x = 0; x < w; ++x) {
          // The leftmost pixel is the high bit. With w = 12, x = 10 is tested in byte 1 with mask
          // 0x20 and lands at nx = 1, byte 0, mask 0x40.
          if ((row[static_cast<size_t>(x >> 3)] & (0x80 >> (x & 7))) == 0) continue;
          const int32_t nx = w - 1 - x;
          out[static_cast<size_t>(nx >> 3)] |= static_cast<uint8_t>(0x80 >> (nx & 7));
        }
      }
      std::memcpy(dst.Scanline(dy), out.data(), static_cast<size_t>(dst.RowLen64()));
    }
    return;
  }
  // Quarter turns: a source row becomes a destination column.
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), src.Scanline(y), rowBytes);
    for (int32_t x = 0; x < w; ++x) {
      int32_t dx = 0, dy = 0;
      map.Dest(x, y, dx, dy);
      uint8_t* d = dst.Scanline(dy);
      if (bits % 8 == 0) {
        const size_t bpp = static_cast<size_t>(bits / 8);
        std::memcpy(d + static_cast<size_t>(dx) * bpp, row.data() + static_cast<size_t>(x) * bpp, bpp);
      } else if ((row[static_cast<size_t>(x >> 3)] & (0x80 >> (x & 7))) != 0) {
        // Clear pixels are not written, so this depends on the destination starting out as zeros.
        d[static_cast<size_t>(dx >> 3)] |= static_cast<uint8_t>(0x80 >> (dx & 7));
      }
    }
  }
}

bool TransformInto(TZVBitmap& src, TZVBitmap& dst, const TMap& map) {
  const int32_t nw = map.Swaps() ? src.Height() : src.Width();
  const int32_t nh = map.Swaps() ? src.Width() : src.Height();
  if (!dst.Allocate(nw, nh, src.PixelFormat(), 0.0)) return false;
  // TransformRows computes its offsets from the source's size and format, so a result of any other
  // shape would be written at wrong places.
  if (dst.Width() != nw || dst.Height() != nh || dst.PixelFormat() != src.PixelFormat()) return false;
  TransformRows(src, dst, map);
  return true;
}

}  // namespace

void ZVExchangePixels(TZVBitmap& into, TZVBitmap& from) {
  into.Swap(from);
  // Swap moves the change events with the pixels; they belong to the bitmaps' users.
  std::swap(into.OnChanged, from.OnChanged);
  std::swap(into.OnProgress, from.OnProgress);
}

bool ZVTransformImage(TZVBitmap& image, TZVOrientationOp op) {
  if (image.IsEmpty() || image.IsVirtual() || image.PixelFormat() == zvNull) return false;
  const TMap map{op, image.Width(), image.Height()};
  TZVBitmap result;
  if (!TransformInto(image, result, map)) return false;
  if (image.PixelFormat() == zv8p || image.PixelFormat() == zv1g) image.CopyPaletteTo(&result);
  result.SetAlphaLocation(image.AlphaLocation());
  if (TZVBitmap* alpha = image.AlphaChannelOpt()) {
    auto turned = TZVBitmap::CreateAsAlphaChannel(map.Swaps() ? alpha->Height() : alpha->Width(),
                                                  map.Swaps() ? alpha->Width() : alpha->Height(), zvMemory);
    if (!turned || turned->IsEmpty()) return false;
    // The channel gets a map of its own, built from its own size.
    TransformRows(*alpha, *turned, TMap{op, alpha->Width(), alpha->Height()});
    turned->SetFull(alpha->Full());
    result.ReplaceAlphaChannel(std::move(turned));
  }
  result.ColorProfile().Assign(image.ColorProfile());  // the exchange moves the profile too
  ZVExchangePixels(image, result);
  // Comes after the exchange, so whatever reacts to the change finds the new pixels.
  image.Changed();
  return true;
}

}  // namespace zelvaro

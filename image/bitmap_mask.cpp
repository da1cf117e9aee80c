// TZVBitmap: what touches the selection mask (the adjustments mask and the copies between an
// image and a mask).
#include <algorithm>
#include <cstring>

#include "image/bitmap.h"
#include "image/bitmap_internal.h"
#include "image/mask.h"

namespace zelvaro {

// Moves pixel rows between a bitmap and a selection mask, and answers whether a mask applies at
// all or at one pixel. Both copies size the destination first, then go row by row through
// Scanline. The bitmap owns its adjustments mask, which is freed through the deleter here.
void TZVMaskDeleter::operator()(TZVMask* mask) const { delete mask; }

namespace bitmap_internal {

const TZVMask* ActiveMask(const TZVMask* mask) { return (mask && !mask->IsEmpty()) ? mask : nullptr; }

bool MaskSelects(const TZVMask* mask, int32_t x, int32_t y) { return mask && mask->GetPixel(x, y) != 0; }

}  // namespace bitmap_internal

// Takes ownership; the previous mask is destroyed, and null just clears it.
void TZVBitmap::SetAdjustmentsMask(std::unique_ptr<TZVMask> mask) { fAdjustmentsMask.reset(mask.release()); }

void TZVBitmap::CopyToTZVMask(TZVMask& dest) {
  if (IsEmpty()) return;
  int32_t bpp = fPixelFormat == zv1g ? 1 : (fPixelFormat == zv8g || fPixelFormat == zv24RGB) ? 8 : 0;
  // Other formats leave dest untouched.
  if (bpp == 0) return;
  dest.AllocateBits(fWidth, fHeight, bpp, -1, true);
  std::vector<uint8_t> grey(static_cast<size_t>(fWidth));
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* s = Scanline(y);
    if (!s) continue;
    const uint8_t* src = s;
    if (fPixelFormat == zv24RGB) {
      for (int32_t x = 0; x < fWidth; ++x) {
        const uint8_t* p = s + 3 * static_cast<std::ptrdiff_t>(x);
        grey[static_cast<size_t>(x)] = static_cast<uint8_t>(bitmap_internal::Gray(TRGB{p[0], p[1], p[2]}));
      }
      src = grey.data();
    }
    Byte* d = dest.Scanline(y);
    if (!d) return;
    // Row lengths may differ in padding, so the shorter one bounds the copy; grey holds just one
    // byte per pixel, so fRowLen would overrun it.
    int64_t n = fPixelFormat == zv24RGB ? fWidth : std::min<int64_t>(fRowLen, dest.RowLen64());
    std::memcpy(d, src, static_cast<size_t>(n));
  }
  if (fPixelFormat != zv24RGB) dest.SetFull(fFull);
}

void TZVBitmap::CopyFromTZVMask(const TZVMask* source) {
  if (!source) {
    // No mask becomes a uniform 255 at the current size, while a zero-sized mask leaves the pixels
    // alone.
    Fill(255);
  } else if (source->Width() > 0 && source->Height() > 0) {
    TZVPixelFormat f = source->BitsPerPixel() == 1 ? zv1g : zv8g;
    if (!Allocate(source->Width(), source->Height(), f)) return;
    auto n = static_cast<size_t>(std::min<int64_t>(fRowLen, source->RowLen64()));
    for (int32_t y = 0; y < fHeight; ++y) {
      const Byte* s = source->Scanline(y);
      uint8_t* d = Scanline(y);
      if (s && d) std::memcpy(d, s, n);
    }
    fFull = source->Full();
  }
  // An alpha channel must stay zv8g, so a 1-bit mask is widened after copying.
  if (fIsAlpha && fPixelFormat != zv8g) SetPixelFormat(zv8g);
  Changed();
}

}  // namespace zelvaro

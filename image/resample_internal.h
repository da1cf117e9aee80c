// Shared pieces of the resamplers (not part of the public interface).
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "image/resample.h"

namespace zelvaro::resample_internal {

// How the algorithms see the samples of a row: type and channels per pixel.
enum TLayout : int32_t {
  kU8x1,   // zv8g (and the grey reading of zv1g)
  kU8x3,   // zv24RGB (and zv8p, zvCIELab read as zv24RGB)
  kU8x4,   // zv32RGB, zvCMYK
  kU16x1,  // zv16g
  kU16x3,  // zv48RGB
  kF32x1,  // zv32f
};

constexpr int32_t LayoutChannels(TLayout l) {
  return (l == kU8x1 || l == kU16x1 || l == kF32x1) ? 1 : (l == kU8x3 || l == kU16x3) ? 3 : 4;
}
constexpr int32_t LayoutSampleBytes(TLayout l) { return l == kF32x1 ? 4 : (l == kU16x1 || l == kU16x3) ? 2 : 1; }
constexpr int32_t LayoutPixelBytes(TLayout l) { return LayoutChannels(l) * LayoutSampleBytes(l); }

// The layout a source format is read in.
TLayout LayoutOf(TZVPixelFormat f);
// The format written for a layout (the format the algorithm produces).
TZVPixelFormat FormatOfLayout(TLayout l, TZVPixelFormat source);

// Reads rows of a source bitmap in its layout.
class TSourceReader {
 public:
  // `asGrey`: read zv1g as 8-bit grey (0 or 255).
  explicit TSourceReader(TZVBitmap& bitmap);
  TLayout Layout() const { return fLayout; }
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  TZVPixelFormat Format() const { return fFormat; }
  // Rows can be fetched from several threads at once (memory, fragments, toolkit bitmap).
  bool Stable() const { return fStable; }
  // Pointer to the samples of columns x0 .. x0 + n - 1 of row y (x0 >= 0, x0 + n <= Width);
  // `scratch` holds converted samples when the format is not read in place. nullptr when the
  // row is unavailable.
  const uint8_t* Row(int32_t y, int32_t x0, int32_t n, std::vector<uint8_t>& scratch);

 private:
  TZVBitmap& fBitmap;
  TZVPixelFormat fFormat;
  TLayout fLayout;
  int32_t fWidth, fHeight;
  bool fStable;
  std::vector<TRGB> fPalette;
};

// Destination of an algorithm: rows of `bitmap` starting at (OffsetX, OffsetY); samples in
// `layout` are written in the bitmap's format (zv8g samples into zv24RGB expand to grey).
struct TSink {
  TZVBitmap* Bitmap = nullptr;
  int32_t OffsetX = 0, OffsetY = 0;
  TLayout Layout = kU8x3;
  // Writes `n` pixels of samples to destination row `row` (relative to the computed part).
  // Different rows may be written from different threads when Stable().
  void Write(int32_t row, const void* samples, int32_t n) const;
  bool Stable() const { return Bitmap && !Bitmap->IsVirtual() && Bitmap->Location() != zvFile; }
};

// Threads the horizontal pass uses for `workPixels` pixels of work.
int32_t ThreadsFor(const TZVResampleOptions& opt, const TSourceReader& src, int64_t workPixels);

// The algorithms (sizes already checked: axes non-empty, source not empty). Each returns false
// on missing storage.
bool KernelResample(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, TResampleFilter filter,
                    const TZVResampleOptions& opt, const TSink& sink);
bool FastLinearResample(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, const TSink& sink);
bool AreaResample(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, bool cubic,
                  const TZVResampleOptions& opt, const TSink& sink);

// Interval arithmetic shared by the walkers: Trunc of a double clamped into [lo, hi].
inline int32_t TruncIndex(double v, int32_t lo, int32_t hi) {
  if (!(v > lo)) return lo;  // also NaN
  if (v >= hi) return hi;
  return static_cast<int32_t>(v);
}

}  // namespace zelvaro::resample_internal

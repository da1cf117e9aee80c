// The renderer's drawing kernels (not part of the public interface).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/blend.h"

namespace zelvaro::render_internal {

// One unfiltered drawing job: destination pixels x1..x2, y1..y2 (inclusive, inside dest) take
// source pixel (cols[x - x1], rows[y - y1]); every entry is inside the source.
struct TDrawJob {
  TZVBitmap* Source = nullptr;
  TZVBitmap* Dest = nullptr;
  int32_t X1 = 0, X2 = -1, Y1 = 0, Y2 = -1;
  std::vector<int32_t> Cols, Rows;
  bool SolidBackground = false;
  int32_t Transparency = 255;
  double Opacity = 1;
  bool EnableAlpha = false;
  TZVRenderOperation Operation = zvlNormal;
};

// One axis of a drawing: destination start and size, source start and size.
struct Span {
  int64_t dst, dlen, src, slen;
};

// Clips one axis to the destination [0, D) and the source [0, S) with the ratio r = slen / dlen
// of the unclipped rectangles (Round and Trunc as the renderer's clipping rules say); false when
// nothing is left.
bool ClipAxis(Span& a, double r, int64_t D, int64_t S);
// Source index of destination coordinate d under the unclipped mapping (the pixel under the
// left edge), clamped to [0, S).
int32_t MapNearest(int64_t d, const Span& unclipped, int64_t S);
// Trunc of a double clamped to the 32-bit range.
int64_t TruncToInt(double v);

// Alpha in use: enableAlpha and either iaRGBA or an alpha channel that is not Full.
bool AlphaInUse(TZVBitmap& source, bool enableAlpha);

// The source's alpha channel as zv8g at the image size: `alpha` points at the channel itself,
// or at the returned converted copy; null when there is none.
std::unique_ptr<TZVBitmap> AlphaAtImageSize(TZVBitmap& src, TZVBitmap*& alpha);

// Whether drawing `source` changes its colours beyond the plain conversion (window, contrast and
// offsets, colour map; the operation is not counted).
bool HasAdjustments(TZVBitmap& source);

// Draws the job with the opaque or the blending kernel of the source format. Exceptions raised
// while drawing are swallowed (the rows drawn so far stay).
void Draw(TDrawJob& job);

// Copies rows of a zv24RGB source 1:1 (no tables, no adjustment): destination x1..x2 of row y
// from source column x1 + dx, row y + dy.
void CopyRows(TZVBitmap& source, TZVBitmap& dest, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t dx,
              int32_t dy);

struct TConvertContext;

// Rows of any format as 8-bit colour at given columns, without adjustments (StretchRectTo).
class TRowConverter {
 public:
  explicit TRowConverter(TZVBitmap& source);
  ~TRowConverter();
  TRowConverter(const TRowConverter&) = delete;
  TRowConverter& operator=(const TRowConverter&) = delete;
  // False when the row is unavailable.
  bool Convert(int32_t y, const int32_t* cols, int32_t n, TRGB* out);

 private:
  TZVBitmap& fSource;
  std::unique_ptr<TConvertContext> fContext;
};

}  // namespace zelvaro::render_internal

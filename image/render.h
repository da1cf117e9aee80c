// The scaled renderer: draws a rectangle of a bitmap of any pixel format into a rectangle of a
// zv24RGB bitmap at any scale, converting to 8-bit colour, applying the source's display
// adjustments (contrast and channel offsets, black/white window, colour map, restricted by the
// adjustments mask) and blending with alpha, transparency, opacity and a render operation.
//
// Unfiltered drawing (rfNone, or equal sizes) samples through nearest-neighbour coordinate
// tables; with a quality filter the visible part is resampled first (image/resample.h) and then
// drawn 1:1. See docs/rendering.md for the rules and the decisions behind them.
//
// These are the bitmap's rendering methods, as free functions taking the source first.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_enums.h"
#include "core/tbitmap.h"
#include "core/types.h"
#include "image/blend.h"

namespace zelvaro {

class TZVBitmap;

// A nearest-neighbour coordinate table: entry k is the source column (row) drawn at destination
// column (row) Base() + k. A table either borrows the caller's entries (the view's
// screen-to-bitmap windows) or owns entries the renderer built and handed back.
class TZVCoordTable {
 public:
  TZVCoordTable() = default;
  TZVCoordTable(const int32_t* entries, int32_t length, int32_t base) { Borrow(entries, length, base); }
  TZVCoordTable(const TZVCoordTable& o) { *this = o; }
  TZVCoordTable& operator=(const TZVCoordTable& o) {
    if (this == &o) return *this;
    fOwned = o.fOwned;
    fBorrowed = o.fOwned.empty() ? o.fBorrowed : nullptr;
    fLength = o.fLength;
    fBase = o.fBase;
    return *this;
  }

  // Uses `length` entries at `entries` (not copied; they must outlive the use).
  void Borrow(const int32_t* entries, int32_t length, int32_t base) {
    fOwned.clear();
    fBorrowed = entries;
    fLength = entries && length > 0 ? length : 0;
    fBase = base;
  }
  // Takes `entries` over.
  void Assign(std::vector<int32_t> entries, int32_t base) {
    fOwned = std::move(entries);
    fBorrowed = nullptr;
    fLength = static_cast<int32_t>(fOwned.size());
    fBase = base;
  }
  void Clear() {
    fOwned.clear();
    fBorrowed = nullptr;
    fLength = 0;
    fBase = 0;
  }

  bool Empty() const { return fLength <= 0; }
  const int32_t* Entries() const { return fOwned.empty() ? fBorrowed : fOwned.data(); }
  int32_t Length() const { return fLength; }
  int32_t Base() const { return fBase; }
  bool Owned() const { return !fOwned.empty(); }
  // The entry for destination coordinate `d`; false when the table has none.
  bool At(int32_t d, int32_t& value) const {
    int64_t k = int64_t{d} - fBase;
    if (k < 0 || k >= fLength) return false;
    value = Entries()[k];
    return true;
  }

 private:
  std::vector<int32_t> fOwned;
  const int32_t* fBorrowed = nullptr;
  int32_t fLength = 0;
  int32_t fBase = 0;
};

// The core. Draws source rectangle (xSrc, ySrc, dxSrc, dySrc) into destination rectangle (xDst,
// yDst, dxDst, dyDst) of `dest`, which must be zv24RGB (else EZVException "Dest bitmap must be
// zv24RGB").
//  - xLUT, yLUT: optional coordinate tables. A non-empty table is used (entries outside it or
//    outside the source are never read: the drawn range is trimmed to the table and to entries
//    inside the source, stray entries in between are clamped). An empty table is built; with
//    freeTables false it is handed back through the same object starting at the first drawn
//    column (row), with freeTables true it is discarded.
//  - updRect: optional destination rectangle with INCLUSIVE corners (Left..Right, Top..Bottom)
//    outside which nothing is drawn.
//  - enableAlpha: use the source's alpha (its alpha channel, or the fourth bytes for iaRGBA).
//  - solidBackground: the destination behind the image is one plain colour, so a row drawn from
//    the same source row as the row above may be copied from it.
//  - transparency 0..255 caps the per-pixel alpha, opacity 0..1 scales it.
void RenderToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, TZVCoordTable* xLUT, TZVCoordTable* yLUT,
                       const TRect* updRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                       int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool enableAlpha, bool solidBackground,
                       int32_t transparency, TResampleFilter filter, bool freeTables,
                       TZVRenderOperation renderOperation, double opacity);

// The core without tables and update rectangle, SolidBackground false.
void RenderToTZVBitmapEx(TZVBitmap& source, TZVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                         int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                         bool enableAlpha = true, int32_t transparency = 255, TResampleFilter filter = rfNone,
                         TZVRenderOperation renderOperation = zvlNormal, double opacity = 1.0);

// The core into a 24-bit toolkit bitmap (wrapped without copying).
void RenderToTBitmap(TZVBitmap& source, TBitmap& dest, TZVCoordTable* xLUT, TZVCoordTable* yLUT,
                     const TRect* updRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                     int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool enableAlpha, bool solidBackground,
                     int32_t transparency, TResampleFilter filter, bool freeTables,
                     TZVRenderOperation renderOperation, double opacity);

// Whole image 1:1, opaque, zvlNormal, no alpha, zv24RGB: rows are copied; otherwise
// RenderToTBitmap with alpha enabled and tables freed.
void RenderToTBitmapEx(TZVBitmap& source, TBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                       int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t transparency = 255,
                       TResampleFilter filter = rfNone, TZVRenderOperation renderOperation = zvlNormal,
                       double opacity = 1.0);

// Whole image 1:1 at (xDest, yDest), rfNone, alpha enabled, opaque.
void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, int32_t xDest, int32_t yDest);
// A source rectangle 1:1 (size limited to the image); nothing for an empty rectangle.
void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, int32_t xDest, int32_t yDest, const TZVRectangle& srcRect);
// A source rectangle (limited to the image) into a destination rectangle with a filter.
void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, const TZVRectangle& destRect, const TZVRectangle& srcRect,
                     TResampleFilter filter);
// Whole image 1:1 with a transparency and operation.
void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, int32_t xDest, int32_t yDest, int32_t transparency,
                     TZVRenderOperation renderOperation);

// Copies (does not blend) the source rectangle into a zv24RGB `dest`, scaled, and writes the
// coverage into dest's alpha channel: the sampled source alpha capped by transparency and
// scaled by opacity, or transparency * opacity where the source has no alpha. The source
// rectangle is clipped to the source; positions are computed in 64 bits.
void StretchRectTo(TZVBitmap& source, TZVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, TResampleFilter filter = rfNone,
                   int32_t transparency = 255, double opacity = 1.0);

// Output for printers and other canvases, here into a 24-bit toolkit bitmap (else EZVException
// "Dest bitmap must be zv24RGB"); the view layer wraps a canvas around it.
//  - maintainAR: the target becomes the largest rectangle of the image's aspect ratio inside it,
//    centred.
//  - An alpha channel is merged over backgroundColor first.
//  - Without filter (or at 1:1) the image is stretched by nearest neighbour; otherwise resampled
//    to the target size. gamma > 0 and != 1 applies t(i) = Round((i / 255)^(1 / gamma) * 255).
void RenderToCanvas(TZVBitmap& source, TBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                    TResampleFilter filter = rfNone, double gamma = 0, TColor backgroundColor = clWhite,
                    bool maintainAR = false);
// The same with a target rectangle (exclusive right/bottom).
void RenderToCanvas(TZVBitmap& source, TBitmap& dest, const TRect& destRect, TResampleFilter filter = rfNone,
                    double gamma = 0, TColor backgroundColor = clWhite, bool maintainAR = false);
// Whole image 1:1 at (xDst, yDst), no filter, gamma 0, white background.
void DrawToCanvas(TZVBitmap& source, TBitmap& dest, int32_t xDst, int32_t yDst);

// Rows per strip when RenderToCanvas sends a resampled picture to a canvas: min(target height,
// (minFileSize div 4) div row length), at least 1, reduced while n >= 2 and
// n * row length >= 41943041.
int32_t ZVCanvasStripHeight(int32_t targetHeight, int64_t rowLen, int64_t minFileSize);

}  // namespace zelvaro

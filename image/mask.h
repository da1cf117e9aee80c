// TZVMask: a one-channel coverage map (1 or 8 bits per pixel) with the bounding rectangle of its
// non-zero pixels. Used for selections, adjustment masks and the transparency that decoders
// collect before it becomes an image's alpha channel.
//
// The core of the class works on its own rows only; the operations that take an image
// (TZVBitmap) are thin wrappers over row-based forms, so the bitmap can own masks.
//
// Storage: rows of ((Width * BitsPerPixel + 31) / 32) * 4 bytes, kept bottom-up in one block
// (mask row r at block offset (Height - 1 - r) * RowLen); Scanline() hides this. The block is
// allocated zero-filled on first access. When that allocation fails the mask behaves as an
// empty mask: reads give 0, writes are ignored, Scanline() and Bits() return nullptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/image_enums.h"  // TZVShape, TResampleFilter
#include "core/types.h"

namespace zelvaro {

class TZVBitmap;
class TBitmap;

// TZVShape: core/image_enums.h (the settings' DefaultLayerShape is one of them).

// A point of this value in a polygon list ends one polygon and starts the next.
constexpr TPoint ZVPolygonBreak{INT32_MIN, INT32_MIN};

// Value of X1/Y1 of an empty bounding rectangle (X2 = Y2 = 0 then).
constexpr Integer ZVMaskEmptyCoord = 2147483647;

// Gives row `row` (0 = top) of an external source, or nullptr when it has none.
using TZVMaskRowSource = std::function<const Byte*(Integer row)>;
using TZVMaskRowDest = std::function<Byte*(Integer row)>;

class TZVMask {
 public:
  TZVMask();
  ~TZVMask();
  TZVMask(const TZVMask&) = delete;
  TZVMask& operator=(const TZVMask&) = delete;

  // ---- Geometry and storage ----
  Integer Width() const { return fWidth; }
  Integer Height() const { return fHeight; }
  Integer BitsPerPixel() const { return fBitsperpixel; }
  // 1 or 8 (other values are ignored). Re-creates the block in the new depth keeping the
  // selection: 8 -> 1 sets a bit for every non-zero byte, 1 -> 8 writes 255 for every set bit.
  void SetBitsPerPixel(Integer value);
  Integer RowLen() const { return static_cast<Integer>(fRowLen); }
  Int64 RowLen64() const { return fRowLen; }
  // The pixel block (allocated on first use); nullptr when the mask is 0 x 0 or the block
  // cannot be obtained.
  Byte* Bits();
  // True when the block exists (does not allocate).
  bool HasBits() const { return fBits != nullptr; }
  // Row `row` (0 = top), allocating the block on first use; nullptr outside 0..Height-1 or
  // when the block cannot be obtained.
  Byte* Scanline(Integer row);
  const Byte* Scanline(Integer row) const;

  // Frees the old block and records the geometry (the block is allocated lazily).
  // resetSelRect empties the rectangle and clears Full. fillValue >= 0 fills (Fill),
  // -1 leaves the rows zero. bitsPerPixel other than 1 or 8 becomes 8.
  void AllocateBits(Integer width, Integer height, Integer bitsPerPixel, Integer fillValue = -1,
                    bool resetSelRect = true);
  // Frees the block and drawing buffers; geometry becomes 0 x 0.
  void FreeBits();

  // ---- Bounding rectangle and Full ----
  Integer X1() const { return fX1; }
  Integer Y1() const { return fY1; }
  Integer X2() const { return fX2; }
  Integer Y2() const { return fY2; }
  void SetX1(Integer v) { fX1 = v; }
  void SetY1(Integer v) { fY1 = v; }
  void SetX2(Integer v) { fX2 = v; }
  void SetY2(Integer v) { fY2 = v; }
  // Hint: every pixel fully selected (255 / bit set). Consumers call SyncFull before relying on it.
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }
  // True when the rectangle is empty (X1 = 2147483647).
  bool IsEmpty() const { return fX1 == ZVMaskEmptyCoord; }
  // Recomputes the rectangle from the pixels (any non-zero pixel).
  void SyncRect();
  // Full := every pixel is 255 (8-bit) or set (1-bit); returns Full.
  bool SyncFull();

  // ---- Pixels ----
  // 0 outside the mask; 8-bit: the byte; 1-bit: 1 when set.
  Integer GetPixel(Integer x, Integer y) const;
  // Ignored outside. 1-bit: sets the bit when alpha != 0; 8-bit: stores alpha clamped to 0..255.
  // A non-zero alpha extends the rectangle to (x, y).
  void SetPixel(Integer x, Integer y, Integer alpha);
  bool IsPointInside(Integer x, Integer y) const;
  // Every byte of the block := alpha (a 1-bit mask gets the bit pattern of alpha); the
  // rectangle is not changed.
  void Fill(Integer alpha);
  // Fills with 0 (when a block exists) and empties the rectangle.
  void Empty();

  // ---- Drawing (row fills: on 1-bit masks any non-zero alpha sets bits, 0 clears) ----
  // Inclusive corners; rows and columns are clamped into the mask. Extends the rectangle.
  void SetRectangle(Integer x1, Integer y1, Integer x2, Integer y2, Integer alpha);
  // The toolkit rectangle has exclusive Right/Bottom: fills Left..Right-1, Top..Bottom-1.
  void SetRectangle(const TRect& rect, Integer alpha);
  // Ellipse with half-axes width div 2 and height div 2 around the centre (midpoint algorithm).
  void SetEllipse(Integer centerX, Integer centerY, Integer width, Integer height, Integer alpha);
  // Fills `shape` inscribed in the inclusive box (x1, y1)-(x2, y2), rotated by `angle` degrees
  // around the box centre.
  void SetShape(Integer x1, Integer y1, Integer x2, Integer y2, TZVShape shape, Integer alpha = 255,
                Integer angle = 0);
  // Scan-fills one or more polygons (ZVPolygonBreak separates them; even-odd rule, a pixel is
  // inside when its centre is), then SyncFull. With `alphas`, polygon i takes alphas[i] (the
  // last value repeats when there are fewer values than polygons).
  void DrawPolygon(Integer alpha, const TPoint* pts, Integer ptsCount);
  void DrawPolygon(Integer alpha, std::span<const Integer> alphas, const TPoint* pts, Integer ptsCount);

  // ---- Whole-mask operations ----
  // Keeps rows 0..min(old, new height)-1, each the shorter of the two row lengths; new area
  // zero; a non-empty rectangle is clamped to the new size (emptied when nothing is left).
  void Resize(Integer newWidth, Integer newHeight);
  // Moves the selected area by (ox, oy). With cutSel the part leaving the mask is cut off;
  // without it the offsets are reduced so that the area stays inside, and the applied offsets
  // are returned in ox, oy.
  void TranslateBitmap(Integer& ox, Integer& oy, bool cutSel);
  // Only for a non-empty mask: selected pixels become 0, others maxVal; rectangle recomputed,
  // Full cleared.
  void Negative(Integer maxVal = 255);
  // Clears the pixels of the rectangle that lie outside (x1, y1)-(x2, y2) (inclusive), then
  // SyncRect and SyncFull.
  void Intersect(Integer x1, Integer y1, Integer x2, Integer y2);
  // Combines with an 8-bit single-channel source placed at (ox, oy): 1-bit masks clear bits
  // where the source is 0, 8-bit masks take min(mask, source). Pixels not covered by the source
  // are left alone. Optionally SyncRect; then SyncFull.
  void CombineWithAlpha(Integer srcWidth, Integer srcHeight, const TZVMaskRowSource& srcRow, Integer ox,
                        Integer oy, bool synchronizeBoundingRect);
  // The same with a zv8g or zv8p image (other formats do nothing).
  void CombineWithAlpha(TZVBitmap* sourceAlpha, Integer ox, Integer oy, bool synchronizeBoundingRect);
  // New mask of the same depth, nearest neighbour: column Trunc(x * Width / NewWidth), row
  // Trunc(y * Height / NewHeight). A zero or negative size gives an empty 0 x 0 mask.
  std::unique_ptr<TZVMask> CreateResampledMask(Integer newWidth, Integer newHeight) const;
  // Smooths an 8-bit mask for any filter other than rfNone, then SyncRect.
  void ApplyAntiAliasing(TResampleFilter filter);
  // Feathers (Gaussian blur with the given radius) an 8-bit mask inside the rectangle
  // enlarged by max(Trunc(radius * 5), 1) pixels, then SyncRect.
  void ApplyFeathering(double radius);

  // ---- Copies ----
  // Same geometry, block, rectangle and Full.
  void Assign(const TZVMask& source);
  // From an image. adaptSource: a copy is resampled to the mask size and converted to zv1g or
  // zv8g (the mask's depth); otherwise zv1g, zv8g and zv24RGB are used as they are and other
  // formats converted to zv8g on a copy. The rectangle becomes the whole mask.
  void Assign(TZVBitmap& source, bool adaptSource);

  // The image-to-mask copy: a zv1g image makes a 1-bit mask, a zv8g image an 8-bit mask (rows
  // copied, Full taken from the image), a zv24RGB image an 8-bit mask of grey(R, G, B) with the
  // global coefficients. The mask takes the image's size; its rectangle is left empty (callers
  // SyncRect or set it). Other formats change nothing and return false.
  bool CopyFromImage(TZVBitmap& image);
  // The mask-to-image copy: a 1-bit mask gives a zv1g image, an 8-bit mask a zv8g image (rows
  // copied, Full taken over). False when the image cannot be allocated.
  bool CopyToImage(TZVBitmap& image) const;

  // Copies the selected pixels (mask non-zero) from `source` to `dest` within the rectangle;
  // both images must be at least as large as the rectangle's extent, with equal pixel formats.
  // 8-bit partial values blend 8-bit channels: d + (s - d) * m / 255.
  void CopyBitmap(TBitmap& dest, const TBitmap& source) const;
  void CopyIEBitmap(TZVBitmap& dest, TZVBitmap& source) const;
  // As CopyIEBitmap, and copies the alpha channel's values too.
  void CopyIEBitmapAlpha(TZVBitmap& dest, TZVBitmap& source) const;
  // Raw form of the copies: rows of `bitsPerPixel` pixels (multiple of 8) of two images.
  // blendBytes: partial 8-bit values blend every byte; otherwise a pixel is copied when the mask
  // value is at least 128.
  void CopyRows(Integer bitsPerPixel, bool blendBytes, const TZVMaskRowDest& destRow,
                const TZVMaskRowSource& srcRow) const;

  // ---- Drawing onto a 24- or 32-bit toolkit bitmap for the view ----
  // Mapping: mask area (xSrc, ySrc, dxSrc, dySrc) is shown at (xDst, yDst, dxDst, dyDst).
  // The border of the selection as a dashed line in color1/color2 (dash phase `phase`).
  void DrawOutline(TBitmap& canvas, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst, Integer xSrc,
                   Integer ySrc, Integer dxSrc, Integer dySrc, Integer phase, TColor color1, TColor color2) const;
  // Blends the unselected area toward `color` with opacity alpha / 255.
  void DrawOuter(TBitmap& canvas, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst, Integer xSrc,
                 Integer ySrc, Integer dxSrc, Integer dySrc, TColor color, Integer alpha) const;
  // Inverts the canvas pixels on the border of the selection.
  void InvertCanvas(TBitmap& canvas, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst, Integer xSrc,
                    Integer ySrc, Integer dxSrc, Integer dySrc) const;

 private:
  bool EnsureBits() const;
  void ResetRect();
  void ExtendRect(Integer x1, Integer y1, Integer x2, Integer y2);
  void FillSpan(Byte* row, Integer x1, Integer x2, Integer alpha);
  void NoteWrite(Integer alpha);
  struct PointD2 {
    double x, y;
  };
  void FillPolygons(std::span<const Integer> alphas, Integer defaultAlpha, const TPoint* pts, Integer ptsCount);
  void FillPolygonsD(std::span<const Integer> alphas, Integer defaultAlpha,
                     const std::vector<std::vector<PointD2>>& polys);

  Integer fWidth = 0;
  Integer fHeight = 0;
  Integer fBitsperpixel = 8;
  Int64 fRowLen = 0;
  mutable std::unique_ptr<Byte[]> fBits;
  mutable bool fAllocFailed = false;
  Integer fX1 = ZVMaskEmptyCoord;
  Integer fY1 = ZVMaskEmptyCoord;
  Integer fX2 = 0;
  Integer fY2 = 0;
  bool fFull = false;
};

// Row length of a mask (and of the classic 32-bit aligned layout): ((w * bpp + 31) / 32) * 4.
Int64 ZVMaskRowLen(Integer width, Integer bitsPerPixel);

}  // namespace zelvaro

/*
 * Keeps a per-pixel selection at 1 or 8 bits a pixel, draws into it, transforms it, and uses it to
 * copy or tint image pixels. The pixels lie in one zero-filled block, bottom row first, which
 * EnsureBits allocates when it is first needed. Two summaries go with it: an inclusive bounding
 * rectangle and the fFull flag. Shape drawing goes through FillSpan and then NoteWrite and
 * ExtendRect, which can only drop the flag and widen the rectangle, while SyncRect and SyncFull
 * recompute them by scanning rows. Copying visits the rectangle alone, so pixels set outside it
 * are not copied.
 */
#include "image/mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "core/settings.h"
#include "core/tbitmap.h"
#include "image/bitmap.h"

namespace zelvaro {

namespace {

// Largest block a mask may take; beyond it the mask behaves as an empty one.
constexpr Int64 kMaxMaskBytes = Int64{1} << 34;

inline Byte ClampByte(Integer v) { return static_cast<Byte>(std::clamp<Integer>(v, 0, 255)); }

// The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1 under the mask 0x80 >>
// 2 = 0x20. The three bit helpers share this order and do no range check.
inline bool BitAt(const Byte* row, Integer x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBitAt(Byte* row, Integer x) { row[x >> 3] = static_cast<Byte>(row[x >> 3] | (0x80 >> (x & 7))); }
inline void ClearBitAt(Byte* row, Integer x) {
  row[x >> 3] = static_cast<Byte>(row[x >> 3] & ~(0x80 >> (x & 7)));
}

// Sets (value true) or clears bits x1..x2 of a 1-bit row.
void BitSpan(Byte* row, Integer x1, Integer x2, bool value) {
  // Works bit by bit up to a byte boundary, then in whole bytes, then bit by bit again. For 3..20
  // the first loop does bits 3..7, the second writes byte 1 (bits 8..15) and the last does 16..20.
  // An empty span (x1 > x2) writes nothing.
  while (x1 <= x2 && (x1 & 7) != 0) {
    value ? SetBitAt(row, x1) : ClearBitAt(row, x1);
    ++x1;
  }
  while (x1 + 7 <= x2) {
    row[x1 >> 3] = value ? 0xFF : 0x00;
    x1 += 8;
  }
  for (; x1 <= x2; ++x1) value ? SetBitAt(row, x1) : ClearBitAt(row, x1);
}

// Number of bytes holding the Width pixels of a row (the rest is padding).
Int64 UsedBytes(Integer width, Integer bpp) { return (Int64{width} * bpp + 7) / 8; }

// Clears the padding bits/bytes after the last pixel of a row.
void ClearPadding(Byte* row, Integer width, Integer bpp, Int64 rowLen) {
  if (bpp == 1) {
    // Keeps the top width & 7 bits of the last, partly used byte. For width 13 that is 5 bits:
    // 0xFF00 >> 5 = 0x7F8, whose low byte 0xF8 preserves pixels 8..12 and clears the three bits
    // after them.
    if (width & 7) row[width >> 3] = static_cast<Byte>(row[width >> 3] & (0xFF00 >> (width & 7)));
    const Int64 used = UsedBytes(width, 1);
    std::memset(row + used, 0, static_cast<size_t>(rowLen - used));
  } else {
    std::memset(row + width, 0, static_cast<size_t>(rowLen - width));
  }
}

}  // namespace

// Rounds a row up to whole 32-bit words and returns bytes. 33 pixels at 1 bit give (33 + 31) >> 5
// = 2 words, so 8 bytes; 5 pixels at 8 bits give 71 >> 5 = 2 words, also 8. The sum is done in 64
// bits so that a wide row cannot overflow.
Int64 ZVMaskRowLen(Integer width, Integer bitsPerPixel) {
  if (width <= 0 || bitsPerPixel <= 0) return 0;
  return ((Int64{width} * bitsPerPixel + 31) >> 5) * 4;
}

TZVMask::TZVMask() = default;
TZVMask::~TZVMask() = default;

// ---- Storage ----

bool TZVMask::EnsureBits() const {
  // Allocates on first use, even from const callers. A failure is remembered in fAllocFailed so
  // that later calls return at once instead of trying again; the methods that change the size or
  // layout clear it. The trailing () on the array zero-fills it, which is what makes a new mask
  // read as unselected.
  if (fBits) return true;
  if (fAllocFailed || fWidth <= 0 || fHeight <= 0) return false;
  const Int64 size = fRowLen * fHeight;
  if (size <= 0 || size > kMaxMaskBytes) {
    fAllocFailed = true;
    return false;
  }
  fBits.reset(new (std::nothrow) Byte[static_cast<size_t>(size)]());
  if (!fBits) fAllocFailed = true;
  return fBits != nullptr;
}

Byte* TZVMask::Bits() { return EnsureBits() ? fBits.get() : nullptr; }

// Rows are stored bottom-up: with height 4 and 8-byte rows, row 0 starts at offset 24 and row 3 at
// offset 0. Returns null for a row out of range or when no block can be had. The pointer dies as
// soon as fBits is replaced.
Byte* TZVMask::Scanline(Integer row) {
  if (row < 0 || row >= fHeight || !EnsureBits()) return nullptr;
  return fBits.get() + static_cast<size_t>(fHeight - 1 - row) * static_cast<size_t>(fRowLen);
}

// This const form can allocate the block too, so code that only reads tests fBits first to avoid
// creating an empty one.
const Byte* TZVMask::Scanline(Integer row) const {
  if (row < 0 || row >= fHeight || !EnsureBits()) return nullptr;
  return fBits.get() + static_cast<size_t>(fHeight - 1 - row) * static_cast<size_t>(fRowLen);
}

// Drops the old contents and sets the new layout; a depth other than 1 becomes 8. With a negative
// fillValue no block is allocated yet, while 0 or more allocates it through Fill. If resetSelRect
// is false the old rectangle survives, even where it no longer fits the new size, so users of the
// rectangle clip it to the mask.
void TZVMask::AllocateBits(Integer width, Integer height, Integer bitsPerPixel, Integer fillValue,
                           bool resetSelRect) {
  fBits.reset();
  fAllocFailed = false;
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fBitsperpixel = bitsPerPixel == 1 ? 1 : 8;
  fRowLen = ZVMaskRowLen(fWidth, fBitsperpixel);
  if (resetSelRect) {
    ResetRect();
    fFull = false;
  }
  if (fillValue >= 0) Fill(fillValue);
}

// Unlike Empty, this also gives up the size, so nothing can be drawn until the mask is sized
// again. The depth is kept.
void TZVMask::FreeBits() {
  fBits.reset();
  fAllocFailed = false;
  fWidth = fHeight = 0;
  fRowLen = 0;
  ResetRect();
  fFull = false;
}

// Converts the pixels in a new block and swaps it in at the end, so a failed allocation leaves the
// mask unchanged. Going to 1 bit, any nonzero value becomes selected, so 1 and 255 end up alike;
// going to 8 bits gives only 0 or 255. The set of nonzero pixels does not change, so the rectangle
// stays valid.
void TZVMask::SetBitsPerPixel(Integer value) {
  if ((value != 1 && value != 8) || value == fBitsperpixel) return;
  const Int64 newRowLen = ZVMaskRowLen(fWidth, value);
  if (!fBits) {  // nothing selected yet: only the layout changes
    fBitsperpixel = value;
    fRowLen = newRowLen;
    fAllocFailed = false;
    return;
  }
  // fRowLen must still hold the old value during the conversion, because Scanline uses it to find
  // the source rows while dst is worked out from newRowLen.
  const Int64 size = newRowLen * fHeight;
  if (size > kMaxMaskBytes) return;
  std::unique_ptr<Byte[]> nb(new (std::nothrow) Byte[static_cast<size_t>(size)]());
  if (!nb) return;  // keep the old depth rather than lose the selection
  for (Integer y = 0; y < fHeight; ++y) {
    const Byte* src = Scanline(y);
    Byte* dst = nb.get() + static_cast<size_t>(fHeight - 1 - y) * static_cast<size_t>(newRowLen);
    if (value == 1) {
      for (Integer x = 0; x < fWidth; ++x)
        if (src[x]) SetBitAt(dst, x);
    } else {
      for (Integer x = 0; x < fWidth; ++x) dst[x] = BitAt(src, x) ? 255 : 0;
    }
  }
  fBits = std::move(nb);
  fBitsperpixel = value;
  fRowLen = newRowLen;
}

// ---- Rectangle ----

void TZVMask::ResetRect() {
  fX1 = fY1 = ZVMaskEmptyCoord;
  fX2 = fY2 = 0;
}

// Grows the rectangle to cover the given inclusive box. An empty rectangle holds marker
// coordinates rather than real ones, so the first box replaces it instead of being merged. It
// never shrinks here: clearing pixels leaves it larger than needed until SyncRect runs.
void TZVMask::ExtendRect(Integer x1, Integer y1, Integer x2, Integer y2) {
  if (IsEmpty()) {
    fX1 = x1;
    fY1 = y1;
    fX2 = x2;
    fY2 = y2;
    return;
  }
  fX1 = std::min(fX1, x1);
  fY1 = std::min(fY1, y1);
  fX2 = std::max(fX2, x2);
  fY2 = std::max(fY2, y2);
}

// Finds the exact bounds by looking in each row for the first and last nonzero pixel. Rows without
// any are skipped and so do not stretch the rectangle. Without a block the result is the empty
// rectangle.
void TZVMask::SyncRect() {
  ResetRect();
  if (!fBits) return;
  for (Integer y = 0; y < fHeight; ++y) {
    const Byte* row = Scanline(y);
    Integer first = -1, last = -1;
    if (fBitsperpixel == 8) {
      for (Integer x = 0; x < fWidth; ++x)
        if (row[x]) {
          first = x;
          break;
        }
      if (first < 0) continue;
      for (Integer x = fWidth - 1; x >= first; --x)
        if (row[x]) {
          last = x;
          break;
        }
    } else {
      const Integer bytes = static_cast<Integer>(UsedBytes(fWidth, 1));
      // Zero bytes are passed over eight pixels at a time. The bit loop stops at fWidth so that a
      // set padding bit can never be taken for a pixel.
      for (Integer b = 0; b < bytes && first < 0; ++b) {
        if (!row[b]) continue;
        for (Integer x = b * 8; x < std::min(fWidth, b * 8 + 8); ++x)
          if (BitAt(row, x)) {
            first = x;
            break;
          }
      }
      if (first < 0) continue;
      for (Integer x = fWidth - 1; x >= first; --x)
        if (BitAt(row, x)) {
          last = x;
          break;
        }
    }
    ExtendRect(first, y, last, y);
  }
}

// Full means 255 in every pixel at 8 bits, or every bit set at 1 bit. It leaves at the first pixel
// that falls short, with fFull already false. Padding is not looked at: at width 13 one whole byte
// is compared, then bits 8..12 singly.
bool TZVMask::SyncFull() {
  fFull = false;
  if (!fBits || fWidth <= 0 || fHeight <= 0) return false;
  for (Integer y = 0; y < fHeight; ++y) {
    const Byte* row = Scanline(y);
    if (fBitsperpixel == 8) {
      for (Integer x = 0; x < fWidth; ++x)
        if (row[x] != 255) return false;
    } else {
      const Integer whole = fWidth / 8;
      for (Integer b = 0; b < whole; ++b)
        if (row[b] != 0xFF) return false;
      for (Integer x = whole * 8; x < fWidth; ++x)
        if (!BitAt(row, x)) return false;
    }
  }
  fFull = true;
  return true;
}

// ---- Pixels ----

void TZVMask::NoteWrite(Integer alpha) {
  // Only drops the flag. Proving that a write made the mask full would need a scan of all pixels,
  // which is left to SyncFull. At 1 bit any nonzero alpha selects completely, so only 0 breaks
  // fullness.
  if (fBitsperpixel == 8 ? alpha < 255 : alpha == 0) fFull = false;
}

// Gives 0..255 at 8 bits but 0 or 1 at 1 bit, so a caller that compares against a threshold has to
// look at the depth first. Points outside the mask, and a mask without a block, read as 0.
Integer TZVMask::GetPixel(Integer x, Integer y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || !fBits) return 0;
  const Byte* row = Scanline(y);
  return fBitsperpixel == 8 ? row[x] : (BitAt(row, x) ? 1 : 0);
}

void TZVMask::SetPixel(Integer x, Integer y, Integer alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  Byte* row = Scanline(y);
  if (!row) return;
  if (fBitsperpixel == 8)
    row[x] = ClampByte(alpha);
  else
    alpha != 0 ? SetBitAt(row, x) : ClearBitAt(row, x);
  NoteWrite(alpha);
  if (alpha != 0) ExtendRect(x, y, x, y);
}

bool TZVMask::IsPointInside(Integer x, Integer y) const { return fBits && GetPixel(x, y) != 0; }

// Writes the clamped value to every byte, padding included, and sets fFull from it. The bounding
// rectangle is not touched.
void TZVMask::Fill(Integer alpha) {
  if (!EnsureBits()) return;
  const Byte v = ClampByte(alpha);
  std::memset(fBits.get(), v, static_cast<size_t>(fRowLen * fHeight));
  fFull = v == 255;
}

// Deselects everything but keeps the size, the depth and the block for further drawing.
void TZVMask::Empty() {
  if (fBits) std::memset(fBits.get(), 0, static_cast<size_t>(fRowLen * fHeight));
  ResetRect();
  fFull = false;
}

// ---- Drawing ----

void TZVMask::FillSpan(Byte* row, Integer x1, Integer x2, Integer alpha) {
  // The common write path for shapes. Clips the columns only: the row pointer must be valid, so
  // callers clip the rows themselves. No summary is updated here; that is done once per shape by
  // the caller.
  x1 = std::max(x1, 0);
  x2 = std::min(x2, fWidth - 1);
  if (x1 > x2) return;
  if (fBitsperpixel == 8)
    std::memset(row + x1, ClampByte(alpha), static_cast<size_t>(x2 - x1 + 1));
  else
    BitSpan(row, x1, x2, alpha != 0);
}

// Both edges are inclusive. Clipping comes before EnsureBits so that a rectangle wholly outside
// the mask does not cause an allocation, and the clipped box is what goes to ExtendRect.
void TZVMask::SetRectangle(Integer x1, Integer y1, Integer x2, Integer y2, Integer alpha) {
  const Integer cx1 = std::max(x1, 0), cx2 = std::min(x2, fWidth - 1);
  const Integer cy1 = std::max(y1, 0), cy2 = std::min(y2, fHeight - 1);
  if (cx1 > cx2 || cy1 > cy2 || !EnsureBits()) return;
  for (Integer y = cy1; y <= cy2; ++y) FillSpan(Scanline(y), cx1, cx2, alpha);
  NoteWrite(alpha);
  if (alpha != 0) ExtendRect(cx1, cy1, cx2, cy2);
}

// A rectangle with Left 2 and Right 5 covers columns 2..4. When Left equals Right the converted
// edge lies before the left one, so the inclusive overload draws nothing.
void TZVMask::SetRectangle(const TRect& rect, Integer alpha) {
  // Exclusive edges; Right - 1 cannot overflow for the smallest integer thanks to the clamp.
  const Integer right = rect.Right > INT32_MIN ? rect.Right - 1 : INT32_MIN;
  const Integer bottom = rect.Bottom > INT32_MIN ? rect.Bottom - 1 : INT32_MIN;
  SetRectangle(rect.Left, rect.Top, right, bottom, alpha);
}

// The half axes are the sizes divided by 2, rounded down, and the centre pixel is added: width 6
// and width 7 both give a = 3 and a middle row of 7 pixels. Depending on the size, the rows come
// from a straight line, a direct formula or the midpoint algorithm.
void TZVMask::SetEllipse(Integer centerX, Integer centerY, Integer width, Integer height, Integer alpha) {
  const Int64 a = width / 2, b = height / 2;
  if (a < 0 || b < 0 || fWidth <= 0 || fHeight <= 0) return;
  const Int64 cx = centerX, cy = centerY;
  // The ellipse's box must meet the mask.
  if (cx + a < 0 || cx - a >= fWidth || cy + b < 0 || cy - b >= fHeight) return;
  if (!EnsureBits()) return;

  // Uses the symmetry about the centre row: one call fills the rows above and below it. The edges
  // are clipped in 64 bits before being narrowed, and the break keeps the centre row from being
  // filled twice.
  auto span = [&](Int64 dy, Int64 dx) {  // rows cy - dy and cy + dy, columns cx - dx .. cx + dx
    const Int64 x1 = std::max<Int64>(cx - dx, 0), x2 = std::min<Int64>(cx + dx, fWidth - 1);
    if (x1 > x2) return;
    for (Int64 row : {cy - dy, cy + dy}) {
      if (row >= 0 && row < fHeight) FillSpan(Scanline(static_cast<Integer>(row)), static_cast<Integer>(x1),
                                              static_cast<Integer>(x2), alpha);
      if (dy == 0) break;
    }
  };

  constexpr Int64 kMidpointLimit = Int64{1} << 24;
  if (a == 0 || b == 0) {
    // A one-pixel-wide ellipse is a vertical line. The loop stops at fHeight + |cy| because both
    // cy - dy and cy + dy lie outside the mask from there on, so a huge b costs no extra steps.
    if (a == 0)
      for (Int64 dy = 0; dy <= std::min<Int64>(b, Int64{fHeight} + std::abs(cy)); ++dy) span(dy, 0);
    else
      span(0, a);
  } else if (a > kMidpointLimit || b > kMidpointLimit) {
    // Beyond any mask: the rows inside the mask are computed directly.
    const Int64 r1 = std::max<Int64>(cy - b, 0), r2 = std::min<Int64>(cy + b, fHeight - 1);
    for (Int64 row = r1; row <= r2; ++row) {
      // Solves the ellipse equation for the half width at this row: with t the distance from the
      // centre as a fraction of b, dx = a * sqrt(1 - t * t). The max with 0 guards the square root
      // against t * t coming out slightly above 1 through rounding.
      const double t = static_cast<double>(row - cy) / static_cast<double>(b);
      const double dx = std::floor(static_cast<double>(a) * std::sqrt(std::max(0.0, 1.0 - t * t)));
      const Int64 x1 = std::max<Int64>(cx - static_cast<Int64>(dx), 0);
      const Int64 x2 = std::min<Int64>(cx + static_cast<Int64>(dx), fWidth - 1);
      if (x1 <= x2) FillSpan(Scanline(static_cast<Integer>(row)), static_cast<Integer>(x1), static_cast<Integer>(x2),
                             alpha);
    }
  } else {
    // Midpoint algorithm on the first quadrant; the decision values are kept four times too
    // large to stay in integers. Points come in decreasing y; each row's span is filled once
    // its widest x is known.
    using I128 = __int128;
    // With half axes up to 2^24, a2 * b reaches 2^72, which does not fit in 64 bits; hence the
    // 128-bit type.
    const I128 a2 = I128{a} * a, b2 = I128{b} * b;
    Int64 x = 0, y = b;
    I128 dx = 0, dy = 2 * a2 * y;
    Int64 curY = y, curX = 0;
    // Collects the points of one row and fills it only when the next row begins, so a row is
    // painted once even if several points fall on it. The last row stays pending and must be
    // flushed after the loops.
    auto visit = [&](Int64 px, Int64 py) {
      if (py != curY) {
        span(curY, curX);
        curY = py;
        curX = px;
      } else {
        curX = std::max(curX, px);
      }
    };
    I128 d1 = 4 * b2 - 4 * a2 * b + a2;
    // First region, where the outline is flatter than 45 degrees and x advances at every step. dx
    // and dy hold 2 * b2 * x and 2 * a2 * y. For a = 3, b = 2 it visits (0,2), (1,2) and (2,1),
    // moving down when d1 reaches 0 or more, and stops at (3,0) with dx = 24 and dy = 0.
    while (dx < dy) {
      visit(x, y);
      if (d1 < 0) {
        ++x;
        dx += 2 * b2;
        d1 += 4 * (dx + b2);
      } else {
        ++x;
        --y;
        dx += 2 * b2;
        dy -= 2 * a2;
        d1 += 4 * (dx - dy + b2);
      }
    }
    // Second region, the steep part, where y drops at every step. d2 is computed afresh for the
    // point (x + 0.5, y - 1), four times too large like d1, so that the half stays an integer.
    I128 d2 = b2 * (2 * I128{x} + 1) * (2 * I128{x} + 1) + 4 * a2 * (I128{y} - 1) * (I128{y} - 1) - 4 * a2 * b2;
    while (y >= 0) {
      visit(x, y);
      if (d2 > 0) {
        --y;
        dy -= 2 * a2;
        d2 += 4 * (a2 - dy);
      } else {
        --y;
        ++x;
        dx += 2 * b2;
        dy -= 2 * a2;
        d2 += 4 * (dx - dy + a2);
      }
    }
    // Flushes the row still held by visit. With a = 3, b = 2 the half widths come out as 1 for
    // rows cy ± 2, 2 for rows cy ± 1, and 3 for the centre row, filled here.
    span(curY, curX);
  }
  NoteWrite(alpha);
  // The box of the ellipse, clipped to the mask, is used instead of the pixels really set, so the
  // rectangle may be a little too large but never too small.
  if (alpha != 0) {
    ExtendRect(static_cast<Integer>(std::max<Int64>(cx - a, 0)), static_cast<Integer>(std::max<Int64>(cy - b, 0)),
               static_cast<Integer>(std::min<Int64>(cx + a, fWidth - 1)),
               static_cast<Integer>(std::min<Int64>(cy + b, fHeight - 1)));
  }
}

namespace {

// Scan-fills one polygon (even-odd rule, pixel centres) through `fill(row, x1, x2)`; returns
// the filled box in `box` (x1, y1, x2, y2), or false when nothing was filled.
template <typename Point, typename Fill>
bool ScanPolygon(const std::vector<Point>& poly, Integer width, Integer height, Fill&& fill, Integer box[4]) {
  if (poly.size() < 3 || width <= 0 || height <= 0) return false;
  double minY = poly[0].y, maxY = poly[0].y;
  for (const Point& p : poly) {
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  if (!(maxY > 0.0) || !(minY < static_cast<double>(height))) return false;  // also rejects NaN
  // The bounds are clamped while still doubles, since converting a double that does not fit the
  // integer type is undefined.
  const Integer r1 = static_cast<Integer>(std::clamp(std::floor(minY), 0.0, static_cast<double>(height - 1)));
  const Integer r2 = static_cast<Integer>(std::clamp(std::ceil(maxY), 0.0, static_cast<double>(height - 1)));
  std::vector<double> xs;
  bool any = false;
  for (Integer row = r1; row <= r2; ++row) {
    const double sy = row + 0.5;
    xs.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
      const Point& p = poly[i];
      // The modulo joins the last point to the first, so a polygon need not repeat its starting
      // point.
      const Point& q = poly[(i + 1) % poly.size()];
      if (p.y == q.y) continue;
      // Each edge covers its upper end but not its lower one. A scan line passing exactly through
      // a vertex where the outline continues downwards therefore meets one edge, not two, which
      // keeps the number of crossings even and the pairs below correct. Horizontal edges are left
      // out for the same reason.
      const bool inside = p.y < q.y ? (sy >= p.y && sy < q.y) : (sy >= q.y && sy < p.y);
      if (inside) xs.push_back(p.x + (sy - p.y) * (q.x - p.x) / (q.y - p.y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Pixels whose centre x + 0.5 lies in [xs[i], xs[i+1]).
      const double fa = std::ceil(xs[i] - 0.5), fb = std::ceil(xs[i + 1] - 0.5) - 1.0;
      if (fb < 0.0 || fa > static_cast<double>(width - 1) || fa > fb) continue;
      const Integer x1 = static_cast<Integer>(std::max(fa, 0.0));
      const Integer x2 = static_cast<Integer>(std::min(fb, static_cast<double>(width - 1)));
      fill(row, x1, x2);
      if (!any) {
        box[0] = x1, box[1] = row, box[2] = x2, box[3] = row;
        any = true;
      } else {
        // Rows are visited in increasing order, so the current row is always the lowest so far and
        // needs no max.
        box[0] = std::min(box[0], x1), box[2] = std::max(box[2], x2), box[3] = row;
      }
    }
  }
  return any;
}

}  // namespace

// Fills the polygons one after another, so where they overlap the later one overwrites the
// earlier; the even-odd rule works only within a single polygon. fFull can be dropped here but not
// raised.
void TZVMask::FillPolygonsD(std::span<const Integer> alphas, Integer defaultAlpha,
                            const std::vector<std::vector<PointD2>>& polys) {
  if (!EnsureBits()) return;
  for (size_t i = 0; i < polys.size(); ++i) {
    // When there are fewer alphas than polygons the last one is repeated: with {50, 200} and four
    // polygons the values are 50, 200, 200, 200.
    const Integer alpha = alphas.empty() ? defaultAlpha : alphas[std::min(i, alphas.size() - 1)];
    Integer box[4];
    auto fill = [&](Integer row, Integer x1, Integer x2) { FillSpan(Scanline(row), x1, x2, alpha); };
    if (ScanPolygon(polys[i], fWidth, fHeight, fill, box)) {
      NoteWrite(alpha);
      if (alpha != 0) ExtendRect(box[0], box[1], box[2], box[3]);
    }
  }
}

void TZVMask::FillPolygons(std::span<const Integer> alphas, Integer defaultAlpha, const TPoint* pts,
                           Integer ptsCount) {
  std::vector<std::vector<PointD2>> polys(1);
  if (pts && ptsCount > 0) {
    for (Integer i = 0; i < ptsCount; ++i) {
      if (pts[i] == ZVPolygonBreak) {
        // A new polygon is started only if the current one has points, so leading or doubled
        // breaks add nothing. A break at the end leaves one empty polygon, which ScanPolygon
        // rejects for having fewer than three points.
        if (!polys.back().empty()) polys.emplace_back();
        continue;
      }
      polys.back().push_back({static_cast<double>(pts[i].X), static_cast<double>(pts[i].Y)});
    }
  }
  FillPolygonsD(alphas, defaultAlpha, polys);
  // Several polygons may together cover the whole mask, which NoteWrite cannot notice, so the flag
  // is recomputed.
  SyncFull();
}

void TZVMask::DrawPolygon(Integer alpha, const TPoint* pts, Integer ptsCount) {
  FillPolygons({}, alpha, pts, ptsCount);
}

void TZVMask::DrawPolygon(Integer alpha, std::span<const Integer> alphas, const TPoint* pts, Integer ptsCount) {
  FillPolygons(alphas, alpha, pts, ptsCount);
}

// Turns the shape into one polygon inside the box, rotates it about the box centre and fills it.
// The corners may come in any order. Only 0 or nonzero coverage by pixel centres counts, so the
// edges are not smoothed.
void TZVMask::SetShape(Integer x1, Integer y1, Integer x2, Integer y2, TZVShape shape, Integer alpha,
                       Integer angle) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Corner coordinates of the inclusive box.
  const double l = x1, t = y1, r = static_cast<double>(x2) + 1.0, b = static_cast<double>(y2) + 1.0;
  // The far edges were moved out by one because the box is inclusive: x1 = 2, x2 = 5 gives l = 2,
  // r = 6 and w = 4, which fills exactly pixels 2..5.
  const double w = r - l, h = b - t, cx = (l + r) / 2, cy = (t + b) / 2;
  std::vector<PointD2> p;
  auto onEllipse = [&](double deg, double scale) {
    const double rad = deg * std::numbers::pi / 180.0;
    p.push_back({cx + std::cos(rad) * w / 2 * scale, cy + std::sin(rad) * h / 2 * scale});
  };
  // Starts at -90 degrees, which is the top since y grows downwards, and goes clockwise. The
  // points lie on the ellipse within the box, so a box that is not square gives a stretched
  // polygon.
  auto regular = [&](int n) {
    for (int i = 0; i < n; ++i) onEllipse(-90.0 + 360.0 * i / n, 1.0);
  };
  switch (shape) {
    case zvsRectangle:
      p = {{l, t}, {r, t}, {r, b}, {l, b}};
      break;
    case zvsEllipse: {
      // One point for about every pixel of mean side length, but at least 16 and at most 720: a
      // 100 by 100 box gets 100 points.
      const int n = static_cast<int>(std::clamp((w + h) / 2.0, 16.0, 720.0));
      for (int i = 0; i < n; ++i) onEllipse(360.0 * i / n, 1.0);
      break;
    }
    case zvsRoundRect: {
      const double rad = std::min(w, h) / 4;
      const PointD2 centres[4] = {{r - rad, t + rad}, {r - rad, b - rad}, {l + rad, b - rad}, {l + rad, t + rad}};
      // Four quarter arcs of nine points each, in the order of centres: top right from -90 to 0
      // degrees, then bottom right, bottom left and top left. The order must match the angles, or
      // the outline would cross itself. The straight sides come from joining one arc to the next.
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i <= 8; ++i) {
          const double deg = -90.0 + 90.0 * c + 90.0 * i / 8;
          const double a = deg * std::numbers::pi / 180.0;
          p.push_back({centres[c].x + std::cos(a) * rad, centres[c].y + std::sin(a) * rad});
        }
      break;
    }
    case zvsTriangle:
      p = {{cx, t}, {r, b}, {l, b}};
      break;
    case zvsRightTriangle:
      p = {{l, t}, {r, b}, {l, b}};
      break;
    case zvsDiamond:
      p = {{cx, t}, {r, cy}, {cx, b}, {l, cy}};
      break;
    case zvsPentagon:
      regular(5);
      break;
    case zvsHexagon:
      regular(6);
      break;
    case zvsOctagon:
      // The extra 22.5 degrees puts a flat side, not a corner, at the top.
      for (int i = 0; i < 8; ++i) onEllipse(-90.0 + 22.5 + 45.0 * i, 1.0);
      break;
    case zvsStar5:
      // Ten points 36 degrees apart, with the odd ones pulled in to 0.382 of the radius to form
      // the notches between the five tips.
      for (int i = 0; i < 10; ++i) onEllipse(-90.0 + 36.0 * i, i % 2 ? 0.382 : 1.0);
      break;
    case zvsCross: {
      const double ax = w / 3, ay = h / 3;
      p = {{l + ax, t},      {r - ax, t},      {r - ax, t + ay}, {r, t + ay},      {r, b - ay},      {r - ax, b - ay},
           {r - ax, b},      {l + ax, b},      {l + ax, b - ay}, {l, b - ay},      {l, t + ay},      {l + ax, t + ay}};
      break;
    }
    case zvsArrowRight: {
      const double head = l + w * 0.6;
      p = {{l, t + h / 4}, {head, t + h / 4}, {head, t}, {r, cy}, {head, b}, {head, b - h / 4}, {l, b - h / 4}};
      break;
    }
  }
  if (angle % 360 != 0) {
    // A positive angle turns clockwise on screen, as y grows downwards. Parts turned out of the
    // mask are cut off by the scan fill.
    const double a = (angle % 360) * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    for (PointD2& q : p) {
      const double dx = q.x - cx, dy = q.y - cy;
      q = {cx + dx * c - dy * s, cy + dx * s + dy * c};
    }
  }
  FillPolygonsD({}, alpha, {p});
}

// ---- Whole-mask operations ----

void TZVMask::Resize(Integer newWidth, Integer newHeight) {
  // Keeps the top left part of the mask at its old place; new area on the right and at the bottom
  // is unselected. Without a block only the size changes.
  newWidth = std::max(newWidth, 0);
  newHeight = std::max(newHeight, 0);
  if (newWidth == fWidth && newHeight == fHeight) return;
  const Int64 newRowLen = ZVMaskRowLen(newWidth, fBitsperpixel);
  const bool grew = newWidth > fWidth || newHeight > fHeight;
  if (fBits && newWidth > 0 && newHeight > 0) {
    const Int64 size = newRowLen * newHeight;
    std::unique_ptr<Byte[]> nb(size <= kMaxMaskBytes ? new (std::nothrow) Byte[static_cast<size_t>(size)]()
                                                      : nullptr);
    if (nb) {
      const Integer rows = std::min(fHeight, newHeight);
      const Int64 len = std::min(fRowLen, newRowLen);
      for (Integer y = 0; y < rows; ++y) {
        // Copies from the old layout, so fWidth, fHeight and fRowLen may be updated only after
        // this loop. Rows are matched by number, not by offset, because with bottom-up storage a
        // new height moves every row.
        Byte* dst = nb.get() + static_cast<size_t>(newHeight - 1 - y) * static_cast<size_t>(newRowLen);
        std::memcpy(dst, Scanline(y), static_cast<size_t>(len));
        // Whatever lay beyond the old last pixel is new area and must read as unselected.
        if (newWidth > fWidth) ClearPadding(dst, fWidth, fBitsperpixel, newRowLen);
        else ClearPadding(dst, newWidth, fBitsperpixel, newRowLen);
      }
      fBits = std::move(nb);
      fAllocFailed = false;
    } else {
      fBits.reset();
      fAllocFailed = true;  // behaves as an empty mask
      ResetRect();
    }
  } else {
    fBits.reset();
    fAllocFailed = false;
  }
  fWidth = newWidth;
  fHeight = newHeight;
  fRowLen = newRowLen;
  // Pixels cut off must leave the rectangle as well. If nothing of it remains, as when either size
  // becomes 0, it is reset.
  if (!IsEmpty()) {
    fX2 = std::min(fX2, fWidth - 1);
    fY2 = std::min(fY2, fHeight - 1);
    if (fX1 > fX2 || fY1 > fY2) ResetRect();
  }
  // New pixels are 0, so growing ends fullness. A full mask that only shrinks is still full.
  if (grew) fFull = false;
}

// Moves the selected rectangle by (ox, oy). With cutSel the part pushed over the edge is lost;
// without it the offset is limited so that the whole rectangle stays inside, and the offset really
// used is handed back through ox and oy.
void TZVMask::TranslateBitmap(Integer& ox, Integer& oy, bool cutSel) {
  if (IsEmpty() || !fBits) {
    ox = oy = 0;
    return;
  }
  // The rectangle may be wider than the mask when a caller set it; work on its part inside.
  const Integer rx1 = std::max(fX1, 0), ry1 = std::max(fY1, 0);
  const Integer rx2 = std::min(fX2, fWidth - 1), ry2 = std::min(fY2, fHeight - 1);
  if (rx1 > rx2 || ry1 > ry2) {
    ox = oy = 0;
    return;
  }
  Int64 dx = ox, dy = oy;
  if (!cutSel) {
    // At width 100 with columns 90..95 selected, a wish of 10 is cut to 100 - 1 - 95 = 4. The
    // rectangle was clipped to the mask above, which keeps the lower limit at or below 0 and the
    // upper at or above it, as clamp requires.
    dx = std::clamp<Int64>(dx, -Int64{rx1}, Int64{fWidth} - 1 - rx2);
    dy = std::clamp<Int64>(dy, -Int64{ry1}, Int64{fHeight} - 1 - ry2);
    ox = static_cast<Integer>(dx);
    oy = static_cast<Integer>(dy);
  }
  if (dx == 0 && dy == 0) return;
  const Int64 size = fRowLen * fHeight;
  std::unique_ptr<Byte[]> nb(new (std::nothrow) Byte[static_cast<size_t>(size)]());
  if (!nb) return;
  // Target range, clipped to the mask. Moving columns 1..5 by -3 gives targets 0..2, read from
  // source columns tx - dx = 3..5. A separate block is used so that overlapping source and target
  // rows cannot spoil each other.
  const Int64 tx1 = std::max<Int64>(rx1 + dx, 0), tx2 = std::min<Int64>(rx2 + dx, fWidth - 1);
  const Int64 ty1 = std::max<Int64>(ry1 + dy, 0), ty2 = std::min<Int64>(ry2 + dy, fHeight - 1);
  for (Int64 ty = ty1; ty <= ty2 && tx1 <= tx2; ++ty) {
    const Byte* src = Scanline(static_cast<Integer>(ty - dy));
    Byte* dst = nb.get() + static_cast<size_t>(fHeight - 1 - ty) * static_cast<size_t>(fRowLen);
    if (fBitsperpixel == 8) {
      std::memcpy(dst + tx1, src + (tx1 - dx), static_cast<size_t>(tx2 - tx1 + 1));
    } else {
      for (Int64 tx = tx1; tx <= tx2; ++tx)
        if (BitAt(src, static_cast<Integer>(tx - dx))) SetBitAt(dst, static_cast<Integer>(tx));
    }
  }
  fBits = std::move(nb);
  fFull = false;
  if (tx1 > tx2 || ty1 > ty2) {
    ResetRect();
  } else {
    fX1 = static_cast<Integer>(tx1);
    fY1 = static_cast<Integer>(ty1);
    fX2 = static_cast<Integer>(tx2);
    fY2 = static_cast<Integer>(ty2);
  }
}

// Swaps selected and unselected pixels. An empty mask stays empty instead of becoming fully
// selected. At 8 bits any nonzero value turns into 0, so partial values are not mirrored and a
// second call does not bring them back.
void TZVMask::Negative(Integer maxVal) {
  if (IsEmpty() || !EnsureBits()) return;
  const Byte mv = ClampByte(maxVal);
  for (Integer y = 0; y < fHeight; ++y) {
    Byte* row = Scanline(y);
    if (fBitsperpixel == 8) {
      for (Integer x = 0; x < fWidth; ++x) row[x] = row[x] ? 0 : mv;
    } else {
      for (Int64 b = 0; b < fRowLen; ++b) row[b] = mv ? static_cast<Byte>(~row[b]) : 0;
      // The inversion also flips the bits after the last pixel, so they are cleared again; the
      // last used byte is copied whole by CopyToImage.
      ClearPadding(row, fWidth, 1, fRowLen);
    }
  }
  SyncRect();
  fFull = false;
}

// The edges are inclusive, and the rectangle may lie partly or wholly outside the mask, in which
// case more or all of it is cleared. Both summaries are recomputed, as the bounds can shrink.
void TZVMask::Intersect(Integer x1, Integer y1, Integer x2, Integer y2) {
  if (fBits) {
    // Everything outside the given rectangle is cleared. Pixels outside the bounding
    // rectangle are zero already unless it is out of date (after Fill), so the whole mask
    // is covered rather than only the bounding rectangle.
    for (Integer y = 0; y < fHeight; ++y) {
      Byte* row = Scanline(y);
      if (y < y1 || y > y2) {
        std::memset(row, 0, static_cast<size_t>(fRowLen));
        continue;
      }
      // Clears the columns on either side: at width 10 with x1 = 3 and x2 = 6 these are 0..2 and
      // 7..9. A negative x2 makes the second span start at column 0, which clears the row.
      if (x1 > 0) FillSpan(row, 0, std::min(x1, fWidth) - 1, 0);
      if (x2 < fWidth - 1) FillSpan(row, std::max(x2, -1) + 1, fWidth - 1, 0);
    }
  }
  SyncRect();
  SyncFull();
}

// Places the source with its top left corner at (ox, oy) and keeps the smaller value at each
// pixel, so a selection can be weakened but not enlarged. Mask pixels that the source does not
// cover keep their value. Without synchronizeBoundingRect the old rectangle stays, which may then
// be too large.
void TZVMask::CombineWithAlpha(Integer srcWidth, Integer srcHeight, const TZVMaskRowSource& srcRow, Integer ox,
                               Integer oy, bool synchronizeBoundingRect) {
  if (fBits && srcRow && srcWidth > 0 && srcHeight > 0) {
    const Int64 y1 = std::max<Int64>(oy, 0), y2 = std::min<Int64>(Int64{oy} + srcHeight, fHeight) - 1;
    const Int64 x1 = std::max<Int64>(ox, 0), x2 = std::min<Int64>(Int64{ox} + srcWidth, fWidth) - 1;
    for (Int64 y = y1; y <= y2 && x1 <= x2; ++y) {
      const Byte* s = srcRow(static_cast<Integer>(y - oy));
      if (!s) continue;
      Byte* row = Scanline(static_cast<Integer>(y));
      for (Int64 x = x1; x <= x2; ++x) {
        const Byte v = s[x - ox];
        if (fBitsperpixel == 8)
          row[x] = std::min(row[x], v);
        else if (v == 0)
          ClearBitAt(row, static_cast<Integer>(x));
      }
    }
  }
  if (synchronizeBoundingRect) SyncRect();
  SyncFull();
}

// Builds a new mask by taking the nearest earlier source pixel, without mixing values. A size of 0
// or less gives an unsized mask that only carries over the depth.
std::unique_ptr<TZVMask> TZVMask::CreateResampledMask(Integer newWidth, Integer newHeight) const {
  auto m = std::make_unique<TZVMask>();
  if (newWidth <= 0 || newHeight <= 0) {
    m->fBitsperpixel = fBitsperpixel;
    return m;
  }
  m->AllocateBits(newWidth, newHeight, fBitsperpixel, -1, true);
  if (!fBits || fWidth <= 0 || fHeight <= 0 || !m->EnsureBits()) return m;
  const double sx = static_cast<double>(fWidth) / newWidth, sy = static_cast<double>(fHeight) / newHeight;
  std::vector<Integer> cols(static_cast<size_t>(newWidth));
  // Source columns are worked out once for all rows. From width 4 to 8, sx is 0.5 and the table is
  // 0, 0, 1, 1, 2, 2, 3, 3. The min protects against a rounded product landing one past the end.
  for (Integer x = 0; x < newWidth; ++x)
    cols[x] = std::min(static_cast<Integer>(std::trunc(x * sx)), fWidth - 1);
  for (Integer y = 0; y < newHeight; ++y) {
    const Integer srcY = std::min(static_cast<Integer>(std::trunc(y * sy)), fHeight - 1);
    const Byte* src = Scanline(srcY);
    Byte* dst = m->Scanline(y);
    if (fBitsperpixel == 8) {
      for (Integer x = 0; x < newWidth; ++x) dst[x] = src[cols[x]];
    } else {
      for (Integer x = 0; x < newWidth; ++x)
        if (BitAt(src, cols[x])) SetBitAt(dst, x);
    }
  }
  m->SyncRect();
  // Every target pixel is a copy of a source pixel, so a full source gives a full result without a
  // scan.
  m->fFull = fFull;
  return m;
}

// Any filter except rfNone gives the same smoothing, and 1-bit masks are left alone because they
// cannot hold values in between.
void TZVMask::ApplyAntiAliasing(TResampleFilter filter) {
  if (filter == rfNone || fBitsperpixel != 8 || !fBits || fWidth <= 0 || fHeight <= 0) return;
  // 3 x 3 binomial smoothing (1 2 1 / 2 4 2 / 1 2 1) / 16, edges repeated.
  auto hpass = [&](const Byte* row, Word* out) {
    for (Integer x = 0; x < fWidth; ++x) {
      const Integer l = row[std::max(x - 1, 0)], r = row[std::min(x + 1, fWidth - 1)];
      out[x] = static_cast<Word>(l + 2 * row[x] + r);
    }
  };
  std::vector<Word> above(static_cast<size_t>(fWidth)), here(static_cast<size_t>(fWidth)),
      below(static_cast<size_t>(fWidth));
  hpass(Scanline(0), above.data());
  here = above;
  for (Integer y = 0; y < fHeight; ++y) {
    // The row below is read before row y is overwritten, and the sums for rows y - 1 and y are
    // kept in above and here. This lets the smoothing run in place on the original values. After
    // each row the three buffers are rotated by swapping.
    hpass(Scanline(std::min(y + 1, fHeight - 1)), below.data());
    Byte* row = Scanline(y);
    // The 8 rounds to nearest. A lone 255 becomes (1020 + 8) / 16 = 64, with 32 beside it and 16
    // at the corners. A solid area stays at (4080 + 8) / 16 = 255, so a full mask remains full and
    // fFull needs no change.
    for (Integer x = 0; x < fWidth; ++x) row[x] = static_cast<Byte>((above[x] + 2 * here[x] + below[x] + 8) / 16);
    above.swap(here);
    here.swap(below);
  }
  // Smoothing can spread the selection by one pixel on each side, so the bounds are found again.
  SyncRect();
}

// Softens the selection with a Gaussian blur, done as a horizontal and then a vertical pass, so
// the cost grows with the kernel length and not with its square. The first test is written to
// reject NaN along with 0 and negative radii.
void TZVMask::ApplyFeathering(double radius) {
  if (!(radius > 0.0) || fBitsperpixel != 8 || IsEmpty() || !fBits) return;
  const double margin = std::min(std::trunc(radius * 5.0), 1e9);
  // Works only on the rectangle plus a margin, clipped to the mask. Radius 2 gives a margin of 10
  // and k = 6, so the kernel of 13 weights fades out inside the region. The cap of 1e9 keeps the
  // conversion to an integer in range.
  const Int64 m = std::max<Int64>(static_cast<Int64>(margin), 1);
  const Integer x1 = static_cast<Integer>(std::max<Int64>(Int64{fX1} - m, 0));
  const Integer y1 = static_cast<Integer>(std::max<Int64>(Int64{fY1} - m, 0));
  const Integer x2 = static_cast<Integer>(std::min<Int64>(Int64{fX2} + m, fWidth - 1));
  const Integer y2 = static_cast<Integer>(std::min<Int64>(Int64{fY2} + m, fHeight - 1));
  if (x1 > x2 || y1 > y2) return;
  const Integer w = x2 - x1 + 1, h = y2 - y1 + 1;
  // Gaussian kernel with sigma = radius, cut at three sigma (and at the region size).
  const Integer k = static_cast<Integer>(std::min<double>(std::ceil(3.0 * radius), std::max(w, h)));
  std::vector<float> kernel(static_cast<size_t>(2 * k + 1));
  float sum = 0;
  for (Integer i = -k; i <= k; ++i) sum += kernel[i + k] = static_cast<float>(std::exp(-(double(i) * i) / (2 * radius * radius)));
  // Scales the weights to a sum of 1, so the inside of a large selection keeps its value.
  for (float& v : kernel) v /= sum;
  std::vector<float> buf(static_cast<size_t>(w) * h);
  // Horizontal pass into buf (outside the region counts as 0).
  for (Integer y = 0; y < h; ++y) {
    const Byte* row = Scanline(y1 + y) + x1;
    float* out = &buf[static_cast<size_t>(y) * w];
    for (Integer x = 0; x < w; ++x) {
      float acc = 0;
      // The window is cut at the region's ends without rescaling the weights, so a selection
      // touching the mask's edge fades there too.
      const Integer a = std::max(x - k, 0), b = std::min(x + k, w - 1);
      for (Integer i = a; i <= b; ++i) acc += kernel[i - x + k] * row[i];
      out[x] = acc;
    }
  }
  // Vertical pass back into the mask.
  std::vector<float> col(static_cast<size_t>(h));
  for (Integer x = 0; x < w; ++x) {
    for (Integer y = 0; y < h; ++y) col[y] = buf[static_cast<size_t>(y) * w + x];
    for (Integer y = 0; y < h; ++y) {
      float acc = 0;
      const Integer a = std::max(y - k, 0), b = std::min(y + k, h - 1);
      for (Integer i = a; i <= b; ++i) acc += kernel[i - y + k] * col[i];
      Scanline(y1 + y)[x1 + x] = static_cast<Byte>(std::clamp(std::lrint(acc), 0L, 255L));
    }
  }
  SyncRect();
  fFull = false;
}

// ---- Copies ----

void TZVMask::Assign(const TZVMask& source) {
  // Makes a deep copy, with a block only if the source has one. Assigning a mask to itself must
  // return first, since the next line would free the very pixels to be copied.
  if (&source == this) return;
  fBits.reset();
  fAllocFailed = false;
  fWidth = source.fWidth;
  fHeight = source.fHeight;
  fBitsperpixel = source.fBitsperpixel;
  fRowLen = source.fRowLen;
  if (source.fBits && EnsureBits())
    std::memcpy(fBits.get(), source.fBits.get(), static_cast<size_t>(fRowLen * fHeight));
  fX1 = source.fX1;
  fY1 = source.fY1;
  fX2 = source.fX2;
  fY2 = source.fY2;
  fFull = source.fFull;
}

// Copies the pixels under the mask from source rows to destination rows, weighted by the mask
// value. Both row functions take mask coordinates and must give rows reaching at least to the
// rectangle's right edge; a null row is skipped. Only whole-byte pixels are handled.
void TZVMask::CopyRows(Integer bitsPerPixel, bool blendBytes, const TZVMaskRowDest& destRow,
                       const TZVMaskRowSource& srcRow) const {
  if (IsEmpty() || !fBits || bitsPerPixel <= 0 || bitsPerPixel % 8 != 0 || !destRow || !srcRow) return;
  const Integer bpp = bitsPerPixel / 8;
  const Integer x1 = std::max(fX1, 0), x2 = std::min(fX2, fWidth - 1);
  const Integer y1 = std::max(fY1, 0), y2 = std::min(fY2, fHeight - 1);
  for (Integer y = y1; y <= y2; ++y) {
    const Byte* m = Scanline(y);
    Byte* d = destRow(y);
    const Byte* s = srcRow(y);
    if (!d || !s) continue;
    for (Integer x = x1; x <= x2; ++x) {
      const Integer v = fBitsperpixel == 8 ? m[x] : (BitAt(m, x) ? 255 : 0);
      if (v == 0) continue;
      Byte* dp = d + static_cast<size_t>(x) * bpp;
      const Byte* sp = s + static_cast<size_t>(x) * bpp;
      if (v == 255 || !blendBytes) {
        // With blending, only 255 gets here and is copied outright. Without it nothing can be
        // mixed, so a pixel is copied from 128 up and otherwise left.
        if (v >= 128 || blendBytes) std::memcpy(dp, sp, static_cast<size_t>(bpp));
      } else {
        // Moves each byte towards the source by v / 255: from 100 towards 200 at v = 128 adds
        // 12800 / 255 = 50 and gives 150.
        for (Integer c = 0; c < bpp; ++c) dp[c] = static_cast<Byte>(dp[c] + (sp[c] - dp[c]) * v / 255);
      }
    }
  }
}

void TZVMask::CopyBitmap(TBitmap& dest, const TBitmap& source) const {
  if (IsEmpty() || dest.PixelFormat() != source.PixelFormat()) return;
  const Integer bpp = source.BitsPerPixel();
  if (bpp < 8) return;
  // The bitmaps need not be as large as the mask; they only have to reach the rectangle's right
  // and bottom edges. If one of them does not, nothing is copied.
  const Integer needW = std::min(fX2, fWidth - 1) + 1, needH = std::min(fY2, fHeight - 1) + 1;
  if (dest.Width() < needW || dest.Height() < needH || source.Width() < needW || source.Height() < needH) return;
  // Bytes are mixed only at 24 and 32 bits. At other depths a byte need not be a colour channel of
  // its own, so CopyRows uses its threshold of 128 there.
  const bool blend = bpp == 24 || bpp == 32;
  CopyRows(bpp, blend, [&](Integer y) { return dest.ScanLine(y); }, [&](Integer y) { return source.ScanLine(y); });
}

// ---- Images ----

void TZVMask::CombineWithAlpha(TZVBitmap* sourceAlpha, Integer ox, Integer oy, bool synchronizeBoundingRect) {
  if (!sourceAlpha || (sourceAlpha->PixelFormat() != zv8g && sourceAlpha->PixelFormat() != zv8p)) return;
  TZVBitmap& src = *sourceAlpha;
  CombineWithAlpha(src.Width(), src.Height(), [&](Integer row) -> const Byte* { return src.Scanline(row); }, ox,
                   oy, synchronizeBoundingRect);
}

// Replaces the mask with the image, taking over its size and, for 1-bit images, its depth. An
// unsupported format is refused before anything is lost. On success the bounding rectangle is left
// empty, so the caller has to set it.
bool TZVMask::CopyFromImage(TZVBitmap& image) {
  const TZVPixelFormat f = image.PixelFormat();
  if (image.IsEmpty() || (f != zv1g && f != zv8g && f != zv24RGB)) return false;
  AllocateBits(image.Width(), image.Height(), f == zv1g ? 1 : 8, -1, true);
  if (!EnsureBits()) return false;
  int32_t cr = 21, cg = 71, cb = 8;
  if (f == zv24RGB) ProcessSettings().GetColorToGrayCoefficients(cr, cg, cb);
  const size_t used = static_cast<size_t>(UsedBytes(fWidth, fBitsperpixel));
  for (Integer y = 0; y < fHeight; ++y) {
    const Byte* src = image.Scanline(y);
    Byte* dst = Scanline(y);
    if (!src) continue;
    if (f == zv24RGB) {
      for (Integer x = 0; x < fWidth; ++x, src += 3) {
        // Weighted grey in hundredths, with blue stored first and red last. If the weights are 21,
        // 71 and 8, then red 200, green 100 and blue 50 give 11700 / 100 = 117. The clamp covers
        // weights that do not add up to 100.
        const int64_t g = (int64_t{src[2]} * cr + int64_t{src[1]} * cg + int64_t{src[0]} * cb) / 100;
        dst[x] = static_cast<Byte>(std::clamp<int64_t>(g, 0, 255));
      }
    } else {
      std::memcpy(dst, src, used);
      ClearPadding(dst, fWidth, fBitsperpixel, fRowLen);
    }
  }
  fFull = f != zv24RGB && image.Full();
  return true;
}

// Writes the mask as a grey image of the same depth. A mask without a block still has a size and
// gives an image of zeros, without allocating a block for itself.
bool TZVMask::CopyToImage(TZVBitmap& image) const {
  if (fWidth <= 0 || fHeight <= 0) return false;
  if (!image.Allocate(fWidth, fHeight, fBitsperpixel == 1 ? zv1g : zv8g)) return false;
  const size_t used = static_cast<size_t>(UsedBytes(fWidth, fBitsperpixel));
  for (Integer y = 0; y < fHeight; ++y) {
    Byte* dst = image.Scanline(y);
    if (!dst) continue;
    const Byte* src = fBits ? Scanline(y) : nullptr;
    if (src)
      std::memcpy(dst, src, used);
    else
      std::memset(dst, 0, used);
  }
  image.SetFull(fFull);
  return true;
}

// With adaptSource the image is fitted to this mask's size and depth; otherwise the mask takes the
// image's size, and formats CopyFromImage does not take are first turned into 8-bit grey.
// Resampling and conversion are applied to a copy, not to the caller's image.
void TZVMask::Assign(TZVBitmap& source, bool adaptSource) {
  if (source.IsEmpty()) return;
  TZVBitmap* img = &source;
  std::unique_ptr<TZVBitmap> copy;
  const TZVPixelFormat f = source.PixelFormat();
  if (adaptSource) {
    copy = std::make_unique<TZVBitmap>();
    copy->AssignImage(&source);
    if (fWidth > 0 && fHeight > 0 && (copy->Width() != fWidth || copy->Height() != fHeight))
      copy->Resample(fWidth, fHeight, rfNone);
    copy->SetPixelFormat(fBitsperpixel == 1 ? zv1g : zv8g);
    img = copy.get();
  } else if (f != zv1g && f != zv8g && f != zv24RGB) {
    copy = std::make_unique<TZVBitmap>();
    copy->AssignImage(&source);
    copy->SetPixelFormat(zv8g);
    img = copy.get();
  }
  if (!CopyFromImage(*img)) return;
  if (fWidth > 0 && fHeight > 0) {
    // Takes the whole mask as its rectangle instead of scanning for it, so it may be larger than
    // the selected area.
    fX1 = fY1 = 0;
    fX2 = fWidth - 1;
    fY2 = fHeight - 1;
  }
}

namespace {
// Byte-wise blending is right for formats of 8-bit channels that are not indexes or signed.
bool BlendsBytes(TZVPixelFormat f) { return f == zv8g || f == zv24RGB || f == zvCMYK || f == zv32RGB; }
}  // namespace

// Both images must have the same pixel format and reach the rectangle's far edges, or nothing
// happens. 1-bit images are handled here because CopyRows works in whole bytes.
void TZVMask::CopyIEBitmap(TZVBitmap& dest, TZVBitmap& source) const {
  if (&dest == &source || IsEmpty() || dest.PixelFormat() != source.PixelFormat()) return;
  const Integer needW = std::min(fX2, fWidth - 1) + 1, needH = std::min(fY2, fHeight - 1) + 1;
  if (dest.Width() < needW || dest.Height() < needH || source.Width() < needW || source.Height() < needH) return;
  const TZVPixelFormat f = source.PixelFormat();
  if (f == zv1g) {
    // One bit a pixel: copied where the mask is at least half selected.
    const Integer x1 = std::max(fX1, 0), x2 = std::min(fX2, fWidth - 1);
    for (Integer y = std::max(fY1, 0); y <= std::min(fY2, fHeight - 1); ++y) {
      Byte* d = dest.Scanline(y);
      const Byte* s = source.Scanline(y);
      if (!d || !s) continue;
      for (Integer x = x1; x <= x2; ++x) {
        if (fBitsperpixel == 8 ? GetPixel(x, y) < 128 : GetPixel(x, y) == 0) continue;
        BitAt(s, x) ? SetBitAt(d, x) : ClearBitAt(d, x);
      }
    }
    return;
  }
  if (source.BitCount() < 8) return;
  CopyRows(source.BitCount(), BlendsBytes(f), [&](Integer y) { return dest.Scanline(y); },
           [&](Integer y) -> const Byte* { return source.Scanline(y); });
}

// Copies the colours first and then the alpha values under the same mask, so both fade alike at
// soft edges.
void TZVMask::CopyIEBitmapAlpha(TZVBitmap& dest, TZVBitmap& source) const {
  CopyIEBitmap(dest, source);
  if (&dest == &source || IsEmpty() || dest.PixelFormat() != source.PixelFormat()) return;
  TZVBitmap* da = dest.AlphaChannel();
  TZVBitmap* sa = source.AlphaChannelOpt();  // none: the source is opaque
  if (!da) return;
  const Integer needW = std::min(fX2, fWidth - 1) + 1, needH = std::min(fY2, fHeight - 1) + 1;
  if (da->Width() < needW || da->Height() < needH) return;
  if (sa && (sa->Width() < needW || sa->Height() < needH)) return;
  // One row of 255 serves as every source row when there is no source alpha. needW bytes are
  // enough, as CopyRows reads no further than the rectangle's right edge.
  const std::vector<Byte> opaque(sa ? 0 : static_cast<size_t>(needW), 255);
  CopyRows(8, true, [&](Integer y) { return da->Scanline(y); },
           [&](Integer y) -> const Byte* { return sa ? sa->Scanline(y) : opaque.data(); });
  da->SetFull(false);
}

// ---- Drawing for the view ----

namespace {

// Maps destination coordinates to mask coordinates: one table per axis (-1 = outside the mask).
struct ViewMap {
  Integer x0 = 0, y0 = 0, w = 0, h = 0;  // clipped destination rectangle
  // Entry i + 1 belongs to destination pixel x0 + i. The extra entry at each end lets WalkView
  // look at neighbours without testing for the ends.
  std::vector<Integer> cols, rows;       // for x0-1 .. x0+w and y0-1 .. y0+h
};

// Clips the destination to the canvas and fills both tables. Returns false when a size is 0 or
// less or nothing is visible, and then the map must not be used.
bool BuildMap(Integer canvasW, Integer canvasH, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst,
              Integer xSrc, Integer ySrc, Integer dxSrc, Integer dySrc, Integer maskW, Integer maskH, ViewMap& m) {
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return false;
  const Int64 cx1 = std::max<Int64>(xDst, 0), cx2 = std::min<Int64>(Int64{xDst} + dxDst, canvasW);
  const Int64 cy1 = std::max<Int64>(yDst, 0), cy2 = std::min<Int64>(Int64{yDst} + dyDst, canvasH);
  if (cx1 >= cx2 || cy1 >= cy2) return false;
  m.x0 = static_cast<Integer>(cx1);
  m.y0 = static_cast<Integer>(cy1);
  m.w = static_cast<Integer>(cx2 - cx1);
  m.h = static_cast<Integer>(cy2 - cy1);
  // Scales one destination coordinate back: with dst = 10, ddst = 200, src = 0 and dsrc = 100, d =
  // 15 maps to 5 * 100 / 200 = 2. Coordinates before dst must be refused first, as division
  // rounding towards zero would put some of them on src itself.
  auto axis = [](Int64 d, Int64 dst, Int64 ddst, Int64 src, Int64 dsrc, Int64 limit) -> Integer {
    if (d < dst || d >= dst + ddst) return -1;
    const Int64 s = src + (d - dst) * dsrc / ddst;
    return s >= 0 && s < limit ? static_cast<Integer>(s) : -1;
  };
  m.cols.resize(static_cast<size_t>(m.w) + 2);
  m.rows.resize(static_cast<size_t>(m.h) + 2);
  for (Integer i = 0; i < m.w + 2; ++i) m.cols[i] = axis(Int64{m.x0} - 1 + i, xDst, dxDst, xSrc, dxSrc, maskW);
  for (Integer i = 0; i < m.h + 2; ++i) m.rows[i] = axis(Int64{m.y0} - 1 + i, yDst, dyDst, ySrc, dySrc, maskH);
  return true;
}

// Per destination pixel: -1 unselected, else selected; outline when selected and a neighbour is not.
template <typename Visit>
void WalkView(const TZVMask& mask, const ViewMap& m, Visit&& visit) {
  // Places outside the mask or the destination count as unselected, so a selection reaching them
  // gets an outline there. A neighbour merely cut off by the canvas still maps to its real mask
  // pixel, so scrolling does not create a false border.
  auto sel = [&](Integer mi, Integer ri) {
    const Integer x = m.cols[mi], y = m.rows[ri];
    return x >= 0 && y >= 0 && mask.GetPixel(x, y) != 0;
  };
  for (Integer j = 0; j < m.h; ++j) {
    for (Integer i = 0; i < m.w; ++i) {
      const bool s = sel(i + 1, j + 1);
      // The neighbours are destination pixels, not mask pixels, so the outline stays one canvas
      // pixel thick when the mask is enlarged.
      const bool border = s && (!sel(i, j + 1) || !sel(i + 2, j + 1) || !sel(i + 1, j) || !sel(i + 1, j + 2));
      visit(m.x0 + i, m.y0 + j, s, border);
    }
  }
}

void PutPixel(TBitmap& c, Integer x, Integer y, TColor col) {
  const Integer bpp = c.BitsPerPixel();
  // Writes the bytes directly in blue, green, red order for speed-critical depths; at 32 bits the
  // fourth byte keeps its value.
  if (bpp == 24 || bpp == 32) {
    Byte* p = c.ScanLine(y) + static_cast<size_t>(x) * (bpp / 8);
    p[0] = GetBValue(col);
    p[1] = GetGValue(col);
    p[2] = GetRValue(col);
  } else {
    c.SetPixel(x, y, col);
  }
}

}  // namespace

void TZVMask::DrawOutline(TBitmap& canvas, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst, Integer xSrc,
                          Integer ySrc, Integer dxSrc, Integer dySrc, Integer phase, TColor color1,
                          TColor color2) const {
  ViewMap m;
  if (IsEmpty() || !fBits ||
      !BuildMap(canvas.Width(), canvas.Height(), xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, fWidth, fHeight, m))
    return;
  WalkView(*this, m, [&](Integer x, Integer y, bool, bool border) {
    if (!border) return;
    // Dashes follow x + y + phase: sums 0..3 use color1, 4..7 use color2, and so on. Raising phase
    // between calls makes the dashes move, and a step of 8 brings back the same picture.
    const Int64 dash = ((Int64{x} + y + phase) / 4) & 1;
    PutPixel(canvas, x, y, dash ? color2 : color1);
  });
}

// Tints what is not selected. An empty mask is not turned away here, unlike in DrawOutline:
// everything visible then counts as unselected and is tinted.
void TZVMask::DrawOuter(TBitmap& canvas, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst, Integer xSrc,
                        Integer ySrc, Integer dxSrc, Integer dySrc, TColor color, Integer alpha) const {
  ViewMap m;
  if (!BuildMap(canvas.Width(), canvas.Height(), xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, fWidth, fHeight, m))
    return;
  const Integer a = std::clamp(alpha, 0, 255);
  const Integer cr = GetRValue(color), cg = GetGValue(color), cb = GetBValue(color);
  WalkView(*this, m, [&](Integer x, Integer y, bool selected, bool) {
    if (selected) return;
    const TColor old = canvas.Pixel(x, y);
    // Alpha 0 keeps the old colour and 255 replaces it. An old value of 200 towards 0 at alpha 51
    // changes by -200 * 51 / 255 = -40 and gives 160.
    auto mix = [&](Integer o, Integer n) { return static_cast<Byte>(o + (n - o) * a / 255); };
    PutPixel(canvas, x, y, RGBColor(mix(GetRValue(old), cr), mix(GetGValue(old), cg), mix(GetBValue(old), cb)));
  });
}

void TZVMask::InvertCanvas(TBitmap& canvas, Integer xDst, Integer yDst, Integer dxDst, Integer dyDst, Integer xSrc,
                           Integer ySrc, Integer dxSrc, Integer dySrc) const {
  ViewMap m;
  if (IsEmpty() || !fBits ||
      !BuildMap(canvas.Width(), canvas.Height(), xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, fWidth, fHeight, m))
    return;
  WalkView(*this, m, [&](Integer x, Integer y, bool, bool border) {
    // Flips all 24 colour bits, so on a canvas that stores them exactly a second call with the
    // same mask and arguments restores the pixels.
    if (border) PutPixel(canvas, x, y, canvas.Pixel(x, y) ^ 0xFFFFFF);
  });
}

}  // namespace zelvaro

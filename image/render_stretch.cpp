// StretchRectTo (copy with coverage into the destination's alpha channel) and the output for
// printers and other canvases (RenderToCanvas into a toolkit bitmap).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/exception.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "image/render_internal.h"
#include "image/resample.h"

namespace zelvaro {

using namespace render_internal;

namespace {

// Throws rather than returning false. StretchRectTo calls it after the size checks, so a rectangle
// of zero or negative size returns quietly even when dest has another format.
void RequireRGB24(TZVBitmap& dest) {
  if (dest.PixelFormat() != zv24RGB) throw EZVException(std::string("Dest bitmap must be zv24RGB"));
}

// Copies destination x1..x2, y1..y2 from the source through 14-bit fixed-point steps:
// column xs0 + ((x - x1) * stepX) shr 14, rows alike (64-bit, clamped to the source).
void StretchCopy(TZVBitmap& src, TZVBitmap& dest, int32_t x1, int32_t y1, int32_t w, int32_t h, int32_t xs0,
                 int32_t ys0, int64_t stepX, int64_t stepY, int32_t transparency, double opacity) {
  const int32_t sw = src.Width(), sh = src.Height();
  // The source index of each destination column and row is worked out once here, and the loops
  // below just look it up. With xs0 = 10 and stepX = 8192 (half a source column per step), cols
  // becomes 10, 10, 11, 11 and so on.
  std::vector<int32_t> cols(static_cast<size_t>(w)), rows(static_cast<size_t>(h));
  for (int32_t i = 0; i < w; ++i)
    cols[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp<int64_t>(xs0 + ((int64_t{i} * stepX) >> 14), 0, sw - 1));
  for (int32_t j = 0; j < h; ++j)
    rows[static_cast<size_t>(j)] = static_cast<int32_t>(std::clamp<int64_t>(ys0 + ((int64_t{j} * stepY) >> 14), 0, sh - 1));
  const int32_t t = std::clamp(transparency, 0, 255);
  // NaN is tested first because it compares false with both bounds, so std::clamp would hand it on
  // unchanged.
  const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  // Coverage: the sampled alpha capped by Transparency and scaled by Opacity, or
  // Transparency * Opacity where the source has no alpha.
  TZVBitmap* sa = nullptr;
  std::unique_ptr<TZVBitmap> saCopy;
  // saCopy has to stay alive through the row loop, since sa may point to the bitmap it owns. A
  // channel marked Full is skipped, and the flat coverage below stands in for it.
  if (src.AlphaChannelOpt() && !src.AlphaChannelOpt()->Full()) saCopy = AlphaAtImageSize(src, sa);
  TZVBitmap* da = dest.AlphaChannel();
  // The flag starts from the destination's own state and can only be cleared here. Writing 255
  // into one rectangle proves nothing about the coverage outside it.
  bool full = da->Full();
  // With t = 200 and o = 0.5 this is 100, the same for each pixel of the rectangle.
  const auto flat = static_cast<uint8_t>(ZVTruncClamp(t * o, 0, 255));
  if (!sa && flat != 255) full = false;
  TRowConverter conv(src);
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  for (int32_t j = 0; j < h; ++j) {
    const int32_t sy = rows[static_cast<size_t>(j)];
    if (uint8_t* ar = da->Scanline(y1 + j)) {
      const uint8_t* sr = sa ? sa->Scanline(sy) : nullptr;
      for (int32_t i = 0; i < w; ++i) {
        uint8_t v = flat;
        if (sa) {
          // A source alpha row that can't be read counts as 255. The cap comes before the scaling:
          // t = 128, a = 200 and o = 0.5 give 64.
          const int32_t a = sr ? sr[cols[static_cast<size_t>(i)]] : 255;
          v = static_cast<uint8_t>(ZVTruncClamp(std::min(t, a) * o, 0, 255));
          if (v != 255) full = false;
        }
        ar[x1 + i] = v;
      }
    }
    if (src.PixelFormat() == zv24RGB) {
      const uint8_t* s = src.Scanline(sy);
      uint8_t* d = dest.Scanline(y1 + j);
      if (!s || !d) continue;
      uint8_t* o3 = d + 3 * static_cast<std::ptrdiff_t>(x1);
      // 16384 is 1.0 in 14-bit fixed point, so the columns run on from cols[0] and the row can
      // move as one block. This relies on the caller having clipped the rectangle, because clamped
      // columns would repeat.
      if (stepX == 16384) {
        std::memmove(o3, s + 3 * static_cast<std::ptrdiff_t>(cols[0]), static_cast<size_t>(w) * 3);
      } else {
        for (int32_t i = 0; i < w; ++i) std::memcpy(o3 + 3 * i, s + 3 * static_cast<std::ptrdiff_t>(cols[static_cast<size_t>(i)]), 3);
      }
      continue;
    }
    // Every other format is copied as its displayed colour.
    if (!conv.Convert(sy, cols.data(), w, rgb.data())) continue;
    if (uint8_t* d = dest.Scanline(y1 + j)) std::memcpy(d + 3 * static_cast<std::ptrdiff_t>(x1), rgb.data(), static_cast<size_t>(w) * 3);
  }
  da->SetFull(full);
}

// A 24-bit toolkit bitmap wrapped as a zv24RGB image.
bool WrapTBitmap(TBitmap& dest, TZVBitmap& wrapped) {
  // A wrong depth throws, while an empty bitmap just returns false, which makes RenderToCanvas
  // draw nothing.
  if (dest.PixelFormat() != pf24bit) throw EZVException(std::string("Dest bitmap must be zv24RGB"));
  if (dest.Empty()) return false;
  wrapped.EncapsulateTBitmap(&dest, true);
  return wrapped.PixelFormat() == zv24RGB && !wrapped.IsEmpty();
}

// t(i) = clamp(Round((i / 255)^(1 / gamma) * 255)) over the rectangle.
void ApplyGamma(TZVBitmap& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double gamma) {
  // The table gives each byte value its result once. For gamma = 2, value 64 becomes sqrt(64 /
  // 255) * 255 = 127.7, rounded to 128. RenderToCanvas calls this with gamma above 0 only, which
  // keeps 1 / gamma defined.
  uint8_t t[256];
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<uint8_t>(ZVTruncClamp(std::nearbyint(std::pow(i / 255.0, 1.0 / gamma) * 255.0), 0, 255));
  // The rectangle may reach past the bitmap. If nothing is left after the clipping, x1 > x2 or y1
  // > y2 and the loops don't run.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, b.Width() - 1);
  y2 = std::min(y2, b.Height() - 1);
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* r = b.Scanline(y);
    if (!r) continue;
    // The index counts bytes, three per pixel. All three channels use the same table, so their
    // order doesn't matter.
    for (int64_t i = 3 * int64_t{x1}; i < 3 * (int64_t{x2} + 1); ++i) r[i] = t[r[i]];
  }
}

}  // namespace

// Clips both rectangles, then takes one of two ways to StretchCopy: resample into a temporary of
// the clipped size and copy that one to one, or sample the source directly with fixed-point steps.
// Nothing is drawn if source and dest are the same object.
void StretchRectTo(TZVBitmap& source, TZVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, TResampleFilter filter,
                   int32_t transparency, double opacity) {
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  RequireRGB24(dest);
  if (source.IsEmpty() || dest.IsEmpty() || &source == &dest) return;
  ZVInstallResampling();
  const TZVDataAccess saved = source.Access();
  source.SetAccess(TZVDataAccess{zvdRead});
  // The destructor puts the source's access back on each way out below, including the early
  // returns and exceptions.
  struct Restore {
    TZVBitmap& b;
    TZVDataAccess a;
    ~Restore() { b.SetAccess(a); }
  } restore{source, saved};
  // The source rectangle is clipped to the source and the destination to Dest, keeping the scale.
  Span cx{xDst, dxDst, xSrc, dxSrc}, cy{yDst, dyDst, ySrc, dySrc};
  // Taken from the unclipped lengths, so that cutting the destination cuts a matching amount of
  // source. At 100 source columns over 50 destination columns, sx is 2.
  const double sx = static_cast<double>(dxSrc) / dxDst, sy = static_cast<double>(dySrc) / dyDst;
  if (!ClipAxis(cy, sy, dest.Height(), source.Height()) || !ClipAxis(cx, sx, dest.Width(), source.Width())) return;
  const auto x1 = static_cast<int32_t>(cx.dst), y1 = static_cast<int32_t>(cy.dst);
  const auto w = static_cast<int32_t>(cx.dlen), h = static_cast<int32_t>(cy.dlen);
  try {
    // Where both lengths are equal there is nothing to interpolate, so the direct copy is used
    // whatever the filter.
    if (filter != rfNone && (cx.slen != cx.dlen || cy.slen != cy.dlen)) {
      TZVBitmap part;
      const TZVResampleAxis ax{static_cast<double>(cx.src), static_cast<double>(cx.slen), w, 0, w};
      const TZVResampleAxis ay{static_cast<double>(cy.src), static_cast<double>(cy.slen), h, 0, h};
      const bool alpha = source.AlphaChannelOpt() != nullptr;
      // The 1-bit averaging is for shrinking across and produces colour alone. Sources with alpha
      // go the other way so that both get resampled, and the projection filters need their own
      // black and white test.
      if (source.PixelFormat() == zv1g && cx.slen >= cx.dlen && !alpha && filter != rfProjectBW &&
          filter != rfProjectWB) {
        if (!ZVShrink1Bit(source, ax, ay, part)) return;
      } else {
        if (!ZVResampleMapped(source, ax, ay, part, filter)) return;
        if (TZVBitmap* a = source.AlphaChannelOpt()) {
          TZVBitmap* sized = nullptr;
          auto keep = AlphaAtImageSize(source, sized);
          auto pa = std::make_unique<TZVBitmap>();
          // A projection would turn the alpha into zv1g, but the check below accepts only zv8g.
          // rfNone keeps the format of its source.
          const TResampleFilter af = (filter == rfProjectBW || filter == rfProjectWB) ? rfNone : filter;
          if (sized && ZVResampleMapped(*sized, ax, ay, *pa, af) && pa->PixelFormat() == zv8g) {
            pa->SetFull(a->Full());
            part.ReplaceAlphaChannel(std::move(pa));
          }
        }
      }
      // part already has the destination's size, so copying starts at 0 with a step of exactly one
      // pixel.
      StretchCopy(part, dest, x1, y1, w, h, 0, 0, 16384, 16384, transparency, opacity);
    } else {
      // For 100 source columns over 300, stepX is 5461 (5461.33 truncated). The last column then
      // reads (299 * 5461) >> 14 = 99, still inside the range.
      const int64_t stepX = TruncToInt(static_cast<double>(cx.slen) / cx.dlen * 16384);
      const int64_t stepY = TruncToInt(static_cast<double>(cy.slen) / cy.dlen * 16384);
      StretchCopy(source, dest, x1, y1, w, h, static_cast<int32_t>(cx.src), static_cast<int32_t>(cy.src), stepX,
                  stepY, transparency, opacity);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: what was copied stays.
  }
  // Also reached after running out of memory, since some rows may have been written by then.
  dest.Changed();
}

void RenderToCanvas(TZVBitmap& source, TBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                    TResampleFilter filter, double gamma, TColor backgroundColor, bool maintainAR) {
  if (source.IsEmpty() || dxDst <= 0 || dyDst <= 0) return;
  TZVBitmap target;
  if (!WrapTBitmap(dest, target)) return;
  const int32_t w = source.Width(), h = source.Height();
  if (maintainAR) {
    // The largest rectangle of the image's aspect ratio inside the target, centred.
    int64_t nw = dxDst, nh = dyDst;
    // Cross-multiplying in 64 bits compares the aspect ratios without rounding or overflow. A 200
    // x 100 image in a 400 x 300 target becomes 400 x 200, and yDst moves down by 50. The minimum
    // of 1 keeps very thin images visible.
    if (int64_t{dxDst} * h > int64_t{dyDst} * w) nw = std::max<int64_t>(1, int64_t{dyDst} * w / h);
    else nh = std::max<int64_t>(1, int64_t{dxDst} * h / w);
    xDst += static_cast<int32_t>((dxDst - nw) / 2);
    yDst += static_cast<int32_t>((dyDst - nh) / 2);
    dxDst = static_cast<int32_t>(nw);
    dyDst = static_cast<int32_t>(nh);
  }
  // An alpha channel is merged over the background first (on a copy, as 24-bit colour).
  TZVBitmap* img = &source;
  std::unique_ptr<TZVBitmap> merged;
  const TZVBitmap* a = source.AlphaChannelOpt();
  if ((a && !a->Full()) || (source.PixelFormat() == zv32RGB && source.AlphaLocation() == iaRGBA)) {
    // Work goes on in a copy, which leaves the caller's source as it was.
    merged = std::make_unique<TZVBitmap>(source);
    // Alpha held inside 32-bit pixels must move to a separate channel first, or the conversion to
    // 24-bit would drop it.
    if (merged->PixelFormat() == zv32RGB && merged->AlphaLocation() == iaRGBA) merged->SetAlphaLocation(iaAlphaChannel);
    std::unique_ptr<TZVBitmap> alpha = merged->DetachAlphaChannel(false);
    if (merged->PixelFormat() != zv24RGB && merged->PixelFormat() != zv1g) merged->SetPixelFormat(zv24RGB);
    if (merged->PixelFormat() == zv1g) merged->SetPixelFormat(zv24RGB);
    if (alpha) merged->ReplaceAlphaChannel(std::move(alpha));
    merged->RemoveAlphaChannel(true, backgroundColor);
    img = merged.get();
  }
  // Zero, negative values and NaN all fail the first test and mean no correction, as does 1.
  const bool applyGamma = gamma > 0 && gamma != 1;
  const bool oneToOne = dxDst == w && dyDst == h;
  if (filter == rfNone || oneToOne) {
    RenderToTZVBitmap(*img, target, nullptr, nullptr, nullptr, xDst, yDst, dxDst, dyDst, 0, 0, w, h, false, false,
                      255, rfNone, true, zvlNormal, 1.0);
  } else {
    // Resampled to the target size and sent in strips of rows.
    TZVBitmap sized;
    const TZVResampleAxis ax{0, static_cast<double>(w), dxDst, 0, dxDst};
    const TZVResampleAxis ay{0, static_cast<double>(h), dyDst, 0, dyDst};
    if (!ZVResampleMapped(*img, ax, ay, sized, filter)) return;
    // The loop advances by strip, so it needs a value of at least 1. With dyDst = 100 and strip =
    // 32 the strips are 32, 32, 32 and 4 rows.
    const int32_t strip = ZVCanvasStripHeight(dyDst, ZVRowLen(dxDst, 24, 32), img->MinFileSize());
    for (int32_t y = 0; y < dyDst; y += strip) {
      const int32_t n = std::min(strip, dyDst - y);
      RenderToTZVBitmap(sized, target, nullptr, nullptr, nullptr, xDst, yDst + y, dxDst, n, 0, y, dxDst, n, false,
                        false, 255, rfNone, true, zvlNormal, 1.0);
    }
  }
  // Changes the finished pixels in place, so it has to run once, after the last strip. A second
  // pass would apply the curve again.
  if (applyGamma) ApplyGamma(target, xDst, yDst, xDst + dxDst - 1, yDst + dyDst - 1, gamma);
}

void RenderToCanvas(TZVBitmap& source, TBitmap& dest, const TRect& destRect, TResampleFilter filter, double gamma,
                    TColor backgroundColor, bool maintainAR) {
  RenderToCanvas(source, dest, destRect.Left, destRect.Top, destRect.Width(), destRect.Height(), filter, gamma,
                 backgroundColor, maintainAR);
}

// Passing the source's own size makes the copy one to one. Gamma 0 turns the correction off, and
// transparent parts are merged over white.
void DrawToCanvas(TZVBitmap& source, TBitmap& dest, int32_t xDst, int32_t yDst) {
  RenderToCanvas(source, dest, xDst, yDst, source.Width(), source.Height(), rfNone, 0, clWhite, false);
}

}  // namespace zelvaro

// The renderer's core: clipping, coordinate tables, the choice of path, the filtered path, and
// the entry points built on the core.
#include "image/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/exception.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/mask.h"
#include "image/render_internal.h"
#include "image/resample.h"

namespace zelvaro {

namespace render_internal {

namespace {

constexpr int64_t kI32Min = INT32_MIN, kI32Max = INT32_MAX;

int64_t RoundToInt(double v) { return ZVTruncClamp(std::nearbyint(v), kI32Min, kI32Max); }

}  // namespace

int64_t TruncToInt(double v) { return ZVTruncClamp(v, kI32Min, kI32Max); }

// One axis of a drawing: destination start and size, source start and size.

// Clips one axis to the destination [0, D) and the source [0, S) with the ratio r = slen / dlen
// of the unclipped rectangles; false when nothing is left.
bool ClipAxis(Span& a, double r, int64_t D, int64_t S) {
  if (a.dst < 0) {
    const int64_t k = RoundToInt(static_cast<double>(-a.dst) * r);
    a.slen -= k;
    a.src += k;
    a.dlen += a.dst;
    a.dst = 0;
  }
  if (a.dst + a.dlen > D) {
    const int64_t e = a.dst + a.dlen - D;
    a.dlen = D - a.dst;
    a.slen -= TruncToInt(static_cast<double>(e) * r);
  }
  if (a.src < 0) {
    a.slen += a.src;
    const int64_t k = RoundToInt(static_cast<double>(-a.src) / r);
    a.dst += k;
    a.dlen -= k;
    a.src = 0;
  }
  if (a.src + a.slen > S) {
    const int64_t e = a.src + a.slen - S;
    a.slen = S - a.src;
    a.dlen -= TruncToInt(static_cast<double>(e) / r);
  }
  a.dst = std::clamp<int64_t>(a.dst, 0, D - 1);
  a.dlen = std::clamp<int64_t>(a.dlen, 0, D);
  a.src = std::clamp<int64_t>(a.src, 0, S - 1);
  a.slen = std::clamp<int64_t>(a.slen, 0, S);
  return a.dlen > 0 && a.slen > 0;
}

// Source index of destination coordinate d under the unclipped mapping (the column under the
// pixel's left edge), clamped to the source: src0 + floor((d - dst0) * slen0 / dlen0).
int32_t MapNearest(int64_t d, const Span& unclipped, int64_t S) {
  const int64_t num = (d - unclipped.dst) * unclipped.slen;
  const int64_t q = num >= 0 ? num / unclipped.dlen : -((-num + unclipped.dlen - 1) / unclipped.dlen);
  return static_cast<int32_t>(std::clamp<int64_t>(unclipped.src + q, 0, S - 1));
}

}  // namespace render_internal

using namespace render_internal;

namespace {

// Restores the source's Access when the call ends.
class TReadAccess {
 public:
  explicit TReadAccess(TZVBitmap& b) : fBitmap(b), fSaved(b.Access()) { b.SetAccess(TZVDataAccess{zvdRead}); }
  ~TReadAccess() { fBitmap.SetAccess(fSaved); }
  TReadAccess(const TReadAccess&) = delete;
  TReadAccess& operator=(const TReadAccess&) = delete;

 private:
  TZVBitmap& fBitmap;
  TZVDataAccess fSaved;
};

// Builds the entries of drawn range [lo, hi], or validates a caller's table: the range shrinks
// to the table and to entries inside the source at both ends; stray entries in between are
// clamped. False when nothing is left.
bool PrepareTable(const TZVCoordTable* caller, int32_t& lo, int32_t& hi, const Span& unclipped, int32_t S,
                  std::vector<int32_t>& out) {
  if (caller && !caller->Empty()) {
    const int64_t tlo = caller->Base(), thi = int64_t{caller->Base()} + caller->Length() - 1;
    int64_t a = std::max<int64_t>(lo, tlo), b = std::min<int64_t>(hi, thi);
    const int32_t* e = caller->Entries();
    auto inside = [&](int64_t d) {
      const int32_t v = e[d - caller->Base()];
      return v >= 0 && v < S;
    };
    while (b >= a && !inside(b)) --b;
    while (a <= b && !inside(a)) ++a;
    if (a > b) return false;
    lo = static_cast<int32_t>(a);
    hi = static_cast<int32_t>(b);
    out.resize(static_cast<size_t>(hi - lo + 1));
    for (int64_t d = a; d <= b; ++d) out[static_cast<size_t>(d - a)] = std::clamp(e[d - caller->Base()], 0, S - 1);
    return true;
  }
  out.resize(static_cast<size_t>(hi - lo + 1));
  for (int64_t d = lo; d <= hi; ++d) out[static_cast<size_t>(d - lo)] = MapNearest(d, unclipped, S);
  return true;
}

// Value range of a format for the black/white window.
double WindowRange(TZVPixelFormat f) {
  switch (f) {
    case zv16g:
    case zv48RGB: return 65535;
    case zv32f: return 1;
    default: return 255;
  }
}

// Formats whose rendering reads the window, and contrast with offsets.
bool UsesWindow(TZVPixelFormat f) {
  return f == zv8g || f == zv16g || f == zv24RGB || f == zv32f || f == zv48RGB || f == zv32RGB;
}
bool UsesContrast(TZVPixelFormat f) { return f == zv24RGB || f == zv48RGB || f == zv32RGB; }

// Copies the adjustments that `from`'s format applies to `to` (black/white rescaled to `to`'s
// value range), with `mask` as the new adjustments mask.
void CarryAdjustments(TZVBitmap& from, TZVBitmap& to, std::unique_ptr<TZVMask> mask) {
  const TZVPixelFormat ff = from.PixelFormat(), tf = to.PixelFormat();
  if (UsesWindow(ff) && UsesWindow(tf)) {
    const double k = WindowRange(tf) / WindowRange(ff);
    to.SetBlackValue(from.BlackValue() * k);
    to.SetWhiteValue(from.WhiteValue() * k);
  }
  if (UsesContrast(ff) && UsesContrast(tf)) {
    to.SetContrast(from.Contrast());
    to.SetEnableChannelOffset(from.EnableChannelOffset());
    for (int i = 0; i < 3; ++i) to.SetChannelOffset(i, from.ChannelOffset(i));
  }
  if (!from.ColorMap().empty()) to.AssignColorMap(&from.ColorMap());
  if (mask) to.SetAdjustmentsMask(std::move(mask));
}

// The adjustments mask of the visible part: each pixel of the new bitmap takes the mask value
// under it (nearest, left edge of the mapping).
std::unique_ptr<TZVMask> MaskForPart(TZVMask& m, const TZVResampleAxis& ax, const TZVResampleAxis& ay) {
  auto out = std::make_unique<TZVMask>();
  out->AllocateBits(ax.Count, ay.Count, m.BitsPerPixel() == 1 ? 1 : 8, 0, true);
  auto index = [](const TZVResampleAxis& a, int32_t k) {
    return static_cast<int32_t>(
        std::floor(std::clamp(a.SrcStart + (static_cast<double>(a.First) + k) * (a.SrcLen / a.DstLen), -1.0, 2e9)));
  };
  std::vector<int32_t> xs(static_cast<size_t>(ax.Count));
  for (int32_t i = 0; i < ax.Count; ++i) xs[static_cast<size_t>(i)] = index(ax, i);
  for (int32_t j = 0; j < ay.Count; ++j) {
    const int32_t sy = index(ay, j);
    for (int32_t i = 0; i < ax.Count; ++i) {
      const int32_t v = m.GetPixel(xs[static_cast<size_t>(i)], sy);
      if (v) out->SetPixel(i, j, v);
    }
  }
  return out;
}

struct Params {
  TZVBitmap* src;
  TZVBitmap* dest;
  TZVCoordTable* xLUT;
  TZVCoordTable* yLUT;
  const TRect* upd;
  bool enableAlpha, solid;
  int32_t transparency;
  TResampleFilter filter;
  bool freeTables;
  TZVRenderOperation op;
  double opacity;
};

void Core(const Params& p, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
          int32_t dxSrc, int32_t dySrc);

// Draws `part` (the computed visible pixels) 1:1 at (x, y) with the caller's blending.
void DrawPart(const Params& p, TZVBitmap& part, int32_t x, int32_t y) {
  Params q = p;
  q.src = &part;
  q.xLUT = q.yLUT = nullptr;
  q.filter = rfNone;
  q.freeTables = true;
  Core(q, x, y, part.Width(), part.Height(), 0, 0, part.Width(), part.Height());
}

// The filtered path: the drawn pixels x1..x2, y1..y2 of the unclipped mapping ux, uy are
// resampled from exactly the source pixels they need, then drawn 1:1.
void Filtered(const Params& p, const Span& ux, const Span& uy, int32_t x1, int32_t x2, int32_t y1, int32_t y2,
              bool alphaInUse) {
  TZVBitmap& src = *p.src;
  const TZVResampleAxis ax{static_cast<double>(ux.src), static_cast<double>(ux.slen), static_cast<int32_t>(ux.dlen),
                           static_cast<int32_t>(x1 - ux.dst), x2 - x1 + 1};
  const TZVResampleAxis ay{static_cast<double>(uy.src), static_cast<double>(uy.slen), static_cast<int32_t>(uy.dlen),
                           static_cast<int32_t>(y1 - uy.dst), y2 - y1 + 1};
  const bool projection = p.filter == rfProjectBW || p.filter == rfProjectWB;
  TZVBitmap part;
  if (src.PixelFormat() == zv1g && ux.slen >= ux.dlen && !alphaInUse && !projection) {
    if (!ZVShrink1Bit(src, ax, ay, part)) return;
    DrawPart(p, part, x1, y1);
    return;
  }
  const bool rgba = alphaInUse && src.PixelFormat() == zv32RGB && src.AlphaLocation() == iaRGBA;
  TZVResampleOptions opt;
  opt.Geometry = zvkgCentres;
  if (!ZVResampleMapped(src, ax, ay, part, rgba ? rfWICFant : p.filter, opt)) return;
  if (rgba) {
    // Marking the fourth bytes as alpha would overwrite them with 255 (no alpha channel):
    // keep the resampled values across the change.
    std::vector<uint8_t> alpha(static_cast<size_t>(part.Width()) * static_cast<size_t>(part.Height()));
    for (int32_t y = 0; y < part.Height(); ++y)
      if (const uint8_t* r = part.Scanline(y))
        for (int32_t x = 0; x < part.Width(); ++x)
          alpha[static_cast<size_t>(y) * static_cast<size_t>(part.Width()) + static_cast<size_t>(x)] = r[4 * x + 3];
    part.SetAlphaLocation(iaRGBA);
    for (int32_t y = 0; y < part.Height(); ++y)
      if (uint8_t* r = part.Scanline(y))
        for (int32_t x = 0; x < part.Width(); ++x)
          r[4 * x + 3] = alpha[static_cast<size_t>(y) * static_cast<size_t>(part.Width()) + static_cast<size_t>(x)];
  }
  if (part.PixelFormat() == zvCMYK) part.ColorProfile().Assign(src.ColorProfile());
  if (alphaInUse && !rgba) {
    TZVBitmap* a = src.AlphaChannelOpt();
    std::unique_ptr<TZVBitmap> grey;
    if (a && a->PixelFormat() != zv8g) {
      grey = std::make_unique<TZVBitmap>(*a);
      grey->SetPixelFormat(zv8g);
      a = grey.get();
    }
    if (a) {
      // The channel may differ in size from the image: map the same image area onto it.
      const double kx = static_cast<double>(a->Width()) / src.Width(), ky = static_cast<double>(a->Height()) / src.Height();
      TZVResampleAxis aax = ax, aay = ay;
      aax.SrcStart *= kx;
      aax.SrcLen *= kx;
      aay.SrcStart *= ky;
      aay.SrcLen *= ky;
      auto pa = std::make_unique<TZVBitmap>();
      const TResampleFilter af = (p.filter == rfProjectBW || p.filter == rfProjectWB) ? rfNone : p.filter;
      if (ZVResampleMapped(*a, aax, aay, *pa, af, opt) && pa->PixelFormat() == zv8g) {
        pa->SetFull(src.AlphaChannelOpt()->Full());
        part.ReplaceAlphaChannel(std::move(pa));
      }
    }
  }
  // Adjustments travel with the part unless the mask selects nothing of it.
  TZVMask* m = src.AdjustmentsMask();
  std::unique_ptr<TZVMask> pm;
  bool carry = true;
  if (m && !m->IsEmpty()) {
    pm = MaskForPart(*m, ax, ay);
    if (pm->IsEmpty()) carry = false;
  }
  if (carry) CarryAdjustments(src, part, std::move(pm));
  DrawPart(p, part, x1, y1);
}

void Core(const Params& p, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
          int32_t dxSrc, int32_t dySrc) {
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  TZVBitmap& src = *p.src;
  TZVBitmap& dst = *p.dest;
  if (dst.PixelFormat() != zv24RGB) throw EZVException(std::string("Dest bitmap must be zv24RGB"));
  const int32_t W = dst.Width(), H = dst.Height();
  if (yDst > H - 1 || xDst > W - 1) return;
  if (src.IsEmpty() || dst.IsEmpty() || src.PixelFormat() == zvNull) return;
  TReadAccess access(src);
  const int32_t w = src.Width(), h = src.Height();
  const Span ux{xDst, dxDst, xSrc, dxSrc}, uy{yDst, dyDst, ySrc, dySrc};
  const double sx = static_cast<double>(dxSrc) / dxDst, sy = static_cast<double>(dySrc) / dyDst;
  Span cx = ux, cy = uy;
  if (!ClipAxis(cy, sy, H, h) || !ClipAxis(cx, sx, W, w)) return;
  const int64_t stepX = TruncToInt(static_cast<double>(cx.slen) / cx.dlen * 16384);
  const int64_t stepY = TruncToInt(static_cast<double>(cy.slen) / cy.dlen * 16384);
  // Drawn range: the clipped image rectangle, within the update rectangle.
  int64_t x1 = cx.dst, x2 = cx.dst + cx.dlen - 1, y1 = cy.dst, y2 = cy.dst + cy.dlen - 1;
  x2 = std::min<int64_t>(x2, W - 1);
  y2 = std::min<int64_t>(y2, H - 1);
  if (p.upd) {
    x1 = std::max<int64_t>(x1, p.upd->Left);
    x2 = std::min<int64_t>(x2, p.upd->Right);
    y1 = std::max<int64_t>(y1, p.upd->Top);
    y2 = std::min<int64_t>(y2, p.upd->Bottom);
  }
  if (x1 > x2 || y1 > y2) return;
  const bool alphaInUse = AlphaInUse(src, p.enableAlpha);
  const bool unfiltered = p.filter == rfNone || (cx.slen == cx.dlen && cy.slen == cy.dlen);
  if (!unfiltered) {
    try {
      Filtered(p, ux, uy, static_cast<int32_t>(x1), static_cast<int32_t>(x2), static_cast<int32_t>(y1),
               static_cast<int32_t>(y2), alphaInUse);
    } catch (const EZVException&) {
      throw;  // misuse (a destination that is not zv24RGB) is reported
    } catch (...) {
      // A failure while resampling (storage, a virtual image's pixel event) draws nothing more.
    }
    dst.Changed();
    return;
  }
  const TZVRenderOperation op = IsValidRenderOperation(p.op) ? p.op : zvlNormal;
  const bool needTables = !(stepX == 16384 && stepY == 16384 && ux.slen == ux.dlen && uy.slen == uy.dlen &&
                            src.PixelFormat() == zv24RGB && !src.IsVirtual() &&
                            p.transparency >= 255 && p.opacity >= 1 && !alphaInUse && !HasAdjustments(src) &&
                            op == zvlNormal);
  if (!needTables) {
    CopyRows(src, dst, static_cast<int32_t>(x1), static_cast<int32_t>(x2), static_cast<int32_t>(y1),
             static_cast<int32_t>(y2), static_cast<int32_t>(ux.src - ux.dst), static_cast<int32_t>(uy.src - uy.dst));
    dst.Changed();
    return;
  }
  TDrawJob job;
  job.Source = &src;
  job.Dest = &dst;
  int32_t lx = static_cast<int32_t>(x1), hx = static_cast<int32_t>(x2);
  int32_t ly = static_cast<int32_t>(y1), hy = static_cast<int32_t>(y2);
  const bool xGiven = p.xLUT && !p.xLUT->Empty(), yGiven = p.yLUT && !p.yLUT->Empty();
  if (!PrepareTable(xGiven ? p.xLUT : nullptr, lx, hx, ux, w, job.Cols) ||
      !PrepareTable(yGiven ? p.yLUT : nullptr, ly, hy, uy, h, job.Rows))
    return;
  job.X1 = lx;
  job.X2 = hx;
  job.Y1 = ly;
  job.Y2 = hy;
  job.SolidBackground = p.solid;
  job.Transparency = p.transparency;
  job.Opacity = p.opacity;
  job.EnableAlpha = p.enableAlpha;
  job.Operation = op;
  Draw(job);
  // Tables built here are handed back, starting at the first drawn column (row), on request.
  if (!p.freeTables) {
    if (p.xLUT && !xGiven) p.xLUT->Assign(job.Cols, lx);
    if (p.yLUT && !yGiven) p.yLUT->Assign(job.Rows, ly);
  }
  dst.Changed();
}

// A 24-bit toolkit bitmap wrapped as a zv24RGB image (no copy).
bool Wrap(TBitmap& dest, TZVBitmap& wrapped) {
  if (dest.PixelFormat() != pf24bit) throw EZVException(std::string("Dest bitmap must be zv24RGB"));
  if (dest.Empty()) return false;
  wrapped.EncapsulateTBitmap(&dest, true);
  return wrapped.PixelFormat() == zv24RGB && !wrapped.IsEmpty();
}

}  // namespace

void RenderToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, TZVCoordTable* xLUT, TZVCoordTable* yLUT,
                       const TRect* updRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                       int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool enableAlpha, bool solidBackground,
                       int32_t transparency, TResampleFilter filter, bool freeTables,
                       TZVRenderOperation renderOperation, double opacity) {
  ZVInstallResampling();
  if (std::isnan(opacity)) opacity = 0;
  const Params p{&source, &dest,        xLUT,   yLUT,       updRect,         enableAlpha,
                 solidBackground, transparency, filter, freeTables, renderOperation, opacity};
  if (&source == &dest) {
    // Drawing a bitmap onto itself reads rows it writes: draw from a copy.
    TZVBitmap copy(source);
    Params q = p;
    q.src = &copy;
    Core(q, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
    return;
  }
  Core(p, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
}

void RenderToTZVBitmapEx(TZVBitmap& source, TZVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                         int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool enableAlpha,
                         int32_t transparency, TResampleFilter filter, TZVRenderOperation renderOperation,
                         double opacity) {
  RenderToTZVBitmap(source, dest, nullptr, nullptr, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                    enableAlpha, false, transparency, filter, true, renderOperation, opacity);
}

void RenderToTBitmap(TZVBitmap& source, TBitmap& dest, TZVCoordTable* xLUT, TZVCoordTable* yLUT,
                     const TRect* updRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                     int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool enableAlpha, bool solidBackground,
                     int32_t transparency, TResampleFilter filter, bool freeTables,
                     TZVRenderOperation renderOperation, double opacity) {
  TZVBitmap wrapped;
  if (!Wrap(dest, wrapped)) return;
  RenderToTZVBitmap(source, wrapped, xLUT, yLUT, updRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                    enableAlpha, solidBackground, transparency, filter, freeTables, renderOperation, opacity);
}

void RenderToTBitmapEx(TZVBitmap& source, TBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                       int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t transparency,
                       TResampleFilter filter, TZVRenderOperation renderOperation, double opacity) {
  const bool whole = xSrc == 0 && ySrc == 0 && dxSrc == source.Width() && dxSrc == dxDst &&
                     dySrc == source.Height() && dySrc == dyDst;
  if (whole && transparency == 255 && renderOperation == zvlNormal && opacity == 1 &&
      source.PixelFormat() == zv24RGB && !source.AlphaChannelOpt() && source.AlphaLocation() != iaRGBA &&
      !HasAdjustments(source)) {
    // A plain block copy of the rows (the renderer's 1:1 copy does the clipping).
    RenderToTBitmap(source, dest, nullptr, nullptr, nullptr, xDst, yDst, dxDst, dyDst, 0, 0, dxSrc, dySrc, false,
                    false, 255, rfNone, true, zvlNormal, 1.0);
    return;
  }
  RenderToTBitmap(source, dest, nullptr, nullptr, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true,
                  false, transparency, filter, true, renderOperation, opacity);
}

void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, int32_t xDest, int32_t yDest) {
  RenderToTZVBitmapEx(source, dest, xDest, yDest, source.Width(), source.Height(), 0, 0, source.Width(),
                      source.Height(), true, 255, rfNone, zvlNormal, 1.0);
}

void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, int32_t xDest, int32_t yDest, const TZVRectangle& srcRect) {
  const int32_t w = std::min(srcRect.width, source.Width()), h = std::min(srcRect.height, source.Height());
  if (w <= 0 || h <= 0) return;
  RenderToTZVBitmapEx(source, dest, xDest, yDest, w, h, srcRect.x, srcRect.y, w, h, true, 255, rfNone, zvlNormal,
                      1.0);
}

void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, const TZVRectangle& destRect, const TZVRectangle& srcRect,
                     TResampleFilter filter) {
  const int32_t w = std::min(srcRect.width, source.Width()), h = std::min(srcRect.height, source.Height());
  if (w <= 0 || h <= 0 || destRect.width <= 0 || destRect.height <= 0) return;
  RenderToTZVBitmapEx(source, dest, destRect.x, destRect.y, destRect.width, destRect.height, srcRect.x, srcRect.y, w,
                      h, true, 255, filter, zvlNormal, 1.0);
}

void DrawToTZVBitmap(TZVBitmap& source, TZVBitmap& dest, int32_t xDest, int32_t yDest, int32_t transparency,
                     TZVRenderOperation renderOperation) {
  RenderToTZVBitmapEx(source, dest, xDest, yDest, source.Width(), source.Height(), 0, 0, source.Width(),
                      source.Height(), true, transparency, rfNone, renderOperation, 1.0);
}

int32_t ZVCanvasStripHeight(int32_t targetHeight, int64_t rowLen, int64_t minFileSize) {
  if (rowLen <= 0) return std::max(1, targetHeight);
  int64_t n = std::min<int64_t>(targetHeight, (minFileSize / 4) / rowLen);
  n = std::max<int64_t>(n, 1);
  while (n >= 2 && n * rowLen >= 41943041) --n;
  return static_cast<int32_t>(n);
}

}  // namespace zelvaro

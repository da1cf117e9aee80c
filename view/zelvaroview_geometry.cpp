// TZelvaroView geometry: view metrics, origin limits, the coordinate tables and the
// screen/bitmap conversions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "view/zelvaroview.h"
#include "view/zelvaroview_math.h"

namespace zelvaro {

using namespace zvgeom;

// ---- TZVAxisTables --------------------------------------------------------------------------

void TZVAxisTables::Build(Integer w, Integer zz, Integer rw, double zoom) {
  // Clearing comes first, so a zoom of zero, a negative one or NaN leaves the tables empty instead
  // of keeping those of an earlier zoom.
  Clear();
  if (!(zoom > 0)) return;
  const double zoomD100 = zoom / 100;
  const double hundredDZoom = 100 / zoom;
  const Int64 n = Int64{zz} + rw;
  Valid = true;
  Magnify = zoom > 100;
  // Last valid bitmap column. Lookups past the content are cut to it, and an empty bitmap gives 0
  // rather than -1.
  Clip = std::max(w - 1, 0);
  Scr2BmpSize = n + 2;
  Bmp2ScrSize = SatTrunc64(static_cast<double>(n + 1) * hundredDZoom) + 2;
  // Only one direction is a plain multiplication; the other is found by searching it. The
  // direction is picked so that Ratio never exceeds 1: screen to bitmap above 100 percent, bitmap
  // to screen otherwise. At zoom 200 screen column 5 gives 5 * 0.5 = bitmap column 2; at zoom 50
  // bitmap column 5 gives screen column 2.
  if (Magnify) {
    Ratio = hundredDZoom;
    Domain = n;
  } else {
    Ratio = zoomD100;
    // Here the domain counts bitmap columns, enough of them to cover the n screen columns. With n
    // = 100 at zoom 50 it is 101 * 2 = 202.
    Domain = SatTrunc64(static_cast<double>(n + 1) * hundredDZoom);
  }
  // Has to follow Ratio and Domain, since Forward multiplies by Ratio. Range is the largest value
  // the forward direction can produce, and the inverse lookups reject anything above it.
  Range = Forward(Domain);
}

Int64 TZVAxisTables::Forward(Int64 i) const { return SatTrunc64(static_cast<double>(i) * Ratio); }

// Binary search for the smallest index whose Forward value reaches v. It relies on Forward never
// decreasing, which holds because Ratio is positive. If no index reaches v it returns Domain, so
// callers check v against Range first and compare the Forward value afterwards.
Int64 TZVAxisTables::FirstAtLeast(Int64 v) const {
  Int64 lo = 0, hi = Domain;
  while (lo < hi) {
    Int64 mid = lo + (hi - lo) / 2;
    if (Forward(mid) >= v) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Bitmap column shown at screen column i, counted from the start of the zoomed content. When
// shrinking, several bitmap columns share one screen column and the first of them wins: at zoom 50
// screen column 2 gives 4, not 5. Input outside the table gives 0, which can't be told apart from
// a real column 0.
Integer TZVAxisTables::Scr2Bmp(Int64 i) const {
  if (!Valid || i < 0) return 0;
  if (Magnify) {
    if (i > Domain) return 0;
    return static_cast<Integer>(std::min<Int64>(Forward(i), Clip));
  }
  if (i > Range) return 0;
  Int64 u = FirstAtLeast(i);
  if (Forward(u) != i) return 0;  // a column no bitmap column lands on keeps the table's 0
  return static_cast<Integer>(std::min<Int64>(u, Clip));
}

// First screen column of bitmap column j. At zoom 200 column 2 covers screen columns 4 and 5, and
// the search returns 4. Unlike Scr2Bmp, the result isn't cut to the bitmap's width.
Integer TZVAxisTables::Bmp2Scr(Int64 j) const {
  if (!Valid || j < 0) return 0;
  if (Magnify) {
    if (j > Range) return 0;
    Int64 i = FirstAtLeast(j);
    if (Forward(i) != j) return 0;
    return ClampToInteger(i);
  }
  if (j > Domain) return 0;
  return ClampToInteger(Forward(j));
}

void TZVAxisTables::FillScr2Bmp(Int64 start, Integer count, Integer* out) const {
  for (Integer d = 0; d < count; ++d) out[d] = Scr2Bmp(start + d);
}

void TZVAxisTables::FillBmp2Scr(Int64 start, Integer count, Integer* out) const {
  // Gives the same values as calling Bmp2Scr for each entry, including 0 outside the domain. When
  // magnifying, each entry needs the binary search, so that case uses the loop below.
  if (!Magnify && Valid) {
    // Closed form: one multiplication per entry.
    for (Integer d = 0; d < count; ++d) {
      Int64 j = start + d;
      out[d] = (j < 0 || j > Domain) ? 0 : ClampToInteger(Forward(j));
    }
    return;
  }
  for (Integer d = 0; d < count; ++d) out[d] = Bmp2Scr(start + d);
}

// ---- Sizes ----------------------------------------------------------------------------------

Integer TZelvaroView::ClientWidth() const {
  // The window's client size is used only once there is a parent and a handle. Before that the
  // size is the control's own if painting off screen is enabled, else a fixed 50.
  if (HasParentWindow() && HandleAllocated()) return TZVView::ClientWidth();
  return fDisplayOptions.Contains(zvdoPaintWhenOffScreen) ? Width() : 50;
}

Integer TZelvaroView::ClientHeight() const {
  if (HasParentWindow() && HandleAllocated()) return TZVView::ClientHeight();
  return fDisplayOptions.Contains(zvdoPaintWhenOffScreen) ? Height() : 50;
}

Integer TZelvaroView::ViewportWidth() const {
  if (HasParentWindow() && HandleAllocated()) {
    // Int64 keeps the subtraction from overflowing, and the lower bound of 0 covers a window
    // smaller than its margins and rulers. A client width of 800 with margin 10 and a left ruler
    // of 20 leaves 760.
    Int64 w = Int64{TZVView::ClientWidth()} - 2 * Int64{fOuterMargin} - RulerAreaLeft() - RulerAreaRight();
    return ClampToInteger(std::max<Int64>(0, w));
  }
  return fDisplayOptions.Contains(zvdoPaintWhenOffScreen) ? Width() : 50;
}

Integer TZelvaroView::ViewportHeight() const {
  if (HasParentWindow() && HandleAllocated()) {
    Int64 h = Int64{TZVView::ClientHeight()} - 2 * Int64{fOuterMargin} - RulerAreaTop() - RulerAreaBottom();
    return ClampToInteger(std::max<Int64>(0, h));
  }
  return fDisplayOptions.Contains(zvdoPaintWhenOffScreen) ? Height() : 50;
}

// ---- View metrics ---------------------------------------------------------------------------

void TZelvaroView::CalcViewMetrics() {
  const Integer vw = ViewportWidth(), vh = ViewportHeight();
  // Zoomed content size, rounded. The extent below is the part of it that fits the viewport, so it
  // never exceeds either of them.
  fZZWW = SatRound(fLayersRect.width * fZoomD100X);
  fZZHH = SatRound(fLayersRect.height * fZoomD100Y);
  fOffX = 0;
  fOffY = 0;
  fExtX = std::min(fZZWW, vw);
  fExtY = std::min(fZZHH, vh);
  switch (fImageHorizAlignment) {
    case zvhCenter:
      // Half of the free space goes in front of the content: a viewport of 800 and an extent of
      // 300 give 250. Content that fills the viewport gets no centering.
      fOffX = fExtX < vw ? ClampToInteger(Int64{(vw - fExtX) / 2} - fLayersRect.x) : ClampToInteger(-Int64{fLayersRect.x});
      break;
    case zvhRight:
      fOffX = fExtX < vw ? std::min(vw - fZZWW, vw - fOuterMargin - RulerAreaRight()) : 0;
      break;
    case zvhLeft: fOffX = 0; break;
  }
  switch (fImageVertAlignment) {
    case zvvCenter:
      fOffY = fExtY < vh ? ClampToInteger(Int64{(vh - fExtY) / 2} - fLayersRect.y) : ClampToInteger(-Int64{fLayersRect.y});
      break;
    case zvvBottom:
      fOffY = fExtY < vh ? std::min(vh - fZZHH, vh - fOuterMargin - RulerAreaBottom()) : 0;
      break;
    case zvvTop: fOffY = 0; break;
  }
  // Up to here the offsets count from the viewport's corner. This moves them into client
  // coordinates, which the conversions expect, so it must come after the alignment.
  fOffX = ClampToInteger(Int64{fOffX} + RulerAreaLeft() + fOuterMargin);
  fOffY = ClampToInteger(Int64{fOffY} + RulerAreaTop() + fOuterMargin);
}

void TZelvaroView::UpdateLayersRect() {
  // Only layer 0 defines the content (a dynamic canvas of all layers belongs to the layers
  // subsystem).
  // A job writing into the image publishes its size with the refresh that follows it.
  if (ZVIOViewBusy(this)) return;
  // Layer 0 and its bitmap have to exist here. The rectangle starts at 0,0, so after this call its
  // x and y add nothing to the offsets in CalcViewMetrics.
  TZVBitmap* b = ImageLayer0()->Bitmap();
  fLayersRect = TZVRectangle{0, 0, b->Width(), b->Height()};
}

Integer TZelvaroView::Layer0Width() const {
  // While an asynchronous job writes into layer 0's image its size is the worker's: use the one
  // the last Update published (jobs into the view are queued on this thread only, so a view
  // found idle stays idle until this thread queues one).
  if (ZVIOViewBusy(this)) return fLayersRect.width;
  return ImageLayer0()->Bitmap()->Width();
}

// Follows the same rule as Layer0Width: the published height while a job is running, the bitmap's
// own otherwise.
Integer TZelvaroView::Layer0Height() const {
  if (ZVIOViewBusy(this)) return fLayersRect.height;
  return ImageLayer0()->Bitmap()->Height();
}

// Width of the span that covers layer 0 and the other layers, including parts left of 0. With
// layer 0 at 100 wide, one layer at -20 and another reaching 120, the result is 140.
// UpdateCoordTables uses it as a key for rebuilding its tables.
Integer TZelvaroView::MaxLayerWidth() const {
  if (fLayers.size() == 1) return Layer0Width();
  Int64 lo = 0, hi = Layer0Width();
  for (size_t i = 1; i < fLayers.size(); ++i) {
    const TZVLayer& l = *fLayers[i];
    lo = std::min<Int64>(lo, l.PosXInt());
    hi = std::max<Int64>(hi, Int64{l.PosXInt()} + l.Width());
  }
  return ClampToInteger(hi - lo);
}

Integer TZelvaroView::MaxLayerHeight() const {
  if (fLayers.size() == 1) return Layer0Height();
  Int64 lo = 0, hi = Layer0Height();
  for (size_t i = 1; i < fLayers.size(); ++i) {
    const TZVLayer& l = *fLayers[i];
    lo = std::min<Int64>(lo, l.PosYInt());
    hi = std::max<Int64>(hi, Int64{l.PosYInt()} + l.Height());
  }
  return ClampToInteger(hi - lo);
}

// ---- Origin limits --------------------------------------------------------------------------

void TZelvaroView::GetMaxViewXY(Integer& mx, Integer& my) {
  const Integer vw = ViewportWidth(), vh = ViewportHeight();
  const Int64 w = fLayersRect.width, h = fLayersRect.height;
  Int64 a = SatTrunc64(static_cast<double>(w) * fZoomD100X);
  Int64 b = SatTrunc64(static_cast<double>(h) * fZoomD100Y);
  const bool equalZooms = fZoomX == fZoomY;
  // One extra bitmap pixel of travel while the view scrolls with its own bars.
  if (equalZooms) {
    // With equal zooms both axes must overflow by more than 10 pixels before either gets the extra
    // travel; with different zooms each axis decides alone. At zoom 400 a width of 100 then counts
    // as 404 instead of 400.
    if (vw + Int64{10} < a && vh + Int64{10} < b && fScrollBars != ssNone) {
      a = SatTrunc64(static_cast<double>(w + 1) * fZoomD100X);
      b = SatTrunc64(static_cast<double>(h + 1) * fZoomD100Y);
    }
  } else {
    if (vw + Int64{10} < a) a = SatTrunc64(static_cast<double>(w + 1) * fZoomD100X);
    if (vh + Int64{10} < b) b = SatTrunc64(static_cast<double>(h + 1) * fZoomD100Y);
  }
  mx = 0;
  my = 0;
  if (a <= 0 || b <= 0) return;
  mx = ClampToInteger(a - vw);
  my = ClampToInteger(b - vh);
  // A limit that still maps to bitmap column 0 is treated as no travel. The lookup uses the
  // offsets and tables of the latest update, so the result depends on them.
  if (mx < 0 || XScr2Bmp(mx, false) == 0) mx = 0;
  if (my < 0 || YScr2Bmp(my, false) == 0) my = 0;
  // Content that would fit once the own scroll bars disappear never scrolls.
  const Int64 fw = Int64{Width()} - 2 * Int64{fOuterMargin} - RulerAreaLeft() - RulerAreaRight();
  // Measured from the control's full size rather than its client area, which is how room taken by
  // scroll bars is counted as free. For equal zooms both directions must fit before the limits are
  // dropped.
  const Int64 fh = Int64{Height()} - 2 * Int64{fOuterMargin} - RulerAreaTop() - RulerAreaBottom();
  if (equalZooms) {
    if (fw >= a && fh >= b) {
      mx = 0;
      my = 0;
    }
  } else {
    if (fw >= a) mx = 0;
    if (fh >= b) my = 0;
  }
}

void TZelvaroView::GetMinViewXY(Integer& mx, Integer& my, bool allowNegative) const {
  mx = 0;
  my = 0;
  if (allowNegative && fLayers.size() > 1) {
    mx = std::min(0, fLayersRect.x);
    my = std::min(0, fLayersRect.y);
  }
}

// ---- Coordinate tables ----------------------------------------------------------------------

Integer TZelvaroView::SnapViewX(Integer v) const {
  // Moves a view origin back to the first screen column of the bitmap column it falls in, so
  // drawing starts on a whole bitmap pixel. At zoom 400 an origin of 10 lies in bitmap column 2
  // and becomes 8. Negative origins become 0, and without valid tables the value passes unchanged.
  v = std::max(0, v);
  if (v < fZZWW && fGX.Valid && v < fGXScr2BmpSize) v = fGX.Bmp2Scr(fGX.Scr2Bmp(v));
  return v;
}

Integer TZelvaroView::SnapViewY(Integer v) const {
  v = std::max(0, v);
  if (v < fZZHH && fGY.Valid && v < fGYScr2BmpSize) v = fGY.Bmp2Scr(fGY.Scr2Bmp(v));
  return v;
}

void TZelvaroView::UpdateCoordTables() {
  const Integer w = fLayersRect.width, h = fLayersRect.height;
  // Visible source rectangle.
  fScX = fScY = fScW = fScH = 0;
  if (fZZWW != 0) {
    const double k = static_cast<double>(w) / fZZWW;
    // The factor comes from the rounded zoomed width, not from the zoom itself, so the full zoomed
    // width maps back to exactly w.
    fScX = SatRound(SnapViewX(fViewX) * k);
    // An origin inside the last bitmap column can round to the column after it; the source
    // rectangle then starts at the last column instead of being empty.
    if (fScX > w - 1) fScX = std::max(0, w - 1);
    fScW = SatRound(fExtX * k);
    // Start and width are rounded separately and together can pass the bitmap's edge by one. With
    // w = 100 at zoom 400, origin 152 and extent 251, the start is 38 and the width 63; 101
    // exceeds 100, so the width becomes 62.
    if (Int64{fScX} + fScW > w) fScW -= 1;
  }
  if (fZZHH != 0) {
    const double k = static_cast<double>(h) / fZZHH;
    fScY = SatRound(SnapViewY(fViewY) * k);
    if (fScY > h - 1) fScY = std::max(0, h - 1);
    fScH = SatRound(fExtY * k);
    if (Int64{fScY} + fScH > h) fScH -= 1;
  }
  if (fZoomX > 100) {
    fRW = SatTrunc(fScW * fZoomD100X);
    // Whole bitmap pixels may fall short of the extent, so one more column is taken if the bitmap
    // has it. With start 37 and extent 249 at zoom 400, 62 columns fill only 248 pixels; 63 fill
    // 252. The target can therefore be wider than the viewport.
    if (fRW < fExtX && Int64{fScX} + fScW + 1 <= w) {
      fScW += 1;
      fRW = SatTrunc(fScW * fZoomD100X);
    }
  } else {
    fRW = std::max(0, fExtX);
  }
  if (fZoomY > 100) {
    fRH = SatTrunc(fScH * fZoomD100Y);
    if (fRH < fExtY && Int64{fScY} + fScH + 1 <= h) {
      fScH += 1;
      fRH = SatTrunc(fScH * fZoomD100Y);
    }
  } else {
    fRH = std::max(0, fExtY);
  }

  // The whole-content tables, rebuilt only when a key changed.
  const Integer mlw = MaxLayerWidth(), mlh = MaxLayerHeight();
  if (fZoomX != fLutLastZoomX || fZoomY != fLutLastZoomY || fRW != fLutLastRW || fRH != fLutLastRH ||
      mlw != fLutLastMaxLayerWidth || mlh != fLutLastMaxLayerHeight) {
    fGX.Clear();
    fGY.Clear();
    fGXScr2BmpSize = fGYScr2BmpSize = 0;
    fXScr2BmpSize = fYScr2BmpSize = fXBmp2ScrSize = fYBmp2ScrSize = 0;
    // Window starts are never negative, so -1 matches none and makes RebuildWindows refill its
    // buffers, even if origin and size stay the same.
    fWinXScr2BmpStart = fWinYScr2BmpStart = fWinXBmp2ScrStart = fWinYBmp2ScrStart = -1;
    if (fRW != 0 && fRH != 0 && Layer0Width() != 0 && Layer0Height() != 0) {
      fXScr2BmpSize = fRW;
      fYScr2BmpSize = fRH;
      fXBmp2ScrSize = SatTrunc(fRW * f100DZoomX);
      fYBmp2ScrSize = SatTrunc(fRH * f100DZoomY);
      fGX.Build(w, fZZWW, fRW, fZoomX);
      fGY.Build(h, fZZHH, fRH, fZoomY);
      fGXScr2BmpSize = ClampToInteger(fGX.Scr2BmpSize);
      fGYScr2BmpSize = ClampToInteger(fGY.Scr2BmpSize);
    }
    // Keys are stored even when the tables stay empty, so an empty view isn't rebuilt on every
    // call.
    fLutLastZoomX = fZoomX;
    fLutLastZoomY = fZoomY;
    fLutLastRW = fRW;
    fLutLastRH = fRH;
    fLutLastMaxLayerWidth = mlw;
    fLutLastMaxLayerHeight = mlh;
  }
  // Runs on every call because scrolling moves the origin without changing any key.
  RebuildWindows();
}

void TZelvaroView::RebuildWindows() {
  if (!fGX.Valid || !fGY.Valid) {
    // Null pointers send the conversions to their formulas. Both axes are dropped together, even
    // if only one has no table.
    fXScr2Bmp = fYScr2Bmp = fXBmp2Scr = fYBmp2Scr = nullptr;
    return;
  }
  // A window larger than this is cut; conversions beyond it use the formulas.
  constexpr Integer kMaxWindow = Integer{1} << 24;
  auto place = [&](const TZVAxisTables& t, Integer origin, Integer scStart, Integer& s2bSize, Integer& b2sSize,
                   std::vector<Integer>& s2b, std::vector<Integer>& b2s, Int64& s2bStart, Int64& b2sStart,
                   const Integer*& s2bWin, const Integer*& b2sWin) {
    const Int64 c = origin;
    // Normally 0, because the origin's bitmap column is the source start. Entry d of the
    // bitmap-to-screen window is then the screen distance from source column scStart to scStart +
    // d, while the screen-to-bitmap window holds absolute bitmap columns.
    const Int64 e = std::max<Int64>(0, Int64{t.Scr2Bmp(c)} - scStart);
    // The cut size is written back to the member, since the conversions check their index against
    // it and must not read past the buffer.
    s2bSize = std::min(s2bSize, kMaxWindow);
    b2sSize = std::min(b2sSize, kMaxWindow);
    // A window is refilled only if its start or size changed. A rebuild of the underlying tables
    // resets the start to force it.
    if (c != s2bStart || static_cast<Integer>(s2b.size()) != s2bSize) {
      s2b.assign(static_cast<size_t>(std::max(0, s2bSize)), 0);
      t.FillScr2Bmp(c, s2bSize, s2b.data());
      s2bStart = c;
    }
    if (e != b2sStart || static_cast<Integer>(b2s.size()) != b2sSize) {
      b2s.assign(static_cast<size_t>(std::max(0, b2sSize)), 0);
      t.FillBmp2Scr(e, b2sSize, b2s.data());
      b2sStart = e;
    }
    s2bWin = s2b.empty() ? nullptr : s2b.data();
    b2sWin = b2s.empty() ? nullptr : b2s.data();
  };
  place(fGX, SnapViewX(fViewX), fScX, fXScr2BmpSize, fXBmp2ScrSize, fXScr2BmpTable, fXBmp2ScrTable,
        fWinXScr2BmpStart, fWinXBmp2ScrStart, fXScr2Bmp, fXBmp2Scr);
  place(fGY, SnapViewY(fViewY), fScY, fYScr2BmpSize, fYBmp2ScrSize, fYScr2BmpTable, fYBmp2ScrTable,
        fWinYScr2BmpStart, fWinYBmp2ScrStart, fYScr2Bmp, fYBmp2Scr);
}

void TZelvaroView::GetRenderRectangles(Integer& xDst, Integer& yDst, Integer& dxDst, Integer& dyDst, Integer& xSrc,
                                       Integer& ySrc, Integer& dxSrc, Integer& dySrc) {
  // The layers rectangle must be current before the tables are computed from it. Offsets, zoomed
  // size and extent are not refreshed here; they are those of the last CalcViewMetrics.
  UpdateLayersRect();
  UpdateCoordTables();
  xDst = fOffX;
  yDst = fOffY;
  dxDst = fRW;
  dyDst = fRH;
  xSrc = fScX;
  ySrc = fScY;
  dxSrc = fScW;
  dySrc = fScH;
}

// ---- Conversions ----------------------------------------------------------------------------

Integer TZelvaroView::XScr2Bmp(Integer x, bool currentLayer) {
  if (currentLayer) {
    TZVLayer* l = CurrentLayer();
    if (l == nullptr || l->Owner() == nullptr || l->Width() == 0) return 0;
    // For the current layer, the layer's zoomed position is taken off first, the point is
    // converted as for the content, and the result is scaled from the layer's displayed size to
    // its original size. A layer 100 wide shown at 50 turns 10 into 20.
    Integer shift = SatTrunc(l->PosX * fZoomX / 100);
    double v = static_cast<double>(XScr2Bmp(ClampToInteger(Int64{x} - shift), false));
    return SatTrunc(v * l->OriginalWidth() / l->Width());
  }
  const Int64 d = Int64{x} - fOffX;
  if (d >= 0 && d < fXScr2BmpSize && fXScr2Bmp != nullptr) return fXScr2Bmp[d];
  // Used outside the visible window or without tables. At zoom 400 with source start 37, a point 8
  // pixels left of the content offset gives 37 - 2 = 35.
  return SatTrunc(static_cast<double>(d) * f100DZoomX + fScX);
}

Integer TZelvaroView::YScr2Bmp(Integer y, bool currentLayer) {
  if (currentLayer) {
    TZVLayer* l = CurrentLayer();
    if (l == nullptr || l->Owner() == nullptr || l->Height() == 0) return 0;
    Integer shift = SatTrunc(l->PosY * fZoomY / 100);
    double v = static_cast<double>(YScr2Bmp(ClampToInteger(Int64{y} - shift), false));
    return SatTrunc(v * l->OriginalHeight() / l->Height());
  }
  const Int64 d = Int64{y} - fOffY;
  if (d >= 0 && d < fYScr2BmpSize && fYScr2Bmp != nullptr) return fYScr2Bmp[d];
  return SatTrunc(static_cast<double>(d) * f100DZoomY + fScY);
}

Integer TZelvaroView::XBmp2Scr(Integer x, bool currentLayer) {
  if (currentLayer) {
    TZVLayer* l = CurrentLayer();
    if (l == nullptr || l->Owner() == nullptr || l->OriginalWidth() <= 0) return 0;
    // Reverses the steps of XScr2Bmp: scale to the displayed size, convert, then add the layer's
    // zoomed position.
    Integer bx = SatTrunc(static_cast<double>(l->Width()) * x / l->OriginalWidth());
    return ClampToInteger(Int64{XBmp2Scr(bx, false)} + SatTrunc(l->PosX * fZoomX / 100));
  }
  const Int64 d = Int64{x} - fScX;
  if (d >= 0 && d < fXBmp2ScrSize && fXBmp2Scr != nullptr) return ClampToInteger(Int64{fXBmp2Scr[d]} + fOffX);
  // Bitmap column of the snapped origin, negated. At zoom 400 an origin of 148 gives -37, so
  // column 40 lands 12 pixels after the offset, as the table would place it.
  const double shift = std::nearbyint(-static_cast<double>(SnapViewX(fViewX)) * f100DZoomX);
  return SatRound((static_cast<double>(x) + shift) * fZoomD100X + fOffX);
}

Integer TZelvaroView::YBmp2Scr(Integer y, bool currentLayer) {
  if (currentLayer) {
    TZVLayer* l = CurrentLayer();
    if (l == nullptr || l->Owner() == nullptr || l->OriginalHeight() <= 0) return 0;
    Integer by = SatTrunc(static_cast<double>(l->Height()) * y / l->OriginalHeight());
    return ClampToInteger(Int64{YBmp2Scr(by, false)} + SatTrunc(l->PosY * fZoomY / 100));
  }
  const Int64 d = Int64{y} - fScY;
  if (d >= 0 && d < fYBmp2ScrSize && fYBmp2Scr != nullptr) return ClampToInteger(Int64{fYBmp2Scr[d]} + fOffY);
  const double shift = std::nearbyint(-static_cast<double>(SnapViewY(fViewY)) * f100DZoomY);
  return SatRound((static_cast<double>(y) + shift) * fZoomD100Y + fOffY);
}

TRect TZelvaroView::RectBmp2Scr(const TRect& r) {
  // Right and Bottom are converted like any other coordinate, so when magnified an exclusive edge
  // lands on the start of the next bitmap pixel and stays exclusive.
  return TRect{XBmp2Scr(r.Left), YBmp2Scr(r.Top), XBmp2Scr(r.Right), YBmp2Scr(r.Bottom)};
}

TRect TZelvaroView::RectScr2Bmp(const TRect& r) {
  return TRect{XScr2Bmp(r.Left), YScr2Bmp(r.Top), XScr2Bmp(r.Right), YScr2Bmp(r.Bottom)};
}

TRect TZelvaroView::VisibleBitmapRect() {
  // Left and Top come directly from the view origin, so 152 at zoom 400 gives 38. Right and Bottom
  // go through the tables and depend on their last update.
  return TRect{SatRound(fViewX / fZoomX * 100), SatRound(fViewY / fZoomY * 100),
               XScr2Bmp(ClampToInteger(Int64{ViewportWidth()} - fOffX)),
               YScr2Bmp(ClampToInteger(Int64{ViewportHeight()} - fOffY))};
}

void TZelvaroView::SetVisibleBitmapRect(const TRect& r) {
  TZVPaintLock lock(*this);
  TRect a = r;
  TZVBitmap* b = ZVBitmap();
  if (b != nullptr && b->Width() > 0 && b->Height() > 0) {
    // Adapted to the bitmap: the part of the rectangle that lies on it.
    a = IntersectRect(a, Rect(0, 0, b->Width(), b->Height()));
  }
  // A rectangle without width or height, or a view without client area, gives no zoom.
  const Integer cw = ClientWidth(), ch = ClientHeight();
  // Also catches a rectangle that lies wholly outside the bitmap, whose intersection is empty.
  // Zoom and origin then stay as they are.
  if (a.Width() > 0 && a.Height() > 0 && cw > 0 && ch > 0) {
    const double zw = static_cast<double>(cw) * 100 / a.Width(), zh = static_cast<double>(ch) * 100 / a.Height();
    // The smaller zoom makes the whole rectangle fit. A client area of 800 by 600 and a rectangle
    // of 200 by 100 allow 400 and 600 percent, so 400 is used and a Left of 50 becomes view origin
    // 200.
    const double z = std::min(zw, zh) / 100;
    // The zoom is set before the origin, because the origin is measured in zoomed pixels.
    SetZoom(std::min(zw, zh));
    SetViewX(SatRound(a.Left * z));
    SetViewY(SatRound(a.Top * z));
  }
  lock.Release();
}

}  // namespace zelvaro

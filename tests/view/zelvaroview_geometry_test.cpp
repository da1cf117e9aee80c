// View geometry: the new view, view metrics, origin limits, SetViewXY, sizes and the
// loading-time image.
#include <gtest/gtest.h>

#include <cmath>

#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

// The view is built with no owner and no host form, so the values come from its construction
// alone; the other tests mostly start from Host(), which already replaces the 1 x 1 image.
TEST_F(ViewTest, NewViewState) {
  TZelvaroView v(nullptr);
  TZVBitmap* b = v.ZVBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 1);
  EXPECT_EQ(b->Height(), 1);
  EXPECT_EQ(b->PixelFormat(), zv24RGB);
  EXPECT_EQ(v.Zoom(), 100);
  EXPECT_EQ(v.ZoomX(), 100);
  EXPECT_EQ(v.ZoomY(), 100);
  EXPECT_EQ(v.ViewX(), 0);
  EXPECT_EQ(v.ViewY(), 0);
  EXPECT_EQ(v.ImageHorizAlignment(), zvhCenter);
  EXPECT_EQ(v.ImageVertAlignment(), zvvCenter);
  EXPECT_TRUE(v.Center());
  EXPECT_EQ(v.Width(), 105);
  EXPECT_EQ(v.Height(), 105);
  EXPECT_FALSE(v.AutoFit());
  EXPECT_FALSE(v.AutoShrink());
  EXPECT_FALSE(v.AutoStretch());
  EXPECT_TRUE(v.DisplayOptions() == TZVDisplayOptions{zvdoMaintainAROnZoomSelect});
  EXPECT_EQ(v.LockPaintCount(), 0);
  EXPECT_EQ(v.LockUpdateCount(), 0);
  EXPECT_EQ(v.MaxZoom(), 0);
  EXPECT_EQ(v.OuterMargin(), 0);
  EXPECT_EQ(v.ScrollBars(), ssBoth);
  EXPECT_EQ(v.UpdateReason(), zvurDefault);
  EXPECT_EQ(v.FitMode(), zvfmBoth);
  EXPECT_EQ(v.FitCropping(), 0);
  EXPECT_EQ(v.LayersCount(), 1);
  // Starting from -1 proves that GetMaxViewXY writes both outputs; a start at 0 would pass even if
  // it left them alone.
  Integer mx = -1, my = -1;
  v.GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
}

// The keys record the zoom, viewport and layer size the coordinate tables were built for. No real
// geometry gives -1, so the keys of a new view cannot match and be taken for tables already built.
TEST_F(ViewTest, NewViewTableKeysAreUnset) {
  TProbeView v(nullptr);
  EXPECT_EQ(v.fLutLastZoomX, -1);
  EXPECT_EQ(v.fLutLastZoomY, -1);
  EXPECT_EQ(v.fLutLastRW, -1);
  EXPECT_EQ(v.fLutLastRH, -1);
  EXPECT_EQ(v.fLutLastMaxLayerWidth, -1);
  EXPECT_EQ(v.fLutLastMaxLayerHeight, -1);
}

// A fit that may stretch would ask for min(300 / 1, 200 / 1) = 200 times, a zoom of 20000, so
// staying at 100 shows that Fit refuses a 1 x 1 image. SetZoom(100) then asks for the current
// zoom. The handler is set before the image is swapped, so a change reported by Update would be
// counted too.
TEST_F(ViewTest, NewViewFitAndZoom100DoNothing) {
  Host(300, 200);
  Integer changes = 0;
  view->OnViewChange = [&](TObject*, Integer) { ++changes; };
  // The host's view got the designed white image; give it the 1 x 1 image of a new view.
  view->ZVBitmap()->Allocate(1, 1, zv24RGB);
  // Allocate works on the bitmap directly; Update makes the view take up the new size before Fit
  // is tried.
  view->Update();
  view->Fit(true, 0.0);
  EXPECT_EQ(view->Zoom(), 100);
  view->SetZoom(100);
  EXPECT_EQ(changes, 0);
}

// While a form is loaded, the view's bounds give it a white image of its designed size.
TEST_F(ViewTest, DesignedSizeGivesWhiteImage) {
  Host(300, 200);
  TZVBitmap* b = view->ZVBitmap();
  EXPECT_EQ(b->Width(), 300);
  EXPECT_EQ(b->Height(), 200);
  EXPECT_EQ(b->PixelFormat(), zv24RGB);
  // Filling the image during loading must not count as an edit, or a freshly loaded form would
  // report unsaved changes.
  EXPECT_FALSE(b->Modified());
  // The samples are the four corners except (299, 0)'s neighbours, plus the middle; 299 and 199
  // are the last valid column and row of a 300 x 200 image.
  for (auto [x, y] : {std::pair{0, 0}, {299, 0}, {150, 100}, {0, 199}, {299, 199}}) {
    TRGB c = b->Pixels(x, y);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 255);
    EXPECT_EQ(c.b, 255);
  }
  // After loading, a bounds change keeps the image.
  view->SetBounds(0, 0, 100, 100);
  EXPECT_EQ(b->Width(), 300);
}

// One row of the origin-limit table: image size, zoom in percent, scroll bar style, outer size,
// and the largest origin expected on both axes.
struct TMaxCase {
  Integer w, h;
  double zoom;
  TScrollStyle bars;
  Integer ctrlW, ctrlH;  // the view's outer size
  Integer maxX, maxY;
};

class MaxViewXYTest : public ViewTest, public ::testing::WithParamInterface<TMaxCase> {};

TEST_P(MaxViewXYTest, Examples) {
  const TMaxCase& c = GetParam();
  // With ssNone the outer size is the viewport. With ssBoth the bars take 838 - 821 = 458 - 441 =
  // 17 pixels from each direction, so that row needs a larger control to end up with the same
  // viewport.
  Host(c.ctrlW, c.ctrlH, c.bars);
  SetImage(c.w, c.h);
  view->SetZoom(c.zoom);
  Integer mx = -1, my = -1;
  view->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, c.maxX);
  EXPECT_EQ(my, c.maxY);
}

// The limit is zoomed size minus viewport, floored at 0. The 821 x 441 image is the boundary: 821
// - 821 = 0, so an exact fit does not scroll. In the one-direction rows the long side gives 2000 -
// 821 = 1179 or 2000 - 441 = 1559 while the short side stays at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MaxViewXYTest,
    ::testing::Values(
        // 1000 x 800 at 100 in an 821 x 441 viewport without own bars: (179, 359).
        TMaxCase{1000, 800, 100, ssNone, 821, 441, 179, 359},
        // With the own bars allowed (and shown, leaving the same 821 x 441 viewport in an
        // 838 x 458 control): one extra bitmap pixel of travel.
        TMaxCase{1000, 800, 100, ssBoth, 838, 458, 180, 360},
        // Content that fits: nothing to scroll.
        TMaxCase{400, 300, 100, ssNone, 821, 441, 0, 0}, TMaxCase{821, 441, 100, ssNone, 821, 441, 0, 0},
        // Zoom 200: trunc(1000 * 2) - 821 = 1179, trunc(800 * 2) - 441 = 1159.
        TMaxCase{1000, 800, 200, ssNone, 821, 441, 1179, 1159},
        // Zoom 33: 330 x 264 fit.
        TMaxCase{1000, 800, 33, ssNone, 821, 441, 0, 0},
        // One direction only.
        TMaxCase{2000, 300, 100, ssNone, 821, 441, 1179, 0}, TMaxCase{300, 2000, 100, ssNone, 821, 441, 0, 1559}));

TEST_F(ViewTest, CentredSmallContent) {
  Host(821, 441);
  SetImage(400, 300);
  // The free space is halved with integer division: (821 - 400) / 2 = 210 and (441 - 300) / 2 =
  // 70, so an odd pixel goes to the right or bottom.
  EXPECT_EQ(view->OffsetX(), 210);
  EXPECT_EQ(view->OffsetY(), 70);
  EXPECT_EQ(view->ExtentX(), 400);
  EXPECT_EQ(view->ExtentY(), 300);
  Integer mx = -1, my = -1;
  view->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
}

// Offsets expected for one pair of alignments. The last row mixes left with bottom, which shows
// that the two axes are placed independently.
struct TAlignCase {
  TZVHAlign h;
  TZVVAlign v;
  Integer offX, offY;
};

class AlignmentTest : public ViewTest, public ::testing::WithParamInterface<TAlignCase> {};

TEST_P(AlignmentTest, Offsets) {
  const TAlignCase& c = GetParam();
  Host(821, 441);
  SetImage(400, 300);
  view->SetImageHorizAlignment(c.h);
  view->SetImageVertAlignment(c.v);
  EXPECT_EQ(view->OffsetX(), c.offX);
  EXPECT_EQ(view->OffsetY(), c.offY);
}

// Right/bottom: min(VW - zoomed size, VW - margin - ruler) = 421 and 141.
INSTANTIATE_TEST_SUITE_P(Table, AlignmentTest,
                         ::testing::Values(TAlignCase{zvhCenter, zvvCenter, 210, 70}, TAlignCase{zvhLeft, zvvTop, 0, 0},
                                           TAlignCase{zvhRight, zvvBottom, 421, 141},
                                           TAlignCase{zvhLeft, zvvBottom, 0, 141}));

TEST_F(ViewTest, OuterMarginShiftsAndShrinksTheViewport) {
  Host(821, 441);
  SetImage(400, 300);
  view->SetOuterMargin(10);
  // The margin is taken off both sides: 821 - 2 * 10 = 801 and 441 - 2 * 10 = 421.
  EXPECT_EQ(view->ViewportWidth(), 801);
  EXPECT_EQ(view->ViewportHeight(), 421);
  // Centring happens inside the reduced viewport and the margin is added afterwards: 200 + 10 =
  // 210 and 60 + 10 = 70. These equal the offsets without a margin, so the viewport checks above
  // are what show that the margin took effect.
  EXPECT_EQ(view->OffsetX(), (801 - 400) / 2 + 10);
  EXPECT_EQ(view->OffsetY(), (421 - 300) / 2 + 10);
}

TEST_F(ViewTest, ExtentAndZoomedSizeInvariants) {
  Host(821, 441);
  SetImage(1001, 333);
  for (double z : {7.0, 33.3, 50.0, 81.9, 100.0, 123.4, 150.0, 333.0}) {
    view->SetZoom(z);
    // nearbyint rounds halves to the even number in the default rounding mode, which matters for
    // these odd sizes: at 50 the width 500.5 becomes 500, at 150 the width 1501.5 becomes 1502.
    // Plain truncation or rounding halves up would fail one of them.
    EXPECT_EQ(view->fZZWW, static_cast<Integer>(std::nearbyint(1001 * (z / 100)))) << z;
    EXPECT_EQ(view->fZZHH, static_cast<Integer>(std::nearbyint(333 * (z / 100)))) << z;
    EXPECT_EQ(view->ExtentX(), std::min(view->fZZWW, 821)) << z;
    EXPECT_EQ(view->ExtentY(), std::min(view->fZZHH, 441)) << z;
    Integer mx = 0, my = 0;
    view->GetMaxViewXY(mx, my);
    // Whatever the zoom step, the origin must stay between 0 and the limit for that zoom; the loop
    // goes from content that fits to content that must scroll.
    EXPECT_GE(view->ViewX(), 0);
    EXPECT_LE(view->ViewX(), mx);
    EXPECT_GE(view->ViewY(), 0);
    EXPECT_LE(view->ViewY(), my);
  }
}

// In the log, "changing" carries the axis (0 for x, 1 for y) and the requested value before
// clamping, while "change" and "cb" follow once an origin has really moved. The log accumulates,
// so it is cleared between steps to keep the exact comparisons valid.
TEST_F(ViewTest, SetViewXYClampsAndKeeps) {
  Host(821, 441);
  SetImage(2000, 1000);
  RecordEvents();
  view->SetViewXY(-5, -5);
  EXPECT_EQ(view->ViewX(), 0);
  EXPECT_EQ(view->ViewY(), 0);
  // Clamped to the current origin: nothing changes, only the notifications of the request.
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0 -5", "changing 1 -5"}));
  log.clear();
  // kKeepValue leaves an axis out of the request altogether, so unlike a request that clamps to
  // the current origin it does not even send a "changing" entry.
  view->SetViewXY(TZelvaroView::kKeepValue, TZelvaroView::kKeepValue);
  EXPECT_TRUE(log.empty());
  view->SetViewXY(100, 50);
  EXPECT_EQ(view->ViewX(), 100);
  EXPECT_EQ(view->ViewY(), 50);
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0 100", "changing 1 50", "change 0", "cb 8"}));
  log.clear();
  // The request is clamped to 2000 - 821 = 1179, yet the log shows the unclamped 1000000, written
  // 1e+06 by six-digit floating-point formatting. Just axis 0 is announced, and y keeps its 50.
  view->SetViewX(1000000);
  EXPECT_EQ(view->ViewX(), 2000 - 821);
  EXPECT_EQ(view->ViewY(), 50);
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0 1e+06", "change 0", "cb 8"}));
  log.clear();
  view->SetViewY(7);
  EXPECT_EQ(view->ViewX(), 2000 - 821);
  EXPECT_EQ(view->ViewY(), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"changing 1 7", "change 0", "cb 8"}));
}

TEST_F(ViewTest, SetViewXYDoesNotRunUpdate) {
  Host(821, 441);
  SetImage(2000, 1000);
  // SetImage leaves a posted ZVM_AFTERUPDATE behind. It has to be delivered and the record cleared
  // first, otherwise it would be counted against SetViewXY.
  hb->Pump();
  view->Messages.clear();
  view->SetViewXY(300, 200);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 0);
}

TEST_F(ViewTest, MinViewXY) {
  Host(821, 441);
  Integer mx = -1, my = -1;
  view->GetMinViewXY(mx, my, true);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  view->GetMinViewXY(mx, my, false);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
}

TEST_F(ViewTest, ClientSizeWithoutWindow) {
  TZelvaroView v(nullptr);
  // Without a window the client size does not follow the 105 x 105 outer size. With
  // zvdoPaintWhenOffScreen set, the outer size is used instead, and the viewport follows it.
  EXPECT_EQ(v.ClientWidth(), 50);
  EXPECT_EQ(v.ClientHeight(), 50);
  EXPECT_EQ(v.ViewportWidth(), 50);
  v.SetDisplayOptions(TZVDisplayOptions{zvdoPaintWhenOffScreen});
  EXPECT_EQ(v.ClientWidth(), 105);
  EXPECT_EQ(v.ViewportHeight(), 105);
}

TEST_F(ViewTest, IdealSizes) {
  Host(821, 441);
  SetImage(1000, 800);
  // No own horizontal bar, no ruler: zoomed width + 1.
  EXPECT_EQ(view->IdealComponentWidth(), 1001);
  EXPECT_EQ(view->IdealComponentHeight(), 801);
  view->SetZoom(50);
  EXPECT_EQ(view->IdealComponentWidth(), 501);
  // The ideal image size is the viewport, so it stays 821 x 441 at zoom 50, whereas the ideal
  // component size follows the zoomed image: 1000 * 0.5 + 1 = 501.
  EXPECT_EQ(view->IdealImageWidth(), 821);
  EXPECT_EQ(view->IdealImageHeight(), 441);
}

TEST_F(ViewTest, CenterImage) {
  Host(821, 441);
  SetImage(2000, 1000);
  view->CenterImage();
  // Centring puts the origin at half the possible travel: 1179 / 2 = 589 and 559 / 2 = 279 after
  // integer division.
  EXPECT_EQ(view->ViewX(), (2000 - 821) / 2);
  EXPECT_EQ(view->ViewY(), (1000 - 441) / 2);
}

TEST_F(ViewTest, CenterPropertySetsBothAlignments) {
  Host(821, 441);
  // Switching Center off moves both alignments to left and top, not just the reported flag.
  view->SetCenter(false);
  EXPECT_EQ(view->ImageHorizAlignment(), zvhLeft);
  EXPECT_EQ(view->ImageVertAlignment(), zvvTop);
  EXPECT_FALSE(view->Center());
  view->SetCenter(true);
  EXPECT_TRUE(view->Center());
}

}  // namespace
}  // namespace zelvaro::test

// Zoom: the ladder, ZoomIn/ZoomOut/ZoomAt, MaxZoom, the centre kept by the zoom setters and the
// bound on the zoomed size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

struct TLadderCase {
  bool in;
  double ideal, current, next;
};

class LadderTest : public ::testing::TestWithParam<TLadderCase> {};

TEST_P(LadderTest, NextStop) {
  const TLadderCase& c = GetParam();
  EXPECT_EQ(TZelvaroView::NextZoomStep(c.in, c.ideal, c.current), c.next)
      << (c.in ? "in" : "out") << " from " << c.current << " ideal " << c.ideal;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LadderTest,
    ::testing::Values(
        // Fixed stops and the stepped range, without an ideal stop in between.
        TLadderCase{true, 0, 100, 150}, TLadderCase{true, 0, 150, 200}, TLadderCase{true, 0, 200, 300},
        TLadderCase{true, 0, 300, 400}, TLadderCase{true, 0, 400, 500}, TLadderCase{true, 0, 500, 750},
        TLadderCase{true, 0, 750, 1000}, TLadderCase{true, 0, 1000, 1250}, TLadderCase{true, 0, 0.5, 1},
        TLadderCase{true, 0, 1, 5}, TLadderCase{true, 0, 25, 33}, TLadderCase{true, 0, 33, 50},
        TLadderCase{false, 0, 1000, 750}, TLadderCase{false, 0, 750, 500}, TLadderCase{false, 0, 500, 400},
        TLadderCase{false, 0, 400, 300}, TLadderCase{false, 0, 300, 200}, TLadderCase{false, 0, 200, 150},
        TLadderCase{false, 0, 150, 100}, TLadderCase{false, 0, 100, 75}, TLadderCase{false, 0, 4, 1},
        TLadderCase{false, 0, 0.5, 1}, TLadderCase{false, 0, 1, 1}, TLadderCase{false, 0, 33, 25},
        // Fractional zooms. Zooming in: the next stop above.
        TLadderCase{true, 0, 99.5, 100}, TLadderCase{true, 0, 149.9, 150}, TLadderCase{true, 0, 150.5, 200},
        TLadderCase{true, 0, 499.5, 500}, TLadderCase{true, 0, 500.5, 750},
        // Zooming out: the stop just below (200.5 gives 200, not 100; 500.5 gives 500, not 250).
        TLadderCase{false, 0, 200.5, 200}, TLadderCase{false, 0, 300.25, 300}, TLadderCase{false, 0, 500.5, 500},
        TLadderCase{false, 0, 250.7, 200}, TLadderCase{false, 0, 1000.1, 1000}, TLadderCase{false, 0, 33.3, 33},
        TLadderCase{false, 0, 150.5, 150},
        // The ideal zoom as an extra stop.
        TLadderCase{true, 123.4, 100, 123.4}, TLadderCase{true, 123.4, 123.4, 150},
        TLadderCase{false, 123.4, 150, 123.4}, TLadderCase{false, 123.4, 123.4, 100},
        // Not strictly between the truncated ends, or in the same integer as the current zoom.
        TLadderCase{true, 150, 100, 150}, TLadderCase{true, 100.7, 100.2, 150}, TLadderCase{true, 80, 100, 150},
        TLadderCase{false, 90, 100, 90}, TLadderCase{true, 350, 300, 350}));

TEST(LadderWalk, FromHundredInAndFromThousandOut) {
  std::vector<double> in, out;
  for (double z = 100; in.size() < 7;) in.push_back(z = TZelvaroView::NextZoomStep(true, 0, z));
  for (double z = 1000; out.size() < 8;) out.push_back(z = TZelvaroView::NextZoomStep(false, 0, z));
  EXPECT_EQ(in, (std::vector<double>{150, 200, 300, 400, 500, 750, 1000}));
  EXPECT_EQ(out, (std::vector<double>{750, 500, 400, 300, 200, 150, 100, 75}));
}

// The view's ladder uses its ideal zoom: content 1000 x 500 in 821 x 441 fits at
// min(821 / 10, 441 / 5) = 82.1.
TEST_F(ViewTest, ZoomInAndOutUseTheIdealStop) {
  Host(821, 441);
  SetImage(1000, 500);
  EXPECT_DOUBLE_EQ(view->GetIdealZoom(0.0), 82.1);
  view->SetZoom(75);
  view->ZoomIn(false, -1, -1);
  EXPECT_DOUBLE_EQ(view->Zoom(), 82.1);
  view->ZoomIn(false, -1, -1);
  EXPECT_EQ(view->Zoom(), 100);
  view->ZoomOut(false, -1, -1);
  EXPECT_DOUBLE_EQ(view->Zoom(), 82.1);
  view->ZoomOut(false, -1, -1);
  EXPECT_EQ(view->Zoom(), 75);
}

TEST_F(ViewTest, ZoomInFitAndFullOnly) {
  Host(821, 441);
  SetImage(400, 200);  // ideal min(205.25, 220.5) = 205.25
  view->ZoomIn(true, -1, -1);
  EXPECT_DOUBLE_EQ(view->Zoom(), 205.25);
  view->ZoomIn(true, -1, -1);  // ideal not above, zoom not below 100: nothing
  EXPECT_DOUBLE_EQ(view->Zoom(), 205.25);
  view->ZoomOut(true, -1, -1);  // ideal not below, zoom above 100: 100
  EXPECT_EQ(view->Zoom(), 100);
  SetImage(4000, 2000);  // ideal 20.525
  view->ZoomOut(true, -1, -1);
  EXPECT_DOUBLE_EQ(view->Zoom(), 20.525);
  view->ZoomIn(true, -1, -1);  // ideal not above, zoom below 100: 100
  EXPECT_EQ(view->Zoom(), 100);
}

TEST_F(ViewTest, MaxZoomLimitsZoomingIn) {
  Host(821, 441);
  SetImage(100, 100);
  view->SetMaxZoom(300);
  view->SetZoom(300);
  Integer changes = 0;
  view->OnViewChange = [&](TObject*, Integer) { ++changes; };
  view->ZoomIn(false, -1, -1);
  EXPECT_EQ(view->Zoom(), 300);
  EXPECT_EQ(changes, 0);
  view->SetZoom(200);
  view->SetMaxZoom(250);
  view->ZoomIn(false, -1, -1);
  EXPECT_EQ(view->Zoom(), 250);
  // No limit for zooming out; a handler may change the new zoom.
  view->OnZoomOut = [](TObject*, double& z) { z = 42; };
  view->ZoomOut(false, -1, -1);
  EXPECT_EQ(view->Zoom(), 42);
  view->OnZoomIn = [](TObject*, double& z) { z = 77; };
  view->ZoomIn(false, -1, -1);
  EXPECT_EQ(view->Zoom(), 77);
}

// ZoomOut(False, 100, -1) zooms about the centre (either coordinate -1 suffices), ZoomIn(False,
// 100, -1) zooms at the point.
TEST_F(ViewTest, PointZoomNeedsBothCoordinatesForZoomIn) {
  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 1000);
  view->ZoomOut(false, 100, -1);
  const Integer outX = view->ViewX(), outY = view->ViewY();
  EXPECT_EQ(view->Zoom(), 75);

  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 1000);
  view->SetZoom(75);
  EXPECT_EQ(view->ViewX(), outX);
  EXPECT_EQ(view->ViewY(), outY);

  // ZoomIn at (100, -1) versus ZoomAt at the same point.
  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 1000);
  view->ZoomIn(false, 100, -1);
  const Integer inX = view->ViewX(), inY = view->ViewY();
  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 1000);
  view->ZoomAt(100, -1, 150, false);
  EXPECT_EQ(view->ViewX(), inX);
  EXPECT_EQ(view->ViewY(), inY);
  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 1000);
  view->SetZoom(150);
  EXPECT_NE(view->ViewX(), inX);
}

// ZoomAt keeps the bitmap point under (x, y): the new origin is bx * k - x + k (Center False)
// or puts it at the viewport centre (Center True).
TEST_F(ViewTest, ZoomAtFormulas) {
  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 800);
  view->UpdateCoordTables();  // conversions use the windows at the origin of the last paint
  const Integer bx = view->XScr2Bmp(200), by = view->YScr2Bmp(100);
  EXPECT_EQ(bx, 1200);
  EXPECT_EQ(by, 900);
  view->ZoomAt(200, 100, 200, false);
  EXPECT_EQ(view->Zoom(), 200);
  EXPECT_EQ(view->ViewX(), static_cast<Integer>(bx * 2.0 - 200 + 2.0));
  EXPECT_EQ(view->ViewY(), static_cast<Integer>(by * 2.0 - 100 + 2.0));

  Host(821, 441);
  SetImage(4000, 3000);
  view->SetViewXY(1000, 800);
  view->UpdateCoordTables();
  view->ZoomAt(200, 100, 200, true);
  EXPECT_EQ(view->ViewX(), static_cast<Integer>(1200 * 2.0 - 821 / 2));
  EXPECT_EQ(view->ViewY(), static_cast<Integer>(900 * 2.0 - 441 / 2));
}

// After Zoom := v the viewport centre shows the same bitmap point (within one pixel) unless the
// limits clamp the origin.
TEST_F(ViewTest, ZoomKeepsTheCentre) {
  Host(821, 441);
  SetImage(5000, 4000);
  view->SetViewXY(2000, 1500);
  auto centre = [&](double& x, double& y) {
    x = (view->ViewX() + 821 / 2 - view->OffsetX()) * 100.0 / view->ZoomX();
    y = (view->ViewY() + 441 / 2 - view->OffsetY()) * 100.0 / view->ZoomY();
  };
  double x0 = 0, y0 = 0;
  centre(x0, y0);
  for (double z : {150.0, 200.0, 333.3, 75.0, 50.0, 33.0, 123.4, 100.0, 25.0, 1000.0, 61.7}) {
    view->SetZoom(z);
    double x = 0, y = 0;
    centre(x, y);
    // Half a bitmap pixel from taking the pixel under the centre, one screen pixel from
    // truncating the new origin.
    const double tolerance = 0.5 + 100 / z;
    EXPECT_NEAR(x, x0, tolerance) << "zoom " << z;
    EXPECT_NEAR(y, y0, tolerance) << "zoom " << z;
    x0 = x;
    y0 = y;
  }
}

TEST_F(ViewTest, ZoomCentreClampedAtTheEdges) {
  Host(821, 441);
  SetImage(2000, 2000);
  view->SetViewXY(100000, 100000);  // bottom-right end
  view->SetZoom(40);                // 800 x 800: only the vertical travel remains
  EXPECT_EQ(view->ViewX(), 0);
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 800 - 441);
  EXPECT_EQ(view->ViewY(), my);
}

TEST_F(ViewTest, ZoomSettersPerAxis) {
  Host(821, 441);
  SetImage(1000, 1000);
  view->SetZoomX(200);
  EXPECT_EQ(view->ZoomX(), 200);
  EXPECT_EQ(view->ZoomY(), 100);
  EXPECT_EQ(view->Zoom(), 200);  // Zoom reads the horizontal zoom
  EXPECT_EQ(view->fZZWW, 2000);
  EXPECT_EQ(view->fZZHH, 1000);
  view->SetZoomY(50);
  EXPECT_EQ(view->fZZHH, 500);
  // Zoom := v writes both.
  view->SetZoom(200);
  EXPECT_EQ(view->ZoomY(), 200);
}

TEST_F(ViewTest, InvalidZoomsAreIgnored) {
  Host(821, 441);
  SetImage(1000, 1000);
  Integer changes = 0;
  view->OnViewChange = [&](TObject*, Integer) { ++changes; };
  for (double z : {0.0, -5.0, std::nan(""), 100.0, std::numeric_limits<double>::infinity()}) view->SetZoom(z);
  EXPECT_EQ(view->Zoom(), 100);
  EXPECT_EQ(changes, 0);
}

// A zoom whose zoomed size would exceed 2^30 pixels is refused; one just below is accepted.
TEST_F(ViewTest, ZoomedSizeIsBounded) {
  Host(821, 441);
  SetImage(1000, 10);
  const double limit = static_cast<double>(TZelvaroView::kMaxZoomedSize) / 1001 * 100;
  view->SetZoom(limit * 1.01);
  EXPECT_EQ(view->Zoom(), 100);
  view->SetZoom(limit * 0.99);
  EXPECT_DOUBLE_EQ(view->Zoom(), limit * 0.99);
  EXPECT_LE(view->fZZWW, TZelvaroView::kMaxZoomedSize);
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  EXPECT_GT(mx, 0);
  EXPECT_LE(mx, TZelvaroView::kMaxZoomedSize);
  view->SetViewX(mx);
  EXPECT_EQ(view->ViewX(), mx);
  view->UpdateCoordTables();
  // The coordinate tables hold only the visible window (here one bitmap column is a million
  // screen columns wide, and the drawn rectangle covers that column).
  EXPECT_EQ(view->XScr2BmpSize(), view->fRW);
  EXPECT_GE(view->XScr2BmpSize(), 821);
  ASSERT_NE(view->XScr2BmpWindow(), nullptr);
  EXPECT_EQ(view->XScr2Bmp(view->OffsetX() + 820), view->XScr2BmpWindow()[820]);
  EXPECT_GE(view->XScr2BmpWindow()[820], 998);
  EXPECT_LE(view->XScr2BmpWindow()[820], 999);
}

// A zoom accepted for a small image is lowered when a larger image would exceed the bound.
TEST_F(ViewTest, LargerImageLowersAnOversizedZoom) {
  Host(821, 441);
  SetImage(2, 2);
  view->SetZoom(1e9);  // 2 x 2 at 10^7 times: 2 * 10^7 pixels, accepted
  EXPECT_EQ(view->Zoom(), 1e9);
  SetImage(1000, 1000);
  EXPECT_LT(view->Zoom(), 1e9);
  EXPECT_LE(view->fZZWW, TZelvaroView::kMaxZoomedSize);
  EXPECT_LE(view->fZZHH, TZelvaroView::kMaxZoomedSize);
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  EXPECT_GT(mx, 0);
  view->SetViewXY(mx, my);
  view->UpdateCoordTables();
  EXPECT_EQ(view->XScr2Bmp(view->OffsetX() + 820), 999);
  EXPECT_EQ(view->YScr2Bmp(view->OffsetY() + 440), 999);
}

}  // namespace
}  // namespace zelvaro::test

// Coordinate tables: the stored windows hold exactly the entries of the whole-content tables
// (built here by the plain loops), and the conversions use them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

// The whole-content tables of one axis, built entry by entry as a zero-filled table would be.
struct TRefTables {
  std::vector<Int64> s2b, b2s;
  TRefTables(Integer w, Integer zz, Integer rw, double zoom) {
    const double zoomD100 = zoom / 100, hundredDZoom = 100 / zoom;
    // The tables cover the zoomed content plus one viewport, so a window that starts at the far
    // end of the content still has entries to read.
    const Int64 n = Int64{zz} + rw;
    // The last bitmap column. The outer max keeps it at 0 for an empty image, where w - 1 would be
    // -1.
    const Int64 clip = std::max(w - 1, 0);
    s2b.assign(static_cast<size_t>(n + 2), 0);
    const Int64 top = static_cast<Int64>(static_cast<double>(n + 1) * hundredDZoom);
    b2s.assign(static_cast<size_t>(top + 2), 0);
    if (zoom > 100) {
      // When enlarging, several screen columns share one bitmap column. Counting down lets the
      // smallest write last: at zoom 200, i = 7 and then i = 6 both give c = 3, so b2s[3] ends as
      // 6, the first screen column of bitmap column 3.
      for (Int64 i = n; i >= 0; --i) {
        const Int64 c = static_cast<Int64>(static_cast<double>(i) * hundredDZoom);
        b2s[static_cast<size_t>(c)] = i;
        s2b[static_cast<size_t>(i)] = std::min(c, clip);
      }
    } else {
      // At 100 or below the roles swap and several bitmap columns share one screen column: at zoom
      // 50, u = 7 and u = 6 both give s = 3, so s2b[3] ends as 6. Counting up would leave the last
      // column instead of the first.
      for (Int64 u = top; u >= 0; --u) {
        const Int64 s = static_cast<Int64>(static_cast<double>(u) * zoomD100);
        b2s[static_cast<size_t>(u)] = s;
        // Columns past the image are clamped to its last column here, while b2s keeps the
        // unclamped position.
        s2b[static_cast<size_t>(s)] = std::min(u, clip);
      }
    }
  }
};

// One combination of image size, zoom and requested origin; the view may clamp that origin.
struct TTableCase {
  Integer w, h;
  double zoom;
  Integer originX, originY;
};

class TablesTest : public ViewTest, public ::testing::WithParamInterface<TTableCase> {};

TEST_P(TablesTest, WindowsMatchTheWholeTables) {
  const TTableCase& c = GetParam();
  Host(821, 441);
  SetImage(c.w, c.h);
  view->SetZoom(c.zoom);
  view->SetViewXY(c.originX, c.originY);
  view->UpdateCoordTables();
  view->UpdateCoordTables();  // the second pass snaps with the tables of this zoom

  for (int axis = 0; axis < 2; ++axis) {
    SCOPED_TRACE(axis == 0 ? "x" : "y");
    const Integer w = axis == 0 ? c.w : c.h;
    const Integer zz = axis == 0 ? view->fZZWW : view->fZZHH;
    const Integer rw = axis == 0 ? view->fRW : view->fRH;
    const double zoom = axis == 0 ? view->ZoomX() : view->ZoomY();
    // The origin is read back from the view because the requested one may be out of range. The 7 x
    // 5 image at 5000 is 350 x 250 and fits, so its request of (20, 13) ends at (0, 0).
    const Integer origin = axis == 0 ? view->ViewX() : view->ViewY();
    const Integer sc = axis == 0 ? view->fScX : view->fScY;
    TRefTables ref(w, zz, rw, zoom);
    EXPECT_EQ(axis == 0 ? view->GXScr2BmpSize() : view->GYScr2BmpSize(), static_cast<Integer>(ref.s2b.size()));
    // SnapViewX: the first zoomed column of the bitmap column under the origin.
    Int64 snapped = std::max(0, origin);
    // At zoom 400 with origin 3179, the bitmap column is trunc(3179 / 4) = 794 and its first
    // screen column is 794 * 4 = 3176. An origin at or beyond the content's end is kept as it is,
    // which also avoids a lookup for empty content.
    if (snapped < zz && snapped < static_cast<Int64>(ref.s2b.size()))
      snapped = ref.b2s[static_cast<size_t>(ref.s2b[static_cast<size_t>(snapped)])];
    EXPECT_EQ(axis == 0 ? view->SnapViewX(origin) : view->SnapViewY(origin), snapped);

    const Integer* s2bWin = axis == 0 ? view->XScr2BmpWindow() : view->YScr2BmpWindow();
    const Integer s2bSize = axis == 0 ? view->XScr2BmpSize() : view->YScr2BmpSize();
    // This has to be an assertion that stops the test, because the loop below reads through the
    // pointer.
    ASSERT_NE(s2bWin, nullptr);
    EXPECT_EQ(s2bSize, rw);
    for (Integer d = 0; d < s2bSize; ++d) {
      const size_t i = static_cast<size_t>(snapped + d);
      ASSERT_LT(i, ref.s2b.size());
      // Window entry d corresponds to whole-table entry snapped + d, counted from the snapped
      // origin and not from the raw one. ASSERT stops at the first mismatch instead of reporting
      // hundreds.
      ASSERT_EQ(s2bWin[d], ref.s2b[i]) << "screen-to-bitmap entry " << d;
    }
    const Integer* b2sWin = axis == 0 ? view->XBmp2ScrWindow() : view->YBmp2ScrWindow();
    const Integer b2sSize = axis == 0 ? view->XBmp2ScrSize() : view->YBmp2ScrSize();
    // The window holds as many bitmap columns as the viewport spans, truncated: 821 * 100 / 400
    // gives 205.
    EXPECT_EQ(b2sSize, static_cast<Integer>(rw * (100 / zoom)));
    const Int64 e = std::max<Int64>(0, ref.s2b[static_cast<size_t>(snapped)] - sc);
    for (Integer d = 0; d < b2sSize; ++d) {
      const size_t j = static_cast<size_t>(e + d);
      // The window may reach past the end of the whole table, where its entries must read 0 like
      // the rest of a zero-filled table.
      const Int64 expected = j < ref.b2s.size() ? ref.b2s[j] : 0;
      ASSERT_EQ(b2sWin[d], expected) << "bitmap-to-screen entry " << d;
    }
  }
}

// The rows cover zoom 100, both sides of it, fractional factors and content smaller than the
// viewport. The row at 400 sits at the largest origin: 4000 - 821 = 3179 and 3200 - 441 = 2759.
INSTANTIATE_TEST_SUITE_P(
    Table, TablesTest,
    ::testing::Values(TTableCase{1000, 800, 100, 0, 0}, TTableCase{1000, 800, 100, 123, 45},
                      TTableCase{1000, 800, 150, 333, 77}, TTableCase{1000, 800, 333.3, 1500, 1000},
                      TTableCase{1000, 800, 400, 3179, 2759}, TTableCase{997, 613, 123.4, 250, 300},
                      TTableCase{3000, 2000, 75, 500, 400}, TTableCase{3000, 2000, 33.3, 100, 200},
                      TTableCase{3000, 2000, 10, 0, 0}, TTableCase{5001, 4003, 27.7, 300, 700},
                      TTableCase{400, 300, 250, 10, 10}, TTableCase{400, 300, 61.7, 0, 0},
                      TTableCase{7, 5, 5000, 20, 13}, TTableCase{1, 1, 1000, 0, 0}));

TEST_F(ViewTest, ConversionsAtZoom200) {
  Host(821, 441);
  SetImage(1000, 1000);
  view->SetZoom(200);
  view->SetViewXY(400, 300);
  view->UpdateCoordTables();
  view->UpdateCoordTables();
  // Screen column x shows bitmap column trunc((x + 400) / 2).
  for (Integer x : {0, 1, 2, 3, 100, 411, 820}) {
    // With origin 400, x = 2 and x = 3 both show column 201, and the last screen column 820 shows
    // 610. Here both forms of the call must agree.
    EXPECT_EQ(view->XScr2Bmp(x), (x + view->ViewX()) / 2) << x;
    EXPECT_EQ(view->XScr2Bmp(x, true), (x + view->ViewX()) / 2) << x;
  }
  for (Integer y : {0, 1, 440}) EXPECT_EQ(view->YScr2Bmp(y), (y + view->ViewY()) / 2) << y;
  // Bitmap column b starts at screen column 2 b - origin.
  for (Integer b : {200, 201, 300, 610}) {
    EXPECT_EQ(view->XBmp2Scr(b), 2 * b - view->ViewX()) << b;
    EXPECT_EQ(view->XBmp2Scr(b, true), 2 * b - view->ViewX()) << b;
  }
  // Outside the windows the formulas take over.
  EXPECT_EQ(view->XScr2Bmp(-10), (-10 + view->ViewX()) / 2);
  // 2 * 900 - 400 = 1400 lies right of the 821-pixel viewport, and column 0 lies 400 pixels to its
  // left, so neither can come from the stored window.
  EXPECT_EQ(view->XBmp2Scr(900), 2 * 900 - view->ViewX());
  EXPECT_EQ(view->XBmp2Scr(0), -view->ViewX());
  TRect r = view->RectBmp2Scr(Rect(200, 150, 210, 160));
  // Both corners convert separately: 2 * 200 - 400 = 0 and 2 * 210 - 400 = 20. The next check
  // takes the same rectangle back.
  EXPECT_EQ(r, Rect(0, 0, 20, 20));
  EXPECT_EQ(view->RectScr2Bmp(Rect(0, 0, 20, 20)), Rect(200, 150, 210, 160));
}

TEST_F(ViewTest, ConversionsOfCentredContent) {
  Host(821, 441);
  SetImage(400, 300);
  view->UpdateCoordTables();
  EXPECT_EQ(view->XScr2Bmp(210), 0);
  // 609 is the last content column, 210 + 399. Centred content begins at the offset, so the offset
  // has to be subtracted before the zoom is applied.
  EXPECT_EQ(view->XScr2Bmp(609), 399);
  EXPECT_EQ(view->YScr2Bmp(70), 0);
  EXPECT_EQ(view->XBmp2Scr(0), 210);
  EXPECT_EQ(view->YBmp2Scr(299), 369);
  // Left of the content the formula gives negative columns.
  EXPECT_EQ(view->XScr2Bmp(200), -10);
}

TEST_F(ViewTest, TablesEmptyForEmptyContentAndRebuiltOnlyOnKeyChange) {
  Host(821, 441);
  view->ZVBitmap()->Allocate(0, 0, zv24RGB);
  view->Update();
  view->UpdateCoordTables();
  // Code that reads the windows directly has to allow for a null pointer and size 0 when the image
  // is empty.
  EXPECT_EQ(view->XScr2BmpWindow(), nullptr);
  EXPECT_EQ(view->XScr2BmpSize(), 0);
  EXPECT_EQ(view->GXScr2BmpSize(), 0);
  // Conversions still answer (formulas).
  EXPECT_EQ(view->XScr2Bmp(5), 5 - view->OffsetX());

  SetImage(2000, 1000);
  view->UpdateCoordTables();
  // The keys now hold the zoom, viewport width and image width the tables were built with.
  const double keyZoom = view->fLutLastZoomX;
  EXPECT_EQ(keyZoom, 100);
  EXPECT_EQ(view->fLutLastRW, 821);
  EXPECT_EQ(view->fLutLastMaxLayerWidth, 2000);
  // Scrolling only moves the windows.
  view->SetViewX(500);
  view->UpdateCoordTables();
  // The window starts at the new origin while the whole-table size stays 2000 + 821 + 2 = 2823,
  // since scrolling changes none of the keys.
  EXPECT_EQ(view->XScr2BmpWindow()[0], 500);
  EXPECT_EQ(view->GXScr2BmpSize(), 2000 + 821 + 2);
}

TEST_F(ViewTest, VisibleBitmapRect) {
  Host(821, 441);
  SetImage(2000, 1000);
  view->SetZoom(200);
  view->SetViewXY(400, 300);
  view->UpdateCoordTables();
  TRect r = view->VisibleBitmapRect();
  EXPECT_EQ(r.Left, 200);
  EXPECT_EQ(r.Top, 150);
  // 821 is one past the last screen column, so the right edge comes from converting a position
  // just outside the viewport.
  EXPECT_EQ(r.Right, view->XScr2Bmp(821));
  EXPECT_EQ(r.Bottom, view->YScr2Bmp(441));

  // Setting it zooms to show the rectangle: min(821 / 100, 441 / 50) = 8.21.
  view->SetVisibleBitmapRect(Rect(100, 100, 200, 150));
  // The smaller ratio wins so that the whole rectangle fits: the width gives 8.21 and the height
  // 8.82. The origin then becomes the rectangle's corner scaled by 8.21, rounded to 821 on both
  // axes.
  EXPECT_DOUBLE_EQ(view->Zoom(), 821.0);
  EXPECT_EQ(view->ViewX(), static_cast<Integer>(std::nearbyint(100 * 8.21)));
  EXPECT_EQ(view->ViewY(), static_cast<Integer>(std::nearbyint(100 * 8.21)));
  EXPECT_EQ(view->LockPaintCount(), 0);
}

TEST_F(ViewTest, VisibleBitmapRectWithoutWidthOrHeightDoesNothing) {
  Host(821, 441);
  SetImage(2000, 1000);
  // The rectangles have no width, no height, a position right of the 2000-pixel-wide image, and
  // neither size. In each case the zoom must stay put and the paint lock count must be back at 0.
  for (TRect r : {Rect(100, 100, 100, 200), Rect(100, 100, 200, 100), Rect(3000, 0, 4000, 100), Rect(0, 0, 0, 0)}) {
    view->SetVisibleBitmapRect(r);
    EXPECT_EQ(view->Zoom(), 100);
    EXPECT_EQ(view->LockPaintCount(), 0);
  }
  // No client area: nothing either.
  form->SetClientSize(0, 0);
  view->SetBounds(0, 0, 0, 0);
  view->SetVisibleBitmapRect(Rect(0, 0, 100, 100));
  EXPECT_EQ(view->Zoom(), 100);
}

}  // namespace
}  // namespace zelvaro::test

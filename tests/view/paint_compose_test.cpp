// Composition of the plain image view into a back buffer: BackgroundOuter with a chessboard,
// the cover test, MinBitmapSize, the alpha-size mismatch and the filter choice.
#include <gtest/gtest.h>

#include <vector>

#include "core/system_info.h"
#include "image/bitmap.h"
#include "support/image_patterns.h"
#include "view/back_buffer.h"
#include "view/paint_compose.h"

namespace zelvaro {
namespace {

constexpr TColor kBtnFaceRGB = RGBColor(240, 240, 240);

TColor At(TBitmap& b, Integer x, Integer y) { return b.Pixel(x, y) & 0xFFFFFF; }

// Geometry of a w x h bitmap drawn whole at (offX, offY) at an integer zoom factor, with
// left-edge nearest tables.
struct Geo {
  std::vector<Integer> xs, ys;
  TZVRenderGeometry g;
  Geo(Integer w, Integer h, Integer offX, Integer offY, Integer factor) {
    g.OffX = offX;
    g.OffY = offY;
    g.RW = w * factor;
    g.RH = h * factor;
    g.ScW = w;
    g.ScH = h;
    g.ZoomX = g.ZoomY = 100.0 * factor;
    for (Integer i = 0; i < g.RW; ++i) xs.push_back(i / factor);
    for (Integer i = 0; i < g.RH; ++i) ys.push_back(i / factor);
    g.XScr2Bmp = xs.data();
    g.XScr2BmpSize = g.RW;
    g.YScr2Bmp = ys.data();
    g.YScr2BmpSize = g.RH;
  }
};

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemInfo() = TZVSystemInfo{};
    bb.SetSize(64, 48, clRed);  // red marks what nothing painted
  }
  TZVComposeInput Input(TZVBitmap* layer, const TZVRenderGeometry& g) {
    TZVComposeInput in;
    in.Dest = &bb.Image();
    in.Canvas = &bb.Canvas();
    in.Layer0 = layer;
    in.Geometry = g;
    return in;
  }
  TZVBackBuffer bb;
};

// BackgroundOuter = clBlack with a chessboard style: a transparent image smaller than the
// viewport shows the chessboard inside the image area (anchored at its corner) and black
// outside it; opaque pixels of the image cover the chessboard.
TEST_F(ComposeTest, BackgroundOuterWithChessboard) {
  TZVBitmap img(20, 10, zv24RGB, 0.0);
  test::FillColour(img, TRGB{0, 0, 255});
  img.AlphaChannel()->Fill(0.0);
  img.AlphaChannel()->SetFull(false);
  img.SetAlpha(19, 9, 255);  // one opaque pixel, bottom-right
  Geo geo(20, 10, 10, 7, 2);  // drawn at (10, 7), 40 x 20
  TZVComposeInput in = Input(&img, geo.g);
  in.Background.Style = zvbsChessboard;
  in.Background.ChessboardSize = 8;
  in.BackgroundOuter = clBlack;
  ASSERT_TRUE(ZVComposeImageView(in));
  TBitmap& b = bb.Bitmap();
  const TRect r = geo.g.ImageRect();
  for (Integer y = 0; y < 48; ++y)
    for (Integer x = 0; x < 64; ++x) {
      TColor want = clBlack;
      if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) {
        const Integer i = (y - r.Top) / 8, j = (x - r.Left) / 8;
        want = ((i + j) % 2 == 0) ? clWhite : kBtnFaceRGB;
      }
      if (x >= r.Right - 2 && x < r.Right && y >= r.Bottom - 2 && y < r.Bottom) {
        // The opaque pixel at coverage 255: d + floor((s - d) * 255 / 256).
        const TColor c = At(b, x, y);
        ASSERT_GE(GetRValue(c), 254) << x << "," << y;
        ASSERT_LT(GetGValue(c), 2) << x << "," << y;
        ASSERT_LT(GetBValue(c), 2) << x << "," << y;
        continue;
      }
      ASSERT_EQ(At(b, x, y), want) << x << "," << y;
    }
}

// Without BackgroundOuter the chessboard fills the whole buffer from its corner.
TEST_F(ComposeTest, WithoutOuterTheStyleFillsTheBuffer) {
  TZVBitmap img(20, 10, zv24RGB, 0.0);
  img.AlphaChannel()->Fill(0.0);
  img.AlphaChannel()->SetFull(false);
  Geo geo(20, 10, 10, 7, 2);
  TZVComposeInput in = Input(&img, geo.g);
  in.Background.Style = zvbsChessboard;
  ASSERT_TRUE(ZVComposeImageView(in));
  for (Integer y = 0; y < 48; ++y)
    for (Integer x = 0; x < 64; ++x)
      ASSERT_EQ(At(bb.Bitmap(), x, y), ((x / 16 + y / 16) % 2 == 0) ? clWhite : kBtnFaceRGB) << x << "," << y;
}

// A new view's 1 x 1 image is below MinBitmapSize: only the background is painted.
TEST_F(ComposeTest, TinyImageIsNotDrawn) {
  TZVBitmap img(1, 1, zv24RGB, 0.0);
  Geo geo(1, 1, 31, 23, 1);
  TZVComposeInput in = Input(&img, geo.g);
  in.Background.Color = clNavy;
  EXPECT_FALSE(ZVComposeImageView(in));
  for (Integer y = 0; y < 48; ++y)
    for (Integer x = 0; x < 64; ++x) ASSERT_EQ(At(bb.Bitmap(), x, y), clNavy);
}

// An alpha channel whose size does not match: the image is not drawn, but the background is,
// so nothing stale or uninitialised is shown.
TEST_F(ComposeTest, AlphaSizeMismatchStillPaintsTheBackground) {
  TZVBitmap img(20, 10, zv24RGB, 0.0);
  img.ReplaceAlphaChannel(TZVBitmap::CreateAsAlphaChannel(5, 5, zvMemory));
  ASSERT_TRUE(ZVAlphaSizeMismatch(img));
  Geo geo(20, 10, 0, 0, 1);
  TZVComposeInput in = Input(&img, geo.g);
  in.Background.Color = clOlive;
  EXPECT_FALSE(ZVComposeImageView(in));
  for (Integer y = 0; y < 48; ++y)
    for (Integer x = 0; x < 64; ++x) ASSERT_EQ(At(bb.Bitmap(), x, y), clOlive);
}

// An opaque image covering the buffer 1:1 skips the background (nothing under it shows);
// the update rectangle limits both background and image.
TEST_F(ComposeTest, CoverSkipsBackgroundAndUpdateRectLimits) {
  TZVBitmap img(64, 48, zv24RGB, 0.0);
  test::FillColour(img, TRGB{0, 255, 0});
  Geo geo(64, 48, 0, 0, 1);
  TZVComposeInput in = Input(&img, geo.g);
  int backgroundEvents = 0;
  in.OnDrawBackground = [&](TObject*, TCanvas&, bool&, const TRect&) { ++backgroundEvents; };
  ASSERT_TRUE(ZVComposeImageView(in));
  EXPECT_EQ(backgroundEvents, 0);
  EXPECT_EQ(At(bb.Bitmap(), 63, 47), clLime);

  bb.SetSize(70, 50, clRed);
  TZVBitmap small(20, 20, zv24RGB, 0.0);
  test::FillColour(small, TRGB{255, 0, 0});
  Geo g2(20, 20, 25, 15, 1);
  TZVComposeInput in2 = Input(&small, g2.g);
  in2.Background.Color = clWhite;
  const TRect upd = Rect(0, 0, 29, 19);  // read as inclusive corners: x <= 29, y <= 19
  in2.UpdRect = &upd;
  in2.OnDrawBackground = in.OnDrawBackground;
  ASSERT_TRUE(ZVComposeImageView(in2));
  EXPECT_EQ(backgroundEvents, 1);
  EXPECT_EQ(At(bb.Bitmap(), 0, 0), clWhite);
  EXPECT_EQ(At(bb.Bitmap(), 29, 19), clBlue);  // image inside the rectangle
  EXPECT_EQ(At(bb.Bitmap(), 30, 19), clRed);   // untouched outside it
  EXPECT_EQ(At(bb.Bitmap(), 29, 20), clRed);
  EXPECT_EQ(At(bb.Bitmap(), 10, 20), clRed);
}

TEST_F(ComposeTest, HandledBackgroundEventReplacesTheStyle) {
  TZVBitmap img(1, 1, zv24RGB, 0.0);
  Geo geo(1, 1, 0, 0, 1);
  TZVComposeInput in = Input(&img, geo.g);
  in.OnDrawBackground = [](TObject*, TCanvas& c, bool& handled, const TRect& r) {
    ZVFillSolid(c, r, clPurple);
    handled = true;
  };
  ZVComposeImageView(in);
  EXPECT_EQ(At(bb.Bitmap(), 40, 40), clPurple);
}

TEST(ComposeFilter, LayerFilterRules) {
  struct Case {
    bool editing;
    Integer stable;
    bool original;
    double zx, zy;
    TResampleFilter want;
  } cases[] = {
      {false, 0, true, 200, 200, rfBilinear},  {false, 1, true, 200, 200, rfNone},
      {false, 4, true, 50, 50, rfNone},        {false, 0, true, 100, 100, rfNone},
      {false, 0, false, 100, 100, rfBilinear}, {false, 0, true, 100, 200, rfBilinear},
      {true, 3, true, 100, 100, rfBilinear},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZVLayerFilter(rfBilinear, c.editing, c.stable, c.original, c.zx, c.zy), c.want)
        << c.editing << " " << c.stable << " " << c.zx;
  EXPECT_EQ(ZVLayerFilter(rfBilinear, false, 2, true, 200, 200, true, rfLanczos3), rfLanczos3);
}

}  // namespace
}  // namespace zelvaro

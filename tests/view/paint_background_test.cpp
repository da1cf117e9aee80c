// Backgrounds: the chessboard pixel by pixel, hatches over their base colour, the derived second
// colour, solid fills within the clip, soft crop and the live background.
#include <gtest/gtest.h>

#include "core/system_info.h"
#include "image/bitmap.h"
#include "support/image_patterns.h"
#include "toolkit/graphics.h"
#include "view/back_buffer.h"
#include "view/paint_background.h"

namespace zelvaro {
namespace {

// Paints backgrounds into small 24-bit bitmaps through a canvas and compares pixels with colours
// worked out by hand, by formula or from a reference bitmap. Most tests set up style parameters,
// call PaintBackgroundStyle() with the area and the image rectangle (empty when there is no
// image), then read back with At(). Where coverage matters, the bitmap is first filled with a
// colour the result must not contain, so skipped pixels show up. The last tests cover the soft
// crop, the live background and the back buffer's allocation, pixel sharing and copying.
constexpr TColor kBtnFaceRGB = RGBColor(240, 240, 240);  // the default system button face

// Drops the top byte, so a comparison looks at red, green and blue alone.
TColor At(TBitmap& b, Integer x, Integer y) { return b.Pixel(x, y) & 0xFFFFFF; }

class BackgroundTest : public ::testing::Test {
 protected:
  // SystemInfo() hands out shared state by reference; resetting it keeps one test's settings from
  // reaching the next.
  void SetUp() override { SystemInfo() = TZVSystemInfo{}; }
};

TEST_F(BackgroundTest, SecondColourRules) {
  // An explicit second colour wins. Otherwise clBtnFace and clWindow have fixed partners, and
  // other colours are inverted: (10, 20, 30) gives (245, 235, 225), black gives white.
  struct Case {
    TColor a, color2, expected;
  } cases[] = {
      {clBtnFace, clNone, clWhite},
      {clWindow, clNone, RGBColor(238, 238, 238)},
      {RGBColor(10, 20, 30), clNone, RGBColor(245, 235, 225)},
      {clBlack, clNone, clWhite},
      {clBtnFace, clRed, clRed},
  };
  for (const Case& c : cases) EXPECT_EQ(ZVSecondBackgroundColor(c.a, c.color2), c.expected) << std::hex << c.a;
}

// Default colours: white and button-face squares of 16 pixels, the top-left one white, each
// row of squares starting with the other colour; squares at the edges are cut.
TEST_F(BackgroundTest, ChessboardPixels) {
  TBitmap b(70, 45, pf24bit);
  TCanvas c(b);
  ZVFillSolid(c, Rect(0, 0, 70, 45), clRed);
  // 57 = 3 * 16 + 9 and 36 = 2 * 16 + 4, so the last column is 9 pixels wide and the last row 4
  // high. The red border around the area must survive.
  const TRect area = Rect(3, 5, 60, 41);  // 57 x 36: cut squares at right and bottom
  TZVBackgroundStyleParams p;
  p.Style = zvbsChessboard;
  PaintBackgroundStyle(c, p, area, TRect{});
  for (Integer y = 0; y < 45; ++y)
    for (Integer x = 0; x < 70; ++x) {
      TColor want = clRed;
      if (x >= area.Left && x < area.Right && y >= area.Top && y < area.Bottom) {
        // Squares are counted from the corner of the area, not of the bitmap: pixel (19, 5) has j
        // = (19 - 3) / 16 = 1 and i = 0, an odd sum, so it is button face.
        const Integer i = (y - area.Top) / 16, j = (x - area.Left) / 16;
        want = ((i + j) % 2 == 0) ? clWhite : kBtnFaceRGB;
      }
      ASSERT_EQ(At(b, x, y), want) << x << "," << y;
    }
}

TEST_F(BackgroundTest, ChessboardRespectsClipAndKeepsItsOrigin) {
  TBitmap b(40, 40, pf24bit);
  TCanvas c(b);
  ZVFillSolid(c, Rect(0, 0, 40, 40), clBlue);
  // The clip cuts the board without shifting it. Pixel (16, 12) is in column 2, row 1 and so
  // black; counted from the clip corner it would be white.
  c.SetClipRect(Rect(10, 12, 30, 30));
  ZVPaintChessboard(c, Rect(0, 0, 40, 40), 8, clBlack, clWhite);
  for (Integer y = 0; y < 40; ++y)
    for (Integer x = 0; x < 40; ++x) {
      const bool in = x >= 10 && x < 30 && y >= 12 && y < 30;
      const TColor want = !in ? clBlue : (((x / 8 + y / 8) % 2 == 0) ? clWhite : clBlack);
      ASSERT_EQ(At(b, x, y), want) << x << "," << y;
    }
}

TEST_F(BackgroundTest, ChessboardSizeAndColours) {
  TBitmap b(12, 6, pf24bit);
  TCanvas c(b);
  TZVBackgroundStyleParams p;
  p.Style = zvbsChessboard;
  p.ChessboardSize = 3;
  p.Color = clRed;
  // The second colour takes the squares with an even sum, the top-left one included; Color takes
  // the others.
  p.Color2 = clLime;
  PaintBackgroundStyle(c, p, Rect(0, 0, 12, 6), TRect{});
  EXPECT_EQ(At(b, 0, 0), clLime);
  EXPECT_EQ(At(b, 3, 0), clRed);
  EXPECT_EQ(At(b, 0, 3), clRed);
  EXPECT_EQ(At(b, 3, 3), clLime);
  EXPECT_EQ(At(b, 11, 5), clLime);  // square (1, 3)
}

// Hatch styles: the whole area in the base colour, then the lines of the toolkit's 8 x 8
// pattern in the second colour; no pixel keeps what was there before.
TEST_F(BackgroundTest, HatchesFillTheBaseColourFirst) {
  const TZVBackgroundStyle styles[] = {zvbsHorizontal, zvbsVertical, zvbsFDiagonal,
                                       zvbsBDiagonal,  zvbsCross,    zvbsDiagCross};
  for (TZVBackgroundStyle s : styles) {
    TBitmap b(32, 24, pf24bit);
    TCanvas c(b);
    // Red is in neither hatch colour, so a pixel the style skipped is found by the check against
    // clRed.
    ZVFillSolid(c, Rect(0, 0, 32, 24), clRed);  // stale content
    TZVBackgroundStyleParams p;
    p.Style = s;
    p.Color = clBlue;
    p.Color2 = clYellow;
    PaintBackgroundStyle(c, p, Rect(0, 0, 32, 24), TRect{});
    // The reference: the same hatch brush over a plain blue fill.
    TBitmap ref(32, 24, pf24bit);
    TCanvas rc(ref);
    ZVFillSolid(rc, Rect(0, 0, 32, 24), clBlue);
    rc.Brush().SetColor(clYellow);
    // Relies on both enumerations listing the six hatches in the same order, so that the offset
    // from the first one carries over. A change of order in either breaks this cast.
    rc.Brush().SetStyle(static_cast<TBrushStyle>(bsHorizontal + (s - zvbsHorizontal)));
    rc.FillRect(Rect(0, 0, 32, 24));
    Integer lines = 0;
    for (Integer y = 0; y < 24; ++y)
      for (Integer x = 0; x < 32; ++x) {
        ASSERT_NE(At(b, x, y), clRed) << s;
        ASSERT_EQ(At(b, x, y), At(ref, x, y)) << s << " " << x << "," << y;
        lines += At(b, x, y) == clYellow;
      }
    // Matching the reference is not enough, since both could come out plain. Yellow must appear,
    // but not on every pixel.
    EXPECT_GT(lines, 0) << s;
    EXPECT_LT(lines, 32 * 24) << s;
  }
}

TEST_F(BackgroundTest, HatchWithoutSecondColourStillShowsLines) {
  TBitmap b(16, 16, pf24bit);
  TCanvas c(b);
  TZVBackgroundStyleParams p;
  p.Style = zvbsCross;  // A = clBtnFace, lines in the derived white
  PaintBackgroundStyle(c, p, Rect(0, 0, 16, 16), TRect{});
  // (3, 3) lies on a line of the pattern and (0, 0) between lines, so the two points show both
  // colours.
  EXPECT_EQ(At(b, 3, 3), clWhite);  // on the cross
  EXPECT_EQ(At(b, 0, 0), kBtnFaceRGB);
}

TEST_F(BackgroundTest, SolidFillStaysInsideClipAndArea) {
  TBitmap b(20, 10, pf24bit);
  TCanvas c(b);
  // The fill is the overlap of clip and area: x from 5 to 11, y from 2 to 7. Elsewhere the new
  // bitmap keeps its initial black.
  c.SetClipRect(Rect(5, 0, 20, 10));
  ZVFillSolid(c, Rect(0, 2, 12, 8), clLime);
  for (Integer y = 0; y < 10; ++y)
    for (Integer x = 0; x < 20; ++x)
      ASSERT_EQ(At(b, x, y), (x >= 5 && x < 12 && y >= 2 && y < 8) ? clLime : clBlack) << x << "," << y;
}

TEST_F(BackgroundTest, PhotoLikeFrameAndChessboardInside) {
  TBitmap b(60, 50, pf24bit);
  TCanvas c(b);
  TZVBackgroundStyleParams p;
  p.Style = zvbsPhotoLike;
  p.ChessboardSize = 4;
  // Right and bottom are exclusive, so x = 40 and y = 30 are the first pixels outside the image.
  // They carry the black frame, which is one pixel thick: (41, 20) is grey again.
  const TRect img = Rect(10, 10, 40, 30);
  PaintBackgroundStyle(c, p, Rect(0, 0, 60, 50), img);
  EXPECT_EQ(At(b, 0, 0), RGBColor(176, 176, 176));
  EXPECT_EQ(At(b, 9, 9), clBlack);
  EXPECT_EQ(At(b, 40, 20), clBlack);
  EXPECT_EQ(At(b, 20, 30), clBlack);
  EXPECT_EQ(At(b, 10, 10), clWhite);
  // The board starts at the image corner, so with squares of 4 the second one begins at x = 10 +
  // 4.
  EXPECT_EQ(At(b, 14, 10), kBtnFaceRGB);
  EXPECT_EQ(At(b, 41, 20), RGBColor(176, 176, 176));
}

TEST_F(BackgroundTest, GradientRunsFromColourToEndColour) {
  // Eleven rows make ten intervals, so row 5 is exactly halfway: (200, 100, 0) gives (100, 50, 0)
  // there, and the last row has the full end colour.
  TBitmap b(10, 11, pf24bit);
  TCanvas c(b);
  TZVBackgroundStyleParams p;
  p.Style = zvbsGradient;
  p.Color = clBlack;
  p.GradientEndColor = RGBColor(200, 100, 0);
  PaintBackgroundStyle(c, p, Rect(0, 0, 10, 11), TRect{});  // vertical by default
  EXPECT_EQ(At(b, 4, 0), clBlack);
  EXPECT_EQ(At(b, 4, 10), RGBColor(200, 100, 0));
  EXPECT_EQ(At(b, 4, 5), RGBColor(100, 50, 0));
  p.GradientDir = gpgHorizontal;
  // Painted over the vertical result with the same parameters. With ten columns there is no exact
  // middle, so the two ends are checked.
  PaintBackgroundStyle(c, p, Rect(0, 0, 10, 11), TRect{});
  EXPECT_EQ(At(b, 0, 5), clBlack);
  EXPECT_EQ(At(b, 9, 5), RGBColor(200, 100, 0));
}

TEST_F(BackgroundTest, EveryStyleCoversTheArea) {
  // A 1 x 1 live background for zvbsBlurredImage; every other style on its own.
  for (int s = zvbsSolid; s <= zvbsMetal; ++s) {
    TBitmap b(48, 40, pf24bit);
    TCanvas c(b);
    // A marker colour meant to stand apart from anything a style paints; finding it later means a
    // gap.
    ZVFillSolid(c, Rect(0, 0, 48, 40), RGBColor(1, 2, 3));
    TZVBackgroundStyleParams p;
    p.Style = static_cast<TZVBackgroundStyle>(s);
    PaintBackgroundStyle(c, p, Rect(0, 0, 48, 40), Rect(12, 10, 30, 28));
    for (Integer y = 0; y < 40; ++y)
      for (Integer x = 0; x < 48; ++x) {
        // A style may leave the pixels under the image alone, because the image will cover them.
        if (x >= 12 && x < 30 && y >= 10 && y < 28) continue;  // under the image
        ASSERT_NE(At(b, x, y), RGBColor(1, 2, 3)) << "style " << s << " at " << x << "," << y;
      }
  }
}

TEST_F(BackgroundTest, BlankDesignViewPaintsFramingStylesSolid) {
  for (TZVBackgroundStyle s : {zvbsCropped, zvbsCropShadow, zvbsSoftShadow}) {
    TBitmap b(40, 40, pf24bit);
    TCanvas c(b);
    TZVBackgroundStyleParams p;
    p.Style = s;
    p.Color = clNavy;
    // With this flag the image rectangle leaves no trace: pixels inside and outside it alike get
    // the plain Color.
    p.BlankDesignView = true;
    PaintBackgroundStyle(c, p, Rect(0, 0, 40, 40), Rect(10, 10, 30, 30));
    for (Integer y = 0; y < 40; ++y)
      for (Integer x = 0; x < 40; ++x) ASSERT_EQ(At(b, x, y), clNavy) << s;
  }
}

TEST_F(BackgroundTest, WallpaperNormalStretchTile) {
  TBitmap pic(2, 2, pf24bit);
  pic.SetPixel(0, 0, clRed);
  pic.SetPixel(1, 0, clLime);
  pic.SetPixel(0, 1, clBlue);
  pic.SetPixel(1, 1, clWhite);
  // Normal puts the 2 x 2 picture once at the top left, so (3, 3) shows the black background.
  // Stretch makes each source pixel a 4 x 4 block, so (3, 0) is still red. Tile repeats every 2
  // pixels: (5, 7) falls on source pixel (1, 1), white.
  struct Case {
    TZVWallpaperStyle style;
    Integer x, y;
    TColor want;
  } cases[] = {{zvwoNormal, 1, 1, clWhite}, {zvwoNormal, 3, 3, clBlack}, {zvwoStretch, 3, 0, clRed},
               {zvwoStretch, 7, 7, clWhite}, {zvwoTile, 4, 0, clRed},   {zvwoTile, 5, 7, clWhite}};
  for (const Case& k : cases) {
    TBitmap b(8, 8, pf24bit);
    TCanvas c(b);
    TZVBackgroundStyleParams p;
    p.Color = clBlack;
    p.Wallpaper = &pic;
    p.WallpaperStyle = k.style;
    PaintBackgroundStyle(c, p, Rect(0, 0, 8, 8), TRect{});
    EXPECT_EQ(At(b, k.x, k.y), k.want) << k.style << " " << k.x << "," << k.y;
  }
}

TEST_F(BackgroundTest, SoftCropGridAndAddOutsideTheImageOnly) {
  TZVBitmap bmp(12, 10, zv24RGB, 0.0);
  test::FillColour(bmp, TRGB{100, 100, 100});
  ZVApplySoftCrop(bmp, zvsfGrid, 0, Rect(2, 2, 8, 6), Rect(0, 0, 12, 10));
  for (Integer y = 0; y < 10; ++y)
    for (Integer x = 0; x < 12; ++x) {
      const bool outside = x < 2 || x >= 8 || y < 2 || y >= 6;
      // The grid changes every second pixel outside the image, where x + y is even, and leaves the
      // rest at 100.
      const uint8_t want = (outside && (x + y) % 2 == 0) ? 128 : 100;
      ASSERT_EQ(test::PixelRGB(bmp, x, y).g, want) << x << "," << y;
    }
  // Refilled to remove the grid. The values test the upper bound: with 60 added, 10 becomes 70,
  // while 200 and 250 stop at 255 instead of wrapping round.
  test::FillColour(bmp, TRGB{10, 200, 250});
  ZVApplySoftCrop(bmp, zvsfAdd, 60, Rect(2, 2, 8, 6), Rect(0, 0, 6, 10));  // limited to x < 6
  EXPECT_EQ(test::PixelRGB(bmp, 0, 0), (TRGB{70, 255, 255}));
  EXPECT_EQ(test::PixelRGB(bmp, 3, 3), (TRGB{10, 200, 250}));  // inside the image
  EXPECT_EQ(test::PixelRGB(bmp, 7, 0), (TRGB{10, 200, 250}));  // outside the limit
}

TEST_F(BackgroundTest, LiveBackgroundCoversAndBlurs) {
  TZVBitmap img(40, 20, zv24RGB, 0.0);
  // The fields run blue, green, red, so this is a red of 200.
  test::FillColour(img, TRGB{0, 0, 200});
  TZVBitmap live;
  ASSERT_TRUE(ZVBuildLiveBackground(live, img, 30, 30, clWhite));
  ASSERT_EQ(live.Width(), 30);
  ASSERT_EQ(live.Height(), 30);
  // Covered everywhere: 0.75 of red over white is far from white at every pixel.
  for (Integer y = 0; y < 30; ++y)
    for (Integer x = 0; x < 30; ++x) {
      TRGB p = test::PixelRGB(live, x, y);
      // Unblurred, the mix gives red 0.75 * 200 + 0.25 * 255 = 213 and green 0.25 * 255 = 63. A 40
      // x 20 image merely fitted into the square would leave white bands, with a green far above
      // 120.
      ASSERT_GT(p.r, 150);
      ASSERT_LT(p.g, 120);
    }
  TZVBitmap empty;
  // live still holds the first result here. An empty source must clear it as well as return false,
  // so no old picture stays in use.
  EXPECT_FALSE(ZVBuildLiveBackground(live, empty, 30, 30, clWhite));
  EXPECT_TRUE(live.IsEmpty());
}

TEST_F(BackgroundTest, BackBufferIsFilledWhenAllocated) {
  TZVBackBuffer bb;
  EXPECT_EQ(bb.Width(), 10);
  EXPECT_EQ(At(bb.Bitmap(), 5, 5), kBtnFaceRGB);
  EXPECT_TRUE(bb.SetSize(33, 21, clTeal));
  // The size is unchanged, so nothing is allocated and the red is ignored: the buffer stays teal,
  // as the loop below checks.
  EXPECT_FALSE(bb.SetSize(33, 21, clRed));
  for (Integer y = 0; y < 21; ++y)
    for (Integer x = 0; x < 33; ++x) ASSERT_EQ(At(bb.Bitmap(), x, y), clTeal);
  // The image view of the buffer is the same pixels.
  ASSERT_EQ(bb.Image().PixelFormat(), zv24RGB);
  ASSERT_EQ(bb.Image().Width(), 33);
  // Three bytes per pixel in the order blue, green, red put the red of column 7 at offset 3 * 7 +
  // 2 = 23. Reading it back through the bitmap also shows that both views count rows from the same
  // end.
  bb.Image().Scanline(4)[3 * 7 + 2] = 0x12;  // red byte of (7, 4)
  EXPECT_EQ(GetRValue(bb.Bitmap().Pixel(7, 4)), 0x12);
}

TEST_F(BackgroundTest, BackBufferDrawToCopiesTheImageArea) {
  TZVBackBuffer bb;
  bb.SetSize(20, 16, clBlack);
  ZVFillSolid(bb.Canvas(), Rect(4, 3, 14, 11), clLime);
  // A single red corner pixel gives away a copy that is shifted or flipped.
  bb.Canvas().SetPixel(4, 3, clRed);
  TZVBitmap out;
  // This rectangle holds left, top, width and height, unlike Rect() with its right and bottom: {4,
  // 3, 10, 8} is the same area as Rect(4, 3, 14, 11).
  ASSERT_TRUE(bb.DrawTo(out, TZVRectangle{4, 3, 10, 8}));
  ASSERT_EQ(out.Width(), 10);
  ASSERT_EQ(out.Height(), 8);
  EXPECT_EQ(test::PixelRGB(out, 0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(test::PixelRGB(out, 9, 7), (TRGB{0, 255, 0}));
  TBitmap shot(10, 8, pf24bit);
  TCanvas sc(shot);
  // Drawing to a canvas also moves the area to the origin: buffer pixel (4, 3) arrives at (0, 0).
  bb.DrawTo(sc, TZVRectangle{4, 3, 10, 8});
  EXPECT_EQ(At(shot, 0, 0), clRed);
  EXPECT_EQ(At(shot, 9, 7), clLime);
}

TEST_F(BackgroundTest, HalftoneCopyReducesToTheScreenDepth) {
  TZVBackBuffer bb;
  bb.SetSize(8, 8, RGBColor(100, 150, 200));
  TBitmap screen(8, 8, pf24bit);
  TCanvas sc(screen);
  bb.CopyTo(sc, Rect(0, 0, 8, 8), zvbcHalftone, 16);
  for (Integer y = 0; y < 8; ++y)
    for (Integer x = 0; x < 8; ++x) {
      const TColor c = At(screen, x, y);
      // 5 bits of red: one of the 32 levels q * 255 / 31, within one level of the source.
      const int r = GetRValue(c);
      bool level = false;
      // The comparison binds tighter than |=, so level becomes true once some q gives exactly r.
      for (int q = 0; q < 32; ++q) level |= q * 255 / 31 == r;
      EXPECT_TRUE(level) << r;
      // Levels are 8 or 9 apart. A red of 100 lies between 98 (q = 12) and 106 (q = 13), and
      // dithering may pick either.
      EXPECT_LE(std::abs(r - 100), 9);
    }
  // The plain copy replaces the dithered pixels and brings the source colour over unchanged.
  bb.CopyTo(sc, Rect(0, 0, 8, 8), zvbcPlain);
  EXPECT_EQ(At(screen, 3, 3), RGBColor(100, 150, 200));
}

}  // namespace
}  // namespace zelvaro

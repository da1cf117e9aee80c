#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/system_info.h"
#include "toolkit/graphics.h"

namespace zelvaro {
namespace {

// Renders a bitmap region as text, '#' where the pixel equals `ink` and '.' elsewhere.
std::string Pattern(const TBitmap& b, TRect r, TColor ink) {
  std::string s;
  for (Integer y = r.Top; y < r.Bottom; ++y) {
    for (Integer x = r.Left; x < r.Right; ++x) s += b.Pixel(x, y) == ink ? '#' : '.';
    s += '\n';
  }
  return s;
}

TBitmap White(Integer w, Integer h, TPixelFormat pf = pf24bit) {
  TBitmap b(w, h, pf);
  TCanvas c(b);
  c.Brush().SetColor(clWhite);
  c.FillRect(Rect(0, 0, w, h));
  return b;
}

TEST(CanvasTest, SolidFillIsClippedToTheRectangleAndTheBitmap) {
  for (TPixelFormat pf : {pf24bit, pf32bit, pf8bit, pf16bit}) {
    TBitmap b = White(6, 4, pf);
    TCanvas c(b);
    c.Brush().SetColor(clBlack);
    c.FillRect(Rect(4, 2, 100, 100));  // right/bottom exclusive and clipped to the bitmap
    c.FillRect(Rect(-5, -5, 1, 1));
    EXPECT_EQ(Pattern(b, Rect(0, 0, 6, 4), clBlack), "#.....\n......\n....##\n....##\n") << pf;
  }
}

TEST(CanvasTest, TheSixHatchesDrawOnlyTheirLines) {
  struct Case {
    TBrushStyle style;
    const char* rows;  // 8 x 8
  };
  const Case cases[] = {
      {bsHorizontal, "........\n........\n........\n########\n........\n........\n........\n........\n"},
      {bsVertical, "....#...\n....#...\n....#...\n....#...\n....#...\n....#...\n....#...\n....#...\n"},
      {bsFDiagonal, "#.......\n.#......\n..#.....\n...#....\n....#...\n.....#..\n......#.\n.......#\n"},
      {bsBDiagonal, ".......#\n......#.\n.....#..\n....#...\n...#....\n..#.....\n.#......\n#.......\n"},
      {bsCross, "....#...\n....#...\n....#...\n########\n....#...\n....#...\n....#...\n....#...\n"},
      {bsDiagCross, "#......#\n.#....#.\n..#..#..\n...##...\n...##...\n..#..#..\n.#....#.\n#......#\n"},
  };
  for (const Case& k : cases) {
    TBitmap b = White(16, 16);
    TCanvas c(b);
    c.Brush().SetColor(clRed);
    c.Brush().SetStyle(k.style);
    c.FillRect(Rect(0, 0, 16, 16));
    EXPECT_EQ(Pattern(b, Rect(0, 0, 8, 8), clRed), k.rows) << k.style;
    EXPECT_EQ(Pattern(b, Rect(8, 8, 16, 16), clRed), k.rows) << k.style;  // repeats every 8 pixels
    // The background is left alone (only the lines are drawn).
    EXPECT_EQ(b.Pixel(0, 1) == clWhite || b.Pixel(0, 1) == clRed, true);
  }
  // bsClear draws nothing.
  TBitmap b = White(4, 4);
  TCanvas c(b);
  c.Brush().SetStyle(bsClear);
  c.FillRect(Rect(0, 0, 4, 4));
  EXPECT_EQ(Pattern(b, Rect(0, 0, 4, 4), clWhite), "####\n####\n####\n####\n");
}

TEST(CanvasTest, HatchesAreAnchoredAtTheCanvasOrigin) {
  TBitmap b = White(20, 20);
  TCanvas c;
  c.Bind(&b, {3, 5}, Rect(0, 0, 10, 10));  // canvas (0,0) is bitmap (3,5)
  c.Brush().SetColor(clBlue);
  c.Brush().SetStyle(bsHorizontal);
  c.FillRect(Rect(0, 0, 10, 10));
  EXPECT_EQ(b.Pixel(3, 5 + 3), clBlue);
  EXPECT_EQ(b.Pixel(3, 5 + 2), clWhite);
  EXPECT_EQ(b.Pixel(13, 5 + 3), clWhite);  // outside the clip
}

TEST(CanvasTest, GradientsFollowTheRoundedFormula) {
  TBitmap b = White(11, 3);
  TCanvas c(b);
  c.GradientFill(Rect(0, 0, 11, 3), RGBColor(0, 100, 255), RGBColor(10, 0, 0), gdHorizontal);
  for (Integer x = 0; x < 11; ++x) {
    double t = x / 10.0;
    TColor want = RGBColor(static_cast<Byte>(std::lrint(0 + 10 * t)), static_cast<Byte>(std::lrint(100 - 100 * t)),
                           static_cast<Byte>(std::lrint(255 - 255 * t)));
    for (Integer y = 0; y < 3; ++y) EXPECT_EQ(b.Pixel(x, y), want) << x;
  }
  EXPECT_EQ(b.Pixel(5, 0), RGBColor(5, 50, 128));  // 127.5 rounds to the even 128
  TBitmap v = White(2, 5, pf32bit);
  TCanvas cv(v);
  cv.GradientFill(Rect(0, 0, 2, 5), clBlack, clWhite, gdVertical);
  EXPECT_EQ(v.Pixel(1, 0), clBlack);
  EXPECT_EQ(v.Pixel(1, 2), RGBColor(128, 128, 128));  // 127.5 -> 128
  EXPECT_EQ(v.Pixel(0, 4), clWhite);
}

TEST(CanvasTest, LinesExcludeTheirEndPointAndPensHaveWidthAndStyle) {
  TBitmap b = White(10, 10);
  TCanvas c(b);
  c.Pen().SetColor(clBlack);
  c.MoveTo(1, 1);
  c.LineTo(5, 1);
  c.LineTo(5, 4);
  EXPECT_EQ(c.PenPos(), (TPoint{5, 4}));
  // The corner pixel belongs to the second line (its start point).
  EXPECT_EQ(Pattern(b, Rect(0, 0, 7, 5), clBlack), ".......\n.#####.\n.....#.\n.....#.\n.......\n");
  // A diagonal.
  TBitmap d = White(5, 5);
  TCanvas cd(d);
  cd.MoveTo(0, 0);
  cd.LineTo(4, 4);
  EXPECT_EQ(Pattern(d, Rect(0, 0, 5, 5), clBlack), "#....\n.#...\n..#..\n...#.\n.....\n");
  // Width 3 centred on the line.
  TBitmap w = White(8, 5);
  TCanvas cw(w);
  cw.Pen().SetWidth(3);
  cw.MoveTo(2, 2);
  cw.LineTo(5, 2);
  EXPECT_EQ(Pattern(w, Rect(0, 0, 8, 5), clBlack), "........\n.#####..\n.#####..\n.#####..\n........\n");
  // Dots: 3 on, 3 off.
  TBitmap p = White(12, 1);
  TCanvas cp(p);
  cp.Pen().SetStyle(psDot);
  cp.MoveTo(0, 0);
  cp.LineTo(12, 0);
  EXPECT_EQ(Pattern(p, Rect(0, 0, 12, 1), clBlack), "###...###...\n");
  // Xor mode twice restores the picture.
  TBitmap x = White(4, 1);
  TCanvas cx(x);
  cx.Pen().SetMode(pmXor);
  cx.Pen().SetColor(RGBColor(0, 255, 0));
  cx.MoveTo(0, 0);
  cx.LineTo(4, 0);
  EXPECT_EQ(x.Pixel(0, 0), RGBColor(255, 0, 255));
  cx.MoveTo(0, 0);
  cx.LineTo(4, 0);
  EXPECT_EQ(x.Pixel(0, 0), clWhite);
}

TEST(CanvasTest, RectangleFrameRectAndEllipse) {
  TBitmap b = White(6, 5);
  TCanvas c(b);
  c.Pen().SetColor(clBlack);
  c.Brush().SetColor(clRed);
  c.Rectangle(0, 0, 6, 5);
  EXPECT_EQ(Pattern(b, Rect(0, 0, 6, 5), clBlack), "######\n#....#\n#....#\n#....#\n######\n");
  EXPECT_EQ(Pattern(b, Rect(0, 0, 6, 5), clRed), "......\n.####.\n.####.\n.####.\n......\n");
  TBitmap f = White(5, 4);
  TCanvas cf(f);
  cf.Brush().SetColor(clBlue);
  cf.FrameRect(Rect(1, 0, 5, 4));
  EXPECT_EQ(Pattern(f, Rect(0, 0, 5, 4), clBlue), ".####\n.#..#\n.#..#\n.####\n");
  // A rectangle with a clear pen fills one pixel less on the right and bottom.
  TBitmap n = White(4, 4);
  TCanvas cn(n);
  cn.Pen().SetStyle(psClear);
  cn.Brush().SetColor(clBlack);
  cn.Rectangle(0, 0, 4, 4);
  EXPECT_EQ(Pattern(n, Rect(0, 0, 4, 4), clBlack), "###.\n###.\n###.\n....\n");
  TBitmap e = White(7, 7);
  TCanvas ce(e);
  ce.Brush().SetColor(clRed);
  ce.Ellipse(0, 0, 7, 7);
  EXPECT_EQ(e.Pixel(3, 3), clRed);
  EXPECT_EQ(e.Pixel(3, 0), clBlack);
  EXPECT_EQ(e.Pixel(0, 0), clWhite);
}

TEST(CanvasTest, AlphaFillBlendsWithRounding) {
  TBitmap b = White(3, 1);
  TCanvas c(b);
  c.AlphaFill(Rect(0, 0, 2, 1), RGBColor(0, 0, 0), 128);
  // (0*128 + 255*127) / 255 = 127 exactly.
  EXPECT_EQ(b.Pixel(0, 0), RGBColor(127, 127, 127));
  EXPECT_EQ(b.Pixel(2, 0), clWhite);
  TBitmap d(1, 1, pf32bit);
  TCanvas cd(d);
  cd.Brush().SetColor(RGBColor(10, 20, 30));
  cd.FillRect(Rect(0, 0, 1, 1));
  cd.AlphaFill(Rect(0, 0, 1, 1), RGBColor(200, 100, 0), 77);
  auto blend = [](int s, int dst, int a) { return static_cast<Byte>(std::lrint((s * a + dst * (255 - a)) / 255.0)); };
  EXPECT_EQ(d.Pixel(0, 0), RGBColor(blend(200, 10, 77), blend(100, 20, 77), blend(0, 30, 77)));
  cd.AlphaFill(Rect(0, 0, 1, 1), clBlack, 0);
  EXPECT_EQ(d.Pixel(0, 0), RGBColor(blend(200, 10, 77), blend(100, 20, 77), blend(0, 30, 77)));
}

TEST(CanvasTest, ClipRectangleLimitsEveryPrimitive) {
  TBitmap b = White(10, 10);
  TCanvas c(b);
  c.SetClipRect(Rect(2, 2, 5, 5));
  c.Brush().SetColor(clBlack);
  c.FillRect(Rect(0, 0, 10, 10));
  c.Pen().SetColor(clBlack);
  c.MoveTo(0, 8);
  c.LineTo(10, 8);
  c.AlphaFill(Rect(0, 0, 10, 10), clBlack, 255);
  c.GradientFill(Rect(0, 0, 10, 10), clBlack, clBlack, gdVertical);
  c.TextOut(0, 0, "WWWW");
  EXPECT_EQ(c.ClipRect(), Rect(2, 2, 5, 5));
  EXPECT_EQ(Pattern(b, Rect(0, 0, 7, 7), clBlack),
            ".......\n.......\n..###..\n..###..\n..###..\n.......\n.......\n");
  EXPECT_EQ(b.Pixel(0, 8), clWhite);
}

TEST(CanvasTest, CopyRectCopiesAndStretchesBetweenCanvases) {
  TBitmap src(4, 2, pf24bit);
  for (Integer y = 0; y < 2; ++y)
    for (Integer x = 0; x < 4; ++x) src.SetPixel(x, y, RGBColor(static_cast<Byte>(x * 10), static_cast<Byte>(y * 10), 7));
  TBitmap dst = White(8, 4, pf32bit);
  TCanvas cd(dst);
  cd.CopyRect(Rect(0, 0, 4, 2), src, Rect(0, 0, 4, 2));
  EXPECT_EQ(dst.Pixel(3, 1), RGBColor(30, 10, 7));
  // Stretch x2 with nearest neighbour.
  TCanvas cs(src);
  cd.CopyRect(Rect(0, 0, 8, 4), cs, Rect(0, 0, 4, 2));
  EXPECT_EQ(dst.Pixel(7, 3), RGBColor(30, 10, 7));
  EXPECT_EQ(dst.Pixel(2, 1), RGBColor(10, 0, 7));
  // Source outside the bitmap leaves the destination alone; copying onto itself works.
  TBitmap self = White(4, 1);
  self.SetPixel(0, 0, clRed);
  TCanvas cself(self);
  cself.CopyRect(Rect(1, 0, 4, 1), self, Rect(0, 0, 3, 1));
  EXPECT_EQ(Pattern(self, Rect(0, 0, 4, 1), clRed), "##..\n");
  cself.CopyRect(Rect(0, 0, 4, 1), self, Rect(-2, 0, 2, 1));
  EXPECT_EQ(Pattern(self, Rect(0, 0, 4, 1), clRed), "####\n");
  // Draw places a bitmap at a point.
  TBitmap dot = White(1, 1);
  dot.SetPixel(0, 0, clBlue);
  TBitmap target = White(3, 3);
  TCanvas ct(target);
  ct.Draw(2, 1, dot);
  EXPECT_EQ(target.Pixel(2, 1), clBlue);
}

TEST(CanvasTest, TextWithTheBuiltInFontAndSystemColours) {
  SystemInfo() = TZVSystemInfo{};
  TBitmap b = White(40, 12);
  TCanvas c(b);
  c.Font().SetColor(clWindowText);  // a system colour, resolved through the table
  c.Brush().SetStyle(bsClear);
  EXPECT_EQ(c.TextWidth("Hi"), 12);
  EXPECT_EQ(c.TextHeight("Hi"), 10);
  c.TextOut(1, 0, "I");
  // 'I' of the 5x7 font: a vertical bar in column 2 from row 1 to 7, serifs on rows 1 and 7.
  EXPECT_EQ(Pattern(b, Rect(1, 0, 7, 10), clBlack), "......\n.###..\n..#...\n..#...\n..#...\n..#...\n..#...\n.###..\n......\n......\n");
  EXPECT_EQ(c.PenPos(), (TPoint{7, 0}));
  // An opaque brush fills the text box first.
  c.Brush().SetColor(clRed);
  c.TextOut(20, 0, " ");
  EXPECT_EQ(b.Pixel(20, 0), clRed);
  EXPECT_EQ(b.Pixel(25, 9), clRed);
  EXPECT_EQ(b.Pixel(26, 0), clWhite);
  // Invalid UTF-8 and non-ASCII characters still advance one cell each.
  EXPECT_EQ(c.TextWidth("\xC3\xA9\xFF"), 12);
}

TEST(CanvasTest, HugeCoordinatesAndSizesCostOnlyTheVisiblePart) {
  TBitmap b = White(20, 10);
  TCanvas c(b);
  // A line across the whole integer range: only its visible pixels are walked.
  c.MoveTo(INT32_MIN, 5);
  c.LineTo(INT32_MAX, 5);
  EXPECT_EQ(Pattern(b, Rect(0, 5, 20, 6), clBlack), "####################\n");
  c.MoveTo(0, INT32_MIN);
  c.LineTo(0, INT32_MAX);
  EXPECT_EQ(b.Pixel(0, 0), clBlack);
  // A diagonal from far outside keeps its exact slope inside.
  TBitmap d = White(4, 4);
  TCanvas cd(d);
  cd.MoveTo(-1000000, -1000000);
  cd.LineTo(1000000, 1000000);
  EXPECT_EQ(Pattern(d, Rect(0, 0, 4, 4), clBlack), "#...\n.#..\n..#.\n...#\n");
  // An absurd pen width, a long text in a huge font, a stretch of a huge rectangle.
  c.Pen().SetWidth(2000000000);
  c.MoveTo(3, 3);
  c.LineTo(4, 3);
  EXPECT_EQ(b.Pixel(19, 9), clBlack);
  TBitmap t = White(30, 30);
  TCanvas ct(t);
  ct.Font().SetHeight(-4000);
  ct.Brush().SetStyle(bsClear);
  ct.TextOut(-5, -40, std::string(90000, 'W'));
  EXPECT_EQ(ct.TextWidth("W"), 6 * 32);
  TBitmap src = White(2, 2);
  ct.CopyRect(Rect(INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2), src, Rect(0, 0, 2, 2));
  EXPECT_EQ(t.Pixel(10, 10), clWhite);
}

}  // namespace
}  // namespace zelvaro

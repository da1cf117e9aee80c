// The scaled renderer: clipping, nearest-neighbour tables per pixel format, solid background,
// update rectangles, coordinate tables, coverage and the display adjustments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/exception.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_spaces.h"
#include "image/render.h"
#include "support/image_patterns.h"

using namespace zelvaro;
using zelvaro::test::CountDifferences;
using zelvaro::test::FillColour;
using zelvaro::test::FillRandom;
using zelvaro::test::PixelRGB;

namespace {

// The fields stand in the order b, g, r: blue 51, green 34, red 17. The channels differ, so a swap
// shows up.
constexpr TRGB kBackground{51, 34, 17};

// Switches the CMYK profile off for each test and restores the setting afterwards. With it off the
// renderer uses the plain product formula, which Displayed repeats for its expected CMYK colours.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ProcessSettings().UseCMYKProfile();
    ProcessSettings().SetUseCMYKProfile(false);
  }
  void TearDown() override { ProcessSettings().SetUseCMYKProfile(saved_); }
  bool saved_ = true;
};

// The displayed colour of a source pixel, from the layout of each format.
TRGB Displayed(TZVBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Scanline(y);
  switch (b.PixelFormat()) {
    case zv1g: {
      // The leftmost pixel is the highest bit: pixel 0 is bit 7 and pixel 8 is bit 7 of the next
      // byte.
      uint8_t v = ((p[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case zv8p: return b.PaletteEntries()[p[x]];
    case zv8g: return TRGB{p[x], p[x], p[x]};
    // The high byte of the little-endian value is displayed, which is the value divided by 256.
    case zv16g: return TRGB{p[2 * x + 1], p[2 * x + 1], p[2 * x + 1]};
    case zv24RGB: return TRGB{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
    case zv32f: {
      float v;
      std::memcpy(&v, p + 4 * x, 4);
      // Values outside 0 to 1 are clamped and the rest is truncated, so 0.5 gives 127 and not 128.
      uint8_t g = v < 0 ? 0 : v > 1 ? 255 : static_cast<uint8_t>(v * 255);
      return TRGB{g, g, g};
    }
    case zvCMYK: {
      const uint8_t* q = p + 4 * x;  // C', M', Y', K' (no ink = 255)
      // Full values mean no ink, so K' = 255 leaves a channel unchanged, and 200 with K' = 128
      // gives 25600 / 255 = 100. Yellow determines blue, hence the order 2, 1, 0.
      return TRGB{static_cast<uint8_t>(q[3] * q[2] / 255), static_cast<uint8_t>(q[3] * q[1] / 255),
                  static_cast<uint8_t>(q[3] * q[0] / 255)};
    }
    // The 16-bit channels are stored red first, while TRGB starts with blue. The high bytes are
    // therefore taken at 5, 3, 1.
    case zv48RGB: return TRGB{p[6 * x + 5], p[6 * x + 3], p[6 * x + 1]};
    case zvCIELab: {
      TCIELab l;
      std::memcpy(&l, p + 3 * x, 3);
      // The expected colour uses the library's own conversion, so for this format the tests check
      // the placement of pixels and not the colour formula.
      return CIELab2RGB(l);
    }
    case zv32RGB: return TRGB{p[4 * x], p[4 * x + 1], p[4 * x + 2]};
    default: return TRGB{0, 0, 0};
  }
}

struct Rect4 {
  int32_t x, y, w, h;
};

// The expected picture of an unfiltered draw: destination pixel (x, y) inside the clipped
// rectangle shows source pixel (xs + floor((x - xd) * ws / wd), ...), everything else is the
// background.
void Reference(TZVBitmap& src, TZVBitmap& ref, Rect4 d, Rect4 s) {
  // The whole picture starts as background, so a pixel drawn outside the rectangle counts as a
  // difference too.
  FillColour(ref, kBackground);
  for (int32_t y = std::max(0, d.y); y < std::min(ref.Height(), d.y + d.h); ++y)
    for (int32_t x = std::max(0, d.x); x < std::min(ref.Width(), d.x + d.w); ++x) {
      // x is never left of d.x, so the truncating division is a floor. With d.x = -7, s.x = 10 and
      // 20 source columns on 50, column 0 gives 10 + 7 * 20 / 50 = 12. The product is formed in 64
      // bits.
      int32_t sx = s.x + static_cast<int32_t>(int64_t{x - d.x} * s.w / d.w);
      int32_t sy = s.y + static_cast<int32_t>(int64_t{y - d.y} * s.h / d.h);
      TRGB c = Displayed(src, sx, sy);
      std::memcpy(ref.Scanline(y) + 3 * x, &c, 3);
    }
}

// Each of these has its own case in Displayed. A format added here needs one there as well, or the
// reference would expect black.
const TZVPixelFormat kFormats[] = {zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32f, zvCMYK, zv48RGB, zvCIELab, zv32RGB};

}  // namespace

TEST_F(RenderTest, NearestNeighbourEveryFormatMatchesReference) {
  struct Case {
    int32_t sw, sh;
    Rect4 d, s;
  };
  // Each case gives the source size, then the destination and the source rectangle as x, y, width,
  // height. The destination bitmap is 80 x 60, so the fourth case shows only 40 x 30 of its 70 x
  // 50 pixels.
  const Case cases[] = {
      {37, 23, {5, 3, 61, 44}, {0, 0, 37, 23}},      // enlarge by an odd ratio
      {100, 100, {0, 0, 50, 50}, {0, 0, 100, 100}},  // every second pixel
      {64, 48, {-7, -3, 50, 40}, {10, 5, 20, 12}},   // part of the source, clipped at the top left
      {40, 30, {40, 30, 70, 50}, {3, 2, 33, 25}},    // clipped at the bottom right
      {50, 40, {9, 4, 17, 29}, {0, 0, 50, 40}},      // shrink in x, enlarge in y
  };
  for (TZVPixelFormat f : kFormats) {
    for (const Case& c : cases) {
      TZVBitmap src(c.sw, c.sh, f);
      FillRandom(src, 7 + f);
      TZVBitmap dst(80, 60, zv24RGB), ref(80, 60, zv24RGB);
      FillColour(dst, kBackground);
      RenderToTZVBitmapEx(src, dst, c.d.x, c.d.y, c.d.w, c.d.h, c.s.x, c.s.y, c.s.w, c.s.h, false, 255, rfNone,
                          zvlNormal, 1.0);
      Reference(src, ref, c.d, c.s);
      EXPECT_EQ(CountDifferences(dst, ref, PixelFormatName(f)), 0)
          << PixelFormatName(f) << " " << c.sw << "x" << c.sh << " -> " << c.d.w << "x" << c.d.h;
    }
  }
}

TEST_F(RenderTest, HalfSizeTakesEverySecondPixelFromZero) {
  TZVBitmap src(100, 100, zv8g);
  FillRandom(src, 3);
  TZVBitmap dst(50, 50, zv24RGB);
  RenderToTZVBitmapEx(src, dst, 0, 0, 50, 50, 0, 0, 100, 100, false);
  // Destination x shows source column x * 100 / 50 = 2 * x. Sampling at the pixel centre would
  // give 2 * x + 1 instead.
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 50; ++x) ASSERT_EQ(PixelRGB(dst, x, y).g, src.Scanline(2 * y)[2 * x]);
}

TEST_F(RenderTest, NegativeDestinationMovesTheSourceByTheRoundedAmount) {
  // xDst = -10 at scale 2 starts at source column Round(10 * 0.5) = 5.
  TZVBitmap src(20, 1, zv8g);
  // The value names its column, so a wrong column can be read off the result directly.
  for (int x = 0; x < 20; ++x) src.Scanline(0)[x] = static_cast<uint8_t>(10 * x);
  TZVBitmap dst(10, 1, zv24RGB);
  RenderToTZVBitmapEx(src, dst, -10, 0, 40, 2, 0, 0, 20, 1, false);
  // Column 0 shows source column 5, and each source column is two wide: column 3 shows 5 + 1 = 6,
  // value 60.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(PixelRGB(dst, x, 0).r, 10 * (5 + x / 2)) << x;
}

TEST_F(RenderTest, SolidBackgroundGivesTheSamePixels) {
  for (TZVPixelFormat f : kFormats) {
    TZVBitmap src(31, 17, f);
    FillRandom(src, 11);
    TZVBitmap a(90, 70, zv24RGB), b(90, 70, zv24RGB);
    FillColour(a, kBackground);
    FillColour(b, kBackground);
    // The bitmaps are not refilled between the operations, so each operation blends at 200 over
    // the result of the one before. Both bitmaps go through the same sequence and must stay equal.
    for (int op : {0, 4, 41}) {  // normal, multiply, even rows only
      RenderToTZVBitmap(src, a, nullptr, nullptr, nullptr, 2, 1, 62, 68, 0, 0, 31, 17, false, false, 200, rfNone, true,
                        static_cast<TZVRenderOperation>(op), 1.0);
      // Only the solid background flag differs from the call above. At 62 x 68 from 31 x 17 each
      // source pixel is repeated 2 times across and 4 times down.
      RenderToTZVBitmap(src, b, nullptr, nullptr, nullptr, 2, 1, 62, 68, 0, 0, 31, 17, false, true, 200, rfNone, true,
                        static_cast<TZVRenderOperation>(op), 1.0);
      EXPECT_EQ(CountDifferences(a, b, PixelFormatName(f)), 0) << PixelFormatName(f) << " op " << op;
    }
  }
}

// Redrawing a window piece by piece must leave no seams: the sampling positions have to follow
// from the whole rectangle and not from the tile, also where a filter reads neighbours across the
// tile border.
TEST_F(RenderTest, FourTilesOfAnUpdateRectangleEqualOneRender) {
  const TResampleFilter filters[] = {rfNone, rfLanczos3, rfBicubic, rfFastLinear, rfBilinear, rfMitchell, rfWICFant};
  for (TResampleFilter filter : filters) {
    for (bool alpha : {false, true}) {
      TZVBitmap src(45, 33, zv24RGB);
      FillRandom(src, 5);
      if (alpha) {
        FillRandom(*src.AlphaChannel(), 9);
        src.AlphaChannel()->SetFull(false);
      }
      TZVBitmap full(100, 80, zv24RGB), tiled(100, 80, zv24RGB);
      FillColour(full, kBackground);
      FillColour(tiled, kBackground);
      const TRect upd{10, 7, 90, 71};  // inclusive corners
      RenderToTZVBitmap(src, full, nullptr, nullptr, &upd, -13, 4, 130, 69, 0, 0, 45, 33, alpha, true, 230, filter,
                        true, zvlNormal, 1.0);
      // The tiles meet at 49 / 50 and 40 / 41 without overlap. At a transparency of 230 a pixel
      // drawn twice would be blended twice and differ from the single render.
      const TRect tiles[] = {{10, 7, 49, 40}, {50, 7, 90, 40}, {10, 41, 49, 71}, {50, 41, 90, 71}};
      for (const TRect& t : tiles)
        RenderToTZVBitmap(src, tiled, nullptr, nullptr, &t, -13, 4, 130, 69, 0, 0, 45, 33, alpha, true, 230, filter,
                          true, zvlNormal, 1.0);
      EXPECT_EQ(CountDifferences(full, tiled, "tiles"), 0) << "filter " << filter << " alpha " << alpha;
      // Nothing outside the update rectangle changed.
      EXPECT_EQ(PixelRGB(full, 9, 30), kBackground);
      // The picture spans columns -13 to 116, so columns 9 and 91 are kept only by the update
      // rectangle, whose inclusive edges are 10 and 90.
      EXPECT_EQ(PixelRGB(full, 91, 30), kBackground);
    }
  }
}

TEST_F(RenderTest, DestinationMustBe24Bit) {
  TZVBitmap src(4, 4, zv24RGB), dst(4, 4, zv8g);
  EXPECT_THROW(RenderToTZVBitmapEx(src, dst, 0, 0, 4, 4, 0, 0, 4, 4), EZVException);
  try {
    RenderToTZVBitmapEx(src, dst, 0, 0, 4, 4, 0, 0, 4, 4);
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "Dest bitmap must be zv24RGB");
  }
  // Empty rectangles draw nothing, before any check.
  EXPECT_NO_THROW(RenderToTZVBitmapEx(src, dst, 0, 0, 0, 4, 0, 0, 4, 4));
}

TEST_F(RenderTest, BuiltTablesAreHandedBackFromTheFirstDrawnColumn) {
  TZVBitmap src(10, 10, zv8g);
  FillRandom(src, 1);
  TZVBitmap dst(30, 30, zv24RGB);
  TZVCoordTable xt, yt;
  // The corners are inclusive: 5 to 25 are 21 columns and 6 to 20 are 15 rows, which are the table
  // lengths expected below.
  const TRect upd{5, 6, 25, 20};
  RenderToTZVBitmap(src, dst, &xt, &yt, &upd, 0, 0, 30, 30, 0, 0, 10, 10, false, false, 255, rfNone, false, zvlNormal,
                    1.0);
  // The tables went in empty and FreeTables is false, so the renderer built them and passed their
  // ownership to the caller.
  ASSERT_TRUE(xt.Owned());
  EXPECT_EQ(xt.Base(), 5);
  EXPECT_EQ(xt.Length(), 21);
  EXPECT_EQ(yt.Base(), 6);
  EXPECT_EQ(yt.Length(), 15);
  // Entry k belongs to column Base + k, and three columns share one source column. The first entry
  // is 5 / 3 = 1 and the last is 25 / 3 = 8.
  for (int32_t k = 0; k < xt.Length(); ++k) EXPECT_EQ(xt.Entries()[k], (5 + k) / 3);
  // With FreeTables the tables are not handed back.
  TZVCoordTable x2;
  RenderToTZVBitmap(src, dst, &x2, nullptr, nullptr, 0, 0, 30, 30, 0, 0, 10, 10, false, false, 255, rfNone, true,
                    zvlNormal, 1.0);
  EXPECT_TRUE(x2.Empty());
}

TEST_F(RenderTest, CallerTablesAreTrimmedAndNeverReadPastTheSource) {
  TZVBitmap src(8, 4, zv8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) src.Scanline(y)[x] = static_cast<uint8_t>(10 * x + y);
  TZVBitmap dst(12, 4, zv24RGB);
  FillColour(dst, kBackground);
  // Entry 0 (column 2) is negative, two trailing entries lie past the source, one stray entry in
  // the middle is far out; the table is shorter than the rectangle.
  const int32_t xs[] = {-1, 1, 2, 999, 4, 7, 8, 12};
  const int32_t ys[] = {0, 1, 2, 3};
  TZVCoordTable xt(xs, 8, 2), yt(ys, 4, 0);
  RenderToTZVBitmap(src, dst, &xt, &yt, nullptr, 2, 0, 10, 4, 0, 0, 8, 4, false, false, 255, rfNone, true, zvlNormal,
                    1.0);
  // Invalid entries at either end are cut off, so columns 2, 8 and 9 stay untouched, as do 10 and
  // 11, which have no entry. The stray 999 in the middle cannot be cut and is limited to the last
  // source column, 7.
  const int32_t expect[] = {-1, -1, -1, 1, 2, 7, 4, 7, -1, -1, -1, -1};  // -1: untouched
  for (int x = 0; x < 12; ++x) {
    TRGB c = PixelRGB(dst, x, 2);
    if (expect[x] < 0) EXPECT_EQ(c, kBackground) << x;
    else EXPECT_EQ(c.r, 10 * expect[x] + 2) << x;
  }
}

TEST_F(RenderTest, CoverageOfTransparencyOpacityAndAlpha) {
  TZVBitmap dst(1, 1, zv24RGB);
  // Resets the one destination pixel to the given background before each draw, so the cases do not
  // build on each other. Only source pixel (0, 0) is drawn.
  auto draw = [&](TZVBitmap& src, TRGB bg, int32_t transparency, double opacity, bool alpha) {
    FillColour(dst, bg);
    RenderToTZVBitmapEx(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, alpha, transparency, rfNone, zvlNormal, opacity);
    return PixelRGB(dst, 0, 0);
  };
  TZVBitmap src(1, 1, zv24RGB);
  FillColour(src, TRGB{200, 100, 10});
  // Transparency 128: d + floor((s - d) * 128 / 256).
  TRGB r = draw(src, TRGB{0, 50, 255}, 128, 1.0, false);
  EXPECT_EQ(r.b, 0 + (200 * 128) / 256);
  EXPECT_EQ(r.g, 50 + (50 * 128) / 256);
  // Red goes from 255 towards 10: 245 * 128 / 256 = 122.5 is subtracted as 123, giving 132.
  // Truncating towards zero would give 133.
  EXPECT_EQ(r.r, 255 - (245 * 128 + 255) / 256);  // floor of a negative quotient
  // Opacity 0.5 without alpha: coverage Trunc(0.5 * 255) = 127.
  r = draw(src, TRGB{0, 0, 0}, 255, 0.5, false);
  EXPECT_EQ(r.b, 200 * 127 / 256);
  // An opaque pixel of an image whose alpha channel is not Full: coverage 255, 255 over 0 -> 254.
  TZVBitmap white(2, 1, zv24RGB);
  FillColour(white, TRGB{255, 255, 255});
  white.AlphaChannel()->Scanline(0)[0] = 255;
  white.AlphaChannel()->Scanline(0)[1] = 0;
  white.AlphaChannel()->SetFull(false);
  r = draw(white, TRGB{0, 0, 0}, 255, 1.0, true);
  EXPECT_EQ(r, (TRGB{254, 254, 254}));
  // Without EnableAlpha the same image is opaque.
  r = draw(white, TRGB{0, 0, 0}, 255, 1.0, false);
  // Here the pixel is copied and not blended with coverage 255, so it reaches 255 and not 254.
  EXPECT_EQ(r, (TRGB{255, 255, 255}));
  // A transparent pixel leaves the destination alone.
  TZVBitmap d2(2, 1, zv24RGB);
  FillColour(d2, TRGB{9, 8, 7});
  // Column 1 has alpha 0, so its coverage is 0 and the background must remain exactly.
  RenderToTZVBitmapEx(white, d2, 0, 0, 2, 1, 0, 0, 2, 1, true);
  EXPECT_EQ(PixelRGB(d2, 1, 0), (TRGB{9, 8, 7}));
}

TEST_F(RenderTest, RgbaAlphaInTheFourthByte) {
  TZVBitmap src(2, 1, zv32RGB);
  src.SetAlphaLocation(iaRGBA);
  // Pixel 0 has alpha 128 and shows half its colour over black: 50, 75, 100. Pixel 1 has alpha 0
  // and adds nothing.
  const uint8_t px[8] = {100, 150, 200, 128, 10, 20, 30, 0};
  std::memcpy(src.Scanline(0), px, 8);
  TZVBitmap dst(2, 1, zv24RGB);
  FillColour(dst, TRGB{0, 0, 0});
  RenderToTZVBitmapEx(src, dst, 0, 0, 2, 1, 0, 0, 2, 1, true);
  EXPECT_EQ(PixelRGB(dst, 0, 0), (TRGB{100 * 128 / 256, 150 * 128 / 256, 200 * 128 / 256}));
  EXPECT_EQ(PixelRGB(dst, 1, 0), (TRGB{0, 0, 0}));
}

TEST_F(RenderTest, WindowOnGreyValues) {
  TZVBitmap src(4, 1, zv8g);
  const uint8_t v[4] = {100, 150, 200, 201};
  std::memcpy(src.Scanline(0), v, 4);
  src.SetBlackValue(100);
  src.SetWhiteValue(200);
  TZVBitmap dst(4, 1, zv24RGB);
  RenderToTZVBitmapEx(src, dst, 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(PixelRGB(dst, 0, 0).g, 0);
  // (150 - 100) * 255 / 100 = 127.5 is rounded up to 128. The value 201 above the window is
  // limited to 255.
  EXPECT_EQ(PixelRGB(dst, 1, 0).g, 128);
  EXPECT_EQ(PixelRGB(dst, 2, 0).g, 255);
  EXPECT_EQ(PixelRGB(dst, 3, 0).g, 255);
  // The same window on the 16-bit and float ranges.
  TZVBitmap g16(3, 1, zv16g);
  // These are 100, 150 and 200 times 257, the same grey levels spread over 16 bits, so the results
  // match the 8-bit case.
  const uint16_t w[3] = {25700, 38550, 51400};
  std::memcpy(g16.Scanline(0), w, 6);
  g16.SetBlackValue(25700);
  g16.SetWhiteValue(51400);
  RenderToTZVBitmapEx(g16, dst, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(PixelRGB(dst, 0, 0).g, 0);
  EXPECT_EQ(PixelRGB(dst, 1, 0).g, 128);
  EXPECT_EQ(PixelRGB(dst, 2, 0).g, 255);
}

TEST_F(RenderTest, FloatPixelsClampAndNaNIsBlack) {
  TZVBitmap src(4, 1, zv32f);
  // One value above the range, one below, a NaN and the middle. A NaN compares false with every
  // bound, so a clamp made of comparisons alone would let it through to the integer conversion.
  const float v[4] = {1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  std::memcpy(src.Scanline(0), v, 16);
  TZVBitmap dst(4, 1, zv24RGB);
  RenderToTZVBitmapEx(src, dst, 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(PixelRGB(dst, 0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(PixelRGB(dst, 1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(PixelRGB(dst, 2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(PixelRGB(dst, 3, 0), (TRGB{127, 127, 127}));
  // With a window NaN stays black too.
  src.SetBlackValue(0.25);
  src.SetWhiteValue(0.75);
  RenderToTZVBitmapEx(src, dst, 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(PixelRGB(dst, 2, 0), (TRGB{0, 0, 0}));
  // 0.5 is the middle of the window and is rounded to 128, whereas without a window the same value
  // was truncated to 127.
  EXPECT_EQ(PixelRGB(dst, 3, 0).g, 128);
}

TEST_F(RenderTest, ColourMapOfTwoEntriesOnGrey) {
  TZVBitmap src(256, 1, zv8g);
  for (int x = 0; x < 256; ++x) src.Scanline(0)[x] = static_cast<uint8_t>(x);
  TZVArrayOfTRGB map = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
  src.AssignColorMap(&map);
  TZVBitmap dst(256, 1, zv24RGB);
  RenderToTZVBitmapEx(src, dst, 0, 0, 256, 1, 0, 0, 256, 1);
  // The 256 grey values are divided evenly among the entries of the map, index x * 2 / 256: 127
  // still takes entry 0 and 128 takes entry 1.
  for (int x = 0; x < 256; ++x) EXPECT_EQ(PixelRGB(dst, x, 0), x < 128 ? map[0] : map[1]) << x;
}

TEST_F(RenderTest, ContrastAndOffsetsOn24And48Bit) {
  // k = Trunc((c / 10 + 1) * 65536); v' = clamp(k * (v + offset - 128) div 65536 + 128).
  auto expect8 = [](int c, int v, int off) {
    // Negative contrast follows a square root and positive contrast is linear. Contrast 0 gives
    // 65536, a factor of 1, so only the offset acts.
    int64_t k = c < 0 ? static_cast<int64_t>((1 - std::sqrt(-c) / 10.0) * 65536) : static_cast<int64_t>((c / 10.0 + 1) * 65536);
    // The division truncates towards zero. With contrast 3, value 100 and offset 5, k is 85196 and
    // 85196 * -23 / 65536 is -29, so the result is 99; a floor would give 98.
    int64_t r = k * (v + off - 128) / 65536 + 128;
    return static_cast<int>(std::clamp<int64_t>(r, 0, 255));
  };
  for (int contrast : {-50, -4, 0, 3, 25}) {
    TZVBitmap src(256, 1, zv24RGB);
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = src.Scanline(0) + 3 * x;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(255 - x);
      p[2] = static_cast<uint8_t>((x * 7) & 255);
    }
    src.SetContrast(contrast);
    src.SetEnableChannelOffset(true);
    // Channel numbers start with red, but the bytes of a 24-bit pixel start with blue. The ramp in
    // p[0] is therefore checked with offset 5 and the one in p[2] with offset 20.
    src.SetChannelOffset(0, 20);   // red
    src.SetChannelOffset(1, -30);  // green
    src.SetChannelOffset(2, 5);    // blue
    TZVBitmap dst(256, 1, zv24RGB);
    RenderToTZVBitmapEx(src, dst, 0, 0, 256, 1, 0, 0, 256, 1);
    for (int x = 0; x < 256; ++x) {
      TRGB c = PixelRGB(dst, x, 0);
      ASSERT_EQ(c.b, expect8(contrast, x, 5)) << contrast << " " << x;
      ASSERT_EQ(c.g, expect8(contrast, 255 - x, -30));
      ASSERT_EQ(c.r, expect8(contrast, (x * 7) & 255, 20));
    }
    // 48-bit: clamp(Trunc(k' * (v + offset - 32768) + 32768) shr 8).
    TZVBitmap s48(64, 1, zv48RGB);
    for (int x = 0; x < 64; ++x) {
      // The words of a 48-bit pixel start with red. The largest values are 63000, 65535 and 32571,
      // so none of them wraps.
      uint16_t w[3] = {static_cast<uint16_t>(x * 1000), static_cast<uint16_t>(65535 - x * 900),
                       static_cast<uint16_t>(x * 517)};
      std::memcpy(s48.Scanline(0) + 6 * x, w, 6);
    }
    s48.SetContrast(contrast);
    s48.SetEnableChannelOffset(true);
    s48.SetChannelOffset(0, 2000);
    s48.SetChannelOffset(1, -1000);
    s48.SetChannelOffset(2, 0);
    RenderToTZVBitmapEx(s48, dst, 0, 0, 64, 1, 0, 0, 64, 1);
    // The 48-bit formula uses the factor as a floating-point number, not the 16-bit fixed-point k
    // of the 8-bit case, so it is computed separately.
    double kk = contrast < 0 ? 1 - std::sqrt(-contrast) / 10.0 : contrast / 10.0 + 1;
    auto e16 = [&](int v, int off) {
      // With contrast 3, value 10000 and offset 2000 this is 1.3 * -20768 + 32768 = 5769 after
      // truncation, and 5769 shr 8 gives 22.
      int64_t t = static_cast<int64_t>(kk * (v + off - 32768) + 32768);
      return static_cast<int>(std::clamp<int64_t>(t >> 8, 0, 255));
    };
    for (int x = 0; x < 64; ++x) {
      TRGB c = PixelRGB(dst, x, 0);
      ASSERT_EQ(c.r, e16(x * 1000, 2000)) << contrast << " " << x;
      ASSERT_EQ(c.g, e16(65535 - x * 900, -1000));
      ASSERT_EQ(c.b, e16(x * 517, 0));
    }
  }
}

TEST_F(RenderTest, HugeContrastSaturatesWithoutOverflow) {
  TZVBitmap src(3, 1, zv24RGB);
  const uint8_t px[9] = {0, 127, 129, 128, 128, 128, 255, 1, 200};
  std::memcpy(src.Scanline(0), px, 9);
  src.SetContrast(2000000000);
  src.SetEnableChannelOffset(true);
  // Unlimited, k would be about 1.3e13 and its product with this offset about 2.6e22, far beyond
  // 64 bits. An overflow could turn the red value dark instead of saturating it.
  src.SetChannelOffset(0, 2000000000);
  TZVBitmap dst(3, 1, zv24RGB);
  RenderToTZVBitmapEx(src, dst, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(PixelRGB(dst, 0, 0).b, 0);
  // Green is 127, just one below the middle, and already falls to 0 at this contrast.
  EXPECT_EQ(PixelRGB(dst, 0, 0).g, 0);
  EXPECT_EQ(PixelRGB(dst, 0, 0).r, 255);
  // At 128 the distance from the middle is 0, so the value stays 128 whatever the contrast.
  EXPECT_EQ(PixelRGB(dst, 1, 0).b, 128);
}

// The effort must depend on the visible pixels and the existing source, not on the stated sizes. A
// loop over 2000000000 columns or rows, or a table of that length, would make the test run
// endlessly or fail to allocate.
TEST_F(RenderTest, AbsurdRectanglesFinishQuickly) {
  TZVBitmap src(50, 40, zv24RGB);
  FillRandom(src, 2);
  TZVBitmap dst(64, 48, zv24RGB);
  for (TResampleFilter f : {rfLanczos3, rfWICFant, rfFastLinear, rfBicubic, rfProjectBW, rfNone, rfWICCubicHQ}) {
    RenderToTZVBitmapEx(src, dst, 0, 0, 64, 48, 0, 0, 2000000000, 2000000000, false, 255, f);
    RenderToTZVBitmapEx(src, dst, -2000000000, -2000000000, 2100000000, 2100000000, 0, 0, 50, 40, false, 255, f);
    // The opposite extreme: the huge rectangle shrinks to a single pixel, with alpha enabled and
    // partial transparency.
    RenderToTZVBitmapEx(src, dst, 3, 3, 1, 1, -1000000000, -1000000000, 2000000000, 2000000000, true, 100, f);
  }
  SUCCEED();
}

TEST_F(RenderTest, ScrollingAFilteredViewNeverMovesThePicture) {
  // The whole image at 330 % drawn into a small viewport at several scroll offsets equals the
  // same part of one big drawing.
  TZVBitmap src(40, 30, zv24RGB);
  FillRandom(src, 19);
  const int32_t fw = 132, fh = 99;  // 40 x 30 at 330 %
  for (TResampleFilter f : {rfLanczos3, rfBicubic, rfFastLinear, rfWICFant, rfTriangle, rfNone}) {
    TZVBitmap whole(fw, fh, zv24RGB);
    RenderToTZVBitmapEx(src, whole, 0, 0, fw, fh, 0, 0, 40, 30, false, 255, f);
    // One source pixel is 3.3 wide here, so offset 33 falls exactly on source column 10, while 1,
    // 7 and 70 start inside a source pixel. Rounding the start to a whole source pixel would shift
    // the picture at those offsets.
    for (int32_t ox : {0, 1, 7, 33, 70})
      for (int32_t oy : {0, 5, 41}) {
        TZVBitmap view(60, 50, zv24RGB);
        // Scrolling is expressed by a negative destination origin. The full size and the source
        // rectangle stay the same, so the scale cannot change with the offset.
        RenderToTZVBitmapEx(src, view, -ox, -oy, fw, fh, 0, 0, 40, 30, false, 255, f);
        int diffs = 0;
        for (int32_t y = 0; y < 50 && y + oy < fh; ++y)
          for (int32_t x = 0; x < 60 && x + ox < fw; ++x) diffs += !(PixelRGB(view, x, y) == PixelRGB(whole, x + ox, y + oy));
        EXPECT_EQ(diffs, 0) << "filter " << f << " offset " << ox << "," << oy;
      }
  }
}

TEST_F(RenderTest, RgbaTransparencySurvivesTheFilteredPath) {
  TZVBitmap src(20, 10, zv32RGB);
  src.SetAlphaLocation(iaRGBA);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      uint8_t* p = src.Scanline(y) + 4 * x;
      p[0] = 200;
      p[1] = 100;
      p[2] = 50;
      // The colour is the same on both sides and only the fourth byte changes, so a filter that
      // drops this byte would paint the right half in the picture's colour.
      p[3] = x < 10 ? 255 : 0;
    }
  for (TResampleFilter f : {rfLanczos3, rfBicubic, rfNone}) {
    TZVBitmap dst(40, 20, zv24RGB);
    FillColour(dst, kBackground);
    RenderToTZVBitmapEx(src, dst, 0, 0, 40, 20, 0, 0, 20, 10, true, 255, f);
    // The edge lies at column 20 after the enlargement. Column 35 corresponds to about source
    // column 17 and column 4 to about 2, and a Lanczos3 reach of 3 source pixels does not cross
    // the edge at 10 from either.
    EXPECT_EQ(PixelRGB(dst, 35, 10), kBackground) << f;                       // transparent half
    EXPECT_EQ(PixelRGB(dst, 4, 10), (TRGB{199, 99, 49})) << f;  // coverage 255: d + floor((s - d) * 255 / 256)
  }
}

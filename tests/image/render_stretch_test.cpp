// StretchRectTo, RenderToCanvas, the toolkit-bitmap entry points, the adjustments mask, the
// colour-managed CMYK path and sources that are virtual or live in a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/exception.h"
#include "core/settings.h"
#include "core/tbitmap.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"
#include "image/mask.h"
#include "image/render.h"
#include "image/resample.h"
#include "support/image_patterns.h"

using namespace zelvaro;
using zelvaro::test::CountDifferences;
using zelvaro::test::FillColour;
using zelvaro::test::FillPhotoLike;
using zelvaro::test::FillRandom;
using zelvaro::test::PixelRGB;

namespace {
// The fields of TRGB stand in the order b, g, r, so this is blue 51, green 34, red 17. Three
// different values make a swapped channel visible.
constexpr TRGB kBg{51, 34, 17};
}

// A 10 x 8 source drawn into 20 x 16 gives each source pixel a 2 x 2 block. The colours are copied
// unblended, while the transparency and the opacity go into the alpha channel of the destination.
TEST(RenderStretch, CopiesWithFixedPointStepsAndWritesCoverage) {
  TZVBitmap src(10, 8, zv24RGB);
  FillRandom(src, 1);
  TZVBitmap dst(30, 20, zv24RGB);
  FillColour(dst, kBg);
  StretchRectTo(src, dst, 3, 2, 20, 16, 0, 0, 10, 8, rfNone, 200, 0.5);
  // The test gives dst no alpha channel of its own, so the null check must stop it before the rows
  // are read.
  TZVBitmap* a = dst.AlphaChannelOpt();
  ASSERT_NE(a, nullptr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 3 && x < 23 && y >= 2 && y < 18;
      if (!inside) {
        EXPECT_EQ(PixelRGB(dst, x, y), kBg);
        // Outside the rectangle the channel holds 255, so the part that was not drawn stays
        // opaque.
        EXPECT_EQ(a->Scanline(y)[x], 255);
        continue;
      }
      // stepX = Trunc(10 / 20 * 16384) = 8192: source column (x - 3) * 8192 shr 14.
      EXPECT_EQ(PixelRGB(dst, x, y), PixelRGB(src, (x - 3) / 2, (y - 2) / 2));
      EXPECT_EQ(a->Scanline(y)[x], 100);  // Trunc(200 * 0.5)
    }
  // The channel now holds values of 100, so it must no longer be marked as opaque throughout.
  EXPECT_FALSE(a->Full());
}

// The cap comes before the scaling: 200 is first limited to 150 and then becomes 120. Scaling
// first would give 160 and then 150.
TEST(RenderStretch, SampledAlphaIsCappedAndScaled) {
  TZVBitmap src(4, 1, zv24RGB);
  FillColour(src, TRGB{1, 2, 3});
  const uint8_t al[4] = {0, 100, 200, 255};
  std::memcpy(src.AlphaChannel()->Scanline(0), al, 4);
  // The values were written straight into the row, so the test clears the flag itself to have them
  // count as transparency.
  src.AlphaChannel()->SetFull(false);
  TZVBitmap dst(4, 1, zv24RGB);
  StretchRectTo(src, dst, 0, 0, 4, 1, 0, 0, 4, 1, rfNone, 150, 0.8);
  const uint8_t expect[4] = {0, 80, 120, 120};  // Trunc(min(150, a) * 0.8)
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.AlphaChannelOpt()->Scanline(0)[x], expect[x]) << x;
  EXPECT_EQ(PixelRGB(dst, 0, 0), (TRGB{1, 2, 3}));  // copied, not blended
}

TEST(RenderStretch, OtherFormatsAreCopiedAsTheirColours) {
  // Nine 1-bit pixels need a second byte: pixel 8 is the top bit of byte 1, which checks the step
  // across the byte border.
  TZVBitmap g(5, 5, zv8g), bw(9, 5, zv1g);
  FillRandom(g, 3);
  FillRandom(bw, 4);
  TZVBitmap dst(9, 5, zv24RGB);
  StretchRectTo(g, dst, 0, 0, 5, 5, 0, 0, 5, 5);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelRGB(dst, x, 2).g, g.Scanline(2)[x]);
  StretchRectTo(bw, dst, 0, 0, 9, 5, 0, 0, 9, 5);
  // The leftmost pixel is the highest bit of its byte. A set bit shows as 255 and a cleared one as
  // 0.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(PixelRGB(dst, x, 3).r, ((bw.Scanline(3)[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0);
}

TEST(RenderStretch, SourceRectangleIsClippedAndPositionsStayIn64Bits) {
  TZVBitmap src(10, 8, zv24RGB);
  FillRandom(src, 5);
  TZVBitmap dst(40, 20, zv24RGB);
  FillColour(dst, kBg);
  // Half of the source rectangle lies outside the source: only its inside is drawn.
  StretchRectTo(src, dst, 0, 0, 20, 8, 5, 0, 10, 8);
  // Source columns 5 to 9 exist and each covers two destination columns, so 0 to 9 are drawn.
  // Columns 10 to 19 would show source columns 10 to 14, which do not exist, and keep the
  // background.
  for (int x = 0; x < 40; ++x) {
    TRGB c = PixelRGB(dst, x, 3);
    if (x < 10) EXPECT_EQ(c, PixelRGB(src, 5 + x / 2, 3)) << x;
    else EXPECT_EQ(c, kBg) << x;
  }
  // Extreme rectangles neither overflow nor read outside.
  StretchRectTo(src, dst, -2000000000, 0, 2100000000, 20, 0, 0, 10, 8);
  // These calls have no expectation on pixels; they pass by returning without an exception or a
  // bad access. The last one blows up the single corner pixel (9, 7) through a filter to a size
  // that could never be held in memory as a whole.
  StretchRectTo(src, dst, 0, 0, 40, 20, -2147483647, -5, 2147483647, 2147483647);
  StretchRectTo(src, dst, 0, 0, 2147483647, 2147483647, 9, 7, 1, 1, rfTriangle);
}

TEST(RenderStretch, FilterResamplesTheRectangleFirst) {
  TZVBitmap src(40, 30, zv24RGB);
  FillPhotoLike(src, 9);
  TZVBitmap dst(25, 20, zv24RGB);
  StretchRectTo(src, dst, 0, 0, 25, 20, 5, 4, 30, 24, rfLanczos3);
  // Start 5 and width 30 end at column 34, start 4 and height 24 end at row 27.
  TZVBitmap part(src, TRect{5, 4, 34, 27});  // inclusive corners
  TZVBitmap ref;
  ASSERT_TRUE(ZVResampleMapped(part, TZVResampleAxis{0, 30, 25, 0, 25}, TZVResampleAxis{0, 24, 20, 0, 20}, ref,
                               rfLanczos3));
  // The mapping reads the neighbours outside the rectangle, the cropped copy mirrors at its
  // edges: only the inner pixels must agree.
  int diffs = 0;
  // With a shrink of 30 / 25 = 1.2 the Lanczos3 kernel reaches 3 * 1.2 = 3.6 source pixels. Column
  // 3 is centred at 3.5 * 1.2 = 4.2 and reads from 0.6, still inside the crop; column 2, centred
  // at 3.0, would reach -0.6. The same holds at the far edges and for the rows.
  for (int y = 3; y < 17; ++y)
    for (int x = 3; x < 22; ++x) diffs += !(PixelRGB(dst, x, y) == PixelRGB(ref, x, y));
  EXPECT_EQ(diffs, 0);
}

// The scale is the smaller of 50 / 20 = 2.5 and 40 / 10 = 4, so the width is filled and bands
// remain above and below.
TEST(RenderCanvas, MaintainsTheAspectRatioCentred) {
  TZVBitmap src(20, 10, zv24RGB);
  FillColour(src, TRGB{200, 100, 0});
  TBitmap tb(50, 40, pf24bit);
  for (int y = 0; y < 40; ++y) std::memset(tb.ScanLine(y), 7, 150);
  RenderToCanvas(src, tb, 0, 0, 50, 40, rfNone, 0, clWhite, true);
  // 50 x 25 at y = (40 - 25) / 2 = 7.
  for (int y = 0; y < 40; ++y) {
    const uint8_t* r = tb.ScanLine(y);
    const bool inside = y >= 7 && y < 32;
    // Byte 3 * 25 is the blue of the middle column. The bands keep the 7 from the memset, so the
    // white background colour passed in is not painted there.
    EXPECT_EQ(r[3 * 25], inside ? 200 : 7) << y;
  }
}

// The order matters: the pixel is merged with the background first and the gamma table is applied
// to the result, so the background is changed by the gamma as well.
TEST(RenderCanvas, GammaTableAndAlphaMergedOverTheBackground) {
  TZVBitmap src(2, 1, zv24RGB);
  FillColour(src, TRGB{64, 128, 255});
  src.AlphaChannel()->Scanline(0)[0] = 255;
  src.AlphaChannel()->Scanline(0)[1] = 0;
  src.AlphaChannel()->SetFull(false);
  TBitmap tb(2, 1, pf24bit);
  RenderToCanvas(src, tb, 0, 0, 2, 1, rfNone, 2.0, RGBColor(10, 20, 30), false);
  // The expected table entry for gamma 2.0: the exponent is 1 / 2.0 and the result is rounded, so
  // 30 becomes 87.
  auto t = [](int i) { return static_cast<int>(std::nearbyint(std::pow(i / 255.0, 0.5) * 255)); };
  const uint8_t* r = tb.ScanLine(0);
  // Pixel 0: opaque, merged as bg + ((c - bg) * 255 * 1024) asr 18, then gamma.
  auto merged = [](int c, int bg) { return bg + (((c - bg) * (255 * 1024)) >> 18); };
  EXPECT_EQ(r[0], t(merged(64, 30)));
  EXPECT_EQ(r[1], t(merged(128, 20)));
  EXPECT_EQ(r[2], t(merged(255, 10)));
  // Pixel 1: transparent, the background (blue 30, green 20, red 10) through the gamma table.
  EXPECT_EQ(r[3], t(30));
  EXPECT_EQ(r[4], t(20));
  EXPECT_EQ(r[5], t(10));
  // A filter resamples to the target size.
  TZVBitmap big(40, 30, zv24RGB);
  FillPhotoLike(big, 2);
  TBitmap tb2(13, 9, pf24bit);
  RenderToCanvas(big, tb2, 0, 0, 13, 9, rfLanczos3, 0, clWhite, false);
  TZVBitmap ref(13, 9, zv24RGB);
  // The size of ref, 13 x 9, decides the target size. A gamma of 0 in the call above leaves the
  // values as they are, so the rows must agree byte for byte (13 * 3 = 39).
  ASSERT_TRUE(ZVResample(big, ref, rfLanczos3));
  for (int y = 0; y < 9; ++y) EXPECT_EQ(std::memcmp(tb2.ScanLine(y), ref.Scanline(y), 39), 0) << y;
  // Only 24-bit toolkit bitmaps are targets.
  TBitmap tb8(4, 4, pf8bit);
  EXPECT_THROW(RenderToCanvas(src, tb8, 0, 0, 4, 4), EZVException);
}

// The strip height is a quarter of the given memory divided by the bytes of a row, kept between 1
// and the image height.
TEST(RenderCanvas, StripHeight) {
  EXPECT_EQ(ZVCanvasStripHeight(1000, 3000, 33554432), 1000);  // (33554432 div 4) div 3000 = 2796
  EXPECT_EQ(ZVCanvasStripHeight(1000, 30000, 33554432), 279);
  // The quarter alone would allow 100000000 div 30000000 = 3 rows, yet 1 is expected, so a further
  // limit on the strip size applies.
  EXPECT_EQ(ZVCanvasStripHeight(1000, 30000000, 400000000), 1);  // 3 rows would be 90000000 bytes
  // Without any memory the height is still 1; with 0 a loop over the strips would never advance.
  EXPECT_EQ(ZVCanvasStripHeight(1000, 30000, 0), 1);
}

TEST(RenderTBitmap, WrapsTheToolkitBitmap) {
  TZVBitmap src(8, 6, zv24RGB);
  FillRandom(src, 8);
  TBitmap tb(8, 6, pf24bit);
  RenderToTBitmapEx(src, tb, 0, 0, 8, 6, 0, 0, 8, 6);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(std::memcmp(tb.ScanLine(y), src.Scanline(y), 24), 0);
  TBitmap half(4, 3, pf24bit);
  RenderToTBitmapEx(src, half, 0, 0, 4, 3, 0, 0, 8, 6, 255, rfNone);
  // At half size row 1 shows source row 2. Only the first pixel, 3 bytes, is compared.
  EXPECT_EQ(std::memcmp(half.ScanLine(1), src.Scanline(2), 3), 0);
  TBitmap tb32(8, 6, pf32bit);
  EXPECT_THROW(RenderToTBitmapEx(src, tb32, 0, 0, 8, 6, 0, 0, 8, 6), EZVException);
}

TEST(RenderTBitmap, DrawOverloads) {
  TZVBitmap src(6, 4, zv24RGB);
  FillRandom(src, 2);
  TZVBitmap dst(10, 10, zv24RGB);
  FillColour(dst, kBg);
  // Without a size the image is drawn at its own 6 x 4, so its last pixel (5, 3) lands on (7, 6).
  DrawToTZVBitmap(src, dst, 2, 3);
  EXPECT_EQ(PixelRGB(dst, 2, 3), PixelRGB(src, 0, 0));
  EXPECT_EQ(PixelRGB(dst, 7, 6), PixelRGB(src, 5, 3));
  // From column 1 only 5 of the 100 columns exist, so the draw is 5 x 2 at scale 1 and (4, 1)
  // shows source (5, 2).
  DrawToTZVBitmap(src, dst, 0, 0, TZVRectangle{1, 1, 100, 2});  // size limited to the image
  EXPECT_EQ(PixelRGB(dst, 0, 0), PixelRGB(src, 1, 1));
  EXPECT_EQ(PixelRGB(dst, 4, 1), PixelRGB(src, 5, 2));
  FillColour(dst, kBg);
  // A destination of zero width draws nothing, although its height is 5.
  DrawToTZVBitmap(src, dst, TZVRectangle{0, 0, 0, 5}, TZVRectangle{0, 0, 6, 4}, rfNone);
  EXPECT_EQ(PixelRGB(dst, 0, 0), kBg);
  DrawToTZVBitmap(src, dst, 0, 0, 128, zvlNormal);
  EXPECT_EQ(PixelRGB(dst, 0, 0).r, ZVBlendChannel(kBg.r, PixelRGB(src, 0, 0).r, 128));
}

TEST(RenderAdjustments, MaskRestrictsTheAdjustments) {
  TZVBitmap src(8, 4, zv24RGB);
  FillColour(src, TRGB{100, 100, 100});
  src.SetContrast(10);  // k = 2: 100 -> 2 * (100 - 128) + 128 = 72
  auto mask = std::make_unique<TZVMask>();
  mask->AllocateBits(8, 4, 8, 0);
  // The corners are inclusive: columns 0 to 3 and rows 0 to 3 are selected, which is the left half
  // of the image.
  mask->SetRectangle(0, 0, 3, 3, 255);
  // The bitmap takes ownership here, so mask is null afterwards.
  src.SetAdjustmentsMask(std::move(mask));
  TZVBitmap dst(8, 4, zv24RGB);
  RenderToTZVBitmapEx(src, dst, 0, 0, 8, 4, 0, 0, 8, 4);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelRGB(dst, x, 1).g, x < 4 ? 72 : 100) << x;
  // The filtered path carries the mask with the visible part (here enlarged twice).
  TZVBitmap big(16, 8, zv24RGB);
  RenderToTZVBitmapEx(src, big, 0, 0, 16, 8, 0, 0, 8, 4, false, 255, rfTriangle);
  // The edge of the mask lies at column 8 after the enlargement. Columns 2 and 13 are far enough
  // away for the filter not to mix both sides.
  EXPECT_EQ(PixelRGB(big, 2, 3).g, 72);
  EXPECT_EQ(PixelRGB(big, 13, 3).g, 100);
  // A visible part the mask does not reach gets no adjustment at all.
  TZVBitmap right(8, 8, zv24RGB);
  // Source columns 5 to 7 lie wholly right of the selected columns 0 to 3.
  RenderToTZVBitmapEx(src, right, 0, 0, 8, 8, 5, 0, 3, 4, false, 255, rfTriangle);
  EXPECT_EQ(PixelRGB(right, 4, 4).g, 100);
  // The operation and the colour map are adjustments too; unselected pixels show the source.
  TZVArrayOfTRGB map(256, TRGB{9, 9, 9});
  // The contrast goes back to 0 so that the colour map alone makes the difference.
  src.SetContrast(0);
  src.AssignColorMap(&map);
  RenderToTZVBitmapEx(src, dst, 0, 0, 8, 4, 0, 0, 8, 4);
  EXPECT_EQ(PixelRGB(dst, 1, 1), (TRGB{9, 9, 9}));
  EXPECT_EQ(PixelRGB(dst, 6, 1), (TRGB{100, 100, 100}));
}

TEST(RenderAdjustments, WindowFollowsTheValueRangeOfTheFilteredPart) {
  // A 16-bit image with a window drawn through a filter: the window keeps its meaning.
  TZVBitmap g16(16, 4, zv16g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // The values run from 20000 to 35000. The window from 25000 to 30000 therefore begins at
      // column 5 and ends at column 10, so column 3 is black and column 12 white.
      uint16_t v = static_cast<uint16_t>(20000 + 1000 * x);
      std::memcpy(g16.Scanline(y) + 2 * x, &v, 2);
    }
  g16.SetBlackValue(25000);
  g16.SetWhiteValue(30000);
  TZVBitmap a(16, 4, zv24RGB), b(32, 8, zv24RGB);
  RenderToTZVBitmapEx(g16, a, 0, 0, 16, 4, 0, 0, 16, 4);
  RenderToTZVBitmapEx(g16, b, 0, 0, 32, 8, 0, 0, 16, 4, false, 255, rfFastLinear);
  EXPECT_EQ(PixelRGB(a, 3, 1).g, 0);
  EXPECT_EQ(PixelRGB(a, 12, 1).g, 255);
  // At twice the width columns 6 and 25 show the neighbourhoods of source columns 3 and 12, so the
  // same black and white must appear. A window applied in 16-bit units to filtered 8-bit values
  // would break this.
  EXPECT_EQ(PixelRGB(b, 6, 2).g, 0);
  EXPECT_EQ(PixelRGB(b, 25, 2).g, 255);
  // A palette image has no window: the zv24RGB part of a filtered draw does not get one either.
  TZVBitmap pal(8, 8, zv8p);
  FillRandom(pal, 6);
  // A window this narrow would push nearly all values to black or white, so any use of it would
  // show against p2.
  pal.SetBlackValue(100);
  pal.SetWhiteValue(110);
  TZVBitmap p1(16, 16, zv24RGB), p2(16, 16, zv24RGB);
  RenderToTZVBitmapEx(pal, p1, 0, 0, 16, 16, 0, 0, 8, 8, false, 255, rfTriangle);
  pal.SetBlackValue(0);
  pal.SetWhiteValue(0);
  RenderToTZVBitmapEx(pal, p2, 0, 0, 16, 16, 0, 0, 8, 8, false, 255, rfTriangle);
  EXPECT_EQ(CountDifferences(p1, p2, "palette window"), 0);
}

TEST(RenderCMYK, ThroughTheImageProfileWhenAsked) {
  TZVBitmap src(16, 1, zv8g);
  TZVBitmap cmyk(16, 1, zvCMYK);
  for (int x = 0; x < 16; ++x) {
    // The ranges stay within a byte for all 16 pixels (255 to 105, 100 to 175, 200 to 155), so no
    // cast wraps.
    const uint8_t px[4] = {static_cast<uint8_t>(255 - 10 * x), static_cast<uint8_t>(100 + 5 * x),
                           static_cast<uint8_t>(200 - 3 * x), static_cast<uint8_t>(230)};
    std::memcpy(cmyk.Scanline(0) + 4 * x, px, 4);
  }
  cmyk.ColorProfile().Assign_CMYKProfile();
  if (!cmyk.ColorProfile().IsValid()) GTEST_SKIP() << "no CMYK profile available";
  TZVBitmap dst(16, 1, zv24RGB);
  // The setting belongs to the whole process, so its value is kept here and put back at the end
  // for the tests that follow.
  const bool saved = ProcessSettings().ApplyColorProfileOnRendering();
  ProcessSettings().SetApplyColorProfileOnRendering(true);
  RenderToTZVBitmapEx(cmyk, dst, 0, 0, 16, 1, 0, 0, 16, 1);
  std::vector<TRGB> expect(16);
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  // The expected row comes from the same profile transform, called directly. The test thus checks
  // that the renderer takes this path, not the colours themselves.
  ASSERT_TRUE(cmyk.ColorProfile().Transform(srgb, zvcmsCMYK, zvcmsBGR, 0, 0, cmyk.Scanline(0), expect.data(), 16));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(PixelRGB(dst, x, 0), expect[static_cast<size_t>(x)]) << x;
  // Switched off: the formula (or the built-in profiles, as the conversion settings say).
  ProcessSettings().SetApplyColorProfileOnRendering(false);
  RenderToTZVBitmapEx(cmyk, dst, 0, 0, 16, 1, 0, 0, 16, 1);
  std::vector<TRGB> plain(16);
  CMYKRowToBGR(reinterpret_cast<const TCMYK*>(cmyk.Scanline(0)), plain.data(), 16);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(PixelRGB(dst, x, 0), plain[static_cast<size_t>(x)]) << x;
  ProcessSettings().SetApplyColorProfileOnRendering(saved);
}

TEST(RenderSources, VirtualAndFileBackedImages) {
  // A virtual image produces its rows through the pixel event.
  TZVBitmap v;
  v.SetOnRenderVirtualPixel([](TZVBitmap*, int32_t x, int32_t y, void* out) {
    const uint8_t px[3] = {static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10), 7};
    std::memcpy(out, px, 3);
  });
  v.Allocate(12, 9, zv24RGB);
  TZVBitmap dst(24, 18, zv24RGB);
  RenderToTZVBitmapEx(v, dst, 0, 0, 24, 18, 0, 0, 12, 9);
  // At scale 2 destination (5, 7) shows source (2, 3), for which the event writes blue 20, green
  // 30 and the constant 7.
  EXPECT_EQ(PixelRGB(dst, 5, 7), (TRGB{20, 30, 7}));
  TZVBitmap filtered(24, 18, zv24RGB);
  RenderToTZVBitmapEx(v, filtered, 0, 0, 24, 18, 0, 0, 12, 9, false, 255, rfLanczos3);
  // A file-backed image: rows are fetched read-only and Access comes back as it was.
  TZVBitmap mem(60, 50, zv24RGB);
  FillPhotoLike(mem, 4);
  TZVBitmap file;
  // The image needs 60 * 50 * 3 = 9000 bytes, well over this limit, so it is placed in a file. The
  // assertion on the location keeps the test from passing with an image in memory.
  file.SetMinFileSize(100);
  file.Allocate(60, 50, zv24RGB);
  ASSERT_EQ(file.Location(), zvFile);
  for (int y = 0; y < 50; ++y) std::memcpy(file.Scanline(y), mem.Scanline(y), 180);
  file.SetAccess(TZVDataAccess{zvdRead, zvdWrite});
  TZVBitmap a(25, 20, zv24RGB), b(25, 20, zv24RGB);
  TZVResampleOptions four;
  // Both sources are resampled with four threads, so rows of the file are also fetched while
  // several workers run.
  four.Threads = 4;
  ASSERT_TRUE(ZVResample(mem, a, rfLanczos3, nullptr, four));
  ASSERT_TRUE(ZVResample(file, b, rfLanczos3, nullptr, four));
  EXPECT_EQ(CountDifferences(a, b, "file-backed"), 0);
  // Write access was set before the resampling and must still be there after the read-only
  // fetches.
  EXPECT_TRUE(file.Access().Contains(zvdWrite));
  TZVBitmap ra(90, 75, zv24RGB), rb(90, 75, zv24RGB);
  RenderToTZVBitmapEx(mem, ra, 0, 0, 90, 75, 0, 0, 60, 50, false, 200, rfNone);
  RenderToTZVBitmapEx(file, rb, 0, 0, 90, 75, 0, 0, 60, 50, false, 200, rfNone);
  EXPECT_EQ(CountDifferences(ra, rb, "file-backed render"), 0);
}

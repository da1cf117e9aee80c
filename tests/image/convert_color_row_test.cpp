// The codecs' row conversion between row colour spaces, and the colour-managed CMYK rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/settings.h"
#include "image/color_spaces.h"
#include "image/convert_color_row.h"
#include "image/convert_profile.h"

namespace zelvaro {
namespace {

// Every output byte starts as 0xEE, so a pair of spaces with no conversion rule shows up as a row
// still full of 0xEE. The input comes by value because a conversion may write into its source row,
// as zvcmsCMYK6 does. outBytes must hold width pixels of the target space; nothing here checks it.
std::vector<Byte> Convert(std::vector<Byte> in, TZVCMSColorSpace from, TZVCMSColorSpace to, int32_t width,
                          size_t outBytes) {
  std::vector<Byte> out(outBytes, 0xEE);
  ZVConvertColorRowBasic(in.data(), from, out.data(), to, width);
  return out;
}

TEST(ConvertColorRow, FromBGR) {
  const std::vector<Byte> bgr = {30, 20, 10, 255, 255, 255};  // (R, G, B) = (10, 20, 30) and white
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsBGR, 2, 6), bgr);
  // The 18 depends on the process-wide grey coefficients, so a test that changes them has to put
  // them back.
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsGray8, 2, 2), (std::vector<Byte>{18, 255}));
  // The grey byte goes into the high half of a little-endian word and the low half is 0, so white
  // becomes 0xFF00, not 0xFFFF.
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsGray16, 2, 4), (std::vector<Byte>{0, 18, 0, 255}));
  const TCIELab lab = RGB2CIELab(CreateRGB(10, 20, 30));
  // Width 1 converts just the first of the two pixels. The signed a and b are compared by bit
  // pattern, hence the casts to Byte.
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsCIELab, 1, 3),
            (std::vector<Byte>{lab.l, static_cast<Byte>(lab.a), static_cast<Byte>(lab.b)}));
  const TCMYK cmyk = RGB2CMYK(CreateRGB(10, 20, 30));
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsCMYK, 1, 4), (std::vector<Byte>{cmyk.c, cmyk.m, cmyk.y, cmyk.k}));
  // Pairs without a rule leave the output alone.
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsRGB, 2, 6), std::vector<Byte>(6, 0xEE));
  EXPECT_EQ(Convert(bgr, zvcmsBGR, zvcmsCMYK6, 1, 6), std::vector<Byte>(6, 0xEE));
  EXPECT_EQ(Convert(bgr, zvcmsGray8, zvcmsCIELab, 1, 3), std::vector<Byte>(3, 0xEE));
}

TEST(ConvertColorRow, GreyUsesTheGlobalCoefficients) {
  // The settings object is shared by the whole process, so the three coefficients are saved first
  // and restored at the end. The check between is an EXPECT, which carries on after a failure and
  // so still reaches the restore.
  TZVGlobalSettings& s = ProcessSettings();
  const int32_t r = s.RedToGrayCoef(), g = s.GreenToGrayCoef(), b = s.BlueToGrayCoef();
  // With 100 on red and 0 on the others, grey equals red: the BGR bytes 30, 20, 10 give 10.
  s.SetRedToGrayCoef(100);
  s.SetGreenToGrayCoef(0);
  s.SetBlueToGrayCoef(0);
  EXPECT_EQ(Convert({30, 20, 10}, zvcmsBGR, zvcmsGray8, 1, 1), (std::vector<Byte>{10}));
  s.SetRedToGrayCoef(r);
  s.SetGreenToGrayCoef(g);
  s.SetBlueToGrayCoef(b);
}

TEST(ConvertColorRow, ToBGR) {
  EXPECT_EQ(Convert({10, 20, 30}, zvcmsRGB, zvcmsBGR, 1, 3), (std::vector<Byte>{30, 20, 10}));
  EXPECT_EQ(Convert({7, 200}, zvcmsGray8, zvcmsBGR, 2, 6), (std::vector<Byte>{7, 7, 7, 200, 200, 200}));
  EXPECT_EQ(Convert({0x34, 0x12}, zvcmsGray16, zvcmsBGR, 1, 3), (std::vector<Byte>{0x12, 0x12, 0x12}));
  // Little-endian words R, G, B: the high bytes are bytes 1, 3, 5.
  EXPECT_EQ(Convert({1, 10, 2, 20, 3, 30}, zvcmsRGB48, zvcmsBGR, 1, 3), (std::vector<Byte>{30, 20, 10}));
  // Big-endian words: bytes 0, 2, 4.
  EXPECT_EQ(Convert({10, 1, 20, 2, 30, 3}, zvcmsRGB48_SE, zvcmsBGR, 1, 3), (std::vector<Byte>{30, 20, 10}));
  EXPECT_EQ(Convert({128, 128, 128}, zvcmsYCBCR, zvcmsBGR, 1, 3), (std::vector<Byte>{128, 128, 128}));
  const TRGB fromLab = CIELab2RGB(TCIELab{100, 20, -30});
  // -30 is stored as byte 226 and must be read back as a signed value.
  EXPECT_EQ(Convert({100, 20, static_cast<Byte>(-30)}, zvcmsCIELab, zvcmsBGR, 1, 3),
            (std::vector<Byte>{fromLab.b, fromLab.g, fromLab.r}));
  const TRGB fromCMYK = CMYK2RGB(TCMYK{200, 100, 50, 250});
  EXPECT_EQ(Convert({200, 100, 50, 250}, zvcmsCMYK, zvcmsBGR, 1, 3),
            (std::vector<Byte>{fromCMYK.b, fromCMYK.g, fromCMYK.r}));
}

// A zvcmsCMYK6 pixel takes six bytes. The first four are replaced by 255 minus themselves (55
// becomes 200, 5 becomes 250) and then converted as CMYK. The source row is changed for good, so
// converting it a second time would start from inverted values.
TEST(ConvertColorRow, CMYK6InvertsTheInputInPlace) {
  std::vector<Byte> in = {55, 155, 205, 5, 99, 99};  // ink amounts; the last two bytes are ignored
  std::vector<Byte> out(3, 0);
  ZVConvertColorRowBasic(in.data(), zvcmsCMYK6, out.data(), zvcmsBGR, 1);
  EXPECT_EQ(in, (std::vector<Byte>{200, 100, 50, 250, 99, 99}));
  const TRGB c = CMYK2RGB(TCMYK{200, 100, 50, 250});
  EXPECT_EQ(out, (std::vector<Byte>{c.b, c.g, c.r}));
}

TEST(ConvertColorRow, SameBufferInAndOut) {
  std::vector<Byte> buf = {1, 2, 3, 4, 5, 6};
  ZVConvertColorRowBasic(buf.data(), zvcmsRGB, buf.data(), zvcmsBGR, 2);
  EXPECT_EQ(buf, (std::vector<Byte>{3, 2, 1, 6, 5, 4}));
  // Grey to BGR grows from one byte to three per pixel. Writing pixel 0 first would overwrite the
  // 8 at index 1 before it was read, so the result depends on the order of work. The buffer is
  // sized for the output, six bytes.
  std::vector<Byte> grey = {9, 8, 0, 0, 0, 0};
  ZVConvertColorRowBasic(grey.data(), zvcmsGray8, grey.data(), zvcmsBGR, 2);
  EXPECT_EQ(grey, (std::vector<Byte>{9, 9, 9, 8, 8, 8}));
}

bool gStepCalled = false;
// Writes 42, a value the plain copy of {1, 2, 3} cannot produce. After returning true its output
// must stand: a basic conversion run afterwards would set out[0] back to 1.
bool FakeStep(void*, TZVCMSColorSpace, void* out, TZVCMSColorSpace, int32_t, TIOParams*) {
  gStepCalled = true;
  static_cast<Byte*>(out)[0] = 42;
  return true;
}

TEST(ConvertColorRow, TheColourManagedStepRunsOnlyWithParameters) {
  gStepCalled = false;  // the test may run again in the same process (--gtest_repeat)
  SetConvertColorProfileStep(&FakeStep);
  std::vector<Byte> in = {1, 2, 3}, out(3, 0);
  ZVConvertColorRow(in.data(), zvcmsBGR, out.data(), zvcmsBGR, 1, nullptr);
  EXPECT_FALSE(gStepCalled);
  EXPECT_EQ(out, in);
  ZVConvertColorRow(in.data(), zvcmsBGR, out.data(), zvcmsBGR, 1, reinterpret_cast<TIOParams*>(&out));
  EXPECT_TRUE(gStepCalled);
  EXPECT_EQ(out[0], 42);
  // The step is process-wide, so the fake is removed before other tests convert rows.
  SetConvertColorProfileStep(nullptr);
}

// CMYK bytes count the other way round here: 255 is no ink and 0 is full ink.
TEST(CMYKProfile, BuiltInTransformRoundTrip) {
  const TCMYK noInk{255, 255, 255, 255};
  TRGB white;
  ASSERT_TRUE(ZVProfileCMYKRowToBGR(&noInk, &white, 1)) << "built-in CMYK profile unusable";
  EXPECT_GE(std::min({white.r, white.g, white.b}), 250);
  // CMYK -> RGB -> CMYK -> RGB: the colours come from the CMYK gamut, so the second trip returns
  // close to the first.
  int worst = 0;
  double sum = 0;
  int count = 0;
  // Steps of 17 give 16 values for each of C, M and Y, and steps of 51 give 6 for K, so 24576
  // colours are tried, both ends of each range included.
  for (int c = 0; c < 256; c += 17)
    for (int m = 0; m < 256; m += 17)
      for (int y = 0; y < 256; y += 17)
        for (int k = 0; k < 256; k += 51) {
          const TCMYK q{static_cast<Byte>(c), static_cast<Byte>(m), static_cast<Byte>(y), static_cast<Byte>(k)};
          TRGB r1, r2;
          TCMYK q2;
          ASSERT_TRUE(ZVProfileCMYKRowToBGR(&q, &r1, 1));
          ASSERT_TRUE(ZVProfileBGRRowToCMYK(&r1, &q2, 1));
          ASSERT_TRUE(ZVProfileCMYKRowToBGR(&q2, &r2, 1));
          // Only the RGB results are compared, not q with q2, since different ink mixes can print
          // the same colour.
          const int e = std::max({std::abs(r1.r - r2.r), std::abs(r1.g - r2.g), std::abs(r1.b - r2.b)});
          worst = std::max(worst, e);
          sum += e;
          ++count;
        }
  EXPECT_LE(worst, 24);
  // The mean catches a general drift that the looser limit on the single worst colour would let
  // through.
  EXPECT_LE(sum / count, 3.0);
}

}  // namespace
}  // namespace zelvaro

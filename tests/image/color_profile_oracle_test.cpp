// The colour profile object against Little CMS's own calculator, transicc, on a colour chart:
// sRGB -> CMYK -> sRGB through the built-in profiles, and sRGB -> L*a*b* (D50), within 2 per
// channel. transicc works in floating point on the same profile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/color_profile.h"
#include "support/paths.h"

using namespace zelvaro;

namespace {

// sRGB chart: a 6 x 6 x 6 cube and a grey ramp, as R, G, B triples.
std::vector<std::array<int, 3>> Chart() {
  std::vector<std::array<int, 3>> c;
  for (int r = 0; r <= 255; r += 51)
    for (int g = 0; g <= 255; g += 51)
      for (int b = 0; b <= 255; b += 51) c.push_back({r, g, b});
  for (int v = 0; v <= 255; v += 17) c.push_back({v, v, v});
  c.push_back({200, 30, 90});
  c.push_back({12, 140, 250});
  return c;
}

// Runs transicc with `args` on the given rows of numbers; returns one row of numbers per line.
std::vector<std::vector<double>> Transicc(const std::filesystem::path& dir, const std::string& args,
                                          const std::vector<std::vector<double>>& rows) {
  const std::string in = (dir / "transicc_in.txt").string();
  {
    std::ofstream f(in);
    f.precision(10);
    for (const auto& r : rows) {
      for (double v : r) f << v << ' ';
      f << '\n';
    }
  }
  std::string out;
  const std::string cmd = "transicc -n " + args + " < '" + in + "' 2>&1";
  EXPECT_EQ(test::RunCommand(cmd, &out), 0) << cmd << "\n" << out;
  std::vector<std::vector<double>> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream ls(line);
    std::vector<double> vals;
    double v;
    while (ls >> v) vals.push_back(v);
    if (!vals.empty()) result.push_back(vals);
  }
  return result;
}

class ColorProfileOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("transicc")) GTEST_SKIP() << "transicc not installed (Debian liblcms2-utils)";
    srgb.Assign_sRGBProfile();
    cmyk.Assign_CMYKProfile();
    lab.Assign_LabProfileD50();
    ASSERT_TRUE(srgb.IsValid() && cmyk.IsValid() && lab.IsValid());
    dir = test::ScratchDir();  // emptied on every call: taken once
    srgbFile = (dir / "zv-srgb.icc").string();
    cmykFile = (dir / "zv-cmyk.icc").string();
    ASSERT_TRUE(srgb.SaveToFile(srgbFile));
    ASSERT_TRUE(cmyk.SaveToFile(cmykFile));
  }
  TZVICC srgb, cmyk, lab;
  std::filesystem::path dir;
  std::string srgbFile, cmykFile;
};

}  // namespace

TEST_F(ColorProfileOracle, SRGBToCMYKAndBackAgreeWithTransicc) {
  const auto chart = Chart();
  const Integer n = static_cast<Integer>(chart.size());
  std::vector<Byte> bgr;
  std::vector<std::vector<double>> rgbRows;
  for (const auto& c : chart) {
    bgr.insert(bgr.end(), {Byte(c[2]), Byte(c[1]), Byte(c[0])});
    rgbRows.push_back({double(c[0]), double(c[1]), double(c[2])});
  }
  std::vector<Byte> cmykRow(static_cast<size_t>(n) * 4);
  ASSERT_TRUE(srgb.Transform(cmyk, zvcmsBGR, zvcmsCMYK, 0, 0, bgr.data(), cmykRow.data(), n));

  // transicc gives ink in percent; our row stores 255 - ink.
  const auto ref = Transicc(dir, "-t0 -c2 -i'" + srgbFile + "' -o'" + cmykFile + "'", rgbRows);
  ASSERT_EQ(ref.size(), chart.size());
  int worst = 0;
  for (Integer i = 0; i < n; ++i) {
    ASSERT_EQ(ref[i].size(), 4u);
    for (int c = 0; c < 4; ++c) {
      const int ours = 255 - cmykRow[4 * i + c];
      const int theirs = static_cast<int>(std::lrint(ref[i][c] * 2.55));
      worst = std::max(worst, std::abs(ours - theirs));
      EXPECT_NEAR(ours, theirs, 2) << "colour " << chart[i][0] << "," << chart[i][1] << "," << chart[i][2]
                                   << " channel " << c;
    }
  }
  RecordProperty("worst_cmyk_difference", worst);

  // Back to sRGB, transicc fed with exactly our ink values.
  std::vector<Byte> back(static_cast<size_t>(n) * 3);
  ASSERT_TRUE(cmyk.Transform(srgb, zvcmsCMYK, zvcmsBGR, 0, 0, cmykRow.data(), back.data(), n));
  std::vector<std::vector<double>> inkRows;
  for (Integer i = 0; i < n; ++i) {
    std::vector<double> r;
    for (int c = 0; c < 4; ++c) r.push_back((255 - cmykRow[4 * i + c]) / 2.55);
    inkRows.push_back(r);
  }
  const auto ref2 = Transicc(dir, "-t0 -c2 -i'" + cmykFile + "' -o'" + srgbFile + "'", inkRows);
  ASSERT_EQ(ref2.size(), chart.size());
  for (Integer i = 0; i < n; ++i) {
    ASSERT_EQ(ref2[i].size(), 3u);
    for (int c = 0; c < 3; ++c) {
      const int ours = back[3 * i + (2 - c)];  // BGR
      EXPECT_NEAR(ours, ref2[i][c], 2) << "colour " << i << " channel " << c;
    }
  }
}

TEST_F(ColorProfileOracle, SRGBToLabAgreesWithTransicc) {
  const auto chart = Chart();
  const Integer n = static_cast<Integer>(chart.size());
  std::vector<Byte> bgr;
  std::vector<std::vector<double>> rgbRows;
  for (const auto& c : chart) {
    bgr.insert(bgr.end(), {Byte(c[2]), Byte(c[1]), Byte(c[0])});
    rgbRows.push_back({double(c[0]), double(c[1]), double(c[2])});
  }
  std::vector<Byte> labRow(static_cast<size_t>(n) * 3);
  ASSERT_TRUE(srgb.Transform(lab, zvcmsBGR, zvcmsCIELab, 0, 0, bgr.data(), labRow.data(), n));
  const auto ref = Transicc(dir, "-t0 -c2 -i'" + srgbFile + "' -o*Lab", rgbRows);
  ASSERT_EQ(ref.size(), chart.size());
  for (Integer i = 0; i < n; ++i) {
    ASSERT_EQ(ref[i].size(), 3u);
    const double L = ref[i][0], a = ref[i][1], b = ref[i][2];
    EXPECT_NEAR(labRow[3 * i], L * 2.55, 2) << "colour " << i;
    // a* and b* outside the byte's range are clamped, never wrapped.
    EXPECT_NEAR(static_cast<int8_t>(labRow[3 * i + 1]), std::clamp(a, -128.0, 127.0), 2) << "colour " << i;
    EXPECT_NEAR(static_cast<int8_t>(labRow[3 * i + 2]), std::clamp(b, -128.0, 127.0), 2) << "colour " << i;
  }
}

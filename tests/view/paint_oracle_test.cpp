// Oracle: a photo-like picture made here, shown by the view at fit zoom, painted into the back
// buffer and taken with DrawTo, against Pillow resizing the same picture to the same size.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/image_patterns.h"
#include "support/paths.h"
#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

// Writes a zv24RGB image as binary PPM (RGB order).
void WritePpm(TZVBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
  std::vector<char> row(static_cast<size_t>(b.Width()) * 3);
  for (Integer y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    for (Integer x = 0; x < b.Width(); ++x) {
      row[3 * x] = static_cast<char>(p[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(p[3 * x]);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// Pillow's resize of `in` to w x h with `filter`, as raw RGB bytes.
std::vector<uint8_t> PillowResize(const std::filesystem::path& dir, const std::string& in, Integer w, Integer h,
                                  const std::string& filter) {
  const std::string out = (dir / ("pil_" + filter + ".rgb")).string();
  const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + in + "').convert('RGB'); " +
                          "open('" + out + "', 'wb').write(im.resize((" + std::to_string(w) + ", " +
                          std::to_string(h) + "), Image." + filter + ").tobytes())\"";
  if (RunCommand(cmd) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> RgbBytes(TZVBitmap& b) {
  std::vector<uint8_t> v;
  for (Integer y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    for (Integer x = 0; x < b.Width(); ++x) {
      v.push_back(p[3 * x + 2]);
      v.push_back(p[3 * x + 1]);
      v.push_back(p[3 * x]);
    }
  }
  return v;
}

struct OracleCase {
  Integer imageW, imageH;   // the picture
  Integer viewW, viewH;     // the view's client area
  TResampleFilter filter;   // the view's zoom filter
  const char* pillow;       // Pillow's filter of the same kind
  double minPsnr;
};

class PaintOracleTest : public ViewTest, public ::testing::WithParamInterface<OracleCase> {};

TEST_P(PaintOracleTest, FitZoomMatchesPillow) {
  ZV_REQUIRE_PYTHON("PIL");
  const OracleCase c = GetParam();
  Host(c.viewW, c.viewH);
  view->SetZoomFilter(c.filter);
  TZVBitmap* img = view->ZVBitmap();
  ASSERT_TRUE(img->Allocate(c.imageW, c.imageH, zv24RGB, 0.0));
  FillPhotoLike(*img, 21);
  view->SetUpdateReason(zvurIO);
  view->Update();
  view->ImageChange(0);
  view->Fit(true);
  hb->Pump();
  hb->RenderForm(form);  // paints through the back buffer
  TZVBitmap ours;
  ASSERT_TRUE(view->DrawTo(ours));
  const Integer w = ours.Width(), h = ours.Height();
  EXPECT_TRUE(w == c.viewW || h == c.viewH) << w << " x " << h;
  const std::filesystem::path dir = ScratchDir();  // (each call empties the folder)
  const std::string src = (dir / "photo.ppm").string();
  WritePpm(*img, src);
  const std::vector<uint8_t> theirs = PillowResize(dir, src, w, h, c.pillow);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(w) * h * 3) << "Pillow failed";
  const std::vector<uint8_t> mine = RgbBytes(ours);
  const double psnr = Psnr(mine.data(), theirs.data(), mine.size());
  RecordProperty("psnr", std::to_string(psnr));
  std::printf("  %s %dx%d -> %dx%d vs Pillow %s: PSNR %.2f dB\n", c.filter == rfNone ? "unfiltered" : "filtered",
              c.imageW, c.imageH, w, h, c.pillow, psnr);
  EXPECT_GE(psnr, c.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaintOracleTest,
    ::testing::Values(
        // Shrinking: area averaging (rfBilinear) and the fast box average (rfFastLinear, the
        // settings' default quality filter) against Pillow's box and bilinear filters.
        OracleCase{400, 300, 320, 240, rfBilinear, "BOX", 30},
        OracleCase{400, 300, 320, 240, rfBilinear, "BILINEAR", 30},
        OracleCase{400, 300, 320, 240, rfFastLinear, "BOX", 30},
        OracleCase{640, 360, 300, 300, rfBilinear, "BOX", 30},
        // Enlarging: linear interpolation against Pillow's bilinear.
        OracleCase{160, 120, 400, 300, rfBilinear, "BILINEAR", 30},
        // Unfiltered: nearest neighbour (left-edge sampling; Pillow samples pixel centres).
        OracleCase{400, 300, 320, 240, rfNone, "NEAREST", 20}),
    [](const ::testing::TestParamInfo<OracleCase>& i) {
      const OracleCase& c = i.param;
      return std::to_string(c.imageW) + "x" + std::to_string(c.imageH) + "_in_" + std::to_string(c.viewW) + "x" +
             std::to_string(c.viewH) + "_f" + std::to_string(static_cast<int>(c.filter)) + "_" + c.pillow;
    });

}  // namespace
}  // namespace zelvaro::test

// The resamplers against Pillow on photo-like pictures: the same filter name gives a close
// picture (PSNR), and with Pillow's source box set to the same geometry the kernel filters agree
// almost exactly away from the edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/render.h"
#include "image/resample.h"
#include "support/image_patterns.h"
#include "support/paths.h"

using namespace zelvaro;

namespace {

const char* kScript = R"PY(
import sys
from PIL import Image
src, out, w, h, sw, sh, name = sys.argv[1:8]
box = tuple(float(v) for v in sys.argv[8:12]) if len(sys.argv) > 8 else None
im = Image.frombytes("RGB", (int(sw), int(sh)), open(src, "rb").read())
f = {"LANCZOS": Image.LANCZOS, "BILINEAR": Image.BILINEAR, "BICUBIC": Image.BICUBIC, "BOX": Image.BOX,
     "NEAREST": Image.NEAREST}[name]
r = im.resize((int(w), int(h)), f, box=box) if box else im.resize((int(w), int(h)), f)
open(out, "wb").write(r.tobytes())
)PY";

std::vector<uint8_t> ToRGB(TZVBitmap& b, int32_t border) {
  std::vector<uint8_t> v;
  for (int32_t y = border; y < b.Height() - border; ++y)
    for (int32_t x = border; x < b.Width() - border; ++x) {
      const uint8_t* p = b.Scanline(y) + 3 * x;
      v.push_back(p[2]);
      v.push_back(p[1]);
      v.push_back(p[0]);
    }
  return v;
}

class ResampleOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_PYTHON("PIL");
    dir_ = test::ScratchDir();
    std::ofstream(dir_ / "resize.py") << kScript;
    src_.Allocate(240, 180, zv24RGB);
    test::FillPhotoLike(src_, 42);
    TZVBitmap flip(src_);
    std::vector<uint8_t> rgb = ToRGB(flip, 0);
    std::ofstream(dir_ / "src.rgb", std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()),
                                                            static_cast<std::streamsize>(rgb.size()));
  }

  // Pillow's picture of the source at w x h, as RGB bytes without `border` pixels around.
  std::vector<uint8_t> Pillow(int32_t w, int32_t h, const char* filter, int32_t border, const double* box = nullptr) {
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 '" << (dir_ / "resize.py").string() << "' '" << (dir_ / "src.rgb").string() << "' '"
        << (dir_ / "out.rgb").string() << "' " << w << " " << h << " 240 180 " << filter;
    if (box) {
      cmd.precision(17);
      for (int i = 0; i < 4; ++i) cmd << " " << box[i];
    }
    EXPECT_EQ(test::RunCommand(cmd.str()), 0) << cmd.str();
    std::ifstream f(dir_ / "out.rgb", std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> v;
    if (all.size() != static_cast<size_t>(w) * h * 3) return v;
    for (int32_t y = border; y < h - border; ++y)
      v.insert(v.end(), all.begin() + (static_cast<std::ptrdiff_t>(y) * w + border) * 3,
               all.begin() + (static_cast<std::ptrdiff_t>(y) * w + w - border) * 3);
    return v;
  }

  double Psnr(TZVBitmap& ours, const std::vector<uint8_t>& peer, int32_t border) {
    std::vector<uint8_t> a = ToRGB(ours, border);
    if (a.size() != peer.size()) return 0;
    return test::Psnr(a.data(), peer.data(), a.size());
  }

  std::filesystem::path dir_;
  TZVBitmap src_;
};

}  // namespace

TEST_F(ResampleOracle, SameFilterNameGivesAClosePicture) {
  struct Case {
    TResampleFilter ours;
    const char* pillow;
    double minPsnr;
  };
  const Case cases[] = {
      {rfLanczos3, "LANCZOS", 30},   {rfTriangle, "BILINEAR", 30}, {rfLinear, "BILINEAR", 30},
      {rfNearest, "BOX", 28},        {rfFastLinear, "BOX", 28},    {rfBicubic, "BICUBIC", 30},
      {rfBilinear, "BILINEAR", 28},  {rfWICCubicHQ, "BICUBIC", 42}, {rfWICFant, "BOX", 42},
      {rfWICNearestNeighbor, "NEAREST", 40},
  };
  const int32_t sizes[][2] = {{97, 71}, {500, 390}, {60, 45}};
  for (const Case& c : cases)
    for (const auto& s : sizes) {
      TZVBitmap ours(s[0], s[1], zv24RGB);
      ASSERT_TRUE(ZVResample(src_, ours, c.ours));
      const double p = Psnr(ours, Pillow(s[0], s[1], c.pillow, 0), 0);
      EXPECT_GE(p, c.minPsnr) << "filter " << c.ours << " vs " << c.pillow << " at " << s[0] << "x" << s[1];
    }
}

TEST_F(ResampleOracle, KernelFiltersAgreeWithTheSameGeometry) {
  struct Case {
    TResampleFilter ours;
    const char* pillow;
  };
  const Case cases[] = {{rfLanczos3, "LANCZOS"}, {rfTriangle, "BILINEAR"}, {rfNearest, "BOX"}};
  for (const Case& c : cases) {
    // Enlarging with the corner geometry: destination pixel i is centred at i * (src - 1) /
    // (dst - 1), in Pillow's coordinates (pixel centres at i + 0.5) the box
    // x0 = 0.5 - 0.5 * scale, width dst * scale.
    TZVBitmap big(500, 390, zv24RGB);
    ASSERT_TRUE(ZVResample(src_, big, c.ours));
    const double kx = 239.0 / 499, ky = 179.0 / 389;
    const double box[4] = {0.5 - 0.5 * kx, 0.5 - 0.5 * ky, 0.5 - 0.5 * kx + 500 * kx, 0.5 - 0.5 * ky + 390 * ky};
    // Edges differ by design (mirrored samples here, a renormalised window there).
    EXPECT_GE(Psnr(big, Pillow(500, 390, c.pillow, 12, box), 12), 45) << "filter " << c.ours << " enlarging";
    // Shrinking with the centre geometry of the renderer is Pillow's own mapping.
    TZVBitmap small;
    TZVResampleOptions o;
    o.Geometry = zvkgCentres;
    ASSERT_TRUE(ZVResampleMapped(src_, TZVResampleAxis{0, 240, 97, 0, 97}, TZVResampleAxis{0, 180, 71, 0, 71}, small,
                                 c.ours, o));
    EXPECT_GE(Psnr(small, Pillow(97, 71, c.pillow, 8), 8), 45) << "filter " << c.ours << " shrinking";
  }
}

TEST_F(ResampleOracle, FilteredViewMatchesPillowOnTheSameArea) {
  // The renderer's filtered path maps pixel areas onto pixel areas (Pillow's geometry): drawing
  // a zoomed part of the picture gives Pillow's resize of the same source box.
  TZVBitmap view(300, 200, zv24RGB);
  RenderToTZVBitmapEx(src_, view, 0, 0, 300, 200, 30, 20, 120, 80, false, 255, rfLanczos3);
  const double box[4] = {30, 20, 150, 100};
  const double p = Psnr(view, Pillow(300, 200, "LANCZOS", 0, box), 0);
  EXPECT_GE(p, 45);
}

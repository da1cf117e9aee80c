// The quantiser against Pillow: on photos, 256 colours must reach a PSNR no worse than 1 dB
// below Pillow's quantize(256) on the same image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/quantizer.h"
#include "support/paths.h"

namespace zelvaro {
namespace {

// Runs a Python script that saves test images as binary PPM and prints Pillow's PSNR for each one,
// then quantises the same pixels here and compares the two figures. Control starts in the test: it
// writes and runs the script, parses its name and number pairs, loads each PPM with ReadPpm and
// scores it with OurPsnr. The script has to finish before anything is read, as its files and its
// output drive the loop.
struct Ppm {
  int32_t w = 0, h = 0;
  std::vector<TRGB> px;  // BGR
};

bool ReadPpm(const std::filesystem::path& path, Ppm& out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> out.w >> out.h >> maxval;
  // Exactly one whitespace byte separates maxval from the raster; left unread, it would shift all
  // samples by one byte.
  f.get();
  if (!f || magic != "P6" || maxval != 255 || out.w <= 0 || out.h <= 0) return false;
  std::vector<unsigned char> raw(static_cast<size_t>(out.w) * out.h * 3);
  f.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  // A short read sets the fail state, so a truncated raster is rejected.
  if (!f) return false;
  out.px.resize(static_cast<size_t>(out.w) * out.h);
  for (size_t i = 0; i < out.px.size(); ++i) out.px[i] = CreateRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return true;
}

double OurPsnr(const Ppm& im) {
  TZVQuantizerInput in;
  in.width = im.w;
  in.height = im.h;
  // The callback refers to im instead of copying it, so im has to outlive in and q.
  in.row = [&im](int32_t y) { return im.px.data() + static_cast<size_t>(y) * im.w; };
  TZVArrayOfTRGB map;
  TZVQuantizer q(in, map, 256, false);
  std::vector<Byte> idx(static_cast<size_t>(im.w));
  double se = 0;
  for (int32_t y = 0; y < im.h; ++y) {
    const TRGB* row = in.row(y);
    q.MapRow(row, idx.data(), im.w);
    for (int32_t x = 0; x < im.w; ++x) {
      const TRGB a = row[x], b = map[idx[static_cast<size_t>(x)]];
      se += (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
    }
  }
  const double mse = se / (3.0 * im.w * im.h);
  // An error of 5 in each channel gives mse 25 and 10 * log10(65025 / 25) = 34.15 dB. A perfect
  // match would divide by zero, so it scores 99, as in the script.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Writes `name`.ppm for each image and prints "name psnr" for Pillow's quantize(256).
const char* kScript = R"PY(
import sys, os, numpy as np
from PIL import Image
out, corpus = sys.argv[1], sys.argv[2]
def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 * 255.0 / mse)
imgs = {}
rng = np.random.default_rng(1)
h, w = 480, 640
y, x = np.mgrid[0:h, 0:w]
r = 128 + 100 * np.sin(x / 37.0) * np.cos(y / 23.0)
g = 128 + 100 * np.sin((x + y) / 51.0)
b = x * 255.0 / w
a = np.stack([r, g, b], -1) + rng.normal(0, 6, (h, w, 3))
imgs['synthetic'] = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB')
for n in ['pc260001.tif', 'zackthecat.tif']:  # camera photos
    p = os.path.join(corpus, 'tiff', 'libtiffpic', n)
    if os.path.exists(p):
        try:
            imgs[n.split('.')[0]] = Image.open(p).convert('RGB')
        except Exception:
            pass
for name, im in imgs.items():
    im.save(os.path.join(out, name + '.ppm'))
    q = im.quantize(256).convert('RGB')
    print(name, psnr(np.asarray(im), np.asarray(q)))
)PY";

TEST(QuantizerOracle, PsnrWithinOneDecibelOfPillow) {
  ZV_REQUIRE_PYTHON("PIL numpy");
  const auto dir = test::ScratchDir();
  {
    // The inner scope closes the stream, which flushes the script to disk before Python opens it.
    std::ofstream s(dir / "oracle.py");
    s << kScript;
  }
  std::string out;
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 '" + (dir / "oracle.py").string() + "' '" + dir.string() + "' '" +
                                 test::CorpusDir().string() + "'",
                             &out),
            0)
      << out;
  std::istringstream lines(out);
  std::string name;
  double pillow = 0;
  int checked = 0;
  while (lines >> name >> pillow) {
    Ppm im;
    ASSERT_TRUE(ReadPpm(dir / (name + ".ppm"), im)) << name;
    const double ours = OurPsnr(im);
    std::printf("%-12s ours %.2f dB, Pillow %.2f dB\n", name.c_str(), ours, pillow);
    EXPECT_GE(ours, pillow - 1.0) << name;
    ++checked;
  }
  // Absent photos are skipped, but the synthetic image needs no corpus. This check keeps empty
  // output from passing as success.
  EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace zelvaro

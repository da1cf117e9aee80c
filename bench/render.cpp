// Benchmark of the resamplers and the nearest-neighbour renderer, served to bench/zvbench.py
// (see bench_serve.h). Writes its input pictures as raw RGB files into the folder given as the
// first argument, so that the peer reads the very same pixels, and prints "ready".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "image/resample.h"
#include "bench_serve.h"

using namespace zelvaro;

namespace {

// A photo-like picture: smooth gradients, soft shapes and mild noise.
void FillPicture(TZVBitmap& b) {
  // The fixed seed restarts the same noise sequence on each call, so every run measures identical
  // pixels.
  uint32_t seed = 12345;
  const int32_t w = b.Width(), h = b.Height();
  std::vector<double> sx(static_cast<size_t>(w)), cx(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) {
    // The column waves are computed once per column: for the 6000 x 4000 picture that is 6000
    // sines instead of 24 million.
    sx[static_cast<size_t>(x)] = std::sin(6.0 * x / w);
    cx[static_cast<size_t>(x)] = std::cos(11.0 * x / w);
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    const double v = static_cast<double>(y) / h, sv = std::sin(4.0 * v), cv = std::cos(7.0 * v);
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte modulo 13 gives 0 to 12, so the noise runs from -6 to 6; a top byte of 200
      // gives 5 - 6 = -1.
      const int noise = static_cast<int>((seed >> 24) % 13) - 6;
      const double a = sx[static_cast<size_t>(x)], c = cx[static_cast<size_t>(x)];
      // The same noise value goes into all three channels, so it changes brightness and not hue.
      // Red stays within 128 +/- 96, that is 32 to 224, and the other two in narrower ranges, so
      // the clamps below are only a guard.
      const double r = 128 + 90 * a * cv + noise, g = 128 + 80 * c * sv + noise, bl = 128 + 70 * (a * c + sv) / 2 + noise;
      p[3 * x] = static_cast<uint8_t>(std::clamp(bl, 0.0, 255.0));
      p[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
      p[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
    }
  }
}

// Raw RGB (red first) for the peer.
bool WriteRaw(TZVBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  std::vector<uint8_t> row(static_cast<size_t>(b.Width()) * 3);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      row[3 * static_cast<size_t>(x)] = p[3 * x + 2];
      row[3 * static_cast<size_t>(x) + 1] = p[3 * x + 1];
      row[3 * static_cast<size_t>(x) + 2] = p[3 * x];
    }
    f.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  // If the file could not be opened, the writes above do nothing and this gives false.
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  ZVInstallResampling();
  TZVBitmap big(6000, 4000, zv24RGB), small(1000, 750, zv24RGB);
  if (big.IsEmpty() || small.IsEmpty()) {
    std::fprintf(stderr, "no memory\n");
    return 1;
  }
  FillPicture(big);
  FillPicture(small);
  if (!WriteRaw(big, dir + "/big.rgb") || !WriteRaw(small, dir + "/small.rgb")) {
    std::fprintf(stderr, "cannot write the input files into %s\n", dir.c_str());
    return 1;
  }
  std::printf("ready\n");
  // A piped stdout is fully buffered, so without the flush the peer could wait for this line
  // indefinitely. It comes after both pictures are written because the peer may then open them.
  std::fflush(stdout);
  // Each call allocates its output, as the peer's resize does.
  std::unique_ptr<TZVBitmap> last;
  auto resample = [&](TZVBitmap& src, int32_t w, int32_t h, TResampleFilter f, int32_t threads) {
    // The size, filter and thread count are copied since those parameters end when resample
    // returns; src refers to a bitmap in main, which outlives the cases.
    return [&, w, h, f, threads] {
      last = std::make_unique<TZVBitmap>(w, h, zv24RGB);
      TZVResampleOptions opt;
      opt.Threads = threads;
      ZVResample(src, *last, f, nullptr, opt);
    };
  };
  // Writes whatever the latest run left in last, so a case must run before its dump; before any
  // run it returns false.
  auto dump = [&](const std::string& path) { return last && WriteRaw(*last, path); };
  // The reductions shrink 6000 x 4000 to a quarter per side, and bicubic enlarges 1000 x 750
  // fourfold. The lanczos cases differ only in thread count, which shows the gain from threading.
  std::vector<bench::TBenchCase> cases = {
      {"fastlinear", resample(big, 1500, 1000, rfFastLinear, 1), dump},
      {"bilinear", resample(big, 1500, 1000, rfBilinear, 1), dump},
      {"lanczos1", resample(big, 1500, 1000, rfLanczos3, 1), dump},
      {"lanczos2", resample(big, 1500, 1000, rfLanczos3, 2), dump},
      {"lanczos4", resample(big, 1500, 1000, rfLanczos3, 4), dump},
      {"bicubic", resample(small, 4000, 3000, rfBicubic, 1), dump},
      {"nearest",
       [&] {
         // Draws the whole picture into 1920 x 1080 with no filter, so a step of one target pixel
         // covers 3.125 source columns.
         last = std::make_unique<TZVBitmap>(1920, 1080, zv24RGB);
         RenderToTZVBitmap(big, *last, nullptr, nullptr, nullptr, 0, 0, 1920, 1080, 0, 0, 6000, 4000, false, false,
                           255, rfNone, true, zvlNormal, 1.0);
       },
       dump},
  };
  // The cases hold references to big, small and last, so serving has to finish before main leaves
  // its scope.
  return bench::Serve(cases);
}

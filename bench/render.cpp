// Benchmark of the resamplers and the nearest-neighbour renderer. Writes its input pictures as
// raw RGB files into the folder given as the first argument (so the peer reads the very same
// pixels) and prints one line "name milliseconds" per case, the best of several runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "image/resample.h"

using namespace zelvaro;

namespace {

// A photo-like picture: smooth gradients, soft shapes and mild noise.
void FillPicture(TZVBitmap& b) {
  uint32_t seed = 12345;
  const int32_t w = b.Width(), h = b.Height();
  std::vector<double> sx(static_cast<size_t>(w)), cx(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) {
    sx[static_cast<size_t>(x)] = std::sin(6.0 * x / w);
    cx[static_cast<size_t>(x)] = std::cos(11.0 * x / w);
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    const double v = static_cast<double>(y) / h, sv = std::sin(4.0 * v), cv = std::cos(7.0 * v);
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) % 13) - 6;
      const double a = sx[static_cast<size_t>(x)], c = cx[static_cast<size_t>(x)];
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
  return static_cast<bool>(f);
}

double BestMs(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  auto want = [&](const char* name) { return only.empty() || only == name; };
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
  TZVBitmap out1(1500, 1000, zv24RGB), out2(4000, 3000, zv24RGB), screen(1920, 1080, zv24RGB);
  TZVResampleOptions one, four;
  one.Threads = 1;
  four.Threads = 4;
  if (want("fastlinear")) std::printf("fastlinear %.3f\n", BestMs(runs, [&] { ZVResample(big, out1, rfFastLinear, nullptr, one); }));
  if (want("lanczos1")) std::printf("lanczos1 %.3f\n", BestMs(runs, [&] { ZVResample(big, out1, rfLanczos3, nullptr, one); }));
  if (want("lanczos4")) std::printf("lanczos4 %.3f\n", BestMs(runs, [&] { ZVResample(big, out1, rfLanczos3, nullptr, four); }));
  if (want("bicubic")) std::printf("bicubic %.3f\n", BestMs(runs, [&] { ZVResample(small, out2, rfBicubic, nullptr, one); }));
  if (want("nearest")) std::printf("nearest %.3f\n", BestMs(runs, [&] {
                RenderToTZVBitmap(big, screen, nullptr, nullptr, nullptr, 0, 0, 1920, 1080, 0, 0, 6000, 4000, false,
                                  false, 255, rfNone, true, zvlNormal, 1.0);
              }));
  return 0;
}

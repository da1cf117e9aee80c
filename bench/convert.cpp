// Times the pixel-format conversions of a large zv24RGB image: to zv8g, to zv1g with
// Floyd-Steinberg and to 256 colours. Usage: bench_convert image.ppm [repeats] [grey|dither|quantize]
// (the last argument runs one conversion only).
// Prints "name seconds" lines (the best of the repeats) and, on stderr, "name md5" of each result
// (pixels and palette), so a faster build can be checked to give the same images.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "image/bitmap.h"
#include "image/convert.h"

using namespace zelvaro;

namespace {

bool ReadPpm(const char* path, TZVBitmap& bmp) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  if (!f || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
  if (!bmp.Allocate(w, h, zv24RGB)) return false;
  std::string row(static_cast<size_t>(w) * 3, '\0');
  for (int y = 0; y < h; ++y) {
    if (!f.read(row.data(), static_cast<std::streamsize>(row.size()))) return false;
    uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {  // PPM is R, G, B; zv24RGB is B, G, R
      d[3 * x] = static_cast<uint8_t>(row[3 * x + 2]);
      d[3 * x + 1] = static_cast<uint8_t>(row[3 * x + 1]);
      d[3 * x + 2] = static_cast<uint8_t>(row[3 * x]);
    }
  }
  return true;
}

double Best(int repeats, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s image.ppm [repeats]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  ZVInstallConversion();
  TZVBitmap src;
  src.SetMinFileSize(int64_t{1} << 40);  // keep the benchmark in memory
  if (!ReadPpm(argv[1], src)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // Each conversion allocates its target, as a conversion into a new image does.
  std::string hash;
  bool keepHash = false;
  auto run = [&](TZVPixelFormat df, TZVDitherMethod dither) {
    TZVBitmap dst;
    dst.SetMinFileSize(int64_t{1} << 40);
    dst.SetDefaultDitherMethod(dither);
    dst.Allocate(src.Width(), src.Height(), df);
    dst.CopyAndConvertFormat(src);
    if (keepHash) hash = dst.GetHash();
  };
  // One untimed run for the hash of the result.
  auto hashOf = [&](TZVPixelFormat df, TZVDitherMethod dither) {
    keepHash = true;
    run(df, dither);
    keepHash = false;
    return hash.c_str();
  };
  const std::string only = argc > 3 ? argv[3] : "";
  const struct {
    const char* name;
    TZVPixelFormat format;
    TZVDitherMethod dither;
  } steps[] = {{"grey", zv8g, zvThreshold}, {"dither", zv1g, zvDithering}, {"quantize", zv8p, zvThreshold}};
  for (const auto& st : steps) {
    if (!only.empty() && only != st.name) continue;
    std::printf("%s %.6f\n", st.name, Best(repeats, [&] { run(st.format, st.dither); }));
    std::fflush(stdout);
    std::fprintf(stderr, "%s %s\n", st.name, hashOf(st.format, st.dither));
  }
  return 0;
}

// The pixel-format conversions of a large zv24RGB image (to zv8g, to zv1g with Floyd-Steinberg,
// to 256 colours) at given thread counts, served to bench/zvbench.py (see bench_serve.h).
// Usage: bench_convert image.ppm
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "image/bitmap.h"
#include "core/settings.h"
#include "image/convert.h"
#include "bench_serve.h"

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

// The picture as raw RGB (red first) for the driver.
bool WriteRgb(TZVBitmap& b, const std::string& path) {
  TZVBitmap rgb;
  rgb.SetMinFileSize(int64_t{1} << 40);
  rgb.Allocate(b.Width(), b.Height(), zv24RGB);
  rgb.CopyAndConvertFormat(b);
  std::ofstream f(path, std::ios::binary);
  std::string row(static_cast<size_t>(b.Width()) * 3, '\0');
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const uint8_t* p = rgb.Scanline(y);
    for (int32_t x = 0; x < rgb.Width(); ++x) {
      row[3 * x] = static_cast<char>(p[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(p[3 * x]);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s image.ppm\n", argv[0]);
    return 2;
  }
  ZVInstallConversion();
  TZVBitmap src;
  src.SetMinFileSize(int64_t{1} << 40);  // keep the benchmark in memory
  if (!ReadPpm(argv[1], src)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // Pillow's convert('L') weighs 299/587/114 per mille; the nearest whole per cents keep the
  // comparison like for like (the library's default is 21/71/8).
  ProcessSettings().SetRedToGrayCoef(30);
  ProcessSettings().SetGreenToGrayCoef(59);
  ProcessSettings().SetBlueToGrayCoef(11);
  std::printf("ready\n");
  std::fflush(stdout);
  // Each conversion allocates its target, as a conversion into a new image does.
  std::unique_ptr<TZVBitmap> last;
  auto conversion = [&](TZVPixelFormat df, TZVDitherMethod dither, int32_t threads) {
    return [&, df, dither, threads] {
      ProcessSettings().SetImageProcMaxThreads(threads);
      last = std::make_unique<TZVBitmap>();
      last->SetMinFileSize(int64_t{1} << 40);
      last->SetDefaultDitherMethod(dither);
      last->Allocate(src.Width(), src.Height(), df);
      last->CopyAndConvertFormat(src);
    };
  };
  auto dump = [&](const std::string& path) { return last && WriteRgb(*last, path); };
  std::vector<bench::TBenchCase> cases = {
      {"grey1", conversion(zv8g, zvThreshold, 1), dump},
      {"grey2", conversion(zv8g, zvThreshold, 2), dump},
      {"grey4", conversion(zv8g, zvThreshold, 4), dump},
      {"dither1", conversion(zv1g, zvDithering, 1), dump},
      {"quantize1", conversion(zv8p, zvThreshold, 1), dump},
      {"quantize4", conversion(zv8p, zvThreshold, 4), dump},
  };
  return bench::Serve(cases);
}

// Fill and raw save/load of a 6000 x 4000 zv24RGB image, served to bench/zvbench.py (see
// bench_serve.h); bench/bitmap_fill.sh runs numpy and Pillow on the same sizes.
//
//   bench_bitmap_fill <scratch folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "core/stream.h"
#include "image/bitmap.h"
#include "bench_serve.h"

using namespace zelvaro;

namespace {

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scratch folder>\n", argv[0]);
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/raw.bin";
  const int32_t w = 6000, h = 4000;
  const TColor color = RGBColor(0x33, 0x66, 0x99);
  TZVBitmap img;
  img.SetMinFileSize(int64_t{1} << 40);  // keep it in memory whatever the machine
  if (!img.Allocate(w, h, zv24RGB)) return 1;
  std::unique_ptr<TZVBitmap> made;
  // The first row of an image as raw RGB (red first), to check the fill.
  auto dumpRow = [&](TZVBitmap& b, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint8_t* p = b.Scanline(0);
    for (int32_t x = 0; x < b.Width(); ++x) {
      const uint8_t rgb[3] = {p[3 * x + 2], p[3 * x + 1], p[3 * x]};
      std::fwrite(rgb, 1, 3, f);
    }
    return std::fclose(f) == 0;
  };
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<bench::TBenchCase> cases = {
      // A new image filled with a colour (the peer allocates and fills too).
      {"allocfill",
       [&] {
         made = std::make_unique<TZVBitmap>();
         made->SetMinFileSize(int64_t{1} << 40);
         if (!made->Allocate(w, h, zv24RGB, static_cast<double>(color))) std::abort();
       },
       [&](const std::string& path) { return made && dumpRow(*made, path); }},
      // Fill of an existing image (a[...] = colour).
      {"fill", [&] { img.Fill(static_cast<double>(color)); }, [&](const std::string& path) { return dumpRow(img, path); }},
      {"save",
       [&] {
         TZVFileStream s(file, fmCreate);
         if (img.SaveRawToStream(s) != img.CalcRawSize()) std::abort();
       }},
      {"load",
       [&] {
         TZVFileStream s(file, fmOpenRead);
         TZVBitmap b;
         b.SetMinFileSize(int64_t{1} << 40);
         if (!b.LoadRawFromStream(s) || b.Width() != w) std::abort();
       }},
  };
  const int rc = bench::Serve(cases);
  std::remove(file.c_str());
  return rc;
}

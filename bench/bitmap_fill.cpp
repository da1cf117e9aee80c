// Fill and raw save/load of a 6000 x 4000 zv24RGB image. Prints the best time of each step in
// seconds ("name seconds" per line); bench/bitmap_fill.sh runs numpy on the same sizes.
//
//   bench_bitmap_fill <scratch folder> [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/stream.h"
#include "image/bitmap.h"

using namespace zelvaro;

namespace {

double Best(int repeats, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scratch folder> [repeats]\n", argv[0]);
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/raw.bin";
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int32_t w = 6000, h = 4000;
  const TColor color = RGBColor(0x33, 0x66, 0x99);

  // A new image filled with a colour (np.full allocates and fills too).
  double allocFill = Best(repeats, [&] {
    TZVBitmap b;
    if (!b.Allocate(w, h, zv24RGB, static_cast<double>(color))) std::abort();
  });
  TZVBitmap img;
  img.SetMinFileSize(int64_t{1} << 40);  // keep it in memory whatever the machine
  if (!img.Allocate(w, h, zv24RGB)) return 1;
  // Fill of an existing image (a[...] = colour).
  double fill = Best(repeats, [&] { img.Fill(static_cast<double>(color)); });

  double save = Best(repeats, [&] {
    TZVFileStream s(file, fmCreate);
    if (img.SaveRawToStream(s) != img.CalcRawSize()) std::abort();
  });
  double load = Best(repeats, [&] {
    TZVFileStream s(file, fmOpenRead);
    TZVBitmap b;
    b.SetMinFileSize(int64_t{1} << 40);
    if (!b.LoadRawFromStream(s) || b.Width() != w) std::abort();
  });
  std::printf("allocfill %.6f\nfill %.6f\nsave %.6f\nload %.6f\n", allocFill, fill, save, load);
  std::remove(file.c_str());
  return 0;
}

// Times the BMP codec on one file: reading it into a new image and writing that image to a new
// file. Usage: bench_bmp in.bmp out.bmp [repeats]
// Prints "read seconds" and "write seconds" (the best of the repeats).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/bmp/bmp.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

double Best(int repeats, const std::function<bool()>& f) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f()) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s in.bmp out.bmp [repeats]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  TZVBitmap image;
  image.SetMinFileSize(int64_t{1} << 40);  // keep the benchmark in memory
  TIOParams params;
  // New pixel memory each time (the previous image is dropped first, as Pillow's loop does),
  // read from the file opened anew.
  const double read = Best(repeats, [&] {
    image.FreeImage();
    auto file = TZVFileStream::Open(argv[1], fmOpenRead);
    if (!file) return false;
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    std::unique_ptr<TZVMask> mask;
    return ReadBMPStream(*file, &image, TZVBMPReadOptions(), mask, params, rec);
  });
  const double write = Best(repeats, [&] {
    auto file = TZVFileStream::Open(argv[2], fmCreate);
    if (!file) return false;
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    return WriteBMPStream(*file, image, params, false, rec) && file->Flush();
  });
  if (read < 0 || write < 0) {
    std::fprintf(stderr, "bench_bmp: reading or writing failed\n");
    return 1;
  }
  std::printf("read %.6f\nwrite %.6f\n", read, write);
  return 0;
}

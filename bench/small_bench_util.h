// Shared by the PNM, TGA and PCX read benchmarks: runs a reader ROUNDS times on a file, each time
// into a new in-memory image, and prints "seconds digest" per round. The digest is the MD5 of the
// decoded pixels as R, G, B bytes (top row first), first 16 hex digits, the same the Python peer
// prints, so the script can tell whether both sides produced the same pixels.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/md5.h"
#include "io/params.h"
#include "io/progress.h"

namespace zelvaro::bench {

inline std::string RGBDigest(TZVBitmap& img) {
  TZVBitmap copy;
  TZVBitmap* src = &img;
  if (img.PixelFormat() != zv24RGB) {
    copy.Allocate(img.Width(), img.Height(), zv24RGB);
    copy.CopyAndConvertFormat(img);
    src = &copy;
  }
  TZVMD5 md5;
  std::vector<uint8_t> row(static_cast<size_t>(src->Width()) * 3);
  for (int32_t y = 0; y < src->Height(); ++y) {
    const uint8_t* r = src->Scanline(y);
    for (int32_t x = 0; x < src->Width(); ++x) {
      row[3 * static_cast<size_t>(x)] = r[3 * x + 2];
      row[3 * static_cast<size_t>(x) + 1] = r[3 * x + 1];
      row[3 * static_cast<size_t>(x) + 2] = r[3 * x];
    }
    md5.Update(row.data(), row.size());
  }
  return md5.FinalHex().substr(0, 16);
}

using TBenchReader = std::function<bool(TZVStream&, TZVBitmap&, TIOParams&, TProgressRec&)>;

inline int RunReadBench(int argc, char** argv, const char* name, const TBenchReader& read) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", name);
    return 2;
  }
  ZVInstallConversion();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  for (int i = 0; i < rounds; ++i) {
    TZVBitmap image;
    image.SetMinFileSize(int64_t{1} << 40);  // in memory, as Pillow's image is
    TIOParams params;
    const auto t0 = std::chrono::steady_clock::now();
    auto file = TZVFileStream::Open(argv[1], fmOpenRead);
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    if (!file || !read(*file, image, params, rec)) {
      std::fprintf(stderr, "%s: cannot read %s\n", name, argv[1]);
      return 1;
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f %s\n", t, RGBDigest(image).c_str());
  }
  return 0;
}

}  // namespace zelvaro::bench

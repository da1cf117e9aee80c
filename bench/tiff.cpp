// Times the TIFF reader, and shows that a very large page loads into a file-backed image with
// little memory.
//
//   bench_tiff decode FILE REPEATS [THREADS]  read FILE into a new image REPEATS times; prints
//                                             one "seconds" line per read
//   bench_tiff dump FILE OUT                  write the decoded pixels as R, G, B bytes
//   bench_tiff make-big FILE WIDTH HEIGHT     write a BigTIFF of WIDTH x HEIGHT RGB8 pixels
//                                             (Deflate strips of a gradient), row by row
//   bench_tiff load-big FILE                  read it into a file-backed image; prints the peak
//                                             resident memory and checks a few pixels
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/tiff/tiff.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

bool Read(const char* path, TZVBitmap& image, TIOParams& params) {
  auto file = TZVFileStream::Open(path, fmOpenRead);
  if (!file) return false;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TZVCodecStatus status;
  rec.Status = &status;
  ReadTIFFImage(*file, &image, params, rec, false);
  if (abort.load()) std::fprintf(stderr, "bench_tiff: %s\n", status.ErrorText().c_str());
  return !abort.load();
}

int Decode(const char* path, int repeats, int threads) {
  if (threads > 0) ProcessSettings().SetImageProcMaxThreads(threads);
  for (int i = 0; i < repeats; ++i) {
    // A new image each time, read from the file opened anew (as Pillow's loop does).
    const auto t0 = std::chrono::steady_clock::now();
    TZVBitmap image;
    image.SetMinFileSize(int64_t{1} << 40);
    TIOParams params;
    if (!Read(path, image, params)) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f\n", s);
  }
  return 0;
}

int Dump(const char* path, const char* out) {
  TZVBitmap image;
  image.SetMinFileSize(int64_t{1} << 40);
  TIOParams params;
  if (!Read(path, image, params) || image.PixelFormat() != zv24RGB) return 1;
  std::FILE* f = std::fopen(out, "wb");
  if (!f) return 1;
  std::vector<uint8_t> row(static_cast<size_t>(image.Width()) * 3);
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* s = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[3 * static_cast<size_t>(x)] = s[3 * x + 2];
      row[3 * static_cast<size_t>(x) + 1] = s[3 * x + 1];
      row[3 * static_cast<size_t>(x) + 2] = s[3 * x];
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return 0;
}

// The gradient of the big page: R = x, G = y, B = x + y (each modulo 256).
inline void BigPixel(int64_t x, int64_t y, uint8_t* p) {
  p[0] = static_cast<uint8_t>(x);
  p[1] = static_cast<uint8_t>(y);
  p[2] = static_cast<uint8_t>(x + y);
}

void Put(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int MakeBig(const char* path, int64_t w, int64_t h) {
  constexpr int64_t kRows = 64;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::vector<uint8_t> head;
  head.insert(head.end(), {'I', 'I'});
  Put(head, 43, 2);
  Put(head, 8, 2);
  Put(head, 0, 2);
  Put(head, 0, 8);  // first IFD offset, written at the end
  std::fwrite(head.data(), 1, head.size(), f);
  uint64_t pos = head.size();
  std::vector<uint64_t> offsets, counts;
  std::vector<uint8_t> strip(static_cast<size_t>(w * 3 * kRows));
  std::vector<uint8_t> z(compressBound(static_cast<uLong>(strip.size())));
  for (int64_t y0 = 0; y0 < h; y0 += kRows) {
    const int64_t rows = std::min(kRows, h - y0);
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t x = 0; x < w; ++x) BigPixel(x, y0 + r, strip.data() + (r * w + x) * 3);
    uLongf zn = z.size();
    if (compress2(z.data(), &zn, strip.data(), static_cast<uLong>(rows * w * 3), 1) != Z_OK) return 1;
    std::fwrite(z.data(), 1, zn, f);
    offsets.push_back(pos);
    counts.push_back(zn);
    pos += zn;
  }
  // Arrays, then the IFD.
  const uint64_t offArray = pos;
  std::vector<uint8_t> tail;
  for (uint64_t o : offsets) Put(tail, o, 8);
  const uint64_t cntArray = pos + tail.size();
  for (uint64_t c : counts) Put(tail, c, 8);
  // Three SHORT values fit the 8-byte value field of a BigTIFF entry.
  const uint64_t bpsInline = 8 | (uint64_t{8} << 16) | (uint64_t{8} << 32);
  const uint64_t ifd = pos + tail.size();
  struct E {
    uint16_t tag, type;
    uint64_t count, value;
  };
  const E entries[] = {{256, 16, 1, static_cast<uint64_t>(w)}, {257, 16, 1, static_cast<uint64_t>(h)}, {258, 3, 3, bpsInline},
                       {259, 3, 1, 8},    {262, 3, 1, 2},   {273, 16, offsets.size(), offArray},
                       {277, 3, 1, 3},    {278, 16, 1, kRows}, {279, 16, counts.size(), cntArray}};
  Put(tail, sizeof entries / sizeof entries[0], 8);
  for (const E& e : entries) {
    Put(tail, e.tag, 2);
    Put(tail, e.type, 2);
    Put(tail, e.count, 8);
    Put(tail, e.value, 8);
  }
  Put(tail, 0, 8);
  std::fwrite(tail.data(), 1, tail.size(), f);
  std::fseek(f, 8, SEEK_SET);
  std::vector<uint8_t> first;
  Put(first, ifd, 8);
  std::fwrite(first.data(), 1, 8, f);
  return std::fclose(f) == 0 ? 0 : 1;
}

int LoadBig(const char* path) {
  TZVBitmap image;
  image.SetMinFileSize(64 << 20);  // anything above 64 MiB lives in a temporary file
  TIOParams params;
  const auto t0 = std::chrono::steady_clock::now();
  if (!Read(path, image, params)) return 1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  bool good = image.Location() == zvFile;
  for (int64_t y : {int64_t{0}, int64_t{image.Height() / 2}, int64_t{image.Height() - 1}}) {
    const uint8_t* r = image.Scanline(static_cast<int32_t>(y));
    for (int64_t x : {int64_t{0}, int64_t{777}, int64_t{image.Width() - 1}}) {
      uint8_t e[3];
      BigPixel(x, y, e);
      good = good && r && r[3 * x] == e[2] && r[3 * x + 1] == e[1] && r[3 * x + 2] == e[0];
    }
  }
  std::printf("big %dx%d file-backed=%s seconds=%.2f peak_rss_mib=%.0f pixels=%s\n", image.Width(), image.Height(),
              image.Location() == zvFile ? "yes" : "no", s, ru.ru_maxrss / 1024.0, good ? "ok" : "WRONG");
  return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "decode" && argc >= 4) return Decode(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
  if (cmd == "dump" && argc >= 4) return Dump(argv[2], argv[3]);
  if (cmd == "make-big" && argc >= 5) return MakeBig(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
  if (cmd == "load-big" && argc >= 3) return LoadBig(argv[2]);
  std::fprintf(stderr, "usage: %s decode FILE REPEATS [THREADS] | dump FILE OUT | make-big FILE W H | load-big FILE\n",
               argv[0]);
  return 2;
}

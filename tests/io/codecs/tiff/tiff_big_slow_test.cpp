// A 20000 x 20000 RGB BigTIFF (Deflate strips) loads into a file-backed image with a peak
// resident memory far below the 1.2 GB of its pixels. The load runs in a child process so that
// its peak is its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "support/paths.h"
#include "tiff_builder.h"
#include "tiff_encoders.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Writes a synthetic BigTIFF to scratch storage, has a forked child decode it, and checks both the
// pixels and the memory used. Pixel is the shared rule: the writer fills strips from it and the
// child recomputes expected samples from it, so no reference image is kept. The child sends one
// long through a pipe, its peak resident size or 0 on failure, and the parent asserts on that
// number.
constexpr int64_t kSide = 20000;
constexpr int64_t kRows = 64;

inline void Pixel(int64_t x, int64_t y, uint8_t* p) {
  p[0] = static_cast<uint8_t>(x);
  p[1] = static_cast<uint8_t>(y);
  p[2] = static_cast<uint8_t>(x + y);
}

// Appends the low n bytes of v, least significant first, to match the 'II' byte-order mark; 43 in
// 2 bytes becomes 2B 00.
void Put(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes the page strip by strip (a few MiB of memory), IFD last.
bool WriteBig(const fs::path& path) {
  std::ofstream f(path, std::ios::binary);
  std::vector<uint8_t> head = {'I', 'I'};
  Put(head, 43, 2);
  Put(head, 8, 2);
  Put(head, 0, 2);
  // Placeholder for the IFD offset at byte 8, patched once the strips' compressed sizes are known.
  Put(head, 0, 8);
  f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  uint64_t pos = head.size();
  std::vector<uint64_t> offsets, counts;
  std::vector<uint8_t> strip(static_cast<size_t>(kSide * 3 * kRows));
  for (int64_t y0 = 0; y0 < kSide; y0 += kRows) {
    const int64_t rows = std::min(kRows, kSide - y0);
    // 20000 is not a multiple of 64: strip 313 starts at row 19968 and holds just 32 rows.
    strip.resize(static_cast<size_t>(rows * kSide * 3));
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t x = 0; x < kSide; ++x) Pixel(x, y0 + r, strip.data() + (r * kSide + x) * 3);
    const std::vector<uint8_t> z = DeflateEncode(strip, 1);
    if (z.empty()) return false;
    f.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    offsets.push_back(pos);
    counts.push_back(z.size());
    pos += z.size();
  }
  std::vector<uint8_t> tail;
  const uint64_t offArray = pos;
  for (uint64_t o : offsets) Put(tail, o, 8);
  const uint64_t cntArray = pos + tail.size();
  for (uint64_t c : counts) Put(tail, c, 8);
  const uint64_t ifd = pos + tail.size();
  struct E {
    uint16_t tag, type;
    uint64_t count, value;
  };
  // Tags must ascend. The three 16-bit depths take 6 bytes, so they sit packed inside the 8-byte
  // value field, while the 313-entry offset and count arrays are too big and are referenced by
  // file position.
  const E entries[] = {{256, 16, 1, kSide}, {257, 16, 1, kSide}, {258, 3, 3, 8 | (8u << 16) | (uint64_t{8} << 32)},
                       {259, 3, 1, 8}, {262, 3, 1, 2}, {273, 16, offsets.size(), offArray},
                       {277, 3, 1, 3}, {278, 16, 1, kRows}, {279, 16, counts.size(), cntArray}};
  Put(tail, sizeof entries / sizeof entries[0], 8);
  for (const E& e : entries) {
    Put(tail, e.tag, 2);
    Put(tail, e.type, 2);
    Put(tail, e.count, 8);
    Put(tail, e.value, 8);
  }
  Put(tail, 0, 8);
  f.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  f.seekp(8);
  std::vector<uint8_t> first;
  Put(first, ifd, 8);
  f.write(reinterpret_cast<const char*>(first.data()), 8);
  return static_cast<bool>(f);
}

}  // namespace

TEST(TiffBig, TwentyThousandSquareLoadsFileBackedBelowOneGigabyte) {
  const fs::path file = ScratchDir() / "big.tif";
  ASSERT_TRUE(WriteBig(file));
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: load, check a few pixels, report the peak resident memory in KiB (0: failure).
    close(pipefd[0]);
    long result = 0;
    {
      auto f = TZVFileStream::Open(file.string(), fmOpenRead);
      TZVBitmap image;
      image.SetMinFileSize(64 << 20);
      TIOParams params;
      TZVAbortFlag abort{false};
      TProgressRec rec;
      InitProgressNoEvent(&abort, true, rec);
      if (f) ReadTIFFImage(*f, &image, params, rec, false);
      bool good = f && !abort.load() && image.Width() == kSide && image.Height() == kSide && image.Location() == zvFile;
      for (int64_t y : {int64_t{0}, kSide / 2 + 3, kSide - 1}) {
        const uint8_t* r = good ? image.Scanline(static_cast<int32_t>(y)) : nullptr;
        for (int64_t x : {int64_t{0}, int64_t{12345}, kSide - 1}) {
          uint8_t e[3];
          Pixel(x, y, e);
          // Rows are stored B, G, R, hence the reversed indices. At x = 12345, y = 10003 the bytes
          // are 76, 19, 57.
          good = good && r && r[3 * x] == e[2] && r[3 * x + 1] == e[1] && r[3 * x + 2] == e[0];
        }
      }
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      result = good ? ru.ru_maxrss : 0;
    }
    const ssize_t n = write(pipefd[1], &result, sizeof result);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(n == sizeof result ? 0 : 1);
  }
  // While the parent holds a write end, read could not see end of file, and a child that died
  // early would hang the test.
  close(pipefd[1]);
  long peakKiB = 0;
  const ssize_t n = read(pipefd[0], &peakKiB, sizeof peakKiB);
  close(pipefd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof peakKiB));
  ASSERT_GT(peakKiB, 0) << "the load failed or gave wrong pixels";
  std::printf("[ big ] 20000 x 20000 RGB, peak resident %.0f MiB\n", peakKiB / 1024.0);
  // The limit is 1 GiB in KiB, 1048576; the pixels alone are 1171875 KiB, so a fully resident
  // image fails.
  EXPECT_LT(peakKiB, 1024 * 1024);
}

// Files that end early give the rows they hold, the rest black, with a truncation warning; only
// a declared size far beyond the data fails, and sizes whose product does not fit in 64 bits
// fail cleanly.
#include <gtest/gtest.h>

#include "io/codecs/bmp/bmp.h"
#include "io/codecs/bmp/bmp_fixtures.h"
#include "io/codecs/kit/image_limits.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// 5 x 6 images whose image row y has every pixel of value 10 + 30 y (through the table for
// palette files), cut after `rowsKept` stored rows.
struct TCase {
  const char* name;
  uint16_t bitCount;
  bool topDown;
};

TRGB Grey(int v) { return CreateRGB(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)); }

std::vector<uint8_t> RowOf(uint16_t bits, int y, int width) {
  const uint8_t v = static_cast<uint8_t>(10 + 30 * y);
  std::vector<uint8_t> row;
  for (int x = 0; x < width; ++x) {
    switch (bits) {
      case 8: row.push_back(static_cast<uint8_t>(y + 1)); break;  // index y + 1
      case 24: row.insert(row.end(), {v, v, v}); break;
      case 32: row.insert(row.end(), {v, v, v, 255}); break;
    }
  }
  if (bits == 4) {
    for (int x = 0; x < width; x += 2) row.push_back(static_cast<uint8_t>(((y + 1) << 4) | (x + 1 < width ? y + 1 : 0)));
  }
  return row;
}

}  // namespace

TEST(BmpTruncation, RowsThereAreKeptTheRestIsBlack) {
  const int w = 5, h = 6;
  const TCase cases[] = {{"4 bits", 4, false}, {"8 bits", 8, false}, {"24 bits", 24, false},
                         {"24 bits top-down", 24, true}, {"32 bits", 32, false}, {"8 bits top-down", 8, true}};
  for (const TCase& c : cases) {
    TBmpSpec s;
    s.width = w;
    s.height = c.topDown ? -h : h;
    s.bitCount = c.bitCount;
    if (c.bitCount <= 8) {
      s.table.push_back(Grey(0));
      for (int y = 0; y < h; ++y) s.table.push_back(Grey(10 + 30 * y));
      s.colorsUsed = static_cast<uint32_t>(s.table.size());
    }
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < h; ++y) rows.push_back(RowOf(c.bitCount, y, w));
    s.pixels = StoreRows(rows, c.topDown);
    const std::vector<uint8_t> full = BuildBmp(s);
    const size_t rowLen = s.pixels.size() / h;
    for (int kept = 0; kept < h; ++kept) {
      SCOPED_TRACE(std::string(c.name) + ", rows kept " + std::to_string(kept));
      std::vector<uint8_t> cut(full.begin(), full.end() - static_cast<std::ptrdiff_t>((h - kept) * rowLen));
      TZVBitmap b;
      TIOParams p;
      const TBmpRead r = ReadBmp(cut, b, p);
      ASSERT_TRUE(r.ok);
      EXPECT_FALSE(r.aborted);
      EXPECT_FALSE(r.status.Failed());
      EXPECT_EQ(r.status.WarningText(), "truncated data: " + std::to_string(kept) + " of 6 rows");
      ASSERT_EQ(b.Width(), w);
      ASSERT_EQ(b.Height(), h);
      for (int k = 0; k < h; ++k) {
        const int y = c.topDown ? k : h - 1 - k;
        const TRGB want = k < kept ? Grey(10 + 30 * y) : Grey(0);
        EXPECT_EQ(b.Pixels_zv24RGB(0, y), want) << "row " << y;
        EXPECT_EQ(b.Pixels_zv24RGB(w - 1, y), want) << "row " << y;
      }
    }
  }
}

TEST(BmpTruncation, ACompleteFileHasNoWarning) {
  TBmpSpec s;
  s.width = 2;
  s.height = 2;
  s.pixels = StoreRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
  TZVBitmap b;
  TIOParams p;
  const TBmpRead r = ReadBmp(BuildBmp(s), b, p);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.status.Warnings.empty());
}

TEST(BmpTruncation, DeclaredSizesFarBeyondTheDataFailBeforeAllocating) {
  const int64_t saved = ZVMaxImagePixels();
  ZVSetMaxImagePixels(0);  // no pixel limit: the declared bytes decide
  struct {
    const char* name;
    int32_t width, height;
    uint16_t bits;
  } cases[] = {
      // 2^31 - 1 in both directions: the stored size (about 2^64 bytes) does not fit in 64 bits.
      {"sides near 2^31, 32 bits", 0x7FFFFFFF, 0x7FFFFFFF, 32},
      {"sides near 2^31 top-down", 0x7FFFFFFF, -0x7FFFFFFF, 24},
      {"100000 x 100000, 24 bits", 100000, 100000, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBmpSpec s;
    s.width = c.width;
    s.height = c.height;
    s.bitCount = c.bits;
    s.pixels.assign(64, 0x80);
    TRecordingHeap heap;
    TZVBitmap b;
    TIOParams p;
    const TBmpRead r = ReadBmp(BuildBmp(s), b, p);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.status.Error.Code, zveTooLarge);
    EXPECT_LT(heap.largest, size_t{1} << 20);
    EXPECT_TRUE(b.IsEmpty());
  }
  ZVSetMaxImagePixels(saved);
  // With the default limit the same sides are refused by the pixel limit.
  TBmpSpec s;
  s.width = 0x7FFFFFFF;
  s.height = 0x7FFFFFFF;
  s.bitCount = 32;
  TZVBitmap b;
  TIOParams p;
  const TBmpRead r = ReadBmp(BuildBmp(s), b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status.Error.Code, zveTooLarge);
}

TEST(BmpTruncation, UnsupportedVariantsSayWhich) {
  struct {
    uint32_t headerSize, compression;
    uint16_t bits;
    const char* text;
  } cases[] = {
      {40, 4, 0, "unsupported variant: JPEG compression"},
      {40, 5, 0, "unsupported variant: PNG compression"},
      {64, 4, 24, "unsupported variant: RLE24 compression"},
      {64, 3, 1, "unsupported variant: Huffman compression"},
      {40, 0, 64, "unsupported variant: 64 bits per pixel"},
      {40, 1, 4, "unsupported variant: RLE8 with 4 bits per pixel"},
      {40, 6, 32, "unsupported variant: compression 6"},
  };
  for (const auto& c : cases) {
    TBmpSpec s;
    s.headerSize = c.headerSize;
    s.width = 2;
    s.height = 2;
    s.bitCount = c.bits;
    s.compression = c.compression;
    s.pixels.assign(32, 0);
    TZVBitmap b;
    TIOParams p;
    const TBmpRead r = ReadBmp(BuildBmp(s), b, p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status.ErrorText(), c.text);
  }
}

TEST(BmpTruncation, ATinyFileCannotAllocateFarBeyondWhatItBacks) {
  // 1 bit, 32768 x 16384: 64 MiB of stored rows (within the declared-data slack) from a file of
  // a few hundred bytes. Decoded to black and white it costs those 64 MiB and loads truncated;
  // with a coloured table it would be decoded to 24 bits (1.5 GiB) and is refused.
  for (bool coloured : {false, true}) {
    SCOPED_TRACE(coloured ? "coloured table" : "black and white");
    TBmpSpec s;
    s.width = 32768;
    s.height = 16384;
    s.bitCount = 1;
    s.table = coloured ? std::vector<TRGB>{Grey(10), Grey(200)} : std::vector<TRGB>{Grey(0), Grey(255)};
    s.colorsUsed = 2;
    s.pixels.assign(256, 0xAA);
    TRecordingHeap heap;
    TZVBitmap b;
    TIOParams p;
    const TBmpRead r = ReadBmp(BuildBmp(s), b, p);
    EXPECT_EQ(r.ok, !coloured);
    if (coloured) {
      EXPECT_EQ(r.status.Error.Code, zveTooLarge);
      EXPECT_LT(heap.largest, size_t{1} << 20);
    } else {
      EXPECT_TRUE(r.status.HasWarning(zveTruncated));
      EXPECT_LE(heap.largest, size_t{65} << 20);
    }
  }
}

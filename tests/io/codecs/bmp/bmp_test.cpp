// The BMP reader on hand-built files: header versions, bit depths, masks, RLE, alpha, the
// parameters it fills and the files it must refuse. Expected pixels are worked out from the
// bytes written, not taken from the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "io/codecs/bmp/bmp_fixtures.h"
#include "io/registry.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// Checks the BMP reader by building files in memory, reading them back and comparing pixels,
// parameters and status. The usual path is a TBmpSpec, filled by hand or by a spec helper, then
// BuildBmp, which turns it into file bytes, then ReadBmp, which fills a bitmap and TIOParams and
// returns ok, aborted, mask and status. Two tests call ReadBMPStream directly to stop a read from
// a progress callback, and one goes through the registered format entry. Specs list rows top first
// and StoreRows puts them into stored order, so a negative height needs its topDown argument.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return CreateRGB(r, g, b); }

// 2 x 2, 24 bits: top row (1,2,3) (4,5,6), bottom row (7,8,9) (10,11,12) as r, g, b.
TBmpSpec Rgb24Spec(uint32_t headerSize) {
  TBmpSpec s;
  s.headerSize = headerSize;
  s.width = 2;
  s.height = 2;
  s.bitCount = 24;
  // Each pixel is stored blue, green, red, so the bytes 3, 2, 1 must read back as Rgb(1, 2, 3).
  // All twelve values differ, so a swapped channel, column or row shows up.
  s.pixels = StoreRows({{3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}});
  return s;
}

// A failed ASSERT here leaves only this function, and the calling test goes on. The format and
// size are checked first so that the pixel reads below stay inside the image.
void ExpectRgb24Pixels(TZVBitmap& b) {
  ASSERT_EQ(b.PixelFormat(), zv24RGB);
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(1, 2, 3));
  EXPECT_EQ(b.Pixels_zv24RGB(1, 0), Rgb(4, 5, 6));
  EXPECT_EQ(b.Pixels_zv24RGB(0, 1), Rgb(7, 8, 9));
  EXPECT_EQ(b.Pixels_zv24RGB(1, 1), Rgb(10, 11, 12));
}

std::vector<TRGB> Table16() {
  std::vector<TRGB> t;
  // Entry i is (16i, 255 - 16i, i), for example (240, 15, 15) for 15. No entry is black, so a
  // black pixel can only come from an index outside the table.
  for (int i = 0; i < 16; ++i) t.push_back(Rgb(static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), static_cast<uint8_t>(i)));
  return t;
}

}  // namespace

TEST(BmpRead, EveryHeaderSizeReadsTheSamePixelsAndSetsItsVersion) {
  struct TCase {
    uint32_t size;
    TIOBMPVersion version;
  };
  // Sizes 16, 52 and 200 have no version value of their own and report ioBMP_BM, but their pixels
  // must decode like the others.
  for (const TCase c : {TCase{12, ioBMP_BMOS2V1}, TCase{16, ioBMP_BM}, TCase{40, ioBMP_BM3}, TCase{52, ioBMP_BM},
                        TCase{56, ioBMP_V3}, TCase{64, ioBMP_BMOS2V2}, TCase{108, ioBMP_V4}, TCase{124, ioBMP_V5},
                        TCase{200, ioBMP_BM}}) {
    SCOPED_TRACE(c.size);
    TZVBitmap b;
    TIOParams p;
    auto r = ReadBmp(BuildBmp(Rgb24Spec(c.size)), b, p);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.aborted);
    ExpectRgb24Pixels(b);
    EXPECT_EQ(p.BMP_Version(), c.version);
    EXPECT_EQ(p.BMP_Compression(), ioBMP_UNCOMPRESSED);
    EXPECT_EQ(p.Width(), 2);
    EXPECT_EQ(p.Height(), 2);
    EXPECT_EQ(p.OriginalWidth(), 2);
    EXPECT_EQ(p.OriginalHeight(), 2);
    // Bits are counted per channel here: 24 bits per pixel are 3 samples of 8.
    EXPECT_EQ(p.BitsPerSample(), 8);
    EXPECT_EQ(p.SamplesPerPixel(), 3);
    EXPECT_EQ(p.ImageCount(), 1);
  }
}

TEST(BmpRead, TopDownRowsPutTheFirstStoredRowAtTheTop) {
  TBmpSpec s = Rgb24Spec(40);
  // The sign of the height only gives the row order: the file declares -2, while the parameters
  // must report 2.
  s.height = -2;
  s.pixels = StoreRows({{3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}}, /*topDown=*/true);
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  ExpectRgb24Pixels(b);
  EXPECT_EQ(p.Height(), 2);
}

TEST(BmpRead, ResolutionFromPixelsPerMetre) {
  TBmpSpec s = Rgb24Spec(40);
  s.ppmX = 3780;   // 3780 / 100 * 2.54 = 96.012
  s.ppmY = 11811;  // 299.9994
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  EXPECT_EQ(p.DpiX(), 96);
  // 299.9994 has to become 300, so the conversion must round; cutting off the fraction would give
  // 299.
  EXPECT_EQ(p.DpiY(), 300);
  // Negative or missing densities become the defaults, not the previous file's values.
  s.ppmX = -500;
  s.ppmY = 0;
  // The same p is read into again on purpose: it still holds 96 and 300, which would stay visible
  // if the reader left the fields alone.
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  TIOParams fresh;
  EXPECT_EQ(p.DpiX(), fresh.DpiX());
  EXPECT_EQ(p.DpiY(), fresh.DpiY());
}

TEST(BmpRead, OneBitTables) {
  // 10 x 2: top row bits 1010101010, bottom row 1100110011.
  TBmpSpec s;
  s.width = 10;
  s.height = 2;
  s.bitCount = 1;
  // Ten pixels need two bytes per row, with the leftmost pixel in the highest bit: 0xAA gives the
  // first eight, and the top two bits of 0x80 give the last two. The width is not a multiple of 8,
  // so the step into a partly used byte is covered.
  s.pixels = StoreRows({{0xAA, 0x80}, {0xCC, 0xC0}});
  const bool top[10] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  const bool bottom[10] = {1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  struct TCase {
    TRGB c0, c1;
    bool native;
    TZVPixelFormat format;
    // True when the bitmap must hold the opposite of the stored bits. With a white, black table a
    // stored 1 means black, which zv1g keeps as 0.
    bool inverted;
  };
  const TRGB black = Rgb(0, 0, 0), white = Rgb(255, 255, 255), red = Rgb(255, 0, 0), blue = Rgb(0, 0, 255);
  // A black and white table stays at 1 bit in either order, and a coloured one is expanded to 24
  // bits. With the native format the coloured file also stays at 1 bit, holding the stored indices
  // unchanged.
  for (const TCase c : {TCase{black, white, false, zv1g, false}, TCase{white, black, false, zv1g, true},
                        TCase{red, blue, false, zv24RGB, false}, TCase{red, blue, true, zv1g, false}}) {
    // The int casts make the channels print as numbers; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << int(c.c0.r) << "," << int(c.c1.b) << " native " << c.native);
    s.table = {c.c0, c.c1};
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(c.native);
    ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
    ASSERT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(p.BitsPerSample(), 1);
    EXPECT_EQ(p.SamplesPerPixel(), 1);
    ASSERT_EQ(p.ColorMapCount(), 2);
    // The colour map keeps the order of the file, even where the bits of the image were inverted.
    EXPECT_EQ(p.ColorMap()[0], c.c0);
    EXPECT_EQ(p.ColorMap()[1], c.c1);
    for (int x = 0; x < 10; ++x) {
      if (c.format == zv1g) {
        // Comparing two bools with != flips the expected bit when inverted is set and leaves it as
        // it is otherwise.
        EXPECT_EQ(b.Pixels_zv1g(x, 0), top[x] != c.inverted) << x;
        EXPECT_EQ(b.Pixels_zv1g(x, 1), bottom[x] != c.inverted) << x;
      } else {
        EXPECT_EQ(b.Pixels_zv24RGB(x, 0), top[x] ? c.c1 : c.c0) << x;
        EXPECT_EQ(b.Pixels_zv24RGB(x, 1), bottom[x] ? c.c1 : c.c0) << x;
      }
    }
  }
}

TEST(BmpRead, TwoFourAndEightBitIndices) {
  const std::vector<TRGB> t16 = Table16();
  struct TCase {
    uint16_t bits;
    std::vector<uint8_t> row;      // one stored row (unpadded)
    std::vector<uint8_t> indices;  // what it holds
    // 0 declares a full table of 2^bits entries; other values give the number of entries stored.
    uint32_t colorsUsed;
  };
  // Indices are packed from the high bits down. 0x1B is 00 01 10 11, so it holds 0, 1, 2, 3, and
  // 0x40 adds a 1 in its top two bits; 0x12, 0xF0 holds 1, 2, 15 and an unused low nibble.
  const std::vector<TCase> cases = {
      {2, {0x1B, 0x40}, {0, 1, 2, 3, 1}, 0},
      {4, {0x12, 0xF0}, {1, 2, 15}, 0},
      {4, {0x12, 0xF0}, {1, 2, 15}, 3},  // index 15 is beyond the 3 entries: black
      {8, {0, 1, 200}, {0, 1, 200}, 0},
      {8, {0, 1, 200}, {0, 1, 200}, 2},  // short table padded with black
  };
  for (const TCase& c : cases) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, used " << c.colorsUsed << ", native " << native);
      TBmpSpec s;
      s.width = static_cast<int32_t>(c.indices.size());
      s.height = 1;
      s.bitCount = c.bits;
      s.colorsUsed = c.colorsUsed;
      const size_t n = c.colorsUsed ? c.colorsUsed : (1u << c.bits);
      // Entries from 16 up are (i, 7, 9), so index 200 is (200, 7, 9) with a full table and cannot
      // be mistaken for the black expected when only 2 entries are stored.
      for (size_t i = 0; i < n; ++i) s.table.push_back(i < 16 ? t16[i] : Rgb(static_cast<uint8_t>(i), 7, 9));
      s.pixels = StoreRows({c.row});
      TZVBitmap b;
      TIOParams p;
      p.SetNativePixelFormat(native);
      ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
      EXPECT_EQ(p.BitsPerSample(), c.bits);
      // The parameters report the entries the file really has, such as 3, while the palette of the
      // native image below is always filled up to 2^bits, here 16.
      EXPECT_EQ(p.ColorMapCount(), static_cast<int32_t>(n));
      for (size_t x = 0; x < c.indices.size(); ++x) {
        const uint8_t idx = c.indices[x];
        // An index with no entry must give black rather than fail: with 4 bits and 3 colours,
        // index 2 gives (32, 223, 2) and index 15 gives black.
        const TRGB want = idx < n ? s.table[idx] : Rgb(0, 0, 0);
        if (native) {
          // Native indexed images use one byte per pixel, so 2 and 4 bit indices are unpacked but
          // not looked up in the table.
          ASSERT_EQ(b.PixelFormat(), zv8p);
          EXPECT_EQ(b.Pixels_zv8(static_cast<int>(x), 0), idx);
          EXPECT_EQ(b.GetPalette(idx), want);
          EXPECT_EQ(b.PaletteUsed(), 1 << c.bits);
        } else {
          ASSERT_EQ(b.PixelFormat(), zv24RGB);
          EXPECT_EQ(b.Pixels_zv24RGB(static_cast<int>(x), 0), want) << x;
        }
      }
    }
  }
}

TEST(BmpRead, ColoursUsedIsUnsigned) {
  // 0x80000001 is far above 256, so the table has 2^8 entries (not a negative count).
  TBmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bitCount = 8;
  s.colorsUsed = 0x80000001u;
  s.table.assign(256, Rgb(0, 0, 0));
  // Only the last entry is coloured, so the pixel is right only if the whole table of 256 was
  // read.
  s.table[255] = Rgb(9, 8, 7);
  s.pixels = StoreRows({{255}});
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  EXPECT_EQ(p.ColorMapCount(), 256);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(9, 8, 7));
}

TEST(BmpRead, SixteenBitMasks) {
  struct TCase {
    uint32_t compression;
    std::vector<uint32_t> masks;
    // The whole 16-bit pixel, before it is split into its two stored bytes.
    uint16_t value;
    TRGB want;
  };
  // A channel is moved down to bit 0 and then scaled up to 8 bits: 31 in 5 bits gives 31 * 8 =
  // 248, and 63 in 6 bits gives 63 * 4 = 252. The results for mask 0x5 fit a scale of 128 per
  // unit: 1 gives 128, and 5 would give 640, which is held at 255.
  const std::vector<TCase> cases = {
      // 5-5-5 without masks: 5-bit values shifted up, low bits zero.
      {0, {}, static_cast<uint16_t>((31 << 10) | 16), Rgb(248, 0, 128)},
      {3, {0x7C00, 0x3E0, 0x1F}, static_cast<uint16_t>((1 << 10) | (2 << 5) | 3), Rgb(8, 16, 24)},
      // 5-6-5.
      {3, {0xF800, 0x7E0, 0x1F}, static_cast<uint16_t>((1 << 11) | (63 << 5) | 31), Rgb(8, 252, 248)},
      // Zero masks give 0 and never loop; a mask with a gap (0x5) is clamped, never shifted
      // negatively; a 1-bit mask 0x8000 scales to 128.
      {3, {0, 0, 0}, 0xFFFF, Rgb(0, 0, 0)},
      {3, {0x5, 0x8000, 0x4}, 0x8005, Rgb(255, 128, 128)},
      {3, {0x5, 0x8000, 0x4}, 0x0001, Rgb(128, 0, 0)},
      // 4-4-4 with the alpha nibble (ignored for 16 bits).
      {3, {0xF00, 0xF0, 0xF}, 0xF123, Rgb(16, 32, 48)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value);
    TBmpSpec s;
    s.width = 1;
    s.height = 1;
    s.bitCount = 16;
    s.compression = c.compression;
    s.masks = c.masks;
    // Low byte first, as BMP stores its words: 0xF123 is written as 0x23, 0xF1.
    s.pixels = StoreRows({{static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8)}});
    TZVBitmap b;
    TIOParams p;
    auto r = ReadBmp(BuildBmp(s), b, p);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.mask);
    // 16-bit files report 5 bits per sample whatever the masks are, also for 5-6-5 and 4-4-4.
    EXPECT_EQ(p.BitsPerSample(), 5);
    EXPECT_EQ(p.SamplesPerPixel(), 3);
    EXPECT_EQ(b.Pixels_zv24RGB(0, 0), c.want);
  }
}

TEST(BmpRead, SixteenBitGreyWithFullMasks) {
  TBmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bitCount = 16;
  s.compression = 3;
  // Three masks that each cover the whole word mark the pixel as one 16-bit grey value instead of
  // three channels.
  s.masks = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  s.pixels = StoreRows({{0xCD, 0xAB}});
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  // The stored bytes 0xCD, 0xAB make 0xABCD. A 24-bit image keeps only the high byte, 0xAB, in
  // each channel, while the native read below keeps all 16 bits.
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(0xAB, 0xAB, 0xAB));
  p.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  ASSERT_EQ(b.PixelFormat(), zv16g);
  EXPECT_EQ(b.Pixels_zv16g(0, 0), 0xABCD);
}

namespace {

// 3 x 2, 32 bits BI_RGB: bytes b, g, r, a with the given alpha values (top row first).
TBmpSpec Rgba32Spec(const std::vector<uint8_t>& alpha, uint32_t headerSize = 40, bool topDown = false) {
  TBmpSpec s;
  s.headerSize = headerSize;
  s.width = 3;
  // The sign must agree with the topDown flag given to StoreRows, or the image would come out
  // upside down.
  s.height = topDown ? -2 : 2;
  s.bitCount = 32;
  std::vector<std::vector<uint8_t>> rows(2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Pixels are numbered 0 to 5 from the top left, which is also their place in alpha. Pixel 4,
      // at (1, 1), is red 34, green 24, blue 14, so each pixel can be told from its neighbours.
      const int i = y * 3 + x;
      rows[static_cast<size_t>(y)].insert(rows[static_cast<size_t>(y)].end(),
                                          {static_cast<uint8_t>(10 + i), static_cast<uint8_t>(20 + i),
                                           static_cast<uint8_t>(30 + i), alpha[static_cast<size_t>(i)]});
    }
  s.pixels = StoreRows(rows, topDown);
  return s;
}

}  // namespace

TEST(BmpRead, ThirtyTwoBitAlpha) {
  const std::vector<uint8_t> varied = {0, 50, 255, 128, 7, 200};
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown);
    TZVBitmap b;
    TIOParams p;
    auto r = ReadBmp(BuildBmp(Rgba32Spec(varied, 40, topDown)), b, p);
    ASSERT_TRUE(r.ok);
    // Without the native format the colours go into a 24-bit image and the alpha bytes into a
    // separate 8-bit mask of the same size. The mask has to follow the row order as well, hence
    // the run in both directions.
    ASSERT_EQ(b.PixelFormat(), zv24RGB);
    EXPECT_EQ(p.BitsPerSample(), 8);
    EXPECT_EQ(p.SamplesPerPixel(), 4);
    ASSERT_TRUE(r.mask);
    ASSERT_EQ(r.mask->Width(), 3);
    ASSERT_EQ(r.mask->Height(), 2);
    EXPECT_EQ(r.mask->BitsPerPixel(), 8);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const int i = y * 3 + x;
        EXPECT_EQ(b.Pixels_zv24RGB(x, y), Rgb(static_cast<uint8_t>(30 + i), static_cast<uint8_t>(20 + i), static_cast<uint8_t>(10 + i)));
        EXPECT_EQ(r.mask->GetPixel(x, y), varied[static_cast<size_t>(i)]);
      }
  }
  // All 255 or all 0: no mask (an all-zero alpha byte is a file that did not use it).
  for (uint8_t a : {uint8_t{255}, uint8_t{0}}) {
    TZVBitmap b;
    TIOParams p;
    auto r = ReadBmp(BuildBmp(Rgba32Spec(std::vector<uint8_t>(6, a))), b, p);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.mask) << int(a);
  }
  // Ignoring alpha: no mask.
  TZVBitmap b;
  TIOParams p;
  TBmpReadOptions o;
  o.ignoreAlpha = true;
  // The same alpha values gave a mask above, so its absence here comes from the option alone.
  EXPECT_FALSE(ReadBmp(BuildBmp(Rgba32Spec(varied)), b, p, o).mask);
}

TEST(BmpRead, ThirtyTwoBitNativeKeepsAlphaInTheFourthByte) {
  const std::vector<uint8_t> varied = {0, 50, 255, 128, 7, 200};
  TZVBitmap b;
  TIOParams p;
  p.SetNativePixelFormat(true);
  auto r = ReadBmp(BuildBmp(Rgba32Spec(varied)), b, p);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(b.PixelFormat(), zv32RGB);
  EXPECT_EQ(b.AlphaLocation(), iaRGBA);
  EXPECT_FALSE(r.mask);
  // The four values are in stored order, blue first: pixel 1 is 11, 21, 31 with alpha 50.
  EXPECT_EQ(b.Pixels_zv32RGB(1, 0), (TRGBA{11, 21, 31, 50}));
  EXPECT_EQ(b.Pixels_zv32RGB(2, 1), (TRGBA{15, 25, 35, 200}));
  // All zero: opaque.
  ASSERT_TRUE(ReadBmp(BuildBmp(Rgba32Spec(std::vector<uint8_t>(6, 0))), b, p).ok);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixels_zv32RGB(x, y).a, 255);
}

TEST(BmpRead, ThirtyTwoBitFields) {
  // 40-byte header with masks after it: any channel order, alpha ignored.
  TBmpSpec s = Rgba32Spec({1, 2, 3, 4, 5, 6});
  s.compression = 3;
  s.masks = {0xFF, 0xFF00, 0xFF0000};  // red in the first byte
  TZVBitmap b;
  TIOParams p;
  p.SetNativePixelFormat(true);  // not used with masks after a 40-byte header
  auto r = ReadBmp(BuildBmp(s), b, p);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(b.PixelFormat(), zv24RGB);
  EXPECT_FALSE(r.mask);
  // The first stored bytes are 10, 20, 30. With red in the lowest byte they read as red, green,
  // blue, the reverse of a file without masks.
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(10, 20, 30));
  // 10-bit channels (2-10-10-10): value shifted down by 2.
  s.masks = {0x3FF00000, 0xFFC00, 0x3FF};
  // Red is 1023, green 512 and blue 4; shifted down by 2 they give 255, 128 and 1.
  const uint32_t v = (1023u << 20) | (512u << 10) | 4u;
  s.width = 1;
  s.height = 1;
  // The bytes are written directly, lowest first: a single 4-byte pixel fills its row without
  // padding.
  s.pixels = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  p.SetNativePixelFormat(false);
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(255, 128, 1));
  // Zero masks everywhere: black, no hang.
  s.masks = {0, 0, 0};
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(0, 0, 0));
}

TEST(BmpRead, MasksInsideLongerHeaders) {
  // V4 (108) with an alpha mask: alpha collected; a 52-byte header holds its colour masks too.
  for (uint32_t size : {52u, 56u, 108u, 124u}) {
    SCOPED_TRACE(size);
    TBmpSpec s = Rgba32Spec({9, 50, 255, 128, 7, 200}, size);
    s.compression = 3;
    s.masks = {0xFF, 0xFF00, 0xFF0000};
    // Only headers of 56 bytes or more have room for a fourth mask. At 52 bytes the alpha byte
    // belongs to no channel, so no mask image is expected.
    if (size >= 56) s.masks.push_back(0xFF000000u);
    TZVBitmap b;
    TIOParams p;
    auto r = ReadBmp(BuildBmp(s), b, p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(10, 20, 30));
    EXPECT_EQ(r.mask != nullptr, size >= 56);
    if (r.mask) {
      EXPECT_EQ(r.mask->GetPixel(0, 0), 9);
    }
  }
}

namespace {

std::vector<TRGB> RleTable() {
  return {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)};
}

// 4 x 3 RLE8 (bottom-up). Stored row 0 (y = 2): 3 red, then a literal of 3 of which only the
// first fits; row 1 (y = 1): delta 2 columns, 1 blue; row 2 (y = 0): 4 green, end of bitmap.
std::vector<uint8_t> Rle8Data() {
  // A pair with a count above 0 is a run: 3, 1 draws index 1 three times. After a 0 comes a
  // command: 0 ends the row, 1 ends the bitmap, 2 moves by the next two bytes, and 3 or more
  // copies that many indices, padded to an even length, hence the 0 after 2, 3, 2.
  return {3, 1, 0, 3, 2, 3, 2, 0, 0, 0,  // row 0
          0, 2, 2, 0, 1, 3, 0, 0,        // row 1
          4, 2, 0, 1};                   // row 2
}

// Builds a spec around data that is already encoded, so StoreRows is not used. Bits must be 8 or
// 4, since anything but 8 is written as RLE4.
TBmpSpec RleSpec(std::vector<uint8_t> data, int32_t w, int32_t h, uint16_t bits) {
  TBmpSpec s;
  s.width = w;
  s.height = h;
  s.bitCount = bits;
  s.compression = bits == 8 ? 1 : 2;
  s.table = bits == 8 ? RleTable() : Table16();
  // The RLE8 table has just 4 entries. Leaving the count at 0 would declare 256, and the reader
  // would take encoded data for table entries.
  s.colorsUsed = static_cast<uint32_t>(s.table.size());
  s.pixels = std::move(data);
  return s;
}

}  // namespace

TEST(BmpRead, Rle8RunsLiteralsDeltaAndClipping) {
  const TRGB k{0, 0, 0}, r = Rgb(255, 0, 0), g = Rgb(0, 255, 0), bl = Rgb(0, 0, 255);
  // Rows are listed top first, so the first encoded row is the last one here. Its fourth pixel is
  // green from the start of the literal; the two indices that do not fit are dropped and do not
  // wrap into the next row.
  const TRGB want[3][4] = {{g, g, g, g}, {k, k, bl, k}, {r, r, r, g}};
  for (bool native : {false, true}) {
    TZVBitmap b(4, 3, clWhite);  // earlier content must not show through skipped pixels
    TIOParams p;
    p.SetNativePixelFormat(native);
    ASSERT_TRUE(ReadBmp(BuildBmp(RleSpec(Rle8Data(), 4, 3, 8)), b, p).ok);
    EXPECT_EQ(p.BMP_Compression(), ioBMP_RLE);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        // Native pixels are compared through the palette, so the same expected colours serve both
        // formats.
        if (native) EXPECT_EQ(b.GetPalette(b.Pixels_zv8(x, y)), want[y][x]) << x << "," << y;
        else EXPECT_EQ(b.Pixels_zv24RGB(x, y), want[y][x]) << x << "," << y;
      }
  }
}

TEST(BmpRead, Rle8EndsWithTheDataOrAMovePastTheLastRow) {
  TZVBitmap b;
  TIOParams p;
  // Data ending after row 1, without end of bitmap: row 2 (y = 0) stays black.
  std::vector<uint8_t> cut = Rle8Data();
  // The first two rows take 10 and 8 bytes, so the cut falls just after the end-of-row command of
  // the second.
  cut.resize(18);
  ASSERT_TRUE(ReadBmp(BuildBmp(RleSpec(cut, 4, 3, 8)), b, p).ok);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(b.Pixels_zv24RGB(2, 1), Rgb(0, 0, 255));
  // A delta past the last row ends decoding: the following run is not drawn anywhere.
  ASSERT_TRUE(ReadBmp(BuildBmp(RleSpec({2, 1, 0, 2, 0, 9, 4, 3, 0, 1}, 4, 3, 8)), b, p).ok);
  // The data draws two red pixels, then moves up 9 rows in an image of 3. The bitmap still holds
  // the previous picture, so the black expected elsewhere also shows that it was cleared.
  EXPECT_EQ(b.Pixels_zv24RGB(0, 2), Rgb(255, 0, 0));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      if (!(y == 2 && x < 2)) {
        EXPECT_EQ(b.Pixels_zv24RGB(x, y), Rgb(0, 0, 0)) << x << "," << y;
      }
  // A 255-pixel run on a 4-pixel row is clipped: the next row is untouched.
  ASSERT_TRUE(ReadBmp(BuildBmp(RleSpec({255, 1, 255, 2, 0, 0, 1, 3, 0, 1}, 4, 3, 8)), b, p).ok);
  // The second run of 255 begins with the row already full, so none of its green may appear; the
  // last pixel stays red.
  EXPECT_EQ(b.Pixels_zv24RGB(3, 2), Rgb(255, 0, 0));
  EXPECT_EQ(b.Pixels_zv24RGB(0, 1), Rgb(0, 0, 255));
  EXPECT_EQ(b.Pixels_zv24RGB(1, 1), Rgb(0, 0, 0));
}

TEST(BmpRead, Rle4RunsAndLiterals) {
  // 5 x 2: stored row 0 (y = 1): run of 5 alternating 1, 2; row 1 (y = 0): literal 3, 4, 5 then a
  // run of 2 of index 6, end of bitmap.
  const std::vector<uint8_t> data = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x66, 0, 1};
  const std::vector<TRGB> t = Table16();
  // The run byte 0x12 supplies its two nibbles in turn, giving 1, 2, 1, 2, 1 for a count of 5. The
  // literal 3, 4, 5 takes the two bytes 0x34, 0x50, already an even length, so no padding follows.
  const int want[2][5] = {{3, 4, 5, 6, 6}, {1, 2, 1, 2, 1}};
  for (bool native : {false, true}) {
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(native);
    ASSERT_TRUE(ReadBmp(BuildBmp(RleSpec(data, 5, 2, 4)), b, p).ok);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) {
        if (native) EXPECT_EQ(b.Pixels_zv8(x, y), want[y][x]);
        else EXPECT_EQ(b.Pixels_zv24RGB(x, y), t[static_cast<size_t>(want[y][x])]) << x << "," << y;
      }
  }
}

TEST(BmpRead, ParametersOnlyLeavesTheImageAlone) {
  TBmpSpec s;
  s.width = 3;
  s.height = 1;
  s.bitCount = 8;
  s.ppmX = s.ppmY = 3780;
  s.table = RleTable();
  s.colorsUsed = 4;
  s.pixels = StoreRows({{1, 2, 3}});
  TZVBitmap b(5, 5, clRed);
  TIOParams p;
  TBmpReadOptions o;
  o.paramsOnly = true;
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p, o).ok);
  // The bitmap is 5 wide and the file 3, so a changed width would show that the image was touched.
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(p.Width(), 3);
  EXPECT_EQ(p.Height(), 1);
  EXPECT_EQ(p.BitsPerSample(), 8);
  EXPECT_EQ(p.SamplesPerPixel(), 1);
  EXPECT_EQ(p.ColorMapCount(), 4);
  EXPECT_EQ(p.DpiX(), 96);
  EXPECT_EQ(p.ImageCount(), 1);
  // A zero width is only parameters: a parameters-only read succeeds, a full read fails.
  s.width = 0;
  s.pixels.clear();
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p, o).ok);
  EXPECT_EQ(p.Width(), 0);
  // No options are passed, so this is a full read of the same file. It must fail and still leave
  // the 5 x 5 bitmap in place.
  auto r = ReadBmp(BuildBmp(s), b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(b.Width(), 5);
}

TEST(BmpRead, WithoutFileHeaderFromTheMiddleOfAStream) {
  TBmpSpec s;
  s.fileHeader = false;
  s.width = 3;
  s.height = 1;
  s.bitCount = 8;
  s.table = RleTable();
  s.colorsUsed = 4;
  s.pixels = StoreRows({{1, 2, 3}});
  const std::vector<uint8_t> dib = BuildBmp(s);
  for (bool viaResource : {false, true}) {
    TZVBitmap b;
    TIOParams p;
    p.SetIsResource(viaResource);
    TBmpReadOptions o;
    // Two ways to say that the file header is absent are tried one at a time: the read option, and
    // the resource flag in the parameters.
    o.noFileHeader = !viaResource;
    // An odd start position checks that the header, table and pixels are found relative to where
    // the image begins, not to the start of the stream.
    o.startAt = 7;
    ASSERT_TRUE(ReadBmp(dib, b, p, o).ok);
    EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(255, 0, 0));
    EXPECT_EQ(b.Pixels_zv24RGB(2, 0), Rgb(0, 0, 255));
  }
}

TEST(BmpRead, PixelOffsetAndSizesBeyondTheFileAreClamped) {
  // A file size far beyond the file and an offset past the end: RLE decodes nothing (no crash,
  // no read past the data); uncompressed data that is not there gives a black image, truncated.
  TBmpSpec s = RleSpec(Rle8Data(), 4, 3, 8);
  s.fileSize = 0x7FFFFFFF;
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadBmp(BuildBmp(s), b, p).ok);
  // The exaggerated file size alone does no harm: the image decodes as usual, with green at the
  // top left.
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(0, 255, 0));
  std::vector<uint8_t> f = BuildBmp(s);
  // Byte 10 of the file header holds the offset of the pixel data. The value lies beyond the end
  // if read as unsigned, and would be -16 if read as signed.
  StoreU32LE(f.data() + 10, 0xFFFFFFF0u);
  ASSERT_TRUE(ReadBmp(f, b, p).ok);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(0, 0, 0));
  f = BuildBmp(Rgb24Spec(40));
  StoreU32LE(f.data() + 10, 0xFFFFFFF0u);
  const TBmpRead r = ReadBmp(f, b, p);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), Rgb(0, 0, 0));
}

TEST(BmpRead, BadFilesFailCleanlyWithoutTouchingTheImage) {
  struct TCase {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<TCase> cases;
  // Starts each case from the valid 24-bit file and applies an edit, so the refusal is due to what
  // the edit changed.
  auto with = [&](const char* name, auto edit) {
    TBmpSpec s = Rgb24Spec(40);
    edit(s);
    cases.push_back({name, BuildBmp(s)});
  };
  {
    std::vector<uint8_t> f = BuildBmp(Rgb24Spec(40));
    f[1] = 'A';
    cases.push_back({"signature", f});
    f = BuildBmp(Rgb24Spec(40));
    // Byte 14 is the header size, the first field after the 14-byte file header.
    StoreU32LE(f.data() + 14, 0xFFFFFFF0u);  // unsigned: far beyond the stream
    cases.push_back({"header size beyond the stream", f});
    f = BuildBmp(Rgb24Spec(40));
    StoreU32LE(f.data() + 14, 8);
    cases.push_back({"header size below 12", f});
    f = BuildBmp(Rgb24Spec(40));
    // 30 bytes are the 14-byte file header and only 16 of the 40 bytes of the next header.
    f.resize(30);
    cases.push_back({"file ends inside the header", f});
  }
  // This height has no positive counterpart in 32 bits, so it cannot simply be negated as for
  // other top-down files.
  with("height -2^31", [](TBmpSpec& s) { s.height = INT32_MIN; });
  with("negative width", [](TBmpSpec& s) { s.width = -2; });
  with("bit count 33", [](TBmpSpec& s) { s.bitCount = 33; });
  with("bit count 64", [](TBmpSpec& s) { s.bitCount = 64; });
  with("bit count 3", [](TBmpSpec& s) { s.bitCount = 3; });
  with("bit count 0 with JPEG", [](TBmpSpec& s) { s.bitCount = 0, s.compression = 4; });
  with("PNG compression", [](TBmpSpec& s) { s.bitCount = 0, s.compression = 5; });
  with("compression 6", [](TBmpSpec& s) { s.bitCount = 32, s.compression = 6; });
  with("RLE8 on 4 bits", [](TBmpSpec& s) { s.bitCount = 4, s.compression = 1; });
  with("RLE4 on 8 bits", [](TBmpSpec& s) { s.bitCount = 8, s.compression = 2; });
  with("bit fields on 8 bits", [](TBmpSpec& s) { s.bitCount = 8, s.compression = 3; });
  with("bit fields on 24 bits", [](TBmpSpec& s) { s.compression = 3, s.masks = {1, 2, 4}; });
  // With a 64-byte header compression 3 means Huffman coding, not bit fields, so the meaning of
  // the number depends on the header.
  with("OS/2 Huffman", [](TBmpSpec& s) { s.headerSize = 64, s.bitCount = 1, s.compression = 3; });
  with("RLE24", [](TBmpSpec& s) { s.compression = 4; });
  // The file declares 30000 * 30000 * 3 = 2.7 billion bytes of pixels and holds two short rows.
  with("pixels not in the file", [](TBmpSpec& s) { s.width = 30000, s.height = 30000; });
  with("huge RLE image from a few bytes", [](TBmpSpec& s) {
    s.bitCount = 8, s.compression = 1, s.width = 1000000, s.height = 1000000, s.table = RleTable(), s.pixels = {0, 1};
  });
  with("mask missing after the header", [](TBmpSpec& s) {
    s.bitCount = 16, s.compression = 3, s.pixels.clear(), s.masks.clear();
  });
  with("zero height", [](TBmpSpec& s) { s.height = 0; });
  TRecordingHeap heap;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TZVBitmap b(3, 3, clBlue);
    TIOParams p;
    // Reset after the bitmap is built, so that only requests made during the read count.
    heap.largest = 0;
    auto r = ReadBmp(c.file, b, p);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.mask);
    ASSERT_EQ(b.Width(), 3);
    EXPECT_EQ(b.PixelFormat(), zv24RGB);
    EXPECT_EQ(b.Pixels_zv24RGB(1, 1), Rgb(0, 0, 255));
    // The refusal must come before any request reaches this heap, whatever size the file declares.
    EXPECT_EQ(heap.largest, 0u);
  }
}

TEST(BmpRead, EveryTruncationEndsCleanly) {
  std::vector<std::vector<uint8_t>> files = {BuildBmp(Rgb24Spec(124)), BuildBmp(RleSpec(Rle8Data(), 4, 3, 8)),
                                             BuildBmp(Rgba32Spec({1, 2, 3, 4, 5, 6}, 108))};
  {
    TBmpSpec s = RleSpec({5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x66, 0, 1}, 5, 2, 4);
    files.push_back(BuildBmp(s));
    TBmpSpec os2 = Rgb24Spec(12);
    os2.bitCount = 8;
    // A 12-byte header has no field for the number of colours, so an 8-bit file must carry all 256
    // entries.
    os2.table.assign(256, Rgb(1, 2, 3));
    os2.pixels = StoreRows({{0, 1}, {2, 3}});
    files.push_back(BuildBmp(os2));
  }
  for (const auto& full : files) {
    // Cuts at each length from an empty file to one byte short of the full one, so a cut falls
    // inside every header field, table entry and row.
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      TZVBitmap b;
      TIOParams p;
      auto r = ReadBmp(cut, b, p);
      // Exactly one of the two must be set. A cut in the pixels may still load and a cut in the
      // headers may be refused, but no read may end as both or neither.
      EXPECT_NE(r.ok, r.aborted) << n;
    }
  }
}

TEST(BmpRead, ProgressIsReportedAndAStopKeepsTheRowsRead) {
  // 1 x 4, 8 bits, all index 1 (red).
  TBmpSpec s;
  s.width = 1;
  s.height = 4;
  s.bitCount = 8;
  s.table = RleTable();
  s.colorsUsed = 4;
  s.pixels = StoreRows({{1}, {1}, {1}, {1}});
  const std::vector<uint8_t> file = BuildBmp(s);
  TZVMemoryStream st{std::vector<uint8_t>(file)};
  TZVAbortFlag abort{false};
  TProgressRec rec;
  std::vector<int32_t> seen;
  InitProgress(nullptr, &abort, rec, [&](void*, int32_t per) {
    seen.push_back(per);
    // Setting the flag inside the callback makes the stop fall at a known row, with no second
    // thread involved.
    if (per >= 50) abort = true;
  });
  TZVBitmap b;
  TIOParams p;
  std::unique_ptr<TZVMask> mask;
  EXPECT_FALSE(ReadBMPStream(st, &b, TZVBMPReadOptions(), mask, p, rec));
  // Progress is reported before each row: 0, 25 and 50 % announce stored rows 0, 1 and 2. The stop
  // at 50 comes before row 2 is read, so two rows are kept and nothing more is reported.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 25, 50}));
  // Bottom-up: stored rows 0 and 1 are image rows 3 and 2.
  EXPECT_EQ(b.Pixels_zv24RGB(0, 3), Rgb(255, 0, 0));
  EXPECT_EQ(b.Pixels_zv24RGB(0, 2), Rgb(255, 0, 0));
}

TEST(BmpRead, ReaderContractCopiesTheMaskIntoTheAlphaChannel) {
  // Registers the codec first, so that the lookup on the next line can find a reader for BMP.
  InstallBMPCodec();
  TZVFileFormatInfo* info = FormatInfoByType(ftBMP);
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->CanRead());
  const std::vector<uint8_t> file = BuildBmp(Rgba32Spec({0, 50, 255, 128, 7, 200}));
  TZVMemoryStream st{std::vector<uint8_t>(file)};
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TZVBitmap b;
  TIOParams p;
  info->ReadFunction(st, &b, p, rec, false);
  // The outcome of a read through the registry is seen in the abort flag, which must still be
  // clear after each call.
  ASSERT_FALSE(abort.load());
  EXPECT_TRUE(p.BMP_HandleTransparency());
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(1, 0), 50);
  EXPECT_EQ(b.Alpha(2, 1), 200);
  // An opaque file: no alpha channel, flag off.
  TZVMemoryStream opaque{BuildBmp(Rgb24Spec(40))};
  // The same bitmap and parameters are used again, so the alpha channel and the flag left by the
  // first file have to be removed, not just left unset.
  info->ReadFunction(opaque, &b, p, rec, false);
  ASSERT_FALSE(abort.load());
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(p.BMP_HandleTransparency());
  // Parameters only.
  TZVBitmap untouched(1, 1, clRed);
  TZVMemoryStream again{std::vector<uint8_t>(file)};
  info->ReadFunction(again, &untouched, p, rec, true);
  ASSERT_FALSE(abort.load());
  // The 1 x 1 bitmap keeps its size while the parameters report the file's width of 3.
  EXPECT_EQ(untouched.Width(), 1);
  EXPECT_EQ(p.Width(), 3);
}

TEST(BmpRead, LargeFilesReadInPiecesLikeRowByRow) {
  // 2400 x 2400 x 24 bits (17 MB): read in large pieces into a memory image (with its pages
  // faulted in ahead, through the cache-line aligning buffer for the file offset 54), and row by
  // row into a file-backed image; both must agree.
  const int32_t w = 2400, h = 2400;
  TBmpSpec s;
  s.width = w;
  s.height = h;
  s.bitCount = 24;
  // A row is 2400 * 3 = 7200 bytes, a multiple of 4, so it needs no padding and the pixels can be
  // filled without StoreRows. Here k counts stored rows, from the bottom of the image.
  s.pixels.resize(static_cast<size_t>(w) * 3 * h);
  for (int32_t k = 0; k < h; ++k)
    for (int32_t i = 0; i < w * 3; ++i) s.pixels[static_cast<size_t>(k) * w * 3 + i] = static_cast<uint8_t>(i * 7 + k * 13 + 1);
  const std::vector<uint8_t> file = BuildBmp(s);
  TZVBitmap inMemory;
  // A limit of 2^40 bytes keeps this image in memory, and the limit of 0 further down forces the
  // other into a file. The checks of Location make sure that both ways of reading were really
  // taken.
  inMemory.SetMinFileSize(int64_t{1} << 40);
  TIOParams p;
  ASSERT_TRUE(ReadBmp(file, inMemory, p).ok);
  ASSERT_EQ(inMemory.Location(), zvMemory);
  TZVBitmap onDisk;
  onDisk.SetMinFileSize(0);
  ASSERT_TRUE(ReadBmp(file, onDisk, p).ok);
  ASSERT_EQ(onDisk.Location(), zvFile);
  EXPECT_EQ(inMemory.GetHash(), onDisk.GetHash());
  // Bottom-up: image row y is stored row h - 1 - y.
  EXPECT_EQ(inMemory.Scanline(0)[5], static_cast<uint8_t>(5 * 7 + (h - 1) * 13 + 1));
  EXPECT_EQ(inMemory.Scanline(h - 1)[w * 3 - 1], static_cast<uint8_t>((w * 3 - 1) * 7 + 1));

  // A stop half way keeps exactly the stored rows announced before it.
  TZVMemoryStream st{std::vector<uint8_t>(file)};
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgress(nullptr, &abort, rec, [&](void*, int32_t per) {
    if (per >= 50) abort = true;
  });
  TZVBitmap part;
  part.SetMinFileSize(int64_t{1} << 40);
  std::unique_ptr<TZVMask> mask;
  EXPECT_FALSE(ReadBMPStream(st, &part, TZVBMPReadOptions(), mask, p, rec));
  // Stored row 1200 is announced with 50 %: rows 0 .. 1199 were read (image rows 2399 .. 1200).
  EXPECT_EQ(part.Scanline(1200)[0], inMemory.Scanline(1200)[0]);
  // Image row 1199 is stored row 1200, the first one not read, so it must still be black even
  // though the reader takes the file in large pieces.
  EXPECT_EQ(part.Scanline(1199)[0], 0);
  // The file has 1200 * 13 + 1 = 15601 here, 241 in one byte, so the 0 above cannot have come from
  // the file.
  EXPECT_NE(inMemory.Scanline(1199)[0], 0);
}

// The TIFF reader on hand-made files: every layout the sample conversion handles, with the
// expected pixels worked out from the TIFF rules, byte orders and BigTIFF, strips and tiles,
// contiguous and planar data, the predictors, alpha, orientation and page selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"
#include "io/tiff_structure.h"
#include "tiff_builder.h"
#include "tiff_encoders.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// B, G, R of pixel x of row y of a zv24RGB image.
std::vector<int> BGR(TZVBitmap& b, int32_t x, int32_t y) {
  const uint8_t* r = b.Scanline(y);
  return {r[3 * x], r[3 * x + 1], r[3 * x + 2]};
}
// Grey pages are converted to zv24RGB by repeating the grey value, so the three channels must be
// equal.
std::vector<int> Grey3(int v) { return {v, v, v}; }

// Serialises by shifting instead of copying memory, so the bytes depend only on bigEndian and not
// on the host. 0x1234 becomes 12 34 when bigEndian is set and 34 12 when it is not. The flag must
// match the byte order the file is built with.
std::vector<uint8_t> U16(std::initializer_list<uint16_t> v, bool bigEndian) {
  std::vector<uint8_t> out;
  for (uint16_t x : v) {
    if (bigEndian) {
      out.push_back(static_cast<uint8_t>(x >> 8));
      out.push_back(static_cast<uint8_t>(x));
    } else {
      out.push_back(static_cast<uint8_t>(x));
      out.push_back(static_cast<uint8_t>(x >> 8));
    }
  }
  return out;
}

// Copies the floats as the host holds them, unlike U16. The result therefore fits only a file in
// the host's own byte order, and the pages that use it are built with the default order.
std::vector<uint8_t> F32(std::initializer_list<float> v) {
  std::vector<uint8_t> out;
  for (float f : v) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// Takes a copy of three process-wide settings when constructed and writes them back when
// destroyed. Declare it before changing any of them. Because the destructor does the work, the
// values are restored even when a failing ASSERT leaves the test early, so later tests do not
// inherit them.
struct TSettingsRestore {
  bool cmyk = ProcessSettings().UseCMYKProfile();
  int32_t threads = ProcessSettings().ImageProcMaxThreads();
  int64_t minSize = ProcessSettings().ImageProcThreadsMinSize();
  ~TSettingsRestore() {
    ProcessSettings().SetUseCMYKProfile(cmyk);
    ProcessSettings().SetImageProcMaxThreads(threads);
    ProcessSettings().SetImageProcThreadsMinSize(minSize);
  }
};

}  // namespace

TEST(TiffReader, ByteOrdersAndBigTiffGiveTheSamePixels) {
  // 3 x 2 RGB, one row per strip.
  const std::vector<std::vector<uint8_t>> rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
  // The logical page is the same in all four passes. Only the builder's byte order and header kind
  // differ, so a field read at the wrong width or in the wrong order shows up as a failed read or
  // a wrong parameter.
  for (bool be : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(be ? "MM" : "II") + (big ? " BigTIFF" : ""));
      TZVBitmap b;
      TIOParams p;
      const TTiffRead r = ReadTiff(One(BasicPage(3, 2, 3, 8, 2, rows, 1), be, big), b, p);
      ASSERT_TRUE(r.ok) << r.status.ErrorText();
      EXPECT_EQ(r.pages, 1);
      ASSERT_EQ(b.PixelFormat(), zv24RGB);
      ASSERT_EQ(b.Width(), 3);
      ASSERT_EQ(b.Height(), 2);
      // The file stores R, G, B and the bitmap B, G, R, so the first pixel 1, 2, 3 comes back as
      // 3, 2, 1. The second check takes the last pixel of the second strip, which proves that both
      // strips were placed.
      EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{3, 2, 1}));
      EXPECT_EQ(BGR(b, 2, 1), (std::vector<int>{18, 17, 16}));
      EXPECT_EQ(p.TIFF_ByteOrder(), be ? ioBigEndian : ioLittleEndian);
      EXPECT_EQ(p.TIFF_BigTIFF(), big);
      EXPECT_EQ(p.Width(), 3);
      EXPECT_EQ(p.BitsPerSample(), 8);
      EXPECT_EQ(p.SamplesPerPixel(), 3);
      EXPECT_FALSE(b.HasAlphaChannel());
    }
  }
}

TEST(TiffReader, GreyDepthsScaleToEightBits) {
  // Each case is one row of packed samples with the values expected from both read modes. Samples
  // are packed from the high bit down with no gaps, and only the end of the row is padded to a
  // whole byte.
  struct TCase {
    const char* name;
    uint16_t bits;
    uint32_t width;
    std::vector<uint8_t> row;
    std::vector<int> eight;     // expected 8-bit grey values
    std::vector<int> sixteen;   // expected zv16g values (native), empty: zv8g
  };
  // For 3 bits, 05 39 77 unpacks to 0 to 7, and a value is widened by repeating its bits: 1 is
  // 001, which gives 00100100 = 36. The 7-bit row holds 127 and 1, and 1 becomes 2. The 12-bit
  // samples 0x123, 0x456 and 0x789 keep their top 8 bits, or move up by 4 for zv16g. The 10-bit
  // samples are 1023 and 2; shifted up by 6 they give 0xFFC0 and 0x0080. The 24-bit samples are
  // little-endian, so the last of their three bytes is the most significant.
  const std::vector<TCase> cases = {
      {"2 bits x85", 2, 4, {0x1B}, {0, 85, 170, 255}, {}},
      {"4 bits x17", 4, 3, {0x0F, 0x80}, {0, 255, 136}, {}},
      {"3 bits replicated", 3, 8, {0x05, 0x39, 0x77}, {0, 36, 73, 109, 146, 182, 219, 255}, {}},
      {"7 bits replicated", 7, 2, {0xFE, 0x04}, {255, 2}, {}},
      {"12 bits, odd width keeps the last pixel", 12, 3, {0x12, 0x34, 0x56, 0x78, 0x90}, {0x12, 0x45, 0x78},
       {0x1230, 0x4560, 0x7890}},
      {"10 bits", 10, 2, {0xFF, 0xC0, 0x20}, {255, 0}, {0xFFC0, 0x0080}},
      {"24 bits", 24, 2, {0x00, 0x00, 0xAB, 0xFF, 0xFF, 0xFF}, {0xAB, 0xFF}, {0xAB00, 0xFFFF}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bytes are read twice, once converted to zv24RGB and once in the native grey format,
    // so the two paths have to agree on how samples are unpacked.
    for (bool native : {false, true}) {
      TZVBitmap b;
      TIOParams p;
      p.SetNativePixelFormat(native);
      const TTiffRead r = ReadTiff(One(BasicPage(c.width, 1, 1, c.bits, 1, {c.row})), b, p);
      ASSERT_TRUE(r.ok) << r.status.ErrorText();
      ASSERT_EQ(b.Width(), static_cast<int32_t>(c.width));
      if (!native) {
        ASSERT_EQ(b.PixelFormat(), zv24RGB);
        // Every pixel is compared, because the samples of odd depths cross byte boundaries and a
        // slip in the bit position may first show in the middle of the row.
        for (uint32_t x = 0; x < c.width; ++x) EXPECT_EQ(BGR(b, static_cast<int32_t>(x), 0), Grey3(c.eight[x])) << x;
      } else if (c.sixteen.empty()) {
        ASSERT_EQ(b.PixelFormat(), zv8g);
        for (uint32_t x = 0; x < c.width; ++x) EXPECT_EQ(b.Scanline(0)[x], c.eight[x]) << x;
      } else {
        ASSERT_EQ(b.PixelFormat(), zv16g);
        // The rows of a zv16g image hold 16-bit words in host order, so they can be compared as
        // numbers whatever the byte order of the file.
        const auto* w = reinterpret_cast<const uint16_t*>(b.Scanline(0));
        for (uint32_t x = 0; x < c.width; ++x) EXPECT_EQ(w[x], c.sixteen[x]) << x;
      }
    }
  }
}

TEST(TiffReader, SixteenBitGreyByteOrderSignedAndTwelveBitProducer) {
  for (bool be : {false, true}) {
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(true);
    // The samples and the file header get the same byte order, so both passes must yield identical
    // words. 0x00FF is included because swapping it by mistake would turn it into 0xFF00.
    ASSERT_TRUE(ReadTiff(One(BasicPage(3, 1, 1, 16, 1, {U16({0x1234, 0xFFFF, 0x00FF}, be)}), be), b, p).ok);
    ASSERT_EQ(b.PixelFormat(), zv16g);
    const auto* w = reinterpret_cast<const uint16_t*>(b.Scanline(0));
    EXPECT_EQ(w[0], 0x1234);
    EXPECT_EQ(w[1], 0xFFFF);
    EXPECT_EQ(w[2], 0x00FF);
    TZVBitmap c;
    TIOParams q;
    ASSERT_TRUE(ReadTiff(One(BasicPage(3, 1, 1, 16, 1, {U16({0x1234, 0xFFFF, 0x00FF}, be)}), be), c, q).ok);
    // The reduction to 8 bits keeps the high byte and does not round: 0x1234 gives 0x12, and
    // 0x00FF gives 0 although it lies close to 0x0100.
    EXPECT_EQ(BGR(c, 0, 0), Grey3(0x12));
    EXPECT_EQ(BGR(c, 2, 0), Grey3(0));
  }
  {
    // Signed samples are offset by half the range: -32768 is black, 0 mid grey.
    TTiffPage page = BasicPage(3, 1, 1, 16, 1, {U16({0x8000, 0x0000, 0x7FFF}, false)});
    // Tag 339 is SampleFormat, and 2 means two's complement integers. Adding 0x8000 maps 0x8000 to
    // 0, 0x0000 to 0x8000 and 0x7FFF to 0xFFFF, whose high bytes are the 0, 128 and 255 expected
    // below.
    page.tags.push_back(Short(339, {2}));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), Grey3(0));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(128));
    EXPECT_EQ(BGR(b, 2, 0), Grey3(255));
  }
  {
    // 8-bit signed likewise.
    TTiffPage page = BasicPage(3, 1, 1, 8, 1, {{0x80, 0x00, 0x7F}});
    // Here the offset is 0x80, so the bytes 0x80, 0x00 and 0x7F become 0, 128 and 255. Without the
    // tag they would read as 128, 0 and 127.
    page.tags.push_back(Short(339, {2}));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), Grey3(0));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(128));
    EXPECT_EQ(BGR(b, 2, 0), Grey3(255));
  }
  {
    // "Look@Molli v1.1" writes 12-bit values in 16-bit samples: shifted by 4, not 8.
    TTiffPage page = BasicPage(2, 1, 1, 16, 1, {U16({4095, 2048}, false)});
    // Tag 305 is Software, and the reader picks the shift from its text. 4095 >> 4 is 255 and 2048
    // >> 4 is 128, while the usual shift by 8 would leave 15 and 8, an almost black picture.
    page.tags.push_back(Ascii(305, "Look@Molli v1.1"));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), Grey3(255));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(128));
  }
}

TEST(TiffReader, WhiteIsZeroAndBilevel) {
  {
    TZVBitmap b;
    TIOParams p;
    // Photometric 0 means that 0 is white, so the samples are inverted: 0 gives 255 and 200 gives
    // 255 - 200 = 55.
    ASSERT_TRUE(ReadTiff(One(BasicPage(2, 1, 1, 8, 0, {{0, 200}})), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), Grey3(255));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(55));
    EXPECT_EQ(p.TIFF_PhotometInterpret(), ioTIFF_WHITEISZERO);
  }
  // 1 bit: zv1g holds 1 for white.
  struct TCase {
    uint16_t photometric, compression;
    uint8_t expect;  // first byte of the row for data 0xA5
    TIOTIFFPhotometInterpret reported;
  };
  // 0xA5 is 10100101 and its complement is 0x5A, so the first byte alone tells whether the row was
  // inverted. Photometric 2 makes no sense for one bit per pixel, and its meaning then depends on
  // the compression, which is why it appears twice with opposite results.
  const TCase cases[] = {
      {1, 1, 0xA5, ioTIFF_BLACKISZERO},
      {0, 1, 0x5A, ioTIFF_WHITEISZERO},
      {2, 1, 0x5A, ioTIFF_WHITEISZERO},  // 1-bit "RGB" of the fax codings: white is zero
      {2, 32773, 0xA5, ioTIFF_BLACKISZERO},  // other codings: black is zero
  };
  for (const TCase& c : cases) {
    // Packs both case values into one readable number: photometric 2 with compression 32773 is
    // traced as 232773.
    SCOPED_TRACE(c.photometric * 100000 + c.compression);
    std::vector<uint8_t> data = {0xA5};
    // Only the coding of the strip changes. The decoded byte is 0xA5 in every case, so the
    // expected values can be compared directly.
    if (c.compression == 32773) data = PackBitsEncode(data);
    TZVBitmap b;
    TIOParams p;
    const TTiffRead r = ReadTiff(One(BasicPage(8, 1, 1, 1, c.photometric, {data}, 1, c.compression)), b, p);
    ASSERT_TRUE(r.ok) << r.status.ErrorText();
    ASSERT_EQ(b.PixelFormat(), zv1g);
    EXPECT_EQ(b.Scanline(0)[0], c.expect);
    EXPECT_EQ(p.TIFF_PhotometInterpret(), c.reported);
  }
}

TEST(TiffReader, FillOrderTwoReadsLikeItsTwin) {
  // The bytes of a FillOrder 2 strip are bit-reversed once, for bilevel data and PackBits.
  const std::vector<uint8_t> row = {0x80, 0x01, 0xF0};  // 24 pixels
  std::vector<uint8_t> reversed;
  for (uint8_t v : row) {
    uint8_t r = 0;
    // Moves bit i to bit 7 - i.
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((v >> i) & 1) << (7 - i)));
    reversed.push_back(r);
  }
  TZVBitmap a, b, c;
  TIOParams pa, pb, pc;
  ASSERT_TRUE(ReadTiff(One(BasicPage(24, 1, 1, 1, 1, {row})), a, pa).ok);
  TTiffPage twin = BasicPage(24, 1, 1, 1, 1, {reversed});
  // Tag 266 is FillOrder. With 2 the first pixel sits in the lowest bit of a byte.
  twin.tags.push_back(Short(266, {2}));
  ASSERT_TRUE(ReadTiff(One(twin), b, pb).ok);
  std::vector<uint8_t> packed = PackBitsEncode(row);
  // The reversal is applied after packing, so the PackBits control bytes are reversed as well. The
  // reader has to undo it before it decodes, since otherwise it would take wrong run lengths.
  // Reversing the decoded pixels once more would spoil the row again.
  for (uint8_t& v : packed) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((v >> i) & 1) << (7 - i)));
    v = r;
  }
  TTiffPage pb2 = BasicPage(24, 1, 1, 1, 1, {packed}, 1, 32773);
  pb2.tags.push_back(Short(266, {2}));
  ASSERT_TRUE(ReadTiff(One(pb2), c, pc).ok);
  // All three files must decode to the row as it was first written, not just to each other.
  EXPECT_EQ(RowBytes(a, 0, 3), row);
  EXPECT_EQ(RowBytes(b, 0, 3), row);
  EXPECT_EQ(RowBytes(c, 0, 3), row);
  EXPECT_EQ(pb.TIFF_FillOrder(), 2);
}

TEST(TiffReader, PaletteMapsAndShortColourMaps) {
  // Builds a one-row palette page. Tag 320, ColorMap, holds all red values first, then all green,
  // then all blue, so with n = 2^bits entries the colour of index i is found at i, n + i and 2n +
  // i.
  auto page = [](uint16_t bits, std::vector<uint8_t> row, uint32_t w, std::vector<uint64_t> map) {
    TTiffPage p = BasicPage(w, 1, 1, bits, 3, {std::move(row)});
    p.tags.push_back(Short(320, std::move(map)));
    return p;
  };
  {
    // An 8-bit map whose values are all below 256 is used as it is.
    std::vector<uint64_t> map(768, 0);
    map[1] = 200;        // red of 1
    map[256 + 1] = 100;  // green of 1
    map[512 + 1] = 50;   // blue of 1
    TZVBitmap b;
    TIOParams p;
    // Index 1 gives red 200, green 100 and blue 50, listed as B, G, R. Taking the high bytes of
    // these small values would have made the pixel black.
    ASSERT_TRUE(ReadTiff(One(page(8, {1, 0}, 2, map)), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{50, 100, 200}));
    EXPECT_EQ(BGR(b, 1, 0), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(p.ColorMapCount(), 256);
    EXPECT_EQ(p.ColorMap()[1].r, 200);
    // Native: zv8p with the map as palette.
    TZVBitmap n;
    TIOParams q;
    q.SetNativePixelFormat(true);
    ASSERT_TRUE(ReadTiff(One(page(8, {1, 0}, 2, map)), n, q).ok);
    ASSERT_EQ(n.PixelFormat(), zv8p);
    // In the native format the pixel keeps its index and the colour is found in the palette, so
    // nothing is mapped to RGB.
    EXPECT_EQ(n.Scanline(0)[0], 1);
    EXPECT_EQ(n.GetPalette(1).r, 200);
  }
  {
    // 16-bit values: the high bytes.
    std::vector<uint64_t> map(48, 0);
    map[3] = 0xFF00;
    map[16 + 3] = 0x8000;
    map[32 + 3] = 0x1234;
    TZVBitmap b;
    TIOParams p;
    // The byte 0x30 holds the indices 3 and 0, with the high nibble as the left pixel.
    ASSERT_TRUE(ReadTiff(One(page(4, {0x30}, 2, map)), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{0x12, 0x80, 0xFF}));
  }
  {
    // A map shorter than 3 x 2^bits: the missing values read as 0, nothing beyond is read.
    std::vector<uint64_t> map(10, 0);
    map[2] = 77;
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(page(8, {2, 255}, 2, map)), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{0, 0, 77}));
    EXPECT_EQ(BGR(b, 1, 0), (std::vector<int>{0, 0, 0}));
  }
  {
    // No colour map at all: black.
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(BasicPage(2, 1, 1, 8, 3, {{5, 6}})), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{0, 0, 0}));
  }
}

TEST(TiffReader, AssociatedAlphaIsUnpremultipliedUnassociatedIsNot) {
  // Three R, G, B, A pixels: half transparent, opaque and fully transparent. The last has a colour
  // although its alpha is 0, which is the case where undoing the multiplication would divide by
  // zero.
  const std::vector<uint8_t> row = {100, 50, 0, 128, 30, 60, 90, 255, 10, 10, 10, 0};
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    TTiffPage page = BasicPage(3, 1, 4, 8, 2, {row});
    // Tag 338 is ExtraSamples: 1 marks alpha already multiplied into the colours, 2 alpha that is
    // independent of them.
    page.tags.push_back(Short(338, {static_cast<uint64_t>(kind)}));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    ASSERT_TRUE(b.HasAlphaChannel());
    const uint8_t* a = b.AlphaChannel()->Scanline(0);
    EXPECT_EQ(a[0], 128);
    EXPECT_EQ(a[1], 255);
    EXPECT_EQ(a[2], 0);
    if (kind == 1) {
      // Each colour is multiplied by 255 and divided by the alpha, rounding down: 50 * 255 / 128 =
      // 99 and 100 * 255 / 128 = 199.
      EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{0, 50 * 255 / 128, 100 * 255 / 128}));
      EXPECT_EQ(BGR(b, 2, 0), (std::vector<int>{0, 0, 0}));  // transparent: no colour
    } else {
      EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{0, 50, 100}));
      EXPECT_EQ(BGR(b, 2, 0), (std::vector<int>{10, 10, 10}));
    }
    // An alpha of 255 divides out exactly, so the opaque pixel is the same for both kinds.
    EXPECT_EQ(BGR(b, 1, 0), (std::vector<int>{90, 60, 30}));
  }
  {
    // Grey with a second 8-bit sample: the second sample is the alpha.
    TZVBitmap b;
    TIOParams p;
    // The page sets no ExtraSamples tag here. The samples pair up as 10, 20 and 30, 40, so the
    // second pixel has grey 30 and alpha 40.
    ASSERT_TRUE(ReadTiff(One(BasicPage(2, 1, 2, 8, 1, {{10, 20, 30, 40}})), b, p).ok);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->Scanline(0)[1], 40);
    EXPECT_EQ(BGR(b, 1, 0), Grey3(30));
  }
  {
    // Parameters-only reads and ignored alpha make no alpha channel.
    TTiffPage page = BasicPage(3, 1, 4, 8, 2, {row});
    page.tags.push_back(Short(338, {2}));
    TZVBitmap b;
    TIOParams p;
    TZVTIFFReadOptions o;
    // The file does contain an alpha sample and says so in tag 338, so it is the option alone that
    // keeps the channel from being made.
    o.IgnoreAlpha = true;
    ASSERT_TRUE(ReadTiff(One(page), b, p, false, o).ok);
    EXPECT_FALSE(b.HasAlphaChannel());
  }
}

TEST(TiffReader, CmykNativeAndConverted) {
  TSettingsRestore restore;
  // With the profile switched off the conversion uses the plain formula, which is what the
  // expected values are computed with. The restore object above must exist before this call.
  ProcessSettings().SetUseCMYKProfile(false);
  // Four C, M, Y, K pixels: no ink, full black, full cyan and black at 128 of 255.
  const std::vector<uint8_t> row = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 128};
  TZVBitmap n;
  TIOParams pn;
  pn.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadTiff(One(BasicPage(4, 1, 4, 8, 5, {row})), n, pn).ok);
  ASSERT_EQ(n.PixelFormat(), zvCMYK);
  // zvCMYK stores 255 - ink.
  EXPECT_EQ(RowBytes(n, 0, 8), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 0}));
  TZVBitmap c;
  TIOParams pc;
  ASSERT_TRUE(ReadTiff(One(BasicPage(4, 1, 4, 8, 5, {row})), c, pc).ok);
  ASSERT_EQ(c.PixelFormat(), zv24RGB);
  for (int x = 0; x < 4; ++x) {
    const uint8_t* s = row.data() + 4 * x;
    // CMYK2RGB_Formula takes values in the inverted form of zvCMYK, so the ink amounts of the file
    // are turned round before the call.
    const TRGB e = CMYK2RGB_Formula(TCMYK{static_cast<Byte>(255 - s[0]), static_cast<Byte>(255 - s[1]),
                                          static_cast<Byte>(255 - s[2]), static_cast<Byte>(255 - s[3])});
    EXPECT_EQ(BGR(c, x, 0), (std::vector<int>{e.b, e.g, e.r})) << x;
  }
  // The loop compares the reader only with the library's own formula. These two fixed colours also
  // tie the result to its meaning: no ink is white and full black ink is black.
  EXPECT_EQ(BGR(c, 0, 0), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(BGR(c, 1, 0), (std::vector<int>{0, 0, 0}));
}

TEST(TiffReader, YCbCrSubsampledRows) {
  // 2 x 1: each unit Y0 Y1 Cb Cr; an odd width of 3 still has ceil(3 / 2) = 2 units per row.
  {
    // Y 99 belongs to the fourth column, which exists only because units are whole, and it must
    // not show up in the image. Cb and Cr of 128 are neutral, so each pixel is a grey equal to its
    // Y.
    TTiffPage page = BasicPage(3, 1, 3, 8, 6, {{10, 20, 128, 128, 30, 99, 128, 128}});
    // Tag 530 is YCbCrSubSampling, horizontal factor first.
    page.tags.push_back(Short(530, {2, 1}));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    EXPECT_EQ(BGR(b, 0, 0), Grey3(10));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(20));
    EXPECT_EQ(BGR(b, 2, 0), Grey3(30));
  }
  // 2 x 2 on a 3 x 3 page: units of Y00 Y01 Y10 Y11 Cb Cr; two unit rows.
  {
    // Four units of 6 bytes make 24 bytes. The first unit covers 1 2 over 4 5, the second starts
    // with 3 over 6 in column 2, and the third holds 7 8 in row 2. The nines fill places outside
    // the 3 x 3 page, so a 9 in the result would mean that padding was copied.
    const std::vector<uint8_t> data = {1, 2, 4, 5, 128, 128, 3, 9, 6, 9, 128, 128,
                                       7, 8, 9, 9, 128, 128, 10, 9, 9, 9, 90, 200};
    TTiffPage page = BasicPage(3, 3, 3, 8, 6, {data});
    TZVBitmap b;
    TIOParams p;
    const TTiffRead r = ReadTiff(One(page), b, p);  // default subsampling is 2 x 2
    ASSERT_TRUE(r.ok) << r.status.ErrorText();
    EXPECT_EQ(BGR(b, 0, 0), Grey3(1));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(2));
    EXPECT_EQ(BGR(b, 2, 0), Grey3(3));
    EXPECT_EQ(BGR(b, 0, 1), Grey3(4));
    EXPECT_EQ(BGR(b, 2, 1), Grey3(6));
    EXPECT_EQ(BGR(b, 1, 2), Grey3(8));
    // Pixel (2, 2) lies in the only unit whose chroma is not neutral. It shows that Cb and Cr are
    // taken from the right unit and in the right order, which the greys cannot reveal.
    const TRGB e = YCbCr2RGB(10, 90, 200);
    EXPECT_EQ(BGR(b, 2, 2), (std::vector<int>{e.b, e.g, e.r}));
  }
}

TEST(TiffReader, CieLab) {
  TZVBitmap b;
  TIOParams p;
  // L is an unsigned byte from 0 to 255, while a and b are signed: the last byte 0xE0 is 224 - 256
  // = -32, the value given to CIELab2RGB below.
  ASSERT_TRUE(ReadTiff(One(BasicPage(3, 1, 3, 8, 8, {{255, 0, 0, 0, 0, 0, 128, 40, 0xE0}})), b, p).ok);
  EXPECT_EQ(p.TIFF_PhotometInterpret(), ioTIFF_CIELAB);
  const TRGB w = CIELab2RGB(TCIELab{255, 0, 0});
  // A bound that does not rest on the reader: L 255 with no colour must come out as white or
  // within one step of it.
  EXPECT_GE(w.r, 254);
  EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{w.b, w.g, w.r}));
  EXPECT_EQ(BGR(b, 1, 0), (std::vector<int>{0, 0, 0}));
  const TRGB c = CIELab2RGB(TCIELab{128, 40, -32});
  EXPECT_EQ(BGR(b, 2, 0), (std::vector<int>{c.b, c.g, c.r}));
}

TEST(TiffReader, FloatSamples) {
  {
    // 32-bit float grey: a zv32f image, normalised, then zv24RGB (Trunc(v * 255)).
    TZVBitmap b;
    TIOParams p;
    // Normalising maps the smallest value 1 to 0 and the largest 5 to 1. The value 2 becomes 0.25,
    // and 0.25 * 255 = 63.75 is cut to 63; 3 becomes 0.5, and 127.5 is cut to 127.
    TTiffPage page = BasicPage(4, 1, 1, 32, 1, {F32({1.0f, 2.0f, 3.0f, 5.0f})});
    page.tags.push_back(Short(339, {3}));
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    ASSERT_EQ(b.PixelFormat(), zv24RGB);
    EXPECT_EQ(BGR(b, 0, 0), Grey3(0));
    EXPECT_EQ(BGR(b, 1, 0), Grey3(63));
    EXPECT_EQ(BGR(b, 2, 0), Grey3(127));
    EXPECT_EQ(BGR(b, 3, 0), Grey3(255));
    TZVBitmap n;
    TIOParams q;
    q.SetNativePixelFormat(true);
    // Without normalising, a zv32f image keeps the stored numbers, so the last sample is still 5.0
    // and not 1.0.
    q.SetTIFF_Normalize32fImages(false);
    ASSERT_TRUE(ReadTiff(One(page), n, q).ok);
    ASSERT_EQ(n.PixelFormat(), zv32f);
    EXPECT_EQ(reinterpret_cast<const float*>(n.Scanline(0))[3], 5.0f);
  }
  {
    // Half floats read as floats.
    TZVBitmap n;
    TIOParams q;
    q.SetNativePixelFormat(true);
    q.SetTIFF_Normalize32fImages(false);
    // 0x3800 is 0.5 and 0x3C00 is 1.0 as IEEE half floats. They are written big-endian, so the
    // bytes have to be swapped before the widening to 32 bits.
    TTiffPage page = BasicPage(2, 1, 1, 16, 1, {U16({0x3800, 0x3C00}, true)});
    page.tags.push_back(Short(339, {3}));
    ASSERT_TRUE(ReadTiff(One(page, true), n, q).ok);
    ASSERT_EQ(n.PixelFormat(), zv32f);
    EXPECT_EQ(reinterpret_cast<const float*>(n.Scanline(0))[0], 0.5f);
  }
  {
    // Float RGB: max(0, v) ^ 0.4547 scaled by 255.
    TZVBitmap b;
    TIOParams p;
    TTiffPage page = BasicPage(1, 1, 3, 32, 2, {F32({1.0f, 0.5f, -1.0f})});
    page.tags.push_back(Short(339, {3}));
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    // The power of 0.5 is about 0.73, which gives 186 after scaling and cutting. Red 1.0 stays
    // 255, and the negative blue is raised to 0 first, because a power of a negative number with a
    // fractional exponent is NaN.
    const int half = static_cast<int>(std::pow(0.5, 0.4547069271758437) * 255);
    EXPECT_EQ(BGR(b, 0, 0), (std::vector<int>{0, half, 255}));
  }
  {
    // The floating-point predictor (Deflate): values above 1 and NaN read as 1.0, negatives as 0.
    // Plane k holds byte 3 - k of each value as the file stores it (libtiff's layout in both
    // byte orders).
    const float values[4] = {2.0f, -1.0f, std::nanf(""), 0.25f};
    for (bool be : {false, true}) {
      std::vector<uint8_t> planes(16);
      for (int v = 0; v < 4; ++v) {
        uint32_t bits;
        std::memcpy(&bits, &values[v], 4);
        uint8_t stored[4];
        // Lays the value out as the file would hold it: most significant byte first for
        // big-endian, last for little-endian.
        for (int j = 0; j < 4; ++j) stored[j] = static_cast<uint8_t>(bits >> (8 * (be ? 3 - j : j)));
        // Byte k of all four values is gathered in one run of 4, so planes holds 4 runs. In
        // little-endian files the first run has the most significant bytes, in big-endian files
        // the least significant ones.
        for (int k = 0; k < 4; ++k) planes[static_cast<size_t>(k * 4 + v)] = stored[3 - k];
      }
      // Runs from the last byte down to index 1, so that planes[i - 1] still has its original
      // value when it is subtracted. Going upwards would subtract differences. The chain crosses
      // from one plane to the next, and byte 0 is stored as it is.
      for (size_t i = planes.size(); i-- > 1;) planes[i] = static_cast<uint8_t>(planes[i] - planes[i - 1]);
      TTiffPage page = BasicPage(4, 1, 1, 32, 1, {DeflateEncode(planes)}, 1, 8);
      page.tags.push_back(Short(339, {3}));
      // Tag 317 is Predictor, and 3 selects the floating-point kind.
      page.tags.push_back(Short(317, {3}));
      TZVBitmap n;
      TIOParams q;
      q.SetNativePixelFormat(true);
      ASSERT_TRUE(ReadTiff(One(page, be), n, q).ok);
      const auto* f = reinterpret_cast<const float*>(n.Scanline(0));
      EXPECT_EQ(f[0], 1.0f);
      EXPECT_EQ(f[1], 0.0f);
      EXPECT_EQ(f[2], 1.0f);
      EXPECT_EQ(f[3], 0.25f);
    }
  }
}

TEST(TiffReader, CompressionsAndPredictorsRoundTrip) {
  // One 8 x 5 RGB page in every coding: the same pixels.
  std::vector<uint8_t> raw;
  // A row takes 24 bytes, so the second term adds 5 for each row and the rows do not merely
  // continue one sequence. The cast wraps at 256, which makes the predictor's sums overflow as
  // well.
  for (int i = 0; i < 8 * 5 * 3; ++i) raw.push_back(static_cast<uint8_t>(i * 37 + (i / 24) * 5));
  // Applies the horizontal predictor: each sample is replaced by its difference from the same
  // channel of the pixel to the left, modulo 256. The first pixel of a row is kept, since every
  // row starts afresh. With this data each difference is 3 * 37 = 111.
  auto predicted = [&](const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out = in;
    for (int y = 0; y < 5; ++y)
      for (int x = 7; x >= 1; --x)
        for (int k = 0; k < 3; ++k) {
          const size_t i = static_cast<size_t>((y * 8 + x) * 3 + k);
          out[i] = static_cast<uint8_t>(in[i] - in[i - 3]);
        }
    return out;
  };
  struct TCase {
    const char* name;
    uint16_t compression;
    uint16_t predictor;
    std::vector<uint8_t> data;
  };
  // Both bit orders of LZW carry the same compression number, so the reader has to tell them apart
  // from the data. The stream without an end code must stop once the strip is full, and the empty
  // warning list checked below applies to it too.
  const std::vector<TCase> cases = {
      {"none", 1, 1, raw},
      {"packbits", 32773, 1, PackBitsEncode(raw)},
      {"lzw", 5, 1, LzwEncode(raw, false)},
      {"old lzw", 5, 1, LzwEncode(raw, true)},
      {"lzw + predictor", 5, 2, LzwEncode(predicted(raw), false)},
      {"lzw without end code", 5, 1, LzwEncode(raw, false, false)},
      {"deflate", 8, 1, DeflateEncode(raw)},
      {"adobe deflate + predictor", 32946, 2, DeflateEncode(predicted(raw))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTiffPage page = BasicPage(8, 5, 3, 8, 2, {c.data}, 5, c.compression);
    // Written in every case; the value 1 means that no predictor is used.
    page.tags.push_back(Short(317, {c.predictor}));
    TZVBitmap b;
    TIOParams p;
    const TTiffRead r = ReadTiff(One(page), b, p);
    ASSERT_TRUE(r.ok) << r.status.ErrorText();
    EXPECT_TRUE(r.status.Warnings.empty()) << r.status.WarningText();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint8_t* s = raw.data() + (y * 8 + x) * 3;
        ASSERT_EQ(BGR(b, x, y), (std::vector<int>{s[2], s[1], s[0]})) << x << "," << y;
      }
  }
}

TEST(TiffReader, SixteenBitPredictorAddsInTheFileByteOrder) {
  // Grey 16: values 1000, 1010, 990 stored as differences 1000, 10, -20.
  for (bool be : {false, true}) {
    // -20 is stored as 65516 and the sum wraps: 1010 + 65516 - 65536 = 990. Adding byte by byte
    // would lose the carry, since 0x03F2 plus 0xFFEC would become 0x02DE instead of 0x03DE.
    TTiffPage page = BasicPage(3, 1, 1, 16, 1, {LzwEncode(U16({1000, 10, static_cast<uint16_t>(-20)}, be), false)}, 1, 5);
    page.tags.push_back(Short(317, {2}));
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(true);
    ASSERT_TRUE(ReadTiff(One(page, be), b, p).ok);
    const auto* w = reinterpret_cast<const uint16_t*>(b.Scanline(0));
    EXPECT_EQ(w[0], 1000);
    EXPECT_EQ(w[1], 1010);
    EXPECT_EQ(w[2], 990);
  }
}

TEST(TiffReader, PlanarStripsAndTiles) {
  // 20 x 18 RGB with a known pattern; as planar strips, contiguous tiles and planar tiles of
  // 16 x 16 (the edge tiles reach past the image).
  const int w = 20, h = 18;
  // Gives every position and channel a value, also outside the page, so that the tile padding has
  // known contents. The cast wraps at 256.
  auto px = [](int x, int y, int k) { return static_cast<uint8_t>(x * 11 + y * 7 + k * 50); };
  // Strips are listed plane by plane: all of red, then green, then blue. 18 rows at 8 per strip
  // make 3 strips in each plane, 9 in total.
  std::vector<std::vector<uint8_t>> planarStrips;
  for (int k = 0; k < 3; ++k)
    for (int y0 = 0; y0 < h; y0 += 8) {
      std::vector<uint8_t> s;
      // The last strip of a plane holds only the 2 rows that are left, because strips are not
      // padded to full height.
      for (int y = y0; y < std::min(h, y0 + 8); ++y)
        for (int x = 0; x < w; ++x) s.push_back(px(x, y, k));
      planarStrips.push_back(LzwEncode(s, false));
    }
  // Two tiles across and two down cover the page. Contiguous data gives 4 tiles with three samples
  // per pixel, planar data 12 tiles with one, again plane after plane. Tiles are always stored in
  // full size.
  auto tiles = [&](bool planar) {
    std::vector<std::vector<uint8_t>> out;
    for (int k = 0; k < (planar ? 3 : 1); ++k)
      for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
          std::vector<uint8_t> t;
          for (int y = ty * 16; y < ty * 16 + 16; ++y)
            for (int x = tx * 16; x < tx * 16 + 16; ++x) {
              if (planar) t.push_back(px(x, y, k));
              else
                for (int c = 0; c < 3; ++c) t.push_back(px(x, y, c));
            }
          out.push_back(DeflateEncode(t));
        }
    return out;
  };
  auto check = [&](TZVBitmap& b) {
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(BGR(b, x, y), (std::vector<int>{px(x, y, 2), px(x, y, 1), px(x, y, 0)})) << x << "," << y;
  };
  // One pass on a single thread and one with up to four. The pixels must not depend on the order
  // in which strips or tiles are decoded.
  for (int threads : {1, 4}) {
    TSettingsRestore restore;
    ProcessSettings().SetImageProcMaxThreads(threads);
    // The size limit is lowered to 1 so that a page of only 20 x 18 pixels does not fall below it.
    ProcessSettings().SetImageProcThreadsMinSize(1);
    {
      TTiffPage page = BasicPage(w, h, 3, 8, 2, planarStrips, 8, 5);
      // Tag 284 is PlanarConfiguration, and 2 means that each channel is stored separately.
      page.tags.push_back(Short(284, {2}));
      TZVBitmap b;
      TIOParams p;
      const TTiffRead r = ReadTiff(One(page), b, p);
      ASSERT_TRUE(r.ok) << r.status.ErrorText();
      check(b);
    }
    for (bool planar : {false, true}) {
      TTiffPage page = BasicPage(w, h, 3, 8, 2, tiles(planar), 0, 8);
      page.tiled = true;
      // Tags 322 and 323 are the width and length of a tile.
      page.tags.push_back(Long(322, {16}));
      page.tags.push_back(Long(323, {16}));
      if (planar) page.tags.push_back(Short(284, {2}));
      TZVBitmap b;
      TIOParams p;
      const TTiffRead r = ReadTiff(One(page), b, p);
      ASSERT_TRUE(r.ok) << r.status.ErrorText();
      check(b);
      // One tile: the image is that tile (16 x 16), data beyond the page included.
      TZVBitmap t;
      TIOParams q;
      // Tiles count from 0, so 3 is the lower right one, which starts at pixel (16, 16). In the
      // planar file its channels come from entries 3, 7 and 11 of the tile list.
      q.SetTIFF_GetTile(3);
      ASSERT_TRUE(ReadTiff(One(page), t, q).ok);
      ASSERT_EQ(t.Width(), 16);
      ASSERT_EQ(t.Height(), 16);
      EXPECT_EQ(BGR(t, 0, 0), (std::vector<int>{px(16, 16, 2), px(16, 16, 1), px(16, 16, 0)}));
      // Position (31, 31) is far outside the 20 x 18 page, so this value can only come from the
      // padding stored in the tile.
      EXPECT_EQ(BGR(t, 15, 15), (std::vector<int>{px(31, 31, 2), px(31, 31, 1), px(31, 31, 0)}));
      EXPECT_EQ(q.Width(), 16);
      // Width now describes the single tile, while OriginalWidth still reports the page.
      EXPECT_EQ(q.OriginalWidth(), w);
    }
  }
}

TEST(TiffReader, OrientationsBecomeTopLeft) {
  // A 3 x 2 grey page; stored pixel (r, c) has value 10 * r + c + 1.
  const int W = 3, H = 2;
  const std::vector<uint8_t> data = {1, 2, 3, 11, 12, 13};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    // The second sample is the alpha and is the grey value plus 100. Each pixel can thus be
    // followed by its value, and an alpha plane that was not turned along with the colours is
    // noticed.
    TTiffPage page = BasicPage(W, H, 2, 8, 1, {{1, 101, 2, 102, 3, 103, 11, 111, 12, 112, 13, 113}});
    page.tags.push_back(Short(274, {static_cast<uint64_t>(o)}));
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(true);
    p.SetTIFF_EnableAdjustOrientation(true);
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    // The parameter still reports the orientation found in the file, even though the pixels have
    // been turned.
    EXPECT_EQ(p.TIFF_Orientation(), o);
    // Orientations 5 to 8 exchange rows and columns, so the 3 x 2 page becomes 2 x 3.
    const bool swap = o >= 5;
    ASSERT_EQ(b.Width(), swap ? H : W);
    ASSERT_EQ(b.Height(), swap ? W : H);
    EXPECT_EQ(p.Width(), b.Width());
    // Where stored (r, c) is displayed (TIFF 6.0, tag 274).
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        int row = r, col = c;
        // Worked out separately from the reader. For orientation 6 the stored pixel (0, 0) goes to
        // row 0, column 1, and the stored (1, 2) with value 13 goes to row 2, column 0.
        switch (o) {
          case 2: col = W - 1 - c; break;
          case 3: row = H - 1 - r; col = W - 1 - c; break;
          case 4: row = H - 1 - r; break;
          case 5: row = c; col = r; break;
          case 6: row = c; col = H - 1 - r; break;
          case 7: row = W - 1 - c; col = H - 1 - r; break;
          case 8: row = W - 1 - c; col = r; break;
          default: break;
        }
        // BGR steps three bytes per pixel, so this relies on a grey page with alpha coming back as
        // a 24-bit image even though native formats are on.
        EXPECT_EQ(BGR(b, col, row)[0], data[static_cast<size_t>(r * W + c)]) << r << "," << c;
        ASSERT_TRUE(b.HasAlphaChannel());
        EXPECT_EQ(b.AlphaChannel()->Scanline(row)[col], data[static_cast<size_t>(r * W + c)] + 100);
      }
  }
  {
    // Without adjustment the stored layout stays.
    TTiffPage page = BasicPage(W, H, 1, 8, 1, {data});
    // Orientation 6 would make the page 2 wide if it were applied, so an unchanged width of 3
    // proves that it was not.
    page.tags.push_back(Short(274, {6}));
    TZVBitmap b;
    TIOParams p;
    p.SetTIFF_EnableAdjustOrientation(false);
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    EXPECT_EQ(b.Width(), W);
  }
  {
    // A 1-bit page turns too.
    TTiffPage page = BasicPage(10, 1, 1, 1, 1, {{0x80, 0x40}});
    // The set bits are columns 0 and 9. Orientation 8 sends column c to row 9 - c, so they land in
    // rows 9 and 0, while row 5 comes from the clear column 4. The ten pixels span two bytes,
    // which covers the step from one byte to the next.
    page.tags.push_back(Short(274, {8}));
    TZVBitmap b;
    TIOParams p;
    p.SetTIFF_EnableAdjustOrientation(true);
    ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
    ASSERT_EQ(b.Width(), 1);
    ASSERT_EQ(b.Height(), 10);
    EXPECT_TRUE(b.Pixels_zv1g(0, 9));
    EXPECT_TRUE(b.Pixels_zv1g(0, 0));
    EXPECT_FALSE(b.Pixels_zv1g(0, 5));
  }
}

TEST(TiffReader, PagesLoopsAndSubDirectories) {
  // The width serves as the identity of a page: whichever page is read can be recognised from the
  // width of the bitmap.
  auto page = [](uint32_t w) { return BasicPage(w, 1, 1, 8, 1, {std::vector<uint8_t>(w, static_cast<uint8_t>(w))}); };
  TTiffBuilder three;
  three.pages = {page(1), page(2), page(3)};
  for (int i = 0; i < 3; ++i) {
    TZVBitmap b;
    TIOParams p;
    p.SetImageIndex(i);
    const TTiffRead r = ReadTiff(three.Build(), b, p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(p.TIFF_ImageCount(), 3);
    EXPECT_EQ(b.Width(), i + 1);
  }
  {
    // Page 5 of 3: the count, no abort, the bitmap as it was.
    TZVBitmap b(4, 4, zv24RGB, 0x123456);
    TIOParams p;
    // The index counts from 0, so 5 is well past the last page. The read still succeeds and
    // reports the count, and the caller can tell from pages that nothing was loaded.
    p.SetImageIndex(5);
    const TTiffRead r = ReadTiff(three.Build(), b, p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(b.Width(), 4);
    // The fill colour 0x123456 has blue in its high byte, hence this order.
    EXPECT_EQ(BGR(b, 1, 1), (std::vector<int>{0x12, 0x34, 0x56}));
  }
  {
    // The last page links back to the first; a page linking to itself.
    TTiffBuilder loop = three;
    // Following the links blindly would never end. The reader has to stop at a directory it has
    // already visited and count each one once.
    loop.pages[2].nextPage = 0;
    TZVBitmap b;
    TIOParams p;
    EXPECT_EQ(ReadTiff(loop.Build(), b, p).pages, 3);
    TTiffBuilder self;
    self.pages = {page(1)};
    self.pages[0].nextPage = 0;
    EXPECT_EQ(ReadTiff(self.Build(), b, p).pages, 1);
  }
  {
    // Sub-IFDs: tag 330 of a page; the second sub-IFD links back to itself.
    TTiffBuilder sub;
    sub.pages = {page(7)};
    sub.pages[0].subIFDs = {page(5), page(6)};
    // 0 and 1 select the two sub-IFDs. With -1 none is asked for, and 2 is past the end; both give
    // the main page of width 7. Sub-IFDs do not add to the page count.
    for (int k : {-1, 0, 1, 2}) {
      TZVBitmap b;
      TIOParams p;
      p.SetTIFF_SubIndex(k);
      const TTiffRead r = ReadTiff(sub.Build(), b, p);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.pages, 1);
      EXPECT_EQ(b.Width(), k == 0 ? 5 : k == 1 ? 6 : 7) << k;
    }
  }
  // The page counter.
  const std::vector<uint8_t> file = three.Build();
  TZVMemStream s(file.data(), static_cast<int64_t>(file.size()));
  EXPECT_EQ(CountTIFFImages(s), 3);
  // These bytes do not start with a TIFF header, and the counter answers 0 instead of failing.
  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  TZVMemStream j(junk.data(), static_cast<int64_t>(junk.size()));
  EXPECT_EQ(CountTIFFImages(j), 0);
}

TEST(TiffReader, ParametersOnlyLeavesTheImageAlone) {
  // The strip holds complete pixel data, so the bitmap stays empty because of the parameters-only
  // flag and not for lack of data.
  TTiffPage page = BasicPage(300, 200, 3, 8, 2, {std::vector<uint8_t>(300 * 200 * 3, 9)});
  page.tags.push_back(Rational(282, 300, 1));
  page.tags.push_back(Rational(283, 150, 1));
  page.tags.push_back(Ascii(270, "a description"));
  TZVBitmap b;
  TIOParams p;
  const TTiffRead r = ReadTiff(One(page), b, p, true);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(p.Width(), 300);
  EXPECT_EQ(p.Height(), 200);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 150);
  EXPECT_EQ(p.TIFF_ImageDescription(), "a description");
  // Tag 270 is one entry in the file but fills both the TIFF and the EXIF description.
  EXPECT_EQ(p.EXIF_ImageDescription(), "a description");
  EXPECT_EQ(p.TIFF_Compression(), ioTIFF_UNCOMPRESSED);
}

TEST(TiffReader, ResolutionInCentimetresAndPositions) {
  TTiffPage page = BasicPage(1, 1, 1, 8, 1, {{0}});
  page.tags.push_back(Rational(282, 11811, 100));  // 118.11 px/cm = 300 dpi
  page.tags.push_back(Rational(283, 11811, 100));
  // Tag 296 is ResolutionUnit, and 3 means centimetres.
  page.tags.push_back(Short(296, {3}));
  page.tags.push_back(Rational(286, 2, 1));  // 2 cm
  page.tags.push_back(Short(297, {2, 5}));
  page.tags.push_back(Ascii(285, "page"));
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
  // 118.11 * 2.54 = 299.9994, so the integer value has to be rounded; cutting it would give 299.
  // The EXIF value checked next keeps the fraction.
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_NEAR(p.EXIF_XResolution(), 299.9994, 1e-3);
  EXPECT_EQ(p.TIFF_XPos(), 5);
  EXPECT_EQ(p.TIFF_PageNumber(), 2);
  EXPECT_EQ(p.TIFF_PageCount(), 5);
  EXPECT_EQ(p.TIFF_PageName(), "page");
}

TEST(TiffReader, MetadataAndSubDirectoryOffsetsFromTheBase) {
  // EXIF and GPS IFDs written as sub-IFD pages of their own, found through 34665 and 34853.
  TTiffBuilder tb;
  TTiffPage main = BasicPage(2, 1, 1, 8, 1, {{1, 2}});
  main.tags.push_back(Ascii(271, "Maker"));
  main.tags.push_back(Ascii(272, "Model 1"));
  main.tags.push_back(Bytes(700, kBYTE, std::vector<uint8_t>{'<', 'x', '/', '>'}));
  // The EXIF and GPS directories hold only metadata and have no image size, so they can be found
  // through their pointers but not read as pages.
  TTiffPage exif;
  exif.tags.push_back(Rational(33434, 1, 125));
  exif.tags.push_back(Rational(33437, 28, 10));
  exif.tags.push_back(Short(34855, {400}));
  exif.tags.push_back(Ascii(36867, "2020:01:02 03:04:05"));
  // A UserComment starts with 8 bytes that name the character code, here ASCII padded with zeros.
  // Only the text after them is returned.
  std::vector<uint8_t> comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'};
  exif.tags.push_back(Bytes(37510, kUNDEFINED, comment));
  TTiffPage gps;
  gps.tags.push_back(Bytes(0, kBYTE, {2, 3, 0, 0}));
  gps.tags.push_back(Ascii(1, "N"));
  // Degrees, minutes and seconds, each as a numerator and a denominator: 51/1, 30/1 and 2646/100 =
  // 26.46.
  gps.tags.push_back(Tag(2, kRATIONAL, {51, 1, 30, 1, 2646, 100}));
  main.subIFDs = {exif, gps};  // written before the main IFD; pointed to below
  tb.pages = {main};
  std::vector<uint8_t> file = tb.Build();
  // Turn tag 330 into the EXIF and GPS pointers: rewrite the builder's output by reading its
  // sub-IFD offsets and adding the two pointer tags in a second page build.
  TZVMemStream probe(file.data(), static_cast<int64_t>(file.size()));
  TZVTIFFIFDReader ifd;
  uint64_t first = 0;
  ASSERT_TRUE(ifd.ReadHeader(probe, 0, first));
  int32_t n = 0;
  ASSERT_TRUE(ifd.ReadIFD(0, n, first));
  const std::vector<int64_t> subs = ifd.ReadArrayIntegers(330);
  ASSERT_EQ(subs.size(), 2u);
  // The order follows subIFDs: entry 0 is the EXIF directory and entry 1 the GPS one.
  tb.pages[0].tags.push_back(Long(34665, {static_cast<uint64_t>(subs[0])}));
  tb.pages[0].tags.push_back(Long(34853, {static_cast<uint64_t>(subs[1])}));
  file = tb.Build();  // same layout before the main IFD, so the offsets hold
  // Prefixed by junk: offsets count from the TIFF's own start.
  std::vector<uint8_t> stream(37, 0xEE);
  stream.insert(stream.end(), file.begin(), file.end());
  TZVMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
  // The stream is handed over at the TIFF header and not at its beginning. An offset counted from
  // the start of the stream would miss its target by 37 bytes.
  s.SetPosition(37);
  TZVBitmap b;
  TIOParams p;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  ReadTIFFStream(s, &b, p, rec, false);
  // ReadTIFFStream is called directly here to control the start position, so success is judged by
  // the abort flag, which a failed read would set.
  ASSERT_FALSE(abort.load());
  EXPECT_EQ(p.EXIF_Make(), "Maker");
  EXPECT_EQ(p.EXIF_Model(), "Model 1");
  EXPECT_EQ(p.XMP_Info(), "<x/>");
  EXPECT_TRUE(p.EXIF_HasEXIFData());
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 1.0 / 125);
  EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 2.8);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 400);
  EXPECT_EQ(p.EXIF_DateTimeOriginal(), "2020:01:02 03:04:05");
  EXPECT_EQ(p.EXIF_UserComment(), "hi");
  EXPECT_EQ(p.EXIF_GPSVersionID(), "2.3.0.0");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees(), 51);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds(), 26.46);
}

TEST(TiffReader, ColourProfileAndPhotoshopDataTravelWithTheImage) {
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  ASSERT_GT(srgb.RawLength(), 0);
  TTiffPage page = BasicPage(2, 1, 3, 8, 2, {{1, 2, 3, 4, 5, 6}});
  // Tag 34675 holds the ICC profile. A real sRGB profile is embedded, so its length can be
  // compared on both sides.
  page.tags.push_back(Bytes(34675, kUNDEFINED, std::vector<uint8_t>(srgb.Raw(), srgb.Raw() + srgb.RawLength())));
  page.tags.push_back(Bytes(34377, kBYTE, {'8', 'B', 'I', 'M', 0, 0}));
  page.tags.push_back(Bytes(37724, kUNDEFINED, {9, 8, 7}));
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadTiff(One(page), b, p).ok);
  ASSERT_TRUE(p.InputICCProfile_Assigned());
  EXPECT_EQ(p.InputICCProfile().RawLength(), srgb.RawLength());
  // The profile has to arrive in two places, the parameters and the bitmap itself.
  EXPECT_EQ(b.ColorProfile().RawLength(), srgb.RawLength());
  EXPECT_EQ(p.TIFF_PhotoshopImageResources().size(), 6u);
  ASSERT_NE(p.TIFF_PhotoshopImageSourceData(), nullptr);
  EXPECT_EQ(p.TIFF_PhotoshopImageSourceData()->Size(), 3);
}

TEST(TiffReader, ExifBlocksAndThumbnails) {
  // An EXIF block: the main IFD serves as EXIF IFD when it has no EXIF pointer.
  TTiffPage ifd0;
  ifd0.tags.push_back(Rational(33434, 1, 60));
  ifd0.tags.push_back(Ascii(271, "Cam"));
  {
    TZVBitmap b;
    TIOParams p;
    TZVTIFFReadOptions o;
    // IsEXIFData makes the reader look for EXIF tags in the main directory itself, and IsExifThumb
    // makes the missing image size acceptable.
    o.IsEXIFData = true;
    o.IsExifThumb = true;
    const TTiffRead r = ReadTiff(One(ifd0), b, p, false, o);
    EXPECT_TRUE(r.ok) << r.status.ErrorText();  // no size: tolerated for a thumbnail
    EXPECT_TRUE(p.EXIF_HasEXIFData());
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 1.0 / 60);
    EXPECT_EQ(p.EXIF_Make(), "Cam");
    EXPECT_TRUE(b.IsEmpty());
  }
  {
    // Without the thumbnail flag a page without size fails.
    TZVBitmap b;
    TIOParams p;
    EXPECT_FALSE(ReadTiff(One(ifd0), b, p).ok);
  }
  {
    // A thumbnail of 1025 pixels is refused; a small one reads.
    TZVTIFFReadOptions o;
    o.IsExifThumb = true;
    TZVBitmap b;
    TIOParams p;
    // The page is valid and its data complete, so the size is the only reason to refuse it, as the
    // error code confirms.
    const TTiffRead big = ReadTiff(One(BasicPage(1025, 1, 1, 8, 1, {std::vector<uint8_t>(1025, 1)})), b, p, false, o);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.status.Error.Code, zveTooLarge);
    // Fresh parameters, so that nothing left by the refused read can affect this one. The bitmap
    // is reused on purpose and must take the new size.
    TIOParams q;
    EXPECT_TRUE(ReadTiff(One(BasicPage(16, 2, 1, 8, 1, {std::vector<uint8_t>(32, 1)})), b, q, false, o).ok);
    EXPECT_EQ(b.Width(), 16);
  }
}

// Pixel formats, row geometry, allocation in memory, rows, fills and the palette.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/pixel_format.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

// Holds a format's expected geometry together with one write and the bytes it must leave, so a
// single loop can check the formats alike. zv1g has no entry because its pixels are smaller than a
// byte; OneBitLayoutTable covers it.
struct FormatCase {
  TZVPixelFormat format;
  int32_t bits;
  int32_t channels;
  // Writes a distinctive value into pixel x of row y through the format's accessor.
  std::function<void(TZVBitmap&, int32_t, int32_t)> write;
  // The bytes that value must have at the pixel's place (by the layout table).
  std::vector<uint8_t> bytes;
};

// The expected bytes spell out the storage order: 16-bit words have the low byte first (0x1234
// gives 34 12), zv24RGB puts blue first, zv48RGB puts red first, and a Lab value of -3 is the
// two's complement byte 0xFD. The float's bytes are copied from a real float, so they follow the
// host's own representation.
std::vector<FormatCase> FormatCases() {
  float f = 0.75f;
  std::vector<uint8_t> fb(4);
  std::memcpy(fb.data(), &f, 4);
  return {
      {zv8p, 8, 1, [](TZVBitmap& b, int x, int y) { b.SetPixels_zv8(x, y, 0xA5); }, {0xA5}},
      {zv8g, 8, 1, [](TZVBitmap& b, int x, int y) { b.SetPixels_zv8(x, y, 0x5A); }, {0x5A}},
      {zv16g, 16, 1, [](TZVBitmap& b, int x, int y) { b.SetPixels_zv16g(x, y, 0x1234); }, {0x34, 0x12}},
      {zv24RGB, 24, 3, [](TZVBitmap& b, int x, int y) { b.SetPixels_zv24RGB(x, y, CreateRGB(1, 2, 3)); }, {3, 2, 1}},
      {zv32f, 32, 1, [](TZVBitmap& b, int x, int y) { b.SetPixels_zv32f(x, y, 0.75f); }, fb},
      {zvCMYK, 32, 4, [](TZVBitmap& b, int x, int y) { b.SetPixels_zvCMYK(x, y, TCMYK{9, 8, 7, 6}); }, {9, 8, 7, 6}},
      {zv48RGB, 48, 3,
       [](TZVBitmap& b, int x, int y) { b.SetPixels_zv48RGB(x, y, TRGB48{0x0102, 0x0304, 0x0506}); },
       {0x02, 0x01, 0x04, 0x03, 0x06, 0x05}},
      {zvCIELab, 24, 3, [](TZVBitmap& b, int x, int y) { b.SetPixels_zvCIELab(x, y, TCIELab{200, -3, 5}); },
       {200, 0xFD, 5}},
      {zv32RGB, 32, 4, [](TZVBitmap& b, int x, int y) { b.SetPixels_zv32RGB(x, y, TRGBA{1, 2, 3, 4}); },
       {1, 2, 3, 4}},
  };
}

}  // namespace

TEST(PixelFormat, OrdinalsAndTables) {
  const TZVPixelFormat order[] = {zvNull, zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32f, zvCMYK, zv48RGB, zvCIELab, zv32RGB};
  const int32_t bits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  const int32_t channels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  // The loop index is itself the expected ordinal, so the three arrays must keep the same order
  // and length. Index 5, for example, is zv24RGB with 24 bits and 3 channels.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(static_cast<int>(order[i]), i);
    EXPECT_EQ(PixelFormatBitCount(order[i]), bits[i]) << PixelFormatName(order[i]);
    EXPECT_EQ(PixelFormatChannelCount(order[i]), channels[i]) << PixelFormatName(order[i]);
  }
}

// RowLen and the place of one pixel for every format and widths 1 to 33.
TEST(PixelFormat, LayoutAndRowLenTable) {
  for (const FormatCase& c : FormatCases()) {
    for (int32_t w = 1; w <= 33; ++w) {
      SCOPED_TRACE(std::string(PixelFormatName(c.format)) + " width " + std::to_string(w));
      TZVBitmap b;
      // Two rows are needed because the default origin places row 1 directly before row 0 in
      // memory. A write running past the end of row 1 would then show up in row 0.
      ASSERT_TRUE(b.Allocate(w, 2, c.format));
      EXPECT_EQ(b.BitCount(), c.bits);
      EXPECT_EQ(b.ChannelCount(), c.channels);
      // Rows are rounded up to whole 32-bit units. Width 5 at 24 bits is 120 bits; (120 + 31) / 32
      // is 4 units, so 16 bytes with one byte of padding.
      EXPECT_EQ(b.RowLen(), ((w * c.bits + 31) / 32) * 4);
      // The last pixel borders the padding, where a wrong offset or an overlong write becomes
      // visible.
      const int32_t x = w - 1;
      c.write(b, x, 1);
      const uint8_t* row1 = b.Scanline(1);
      const uint8_t* row0 = b.Scanline(0);
      const int32_t bpp = c.bits / 8;
      for (int32_t i = 0; i < b.RowLen(); ++i) {
        // For width 5 in a 3-byte format, x is 4, so bytes 12 to 14 must hold the value and the
        // padding byte 15 must still be 0.
        uint8_t want = (i >= x * bpp && i < (x + 1) * bpp) ? c.bytes[static_cast<size_t>(i - x * bpp)] : 0;
        ASSERT_EQ(row1[i], want) << "byte " << i;
        ASSERT_EQ(row0[i], 0) << "row 0 byte " << i;
      }
      // Unpadded rows with an 8-bit alignment.
      TZVBitmap p;
      // The alignment is set before Allocate so that this allocation's row length uses it: width 5
      // at 24 bits then takes 15 bytes instead of 16.
      p.SetBitAlignment(8);
      ASSERT_TRUE(p.Allocate(w, 1, c.format));
      EXPECT_EQ(p.RowLen(), (w * c.bits + 7) / 8);
    }
  }
}

TEST(PixelFormat, OneBitLayoutTable) {
  for (int32_t w = 1; w <= 33; ++w) {
    for (int32_t x = 0; x < w; ++x) {
      // A new bitmap for each x guarantees that exactly one bit is set when the row is compared.
      TZVBitmap b(w, 1, zv1g);
      ASSERT_EQ(b.RowLen(), ((w + 31) / 32) * 4) << w;
      b.SetPixels_zv1g(x, 0, true);
      const uint8_t* row = b.Scanline(0);
      for (int32_t i = 0; i < b.RowLen(); ++i) {
        // The leftmost pixel is the highest bit of its byte. Pixel 10 falls in byte 1 with value 1
        // << (7 - 2), which is 0x20.
        uint8_t want = i == x / 8 ? static_cast<uint8_t>(1u << (7 - x % 8)) : 0;
        ASSERT_EQ(row[i], want) << "w " << w << " x " << x << " byte " << i;
      }
      // Reads the whole row back through the accessor, so neighbours sharing the byte must read as
      // clear.
      for (int32_t q = 0; q < w; ++q) ASSERT_EQ(b.Pixels_zv1g(q, 0), q == x);
    }
    TZVBitmap p;
    p.SetBitAlignment(8);
    ASSERT_TRUE(p.Allocate(w, 1, zv1g));
    EXPECT_EQ(p.RowLen(), (w + 7) / 8);
  }
}

TEST(PixelFormat, EdgeCasesFromTheLayoutRules) {
  TZVBitmap a(10, 1, zv1g);
  EXPECT_EQ(a.RowLen(), 4);
  a.SetPixels_zv1g(9, 0, true);
  EXPECT_EQ(a.Scanline(0)[1], 0x40);  // pixel 9 is bit 6 of byte 1
  TZVBitmap a8;
  a8.SetBitAlignment(8);
  a8.Allocate(10, 1, zv1g);
  EXPECT_EQ(a8.RowLen(), 2);
  // Three 24-bit pixels take 9 bytes and are padded to 12; one 48-bit pixel takes 6 and is padded
  // to 8.
  EXPECT_EQ(TZVBitmap(3, 2, zv24RGB).RowLen(), 12);
  EXPECT_EQ(TZVBitmap(1, 1, zv48RGB).RowLen(), 8);
}

TEST(PixelFormat, RowLenIn64Bits) {
  // The result is 6442450944 bytes, already a multiple of 4, so it needs no padding but does not
  // fit in 32 bits.
  EXPECT_EQ(ZVRowLen(int64_t{1} << 30, 48, 32), (int64_t{1} << 30) * 6);
  // An alignment of 0, or of 12 bits, which is not a whole number of bytes, is answered with -1
  // rather than a length.
  EXPECT_EQ(ZVRowLen(5, 24, 0), -1);
  EXPECT_EQ(ZVRowLen(5, 24, 12), -1);
  // A row above 2^31 - 1 bytes fails cleanly instead of wrapping.
  TZVBitmap b;
  EXPECT_FALSE(b.Allocate(INT32_MAX, 1, zv48RGB));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
}

TEST(Bitmap, AllocateInMemoryZeroFilledAndAligned) {
  TZVBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), zvNull);
  ASSERT_TRUE(b.Allocate(37, 5, zv24RGB));
  EXPECT_EQ(b.Location(), zvMemory);
  EXPECT_EQ(b.FragmentsCount(), 0);
  ASSERT_NE(b.Memory(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Memory()) % 64, 0u);
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < b.RowLen(); ++i) ASSERT_EQ(b.Scanline(y)[i], 0);
  // Default origin: the block holds the last row first.
  EXPECT_EQ(b.Scanline(4), b.Memory());
  // At width 37 a row has 111 pixel bytes padded to 112, so row 0 starts 448 bytes into the block.
  EXPECT_EQ(b.Scanline(0), b.Memory() + 4 * b.RowLen());
  EXPECT_EQ(b.Scanline(5), nullptr);
  EXPECT_EQ(b.Scanline(-1), nullptr);
  b.SetOrigin(zvboTOPLEFT);
  EXPECT_EQ(b.Scanline(0), b.Memory());
}

TEST(Bitmap, AllocateFailsForBadArguments) {
  // Starting from a valid image shows that a failed Allocate also discards what was there, instead
  // of keeping the old pixels.
  TZVBitmap b(4, 4, zv8g);
  EXPECT_FALSE(b.Allocate(0, 4, zv8g));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Allocate(4, -1, zv8g));
  EXPECT_FALSE(b.Allocate(4, 4, zvNull));
  // 11 is one past the last format ordinal, zv32RGB at 10.
  EXPECT_FALSE(b.Allocate(4, 4, static_cast<TZVPixelFormat>(11)));
  EXPECT_EQ(b.Width(), 0);
}

TEST(Bitmap, AllocateSameSizeKeepsPixelsOnlyWithoutFill) {
  TZVBitmap b(4, 3, zv8g);
  b.SetPixels_zv8(1, 1, 77);
  // AlphaChannel() supplies a channel to write to on a bitmap that was never given one. The check
  // with HasAlphaChannel further down guards the use of AlphaChannelOpt().
  b.AlphaChannel()->SetPixels_zv8(0, 0, 10);
  ASSERT_TRUE(b.Allocate(4, 3, zv8g));  // nothing changes but a notification
  EXPECT_EQ(b.Pixels_zv8(1, 1), 77);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_zv8(0, 0), 10);
  ASSERT_TRUE(b.Allocate(4, 3, zv8g, 5));  // with a fill value: reallocates, alpha dropped
  EXPECT_EQ(b.Pixels_zv8(1, 1), 5);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(Bitmap, AllocateFillAndAlphaValues) {
  TZVBitmap b;
  // The value is 0x1FFFFFFF: its low 24 bits give white, and the fill also creates an alpha
  // channel holding 0.
  ASSERT_TRUE(b.Allocate(3, 2, zv24RGB, 536870911));  // clNone: transparent white
  EXPECT_EQ(b.Pixels_zv24RGB(2, 1), CreateRGB(255, 255, 255));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_zv8(1, 1), 0);
  EXPECT_TRUE(b.AlphaChannelOpt()->IsAlpha());
  // This overload takes a colour and an alpha value but no format, and yields zv24RGB. The size
  // and format match the previous image, yet the pixels are still replaced.
  ASSERT_TRUE(b.Allocate(3, 2, clRed, 100));
  EXPECT_EQ(b.PixelFormat(), zv24RGB);
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), CreateRGB(255, 0, 0));
  EXPECT_EQ(b.Alpha(2, 1), 100);
}

TEST(Bitmap, ZV8pPaletteAndPaletteUsed) {
  TZVBitmap b;
  // Set while the bitmap is still empty, so the later check shows that Allocate creates the 256
  // entries without touching this count.
  b.SetPaletteUsed(16);
  ASSERT_TRUE(b.Allocate(2, 2, zv8p));
  EXPECT_EQ(b.PaletteLength(), 256);
  EXPECT_EQ(b.PaletteUsed(), 16);  // not reset by allocation
  EXPECT_TRUE(b.IsPaletteNull());
  b.SetPalette(3, CreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPalette(3), CreateRGB(1, 2, 3));
  EXPECT_FALSE(b.IsPaletteNull());
  b.SetPalette(256, CreateRGB(9, 9, 9));  // outside: ignored
  b.SetPalette(-1, CreateRGB(9, 9, 9));
  EXPECT_EQ(b.PaletteLength(), 256);
  EXPECT_EQ(b.GetPalette(256), CreateRGB(0, 0, 0));
  // For zv8p the stored byte is an index: Pixels() looks up entry 3 and returns its colour.
  b.SetPixels_zv8(1, 0, 3);
  EXPECT_EQ(b.Pixels(1, 0), CreateRGB(1, 2, 3));
  // Short palettes are padded to 256 entries.
  b.SetPaletteEntries({CreateRGB(5, 5, 5)});
  EXPECT_EQ(b.PaletteLength(), 256);
  EXPECT_EQ(b.GetPalette(0), CreateRGB(5, 5, 5));
  TZVBitmap g(2, 2, zv8g);
  EXPECT_EQ(g.PaletteLength(), 0);
  TZVBitmap d;
  b.CopyPaletteTo(&d);
  EXPECT_EQ(d.PaletteLength(), 256);
  EXPECT_EQ(d.PaletteUsed(), 16);
}

// Fill: the stored bytes by format (values worked out from the fill rules).
// These tables use the CMYK formula; the profile-based conversion has its own tests.
struct CMYKFormulaScope {
  // The initializer runs before the constructor body, so it captures the setting before it is
  // switched off. The destructor restores it even when a failing ASSERT leaves the test early.
  bool saved = zelvaro::ProcessSettings().UseCMYKProfile();
  CMYKFormulaScope() { zelvaro::ProcessSettings().SetUseCMYKProfile(false); }
  ~CMYKFormulaScope() { zelvaro::ProcessSettings().SetUseCMYKProfile(saved); }
};

TEST(Bitmap, FillTable) {
  CMYKFormulaScope formula;
  struct Case {
    TZVPixelFormat f;
    double value;
    std::vector<uint8_t> pixel;  // empty for zv1g (row bytes checked)
    bool full;
  };
  float nanStored = 0.0f, big = 2.5f, one = 1.0f, neg = -0.5f;
  auto fbytes = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Integer formats keep the low bits of the truncated value: 300 is 256 + 44 and stores 44, 65538
  // stores 2. NaN stores 0. A float image counts as full from 1.0 upward, so 2.5 is full and -0.5
  // is not. 48-bit channels repeat the byte, and CMYK bytes are inverted, so black is no coloured
  // ink (255) and full K (0).
  const Case cases[] = {
      {zv8g, 300, {44}, false},  // low byte of 300
      {zv8g, 255.9, {255}, true},
      {zv8g, std::nan(""), {0}, false},
      {zv8g, -1e300, {0}, false},  // clamped before truncation, low byte of -2^62
      {zv8p, 7, {7}, false},
      {zv16g, 65535, {0xFF, 0xFF}, true},
      {zv16g, 65536 + 2, {2, 0}, false},
      {zv32f, 2.5, fbytes(big), true},
      {zv32f, 1.0, fbytes(one), true},
      {zv32f, -0.5, fbytes(neg), false},
      {zv32f, std::nan(""), fbytes(nanStored), false},
      {zv24RGB, static_cast<double>(RGBColor(10, 20, 30)), {30, 20, 10}, false},
      {zv24RGB, 16777215, {255, 255, 255}, true},
      {zv48RGB, static_cast<double>(RGBColor(1, 2, 255)), {1, 1, 2, 2, 255, 255}, false},
      {zv32RGB, static_cast<double>(RGBColor(10, 20, 30)), {30, 20, 10, 0}, false},
      {zvCMYK, 16777215, {255, 255, 255, 255}, true},
      {zvCMYK, 0, {255, 255, 255, 0}, false},
  };
  test::ResetProcessSettings();
  // Set after the reset, so that the reset cannot override it.
  ProcessSettings().SetUseCMYKProfile(false);  // the CMYK values below are the formula's
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.f)) + " " + std::to_string(c.value));
    TZVBitmap b(5, 3, c.f);
    b.Fill(c.value);
    EXPECT_EQ(b.Full(), c.full);
    int bpp = b.BitCount() / 8;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int i = 0; i < bpp; ++i) ASSERT_EQ(b.Scanline(y)[x * bpp + i], c.pixel[static_cast<size_t>(i)]);
  }
  // Twelve pixels end in the middle of the second byte, so Full() and Fill() must cope with a
  // partly used byte.
  TZVBitmap g(12, 2, zv1g);
  g.Fill(1);
  EXPECT_TRUE(g.Full());
  for (int x = 0; x < 12; ++x) EXPECT_TRUE(g.Pixels_zv1g(x, 1));
  g.Fill(0);
  for (int x = 0; x < 12; ++x) EXPECT_FALSE(g.Pixels_zv1g(x, 0));
  test::ResetProcessSettings();
}

TEST(Bitmap, FillRectClipsAndAddressesBits) {
  TZVBitmap g(20, 4, zv1g);
  // Both corners are included: columns 3 to 12 and rows 1 to 2. Neither side lies on a byte
  // boundary, so bytes 0 and 1 of a row must each be changed only in part.
  g.FillRect(3, 1, 12, 2, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(g.Pixels_zv1g(x, y), x >= 3 && x <= 12 && y >= 1 && y <= 2) << x << "," << y;
  TZVBitmap b(4, 4, zv8g);
  b.FillRect(-5, 2, 100, 100, 9);  // clipped to the image
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(b.Pixels_zv8(x, y), y >= 2 ? 9 : 0);
  b.FillRect(10, 10, 20, 20, 1);  // entirely outside: nothing
  b.FillRect(2, 0, 1, 0, 4);  // corners in any order
  // The clipped fill left row 0 at zero, so pixels 1 and 2 can only have got their 4 from the
  // swapped corners.
  EXPECT_EQ(b.Pixels_zv8(1, 0), 4);
  EXPECT_EQ(b.Pixels_zv8(2, 0), 4);
  EXPECT_EQ(b.Pixels_zv8(3, 0), 0);
}

TEST(Bitmap, FillRGBAFillsTheAlphaChannel) {
  TZVBitmap b(3, 3, zv24RGB);
  // The first TRGBA member is the blue one, so {1, 2, 3} reads back as red 3, green 2, blue 1. The
  // fourth member goes to a separate alpha channel because a 24-bit pixel has no room for it.
  b.Fill(TRGBA{1, 2, 3, 40});
  EXPECT_EQ(b.Pixels_zv24RGB(2, 2), CreateRGB(3, 2, 1));
  EXPECT_EQ(b.Alpha(1, 1), 40);
  TZVBitmap q(3, 3, zv32RGB);
  // With the alpha located in the pixel itself, the same fill keeps 40 in the fourth byte and
  // creates no separate channel.
  q.SetAlphaLocation(iaRGBA);
  q.Fill(TRGBA{1, 2, 3, 40});
  EXPECT_EQ(q.Pixels_zv32RGB(0, 0), (TRGBA{1, 2, 3, 40}));
  EXPECT_FALSE(q.HasAlphaChannel());
}

TEST(Bitmap, PixelsReadAndWriteAcrossFormats) {
  CMYKFormulaScope formula;
  TZVBitmap g(2, 1, zv8g);
  g.SetPixels(0, 0, CreateRGB(10, 20, 30));
  // The weighted sum is 1870, and the integer division drops the remainder, giving 18 rather than
  // 19.
  EXPECT_EQ(g.Pixels_zv8(0, 0), 18);  // (10*21 + 20*71 + 30*8) div 100
  TZVBitmap w(2, 1, zv16g);
  w.SetPixels(0, 0, CreateRGB(255, 255, 255));
  EXPECT_EQ(w.Pixels_zv16g(0, 0), 65535);
  EXPECT_EQ(w.Pixels(0, 0), CreateRGB(255, 255, 255));
  TZVBitmap f(2, 1, zv32f);
  f.SetPixels_zv32f(0, 0, 3.0f);  // above 1: clamped when it becomes a byte
  f.SetPixels_zv32f(1, 0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(f.Pixels(0, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(f.Pixels(1, 0), CreateRGB(0, 0, 0));
  test::ResetProcessSettings();
  ProcessSettings().SetUseCMYKProfile(false);  // the formula conversion
  TZVBitmap k(1, 1, zvCMYK);
  k.SetPixels_zvCMYK(0, 0, TCMYK{255, 0, 255, 128});
  // Each colour is the stored ink byte scaled by the stored black: 255 * 128 / 255 is 128, and 0
  // stays 0.
  EXPECT_EQ(k.Pixels(0, 0), CreateRGB(128, 0, 128));
  test::ResetProcessSettings();
  TZVBitmap q(1, 1, zv48RGB);
  q.SetPixels(0, 0, CreateRGB(1, 2, 3));
  // A byte is widened by multiplying by 257, so 1, 2 and 3 become 257, 514 and 771, and 255 would
  // reach 65535.
  EXPECT_EQ(q.Pixels_zv48RGB(0, 0), (TRGB48{257, 514, 771}));
  TZVBitmap r(1, 1, zv32RGB);
  r.SetPixels(0, 0, CreateRGB(1, 2, 3));
  EXPECT_EQ(r.Pixels_zv32RGB(0, 0), (TRGBA{3, 2, 1, 255}));
  // Out-of-range coordinates are harmless.
  EXPECT_EQ(r.Pixels_zv32RGB(5, 0), (TRGBA{0, 0, 0, 0}));
  r.SetPixels_zv32RGB(-1, 9, TRGBA{});
}

TEST(Bitmap, ChangedNotifiesAndModified) {
  TZVBitmap b(2, 2, zv8g);
  // Allocation through the constructor alone does not count as a modification.
  EXPECT_FALSE(TZVBitmap(2, 2, zv8g).Modified());
  int calls = 0;
  b.OnChanged = [&](TZVBitmap* s) {
    EXPECT_EQ(s, &b);
    ++calls;
  };
  b.Fill(3);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(b.Modified());
  // Clearing the flag is silent, while setting it to true calls the handler again, as the two
  // counts below show.
  b.SetModified(false);
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(calls, 1);
  b.SetModified(true);
  EXPECT_EQ(calls, 2);
}

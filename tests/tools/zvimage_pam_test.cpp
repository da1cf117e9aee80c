// The PAM writer of zvimage: header and samples for every pixel format, with and without an
// alpha channel, worked out by hand from the pixel layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "tools/zvimage/pam.h"

namespace zelvaro {
namespace {

// WritePAM's output is compared byte for byte, so the order of the fields, the single spaces and
// the newline after ENDHDR all matter. DEPTH counts the alpha sample too, and a MAXVAL above 255
// means two bytes per sample.
std::string Header(const char* type, int w, int h, int depth, int maxval) {
  return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " + std::to_string(depth) +
         "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type + "\nENDHDR\n";
}

// Taking ints lets a case list values such as 200 without a narrowing error. Going through uint8_t
// keeps the bit pattern, and zero bytes are appended like any other.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(static_cast<uint8_t>(b));
  return s;
}

// Returns whatever reached the stream, even after a failure, so a caller that leaves out ok does
// not learn that the write failed. The string is built with an explicit length because samples may
// be zero bytes.
std::string WriteToString(TZVBitmap& image, bool* ok = nullptr) {
  TZVMemoryStream s;
  std::string error;
  const bool r = WritePAM(image, s, error);
  if (ok) *ok = r;
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Values run row by row, one per pixel: in an image 2 wide, the third value goes to x = 0, y = 1.
// The image must be allocated first, since the position comes from dividing by its width, and
// there must not be more values than pixels.
void SetAlpha(TZVBitmap& image, std::initializer_list<int> values) {
  TZVBitmap* a = image.AlphaChannel();
  int i = 0;
  for (int v : values) {
    const int x = i % image.Width(), y = i / image.Width();
    a->Scanline(y)[x] = static_cast<uint8_t>(v);
    ++i;
  }
}

// Copies the bytes because a row pointer is a uint8_t*, and writing through it as a float* would
// break the aliasing rules.
void PutFloat(uint8_t* p, float f) { std::memcpy(p, &f, sizeof f); }

// One row of the table. The build function gets an empty bitmap and has to allocate it; expected
// is the whole file, header and samples; name becomes part of the test's name.
struct PamCase {
  const char* name;
  std::function<void(TZVBitmap&)> build;
  std::string expected;
};

class PamTable : public ::testing::TestWithParam<PamCase> {};

TEST_P(PamTable, WritesTheExpectedFile) {
  const PamCase& c = GetParam();
  TZVBitmap image;
  c.build(image);
  bool ok = false;
  const std::string out = WriteToString(image, &ok);
  // Checked before the bytes, so a failed write shows up as that and not as a long mismatch.
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, c.expected);
}

const PamCase kCases[] = {
    {"bw_msb_first_1_is_white",
     [](TZVBitmap& b) {
       // Ten pixels take two bytes. 0xB0 gives 1 0 1 1 0 0 0 0 and the top two bits of 0x40 give 0
       // 1; the other six bits are padding and must not appear. In the file each pixel takes a
       // whole byte, although MAXVAL is 1.
       b.Allocate(10, 1, zv1g);
       b.Scanline(0)[0] = 0xB0;  // 1011 0000
       b.Scanline(0)[1] = 0x40;  // 01.. ....
     },
     Header("BLACKANDWHITE", 10, 1, 1, 1) + Bytes({1, 0, 1, 1, 0, 0, 0, 0, 0, 1})},
    {"grey8",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zv8g);
       b.Scanline(0)[0] = 0;
       b.Scanline(0)[1] = 200;
     },
     Header("GRAYSCALE", 2, 1, 1, 255) + Bytes({0, 200})},
    {"grey16_big_endian",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zv16g);
       // Rows hold the low byte first and PAM wants the high byte first, so 0x1234 must come out
       // as 0x12, 0x34.
       StoreU16LE(b.Scanline(0), 0x1234);
       StoreU16LE(b.Scanline(0) + 2, 0xFFFF);
     },
     Header("GRAYSCALE", 2, 1, 1, 65535) + Bytes({0x12, 0x34, 0xFF, 0xFF})},
    {"float_clamped_and_rounded_half_even",
     [](TZVBitmap& b) {
       b.Allocate(5, 1, zv32f);
       uint8_t* p = b.Scanline(0);
       // The range 0 to 1 maps to 0 to 65535. Values outside it are clamped: -0.5 gives 0 and 2.0
       // gives 65535.
       PutFloat(p + 0, -0.5f);
       PutFloat(p + 4, 0.5f);  // 32767.5 -> 32768 (even)
       PutFloat(p + 8, 2.0f);
       // NaN compares false with everything, so a clamp made of comparisons can let it through;
       // the expected sample is 0.
       PutFloat(p + 12, std::numeric_limits<float>::quiet_NaN());
       PutFloat(p + 16, 0.25f);  // 16383.75 -> 16384
     },
     Header("GRAYSCALE", 5, 1, 1, 65535) + Bytes({0, 0, 0x80, 0x00, 0xFF, 0xFF, 0, 0, 0x40, 0x00})},
    {"palette_expanded",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zv8p);
       b.SetPalette(0, CreateRGB(10, 20, 30));
       b.SetPalette(5, CreateRGB(200, 100, 50));
       // The pixels use the entries in reverse order, so the output is right only if each index is
       // looked up: entry 5 first, then entry 0.
       b.Scanline(0)[0] = 5;
       b.Scanline(0)[1] = 0;
     },
     Header("RGB", 2, 1, 3, 255) + Bytes({200, 100, 50, 10, 20, 30})},
    {"bgr_to_rgb_without_row_padding",
     [](TZVBitmap& b) {
       // Only the 9 pixel bytes of each row are filled. The second row's 12, 11, 10 must follow
       // directly after the first row's 9, 8, 7; copying whole rows would put the padding in
       // between.
       b.Allocate(3, 2, zv24RGB);  // RowLen 12: 3 padding bytes per row
       for (int y = 0; y < 2; ++y)
         for (int i = 0; i < 9; ++i) b.Scanline(y)[i] = static_cast<uint8_t>(y * 9 + i + 1);
     },
     Header("RGB", 3, 2, 3, 255) +
         Bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16})},
    {"rgba_alpha_in_fourth_byte",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv32RGB);
       b.SetAlphaLocation(iaRGBA);  // makes the fourth bytes opaque; the pixel comes after
       const uint8_t px[4] = {1, 2, 3, 4};
       std::memcpy(b.Scanline(0), px, 4);
     },
     Header("RGB_ALPHA", 1, 1, 4, 255) + Bytes({3, 2, 1, 4})},
    {"rgba_without_alpha_is_opaque",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv32RGB);
       // With no alpha location set and no alpha channel, the fourth byte is not taken as alpha:
       // it is 0 here, yet the file gets 255.
       const uint8_t px[4] = {1, 2, 3, 0};
       std::memcpy(b.Scanline(0), px, 4);
     },
     Header("RGB_ALPHA", 1, 1, 4, 255) + Bytes({3, 2, 1, 255})},
    {"rgba_alpha_channel_wins",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv32RGB);
       const uint8_t px[4] = {1, 2, 3, 0};
       std::memcpy(b.Scanline(0), px, 4);
       // The fourth byte is 0 and the channel says 77, so the result shows which of the two was
       // used.
       SetAlpha(b, {77});
     },
     Header("RGB_ALPHA", 1, 1, 4, 255) + Bytes({3, 2, 1, 77})},
    {"rgb48_big_endian",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv48RGB);
       uint8_t* p = b.Scanline(0);
       // Unlike the 24-bit format, the three samples keep their stored order; only the two bytes
       // within each sample are swapped.
       StoreU16LE(p, 0x0102);
       StoreU16LE(p + 2, 0x0304);
       StoreU16LE(p + 4, 0xFFFE);
     },
     Header("RGB", 1, 1, 3, 65535) + Bytes({1, 2, 3, 4, 0xFF, 0xFE})},
    {"cmyk_as_ink",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zvCMYK);
       // Each ink is 255 minus the stored byte: 255, 0, 100, 55 become 0, 255, 155, 200.
       const uint8_t px[4] = {255, 0, 100, 55};  // stored inverted: 255 = no ink
       std::memcpy(b.Scanline(0), px, 4);
     },
     Header("CMYK", 1, 1, 4, 255) + Bytes({0, 255, 155, 200})},
    {"lab_white_and_black",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zvCIELab);
       const uint8_t px[6] = {255, 0, 0, 0, 0, 0};  // L* 100 and L* 0, no chroma
       std::memcpy(b.Scanline(0), px, 6);
     },
     Header("RGB", 2, 1, 3, 255) + Bytes({255, 255, 255, 0, 0, 0})},
    {"rgb_with_alpha_channel",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zv24RGB);
       const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
       std::memcpy(b.Scanline(0), px, 6);
       // Alpha is interleaved: each value follows the three colour samples of its own pixel, not
       // the end of the row.
       SetAlpha(b, {7, 9});
     },
     Header("RGB_ALPHA", 2, 1, 4, 255) + Bytes({3, 2, 1, 7, 6, 5, 4, 9})},
    {"grey_with_alpha",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zv8g);
       b.Scanline(0)[0] = 10;
       b.Scanline(0)[1] = 20;
       SetAlpha(b, {0, 128});
     },
     Header("GRAYSCALE_ALPHA", 2, 1, 2, 255) + Bytes({10, 0, 20, 128})},
    {"bw_with_alpha_becomes_grey_255",
     [](TZVBitmap& b) {
       b.Allocate(2, 1, zv1g);
       // Only the top bit is set, so the first pixel is white and the second black. A MAXVAL of 1
       // could not carry alpha values 5 and 6, so the bits widen to 255 and 0.
       b.Scanline(0)[0] = 0x80;
       SetAlpha(b, {5, 6});
     },
     Header("GRAYSCALE_ALPHA", 2, 1, 2, 255) + Bytes({255, 5, 0, 6})},
    {"grey16_with_alpha_scaled_by_257",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv16g);
       StoreU16LE(b.Scanline(0), 0xABCD);
       // One MAXVAL covers all samples, so 8-bit alpha is stretched to 16 bits: 2 * 257 = 514 =
       // 0x0202, and 255 * 257 = 65535 keeps opaque at the maximum.
       SetAlpha(b, {2});
     },
     Header("GRAYSCALE_ALPHA", 1, 1, 2, 65535) + Bytes({0xAB, 0xCD, 0x02, 0x02})},
    {"rgb48_with_alpha",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv48RGB);
       uint8_t* p = b.Scanline(0);
       StoreU16LE(p, 1);
       StoreU16LE(p + 2, 2);
       StoreU16LE(p + 4, 3);
       SetAlpha(b, {255});
     },
     Header("RGB_ALPHA", 1, 1, 4, 65535) + Bytes({0, 1, 0, 2, 0, 3, 0xFF, 0xFF})},
    {"cmyk_with_alpha",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zvCMYK);
       const uint8_t px[4] = {0, 0, 0, 0};
       std::memcpy(b.Scanline(0), px, 4);
       // The zero bytes are full ink and come out as 255, while alpha is written as it is, not
       // inverted.
       SetAlpha(b, {9});
     },
     Header("CMYK_ALPHA", 1, 1, 5, 255) + Bytes({255, 255, 255, 255, 9})},
    {"palette_with_alpha",
     [](TZVBitmap& b) {
       b.Allocate(1, 1, zv8p);
       b.SetPalette(3, CreateRGB(1, 2, 3));
       b.Scanline(0)[0] = 3;
       // A fully transparent pixel keeps its colour: the samples are not multiplied by alpha.
       SetAlpha(b, {0});
     },
     Header("RGB_ALPHA", 1, 1, 4, 255) + Bytes({1, 2, 3, 0})},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which limits what a new case may be called.
INSTANTIATE_TEST_SUITE_P(Formats, PamTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PamWriter, FileBackedImageWithAlphaGivesTheSameBytes) {
  // Rows in a temporary file are fetched one at a time: the alpha row must not be lost when
  // the image row is fetched.
  auto fill = [](TZVBitmap& b) {
    // A failed ASSERT in a lambda leaves only the lambda, so the test itself would carry on after
    // it.
    ASSERT_TRUE(b.Allocate(5, 4, zv24RGB));
    for (int y = 0; y < 4; ++y)
      for (int i = 0; i < 15; ++i) b.Scanline(y)[i] = static_cast<uint8_t>(y * 31 + i * 7);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) b.AlphaChannel()->Scanline(y)[x] = static_cast<uint8_t>(200 - y * 10 - x);
  };
  TZVBitmap inMemory;
  fill(inMemory);
  TZVBitmap onDisk;
  // Has to come before fill allocates the pixels, because the limit decides where they are stored.
  onDisk.SetMinFileSize(0);
  fill(onDisk);
  // Without this check the test could pass by comparing two images that are both in memory.
  ASSERT_EQ(onDisk.Location(), zvFile);
  EXPECT_EQ(WriteToString(onDisk), WriteToString(inMemory));
  // Equal outputs could both be wrong in the same way, for example without alpha, so the header is
  // checked on its own.
  EXPECT_EQ(WriteToString(inMemory).substr(0, Header("RGB_ALPHA", 5, 4, 4, 255).size()),
            Header("RGB_ALPHA", 5, 4, 4, 255));
}

TEST(PamWriter, AlphaChannelOfAnotherSizeIsResampledFirst) {
  TZVBitmap b(4, 2, zv8g, 50);
  // Half the width and height of the image. Both bitmaps are a single value, so resampling must
  // still give 99 everywhere, whichever filter is used.
  auto alpha = std::make_unique<TZVBitmap>(2, 1, zv8g, 99);
  b.ReplaceAlphaChannel(std::move(alpha));
  const std::string out = WriteToString(b);
  const std::string header = Header("GRAYSCALE_ALPHA", 4, 2, 2, 255);
  // Eight pixels of two samples make 16 bytes. This is an ASSERT because the loop reads out[i + 1]
  // and relies on the size.
  ASSERT_EQ(out.size(), header.size() + 4 * 2 * 2);
  for (size_t i = header.size(); i < out.size(); i += 2) {
    EXPECT_EQ(static_cast<uint8_t>(out[i]), 50);
    EXPECT_EQ(static_cast<uint8_t>(out[i + 1]), 99);
  }
}

TEST(PamWriter, EmptyImageFails) {
  TZVBitmap empty;
  TZVMemoryStream s;
  std::string error;
  EXPECT_FALSE(WritePAM(empty, s, error));
  EXPECT_EQ(error, "the image is empty");
  // The emptiness check must come before the header is written, or a refused image would leave a
  // partial file.
  EXPECT_EQ(s.Size(), 0);
}

TEST(PamWriter, WriteFailureIsReported) {
  TZVBitmap b(8, 8, zv8g, 1);
  uint8_t small[20];
  // The header takes 65 bytes and the samples 64, far more than the 20 available.
  TZVMemStream s(small, sizeof small, true);  // never grows: the rows do not fit
  std::string error;
  EXPECT_FALSE(WritePAM(b, s, error));
  EXPECT_EQ(error, "write failed");
}

}  // namespace
}  // namespace zelvaro

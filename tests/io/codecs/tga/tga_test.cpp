// The TGA codec on files built by hand: descriptor bits, packets that cross rows, alpha, colour
// maps, footer and extension area, the writer's run-length coding and header, hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "image/mask.h"
#include "io/codecs/codec_test_util.h"
#include "io/codecs/codecs.h"
#include "io/codecs/kit/palette_source.h"
#include "io/codecs/tga/tga.h"
#include "io/registry.h"
#include "io/zelvaroio.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Adapts ReadTGAStream to the signature Decode expects. The reader hands alpha back in a separate
// mask, so after a successful full read the mask is copied into the bitmap's alpha channel, where
// AlphaOf can see it. Without a mask, on failure or in a parameters-only read the bitmap is left
// as the reader made it.
const TReadFn kRead = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  std::unique_ptr<TZVMask> mask;
  const bool ok = ReadTGAStream(s, b, p, false, mask, po, r);
  if (ok && mask && b && !po) {
    TZVBitmap* a = b->AlphaChannel();
    // One byte per pixel is copied, Width() bytes a row, which relies on the mask having the
    // bitmap's size and 8 bits per pixel.
    for (int32_t y = 0; y < b->Height(); ++y) std::memcpy(a->Scanline(y), mask->Scanline(y), static_cast<size_t>(b->Width()));
  }
  return ok;
};

// The fields are independent and nothing checks them against each other, so a test can describe a
// contradictory file. The defaults give a 1 x 1 uncompressed 24-bit image stored top row first; a
// test then sets only what it is about.
struct TTga {
  std::string id;
  uint8_t mapType = 0, imageType = 2;
  uint16_t first = 0, length = 0;
  uint8_t entry = 0;
  uint16_t w = 1, h = 1;
  uint8_t depth = 24, desc = 0x20;
  TBytes map, data;
};

// Writes the 18-byte header with its 16-bit values low byte first, then the image ID, the colour
// map and the pixel data. Only the ID length is derived from the contents; map length, size and
// depth go out as given, even if the bytes that follow do not match.
TBytes Build(const TTga& t) {
  TBytes b = {static_cast<uint8_t>(t.id.size()), t.mapType, t.imageType};
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(t.first);
  u16(t.length);
  b.push_back(t.entry);
  // These two zeros are the x and y origin of the image.
  u16(0);
  u16(0);
  u16(t.w);
  u16(t.h);
  b.push_back(t.depth);
  b.push_back(t.desc);
  Append(b, t.id);
  Append(b, t.map);
  Append(b, t.data);
  return b;
}

// An extension area (495 bytes) and a footer pointing to it, appended to a file.
void AddExtension(TBytes& f, int month, int day, int year, int hour, int minute, int second, uint16_t gn, uint16_t gd,
                  uint32_t offsetOverride = 0xFFFFFFFF) {
  // Taken before anything is appended, since the footer must hold the position where the extension
  // area starts.
  const uint32_t at = static_cast<uint32_t>(f.size());
  TBytes e(495, 0);
  StoreU16LE(&e[0], 495);
  // Only the three letters are copied; the zero-filled buffer supplies the terminator. The job
  // name further down works the same way.
  std::memcpy(&e[2], "Ada", 3);
  const int v[6] = {month, day, year, hour, minute, second};
  // Six 16-bit values from offset 367, in the order month, day, year, hour, minute, second. Values
  // are stored unchecked, so impossible dates can be written.
  for (int i = 0; i < 6; ++i) StoreU16LE(&e[367 + 2 * i], static_cast<uint16_t>(v[i]));
  std::memcpy(&e[379], "Job", 3);
  e[470] = 99;  // not read
  e[471] = 10;  // red
  e[472] = 20;
  e[473] = 30;
  // Pixel aspect ratio as numerator and denominator: 3 / 2 reads back as 1.5. Gamma follows in the
  // same form, so 22000 / 10000 gives 2.2.
  StoreU16LE(&e[474], 3);
  StoreU16LE(&e[476], 2);
  StoreU16LE(&e[478], gn);
  StoreU16LE(&e[480], gd);
  Append(f, e);
  TBytes foot(8, 0);
  // 0xFFFFFFFF stands for the true position; any other value, 0 included, goes into the footer as
  // it is. The second four bytes of the footer stay 0.
  StoreU32LE(foot.data(), offsetOverride == 0xFFFFFFFF ? at : offsetOverride);
  Append(f, foot);
  // The 17 characters and the zero byte after them make 18 bytes, which with the two offsets gives
  // the 26-byte footer.
  Append(f, std::string("TRUEVISION-XFILE."));
  f.push_back(0);
}

}  // namespace

// Bit 5 set: the first stored row is the top one; bit 4 mirrors each row; neither flips alone.
TEST(TgaRead, DescriptorBits) {
  // Stored pixels A B / C D (24-bit, blue green red).
  const TBytes A = {1, 1, 1}, B = {2, 2, 2}, C = {3, 3, 3}, D = {4, 4, 4};
  TTga t;
  t.w = t.h = 2;
  Append(t.data, A);
  Append(t.data, B);
  Append(t.data, C);
  Append(t.data, D);
  struct TCase {
    uint8_t desc;
    std::vector<TBytes> order;  // image pixels top-left, top-right, bottom-left, bottom-right
  };
  // With 0x00 the stored rows A B and C D swap to C D, A B. With 0x30 the rows stay and each is
  // mirrored to B A, D C. With 0x10 both happen, which gives D C B A.
  for (const TCase& c : {TCase{0x20, {A, B, C, D}}, TCase{0x00, {C, D, A, B}}, TCase{0x30, {B, A, D, C}},
                         TCase{0x10, {D, C, B, A}}}) {
    SCOPED_TRACE(static_cast<int>(c.desc));
    t.desc = c.desc;
    auto d = Decode(kRead, Build(t));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    TBytes expect;
    for (const TBytes& p : c.order) Append(expect, p);
    EXPECT_EQ(RGBOf(*d->image), expect);
  }
}

// A run packet of 10 that starts 4 pixels before the end of a row gives 4 pixels to that row and
// 6 to the next; a raw packet crossing a row end likewise.
TEST(TgaRead, PacketsCrossRowEnds) {
  TTga t;
  t.imageType = 11;  // grey, RLE
  t.depth = 8;
  t.w = 6;
  t.h = 2;
  // The low seven bits of a packet header hold the count less one, and the top bit marks a run:
  // 0x01 is 2 raw pixels, 0x89 is 10 repeats. Together they fill 6 x 2 = 12 pixels exactly.
  t.data = {0x01, 10, 20, 0x89, 30};  // raw 2, run 10
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  TBytes expect;
  for (uint8_t v : {10, 20, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}) expect.insert(expect.end(), 3, v);
  EXPECT_EQ(RGBOf(*d->image), expect);
  EXPECT_TRUE(d->params.TGA_GrayLevel());
  EXPECT_TRUE(d->params.TGA_Compressed());

  t.w = 3;
  t.data = {0x04, 1, 2, 3, 4, 5, 0x80, 6};  // raw 5 over the row end, then a run of 1
  d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  expect.clear();
  for (uint8_t v : {1, 2, 3, 4, 5, 6}) expect.insert(expect.end(), 3, v);
  EXPECT_EQ(RGBOf(*d->image), expect);
  // The packets hold 5 + 1 = 6 pixels for a 3 x 2 image, so a decoder that dropped the rest of a
  // packet at the row end would run short and warn here.
  EXPECT_FALSE(d->status.HasWarning(zveTruncated));
}

TEST(TgaRead, AlphaOf32BitFiles) {
  TTga t;
  t.depth = 32;
  t.w = 2;
  // Top row first, with 8 alpha bits declared in the low four bits.
  t.desc = 0x28;
  t.data = {1, 2, 3, 0, 4, 5, 6, 0};
  {
    // ReadTGAStream is called directly because kRead would hide whether a mask was returned.
    std::unique_ptr<TZVMask> mask;
    TZVMemoryStream s(Build(t));
    TZVBitmap img;
    TIOParams p;
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    ASSERT_TRUE(ReadTGAStream(s, &img, p, false, mask, false, rec));
    EXPECT_FALSE(mask) << "an alpha of zeros only is no alpha";
    EXPECT_EQ(RGBOf(img), (TBytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(p.BitsPerSample(), 8);
    // The parameters describe the file, so the fourth sample is counted even though its alpha was
    // discarded.
    EXPECT_EQ(p.SamplesPerPixel(), 4);
  }
  // One alpha value other than 0 is enough to keep the channel, and the first pixel then stays at
  // 0.
  t.data = {1, 2, 3, 0, 4, 5, 6, 7};
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(AlphaOf(*d->image), (TBytes{0, 7}));
}

TEST(TgaRead, ColourMaps) {
  // 32-bit entries: alpha from the palette. Entries start at index 2.
  TTga t;
  t.mapType = 1;
  t.imageType = 1;
  t.depth = 8;
  t.first = 2;
  t.length = 2;
  t.entry = 32;
  t.w = 3;
  // Entries are blue, green, red, alpha. Index 2 is therefore red 30, green 20, blue 10 with alpha
  // 40, and index 3 takes the second four bytes.
  t.map = {10, 20, 30, 40, 50, 60, 70, 80};
  t.data = {2, 3, 0};
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  // Index 0 keeps the default 3-3-2 palette: red 28, green 28, blue 60.
  EXPECT_EQ(RGBOf(*d->image), (TBytes{30, 20, 10, 70, 60, 50, 28, 28, 60}));
  // Index 0 lies outside the file's map and is opaque.
  EXPECT_EQ(AlphaOf(*d->image), (TBytes{40, 80, 255}));
  EXPECT_FALSE(d->params.TGA_GrayLevel());
  EXPECT_EQ(d->params.ColorMapCount(), 2);

  // 15-bit entries; a map reaching past 256 entries is read through and the rest dropped.
  t.entry = 15;
  // The map covers indices 250 to 259, of which 250 to 255 fit and the last four entries are
  // dropped. Their bytes must still be consumed, or the pixels would be read from the middle of
  // the map.
  t.first = 250;
  t.length = 10;
  t.map.clear();
  for (int i = 0; i < 10; ++i) {
    t.map.push_back(static_cast<uint8_t>(0x1F));  // blue 31
    t.map.push_back(static_cast<uint8_t>(i == 5 ? 0x7C : 0x00));  // index 255: red 31 too
  }
  t.data = {255, 250, 251};
  d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  // Index 255 holds 0x7C1F, red 31 and blue 31. A 5-bit value is scaled by 8, so 31 becomes 248.
  EXPECT_EQ(RGBOf(*d->image), (TBytes{248, 0, 248, 0, 0, 248, 0, 0, 248}));
  // The count comes from the header and includes the dropped entries.
  EXPECT_EQ(d->params.ColorMapCount(), 10);

  // Entry sizes 0 and 8: their bytes (none, one each) are consumed; pixels after the map are right.
  for (uint8_t entry : {uint8_t{0}, uint8_t{8}}) {
    t.entry = entry;
    t.first = 0;
    t.length = 4;
    // Size 0 gives no bytes and size 8 gives four. The 0xEE filler would show up as pixel indices
    // if it were not skipped, and the default palette stays in force: index 255 is 252, 252, 252.
    t.map.assign(entry / 8 * 4, 0xEE);
    t.data = {0, 255, 0};
    d = Decode(kRead, Build(t));
    ASSERT_TRUE(d->ok);
    EXPECT_EQ(RGBOf(*d->image), (TBytes{28, 28, 60, 252, 252, 252, 28, 28, 60})) << int(entry);
  }
}

TEST(TgaRead, GreyAndBilevel) {
  TTga t;
  t.imageType = 3;
  t.depth = 8;
  t.w = 2;
  t.data = {0, 200};
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->image->PixelFormat(), zv24RGB);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{0, 0, 0, 200, 200, 200}));
  EXPECT_TRUE(d->params.TGA_GrayLevel());
  // 16-bit grey: grey and alpha bytes.
  t.depth = 16;
  t.data = {50, 60, 70, 80};
  d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{50, 50, 50, 70, 70, 70}));
  EXPECT_EQ(AlphaOf(*d->image), (TBytes{60, 80}));
  // 1-bit, run-length coded bytes of 8 pixels, mirrored.
  t.depth = 1;
  t.w = 10;
  t.h = 2;
  t.imageType = 11;
  t.desc = 0x30;
  // A run of two 0xF0 bytes, then two raw bytes. Row 0 is the bits 1111000011, mirrored to
  // 1100001111; row 1 is 1100000000, mirrored to 0000000011. Mirroring covers the 10 pixels of the
  // width, so the six padding bits of the second byte never enter the image.
  t.data = {0x81, 0xF0, 0x01, 0xC0, 0x00};
  d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->image->PixelFormat(), zv1g);
  TBytes expect;
  for (int v : {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, /**/ 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}) expect.insert(expect.end(), 3, v ? 255 : 0);
  EXPECT_EQ(RGBOf(*d->image), expect);
}

TEST(TgaRead, SixteenBitColourAndDepthFour) {
  TTga t;
  t.depth = 16;
  t.w = 2;
  // Low byte first these are 0x801F and 0x7C00, with five bits each for red, green and blue from
  // bit 14 down.
  t.data = {0x1F, 0x80, 0x00, 0x7C};  // blue 31 (bit 15 set, ignored); red 31
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{0, 0, 248, 248, 0, 0}));
  EXPECT_EQ(d->params.BitsPerSample(), 5);
  // Depth 4: two indices a byte, the first pixel in the high nibble (as the writer stores them).
  t = TTga{};
  t.mapType = 1;
  t.imageType = 1;
  t.depth = 4;
  t.length = 16;
  t.entry = 24;
  // Entry i is stored as blue i, green 2i, red 3i, so index 15 reads as 45, 30, 15 and every index
  // has a colour of its own.
  for (int i = 0; i < 16; ++i) t.map.insert(t.map.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 2), static_cast<uint8_t>(i * 3)});
  t.w = 3;
  // Indices 1, 2 and 15; the last low nibble pads the odd width.
  t.data = {0x12, 0xF0};
  d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{3, 2, 1, 6, 4, 2, 45, 30, 15}));
  EXPECT_EQ(d->params.BitsPerSample(), 4);
}

TEST(TgaRead, ImageId) {
  TTga t;
  // The explicit length keeps the zero inside the ID. The descriptor text ends at that zero, yet
  // all five bytes must be skipped to reach the pixels.
  t.id = std::string("name\0", 5);
  t.data = {1, 2, 3};
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->params.TGA_Descriptor(), "name");
  EXPECT_EQ(RGBOf(*d->image), (TBytes{3, 2, 1}));
}

TEST(TgaRead, FooterAndExtension) {
  TTga t;
  t.data = {1, 2, 3};
  // What the parameters hold when no extension area is used, whether it is absent, marked absent
  // or out of reach.
  auto defaults = [](TIOParams& p) {
    EXPECT_EQ(p.TGA_Author(), "");
    EXPECT_EQ(p.TGA_ImageName(), "");
    EXPECT_EQ(p.TGA_Date(), ZVToday());
    EXPECT_EQ(p.TGA_AspectRatio(), 1.0);
    EXPECT_EQ(p.TGA_Gamma(), 2.2);
    EXPECT_EQ(p.TGA_Background().r, 0);
  };
  // No footer.
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  defaults(d->params);
  // A footer whose extension offset is 0.
  TBytes f = Build(t);
  // The area is present and well filled, but offset 0 means there is none, so its values must not
  // show up.
  AddExtension(f, 1, 2, 2003, 4, 5, 6, 22000, 10000, 0);
  d = Decode(kRead, f);
  ASSERT_TRUE(d->ok);
  defaults(d->params);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{3, 2, 1}));
  // A full extension area.
  f = Build(t);
  AddExtension(f, 1, 2, 2003, 4, 5, 6, 22000, 10000);
  d = Decode(kRead, f);
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->params.TGA_Author(), "Ada");
  EXPECT_EQ(d->params.TGA_ImageName(), "Job");
  TDateTime want = 0;
  ASSERT_TRUE(ZVEncodeDateTime(2003, 1, 2, 4, 5, 6, want));
  EXPECT_DOUBLE_EQ(d->params.TGA_Date(), want);
  EXPECT_EQ(d->params.TGA_Background().r, 10);
  EXPECT_EQ(d->params.TGA_Background().g, 20);
  EXPECT_EQ(d->params.TGA_Background().b, 30);
  EXPECT_DOUBLE_EQ(d->params.TGA_AspectRatio(), 1.5);
  EXPECT_DOUBLE_EQ(d->params.TGA_Gamma(), 2.2);
  // 30 February and hour 24 keep today's date.
  for (auto [m, day, hr] : {std::tuple{2, 30, 1}, std::tuple{3, 1, 24}}) {
    f = Build(t);
    AddExtension(f, m, day, 2003, hr, 0, 0, 0, 0);
    d = Decode(kRead, f);
    ASSERT_TRUE(d->ok);
    EXPECT_EQ(d->params.TGA_Date(), ZVToday());
    EXPECT_EQ(d->params.TGA_Gamma(), 2.2);  // 0 / 0 keeps the default
  }
  // An extension offset past the data is not followed.
  f = Build(t);
  // Only the metadata is lost: the read still succeeds with defaults.
  AddExtension(f, 1, 2, 2003, 4, 5, 6, 1, 1, 100000);
  d = Decode(kRead, f);
  ASSERT_TRUE(d->ok);
  defaults(d->params);
}

TEST(TgaRead, TruncatedDataGivesTheRowsItHolds) {
  TTga t;
  t.w = 2;
  t.h = 2;
  t.desc = 0x20;
  // Seven of the 12 bytes needed. Row 0 is whole; the third pixel has only its blue byte, 7, and
  // reads as 0, 0, 7; the last pixel stays black. A short file gives a warning and not a failure.
  t.data = {1, 2, 3, 4, 5, 6, 7};
  auto d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_TRUE(d->status.HasWarning(zveTruncated));
  EXPECT_EQ(RGBOf(*d->image), (TBytes{3, 2, 1, 6, 5, 4, 0, 0, 7, 0, 0, 0}));
  t.imageType = 10;
  t.data = {0x81, 9, 9, 9};  // a run of 2, then nothing
  d = Decode(kRead, Build(t));
  ASSERT_TRUE(d->ok);
  EXPECT_TRUE(d->status.HasWarning(zveTruncated));
  EXPECT_EQ(RGBOf(*d->image), (TBytes{9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0}));
}

TEST(TgaRead, HostileFilesFail) {
  struct TCase {
    const char* name;
    TBytes file;
    TZVCodecError code;
  };
  TTga t;
  t.data = {1, 2, 3};
  // Each case changes a copy of one valid file, so the changed field alone accounts for the error.
  auto with = [&](auto change) {
    TTga c = t;
    change(c);
    return Build(c);
  };
  // 30000 x 30000 pixels at 24 bits need 2.7 billion bytes. Run-length coding shrinks that at best
  // to one 5-byte packet per 128 pixels at depth 32, still about 35 million bytes, so both sizes
  // can be refused from the header and the file length.
  const std::vector<TCase> cases = {
      {"empty", {}, zveTruncated},
      {"header cut", TBytes{0, 0, 2, 0, 0}, zveTruncated},
      {"15-bit pixels", with([](TTga& c) { c.depth = 15; }), zveUnsupported},
      {"image type 0", with([](TTga& c) { c.imageType = 0; }), zveUnsupported},
      {"image type 32", with([](TTga& c) { c.imageType = 32; }), zveUnsupported},
      {"width 0", with([](TTga& c) { c.w = 0; }), zveCorrupt},
      {"height 0", with([](TTga& c) { c.h = 0; }), zveCorrupt},
      {"raw data far beyond the file", with([](TTga& c) { c.w = c.h = 30000; }), zveTooLarge},
      {"RLE data far beyond the file", with([](TTga& c) { c.w = c.h = 30000; c.imageType = 10; c.depth = 32; }), zveTooLarge},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Decode(kRead, c.file);
    EXPECT_FALSE(d->ok);
    EXPECT_TRUE(d->aborted);
    EXPECT_EQ(d->status.Error.Code, c.code) << d->status.ErrorText();
    // A failed read must leave no partial image behind.
    EXPECT_TRUE(d->image->IsEmpty());
  }
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(TgaWrite, RunLengthCoding) {
  uint8_t out[1024];
  TBytes row(130, 7);
  int64_t n = EncodeTGARLERow(row.data(), 130, 1, out);
  // A packet holds at most 128 units, so 130 equal bytes become a run of 128 (0xFF) and a run of 2
  // (0x81).
  EXPECT_EQ(TBytes(out, out + n), (TBytes{0xFF, 7, 0x81, 7}));
  row = {1, 2, 3};
  n = EncodeTGARLERow(row.data(), 3, 1, out);
  EXPECT_EQ(TBytes(out, out + n), (TBytes{2, 1, 2, 3}));
  // A raw packet never takes the first unit of an equal pair.
  row = {1, 2, 2, 3};
  n = EncodeTGARLERow(row.data(), 4, 1, out);
  EXPECT_EQ(TBytes(out, out + n), (TBytes{0, 1, 0x81, 2, 0, 3}));
  // 3-byte units compare whole pixels.
  row = {1, 1, 1, 1, 1, 2, 5, 5, 5, 5, 5, 5};
  n = EncodeTGARLERow(row.data(), 4, 3, out);
  // The pixels are 1 1 1, 1 1 2 and twice 5 5 5. The five equal bytes at the start are no run,
  // since the first two pixels differ: they form a raw packet of 2, followed by a run of 2.
  EXPECT_EQ(TBytes(out, out + n), (TBytes{1, 1, 1, 1, 1, 1, 2, 0x81, 5, 5, 5}));
  // 128 different units: the last one joins the raw packet.
  row.resize(128);
  for (int i = 0; i < 128; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  n = EncodeTGARLERow(row.data(), 128, 1, out);
  ASSERT_EQ(n, 129);
  EXPECT_EQ(out[0], 127);
  // 129 different units: 127 (the most a packet takes before the scan reaches the end), then 2.
  row.push_back(200);
  n = EncodeTGARLERow(row.data(), 129, 1, out);
  // 1 + 127 bytes for the first packet and 1 + 2 for the second, whose header is therefore at
  // index 128.
  ASSERT_EQ(n, 131);
  EXPECT_EQ(out[0], 126);
  EXPECT_EQ(out[128], 1);
}

TEST(TgaWrite, HeaderExtensionAndFooter) {
  auto img = TestImage(3, 2, 5);
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  p.SetTGA_Compressed(false);
  // Longer than the one-byte ID length allows: 254 characters are kept and a terminator brings the
  // field to 255.
  p.SetTGA_Descriptor(std::string(300, 'x'));
  p.SetTGA_Gamma(2.2);
  // 10 x 10000 is 100000, above the 16-bit limit of 65535.
  p.SetTGA_AspectRatio(10.0);  // does not fit 10 x 10000 in 16 bits: scaled down
  p.SetTGA_Author("me");
  TDateTime date = 0;
  ZVEncodeDateTime(2021, 12, 31, 23, 59, 58, date);
  p.SetTGA_Date(date);
  bool ok = false;
  const TBytes f = Encode([](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) {
    return WriteTGAStream(s, b, q, nullptr, r);
  }, *img, p, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(f[0], 255);  // min(300, 254) + 1
  EXPECT_EQ(f[2], 2);
  EXPECT_EQ(f[16], 24);
  EXPECT_EQ(f[17], 0x20);
  // Counted back from the end: 26 bytes of footer, preceded by the 495-byte extension area. The
  // footer's offset must name this same position.
  const size_t ext = f.size() - 26 - 495;
  EXPECT_EQ(LoadU32LE(&f[f.size() - 26]), ext);
  EXPECT_EQ(LoadU16LE(&f[ext + 478]), 22000);
  EXPECT_EQ(LoadU16LE(&f[ext + 480]), 10000);
  auto d = Decode(kRead, f);
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), RGBOf(*img));
  EXPECT_EQ(d->params.TGA_Descriptor(), std::string(254, 'x'));
  EXPECT_DOUBLE_EQ(d->params.TGA_Gamma(), 2.2);
  EXPECT_DOUBLE_EQ(d->params.TGA_AspectRatio(), 10.0);
  EXPECT_EQ(d->params.TGA_Author(), "me");
  EXPECT_DOUBLE_EQ(d->params.TGA_Date(), date);
}

// Every depth with and without compression reads back; depth 1, 4 and 32 clear TGA_Compressed.
TEST(TgaWrite, EveryDepthReadsBack) {
  struct TCase {
    int32_t bps, spp;
    bool alpha, grey;
    int depth;
  };
  const std::vector<TCase> cases = {{1, 1, false, false, 1}, {4, 1, false, false, 4}, {8, 1, false, false, 8},
                                    {8, 1, false, true, 8},  {8, 3, false, false, 24}, {8, 3, true, false, 32}};
  for (const TCase& c : cases) {
    for (bool rle : {false, true}) {
      SCOPED_TRACE(std::to_string(c.depth) + (rle ? " rle" : " raw") + (c.grey ? " grey" : ""));
      // Few colours so the palette depths are exact; runs so the coder has work.
      auto img = TestImage(21, 7, 3, c.depth == 1 ? 2 : c.depth == 4 ? 16 : 200);
      // A grey file keeps one value per pixel, so the channels are made equal first; otherwise the
      // comparison with the source could not hold.
      if (c.grey) {
        for (int32_t y = 0; y < 7; ++y)
          for (int32_t x = 0; x < 21; ++x) {
            uint8_t* q = img->Scanline(y) + 3 * x;
            q[1] = q[2] = q[0];
          }
      }
      TZVMask mask;
      mask.AllocateBits(21, 7, 8, 255);
      // One odd value in an otherwise opaque mask shows a shifted or flipped row, and its
      // neighbour is checked too.
      mask.Scanline(3)[5] = 17;
      TIOParams p;
      p.SetBitsPerSample(c.bps);
      p.SetSamplesPerPixel(c.spp);
      p.SetTGA_Compressed(rle);
      p.SetTGA_GrayLevel(c.grey);
      bool ok = false;
      const TBytes f = Encode([&](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) {
        return WriteTGAStream(s, b, q, c.alpha ? &mask : nullptr, r);
      }, *img, p, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(f[16], c.depth);
      // Only depths 8 and 24 are written compressed. The writer changes the parameters to say what
      // it really did, which is why p is examined after the call.
      const bool compressed = rle && (c.depth == 8 || c.depth == 24);
      EXPECT_EQ(p.TGA_Compressed(), compressed);
      // Run-length image types are the plain types plus 8, that is 9, 10 and 11.
      EXPECT_EQ(f[2] >= 9, compressed);
      auto d = Decode(kRead, f);
      ASSERT_TRUE(d->ok) << d->status.ErrorText();
      // Depth 1 cannot keep the colours, so the file is compared with the bilevel image that
      // ZVMakeBilevel makes of the source.
      if (c.depth == 1) {
        TZVBilevel bl;
        ASSERT_TRUE(ZVMakeBilevel(*img, bl));
        EXPECT_EQ(RGBOf(*d->image), RGBOf(*bl.image));
      } else {
        EXPECT_EQ(RGBOf(*d->image), RGBOf(*img));
      }
      if (c.alpha) {
        EXPECT_EQ(d->image->AlphaChannel()->Scanline(3)[5], 17);
        EXPECT_EQ(d->image->AlphaChannel()->Scanline(3)[6], 255);
      }
    }
  }
}

TEST(TgaWrite, UnwritableLayoutsFail) {
  auto img = TestImage(2, 2);
  TIOParams p;
  p.SetBitsPerSample(16);
  p.SetSamplesPerPixel(1);
  // Starts as true, so that false can only come from the failed write.
  bool ok = true;
  Encode([](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) { return WriteTGAStream(s, b, q, nullptr, r); },
         *img, p, &ok);
  EXPECT_FALSE(ok);
  TZVBitmap wide;
  // Wider than the 65535 a 16-bit width field can hold. The layout is set back to 8 bits and 3
  // samples below, which leaves the width as the only reason to fail.
  wide.Allocate(70000, 1, zv24RGB);
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  ok = true;
  Encode([](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) { return WriteTGAStream(s, b, q, nullptr, r); },
         wide, p, &ok);
  EXPECT_FALSE(ok);
}

TEST(TgaDate, EncodeDecode) {
  TDateTime t = 0;
  ASSERT_TRUE(ZVEncodeDateTime(1899, 12, 30, 0, 0, 0, t));
  // Day 0 is 30 December 1899. Whole days count from there and the fraction is the time of day, so
  // noon adds 0.5.
  EXPECT_EQ(t, 0.0);
  ASSERT_TRUE(ZVEncodeDateTime(2000, 3, 1, 12, 0, 0, t));
  // 1 January 2000 is day 36526; 31 days of January and 29 of February lead to 36586, so the leap
  // day of 2000 must be counted.
  EXPECT_DOUBLE_EQ(t, 36586.5);
  EXPECT_FALSE(ZVEncodeDateTime(2001, 2, 29, 0, 0, 0, t));
  int32_t y, m, d, h, mi, s;
  ZVDecodeDateTime(36586.5, y, m, d, h, mi, s);
  EXPECT_EQ(std::vector<int32_t>({y, m, d, h, mi, s}), std::vector<int32_t>({2000, 3, 1, 12, 0, 0}));
}

// ---- Through the controller ------------------------------------------------------------------

class TgaController : public ::testing::Test {
 protected:
  // The formats are registered before the codecs are installed. TearDown runs the registration
  // alone.
  void SetUp() override {
    RegisterBuiltInFormats();
    ZVInstallCodecs();
    SetUpConversion();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
};

TEST_F(TgaController, AlphaRoundTripAndDetection) {
  TZelvaroIO io;
  auto img = TestImage(4, 3, 2);
  io.ZVBitmap()->Assign(img.get());
  TZVBitmap* a = io.ZVBitmap()->AlphaChannel();
  a->Scanline(1)[2] = 9;
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(4);
  const fs::path file = ScratchDir() / "a.tga";
  ASSERT_TRUE(io.SaveToFileTGA(file.string()));
  TZelvaroIO in;
  // No file type is passed, so the load works only if detection recognises the file as TGA.
  ASSERT_TRUE(in.LoadFromFileAuto(file.string()));
  EXPECT_EQ(in.Params().FileType(), ftTGA);
  EXPECT_EQ(RGBOf(*in.ZVBitmap()), RGBOf(*img));
  ASSERT_TRUE(in.ZVBitmap()->HasAlphaChannel());
  EXPECT_EQ(in.ZVBitmap()->AlphaChannel()->Scanline(1)[2], 9);
  // A separate object reads only the parameters, with the type named, so nothing from the earlier
  // load can supply the width.
  TZelvaroIO params;
  ASSERT_TRUE(params.ParamsFromFile(file.string(), ftTGA));
  EXPECT_EQ(params.Params().Width(), 4);
}

// Replays stored fuzz inputs as a full read and as a parameters-only read. An input may decode or
// fail; what is required is that exactly one of ok and aborted is set.
TEST(TgaFuzzReplay, SeedsAndCrashes) {
  int files = 0;
  for (const char* kind : {"seeds", "crashes"}) {
    const fs::path dir = SourceDir() / "fuzz" / kind / "tga";
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      TBytes b = ReadBytes(e.path());
      // An empty file has no first byte to erase below.
      if (b.empty()) continue;
      // The first byte of a stored input is not part of the TGA data.
      b.erase(b.begin());
      for (bool paramsOnly : {false, true}) {
        auto d = Decode(kRead, b, paramsOnly);
        EXPECT_NE(d->ok, d->aborted) << e.path();
      }
      ++files;
    }
  }
  // Missing directories are skipped, so without this check the test would pass having replayed
  // nothing.
  EXPECT_GT(files, 0);
}

// The ICO and CUR codec on files built by hand: transparency rules, cursors, the directory, the
// writer's directory and hostile tables.
#include <gtest/gtest.h>

#include "io/codecs/ico/ico.h"
#include "io/codecs/ico/ico_files.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// Describes icons and cursors as TDib and TEntry values, turns them into bytes with IconFile (type
// 1 for icons, 2 for cursors) and decodes them in memory. The expected pixels are worked out from
// the description, so no other program is needed. kICO and kCUR fit the two readers to the form
// Decode takes. The writer tests go the other way: WriteICOStream produces the bytes, which are
// checked field by field or decoded again.
const TReadFn kICO = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  ReadICOImage(s, b, p, r, po);
  return !r.Aborted();
};
const TReadFn kCUR = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  ReadCURImage(s, b, p, r, po);
  return !r.Aborted();
};

// A w x h 32-bit entry whose pixel (x, y) is colour c(x, y) with alpha a(x, y).
TDib Dib32(int32_t w, int32_t h, uint8_t alpha, bool withMask) {
  TDib d{w, h, 32};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Red is x * 16 and green y * 16, so pixel (1, 1) with alpha 0 is 0x00101040. Both
      // coordinates must stay below 16: at x = 16 the red value would spill into the alpha byte.
      d.pixels.push_back((uint32_t{alpha} << 24) | (uint32_t(x * 16) << 16) | (uint32_t(y * 16) << 8) | 0x40);
      // The diagonal pattern differs from row to row (columns 0 and 3, then 2, then 1 and 4 for a
      // width of 5), so a mask read upside down or with wrong padding shows up.
      if (withMask) d.andMask.push_back((x + y) % 3 == 0);
    }
  return d;
}

}  // namespace

TEST(Ico, ThirtyTwoBitsWithZeroAlphaTakesTheAndMask) {
  const TDib d = Dib32(5, 3, 0, true);
  auto r = Decode(kICO, IconFile(1, {EntryOf(d)}));
  ASSERT_TRUE(r->ok) << r->status.ErrorText();
  ASSERT_TRUE(r->image->HasAlphaChannel());
  const TBytes a = AlphaOf(*r->image);
  // A set mask bit means transparent. If the all-zero alpha were taken literally, the whole image
  // would be invisible.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], d.andMask[i] ? 0 : 255) << i;
  const TBytes rgb = RGBOf(*r->image);
  // Pixel (1, 1) of a 5-pixel row has index 1 * 5 + 1 = 6.
  EXPECT_EQ(rgb[3 * 6 + 0], 16);  // pixel (1, 1): red 16, green 16, blue 0x40
  EXPECT_EQ(rgb[3 * 6 + 1], 16);
  EXPECT_EQ(rgb[3 * 6 + 2], 0x40);
}

TEST(Ico, ThirtyTwoBitsAlphaWinsOverTheMask) {
  TDib d = Dib32(4, 4, 128, true);
  auto r = Decode(kICO, IconFile(1, {EntryOf(d)}));
  ASSERT_TRUE(r->ok);
  // All 16 pixels keep alpha 128: as soon as the alpha bytes hold something, the mask's pattern
  // leaves no trace.
  EXPECT_EQ(AlphaOf(*r->image), TBytes(16, 128));
}

TEST(Ico, FullyOpaqueHasNoAlpha) {
  for (int32_t bits : {24, 32}) {
    TDib d = Dib32(6, 2, 255, true);
    d.bits = bits;
    // A 24-bit entry has no alpha of its own, so the mask from Dib32 must be cleared for the image
    // to count as opaque.
    std::fill(d.andMask.begin(), d.andMask.end(), 0);
    auto r = Decode(kICO, IconFile(1, {EntryOf(d)}));
    ASSERT_TRUE(r->ok) << bits;
    EXPECT_FALSE(r->image->HasAlphaChannel()) << bits;
    EXPECT_EQ(r->image->PixelFormat(), zv24RGB);
  }
}

// 1-bit: colour bit 0 + AND 1 is transparent, colour bit 1 + AND 1 inverts the screen.
TEST(Ico, OneBitTransparentAndInvertingPixels) {
  // The four pixels run through each pairing of colour bit and mask bit: 0/0 black, 1/0 white, 0/1
  // transparent, 1/1 inverting.
  TDib d{4, 1, 1, {0x000000, 0xFFFFFF}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  // The first round leaves the background at its default, which the expectations below show to be
  // white.
  for (bool blackBg : {false, true}) {
    auto r = Decode(kICO, IconFile(1, {EntryOf(d)}), false, [&](TIOParams& p) {
      if (blackBg) p.SetICO_Background(CreateRGB(0, 0, 0));
    });
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->image->PixelFormat(), zv1g);
    const TBytes rgb = RGBOf(*r->image);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[6], blackBg ? 0 : 255) << "transparent shows the background";
    EXPECT_EQ(rgb[9], blackBg ? 255 : 0) << "inverting shows the opposite";
    // Inverting pixels get alpha 0 too; just their colour tells them from transparent ones.
    EXPECT_EQ(AlphaOf(*r->image), (TBytes{255, 255, 0, 0}));
  }
}

TEST(Ico, PaletteEntriesTakeTheBackgroundWhereTransparent) {
  TDib d{3, 2, 4, {}, {1, 2, 3, 1, 2, 3}, {0, 1, 0, 0, 0, 1}};
  // Grey ramp in which index i becomes i * 0x101010, so index 1 is 0x10 in each channel.
  for (uint32_t i = 0; i < 16; ++i) d.palette.push_back(i * 0x101010);
  auto r = Decode(kICO, IconFile(1, {EntryOf(d)}), false,
                  [](TIOParams& p) { p.SetICO_Background(CreateRGB(1, 2, 3)); });
  ASSERT_TRUE(r->ok);
  const TBytes rgb = RGBOf(*r->image);
  // Pixel 1 has index 2, which would be 0x20 grey, but its mask bit is set and it takes the
  // background 1, 2, 3.
  EXPECT_EQ((TBytes(rgb.begin(), rgb.begin() + 6)), (TBytes{0x10, 0x10, 0x10, 1, 2, 3}));
  EXPECT_EQ(AlphaOf(*r->image), (TBytes{255, 0, 255, 255, 255, 0}));
  EXPECT_EQ(r->params.BitsPerSample(), 4);
  EXPECT_EQ(r->params.ColorMapCount(), 16);
}

TEST(Ico, DirectoryReportsSizesBitCountsAndWidthZeroAs256) {
  // The directory has one byte for the width and one for the height, so 256 is stored as 0 and
  // must be read back as 256.
  TDib big{256, 256, 1, {0, 0xFFFFFF}};
  TEntry e0 = EntryOf(big);
  TDib small{16, 16, 8};
  small.palette.assign(256, 0);
  TEntry e1 = EntryOf(small);
  e1.bitCount = 0;
  e1.colors = 0;  // no bit count anywhere in the directory: 24
  auto r = Decode(kICO, IconFile(1, {e0, e1}), true);
  ASSERT_TRUE(r->ok) << r->status.ErrorText();
  EXPECT_EQ(r->params.ImageCount(), 2);
  EXPECT_EQ(r->params.ICO_Sizes()[0], (TZVICOSize{256, 256}));
  EXPECT_EQ(r->params.ICO_Sizes()[1], (TZVICOSize{16, 16}));
  // The size list is closed by a 0 x 0 item after the last entry.
  EXPECT_EQ(r->params.ICO_Sizes()[2], (TZVICOSize{0, 0}));
  EXPECT_EQ(r->params.ICO_BitCount()[0], 1);
  EXPECT_EQ(r->params.ICO_BitCount()[1], 24);
  // Without a chosen index the parameters describe entry 0.
  EXPECT_EQ(r->params.Width(), 256);
  auto second = Decode(kICO, IconFile(1, {e0, e1}), false, [](TIOParams& p) { p.SetImageIndex(1); });
  ASSERT_TRUE(second->ok);
  EXPECT_EQ(second->image->Width(), 16);
  // The depth of the decoded image comes from the bitmap's own header, 8 here, although the
  // directory gave nothing and the list reports 24 for this entry.
  EXPECT_EQ(second->params.BitsPerSample(), 8);
}

TEST(Ico, BitmapFileNamedIcoLoadsAsBitmap) {
  TDib d{2, 2, 24, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF}};
  // In an icon the header height covers colour rows and mask together, twice the image height. A
  // plain bitmap file states the real height, so it is set here.
  d.headerHeight = 2;
  TBytes dib = DibBytes(d);
  TBytes f = Bytes("BM");
  // A BMP file header takes 14 bytes: the signature, the file size, a reserved field and the
  // offset of the pixels. That offset is 54, the 14 bytes plus the 40-byte info header, as 24-bit
  // data has no palette.
  U32(f, static_cast<uint32_t>(14 + dib.size()));
  U32(f, 0);
  U32(f, 54);
  Append(f, dib);
  auto r = Decode(kICO, f);
  ASSERT_TRUE(r->ok) << r->status.ErrorText();
  EXPECT_EQ(RGBOf(*r->image), (TBytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(Ico, NativeFormatOddBitCountIsUnsupported) {
  TDib d{2, 2, 16, {}, {1, 2, 3, 4}};
  // A native read has to keep the stored format. The same 16-bit bytes decode below when
  // conversion is allowed, so the refusal concerns the format and not the data.
  auto r = Decode(kICO, IconFile(1, {EntryOf(d)}), false, [](TIOParams& p) { p.SetNativePixelFormat(true); });
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->status.Error.Code, zveUnsupported);
  EXPECT_NE(r->status.ErrorText().find("Unsupported pixel format"), std::string::npos);
  auto plain = Decode(kICO, IconFile(1, {EntryOf(d)}));
  EXPECT_TRUE(plain->ok) << "16 bits decode without native formats";
}

TEST(Ico, NativeFormatKeepsIndices) {
  TDib d{2, 1, 8, {}, {7, 9}};
  // Entry i has blue i and no red or green, so the palette check at index 9 expects blue 9.
  for (uint32_t i = 0; i < 256; ++i) d.palette.push_back(i);
  auto r = Decode(kICO, IconFile(1, {EntryOf(d)}), false, [](TIOParams& p) { p.SetNativePixelFormat(true); });
  ASSERT_TRUE(r->ok);
  ASSERT_EQ(r->image->PixelFormat(), zv8p);
  EXPECT_EQ(r->image->Scanline(0)[1], 9);
  EXPECT_EQ(r->image->GetPalette(9).b, 9);
}

// ---- Cursors ----

TEST(Cur, HotSpotAndMaskAlwaysReturned) {
  TDib d{8, 8, 1, {0, 0xFFFFFF}};
  d.pixels.assign(64, 1);
  d.andMask.assign(64, 0);
  TEntry e = EntryOf(d);
  // In a cursor's directory the planes and bit count fields hold the hot spot's x and y, so 5 and
  // 7 must not be taken for a colour depth.
  e.planes = 5;
  e.bitCount = 7;
  e.colors = 2;
  auto r = Decode(kCUR, IconFile(2, {e}));
  ASSERT_TRUE(r->ok) << r->status.ErrorText();
  EXPECT_EQ(r->params.CUR_XHotSpot(), 5);
  EXPECT_EQ(r->params.CUR_YHotSpot(), 7);
  EXPECT_EQ(r->image->PixelFormat(), zv1g);
  // An icon with an empty mask gets no alpha channel, as FullyOpaqueHasNoAlpha shows; a cursor
  // keeps it even when every value is 255.
  EXPECT_TRUE(r->image->HasAlphaChannel());
  EXPECT_EQ(AlphaOf(*r->image), TBytes(64, 255));
  EXPECT_EQ(RGBOf(*r->image), TBytes(64 * 3, 255));
}

// Bit count 4 and 8 with few colours: the pixel format follows the bit count.
TEST(Cur, PaletteCursorsOfFewColours) {
  for (int32_t bits : {4, 8}) {
    TDib d{4, 2, bits, {}, {0, 1, 1, 0, 1, 0, 0, 1}, {0, 0, 0, 1, 0, 0, 0, 0}};
    // The palette has its full 16 or 256 entries, but the pixels use two of them: 0, black, and 1,
    // 0x123456.
    d.palette.assign(size_t{1} << bits, 0);
    d.palette[1] = 0x123456;
    TEntry e = EntryOf(d);
    e.colors = 2;  // the count that once picked 1-bit rows for 8-bit data
    // Both zeros are a hot spot at (0, 0). The directory thus tells nothing about the depth, which
    // has to come from the bitmap's header.
    e.planes = 0;
    e.bitCount = 0;
    auto r = Decode(kCUR, IconFile(2, {e}));
    ASSERT_TRUE(r->ok) << bits;
    EXPECT_EQ(r->image->PixelFormat(), zv24RGB);
    const TBytes rgb = RGBOf(*r->image);
    EXPECT_EQ((TBytes(rgb.begin(), rgb.begin() + 6)), (TBytes{0, 0, 0, 0x12, 0x34, 0x56})) << bits;
    // Pixel 3 of the top row has its mask bit set, so it shows the default white and not its index
    // 0.
    EXPECT_EQ((TBytes(rgb.begin() + 9, rgb.begin() + 12)), (TBytes{255, 255, 255})) << "background";
    EXPECT_EQ(r->params.BitsPerSample(), bits);
  }
}

// ---- Hostile tables ----

TEST(Ico, HostileTablesFailCleanly) {
  TDib good{4, 4, 24};
  good.pixels.assign(16, 0x808080);
  struct TCase {
    const char* name;
    std::function<TBytes()> make;
    TZVCodecError code;
  };
  // Each case damages its own copy of good or of its entry. The 40-byte case builds the file
  // twice, first to learn its length, and then points 39 bytes before the end, one short of a
  // bitmap header. The huge header means 60000 x 60000 pixels once its height is halved for the
  // mask. A cut to 12 bytes leaves the 6-byte file header and 6 of the entry's 16 bytes.
  const std::vector<TCase> cases = {
      {"offset past the end", [&] { TEntry e = EntryOf(good); e.offset = 0x7FFFFFF0; return IconFile(1, {e}); }, zveCorrupt},
      {"offset leaves fewer than 40 bytes",
       [&] { TEntry e = EntryOf(good); TBytes f = IconFile(1, {e}); e.offset = static_cast<int64_t>(f.size()) - 39; return IconFile(1, {e}); },
       zveCorrupt},
      {"width 2^31", [&] { TDib d = good; d.headerWidth = INT32_MIN; return IconFile(1, {EntryOf(d)}); }, zveCorrupt},
      {"negative height", [&] { TDib d = good; d.headerHeight = -8; return IconFile(1, {EntryOf(d)}); }, zveCorrupt},
      {"huge header size",
       [&] { TDib d = good; d.headerWidth = 60000; d.headerHeight = 120000; TEntry e = EntryOf(d); e.width = 0; e.height = 0; return IconFile(1, {e}); },
       zveTooLarge},
      {"bit count 64", [&] { TDib d = good; d.bits = 64; d.pixels.clear(); return IconFile(1, {EntryOf(d)}); }, zveUnsupported},
      {"no images", [&] { return IconFile(1, {}); }, zveCorrupt},
      {"damaged entry", [&] { TEntry e = EntryOf(good); e.reserved = 1; e.width = 3; return IconFile(1, {e}); }, zveCorrupt},
      {"directory cut", [&] { TBytes f = IconFile(1, {EntryOf(good)}); f.resize(12); return f; }, zveTruncated},
  };
  for (const TCase& c : cases) {
    auto r = Decode(kICO, c.make());
    EXPECT_FALSE(r->ok) << c.name;
    // The exact code matters, not just the failure: damaged, oversized, unsupported and cut files
    // are told apart.
    EXPECT_EQ(r->status.Error.Code, c.code) << c.name << ": " << r->status.ErrorText();
  }
  // With a single entry the valid index is 0, so 1 lies just outside.
  auto outside = Decode(kICO, IconFile(1, {EntryOf(good)}), false, [](TIOParams& p) { p.SetImageIndex(1); });
  EXPECT_FALSE(outside->ok);
}

// Bit counts 2 and 16 decode; a cut AND mask is opaque where it is missing and warns.
TEST(Ico, OddBitCountsAndACutMask) {
  TDib two{4, 1, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}, {0, 1, 2, 3}};
  auto r2 = Decode(kICO, IconFile(1, {EntryOf(two)}));
  ASSERT_TRUE(r2->ok);
  EXPECT_EQ(RGBOf(*r2->image), (TBytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  // 16 bits hold five per channel: 0x7C00 is full red and 0x001F full blue, and the five-bit
  // maximum 31 must widen to 255.
  TDib sixteen{2, 1, 16, {}, {0x7C00, 0x001F}};
  auto r16 = Decode(kICO, IconFile(1, {EntryOf(sixteen)}));
  ASSERT_TRUE(r16->ok);
  EXPECT_EQ(RGBOf(*r16->image), (TBytes{255, 0, 0, 0, 0, 255}));

  TDib d = Dib32(8, 4, 0, true);
  // Alpha is 0 throughout, so the mask decides, and with all its bits set a transparent result can
  // come just from mask rows that were really read.
  std::fill(d.andMask.begin(), d.andMask.end(), 1);
  TBytes f = IconFile(1, {EntryOf(d)});
  // A mask row of 8 pixels is one byte padded to four, so four rows take 16 bytes and the cut
  // removes exactly two.
  f.resize(f.size() - 8);  // the AND mask's first two stored rows (the bottom rows) stay
  auto r = Decode(kICO, f);
  ASSERT_TRUE(r->ok);
  EXPECT_TRUE(r->status.HasWarning(zveTruncated));
  const TBytes a = AlphaOf(*r->image);
  EXPECT_EQ(a[0], 255) << "top rows: mask missing, opaque";
  EXPECT_EQ(a[31], 0) << "bottom row: transparent";
}

TEST(Ico, CountICOImages) {
  TDib d{1, 1, 24, {}, {0}};
  const TBytes f = IconFile(1, {EntryOf(d), EntryOf(d), EntryOf(d)});
  TZVMemoryStream s(f);
  // Counting starts at the current position. From byte 2 the first field reads as 1 where an icon
  // has 0, so the result is 0 images.
  s.SetPosition(2);
  EXPECT_EQ(CountICOImages(s), 0);
  s.SetPosition(0);
  EXPECT_EQ(CountICOImages(s), 3);
  // The position is put back, so a caller can count and then decode from the same stream.
  EXPECT_EQ(s.Position(), 0);
}

// ---- Writer ----

TEST(IcoWrite, DirectoryOfThreeEntriesAnd256AsZero) {
  auto img = TestImage(40, 30, 3);
  TIOParams p;
  const int32_t bits[] = {32, 8, 4, 24};
  const TZVICOSizeArg sizes[] = {{48, 48}, {32, 32}, {16, 16}, {300, 256}};
  bool ok = false;
  const TBytes f = Encode(
      [&](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) { return WriteICOStream(s, b, q, 4, bits, sizes, r); },
      *img, p, &ok);
  ASSERT_TRUE(ok);
  // 6 bytes of file header and four entries of 16 bytes; this must hold before the raw reads
  // below.
  ASSERT_GT(f.size(), 6u + 64u);
  EXPECT_EQ(LoadU16LE(f.data() + 4), 4);
  const uint8_t* e = f.data() + 6;
  EXPECT_EQ(e[0], 48);
  EXPECT_EQ(e[2], 0);
  // Byte 2 of an entry is the colour count: 0 for 32 bits, 16 for 4 bits, and 255 for 8 bits
  // because 256 doesn't fit into a byte.
  EXPECT_EQ(e[16 + 2], 255);
  EXPECT_EQ(e[32 + 2], 16);
  EXPECT_EQ(e[48 + 0], 0) << "256 (300 clamped) stored as 0";
  EXPECT_EQ(e[48 + 1], 0);
  for (int32_t i = 0; i < 4; ++i) {
    auto r = Decode(kICO, f, false, [&](TIOParams& q) { q.SetImageIndex(i); });
    ASSERT_TRUE(r->ok) << i << r->status.ErrorText();
    EXPECT_EQ(r->image->Width(), std::min(sizes[i].cx, 256));
    EXPECT_EQ(r->params.ICO_BitCount()[static_cast<size_t>(i)], bits[i]);
    // Offset (at 12) plus size (at 8) must give the next entry's offset, and for the last entry
    // the file's length, so the bitmaps lie one after another without gaps or overlaps.
    EXPECT_EQ(LoadU32LE(e + 16 * i + 12) + LoadU32LE(e + 16 * i + 8),
              i == 3 ? f.size() : LoadU32LE(e + 16 * (i + 1) + 12));
  }
}

TEST(IcoWrite, TransparencyRoundTripsThroughTheAndMask) {
  // The source has the size of the entry, and its alpha is just 0 or 255, so neither scaling nor
  // the single mask bit can change a value.
  auto img = TestImage(16, 16, 5, 6);
  TZVBitmap* a = img->AlphaChannel();
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) a->Scanline(y)[x] = (x < 4) ? 0 : 255;
  a->SetFull(false);
  // Up to 24 bits the mask alone carries the transparency; at 32 bits the alpha bytes can.
  for (int32_t bits : {1, 4, 8, 24, 32}) {
    TIOParams p;
    const int32_t b[] = {bits};
    const TZVICOSizeArg s[] = {{16, 16}};
    bool ok = false;
    const TBytes f = Encode(
        [&](TZVStream& st, TZVBitmap& bm, TIOParams& q, TProgressRec& r) { return WriteICOStream(st, bm, q, 1, b, s, r); },
        *img, p, &ok);
    ASSERT_TRUE(ok) << bits;
    auto r = Decode(kICO, f);
    ASSERT_TRUE(r->ok) << bits;
    EXPECT_EQ(AlphaOf(*r->image), AlphaOf(*img)) << bits;
  }
}

// Resource mode: one bitmap without header and directory; a cursor's starts with its hot spot.
TEST(Ico, ResourceMode) {
  TDib d{3, 2, 24, {}, {0x00FF0000, 0, 0, 0, 0, 0x000000FF}, {0, 0, 0, 0, 0, 1}};
  auto r = Decode(kICO, DibBytes(d), false, [](TIOParams& p) { p.SetIsResource(true); });
  ASSERT_TRUE(r->ok) << r->status.ErrorText();
  EXPECT_EQ(r->image->Width(), 3);
  EXPECT_EQ(r->image->Height(), 2);
  // There is no directory to read, so the size list is filled from the bitmap's header.
  EXPECT_EQ(r->params.ICO_Sizes()[0], (TZVICOSize{3, 2}));
  EXPECT_EQ(RGBOf(*r->image)[0], 255);
  // Index 5 is pixel (2, 1), the one with its mask bit set.
  EXPECT_EQ(AlphaOf(*r->image)[5], 0);
  TBytes cur;
  // A cursor resource puts four bytes before the bitmap, x and then y of the hot spot; the bitmap
  // header starts after them.
  U16(cur, 5);
  U16(cur, 7);
  Append(cur, DibBytes(d));
  auto c = Decode(kCUR, cur, false, [](TIOParams& p) { p.SetIsResource(true); });
  ASSERT_TRUE(c->ok) << c->status.ErrorText();
  EXPECT_EQ(c->params.CUR_XHotSpot(), 5);
  EXPECT_EQ(c->params.CUR_YHotSpot(), 7);
  EXPECT_EQ(c->image->Width(), 3);
}

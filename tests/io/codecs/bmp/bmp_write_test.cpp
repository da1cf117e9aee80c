// The BMP writer and the RLE row coders: byte layouts worked out by hand, and write -> read round
// trips for every depth, header and compression the writer produces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/codecs/bmp/bmp_fixtures.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// The buffer first gets the worst-case size for the row, because the coder writes through a bare
// pointer and reports its length only on return. Trimming to that length lets a plain vector
// comparison check the byte count as well as the bytes.
std::vector<uint8_t> Encode8(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out(static_cast<size_t>(BMPRLEMaxEncodedSize(static_cast<int32_t>(row.size()))));
  out.resize(static_cast<size_t>(EncodeBMPRLE8(row.data(), static_cast<int32_t>(row.size()), out.data())));
  return out;
}
// The input holds one pixel per byte, as for Encode8. The coder packs the pixels into nibbles, so
// values must stay within 0 to 15.
std::vector<uint8_t> Encode4(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out(static_cast<size_t>(BMPRLEMaxEncodedSize(static_cast<int32_t>(row.size()))));
  out.resize(static_cast<size_t>(EncodeBMPRLE4(row.data(), static_cast<int32_t>(row.size()), out.data())));
  return out;
}

}  // namespace

TEST(BmpRle, Rle8RowLayouts) {
  using V = std::vector<uint8_t>;
  // Run of three 5s as 3 5, literal 1 2 3 as 0 3 1 2 3 plus a zero byte that makes the data even,
  // run of two 7s as 2 7, then 0 0 for end of line.
  EXPECT_EQ(Encode8({5, 5, 5, 1, 2, 3, 7, 7}), (V{3, 5, 0, 3, 1, 2, 3, 0, 2, 7, 0, 0}));
  // A literal needs at least three pixels, since 0 1 and 0 2 are the end-of-bitmap and delta
  // escapes. Two different pixels therefore become two runs of one.
  EXPECT_EQ(Encode8({1, 2}), (V{1, 1, 1, 2, 0, 0}));
  EXPECT_EQ(Encode8({9}), (V{1, 9, 0, 0}));
  // Four data bytes are already even, so no padding comes before the end of line.
  EXPECT_EQ(Encode8({1, 2, 3, 4}), (V{0, 4, 1, 2, 3, 4, 0, 0}));
  // An empty row still gets its end-of-line mark, so that the decoder moves on to the next row.
  EXPECT_EQ(Encode8({}), (V{0, 0}));
  // 300 equal pixels: runs of 255 and 45.
  EXPECT_EQ(Encode8(V(300, 6)), (V{255, 6, 45, 6, 0, 0}));
  // 300 pixels without two equal neighbours: literals of 255 (odd: one padding byte) and 45.
  V lit(300);
  // Alternates 2, 1, 2, 1, so no two neighbours are equal and no run can form.
  for (size_t i = 0; i < lit.size(); ++i) lit[i] = static_cast<uint8_t>(i % 2 ? 1 : 2);
  V want = {0, 255};
  want.insert(want.end(), lit.begin(), lit.begin() + 255);
  want.push_back(0);
  want.insert(want.end(), {0, 45});
  want.insert(want.end(), lit.begin() + 255, lit.end());
  // The first zero pads the odd 45-byte literal, the other two are the end of line.
  want.insert(want.end(), {0, 0, 0});
  EXPECT_EQ(Encode8(lit), want);
}

TEST(BmpRle, Rle4RowLayouts) {
  using V = std::vector<uint8_t>;
  // Run of three 1s, literal 2 3 4 (2 data bytes, no padding), run of two 5s.
  EXPECT_EQ(Encode4({1, 1, 1, 2, 3, 4, 5, 5}), (V{3, 0x11, 0, 3, 0x23, 0x40, 2, 0x55, 0, 0}));
  // An RLE4 run alternates between the high and the low nibble of its byte, so two different
  // pixels fit in one run where RLE8 needs two.
  EXPECT_EQ(Encode4({1, 2}), (V{2, 0x12, 0, 0}));
  // A run of one uses the high nibble only and the low one stays 0.
  EXPECT_EQ(Encode4({7}), (V{1, 0x70, 0, 0}));
  // Five literal pixels: 3 data bytes, padded to 4.
  EXPECT_EQ(Encode4({1, 2, 3, 4, 5}), (V{0, 5, 0x12, 0x34, 0x50, 0, 0, 0}));
}

// Each row is encoded on its own and the results are joined into one stream, so the decoder must
// also find every row boundary from the end-of-line marks.
TEST(BmpRle, EncodedRowsDecodeToThemselves) {
  std::mt19937 rng(7);
  for (int bits : {4, 8}) {
    for (int trial = 0; trial < 40; ++trial) {
      // Widths go up to 700, well beyond the 255 pixels one count byte can hold, so long runs and
      // literals have to be split.
      const int32_t w = 1 + static_cast<int32_t>(rng() % 700);
      const int32_t h = 1 + static_cast<int32_t>(rng() % 4);
      TZVBitmap b;
      ASSERT_TRUE(b.Allocate(w, h, zv8p, 0.0));
      std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(h));
      std::vector<uint8_t> data;
      for (int32_t k = 0; k < h; ++k) {
        auto& r = rows[static_cast<size_t>(k)];
        r.resize(static_cast<size_t>(w));
        // Long runs, short runs and noise.
        for (int32_t x = 0; x < w;) {
          // Half of the stretches are at most 3 pixels long, near the limit between runs and
          // literals, the others up to 400. The minimum keeps the last stretch inside the row.
          const int32_t n = std::min<int32_t>(w - x, 1 + static_cast<int32_t>(rng() % (rng() % 2 ? 3 : 400)));
          const uint8_t v = static_cast<uint8_t>(rng() % (bits == 4 ? 16 : 256));
          // About one pixel in five is replaced by a random one, which breaks long runs at
          // arbitrary places.
          for (int32_t i = 0; i < n; ++i) r[static_cast<size_t>(x + i)] = rng() % 5 ? v : static_cast<uint8_t>(rng() % (bits == 4 ? 16 : 256));
          x += n;
        }
        std::vector<uint8_t> enc = bits == 4 ? Encode4(r) : Encode8(r);
        // Encode4 and Encode8 size their buffers by this bound, so it has to hold for every kind
        // of row.
        ASSERT_LE(static_cast<int64_t>(enc.size()), BMPRLEMaxEncodedSize(w));
        data.insert(data.end(), enc.begin(), enc.end());
      }
      // Escape 0 1 marks the end of the bitmap, after the last row's own end of line.
      data.insert(data.end(), {0, 1});
      std::vector<TRGB> table(256);
      // With native indices the decoder stores the index itself, so the table's colours play no
      // part in the comparison. Top-down order makes encoded row k come out as scanline k.
      TZVBMPRLETarget t{&b, /*topDown=*/true, /*nativeIndices=*/true, table.data()};
      TProgressRec rec;
      ASSERT_TRUE(bits == 4 ? DecodeBMPRLE4(data.data(), static_cast<int64_t>(data.size()), t, rec)
                            : DecodeBMPRLE8(data.data(), static_cast<int64_t>(data.size()), t, rec));
      for (int32_t k = 0; k < h; ++k)
        ASSERT_EQ(std::vector<uint8_t>(b.Scanline(k), b.Scanline(k) + w), rows[static_cast<size_t>(k)]) << bits << " " << w;
    }
  }
}

namespace {

// Runs the writer on an empty stream and returns whatever was written, even after a failure. Each
// call also checks that the writer returns false exactly when the abort flag is set. A caller that
// expects a failure passes `ok` to see the result.
std::vector<uint8_t> Write(TZVBitmap& b, TIOParams& p, bool handleTransparency, bool* ok = nullptr) {
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool r = WriteBMPStream(s, b, p, handleTransparency, rec);
  EXPECT_EQ(r, !abort.load());
  if (ok) *ok = r;
  return s.Data();
}

// A w x h image of the given format with varied pixels (and a palette for zv8p).
TZVBitmap MakeImage(TZVPixelFormat f, int32_t w, int32_t h, uint32_t seed, int32_t colours = 256) {
  std::mt19937 rng(seed);
  TZVBitmap b(w, h, f, 0.0);
  if (f == zv8p) {
    for (int i = 0; i < 256; ++i)
      b.SetPalette(i, CreateRGB(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())));
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    // Bytes that hold pixels, rounded up: 13 pixels take 2 bytes at 1 bit and 39 at 24 bits.
    const int32_t bytes = (w * b.BitCount() + 7) / 8;
    for (int32_t i = 0; i < bytes; ++i) {
      // Runs now and then so that RLE has something to do.
      r[i] = (i % 7 < 3 && i > 0) ? r[i - 1] : static_cast<uint8_t>(rng());
      // Keeps indices below the number of colours, so an image meant for 4 bits uses only entries
      // 0 to 15 and can be written without re-quantising.
      if (f == zv8p) r[i] = static_cast<uint8_t>(r[i] % colours);
    }
  }
  return b;
}

// The last three fields stay 0 for the 12-byte header, which does not have them.
struct THeaderFields {
  uint32_t fileSize, offset, headerSize;
  uint16_t bitCount;
  uint32_t compression = 0, imageSize = 0, colorsUsed = 0;
};

// Offsets count from the start of the file: the file header takes 14 bytes, then the info header
// begins with its own size. The bytes must start with the bitmap and include the fields read here.
THeaderFields Fields(const std::vector<uint8_t>& f) {
  THeaderFields h{};
  h.fileSize = LoadU32LE(&f[2]);
  h.offset = LoadU32LE(&f[10]);
  h.headerSize = LoadU32LE(&f[14]);
  // The 12-byte header stores width and height in 16 bits each, the longer ones in 32. This moves
  // the bit count from offset 28 down to 24.
  if (h.headerSize == 12) {
    h.bitCount = LoadU16LE(&f[24]);
  } else {
    h.bitCount = LoadU16LE(&f[28]);
    h.compression = LoadU32LE(&f[30]);
    h.imageSize = LoadU32LE(&f[34]);
    h.colorsUsed = LoadU32LE(&f[46]);
  }
  return h;
}

}  // namespace

// Crosses five depths, five header versions and both compression settings. Each file is checked
// twice: its header fields against values computed here, and its pixels through the reader.
TEST(BmpWrite, RoundTripEveryDepthHeaderAndCompression) {
  struct TDepth {
    const char* name;
    TZVPixelFormat format;
    int32_t bps, spp, bits, colours;
  };
  // The 32-bit case is a zv24RGB image with a separate alpha channel, written as four samples. The
  // colour count matters only for the zv8p cases.
  const TDepth depths[] = {{"1 bit", zv1g, 1, 1, 1, 2},       {"4 bits", zv8p, 4, 1, 4, 16},
                           {"8 bits", zv8p, 8, 1, 8, 256},    {"24 bits", zv24RGB, 8, 3, 24, 0},
                           {"32 bits", zv24RGB, 8, 4, 32, 0}};
  struct THeader {
    TIOBMPVersion version;
    uint32_t size;
    TIOBMPVersion readBack;
  };
  // V3 and V5 are written with the 40-byte header, so the reader can only report them as
  // ioBMP_BM3.
  const THeader headers[] = {{ioBMP_BMOS2V1, 12, ioBMP_BMOS2V1}, {ioBMP_BM3, 40, ioBMP_BM3},
                             {ioBMP_BMOS2V2, 64, ioBMP_BMOS2V2}, {ioBMP_V5, 40, ioBMP_BM3},
                             {ioBMP_V3, 40, ioBMP_BM3}};
  for (const TDepth& d : depths) {
    for (const THeader& hd : headers) {
      for (TIOBMPCompression comp : {ioBMP_UNCOMPRESSED, ioBMP_RLE}) {
        SCOPED_TRACE(testing::Message() << d.name << ", header " << hd.size << ", rle " << comp);
        TZVBitmap img = MakeImage(d.format, 13, 7, static_cast<uint32_t>(d.bits * 100 + hd.size), d.colours);
        if (d.bits == 32) {
          TZVBitmap* a = img.AlphaChannel();
          // The values vary in both directions and wrap at 256: the last pixel gives 12 * 19 + 6 *
          // 7 = 270, stored as 14.
          for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 19 + y * 7);
        }
        TIOParams p;
        p.SetBitsPerSample(d.bps);
        p.SetSamplesPerPixel(d.spp);
        p.SetBMP_Version(hd.version);
        p.SetBMP_Compression(comp);
        const std::string before = img.GetHash(true);
        const std::vector<uint8_t> file = Write(img, p, /*handleTransparency=*/d.bits == 32);
        EXPECT_EQ(img.GetHash(true), before);  // the writer never changes the image
        ASSERT_GT(file.size(), 30u);
        const THeaderFields f = Fields(file);
        // RLE takes effect only at 4 and 8 bits and not with the 12-byte header, which has no
        // compression field. The other combinations must come out uncompressed, not fail.
        const bool rle = comp == ioBMP_RLE && hd.size != 12 && d.bits >= 4 && d.bits <= 8;
        EXPECT_EQ(f.fileSize, file.size());
        EXPECT_EQ(f.headerSize, hd.size);
        EXPECT_EQ(f.bitCount, d.bits);
        // Table entries take 3 bytes with the 12-byte header and 4 otherwise. At 4 bits this gives
        // 16 * 3 = 48 or 16 * 4 = 64 bytes, so with a 40-byte header the pixels start at 14 + 40 +
        // 64 = 118.
        const uint32_t tableBytes = d.bits <= 8 ? (1u << d.bits) * (hd.size == 12 ? 3 : 4) : 0;
        EXPECT_EQ(f.offset, 14 + hd.size + tableBytes);
        if (hd.size != 12) {
          // Compression code 1 is RLE8 and 2 is RLE4.
          EXPECT_EQ(f.compression, rle ? (d.bits == 4 ? 2u : 1u) : 0u);
          EXPECT_EQ(f.imageSize, file.size() - f.offset);
          EXPECT_EQ(f.colorsUsed, d.bits <= 8 ? 1u << d.bits : 0u);
        }
        if (!rle) {
          // Rows are padded to 32 bits: 13 pixels at 4 bits are 52 bits, so 8 bytes a row and 56
          // in all.
          EXPECT_EQ(file.size() - f.offset, static_cast<size_t>(((13 * d.bits + 31) / 32) * 4 * 7));
        }

        TZVBitmap back;
        TIOParams q;
        // The index comparison below needs the palette indices as stored in the file.
        q.SetNativePixelFormat(d.bits == 4 || d.bits == 8);
        auto r = ReadBmp(file, back, q);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(q.BMP_Version(), hd.readBack);
        EXPECT_EQ(q.BMP_Compression(), rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
        ASSERT_EQ(back.Width(), 13);
        ASSERT_EQ(back.Height(), 7);
        for (int32_t y = 0; y < 7; ++y)
          for (int32_t x = 0; x < 13; ++x) {
            ASSERT_EQ(back.Pixels(x, y), img.Pixels(x, y)) << x << "," << y;
            // Colours alone would not show a pixel that moved to another table entry of the same
            // colour.
            if (d.bits == 4 || d.bits == 8) {
              ASSERT_EQ(back.Pixels_zv8(x, y), img.Pixels_zv8(x, y));
            }
          }
        if (d.bits == 1) {
          EXPECT_EQ(back.PixelFormat(), zv1g);
        }
        if (d.bits == 32) {
          // The fourth byte of each pixel comes back through the separate mask, not in the colours
          // of `back`.
          ASSERT_TRUE(r.mask);
          for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(r.mask->GetPixel(x, y), img.Alpha(x, y));
        }
      }
    }
  }
}

TEST(BmpWrite, TrueColourImagesAreQuantisedForPaletteDepths) {
  // 12 distinct colours: 4 and 8 bits keep them exactly; 1 bit keeps two representative colours.
  TZVBitmap img(12, 3, clBlack);
  // Each column has its own colour, red rising from 0 to 220 while green falls from 255 to 35, and
  // the rows repeat them.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 12; ++x) img.SetPixels_zv24RGB(x, y, CreateRGB(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(255 - x * 20), 77));
  for (int32_t bps : {4, 8}) {
    TIOParams p;
    p.SetBitsPerSample(bps);
    p.SetSamplesPerPixel(1);
    const auto file = Write(img, p, false);
    EXPECT_EQ(Fields(file).bitCount, bps);
    TZVBitmap back;
    TIOParams q;
    ASSERT_TRUE(ReadBmp(file, back, q).ok);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(back.Pixels_zv24RGB(x, y), img.Pixels_zv24RGB(x, y)) << bps;
  }
  TIOParams p;
  p.SetBitsPerSample(1);
  p.SetSamplesPerPixel(1);
  const auto file = Write(img, p, false);
  EXPECT_EQ(Fields(file).bitCount, 1);
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadBmp(file, back, q).ok);
  // Which two colours the quantiser picks is left open. Only the size of the table is checked.
  EXPECT_EQ(q.ColorMapCount(), 2);
}

TEST(BmpWrite, FourBitsNeverPacksIndicesAboveFifteen) {
  // A palette image using entries 100..111: written with 4 bits it is re-quantised, so every
  // colour survives although no index fits in a nibble.
  TZVBitmap img(12, 2, zv8p, 0.0);
  // Red equals the entry's number, so no two entries share a colour and a wrong index always
  // shows.
  for (int i = 0; i < 256; ++i) img.SetPalette(i, CreateRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 5));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 12; ++x) img.Scanline(y)[x] = static_cast<uint8_t>(100 + x);
  TIOParams p;
  p.SetBitsPerSample(4);
  p.SetSamplesPerPixel(1);
  const auto file = Write(img, p, false);
  ASSERT_EQ(Fields(file).bitCount, 4);
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadBmp(file, back, q).ok);
  // Re-quantising may place the colours in any table order, so the comparison is by colour and not
  // by index.
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(back.Pixels_zv24RGB(x, 1), img.GetPalette(100 + x)) << x;
  // A grey image at 4 bits: index = value div 16 on a ramp of i * 17.
  TZVBitmap grey(3, 1, zv8g, 0.0);
  grey.Scanline(0)[0] = 0;
  grey.Scanline(0)[1] = 100;
  grey.Scanline(0)[2] = 255;
  ASSERT_TRUE(ReadBmp(Write(grey, p, false), back, q).ok);
  EXPECT_EQ(back.Pixels_zv24RGB(0, 0), CreateRGB(0, 0, 0));
  // 100 div 16 = 6, and 6 * 17 = 102. In the same way 255 gives index 15 and comes back as 255.
  EXPECT_EQ(back.Pixels_zv24RGB(1, 0), CreateRGB(102, 102, 102));
  EXPECT_EQ(back.Pixels_zv24RGB(2, 0), CreateRGB(255, 255, 255));
}

TEST(BmpWrite, AlphaIsFlattenedOntoWhiteUnlessKept) {
  TZVBitmap img(2, 1, clRed);
  img.AlphaChannel()->Scanline(0)[0] = 0;    // transparent red
  img.AlphaChannel()->Scanline(0)[1] = 255;  // opaque red
  TIOParams p;  // 8 bits x 3 samples
  const std::string before = img.GetHash(true);
  const auto file = Write(img, p, /*handleTransparency=*/false);
  EXPECT_EQ(Fields(file).bitCount, 24);
  EXPECT_EQ(img.GetHash(true), before);
  // Flattening must not remove the source's own alpha channel.
  ASSERT_NE(img.AlphaChannelOpt(), nullptr);
  TZVBitmap back;
  TIOParams q;
  auto r = ReadBmp(file, back, q);
  ASSERT_TRUE(r.ok);
  // Alpha 0 leaves nothing of the red, so the pixel is pure white. Alpha 255 keeps the red as it
  // is.
  EXPECT_EQ(back.Pixels_zv24RGB(0, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(back.Pixels_zv24RGB(1, 0), CreateRGB(255, 0, 0));
  // Kept: 32 bits with the alpha values.
  const auto kept = Write(img, p, true);
  EXPECT_EQ(Fields(kept).bitCount, 32);
  r = ReadBmp(kept, back, q);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.mask);
  EXPECT_EQ(r.mask->GetPixel(0, 0), 0);
  // With the alpha kept, even a fully transparent pixel retains its own colour.
  EXPECT_EQ(back.Pixels_zv24RGB(0, 0), CreateRGB(255, 0, 0));
  // A zv32RGB image that keeps its alpha in the fourth byte.
  TZVBitmap rgba(1, 1, zv32RGB, 0.0);
  rgba.SetAlphaLocation(iaRGBA);
  rgba.SetPixels_zv32RGB(0, 0, TRGBA{1, 2, 3, 4});
  const auto f32 = Write(rgba, p, true);
  ASSERT_EQ(Fields(f32).bitCount, 32);
  // One 32-bit pixel needs no row padding, so the last four bytes of the file are the pixel, in
  // the order of TRGBA's fields.
  EXPECT_EQ(std::vector<uint8_t>(f32.end() - 4, f32.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(BmpWrite, HeaderFieldsAndOptions) {
  TZVBitmap img(3, 2, clLime);
  TIOParams p;
  p.SetDpiX(300);  // 300 / 2.54 * 100 = 11811.02
  p.SetDpiY(72);   // 2834.6
  p.SetBMP_Compression(ioBMP_RLE);  // has no effect on 24 bits
  const auto file = Write(img, p, false);
  EXPECT_EQ(LoadU32LE(&file[38]), 11811u);
  // The resolution is stored per metre and rounded, not cut off: 72 dpi is 2834.65.
  EXPECT_EQ(LoadU32LE(&file[42]), 2835u);
  EXPECT_EQ(Fields(file).compression, 0u);
  EXPECT_EQ(LoadU32LE(&file[50]), 1u << 24);  // important colours = 2^(24 mod 32)
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadBmp(file, back, q).ok);
  // Going back, 11811 * 2.54 / 100 = 299.9994, so the reader has to round as well to give 300.
  EXPECT_EQ(q.DpiX(), 300);
  EXPECT_EQ(q.DpiY(), 72);
  // The stream is left at the end, and a bitmap may start in the middle of a stream.
  TZVMemoryStream s;
  s.WriteString("junk");
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  ASSERT_TRUE(WriteBMPStream(s, img, p, false, rec));
  EXPECT_EQ(s.Position(), s.Size());
  // The size field counts from the bitmap's own start, without the four bytes before it.
  EXPECT_EQ(LoadU32LE(s.Memory() + 4 + 2), static_cast<uint32_t>(s.Size() - 4));
  // Reading begins at the current position, so it has to be set to the first byte of the bitmap.
  s.SetPosition(4);
  std::unique_ptr<TZVMask> mask;
  ASSERT_TRUE(ReadBMPStream(s, &back, TZVBMPReadOptions(), mask, q, rec));
  EXPECT_EQ(back.Pixels_zv24RGB(2, 1), CreateRGB(0, 255, 0));
}

TEST(BmpWrite, RefusesWhatItCannotWrite) {
  TIOParams p;
  TZVBitmap empty;
  // Starts as true, so that the false below can only come from the writer.
  bool ok = true;
  Write(empty, p, false, &ok);
  EXPECT_FALSE(ok);
  // OS/2 v1 stores 16-bit sizes.
  TZVBitmap wide(70000, 1, clRed);
  p.SetBMP_Version(ioBMP_BMOS2V1);
  // 70000 exceeds the 65535 that 16 bits can hold. The refusal comes before anything is written,
  // so the stream stays empty.
  EXPECT_TRUE(Write(wide, p, false, &ok).empty());
  EXPECT_FALSE(ok);
  // Stopped by progress: failure, nothing patched.
  TZVBitmap img(4, 50, clRed);
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  // Stops the writer from inside its own progress event, at 10 percent or more, when the header is
  // already in the stream.
  InitProgress(nullptr, &abort, rec, [&](void*, int32_t per) {
    if (per >= 10) abort = true;
  });
  // `p` still asks for OS/2 v1 from the case above.
  p.SetBMP_Version(ioBMP_BM3);
  EXPECT_FALSE(WriteBMPStream(s, img, p, false, rec));
  EXPECT_TRUE(abort.load());
  // The file size is filled in only after the pixels are complete, so a stopped write leaves it at
  // 0.
  EXPECT_EQ(LoadU32LE(s.Memory() + 2), 0u);
}

TEST(BmpWrite, OtherPixelFormatsAreConverted) {
  // zv48RGB at 24 bits: the high byte of each word.
  TZVBitmap deep(2, 1, zv48RGB, 0.0);
  deep.SetPixels_zv48RGB(0, 0, TRGB48{0x1234, 0xABCD, 0xFF00});
  // The low byte is dropped, not rounded: 0x7FFF gives 0x7F, where rounding would give 0x80.
  deep.SetPixels_zv48RGB(1, 0, TRGB48{0x0001, 0x8000, 0x7FFF});
  TIOParams p;
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadBmp(Write(deep, p, false), back, q).ok);
  EXPECT_EQ(back.Pixels_zv24RGB(0, 0), CreateRGB(0x12, 0xAB, 0xFF));
  EXPECT_EQ(back.Pixels_zv24RGB(1, 0), CreateRGB(0x00, 0x80, 0x7F));
  // zv8g at 8 bits: the values are the indices of a grey ramp.
  TZVBitmap grey(3, 1, zv8g, 0.0);
  grey.Scanline(0)[0] = 0;
  grey.Scanline(0)[1] = 77;
  grey.Scanline(0)[2] = 255;
  // One sample of 8 bits instead of the default three turns the following writes into 8-bit
  // palette files.
  p.SetSamplesPerPixel(1);
  q.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadBmp(Write(grey, p, false), back, q).ok);
  ASSERT_EQ(back.PixelFormat(), zv8p);
  for (int32_t x = 0; x < 3; ++x) {
    EXPECT_EQ(back.Pixels_zv8(x, 0), grey.Scanline(0)[x]);
    // Equal colours show that table entry i is the grey of value i.
    EXPECT_EQ(back.Pixels(x, 0), grey.Pixels(x, 0));
  }
  // zv16g at 8 bits: the high byte.
  TZVBitmap g16(1, 1, zv16g, 0.0);
  g16.SetPixels_zv16g(0, 0, 0x9A10);
  // `q` still asks for the native format, so the pixel is an index and Pixels looks its colour up
  // in the palette.
  ASSERT_TRUE(ReadBmp(Write(g16, p, false), back, q).ok);
  EXPECT_EQ(back.Pixels(0, 0), CreateRGB(0x9A, 0x9A, 0x9A));
}

// The PNG writer: the output layout of every source format, bit depth and transparency (checked in
// the file's own chunks), the pixels read back, and the options (threshold, text, resolution,
// background, filters, compression, interlacing), plus failures.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/settings.h"
#include "io/codecs/png/png_fixtures.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

class PngWrite : public ::testing::Test {
 protected:
  // The codec is installed before each test, so every test starts with the PNG codec in place
  // whatever ran before it.
  void SetUp() override { InstallPNGCodec(); }
};

// The sizes keep every formula in Source within its sample type and give 16 x 8 = 128 pixels, few
// enough for each colour to have its own palette entry.
constexpr int32_t kW = 16, kH = 8;

// Sources: a 16 x 8 image of 128 distinct colours (or grey levels), optionally with an alpha
// channel whose values run 0, 16, ..., 240 across each row.
std::unique_ptr<TZVBitmap> Source(TZVPixelFormat f, bool alpha) {
  auto b = std::make_unique<TZVBitmap>();
  TZVBitmap rgb(kW, kH, zv24RGB);
  // One member depends on y alone and one on x alone, so no two pixels match. The largest values
  // are 176, 229 and 243, so nothing wraps. TRGB is initialised in blue, green, red order, so the
  // third value here is red.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      rgb.SetPixels_zv24RGB(x, y, TRGB{static_cast<uint8_t>((x + y) * 8), static_cast<uint8_t>(y * 32 + 5),
                                       static_cast<uint8_t>(x * 16 + 3)});
  switch (f) {
    case zv1g:
      b->Allocate(kW, kH, zv1g);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) b->SetPixels_zv1g(x, y, (x + y) % 3 == 0);
      break;
    case zv8g:
      b->Allocate(kW, kH, zv8g);
      // Levels run from 1 at the top left to 15 * 16 + 7 + 1 = 248, each used once.
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) b->SetPixels_zv8(x, y, static_cast<Byte>(x * 16 + y + 1));
      break;
    case zv16g:
      b->Allocate(kW, kH, zv16g);
      // The low byte differs from the high byte in nearly every pixel, so a trip through 8 bits
      // would show. The last pixel is 248 * 256 + 112 = 63600, still inside a Word.
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) b->SetPixels_zv16g(x, y, static_cast<Word>((x * 16 + y + 1) * 256 + x * 7 + y));
      break;
    case zv8p: {
      b->Allocate(kW, kH, zv8p);
      // All 256 entries are distinct and coloured, because the first member rises as the second
      // falls. A grey palette would take the writer to grey output instead, as
      // GreyPaletteWritesItsGreyLevels shows.
      TZVArrayOfTRGB pal(256);
      for (int32_t i = 0; i < 256; ++i)
        pal[static_cast<size_t>(i)] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
      b->SetPaletteEntries(pal);
      // Indices run from 1 to 128, so entry 0 is never used by a pixel.
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) b->SetPixels_zv8(x, y, static_cast<Byte>(x + kW * y + 1));
      break;
    }
    case zv48RGB:
      b->Allocate(kW, kH, zv48RGB);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          // Multiplying by 257 puts the same byte in both halves of the Word; adding 1 or 2 then
          // makes the halves differ, so a writer that kept only 8 bits could not restore the
          // value. The largest sum is 243 * 257 + 1 = 62452, which fits.
          const TRGB c = rgb.Pixels_zv24RGB(x, y);
          b->SetPixels_zv48RGB(x, y, TRGB48{static_cast<Word>(c.r * 257 + 1), static_cast<Word>(c.g * 257),
                                            static_cast<Word>(c.b * 257 + 2)});
        }
      break;
    case zv24RGB:
      b->Assign(&rgb);
      break;
    default:  // zv32RGB, zvCMYK, zv32f, zvCIELab: converted from the colour image
      b->Allocate(kW, kH, f);
      b->CopyAndConvertFormat(rgb);
      break;
  }
  if (alpha) {
    TZVBitmap* a = b->AlphaChannel();
    // Alpha never reaches 255, so no pixel is fully opaque. Only the last column, at 240, lies
    // above the threshold of 225 that the palette output uses.
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 16);
    a->SetFull(false);
  }
  return b;
}

// Says which sources the writer should store as grey when one sample per pixel is asked for. zv8p
// is left out because the palette built by Source is coloured.
bool GreyContent(TZVPixelFormat f) { return f == zv1g || f == zv8g || f == zv16g || f == zv32f; }

// What a written file declares about itself. The -1 defaults match no legal header value, so a
// file without IHDR fails the comparisons. hasTRNS tells a missing tRNS chunk from an empty one.
struct TLayoutSeen {
  int colorType = -1, depth = -1, interlace = -1;
  size_t plte = 0;
  TBytes trns;
  bool hasTRNS = false;
};

TLayoutSeen Layout(const TBytes& f) {
  TLayoutSeen l;
  const auto cs = Chunks(f);
  if (const TChunk* h = FindChunk(cs, "IHDR")) {
    // IHDR holds width and height in bytes 0 to 7, then bit depth at 8, colour type at 9 and
    // interlace method at 12.
    l.depth = h->data[8];
    l.colorType = h->data[9];
    l.interlace = h->data[12];
  }
  // A PLTE entry is three bytes, so this counts entries: 768 bytes give 256.
  if (const TChunk* p = FindChunk(cs, "PLTE")) l.plte = p->data.size() / 3;
  if (const TChunk* t = FindChunk(cs, "tRNS")) {
    l.hasTRNS = true;
    l.trns = t->data;
  }
  return l;
}

// Writes 10 formats x 2 sample counts x 5 depths x 2 alpha states = 200 files. For each one it
// works out the expected layout independently, compares it with the file's chunks, then reads the
// file back and compares pixels.
TEST_F(PngWrite, LayoutMatrix) {
  const TZVPixelFormat formats[] = {zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32RGB, zv48RGB, zvCMYK, zv32f, zvCIELab};
  for (TZVPixelFormat f : formats) {
    for (int32_t spp : {1, 3}) {
      // 4 and 12 are depths the writer does not store as asked; they exercise the rounding checked
      // below.
      for (int32_t bps : {1, 4, 8, 12, 16}) {
        for (bool alpha : {false, true}) {
          // An ASSERT ends the whole test, not just this round, so the trace has to name the
          // combination that failed.
          SCOPED_TRACE(std::string(PixelFormatName(f)) + " spp " + std::to_string(spp) + " bps " + std::to_string(bps) +
                       (alpha ? " alpha" : ""));
          auto src = Source(f, alpha);
          TIOParams p;
          p.SetBitsPerSample(bps);
          p.SetSamplesPerPixel(spp);
          p.SetPNG_Background(TRGB{1, 2, 3});
          const TPngWrite w = WritePng(*src, p);
          ASSERT_FALSE(w.aborted) << w.status.ErrorText();
          // The writer puts the depth it settled on back into the parameters. 12 becomes 16; 4
          // becomes 8 with one sample per pixel but stays 4 with three, although the file itself
          // then has depth 8.
          const int32_t normBps = bps >= 9 ? 16 : (spp == 1 && bps != 1 ? 8 : bps);
          EXPECT_EQ(p.BitsPerSample(), normBps);

          // The layout the table gives.
          int ct = 0, depth = 8;
          bool palette = false, trns = false;
          // The order of these cases matters. One bit wins over everything, so a source with alpha
          // still gives plain 1-bit grey with no transparency.
          if (bps == 1) {
            ct = 0;
            depth = 1;
          } else if (spp != 1) {
            ct = alpha ? 6 : 2;
            // Colour output gets 16 bits only from a zv48RGB source. A zv16g image written with
            // three samples at 16 bits still has depth 8.
            depth = f == zv48RGB && normBps == 16 ? 16 : 8;
          } else if (alpha) {
            // With one sample per pixel, alpha forces a palette even for grey content, since
            // transparency is then carried by a palette entry.
            ct = 3;
            palette = trns = true;
          } else if (GreyContent(f)) {
            ct = 0;
            depth = normBps;
          } else {
            ct = 3;
            palette = true;
          }
          const TLayoutSeen l = Layout(w.file);
          EXPECT_EQ(l.colorType, ct);
          EXPECT_EQ(l.depth, depth);
          EXPECT_EQ(l.plte, palette ? 256u : 0u);
          EXPECT_EQ(l.hasTRNS, trns);
          if (trns) {
            // One zero byte makes entry 0 transparent; PNG treats entries beyond the end of tRNS
            // as opaque.
            EXPECT_EQ(l.trns, TBytes{0});
          }
          EXPECT_EQ(l.interlace, 0);

          // The pixels read back.
          TZVBitmap back;
          TIOParams q;
          ASSERT_FALSE(ReadPng(w.file, back, q).aborted);
          ASSERT_EQ(back.Width(), kW);
          ASSERT_EQ(back.Height(), kH);
          // The reference is the library's own conversion to zv1g, so this checks that the writer
          // reduces to black and white in the same way. The colour and alpha checks below do not
          // apply, hence the continue.
          if (bps == 1) {
            TZVBitmap mono(kW, kH, zv1g);
            mono.CopyAndConvertFormat(*src);
            for (int32_t y = 0; y < kH; ++y)
              for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(back.Pixels_zv1g(x, y), mono.Pixels_zv1g(x, y)) << x << "," << y;
            continue;
          }
          // A null channel is accepted and counts as 255 everywhere, the right reading for files
          // without transparency.
          TZVBitmap* a = back.AlphaChannelOpt();
          for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
              const int32_t srcAlpha = alpha ? x * 16 : 255;
              const int32_t gotAlpha = a ? a->Scanline(y)[x] : 255;
              if (ct == 3 && trns) {
                // Source alpha is x * 16, so column 14 has 224 and becomes transparent while
                // column 15 has 240 and becomes opaque. Transparent pixels all share entry 0 and
                // have lost their own colour, so the colour comparison skips them.
                ASSERT_EQ(gotAlpha, srcAlpha < 225 ? 0 : 255) << x << "," << y;
                if (gotAlpha == 0) continue;
              } else {
                ASSERT_EQ(gotAlpha, srcAlpha) << x << "," << y;
              }
              // Exact for RGB and grey; a palette may move a colour by the quantiser's step
              // (the 255-entry grey ramp beside the transparent entry).
              const int tol = ct == 3 ? 2 : 0;
              // Both sides are read through Pixels, so zvCMYK, zv32f or zvCIELab sources are
              // compared by their RGB values and not by their raw samples.
              const TRGB want = src->Pixels(x, y);
              const TRGB got = back.Pixels(x, y);
              ASSERT_NEAR(got.r, want.r, tol) << x << "," << y;
              ASSERT_NEAR(got.g, want.g, tol) << x << "," << y;
              ASSERT_NEAR(got.b, want.b, tol) << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// The first two pixels have the same colour and alpha on either side of the threshold, 224 and
// 225, so only alpha can explain their different palette entries.
TEST_F(PngWrite, AlphaThresholdPicksTheTransparentEntry) {
  TZVBitmap b(3, 1, zv24RGB);
  b.SetPixels_zv24RGB(0, 0, TRGB{10, 20, 30});
  b.SetPixels_zv24RGB(1, 0, TRGB{10, 20, 30});
  b.SetPixels_zv24RGB(2, 0, TRGB{40, 50, 60});
  TZVBitmap* a = b.AlphaChannel();
  a->Scanline(0)[0] = 224;
  a->Scanline(0)[1] = 225;
  a->Scanline(0)[2] = 0;
  a->SetFull(false);
  TIOParams p;
  p.SetSamplesPerPixel(1);
  p.SetPNG_Background(TRGB{7, 8, 9});
  const TPngWrite w = WritePng(b, p);
  ASSERT_FALSE(w.aborted);
  const TBytes rows = ImageData(w.file);
  // One filter byte and three 8-bit indices make four bytes; the indices therefore start at
  // rows[1].
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], 0);
  EXPECT_NE(rows[2], 0);
  EXPECT_EQ(rows[3], 0);
  const auto cs = Chunks(w.file);
  const TChunk* plte = FindChunk(cs, "PLTE");
  ASSERT_NE(plte, nullptr);
  // Entry 0 is the background colour (red, green, blue); the opaque pixel's entry its colour.
  EXPECT_EQ(plte->data[0], 9);
  EXPECT_EQ(plte->data[1], 8);
  EXPECT_EQ(plte->data[2], 7);
  // rows[2] is the opaque pixel's palette index, and three times that is the offset of its red
  // byte. Red is 30 because TRGB{10, 20, 30} lists blue first.
  EXPECT_EQ(plte->data[3 * rows[2]], 30);
  EXPECT_EQ(plte->data[3 * rows[2] + 2], 10);
  const TChunk* bkgd = FindChunk(cs, "bKGD");
  ASSERT_NE(bkgd, nullptr);
  // In a palette image bKGD is a single index, here the same entry 0 that stands for transparency.
  EXPECT_EQ(bkgd->data, TBytes{0});
}

TEST_F(PngWrite, Text) {
  auto src = Source(zv24RGB, false);
  TIOParams p;
  // Keys and values pair up by position. PNG keywords have 1 to 79 characters with no leading,
  // trailing or doubled spaces, so the second to sixth keys break the rules. The ninth has no
  // value.
  p.PNG_TextKeys() = {"Title", "", " lead", "trail ", std::string(80, 'k'), "two  spaces", "Author", "Caf\xc3\xa9",
                      "Extra key without a value"};
  p.PNG_TextValues() = {"A", "b", "c", "d", "e", "f", "\xe5\xbc\xa0\xe4\xb8\x89", "cr\xc3\xa8me"};
  const TPngWrite w = WritePng(*src, p);
  ASSERT_FALSE(w.aborted);
  // Each of the five bad keywords gives one warning and is skipped without aborting the write. The
  // key without a value is dropped and adds no warning.
  EXPECT_EQ(w.status.Warnings.size(), 5u);
  std::vector<std::string> seen;
  for (const TChunk& c : Chunks(w.file))
    if (c.type == "tEXt" || c.type == "iTXt" || c.type == "zTXt") seen.push_back(c.type + ":" + std::string(c.data.begin(), c.data.end()));
  ASSERT_EQ(seen.size(), 3u);
  // The lengths are given explicitly because the zero byte between keyword and text would
  // otherwise end the string early. The accented key and value are stored as Latin-1, one byte per
  // letter.
  EXPECT_EQ(seen[0], std::string("tEXt:Title\0A", 12));
  EXPECT_EQ(seen[1].substr(0, 12), std::string("iTXt:Author\0", 12));  // not Latin-1: kept as UTF-8
  EXPECT_EQ(seen[2], std::string("tEXt:Caf\xe9\0cr\xe8me", 15));

  TZVBitmap back;
  TIOParams q;
  ASSERT_FALSE(ReadPng(w.file, back, q).aborted);
  // The reader turns Latin-1 back into UTF-8 and returns only the tEXt pairs as keys and values.
  // The iTXt entry appears in the PNG_Chunks list as key=value.
  EXPECT_EQ(q.PNG_TextKeys(), (TZVStringList{"Title", "Caf\xc3\xa9"}));
  EXPECT_EQ(q.PNG_TextValues(), (TZVStringList{"A", "cr\xc3\xa8me"}));
  EXPECT_EQ(q.PNG_Chunks()[1], "Author=\xe5\xbc\xa0\xe4\xb8\x89");
}

TEST_F(PngWrite, ResolutionAndBackground) {
  auto src = Source(zv24RGB, false);
  // PNG stores pixels per metre: 96 / 0.0254 = 3779.5 rounds to 3780, and 300 / 0.0254 rounds to
  // 11811. Going back, 3780 * 0.0254 = 96.01, so the reader must round as well to return 96.
  for (auto [dpi, ppm] : {std::pair{96, 3780u}, std::pair{300, 11811u}}) {
    TIOParams p;
    p.UpdateDpi(dpi, dpi);
    p.SetPNG_Background(TRGB{30, 20, 10});
    const TPngWrite w = WritePng(*src, p);
    const auto cs = Chunks(w.file);
    const TChunk* phys = FindChunk(cs, "pHYs");
    ASSERT_NE(phys, nullptr);
    EXPECT_EQ(LoadU32BE(phys->data.data()), ppm);
    EXPECT_EQ(LoadU32BE(phys->data.data() + 4), ppm);
    // Unit 1 means metres; 0 would leave the two numbers as a bare aspect ratio.
    EXPECT_EQ(phys->data[8], 1);
    const TChunk* bkgd = FindChunk(cs, "bKGD");
    ASSERT_NE(bkgd, nullptr);
    // For colour output bKGD has three big-endian 16-bit samples, red first, even at depth 8.
    // TRGB{30, 20, 10} has red 10, so the bytes come out in the opposite order to the initialiser.
    EXPECT_EQ(bkgd->data, (TBytes{0, 10, 0, 20, 0, 30}));
    TZVBitmap back;
    TIOParams q;
    ASSERT_FALSE(ReadPng(w.file, back, q).aborted);
    EXPECT_EQ(q.DpiX(), dpi);
    EXPECT_EQ(q.PNG_Background().r, 10);
    EXPECT_EQ(q.PNG_Background().b, 30);
  }
  // Grey output: the background's grey level at the output's depth.
  auto grey = Source(zv16g, false);
  TIOParams p;
  p.SetSamplesPerPixel(1);
  p.SetBitsPerSample(16);
  p.SetPNG_Background(TRGB{200, 200, 200});
  const TPngWrite w = WritePng(*grey, p);
  const auto cs = Chunks(w.file);
  const TChunk* bkgd = FindChunk(cs, "bKGD");
  ASSERT_NE(bkgd, nullptr);
  // At 16 bits the level is scaled to the full range, 200 * 257 = 51400, not stored as a plain
  // 200.
  EXPECT_EQ(LoadU16BE(bkgd->data.data()), 200 * 257);
}

TEST_F(PngWrite, SixteenBitsAreKept) {
  auto grey = Source(zv16g, false);
  auto deep = Source(zv48RGB, true);
  for (TZVBitmap* src : {grey.get(), deep.get()}) {
    SCOPED_TRACE(PixelFormatName(src->PixelFormat()));
    TIOParams p;
    p.SetBitsPerSample(16);
    p.SetSamplesPerPixel(src->PixelFormat() == zv16g ? 1 : 3);
    const TPngWrite w = WritePng(*src, p);
    ASSERT_FALSE(w.aborted);
    EXPECT_EQ(Layout(w.file).depth, 16);
    TZVBitmap back;
    TIOParams q;
    // The reader is asked for the file's own format, so that the samples can be compared bit for
    // bit at 16 bits.
    q.SetNativePixelFormat(true);
    ASSERT_FALSE(ReadPng(w.file, back, q).aborted);
    ASSERT_EQ(back.PixelFormat(), src->PixelFormat());
    // Only the pixel bytes are compared, 2 per pixel for zv16g and 6 for zv48RGB, so any row
    // padding is ignored.
    for (int32_t y = 0; y < kH; ++y)
      ASSERT_EQ(std::memcmp(back.Scanline(y), src->Scanline(y), static_cast<size_t>(kW) * (src->BitCount() / 8)), 0);
    if (src->AlphaChannelOpt()) {
      ASSERT_NE(back.AlphaChannelOpt(), nullptr);
      // The bitmap's alpha has 8 bits while the file's has 16, so the values must survive widening
      // and narrowing unchanged.
      for (int32_t y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(back.AlphaChannelOpt()->Scanline(y), src->AlphaChannelOpt()->Scanline(y), kW), 0);
    }
  }
}

TEST_F(PngWrite, GreyPaletteWritesItsGreyLevels) {
  // An all-grey palette that is not the ramp: the written levels are the palette's.
  TZVBitmap b(4, 1, zv8p);
  TZVArrayOfTRGB pal(256, TRGB{0, 0, 0});
  pal[0] = TRGB{255, 255, 255};
  pal[1] = TRGB{0, 0, 0};
  pal[2] = TRGB{100, 100, 100};
  b.SetPaletteEntries(pal);
  for (int32_t x = 0; x < 4; ++x) b.SetPixels_zv8(x, 0, static_cast<Byte>(x % 3));
  TIOParams p;
  p.SetSamplesPerPixel(1);
  const TPngWrite w = WritePng(b, p);
  EXPECT_EQ(Layout(w.file).colorType, 0);
  // The leading 0 is the row's filter byte. Indices 0, 1, 2, 0 then become the levels 255, 0, 100,
  // 255; writing the indices themselves would give 0, 1, 2, 0.
  EXPECT_EQ(ImageData(w.file), (TBytes{0, 255, 0, 100, 255}));
}

TEST_F(PngWrite, InterlacedRoundTrip) {
  for (bool alpha : {false, true}) {
    // The small sizes leave some of the seven interlace passes empty: 1 x 1 has pixels only in the
    // first, and 3 x 2 has none in passes 2, 3 and 5. 37 x 19 is not a multiple of the 8 x 8
    // pattern in either direction.
    for (auto [w, h] : {std::pair{kW, kH}, std::pair{1, 1}, std::pair{3, 2}, std::pair{37, 19}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (alpha ? " alpha" : ""));
      TZVBitmap b(w, h, zv24RGB);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          b.SetPixels_zv24RGB(x, y, TRGB{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 9), static_cast<uint8_t>(x ^ y)});
      if (alpha) {
        TZVBitmap* a = b.AlphaChannel();
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 3 + y);
        a->SetFull(false);
      }
      TIOParams p;
      p.SetPNG_Interlaced(true);
      const TPngWrite out = WritePng(b, p);
      ASSERT_FALSE(out.aborted);
      EXPECT_EQ(Layout(out.file).interlace, 1);
      TZVBitmap back;
      TIOParams q;
      ASSERT_FALSE(ReadPng(out.file, back, q).aborted);
      EXPECT_TRUE(q.PNG_Interlaced());
      for (int32_t y = 0; y < h; ++y) {
        ASSERT_EQ(std::memcmp(back.Scanline(y), b.Scanline(y), static_cast<size_t>(w) * 3), 0) << "row " << y;
        if (alpha) {
          ASSERT_EQ(std::memcmp(back.AlphaChannelOpt()->Scanline(y), b.AlphaChannelOpt()->Scanline(y), w), 0);
        }
      }
    }
  }
}

TEST_F(PngWrite, FiltersAndCompression) {
  auto src = Source(zv24RGB, false);
  struct T {
    TIOPNGFilter filter;
    std::vector<int> allowed;
  };
  // The numbers are PNG filter types. A single filter must appear on every row, while
  // ioPNG_FILTER_ALL lets the writer choose row by row.
  const std::vector<T> cases = {{ioPNG_FILTER_NONE, {0}}, {ioPNG_FILTER_SUB, {1}}, {ioPNG_FILTER_UP, {2}},
                                {ioPNG_FILTER_AVG, {3}},  {ioPNG_FILTER_PAETH, {4}}, {ioPNG_FILTER_ALL, {0, 1, 2, 3, 4}}};
  for (const T& c : cases) {
    SCOPED_TRACE(c.filter);
    TIOParams p;
    p.SetPNG_Filter(c.filter);
    const TPngWrite w = WritePng(*src, p);
    const TBytes raw = ImageData(w.file);
    // Each row is one filter byte plus 16 * 3 pixel bytes, so 49 bytes, and 8 rows give 392. The
    // loop below steps by the same 49 to reach each filter byte.
    ASSERT_EQ(raw.size(), static_cast<size_t>(kH) * (1 + 3 * kW));
    for (int32_t y = 0; y < kH; ++y) {
      const int f = raw[static_cast<size_t>(y) * (1 + 3 * kW)];
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), f), c.allowed.end()) << "row " << y << " filter " << f;
    }
    TZVBitmap back;
    TIOParams q;
    ASSERT_FALSE(ReadPng(w.file, back, q).aborted);
    for (int32_t y = 0; y < kH; ++y) ASSERT_EQ(std::memcmp(back.Scanline(y), src->Scanline(y), 3 * kW), 0);
  }
  TIOParams p0, p9;
  p0.SetPNG_Compression(0);
  p9.SetPNG_Compression(9);
  // Level 0 stores the data without compressing it, so its file must be the larger one.
  EXPECT_GT(WritePng(*src, p0).file.size(), WritePng(*src, p9).file.size());
}

TEST_F(PngWrite, Failures) {
  TZVBitmap empty;
  TIOParams p;
  const TPngWrite e = WritePng(empty, p);
  EXPECT_TRUE(e.aborted);
  EXPECT_EQ(e.status.Error.Code, zveUnsupported);

  auto src = Source(zv24RGB, true);
  // The signature and the IHDR chunk take 33 bytes, so limits 0 and 10 fail before the header is
  // complete and 60 and 200 fail after it. Each must end as an I/O error.
  for (int64_t limit : {0, 10, 60, 200}) {
    SCOPED_TRACE(limit);
    TShortStream s(limit);
    TZVAbortFlag abort{false};
    TProgressRec rec;
    TZVCodecStatus status;
    InitProgressNoEvent(&abort, true, rec);
    rec.Status = &status;
    // WritePNGStream is called directly so that the failing stream can be passed in. The result is
    // read from the abort flag and the status attached to rec.
    WritePNGStream(s, src.get(), p, rec);
    EXPECT_TRUE(abort.load());
    EXPECT_EQ(status.Error.Code, zveIO);
  }

  ProcessSettings().SetPNGEngine(zvenNone);
  const TPngWrite off = WritePng(*src, p);
  // The setting belongs to the whole process, so the engine is switched back before the checks;
  // leaving it off would break later tests.
  ProcessSettings().SetPNGEngine(zvenAuto);
  EXPECT_TRUE(off.aborted);
  EXPECT_EQ(off.status.Error.Code, zveNoCodec);
}

TEST_F(PngWrite, AlphaInTheFourthBytes) {
  // A zv32RGB image that keeps its alpha in the fourth bytes: RGBA, or a transparent palette.
  TZVBitmap b(2, 1, zv32RGB);
  b.SetAlphaLocation(iaRGBA);
  // Alpha 0 and 255 lie at the two ends, so the RGBA and the palette output must give the same
  // alpha when read back. It returns as a separate channel, not in fourth bytes.
  b.SetPixels_zv32RGB(0, 0, TRGBA{10, 20, 30, 0});
  b.SetPixels_zv32RGB(1, 0, TRGBA{40, 50, 60, 255});
  for (int32_t spp : {3, 1}) {
    SCOPED_TRACE(spp);
    TIOParams p;
    p.SetSamplesPerPixel(spp);
    const TPngWrite w = WritePng(b, p);
    EXPECT_EQ(Layout(w.file).colorType, spp == 3 ? 6 : 3);
    TZVBitmap back;
    TIOParams q;
    ASSERT_FALSE(ReadPng(w.file, back, q).aborted);
    ASSERT_NE(back.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(back.AlphaChannelOpt()->Scanline(0)[0], 0);
    EXPECT_EQ(back.AlphaChannelOpt()->Scanline(0)[1], 255);
    EXPECT_EQ(back.Pixels(1, 0).r, 60);
  }
}

// One sample per pixel with alpha sends all four formats to palette output, which needs a
// conversion. The source must keep its format and every row byte, so that conversion has to happen
// on other storage.
TEST_F(PngWrite, TheSourceIsNotChanged) {
  for (TZVPixelFormat f : {zv32RGB, zvCMYK, zv16g, zv1g}) {
    auto src = Source(f, true);
    TZVBitmap before;
    before.AssignEx(src.get(), false);
    TIOParams p;
    p.SetSamplesPerPixel(1);
    ASSERT_FALSE(WritePng(*src, p).aborted);
    EXPECT_EQ(src->PixelFormat(), f);
    for (int32_t y = 0; y < kH; ++y) ASSERT_EQ(std::memcmp(src->Scanline(y), before.Scanline(y), src->RowLen()), 0);
  }
}

}  // namespace

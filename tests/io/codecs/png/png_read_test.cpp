// The PNG reader on hand-built files: every colour type and depth against pixel values worked out
// from the samples, the native layouts, tRNS, bKGD, pHYs, text, truncated and damaged files.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/settings.h"
#include "io/codecs/png/png_engine.h"
#include "io/codecs/png/png_fixtures.h"
#include "io/params_settings.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// Every test here reads through the installed codec, so it is set up before each of them and a
// test can run alone.
class PngRead : public ::testing::Test {
 protected:
  void SetUp() override { InstallPNGCodec(); }
};

using TRGBA8 = std::array<int, 4>;

// One pixel as r, g, b, alpha on the 8-bit scale, whatever the bitmap's format. A bitmap without
// an alpha channel reports 255.
TRGBA8 At(TZVBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.Pixels(x, y);
  TZVBitmap* a = b.AlphaChannelOpt();
  return {c.r, c.g, c.b, a ? a->Scanline(y)[x] : 255};
}

// Packs `bits`-bit samples into bytes, MSB first.
TBytes Pack(const std::vector<int>& samples, int bits) {
  // Rounded up to whole bytes and zeroed, since the samples are merged in with OR: three 4-bit
  // samples are 12 bits and take 2 bytes.
  TBytes out((samples.size() * bits + 7) / 8, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    // PNG stores 16-bit samples high byte first.
    if (bits == 16) {
      out[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    } else {
      const size_t bit = i * bits;
      // The shift puts the first sample in the top bits. At 4 bits, {5, 15} is shifted by 4 and
      // then by 0 and gives 0x5F. This holds for 1, 2, 4 and 8 bits, where no sample straddles a
      // byte, and each sample must fit its width.
      out[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - bits - bit % 8));
    }
  }
  return out;
}

// Writes only r, g and b of each entry. The fourth number is there so that entries compare with
// At(); palette transparency needs a tRNS chunk.
TBytes PLTE(const std::vector<TRGBA8>& entries) {
  TBytes d;
  for (const TRGBA8& e : entries) {
    d.push_back(static_cast<uint8_t>(e[0]));
    d.push_back(static_cast<uint8_t>(e[1]));
    d.push_back(static_cast<uint8_t>(e[2]));
  }
  return Chunk("PLTE", d);
}

// ---- Colour types and depths ---------------------------------------------------------------

struct TCase {
  const char* name;
  uint8_t colorType, depth;
  std::vector<int> samples;   // one row of two pixels, samples interleaved
  TZVPixelFormat format;      // without NativePixelFormat
  TZVPixelFormat nativeFormat;
  // What TIOParams must report, not what the file stores: a palette file gives 8 bits per sample
  // at any index depth.
  int bitsPerSample, samplesPerPixel;
  std::vector<TRGBA8> expect;  // the two pixels on the 8-bit scale
};

// Four distinct colours, so that a wrong index or swapped channels show. The 1-bit cases use it
// too, although they can address just the first two entries.
const std::vector<TRGBA8> kPalette = {{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 255, 0, 255}, {9, 8, 7, 255}};

TEST_F(PngRead, EveryColourTypeAndDepth) {
  // The expected values follow two rules. Small grey depths are stretched: 1 of 3 and 5 of 15 both
  // become 85. Sixteen-bit samples lose their low byte without rounding: 0x80FF becomes 128,
  // 0x00FF becomes 0 and 0x1EFF becomes 30.
  const std::vector<TCase> cases = {
      {"grey1", 0, 1, {1, 0}, zv1g, zv1g, 1, 1, {{255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"grey2", 0, 2, {1, 3}, zv24RGB, zv24RGB, 2, 1, {{85, 85, 85, 255}, {255, 255, 255, 255}}},
      {"grey4", 0, 4, {5, 15}, zv24RGB, zv24RGB, 4, 1, {{85, 85, 85, 255}, {255, 255, 255, 255}}},
      {"grey8", 0, 8, {7, 200}, zv24RGB, zv8g, 8, 1, {{7, 7, 7, 255}, {200, 200, 200, 255}}},
      {"grey16", 0, 16, {0x1234, 0xFF01}, zv24RGB, zv16g, 16, 1, {{0x12, 0x12, 0x12, 255}, {255, 255, 255, 255}}},
      {"rgb8", 2, 8, {1, 2, 3, 250, 128, 0}, zv24RGB, zv24RGB, 8, 3, {{1, 2, 3, 255}, {250, 128, 0, 255}}},
      {"rgb16", 2, 16, {0x0102, 0x0304, 0x0506, 0xFA00, 0x80FF, 0x00FF}, zv24RGB, zv48RGB, 16, 3,
       {{1, 3, 5, 255}, {250, 128, 0, 255}}},
      {"pal1", 3, 1, {1, 0}, zv24RGB, zv24RGB, 8, 1, {{200, 100, 50, 255}, {10, 20, 30, 255}}},
      {"pal2", 3, 2, {2, 3}, zv24RGB, zv24RGB, 8, 1, {{0, 255, 0, 255}, {9, 8, 7, 255}}},
      {"pal4", 3, 4, {3, 1}, zv24RGB, zv24RGB, 8, 1, {{9, 8, 7, 255}, {200, 100, 50, 255}}},
      {"pal8", 3, 8, {1, 2}, zv24RGB, zv8p, 8, 1, {{200, 100, 50, 255}, {0, 255, 0, 255}}},
      {"ga8", 4, 8, {100, 0, 30, 255}, zv24RGB, zv24RGB, 8, 2, {{100, 100, 100, 0}, {30, 30, 30, 255}}},
      {"ga16", 4, 16, {0x6400, 0x0000, 0x1EFF, 0xFFFF}, zv24RGB, zv24RGB, 16, 2,
       {{100, 100, 100, 0}, {30, 30, 30, 255}}},
      {"rgba8", 6, 8, {1, 2, 3, 4, 5, 6, 7, 255}, zv24RGB, zv24RGB, 8, 4, {{1, 2, 3, 4}, {5, 6, 7, 255}}},
      {"rgba16", 6, 16, {0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600, 0x0700, 0xFFFF}, zv24RGB, zv48RGB, 16, 4,
       {{1, 2, 3, 4}, {5, 6, 7, 255}}},
  };
  for (const TCase& c : cases) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (native ? " native" : ""));
      TPngSpec s;
      s.width = 2;
      s.height = 1;
      s.colorType = c.colorType;
      s.depth = c.depth;
      s.rows = {Pack(c.samples, c.depth)};
      // The palette goes in front of the image data, which cannot be turned into colours without
      // it.
      if (c.colorType == 3) s.before = {PLTE(kPalette)};
      TZVBitmap b;
      TIOParams p;
      p.SetNativePixelFormat(native);
      const TPngRead r = ReadPng(BuildPng(s), b, p);
      ASSERT_FALSE(r.aborted) << r.status.ErrorText();
      EXPECT_EQ(b.PixelFormat(), native ? c.nativeFormat : c.format);
      EXPECT_EQ(p.BitsPerSample(), c.bitsPerSample);
      EXPECT_EQ(p.SamplesPerPixel(), c.samplesPerPixel);
      EXPECT_EQ(p.Width(), 2);
      EXPECT_EQ(p.Height(), 1);
      EXPECT_EQ(p.ImageCount(), 1);
      EXPECT_FALSE(p.PNG_Interlaced());
      for (int x = 0; x < 2; ++x) EXPECT_EQ(At(b, x, 0), c.expect[static_cast<size_t>(x)]) << "pixel " << x;
      // No case has a tRNS chunk, so an alpha channel may appear for colour types 4 and 6 only; an
      // opaque image must not get one.
      EXPECT_EQ(b.AlphaChannelOpt() != nullptr, c.colorType == 4 || c.colorType == 6);
      if (c.colorType == 3) {
        // libpng keeps at most 2^depth entries.
        ASSERT_EQ(p.ColorMapCount(), std::min(4, 1 << c.depth));
        // Entry 1 exists in every palette case, as even the 1-bit file keeps two entries.
        EXPECT_EQ(p.ColorMap()[1].r, 200);
        EXPECT_EQ(p.ColorMap()[1].b, 50);
      } else {
        EXPECT_EQ(p.ColorMapCount(), 0);
      }
    }
  }
}

TEST_F(PngRead, NativeLayoutsKeepTheSamples) {
  // 16-bit grey: little-endian words; 16-bit RGB: R, G, B words; palette: the indices.
  TPngSpec g16;
  g16.width = 2;
  g16.depth = 16;
  g16.colorType = 0;
  g16.rows = {Pack({0x1234, 0xFF01}, 16)};
  // The bitmap and the parameters are reused for all three files, so each read must also replace
  // the format and contents the one before left behind.
  TZVBitmap b;
  TIOParams p;
  p.SetNativePixelFormat(true);
  ASSERT_FALSE(ReadPng(BuildPng(g16), b, p).aborted);
  ASSERT_EQ(b.PixelFormat(), zv16g);
  EXPECT_EQ(b.Pixels_zv16g(0, 0), 0x1234);
  EXPECT_EQ(b.Pixels_zv16g(1, 0), 0xFF01);

  // Copying g16 keeps the width of 2 and the depth of 16; only the colour type and the row differ.
  TPngSpec c16 = g16;
  c16.colorType = 2;
  c16.rows = {Pack({0x0102, 0x0304, 0x0506, 0xFA00, 0x80FF, 0x00FF}, 16)};
  ASSERT_FALSE(ReadPng(BuildPng(c16), b, p).aborted);
  ASSERT_EQ(b.PixelFormat(), zv48RGB);
  const TRGB48 px = b.Pixels_zv48RGB(0, 0);
  EXPECT_EQ(px.r, 0x0102);
  EXPECT_EQ(px.g, 0x0304);
  EXPECT_EQ(px.b, 0x0506);

  TPngSpec pal;
  pal.width = 2;
  pal.colorType = 3;
  pal.rows = {Pack({3, 1}, 8)};
  pal.before = {PLTE(kPalette)};
  ASSERT_FALSE(ReadPng(BuildPng(pal), b, p).aborted);
  ASSERT_EQ(b.PixelFormat(), zv8p);
  // The raw index is checked, not the colour, so a reader that renumbered the palette would fail
  // here.
  EXPECT_EQ(b.Pixels_zv8(0, 0), 3);
  EXPECT_EQ(b.Pixels_zv8(1, 0), 1);
  // Palettes shorter than 256 are padded with black.
  ASSERT_EQ(b.PaletteLength(), 256);
  // Entry 3 is the last one in the file; 4 and 255 are the first and last of the padding.
  EXPECT_EQ(b.GetPalette(3).r, 9);
  EXPECT_EQ(b.GetPalette(4).r, 0);
  EXPECT_EQ(b.GetPalette(255).g, 0);
}

TEST_F(PngRead, OutOfRangeIndicesAreBlack) {
  // An 8-bit palette of two entries with a pixel naming entry 5, and a 1-bit palette of one entry.
  TPngSpec s;
  s.width = 2;
  s.colorType = 3;
  s.rows = {Pack({1, 5}, 8)};
  s.before = {PLTE({{10, 20, 30, 255}, {40, 50, 60, 255}})};
  TZVBitmap b;
  TIOParams p;
  // An index beyond the palette is tolerated: the file loads and only the pixel turns black.
  ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
  EXPECT_EQ(At(b, 0, 0), (TRGBA8{40, 50, 60, 255}));
  EXPECT_EQ(At(b, 1, 0), (TRGBA8{0, 0, 0, 255}));

  // The same spec becomes a 1-bit file with a single entry, so index 1 fits the bit depth but not
  // the palette.
  s.depth = 1;
  s.rows = {Pack({0, 1}, 1)};
  s.before = {PLTE({{200, 10, 10, 255}})};
  ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
  EXPECT_EQ(b.PixelFormat(), zv24RGB);
  EXPECT_EQ(At(b, 0, 0), (TRGBA8{200, 10, 10, 255}));
  EXPECT_EQ(At(b, 1, 0), (TRGBA8{0, 0, 0, 255}));
  // The count is what the file holds, not the two entries that 1-bit indices could address.
  EXPECT_EQ(p.ColorMapCount(), 1);
}

// ---- Transparency ----------------------------------------------------------------------------

TEST_F(PngRead, TRNSBecomesAlpha) {
  struct T {
    const char* name;
    uint8_t colorType, depth;
    std::vector<int> samples;
    TBytes trns;
    bool native;
    TZVPixelFormat format;
    std::array<int, 3> alpha;
  };
  // In a palette file tRNS is one alpha per entry and entries past its end are opaque: {0, 128}
  // leaves entry 3 at 255. For grey and RGB it is one 16-bit value per channel, compared with the
  // samples before scaling, and all channels must match: 1, 2, 4 stays opaque beside the key 1, 2,
  // 3. In the 16-bit grey case 0x0005 shares its low byte with 0x0105 and must not match.
  const std::vector<T> cases = {
      {"palette", 3, 8, {0, 1, 3}, {0, 128}, false, zv24RGB, {0, 128, 255}},
      {"palette native", 3, 8, {0, 1, 3}, {0, 128}, true, zv8p, {0, 128, 255}},
      {"palette 4-bit", 3, 4, {0, 1, 3}, {7, 128, 1}, false, zv24RGB, {7, 128, 255}},
      {"grey8", 0, 8, {5, 9, 5}, {0, 9}, false, zv24RGB, {255, 0, 255}},
      {"grey8 native", 0, 8, {5, 9, 5}, {0, 9}, true, zv8g, {255, 0, 255}},
      {"grey16 native", 0, 16, {5, 9, 0x105}, {0x01, 0x05}, true, zv16g, {255, 255, 0}},
      {"grey1", 0, 1, {1, 0, 1}, {0, 1}, false, zv1g, {0, 255, 0}},
      {"grey4", 0, 4, {15, 3, 15}, {0, 3}, false, zv24RGB, {255, 0, 255}},
      {"rgb8", 2, 8, {1, 2, 3, 1, 2, 4, 1, 2, 3}, {0, 1, 0, 2, 0, 3}, false, zv24RGB, {0, 255, 0}},
      {"rgb16 native", 2, 16, {1, 2, 3, 1, 2, 4, 1, 2, 3}, {0, 1, 0, 2, 0, 3}, true, zv48RGB, {0, 255, 0}},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.name);
    TPngSpec s;
    s.width = 3;
    s.colorType = c.colorType;
    s.depth = c.depth;
    s.rows = {Pack(c.samples, c.depth)};
    if (c.colorType == 3) s.before = {PLTE(kPalette)};
    // Added after PLTE, the order PNG asks for, since the alpha values refer to palette entries.
    s.before.push_back(Chunk("tRNS", c.trns));
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(c.native);
    ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
    EXPECT_EQ(b.PixelFormat(), c.format);
    ASSERT_NE(b.AlphaChannelOpt(), nullptr);
    // Full marks a channel as opaque throughout; left set, it would contradict the transparent
    // pixels checked below.
    EXPECT_FALSE(b.AlphaChannelOpt()->Full());
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(b, x, 0)[3], c.alpha[static_cast<size_t>(x)]) << "pixel " << x;
  }
}

// ---- bKGD and pHYs ---------------------------------------------------------------------------

TEST_F(PngRead, BackgroundRules) {
  struct T {
    const char* name;
    uint8_t colorType, depth;
    TBytes bkgd;
    bool changes;
    TRGB expect;  // b, g, r
  };
  // The expected colours are on the 8-bit scale: a 2-bit grey of 2 becomes 2 * 255 / 3 = 170, and
  // 16-bit values keep the high byte. The last case names entry 9 of a four-entry palette, which
  // must leave the preset as it was.
  const std::vector<T> cases = {
      {"rgb8", 2, 8, {0, 10, 0, 20, 0, 30}, true, {30, 20, 10}},
      {"rgb16 high byte", 2, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, true, {0x9A, 0x56, 0x12}},
      {"grey8", 0, 8, {0, 77}, true, {77, 77, 77}},
      {"grey2 scaled", 0, 2, {0, 2}, true, {170, 170, 170}},
      {"grey1 scaled", 0, 1, {0, 1}, true, {255, 255, 255}},
      {"grey16 high byte", 0, 16, {0xAB, 0xCD}, true, {0xAB, 0xAB, 0xAB}},
      {"palette", 3, 8, {1}, true, {50, 100, 200}},
      {"palette index out of range", 3, 8, {9}, false, {1, 2, 3}},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.name);
    TPngSpec s;
    s.colorType = c.colorType;
    s.depth = c.depth;
    // The bytes of a one-pixel row: 6 for 16-bit RGB, 3 for 8-bit RGB, 2 for 16-bit grey. For
    // depths below 8 the division gives 0, so at least one byte is forced.
    s.rows = {TBytes(c.colorType == 2 ? 3 * c.depth / 8 : std::max(1, c.depth / 8), 0)};
    if (c.colorType == 3) s.before = {PLTE(kPalette)};
    s.before.push_back(Chunk("bKGD", c.bkgd));
    TZVBitmap b;
    TIOParams p;
    // None of the changing cases expects this colour, so finding it afterwards means that the
    // chunk was not applied.
    p.SetPNG_Background(TRGB{1, 2, 3});
    ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
    const TRGB got = p.PNG_Background();
    const TRGB want = c.changes ? c.expect : TRGB{1, 2, 3};
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
  }
  // Without a bKGD chunk the background stays.
  TPngSpec s;
  s.rows = {TBytes(3, 0)};
  TZVBitmap b;
  TIOParams p;
  p.SetPNG_Background(TRGB{4, 5, 6});
  ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
  EXPECT_EQ(p.PNG_Background().b, 4);
}

TEST_F(PngRead, Resolution) {
  // Unit 1 means pixels per metre; unit 0 gives no physical size, only the ratio of the two axes.
  auto phys = [](uint32_t x, uint32_t y, uint8_t unit) {
    TBytes d;
    PutBE32(d, x);
    PutBE32(d, y);
    d.push_back(unit);
    return Chunk("pHYs", d);
  };
  TPngSpec s;
  s.rows = {TBytes(3, 0)};
  // 3780 per metre is 96.012 dpi and 11811 is 299.9994, so the second value also shows that the
  // result is rounded, not truncated. The two axes differ to catch a swap.
  s.before = {phys(3780, 11811, 1)};
  TZVBitmap b;
  TIOParams p;
  ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
  EXPECT_EQ(p.DpiX(), 96);
  EXPECT_EQ(p.DpiY(), 300);
  // A chunk without a unit and no chunk at all, for which the empty TBytes stands, must both end
  // at the default resolution.
  for (const TBytes& c : {phys(3780, 3780, 0), TBytes()}) {
    s.before = {};
    if (!c.empty()) s.before.push_back(c);
    TIOParams q;
    // A value from earlier use of the parameters; the read has to overwrite it with the default
    // instead of letting it pass for the file's resolution.
    q.UpdateDpi(123, 123);
    ASSERT_FALSE(ReadPng(BuildPng(s), b, q).aborted);
    EXPECT_EQ(q.DpiX(), params_settings::DefaultDpiX());
    EXPECT_EQ(q.DpiY(), params_settings::DefaultDpiY());
  }
}

// ---- Text ------------------------------------------------------------------------------------

TEST_F(PngRead, TextChunks) {
  TPngSpec s;
  s.rows = {TBytes(3, 0)};
  // The tEXt value ends in the single Latin-1 byte E9 and must come out as the UTF-8 pair C3 A9.
  // The iTXt value is UTF-8 already and must not be encoded a second time.
  s.before = {TextChunk("tEXt", "Title", "caf\xe9"), TextChunk("zTXt", "Comment", "zipped words"),
              TextChunk("iTXt", "Author", "\xe5\xbc\xa0", true, "zh", "\xe4\xbd\x9c\xe8\x80\x85")};
  TZVBitmap b;
  TIOParams p;
  ASSERT_FALSE(ReadPng(BuildPng(s), b, p).aborted);
  // tEXt and zTXt (Latin-1, given as UTF-8); iTXt stays out of the key list.
  EXPECT_EQ(p.PNG_TextKeys(), (TZVStringList{"Title", "Comment"}));
  EXPECT_EQ(p.PNG_TextValues(), (TZVStringList{"caf\xc3\xa9", "zipped words"}));
  // PNG_Chunks lists all three kinds in file order, and the iTXt line uses the plain keyword, not
  // the translated one.
  EXPECT_EQ(p.PNG_Chunks(), (TZVStringList{"Title=caf\xc3\xa9", "Comment=zipped words", "Author=\xe5\xbc\xa0"}));
}

// ---- Truncated and damaged files -------------------------------------------------------------

TPngSpec Gradient(uint32_t w, uint32_t h, size_t pieces) {
  TPngSpec s;
  s.width = w;
  s.height = h;
  s.idatPieces = pieces;
  // A fixed seed makes the rows repeatable. Because noise hardly shrinks, a position in the file
  // corresponds roughly to the same share of the rows, and the tests on cut and damaged data rely
  // on that.
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    TBytes row;
    for (uint32_t x = 0; x < 3 * w; ++x) {
      seed = seed * 1103515245 + 12345;
      row.push_back(static_cast<uint8_t>(seed >> 16));  // noise: the data hardly compresses
    }
    s.rows.push_back(row);
  }
  return s;
}

// The spec's rows are r, g, b and the bitmap's are b, g, r, so the outer channels are compared
// crosswise. The bitmap must be zv24RGB and as wide as the spec.
bool RowMatches(TZVBitmap& b, const TPngSpec& s, int32_t y) {
  const uint8_t* r = b.Scanline(y);
  for (uint32_t x = 0; x < s.width; ++x) {
    const uint8_t* p = &s.rows[y][3 * x];
    if (r[3 * x] != p[2] || r[3 * x + 1] != p[1] || r[3 * x + 2] != p[0]) return false;
  }
  return true;
}

// Also for zv24RGB only, as it checks three bytes per pixel. The tests use it for rows the decoder
// did not reach.
bool RowBlack(TZVBitmap& b, int32_t y) {
  const uint8_t* r = b.Scanline(y);
  for (int32_t i = 0; i < 3 * b.Width(); ++i)
    if (r[i]) return false;
  return true;
}

TEST_F(PngRead, TruncatedImageDataKeepsTheRowsAndLoads) {
  const TPngSpec s = Gradient(64, 64, 8);
  const TBytes full = BuildPng(s);
  // Half of the file holds about half of the 64 rows, so rows 0 and 20 lie well before the cut and
  // row 63 well behind it.
  const TBytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
  TZVBitmap b;
  TIOParams p;
  const TPngRead r = ReadPng(cut, b, p);
  // Running out of data is a warning and the load counts as done; the tests on wrong checksums
  // expect an abort instead.
  EXPECT_FALSE(r.aborted);
  EXPECT_FALSE(r.status.Failed());
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  // An ASSERT, because the row helpers below would read through scanlines of the wrong size or
  // format.
  ASSERT_TRUE(b.IsSize(64, 64, zv24RGB));
  EXPECT_TRUE(RowMatches(b, s, 0));
  EXPECT_TRUE(RowMatches(b, s, 20));
  EXPECT_TRUE(RowBlack(b, 63));
}

TEST_F(PngRead, DamageAfterTheLastRowStillLoads) {
  const TPngSpec s = Gradient(16, 16, 1);
  TBytes f = BuildPng(s);
  // IEND missing, then also the last IDAT's CRC.
  for (size_t cut : {size_t{12}, size_t{14}}) {
    SCOPED_TRACE(cut);
    // IEND is 12 bytes long (length, type, CRC, no data). Cutting 12 removes exactly that chunk;
    // cutting 14 also takes two of the four CRC bytes of the IDAT before it.
    const TBytes t(f.begin(), f.end() - static_cast<std::ptrdiff_t>(cut));
    TZVBitmap b;
    TIOParams p;
    const TPngRead r = ReadPng(t, b, p);
    EXPECT_FALSE(r.aborted) << r.status.ErrorText();
    EXPECT_TRUE(RowMatches(b, s, 15));
  }
  // A damaged chunk after the image data.
  TPngSpec d = s;
  TBytes bad = Chunk("tIME", TBytes{7, 0xE0, 1, 1, 0, 0, 0});
  // Changes the last CRC byte only, so the chunk keeps its length and the reader can still find
  // the next one.
  bad[bad.size() - 1] ^= 0xFF;
  // The picture is complete before these two, so neither the stray IDAT nor the bad checksum may
  // undo it.
  d.after = {Chunk("IDAT", TBytes{1, 2, 3}), bad};
  TZVBitmap b;
  TIOParams p;
  EXPECT_FALSE(ReadPng(BuildPng(d), b, p).aborted);
  EXPECT_TRUE(RowMatches(b, s, 15));
}

TEST_F(PngRead, DamagedImageDataFailsKeepingTheRowsBefore) {
  const TPngSpec s = Gradient(64, 64, 8);
  TBytes f = BuildPng(s);
  // Flip a byte in the CRC of the fifth IDAT chunk.
  std::vector<size_t> idatEnds;
  // Walks the chunks from behind the 8-byte signature. Each takes 12 bytes plus its data: length,
  // type, data, CRC. So pos + 8 + n is the first CRC byte of the chunk.
  for (size_t pos = 8; pos + 12 <= f.size();) {
    const uint32_t n = LoadU32BE(f.data() + pos);
    if (std::memcmp(f.data() + pos + 4, "IDAT", 4) == 0) idatEnds.push_back(pos + 8 + n);
    pos += 12 + n;
  }
  ASSERT_GE(idatEnds.size(), 5u);
  // Index 4 is the fifth chunk. The four sound ones before it carry about half of the rows, which
  // puts row 0 well inside the good part and row 63 behind the damage.
  f[idatEnds[4]] ^= 0x55;
  TZVBitmap b;
  TIOParams p;
  const TPngRead r = ReadPng(f, b, p);
  // The read reports failure, yet the bitmap keeps its size and the rows decoded so far.
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.status.Error.Code, zveCorrupt);
  ASSERT_TRUE(b.IsSize(64, 64, zv24RGB));
  EXPECT_TRUE(RowMatches(b, s, 0));
  EXPECT_TRUE(RowBlack(b, 63));
}

TEST_F(PngRead, ABadChecksumOnTheLastImageDataFails) {
  // libpng meets it only after decoding the last row; the rows stay, the read fails.
  const TPngSpec s = Gradient(16, 16, 1);
  TBytes f = BuildPng(s);
  f[f.size() - 12 - 4] ^= 1;  // the IDAT's CRC, just before IEND
  TZVBitmap b;
  TIOParams p;
  const TPngRead r = ReadPng(f, b, p);
  // A CRC that is cut off still loads, as the test of damage after the last row shows; one that is
  // present and wrong does not.
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.status.Error.Code, zveCorrupt);
  EXPECT_TRUE(RowMatches(b, s, 15));
}

TEST_F(PngRead, FailuresBeforeTheImage) {
  const TBytes good = BuildPng(Gradient(4, 4, 1));
  struct T {
    const char* name;
    TBytes file;
    TZVCodecError code;
  };
  TBytes badSig = good;
  // Byte 1 is the 'P' of the signature.
  badSig[1] = 'Q';
  TBytes badIHDR = good;
  // Offset 24 is the depth: 8 bytes of signature, 8 of chunk header, then 8 of width and height.
  // Offset 29, after the 13 bytes of IHDR data, is where its CRC begins.
  badIHDR[16 + 8] = 3;  // bit depth 3
  badIHDR[29] ^= 1;     // and a CRC that matches nothing
  // Anything that does not start with the whole signature is a bad signature, the empty file
  // included. Twenty bytes hold the signature, the chunk header and the width, so that case is
  // recognised as a PNG and counts as truncated.
  const std::vector<T> cases = {
      {"empty", {}, zveBadSignature},
      {"other format", Bytes("BM this is not a png at all"), zveBadSignature},
      {"signature damaged", badSig, zveBadSignature},
      {"cut in the header", TBytes(good.begin(), good.begin() + 20), zveTruncated},
      {"damaged header", badIHDR, zveCorrupt},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.name);
    TZVBitmap b;
    TIOParams p;
    const TPngRead r = ReadPng(c.file, b, p);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.status.Error.Code, c.code) << r.status.ErrorText();
  }
}

TEST_F(PngRead, ADeclaredSizeTheFileCannotHoldFailsBeforeAllocating) {
  TBytes f = Signature();
  // 30000 x 30000 pixels of 4 bytes are 3.6 billion bytes, while the IDAT inflates to only 100.
  Append(f, IHDR(30000, 30000, 8, 6));
  Append(f, Chunk("IDAT", Deflate(TBytes(100, 0))));
  Append(f, Chunk("IEND", {}));
  TZVBitmap b;
  TIOParams p;
  const TPngRead r = ReadPng(f, b, p);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.status.Error.Code, zveTooLarge);
  // An empty bitmap shows that the size was refused before memory was taken for it.
  EXPECT_TRUE(b.IsEmpty());
  // The parameters-only read describes it without allocating.
  TIOParams q;
  // The plausibility check belongs to loading the pixels; reading just the header values of the
  // same file succeeds.
  EXPECT_FALSE(ReadPng(f, b, q, true).aborted);
  EXPECT_EQ(q.Width(), 30000);
  EXPECT_TRUE(b.IsEmpty());
}

TEST_F(PngRead, ParamsOnlyLeavesTheImageAlone) {
  TPngSpec s = Gradient(5, 3, 1);
  // Size, format and fill value all differ from what the file would give, so any touch by the read
  // shows.
  TZVBitmap b(2, 2, zv8g, 77.0);
  TIOParams p;
  EXPECT_FALSE(ReadPng(BuildPng(s), b, p, true).aborted);
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.Height(), 3);
  EXPECT_TRUE(b.IsSize(2, 2, zv8g));
  EXPECT_EQ(b.Pixels_zv8(1, 1), 77);
}

TEST_F(PngRead, APngInsideAStreamLoadsWithItsMetadata) {
  TPngSpec s = Gradient(3, 3, 1);
  s.before = {TextChunk("tEXt", "Software", "test")};
  TZVBitmap b;
  TIOParams p;
  ASSERT_FALSE(ReadPng(BuildPng(s), b, p, false, 100).aborted);
  // Pixels and text are checked together, since one could be found correctly while the other is
  // not.
  EXPECT_TRUE(RowMatches(b, s, 2));
  EXPECT_EQ(p.PNG_Chunks(), (TZVStringList{"Software=test"}));
}

TEST_F(PngRead, LoadingIntoAnAlphaChannelNeedsNoAlpha) {
  TPngSpec s;
  s.colorType = 6;
  s.rows = {TBytes{1, 2, 3, 4}};
  TZVBitmap owner(1, 1, zv24RGB);
  // The channel belongs to owner, which has to outlive the read into it.
  TZVBitmap* alpha = owner.AlphaChannel();
  TIOParams p;
  const TPngRead r = ReadPng(BuildPng(s), *alpha, p);
  // The file brings alpha of its own, and a bitmap that is itself an alpha channel cannot take
  // one, so the read is refused as unsupported.
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.status.Error.Code, zveUnsupported);
}

TEST_F(PngRead, EngineSwitchedOffFails) {
  // This setting is shared by the whole process. It is put back right after the read, before
  // anything is checked, so that later tests find the engine on.
  ProcessSettings().SetPNGEngine(zvenNone);
  TZVBitmap b;
  TIOParams p;
  const TPngRead r = ReadPng(BuildPng(Gradient(2, 2, 1)), b, p);
  ProcessSettings().SetPNGEngine(zvenAuto);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.status.Error.Code, zveNoCodec);
}

TEST_F(PngRead, ProgressAndStopping) {
  const TBytes f = BuildPng(Gradient(8, 50, 1));
  TZVMemoryStream s(f);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  TZVCodecStatus status;
  std::vector<int32_t> seen;
  InitProgress(nullptr, &abort, rec, [&](void*, int32_t per) {
    seen.push_back(per);
    // The callback itself asks for the stop. Of 50 rows, 20 are exactly 40 percent, so that figure
    // can be met without rounding.
    if (per >= 40) abort.store(true);
  });
  // Ties the progress record to the local status, where the aborted code is looked up after the
  // read.
  rec.Status = &status;
  TZVBitmap b;
  TIOParams p;
  ReadPNGStream(s, &b, p, rec, false);
  EXPECT_TRUE(abort.load());
  EXPECT_EQ(status.Error.Code, zveAborted);
  ASSERT_FALSE(seen.empty());
  // Nothing may be reported after the flag was set, so 40 must be the last value as well as the
  // one that triggered the stop.
  EXPECT_EQ(seen.back(), 40);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace

namespace {

TEST_F(PngRead, AChunkDeclaringGigabytesCostsNoGigabytes) {
  // A text chunk whose length field claims ~1.9 GB in a file of a few hundred bytes: libpng would
  // size its buffer by the claim. The read fails (the data is not there) without that allocation.
  TBytes f = Signature();
  Append(f, IHDR(4, 4, 8, 0));
  // The last argument replaces the length field while the data stays a few bytes long. The chunks
  // appended behind it fall inside the claimed length, so the reader runs out of file, and the
  // error is truncation rather than corruption.
  TBytes c = Chunk("iTXt", Bytes("Key\0\0\0\0\0text"), 1953439860);
  Append(f, c);
  Append(f, Chunk("IDAT", Deflate(TBytes(20, 0))));
  Append(f, Chunk("IEND", {}));
  TZVBitmap b;
  TIOParams p;
  NativePngLargestBlock(true);
  const TPngRead r = ReadPng(f, b, p);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.status.Error.Code, zveTruncated);
  // The largest single block must stay under 1 MiB, far below the claimed length, and that shows
  // the buffer was not sized by the claim.
  EXPECT_LT(NativePngLargestBlock(), size_t{1} << 20);
}

}  // namespace

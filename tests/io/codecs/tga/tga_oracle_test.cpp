// The TGA codec against its peers: the conformance files equal their PNGs (decoded by Pillow), a
// type x depth matrix made by ImageMagick and netpbm decodes as tgatoppm and Pillow decode it,
// and what the writer produces ImageMagick, Pillow and tgatoppm read to the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/mask.h"
#include "io/codecs/codec_test_util.h"
#include "io/codecs/tga/tga.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// ReadTGAStream hands alpha back as a separate mask, while the test helpers look for it in the
// bitmap. The mask is copied row by row into the alpha channel, one byte per pixel. AlphaChannel
// is called only when there is a mask, so a file without alpha still ends with HasAlphaChannel
// false.
const TReadFn kRead = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  std::unique_ptr<TZVMask> mask;
  const bool ok = ReadTGAStream(s, b, p, false, mask, po, r);
  if (ok && mask && b && !po) {
    TZVBitmap* a = b->AlphaChannel();
    for (int32_t y = 0; y < b->Height(); ++y) std::memcpy(a->Scanline(y), mask->Scanline(y), static_cast<size_t>(b->Width()));
  }
  return ok;
};

TBytes WriteTGA(TZVBitmap& img, int32_t bps, int32_t spp, bool rle, const TZVMask* mask = nullptr, bool grey = false) {
  TIOParams p;
  p.SetBitsPerSample(bps);
  p.SetSamplesPerPixel(spp);
  p.SetTGA_Compressed(rle);
  p.SetTGA_GrayLevel(grey);
  bool ok = false;
  // The write callback has no parameter for a mask, so the lambda captures it. A null mask means a
  // file without alpha.
  TBytes f = Encode([&](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) { return WriteTGAStream(s, b, q, mask, r); },
                    img, p, &ok);
  EXPECT_TRUE(ok);
  return f;
}

}  // namespace

TEST(TgaOracle, PillowCorpusEqualsItsPngs) {
  ZV_REQUIRE_CORPUS("tga/pillow-common");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = CorpusDir() / "tga/pillow-common";
  int checked = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".tga") continue;
    SCOPED_TRACE(e.path().filename().string());
    const std::string stem = e.path().stem().string();
    // Drops the last two parts of the name that begin with an underscore, since several TGA
    // variants share one PNG: a stem such as "x_a_b" leads to "x.png".
    const std::string png = stem.substr(0, stem.rfind('_', stem.rfind('_') - 1)) + ".png";
    const TRGBImage expect = PillowRGB(dir / png);
    ASSERT_TRUE(expect.ok) << png;
    auto d = Decode(kRead, ReadBytes(e.path()));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(d->image->Width(), expect.width);
    // FirstDifference gives -1 when both buffers are equal; otherwise the failure message shows
    // where they part.
    EXPECT_EQ(FirstDifference(RGBOf(*d->image), expect.rgb), -1);
    if (!expect.alpha.empty()) {
      EXPECT_EQ(AlphaOf(*d->image), expect.alpha);
    } else {
      EXPECT_FALSE(d->image->HasAlphaChannel());
    }
    ++checked;
  }
  // The exact count keeps the test from passing when files are missing or the extension filter
  // matches nothing.
  EXPECT_EQ(checked, 24);
}

// Files of every type and depth the peers make; the pixels equal tgatoppm's and Pillow's.
TEST(TgaOracle, PeerMadeMatrix) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PROGRAM("ppmtotga");
  ZV_REQUIRE_PROGRAM("tgatoppm");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  // Forty colours, few enough for a palette of 256 entries, so the palette cases can be made from
  // the same source as the true-colour ones.
  auto src = TestImage(23, 7, 8, 40);
  const fs::path ppm = dir / "src.ppm";
  {
    // The source file is put together by hand, so this test does not depend on the PNM writer.
    TBytes f = Bytes("P6 23 7 255\n");
    Append(f, RGBOf(*src));
    WriteBytes(ppm, f);
  }
  const std::string im = "convert-im6.q16 " + Quote(ppm);
  struct TCase {
    const char* name;
    std::string cmd;  // writes $OUT
    bool tgatoppm;    // tgatoppm decodes it (not 32-bit alpha files)
  };
  const std::vector<TCase> cases = {
      {"IM 24 raw", im + " -compress None OUT", true},
      {"IM 24 RLE", im + " -compress RLE OUT", true},
      {"IM grey raw", im + " -type Grayscale -compress None OUT", true},
      {"IM grey RLE", im + " -type Grayscale -compress RLE OUT", true},
      {"IM palette raw", im + " -type Palette -compress None OUT", true},
      {"IM palette RLE", im + " -type Palette -compress RLE OUT", true},
      {"IM 32 alpha", im + " -alpha set -channel A -fx \"i%3==0?0.5:1\" +channel -compress None OUT", false},
      {"IM 32 alpha RLE", im + " -alpha set -channel A -fx \"i%4==0?0.25:1\" +channel -compress RLE OUT", false},
      {"ppmtotga rgb", "ppmtotga -rgb " + Quote(ppm) + " > OUT", true},
      {"ppmtotga rgb norle", "ppmtotga -rgb -norle " + Quote(ppm) + " > OUT", true},
      {"ppmtotga cmap", "ppmtotga -cmap " + Quote(ppm) + " > OUT", true},
      {"ppmtotga cmap norle", "ppmtotga -cmap -norle " + Quote(ppm) + " > OUT", true},
      {"ppmtotga mono", "ppmtopgm " + Quote(ppm) + " | ppmtotga -mono > OUT", true},
      {"ppmtotga mono norle", "ppmtopgm " + Quote(ppm) + " | ppmtotga -mono -norle > OUT", true},
      {"pamtotga", "pamtotga " + Quote(ppm) + " > OUT", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "m.tga";
    // Removes the result of the previous case; otherwise a tool that wrote nothing would have the
    // old file checked in its place.
    fs::remove(out);
    std::string cmd = c.cmd;
    // Only the first OUT is replaced, so each command must contain it once, after the source path.
    // ImageMagick gets the "tga:" prefix to fix the output format; the netpbm tools write through
    // a redirection and need the bare path.
    cmd.replace(cmd.find("OUT"), 3, (c.cmd.rfind("convert", 0) == 0 ? "tga:" : "") + Quote(out));
    ASSERT_EQ(RunCommand(cmd + " 2>/dev/null"), 0) << cmd;
    auto d = Decode(kRead, ReadBytes(out));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    const TRGBImage pil = PillowRGB(out);
    ASSERT_TRUE(pil.ok);
    EXPECT_EQ(FirstDifference(RGBOf(*d->image), pil.rgb), -1);
    // Alpha is compared only when Pillow finds some; the colours are compared in each case.
    if (!pil.alpha.empty()) {
      EXPECT_EQ(AlphaOf(*d->image), pil.alpha);
    }
    if (c.tgatoppm) {
      const TRGBImage np = NetpbmOutput("tgatoppm " + Quote(out));
      ASSERT_TRUE(np.ok);
      EXPECT_EQ(FirstDifference(RGBOf(*d->image), np.rgb), -1);
    }
  }
}

// Every depth the writer makes, raw and run-length coded, read by the three peers.
TEST(TgaOracle, WrittenFilesReadByPeers) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PROGRAM("tgatoppm");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  struct TCase {
    int32_t bps, spp;
    bool alpha, grey;
    int32_t colours;
  };
  for (const TCase& c : {TCase{1, 1, false, false, 2}, TCase{8, 1, false, false, 100},
                         TCase{8, 1, false, true, 100}, TCase{8, 3, false, false, 0}, TCase{8, 3, true, false, 0}}) {
    for (bool rle : {false, true}) {
      // At 1 bit, 16 pixels fill two bytes exactly and 17 spill into a third, so both full and
      // padded rows are written.
      for (int32_t w : {16, 17}) {
        SCOPED_TRACE(std::to_string(c.bps) + "x" + std::to_string(c.spp) + (c.alpha ? " alpha" : "") + (c.grey ? " grey" : "") +
                     (rle ? " rle" : " raw") + " w=" + std::to_string(w));
        auto img = TestImage(w, 5, 11, c.colours);
        TZVMask mask;
        mask.AllocateBits(w, 5, 8, 255);
        // Row 2 gets a ramp from 0 up to 16 * 15 = 240 and the other rows stay at 255, giving the
        // run-length coder both changing and constant alpha.
        for (int32_t x = 0; x < w; ++x) mask.Scanline(2)[x] = static_cast<uint8_t>(x * 15);
        const fs::path f = dir / "w.tga";
        WriteBytes(f, WriteTGA(*img, c.bps, c.spp, rle, c.alpha ? &mask : nullptr, c.grey));
        auto ours = Decode(kRead, ReadBytes(f));
        ASSERT_TRUE(ours->ok);
        // The peers are compared with our reading of the file and not with img, because the grey,
        // palette and 1-bit layouts may change the colours on writing.
        const TBytes rgb = RGBOf(*ours->image);
        // Pillow has no 4-bit pixels; neither ImageMagick nor netpbm reads 1-bit files, and
        // netpbm has no 4-bit pixels either.
        if (c.bps != 4) {
          const TRGBImage pil = PillowRGB(f);
          ASSERT_TRUE(pil.ok);
          EXPECT_EQ(FirstDifference(rgb, pil.rgb), -1);
          if (c.alpha) {
            EXPECT_EQ(pil.alpha, AlphaOf(*ours->image));
          }
        }
        if (c.bps != 1) {
          // Alpha is switched off so that the PPM holds the stored colours and can be compared for
          // the alpha case too.
          const TRGBImage magick = NetpbmOutput("convert-im6.q16 " + Quote(f) + " -alpha off ppm:-");
          ASSERT_TRUE(magick.ok);
          EXPECT_EQ(FirstDifference(rgb, magick.rgb), -1);
        }
        if (c.bps != 1 && c.bps != 4) {
          const TRGBImage np = NetpbmOutput("tgatoppm " + Quote(f));
          ASSERT_TRUE(np.ok);
          EXPECT_EQ(FirstDifference(rgb, np.rgb), -1);
        }
      }
    }
  }
}

// Designed rows: 130 equal pixels become a run of 128 and a run of 2; three different pixels one
// raw packet of 3. The peers decode the file to the rows.
TEST(TgaOracle, DesignedRunLengthRows) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PROGRAM("tgatoppm");
  ZV_REQUIRE_PYTHON("PIL");
  TBytes rgb;
  for (int i = 0; i < 130; ++i) Append(rgb, TBytes{10, 20, 30});
  Append(rgb, TBytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto img = ImageFromRGB(133, 1, rgb);
  const TBytes f = WriteTGA(*img, 8, 3, true);
  const size_t at = 18 + 1;  // header and the NUL of the empty ID
  // A packet byte with the top bit set is a run, and its low seven bits hold the length minus one:
  // 0xFF is 128 pixels, 0x81 is 2. Without that bit it counts raw pixels, so 0x02 announces three.
  // Pixels are stored blue first, and the three packets take 4 + 4 + 10 = 18 bytes.
  EXPECT_EQ(TBytes(f.begin() + at, f.begin() + at + 18),
            (TBytes{0xFF, 30, 20, 10, 0x81, 30, 20, 10, 0x02, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
  const fs::path file = ScratchDir() / "designed.tga";
  WriteBytes(file, f);
  // Here the peers are held to the designed pixels themselves, since 8-bit colour loses nothing on
  // writing.
  EXPECT_EQ(PillowRGB(file).rgb, rgb);
  EXPECT_EQ(NetpbmOutput("tgatoppm " + Quote(file)).rgb, rgb);
  EXPECT_EQ(NetpbmOutput("convert-im6.q16 " + Quote(file) + " ppm:-").rgb, rgb);
}

// The PCX and DCX codecs against their peers: a layout table made by netpbm's ppmtopcx and
// ImageMagick decodes as pcxtoppm and Pillow decode it; a DCX made by ImageMagick gives its
// pages; what the writer produces ImageMagick, pcxtoppm and Pillow read to the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/codecs/codec_test_util.h"
#include "io/codecs/pcx/pcx.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

const TReadFn kRead = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadPCXStream(s, b, p, po, r, 0);
};
const TReadFn kReadDCX = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadDCXStream(s, b, p, po, r);
};

fs::path WritePPM(const fs::path& dir, const std::string& name, TZVBitmap& img) {
  TBytes f = Bytes("P6 " + std::to_string(img.Width()) + " " + std::to_string(img.Height()) + " 255\n");
  Append(f, RGBOf(img));
  const fs::path p = dir / name;
  WriteBytes(p, f);
  return p;
}

}  // namespace

TEST(PcxOracle, PeerMadeLayouts) {
  ZV_REQUIRE_PROGRAM("ppmtopcx");
  ZV_REQUIRE_PROGRAM("pcxtoppm");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  const fs::path full = WritePPM(dir, "full.ppm", *TestImage(23, 6, 2));
  const fs::path c8 = WritePPM(dir, "c8.ppm", *TestImage(23, 6, 3, 8));
  const fs::path c4 = WritePPM(dir, "c4.ppm", *TestImage(22, 6, 4, 4));
  const fs::path c2 = WritePPM(dir, "c2.ppm", *ImageFromRGB(9, 2, TBytes{0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255,
                                                                       0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255,
                                                                       0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::string im = "convert-im6.q16 ";
  struct TCase {
    const char* name;
    std::string cmd;
    int bpp, planes;
  };
  const std::vector<TCase> cases = {
      {"ppmtopcx -24bit", "ppmtopcx -24bit " + Quote(full), 8, 3},
      {"ppmtopcx -8bit", "ppmtopcx -8bit " + Quote(full), 8, 1},
      {"ppmtopcx 8 colours (planes)", "ppmtopcx " + Quote(c8), 1, 3},
      {"ppmtopcx -planes=4", "ppmtopcx -planes=4 " + Quote(c8), 1, 4},
      {"ppmtopcx -planes=2", "ppmtopcx -planes=2 " + Quote(c4), 1, 2},
      {"ppmtopcx -packed 4 bits", "ppmtopcx -packed " + Quote(c8), 4, 1},
      {"ppmtopcx -packed 2 bits", "ppmtopcx -packed " + Quote(c4), 2, 1},
      {"ppmtopcx bilevel", "ppmtopcx " + Quote(c2), 1, 1},
      {"ImageMagick 24-bit", im + Quote(full) + " pcx:-", 8, 3},
      {"ImageMagick palette", im + Quote(full) + " -type Palette pcx:-", 8, 1},
      {"ImageMagick two colours", im + Quote(c2) + " -type Bilevel pcx:-", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = dir / "x.pcx";
    ASSERT_EQ(RunCommand(c.cmd + " > " + Quote(f) + " 2>/dev/null"), 0);
    const TBytes bytes = ReadBytes(f);
    ASSERT_GT(bytes.size(), 128u);
    if (c.bpp > 0) {  // the layout ImageMagick chooses is its own affair
      EXPECT_EQ(bytes[3], c.bpp);
      EXPECT_EQ(bytes[65], c.planes);
    }
    auto d = Decode(kRead, bytes);
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_FALSE(d->status.HasWarning(zveTruncated));
    const TBytes rgb = RGBOf(*d->image);
    const TRGBImage np = NetpbmOutput("pcxtoppm " + Quote(f));
    ASSERT_TRUE(np.ok);
    EXPECT_EQ(FirstDifference(rgb, np.rgb), -1);
    const TRGBImage pil = PillowRGB(f);
    if (pil.ok) {  // Pillow reads only some of the layouts (not 2- and 4-bit packed ones)
      EXPECT_EQ(FirstDifference(rgb, pil.rgb), -1);
    }
  }
}

TEST(PcxOracle, ImageMagickDcxPages) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  const fs::path dir = ScratchDir();
  auto a = TestImage(11, 4, 1), b = TestImage(7, 9, 2), c = TestImage(5, 5, 3, 6);
  const fs::path pa = WritePPM(dir, "a.ppm", *a), pb = WritePPM(dir, "b.ppm", *b), pc = WritePPM(dir, "c.ppm", *c);
  const fs::path dcx = dir / "x.dcx";
  ASSERT_EQ(RunCommand("convert-im6.q16 " + Quote(pa) + " " + Quote(pb) + " " + Quote(pc) + " " + Quote(dcx)), 0);
  const TBytes f = ReadBytes(dcx);
  TZVMemoryStream s(f);
  ASSERT_EQ(DCXPageCount(s), 3);
  TZVBitmap* want[3] = {a.get(), b.get(), c.get()};
  for (int32_t i = 0; i < 3; ++i) {
    auto d = Decode(kReadDCX, f, false, [&](TIOParams& p) { p.SetImageIndex(i); });
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(RGBOf(*d->image), RGBOf(*want[i])) << i;
    EXPECT_EQ(d->params.ImageCount(), 3);
  }
  auto d = Decode(kReadDCX, f, false, [&](TIOParams& p) { p.SetImageIndex(3); });
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->params.ImageIndex(), 2);
}

// Every depth, RLE and raw, odd and even widths.
TEST(PcxOracle, WrittenFilesReadByPeers) {
  ZV_REQUIRE_PROGRAM("pcxtoppm");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  for (int32_t total : {1, 4, 8, 24}) {
    for (bool rle : {false, true}) {
      for (int32_t w : {13, 16}) {
        SCOPED_TRACE(std::to_string(total) + (rle ? " rle" : " raw") + " w=" + std::to_string(w));
        auto img = TestImage(w, 5, 7, total == 1 ? 2 : total == 4 ? 16 : total == 8 ? 150 : 0);
        TIOParams p;
        p.SetBitsPerSample(total == 24 ? 8 : total);
        p.SetSamplesPerPixel(total == 24 ? 3 : 1);
        p.SetPCX_Compression(rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
        const fs::path f = dir / "w.pcx";
        WriteBytes(f, Encode([](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) { return WritePCXStream(s, b, q, r); },
                             *img, p));
        auto ours = Decode(kRead, ReadBytes(f));
        ASSERT_TRUE(ours->ok);
        // The 1-bit file's header palette holds the image's two colours: a peer shows either
        // them or black and white (as our reader does).
        const TBytes colours = RGBOf(*img), bw = RGBOf(*ours->image);
        if (total != 1) {
          EXPECT_EQ(bw, colours);
        }
        auto same = [&](const TRGBImage& peer) {
          return FirstDifference(peer.rgb, colours) == -1 || FirstDifference(peer.rgb, bw) == -1;
        };
        // pcxtoppm and Pillow read no raw files (Pillow decodes every file as RLE).
        if (rle) {
          const TRGBImage np = NetpbmOutput("pcxtoppm " + Quote(f));
          ASSERT_TRUE(np.ok);
          EXPECT_TRUE(same(np));
        }
        // ImageMagick shows 1-bit PCX files inverted (also those of ppmtopcx, against pcxtoppm
        // and Pillow): it is no oracle for them.
        if (total != 1) {
          const TRGBImage magick = NetpbmOutput("convert-im6.q16 " + Quote(f) + " -depth 8 ppm:-");
          EXPECT_TRUE(magick.ok);
          EXPECT_TRUE(same(magick));
        }
        const TRGBImage pil = PillowRGB(f);
        if (total != 4 && rle) {  // Pillow reads no 4-bit files
          EXPECT_TRUE(pil.ok);
          EXPECT_TRUE(same(pil));
        }
      }
    }
  }
}

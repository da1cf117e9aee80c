// The PNM and WBMP codecs against netpbm and Pillow: what they write we read exactly, and what we
// write they accept and decode to the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/codecs/codec_test_util.h"
#include "io/codecs/pnm/pnm.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

const TReadFn kReadPXM = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadPXMStream(s, b, p, po, r);
};
const TWriteFn kWritePXM = [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
  return WritePXMStream(s, b, p, r);
};
const TReadFn kReadWBMP = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadWBMPStream(s, b, p, po, r);
};
const TWriteFn kWriteWBMP = [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
  return WriteWBMPStream(s, b, p, r);
};

// Pillow writes a noisy image of `mode` ("RGB", "L", "1") as `file`.
void PillowWrite(const fs::path& file, const std::string& mode, int w, int h) {
  const std::string cmd = "/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
                          "a = np.random.default_rng(5).integers(0, 256, (" + std::to_string(h) + ", " +
                          std::to_string(w) + ", 3), dtype=np.uint8); "
                          "Image.fromarray(a, 'RGB').convert('" + mode + "').save(sys.argv[1])\" " + Quote(file);
  ASSERT_EQ(RunCommand(cmd), 0) << cmd;
}

}  // namespace

// Files written by Pillow, and their plain forms from pnmtopnm -plain, read back exactly.
TEST(PnmOracle, PillowAndPlainFilesReadExactly) {
  ZV_REQUIRE_PYTHON("PIL numpy");
  ZV_REQUIRE_PROGRAM("pnmtopnm");
  const fs::path dir = ScratchDir();
  for (const auto& [mode, ext] : {std::pair{"RGB", "ppm"}, {"L", "pgm"}, {"1", "pbm"}}) {
    for (int w : {1, 37}) {
      SCOPED_TRACE(std::string(mode) + " width " + std::to_string(w));
      const fs::path raw = dir / ("a." + std::string(ext));
      PillowWrite(raw, mode, w, 7);
      const TRGBImage pil = PillowRGB(raw);
      ASSERT_TRUE(pil.ok);
      auto d = Decode(kReadPXM, ReadBytes(raw));
      ASSERT_TRUE(d->ok) << d->status.ErrorText();
      EXPECT_EQ(RGBOf(*d->image), pil.rgb);
      const fs::path plain = dir / ("plain." + std::string(ext));
      ASSERT_EQ(RunCommand("pnmtopnm -plain " + Quote(raw) + " > " + Quote(plain)), 0);
      auto p = Decode(kReadPXM, ReadBytes(plain));
      ASSERT_TRUE(p->ok) << p->status.ErrorText();
      EXPECT_EQ(RGBOf(*p->image), pil.rgb);
    }
  }
}

// Other maximum values made by netpbm's pamdepth, raw and plain: our 8-bit reading equals
// trunc(v / M * 255) of the samples netpbm wrote.
TEST(PnmOracle, NetpbmMaximumValues) {
  ZV_REQUIRE_PYTHON("PIL numpy");
  ZV_REQUIRE_PROGRAM("pamdepth");
  const fs::path dir = ScratchDir();
  const fs::path src = dir / "src.ppm";
  PillowWrite(src, "RGB", 11, 5);
  for (int M : {1, 2, 256, 1000, 65535}) {
    for (bool plain : {false, true}) {
      SCOPED_TRACE(std::to_string(M) + (plain ? " plain" : " raw"));
      const fs::path f = dir / "m.ppm";
      ASSERT_EQ(RunCommand("pamdepth " + std::to_string(M) + " " + Quote(src) + " | pnmtopnm" + (plain ? " -plain" : "") +
                           " > " + Quote(f) + " 2>/dev/null"),
                0);
      // The oracle: netpbm's own raw form of the same file, scaled by the test's parser.
      const TRGBImage expect = NetpbmOutput("pnmtopnm " + Quote(f));
      ASSERT_TRUE(expect.ok);
      auto d = Decode(kReadPXM, ReadBytes(f));
      ASSERT_TRUE(d->ok) << d->status.ErrorText();
      EXPECT_EQ(RGBOf(*d->image), expect.rgb);
    }
  }
}

// What the writer produces is a valid file to pamfile and pnmtopnm, and decodes in netpbm to our
// pixels.
TEST(PnmOracle, WrittenFilesAreValidForNetpbm) {
  ZV_REQUIRE_PROGRAM("pamfile");
  ZV_REQUIRE_PROGRAM("ppmtoppm");
  const fs::path dir = ScratchDir();
  auto img = TestImage(19, 6, 4);
  struct TCase {
    int32_t bps, spp;
    const char* pamfileSays;
  };
  for (const TCase& c : {TCase{1, 1, "PBM raw"}, TCase{8, 1, "PGM raw"}, TCase{8, 3, "PPM raw"}, TCase{16, 3, "PPM raw"}}) {
    SCOPED_TRACE(c.pamfileSays + std::to_string(c.bps));
    TIOParams p;
    p.SetBitsPerSample(c.bps);
    p.SetSamplesPerPixel(c.spp);
    p.PXM_Comments() = {"written by a test", "line\nbreak"};
    const fs::path f = dir / "w.pnm";
    WriteBytes(f, Encode(kWritePXM, *img, p));
    std::string info;
    ASSERT_EQ(RunCommand("pamfile " + Quote(f), &info), 0);
    EXPECT_NE(info.find(c.pamfileSays), std::string::npos) << info;
    EXPECT_NE(info.find("19 by 6"), std::string::npos) << info;
    auto ours = Decode(kReadPXM, ReadBytes(f));
    ASSERT_TRUE(ours->ok);
    const TRGBImage theirs = NetpbmOutput("pnmtopnm " + Quote(f) + " | ppmtoppm");
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(theirs.rgb, RGBOf(*ours->image));
    if (c.spp == 3) {
      EXPECT_EQ(theirs.rgb, RGBOf(*img));
    }
  }
}

TEST(PnmOracle, WbmpAgreesWithNetpbm) {
  ZV_REQUIRE_PROGRAM("pbmtowbmp");
  ZV_REQUIRE_PROGRAM("wbmptopbm");
  ZV_REQUIRE_PYTHON("PIL numpy");
  const fs::path dir = ScratchDir();
  for (int w : {13, 200}) {
    SCOPED_TRACE(w);
    const fs::path pbm = dir / "a.pbm";
    PillowWrite(pbm, "1", w, 9);
    const TRGBImage pil = PillowRGB(pbm);
    ASSERT_TRUE(pil.ok);
    // netpbm writes, we read.
    const fs::path wb = dir / "a.wbmp";
    ASSERT_EQ(RunCommand("pbmtowbmp " + Quote(pbm) + " > " + Quote(wb)), 0);
    auto d = Decode(kReadWBMP, ReadBytes(wb));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(RGBOf(*d->image), pil.rgb);
    // We write, netpbm reads.
    TIOParams p;
    const fs::path ours = dir / "ours.wbmp";
    WriteBytes(ours, Encode(kWriteWBMP, *d->image, p));
    EXPECT_EQ(ReadBytes(ours), ReadBytes(wb));
    const TRGBImage back = NetpbmOutput("wbmptopbm " + Quote(ours) + " | ppmtoppm");
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.rgb, pil.rgb);
  }
}

// The I/O controller's BMP operations end to end: files and streams through the installed codec,
// alpha into the image's channel, parameters-only reads, and saves that load back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/settings.h"
#include "io/codecs/bmp/bmp_fixtures.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Fixture that drives TZelvaroIO through the real BMP codec: SetUp registers the built-in formats
// first and installs the codec after them, and TearDown registers the built-in formats again once
// the test is done. Tests write their inputs with File() into the scratch directory and load them
// back by path.
class BmpController : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltInFormats();
    InstallBMPCodec();
    dir = ScratchDir();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned to a caller that opens it.
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  }
  fs::path dir;
};

// 3 x 2, 32 bits with varied alpha.
std::vector<uint8_t> AlphaFile() {
  TBmpSpec s;
  s.width = 3;
  s.height = 2;
  s.bitCount = 32;
  // 3780 pixels per metre * 0.0254 = 96.01, which the load test expects as 96 DPI.
  s.ppmX = s.ppmY = 3780;
  // Rows are given top first with each pixel as blue, green, red, alpha; StoreRows puts the bottom
  // row first to match the positive height. At 12 bytes a row needs no padding.
  s.pixels = StoreRows({{1, 2, 3, 0, 4, 5, 6, 60, 7, 8, 9, 255}, {10, 11, 12, 128, 13, 14, 15, 1, 16, 17, 18, 200}});
  return BuildBmp(s);
}

}  // namespace

TEST_F(BmpController, LoadsFilesAndStreamsWithAlpha) {
  const std::string name = File("a.bmp", AlphaFile());
  // 0 names the format, 1 detects it from the file, 2 reads from memory; all three must give the
  // same image and parameters, except for the file name.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TZelvaroIO io;
    bool ok = false;
    if (way == 0) {
      ok = io.LoadFromFileBMP(name);
    } else if (way == 1) {
      ok = io.LoadFromFileAuto(name);
    } else {
      TZVMemoryStream s{AlphaFile()};
      ok = io.LoadFromStreamBMP(s);
    }
    ASSERT_TRUE(ok);
    EXPECT_FALSE(io.Aborting());
    TZVBitmap* b = io.ZVBitmap();
    ASSERT_EQ(b->Width(), 3);
    EXPECT_EQ(b->PixelFormat(), zv24RGB);
    // The stored bytes 4, 5, 6, 60 become red 6, green 5, blue 4, with 60 going to the alpha
    // channel.
    EXPECT_EQ(b->Pixels_zv24RGB(1, 0), CreateRGB(6, 5, 4));
    ASSERT_NE(b->AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b->Alpha(1, 0), 60);
    EXPECT_EQ(b->Alpha(0, 1), 128);
    EXPECT_TRUE(io.Params().BMP_HandleTransparency());
    EXPECT_EQ(io.Params().FileType(), ftBMP);
    EXPECT_EQ(io.Params().DpiX(), 96);
    EXPECT_EQ(io.Params().Filename(), way == 2 ? std::string() : name);
  }
}

TEST_F(BmpController, BadFilesFailAndParametersOnlyLeavesTheImage) {
  std::vector<uint8_t> bad = AlphaFile();
  // Offset 28 is the 14-byte file header plus 14 bytes of info header: size, width, height (4
  // each) and planes (2).
  StoreU16LE(&bad[28], 40);  // bit count 40
  const std::string badName = File("bad.bmp", bad);
  TZelvaroIO io;
  EXPECT_FALSE(io.LoadFromFileBMP(badName));
  EXPECT_TRUE(io.Aborting());

  const std::string good = File("good.bmp", AlphaFile());
  // A 5 x 5 image differs in size from the 3 x 2 file, so a parameters-only read that touched the
  // pixels would show in the width. The same object has just aborted a load, so this also checks
  // that it can be used again.
  io.ZVBitmap()->Allocate(5, 5, clRed);
  ASSERT_TRUE(io.ParamsFromFile(good, ftBMP));
  EXPECT_EQ(io.Params().Width(), 3);
  EXPECT_EQ(io.Params().Height(), 2);
  EXPECT_EQ(io.Params().SamplesPerPixel(), 4);
  EXPECT_EQ(io.ZVBitmap()->Width(), 5);
  EXPECT_FALSE(io.ParamsFromFile(badName, ftBMP));
}

TEST_F(BmpController, SavesLoadBack) {
  TZelvaroIO io;
  TZVBitmap* b = io.ZVBitmap();
  ASSERT_TRUE(b->Allocate(9, 4, zv8p, 0.0));
  for (int i = 0; i < 256; ++i) b->SetPalette(i, CreateRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 9));
  // The largest value is 8 * 20 + 3 = 163, so nothing wraps. Neighbours in a row differ by 20, so
  // the RLE pass gets no repeated pixels.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) b->Scanline(y)[x] = static_cast<uint8_t>(x * 20 + y);
  const std::string before = b->GetHash();
  for (bool rle : {false, true}) {
    SCOPED_TRACE(rle);
    io.Params().SetBitsPerSample(8);
    io.Params().SetSamplesPerPixel(1);
    io.Params().SetBMP_Compression(rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
    const std::string name = (dir / (rle ? "rle.bmp" : "plain.bmp")).string();
    ASSERT_TRUE(io.SaveToFileBMP(name));
    EXPECT_EQ(io.Params().FileType(), ftBMP);
    TZelvaroIO again;
    // Without the native format the palette image would be converted on loading, and its hash
    // could not match the 8-bit original.
    again.SetNativePixelFormat(true);
    ASSERT_TRUE(again.LoadFromFileBMP(name));
    EXPECT_EQ(again.ZVBitmap()->GetHash(), before);
    EXPECT_EQ(again.Params().BMP_Compression(), rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
    // Through the generic save with the type from the extension.
    const std::string other = (dir / "other.bmp").string();
    ASSERT_TRUE(io.SaveToFile(other));
    TZelvaroIO third;
    third.SetNativePixelFormat(true);
    ASSERT_TRUE(third.LoadFromFileAuto(other));
    EXPECT_EQ(third.ZVBitmap()->GetHash(), before);
  }
  // A stream save leaves the stream at the end of the file it wrote.
  TZVMemoryStream s;
  // The parameters set in the last loop pass are still in place, so this save asks for RLE, whose
  // size depends on the data.
  ASSERT_TRUE(io.SaveToStreamBMP(s));
  EXPECT_EQ(s.Position(), s.Size());
  // The file size field follows the two signature bytes.
  EXPECT_EQ(LoadU32LE(s.Memory() + 2), static_cast<uint32_t>(s.Size()));
}

TEST_F(BmpController, SuiteFilesThroughDetection) {
  ZV_REQUIRE_CORPUS("bmpsuite");
  for (const char* f : {"g/pal8.bmp", "g/pal4rle.bmp", "g/rgb32bf.bmp", "g/pal1wb.bmp", "q/pal2.bmp"}) {
    SCOPED_TRACE(f);
    TZelvaroIO io;
    ASSERT_TRUE(io.LoadFromFileAuto((CorpusDir() / "bmpsuite" / f).string()));
    // A width of 127 leaves a partly used last byte in the 1-, 2- and 4-bit rows.
    EXPECT_EQ(io.ZVBitmap()->Width(), 127);
    EXPECT_EQ(io.Params().FileType(), ftBMP);
  }
  TZelvaroIO io;
  EXPECT_FALSE(io.LoadFromFileAuto((CorpusDir() / "bmpsuite/b/reallybig.bmp").string()));
  EXPECT_TRUE(io.Aborting());
}

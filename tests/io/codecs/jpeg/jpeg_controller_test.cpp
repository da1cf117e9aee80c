// The I/O controller's JPEG operations end to end: files (through the read-ahead buffer) and
// streams (with and without the stream header), detection, parameters-only reads and saves.
#include <gtest/gtest.h>

#include <filesystem>

#include "io/codecs/jpeg/jpeg_fixtures.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Drives TZelvaroIO from outside, with JPEG data that Sample encodes in memory. Each test starts
// with the built-in formats registered and the JPEG codec installed on top, in that order, and
// TearDown registers the built-in formats again. The tests load the same picture by different
// routes, then save it and load it back.
class JpegController : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltInFormats();
    InstallJPEGCodec();
    dir = ScratchDir();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
  fs::path dir;
};

std::vector<uint8_t> Sample(int32_t w, int32_t h) {
  TZVBitmap b;
  FillRGB(b, w, h, [](int32_t x, int32_t y) { return TRGB{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 128}; });
  TIOParams p;
  // A resolution of 200 is set so that the loads can show that the parameters travel with the
  // pixels.
  p.SetDpi(200);
  return WriteJpeg(b, p);
}

TEST_F(JpegController, LoadsFilesStreamsAndParameters) {
  const fs::path f = dir / "a.jpg";
  WriteBytes(f, Sample(40, 30));
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TZelvaroIO io;
    bool ok = false;
    if (way == 0) ok = io.LoadFromFileJpeg(f.string());
    if (way == 1) ok = io.LoadFromFileAuto(f.string());
    if (way == 2) {
      TZVMemoryStream s{ReadBytes(f)};
      ok = io.LoadFromStreamJpeg(s);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(io.ZVBitmap()->Width(), 40);
    EXPECT_EQ(io.Params().FileType(), ftJPEG);
    EXPECT_EQ(io.Params().DpiX(), 200);
  }
  TZelvaroIO io;
  // A 5 x 5 picture is put in first: the parameters-only read must report width 40 and leave this
  // bitmap alone.
  io.ZVBitmap()->Allocate(5, 5, clRed);
  ASSERT_TRUE(io.ParamsFromFile(f.string(), ftJPEG));
  EXPECT_EQ(io.Params().Width(), 40);
  EXPECT_EQ(io.ZVBitmap()->Width(), 5);
  // A start marker followed by a frame marker whose length of 2 means no content, so the signature
  // looks right but there is no image.
  WriteBytes(dir / "bad.jpg", {0xFF, 0xD8, 0xFF, 0xC3, 0, 2});
  EXPECT_FALSE(io.LoadFromFileJpeg((dir / "bad.jpg").string()));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(JpegController, SavesLoadBackAndStreamHeaders) {
  TZelvaroIO io;
  TZVMemoryStream in{Sample(24, 16)};
  ASSERT_TRUE(io.LoadFromStreamJpeg(in));
  const fs::path out = dir / "out.jpg";
  ASSERT_TRUE(io.SaveToFileJpeg(out.string()));
  TZelvaroIO again;
  ASSERT_TRUE(again.LoadFromFileAuto(out.string()));
  EXPECT_EQ(again.ZVBitmap()->Width(), 24);
  // Two images in one stream with headers: each read stops after its own image.
  io.SetStreamHeaders(true);
  TZVMemoryStream s;
  ASSERT_TRUE(io.SaveToStreamJpeg(s));
  ASSERT_TRUE(io.SaveToStreamJpeg(s));
  s.SetPosition(0);
  TZelvaroIO reader;
  ASSERT_TRUE(reader.LoadFromStreamJpeg(s));
  ASSERT_TRUE(reader.LoadFromStreamJpeg(s));
  // The second read ends exactly at the end of the stream, so neither read took too few or too
  // many bytes.
  EXPECT_EQ(s.Position(), s.Size());
}

}  // namespace

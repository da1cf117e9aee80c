// The I/O controller's GIF operations through the installed codec: composed frames by index, the
// frame count, parameters-only reads, raw loads, and saves that load back.
#include <gtest/gtest.h>

#include "io/codecs/gif/gif_fixtures.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// TRGB takes its values as blue, green, red, so {0, 0, 255} is red.
const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{0, 0, 255}, kGreen{0, 255, 0};

class GifController : public ::testing::Test {
 protected:
  // The built-in formats are registered before the GIF codec is installed; TearDown registers them
  // again, so later tests don't start from this fixture's setup.
  void SetUp() override {
    RegisterBuiltInFormats();
    InstallGIFCodec();
    dir = ScratchDir();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
  fs::path dir;
};

// Three 1x2 frames on a 3x2 screen, frame i filling column i with colour index i + 1 (white, red,
// green). Disposal 1 leaves each frame in place, so composed frame i covers columns 0 to i.
std::vector<uint8_t> Animation() {
  TGifBuilder g(3, 2, {kBlack, kWhite, kRed, kGreen}, 0);
  for (uint8_t i = 0; i < 3; ++i) {
    TGifFrame f;
    f.x = i;
    f.w = 1;
    f.h = 2;
    f.indices = {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)};
    f.gce = true;
    f.disposal = 1;
    // GIF delays count hundredths of a second: 10, 20 and 30 here, which the controller reports as
    // 100, 200 and 300.
    f.delay = 10 * (i + 1);
    g.Frame(f);
  }
  return g.Trailer();
}

}  // namespace

TEST_F(GifController, LoadsComposedFramesByIndex) {
  const fs::path name = dir / "anim.gif";
  WriteFileBytes(name, Animation());
  const std::vector<TRGB> colours = {kWhite, kRed, kGreen};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A fresh controller for each index, so no frame can build on a canvas left by the previous
    // pass.
    TZelvaroIO io;
    io.Params().SetImageIndex(i);
    // The result is the file's frame count, not the index loaded, hence 3 on every pass.
    EXPECT_EQ(io.LoadFromFileGIF(name.string()), 3);
    EXPECT_FALSE(io.Aborting());
    TZVBitmap* b = io.ZVBitmap();
    ASSERT_EQ(b->Width(), 3);
    ASSERT_EQ(b->Height(), 2);
    for (int32_t x = 0; x < 3; ++x) {
      // Columns right of i are still undrawn and transparent: for i = 1 the alphas are 255, 255,
      // 0.
      EXPECT_EQ(PixelRGBA(*b, x, 1).a, x <= i ? 255 : 0);
      if (x <= i) {
        EXPECT_EQ(b->Pixels(x, 1), colours[static_cast<size_t>(x)]);
      }
    }
    EXPECT_EQ(io.Params().FileType(), ftGIF);
    EXPECT_EQ(io.Params().GIF_ImageCount(), 3);
    EXPECT_EQ(io.Params().ImageDelayTime(), 100 * (i + 1));
  }
  // Through detection, and parameters only.
  TZelvaroIO io;
  EXPECT_TRUE(io.LoadFromFileAuto(name.string()));
  ASSERT_TRUE(io.ParamsFromFile(name.string(), ftGIF));
  EXPECT_EQ(io.Params().GIF_ImageCount(), 3);
  EXPECT_EQ(io.Params().Width(), 3);
}

TEST_F(GifController, RawLoadAndFailures) {
  const fs::path name = dir / "anim.gif";
  WriteFileBytes(name, Animation());
  TZelvaroIO io;
  io.Params().SetGIF_RAWLoad(true);
  io.Params().SetImageIndex(2);
  EXPECT_EQ(io.LoadFromFileGIF(name.string()), 3);
  // A raw load gives the stored 1-pixel-wide frame with its offset, not the 3-pixel screen.
  EXPECT_EQ(io.ZVBitmap()->Width(), 1);
  EXPECT_EQ(io.Params().GIF_XPos(), 2);
  // Valid indices are 0 to 2.
  io.Params().SetImageIndex(7);
  EXPECT_EQ(io.LoadFromFileGIF(name.string()), 0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.LastStatus().Failed());
  // A file cut inside its header.
  const fs::path cut = dir / "cut.gif";
  // The 13 bytes of signature and screen descriptor are complete; 0x2C then opens an image
  // descriptor with none of its fields.
  WriteFileBytes(cut, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C});
  // A new controller, since the first has already aborted.
  TZelvaroIO io2;
  EXPECT_EQ(io2.LoadFromFileGIF(cut.string()), 0);
  EXPECT_TRUE(io2.Aborting());
}

TEST_F(GifController, SavesThatLoadBack) {
  TZelvaroIO io;
  TZVBitmap* b = io.ZVBitmap();
  b->Allocate(5, 4, zv24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) b->SetPixels_zv24RGB(x, y, (x + y) % 2 ? kRed : kGreen);
  // Four bits allow 16 colours, so the two used here survive exactly.
  io.Params().SetBitsPerSample(4);
  const fs::path name = dir / "out.gif";
  ASSERT_TRUE(io.SaveToFileGIF(name.string()));
  TZelvaroIO back;
  EXPECT_EQ(back.LoadFromFileGIF(name.string()), 1);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(back.ZVBitmap()->Pixels(x, y), (x + y) % 2 ? kRed : kGreen);
  EXPECT_EQ(back.Params().BitsPerSample(), 4);
}

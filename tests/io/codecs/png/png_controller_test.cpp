// The I/O controller's PNG operations end to end: files and streams through the installed codec,
// the background colour handed in and taken back, parameters-only reads, failure reasons, and
// saves that load back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/settings.h"
#include "io/codecs/png/png_fixtures.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Loads and saves tiny PNGs through TZelvaroIO, checking pixels, parameters and status as a caller
// would see them. SetUp registers the formats, installs the PNG codec and sets the scratch
// directory, which has to happen before a test calls File. Sample supplies a 2 x 2 image whose
// samples count from 1 to 12, so a misplaced pixel or swapped channel is visible. Saves are read
// back by separate controller objects, so nothing left in the saving one can hide a loss.
class PngController : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltInFormats();
    InstallPNGCodec();
    dir = ScratchDir();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
  std::string File(const std::string& name, const TBytes& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  }
  fs::path dir;
};

// 2 x 2 RGB with a bKGD chunk (red 10, green 20, blue 30) and a text chunk.
TBytes Sample(bool withBackground) {
  TPngSpec s;
  s.width = 2;
  s.height = 2;
  s.rows = {TBytes{1, 2, 3, 4, 5, 6}, TBytes{7, 8, 9, 10, 11, 12}};
  // bKGD stores each RGB channel as a big-endian 16-bit value, hence the zero before each number.
  if (withBackground) s.before.push_back(Chunk("bKGD", TBytes{0, 10, 0, 20, 0, 30}));
  s.before.push_back(TextChunk("tEXt", "Title", "four pixels"));
  return BuildPng(s);
}

TEST_F(PngController, BackgroundGoesInAndComesBack) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    TZelvaroIO io;
    io.SetChangeBackground(change);
    // A colour that differs from the file's, so the check can tell whether the file's background
    // replaced it.
    io.SetBackground(0x00445566);
    TZVMemoryStream with{Sample(true)};
    ASSERT_TRUE(io.LoadFromStreamPNG(with));
    // Blue 30, green 20 and red 10 are 1E, 14 and 0A. The result is the same for both settings of
    // ChangeBackground.
    EXPECT_EQ(io.Background(), TColor{0x001E140A});  // 0x00BBGGRR
    TZVMemoryStream without{Sample(false)};
    ASSERT_TRUE(io.LoadFromStreamPNG(without));
    // The second file has no bKGD chunk, so the colour already in the controller must survive the
    // load.
    EXPECT_EQ(io.Background(), TColor{0x001E140A});
    EXPECT_EQ(io.Params().PNG_TextKeys(), (TZVStringList{"Title"}));
    EXPECT_EQ(io.Params().FileType(), ftPNG);
  }
}

TEST_F(PngController, FilesStreamsAndDetection) {
  const std::string name = File("a.png", Sample(true));
  const std::string misnamed = File("b.bmp", Sample(true));
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    TZelvaroIO io;
    bool ok = false;
    if (way == 0) ok = io.LoadFromFilePNG(name);
    if (way == 1) ok = io.LoadFromFileAuto(name);
    if (way == 2) ok = io.LoadFromFileAuto(misnamed);  // the content wins over the extension
    if (way == 3) {
      TZVMemoryStream s{Sample(true)};
      ok = io.LoadFromStream(s, ftUnknown);
    }
    ASSERT_TRUE(ok) << io.LastStatus().ErrorText();
    TZVBitmap* b = io.ZVBitmap();
    ASSERT_TRUE(b->IsSize(2, 2, zv24RGB));
    // The last pixel of the second row is 10, 11, 12; testing red and blue catches a swapped
    // channel order.
    EXPECT_EQ(b->Pixels(1, 1).r, 10);
    EXPECT_EQ(b->Pixels(1, 1).b, 12);
    EXPECT_EQ(io.Params().FileType(), ftPNG);
  }
  TZelvaroIO io;
  // A fresh controller, so the size and text can only come from this parameters-only read.
  ASSERT_TRUE(io.ParamsFromFile(name, ftUnknown));
  EXPECT_EQ(io.Params().Width(), 2);
  EXPECT_EQ(io.Params().PNG_Chunks(), (TZVStringList{"Title=four pixels"}));
}

TEST_F(PngController, FailureReasons) {
  const TBytes full = Sample(true);
  // The last 30 bytes are the 12-byte IEND chunk, the 4-byte CRC of IDAT and 14 bytes of its
  // compressed data.
  const TBytes cut(full.begin(), full.end() - 30);  // into the image data
  TBytes bad = Sample(true);
  // Damages the second signature byte, so the data is no longer recognised as PNG.
  bad[1] = 'X';
  TZelvaroIO io;
  TZVMemoryStream truncated{cut};
  // Cut image data still counts as a successful load and is reported as a warning; a wrong
  // signature fails and aborts.
  EXPECT_TRUE(io.LoadFromStreamPNG(truncated));
  EXPECT_TRUE(io.LastStatus().HasWarning(zveTruncated));
  TZVMemoryStream notPng{bad};
  EXPECT_FALSE(io.LoadFromStreamPNG(notPng));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastStatus().Error.Code, zveBadSignature);
}

TEST_F(PngController, SaveAndLoadBack) {
  TZelvaroIO io;
  TZVBitmap* b = io.ZVBitmap();
  b->Allocate(5, 4, zv24RGB);
  // The largest values are 4 * 40 = 160 and 3 * 60 = 180, so each fits a byte and every pixel is
  // different.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) b->SetPixels_zv24RGB(x, y, TRGB{static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 60), 7});
  io.Params().SetPNG_Interlaced(true);
  // Keys and values are parallel lists: the entry at one position belongs to the entry at the same
  // position in the other.
  io.Params().PNG_TextKeys() = {"Software"};
  io.Params().PNG_TextValues() = {"zelvaro"};
  const std::string name = (dir / "out.png").string();
  ASSERT_TRUE(io.SaveToFilePNG(name));
  TZVMemoryStream mem;
  ASSERT_TRUE(io.SaveToStreamPNG(mem));

  TZelvaroIO back;
  ASSERT_TRUE(back.LoadFromFile(name, ftUnknown));
  ASSERT_TRUE(back.ZVBitmap()->IsSize(5, 4, zv24RGB));
  // Compares 15 bytes a row, five pixels of three bytes, and so leaves out any padding at the end
  // of a scanline.
  for (int32_t y = 0; y < 4; ++y)
    ASSERT_EQ(std::memcmp(back.ZVBitmap()->Scanline(y), b->Scanline(y), 15), 0);
  EXPECT_TRUE(back.Params().PNG_Interlaced());
  EXPECT_EQ(back.Params().PNG_TextValues(), (TZVStringList{"zelvaro"}));
  // The load has to begin at the first byte of the PNG, so the stream is rewound after the save.
  mem.SetPosition(0);
  TZelvaroIO back2;
  ASSERT_TRUE(back2.LoadFromStreamPNG(mem));
  EXPECT_TRUE(back2.ZVBitmap()->IsSize(5, 4, zv24RGB));
}

}  // namespace

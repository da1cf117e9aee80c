// Why a load failed reaches the controller's LastStatus: a truncated file loads with a warning,
// an unsupported variant, a format without a codec, a missing file, unknown data and a broken
// stream header each give their own reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "io/zelvaroio.h"
#include "support/paths.h"
#include "support/reason_files.h"

using namespace zelvaro;

namespace {

class ZelvaroIOReasons : public ::testing::Test {
 protected:
  TZVBitmap image;
  TZelvaroIO io{&image};
  std::filesystem::path dir = test::ScratchDir();
  test::TReasonFiles files = test::MakeReasonFiles(dir);
};

}  // namespace

TEST_F(ZelvaroIOReasons, TruncatedFileLoadsItsRowsWithAWarning) {
  ASSERT_TRUE(io.LoadFromFileAuto(files.truncated));
  const TZVCodecStatus status = io.LastStatus();
  EXPECT_FALSE(status.Failed());
  EXPECT_TRUE(status.HasWarning(zveTruncated));
  EXPECT_EQ(status.WarningText(), "truncated data: 2 of 4 rows");
  ASSERT_EQ(image.Width(), 4);
  // The rows the file holds (the bottom ones, stored first) and black where it ends.
  EXPECT_EQ(image.Pixels_zv24RGB(0, 3), (TRGB{50, 100, 200}));
  EXPECT_EQ(image.Pixels_zv24RGB(3, 2), (TRGB{50, 100, 200}));
  EXPECT_EQ(image.Pixels_zv24RGB(0, 1), (TRGB{0, 0, 0}));
  EXPECT_EQ(image.Pixels_zv24RGB(3, 0), (TRGB{0, 0, 0}));
}

TEST_F(ZelvaroIOReasons, EveryFailureHasItsOwnReason) {
  const std::string unknown = (dir / "noise.dat").string();
  test::WriteBytes(unknown, std::vector<uint8_t>(64, 0x55));
  struct {
    std::string file;
    TZVCodecError code;
    std::string text;
  } cases[] = {
      {files.unsupported, zveUnsupported, "unsupported variant: JPEG compression"},
      {files.noCodec, zveNoCodec, "no codec for this format: Photoshop PSD"},
      {files.missing, zveIO, "No such file or directory"},
      {unknown, zveUnknownFormat, "unknown file format"},
      {dir.string(), zveIO, "Is a directory"},
  };
  std::set<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_FALSE(io.LoadFromFileAuto(c.file));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastStatus().Error.Code, c.code);
    EXPECT_EQ(io.LastStatus().ErrorText(), c.text);
    texts.insert(io.LastStatus().ErrorText());
  }
  EXPECT_EQ(texts.size(), std::size(cases));
  // The next load starts with a clean status.
  ASSERT_TRUE(io.LoadFromFileAuto(files.truncated));
  EXPECT_FALSE(io.LastStatus().Failed());
}

TEST_F(ZelvaroIOReasons, UnreadableFileGivesTheSystemsReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::filesystem::permissions(files.truncated, std::filesystem::perms::none);
  EXPECT_FALSE(io.LoadFromFileAuto(files.truncated));
  EXPECT_EQ(io.LastStatus().ErrorText(), "Permission denied");
}

TEST_F(ZelvaroIOReasons, PerFormatOperationsKeepTheOpenFailure) {
  // A per-format operation reports an open failure as an exception; the reason is kept too.
  EXPECT_ANY_THROW(io.LoadFromFileBMP(files.missing));
  EXPECT_EQ(io.LastStatus().Error.Code, zveIO);
  EXPECT_EQ(io.LastStatus().ErrorText(), "No such file or directory");
}

TEST_F(ZelvaroIOReasons, StreamsAndSaves) {
  TZVMemoryStream noise(std::vector<uint8_t>(40, 0x11));
  EXPECT_FALSE(io.LoadFromStream(noise));
  EXPECT_EQ(io.LastStatus().Error.Code, zveUnknownFormat);
  // Saving in a format without a writer in this build.
  ASSERT_TRUE(image.Allocate(2, 2, zv24RGB, 0.0));
  TZVMemoryStream out;
  EXPECT_FALSE(io.SaveToStream(out, ftPSD));
  EXPECT_EQ(io.LastStatus().Error.Code, zveNoCodec);
  EXPECT_FALSE(io.SaveToStream(out, ftCUR));  // no writer at all for cursors
  EXPECT_EQ(io.LastStatus().Error.Code, zveNoCodec);
}

TEST_F(ZelvaroIOReasons, ParametersOnlyReadsKeepTheReasonToo) {
  EXPECT_FALSE(io.ParamsFromFile(files.missing, ftUnknown));
  EXPECT_EQ(io.LastStatus().ErrorText(), "No such file or directory");
  EXPECT_FALSE(io.ParamsFromFile(files.unsupported, ftUnknown));
  EXPECT_EQ(io.LastStatus().ErrorText(), "unsupported variant: JPEG compression");
  EXPECT_TRUE(io.ParamsFromFile(files.truncated, ftUnknown));
  EXPECT_FALSE(io.LastStatus().Failed());
  EXPECT_EQ(io.Params().Width(), 4);
}

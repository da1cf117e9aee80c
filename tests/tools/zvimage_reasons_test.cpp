// zvimage tells why a file cannot be read, from the controller's status: four files, four
// reasons; a truncated file is an error unless --allow-truncated, which writes the partial
// picture; `formats` lists what this build really reads and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/stream.h"
#include "support/paths.h"
#include "support/reason_files.h"
#include "tools/zvimage/zvimage.h"

namespace zelvaro {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Text(TZVMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

Result Zv(const std::vector<std::string>& args) {
  TZVMemoryStream in, out, err;
  TZVImageConsole console;
  console.In = &in;
  console.Out = &out;
  console.Err = &err;
  Result r;
  r.status = ZVImageMain(args, console);
  r.out = Text(out);
  r.err = Text(err);
  return r;
}

class ZVImageReasons : public ::testing::Test {
 protected:
  std::filesystem::path dir = test::ScratchDir();
  test::TReasonFiles files = test::MakeReasonFiles(dir);
  std::string out = (dir / "out.pam").string();
};

TEST_F(ZVImageReasons, FourFilesFourReasons) {
  const struct {
    std::string file, reason;
  } cases[] = {
      {files.truncated, "truncated data"},
      {files.unsupported, "unsupported variant: JPEG compression"},
      {files.noCodec, "no codec for this format: Photoshop PSD"},
      {files.missing, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const Result r = Zv({"decode", c.file, "-o", out});
    EXPECT_EQ(r.status, kZVImageExitFailed) << c.file;
    EXPECT_EQ(r.err, "zvimage: cannot read " + c.file + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(out)) << c.file;  // nothing written
  }
}

TEST_F(ZVImageReasons, AllowTruncatedWritesThePartialPicture) {
  const Result r = Zv({"decode", "--allow-truncated", files.truncated, "-o", "-"});
  EXPECT_EQ(r.status, kZVImageExitOK);
  EXPECT_EQ(r.err, "");
  const std::string header = "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  ASSERT_EQ(r.out.size(), header.size() + 4 * 4 * 3);
  EXPECT_EQ(r.out.substr(0, header.size()), header);
  // The top two rows are black (the file ends before them), the bottom two hold the colour.
  const std::string pixels = r.out.substr(header.size());
  EXPECT_EQ(pixels.substr(0, 24), std::string(24, '\0'));
  for (size_t i = 24; i < pixels.size(); i += 3) EXPECT_EQ(pixels.substr(i, 3), "\xC8\x64\x32");
  // info reads it too with the option, and refuses it without.
  EXPECT_EQ(Zv({"info", files.truncated}).status, kZVImageExitFailed);
  EXPECT_EQ(Zv({"info", "--allow-truncated", files.truncated}).status, kZVImageExitOK);
}

TEST_F(ZVImageReasons, FormatsListWhatThisBuildReadsAndWrites) {
  const Result r = Zv({"formats", "--json"});
  EXPECT_EQ(r.status, kZVImageExitOK);
  EXPECT_NE(r.out.find("\"format\":\"Windows Bitmap\",\"extensions\":[\"bmp\",\"dib\",\"rle\"],\"read\":true,\"write\":true"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"format\":\"Photoshop PSD\",\"extensions\":[\"psd\",\"psb\"],\"read\":false,\"write\":false"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace zelvaro

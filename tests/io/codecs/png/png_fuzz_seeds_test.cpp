// A short replay of the PNG fuzz targets' seeds and saved crash inputs (fuzz/seeds/png*,
// fuzz/crashes/png*) through the reader and the pre-scan, with the targets' option byte and
// invariants: a read fails with a reason or gives an image of the size in the parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "io/codecs/png/png_fixtures.h"
#include "io/codecs/png/png_metadata.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

std::vector<TBytes> Inputs(const std::string& target) {
  std::vector<TBytes> out;
  for (const char* kind : {"seeds", "crashes"}) {
    const fs::path dir = SourceDir() / "fuzz" / kind / target;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

TEST(PngFuzzSeeds, Reader) {
  InstallPNGCodec();
  const auto inputs = Inputs("png");
  EXPECT_GE(inputs.size(), 5u);
  for (const TBytes& in : inputs) {
    if (in.empty()) continue;
    const uint8_t opt = in[0];
    TZVBitmap b;
    if (opt & 4) b.SetMinFileSize(0);
    TIOParams p;
    p.SetNativePixelFormat(opt & 1);
    const TPngRead r = ReadPng(TBytes(in.begin() + 1, in.end()), b, p, opt & 2, (opt & 8) ? 5 : 0);
    EXPECT_EQ(r.aborted, r.status.Failed());
    if ((opt & 2) || r.aborted) continue;
    EXPECT_EQ(b.Width(), p.Width());
    EXPECT_EQ(b.Height(), p.Height());
    TIOParams out;
    out.SetPNG_Interlaced(opt & 16);
    EXPECT_FALSE(WritePng(b, out).aborted);
  }
}

TEST(PngFuzzSeeds, PreScan) {
  const auto inputs = Inputs("png_prescan");
  EXPECT_GE(inputs.size(), 3u);
  for (const TBytes& in : inputs) {
    if (in.empty()) continue;
    TBytes bytes;
    if (in[0] & 1) bytes = Signature();
    bytes.insert(bytes.end(), in.begin() + 1, in.end());
    TZVMemoryStream s(bytes);
    TIOParams p;
    ReadPNGMetadata(s, p);
    EXPECT_EQ(s.Position(), 0);
  }
}

}  // namespace

// Detection over the conformance corpus: every readable TIFF, PNG, BMP and GIF there is
// recognised by its content; the files that are bad on purpose are examined without harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/detect.h"
#include "io/registry.h"
#include "support/paths.h"

using namespace zelvaro;
namespace fs = std::filesystem;

namespace {

// Detects every file below `sub` whose extension is one of `exts` (lower case, with dot) and
// counts those whose name passes `expectIt`; each of those must detect as `type`.
template <typename Pred>
int CheckTree(const std::string& sub, std::initializer_list<const char*> exts, TIOFileType type, Pred expectIt) {
  RegisterBuiltInFormats();
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(zelvaro::test::CorpusDir() / sub)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = AsciiLowerCase(entry.path().extension().string());
    bool wanted = false;
    for (const char* e : exts) wanted = wanted || ext == e;
    if (!wanted) continue;
    const TIOFileType got = DetectFileType(entry.path().string(), dmContentOnly);
    if (!expectIt(entry.path().filename().string())) continue;
    EXPECT_EQ(got, type) << entry.path();
    ++checked;
  }
  return checked;
}

}  // namespace

TEST(DetectCorpus, TIFFFiles) {
  ZV_REQUIRE_CORPUS("tiff");
  EXPECT_GT(CheckTree("tiff", {".tif", ".tiff"}, ftTIFF, [](const std::string&) { return true; }), 50);
}

TEST(DetectCorpus, PNGSuite) {
  ZV_REQUIRE_CORPUS("pngsuite/png");
  // Files starting with "x" are corrupt on purpose (some in their signature).
  EXPECT_GT(CheckTree("pngsuite/png", {".png"}, ftPNG, [](const std::string& n) { return n[0] != 'x'; }), 100);
}

TEST(DetectCorpus, BMPSuite) {
  ZV_REQUIRE_CORPUS("bmpsuite/g");
  EXPECT_GT(CheckTree("bmpsuite/g", {".bmp"}, ftBMP, [](const std::string&) { return true; }), 20);
  // The questionable and bad files are examined; only their detection must not fail.
  if (fs::exists(zelvaro::test::CorpusDir() / "bmpsuite/b"))
    CheckTree("bmpsuite/b", {".bmp"}, ftBMP, [](const std::string&) { return false; });
}

TEST(DetectCorpus, GIFSuite) {
  ZV_REQUIRE_CORPUS("gifsuite");
  EXPECT_GT(CheckTree("gifsuite", {".gif"}, ftGIF, [](const std::string&) { return true; }), 20);
}

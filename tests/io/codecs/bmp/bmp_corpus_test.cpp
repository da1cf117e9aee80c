// The BMP reader over the conformance suite: every "good" file decodes, every "questionable"
// and "bad" file decodes or fails cleanly, without a large allocation. Pixel comparisons with
// Pillow are in bmp_oracle_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "io/codecs/bmp/bmp_fixtures.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> SuiteFiles(const char* sub) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir() / "bmpsuite" / sub))
    if (e.path().extension() == ".bmp") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

constexpr size_t kLargeAllocation = 64u << 20;

// Reads the file both ways (converted and native); returns true when the converted read succeeded.
bool ReadBothWays(const fs::path& path, bool expectOk) {
  const std::vector<uint8_t> file = ReadFile(path);
  bool converted = false;
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : "converted");
    TRecordingHeap heap;
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(native);
    auto r = ReadBmp(file, b, p);
    EXPECT_NE(r.ok, r.aborted);
    EXPECT_LT(heap.largest, kLargeAllocation);
    if (expectOk) {
      EXPECT_TRUE(r.ok);
      EXPECT_FALSE(b.IsEmpty());
    }
    if (r.ok) {
      EXPECT_EQ(b.Width(), p.Width());
      EXPECT_EQ(b.Height(), p.Height());
    }
    if (!native) converted = r.ok;
    // Parameters only never allocates.
    TZVBitmap untouched;
    TBmpReadOptions o;
    o.paramsOnly = true;
    heap.largest = 0;
    auto q = ReadBmp(file, untouched, p, o);
    EXPECT_NE(q.ok, q.aborted);
    EXPECT_EQ(heap.largest, 0u);
    EXPECT_TRUE(untouched.IsEmpty());
  }
  return converted;
}

}  // namespace

TEST(BmpCorpus, GoodFilesDecode) {
  ZV_REQUIRE_CORPUS("bmpsuite");
  const auto files = SuiteFiles("g");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    ReadBothWays(f, /*expectOk=*/true);
  }
}

TEST(BmpCorpus, QuestionableFilesDecodeOrFailCleanly) {
  ZV_REQUIRE_CORPUS("bmpsuite");
  // What the reader supports among them: 2-bit files, short or odd headers, bit-field layouts
  // of every width, alpha, palette quirks, RLE cut short or with skipped pixels.
  const std::set<std::string> decoded = {
      "pal1p1.bmp",        "pal2.bmp",           "pal2color.bmp",     "pal4rlecut.bmp",     "pal4rletrns.bmp",
      "pal8offs.bmp",      "pal8os2-hs.bmp",     "pal8os2-sz.bmp",    "pal8os2sp.bmp",      "pal8os2v2-16.bmp",
      "pal8os2v2-40sz.bmp", "pal8os2v2-sz.bmp",  "pal8os2v2.bmp",     "pal8oversizepal.bmp", "pal8rlecut.bmp",
      "pal8rletrns.bmp",   "rgb16-231.bmp",      "rgb16-3103.bmp",    "rgb16faketrns.bmp",  "rgb24largepal.bmp",
      "rgb24lprof.bmp",    "rgb24prof.bmp",      "rgb24prof2.bmp",    "rgb32-111110.bmp",   "rgb32-7187.bmp",
      "rgb32-xbgr.bmp",    "rgb32fakealpha.bmp", "rgb32h52.bmp",      "rgba16-1924.bmp",    "rgba16-4444.bmp",
      "rgba16-5551.bmp",   "rgba32-1.bmp",       "rgba32-1010102.bmp", "rgba32-2.bmp",      "rgba32-61754.bmp",
      "rgba32-81284.bmp",  "rgba32h56.bmp"};
  // Not decoded (clean failure): OS/2 Huffman, embedded JPEG and PNG, OS/2 RLE24, alpha bit
  // fields of Windows CE (compression 6), 64 bits per pixel.
  const std::set<std::string> refused = {"pal1huffmsb.bmp", "rgb24jpeg.bmp", "rgb24png.bmp", "rgb24rle24.bmp",
                                         "rgba32abf.bmp", "rgba64.bmp"};
  const auto files = SuiteFiles("q");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    const bool ok = ReadBothWays(f, false);
    if (decoded.count(name)) {
      EXPECT_TRUE(ok);
    }
    if (refused.count(name)) {
      EXPECT_FALSE(ok);
    }
    if (name == "shortfile.bmp") {
      TZVBitmap b;
      TIOParams p;
      const TBmpRead r = ReadBmp(ReadFile(f), b, p);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.status.HasWarning(zveTruncated));
    }
  }
}

TEST(BmpCorpus, BadFilesFailCleanlyOrDecodeWhatTheyCan) {
  ZV_REQUIRE_CORPUS("bmpsuite");
  // Sizes the file cannot back fail before any allocation; a file that merely ends early gives
  // the rows it holds with a truncation warning.
  const std::set<std::string> refused = {"badbitcount.bmp", "badwidth.bmp", "reallybig.bmp"};
  const auto files = SuiteFiles("b");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    const bool ok = ReadBothWays(f, false);
    if (refused.count(name)) {
      EXPECT_FALSE(ok);
    }
    if (name == "shortfile.bmp") {
      TZVBitmap b;
      TIOParams p;
      const TBmpRead r = ReadBmp(ReadFile(f), b, p);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.status.HasWarning(zveTruncated));
    }
  }
}

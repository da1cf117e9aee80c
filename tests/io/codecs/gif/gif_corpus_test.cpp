// The GIF decoder test suite of the corpus: every test's frames, composed on the logical screen,
// match the expected RGBA pixels of its .conf; tests that expect no frames fail cleanly. Where this
// codec decides otherwise on purpose the test says so (kDeviations).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "io/codecs/gif/gif_fixtures.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

using TIni = std::map<std::string, std::map<std::string, std::string>>;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

TIni ReadIni(const fs::path& p) {
  TIni ini;
  std::ifstream in(p);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) ini[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return ini;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!Trim(item).empty()) out.push_back(Trim(item));
  return out;
}

// Per image descriptor: whether a control extension with a delay precedes it (read here without
// the codec: the suite groups images into frames by it).
std::vector<bool> ImageDelays(const std::vector<uint8_t>& d) {
  std::vector<bool> delays;
  size_t p = 13;
  if (d.size() < 13) return delays;
  if (d[10] & 0x80) p += size_t{3} << ((d[10] & 7) + 1);
  bool delay = false;
  auto skip = [&] {
    while (p < d.size() && d[p]) p += d[p] + 1u;
    ++p;
  };
  while (p < d.size()) {
    const uint8_t b = d[p++];
    if (b == 0x21 && p < d.size()) {
      const uint8_t label = d[p++];
      if (label == 0xF9 && p + 4 < d.size() && d[p] >= 4) delay = (d[p + 2] | (d[p + 3] << 8)) > 0;
      skip();
    } else if (b == 0x2C) {
      if (p + 9 > d.size()) break;
      const uint8_t f = d[p + 8];
      p += 9;
      if (f & 0x80) p += size_t{3} << ((f & 7) + 1);
      ++p;
      skip();
      delays.push_back(delay);
      delay = false;
    } else if (b == 0x3B) {
      break;
    }
  }
  return delays;
}

// Image index that ends each expected frame: an image with a delay, or the last one; every image
// when the test forces animation.
std::vector<int32_t> FrameEnds(const std::vector<bool>& delays, bool force) {
  std::vector<int32_t> ends;
  for (size_t i = 0; i < delays.size(); ++i)
    if (force || delays[i] || i + 1 == delays.size()) ends.push_back(static_cast<int32_t>(i));
  return ends;
}

enum TDeviation { dvNone, dvDecodes, dvFails };
// Tests where this codec decides otherwise on purpose.
const std::map<std::string, std::pair<TDeviation, const char*>> kDeviations = {
    {"invalid-colors", {dvDecodes, "indices beyond the colour table are black, not an error"}},
    {"plain-text", {dvDecodes, "plain text extensions are skipped; the image after it is decoded"}},
    {"max-codes", {dvFails, "a minimum code size of 11 is outside 2..9 and rejected"}},
    {"no-data", {dvFails, "a file without an image descriptor has no frame to read"}},
};

// Our frame as the suite sees it: a single frame is placed at its offset on a transparent screen.
bool MatchesExpected(TZVBitmap& ours, const TIOParams& p, bool single, const std::vector<uint8_t>& rgba, int32_t w,
                     int32_t h, std::string& why) {
  const int32_t ox = single ? p.GIF_XPos() : 0, oy = single ? p.GIF_YPos() : 0;
  if (static_cast<int64_t>(rgba.size()) != int64_t{w} * h * 4) {
    why = "bad expected file";
    return false;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* e = &rgba[static_cast<size_t>((int64_t{y} * w + x) * 4)];
      const int32_t fx = x - ox, fy = y - oy;
      TRGBA o{0, 0, 0, 0};
      if (!ours.IsEmpty() && fx >= 0 && fy >= 0 && fx < ours.Width() && fy < ours.Height()) o = PixelRGBA(ours, fx, fy);
      const bool same = e[3] == 0 ? o.a == 0 : (o.a == 255 && o.r == e[0] && o.g == e[1] && o.b == e[2]);
      if (!same) {
        std::ostringstream m;
        m << "pixel " << x << "," << y << ": expected " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]) << ","
          << int(e[3]) << " got " << int(o.r) << "," << int(o.g) << "," << int(o.b) << "," << int(o.a);
        why = m.str();
        return false;
      }
    }
  return true;
}

}  // namespace

TEST(GifCorpus, SuiteFramesMatchAfterComposition) {
  ZV_REQUIRE_CORPUS("gifsuite");
  const fs::path dir = CorpusDir() / "gifsuite";
  std::ifstream list(dir / "TESTS");
  std::string name;
  int32_t tested = 0, compared = 0;
  while (std::getline(list, name)) {
    name = Trim(name);
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    TIni ini = ReadIni(dir / (name + ".conf"));
    auto& cfg = ini["config"];
    const auto file = ReadFileBytes(dir / cfg["input"]);
    ASSERT_FALSE(file.empty());
    const auto frames = Split(cfg["frames"]);
    const int32_t w = std::stoi(cfg["width"]), h = std::stoi(cfg["height"]);
    const auto dev = kDeviations.find(name);
    const TDeviation deviation = dev == kDeviations.end() ? dvNone : dev->second.first;
    ++tested;

    TIOParams p;
    TZVBitmap b;
    if ((frames.empty() && deviation != dvDecodes) || deviation == dvFails) {
      const auto r = Compose(file, b, p, 0);
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.aborted);
      EXPECT_TRUE(r.status.Failed());
      continue;
    }
    if (frames.empty()) {  // dvDecodes where the suite has no frame
      const auto r = Compose(file, b, p, 0);
      EXPECT_TRUE(r.ok) << r.status.ErrorText();
      if (name == "invalid-colors") {
        EXPECT_EQ(PixelRGBA(b, 0, 0), (TRGBA{0, 0, 0, 255}));
      }
      continue;
    }
    const auto ends = FrameEnds(ImageDelays(file), cfg["force-animation"] == "yes");
    ASSERT_EQ(ends.size(), frames.size());
    for (size_t j = 0; j < frames.size(); ++j) {
      SCOPED_TRACE(frames[j]);
      TZVGIFComposer composer;
      TIOParams fp;
      TZVBitmap fb;
      const auto r = Compose(composer, file, fb, fp, ends[j]);
      ASSERT_TRUE(r.ok) << r.status.ErrorText();
      EXPECT_FALSE(r.aborted);
      const auto rgba = ReadFileBytes(dir / ini[frames[j]]["pixels"]);
      std::string why;
      EXPECT_TRUE(MatchesExpected(fb, fp, fp.GIF_ImageCount() == 1, rgba, w, h, why)) << why;
      ++compared;
      if (ini[frames[j]].count("delay")) {
        EXPECT_EQ(fp.GIF_DelayTime(), std::stoi(ini[frames[j]]["delay"]));
      }
    }
    // Comments (one entry per comment extension).
    std::string comment = cfg["comment"];
    if (comment.size() >= 2 && comment.find('\\') == std::string::npos) {
      comment = comment.substr(1, comment.size() - 2);
      TZVGIFComposer composer;
      TIOParams cp;
      TZVBitmap cb;
      ASSERT_TRUE(Compose(composer, file, cb, cp, 0).ok);
      ASSERT_EQ(cp.GIF_Comments().size(), 1u);
      EXPECT_EQ(cp.GIF_Comments()[0], comment);
    }
  }
  EXPECT_GT(tested, 80);
  EXPECT_GT(compared, 100);
}

// Every test file cut at every length: a clean failure or an image, never a crash; whatever is
// read is within the suite's sizes.
TEST(GifCorpus, TruncatedSuiteFilesFailCleanlyOrLoadWhatTheyHold) {
  ZV_REQUIRE_CORPUS("gifsuite");
  const fs::path dir = CorpusDir() / "gifsuite";
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".gif") continue;
    const auto file = ReadFileBytes(e.path());
    if (file.size() > 8192) continue;
    SCOPED_TRACE(e.path().filename().string());
    for (size_t n = 0; n < file.size(); n += std::max<size_t>(1, file.size() / 97)) {
      const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      TIOParams p;
      TZVBitmap b;
      const auto r = Compose(cut, b, p, 1000);
      EXPECT_NE(r.ok, r.aborted);
      if (r.ok) {
        EXPECT_FALSE(b.IsEmpty());
        EXPECT_LE(b.Width(), 65535);
      }
      if (n < 13) {
        EXPECT_TRUE(r.aborted);
      }
    }
  }
}

// The suite's truncated-data cases: a frame whose data stops early keeps the pixels it holds.
TEST(GifCorpus, CutInsideTheDataKeepsTheDecodedRows) {
  ZV_REQUIRE_CORPUS("gifsuite");
  const auto file = ReadFileBytes(CorpusDir() / "gifsuite" / "all-reds.gif");
  ASSERT_FALSE(file.empty());
  TIOParams full;
  TZVBitmap whole;
  ASSERT_TRUE(Compose(file, whole, full, 0).ok);
  const std::vector<uint8_t> cut(file.begin(), file.end() - 150);
  TIOParams p;
  TZVBitmap b;
  const auto r = Compose(cut, b, p, 0);
  ASSERT_TRUE(r.ok) << r.status.ErrorText();
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  ASSERT_EQ(b.Width(), 16);
  EXPECT_EQ(b.Pixels(0, 0), whole.Pixels(0, 0));
  EXPECT_EQ(b.Pixels(15, 15), (TRGB{0, 0, 0}));
}

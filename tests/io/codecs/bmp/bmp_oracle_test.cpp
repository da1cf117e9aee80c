// The BMP codec against Pillow: the conformance suite decodes to Pillow's pixels, and Pillow
// reads every file the writer produces to the pixels that were written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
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

// Pillow's decoding of a file: RGBA pixels and whether Pillow sees transparency.
struct TPillowImage {
  int32_t width = 0, height = 0;
  bool alpha = false;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Runs Pillow over the files, dumping into `dir`; the result holds the files Pillow could read.
std::map<std::string, TPillowImage> PillowDecode(const std::vector<fs::path>& files, const fs::path& dir) {
  const fs::path script = dir / "dump.py";
  std::ofstream(script) << R"(import os, sys
from PIL import Image
out = sys.argv[1]
for f in sys.argv[2:]:
    try:
        im = Image.open(f)
        im.load()
    except Exception:
        continue
    alpha = im.mode in ('RGBA', 'LA', 'PA') or 'transparency' in im.info
    rgba = im.convert('RGBA')
    with open(os.path.join(out, os.path.basename(f) + '.rgba'), 'wb') as o:
        o.write(rgba.size[0].to_bytes(4, 'little') + rgba.size[1].to_bytes(4, 'little'))
        o.write(bytes([1 if alpha else 0]) + rgba.tobytes())
)";
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "'";
  for (const fs::path& f : files) cmd += " '" + f.string() + "'";
  std::string out;
  EXPECT_EQ(RunCommand(cmd + " 2>&1", &out), 0) << out;
  std::map<std::string, TPillowImage> result;
  for (const fs::path& f : files) {
    const fs::path dump = dir / (f.filename().string() + ".rgba");
    if (!fs::exists(dump)) continue;
    const std::vector<uint8_t> d = ReadFile(dump);
    TPillowImage im;
    im.width = static_cast<int32_t>(LoadU32LE(d.data()));
    im.height = static_cast<int32_t>(LoadU32LE(d.data() + 4));
    im.alpha = d[8] != 0;
    im.rgba.assign(d.begin() + 9, d.end());
    EXPECT_EQ(im.rgba.size(), static_cast<size_t>(im.width) * im.height * 4);
    result[f.filename().string()] = std::move(im);
  }
  return result;
}

std::vector<fs::path> SuiteFiles(const char* sub) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir() / "bmpsuite" / sub))
    if (e.path().extension() == ".bmp") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Widths of the red, green and blue masks of a 16-bit file (5-5-5 without bit fields).
void MaskWidths16(const std::vector<uint8_t>& file, int32_t widths[3]) {
  uint32_t masks[3] = {0x7C00, 0x3E0, 0x1F};
  if (LoadU32LE(&file[30]) == 3)
    for (int i = 0; i < 3; ++i) masks[i] = LoadU32LE(&file[54 + 4 * i]);  // after or inside the header
  for (int i = 0; i < 3; ++i) widths[i] = std::popcount(masks[i]);
}

// Compares our decoding (converted to RGB, alpha in the returned mask) with Pillow's. For 16-bit
// files the channels are compared at the file's own precision: Pillow scales an n-bit value v to
// v * 255 / (2^n - 1), this reader shifts it up (low bits zero).
void ExpectSamePixels(const std::vector<uint8_t>& file, const TPillowImage& want, bool compareAlpha) {
  TZVBitmap b;
  TIOParams p;
  auto r = ReadBmp(file, b, p);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(b.Width(), want.width);
  ASSERT_EQ(b.Height(), want.height);
  const bool sixteen = p.BitsPerSample() == 5;
  int32_t widths[3] = {8, 8, 8};
  if (sixteen) MaskWidths16(file, widths);
  int32_t mismatches = 0;
  for (int32_t y = 0; y < b.Height() && mismatches < 5; ++y) {
    for (int32_t x = 0; x < b.Width() && mismatches < 5; ++x) {
      const TRGB c = b.Pixels(x, y);
      const uint8_t ours[3] = {c.r, c.g, c.b};
      const uint8_t* theirs = want.At(x, y);
      for (int i = 0; i < 3; ++i) {
        bool same = ours[i] == theirs[i];
        if (sixteen && widths[i] < 8) {
          const int32_t maxv = (1 << widths[i]) - 1;
          const int32_t source = (theirs[i] * maxv + 127) / 255;
          same = ours[i] == (source << (8 - widths[i]));
        }
        if (!same) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << i << ": ours " << int(ours[i]) << ", Pillow "
                        << int(theirs[i]);
          ++mismatches;
        }
      }
      if (compareAlpha) {
        const int32_t a = r.mask ? r.mask->GetPixel(x, y) : 255;
        if (a != theirs[3]) {
          ADD_FAILURE() << "alpha " << x << "," << y << ": ours " << a << ", Pillow " << int(theirs[3]);
          ++mismatches;
        }
      }
    }
  }
}

}  // namespace

TEST(BmpOracle, GoodFilesDecodeToPillowsPixels) {
  ZV_REQUIRE_CORPUS("bmpsuite");
  ZV_REQUIRE_PYTHON("PIL");
  const auto files = SuiteFiles("g");
  const auto pillow = PillowDecode(files, ScratchDir());
  ASSERT_FALSE(pillow.empty());
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    // Pillow does not read rgb32bf.bmp (8-bit channels in an unusual order) and misreads the
    // literal runs of RLE4 data; the suite documents them as the pictures of rgb24.bmp and pal4.bmp.
    const std::map<std::string, std::string> substitutes = {{"rgb32bf.bmp", "rgb24.bmp"}, {"pal4rle.bmp", "pal4.bmp"}};
    const auto sub = substitutes.find(name);
    const auto it = pillow.find(sub != substitutes.end() ? sub->second : name);
    ASSERT_NE(it, pillow.end());
    ExpectSamePixels(ReadFile(f), it->second, /*compareAlpha=*/true);
  }
}

TEST(BmpOracle, QuestionableFilesThatBothReadAgree) {
  ZV_REQUIRE_CORPUS("bmpsuite");
  ZV_REQUIRE_PYTHON("PIL");
  const auto files = SuiteFiles("q");
  const fs::path dir = ScratchDir();
  auto pillow = PillowDecode(files, dir);
  const auto good = PillowDecode({CorpusDir() / "bmpsuite/g/rgb24.bmp"}, dir);
  ASSERT_EQ(good.size(), 1u);
  // Pillow refuses the 52-byte header; the suite documents the picture as rgb24.bmp's.
  pillow.emplace("rgb32h52.bmp", good.begin()->second);
  // Pixels these files leave undefined: RLE data that skips pixels or ends early (Pillow shows
  // palette entry 0 there, this reader black).
  const std::set<std::string> undefined = {"pal4rletrns.bmp", "pal8rletrns.bmp", "pal4rlecut.bmp", "pal8rlecut.bmp"};
  // 32-bit files without bit fields whose fourth byte is not zero: Pillow ignores it, this reader
  // takes it as alpha (the convention of 32-bit icons), so alpha is compared only where Pillow
  // sees transparency.
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    const auto it = pillow.find(name);
    if (it == pillow.end() || undefined.count(name)) continue;
    TZVBitmap b;
    TIOParams p;
    const std::vector<uint8_t> file = ReadFile(f);
    if (!ReadBmp(file, b, p).ok) {
      ADD_FAILURE() << "Pillow reads it, this reader does not";
      continue;
    }
    ExpectSamePixels(file, it->second, it->second.alpha);
  }
}

TEST(BmpOracle, PillowReadsWhatTheWriterWrites) {
  ZV_REQUIRE_PYTHON("PIL");
  struct TDepth {
    const char* name;
    TZVPixelFormat format;
    int32_t bps, spp;
  };
  const TDepth depths[] = {{"1", zv1g, 1, 1}, {"4", zv8p, 4, 1}, {"8", zv8p, 8, 1}, {"24", zv24RGB, 8, 3}, {"32", zv24RGB, 8, 4}};
  const TIOBMPVersion versions[] = {ioBMP_BMOS2V1, ioBMP_BM3, ioBMP_BMOS2V2};
  const fs::path dir = ScratchDir();
  std::vector<fs::path> written;
  std::map<std::string, std::unique_ptr<TZVBitmap>> images;
  for (const TDepth& d : depths) {
    for (TIOBMPVersion v : versions) {
      for (TIOBMPCompression c : {ioBMP_UNCOMPRESSED, ioBMP_RLE}) {
        auto img = std::make_unique<TZVBitmap>(37, 11, d.format, 0.0);
        // Runs of every length between stretches of noise, so that RLE uses both of its modes.
        std::mt19937 rng(static_cast<uint32_t>(d.bps * 31 + v * 7 + c));
        for (int32_t y = 0; y < 11; ++y) {
          uint8_t* r = img->Scanline(y);
          for (int32_t i = 0; i < img->RowLen(); ++i)
            r[i] = static_cast<uint8_t>((i > 0 && rng() % 3 == 0 ? r[i - 1] : rng()) % (d.bps == 4 ? 16 : 256));
        }
        if (d.format == zv8p)
          for (int i = 0; i < 256; ++i) img->SetPalette(i, CreateRGB(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)));
        if (d.bps == 8 && d.spp == 4)
          for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < 37; ++x) img->AlphaChannel()->Scanline(y)[x] = static_cast<uint8_t>(x * 7);
        TIOParams p;
        p.SetBitsPerSample(d.bps);
        p.SetSamplesPerPixel(d.spp);
        p.SetBMP_Version(v);
        p.SetBMP_Compression(c);
        TZVMemoryStream s;
        TZVAbortFlag abort{false};
        TProgressRec rec;
        InitProgressNoEvent(&abort, true, rec);
        ASSERT_TRUE(WriteBMPStream(s, *img, p, d.spp == 4, rec));
        const std::string name = std::string("d") + d.name + "_v" + std::to_string(v) + "_c" + std::to_string(c) + ".bmp";
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(s.Memory()), s.Size());
        written.push_back(dir / name);
        images[name] = std::move(img);
      }
    }
  }
  auto pillow = PillowDecode(written, dir);
  for (const auto& [name, img] : images) {
    SCOPED_TRACE(name);
    const auto it = pillow.find(name);
    ASSERT_NE(it, pillow.end()) << "Pillow cannot read it";
    ASSERT_EQ(it->second.width, img->Width());
    ASSERT_EQ(it->second.height, img->Height());
    if (name.rfind("d4_", 0) == 0 && name.find("_c1") != std::string::npos && name.find("_v2_") == std::string::npos) {
      // RLE4: Pillow reads the file but misplaces the pixels of literal runs (it does the same with
      // the suite's pal4rle.bmp). ImageMagick decodes RLE4 correctly, but reads the colour table
      // of the 64-byte OS/2 header with 3-byte entries, so only the 40-byte file goes to it; the
      // 64-byte one is covered by the round trip through this reader.
      if (name.find("_v1_") == std::string::npos || !HaveProgram("convert-im6.q16")) continue;
      const fs::path raw = dir / (name + ".im.rgba");
      std::string out;
      ASSERT_EQ(RunCommand("convert-im6.q16 '" + (dir / name).string() + "' -depth 8 'rgba:" + raw.string() + "' 2>&1", &out), 0) << out;
      it->second.rgba = ReadFile(raw);
      ASSERT_EQ(it->second.rgba.size(), static_cast<size_t>(img->Width()) * img->Height() * 4);
    }
    int32_t bad = 0;
    for (int32_t y = 0; y < img->Height() && bad < 5; ++y)
      for (int32_t x = 0; x < img->Width() && bad < 5; ++x) {
        const TRGB c = img->Pixels(x, y);
        const uint8_t* t = it->second.At(x, y);
        if (t[0] != c.r || t[1] != c.g || t[2] != c.b) {
          ADD_FAILURE() << x << "," << y << ": written " << int(c.r) << "," << int(c.g) << "," << int(c.b)
                        << " Pillow " << int(t[0]) << "," << int(t[1]) << "," << int(t[2]);
          ++bad;
        }
      }
  }
}

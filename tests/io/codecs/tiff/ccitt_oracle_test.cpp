// Fax-coded TIFF pages (compressions 2, 3 and 4) against libtiff: a matrix of files made at test
// time by tiffcp (g3, g3:2d, g3:2d:fill, g4) and Pillow (tiff_ccitt), in both fill orders, both
// photometric senses and several widths, each compared bit for bit with our read of libtiff's
// uncompressed copy (tiffcp -c none); the fax files of the corpus; a bit-flip pass.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/codecs/tiff/ccitt.h"
#include "support/paths.h"
#include "tiff_builder.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace zelvaro {
bool ZVCCITTTablesConsistent();
}

namespace {

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A busy bilevel page: rows that mostly follow the previous row with edges moved by up to three
// pixels (vertical modes), fresh rows of short and long runs (make-up codes, runs longer than
// 2560), all-white and all-black rows.
std::vector<uint8_t> BusyPage(int32_t w, int32_t h) {
  const int32_t rb = (w + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(rb) * h, 0);
  uint32_t s = 12345u + static_cast<uint32_t>(w);
  auto rnd = [&s](uint32_t n) {
    s = s * 1103515245u + 12345u;
    return (s >> 8) % n;
  };
  std::vector<int32_t> edges;  // changing elements of the previous row
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t kind = rnd(10);
    std::vector<int32_t> e;
    if (y == 3) {
      e = {};  // all white
    } else if (y == 4) {
      e = {0};  // all black
    } else if (kind < 6 && !edges.empty()) {
      int32_t last = -1;
      for (int32_t x : edges) {
        int32_t v = x + static_cast<int32_t>(rnd(7)) - 3;
        v = std::clamp(v, last + 1, w);
        if (v >= w) break;
        e.push_back(v);
        last = v;
      }
    } else {
      int32_t x = static_cast<int32_t>(rnd(3));
      while (x < w) {
        e.push_back(x);
        const uint32_t r = rnd(20);
        x += r < 12 ? 1 + static_cast<int32_t>(rnd(12)) : r < 18 ? 20 + static_cast<int32_t>(rnd(200))
                                                                  : 1700 + static_cast<int32_t>(rnd(1500));
      }
    }
    uint8_t* row = bits.data() + static_cast<size_t>(rb) * y;
    for (size_t k = 0; k < e.size(); k += 2) {
      const int32_t to = k + 1 < e.size() ? e[k + 1] : w;
      for (int32_t x = e[k]; x < to; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    edges = e;
  }
  return bits;
}

struct TBits {
  bool ok = false;
  std::string why;
  int32_t w = 0, h = 0;
  TZVPixelFormat format = zv24RGB;
  std::vector<uint8_t> rows;  // packed rows, bits beyond the width cleared
};

TBits Decode(const std::vector<uint8_t>& file) {
  TBits r;
  TZVBitmap b;
  TIOParams p;
  const TTiffRead t = ReadTiffImage(file, b, p);
  r.ok = t.ok;
  r.why = t.status.ErrorText();
  if (!t.ok || b.IsEmpty()) return r;
  r.w = b.Width();
  r.h = b.Height();
  r.format = b.PixelFormat();
  if (r.format != zv1g) return r;
  const int32_t rb = (r.w + 7) / 8;
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* s = b.Scanline(y);
    std::vector<uint8_t> row(s, s + rb);
    if (r.w % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - r.w % 8));
    r.rows.insert(r.rows.end(), row.begin(), row.end());
  }
  return r;
}

TBits DecodeFile(const fs::path& f) { return Decode(ReadFile(f)); }

}  // namespace

TEST(Ccitt, CodeTablesHaveNoOverlaps) { EXPECT_TRUE(ZVCCITTTablesConsistent()); }

TEST(Ccitt, DecoderEndsOnGarbageWithoutHanging) {
  // All zeros, all ones and a repeating pattern, each scheme: rows end, no reads past the data.
  const std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(64, 0), std::vector<uint8_t>(64, 0xFF),
                                                    std::vector<uint8_t>(64, 0x5A), {}};
  for (const auto& in : inputs)
    for (auto scheme : {TZVCCITTDecoder::ccittMH, TZVCCITTDecoder::ccittG3, TZVCCITTDecoder::ccittG4})
      for (bool twoD : {false, true}) {
        std::vector<uint8_t> data(in);
        data.resize(in.size() + 16, 0);
        TZVCCITTDecoder d;
        ASSERT_TRUE(d.Start(data.data(), static_cast<int64_t>(in.size()), scheme, 100, twoD));
        std::vector<uint8_t> out(13 * 1000);
        const int64_t got = d.Read(out.data(), static_cast<int64_t>(out.size()));
        EXPECT_LE(got, static_cast<int64_t>(out.size()));
        EXPECT_EQ(got % 13, 0);
      }
}

TEST(CcittOracle, MatrixAgainstLibtiff) {
  ZV_REQUIRE_PROGRAM("tiffcp");
  const fs::path dir = ScratchDir();
  const bool pillow = HavePython("PIL");
  const int32_t widths[] = {1, 7, 1728, 2480, 5000};
  const char* codings[] = {"g3", "g3:2d", "g3:2d:fill", "g4", "pillow"};
  int compared = 0;
  for (int32_t w : widths) {
    const int32_t h = w >= 1728 ? 24 : 40;
    const std::vector<uint8_t> page = BusyPage(w, h);
    for (int photometric : {0, 1}) {
      const fs::path src = dir / ("src-" + std::to_string(w) + "-" + std::to_string(photometric) + ".tif");
      WriteFile(src, One(BasicPage(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1, 1,
                                   static_cast<uint16_t>(photometric), {page})));
      const TBits base = DecodeFile(src);
      ASSERT_TRUE(base.ok) << base.why;
      for (const char* c : codings) {
        for (const char* fill : {"msb2lsb", "lsb2msb"}) {
          const std::string name = std::to_string(w) + "-" + std::to_string(photometric) + "-" + c + "-" + fill;
          SCOPED_TRACE(name);
          const fs::path coded = dir / (name + ".tif");
          const fs::path plain = dir / (name + "-none.tif");
          std::string cmd;
          if (std::string(c) == "pillow") {
            if (!pillow) continue;
            // Pillow writes modified Huffman (compression 2); the fill order comes from tiffcp.
            const fs::path tmp = dir / (name + "-pil.tif");
            cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + src.string() + "').save('" +
                  tmp.string() + "', compression='tiff_ccitt')\" && tiffcp -f " + fill + " " + Quote(tmp) + " " +
                  Quote(coded);
          } else {
            cmd = std::string("tiffcp -r 7 -f ") + fill + " -c " + c + " " + Quote(src) + " " + Quote(coded);
          }
          ASSERT_EQ(RunCommand(cmd + " 2>&1"), 0) << cmd;
          ASSERT_EQ(RunCommand("tiffcp -c none " + Quote(coded) + " " + Quote(plain) + " 2>&1"), 0);
          const TBits ours = DecodeFile(coded);
          const TBits lib = DecodeFile(plain);
          ASSERT_TRUE(ours.ok) << ours.why;
          ASSERT_TRUE(lib.ok) << lib.why;
          EXPECT_EQ(ours.format, zv1g);
          EXPECT_EQ(ours.w, w);
          EXPECT_EQ(ours.h, h);
          EXPECT_TRUE(ours.rows == lib.rows);
          // tiffcp keeps the pixels: ours of the coded file equal ours of the source (the
          // photometric sense is applied alike whatever the compression).
          if (std::string(c) != "pillow") {
            EXPECT_TRUE(ours.rows == base.rows);
          }
          ++compared;
        }
      }
    }
  }
  EXPECT_GE(compared, 80);
}

TEST(CcittOracle, CorpusFaxFiles) {
  ZV_REQUIRE_CORPUS("tiff/libtiffpic");
  ZV_REQUIRE_PROGRAM("tiffcp");
  const fs::path dir = ScratchDir();
  for (const char* f : {"fax2d.tif", "g3test.tif"}) {
    SCOPED_TRACE(f);
    const fs::path in = CorpusDir() / "tiff/libtiffpic" / f;
    const fs::path plain = dir / (std::string(f) + "-none.tif");
    ASSERT_EQ(RunCommand("tiffcp -c none " + Quote(in) + " " + Quote(plain) + " 2>&1"), 0);
    const TBits ours = DecodeFile(in);
    const TBits lib = DecodeFile(plain);
    ASSERT_TRUE(ours.ok) << ours.why;
    ASSERT_TRUE(lib.ok) << lib.why;
    EXPECT_EQ(ours.w, lib.w);
    EXPECT_EQ(ours.h, lib.h);
    EXPECT_TRUE(ours.rows == lib.rows);
  }
}

TEST(CcittOracle, BitFlipsKeepTheRowCount) {
  ZV_REQUIRE_PROGRAM("tiffcp");
  const fs::path dir = ScratchDir();
  const int32_t w = 1728, h = 32;
  const fs::path src = dir / "src.tif";
  WriteFile(src, One(BasicPage(w, h, 1, 1, 0, {BusyPage(w, h)})));
  for (const char* c : {"g3", "g3:2d", "g4"}) {
    SCOPED_TRACE(c);
    const fs::path coded = dir / (std::string("f-") + c + ".tif");
    ASSERT_EQ(RunCommand(std::string("tiffcp -c ") + c + " " + Quote(src) + " " + Quote(coded) + " 2>&1"), 0);
    const std::vector<uint8_t> file = ReadFile(coded);
    // The strip data sits between the header and the IFD that tiffcp writes after it.
    uint32_t ifd = 0;
    std::memcpy(&ifd, file.data() + 4, 4);
    const size_t from = 8, to = std::min<size_t>(ifd, file.size());
    ASSERT_GT(to, from + 16);
    uint32_t s = 99;
    for (int k = 0; k < 200; ++k) {
      std::vector<uint8_t> bad = file;
      for (int j = 0; j < 1 + k % 4; ++j) {
        s = s * 1664525u + 1013904223u;
        const size_t at = from + (s >> 8) % (to - from);
        bad[at] ^= static_cast<uint8_t>(1u << (s >> 28) % 8);
      }
      const TBits r = Decode(bad);
      ASSERT_TRUE(r.ok) << r.why;
      EXPECT_EQ(r.w, w);
      EXPECT_EQ(r.h, h);
    }
  }
}

// Old-style JPEG with a complete interchange stream (smallliz.tif): decoded, against libtiff's
// RGBA reading within the tolerance of two JPEG decoders' upsampling. The page that keeps its
// tables in tags only (zackthecat.tif) fails cleanly.
TEST(CcittOracle, CorpusOldStyleJPEG) {
  ZV_REQUIRE_CORPUS("tiff/libtiffpic");
  ZV_REQUIRE_PROGRAM("tiff2rgba");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  {
    const fs::path in = CorpusDir() / "tiff/libtiffpic/smallliz.tif";
    TZVBitmap b;
    TIOParams p;
    const TTiffRead t = ReadTiffImage(ReadFile(in), b, p);
    ASSERT_TRUE(t.ok) << t.status.ErrorText();
    ASSERT_EQ(b.Width(), 160);
    ASSERT_EQ(b.Height(), 160);
    const fs::path rgba = dir / "liz.tif", raw = dir / "liz.rgb";
    ASSERT_EQ(RunCommand("tiff2rgba " + Quote(in) + " " + Quote(rgba) + " 2>&1"), 0);
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"from PIL import Image; open('" + raw.string() +
                         "','wb').write(Image.open('" + rgba.string() + "').convert('RGB').tobytes())\""),
              0);
    const std::vector<uint8_t> ref = ReadFile(raw);
    ASSERT_EQ(ref.size(), size_t{160} * 160 * 3);
    int64_t sum = 0;
    int worst = 0;
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 160; ++x) {
        const TRGB c = b.Pixels(x, y);
        const uint8_t* q = ref.data() + (static_cast<size_t>(y) * 160 + x) * 3;
        for (int k = 0; k < 3; ++k) {
          const int d = std::abs(int(k == 0 ? c.r : k == 1 ? c.g : c.b) - int(q[k]));
          sum += d;
          worst = std::max(worst, d);
        }
      }
    EXPECT_LT(static_cast<double>(sum) / (160.0 * 160 * 3), 3.0);
    EXPECT_LE(worst, 64);
  }
  {
    TZVBitmap b;
    TIOParams p;
    const TTiffRead t = ReadTiffImage(ReadFile(CorpusDir() / "tiff/libtiffpic/zackthecat.tif"), b, p);
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(t.status.ErrorText().empty());
  }
}

// The GIF codec against independent peers: Pillow (reading the corpus' GIFs, and reading what the
// writer and the frame editors produce), ImageMagick's -coalesce (composition of disposal sequences
// with transparency and frames partly off the screen) and netpbm's giftopnm.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "io/codecs/gif/gif_fixtures.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

const char* kPython = "/usr/bin/python3";
const char* kConvert = "convert-im6.q16";

// The single quotes keep spaces and shell characters in a path literal, so a path must not hold a
// single quote itself.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// What the Pillow script reports about one GIF. The value -1 in loop and transparency means the
// report had no such key, which differs from a loop count or index of 0.
struct TPillow {
  bool ok = false;
  int32_t width = 0, height = 0, frames = 0, loop = -1, transparency = -1;
  std::string mode;
  // The palette is a flat run of red, green, blue bytes, three for each entry, and indices holds
  // one byte for each pixel.
  std::vector<uint8_t> comment, palette, indices;
  std::vector<std::vector<uint8_t>> rgba;
};

// Turns pairs of hex digits into bytes, so "0aff" gives 10 and 255. A single digit left over at
// the end is dropped, and text that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& h) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

// The script leaves its results beside the GIF, as <stem>-pil.txt, .p and .<frame>.rgba, so the
// GIF must sit in a directory that can be written to. When the script fails, ok stays false and
// the buffers stay empty; callers must check ok before they index rgba[0].
TPillow RunPillow(const fs::path& gif) {
  TPillow r;
  const fs::path out = gif.parent_path() / (gif.stem().string() + "-pil");
  const fs::path script = SourceDir() / "tests/io/codecs/gif/gif_pillow.py";
  if (RunCommand(std::string(kPython) + " " + Quote(script) + " " + Quote(gif) + " " + Quote(out) + " 2>&1") != 0) return r;
  std::ifstream in(out.string() + ".txt");
  std::string key;
  // The report is a list of keys, each followed by its value. A key not listed here is passed
  // over, and its value is then read as if it were a key and passed over as well.
  while (in >> key) {
    if (key == "size") in >> r.width >> r.height;
    else if (key == "mode") in >> r.mode;
    else if (key == "frames") in >> r.frames;
    else if (key == "loop") in >> r.loop;
    else if (key == "transparency") in >> r.transparency;
    else if (key == "comment" || key == "palette") {
      std::string hex;
      in >> hex;
      (key == "comment" ? r.comment : r.palette) = FromHex(hex);
    }
  }
  // There is one index file for the whole GIF but one RGBA file for each frame, which is why the
  // frame count must be known by now.
  r.indices = ReadFileBytes(out.string() + ".p");
  for (int32_t i = 0; i < r.frames; ++i) r.rgba.push_back(ReadFileBytes(out.string() + "." + std::to_string(i) + ".rgba"));
  r.ok = r.frames > 0;
  return r;
}

// Netpbm images (P4, P5, P6, and PAM with RGB or RGB_ALPHA) as RGBA, several in one file.
struct TPnm {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Reads images one after another until the next bytes do not start with 'P'. The position p is
// shared with the two helpers below, so the order of the calls is the order of the fields in the
// file.
std::vector<TPnm> ReadPnms(const std::vector<uint8_t>& d) {
  std::vector<TPnm> out;
  size_t p = 0;
  // A '#' starts a comment that runs to the end of its line; the newline itself is then skipped as
  // ordinary space.
  auto skipSpace = [&] {
    while (p < d.size()) {
      if (d[p] == '#') {
        while (p < d.size() && d[p] != '\n') ++p;
      } else if (std::isspace(d[p])) {
        ++p;
      } else {
        break;
      }
    }
  };
  // Leaves p on the byte after the last digit, and gives 0 when there is no digit.
  auto number = [&] {
    skipSpace();
    int32_t v = 0;
    while (p < d.size() && std::isdigit(d[p])) v = v * 10 + (d[p++] - '0');
    return v;
  };
  while (p + 2 < d.size() && d[p] == 'P') {
    const char kind = static_cast<char>(d[p + 1]);
    p += 2;
    TPnm img;
    int32_t depth = 3, maxval = 255;
    // A PAM header is lines of a key and a value in free order, closed by ENDHDR. The test on p
    // also ends the loop when the data stops before that line.
    if (kind == '7') {
      std::string line;
      for (;;) {
        line.clear();
        while (p < d.size() && d[p] != '\n') line += static_cast<char>(d[p++]);
        // Steps over the newline, so after ENDHDR p is at the first pixel byte.
        ++p;
        std::istringstream ls(line);
        std::string k;
        ls >> k;
        if (k == "WIDTH") ls >> img.width;
        else if (k == "HEIGHT") ls >> img.height;
        else if (k == "DEPTH") ls >> depth;
        else if (k == "MAXVAL") ls >> maxval;
        else if (k == "ENDHDR" || p >= d.size()) break;
      }
    } else {
      img.width = number();
      img.height = number();
      // A P4 header has no maximum value; asking for one would eat the start of the bitmap.
      if (kind != '4') maxval = number();
      // Exactly one space byte separates the header from the pixels. Skipping all space here would
      // lose pixel bytes that happen to have the value of a space or newline.
      ++p;
      depth = kind == '5' ? 1 : 3;
    }
    (void)maxval;
    const size_t n = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
    img.rgba.resize(n * 4);
    if (kind == '4') {
      // P4 rows are padded to whole bytes: 61 pixels take (61 + 7) / 8 = 8 bytes.
      const size_t rowBytes = (static_cast<size_t>(img.width) + 7) / 8;
      for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
          // The leftmost pixel is the highest bit and a set bit is black. Pixel 9, for example, is
          // in byte 1, shifted down by 6.
          const bool black = (d[p + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
          uint8_t* q = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
          q[0] = q[1] = q[2] = black ? 0 : 255;
          q[3] = 255;
        }
      p += rowBytes * img.height;
    } else {
      // Samples are copied as single bytes without scaling by maxval. Grey is repeated into all
      // three colours, and without a fourth channel the pixel is opaque.
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &d[p + i * depth];
        uint8_t* q = &img.rgba[i * 4];
        q[0] = s[0];
        q[1] = depth >= 3 ? s[1] : s[0];
        q[2] = depth >= 3 ? s[2] : s[0];
        q[3] = depth == 4 ? s[3] : 255;
      }
      p += n * depth;
    }
    out.push_back(std::move(img));
    while (p < d.size() && std::isspace(d[p])) ++p;
  }
  return out;
}

// Ours as RGBA of the given size (a single frame placed at its offset); alpha 0 outside.
std::vector<uint8_t> OursRGBA(TZVBitmap& b, const TIOParams& p, bool single, int32_t w, int32_t h) {
  // The buffer starts as all zeros, so whatever the bitmap does not cover is already transparent.
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4, 0);
  // A composed picture starts at the screen's corner, whereas a single frame has to be moved to
  // its own offset to line up with the peer's canvas.
  const int32_t ox = single ? p.GIF_XPos() : 0, oy = single ? p.GIF_YPos() : 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t fx = x - ox, fy = y - oy;
      if (fx < 0 || fy < 0 || fx >= b.Width() || fy >= b.Height()) continue;
      const TRGBA c = PixelRGBA(b, fx, fy);
      uint8_t* q = &v[(static_cast<size_t>(y) * w + x) * 4];
      q[0] = c.r;
      q[1] = c.g;
      q[2] = c.b;
      q[3] = c.a;
    }
  return v;
}

// Equal where the peer is opaque; transparent where it is transparent (the colour under a
// transparent pixel is not compared).
std::string CompareRGBA(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& peer, int32_t w) {
  // The loop indexes both buffers by the size of the first, so they have to be equally long.
  if (ours.size() != peer.size()) return "sizes differ: " + std::to_string(ours.size()) + " vs " + std::to_string(peer.size());
  for (size_t i = 0; i < ours.size(); i += 4) {
    // With a transparent peer pixel only our alpha counts; otherwise alpha and all three colours
    // must match.
    const bool same = peer[i + 3] == 0 ? ours[i + 3] == 0
                                       : (ours[i + 3] == peer[i + 3] && ours[i] == peer[i] && ours[i + 1] == peer[i + 1] &&
                                          ours[i + 2] == peer[i + 2]);
    if (!same) {
      // Only the first difference is reported. The width serves the message alone: with w = 6,
      // pixel 13 is shown as 1,2. An empty result means equal, so a test that expects "" prints
      // this text when it fails.
      std::ostringstream m;
      const size_t px = i / 4;
      m << "pixel " << px % w << "," << px / w << ": ours " << int(ours[i]) << "," << int(ours[i + 1]) << ","
        << int(ours[i + 2]) << "," << int(ours[i + 3]) << " peer " << int(peer[i]) << "," << int(peer[i + 1]) << ","
        << int(peer[i + 2]) << "," << int(peer[i + 3]);
      return m.str();
    }
  }
  return {};
}

}  // namespace

TEST(GifOracle, GoImageFilesEqualPillow) {
  ZV_REQUIRE_CORPUS("go-image");
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  int32_t n = 0;
  for (const auto& e : fs::directory_iterator(CorpusDir() / "go-image")) {
    if (e.path().extension() != ".gif") continue;
    SCOPED_TRACE(e.path().filename().string());
    const fs::path copy = dir / e.path().filename();
    // RunPillow writes next to its input, so it is given a copy and the corpus stays as it was.
    fs::copy_file(e.path(), copy);
    const TPillow pil = RunPillow(copy);
    ASSERT_TRUE(pil.ok);
    const auto file = ReadFileBytes(copy);
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(Compose(file, b, p, 0).ok);
    EXPECT_EQ(CompareRGBA(OursRGBA(b, p, true, pil.width, pil.height), pil.rgba[0], pil.width), "");
    // Native: the indices and the table are Pillow's.
    TZVBitmap native;
    TIOParams q;
    q.SetNativePixelFormat(true);
    ASSERT_TRUE(Compose(file, native, q, 0).ok);
    ASSERT_EQ(native.PixelFormat(), zv8p);
    // This also guards the loop below, which indexes Pillow's buffer by our width and height.
    ASSERT_EQ(pil.indices.size(), static_cast<size_t>(native.Width()) * native.Height());
    bool same = true;
    for (int32_t y = 0; y < native.Height() && same; ++y)
      for (int32_t x = 0; x < native.Width(); ++x)
        same = same && native.Pixels_zv8(x, y) == pil.indices[static_cast<size_t>(y) * native.Width() + x];
    EXPECT_TRUE(same);
    // Pillow's palette may hold fewer entries than ours, so the loop stops at the shorter of the
    // two.
    for (int32_t i = 0; i < native.PaletteUsed() && 3 * i + 2 < static_cast<int32_t>(pil.palette.size()); ++i) {
      const TRGB c = native.GetPalette(i);
      // TRGB is written blue, green, red, so Pillow's three bytes are taken in reverse.
      EXPECT_EQ(c, (TRGB{pil.palette[3 * i + 2], pil.palette[3 * i + 1], pil.palette[3 * i]})) << i;
    }
    // Checked in one direction only: where Pillow reports a transparent index, our flag must be
    // set.
    if (pil.transparency >= 0) {
      EXPECT_TRUE(q.GIF_FlagTranspColor());
    }
    ++n;
  }
  // Without a minimum, an empty or misplaced corpus would pass with nothing compared.
  EXPECT_GE(n, 5);
}

namespace {

// A four-frame animation on a 6 x 5 screen with the given disposals; frames are random pictures
// of four colours, some transparent, placed inside the screen or partly off it.
std::vector<uint8_t> DisposalFile(const std::vector<int32_t>& disposals, bool transparency, bool offScreen, uint32_t seed) {
  // The seed fixes the whole file. Adding, removing or moving a draw from rng changes every value
  // after it, and so the pictures that are tested.
  std::mt19937 rng(seed);
  const std::vector<TRGB> table = {TRGB{0, 0, 0}, TRGB{255, 255, 255}, TRGB{0, 0, 255}, TRGB{0, 255, 0}};
  TGifBuilder g(6, 5, table, 2);
  for (size_t i = 0; i < disposals.size(); ++i) {
    TGifFrame f;
    f.w = 2 + static_cast<int32_t>(rng() % 4);
    f.h = 2 + static_cast<int32_t>(rng() % 3);
    if (offScreen && i > 0) {
      // Puts the frame over the right edge with at least one column on the screen: a width of 5
      // gives x from 2 to 5, and a width of 2 gives x = 5.
      f.x = 6 - f.w + 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(f.w - 1));
      f.y = static_cast<int32_t>(rng() % 5);
    } else {
      // Here the frame stays inside: x + w is at most 6 and y + h at most 5.
      f.x = static_cast<int32_t>(rng() % static_cast<uint32_t>(7 - f.w));
      f.y = static_cast<int32_t>(rng() % static_cast<uint32_t>(6 - f.h));
    }
    // The first frame fills the screen whatever was drawn for it above, since the comparison with
    // ImageMagick depends on the starting screen being hidden.
    if (i == 0) {
      f.x = f.y = 0;
      f.w = 6;
      f.h = 5;
    }
    f.indices.resize(static_cast<size_t>(f.w * f.h));
    for (auto& v : f.indices) v = static_cast<uint8_t>(rng() % 4);
    f.gce = true;
    f.delay = 10;
    f.disposal = disposals[i];
    // About two frames in three get transparency, so opaque and transparent frames mix in one
    // file.
    f.transparent = transparency && rng() % 3 != 0;
    f.transparentIndex = static_cast<int32_t>(rng() % 4);
    g.Frame(f);
  }
  return g.Trailer();
}

}  // namespace

TEST(GifOracle, CompositionMatchesImageMagickCoalesce) {
  ZV_REQUIRE_PROGRAM(kConvert);
  const fs::path dir = ScratchDir();
  // The first frame covers the screen and is not disposed of by restore-previous: the screen
  // before it (transparent here, as in the conformance suite; ImageMagick starts from the opaque
  // background colour) never shows.
  const std::vector<std::vector<int32_t>> sequences = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {1, 3, 3, 1},
                                                       {1, 3, 3, 0}, {2, 3, 1, 2}, {2, 3, 2, 3}, {0, 2, 3, 1}};
  int32_t cases = 0;
  for (size_t s = 0; s < sequences.size(); ++s)
    for (bool transparency : {false, true})
      for (bool off : {false, true}) {
        const std::string name = "seq" + std::to_string(s) + (transparency ? "t" : "o") + (off ? "x" : "i");
        SCOPED_TRACE(name);
        // Gives each of the 32 cases its own seed, from 1 to 32: sequence 3 with transparency and
        // off-screen frames has 12 + 2 + 1 + 1 = 16.
        const auto file = DisposalFile(sequences[s], transparency, off, static_cast<uint32_t>(s * 4 + transparency * 2 + off + 1));
        const fs::path gif = dir / (name + ".gif");
        WriteFileBytes(gif, file);
        const fs::path pattern = dir / (name + "-%d.pam");
        std::string log;
        // -coalesce makes every frame a full screen as it looks at that moment, and +adjoin writes
        // each to its own file, numbered through %d.
        ASSERT_EQ(RunCommand(std::string(kConvert) + " " + Quote(gif) + " -coalesce +adjoin " + Quote(pattern) + " 2>&1", &log), 0)
            << log;
        for (int32_t k = 0; k < 4; ++k) {
          SCOPED_TRACE(k);
          const auto pams = ReadPnms(ReadFileBytes(dir / (name + "-" + std::to_string(k) + ".pam")));
          ASSERT_EQ(pams.size(), 1u);
          ASSERT_EQ(pams[0].width, 6);
          ASSERT_EQ(pams[0].height, 5);
          // Each frame is composed from the start into a fresh bitmap, so nothing is carried over
          // from the frame before.
          TZVBitmap b;
          TIOParams p;
          ASSERT_TRUE(Compose(file, b, p, k).ok);
          EXPECT_EQ(CompareRGBA(OursRGBA(b, p, false, 6, 5), pams[0].rgba, 6), "");
        }
        ++cases;
      }
  EXPECT_EQ(cases, 32);
}

namespace {

// The upper half is noise and the lower half has stripes five pixels wide, so the encoder meets
// both short and long strings.
TZVBitmap PaletteImage(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  std::mt19937 rng(seed);
  TZVBitmap b(w, h, zv8p);
  std::vector<TRGB> pal(256, TRGB{0, 0, 0});
  const int32_t n = 1 << bits;
  // The first component alone makes the n entries distinct: for 3 bits it runs 0, 36, 72 up to
  // 255. The second depends on the seed, so pictures from different seeds also differ in their
  // tables.
  for (int32_t i = 0; i < n; ++i)
    pal[static_cast<size_t>(i)] = TRGB{static_cast<Byte>(i * 255 / std::max(n - 1, 1)), static_cast<Byte>(rng() & 255),
                                       static_cast<Byte>((i * 97) & 255)};
  b.SetPaletteEntries(pal);
  b.SetPaletteUsed(n);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixels_zv8(x, y, static_cast<Byte>(y < h / 2 ? rng() % n : (x / 5) % n));
  return b;
}

// Encodes into memory first, so a failed write leaves no file behind for a peer to read.
bool WriteFile(const fs::path& f, TZVBitmap& b, TIOParams& p) {
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  if (!WriteGIFStream(s, b, p, rec)) return false;
  WriteFileBytes(f, s.Data());
  return true;
}

}  // namespace

TEST(GifOracle, WrittenIndicesAreWhatPillowAndGiftopnmRead) {
  ZV_REQUIRE_PYTHON("PIL");
  ZV_REQUIRE_PROGRAM("giftopnm");
  const fs::path dir = ScratchDir();
  for (int32_t bits = 1; bits <= 8; ++bits) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, interlaced " << interlaced);
      // Distinct palette entries, so no index is merged with another one.
      TZVBitmap b = PaletteImage(61, 37, bits, static_cast<uint32_t>(bits));
      // The one-bit case is written from a real one-bit bitmap. After Assign, b is zv1g, which is
      // why the check below reads it through another accessor.
      if (bits == 1) {
        TZVBitmap mono(61, 37, zv1g);
        for (int32_t y = 0; y < 37; ++y)
          for (int32_t x = 0; x < 61; ++x) mono.SetPixels_zv1g(x, y, b.Pixels_zv8(x, y) != 0);
        b.Assign(&mono);
      }
      TIOParams p;
      p.SetBitsPerSample(bits);
      p.SetGIF_Interlaced(interlaced);
      const fs::path f = dir / ("w" + std::to_string(bits) + (interlaced ? "i" : "") + ".gif");
      ASSERT_TRUE(WriteFile(f, b, p));
      const TPillow pil = RunPillow(f);
      ASSERT_TRUE(pil.ok);
      ASSERT_EQ(pil.indices.size(), size_t{61 * 37});
      for (int32_t y = 0; y < 37; ++y)
        for (int32_t x = 0; x < 61; ++x) {
          const uint8_t want = bits == 1 ? (b.Pixels_zv1g(x, y) ? 1 : 0) : b.Pixels_zv8(x, y);
          ASSERT_EQ(pil.indices[static_cast<size_t>(y * 61 + x)], want) << x << "," << y;
        }
      // giftopnm decodes the same colours.
      std::string ppm;
      // The image arrives on standard output, so messages are sent away to keep them out of the
      // pixel data.
      ASSERT_EQ(RunCommand("giftopnm " + Quote(f) + " 2>/dev/null", &ppm), 0);
      const auto imgs = ReadPnms(std::vector<uint8_t>(ppm.begin(), ppm.end()));
      ASSERT_EQ(imgs.size(), 1u);
      // The indices were already matched with ours, so this compares the colours two independent
      // readers take from the written table.
      EXPECT_EQ(CompareRGBA(imgs[0].rgba, pil.rgba[0], 61), "");
    }
  }
}

TEST(GifOracle, AlphaAndLongCommentsAsPillowReadsThem) {
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = ScratchDir();
  for (int32_t bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TZVBitmap b(20, 10, zv24RGB);
    // One bit gets a black and white checkerboard. Eight bits gets 20 x 10 = 200 different
    // colours, which fit into 256 entries with room for a transparent one.
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x)
        b.SetPixels_zv24RGB(x, y, bits == 1 ? ((x + y) % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0})
                                            : TRGB{static_cast<Byte>(x * 12), static_cast<Byte>(y * 25), 7});
    // Row 3 alone is made transparent; the loop at the end expects every other row to be opaque.
    TZVBitmap* a = b.AlphaChannel();
    for (int32_t x = 0; x < 20; ++x) a->SetPixels_zv8(x, 3, 0);
    TIOParams p;
    p.SetBitsPerSample(bits);
    // A sub-block holds at most 255 bytes, so 300 characters need more than one and must come back
    // joined.
    const std::string comment(300, 'q');
    p.GIF_Comments() = {comment};
    const fs::path f = dir / ("a" + std::to_string(bits) + ".gif");
    ASSERT_TRUE(WriteFile(f, b, p));
    const TPillow pil = RunPillow(f);
    ASSERT_TRUE(pil.ok);
    // Black, white and a transparent entry do not fit into one bit, so the table grows to four
    // entries. In both cases the transparent index is the table's last: 3 or 255.
    EXPECT_EQ(pil.transparency, bits == 1 ? 3 : 255);
    EXPECT_EQ(std::string(pil.comment.begin(), pil.comment.end()), comment);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x) {
        const uint8_t* q = &pil.rgba[0][static_cast<size_t>(y * 20 + x) * 4];
        if (y == 3) {
          EXPECT_EQ(q[3], 0);
        } else {
          const TRGB c = b.Pixels(x, y);
          // Pillow's bytes are red, green, blue, alpha and are reordered to match TRGBA. In row 3
          // the colour is not compared, as nothing of it shows.
          EXPECT_EQ((TRGBA{q[2], q[1], q[0], q[3]}), (TRGBA{c.b, c.g, c.r, 255})) << x << "," << y;
        }
      }
  }
}

TEST(GifOracle, EditedFilesAreReadByPillowAndGiftopnm) {
  ZV_REQUIRE_PYTHON("PIL");
  ZV_REQUIRE_PROGRAM("giftopnm");
  const fs::path dir = ScratchDir();
  const fs::path f = dir / "edit.gif";
  // Full-screen opaque frames: what Pillow shows after seeking is the frame itself.
  auto frame = [](uint32_t seed) {
    TZVBitmap b = PaletteImage(8, 6, 3, seed);
    return b;
  };
  TIOParams p;
  p.SetBitsPerSample(3);
  p.SetGIF_Action(ioGIF_None);
  TZVBitmap f0 = frame(1), f1 = frame(2), f2 = frame(3), f3 = frame(4);
  ASSERT_TRUE(WriteFile(f, f0, p));
  // Works on the shared p and leaves its image index changed. The result of the call is the number
  // of frames after the insertion.
  auto insert = [&](TZVBitmap& b, int32_t at) {
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    p.SetGIF_ImageIndex(at);
    return InsertGIFFrameToFile(f.string(), b, p, rec);
  };
  // The order grows from f0 to f0 f1, then f2 f0 f1, then f2 f3 f0 f1. The index is the place the
  // new frame takes, and an index equal to the count appends.
  EXPECT_EQ(insert(f1, 1), 2);   // end
  EXPECT_EQ(insert(f2, 0), 3);   // start
  EXPECT_EQ(insert(f3, 1), 4);   // middle
  EXPECT_EQ(DeleteGIFFrame(f.string(), 2, true), 3);  // f0 goes: f2 f3 f1
  const std::vector<TZVBitmap*> expect = {&f2, &f3, &f1};
  const TPillow pil = RunPillow(f);
  ASSERT_TRUE(pil.ok);
  EXPECT_EQ(pil.frames, 3);
  // The test sets no loop count, so this value comes from the write and edit functions; without a
  // loop entry it would be -1.
  EXPECT_EQ(pil.loop, 0);
  std::string pnm;
  // All frames come out as one run of images, which ReadPnms splits again.
  ASSERT_EQ(RunCommand("giftopnm -image=all " + Quote(f) + " 2>/dev/null", &pnm), 0);
  const auto imgs = ReadPnms(std::vector<uint8_t>(pnm.begin(), pnm.end()));
  ASSERT_EQ(imgs.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TIOParams none;
    const auto want = OursRGBA(*expect[static_cast<size_t>(i)], none, true, 8, 6);
    // Pillow's pixels are passed first here, so in a failure message "ours" means Pillow or
    // giftopnm and "peer" means the frame that was inserted.
    EXPECT_EQ(CompareRGBA(pil.rgba[static_cast<size_t>(i)], want, 8), "");
    EXPECT_EQ(CompareRGBA(imgs[static_cast<size_t>(i)].rgba, want, 8), "");
  }
}

// zvimage against independent readers: its PAM files read back by ImageMagick give the pixels
// they were made from, and `zvimage decode` on the conformance corpus gives Pillow's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "support/paths.h"
#include "tools/zvimage/pam.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A file that can't be opened yields an empty string
// rather than an error, so callers notice it through their own size or content checks.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces whatever the file held. The stream is flushed and closed when the function returns, so
// a command started afterwards sees the complete data.
void Spit(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The commands here go through a shell, so the quotes keep a path with spaces together as one
// argument.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Serves both as the program the tests require and as the first word of the commands they run. The
// Q16 build keeps 16 bits per sample, which the 16-bit comparisons depend on.
const char* const kMagick = "convert-im6.q16";

// ---- Our PAM files read by ImageMagick -------------------------------------------------------

// Writes the image as PAM and has ImageMagick turn it into raw samples of `rawFormat`
// ("rgba", "cmyk", "cmyka") at `depth` bits.
std::string MagickRaw(TZVBitmap& image, const std::string& rawFormat, int depth) {
  // The checks in this function are EXPECT, not ASSERT, because a fatal googletest assertion can
  // only be used in a function returning void.
  const fs::path dir = test::ScratchDir();
  TZVMemoryStream s;
  std::string error;
  EXPECT_TRUE(WritePAM(image, s, error)) << error;
  // The length is passed explicitly because the samples may contain zero bytes, which would cut a
  // C string short.
  Spit(dir / "in.pam", std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())));
  // "-endian MSB" puts the high byte of each 16-bit sample first, the order BE16 produces; without
  // it the two strings could differ in every sample whose bytes are unequal.
  const int status = test::RunCommand(std::string(kMagick) + " " + Quote(dir / "in.pam") + " -endian MSB -depth " +
                                      std::to_string(depth) + " " + rawFormat + ":" + Quote(dir / "out.raw") +
                                      " 2>/dev/null");
  EXPECT_EQ(status, 0);
  return Slurp(dir / "out.raw");
}

// Appends two bytes per value, high byte first: 0x1234 becomes 0x12, 0x34. Values are expected to
// be at most 65535, as bits above the sixteenth are dropped by the casts.
std::string BE16(std::initializer_list<uint32_t> values) {
  std::string s;
  for (uint32_t v : values) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  }
  return s;
}

// One pixel format under test. rawFormat and depth must describe the same layout that `expected`
// returns: for a 7 x 3 image, "rgba" at 16 bits is 168 bytes, "cmyk" at 8 bits is 84 and "cmyka"
// is 105.
struct MagickCase {
  const char* name;
  std::function<void(TZVBitmap&)> build;
  std::string rawFormat;
  int depth;
  std::function<std::string(TZVBitmap&)> expected;  // the samples worked out from the pixels
};

// 7 x 3 patterns: value of channel c at pixel (x, y).
uint8_t Pattern(int x, int y, int c) { return static_cast<uint8_t>((x * 37 + y * 91 + c * 53 + 11) & 0xFF); }

// Fills bytes, not samples, so c counts bytes within a pixel. In a 16-bit grey image, pixel (1, 0)
// gets bytes 48 (0x30) and 101 (0x65), which LoadU16LE on the expected side reads as 0x6530. The
// bytes of a pixel all differ, so swapped channels or swapped bytes show up.
void FillPattern(TZVBitmap& b, TZVPixelFormat f, int bytesPerPixel) {
  ASSERT_TRUE(b.Allocate(7, 3, f));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < bytesPerPixel; ++c) b.Scanline(y)[x * bytesPerPixel + c] = Pattern(x, y, c);
}

// Call it after the pixels are allocated, because the loops run over the bitmap's own size. On a 7
// x 3 image the values go from 255 down to 255 - 180 - 14 = 61, so nothing wraps.
void AlphaPattern(TZVBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.AlphaChannel()->Scanline(y)[x] = static_cast<uint8_t>(255 - x * 30 - y * 7);
}

// RGBA 16-bit samples from a per-pixel function giving 16-bit r, g, b, a.
std::string RGBA16(TZVBitmap& b, const std::function<void(int, int, uint32_t*)>& px) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // Starts as opaque black, so a callback for a format without alpha only has to set the first
      // three values.
      uint32_t v[4] = {0, 0, 0, 65535};
      px(x, y, v);
      s += BE16({v[0], v[1], v[2], v[3]});
    }
  return s;
}

// Multiplying by 257 repeats the byte in both halves of the 16-bit sample: 0x80 becomes 0x8080 and
// 255 becomes exactly 65535. An image without an alpha channel counts as fully opaque.
uint32_t AlphaAt(TZVBitmap& b, int x, int y) {
  return b.AlphaChannelOpt() ? b.AlphaChannelOpt()->Scanline(y)[x] * 257u : 65535u;
}

// Each `expected` works from the bitmap's bytes and never from WritePAM's output, so a mistake in
// the writer can't appear on both sides of the comparison.
const MagickCase kMagickCases[] = {
    {"bw",
     [](TZVBitmap& b) {
       // Seven pixels leave the lowest bit of each row's byte unused. The 0xFE row is therefore
       // seven set pixels, and its clear last bit must not turn up in the output.
       ASSERT_TRUE(b.Allocate(7, 3, zv1g));
       b.Scanline(0)[0] = 0xA5;
       b.Scanline(1)[0] = 0x3C;
       b.Scanline(2)[0] = 0xFE;
     },
     "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         // The leftmost pixel is the highest bit. For 0xA5 (10100101) the row reads 1, 0, 1, 0, 0,
         // 1, 0, where 1 is white.
         const uint32_t g = (b.Scanline(y)[0] >> (7 - x)) & 1 ? 65535 : 0;
         v[0] = v[1] = v[2] = g;
       });
     }},
    {"grey8", [](TZVBitmap& b) { FillPattern(b, zv8g, 1); }, "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) { v[0] = v[1] = v[2] = b.Scanline(y)[x] * 257u; });
     }},
    {"grey8_alpha", [](TZVBitmap& b) {
       FillPattern(b, zv8g, 1);
       AlphaPattern(b);
     }, "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         v[0] = v[1] = v[2] = b.Scanline(y)[x] * 257u;
         v[3] = AlphaAt(b, x, y);
       });
     }},
    {"grey16", [](TZVBitmap& b) { FillPattern(b, zv16g, 2); }, "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) { v[0] = v[1] = v[2] = LoadU16LE(b.Scanline(y) + 2 * x); });
     }},
    {"float",
     [](TZVBitmap& b) {
       ASSERT_TRUE(b.Allocate(7, 3, zv32f));
       for (int y = 0; y < 3; ++y)
         for (int x = 0; x < 7; ++x) {
           // Runs from 0.0 at the first pixel to (18 + 2) / 20 = 1.0 at the last, so both ends of
           // the range are covered.
           const float f = static_cast<float>(x * 3 + y) / 20.0f;
           std::memcpy(b.Scanline(y) + 4 * x, &f, 4);
         }
     },
     "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         float f;
         std::memcpy(&f, b.Scanline(y) + 4 * x, 4);
         // Rounds to nearest instead of truncating: 0.05 * 65535 = 3276.75 gives 3277.
         v[0] = v[1] = v[2] = static_cast<uint32_t>(std::lrint(std::min(1.0, static_cast<double>(f)) * 65535.0));
       });
     }},
    {"palette_alpha",
     [](TZVBitmap& b) {
       FillPattern(b, zv8p, 1);
       // The three channels follow different rules so that a mixed-up order is visible: entry 100
       // is red 100, green 155 and blue 700 mod 256 = 188.
       for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(static_cast<Byte>(i), static_cast<Byte>(255 - i), static_cast<Byte>(i * 7)));
       AlphaPattern(b);
     },
     "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         const TRGB c = b.GetPalette(b.Scanline(y)[x]);
         v[0] = c.r * 257u, v[1] = c.g * 257u, v[2] = c.b * 257u, v[3] = AlphaAt(b, x, y);
       });
     }},
    {"rgb24", [](TZVBitmap& b) { FillPattern(b, zv24RGB, 3); }, "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         const uint8_t* p = b.Scanline(y) + 3 * x;
         // The bytes of a 24-bit pixel are stored blue, green, red, hence the reversed indexes.
         v[0] = p[2] * 257u, v[1] = p[1] * 257u, v[2] = p[0] * 257u;
       });
     }},
    {"rgba32",
     [](TZVBitmap& b) {
       ASSERT_TRUE(b.Allocate(7, 3, zv32RGB));
       // Marks the fourth byte of each pixel as alpha; the expected samples below take p[3] for
       // it.
       b.SetAlphaLocation(iaRGBA);
       for (int y = 0; y < 3; ++y)
         for (int x = 0; x < 7; ++x)
           for (int c = 0; c < 4; ++c) b.Scanline(y)[x * 4 + c] = Pattern(x, y, c);
     },
     "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         const uint8_t* p = b.Scanline(y) + 4 * x;
         v[0] = p[2] * 257u, v[1] = p[1] * 257u, v[2] = p[0] * 257u, v[3] = p[3] * 257u;
       });
     }},
    {"rgb48_alpha", [](TZVBitmap& b) {
       FillPattern(b, zv48RGB, 6);
       AlphaPattern(b);
     }, "rgba", 16,
     [](TZVBitmap& b) {
       return RGBA16(b, [&](int x, int y, uint32_t* v) {
         const uint8_t* p = b.Scanline(y) + 6 * x;
         // Unlike the 24-bit and 32-bit cases, 48-bit pixels are stored red first. Their alpha
         // comes from the separate 8-bit channel, widened by AlphaAt.
         v[0] = LoadU16LE(p), v[1] = LoadU16LE(p + 2), v[2] = LoadU16LE(p + 4), v[3] = AlphaAt(b, x, y);
       });
     }},
    {"cmyk", [](TZVBitmap& b) { FillPattern(b, zvCMYK, 4); }, "cmyk", 8,
     [](TZVBitmap& b) {
       // ImageMagick's raw CMYK samples are the complement of the bytes the bitmap holds: a stored
       // 11 is expected back as 244.
       std::string s;
       for (int y = 0; y < 3; ++y)
         for (int x = 0; x < 7 * 4; ++x) s += static_cast<char>(255 - b.Scanline(y)[x]);
       return s;
     }},
    {"cmyk_alpha", [](TZVBitmap& b) {
       FillPattern(b, zvCMYK, 4);
       AlphaPattern(b);
     }, "cmyka", 8,
     [](TZVBitmap& b) {
       std::string s;
       for (int y = 0; y < 3; ++y)
         for (int x = 0; x < 7; ++x) {
           for (int c = 0; c < 4; ++c) s += static_cast<char>(255 - b.Scanline(y)[x * 4 + c]);
           // Alpha is copied as it is; only the four colour samples are complemented.
           s += static_cast<char>(b.AlphaChannel()->Scanline(y)[x]);
         }
       return s;
     }},
};

class ZVImagePAMMagick : public ::testing::TestWithParam<MagickCase> {};

// Builds the bitmap, sends it through WritePAM and ImageMagick, then compares the result with the
// samples computed from that same bitmap.
TEST_P(ZVImagePAMMagick, ImageMagickReadsThePixelsBack) {
  ZV_REQUIRE_PROGRAM(kMagick);
  const MagickCase& c = GetParam();
  TZVBitmap image;
  c.build(image);
  const std::string got = MagickRaw(image, c.rawFormat, c.depth);
  const std::string want = c.expected(image);
  // Must be fatal and come first: the std::mismatch below takes no end for `want`, so it would
  // read past it if `got` were longer.
  ASSERT_EQ(got.size(), want.size());
  // The message gives an offset instead of dumping binary strings. With 16-bit RGBA a pixel takes
  // 8 bytes, so byte 58 is pixel 7, that is x 0, y 1, in the green sample.
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ZVImagePAMMagick, ::testing::ValuesIn(kMagickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- zvimage decode on the corpus against Pillow ----------------------------------------------

// Pixels as 8-bit samples in one of two layouts: "RGBA" or "CMYK" (ink).
struct Pixels {
  int width = 0, height = 0;
  std::string mode;
  // Rows from top to bottom, four bytes per pixel in either mode, so a complete image has width *
  // height * 4 bytes.
  std::string data;
};

// Our PAM turned into 8-bit RGBA (or CMYK ink): 16-bit samples keep their high byte, as Pillow
// reduces 16-bit colour.
bool PixelsFromPAM(const std::string& pam, Pixels& px, std::string& why) {
  std::istringstream in(pam);
  std::string line;
  int depth = 0, maxval = 0;
  std::string type;
  if (!std::getline(in, line) || line != "P7") return why = "not a PAM file", false;
  // Header lines may come in any order, and keys not handled below are ignored.
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "WIDTH") l >> px.width;
    else if (key == "HEIGHT") l >> px.height;
    else if (key == "DEPTH") l >> depth;
    else if (key == "MAXVAL") l >> maxval;
    else if (key == "TUPLTYPE") l >> type;
  }
  // The samples begin right after the ENDHDR line. From here on they are addressed by offset in
  // `pam`, since a sample byte may equal a newline.
  const size_t start = static_cast<size_t>(in.tellg());
  // PAM stores a sample in two bytes, high byte first, once MAXVAL exceeds 255.
  const size_t bytes = maxval > 255 ? 2 : 1;
  const size_t n = static_cast<size_t>(px.width) * px.height;
  // The size must match exactly, so both missing and surplus bytes are rejected, and `sample` can
  // index without further checks.
  if (pam.size() - start != n * depth * bytes) return why = "PAM size mismatch", false;
  auto sample = [&](size_t i, int c) -> int {
    const size_t at = start + (i * depth + c) * bytes;
    int v = static_cast<uint8_t>(pam[at]);  // the high byte of a 16-bit sample
    // Black-and-white files hold 0 or 1, which must be spread to 0 or 255 to compare with 8-bit
    // pixels.
    if (maxval == 1) v = v ? 255 : 0;
    return v;
  };
  // Tests for a prefix, so any type starting with CMYK gets this mode, but only plain CMYK passes
  // the type checks in the loop below.
  px.mode = type.rfind("CMYK", 0) == 0 ? "CMYK" : "RGBA";
  px.data.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    // The fourth value defaults to opaque. RGB has depth 3 and keeps it; RGB_ALPHA and CMYK have
    // depth 4 and overwrite it.
    int v[4] = {0, 0, 0, 255};
    if (type == "BLACKANDWHITE" || type == "GRAYSCALE") {
      v[0] = v[1] = v[2] = sample(i, 0);
    } else if (type == "GRAYSCALE_ALPHA") {
      v[0] = v[1] = v[2] = sample(i, 0);
      v[3] = sample(i, 1);
    } else if (type == "RGB" || type == "RGB_ALPHA" || type == "CMYK") {
      for (int c = 0; c < depth; ++c) v[c] = sample(i, c);
    } else {
      return why = "unexpected tuple type " + type, false;
    }
    for (int c = 0; c < 4; ++c) px.data[i * 4 + c] = static_cast<char>(v[c]);
  }
  return true;
}

// Pillow's pixels of frame 0: "W H MODE\n" then the samples.
const char* const kPillowScript = R"PY(
import sys
from PIL import Image
import numpy as np
try:
    im = Image.open(sys.argv[1])
    im.load()
except Exception as e:
    sys.stderr.write(str(e))
    sys.exit(3)
if im.mode == 'CMYK':
    data, mode = im.tobytes(), 'CMYK'
elif im.mode.startswith('I;16') or im.mode == 'I':
    a = (np.array(im).astype(np.uint32) >> 8).astype(np.uint8)
    data, mode = Image.fromarray(a, 'L').convert('RGBA').tobytes(), 'RGBA'
else:
    data, mode = im.convert('RGBA').tobytes(), 'RGBA'
sys.stdout.buffer.write(b'%d %d %s\n' % (im.size[0], im.size[1], mode.encode()))
sys.stdout.buffer.write(data)
)PY";

// Returns false when the script exits with an error, as it does if Pillow can't load the image, or
// when the output is incomplete.
bool PillowPixels(const fs::path& script, const fs::path& file, const fs::path& out, Pixels& px) {
  if (test::RunCommand("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " > " + Quote(out) + " 2>/dev/null") != 0)
    return false;
  const std::string raw = Slurp(out);
  // Only the first newline ends the header; later ones can be sample bytes.
  const size_t nl = raw.find('\n');
  if (nl == std::string::npos) return false;
  std::istringstream head(raw.substr(0, nl));
  head >> px.width >> px.height >> px.mode;
  px.data = raw.substr(nl + 1);
  return px.data.size() == static_cast<size_t>(px.width) * px.height * 4;
}

// ImageMagick's pixels of the file as 8-bit RGBA.
bool MagickPixels(const fs::path& file, const fs::path& out, Pixels& px) {
  // The shell joins the two adjacent quoted pieces into one argument, and [0] selects the first
  // image in the file.
  if (test::RunCommand(std::string(kMagick) + " " + Quote(file) + "'[0]' -depth 8 rgba:" + Quote(out) +
                       " 2>/dev/null") != 0)
    return false;
  std::string size;
  // Raw RGBA output carries no dimensions, so a second run asks for them.
  if (test::RunCommand(std::string(kMagick) + " " + Quote(file) + "'[0]' -format '%w %h' info:", &size) != 0)
    return false;
  std::istringstream in(size);
  in >> px.width >> px.height;
  px.mode = "RGBA";
  px.data = Slurp(out);
  // The width test matters: if no size could be parsed and the output were empty, 0 == 0 would
  // otherwise pass.
  return px.width > 0 && px.data.size() == static_cast<size_t>(px.width) * px.height * 4;
}

// Where our decoding legitimately differs from Pillow's, the expected pixels are derived from
// Pillow's by the library's documented rule, or taken from ImageMagick where Pillow is wrong.
enum TExpectation : int32_t {
  exPillow,     // Pillow's pixels exactly
  exMagick,     // ImageMagick's pixels exactly (Pillow misreads the file)
  exShift555,   // 16-bit 5-5-5 pixels: channels expanded by shifting (low bits zero); Pillow scales
  exShift565,   // the same for 5-6-5
};

// `file` is the full file name with its extension, without a folder.
struct FileExpectation {
  const char* file;
  TExpectation kind;
};

// Files not listed here are compared with Pillow's pixels unchanged.
const FileExpectation kExpectations[] = {
    // Pillow 9's RLE4 decoder puts every second pixel of a run wrong; ImageMagick reads it right.
    {"pal4rle.bmp", exMagick},
    {"rgb16.bmp", exShift555},
    {"rgb16bfdef.bmp", exShift555},
    {"rgb16-565.bmp", exShift565},
    {"rgb16-565pal.bmp", exShift565},
    // pal1bg.bmp (a 1-bit file in blue and green) is Pillow's: decode writes the colours a 1-bit
    // image has, whatever pixel format the library holds it in.
};

// Null means there is no special rule for the file.
const FileExpectation* ExpectationFor(const std::string& name) {
  for (const auto& e : kExpectations)
    if (name == e.file) return &e;
  return nullptr;
}

// Pillow's value p of a channel that has `bits` bits in the file (Pillow computes
// v * 255 / max): the file's value v, then expanded by shifting as the library does.
uint8_t Shifted(uint8_t p, int bits) {
  // With 5 bits, a file value of 19 reaches us from Pillow as 156; 156 * 31 / 255 = 18.96 rounds
  // back to 19, and 19 << 3 gives 152. Full intensity, 255, becomes 248. Rounding is needed
  // because truncation would recover 18.
  const int max = (1 << bits) - 1;
  const int v = static_cast<int>(std::lrint(p * static_cast<double>(max) / 255.0));
  return static_cast<uint8_t>(v << (8 - bits));
}

// Changes the colours in place for the two shift rules and leaves alpha alone. Pixels of any other
// kind pass through untouched.
void DeriveExpected(const FileExpectation& e, Pixels& px) {
  for (size_t i = 0; i + 3 < px.data.size(); i += 4) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&px.data[i]);
    if (e.kind == exShift555 || e.kind == exShift565) {
      p[0] = Shifted(p[0], 5);
      p[1] = Shifted(p[1], e.kind == exShift565 ? 6 : 5);
      p[2] = Shifted(p[2], 5);
    }
  }
}

struct CorpusSuite {
  const char* name;
  const char* folder;     // below the corpus folder
  // Includes the leading dot, because that is how fs::path::extension() reports it.
  const char* extension;  // files compared
};

class ZVImageCorpus : public ::testing::TestWithParam<CorpusSuite> {};

// Runs zvimage on each file of the suite, gets reference pixels from Pillow or ImageMagick,
// adjusts them where a rule applies, and compares both as 8-bit samples.
TEST_P(ZVImageCorpus, DecodeMatchesPillow) {
  const CorpusSuite& suite = GetParam();
  ZV_REQUIRE_CORPUS(suite.folder);
  ZV_REQUIRE_PYTHON("PIL numpy");
  ZV_REQUIRE_PROGRAM(kMagick);
  const fs::path dir = test::ScratchDir();
  const fs::path script = dir / "pillow_pixels.py";
  Spit(script, kPillowScript);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(test::CorpusDir() / suite.folder))
    if (e.is_regular_file() && e.path().extension() == suite.extension) files.push_back(e.path());
  // Directory iteration has no defined order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int compared = 0, derived = 0, noReader = 0, pillowFailed = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const fs::path pam = dir / (file.stem().string() + ".pam");
    const fs::path err = dir / "stderr.txt";
    const int status = test::RunCommand(std::string("'") + ZVIMAGE_EXE + "' decode --no-progress " + Quote(file) +
                                        " -o " + Quote(pam) + " 2>" + Quote(err));
    // An unsupported format is recognised by this text in zvimage's error output, so changing that
    // message turns such files into failures wherever the reference reader can load them.
    if (status != 0 && Slurp(err).find(": no reader for ") != std::string::npos) {
      ++noReader;
      continue;
    }
    const FileExpectation* expectation = ExpectationFor(file.filename().string());
    Pixels theirs;
    // The reference is obtained before zvimage's status is judged, so a file the reference reader
    // can't load either is skipped and not reported as a failure.
    const bool oracleOk = expectation && expectation->kind == exMagick
                              ? MagickPixels(file, dir / "magick.raw", theirs)
                              : PillowPixels(script, file, dir / "pillow.raw", theirs);
    if (!oracleOk) {
      ++pillowFailed;  // nothing to compare with
      continue;
    }
    if (expectation) {
      DeriveExpected(*expectation, theirs);
      ++derived;
    }
    ASSERT_EQ(status, 0) << "zvimage failed where Pillow reads the file: " << Slurp(err);
    Pixels ours;
    std::string why;
    ASSERT_TRUE(PixelsFromPAM(Slurp(pam), ours, why)) << why;
    // Equal dimensions mean equal data lengths, as both sides hold four bytes per pixel, and this
    // keeps the std::mismatch below within bounds.
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    ASSERT_EQ(ours.mode, theirs.mode);
    const auto diff = std::mismatch(ours.data.begin(), ours.data.end(), theirs.data.begin());
    if (diff.first != ours.data.end()) {
      const size_t at = static_cast<size_t>(diff.first - ours.data.begin());
      // Not fatal, so the remaining files are still compared. For an image 7 pixels wide, offset
      // 30 is reported as x 0, y 1, sample 2.
      ADD_FAILURE() << "pixels differ from the oracle's at x " << (at / 4) % ours.width << ", y "
                    << (at / 4) / ours.width << ", sample " << at % 4 << ": ours "
                    << int(static_cast<uint8_t>(*diff.first)) << ", expected " << int(static_cast<uint8_t>(*diff.second));
    }
    ++compared;
  }
  // Skips only when nothing was compared and at least one file lacked a reader; a partly supported
  // suite still counts as run.
  if (compared == 0 && noReader > 0) GTEST_SKIP() << "this build has no reader for the " << suite.name << " files yet";
  RecordProperty("compared", compared);
  std::cout << "[ zvimage ] " << suite.name << ": " << compared << " files compared (" << derived
            << " through a documented rule), " << pillowFailed << " that Pillow cannot read skipped\n";
}

// A further row adds another folder of files to the same test.
const CorpusSuite kSuites[] = {
    {"bmp_good", "bmpsuite/g", ".bmp"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, ZVImageCorpus, ::testing::ValuesIn(kSuites),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvaro

// The PNG codec against Pillow: every PngSuite file decodes to Pillow's pixels with the pixel
// format, sample counts, background, resolution, text and EXIF the file calls for, every corrupt
// file fails cleanly, and Pillow reads every file the writer produces to the pixels written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "io/codecs/png/png_fixtures.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a missing dump shows
// up later as a size mismatch.
TBytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// Undoes Python's bytes.hex(): each pair of digits is one byte, so "6b65" becomes "ke". An empty
// string gives an empty string, a single trailing digit is dropped, and a character that is no hex
// digit makes std::stoi throw.
std::string Unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// Pillow's view of a file: RGBA pixels (16-bit grey as its high byte) and what it found.
struct TPillow {
  int32_t width = 0, height = 0;
  std::string mode;
  TBytes rgba;
  bool hasDpi = false;
  // Taken from Pillow's info as floating point, unrounded; the test rounds before it compares with
  // the integer DPI.
  double dpiX = 0, dpiY = 0;
  std::map<std::string, std::string> text;
  std::map<int, std::string> exif;  // tag -> value bytes (numbers as their text)
};

// Called as: output directory, then the PNG files. Each file that loads leaves NAME.rgba and
// NAME.txt, each one that raises leaves only NAME.fail, and the loop goes on, so one bad file does
// not spoil the run. Keys and values are written in hex because the C++ side splits the text at
// blanks and line ends. Byte 24 of a PNG is the bit depth: 8 signature bytes, 8 of chunk header, 8
// of width and height. With depth 4 a tRNS grey of 3 is compared as 3 * 255 // 15 = 51.
constexpr const char* kDumpScript = R"(import os, sys
import numpy as np
from PIL import Image
out = sys.argv[1]
for f in sys.argv[2:]:
    base = os.path.join(out, os.path.basename(f))
    try:
        im = Image.open(f)
        im.load()
        if im.mode in ('I', 'I;16', 'I;16B'):
            a = np.array(im).astype(np.uint32)
            g = (a >> 8).astype(np.uint8)
            alpha = np.full(g.shape, 255, np.uint8)
            t = im.info.get('transparency')
            if t is not None:
                alpha[a == t] = 0
            rgba = np.dstack([g, g, g, alpha])
        else:
            rgba = np.array(im.convert('RGBA'))
            # Pillow compares the tRNS grey of 1-, 2- and 4-bit files unscaled with the pixels it
            # has scaled to 8 bits; the transparent pixels are those equal to the scaled value.
            depth = open(f, 'rb').read(25)[24]
            t = im.info.get('transparency')
            if im.mode == 'L' and depth < 8 and isinstance(t, int):
                l = np.array(im)
                rgba[..., 3] = np.where(l == t * 255 // ((1 << depth) - 1), 0, 255)
    except Exception as e:
        open(base + '.fail', 'w').write(str(e))
        continue
    meta = ['size %d %d' % im.size, 'mode ' + im.mode]
    dpi = im.info.get('dpi')
    if dpi:
        meta.append('dpi %r %r' % (float(dpi[0]), float(dpi[1])))
    for k, v in getattr(im, 'text', {}).items():
        meta.append('text %s %s' % (k.encode('utf-8').hex(), str(v).encode('utf-8').hex()))
    ex = im.getexif()
    for tag, v in list(ex.items()) + list(ex.get_ifd(0x8769).items()):
        meta.append('exif %d %s' % (tag, (v if isinstance(v, bytes) else str(v).encode()).hex()))
    open(base + '.rgba', 'wb').write(rgba.tobytes())
    open(base + '.txt', 'w').write('\n'.join(meta) + '\n')
)";

// Decodes all files in one Python run and gathers the dumps from dir. The map is keyed by file
// name without its directory, so names must be unique within one call. A file Pillow could not
// read is simply absent, which callers have to check before they look it up.
std::map<std::string, TPillow> PillowDecode(const std::vector<fs::path>& files, const fs::path& dir) {
  const fs::path script = dir / "dump.py";
  std::ofstream(script) << kDumpScript;
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "'";
  for (const fs::path& f : files) cmd += " '" + f.string() + "'";
  std::string out;
  // stderr is merged into the output so that a Python traceback appears in the failure message.
  // The exit code stays 0 when single files fail to decode, since the script catches those; a
  // nonzero code means the script itself broke.
  EXPECT_EQ(RunCommand(cmd + " 2>&1", &out), 0) << out;
  std::map<std::string, TPillow> result;
  for (const fs::path& f : files) {
    const fs::path txt = dir / (f.filename().string() + ".txt");
    // The .txt dump is written last, after the .rgba, so its presence means the decode went
    // through.
    if (!fs::exists(txt)) continue;
    TPillow p;
    std::ifstream in(txt);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string what;
      ls >> what;
      if (what == "size") ls >> p.width >> p.height;
      else if (what == "mode") ls >> p.mode;
      else if (what == "dpi") {
        p.hasDpi = true;
        ls >> p.dpiX >> p.dpiY;
      } else if (what == "text") {
        std::string k, v;
        // An empty text leaves nothing after the key; the second extraction then fails, v stays
        // empty and the entry is still stored with an empty value.
        ls >> k >> v;
        p.text[Unhex(k)] = Unhex(v);
      } else if (what == "exif") {
        int tag = 0;
        std::string v;
        ls >> tag >> v;
        // The script lists the main directory first and the Exif sub-directory after it, so a tag
        // present in both ends up with the sub-directory's value.
        p.exif[tag] = Unhex(v);
      }
    }
    p.rgba = ReadFile(dir / (f.filename().string() + ".rgba"));
    // Four bytes per pixel without row padding. The pixel loops index this buffer unchecked, so a
    // short dump has to be noticed here.
    EXPECT_EQ(p.rgba.size(), static_cast<size_t>(p.width) * p.height * 4) << f;
    result[f.filename().string()] = std::move(p);
  }
  return result;
}

std::vector<fs::path> SuiteFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir() / "pngsuite" / "png"))
    if (e.path().extension() == ".png") files.push_back(e.path());
  // Directory iteration has no defined order; sorting makes the command line and the order of
  // failures repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// The background the bKGD chunk names, on the 8-bit scale, worked out from the chunks.
bool ExpectedBackground(const std::vector<TChunk>& cs, int colorType, int depth, TRGB& out) {
  // Returning false leaves out untouched, and the caller relies on that: it fills out with the
  // preset background first and ignores the result.
  const TChunk* b = FindChunk(cs, "bKGD");
  if (!b) return false;
  // Brings one sample to 8 bits: 16-bit values keep their high byte, smaller depths are stretched
  // so that the largest sample becomes 255. At depth 2 a value of 2 gives 2 * 255 / 3 = 170.
  auto to8 = [depth](uint32_t v) {
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    if (depth == 8) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
  };
  if (colorType == 3) {
    const TChunk* plte = FindChunk(cs, "PLTE");
    const size_t i = b->data[0];
    // All three bytes of the entry must lie inside PLTE. Index 9 in a palette of four entries
    // would need byte 29 of 12, so such a background counts as not given.
    if (!plte || 3 * i + 2 >= plte->data.size()) return false;
    // TRGB is initialised in the order b, g, r while PLTE stores r, g, b, hence the descending
    // offsets; the RGB case below does the same.
    out = TRGB{plte->data[3 * i + 2], plte->data[3 * i + 1], plte->data[3 * i]};
  } else if (colorType == 2 || colorType == 6) {
    // bKGD stores a colour as three 16-bit big-endian values whatever the bit depth, so the
    // offsets are 0, 2 and 4 for 8-bit files too.
    out = TRGB{to8(LoadU16BE(&b->data[4])), to8(LoadU16BE(&b->data[2])), to8(LoadU16BE(&b->data[0]))};
  } else {
    const uint8_t g = to8(LoadU16BE(&b->data[0]));
    out = TRGB{g, g, g};
  }
  return true;
}

// Takes the PNG colour type, the bit depth and whether native formats were asked for. One-bit grey
// comes first because it stays zv1g in both modes. Whatever has no native layout falls through to
// zv24RGB: palettes below 8 bits, 2- and 4-bit grey, and grey with alpha even at 16 bits.
TZVPixelFormat ExpectedFormat(int c, int d, bool native) {
  if (d == 1 && c != 3) return zv1g;
  if (native && c == 0 && d == 8) return zv8g;
  if (native && c == 0 && d == 16) return zv16g;
  if (native && c == 3 && d == 8) return zv8p;
  if (native && d == 16 && (c == 2 || c == 6)) return zv48RGB;
  return zv24RGB;
}

// The expectations come partly from the PngSuite file names. In "basn6a08.png" character 3 is the
// interlacing ('i' or 'n'), character 4 the colour type (6) and characters 6 and 7 the depth (08).
// A leading 'x' marks a corrupt file.
TEST(PngOracle, PngSuite) {
  ZV_REQUIRE_CORPUS("pngsuite/png");
  ZV_REQUIRE_PYTHON("PIL numpy");
  InstallPNGCodec();
  const std::vector<fs::path> files = SuiteFiles();
  // Keeps an empty or partly unpacked corpus from passing with nothing compared.
  ASSERT_GT(files.size(), 150u);
  // The corrupt files go to Pillow as well; whatever it makes of them is not looked at, as the
  // loop leaves them before the lookup.
  const auto pillow = PillowDecode(files, ScratchDir());
  int checked = 0, failed = 0;
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    const TBytes file = ReadFile(f);
    if (name[0] == 'x') {
      // Corrupt files: a clean failure with a reason, nothing that Pillow would show either.
      TZVBitmap b;
      TIOParams p;
      const TPngRead r = ReadPng(file, b, p);
      EXPECT_TRUE(r.aborted);
      EXPECT_TRUE(r.status.Failed());
      ++failed;
      continue;
    }
    // An ASSERT inside these loops ends the whole test, so files sorted after the failing one go
    // unchecked in that run.
    ASSERT_EQ(pillow.count(name), 1u) << "Pillow could not read it";
    const TPillow& pil = pillow.at(name);
    const int colorType = name[4] - '0';
    const int depth = std::stoi(name.substr(6, 2));
    const auto cs = Chunks(file);
    for (bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "converted");
      TZVBitmap b;
      TIOParams p;
      p.SetNativePixelFormat(native);
      // A preset that tells "left alone" from "set by the file": without a usable bKGD chunk it
      // must come back unchanged.
      p.SetPNG_Background(TRGB{1, 2, 3});
      const TPngRead r = ReadPng(file, b, p);
      ASSERT_FALSE(r.aborted) << r.status.ErrorText();
      ASSERT_EQ(b.Width(), pil.width);
      ASSERT_EQ(b.Height(), pil.height);
      EXPECT_EQ(b.PixelFormat(), ExpectedFormat(colorType, depth, native));
      // For a palette file the reported depth is that of the colour entries, 8 bits, and not that
      // of the indices.
      EXPECT_EQ(p.BitsPerSample(), colorType == 3 ? 8 : depth);
      // Indexed by colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4. Types 1 and 5
      // do not exist in PNG and hold 0.
      const int samples[] = {1, 0, 3, 1, 2, 0, 4};
      EXPECT_EQ(p.SamplesPerPixel(), samples[colorType]);
      EXPECT_EQ(p.PNG_Interlaced(), name[3] == 'i');
      // Pixels.
      TZVBitmap* a = b.AlphaChannelOpt();
      int bad = 0;
      for (int32_t y = 0; y < b.Height(); ++y) {
        for (int32_t x = 0; x < b.Width(); ++x) {
          const uint8_t* want = &pil.rgba[(static_cast<size_t>(y) * pil.width + x) * 4];
          const TRGB c = b.Pixels(x, y);
          const int alpha = a ? a->Scanline(y)[x] : 255;
          if (c.r != want[0] || c.g != want[1] || c.b != want[2] || alpha != want[3]) {
            // Only the first three wrong pixels of an image are reported, so a badly decoded file
            // does not flood the log.
            if (bad++ < 3)
              ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(c.r) << " " << int(c.g) << " " << int(c.b)
                            << " " << alpha << " vs " << int(want[0]) << " " << int(want[1]) << " " << int(want[2])
                            << " " << int(want[3]);
          }
        }
      }
      // Background, resolution, text.
      TRGB bg{1, 2, 3};
      ExpectedBackground(cs, colorType, depth, bg);
      EXPECT_EQ(p.PNG_Background().r, bg.r);
      EXPECT_EQ(p.PNG_Background().g, bg.g);
      EXPECT_EQ(p.PNG_Background().b, bg.b);
      if (pil.hasDpi) {
        // Rounded, not cut: a pHYs value of 3780 pixels per metre is 96.012 dpi and 96 is
        // expected.
        EXPECT_EQ(p.DpiX(), static_cast<int32_t>(std::nearbyint(pil.dpiX)));
        EXPECT_EQ(p.DpiY(), static_cast<int32_t>(std::nearbyint(pil.dpiY)));
      }
      TZVStringList keys, values, lines;
      // Turns false at the first IDAT. Text chunks behind the image data are expected in
      // PNG_Chunks but not in the key and value lists.
      bool beforeImage = true;
      for (const TChunk& c : cs) {
        if (c.type == "IDAT") beforeImage = false;
        if (c.type != "tEXt" && c.type != "zTXt" && c.type != "iTXt") continue;
        // The chunk starts with the keyword and a NUL, so building the string from the bare
        // pointer stops at the keyword's end.
        const std::string key(reinterpret_cast<const char*>(c.data.data()));
        std::string k;
        // Keywords are Latin-1 and Pillow's keys arrive as UTF-8, so each byte is encoded as the
        // code point of the same number: 0xE9 becomes C3 A9.
        for (unsigned char ch : key) AppendUtf8(k, ch);
        ASSERT_EQ(pil.text.count(k), 1u) << k;
        const std::string& v = pil.text.at(k);
        if (c.type != "iTXt" && beforeImage) {
          keys.push_back(k);
          values.push_back(v);
        }
        // A chunk with empty text is left out of the lines although its key and empty value still
        // belong in the two lists above.
        if (!v.empty()) lines.push_back(k + "=" + v);
      }
      EXPECT_EQ(p.PNG_TextKeys(), keys);
      EXPECT_EQ(p.PNG_TextValues(), values);
      EXPECT_EQ(p.PNG_Chunks(), lines);
      // EXIF.
      EXPECT_EQ(p.EXIF_HasEXIFData(), !pil.exif.empty());
      for (const auto& [tag, v] : pil.exif) {
        SCOPED_TRACE(tag);
        switch (tag) {
          case 33432: EXPECT_EQ(p.EXIF_Copyright(), v); break;
          case 274: EXPECT_EQ(p.EXIF_Orientation(), std::stoi(v)); break;
          case 296: EXPECT_EQ(p.EXIF_ResolutionUnit(), std::stoi(v)); break;
          case 531: EXPECT_EQ(p.EXIF_YCbCrPositioning(), std::stoi(v)); break;
          case 282:
            EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), std::stod(v));
            // The EXIF resolution sets the DPI only when there is no pHYs chunk, and it is
            // truncated here where the pHYs value is rounded.
            if (!FindChunk(cs, "pHYs")) {
              EXPECT_EQ(p.DpiX(), static_cast<int32_t>(std::stod(v)));
            }
            break;
          case 283: EXPECT_DOUBLE_EQ(p.EXIF_YResolution(), std::stod(v)); break;
          case 36864: EXPECT_EQ(p.EXIF_ExifVersion(), v); break;
          case 40960: EXPECT_EQ(p.EXIF_FlashPixVersion(), v); break;
          case 40961: EXPECT_EQ(p.EXIF_ColorSpace(), std::stoi(v)); break;
          case 37510:
            // The user comment begins with an 8-byte character code padded with NULs.
            // "ASCII\0\0\0Hi" gives the code "ASCII" and the comment "Hi".
            EXPECT_EQ(p.EXIF_UserCommentCode(), v.substr(0, v.find('\0')));
            EXPECT_EQ(p.EXIF_UserComment(), v.substr(8));
            break;
          default: break;  // no field of its own (pointers, ComponentsConfiguration)
        }
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 150);
  // The exact number of corrupt files in the suite; a file lost from that group fails here even
  // though every file present behaved.
  EXPECT_EQ(failed, 14);
}

// ---- Writer: Pillow reads back every layout ------------------------------------------------

TEST(PngOracle, PillowReadsWhatTheWriterWrites) {
  ZV_REQUIRE_PYTHON("PIL numpy");
  InstallPNGCodec();
  const fs::path dir = ScratchDir();
  // A photo-like 96 x 64 source: smooth colours plus noise, far more than 256 of them.
  auto photo = [](TZVPixelFormat f, bool alpha) {
    auto b = std::make_unique<TZVBitmap>(96, 64, zv24RGB);
    // The seed is fixed and local, so every call paints the same picture and the cases differ only
    // in format, alpha and write parameters.
    uint32_t seed = 7;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 96; ++x) {
        seed = seed * 1103515245 + 12345;
        // The top four bits give 0 to 15, so the noise runs from -8 to 7. The unsigned seed wraps
        // round by definition.
        const int n = static_cast<int>(seed >> 28) - 8;
        b->SetPixels_zv24RGB(x, y, TRGB{static_cast<uint8_t>(std::clamp(x * 2 + n, 0, 255)),
                                        static_cast<uint8_t>(std::clamp(128 + y + n, 0, 255)),
                                        static_cast<uint8_t>(std::clamp(255 - x - y + n, 0, 255))});
      }
    // Converted only after painting, because the pixels are set through the 24-bit accessor.
    if (f != zv24RGB) b->SetPixelFormat(f);
    if (alpha) {
      TZVBitmap* a = b->AlphaChannel();
      // Alpha climbs by 8 per column and wraps at 256, so each row holds values on both sides of
      // the palette cut-off at 225: in row 0, column 28 has 224 and column 29 has 232.
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 96; ++x) a->Scanline(y)[x] = static_cast<uint8_t>((x * 8 + y) & 255);
      a->SetFull(false);
    }
    return b;
  };
  const TZVPixelFormat formats[] = {zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32RGB, zv48RGB, zvCMYK, zv32f, zvCIELab};
  std::vector<std::tuple<std::string, TBytes, TZVBitmap*, int, bool, int>> cases;  // name, file, src, spp, alpha, bps
  // Owns the source images. The cases hold raw pointers to them, which stay valid while this
  // vector grows because only the unique_ptrs move.
  std::vector<std::unique_ptr<TZVBitmap>> keep;
  int i = 0;
  for (TZVPixelFormat f : formats)
    for (int spp : {1, 3})
      for (int bps : {1, 8, 16})
        for (bool alpha : {false, true}) {
          keep.push_back(photo(f, alpha));
          TIOParams p;
          p.SetSamplesPerPixel(spp);
          p.SetBitsPerSample(bps);
          // Interlacing and filter rotate with the case number instead of multiplying the 120
          // cases. Filters 0 and 3 therefore always come with interlacing and the other four
          // without it.
          p.SetPNG_Interlaced(i % 3 == 0);
          p.SetPNG_Filter(static_cast<TIOPNGFilter>(i % 6));
          const TPngWrite w = WritePng(*keep.back(), p);
          ASSERT_FALSE(w.aborted) << w.status.ErrorText();
          // The counter advances here, after the interlacing and the filter have been chosen from
          // it.
          const std::string name = "w" + std::to_string(i++) + ".png";
          std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(w.file.data()), w.file.size());
          cases.emplace_back(name, w.file, keep.back().get(), spp, alpha, bps);
        }
  std::vector<fs::path> paths;
  for (auto& c : cases) paths.push_back(dir / std::get<0>(c));
  // A directory of its own keeps the script and the dumps apart from the PNG files under test.
  const fs::path dumps = dir / "dumps";
  fs::create_directories(dumps);
  const auto pillow = PillowDecode(paths, dumps);
  for (auto& [name, file, src, spp, alpha, bps] : cases) {
    SCOPED_TRACE(name + " " + PixelFormatName(src->PixelFormat()) + " spp " + std::to_string(spp) + " bps " +
                 std::to_string(bps) + (alpha ? " alpha" : ""));
    ASSERT_EQ(pillow.count(name), 1u);
    const TPillow& pil = pillow.at(name);
    // The first chunk is IHDR, and its byte 9 is the colour type: four bytes each for width and
    // height, one for the depth, then the type.
    const int ct = Chunks(file)[0].data[9];
    const bool paletteOut = ct == 3;
    const bool transparent = paletteOut && FindChunk(Chunks(file), "tRNS");
    TZVBitmap mono;
    // For one-bit output the expected pixels are the source put through the library's own
    // conversion to zv1g, so this checks the file against that conversion and not against a
    // separate threshold.
    if (bps == 1) {
      mono.Allocate(src->Width(), src->Height(), zv1g);
      mono.CopyAndConvertFormat(*src);
    }
    double errSum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < src->Height(); ++y) {
      for (int32_t x = 0; x < src->Width(); ++x) {
        const uint8_t* got = &pil.rgba[(static_cast<size_t>(y) * pil.width + x) * 4];
        // Only an RGBA file is expected to carry the source's alpha; all other types without tRNS
        // must read as opaque.
        const int srcAlpha = alpha && ct == 6 ? src->AlphaChannelOpt()->Scanline(y)[x] : 255;
        TRGB want = bps == 1 ? mono.Pixels(x, y) : src->Pixels(x, y);
        if (transparent) {
          const int a = src->AlphaChannelOpt()->Scanline(y)[x];
          // Palette output knows only fully transparent and opaque: alpha 224 becomes 0 and 225
          // becomes 255. The colour of a transparent pixel is not compared.
          ASSERT_EQ(got[3], a < 225 ? 0 : 255) << x << "," << y;
          if (got[3] == 0) continue;
        } else {
          ASSERT_EQ(got[3], srcAlpha) << x << "," << y;
        }
        if (!paletteOut) {
          // RGB and grey: exact (16-bit grey through its high byte).
          ASSERT_EQ(got[0], want.r) << x << "," << y;
          ASSERT_EQ(got[1], want.g) << x << "," << y;
          ASSERT_EQ(got[2], want.b) << x << "," << y;
        } else {
          // Sums the absolute error per channel, three channels a pixel, so errSum / n is the mean
          // error in 8-bit levels.
          errSum += std::abs(got[0] - want.r) + std::abs(got[1] - want.g) + std::abs(got[2] - want.b);
          n += 3;
        }
      }
    }
    // A palette: the quantiser's error, a few levels on average.
    if (n) {
      EXPECT_LT(errSum / n, 6.0);
    }
  }
}

}  // namespace

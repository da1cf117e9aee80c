// The TIFF reader against independent decoders: a matrix of twins made by tiffcp at test time
// (byte orders, BigTIFF, strips and tiles, contiguous and planar, every compression), the
// conformance corpus against libtiff, Pillow and ImageMagick (tests/io/codecs/tiff/oracle.py),
// pages made by tiffcp through the controller and zvimage, metadata written by exiftool and
// orientations set by tiffset against Pillow.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_spaces.h"
#include "io/codecs/codecs.h"
#include "io/registry.h"
#include "io/tiff_structure.h"
#include "io/zelvaroio.h"
#include "support/paths.h"
#include "tiff_builder.h"
#include "tools/zvimage/zvimage.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, so a missing input shows up later as a
// failed read of zero bytes.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream closes when the function returns, so the bytes are flushed before a test starts an
// external program on the file.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The quotes keep a path with spaces one argument in the command strings built for RunCommand.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Switches a process-wide setting off for the life of the object and puts back the value it found,
// also when a failed ASSERT leaves the test early.
struct TSettingsScope {
  // The member initialiser runs before the constructor body, so this holds the value from before
  // the switch.
  bool cmyk = ProcessSettings().UseCMYKProfile();
  TSettingsScope() { ProcessSettings().SetUseCMYKProfile(false); }
  ~TSettingsScope() { ProcessSettings().SetUseCMYKProfile(cmyk); }
};

// Our decode as R, G, B (and alpha when the image has it) bytes per pixel.
struct TPixels {
  // c is 3 or 4. v holds w * h * c bytes, row by row with interleaved channels and no row padding.
  int32_t w = 0, h = 0, c = 3;
  std::vector<uint8_t> v;
};

// Colour is read pixel by pixel through the bitmap's RGB view, whatever its own format, and alpha
// is merged from its separate bitmap. With w = 5 and c = 4, pixel (2,1) starts at byte (5 + 2) * 4
// = 28 and its alpha is byte 31.
TPixels Pixels(TZVBitmap& b) {
  TPixels out;
  out.w = b.Width();
  out.h = b.Height();
  TZVBitmap* a = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr;
  out.c = a ? 4 : 3;
  // The cast comes first so that the whole product is computed as size_t, not as int32_t.
  out.v.resize(static_cast<size_t>(out.w) * out.h * out.c);
  for (int32_t y = 0; y < out.h; ++y) {
    for (int32_t x = 0; x < out.w; ++x) {
      uint8_t* d = out.v.data() + (static_cast<size_t>(y) * out.w + x) * out.c;
      const TRGB p = b.Pixels(x, y);
      d[0] = p.r;
      d[1] = p.g;
      d[2] = p.b;
    }
    // The fixed stride of 4 below is right because a non-null alpha bitmap has already set c to 4.
    if (a) {
      const uint8_t* ar = a->Scanline(y);
      for (int32_t x = 0; x < out.w; ++x) out.v[(static_cast<size_t>(y) * out.w + x) * 4 + 3] = ar[x];
    }
  }
  return out;
}

// Number of pixels whose colour (and alpha, when both have it) differs by more than tol.
int64_t Mismatches(const TPixels& a, const TPixels& b, int tol, std::string* first = nullptr) {
  // Different sizes give -1 rather than a count, so a check against 0 fails as well; first is left
  // untouched then.
  if (a.w != b.w || a.h != b.h) return -1;
  int64_t bad = 0;
  for (int32_t y = 0; y < a.h; ++y)
    for (int32_t x = 0; x < a.w; ++x) {
      const uint8_t* p = a.v.data() + (static_cast<size_t>(y) * a.w + x) * a.c;
      const uint8_t* q = b.v.data() + (static_cast<size_t>(y) * b.w + x) * b.c;
      // Alpha is compared only when both sides have it; otherwise only the three colour bytes are.
      const int n = std::min(a.c, b.c) == 4 ? 4 : 3;
      bool off = false;
      for (int k = 0; k < n; ++k) off = off || std::abs(p[k] - q[k]) > tol;
      // A reference with alpha against an image without: the reference must be opaque.
      if (b.c == 4 && a.c == 3) off = off || q[3] != 255;
      // The order of the conditions matters: bad++ counts each differing pixel even when first is
      // null, and the text is written only for the pixel that finds the count at 0.
      if (off && bad++ == 0 && first) {
        std::ostringstream s;
        s << "(" << x << "," << y << ") ours " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " ref "
          << int(q[0]) << " " << int(q[1]) << " " << int(q[2]);
        *first = s.str();
      }
    }
  return bad;
}

// px stays 0 x 0 when the read fails or yields no bitmap, and why then carries the reader's error
// text.
struct TRead {
  bool ok = false;
  std::string why;
  TPixels px;
};

// Decodes from memory with orientation applied, so the result is the upright image, the same view
// that an auto-orienting reference gives.
TRead Decode(const fs::path& file, bool native = false) {
  TRead r;
  TZVBitmap b;
  TIOParams p;
  p.SetNativePixelFormat(native);
  p.SetTIFF_EnableAdjustOrientation(true);
  const TTiffRead t = ReadTiffImage(ReadFile(file), b, p);
  r.ok = t.ok;
  r.why = t.status.ErrorText();
  // An empty bitmap leaves px at 0 x 0, which Mismatches reports as -1 against a real reference.
  if (t.ok && !b.IsEmpty()) r.px = Pixels(b);
  return r;
}

// Reads a reference written by oracle.py: true with the pixels and tolerance, false with a
// reason.
bool ReadReference(const fs::path& f, TPixels& px, int& tol, std::string& source) {
  // The format is one text line, "width height channels tolerance source", followed directly by
  // the raw pixels. "67 45 3 2 libtiff" would be followed by 67 * 45 * 3 = 9045 bytes. getline
  // consumes the newline, so the stream then stands on the first pixel byte.
  std::ifstream in(f, std::ios::binary);
  std::string line;
  std::getline(in, line);
  std::istringstream s(line);
  std::string first;
  // Taken as text first, because the line starts with either a width or the word none.
  s >> first;
  if (first == "none") {
    // The whole line is handed back, so the reason after the word none is kept.
    source = line;
    return false;
  }
  px.w = std::stoi(first);
  s >> px.h >> px.c >> tol >> source;
  px.v.resize(static_cast<size_t>(px.w) * px.h * px.c);
  in.read(reinterpret_cast<char*>(px.v.data()), static_cast<std::streamsize>(px.v.size()));
  // A reference with too few pixel bytes counts as no reference, not as a mismatch.
  return static_cast<size_t>(in.gcount()) == px.v.size();
}

// One process handles all files. The caller looks up each reference by the file's position in this
// list (0.ref, 1.ref and so on), so both sides must use the same order.
bool RunOracle(const fs::path& out, const std::vector<fs::path>& files) {
  std::string cmd = "/usr/bin/python3 " + Quote(SourceDir() / "tests/io/codecs/tiff/oracle.py") + " " + Quote(out);
  for (const fs::path& f : files) cmd += " " + Quote(f);
  return RunCommand(cmd + " 2>&1") == 0;
}

// The structure facts that decide whether the reader must decode a file.
bool MustDecode(const fs::path& file, std::string& what) {
  // Reads the tags of the first directory itself, without the decoder under test, so the
  // expectation does not depend on the decoder's own verdict. False means only that a failure is
  // acceptable, not that the file has to fail.
  const std::vector<uint8_t> bytes = ReadFile(file);
  TZVMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TZVTIFFIFDReader d;
  uint64_t first = 0;
  int32_t n = 0;
  // An unreadable header or directory lifts the demand to decode; what is then left as the caller
  // passed it.
  if (!d.ReadHeader(s, 0, first) || !d.ReadIFD(0, n, first)) return false;
  const int64_t comp = d.ReadInteger(259, 1);
  const int64_t bits = d.ReadInteger(258, 1);
  const int64_t ph = d.ReadInteger(262, 2);
  const int64_t format = d.ReadInteger(339, 1);
  // The corpus test searches this text for "compression 6," and "photometric 5", so a change of
  // wording here must be made there too.
  what = "compression " + std::to_string(comp) + ", " + std::to_string(bits) + " bits, photometric " + std::to_string(ph);
  // Compression 6, old-style JPEG, is left out, so a file using it may be refused without failing
  // the test.
  const bool codec = (comp >= 1 && comp <= 5) || comp == 7 || comp == 8 || comp == 32773 || comp == 32946;
  // Floating-point samples (format 3) are demanded at 16 and 32 bits only: a 24-bit float page
  // passes the bits <= 32 test but is still excluded by the last term.
  const bool layout = bits <= 32 && (ph <= 3 || ph == 5 || ph == 6 || ph == 8) && !(format == 3 && bits != 16 && bits != 32);
  return codec && layout;
}

// present is needed beside kind because kind 0 is both a real value of the tag, an unspecified
// extra sample, and what a file without the tag leaves here.
struct TExtra {
  bool present = false;
  int64_t kind = 0;
};

TExtra ExtraOf(const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadFile(file);
  TZVMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TZVTIFFIFDReader d;
  uint64_t first = 0;
  int32_t n = 0;
  TExtra e;
  // An unreadable directory reports no extra sample, so the caller takes the ordinary comparison
  // path.
  if (!d.ReadHeader(s, 0, first) || !d.ReadIFD(0, n, first)) return e;
  e.present = d.FindTAG(338) >= 0;
  e.kind = d.ReadInteger(338, 0);
  return e;
}

// Keeps the first three of every c bytes, so it takes both three- and four-channel input and
// leaves the former unchanged.
TPixels Colour(const TPixels& p) {
  TPixels out{p.w, p.h, 3, {}};
  out.v.reserve(static_cast<size_t>(p.w) * p.h * 3);
  for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h; ++i)
    for (int k = 0; k < 3; ++k) out.v.push_back(p.v[i * static_cast<size_t>(p.c) + static_cast<size_t>(k)]);
  return out;
}

// Colour times alpha, as libtiff's RGBA interface delivers it: (c * a + 127) / 255.
void Premultiply(TPixels& p) {
  // The stride is 4, so the caller must have checked that alpha is there. The added 127 rounds to
  // nearest: colour 90 at alpha 200 gives (18000 + 127) / 255 = 71, where plain division would
  // give 70.
  for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h; ++i) {
    uint8_t* d = p.v.data() + i * 4;
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((d[k] * d[3] + 127) / 255);
  }
}

// Premultiplied colour cannot exceed its alpha; files that store more are read as the alpha.
void ClampToAlpha(TPixels& p) {
  // Needs four channels as well. A stored colour of 180 with alpha 100 becomes 100, and values at
  // or below alpha stay.
  for (size_t i = 0; i < static_cast<size_t>(p.w) * p.h; ++i) {
    uint8_t* d = p.v.data() + i * 4;
    for (int k = 0; k < 3; ++k) d[k] = std::min(d[k], d[3]);
  }
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* sub : {"tiff/libtiffpic", "tiff/image-tiff"}) {
    // The iterator throws when the directory does not exist, so the corpus checks at the top of
    // the test must come before this call.
    for (const auto& e : fs::recursive_directory_iterator(CorpusDir() / sub)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff")) files.push_back(e.path());
    }
  }
  // Directory iteration has no fixed order. Sorting makes the indexes, and with them the reference
  // names and the trace output, the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Each file ends in one of three counts: refused, decoded without a reference, or compared. A
// refusal is an error only if MustDecode demanded the file. Before comparing, alpha is dropped or
// brought to the reference's convention, because decoders deliver it differently.
TEST(TiffOracle, CorpusMatchesIndependentDecoders) {
  ZV_REQUIRE_CORPUS("tiff/libtiffpic");
  ZV_REQUIRE_CORPUS("tiff/image-tiff");
  ZV_REQUIRE_PROGRAM("tiff2rgba");
  ZV_REQUIRE_PROGRAM("tiffinfo");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PYTHON("PIL numpy");
  // Must stand before the first Decode and live to the end of the loop, so that all files are read
  // under the same setting.
  TSettingsScope settings;
  const std::vector<fs::path> files = CorpusFiles();
  // Guards against an incomplete corpus, with which the loop could pass while testing next to
  // nothing.
  ASSERT_GT(files.size(), 100u);
  const fs::path refs = ScratchDir();
  ASSERT_TRUE(RunOracle(refs, files));
  int compared = 0, decodedWithoutOracle = 0, refused = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& f = files[i];
    SCOPED_TRACE(f.lexically_relative(CorpusDir()).string());
    std::string what;
    const bool must = MustDecode(f, what);
    const TRead ours = Decode(f);
    if (!ours.ok) {
      // Everything else fails cleanly, with a reason.
      EXPECT_FALSE(must) << "failed: " << ours.why << " (" << what << ")";
      EXPECT_FALSE(ours.why.empty());
      ++refused;
      continue;
    }
    // Below, rfind with position 0 is a prefix test, and its comma keeps other codes that begin
    // with 6 from matching. The condition short-circuits, so no reference is opened for old-style
    // JPEG.
    TPixels ref;
    int tol = 0;
    std::string source;
    // Old-style JPEG: two JPEG decoders' upsampling differs; compared with a tolerance in
    // ccitt_oracle_test.cpp.
    if (what.rfind("compression 6,", 0) == 0 || !ReadReference(refs / (std::to_string(i) + ".ref"), ref, tol, source)) {
      ++decodedWithoutOracle;
      continue;
    }
    TPixels mine = ours.px;
    const TExtra extra = ExtraOf(f);
    if (extra.present && extra.kind == 0) {
      // An unspecified extra sample: the reader keeps it out of the colour (and, for grey, takes
      // it for alpha as two-sample grey pages do); libtiff's view of it differs. Colour only.
      mine = Colour(mine);
      ref = Colour(ref);
    } else if (source.rfind("libtiff", 0) == 0 && ref.c == 4 && mine.c == 4) {
      if (what.find("photometric 5") != std::string::npos) {
        // libtiff's RGBA interface drops the alpha of inks.
        mine = Colour(mine);
        ref = Colour(ref);
      } else {
        // Our colour is straight and the reference is already multiplied, so only ours is
        // multiplied; the clamp applies to the reference alone. The tolerance is raised to at
        // least 1 to allow for different rounding in the two products.
        Premultiply(mine);
        ClampToAlpha(ref);
        tol = std::max(tol, 1);
      }
    }
    std::string first;
    const int64_t bad = Mismatches(mine, ref, tol, &first);
    EXPECT_EQ(bad, 0) << source << " tolerance " << tol << ": " << first << " (" << what << ")";
    ++compared;
  }
  std::printf("[ corpus ] %d files compared with an oracle, %d decoded without one, %d refused cleanly\n", compared,
              decodedWithoutOracle, refused);
  // A floor on real comparisons, since files whose references are absent or short are merely
  // counted and would not fail the test by themselves.
  EXPECT_GT(compared, 80);
}

// Writes two uncompressed sources, lets tiffcp rewrite them in each combination of layout and
// coding, and expects the same pixels back from every lossless twin. JPEG twins are checked
// against libtiff's own decode instead.
TEST(TiffOracle, TwinMatrixFromTiffcp) {
  ZV_REQUIRE_PROGRAM("tiffcp");
  ZV_REQUIRE_PYTHON("PIL numpy");
  const fs::path dir = ScratchDir();
  // A 67 x 45 RGB source (odd sizes: partial strips and tiles) and a float grey source.
  const int w = 67, h = 45;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red is a ramp that peaks at 66 * 3 + 44 = 242 and so never wraps, green is a smooth wave
      // from 28 to 228, and blue jumps at the modulus, which gives predictors and dictionaries
      // both easy and rough data.
      rgb.push_back(static_cast<uint8_t>(x * 3 + y));
      rgb.push_back(static_cast<uint8_t>(128 + 100 * std::sin(x / 7.0 + y / 11.0)));
      rgb.push_back(static_cast<uint8_t>((x * y) % 251));
    }
  std::vector<uint8_t> grey;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The remainder runs from 0 to 96, so the samples cover 0.0 to 1.0 with both ends included.
      const float v = static_cast<float>((x + 2 * y) % 97) / 96.0f;
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      grey.insert(grey.end(), b, b + 4);
    }
  const fs::path src = dir / "src.tif", fsrc = dir / "fsrc.tif";
  WriteFile(src, One(BasicPage(w, h, 3, 8, 2, {rgb})));
  TTiffPage fp = BasicPage(w, h, 1, 32, 1, {grey});
  // SampleFormat 3 marks the samples as IEEE floating point; without the tag, 32-bit samples mean
  // unsigned integers.
  fp.tags.push_back(Short(339, {3}));
  WriteFile(fsrc, One(fp));

  // The reference: our decode of the uncompressed source, itself equal to Pillow's.
  const TRead base = Decode(src);
  ASSERT_TRUE(base.ok) << base.why;
  {
    const fs::path raw = dir / "pillow.rgb";
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"from PIL import Image; open('" + raw.string() + "','wb').write(Image.open('" +
                         src.string() + "').convert('RGB').tobytes())\""),
              0);
    // The dump is bare RGB with no header, so the size and channel count are supplied here.
    TPixels pil{w, h, 3, ReadFile(raw)};
    EXPECT_EQ(Mismatches(base.px, pil, 0), 0);
  }
  // The float source has our own decode as its only reference, so the zip:3 twins check that
  // recoding leaves the result unchanged.
  const TRead fbase = Decode(fsrc);
  ASSERT_TRUE(fbase.ok) << fbase.why;

  struct TLayoutOpt {
    const char* name;
    const char* opts;
  };
  const TLayoutOpt orders[] = {{"II", "-L"}, {"MM", "-B"}};
  const TLayoutOpt kinds[] = {{"classic", ""}, {"BigTIFF", "-8"}};
  // 45 rows in strips of 16 make three strips, the last with 13 rows. In 16 x 16 tiles the page
  // takes 5 x 3, with only 3 columns used in the last tile of each row.
  const TLayoutOpt blocks[] = {{"strips", "-r 16"}, {"tiles", "-t -w 16 -l 16"}};
  const TLayoutOpt planes[] = {{"contig", "-p contig"}, {"planar", "-p separate"}};
  // The suffix is the predictor: 2 is horizontal differencing, 3 is the floating-point one, which
  // needs float samples and therefore uses the other source.
  const char* codings[] = {"none", "packbits", "lzw", "lzw:2", "zip", "zip:2", "jpeg", "zip:3"};
  int n = 0;
  for (const auto& o : orders)
    for (const auto& k : kinds)
      for (const auto& b : blocks)
        for (const auto& p : planes)
          for (const char* c : codings) {
            const bool isFloat = std::string(c) == "zip:3";
            // tiffcp writes planar JPEG only as RGB (its YCbCr planes are subsampled apart).
            const bool planarJPEG = std::string(c) == "jpeg" && std::string(p.name) == "planar";
            const std::string coding = planarJPEG ? "jpeg:r" : c;
            // The trace name shows the requested combination, not the options passed: a planar
            // zip:3 twin is in fact written contiguous, and planar jpeg is written as jpeg:r.
            const std::string name = std::string(o.name) + "-" + k.name + "-" + b.name + "-" + p.name + "-" + c;
            // One sample has one plane either way (and tiffcp separates 8-bit samples only).
            const char* planeOpts = isFloat ? "-p contig" : p.opts;
            SCOPED_TRACE(name);
            const fs::path out = dir / ("v" + std::to_string(n++) + ".tif");
            const std::string cmd = std::string("tiffcp ") + o.opts + " " + k.opts + " " + b.opts + " " + planeOpts + " -c " +
                                    coding + " " + Quote(isFloat ? fsrc : src) + " " + Quote(out) + " 2>&1";
            ASSERT_EQ(RunCommand(cmd), 0) << cmd;
            const TRead ours = Decode(out);
            ASSERT_TRUE(ours.ok) << ours.why;
            if (std::string(c) == "jpeg") {
              // Lossy: compared with libtiff's own decode of the same file.
              const fs::path plain = dir / ("p" + std::to_string(n) + ".tif");
              // tiffcp decompresses the twin through libtiff into an uncompressed file, which our
              // reader then only has to unpack. n has already moved on, so v6.tif is paired with
              // p7.tif.
              ASSERT_EQ(RunCommand("tiffcp -c none " + Quote(out) + " " + Quote(plain) + " 2>&1"), 0);
              const TRead lib = Decode(plain);
              ASSERT_TRUE(lib.ok) << lib.why;
              EXPECT_EQ(Mismatches(ours.px, lib.px, 0), 0);
              // A lossy twin must not reach the exact comparison with the source below.
              continue;
            }
            EXPECT_EQ(Mismatches(ours.px, isFloat ? fbase.px : base.px, 0), 0);
          }
  // 2 byte orders * 2 containers * 2 block kinds * 2 plane layouts * 8 codings = 128, which shows
  // that the loops covered the full matrix.
  EXPECT_EQ(n, 128);
}

TEST(TiffOracle, PagesThroughTheControllerAndZvimage) {
  ZV_REQUIRE_PROGRAM("tiffcp");
  const fs::path dir = ScratchDir();
  std::vector<std::string> parts;
  for (int i = 0; i < 3; ++i) {
    const fs::path p = dir / ("part" + std::to_string(i) + ".tif");
    // The pages are 10 x 5, 11 x 6 and 12 x 7, so the size alone tells which page was loaded.
    WriteFile(p, One(BasicPage(10 + i, 5 + i, 1, 8, 1, {std::vector<uint8_t>(static_cast<size_t>((10 + i) * (5 + i)), static_cast<uint8_t>(50 * i))})));
    parts.push_back(Quote(p));
  }
  const fs::path multi = dir / "pages.tif";
  ASSERT_EQ(RunCommand("tiffcp -c lzw " + parts[0] + " " + parts[1] + " " + parts[2] + " " + Quote(multi) + " 2>&1"), 0);
  ZVInstallCodecs();
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    TZVBitmap image;
    TZelvaroIO io(&image);
    io.Params().SetImageIndex(page);
    // The load is expected to return the page count, 3, whichever page is selected.
    EXPECT_EQ(io.LoadFromFileTIFF(multi.string()), 3);
    EXPECT_EQ(image.Width(), 10 + page);
    EXPECT_EQ(io.Params().TIFF_ImageIndex(), page);
    EXPECT_EQ(io.Params().ImageCount(), 3);
    // Automatic detection reaches the same reader.
    TZVBitmap auto2;
    TZelvaroIO io2(&auto2);
    io2.Params().SetImageIndex(page);
    EXPECT_TRUE(io2.LoadFromFileAuto(multi.string()));
    EXPECT_EQ(auto2.Height(), 5 + page);
    EXPECT_EQ(io2.Params().FileType(), ftTIFF);
  }
  {
    // zvimage info and decode with --frame.
    TZVMemoryStream in, out, err;
    TZVImageConsole console;
    console.In = &in;
    console.Out = &out;
    console.Err = &err;
    const fs::path pam = dir / "frame2.pam";
    // Frames count from 0, so frame 2 is the third page, 12 x 7, as the header checks below
    // expect.
    ASSERT_EQ(ZVImageMain({"decode", "--no-progress", "--frame", "2", multi.string(), "-o", pam.string()}, console), 0)
        << std::string(reinterpret_cast<const char*>(err.Memory()), static_cast<size_t>(err.Size()));
    const std::vector<uint8_t> bytes = ReadFile(pam);
    // The PAM header is text at the start of the file, so 60 bytes are enough; the min keeps a
    // shorter file from being read past its end.
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 60));
    EXPECT_NE(head.find("WIDTH 12"), std::string::npos) << head;
    EXPECT_NE(head.find("HEIGHT 7"), std::string::npos) << head;
    TZVMemoryStream out2, err2;
    // Fresh streams keep the output of the previous command out of the text searched next.
    console.Out = &out2;
    console.Err = &err2;
    EXPECT_EQ(ZVImageMain({"info", "--json", "--frame", "1", multi.string()}, console), 0);
    const std::string info(reinterpret_cast<const char*>(out2.Memory()), static_cast<size_t>(out2.Size()));
    EXPECT_NE(info.find("\"frame_count\":3"), std::string::npos) << info;
    TZVMemoryStream out3, err3;
    console.Out = &out3;
    console.Err = &err3;
    // One past the last page: the command has to report failure through its exit code.
    EXPECT_EQ(ZVImageMain({"decode", "--no-progress", "--frame", "3", multi.string(), "-o", pam.string()}, console), 1);
  }
}

TEST(TiffOracle, MetadataWrittenByExiftool) {
  ZV_REQUIRE_PROGRAM("exiftool");
  const fs::path f = ScratchDir() / "meta.tif";
  // 4 * 3 pixels of 3 samples need exactly these 36 bytes.
  WriteFile(f, One(BasicPage(4, 3, 3, 8, 2, {std::vector<uint8_t>(36, 90)})));
  const std::string cmd = "exiftool -q -overwrite_original -Make=Maker -Model='Model X' -Artist=Somebody "
                          "-Copyright='(c) test' -ExposureTime=1/250 -FNumber=5.6 -ISO=800 "
                          "'-DateTimeOriginal=2021:02:03 04:05:06' -FocalLength=35 -GPSLatitude=51.5 "
                          "-GPSLatitudeRef=N -GPSLongitude=0.125 -GPSLongitudeRef=W -XMP-dc:Title=Hello "
                          "-IPTC:Keywords=kw1 -XResolution=240 -YResolution=240 -ResolutionUnit=inches " +
                          Quote(f) + " 2>&1";
  ASSERT_EQ(RunCommand(cmd), 0) << cmd;
  TZVBitmap b;
  TIOParams p;
  const TTiffRead r = ReadTiffImage(ReadFile(f), b, p);
  ASSERT_TRUE(r.ok) << r.status.ErrorText();
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(p.EXIF_Make(), "Maker");
  EXPECT_EQ(p.EXIF_Model(), "Model X");
  EXPECT_EQ(p.EXIF_Artist(), "Somebody");
  EXPECT_EQ(p.EXIF_Copyright(), "(c) test");
  EXPECT_TRUE(p.EXIF_HasEXIFData());
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 1.0 / 250);
  EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 5.6);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 800);
  EXPECT_EQ(p.EXIF_DateTimeOriginal(), "2021:02:03 04:05:06");
  EXPECT_DOUBLE_EQ(p.EXIF_FocalLength(), 35);
  // Coordinates are stored as degrees, minutes and seconds in rationals, 51.5 being 51 degrees 30
  // minutes, so they are compared with a tolerance.
  EXPECT_NEAR(p.EXIF_GPSLatitude(), 51.5, 1e-6);
  // The west reference has to turn the stored positive value negative.
  EXPECT_NEAR(p.EXIF_GPSLongitude(), -0.125, 1e-6);
  EXPECT_NE(p.XMP_Info().find("Hello"), std::string::npos);
  // Record 2, dataset 25 is the IPTC Keywords field.
  EXPECT_EQ(p.ReadIPTCField(2, 25), "kw1");
  EXPECT_EQ(p.DpiX(), 240);
}

TEST(TiffOracle, OrientationsSetWithTiffset) {
  ZV_REQUIRE_PROGRAM("tiffset");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PYTHON("PIL numpy");
  const fs::path dir = ScratchDir();
  const int w = 5, h = 3;
  std::vector<uint8_t> rgb;
  // i runs to 14, so i * 16 stays at or below 224 and no channel wraps. All 15 pixels differ, so
  // any wrong flip or turn moves a visible value.
  for (int i = 0; i < w * h; ++i) {
    rgb.push_back(static_cast<uint8_t>(i * 16));
    rgb.push_back(static_cast<uint8_t>(255 - i * 8));
    rgb.push_back(static_cast<uint8_t>(i * 3));
  }
  // Values 5 to 8 swap the axes, turning 5 x 3 into 3 x 5. A reader that ignored the swap would
  // get -1 from Mismatches for the size alone.
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const fs::path f = dir / ("o" + std::to_string(o) + ".tif");
    WriteFile(f, One(BasicPage(w, h, 3, 8, 2, {rgb})));
    ASSERT_EQ(RunCommand("tiffset -s 274 " + std::to_string(o) + " " + Quote(f) + " 2>&1"), 0);
    const fs::path raw = dir / ("o" + std::to_string(o) + ".rgb");
    // ImageMagick turns the page upright by the tag.
    const fs::path ppm = dir / ("o" + std::to_string(o) + ".ppm");
    ASSERT_EQ(RunCommand("convert-im6.q16 " + Quote(f) + " -auto-orient " + Quote(ppm) + " 2>&1"), 0);
    const std::string py = "from PIL import Image; im = Image.open('" + ppm.string() + "').convert('RGB'); open('" +
                           raw.string() + "', 'wb').write(b'%d %d ' % im.size + im.tobytes())";
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"" + py + "\""), 0);
    const std::vector<uint8_t> bytes = ReadFile(raw);
    // The dump starts with "width height " and then raw pixels. Eight bytes cover the header here,
    // and the space after the height ends the number before any pixel byte is parsed.
    std::istringstream s(std::string(bytes.begin(), bytes.begin() + 8));
    TPixels ref;
    s >> ref.w >> ref.h;
    // The digits plus two spaces: "3 5 " gives 1 + 1 + 2 = 4 bytes to skip. ref.c keeps its
    // default of 3, which matches the RGB dump.
    const size_t skip = std::to_string(ref.w).size() + std::to_string(ref.h).size() + 2;
    ref.v.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    const TRead ours = Decode(f);
    ASSERT_TRUE(ours.ok) << ours.why;
    EXPECT_EQ(Mismatches(ours.px, ref, 0), 0) << ours.px.w << "x" << ours.px.h << " vs " << ref.w << "x" << ref.h;
  }
}

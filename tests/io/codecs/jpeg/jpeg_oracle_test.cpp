// The JPEG codec against peers: Pillow (the same library underneath, ISLOW, so pixels must be
// identical) on the conformance corpora at full size and at 1/2, 1/4 and 1/8; exiftool-made
// orientations, thumbnails and fields; files our writer made, read by Pillow; and lossless
// transforms compared with jpegtran byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/settings.h"
#include "image/color_profile.h"
#include "io/codecs/jpeg/jpeg_fixtures.h"
#include "io/codecs/jpeg/jpeg_transform.h"
#include "support/paths.h"
#include "tools/zvimage/zvimage.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Compares decoded pixels and written files with what Pillow and jpegtran make of the same input.
// For Pillow, a test collects job lines, PillowBatch runs them through the script, ReadDump loads
// the results and OursAs brings our bitmap into the same byte order. The batch must finish before
// any dump is read, and a job without a usable dump counts as a refusal by Pillow. The transform
// tests call jpegtran directly and compare whole files. The last test needs no peer and feeds
// damaged or unsuitable input to the transform.
const std::string kPillow = "/usr/bin/python3 " + (SourceDir() / "tests/io/codecs/jpeg/pillow_jpeg.py").string();

// Pillow's result for one job: a text line with width, height and mode, then the raw samples. ok
// stays false until a header with a positive size has been read.
struct TDump {
  int32_t w = 0, h = 0;
  std::string mode;
  std::vector<uint8_t> px;
  bool ok = false;
};

TDump ReadDump(const fs::path& p) {
  TDump d;
  const auto bytes = ReadBytes(p);
  // The first newline ends the header; later bytes of the same value are samples. A missing file
  // reads as no bytes, so it has no newline and returns with ok false.
  const auto nl = std::find(bytes.begin(), bytes.end(), '\n');
  if (nl == bytes.end()) return d;
  std::istringstream head(std::string(bytes.begin(), nl));
  head >> d.w >> d.h >> d.mode;
  d.px.assign(nl + 1, bytes.end());
  d.ok = d.w > 0 && d.h > 0;
  return d;
}

// Our pixels in Pillow's layout: RGB (from BGR), L (from zv8g) or CMYK as Pillow reports it
// (ink amounts: 255 minus the stored inverted values).
std::vector<uint8_t> OursAs(TZVBitmap& b, const std::string& mode) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (mode == "L") {
        // A colour bitmap compared with a grey reference contributes its red byte, which stands at
        // 3 * x + 2 because the rows are stored blue first.
        out.push_back(b.PixelFormat() == zv8g ? r[x] : r[3 * x + 2]);
      } else if (mode == "CMYK") {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(255 - r[4 * x + i]));
      } else {
        out.push_back(r[3 * x + 2]);
        out.push_back(r[3 * x + 1]);
        out.push_back(r[3 * x]);
      }
    }
  }
  return out;
}

std::vector<fs::path> CorpusJpegs() {
  std::vector<fs::path> files;
  for (const char* sub : {"jpeg/libjpeg-turbo", "go-image"}) {
    const fs::path dir = CorpusDir() / sub;
    // A corpus that isn't installed is passed over here; the tests state which one they need.
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".jpg" || ext == ".jpeg") files.push_back(e.path());
    }
  }
  // The directory gives its files in no fixed order. Sorting keeps the file numbers, which name
  // the dumps, the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs Pillow over "decode IN OUT DEN" jobs in one process.
void PillowBatch(const std::vector<std::string>& lines, const fs::path& dir) {
  std::ofstream list(dir / "jobs.txt");
  for (const auto& l : lines) list << l << "\n";
  // Closing writes out the buffered lines; without it the script could start on an incomplete
  // list.
  list.close();
  // A fatal failure leaves just this helper, not the test that called it. The caller goes on and
  // finds its dumps missing.
  ASSERT_EQ(RunCommand(kPillow + " batch " + (dir / "jobs.txt").string()), 0);
}

class JpegOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_PYTHON("PIL");
    dir = ScratchDir();
  }
  fs::path dir;
};

TEST_F(JpegOracle, CorpusDecodesLikePillowAtEveryScale) {
  ZV_REQUIRE_CORPUS("go-image");
  const auto files = CorpusJpegs();
  // Guards against an almost empty corpus, with which the loops below would pass without proving
  // much.
  ASSERT_GT(files.size(), 20u);
  std::vector<std::string> jobs;
  // Starting one Python process for each file and scale would be slow, so all jobs are gathered
  // first. The dump is named by file number and denominator: 3_4 is the fourth file at a quarter.
  for (size_t i = 0; i < files.size(); ++i)
    for (int den : {1, 2, 4, 8})
      jobs.push_back("decode " + files[i].string() + " " + (dir / (std::to_string(i) + "_" + std::to_string(den))).string() +
                     " " + std::to_string(den));
  PillowBatch(jobs, dir);
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const auto bytes = ReadBytes(files[i]);
    for (int den : {1, 2, 4, 8}) {
      SCOPED_TRACE(den);
      const TDump ref = ReadDump(dir / (std::to_string(i) + "_" + std::to_string(den)));
      TZVBitmap b;
      TIOParams p;
      p.SetJPEG_Scale(den == 1 ? ioJPEG_FULLSIZE : den == 2 ? ioJPEG_HALF : den == 4 ? ioJPEG_QUARTER : ioJPEG_EIGHTH);
      // CMYK files are read natively, so that the four stored channels can be compared and not a
      // conversion to RGB.
      p.SetNativePixelFormat(ref.mode == "CMYK");
      auto r = ReadJpeg(bytes, b, p);
      // Exactly one of the two must hold: a read either succeeds or raises the abort flag.
      EXPECT_NE(r.ok, r.aborted);
      if (!ref.ok) {
        // Pillow (the same library) cannot decode it: a clean failure is all we can give.
        EXPECT_FALSE(r.ok) << "we decode what the library refuses through Pillow";
        EXPECT_TRUE(r.status.Failed());
        continue;
      }
      ASSERT_TRUE(r.ok) << r.status.ErrorText();
      ASSERT_EQ(b.Width(), ref.w);
      ASSERT_EQ(b.Height(), ref.h);
      const bool truncated = files[i].filename().string().find("truncated") != std::string::npos;
      if (truncated) {
        // It ends with a proper end marker after too few scans: no library warning, ours.
        EXPECT_TRUE(r.status.HasWarning(zveTruncated));
      } else {
        EXPECT_TRUE(r.status.Warnings.empty()) << r.status.WarningText();
      }
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pixel arrays.
      EXPECT_TRUE(OursAs(b, ref.mode) == ref.px) << "pixels differ from Pillow's";
      ++compared;
    }
  }
  // At least 21 files at four scales make 84 jobs, so this also limits how many may have been
  // skipped as undecodable.
  EXPECT_GT(compared, 80);
}

TEST_F(JpegOracle, TwelveBitAndArithmeticFiles) {
  ZV_REQUIRE_CORPUS("jpeg/libjpeg-turbo");
  for (const char* name : {"monkey12.jpg", "testimgari.jpg"}) {
    SCOPED_TRACE(name);
    const auto bytes = ReadBytes(CorpusDir() / "jpeg/libjpeg-turbo" / name);
    TZVBitmap b;
    TIOParams p;
    auto r = ReadJpeg(bytes, b, p);
    EXPECT_NE(r.ok, r.aborted);
    // Both outcomes are accepted, but a refusal has to say that the file is unsupported and not
    // call it corrupt.
    if (!r.ok) {
      EXPECT_TRUE(r.status.Failed());
      EXPECT_EQ(r.status.Error.Code, zveUnsupported) << r.status.ErrorText();
    }
  }
}

TEST_F(JpegOracle, ExiftoolOrientationsMatchPillowsTranspose) {
  ZV_REQUIRE_PROGRAM("exiftool");
  TZVBitmap src;
  // Red rises to the right, green rises downwards and blue differs between the halves, so no two
  // of the eight orientations look alike. The factors keep the values below 256: 47 * 5 = 235 and
  // 31 * 7 = 217.
  FillRGB(src, 48, 32, [](int32_t x, int32_t y) {
    return TRGB{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7), static_cast<uint8_t>(x < 24 ? 250 : 20)};
  });
  TIOParams wp;
  bool ok = false;
  WriteBytes(dir / "base.jpg", WriteJpeg(src, wp, &ok));
  ASSERT_TRUE(ok);
  std::vector<std::string> jobs;
  for (int o = 1; o <= 8; ++o) {
    const std::string f = (dir / ("o" + std::to_string(o) + ".jpg")).string();
    // -n lets the orientation be given as a number, and -o writes a new file, so base.jpg stays
    // unchanged for the next round.
    ASSERT_EQ(RunCommand("exiftool -q -n -Orientation=" + std::to_string(o) + " -o " + f + " " + (dir / "base.jpg").string()), 0);
    jobs.push_back("transpose " + f + " " + f + ".ref");
  }
  PillowBatch(jobs, dir);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string f = (dir / ("o" + std::to_string(o) + ".jpg")).string();
    const TDump ref = ReadDump(f + ".ref");
    ASSERT_TRUE(ref.ok);
    TZVBitmap b;
    TIOParams p;
    p.SetJPEG_EnableAdjustOrientation(true);
    ASSERT_TRUE(ReadJpeg(ReadBytes(f), b, p).ok);
    // Orientations 5 to 8 swap the sides, so 48 x 32 becomes 32 x 48; the size is checked before
    // the pixels.
    ASSERT_EQ(b.Width(), ref.w);
    ASSERT_EQ(b.Height(), ref.h);
    EXPECT_TRUE(OursAs(b, "RGB") == ref.px);
    // Once the pixels have been turned, the field must say 1, or whoever uses it next would turn
    // the picture a second time.
    EXPECT_EQ(p.EXIF_Orientation(), 1);
  }
}

TEST_F(JpegOracle, ExiftoolThumbnailAndFields) {
  ZV_REQUIRE_PROGRAM("exiftool");
  TZVBitmap big, small;
  FillRGB(big, 320, 240, [](int32_t x, int32_t y) { return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90}; });
  FillRGB(small, 160, 120, [](int32_t x, int32_t y) { return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90}; });
  TIOParams wp;
  WriteBytes(dir / "big.jpg", WriteJpeg(big, wp));
  WriteBytes(dir / "thumb.jpg", WriteJpeg(small, wp));
  const std::string f = (dir / "big.jpg").string();
  // The tag argument contains "<=", which exiftool takes as "load from this file"; the single
  // quotes keep the shell from treating it as a redirection.
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original '-ThumbnailImage<=" + (dir / "thumb.jpg").string() +
                       "' -Make=Zmake -Model=Zmodel -Artist='A. Person' -ExposureTime=0.008 -FNumber=2.8 "
                       "-ISO=400 -GPSLatitude=51.5 -GPSLatitudeRef=N -XResolution=300 -YResolution=300 "
                       "-ResolutionUnit=inches " + f),
            0);
  const auto bytes = ReadBytes(f);
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadJpeg(bytes, b, p).ok);
  EXPECT_EQ(b.Width(), 320);
  EXPECT_TRUE(p.EXIF_HasEXIFData());
  EXPECT_EQ(p.EXIF_Make(), "Zmake");
  EXPECT_EQ(p.EXIF_Model(), "Zmodel");
  EXPECT_EQ(p.EXIF_Artist(), "A. Person");
  // Exif stores such values as fractions, so the comparison allows a small difference.
  EXPECT_NEAR(p.EXIF_ExposureTime(), 0.008, 1e-6);
  EXPECT_NEAR(p.EXIF_FNumber(), 2.8, 1e-6);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 400);
  EXPECT_NEAR(p.EXIF_GPSLatitude(), 51.5, 1e-6);
  ASSERT_TRUE(p.EXIF_Bitmap());
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 120);
  // The thumbnail in place of the image.
  TZVBitmap t;
  TIOParams tp;
  tp.SetJPEG_GetExifThumbnail(true);
  ASSERT_TRUE(ReadJpeg(bytes, t, tp).ok);
  EXPECT_EQ(t.Width(), 160);
  EXPECT_EQ(t.Height(), 120);
  // The bitmap is the 160-pixel thumbnail, but the original width still reports the 320 pixels of
  // the main image.
  EXPECT_EQ(tp.OriginalWidth(), 320);
  // No thumbnail: the image itself, reduced to cover 300 x 300.
  TZVBitmap n;
  TIOParams np;
  np.SetJPEG_GetExifThumbnail(true);
  ASSERT_TRUE(ReadJpeg(ReadBytes(dir / "thumb.jpg"), n, np).ok);
  EXPECT_EQ(n.Width(), 160);
  // 160 x 120 is already smaller than 300 x 300, so there is nothing to reduce and the scale stays
  // at full size.
  EXPECT_EQ(np.JPEG_Scale(), ioJPEG_FULLSIZE);
}

TEST_F(JpegOracle, WrittenFilesReadByPillow) {
  TZVBitmap src;
  FillRGB(src, 96, 64, [](int32_t x, int32_t y) {
    return TRGB{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 3), static_cast<uint8_t>((x ^ y) * 2)};
  });
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  std::vector<uint8_t> profile(srgb.Raw(), srgb.Raw() + srgb.RawLength());
  // A JPEG segment holds at most 65533 bytes of data, so a profile of 70000 bytes has to be split
  // over several segments and joined again by the reader.
  profile.resize(70000, 0);
  // An ICC profile begins with its own length, big-endian. It must match the padded size, or the
  // profile would contradict itself.
  StoreU32BE(profile.data(), 70000);
  // Each case pairs a subsampling setting with the number Pillow reports for it: 0 for 4:4:4, 1
  // for 4:2:2 and 2 for 4:2:0. One of them is progressive, so both kinds of file are written.
  struct {
    const char* name;
    TIOJPEGCromaSubsampling sub;
    bool progressive;
    int pillowSampling;
  } cases[] = {{"s444", ioJPEG_NONE, false, 0}, {"s422", ioJPEG_MEDIUM, true, 1}, {"s420", ioJPEG_HIGH, false, 2}};
  std::vector<std::string> jobs;
  for (const auto& c : cases) {
    TIOParams p;
    p.SetJPEG_CromaSubsampling(c.sub);
    p.SetJPEG_Progressive(c.progressive);
    // Different values for the two directions reveal a swap.
    p.SetDpiX(240);
    p.SetDpiY(120);
    ASSERT_TRUE(p.InputICCProfile().LoadFromBuffer(profile.data(), 70000));
    const std::string note = "written by the tests";
    p.JPEG_MarkerList().AddMarker(0xFE, note.data(), static_cast<int64_t>(note.size()));
    bool ok = false;
    WriteBytes(dir / (std::string(c.name) + ".jpg"), WriteJpeg(src, p, &ok));
    ASSERT_TRUE(ok);
    jobs.push_back("decode " + (dir / (std::string(c.name) + ".jpg")).string() + " " +
                   (dir / (std::string(c.name) + ".ref")).string());
    jobs.push_back("icc " + (dir / (std::string(c.name) + ".jpg")).string() + " " +
                   (dir / (std::string(c.name) + ".icc")).string());
  }
  PillowBatch(jobs, dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = dir / (std::string(c.name) + ".jpg");
    std::string info;
    ASSERT_EQ(RunCommand(kPillow + " info " + f.string(), &info), 0);
    std::istringstream is(info);
    // sampling starts at -9, which matches no case, so a line that breaks off before it can't pass
    // for 4:4:4.
    int w = 0, h = 0, prog = 0, sampling = -9, dx = 0, dy = 0;
    std::string mode;
    is >> w >> h >> mode >> prog >> sampling >> dx >> dy;
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(mode, "RGB");
    EXPECT_EQ(prog, c.progressive ? 1 : 0);
    EXPECT_EQ(sampling, c.pillowSampling);
    EXPECT_EQ(dx, 240);
    EXPECT_EQ(dy, 120);
    // Pillow joins the profile's segments itself, so equality here checks the split without
    // relying on our reader.
    EXPECT_EQ(ReadBytes(dir / (std::string(c.name) + ".icc")), profile);
    // Our reader gives what Pillow gives, and the same profile and marker.
    const TDump ref = ReadDump(dir / (std::string(c.name) + ".ref"));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadJpeg(ReadBytes(f), b, p).ok);
    EXPECT_TRUE(OursAs(b, "RGB") == ref.px);
    // The length is asserted first because the comparison below reads as many bytes from Raw() as
    // profile has.
    ASSERT_EQ(p.InputICCProfile().RawLength(), 70000);
    EXPECT_TRUE(std::equal(profile.begin(), profile.end(), p.InputICCProfile().Raw()));
    ASSERT_GE(p.JPEG_MarkerList().IndexOf(0xFE), 0);
  }
}

// ---- Lossless transforms against jpegtran --------------------------------------------------

class JpegTransformOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_PROGRAM("jpegtran");
    dir = ScratchDir();
    TZVBitmap src;
    // Neither 203 nor 141 is a multiple of 8, so the right and bottom edges end in partial blocks,
    // where lossless transforms differ in what they move, keep or trim.
    FillRGB(src, 203, 141, [](int32_t x, int32_t y) {
      return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y)};
    });
    TIOParams p;
    const std::string note = "kept";
    // A comment segment gives "-copy all" something to carry over, so marker copying is part of
    // the byte comparison.
    p.JPEG_MarkerList().AddMarker(0xFE, note.data(), 4);
    input = WriteJpeg(src, p);
    WriteBytes(dir / "in.jpg", input);
  }
  std::vector<uint8_t> Jpegtran(const std::string& args) {
    const fs::path out = dir / "jt.jpg";
    // EXPECT is used because ASSERT needs a function that returns nothing. The output file is
    // overwritten by each call, so its bytes are returned at once.
    EXPECT_EQ(RunCommand("jpegtran -copy all " + args + " -outfile " + out.string() + " " + (dir / "in.jpg").string()), 0);
    return ReadBytes(out);
  }
  fs::path dir;
  std::vector<uint8_t> input;
};

TEST_F(JpegTransformOracle, ByteForByteLikeJpegtran) {
  // The options are filled by position: the operation, then flags of which the second item goes
  // with -trim, the fourth with -grayscale and the fifth with -progressive. A change in the order
  // of the structure's members would quietly pair the wrong option with an argument.
  struct {
    const char* args;
    TZVJpegTransformOptions o;
  } cases[] = {
      {"-rotate 90", {zvjtRotate90}},
      {"-rotate 180", {zvjtRotate180}},
      {"-rotate 270", {zvjtRotate270}},
      {"-flip horizontal", {zvjtFlipHorizontal}},
      {"-flip vertical", {zvjtFlipVertical}},
      {"-transpose", {zvjtTranspose}},
      {"-transverse", {zvjtTransverse}},
      {"-rotate 90 -trim", {zvjtRotate90, true}},
      {"-grayscale", {zvjtNone, false, false, true}},
      {"-progressive", {zvjtNone, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<uint8_t> out;
    TZVCodecIssue error;
    ASSERT_TRUE(ZVJpegTransform(input, c.o, out, error)) << CodecIssueText(error);
    EXPECT_TRUE(out == Jpegtran(c.args));
  }
  // The first crop starts on a block boundary, the second doesn't, and the third starts at the
  // corner. A lossless crop can begin just at block boundaries, so the second checks that the
  // start is moved as jpegtran moves it.
  for (const char* crop : {"64x48+16+16", "64x48+21+13", "100x50+0+0"}) {
    SCOPED_TRACE(crop);
    TZVJpegTransformOptions o;
    o.Crop = true;
    // All four numbers must be found; a partly read crop would leave the remaining fields at their
    // defaults and test something else.
    ASSERT_EQ(std::sscanf(crop, "%dx%d+%d+%d", &o.CropWidth, &o.CropHeight, &o.CropX, &o.CropY), 4);
    std::vector<uint8_t> out;
    TZVCodecIssue error;
    ASSERT_TRUE(ZVJpegTransform(input, o, out, error)) << CodecIssueText(error);
    EXPECT_TRUE(out == Jpegtran(std::string("-crop ") + crop));
  }
}

// Runs the command inside the test process with streams in memory and a clock fixed at 0. The exit
// code is returned and the error text goes to err; standard output is dropped.
int RunZVImage(const std::vector<std::string>& args, std::string& err) {
  TZVMemoryStream in, out, errs;
  TZVImageConsole console;
  console.In = &in;
  console.Out = &out;
  console.Err = &errs;
  console.Clock = [] { return 0.0; };
  const int rc = ZVImageMain(args, console);
  err.assign(errs.Data().begin(), errs.Data().end());
  return rc;
}

TEST_F(JpegTransformOracle, ZVImageCommandWritesWhatJpegtranWrites) {
  const std::string out = (dir / "out.jpg").string();
  std::string err;
  ASSERT_EQ(RunZVImage({"jpegtran", "--rotate", "90", (dir / "in.jpg").string(), out}, err), 0) << err;
  // This compares with jpegtran run on the same in.jpg, so the command's own reading and writing
  // of files is covered as well as the transform.
  EXPECT_TRUE(ReadBytes(out) == Jpegtran("-rotate 90"));
  // Replacing an existing file, with a crop and a flip.
  ASSERT_EQ(RunZVImage({"jpegtran", "--flip", "vertical", "--crop", "64x48+16+16", (dir / "in.jpg").string(), out}, err), 0)
      << err;
  EXPECT_TRUE(ReadBytes(out) == Jpegtran("-flip vertical -crop 64x48+16+16"));
  // No temporary file is left beside the target.
  int files = 0;
  // Each name that begins with out.jpg adds 1, so a leftover with a suffix would raise the count.
  // The peer's jt.jpg doesn't match.
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().rfind("out.jpg", 0) == 0;
  EXPECT_EQ(files, 1);
  // Failures: a usage error, a file that is not JPEG (the target is left alone), a folder target.
  EXPECT_EQ(RunZVImage({"jpegtran", "--rotate", "45", (dir / "in.jpg").string(), out}, err), kZVImageExitUsage);
  WriteBytes(dir / "not.jpg", {'n', 'o', 'p', 'e'});
  // The bytes are kept before the failing run, to show that the target isn't emptied or replaced
  // when the input can't be read.
  const auto before = ReadBytes(out);
  EXPECT_EQ(RunZVImage({"jpegtran", "--rotate", "90", (dir / "not.jpg").string(), out}, err), kZVImageExitFailed);
  EXPECT_NE(err.find("cannot read"), std::string::npos);
  EXPECT_TRUE(ReadBytes(out) == before);
  fs::create_directory(dir / "folder");
  EXPECT_EQ(RunZVImage({"jpegtran", (dir / "in.jpg").string(), (dir / "folder").string()}, err), kZVImageExitFailed);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(JpegTransform, HostileInputsFailCleanly) {
  TZVBitmap src;
  FillRGB(src, 32, 32, [](int32_t x, int32_t y) { return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0}; });
  TIOParams p;
  auto good = WriteJpeg(src, p);
  auto huge = good;
  // Looks for the baseline frame header, starting after the two bytes of the start marker. Height
  // is at +5 and +6 and width at +7 and +8, so filling them with 0xEA claims 60138 x 60138 pixels
  // for a file that holds 32 x 32. The loop condition keeps the last of these indices inside the
  // data.
  for (size_t i = 2; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xEA;
      break;
    }
  // The inputs are an empty file, a bare start, the false size and the first half of a good file.
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF}, huge,
                            std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)}) {
    std::vector<uint8_t> out;
    TZVCodecIssue error;
    TZVJpegTransformOptions o;
    o.Op = zvjtRotate90;
    const bool ok = ZVJpegTransform(bytes, o, out, error);
    // Success isn't ruled out, since the half file may still be transformed with a warning. What
    // must hold is that a failure names its reason.
    if (!ok) {
      EXPECT_NE(error.Code, zveNone);
    }
  }
  TZVJpegTransformOptions perfect;
  perfect.Op = zvjtRotate90;
  perfect.Perfect = true;
  std::vector<uint8_t> out;
  TZVCodecIssue error;
  TZVBitmap odd;
  // 33 x 31 leaves partial blocks on both edges, which a rotation can't move losslessly. With
  // Perfect set the transform has to refuse and not give an approximate result.
  FillRGB(odd, 33, 31, [](int32_t, int32_t) { return TRGB{1, 2, 3}; });
  EXPECT_FALSE(ZVJpegTransform(WriteJpeg(odd, p), perfect, out, error));
}

}  // namespace

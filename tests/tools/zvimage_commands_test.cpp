// zvimage's commands run in-process on memory consoles, over a small test format registered as
// a plug-in entry: exit statuses, messages, standard input and output, info text and JSON,
// decode, convert and render.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "support/bmp_writer.h"
#include "support/paths.h"
#include "tests/tools/zvimage_test_codec.h"
#include "tools/zvimage/pam.h"
#include "core/settings.h"
#include "tools/zvimage/zvimage.h"

namespace zelvaro {
namespace {

using test::EncodeZVTest;
using test::TZVTestFormatScope;

// What one run of the tool left behind. The status starts at -1, so a result that was not filled
// in cannot pass for success.
struct Result {
  int status = -1;
  std::string out, err;
};

// Copies the whole content whatever the stream's position is. The explicit length matters because
// picture data may hold zero bytes, which would end a C string early.
std::string Text(TZVMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Runs the tool once as if from a command line, without the program name in args. The console
// holds plain pointers to the local streams, so both outputs are copied into the result before the
// streams go out of scope. With no input given, standard input is an empty stream.
Result Zv(const std::vector<std::string>& args, const std::vector<uint8_t>& input = {}, bool outIsTerminal = false) {
  TZVMemoryStream in(input), out, err;
  TZVImageConsole console;
  console.In = &in;
  console.Out = &out;
  console.Err = &err;
  console.OutIsTerminal = outIsTerminal;
  Result r;
  r.status = ZVImageMain(args, console);
  r.out = Text(out);
  r.err = Text(err);
  return r;
}

// Gives the PAM bytes that a bitmap should produce. Comparing with it shows that the tool passed
// the right pixels, but not that the PAM layout is right; the tests that spell out a P7 header do
// that. The check is an EXPECT because a fatal assertion cannot be used in a function that returns
// a value.
std::string PAMOf(TZVBitmap& b) {
  TZVMemoryStream s;
  std::string error;
  EXPECT_TRUE(WritePAM(b, s, error)) << error;
  return Text(s);
}

// A file that cannot be opened reads as an empty string, and two missing files would compare
// equal. Check the exit status, or that the file exists, before relying on a comparison.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The folder must exist already, since opening the stream does not create it. A failed open or
// write is not reported here and would show up later, when the tool reads the file.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A 3 x 2 zv24RGB image with distinct pixels.
TZVBitmap RGBImage() {
  TZVBitmap b(3, 2, zv24RGB);
  // Row 0 holds 10, 14 and so on up to 42, and row 1 holds 50 to 82. The 18 bytes all differ, so
  // swapped rows, pixels or channels change the output.
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i) b.Scanline(y)[i] = static_cast<uint8_t>(10 + y * 40 + i * 4);
  return b;
}

// Keeps the test format registered and a scratch folder at hand for as long as one test runs.
// Tests that name .zvt files or feed encoded data on standard input depend on that registration.
class ZVImageCommands : public ::testing::Test {
 protected:
  TZVTestFormatScope format_;
  std::filesystem::path dir_ = test::ScratchDir();
  // Encodes the frames in the given order, so the first pointer becomes frame 0. The bitmaps stay
  // with the caller and are needed just until this returns.
  std::filesystem::path Save(const std::string& name, std::vector<TZVBitmap*> frames) {
    const auto p = dir_ / name;
    WriteFile(p, EncodeZVTest(std::move(frames)));
    return p;
  }
};

// ---- Usage, help, exit statuses -------------------------------------------------------------

TEST_F(ZVImageCommands, HelpOnEveryCommand) {
  const Result main = Zv({"--help"});
  EXPECT_EQ(main.status, 0);
  // rfind with position 0 can match at the start alone, so this is a test for a prefix. The rest
  // of the help text is free to change.
  EXPECT_EQ(main.out.rfind("Usage: zvimage COMMAND", 0), 0u);
  EXPECT_EQ(main.err, "");
  for (const char* cmd : {"info", "decode", "convert", "render", "formats"}) {
    SCOPED_TRACE(cmd);
    const Result h = Zv({cmd, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind(std::string("Usage: zvimage ") + cmd, 0), 0u);
    // -h, a --help after other words (even malformed ones) and "help CMD" give the same text.
    EXPECT_EQ(Zv({cmd, "-h"}).out, h.out);
    EXPECT_EQ(Zv({cmd, "--bogus", "x", "--help"}).out, h.out);
    EXPECT_EQ(Zv({"help", cmd}).out, h.out);
  }
  EXPECT_EQ(Zv({"--version"}).out, ZVImageVersion() + "\n");
}

TEST_F(ZVImageCommands, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The input names such as "a" are not created by the test, so these messages also show that
  // arguments are checked before a file is opened. The last row lacks both -o and --size, yet the
  // bad thread count is what gets reported: option values are checked before missing options.
  const Case cases[] = {
      {{"bogus"}, "zvimage: unknown command 'bogus'\nTry 'zvimage --help'.\n"},
      {{"--bogus"}, "zvimage: unknown option '--bogus'\nTry 'zvimage --help'.\n"},
      {{"help", "bogus"}, "zvimage: unknown command 'bogus'\nTry 'zvimage --help'.\n"},
      {{"info"}, "zvimage: info: missing FILE\nTry 'zvimage info --help'.\n"},
      {{"info", "--frame", "-1", "a"}, "zvimage: info: invalid frame '-1' (a number from 0)\nTry 'zvimage info --help'.\n"},
      {{"decode", "a"}, "zvimage: decode: missing -o OUT\nTry 'zvimage decode --help'.\n"},
      {{"decode", "a", "b", "-o", "c"}, "zvimage: decode: one FILE only (got 2)\nTry 'zvimage decode --help'.\n"},
      {{"decode", "a", "-o"}, "zvimage: decode: option '-o' needs a value\nTry 'zvimage decode --help'.\n"},
      {{"convert", "a"}, "zvimage: convert: missing OUT\nTry 'zvimage convert --help'.\n"},
      {{"convert", "a", "b.zvt", "--quality", "101"},
       "zvimage: convert: invalid quality '101' (0 to 100)\nTry 'zvimage convert --help'.\n"},
      {{"convert", "a", "b.zvt", "--pixel-format", "rgb"},
       "zvimage: convert: unknown pixel format 'rgb'\nTry 'zvimage convert --help'.\n"},
      {{"convert", "a", "b.xyz"}, "zvimage: convert: unknown output format '.xyz'; give --format\nTry 'zvimage convert --help'.\n"},
      {{"convert", "a", "-"}, "zvimage: convert: standard output needs --format\nTry 'zvimage convert --help'.\n"},
      {{"convert", "a", "b", "--format", "nope"}, "zvimage: convert: unknown format 'nope'\nTry 'zvimage convert --help'.\n"},
      {{"render", "a", "-o", "b.pam"}, "zvimage: render: missing --size WxH\nTry 'zvimage render --help'.\n"},
      {{"render", "a", "-o", "b.pam", "--size", "0x5"},
       "zvimage: render: invalid size '0x5' (WxH, each 1 to 16384)\nTry 'zvimage render --help'.\n"},
      {{"render", "a", "-o", "b.pam", "--size", "5x5", "--zoom", "0"},
       "zvimage: render: invalid zoom '0' (fit or a percentage)\nTry 'zvimage render --help'.\n"},
      {{"render", "a", "-o", "b.pam", "--size", "5x5", "--filter", "sharp"},
       "zvimage: render: unknown filter 'sharp'\nTry 'zvimage render --help'.\n"},
      {{"render", "a", "-o", "b.pam", "--size", "5x5", "--background", "#12"},
       "zvimage: render: invalid colour '#12' (#RRGGBB or a name)\nTry 'zvimage render --help'.\n"},
      {{"formats", "x"}, "zvimage: formats: no arguments expected\nTry 'zvimage formats --help'.\n"},
      {{"info", "a", "--threads", "0"}, "zvimage: info: --threads needs a number from 1 to 256\nTry 'zvimage info --help'.\n"},
      {{"render", "a", "--threads", "2x"},
       "zvimage: render: --threads needs a number from 1 to 256\nTry 'zvimage render --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Zv(c.args);
    EXPECT_EQ(r.status, kZVImageExitUsage);
    // The whole of standard error is compared, so an extra line, or a hint that names the wrong
    // command, fails the case.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // No arguments at all: the main help on standard error.
  const Result none = Zv({});
  EXPECT_EQ(none.status, kZVImageExitUsage);
  EXPECT_EQ(none.err.rfind("Usage: zvimage COMMAND", 0), 0u);
}

TEST_F(ZVImageCommands, ThreadsOptionSetsTheImageProcessingThreads) {
  TZVBitmap img = RGBImage();
  const auto file = Save("a.zvt", {&img});
  // The option changes a setting of the whole process, which outlives the run. The old value is
  // put back at the end so that later tests see it, and the checks between are EXPECTs, which do
  // not leave the function early.
  const int32_t saved = ProcessSettings().ImageProcMaxThreads();
  EXPECT_EQ(Zv({"info", file.string(), "--threads", "3"}).status, kZVImageExitOK);
  EXPECT_EQ(ProcessSettings().ImageProcMaxThreads(), 3);
  ProcessSettings().SetImageProcMaxThreads(saved);
}

TEST_F(ZVImageCommands, BinaryOutputToATerminalIsRefused) {
  TZVBitmap img = RGBImage();
  const auto file = Save("a.zvt", {&img});
  // The input file is good and "-" is a valid output, so the terminal flag is the one reason left
  // for the failure.
  const Result r = Zv({"decode", file.string(), "-o", "-"}, {}, /*outIsTerminal=*/true);
  EXPECT_EQ(r.status, kZVImageExitUsage);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("refusing to write binary data to a terminal"), std::string::npos);
}

// ---- Read failures ---------------------------------------------------------------------------

TEST_F(ZVImageCommands, ReadFailuresAreReportedPerFile) {
  TZVBitmap img = RGBImage();
  const auto good = Save("good.zvt", {&img});
  std::vector<uint8_t> truncated = EncodeZVTest({&img});
  // Cutting five bytes off the end leaves the start intact, so the format is still recognised and
  // the failure comes from its reader, not from detection.
  truncated.resize(truncated.size() - 5);
  const auto bad = dir_ / "bad.zvt";
  WriteFile(bad, truncated);
  const auto unknown = dir_ / "noise.bin";
  WriteFile(unknown, std::vector<uint8_t>(64, 0x55));
  const auto missing = dir_ / "missing.zvt";
  const auto cursor = dir_ / "only.psd";  // a known type this build has no codec for
  WriteFile(cursor, std::vector<uint8_t>(10, 0));

  // One good file is mixed with four different failures. The tool must go on after a failure,
  // report the failures in argument order, and still exit with the failure status.
  const Result r = Zv({"info", good.string(), bad.string(), unknown.string(), missing.string(), dir_.string()});
  EXPECT_EQ(r.status, kZVImageExitFailed);
  EXPECT_EQ(r.err, "zvimage: cannot read " + bad.string() +
                       ": the data is damaged or not supported by the Zelvaro Test Image reader\n"
                       "zvimage: cannot read " + unknown.string() + ": unknown file format\n"
                       "zvimage: cannot read " + missing.string() + ": No such file or directory\n"
                       "zvimage: cannot read " + dir_.string() + ": Is a directory\n");
  EXPECT_EQ(r.out.rfind(good.string() + "\n", 0), 0u);  // the good file is still described

  const Result c = Zv({"decode", cursor.string(), "-o", (dir_ / "x.pam").string()});
  EXPECT_EQ(c.status, kZVImageExitFailed);
  EXPECT_EQ(c.err, "zvimage: cannot read " + cursor.string() + ": no codec for this format: Photoshop PSD\n");
  // A decode that fails while reading must not leave an empty or partial output file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pam"));

  const Result s = Zv({"decode", "-", "-o", "-"}, std::vector<uint8_t>(100, 7));
  EXPECT_EQ(s.status, kZVImageExitFailed);
  EXPECT_EQ(s.err, "zvimage: cannot read standard input: unknown file format\n");
  EXPECT_EQ(s.out, "");
  // No input is passed, so the stream is empty, which has its own message instead of the one for
  // an unknown format.
  const Result e = Zv({"info", "-"});
  EXPECT_EQ(e.err, "zvimage: cannot read standard input: standard input is empty\n");
}

// ---- info ------------------------------------------------------------------------------------

TEST_F(ZVImageCommands, InfoJSONHasStableKeysPerFile) {
  TZVBitmap pal(4, 2, zv8p);
  pal.SetPalette(1, CreateRGB(9, 8, 7));
  pal.SetPaletteUsed(16);
  // The copies are made after the palette is set, so all three frames carry the same palette and
  // differ in index alone.
  TZVBitmap f2 = pal, f3 = pal;
  const auto file = Save("pal.zvt", {&pal, &f2, &f3});
  const auto missing = dir_ / "gone.zvt";
  const Result r = Zv({"info", "--json", "--frame", "2", file.string(), missing.string()});
  EXPECT_EQ(r.status, kZVImageExitFailed);
  // The output is one JSON object per line and file, compared as text so that key order counts as
  // well. The paths are pasted in unescaped, which works as long as the scratch folder's name
  // needs no JSON escaping.
  const std::string expected =
      "{\"file\":\"" + file.string() +
      "\",\"ok\":true,\"file_type\":7001,\"format\":\"Zelvaro Test Image\",\"description\":\"Zelvaro Test Image (ZVT)\","
      "\"width\":4,\"height\":2,\"pixel_format\":\"zv8p\",\"bits_per_pixel\":8,\"bits_per_sample\":8,"
      "\"samples_per_pixel\":1,\"has_alpha\":false,\"palette_size\":256,\"dpi_x\":300,\"dpi_y\":300,\"frame\":2,"
      "\"frame_count\":3,\"original_width\":0,\"original_height\":0,\"metadata\":[],\"params\":{}}\n"
      "{\"file\":\"" + missing.string() + "\",\"ok\":false,\"error\":\"No such file or directory\"}\n";
  // The missing file shows up twice: as an object with "ok" false on standard output, and as the
  // usual message on standard error.
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "zvimage: cannot read " + missing.string() + ": No such file or directory\n");
}

TEST_F(ZVImageCommands, InfoTextDescribesTheImage) {
  TZVBitmap grey(5, 7, zv16g, 1000);
  // Filling the alpha channel is what turns the "alpha" line to yes. The sample count stays at 1,
  // because alpha is not counted among the samples.
  grey.AlphaChannel()->Fill(128);
  const auto file = Save("g.zvt", {&grey});
  const Result r = Zv({"info", file.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = file.string() +
                               "\n"
                               "  format           Zelvaro Test Image (type 7001)\n"
                               "  description      Zelvaro Test Image (ZVT)\n"
                               "  size             5 x 7\n"
                               "  pixel format     zv16g (16 bits per pixel)\n"
                               "  bits per sample  16\n"
                               "  samples          1\n"
                               "  alpha            yes\n"
                               "  resolution       300 x 300 dpi\n"
                               "  frames           1\n"
                               "  metadata         none\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(ZVImageCommands, FrameBeyondTheFileFails) {
  TZVBitmap a = RGBImage(), b = RGBImage();
  const auto file = Save("two.zvt", {&a, &b});
  const Result r = Zv({"decode", "--frame", "5", file.string(), "-o", "-"});
  EXPECT_EQ(r.status, kZVImageExitFailed);
  // The valid indexes are 0 and 1. Here the reader itself rejects index 5, so the message is the
  // reader's general one and not the frame message expected further down.
  EXPECT_EQ(r.err, "zvimage: cannot read " + file.string() +
                       ": the data is damaged or not supported by the Zelvaro Test Image reader\n");
  // A single-frame reader ignores the index and returns frame 0: the tool refuses it.
  TZVBitmap single = RGBImage();
  const auto one = Save("one.zvt", {&single});
  const Result s = Zv({"decode", "--frame", "1", one.string(), "-o", "-"});
  EXPECT_EQ(s.status, kZVImageExitFailed);
  EXPECT_EQ(s.err, "zvimage: cannot read " + one.string() + ": frame 1 does not exist (the file has 1 frame)\n");
  EXPECT_EQ(s.out, "");
}

// ---- decode ----------------------------------------------------------------------------------

TEST_F(ZVImageCommands, DecodeWritesThePAMOfTheDecodedPixels) {
  TZVBitmap img = RGBImage();
  // An alpha of 200 is neither clear nor opaque, so an output that drops or resets alpha differs
  // from the expected PAM.
  img.AlphaChannel()->Fill(200);
  const auto file = Save("a.zvt", {&img});
  const auto out = dir_ / "a.pam";
  const Result r = Zv({"decode", file.string(), "-o", out.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(out), PAMOf(img));
  // Written through a temporary file that is renamed: nothing else is left in the folder.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_TRUE(e.path() == file || e.path() == out) << e.path();
    ++entries;
  }
  // The input and the output are the two entries allowed. The count catches a missing file, and
  // the check inside the loop names an unexpected one.
  EXPECT_EQ(entries, 2);
  // An output folder that does not exist: the system's reason.
  const auto nowhere = dir_ / "missing" / "a.pam";
  const Result bad = Zv({"decode", file.string(), "-o", nowhere.string()});
  EXPECT_EQ(bad.status, kZVImageExitFailed);
  EXPECT_EQ(bad.err, "zvimage: cannot write " + nowhere.string() + ": No such file or directory\n");
}

TEST_F(ZVImageCommands, ThePAMThatDecodeWritesReadsBackAsTheSamePixels) {
  TZVBitmap img = RGBImage();
  const auto file = Save("p.zvt", {&img});
  const auto pam = dir_ / "p.pam", again = dir_ / "again.pam";
  // Fatal on failure, since the second decode needs this file as its input.
  ASSERT_EQ(Zv({"decode", file.string(), "-o", pam.string()}).status, 0);
  // Found by its content (the name has no registered extension) and read by the PNM codec.
  const Result r = Zv({"decode", pam.string(), "-o", again.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(again), ReadFile(pam));
}

TEST_F(ZVImageCommands, DecodeFromStandardInputToStandardOutput) {
  // Three flat greys of 10, 20 and 30 make the frames easy to tell apart. Asking for the middle
  // one means that neither a first-frame nor a last-frame default can pass.
  TZVBitmap f0(2, 2, zv8g, 10), f1(2, 2, zv8g, 20), f2(2, 2, zv8g, 30);
  const std::vector<uint8_t> data = EncodeZVTest({&f0, &f1, &f2});
  const Result r = Zv({"decode", "--frame", "1", "-", "-o", "-"}, data);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, PAMOf(f1));
}

// ---- convert ---------------------------------------------------------------------------------

TEST_F(ZVImageCommands, ConvertThroughTheRegistryWriter) {
  TZVBitmap img = RGBImage();
  const auto in = Save("c.zvt", {&img});
  const auto out = dir_ / "grey.zvt";
  // The pixel format is given as "8g", without the zv prefix that info prints.
  const Result r = Zv({"convert", "--pixel-format", "8g", in.string(), out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Read back with the tool: the grey of each pixel, (R*21 + G*71 + B*8) div 100.
  const Result back = Zv({"decode", out.string(), "-o", "-"});
  ASSERT_EQ(back.status, 0) << back.err;
  std::string expected = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = img.Scanline(y) + 3 * x;  // b, g, r
      // Integer division drops the remainder. The first pixel is b = 10, g = 14, r = 18, so 378 +
      // 994 + 80 = 1452 and the grey is 14.
      expected += static_cast<char>((p[2] * 21 + p[1] * 71 + p[0] * 8) / 100);
    }
  EXPECT_EQ(back.out, expected);
}

TEST_F(ZVImageCommands, ConvertToPAMAndToStandardOutput) {
  TZVBitmap img = RGBImage();
  const std::vector<uint8_t> data = EncodeZVTest({&img});
  const Result viaFormat = Zv({"convert", "--format", "pam", "-", "-"}, data);
  EXPECT_EQ(viaFormat.status, 0) << viaFormat.err;
  EXPECT_EQ(viaFormat.out, PAMOf(img));
  // The capital extension shows that the output format is found without regard to case.
  const auto out = dir_ / "x.PAM";
  EXPECT_EQ(Zv({"convert", "-", out.string()}, data).status, 0);
  EXPECT_EQ(ReadFile(out), PAMOf(img));
  // By registry name, to standard output.
  const Result named = Zv({"convert", "--format", "zelvaro test image", "-", "-"}, data);
  EXPECT_EQ(named.status, 0);
  // Writing in the input's own format must give back the same bytes, so this route loses nothing
  // on the way through the bitmap.
  EXPECT_EQ(std::vector<uint8_t>(named.out.begin(), named.out.end()), data);
}

TEST_F(ZVImageCommands, ConvertWithoutAWriterLeavesNoFile) {
  TZVBitmap img = RGBImage();
  const auto in = Save("d.zvt", {&img});
  // The .cur type is known but has no writer, so this is a failure at work and not a usage error
  // like the unknown .xyz extension in the usage table.
  const auto out = dir_ / "d.cur";
  const Result r = Zv({"convert", in.string(), out.string()});
  EXPECT_EQ(r.status, kZVImageExitFailed);
  EXPECT_EQ(r.err, "zvimage: cannot write " + out.string() + ": no writer for Windows Cursor in this build\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Missing parent folders are not created for the output.
  const Result nodir = Zv({"convert", in.string(), (dir_ / "no" / "such" / "dir.zvt").string()});
  EXPECT_EQ(nodir.status, kZVImageExitFailed);
  EXPECT_EQ(nodir.err, "zvimage: cannot write " + (dir_ / "no" / "such" / "dir.zvt").string() +
                           ": No such file or directory\n");
}

// ---- render ----------------------------------------------------------------------------------

TEST_F(ZVImageCommands, RenderFitsAndCentresOnTheBackground) {
  // 2 x 2 image in a 6 x 4 view: zoom 200%, drawn 4 x 4 from column 1 (centred), no filter.
  TZVBitmap img(2, 2, zv24RGB);
  const uint8_t px[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};  // b, g, r per pixel
  std::memcpy(img.Scanline(0), px[0], 6);
  std::memcpy(img.Scanline(1), px[1], 6);
  const std::vector<uint8_t> data = EncodeZVTest({&img});
  const Result r = Zv({"render", "-", "-o", "-", "--size", "6x4", "--background", "#102030"}, data);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = "P7\nWIDTH 6\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // Columns 0 and 5 are background. Inside, halving the view coordinates gives the source
      // pixel: x = 4, y = 3 maps to column (4 - 1) / 2 = 1 and row 3 / 2 = 1.
      if (x >= 1 && x < 5) {
        const uint8_t* p = px[y / 2] + 3 * ((x - 1) / 2);
        // The bitmap stores blue first and PAM wants red first, so the three bytes are taken in
        // reverse.
        expected += std::string{static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
      } else {
        expected += std::string{0x10, 0x20, 0x30};
      }
    }
  EXPECT_EQ(r.out, expected);
  // A 2 x 1 image is too thin to fit: it stays at 100% in the middle of the view.
  TZVBitmap thin(2, 1, zv24RGB);
  std::memcpy(thin.Scanline(0), px[0], 6);
  const Result t = Zv({"render", "-", "-o", "-", "--size", "4x3", "--background", "black"}, EncodeZVTest({&thin}));
  ASSERT_EQ(t.status, 0) << t.err;
  std::string expectedThin = "P7\nWIDTH 4\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  // Unscaled, the image starts at column (4 - 2) / 2 = 1 and row (3 - 1) / 2 = 1, so its two
  // pixels fill columns 1 and 2 of the middle row and the rest is black.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      expectedThin += (y == 1 && x == 1)   ? std::string{3, 2, 1}
                      : (y == 1 && x == 2) ? std::string{6, 5, 4}
                                           : std::string(3, '\0');
  EXPECT_EQ(t.out, expectedThin);
}

TEST_F(ZVImageCommands, RenderAtAZoomShowsTheTopLeftAndBlendsAlpha) {
  // 4 x 4 grey image with a transparent top-left pixel, zoom 200% in a 3 x 3 view: the view
  // shows source pixels (0,0), (0,1), (1,0), (1,1) doubled; alpha 0 shows the background.
  TZVBitmap img(4, 4, zv8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) img.Scanline(y)[x] = static_cast<uint8_t>(y * 4 + x + 100);
  // Just this one pixel is made transparent; the others must come out in their own grey, from 101
  // upwards.
  img.AlphaChannel()->Scanline(0)[0] = 0;
  const std::vector<uint8_t> data = EncodeZVTest({&img});
  const Result r =
      Zv({"render", "-", "-o", "-", "--size", "3x3", "--zoom", "200%", "--background", "white"}, data);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = "P7\nWIDTH 3\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // At 200% the view index halves to the source index. View pixel (2, 2) shows source (1, 1),
      // which is 4 + 1 + 100 = 105, while source (0, 0) gives way to the white background.
      const int sx = x / 2, sy = y / 2;
      const char v = static_cast<char>(sx == 0 && sy == 0 ? 255 : sy * 4 + sx + 100);
      // The view is RGB even for a grey source, so the one value is repeated for the three
      // channels.
      expected += std::string(3, v);
    }
  EXPECT_EQ(r.out, expected);
}

TEST_F(ZVImageCommands, RenderAtAHugeZoomDrawsOnlyWhatIsVisible) {
  // 100000% of a 3 x 3 image is 3000 x 3000 pixels; the 8 x 5 view shows part of one pixel
  // (which one is the view's zoom geometry), every filter included.
  TZVBitmap img(3, 3, zv24RGB);
  // The three channels of a pixel get the same value, 20 plus 25 times the pixel's number. The
  // last pixel gets 220, which still fits a byte, and a view inside one pixel becomes a run of
  // equal bytes.
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 9; ++i) img.Scanline(y)[i] = static_cast<uint8_t>(20 + (y * 3 + i / 3) * 25);
  const std::vector<uint8_t> data = EncodeZVTest({&img});
  const std::string header = "P7\nWIDTH 8\nHEIGHT 5\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  const Result r = Zv({"render", "-", "-o", "-", "--size", "8x5", "--zoom", "100000"}, data);
  ASSERT_EQ(r.status, 0) << r.err;
  // Fatal on a mismatch, because the next line reads the first byte after the header and needs it
  // to exist.
  ASSERT_EQ(r.out.size(), header.size() + 8 * 5 * 3);
  const auto v = static_cast<uint8_t>(r.out[header.size()]);
  EXPECT_EQ((v - 20) % 25, 0) << int(v);  // one of the image's pixels
  // Every byte must equal the first, which shows that the view lies within a single source pixel.
  EXPECT_EQ(r.out, header + std::string(8 * 5 * 3, static_cast<char>(v)));
  for (const char* filter : {"fastlinear", "bilinear", "lanczos3"}) {
    SCOPED_TRACE(filter);
    const Result f = Zv({"render", "-", "-o", "-", "--size", "8x5", "--zoom", "100000", "--filter", filter}, data);
    ASSERT_EQ(f.status, 0) << f.err;
    // The filters may blend neighbouring pixels, so the size is checked here and not the values.
    EXPECT_EQ(f.out.size(), header.size() + 8 * 5 * 3);
  }
}

// ---- formats ---------------------------------------------------------------------------------

TEST_F(ZVImageCommands, FormatsListsTheRegistry) {
  const Result r = Zv({"formats"});
  EXPECT_EQ(r.status, 0);
  // Searching for single entries lets other formats join the registry without breaking this test.
  EXPECT_NE(r.out.find("7001  Zelvaro Test Image"), std::string::npos);
  EXPECT_NE(r.out.find("Windows Bitmap"), std::string::npos);
  const Result j = Zv({"formats", "--json"});
  EXPECT_NE(j.out.find("{\"file_type\":7001,\"format\":\"Zelvaro Test Image\",\"extensions\":[\"zvt\"],\"read\":true,"
                       "\"write\":true}\n"),
            std::string::npos);
  // PAM is listed as writable only, with a negative type number, although decode can read a PAM
  // file through the PNM codec.
  EXPECT_NE(j.out.find("{\"file_type\":-2,\"format\":\"PAM\",\"extensions\":[\"pam\"],\"read\":false,\"write\":true}\n"),
            std::string::npos);
}

// ---- Outputs, standard input and messages ----------------------------------------------------

// A stream that takes nothing: every write fails (a full disk behind standard output).
class TRefusingStream : public TZVStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Zero bytes taken out of a request counts as a failed write, without an exception being thrown.
  int64_t Write(const void*, int64_t) override { return 0; }
  // A result of -1 for position and size makes the stream look like a pipe: a reader cannot rewind
  // it or ask for its length.
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
  int64_t Size() override { return -1; }
};

// A stream that never ends: `head` first, then `fill` bytes for as long as it is read.
class TEndlessStream : public TZVStream {
 public:
  // An empty head gives plain junk from the first byte, while an encoded image as head passes
  // format detection before the filler begins.
  TEndlessStream(std::vector<uint8_t> head, uint8_t fill) : head_(std::move(head)), fill_(fill) {}
  int64_t Read(void* buffer, int64_t count) override {
    auto* p = static_cast<uint8_t*>(buffer);
    // read_ counts on across calls, so the head is served once however the reader divides its
    // requests. The buffer is filled completely each time, so a reader waiting for a short read or
    // an end would not get one.
    for (int64_t i = 0; i < count; ++i, ++read_)
      p[i] = read_ < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(read_)] : fill_;
    return count;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
  int64_t Size() override { return -1; }
  // Lets a test check how much was consumed, which the tool's messages alone do not show.
  int64_t BytesRead() const { return read_; }

 private:
  std::vector<uint8_t> head_;
  uint8_t fill_;
  int64_t read_ = 0;
};

TEST_F(ZVImageCommands, TextThatCannotBeWrittenExitsWithOne) {
  TZVBitmap img = RGBImage();
  const auto file = Save("a.zvt", {&img});
  // The first list is written with its full type because the loop deduces the element type from
  // it; the plain braced lists after it cannot provide one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", file.string()}, {"info", "--json", file.string()}, {"formats"}, {"--help"}}) {
    SCOPED_TRACE(args[0]);
    // Standard error stays an ordinary memory stream, so the message about the failed output can
    // still be read. The input is not set, as none of these commands reads from "-".
    TRefusingStream out;
    TZVMemoryStream err;
    TZVImageConsole console;
    console.Out = &out;
    console.Err = &err;
    EXPECT_EQ(ZVImageMain(args, console), kZVImageExitFailed);
    EXPECT_EQ(Text(err), "zvimage: cannot write standard output: write failed\n");
  }
}

TEST_F(ZVImageCommands, StandardInputIsReadWithABound) {
  TZVBitmap img = RGBImage();
  // Endless junk (as from /dev/zero) is refused once its start is seen to be no image.
  {
    TEndlessStream in({}, 0);
    TZVMemoryStream out, err;
    TZVImageConsole console;
    console.In = &in;
    console.Out = &out;
    console.Err = &err;
    EXPECT_EQ(ZVImageMain({"info", "-"}, console), kZVImageExitFailed);
    EXPECT_EQ(Text(err), "zvimage: cannot read standard input: unknown file format\n");
    // The allowance of 1 << 16 is 64 KiB on top of the probe size, which leaves room for reading
    // in blocks while still failing if the tool reads on towards its limit.
    EXPECT_LE(in.BytesRead(), kZVInputProbeBytes + (1 << 16));
  }
  // An image followed by endless data stops at the limit, with a message that says so.
  {
    TEndlessStream in(EncodeZVTest({&img}), 0);
    TZVMemoryStream out, err;
    TZVImageConsole console;
    console.In = &in;
    console.Out = &out;
    console.Err = &err;
    // 3 << 20 is 3145728 bytes, the 3 MiB named in the message, so the text must follow the
    // configured limit.
    console.InputLimit = 3 << 20;
    EXPECT_EQ(ZVImageMain({"info", "-"}, console), kZVImageExitFailed);
    EXPECT_EQ(Text(err), "zvimage: cannot read standard input: standard input holds more than 3 MiB, the most zvimage "
                         "reads from it; give the file's name instead\n");
    EXPECT_LE(in.BytesRead(), (3 << 20) + (1 << 16));
  }
  // Up to the limit is fine.
  const std::vector<uint8_t> data = EncodeZVTest({&img});
  TZVMemoryStream in(data), out, err;
  TZVImageConsole console;
  console.In = &in;
  console.Out = &out;
  console.Err = &err;
  // The limit equals the input's size to the byte, which fixes the boundary: input that just
  // reaches the limit is accepted.
  console.InputLimit = static_cast<int64_t>(data.size());
  EXPECT_EQ(ZVImageMain({"decode", "-", "-o", "-"}, console), 0) << Text(err);
  EXPECT_EQ(Text(out), PAMOf(img));
  // The default limit follows the codecs' pixel limit.
  EXPECT_EQ(ZVStandardInputLimit(), int64_t{1} << 30);
}

TEST_F(ZVImageCommands, RenderRefusesViewsAboveItsMemoryBudget) {
  // Refused before the input is read: the message is about the size, not the missing file.
  const Result big = Zv({"render", "/nonexistent.zvt", "-o", "-", "--size", "16384x16384"});
  EXPECT_EQ(big.status, kZVImageExitFailed);
  EXPECT_EQ(big.err, "zvimage: cannot render /nonexistent.zvt: a 16384 x 16384 view needs about 3072 MiB of picture "
                     "buffers, more than the render budget of 1024 MiB; choose a smaller --size\n");
  EXPECT_EQ(big.out, "");
  // At 12 bytes per pixel a row takes 196608 bytes. 5462 rows need 1073872896 bytes, just over the
  // budget of 1073741824, while the 5461 rows tried below need 1073676288. A change in bytes per
  // pixel moves both sizes.
  const Result wide = Zv({"render", "/nonexistent.zvt", "-o", "-", "--size", "16384x5462"});
  EXPECT_EQ(wide.status, kZVImageExitFailed);
  EXPECT_NE(wide.err.find("render budget"), std::string::npos);
  // Just inside the budget, the size is accepted (and the missing file is what fails).
  const Result fits = Zv({"render", "/nonexistent.zvt", "-o", "-", "--size", "16384x5461"});
  EXPECT_EQ(fits.err, "zvimage: cannot read /nonexistent.zvt: No such file or directory\n");
}

TEST_F(ZVImageCommands, FileNamesInMessagesAreEscaped) {
  // The name holds a raw 0xff byte and a line break, which would garble a message or split it over
  // two lines. The letter n is no hex digit, so it ends the \xff escape.
  const std::string name = (dir_ / "bad\xffname\n.zvt").string();
  const std::string shown = dir_.string() + "/bad\\xffname\\n.zvt";
  const Result r = Zv({"info", name});
  EXPECT_EQ(r.err, "zvimage: cannot read " + shown + ": No such file or directory\n");
  const Result j = Zv({"info", "--json", name});
  // In JSON the backslashes of the escaped name are escaped once more, so a JSON parser returns
  // the same text as the message shows and not the raw bytes of the name.
  EXPECT_EQ(j.out, "{\"file\":\"" + dir_.string() + "/bad\\\\xffname\\\\n.zvt\",\"ok\":false,\"error\":\"No such file or directory\"}\n");
  TZVBitmap img = RGBImage();
  // Now the file exists under its raw name, so the check below shows that escaping affects the
  // display and not the name that is opened.
  WriteFile(name, EncodeZVTest({&img}));
  const Result ok = Zv({"info", name});
  EXPECT_EQ(ok.out.rfind(shown + "\n", 0), 0u) << ok.out;
  const Result w = Zv({"decode", name, "-o", (dir_ / "no" / "x\x01.pam").string()});
  EXPECT_EQ(w.err, "zvimage: cannot write " + dir_.string() + "/no/x\\x01.pam: No such file or directory\n");
}

// A 1-bit BMP with the colour table `c0`, `c1` (0xRRGGBB), pixel (x, y) = bit (x + y) & 1.
std::vector<uint8_t> TwoColourBMP(int32_t w, int32_t h, uint32_t c0, uint32_t c1) {
  // BMP rows are padded to whole 32-bit units. A width of 5 gives 36 / 32 * 4 = 4 bytes, of which
  // five bits are used.
  const uint32_t rowLen = (static_cast<uint32_t>(w) + 31) / 32 * 4;
  std::vector<uint8_t> v = test::BmpHeaders(w, h, 1, 8, rowLen * static_cast<uint32_t>(h));
  // Written low byte first, 0xRRGGBB becomes blue, green, red and a zero, the order of a BMP
  // colour table entry. The two entries make up the 8 bytes announced to BmpHeaders.
  test::PutLE(v, c0, 4);
  test::PutLE(v, c1, 4);
  // BMP stores the bottom row first, so the loop runs from the last row up to row 0.
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(rowLen, 0);
    // The leftmost pixel is the highest bit of a byte: x = 0 sets 0x80 and x = 7 sets 0x01. Pixels
    // that keep a 0 bit take the first colour.
    for (int32_t x = 0; x < w; ++x)
      if ((x + y) & 1) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

TEST_F(ZVImageCommands, OneBitImagesKeepTheirTwoColours) {
  struct Case {
    const char* name;
    uint32_t c0, c1;
    const char* tupltype;
  };
  // Both orders of black and white are included because the colour table decides what a bit means;
  // treating bit 1 as white would invert the third case. The first two cases show that other
  // colour pairs must not be reduced to black and white.
  const Case cases[] = {
      {"blue and green", 0x4040FF, 0x40FF40, "RGB"},
      {"black and red", 0x000000, 0xFF0000, "RGB"},
      {"white and black", 0xFFFFFF, 0x000000, "BLACKANDWHITE"},
      {"black and white", 0x000000, 0xFFFFFF, "BLACKANDWHITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bmp = dir_ / "two.bmp";
    WriteFile(bmp, TwoColourBMP(5, 3, c.c0, c.c1));
    const Result d = Zv({"decode", bmp.string(), "-o", "-"});
    ASSERT_EQ(d.status, 0) << d.err;
    // Coloured pairs become three channels with a maximum of 255, while black and white stays at
    // one channel with a maximum of 1.
    std::string expected = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH " + std::string(std::strcmp(c.tupltype, "RGB") == 0 ? "3" : "1") +
                           "\nMAXVAL " + (std::strcmp(c.tupltype, "RGB") == 0 ? "255" : "1") + "\nTUPLTYPE " +
                           c.tupltype + "\nENDHDR\n";
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // The checkerboard is rebuilt from the colours and not from the file's bytes: pixel (0, 0)
        // takes c0, and (1, 0) and (0, 1) take c1. In the black and white form a white pixel is
        // written as 1.
        const uint32_t col = ((x + y) & 1) ? c.c1 : c.c0;
        if (std::strcmp(c.tupltype, "RGB") == 0)
          expected += std::string{static_cast<char>(col >> 16), static_cast<char>(col >> 8), static_cast<char>(col)};
        else
          expected += static_cast<char>(col == 0xFFFFFF ? 1 : 0);
      }
    EXPECT_EQ(d.out, expected);
    // convert keeps them too: to PAM, and to BMP read back.
    const Result p = Zv({"convert", "--format", "pam", bmp.string(), "-"});
    EXPECT_EQ(p.out, expected);
    const auto again = dir_ / "again.bmp";
    // The BMP written here is decoded again below, so the two colours have to survive both the
    // writer and the reader.
    ASSERT_EQ(Zv({"convert", bmp.string(), again.string()}).status, 0);
    EXPECT_EQ(Zv({"decode", again.string(), "-o", "-"}).out, expected);
  }
}

}  // namespace
}  // namespace zelvaro

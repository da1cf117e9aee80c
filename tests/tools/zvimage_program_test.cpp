// The zvimage program itself: exit statuses, messages on standard error, standard input and
// output through real pipes, and the terminal checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/paths.h"

namespace zelvaro {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs `zvimage ARGS` through the shell (ARGS is shell text), with `input` (shell text) as
// standard input.
Outcome Program(const std::string& args, const std::string& input = "</dev/null") {
  // Not in the test's scratch folder: asking for that folder empties it.
  static const auto errFile =
      std::filesystem::temp_directory_path() / ("zvimage-test-stderr-" + std::to_string(::getpid()) + ".txt");
  Outcome o;
  o.status = test::RunCommand(std::string("'") + ZVIMAGE_EXE + "' " + args + " " + input + " 2>'" + errFile.string() + "'",
                              &o.out);
  o.err = Slurp(errFile);
  std::filesystem::remove(errFile);
  return o;
}

TEST(ZVImageProgram, HelpAndUsage) {
  const Outcome help = Program("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zvimage COMMAND", 0), 0u);
  EXPECT_EQ(help.err, "");
  const Outcome none = Program("");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("Usage: zvimage COMMAND", 0), 0u);
  const Outcome bad = Program("decode a.bmp");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "zvimage: decode: missing -o OUT\nTry 'zvimage decode --help'.\n");
}

TEST(ZVImageProgram, ReadFailuresExitWithOne) {
  const Outcome missing = Program("info /nonexistent/picture.bmp");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zvimage: cannot read /nonexistent/picture.bmp: No such file or directory\n");
  const Outcome noise = Program("decode - -o -", "< '" + (test::SourceDir() / "README.md").string() + "'");
  EXPECT_EQ(noise.status, 1);
  EXPECT_EQ(noise.err, "zvimage: cannot read standard input: unknown file format\n");
  EXPECT_EQ(noise.out, "");
}

TEST(ZVImageProgram, ClosedOutputPipeIsNotACrash) {
  // The reader of the pipe goes away after one byte; the program must end normally.
  std::string out;
  test::RunCommand(std::string("bash -c \"'") + ZVIMAGE_EXE + "' formats | head -c 1 >/dev/null; echo \\${PIPESTATUS[0]}\"",
                   &out);
  EXPECT_TRUE(out == "0\n" || out == "1\n") << out;  // never killed by a signal (141)
}

TEST(ZVImageProgram, BinaryOutputToATerminalIsRefused) {
  ZV_REQUIRE_PROGRAM("script");
  // `script` gives the program a terminal as standard output.
  std::string out;
  const int status = test::RunCommand(std::string("script -qefc \"'") + ZVIMAGE_EXE +
                                          "' decode /nonexistent.bmp -o -\" /dev/null </dev/null",
                                      &out);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("refusing to write binary data to a terminal"), std::string::npos) << out;
}

TEST(ZVImageProgram, ConvertRoundTripsTheBMPSuite) {
  ZV_REQUIRE_CORPUS("bmpsuite/g");
  // Every good BMP file, converted to BMP by the library's writer, decodes to the same PAM.
  const auto dir = test::ScratchDir();
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(test::CorpusDir() / "bmpsuite/g")) {
    if (e.path().extension() != ".bmp") continue;
    SCOPED_TRACE(e.path().filename().string());
    const auto copy = dir / e.path().filename();
    const std::string in = "'" + e.path().string() + "'";
    ASSERT_EQ(Program("convert --no-progress " + in + " '" + copy.string() + "'").status, 0);
    const Outcome a = Program("decode --no-progress " + in + " -o -");
    const Outcome b = Program("decode --no-progress '" + copy.string() + "' -o -");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(a.out == b.out);
    EXPECT_EQ(a.out.rfind("P7\n", 0), 0u);
    ++files;
  }
  EXPECT_GT(files, 20);
  // Standard input to standard output gives the same file as file to file.
  const auto rgb = test::CorpusDir() / "bmpsuite/g/rgb24.bmp";
  const Outcome piped = Program("convert --format bmp - -", "< '" + rgb.string() + "'");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == Slurp(dir / "rgb24.bmp"));
}

}  // namespace
}  // namespace zelvaro

// The zvimage program itself: exit statuses, messages on standard error, standard input and
// output through real pipes, and the terminal checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/bmp_writer.h"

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

// ---- Outputs that fail or are not regular files ---------------------------------------------

std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

bool IsCharDevice(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// A small 24-bit BMP in the scratch folder.
std::filesystem::path SmallBMP(const std::filesystem::path& dir, int32_t w = 40, int32_t h = 30) {
  const auto p = dir / "in.bmp";
  test::WriteBmp24(p.string(), w, h, [](int32_t x, int32_t y) {
    return test::TRGBPixel{static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7), 99};
  });
  return p;
}

TEST(ZVImageProgram, AFullDeviceFailsAndStaysADevice) {
  ASSERT_TRUE(IsCharDevice("/dev/full"));
  const auto in = SmallBMP(test::ScratchDir());
  const Outcome bmp = Program("convert --no-progress --format bmp " + Q(in) + " /dev/full");
  EXPECT_EQ(bmp.status, 1);
  EXPECT_EQ(bmp.err, "zvimage: cannot write /dev/full: No space left on device\n");
  const Outcome pam = Program("decode --no-progress " + Q(in) + " -o /dev/full");
  EXPECT_EQ(pam.status, 1);
  EXPECT_EQ(pam.err, "zvimage: cannot write /dev/full: No space left on device\n");
  EXPECT_TRUE(IsCharDevice("/dev/full"));
  // Text output to a full disk is a failure too.
  const Outcome info = Program("info " + Q(in) + " >/dev/full");
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err, "zvimage: cannot write standard output: No space left on device\n");
  const Outcome formats = Program("formats --json >/dev/full");
  EXPECT_EQ(formats.status, 1);
  EXPECT_TRUE(IsCharDevice("/dev/full"));
}

TEST(ZVImageProgram, AFIFOIsWrittenAndStaysAFIFO) {
  const auto dir = test::ScratchDir();
  const auto in = SmallBMP(dir);
  const auto fifo = dir / "out.pam";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Outcome direct = Program("decode --no-progress " + Q(in) + " -o -");
  ASSERT_EQ(direct.status, 0) << direct.err;
  // A reader on the FIFO in the background, the program writing into it (the reader gives up
  // after a while, should the FIFO never be opened for writing).
  const int status = test::RunCommand("timeout 30 cat " + Q(fifo) + " > " + Q(dir / "got.pam") + " & '" + ZVIMAGE_EXE +
                                      "' decode --no-progress " + Q(in) + " -o " + Q(fifo) + "; s=$?; wait; exit $s");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Slurp(dir / "got.pam") == direct.out);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"got.pam", "in.bmp", "out.pam"}));
}

TEST(ZVImageProgram, AWriteThatFailsMidwayLeavesTheOldFile) {
  // The file-size limit (ulimit -f, in 1 KiB blocks) stops the writing after 4 KiB: the old file
  // stays as it was and no temporary file is left, for the registry's writer and for PAM.
  const auto dir = test::ScratchDir();
  const auto in = SmallBMP(dir, 200, 100);  // 60 KB of pixels
  for (const std::string& out : {std::string("old.bmp"), std::string("old.pam")}) {
    SCOPED_TRACE(out);
    {
      std::ofstream f(dir / out);
      f << "the old file";
    }
    std::string err;
    const int status = test::RunCommand("sh -c \"ulimit -f 4; exec '" + std::string(ZVIMAGE_EXE) + "' convert --no-progress " +
                                            Q(in) + " " + Q(dir / out) + " 2>&1\"",
                                        &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "zvimage: cannot write " + (dir / out).string() + ": File too large\n");
    EXPECT_EQ(Slurp(dir / out), "the old file");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.bmp", out}));
    std::filesystem::remove(dir / out);
  }
}

TEST(ZVImageProgram, AnUnreadableFileGivesTheSystemsReason) {
  const auto dir = test::ScratchDir();
  const auto in = SmallBMP(dir);
  ASSERT_EQ(::chmod(in.c_str(), 0), 0);
  std::string runAs;
  if (::geteuid() == 0) {
    // Root reads everything: the program runs as nobody.
    ZV_REQUIRE_PROGRAM("setpriv");
    runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ::chmod(dir.c_str(), 0755);
  }
  std::string out;
  const int status =
      test::RunCommand(runAs + "'" + ZVIMAGE_EXE + "' info --no-progress " + Q(in) + " 2>&1 </dev/null", &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "zvimage: cannot read " + in.string() + ": Permission denied\n");
}

TEST(ZVImageProgram, ANameThatIsNotUTF8IsPrintedEscaped) {
  const auto dir = test::ScratchDir();
  // The byte 0xff made by the shell's printf (octal 377).
  const Outcome r = Program("info \"" + dir.string() + "/$(printf 'photo\\377.bmp')\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zvimage: cannot read " + dir.string() + "/photo\\xff.bmp: No such file or directory\n");
}

TEST(ZVImageProgram, EndlessStandardInputIsRefusedQuickly) {
  const Outcome zero = Program("info -", "</dev/zero");
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "zvimage: cannot read standard input: unknown file format\n");
}

TEST(ZVImageProgram, DecodeWritesTheTwoColoursOfA1BitFile) {
  ZV_REQUIRE_CORPUS("bmpsuite/g");
  // pal1bg.bmp: a 1-bit file whose colour table is blue and green.
  const auto file = test::CorpusDir() / "bmpsuite/g/pal1bg.bmp";
  const std::string bytes = Slurp(file);
  ASSERT_GT(bytes.size(), 62u);
  const auto entry = [&](int i) {  // colour table entry i as r, g, b
    const size_t at = 14 + 40 + 4 * static_cast<size_t>(i);
    return std::string{bytes[at + 2], bytes[at + 1], bytes[at]};
  };
  const Outcome r = Program("decode --no-progress " + Q(file) + " -o -");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = "P7\nWIDTH 127\nHEIGHT 64\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  ASSERT_EQ(r.out.substr(0, header.size()), header);
  // Every pixel is one of the two colours, and both occur.
  bool seen[2] = {false, false};
  for (size_t i = header.size(); i + 3 <= r.out.size(); i += 3) {
    const std::string px = r.out.substr(i, 3);
    ASSERT_TRUE(px == entry(0) || px == entry(1)) << i;
    seen[px == entry(1)] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(ZVImageProgram, AnInterruptedWriteLeavesTheOldFileAndNoTemporary) {
  // The program decodes a large image into an existing file; Ctrl+C (SIGINT) comes while the
  // temporary file is being written.
  const auto dir = test::ScratchDir();
  const auto in = SmallBMP(dir, 3000, 2000);  // an 18 MB PAM to write
  const auto out = dir / "out.pam";
  {
    std::ofstream f(out);
    f << "the old file";
  }
  const std::string exe = ZVIMAGE_EXE;
  std::vector<std::string> words = {exe, "decode", "--no-progress", in.string(), "-o", out.string()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Wait for the temporary file to appear, then interrupt.
  bool signalled = false;
  int status = 0;
  for (int i = 0; i < 60000 && !signalled; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".tmp") signalled = ::kill(pid, SIGINT) == 0;
    if (signalled) break;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;  // finished before we saw it
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (signalled) {
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  if (!signalled || !WIFSIGNALED(status)) {
    // The write ended before the signal landed: nothing to check about an interruption.
    GTEST_SKIP() << "the write finished before it could be interrupted (status " << status << ")";
  }
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(Slurp(out), "the old file");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.bmp", "out.pam"}));
}

}  // namespace
}  // namespace zelvaro

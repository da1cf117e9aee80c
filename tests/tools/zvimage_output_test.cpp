// zvimage's output rule (tools/zvimage/output.h): a regular file is replaced only by a complete
// new one, devices and FIFOs are written directly and never removed or replaced, symbolic links
// are followed, temporary files go on failure and when a signal stops the program; and the
// spelling of file names in messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/paths.h"
#include "tools/zvimage/console.h"
#include "tools/zvimage/output.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

bool Write(TZVOutput& out, const std::string& text) {
  return out.Stream().Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size());
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TZVImageConsole NoConsole() { return TZVImageConsole{}; }

TEST(ZVImageOutput, AnExistingFileIsReplacedOnlyByACompleteNewOne) {
  const fs::path dir = test::ScratchDir();
  const fs::path target = dir / "out.pam";
  WriteFile(target, "old contents");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  TZVOutput out;
  std::string reason;
  ASSERT_TRUE(out.Open(target.string(), NoConsole(), reason)) << reason;
  EXPECT_FALSE(out.Direct());
  ASSERT_TRUE(Write(out, "new "));
  // While the writing goes on, the old file is whole and the new data is in a temporary file
  // beside it.
  EXPECT_EQ(ReadFile(target), "old contents");
  const fs::path temp = out.TemporaryName();
  EXPECT_EQ(temp.parent_path(), dir);
  EXPECT_EQ(temp.filename().string().rfind("out.pam.zvimage-", 0), 0u) << temp;
  EXPECT_EQ(temp.extension(), ".tmp");
  ASSERT_TRUE(Write(out, "contents"));
  ASSERT_TRUE(out.Commit(reason)) << reason;
  EXPECT_EQ(ReadFile(target), "new contents");
  EXPECT_EQ(ModeOf(target) & 07777, 0640u);  // the old file's permission bits
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"out.pam"}));
}

TEST(ZVImageOutput, AnAbandonedOutputLeavesTheOldFileAndNoTemporary) {
  const fs::path dir = test::ScratchDir();
  const fs::path target = dir / "out.bmp";
  WriteFile(target, "old");
  for (bool explicitly : {true, false}) {
    SCOPED_TRACE(explicitly ? "Abandon" : "destructor");
    {
      TZVOutput out;
      std::string reason;
      ASSERT_TRUE(out.Open(target.string(), NoConsole(), reason)) << reason;
      ASSERT_TRUE(Write(out, "half of a new fi"));
      if (explicitly) out.Abandon();
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"out.bmp"}));
  }
}

TEST(ZVImageOutput, NewNamesFoldersAndMissingFolders) {
  const fs::path dir = test::ScratchDir();
  std::string reason;
  {
    TZVOutput out;
    ASSERT_TRUE(out.Open((dir / "new.pam").string(), NoConsole(), reason)) << reason;
    ASSERT_TRUE(Write(out, "x"));
    EXPECT_FALSE(fs::exists(dir / "new.pam"));  // appears only when complete
    ASSERT_TRUE(out.Commit(reason)) << reason;
    EXPECT_EQ(ReadFile(dir / "new.pam"), "x");
  }
  TZVOutput folder;
  EXPECT_FALSE(folder.Open(dir.string(), NoConsole(), reason));
  EXPECT_EQ(reason, "Is a directory");
  TZVOutput missing;
  EXPECT_FALSE(missing.Open((dir / "no" / "x.pam").string(), NoConsole(), reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"new.pam"}));
}

TEST(ZVImageOutput, SymbolicLinksAreFollowed) {
  const fs::path dir = test::ScratchDir();
  fs::create_directory(dir / "real");
  WriteFile(dir / "real" / "file.bmp", "old");
  fs::create_symlink("real/file.bmp", dir / "link.bmp");
  std::string reason;
  TZVOutput out;
  ASSERT_TRUE(out.Open((dir / "link.bmp").string(), NoConsole(), reason)) << reason;
  // The temporary file is beside the file the link leads to, so the rename stays in its folder.
  EXPECT_EQ(fs::path(out.TemporaryName()).parent_path(), fs::canonical(dir / "real"));
  ASSERT_TRUE(Write(out, "new"));
  ASSERT_TRUE(out.Commit(reason)) << reason;
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link.bmp")));
  EXPECT_EQ(ReadFile(dir / "real" / "file.bmp"), "new");
  EXPECT_EQ(Names(dir / "real"), (std::vector<std::string>{"file.bmp"}));

  // A link that leads nowhere is refused, and nothing appears where it points.
  fs::create_symlink("real/none.bmp", dir / "dangling.bmp");
  TZVOutput dangling;
  EXPECT_FALSE(dangling.Open((dir / "dangling.bmp").string(), NoConsole(), reason));
  EXPECT_EQ(reason, "the symbolic link leads nowhere");
  EXPECT_FALSE(fs::exists(dir / "real" / "none.bmp"));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "dangling.bmp")));
}

TEST(ZVImageOutput, DevicesAreWrittenDirectlyAndNeverReplaced) {
  const fs::path dir = test::ScratchDir();
  std::string reason;
  {
    TZVOutput out;
    ASSERT_TRUE(out.Open("/dev/null", NoConsole(), reason)) << reason;
    EXPECT_TRUE(out.Direct());
    EXPECT_EQ(out.TemporaryName(), "");
    ASSERT_TRUE(Write(out, "nothing"));
    EXPECT_TRUE(out.Commit(reason)) << reason;
  }
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
  // A full device: the write fails with the system's reason, and the device stays what it is,
  // also when reached through a link.
  fs::create_symlink("/dev/full", dir / "full.pam");
  for (const std::string& name : {std::string("/dev/full"), (dir / "full.pam").string()}) {
    SCOPED_TRACE(name);
    TZVOutput out;
    ASSERT_TRUE(out.Open(name, NoConsole(), reason)) << reason;
    EXPECT_TRUE(out.Direct());
    EXPECT_FALSE(Write(out, std::string(100000, 'x')));
    EXPECT_EQ(out.WriteError(), "No space left on device");
    EXPECT_FALSE(out.Commit(reason));
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full")));
  }
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "full.pam")));
  std::string why;
  EXPECT_FALSE(ZVWriteOutputFile("/dev/full", reinterpret_cast<const uint8_t*>("abc"), 3, NoConsole(), why));
  EXPECT_EQ(why, "No space left on device");
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full")));
}

TEST(ZVImageOutput, AFIFOIsWrittenDirectly) {
  const fs::path dir = test::ScratchDir();
  const fs::path fifo = dir / "pipe.pam";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = ReadFile(fifo); });
  std::string reason;
  const std::string data(200000, 'p');  // more than a pipe holds
  EXPECT_TRUE(ZVWriteOutputFile(fifo.string(), reinterpret_cast<const uint8_t*>(data.data()),
                                static_cast<int64_t>(data.size()), NoConsole(), reason))
      << reason;
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"pipe.pam"}));
}

TEST(ZVImageOutput, StandardOutputIsTheConsole) {
  TZVMemoryStream memory;
  TZVImageConsole console;
  console.Out = &memory;
  std::string reason;
  EXPECT_TRUE(ZVWriteOutputFile("-", reinterpret_cast<const uint8_t*>("abc"), 3, console, reason)) << reason;
  EXPECT_EQ(memory.Size(), 3);
  EXPECT_FALSE(ZVWriteOutputFile("-", reinterpret_cast<const uint8_t*>("abc"), 3, NoConsole(), reason));
  EXPECT_EQ(reason, "no standard output");
}

// A signal that stops the program while an output is being written removes its temporary file
// and leaves the old file as it was. The writer runs in a child process that reports its
// temporary file's name and then waits to be signalled.
class ZVImageOutputSignal : public ::testing::TestWithParam<int> {};

TEST_P(ZVImageOutputSignal, RemovesTheTemporaryFile) {
  const int sig = GetParam();
  const fs::path dir = test::ScratchDir();
  const fs::path target = dir / "out.pam";
  WriteFile(target, "old contents");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ZVInstallOutputSignalCleanup();
    TZVOutput out;
    std::string reason;
    if (!out.Open(target.string(), NoConsole(), reason)) ::_exit(3);
    const std::string block(1 << 16, 'n');
    for (int i = 0; i < 16; ++i) out.Stream().Write(block.data(), static_cast<int64_t>(block.size()));
    const std::string name = out.TemporaryName() + "\n";
    if (::write(ready[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(4);
    for (;;) ::pause();  // in the middle of the output, until the signal comes
  }
  ::close(ready[1]);
  std::string temp;
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') temp += c;
  ::close(ready[0]);
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(fs::file_size(temp), 16u << 16);
  ASSERT_EQ(::kill(child, sig), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;  // ended by the signal
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(ReadFile(target), "old contents");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"out.pam"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, ZVImageOutputSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(ZVImageDisplayFileName, EscapesWhatIsNotPrintableUTF8) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"photo.bmp", "photo.bmp"},
      {"/tmp/a b/Ž\u00e9\u4e2d\U0001F600.png", "/tmp/a b/Ž\u00e9\u4e2d\U0001F600.png"},  // valid UTF-8 as it is
      {"bad\xffname.bmp", "bad\\xffname.bmp"},
      {"\xc3(.bmp", "\\xc3(.bmp"},                    // a lead byte without its continuation
      {"cut\xe2\x82", "cut\\xe2\\x82"},                // a sequence cut off at the end
      {"\xc0\xaf", "\\xc0\\xaf"},                      // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // a surrogate
      {"line\nbreak\ttab\rret", "line\\nbreak\\ttab\\rret"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[31m", "esc\\x1b[31m"},                  // no terminal control sequences
      {"c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayFileName(c.name), c.shown) << c.shown;
}

TEST(ZVImageDisplayFileName, TheShellsQuotingGivesTheNameBack) {
  // The escaped text inside $'...' is the original name, byte for byte.
  ZV_REQUIRE_PROGRAM("bash");
  const std::string name = "a\xff\\b\n\x01\xc3\xa9 \"q\".bmp";
  const fs::path script = test::ScratchDir() / "name.sh";
  WriteFile(script, "printf %s $'" + DisplayFileName(name) + "'");
  std::string out;
  ASSERT_EQ(test::RunCommand("bash '" + script.string() + "'", &out), 0);
  EXPECT_EQ(out, name);
}

}  // namespace
}  // namespace zelvaro

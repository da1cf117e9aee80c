/*
 * Locates test folders and probes for outside tools. Both probes build a shell command for
 * RunCommand and count only exit status 0 as success. Scratch folders share one per-process root,
 * created on first use.
 */
#include "support/paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvaro::test {

std::filesystem::path SourceDir() { return ZV_SOURCE_DIR; }

std::filesystem::path CorpusDir() {
  // An empty variable counts as unset, so the compiled-in path applies.
  if (const char* env = std::getenv("ZV_CORPUS_DIR"); env && *env) return env;
  return std::filesystem::path(ZV_CORPUS_DIR).lexically_normal();
}

namespace {
struct ScratchRoot {
  std::filesystem::path root;
  ScratchRoot() {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() /
           ("zv-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(root);
  }
  ~ScratchRoot() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};
}  // namespace

std::filesystem::path ScratchDir() {
  static ScratchRoot root;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  // A slash would nest folders: "A/B.C/0" becomes "A_B.C_0".
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = root.root / name;
  // A second call within one test discards what the first left there.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

bool HaveProgram(const std::string& name) {
  return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf{};
  size_t n;
  // Drains the output even without `out`, so the child cannot block on a full pipe.
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  int status = ::pclose(p);
  // Death by signal gives -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HavePython(const std::string& modules) {
  std::string code = "import sys\n";
  size_t start = 0;
  while (start < modules.size()) {
    size_t end = modules.find(' ', start);
    if (end == std::string::npos) end = modules.size();
    // Skips empty pieces from repeated spaces.
    if (end > start) code += "import " + modules.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return RunCommand("/usr/bin/python3 -c '" + code + "' >/dev/null 2>&1") == 0;
}

}  // namespace zelvaro::test

// Paths the tests read: the source tree, the shared conformance corpus and a scratch folder.
#pragma once

#include <filesystem>
#include <string>

namespace zelvaro::test {

// The project's source folder (fixtures live beside the tests that use them).
std::filesystem::path SourceDir();

// The third-party corpus; tests call RequireCorpus() and skip when it is absent.
std::filesystem::path CorpusDir();

// A fresh, empty scratch folder unique to the running test; removed when the process exits.
std::filesystem::path ScratchDir();

// True when an external program can be found on PATH.
bool HaveProgram(const std::string& name);

// Runs a shell command and returns its exit status; standard output goes to `out` when given.
int RunCommand(const std::string& cmd, std::string* out = nullptr);

// True when /usr/bin/python3 can import every module listed (space separated).
bool HavePython(const std::string& modules);

}  // namespace zelvaro::test

// Skips the current test with a message when the corpus folder `sub` is missing.
#define ZV_REQUIRE_CORPUS(sub)                                                    \
  do {                                                                            \
    if (!std::filesystem::exists(::zelvaro::test::CorpusDir() / (sub)))           \
      GTEST_SKIP() << "corpus folder " << (sub) << " not found under "            \
                   << ::zelvaro::test::CorpusDir();                               \
  } while (0)

#define ZV_REQUIRE_PROGRAM(name)                                                  \
  do {                                                                            \
    if (!::zelvaro::test::HaveProgram(name)) GTEST_SKIP() << (name) << " not installed"; \
  } while (0)

#define ZV_REQUIRE_PYTHON(mods)                                                   \
  do {                                                                            \
    if (!::zelvaro::test::HavePython(mods)) GTEST_SKIP() << "python3 modules missing: " << (mods); \
  } while (0)

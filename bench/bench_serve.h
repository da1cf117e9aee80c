// The server side of the interleaved benchmarks (bench/zvbench.py). A benchmark program sets up
// its inputs once, then answers one request per line on standard input, so that the driver can
// alternate our cases with the peer's (A B A B ...) while both stay warm:
//   run NAME         runs the case once and prints "NAME MILLISECONDS"
//   dump NAME PATH   writes the case's last output (raw bytes, as the case defines) to PATH, prints "ok"
//   list             prints the case names on one line
//   quit             ends the program
// Anything else prints "error ..." and the program goes on.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelvaro::bench {

struct TBenchCase {
  std::string Name;
  std::function<void()> Run;
  // Runs before each timed Run, untimed (puts the object under test into the case's state).
  std::function<void()> Prepare;
  // Writes the last output to the path; may be empty when the case has no output to compare.
  std::function<bool(const std::string& path)> Dump;

  TBenchCase(std::string name, std::function<void()> run, std::function<bool(const std::string&)> dump = {},
             std::function<void()> prepare = {})
      : Name(std::move(name)), Run(std::move(run)), Prepare(std::move(prepare)), Dump(std::move(dump)) {}
};

inline int Serve(const std::vector<TBenchCase>& cases) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, name, path;
    in >> verb >> name >> path;
    const TBenchCase* c = nullptr;
    for (const TBenchCase& k : cases)
      if (k.Name == name) c = &k;
    if (verb == "quit") break;
    if (verb == "list") {
      for (const TBenchCase& k : cases) std::printf("%s ", k.Name.c_str());
      std::printf("\n");
    } else if (!c) {
      std::printf("error unknown case '%s'\n", name.c_str());
    } else if (verb == "run") {
      if (c->Prepare) c->Prepare();
      const auto t0 = std::chrono::steady_clock::now();
      c->Run();
      const auto t1 = std::chrono::steady_clock::now();
      std::printf("%s %.4f\n", name.c_str(), std::chrono::duration<double, std::milli>(t1 - t0).count());
    } else if (verb == "dump") {
      std::printf(c->Dump && c->Dump(path) ? "ok\n" : "error cannot dump '%s'\n", name.c_str());
    } else {
      std::printf("error unknown request '%s'\n", verb.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace zelvaro::bench

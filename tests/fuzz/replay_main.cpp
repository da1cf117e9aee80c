// The replay program of a fuzz target: runs its LLVMFuzzerTestOneInput once on every file of
// the folders (searched recursively, in name order) and files given, the way libFuzzer runs a
// corpus, so that the ordinary build and its sanitizers check every seed and every crash input.
//
//   zv_replay_<target> [--prefix=HH] PATH...
//
// A path that does not exist is skipped (a target may have no crash inputs yet). --prefix=HH
// puts the byte 0xHH in front of the files of the paths after it (for targets whose first
// byte chooses options, replayed over plain files); --prefix= turns it off again. Each input
// is copied into a buffer of exactly its size, so a read past its end is caught. The name of
// each input is printed before it runs, so a crash names its input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

struct TInput {
  fs::path path;
  int prefix;  // -1: none
};

bool ReadAll(const fs::path& p, std::vector<uint8_t>& data) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  data.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<TInput> inputs;
  int prefix = -1;
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--prefix=", 0) == 0) {
      const std::string hex = arg.substr(9);
      prefix = hex.empty() ? -1 : static_cast<int>(std::strtol(hex.c_str(), nullptr, 16) & 0xFF);
      continue;
    }
    std::error_code ec;
    const fs::path p = arg;
    if (fs::is_regular_file(p, ec)) {
      inputs.push_back({p, prefix});
    } else if (fs::is_directory(p, ec)) {
      std::vector<fs::path> files;
      for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
      std::sort(files.begin(), files.end());
      for (const fs::path& f : files) inputs.push_back({f, prefix});
    } else {
      std::printf("replay: %s does not exist (skipped)\n", arg.c_str());
      ++missing;
    }
  }
  std::vector<uint8_t> data;
  size_t bytes = 0;
  for (const TInput& in : inputs) {
    if (!ReadAll(in.path, data)) {
      std::fprintf(stderr, "replay: cannot read %s\n", in.path.c_str());
      return 1;
    }
    if (in.prefix >= 0) data.insert(data.begin(), static_cast<uint8_t>(in.prefix));
    std::printf("replay: %s (%zu bytes)\n", in.path.c_str(), data.size());
    std::fflush(stdout);
    // Exactly the input's size on the heap (an empty input still gets a valid pointer, as from
    // libFuzzer).
    std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), data.size());
    bytes += data.size();
  }
  std::printf("replay: %zu inputs (%zu bytes) replayed, %d paths missing\n", inputs.size(), bytes, missing);
  return 0;
}

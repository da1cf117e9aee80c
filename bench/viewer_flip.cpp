// The viewer's flip time on 24-megapixel (6000 x 4000) BMP pictures, headless: from the key
// (Next / Previous) to the first frame painted into the window, with the neighbours decoded
// ahead and without, against the plain decode of the same file in the same run. Both sides run
// in turn in every round; each line printed is "<name> <median s> <min s> <max s>", then the
// ratios. Usage: bench_viewer_flip <folder> <rounds>; the pictures are written there once.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lookahead.h"
#include "app/viewer_form.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

using namespace zelvaro;
namespace fs = std::filesystem;

namespace {

constexpr Integer kW = 6000, kH = 4000;

void MakePictures(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < 3; ++i) {
    const fs::path p = folder / ("photo" + std::to_string(i) + ".bmp");
    if (fs::exists(p)) continue;
    TZVBitmap b;
    b.Allocate(kW, kH, zv24RGB, 0.0);
    for (Integer y = 0; y < kH; ++y) {
      uint8_t* r = b.Scanline(y);
      for (Integer x = 0; x < kW; ++x) {
        r[3 * x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 700.0 + i));
        r[3 * x + 1] = static_cast<uint8_t>(128 + 90 * std::cos(y / 500.0 - i));
        r[3 * x + 2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      }
    }
    TZelvaroIO io(&b);
    if (!io.SaveToFile(p.string())) std::fprintf(stderr, "cannot write %s\n", p.c_str());
  }
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct TStats {
  std::vector<double> v;
  void Add(double s) { v.push_back(s); }
  double Median() {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  void Print(const char* name) {
    const double m = Median();
    std::printf("%s %.6f %.6f %.6f\n", name, m, v.front(), v.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_viewer_flip <folder> <rounds>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  ZVInstallCodecs();
  MakePictures(folder);
  THeadlessBackend& hb = THeadlessBackend::Install();
  TZVViewerOptions withOpt, withoutOpt;
  withOpt.WatchFile = withoutOpt.WatchFile = false;
  withoutOpt.LookAhead = false;
  auto* with = Application().CreateForm<TZVViewerForm>(withOpt);
  auto* without = TForm::Create<TZVViewerForm>(nullptr, withoutOpt);
  with->Show();
  without->Show();
  hb.Pump();
  const std::string first = (folder / "photo0.bmp").string();
  with->OpenArguments({first});
  without->OpenArguments({first});
  hb.PaintPending();

  TStats decode, flipWith, flipWithout, switchWith;
  int usedLookAhead = 0;
  for (int r = 0; r < rounds; ++r) {
    const bool forward = r % 2 == 0;
    // The plain decode of the file the flips go to.
    const std::string target = (folder / (forward ? "photo1.bmp" : "photo0.bmp")).string();
    auto t0 = std::chrono::steady_clock::now();
    auto d = ZVDecodeFile(target);
    auto t1 = std::chrono::steady_clock::now();
    if (!d->Ok) std::fprintf(stderr, "decode failed\n");
    decode.Add(Seconds(t0, t1));
    d.reset();
    // Without look-ahead: load, fit and the first frame.
    t0 = std::chrono::steady_clock::now();
    forward ? without->Next() : without->Previous();
    without->View->Invalidate();
    hb.PaintPending();
    t1 = std::chrono::steady_clock::now();
    flipWithout.Add(Seconds(t0, t1));
    // With look-ahead: the user looked at the picture for a moment (the neighbours are ready).
    with->LookAhead()->WaitIdle();
    t0 = std::chrono::steady_clock::now();
    forward ? with->Next() : with->Previous();
    const auto tShown = std::chrono::steady_clock::now();
    with->View->Invalidate();
    hb.PaintPending();
    t1 = std::chrono::steady_clock::now();
    flipWith.Add(Seconds(t0, t1));
    switchWith.Add(Seconds(t0, tShown));
    usedLookAhead += with->LastShowUsedLookAhead() ? 1 : 0;
  }
  decode.Print("decode");
  flipWithout.Print("flip_without");
  flipWith.Print("flip_with");
  switchWith.Print("switch_with");  // the part before the first paint
  std::printf("lookahead_used %d of %d\n", usedLookAhead, rounds);
  std::printf("ratio_without_decode %.3f\n", flipWithout.Median() / decode.Median());
  std::printf("ratio_with_decode %.3f\n", flipWith.Median() / decode.Median());
  delete without;
  Application().DestroyForms();
  return 0;
}

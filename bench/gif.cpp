// Times the GIF codec: decoding a single-frame file into a new image (zv24RGB, and zv8p with the
// native pixel format), and composing every frame of an animation in one pass.
// Usage: bench_gif single.gif animation.gif [repeats] [dumpdir]
// Prints "step seconds" per repeat. With dumpdir, writes the decoded single frame (single.rgb) and
// the last composed frame (last.rgba) there for the pixel check.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/gif/gif.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

// Returns the elapsed seconds, or -1 when f fails; the steady clock cannot run backwards, so
// callers can take any value below 0 as a failure.
double Time(const std::function<bool()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!f()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Success is read from the abort flag: it starts false, and the decode counts as failed if it is
// set once ReadGIFImage returns.
bool DecodeSingle(const char* path, TZVBitmap& image, bool native) {
  auto file = TZVFileStream::Open(path, fmOpenRead);
  if (!file) return false;
  TIOParams params;
  params.SetNativePixelFormat(native);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  ReadGIFImage(*file, &image, params, rec, false);
  return !abort.load();
}

// The callback counts each composed frame through the frames reference. With a bitmap in last,
// each Assign replaces the one before, so the final frame remains; the timed runs pass null to
// keep that copy out of the measurement.
bool ComposeAll(const char* path, TZVBitmap* last, int32_t& frames) {
  auto file = TZVFileStream::Open(path, fmOpenRead);
  if (!file) return false;
  TIOParams params;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  frames = 0;
  return ComposeGIFFrames(*file, params, rec, [&](int32_t, TZVBitmap& frame, TIOParams&, TZVPixelFormat) {
    ++frames;
    if (last) last->Assign(&frame);
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s single.gif animation.gif [repeats] [dumpdir]\n", argv[0]);
    return 2;
  }
  // A count that is not a number gives 0 from atoi, and max lifts 0 or a negative value to 1.
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  for (int i = 0; i < repeats; ++i) {
    TZVBitmap rgb, pal;
    // The 2^40 threshold keeps the pixels in memory; the literal is 64-bit because the shift would
    // overflow a 32-bit int.
    rgb.SetMinFileSize(int64_t{1} << 40);
    pal.SetMinFileSize(int64_t{1} << 40);
    int32_t frames = 0;
    const double d24 = Time([&] { return DecodeSingle(argv[1], rgb, false); });
    const double d8 = Time([&] { return DecodeSingle(argv[1], pal, true); });
    const double all = Time([&] { return ComposeAll(argv[2], nullptr, frames); });
    // The frame count catches a pass that reports success without delivering a frame.
    if (d24 < 0 || d8 < 0 || all < 0 || frames == 0) {
      std::fprintf(stderr, "bench_gif: decoding failed\n");
      return 1;
    }
    std::printf("decode1 %.6f\ndecode1_native %.6f\ncompose_all %.6f\n", d24, d8, all);
  }
  if (argc > 4) {
    const std::string dir = argv[4];
    TZVBitmap rgb, last;
    int32_t frames = 0;
    if (!DecodeSingle(argv[1], rgb, false) || !ComposeAll(argv[2], &last, frames)) return 1;
    std::ofstream a(dir + "/single.rgb", std::ios::binary);
    for (int32_t y = 0; y < rgb.Height(); ++y)
      for (int32_t x = 0; x < rgb.Width(); ++x) {
        const TRGB c = rgb.Pixels(x, y);
        const char px[3] = {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
        a.write(px, 3);
      }
    std::ofstream b(dir + "/last.rgba", std::ios::binary);
    // Null when the frame has no alpha channel; the fourth byte is then 255, so a 10 x 10 frame
    // gives 400 bytes either way.
    TZVBitmap* alpha = last.AlphaChannelOpt();
    for (int32_t y = 0; y < last.Height(); ++y)
      for (int32_t x = 0; x < last.Width(); ++x) {
        const TRGB c = last.Pixels(x, y);
        const char px[4] = {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b),
                            static_cast<char>(alpha ? alpha->Pixels_zv8(x, y) : 255)};
        b.write(px, 4);
      }
    std::printf("frames %d\n", frames);
  }
  return 0;
}

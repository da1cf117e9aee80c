// Times the JPEG codec against the floor: a plain loop over the JPEG library decoding the same
// file into a buffer of BGR rows (what our reader does underneath).
//   bench_jpeg read FILE DEN       one warm-up, then one timed read each: "ours S" and "floor S"
//   bench_jpeg write IN OUT        reads IN, then one warm-up and one timed write of it: "write S"
//   bench_jpeg peak FILE           one read (run under /usr/bin/time for the peak memory)
//   bench_jpeg checksum FILE DEN   "W H SUM" of our decode (to check the pixels against Pillow's)
// The shell script bench/jpeg.sh runs it in turn with Pillow and prints medians and ratios.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/jpeg/jpeg.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

double Time(const std::function<bool()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!f()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TIOJPEGScale ScaleOf(int den) {
  return den == 2 ? ioJPEG_HALF : den == 4 ? ioJPEG_QUARTER : den == 8 ? ioJPEG_EIGHTH : ioJPEG_FULLSIZE;
}

bool OursRead(const char* file, int den, TZVBitmap& image) {
  image.FreeImage();
  auto f = TZVFileStream::Open(file, fmOpenRead);
  if (!f) return false;
  TZVBufferedReadStream ahead(*f, 65536, true);  // as the controller reads JPEG files
  TIOParams params;
  params.SetJPEG_Scale(ScaleOf(den));
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  return ReadJPEGStream(ahead, &image, params, rec);
}

// The floor: the library's own loop, BGR rows into a fresh buffer.
bool FloorRead(const char* file, int den, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(file, "rb");
  if (!f) return false;
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned>(den);
  jpeg_start_decompress(&d);
  const size_t stride = static_cast<size_t>(d.output_width) * 3;
  out = std::vector<uint8_t>();
  uint8_t* buf = static_cast<uint8_t*>(std::calloc(stride * d.output_height, 1));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = buf + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  out.assign(buf, buf + 16);
  std::free(buf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s read FILE DEN | write IN OUT | peak FILE | checksum FILE DEN\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  TZVBitmap image;
  image.SetMinFileSize(int64_t{1} << 40);  // keep the benchmark in memory
  if (mode == "read" && argc >= 4) {
    const int den = std::atoi(argv[3]);
    std::vector<uint8_t> floorOut;
    OursRead(argv[2], den, image);
    FloorRead(argv[2], den, floorOut);
    const double ours = Time([&] { return OursRead(argv[2], den, image); });
    const double floor = Time([&] { return FloorRead(argv[2], den, floorOut); });
    if (ours < 0 || floor < 0) return 1;
    std::printf("ours %.6f\nfloor %.6f\n", ours, floor);
    return 0;
  }
  if (mode == "write" && argc >= 4) {
    if (!OursRead(argv[2], 1, image)) return 1;
    auto write = [&] {
      auto f = TZVFileStream::Open(argv[3], fmCreate);
      if (!f) return false;
      TIOParams params;
      params.SetJPEG_Quality(90);
      TZVAbortFlag abort{false};
      TProgressRec rec;
      InitProgressNoEvent(&abort, true, rec);
      return WriteJPEGStream(*f, image, params, rec) && f->Flush();
    };
    write();
    const double t = Time(write);
    if (t < 0) return 1;
    std::printf("write %.6f\n", t);
    return 0;
  }
  if (mode == "peak") return OursRead(argv[2], 1, image) ? 0 : 1;
  if (mode == "checksum" && argc >= 4) {
    if (!OursRead(argv[2], std::atoi(argv[3]), image)) return 1;
    uint64_t sum = 1469598103934665603ull;
    for (int32_t y = 0; y < image.Height(); ++y) {
      const uint8_t* r = image.Scanline(y);
      for (int32_t x = 0; x < image.Width(); ++x)  // RGB order, as Pillow gives it
        for (int c : {2, 1, 0}) sum = (sum ^ r[3 * x + c]) * 1099511628211ull;
    }
    std::printf("%d %d %llu\n", image.Width(), image.Height(), static_cast<unsigned long long>(sum));
    return 0;
  }
  return 2;
}

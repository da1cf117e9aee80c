// Serve-mode benchmark of the TIFF reader on fax pages (bench/ccitt.sh drives it against Pillow).
// Arguments: the work folder holding g3.tif and g4.tif. Cases g3, g4 (one thread, as Pillow) and
// g3-mt, g4-mt (the default thread count): each opens the file and reads it into a new image.
// Dump writes the last image's packed rows (1 = white, first pixel in the most significant bit).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_serve.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/tiff/tiff.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

std::unique_ptr<TZVBitmap> gLast;

void Read(const std::string& path, int threads) {
  ProcessSettings().SetImageProcMaxThreads(threads);
  auto file = TZVFileStream::Open(path, fmOpenRead);
  if (!file) return;
  auto image = std::make_unique<TZVBitmap>();
  TIOParams params;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TZVCodecStatus status;
  rec.Status = &status;
  ReadTIFFImage(*file, image.get(), params, rec, false);
  if (abort.load()) std::fprintf(stderr, "bench_ccitt: %s\n", status.ErrorText().c_str());
  gLast = std::move(image);
}

bool Dump(const std::string& path) {
  if (!gLast || gLast->PixelFormat() != zv1g) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const size_t rb = (static_cast<size_t>(gLast->Width()) + 7) / 8;
  for (int32_t y = 0; y < gLast->Height(); ++y) std::fwrite(gLast->Scanline(y), 1, rb, f);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  const int threads = ProcessSettings().ImageProcMaxThreads();
  std::vector<bench::TBenchCase> cases;
  for (const char* k : {"g3", "g4"}) {
    const std::string path = dir + "/" + k + ".tif";
    cases.emplace_back(k, [path] { Read(path, 1); }, Dump);
    cases.emplace_back(std::string(k) + "-mt", [path, threads] { Read(path, threads); }, Dump);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return bench::Serve(cases);
}

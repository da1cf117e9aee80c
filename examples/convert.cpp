// zv_convert IN OUT: converts an image to the format named by OUT's extension, printing the
// progress of the load and of the save.
#include <cstdio>

#include "image/bitmap.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"

int main(int argc, char** argv) {
  using namespace zelvaro;
  if (argc != 3) {
    std::fprintf(stderr, "usage: zv_convert IN OUT\n");
    return 2;
  }
  ZVInstallCodecs();
  TZVBitmap image;
  TZelvaroIO io(&image);
  const char* stage = "loading";
  int last = -1;
  io.OnProgress = [&](void*, int32_t percent) {
    if (percent == last) return;  // one line per step
    last = percent;
    std::printf("%s %3d%%\n", stage, percent);
  };
  if (!io.LoadFromFile(argv[1]) || io.Aborting()) {
    std::fprintf(stderr, "zv_convert: %s: %s\n", argv[1], io.LastStatus().ErrorText().c_str());
    return 1;
  }
  stage = "saving";
  last = -1;
  if (!io.SaveToFile(argv[2]) || io.Aborting()) {
    std::fprintf(stderr, "zv_convert: %s: %s\n", argv[2], io.LastStatus().ErrorText().c_str());
    return 1;
  }
  std::printf("%s -> %s (%d x %d)\n", argv[1], argv[2], image.Width(), image.Height());
  return 0;
}

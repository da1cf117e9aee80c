// zv_thumbnail IN OUT [SIZE]: scales an image with the Lanczos filter so that its longer side is
// SIZE pixels (default 128) and saves it as OUT (format by extension).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "image/bitmap.h"
#include "image/resample.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"

// Loads IN into one bitmap, resamples it into a second of the target size and the same pixel
// format, and saves that one; each bitmap has its own TZelvaroIO.
int main(int argc, char** argv) {
  using namespace zelvaro;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: zv_thumbnail IN OUT [SIZE]\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number, which the range check then refuses.
  const int size = argc == 4 ? std::atoi(argv[3]) : 128;
  if (size < 1 || size > 4096) {
    std::fprintf(stderr, "zv_thumbnail: SIZE must be 1..4096\n");
    return 2;
  }
  ZVInstallCodecs();
  TZVBitmap image;
  TZelvaroIO in(&image);
  if (!in.LoadFromFile(argv[1]) || in.Aborting()) {
    std::fprintf(stderr, "zv_thumbnail: %s: %s\n", argv[1], in.LastStatus().ErrorText().c_str());
    return 1;
  }
  const int w = image.Width(), h = image.Height();
  // 4000 x 3000 at 128 gives 128 x 96, and 100 x 50 is enlarged to 128 x 64. For 5000 x 10 the
  // height divides to 0, so max lifts it to 1.
  const int tw = w >= h ? size : std::max(1, int(int64_t{w} * size / h));
  const int th = h >= w ? size : std::max(1, int(int64_t{h} * size / w));
  TZVBitmap thumb;
  thumb.Allocate(tw, th, image.PixelFormat());
  // An empty thumb means the allocation gave no image, so resampling is skipped.
  if (thumb.IsEmpty() || !ZVResample(image, thumb, rfLanczos3)) {
    std::fprintf(stderr, "zv_thumbnail: cannot scale %d x %d to %d x %d\n", w, h, tw, th);
    return 1;
  }
  TZelvaroIO out(&thumb);
  if (!out.SaveToFile(argv[2]) || out.Aborting()) {
    std::fprintf(stderr, "zv_thumbnail: %s: %s\n", argv[2], out.LastStatus().ErrorText().c_str());
    return 1;
  }
  std::printf("%s (%d x %d) -> %s (%d x %d, Lanczos)\n", argv[1], w, h, argv[2], tw, th);
  return 0;
}

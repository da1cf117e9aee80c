// The TIFF reader on arbitrary bytes. The first byte chooses the options (native pixel format,
// parameters only, ignored alpha, a file-backed image, orientation adjustment, page 1 instead of
// page 0, tile 1 only, one thread); the rest is the file. A read either succeeds or sets the
// abort flag with a reason; a successful read gives an image of the size in the parameters whose
// alpha channel, when there is one, has the image's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/tiff/tiff.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

void Check(bool c) {
  if (!c) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool once = [] {
    // Small images keep every input fast; the size checks are the same at any limit.
    ZVSetMaxImagePixels(int64_t{1} << 20);
    return true;
  }();
  (void)once;
  const uint8_t opt = data[0];
  const bool native = opt & 1, paramsOnly = opt & 2, ignoreAlpha = opt & 4, onDisk = opt & 8;
  const bool orient = opt & 16, page1 = opt & 32, tile1 = opt & 64, oneThread = opt & 128;
  ProcessSettings().SetImageProcMaxThreads(oneThread ? 1 : 4);
  ProcessSettings().SetImageProcThreadsMinSize(oneThread ? 65536 : 1);
  TZVMemStream stream(data + 1, static_cast<int64_t>(size - 1));
  TZVBitmap image;
  if (onDisk) image.SetMinFileSize(0);
  TIOParams params;
  params.SetNativePixelFormat(native);
  params.SetTIFF_EnableAdjustOrientation(orient);
  if (page1) params.SetImageIndex(1);
  if (tile1) params.SetTIFF_GetTile(1);
  TZVAbortFlag abort{false};
  TZVCodecStatus status;
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &status;
  TZVTIFFReadOptions options;
  options.IgnoreAlpha = ignoreAlpha;
  const int32_t pages = ReadTIFFStream(stream, &image, params, rec, paramsOnly, options);
  Check(pages >= 0);
  if (abort.load()) {
    Check(status.Failed());
    return 0;
  }
  if (paramsOnly) {
    Check(image.IsEmpty());
    return 0;
  }
  if (image.IsEmpty()) return 0;  // a page that does not exist
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (TZVBitmap* a = image.AlphaChannelOpt()) Check(a->Width() == image.Width() && a->Height() == image.Height());
  // Every row is readable.
  for (int32_t y = 0; y < image.Height(); ++y) Check(image.Scanline(y) != nullptr);
  return 0;
}

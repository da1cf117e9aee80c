// The WebP reader on arbitrary bytes. The first byte chooses the options (parameters only, the
// frame index of an animation in bits 2-3); the rest is the file. A read must either succeed or
// set the abort flag; a successful read gives an image of the parameters' size (with an alpha
// channel of that size), which the lossless writer writes and the reader reads back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/webp/webp.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {
void Check(bool c) {
  if (!c) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (ZVInstallConversion(), ZVSetMaxImagePixels(int64_t{1} << 20), true);
  (void)once;
  if (size < 1) return 0;
  const uint8_t opt = data[0];
  TZVMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
  TZVBitmap image;
  TIOParams params;
  params.SetImageIndex((opt >> 2) & 3);
  const bool paramsOnly = opt & 2;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  TZVCodecStatus status;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &status;
  ReadWebPImage(stream, &image, params, rec, paramsOnly);
  const bool ok = !status.Failed();
  Check(ok != abort.load());
  stream.SetPosition(0);
  (void)CountWebPFrames(stream);
  if (!ok || paramsOnly) {
    if (paramsOnly) Check(image.IsEmpty());
    return 0;
  }
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (image.HasAlphaChannel()) Check(image.AlphaChannel()->IsSize(image.Width(), image.Height(), zv8g));
  if (int64_t{image.Width()} * image.Height() > 1 << 14) return 0;
  TZVMemoryStream written;
  TZVCodecStatus s2;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &s2;
  TIOParams out;
  out.SetLossless(true);
  WriteWebPImage(written, &image, out, rec);
  Check(!s2.Failed());
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  TZVCodecStatus s3;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &s3;
  ReadWebPImage(written, &back, again, rec, false);
  Check(!s3.Failed());
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  for (int32_t y = 0; y < image.Height(); ++y)
    Check(std::memcmp(back.Scanline(y), image.Scanline(y), static_cast<size_t>(image.Width()) * 3) == 0);
  return 0;
}

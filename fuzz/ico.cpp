// The ICO and CUR reader on arbitrary bytes. The first byte chooses the options (bit 0 cursor,
// bit 1 parameters only, bit 2 native pixel formats, bits 3-4 the entry); the rest is the file. A
// read must either succeed or set the abort flag; a successful read gives an image of the
// parameters' size, which the writer writes as an icon that reads back at the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/codecs.h"
#include "io/codecs/ico/ico.h"
#include "io/codecs/kit/image_limits.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {
void Check(bool c) {
  if (!c) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (ZVInstallCodecs(), ZVSetMaxImagePixels(int64_t{1} << 20), true);
  (void)once;
  if (size < 1) return 0;
  const uint8_t opt = data[0];
  const bool cursor = opt & 1, paramsOnly = opt & 2;
  TZVMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
  TZVBitmap image;
  TIOParams params;
  params.SetNativePixelFormat(opt & 4);
  params.SetImageIndex((opt >> 3) & 3);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  if (cursor) ReadCURImage(stream, &image, params, rec, paramsOnly);
  else ReadICOImage(stream, &image, params, rec, paramsOnly);
  if (abort.load() || paramsOnly) {
    if (paramsOnly) Check(image.IsEmpty());
    return 0;
  }
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (image.HasAlphaChannel()) Check(image.AlphaChannel()->Width() == image.Width());
  if (image.Width() > 256 || image.Height() > 256) return 0;
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  TIOParams out;
  const int32_t bits[] = {32, 4};
  const TZVICOSizeArg sizes[] = {{image.Width(), image.Height()}, {16, 16}};
  Check(WriteICOStream(written, image, out, 2, bits, sizes, rec));
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadICOStream(written, &back, again, rec, false));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  return 0;
}

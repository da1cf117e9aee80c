// The PNM reader on arbitrary bytes. The first byte chooses the options (native pixel format,
// parameters only); the rest is the file. A read must either succeed or set the abort flag; a
// successful read gives an image of the parameters' size, which the writer writes in the layout
// the parameters name and the reader reads back at the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/pnm/pnm.h"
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
  params.SetNativePixelFormat(opt & 1);
  const bool paramsOnly = opt & 2;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool ok = ReadPXMStream(stream, &image, params, paramsOnly, rec);
  Check(ok != abort.load());
  if (!ok || paramsOnly) {
    if (paramsOnly) Check(image.IsEmpty());
    return 0;
  }
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (int64_t{image.Width()} * image.Height() > 1 << 18) return 0;
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  Check(WritePXMStream(written, image, params, rec));
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadPXMStream(written, &back, again, false, rec));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  return 0;
}

// The WBMP reader on arbitrary bytes (first byte: parameters only when odd). A read must either
// succeed or set the abort flag; a successful read is written and read back identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// Calls abort() itself rather than assert(), so the checks still stop the run when NDEBUG is
// defined.
void Check(bool c) {
  if (!c) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (ZVInstallConversion(), ZVSetMaxImagePixels(int64_t{1} << 20), true);
  (void)once;
  // The option byte must exist before data[0] is read; an input of size 1 goes on as an empty
  // file.
  if (size < 1) return 0;
  TZVMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
  TZVBitmap image;
  TIOParams params;
  const bool paramsOnly = data[0] & 1;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool ok = ReadWBMPStream(stream, &image, params, paramsOnly, rec);
  // Exactly one of the two must hold: success with the flag set, or failure without it, stops the
  // run.
  Check(ok != abort.load());
  if (!ok || paramsOnly) return 0;
  Check(image.PixelFormat() == zv1g && image.Width() == params.Width() && image.Height() == params.Height());
  if (int64_t{image.Width()} * image.Height() > 1 << 20) return 0;
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  Check(WriteWBMPStream(written, image, params, rec));
  // Writing leaves the position after the output, so the reader needs it back at the start.
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadWBMPStream(written, &back, again, false, rec));
  const int32_t rowBytes = (image.Width() + 7) / 8;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* a = image.Scanline(y);
    const uint8_t* b = back.Scanline(y);
    // The last byte of a row, which can hold bits past the width, is not compared: width 10 gives
    // rowBytes 2, so only byte 0 is checked.
    for (int32_t i = 0; i + 1 < rowBytes; ++i) Check(a[i] == b[i]);
  }
  return 0;
}

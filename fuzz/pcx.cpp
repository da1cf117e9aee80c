// The PCX and DCX readers on arbitrary bytes. The first byte chooses the options (parameters
// only, DCX, the page index in its high bits); the rest is the file. A read must either succeed
// or set the abort flag; a successful read gives an image of the parameters' size, which the
// writer writes as 24 or 8 bits and the reader reads back at the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/pcx/pcx.h"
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
  const bool paramsOnly = opt & 2, dcx = opt & 4;
  TZVMemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
  TZVBitmap image;
  TIOParams params;
  params.SetImageIndex(opt >> 4);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool ok = dcx ? ReadDCXStream(stream, &image, params, paramsOnly, rec)
                      : ReadPCXStream(stream, &image, params, paramsOnly, rec, 0);
  Check(ok != abort.load());
  if (!ok || paramsOnly) {
    if (paramsOnly) Check(image.IsEmpty());
    return 0;
  }
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  // Written back only where the format can hold it (lines of at most 65535 bytes).
  if (int64_t{image.Width()} * image.Height() > 1 << 16 || image.Width() > 16384) return 0;
  TIOParams out;
  out.SetBitsPerSample(8);
  out.SetSamplesPerPixel(opt & 1 ? 1 : 3);
  out.SetPCX_Compression(opt & 8 ? ioPCX_UNCOMPRESSED : ioPCX_RLE);
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  Check(WritePCXStream(written, image, out, rec));
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadPCXStream(written, &back, again, false, rec, 0));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  return 0;
}

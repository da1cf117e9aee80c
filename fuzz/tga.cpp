// The TGA reader on arbitrary bytes. The first byte chooses the options (ignore alpha, parameters
// only); the rest is the file. A read must either succeed or set the abort flag; a successful
// read gives an image of the parameters' size (and a mask of that size), which the writer writes
// at the file's depth and the reader reads back at the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/mask.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/tga/tga.h"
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
  const bool ignoreAlpha = opt & 1, paramsOnly = opt & 2;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  std::unique_ptr<TZVMask> mask;
  const bool ok = ReadTGAStream(stream, &image, params, ignoreAlpha, mask, paramsOnly, rec);
  Check(ok != abort.load());
  if (!ok || paramsOnly) {
    if (paramsOnly) Check(image.IsEmpty());
    return 0;
  }
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (mask) Check(mask->Width() == image.Width() && mask->Height() == image.Height());
  if (int64_t{image.Width()} * image.Height() > 1 << 16) return 0;
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  TIOParams out;
  out.SetBitsPerSample(params.BitsPerSample() == 5 ? 8 : params.BitsPerSample());
  out.SetSamplesPerPixel(params.SamplesPerPixel());
  out.SetTGA_Compressed(opt & 4);
  Check(WriteTGAStream(written, image, out, mask.get(), rec));
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  std::unique_ptr<TZVMask> mask2;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadTGAStream(written, &back, again, false, mask2, false, rec));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  return 0;
}

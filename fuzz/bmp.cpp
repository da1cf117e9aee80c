// The BMP reader on arbitrary bytes. The first byte chooses the options (native pixel format,
// no file header, ignore alpha, parameters only, file-backed image, junk before the bitmap); the
// rest is the file. A read must either succeed or set the abort flag; a successful read must give
// an image of the size in the parameters, which the writer writes and the reader reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/kit/image_limits.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

void Check(bool c) {
  if (!c) std::abort();
}

}  // namespace

// Images of up to 4 million pixels: the size rules are the same, the inputs run many times faster
// than with allocations of hundreds of megabytes.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZVSetMaxImagePixels(int64_t{1} << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opt = data[0];
  const bool native = opt & 1, noHeader = opt & 2, ignoreAlpha = opt & 4, paramsOnly = opt & 8;
  const bool onDisk = opt & 16;
  const int64_t junk = (opt & 32) ? 3 : 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(junk), 0xA5);
  bytes.insert(bytes.end(), data + 1, data + size);
  TZVMemoryStream stream(std::move(bytes));
  stream.SetPosition(junk);

  TZVBitmap image;
  if (onDisk) image.SetMinFileSize(0);
  TIOParams params;
  params.SetNativePixelFormat(native);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  std::unique_ptr<TZVMask> mask;
  TZVCodecStatus status;
  rec.Status = &status;
  TZVBMPReadOptions options;
  options.NoFileHeader = noHeader;
  options.CollectAlpha = !ignoreAlpha;
  options.ParamsOnly = paramsOnly;
  const bool ok = ReadBMPStream(stream, &image, options, mask, params, rec);
  Check(ok != abort.load());
  Check(ok != status.Failed());  // every failure says why
  rec.Status = nullptr;
  if (!ok || paramsOnly) {
    if (paramsOnly) Check(image.IsEmpty());
    return 0;
  }
  Check(!image.IsEmpty());
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (mask) Check(mask->Width() == image.Width() && mask->Height() == image.Height());

  // Write what was read (as 24 bits, or as the file's own depth) and read it back.
  if (static_cast<int64_t>(image.Width()) * image.Height() > 1 << 20) return 0;
  TIOParams out;
  out.SetBitsPerSample(params.BitsPerSample());
  out.SetSamplesPerPixel(params.SamplesPerPixel());
  out.SetBMP_Compression(params.BMP_Compression());
  out.SetBMP_Version(opt & 64 ? ioBMP_BMOS2V2 : ioBMP_BM3);
  if (opt & 128) {
    out.SetBitsPerSample(8);
    out.SetSamplesPerPixel(3);
  }
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  Check(WriteBMPStream(written, image, out, false, rec));
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  std::unique_ptr<TZVMask> mask2;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadBMPStream(written, &back, TZVBMPReadOptions(), mask2, again, rec));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  const bool is24 = out.BitsPerSample() == 8 && out.SamplesPerPixel() != 1;  // 24 bits: exact
  if (is24 && image.PixelFormat() == zv24RGB) {
    for (int32_t y = 0; y < image.Height(); ++y)
      for (int32_t x = 0; x < image.Width(); ++x) Check(back.Pixels(x, y) == image.Pixels(x, y));
  }
  return 0;
}

// The PNG reader on arbitrary bytes. The first byte chooses the options (native pixel format,
// parameters only, file-backed image, junk before the file); the rest is the file. A read either
// fails with a reason or gives an image of the size in the parameters, which the writer writes
// and the reader reads back with the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/png/png_codec.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

void Check(bool c) {
  if (!c) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (InstallPNGCodec(), true);
  (void)installed;
  if (size < 1) return 0;
  const uint8_t opt = data[0];
  const bool native = opt & 1, paramsOnly = opt & 2, onDisk = opt & 4;
  const int64_t junk = (opt & 8) ? 5 : 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(junk), 0xA5);
  bytes.insert(bytes.end(), data + 1, data + size);
  TZVMemoryStream stream(std::move(bytes));
  stream.SetPosition(junk);

  TZVBitmap image;
  if (onDisk) image.SetMinFileSize(0);
  TIOParams params;
  params.SetNativePixelFormat(native);
  TZVAbortFlag abort{false};
  TZVCodecStatus status;
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &status;
  ReadPNGStream(stream, &image, params, rec, paramsOnly);
  Check(abort.load() == status.Failed());
  if (paramsOnly) {
    Check(image.IsEmpty());
    return 0;
  }
  if (abort.load()) return 0;
  Check(!image.IsEmpty());
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (TZVBitmap* a = image.AlphaChannelOpt()) Check(a->Width() == image.Width() && a->Height() == image.Height());

  // Write what was read and read it back: RGB output keeps zv24RGB pixels exactly.
  if (static_cast<int64_t>(image.Width()) * image.Height() > (1 << 18)) return 0;
  TIOParams out;
  out.SetBitsPerSample(8);
  out.SetSamplesPerPixel(3);
  out.SetPNG_Interlaced(opt & 16);
  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  status.Clear();
  WritePNGStream(written, &image, out, rec);
  Check(!abort.load());
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  InitProgressNoEvent(&abort, true, rec);
  ReadPNGStream(written, &back, again, rec, false);
  Check(!abort.load());
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  if (image.PixelFormat() == zv24RGB) {
    for (int32_t y = 0; y < image.Height(); ++y)
      Check(std::memcmp(back.Scanline(y), image.Scanline(y), static_cast<size_t>(image.Width()) * 3) == 0);
  }
  return 0;
}

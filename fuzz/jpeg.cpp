// The JPEG reader on arbitrary bytes. The first byte chooses the options (native pixel format,
// parameters only, scale, metadata, orientation, file-backed image, thumbnail mode); the rest is
// the file. A read must either succeed or set the abort flag; a successful read gives an image
// of the size in the parameters, which the writer writes and the reader reads back. Every fourth
// input also goes through the lossless rotation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/jpeg/jpeg.h"
#include "io/codecs/jpeg/jpeg_transform.h"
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
  const uint8_t opt = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  TZVMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));

  TZVBitmap image;
  if (opt & 64) image.SetMinFileSize(0);
  TIOParams params;
  static const TIOJPEGScale scales[] = {ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH};
  params.SetJPEG_Scale(scales[(opt >> 2) & 3]);
  params.SetJPEG_EnableAdjustOrientation(opt & 16);
  params.SetGetMetaData(!(opt & 32));
  if (opt & 128) params.SetJPEG_GetExifThumbnail(true);
  TZVJpegReadOptions o;
  o.NativePixelFormat = opt & 1;
  o.ParamsOnly = opt & 2;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool ok = ReadJPEGStream(stream, &image, params, rec, o);
  Check(ok != abort.load());
  if ((opt & 3) == 3) {
    std::vector<uint8_t> out;
    TZVCodecIssue error;
    TZVJpegTransformOptions t;
    t.Op = zvjtRotate90;
    ZVJpegTransform(bytes, t, out, error);
  }
  if (!ok || o.ParamsOnly) {
    if (o.ParamsOnly && !(opt & 128)) Check(image.IsEmpty());
    return 0;
  }
  Check(!image.IsEmpty());
  Check(image.Width() == params.Width() && image.Height() == params.Height());
  if (static_cast<int64_t>(image.Width()) * image.Height() > 1 << 20) return 0;

  TZVMemoryStream written;
  InitProgressNoEvent(&abort, true, rec);
  TIOParams out;
  out.SetJPEG_ColorSpace(params.JPEG_ColorSpace());
  Check(WriteJPEGStream(written, image, out, rec));
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  InitProgressNoEvent(&abort, true, rec);
  Check(ReadJPEGStream(written, &back, again, rec));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  return 0;
}

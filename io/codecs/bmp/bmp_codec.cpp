// The BMP codec row: the reader and writer of the controller's contract and the registration.
#include <algorithm>
#include <cstring>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codec.h"
#include "io/codecs/bmp/bmp.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

// The outcome reaches the caller through `progress` and `params`, as the reader's return value is
// not passed on.
void ReadBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  std::unique_ptr<TZVMask> mask;
  TZVBMPReadOptions options;
  if (paramsOnly) {
    // A positive length takes precedence over the size declared in the file header; 0 falls back
    // to that size.
    options.DataLength = std::max<int64_t>(stream.Size(), 0);
    options.CollectAlpha = false;
    options.ParamsOnly = true;
    // A null bitmap is fine here, because the reader returns before it looks at the image.
    ReadBMPStream(stream, bitmap, options, mask, params, progress);
    return;
  }
  if (!bitmap) {
    progress.Fail(zveIO, "no image to read into");
    return;
  }
  const bool ok = ReadBMPStream(stream, bitmap, options, mask, params, progress);
  // Tested before `ok`, since a read stopped midway returns false but can still leave a mask.
  // Equal sizes keep each row copy within both buffers.
  if (mask && mask->Width() == bitmap->Width() && mask->Height() == bitmap->Height()) {
    TZVBitmap* a = bitmap->AlphaChannel();
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
      const Byte* m = mask->Scanline(y);
      uint8_t* d = a->Scanline(y);
      if (m && d) std::memcpy(d, m, static_cast<size_t>(bitmap->Width()));
    }
    a->SetFull(false);
    params.SetBMP_HandleTransparency(true);
  } else if (ok) {
    // zv32RGB pixels carry their alpha themselves, so no mask comes back. After a failed read
    // without a mask the flag keeps its old value.
    params.SetBMP_HandleTransparency(bitmap->PixelFormat() == zv32RGB);
  }
}

void WriteBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveIO, "no image to write");
    return;
  }
  WriteBMPStream(stream, *bitmap, params, params.BMP_HandleTransparency(), progress);
}

void InstallBMPCodec() {
  TZVCodec codec;
  codec.FileType = ftBMP;
  codec.FullName = "Windows Bitmap";
  codec.Extensions = "BMP;DIB;RLE";
  // The test needs the "BM" signature, so bitmaps without a file header do not match.
  codec.Test = IsBMPStream;
  codec.TestBudget = kZVSmallHeaderBudget;
  codec.Read = ReadBMPImage;
  codec.Write = WriteBMPImage;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro

// The WBMP codec: type 0 wireless bitmaps, one bit per pixel, 1 = white as in zv1g.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/codecs/kit/byte_source.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/kit/writer.h"
#include "io/codecs/pnm/pnm.h"
#include "io/params.h"

namespace zelvaro {

namespace {

// A multi-byte integer of at most 4 bytes; false at the end of the data or when a fourth byte
// still announces a continuation.
bool ReadMultiByte(TZVByteSource& src, uint32_t& v) {
  // Each byte adds seven bits below those already read, so 0x82 0x2C gives 2 * 128 + 44 = 300.
  // Four bytes hold 28 bits, which cannot overflow v. On failure v keeps a partial value, so the
  // result has to be tested before v is used.
  v = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = src.Get();
    if (c < 0) return false;
    v = (v << 7) | static_cast<uint32_t>(c & 0x7F);
    if (!(c & 0x80)) return true;
  }
  return false;
}

// The product is formed in 64 bits, and a total of zero divides by 1 instead.
inline int32_t Percent(int64_t done, int64_t total) { return static_cast<int32_t>(done * 100 / std::max<int64_t>(total, 1)); }

}  // namespace

// Splits v into 7-bit groups, lowest first, then writes them in reverse order. For 300 the groups
// are 0x2C and 0x02 and the output is 0x82 0x2C. A full 32-bit value needs five groups, so out
// must have room for five bytes unless the caller bounds v.
int32_t EncodeWBMPInteger(uint32_t v, uint8_t* out) {
  uint8_t groups[5];
  int32_t n = 0;
  // The body runs once even for 0, which becomes the single byte 0x00.
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  return n;
}

bool ReadWBMPStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress) {
  TZVByteSource src(stream);
  uint32_t type = 0, fixed = 0, width = 0, height = 0;
  // The short-circuit keeps the reads in file order and stops at the first integer that fails.
  if (!ReadMultiByte(src, type) || !ReadMultiByte(src, fixed) || !ReadMultiByte(src, width) ||
      !ReadMultiByte(src, height))
    return progress.Fail(zveTruncated, "WBMP header incomplete");
  if (type != 0) return progress.Fail(zveUnsupported, "WBMP type " + std::to_string(type));
  if (fixed != 0) return progress.Fail(zveUnsupported, "WBMP fixed header " + std::to_string(fixed));
  // A four-byte integer can reach 268,435,455, so the upper limit matters here; it also keeps the
  // int32_t casts below in range.
  if (width == 0 || height == 0 || width > kZVWBMPMaxSide || height > kZVWBMPMaxSide)
    return progress.Fail(zveCorrupt, "WBMP size " + std::to_string(width) + " x " + std::to_string(height));
  params.SetBitsPerSample(1);
  params.SetSamplesPerPixel(1);
  params.SetWidth(static_cast<int32_t>(width));
  params.SetHeight(static_cast<int32_t>(height));
  params.SetOriginalWidth(static_cast<int32_t>(width));
  params.SetOriginalHeight(static_cast<int32_t>(height));
  params.UpdateDpi(dpiResetToDefault);
  params.SetImageCount(1);
  params.FreeColorMap();
  if (paramsOnly) return true;
  // Tested after the paramsOnly return, so a caller that wants just the parameters may pass a null
  // bitmap.
  if (!bitmap) return progress.Fail(zveIO, "no image to read into");
  if (!ZVCheckImageSize(width, height, progress)) return false;

  // Rows are padded to whole bytes: 10 pixels take 2 bytes.
  const int64_t rowBytes = (int64_t{width} + 7) / 8;
  if (!ZVCheckDeclaredBytes(ZVCheckedMul(rowBytes, height), src.Remaining(), progress)) return false;
  if (!bitmap->Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), zv1g))
    return progress.Fail(zveTooLarge, "cannot allocate the image");
  bool ended = false;
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    uint8_t* d = bitmap->Scanline(y);
    if (!d) return progress.Fail(zveIO, "image row unavailable");
    // The row in which the data ran out is zero-filled past its end by ReadOrZero; later rows are
    // cleared here without asking the source again.
    if (ended) std::memset(d, 0, static_cast<size_t>(rowBytes));
    else if (src.ReadOrZero(d, rowBytes) < rowBytes) ended = true;
    DoProgress(progress, Percent(y + 1, height));
    if (progress.Aborted()) return false;
  }
  if (ended) progress.Warn(zveTruncated, "the rows end before the image does; the rest is black");
  return true;
}

bool WriteWBMPStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  (void)params;
  if (bitmap.IsEmpty()) return progress.Fail(zveCorrupt, "empty image");
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // The real size is written; sizes the format's readers refuse are refused here.
  if (w > kZVWBMPMaxSide || h > kZVWBMPMaxSide)
    return progress.Fail(zveTooLarge, "WBMP holds at most 10000000 pixels a side");
  // copy owns the converted image and s points to whichever bitmap is written, so copy has to
  // outlive the row loop.
  std::unique_ptr<TZVBitmap> copy;
  TZVBitmap* s = &bitmap;
  if (bitmap.PixelFormat() != zv1g) {  // the caller's image stays as it is
    copy = std::make_unique<TZVBitmap>();
    if (!copy->Allocate(w, h, zv1g)) return progress.Fail(zveTooLarge, "cannot allocate the 1-bit copy");
    copy->CopyAndConvertFormat(bitmap);
    s = copy.get();
  }
  // The leading zeros are the type and the fixed header. The size limit above keeps a side to four
  // bytes, so at most 10 of these 12 bytes are used.
  uint8_t head[12] = {0, 0};
  int32_t n = 2;
  n += EncodeWBMPInteger(static_cast<uint32_t>(w), head + n);
  n += EncodeWBMPInteger(static_cast<uint32_t>(h), head + n);
  TZVWriter out(stream);
  out.Bytes(head, n);
  const int64_t rowBytes = (int64_t{w} + 7) / 8;
  // Keeps the used high bits of the last byte: for w = 10 two bits are used and the mask is 0xC0.
  const uint8_t lastMask = static_cast<uint8_t>(w % 8 == 0 ? 0xFF : 0xFF << (8 - w % 8));
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < h && out.Ok(); ++y) {
    const uint8_t* r = s->Scanline(y);
    if (!r) return progress.Fail(zveIO, "image row unavailable");
    // The mask is applied to a copy of the row because s may be the caller's own image.
    std::memcpy(row.data(), r, row.size());
    row.back() &= lastMask;
    out.Bytes(row.data(), rowBytes);
    DoProgress(progress, Percent(y + 1, h));
  }
  if (!out.Ok()) return progress.Fail(zveIO, "write failed");
  return !progress.Aborted();
}

namespace {

void ReadWBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  // The bool is dropped here; a failure reaches the caller through progress.
  ReadWBMPStream(stream, bitmap, params, paramsOnly, progress);
}

void WriteWBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no image");
    return;
  }
  WriteWBMPStream(stream, *bitmap, params, progress);
}

}  // namespace

void InstallWBMPCodec() {
  TZVCodec codec;
  codec.FileType = ftWBMP;
  codec.FullName = "Wireless Bitmap";
  codec.Extensions = "WBMP";
  codec.Read = ReadWBMPImage;
  codec.Write = WriteWBMPImage;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro

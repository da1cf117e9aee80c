/*
 * Screens a JPEG held in memory before the codec's lossless Transform sees it. ZVJpegTransform
 * locates the start marker, reads just the header for the dimensions, then bounds the pixel count,
 * the ratio of data to declared size, the coefficient memory and the number of scans. The first
 * check that fails fills the error and returns false, so the codec is created only after they have
 * passed. Scans are counted by walking markers, without decoding.
 */
#include "io/codecs/jpeg/jpeg_transform.h"

#include <algorithm>

#include "image/bitmap.h"
#include "io/codecs/jpeg/jpeg.h"
#include "io/codecs/kit/image_limits.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

namespace {

constexpr int32_t kMaxScans = 500;
constexpr int64_t kBaseWorkingMemory = int64_t{256} << 20;
constexpr int64_t kWorkingMemoryPerByte = 64;

bool Fail(TZVCodecIssue& error, TZVCodecError code, std::string message) {
  error.Code = code;
  error.Message = std::move(message);
  return false;
}

}  // namespace

int32_t ZVCountJpegScans(const uint8_t* data, int64_t size, int32_t stopAt) {
  int32_t scans = 0;
  int64_t i = 2;  // after SOI
  bool entropy = false;
  while (i + 1 < size && scans < stopAt) {
    if (entropy) {
      // Entropy-coded data: 0xFF is followed by a stuffed 0x00, a restart marker or a real marker.
      if (data[i] != 0xFF) {
        ++i;
        continue;
      }
      const uint8_t m = data[i + 1];
      if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
        // Of two 0xFF bytes only the first is passed, because the second may itself begin a
        // marker.
        i += m == 0xFF ? 1 : 2;
        continue;
      }
      // The position stays put, so the same two bytes are parsed below as an ordinary segment;
      // this is how tables between progressive scans are walked.
      entropy = false;
    }
    if (data[i] != 0xFF) {
      ++i;  // garbage between segments: the library resynchronises the same way
      continue;
    }
    const uint8_t m = data[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9) break;  // end of image
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      i += 2;
      continue;
    }
    if (i + 3 >= size) break;
    // The length counts its own two bytes but not the marker: with len = 12 the walk advances 14
    // bytes, to the first entropy-coded byte after a scan header.
    const int64_t len = (int64_t{data[i + 2]} << 8) | data[i + 3];
    if (len < 2) break;
    if (m == 0xDA) {
      ++scans;
      entropy = true;
    }
    i += 2 + len;
  }
  return scans;
}

bool ZVJpegTransform(const std::vector<uint8_t>& in, const TZVJpegTransformOptions& options,
                     std::vector<uint8_t>& out, TZVCodecIssue& error) {
  out.clear();
  error = TZVCodecIssue();
  TZVMemStream s(in.data(), static_cast<int64_t>(in.size()));
  const int64_t start = FindJPEGStart(s, true);
  if (start < 0) return Fail(error, zveBadSignature, "not a JPEG file");
  const uint8_t* data = in.data() + start;
  const int64_t size = static_cast<int64_t>(in.size()) - start;

  // The header through the reader: sizes and components, with its checks and reasons.
  TIOParams params;
  TZVCodecStatus status;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  // Failures reported through rec land in this local status, from which the code and message are
  // copied out below.
  rec.Status = &status;
  TZVJpegReadOptions ro;
  ro.ParamsOnly = true;
  ro.ReadICC = false;
  ro.ReadMetadata = false;
  TZVMemStream head(data, size);
  if (!ReadJPEGStream(head, nullptr, params, rec, ro)) {
    if (status.Failed()) return Fail(error, status.Error.Code, status.Error.Message);
    return Fail(error, zveCorrupt, "unreadable JPEG header");
  }
  const int64_t w = params.Width(), h = params.Height();
  if (!ZVCheckImageSize(w, h, rec)) return Fail(error, status.Error.Code, status.Error.Message);
  const int64_t blocks = ZVCheckedMul((w + 7) / 8, (h + 7) / 8);
  if (blocks < 0) return Fail(error, zveTooLarge, "image size out of range");
  // Asks for about one byte per 128 blocks: 16000 x 16000 pixels make 4,000,000 blocks, so fewer
  // than 31,250 bytes are refused.
  if (ZVCheckedMul(w, h, 3) > kZVTruncationSlackBytes && size * 16 < blocks / 8)
    return Fail(error, zveTooLarge, "declared image size far beyond the data");
  // Every component's coefficients are held at once: 128 bytes a block at most.
  const int64_t coefficients = ZVCheckedMul(blocks, std::max(1, params.SamplesPerPixel()), 128);
  // A 1 MiB file gets 256 + 64 = 320 MiB. Clamping the size before multiplying keeps the sum
  // within int64_t.
  const int64_t budget = kBaseWorkingMemory + std::min<int64_t>(size, INT64_MAX / 128) * kWorkingMemoryPerByte;
  if (coefficients < 0 || coefficients > budget) return Fail(error, zveTooLarge, "the coefficients exceed the memory bound");
  // Stopping at 501 is enough to tell 500 scans from too many.
  if (ZVCountJpegScans(data, size, kMaxScans + 1) > kMaxScans)
    return Fail(error, zveTooLarge, "more scans than a JPEG file may have here");
  if (options.Crop && (options.CropWidth <= 0 || options.CropHeight <= 0 || options.CropX < 0 || options.CropY < 0))
    return Fail(error, zveUnsupported, "invalid crop region");

  std::unique_ptr<TZVGenericJPEG> codec = CreateNativeJPEG();
  std::string message;
  if (!codec->Transform(data, size, options.Op, options.Trim, options.Perfect, options.Grayscale, options.Progressive,
                        options.CopyMarkers, options.Crop, options.CropX, options.CropY, options.CropWidth,
                        options.CropHeight, out, message))
    return Fail(error, zveCorrupt, message);
  return true;
}

}  // namespace zelvaro

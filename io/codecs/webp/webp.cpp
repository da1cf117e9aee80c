// The WebP codec. See webp.h.
#include "io/codecs/webp/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/codecs/kit/image_limits.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

namespace {

constexpr int64_t kRiffHeader = 12;
constexpr int64_t kLargeImageBytes = int64_t{64} << 20;
constexpr int64_t kMaxPixelsPerByte = 1024;

uint32_t LoadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The bytes of the RIFF file at the stream's position: as many as the RIFF header declares (bytes
// after it are not part of the file), fewer when the stream ends first (`truncated`).
enum class TLoad { ok, notWebP, ioError };
TLoad LoadRiff(TZVStream& stream, std::vector<uint8_t>& data, bool& truncated) {
  truncated = false;
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (start < 0 || size < start) return TLoad::ioError;
  const int64_t remaining = size - start;
  if (remaining < kRiffHeader) return TLoad::notWebP;
  uint8_t head[kRiffHeader];
  if (!stream.ReadBuffer(head, kRiffHeader)) return TLoad::ioError;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return TLoad::notWebP;
  const int64_t declared = int64_t{LoadU32LE(head + 4)} + 8;
  int64_t take = std::min(declared, remaining);
  if (take < kRiffHeader) take = kRiffHeader;
  truncated = declared > remaining;
  data.resize(static_cast<size_t>(take));
  std::memcpy(data.data(), head, kRiffHeader);
  if (take > kRiffHeader && !stream.ReadBuffer(data.data() + kRiffHeader, take - kRiffHeader)) return TLoad::ioError;
  return TLoad::ok;
}

std::string StatusText(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "data ends early";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "error";
  }
}

bool FailStatus(TProgressRec& progress, VP8StatusCode s, const char* what) {
  const TZVCodecError code = s == VP8_STATUS_NOT_ENOUGH_DATA || s == VP8_STATUS_SUSPENDED ? zveTruncated
                             : s == VP8_STATUS_UNSUPPORTED_FEATURE                     ? zveUnsupported
                             : s == VP8_STATUS_OUT_OF_MEMORY                           ? zveTooLarge
                                                                                       : zveCorrupt;
  return progress.Fail(code, std::string(what) + ": " + StatusText(s));
}

// Copies `rows` rows of a contiguous B,G,R,A buffer into the bitmap (zv24RGB) and its alpha
// channel (when `alpha` is not null).
void StoreRows(const uint8_t* bgra, int32_t w, int32_t rows, TZVBitmap& bitmap, TZVBitmap* alpha) {
  const size_t stride = static_cast<size_t>(w) * 4;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = bgra + stride * static_cast<size_t>(y);
    uint8_t* d = bitmap.Scanline(y);
    if (d)
      for (int32_t x = 0; x < w; ++x) {
        d[3 * x] = s[4 * x];
        d[3 * x + 1] = s[4 * x + 1];
        d[3 * x + 2] = s[4 * x + 2];
      }
    if (alpha) {
      uint8_t* a = alpha->Scanline(y);
      if (a)
        for (int32_t x = 0; x < w; ++x) a[x] = s[4 * x + 3];
    }
  }
}

void SetHeaderParams(TIOParams& params, int32_t w, int32_t h, bool alpha, int32_t frames, bool lossless) {
  params.SetWidth(w);
  params.SetHeight(h);
  params.SetOriginalWidth(w);
  params.SetOriginalHeight(h);
  params.SetBitsPerSample(8);
  params.SetSamplesPerPixel(alpha ? 4 : 3);
  params.SetImageCount(frames);
  params.SetLossless(lossless);
}

// Allocates the bitmap and, with alpha, its alpha channel (255: opaque until written).
bool Prepare(TZVBitmap& bitmap, int32_t w, int32_t h, bool hasAlpha, TZVBitmap*& alpha, TProgressRec& progress) {
  alpha = nullptr;
  if (!bitmap.Allocate(w, h, zv24RGB)) return progress.Fail(zveTooLarge, "cannot allocate the image");
  if (hasAlpha) {
    alpha = bitmap.AlphaChannel();
    if (!alpha || !alpha->IsSize(w, h, zv8g)) return progress.Fail(zveTooLarge, "cannot allocate the alpha channel");
    alpha->SetFull(false);
  } else {
    bitmap.RemoveAlphaChannel();
  }
  return true;
}

// A still image through the incremental decoder, so a truncated file still gives the rows it holds.
void ReadStill(const std::vector<uint8_t>& data, bool truncated, const WebPBitstreamFeatures& f, TZVBitmap& bitmap,
               TProgressRec& progress) {
  const int32_t w = f.width, h = f.height;
  const int64_t bytes = ZVCheckedMul(w, h, 4);
  if (bytes <= 0) return static_cast<void>(progress.Fail(zveTooLarge, "image too large"));
  std::vector<uint8_t> buf;
  try {
    buf.assign(static_cast<size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return static_cast<void>(progress.Fail(zveTooLarge, "cannot allocate the decode buffer"));
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return static_cast<void>(progress.Fail(zveUnsupported, "libwebp version"));
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buf.data();
  config.output.u.RGBA.stride = w * 4;
  config.output.u.RGBA.size = buf.size();
  WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
  if (!idec) return static_cast<void>(progress.Fail(zveTooLarge, "cannot start the decoder"));
  const VP8StatusCode st = WebPIUpdate(idec, data.data(), data.size());
  int lastY = 0;
  if (st == VP8_STATUS_SUSPENDED) {
    if (!WebPIDecGetRGB(idec, &lastY, nullptr, nullptr, nullptr)) lastY = 0;
  }
  WebPIDelete(idec);
  WebPFreeDecBuffer(&config.output);
  if (st != VP8_STATUS_OK && st != VP8_STATUS_SUSPENDED) return static_cast<void>(FailStatus(progress, st, "decoding"));
  TZVBitmap* alpha = nullptr;
  if (!Prepare(bitmap, w, h, f.has_alpha != 0, alpha, progress)) return;
  const int32_t rows = st == VP8_STATUS_OK ? h : std::clamp(lastY, 0, h);
  StoreRows(buf.data(), w, rows, bitmap, alpha);
  if (alpha && rows < h)  // rows not decoded stay black and opaque
    for (int32_t y = rows; y < h; ++y)
      if (uint8_t* a = alpha->Scanline(y)) std::memset(a, 255, static_cast<size_t>(w));
  if (st == VP8_STATUS_SUSPENDED) {
    progress.Warn(zveTruncated, std::to_string(rows) + " of " + std::to_string(h) + " rows");
  } else if (truncated) {
    progress.Warn(zveTruncated, "the file is shorter than its RIFF header says");
  }
  DoProgress(progress, 100);
}

// Frame `index` of an animated file, composed on the canvas.
void ReadFrame(const std::vector<uint8_t>& data, int32_t index, TZVBitmap& bitmap, TProgressRec& progress) {
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return static_cast<void>(progress.Fail(zveUnsupported, "libwebp version"));
  opts.color_mode = MODE_BGRA;
  opts.use_threads = 0;
  WebPData wd{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&wd, &opts), WebPAnimDecoderDelete);
  if (!dec) return static_cast<void>(progress.Fail(zveCorrupt, "bad animation"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return static_cast<void>(progress.Fail(zveCorrupt, "bad animation"));
  const int32_t w = static_cast<int32_t>(info.canvas_width), h = static_cast<int32_t>(info.canvas_height);
  if (index < 0 || static_cast<uint32_t>(index) >= info.frame_count)
    return static_cast<void>(progress.Fail(zveCorrupt, "no frame " + std::to_string(index) + " (" +
                                                         std::to_string(info.frame_count) + " frames)"));
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  for (int32_t k = 0; k <= index; ++k) {
    if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp) || !canvas)
      return static_cast<void>(progress.Fail(zveCorrupt, "frame " + std::to_string(k) + " does not decode"));
    DoProgress(progress, static_cast<int32_t>(int64_t{k + 1} * 100 / (index + 1)));
    if (progress.Aborted()) return;
  }
  TZVBitmap* alpha = nullptr;
  if (!Prepare(bitmap, w, h, true, alpha, progress)) return;
  StoreRows(canvas, w, h, bitmap, alpha);
}

}  // namespace

int32_t CountWebPFrames(TZVStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  bool truncated = false;
  const TLoad l = LoadRiff(stream, data, truncated);
  stream.SetPosition(start);
  if (l != TLoad::ok) return 0;
  WebPData wd{data.data(), data.size()};
  WebPDemuxState state;
  WebPDemuxer* demux = WebPDemuxPartial(&wd, &state);
  if (!demux) return 0;
  const uint32_t n = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  WebPDemuxDelete(demux);
  return static_cast<int32_t>(std::min<uint32_t>(n, 0x7fffffff));
}

void ReadWebPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  std::vector<uint8_t> data;
  bool truncated = false;
  switch (LoadRiff(stream, data, truncated)) {
    case TLoad::ioError: return static_cast<void>(progress.Fail(zveIO, "cannot read the file"));
    case TLoad::notWebP: return static_cast<void>(progress.Fail(zveBadSignature, "not a WebP file"));
    case TLoad::ok: break;
  }
  WebPBitstreamFeatures f;
  const VP8StatusCode fs = WebPGetFeatures(data.data(), data.size(), &f);
  if (fs != VP8_STATUS_OK) return static_cast<void>(FailStatus(progress, fs, "header"));
  if (!ZVCheckImageSize(f.width, f.height, progress)) return;
  const int64_t bytes = ZVCheckedMul(f.width, f.height, 4);
  // A few bytes may declare a 16383 x 16383 image: beyond 64 MiB of pixels the data must hold at
  // least a byte for every 1024 pixels (far below what any real image compresses to).
  if (bytes > kLargeImageBytes && ZVCheckedMul(static_cast<int64_t>(data.size()), kMaxPixelsPerByte) < bytes / 4)
    return static_cast<void>(progress.Fail(zveTooLarge, std::to_string(f.width) + " x " + std::to_string(f.height) +
                                                          " declared in " + std::to_string(data.size()) + " bytes"));
  int32_t frames = 1;
  if (f.has_animation) {
    WebPData wd{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&wd);
    if (!demux) return static_cast<void>(progress.Fail(truncated ? zveTruncated : zveCorrupt, "bad animation container"));
    frames = static_cast<int32_t>(std::min<uint32_t>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), 0x7fffffff));
    WebPDemuxDelete(demux);
  }
  SetHeaderParams(params, f.width, f.height, f.has_alpha != 0 || f.has_animation != 0, frames, f.format == 2);
  if (paramsOnly) return;
  if (!bitmap) return static_cast<void>(progress.Fail(zveIO, "no image to read into"));
  if (f.has_animation) ReadFrame(data, params.ImageIndex(), *bitmap, progress);
  else ReadStill(data, truncated, f, *bitmap, progress);
}

void WriteWebPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) return static_cast<void>(progress.Fail(zveCorrupt, "empty image"));
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
    return static_cast<void>(progress.Fail(zveTooLarge, "WebP holds at most 16383 pixels a side"));
  TZVBitmap* src = bitmap;
  std::unique_ptr<TZVBitmap> copy24;
  if (bitmap->PixelFormat() != zv24RGB) {
    copy24 = std::make_unique<TZVBitmap>();
    if (!copy24->Allocate(w, h, zv24RGB)) return static_cast<void>(progress.Fail(zveTooLarge, "cannot allocate the copy"));
    copy24->CopyAndConvertFormat(*bitmap);
    src = copy24.get();
  }
  TZVBitmap* alpha = bitmap->HasAlphaChannel() ? bitmap->AlphaChannel() : nullptr;
  if (alpha && !alpha->IsSize(w, h, zv8g)) alpha = nullptr;
  std::vector<uint8_t> bgra(static_cast<size_t>(ZVCheckedMul(w, h, 4)));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    const uint8_t* s = src->Scanline(y);
    if (s)
      for (int32_t x = 0; x < w; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
      }
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) d[4 * x + 3] = a ? a[x] : 255;
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return static_cast<void>(progress.Fail(zveUnsupported, "libwebp version"));
  const double q = params.ImageQuality();
  config.quality = std::isfinite(q) && q > 0 ? static_cast<float>(std::clamp(q * 100.0, 0.0, 100.0)) : 90.0f;
  config.lossless = params.Lossless() ? 1 : 0;
  if (config.lossless) config.exact = 1;  // keep the colour under transparent pixels
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return static_cast<void>(progress.Fail(zveUnsupported, "libwebp version"));
  pic.use_argb = config.lossless;
  pic.width = w;
  pic.height = h;
  WebPMemoryWriter mem;
  WebPMemoryWriterInit(&mem);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &mem;
  const bool imported = alpha ? WebPPictureImportBGRA(&pic, bgra.data(), w * 4) != 0
                              : WebPPictureImportBGRX(&pic, bgra.data(), w * 4) != 0;
  const bool ok = imported && WebPEncode(&config, &pic) != 0;
  const WebPEncodingError err = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&mem);
    return static_cast<void>(progress.Fail(err == VP8_ENC_ERROR_OUT_OF_MEMORY ? zveTooLarge : zveIO,
                                           "encoding failed (" + std::to_string(static_cast<int>(err)) + ")"));
  }
  const bool written = stream.WriteBuffer(mem.mem, static_cast<int64_t>(mem.size));
  WebPMemoryWriterClear(&mem);
  if (!written) return static_cast<void>(progress.Fail(zveIO, "cannot write the file"));
  DoProgress(progress, 100);
}

void InstallWebPCodec() {
  TZVCodec codec;
  codec.FileType = ftWebP;
  codec.Test = IsWebPStream;
  codec.TestBudget = kZVSmallHeaderBudget;
  codec.Read = ReadWebPImage;
  codec.Write = WriteWebPImage;
  codec.Count = CountWebPFrames;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro

// ReadPNGStream: a PNG file into a bitmap through a PNG engine. A straight line: engine, metadata
// pre-scan, header, text, background, the transformation chain, parameters, then the rows,
// decoded straight into the bitmap's rows wherever the layouts agree.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/png/png_codec.h"
#include "io/codecs/png/png_engine.h"
#include "io/codecs/png/png_metadata.h"
#include "io/params.h"

namespace zelvaro {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Deflate expands data at most about 1032 times: image data beyond that multiple of the bytes left
// cannot be in the file.
constexpr int64_t kMaxDeflateRatio = 1032;
constexpr int64_t kUnbackedSlackBytes = int64_t{64} << 20;

// Adam7: first column, column step, first row, row step of each pass.
constexpr int32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int32_t kPassDX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int32_t kPassY0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int32_t kPassDY[7] = {8, 8, 8, 4, 4, 2, 2};

int32_t PassSize(int32_t size, int32_t start, int32_t step) { return size > start ? (size - start + step - 1) / step : 0; }

const char* EngineProblem(TZVImagingEngine e) {
  switch (e) {
    case zvenNone: return "PNG engine switched off";
    case zvenWIC: return "no system PNG codec on this platform";
    case zvenDLL: return "external codec library not available";
    default: return "no PNG engine";
  }
}

// The failure reason of an engine error.
bool FailFrom(const TZVPNGErrorInfo& e, TProgressRec& progress, const char* where) {
  const TZVCodecError code = e.Truncated ? zveTruncated : e.StreamFault ? zveIO : zveCorrupt;
  std::string msg = where;
  if (e.Message[0]) msg += std::string(": ") + e.Message;
  return progress.Fail(code, msg);
}

// How the rows reach the bitmap.
struct TLayout {
  TZVPixelFormat format = zv24RGB;
  bool split = false;        // four channels from libpng: colour to the image, the fourth to alpha
  int32_t sampleBytes = 1;   // of the split channels
  int32_t channels = 3;      // libpng's channels after the transformations
  bool manualTRNS = false;   // the tRNS chunk becomes alpha after the rows (untransformed layouts)
};

// Picks the layout and asks the engine for the transformations it needs.
bool ChooseLayout(TZVGenericPngR& png, int32_t colorType, int32_t depth, bool native, bool hasTRNS, TLayout& l) {
  const int32_t c = colorType, d = depth;
  if (c == 0 && d == 1) {
    l.format = zv1g;  // PNG's 1-bit grey is zv1g's layout (MSB first, 1 = white)
    l.channels = 1;
    l.manualTRNS = hasTRNS;
    return true;
  }
  if (native && c == 0 && (d == 8 || d == 16)) {
    l.format = d == 8 ? zv8g : zv16g;
    l.channels = 1;
    l.manualTRNS = hasTRNS;
    return d == 8 || png.Decomp_setSwap();  // zv16g words are little-endian
  }
  if (native && c == 3 && d == 8) {
    l.format = zv8p;
    l.channels = 1;
    l.manualTRNS = hasTRNS;
    return true;
  }
  if (native && d == 16 && (c == 2 || c == 6)) {
    l.format = zv48RGB;  // R, G, B little-endian words
    l.channels = c == 6 ? 4 : 3;
    l.split = c == 6;
    l.sampleBytes = 2;
    l.manualTRNS = c == 2 && hasTRNS;
    return png.Decomp_setSwap();
  }
  // Everything else becomes zv24RGB (blue, green, red), with alpha when the file has any.
  l.format = zv24RGB;
  l.split = c == 4 || c == 6 || hasTRNS;
  l.channels = l.split ? 4 : 3;
  bool ok = true;
  if (c == 3 || (c == 0 && d < 8)) ok = ok && png.Decomp_setExpand();
  if (d == 16) ok = ok && png.Decomp_setStrip16();  // the high byte, as other readers give it
  if (d < 8) ok = ok && png.Decomp_setPacking();
  if (c == 0 || c == 4) ok = ok && png.Decomp_setGrayToRGB();
  ok = ok && png.Decomp_setBGR();
  if (hasTRNS) ok = ok && png.Decomp_setTRNStoAlpha();
  return ok;
}

int32_t SamplesOfColorType(int32_t c) {
  switch (c) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// The bKGD colour on the 8-bit scale; false when there is none or it names no palette entry.
bool BackgroundColor(const TZVPNGColor16& b, int32_t colorType, int32_t depth, const std::vector<TRGB>& palette,
                     TRGB& out) {
  auto to8 = [depth](uint32_t v) -> uint8_t {
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    if (depth == 8) return static_cast<uint8_t>(std::min<uint32_t>(v, 255));
    const uint32_t max = (1u << depth) - 1;
    return static_cast<uint8_t>(std::min(v, max) * 255 / max);
  };
  switch (colorType) {
    case 3:
      if (b.index >= palette.size()) return false;
      out = palette[b.index];
      return true;
    case 2:
    case 6:
      out = TRGB{to8(b.blue), to8(b.green), to8(b.red)};
      return true;
    default: {
      const uint8_t g = to8(b.gray);
      out = TRGB{g, g, g};
      return true;
    }
  }
}

// Four-channel pixels (colour in the image's order, then alpha) into an image row and an alpha
// row; `count` pixels, the first at column x0, one every dx columns.
void SplitPixels(const uint8_t* src, int32_t count, int32_t sampleBytes, uint8_t* dst, uint8_t* alpha, int32_t x0,
                 int32_t dx) {
  if (sampleBytes == 1) {
    if (dx == 1 && x0 == 0) {
      for (int32_t i = 0; i < count; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
        alpha[i] = src[4 * i + 3];
      }
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      const int64_t x = x0 + int64_t{i} * dx;
      std::memcpy(dst + 3 * x, src + 4 * static_cast<int64_t>(i), 3);
      alpha[x] = src[4 * static_cast<int64_t>(i) + 3];
    }
    return;
  }
  // 16-bit little-endian samples: three words of colour, the alpha word's high byte.
  for (int32_t i = 0; i < count; ++i) {
    const int64_t x = x0 + int64_t{i} * dx;
    std::memcpy(dst + 6 * x, src + 8 * static_cast<int64_t>(i), 6);
    alpha[x] = src[8 * static_cast<int64_t>(i) + 7];
  }
}

// Alpha from the tRNS chunk for layouts libpng did not transform.
void ApplyTRNS(TZVBitmap& bitmap, const TLayout& l, const uint8_t* trans, int32_t numTrans, const TZVPNGColor16& color) {
  TZVBitmap* a = bitmap.AlphaChannel();
  if (!a) return;
  a->SetFull(false);
  const int32_t w = bitmap.Width();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = bitmap.Scanline(y);
    uint8_t* d = a->Scanline(y);
    if (!s || !d) continue;
    switch (l.format) {
      case zv8p:
        for (int32_t x = 0; x < w; ++x) d[x] = s[x] < numTrans && trans ? trans[s[x]] : 255;
        break;
      case zv8g:
        for (int32_t x = 0; x < w; ++x) d[x] = s[x] == color.gray ? 0 : 255;
        break;
      case zv16g:
        for (int32_t x = 0; x < w; ++x) d[x] = LoadU16LE(s + 2 * x) == color.gray ? 0 : 255;
        break;
      case zv1g:
        for (int32_t x = 0; x < w; ++x) d[x] = ((s[x >> 3] >> (7 - (x & 7))) & 1) == (color.gray & 1) ? 0 : 255;
        break;
      case zv48RGB:
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = s + 6 * static_cast<int64_t>(x);
          const bool t = LoadU16LE(p) == color.red && LoadU16LE(p + 2) == color.green && LoadU16LE(p + 4) == color.blue;
          d[x] = t ? 0 : 255;
        }
        break;
      default:
        break;
    }
  }
}

inline int32_t Percent(int32_t val, double per1) {
  const double p = val * per1;
  return p > 0 ? static_cast<int32_t>(std::min(p, 100.0)) : 0;
}

}  // namespace

void ReadPNGStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  const TZVImagingEngine engine = ProcessSettings().ActivePNGEngine();
  if (engine != zvenNative || !NativePngAccess().CreateObjR) {
    progress.Fail(zveNoCodec, EngineProblem(engine));
    return;
  }
  if (!paramsOnly && !bitmap) {
    progress.Fail(zveUnsupported, "no image to read into");
    return;
  }
  const bool exifFound = ReadPNGMetadata(stream, params);

  // The error record outlives the engine that reports into it.
  TZVPNGErrorInfo err;
  err.Aborting = progress.Aborting;
  std::unique_ptr<TZVGenericPngR> png = NativePngAccess().CreateObjR();
  if (!png->Decomp_create(&err)) {
    progress.Fail(zveIO, "cannot create the libpng reader");
    return;
  }
  // The signature first, so that a file of another kind gets its own reason.
  const int64_t start = stream.Position();
  uint8_t sig[8] = {};
  const bool haveSig = start >= 0 && stream.ReadBuffer(sig, 8);
  if (!haveSig || png->sigCmp(sig, 0, 8) != 0 || std::memcmp(sig, kSignature, 8) != 0) {
    progress.Fail(zveBadSignature, "not a PNG file");
    return;
  }
  stream.SetPosition(start);

  png->Decomp_setReadFunction(&stream);
  if (!png->Decomp_readInfo()) {
    FailFrom(err, progress, "header");
    return;
  }
  uint32_t width = 0, height = 0;
  int32_t depth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
  png->Decomp_getIHDR(width, height, depth, colorType, interlace, compression, filter);
  const auto w = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  const auto h = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));

  // Text chunks before the image data. iTXt entries stay out of the key list: the writer writes
  // every key back as tEXt. (They are in PNG_Chunks, from the pre-scan.)
  params.PNG_TextKeys().clear();
  params.PNG_TextValues().clear();
  const uint32_t textCount = png->Decomp_getText();
  for (uint32_t i = 0; i < textCount; ++i, png->getTextNext()) {
    const TZVPNGTextKind kind = png->getTextKind();
    if (kind == pngtkIText || kind == pngtkITextZ) continue;
    params.PNG_TextKeys().push_back(PNGLatin1ToUtf8(png->getTextKey()));
    params.PNG_TextValues().push_back(PNGLatin1ToUtf8(png->getTextText()));
  }

  // The palette: the colour map holds the file's entries; the zv8p palette and the expansion of
  // out-of-range indices see black past them.
  std::vector<TRGB> palette;
  if (colorType == 3) {
    int32_t n = 0;
    png->Decomp_getPalette(n);
    for (int32_t i = 0; i < n; ++i, png->getPaletteNext()) palette.push_back(png->getPalette());
  }

  TZVPNGColor16 bkgd;
  TRGB background{};
  if (png->Decomp_getBackground(bkgd) && BackgroundColor(bkgd, colorType, depth, palette, background))
    params.SetPNG_Background(background);

  const uint8_t* trans = nullptr;
  int32_t numTrans = 0;
  TZVPNGColor16 transColor;
  const bool hasTRNS = png->Decomp_getTRNS(trans, numTrans, transColor);

  TLayout layout;
  if (!ChooseLayout(*png, colorType, depth, params.NativePixelFormat(), hasTRNS, layout)) {
    FailFrom(err, progress, "transformations");
    return;
  }
  const bool interlaced = png->Decomp_getInterlaceType() != 0;
  // Four-channel interlaced rows are scattered into the image and its alpha channel pass by
  // pass, so libpng's own combining (which needs whole four-channel rows) is not used for them.
  const int32_t passes = !interlaced ? 1 : layout.split ? 7 : png->Decomp_setInterlaceHandling();
  if (!png->Decomp_readUpdateInfo()) {
    FailFrom(err, progress, "header");
    return;
  }

  params.SetImageCount(1);
  params.SetWidth(w);
  params.SetOriginalWidth(w);
  params.SetHeight(h);
  params.SetOriginalHeight(h);
  params.SetBitsPerSample(colorType == 3 ? 8 : depth);
  params.SetSamplesPerPixel(SamplesOfColorType(colorType));
  // pHYs in pixels per metre; without one the EXIF resolution (found by the pre-scan) holds.
  double dpiX = png->Decomp_getXPixelsPerMeter() * 2.54 / 100;
  double dpiY = png->Decomp_getYPixelsPerMeter() * 2.54 / 100;
  if (dpiX == 0 && dpiY == 0 && exifFound && params.EXIF_XResolution() > 0 && params.EXIF_YResolution() > 0) {
    const double unit = params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
    dpiX = params.EXIF_XResolution() * unit;
    dpiY = params.EXIF_YResolution() * unit;
  }
  params.UpdateDpi(dpiX, dpiY);
  params.FreeColorMap();
  if (colorType == 3 && !palette.empty()) {
    params.InitColorMap(static_cast<int32_t>(palette.size()), nullptr);
    std::copy(palette.begin(), palette.end(), params.ColorMap());
  }
  params.SetPNG_Interlaced(interlaced);
  if (paramsOnly) return;

  // ---- The image ----
  const size_t rowBytes = png->Decomp_getRowBytes();
  if (png->Decomp_getChannels() != layout.channels || rowBytes == 0) {
    progress.Fail(zveUnsupported, "unexpected row layout");
    return;
  }
  if (!ZVCheckImageSize(w, h, progress)) return;
  const int64_t fileRowBytes = (int64_t{w} * SamplesOfColorType(colorType) * depth + 7) / 8 + 1;
  const int64_t dataBytes = ZVCheckedMul(fileRowBytes, h);
  const int64_t pixelBytes = ZVCheckedMul(ZVRowLen(w, PixelFormatBitCount(layout.format), 32), h);
  const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  if (dataBytes < 0 || pixelBytes < 0 ||
      (dataBytes / kMaxDeflateRatio > left && pixelBytes > kUnbackedSlackBytes)) {
    progress.Fail(zveTooLarge, "image data cannot fit in the file");
    return;
  }
  if (layout.split && bitmap->IsAlpha()) {
    progress.Fail(zveUnsupported, "cannot load PNG into alpha channel");
    return;
  }
  bitmap->FreeImage(true);  // new memory comes zero-filled (black)
  if (!bitmap->Allocate(w, h, layout.format) || bitmap->RowLen64() < static_cast<int64_t>(layout.split ? 0 : rowBytes)) {
    progress.Fail(zveTooLarge, "cannot allocate the image");
    return;
  }
  if (layout.format == zv8p) {
    TZVArrayOfTRGB map(256, TRGB{0, 0, 0});
    std::copy_n(palette.begin(), std::min<size_t>(palette.size(), 256), map.begin());
    bitmap->SetPaletteEntries(map);
  }
  TZVBitmap* alpha = nullptr;
  std::vector<uint8_t> buffer;
  if (layout.split) {
    alpha = bitmap->AlphaChannel();
    if (!alpha || !alpha->IsSize(w, h, zv8g)) {
      progress.Fail(zveTooLarge, "cannot allocate the alpha channel");
      return;
    }
    alpha->SetFull(false);
    buffer.resize(rowBytes);
  }

  // ---- The rows ----
  int64_t totalRows = 0;
  if (interlaced && layout.split) {
    for (int32_t p = 0; p < 7; ++p)
      if (PassSize(w, kPassX0[p], kPassDX[p]) > 0) totalRows += PassSize(h, kPassY0[p], kPassDY[p]);
  } else {
    totalRows = int64_t{h} * passes;
  }
  progress.per1 = totalRows > 0 ? 100.0 / static_cast<double>(totalRows) : 0;
  progress.val = 0;
  bool rowError = false;
  bool stopped = false;
  int64_t done = 0;
  auto advance = [&]() {
    ++done;
    progress.val = static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX));
    if (!DoProgress(progress, Percent(progress.val, progress.per1))) stopped = true;
  };
  if (interlaced && layout.split) {
    for (int32_t p = 0; p < 7 && !rowError && !stopped; ++p) {
      const int32_t pw = PassSize(w, kPassX0[p], kPassDX[p]);
      const int32_t ph = PassSize(h, kPassY0[p], kPassDY[p]);
      if (pw == 0 || ph == 0) continue;  // libpng skips empty passes
      progress.lastPer = -1;
      for (int32_t r = 0; r < ph && !stopped; ++r) {
        if (!png->Decomp_readRows(buffer.data(), nullptr, 1)) {
          rowError = true;
          break;
        }
        const int32_t y = kPassY0[p] + r * kPassDY[p];
        uint8_t* dst = bitmap->Scanline(y);
        uint8_t* a = alpha->Scanline(y);
        if (dst && a) SplitPixels(buffer.data(), pw, layout.sampleBytes, dst, a, kPassX0[p], kPassDX[p]);
        advance();
      }
    }
  } else {
    for (int32_t p = 0; p < passes && !rowError && !stopped; ++p) {
      progress.lastPer = -1;
      for (int32_t y = 0; y < h && !stopped; ++y) {
        uint8_t* dst = bitmap->Scanline(y);
        if (!dst) {
          progress.Fail(zveIO, "image row unavailable");
          return;
        }
        if (!png->Decomp_readRows(layout.split ? buffer.data() : dst, nullptr, 1)) {
          rowError = true;
          break;
        }
        if (layout.split) {
          uint8_t* a = alpha->Scanline(y);
          if (a) SplitPixels(buffer.data(), w, layout.sampleBytes, dst, a, 0, 1);
        }
        advance();
      }
    }
  }

  if (rowError) {
    // The rows read stay; the rest of the image is black. Image data that simply ends is a
    // truncated file and still loads; damaged image data (a bad checksum included, even when libpng
    // meets it only after the last row) fails the read.
    if (err.Truncated) progress.Warn(zveTruncated, "image data ends early");
    else FailFrom(err, progress, "image data");
  } else if (stopped) {
    progress.Fail(zveAborted, "stopped");
  } else {
    // Every row arrived: whatever is wrong after the image data does not spoil it.
    err.Severity = pngesWarning;
    if (!png->Decomp_readEnd())
      progress.Warn(err.Truncated ? zveTruncated : zveCorrupt, std::string("after the image data: ") + err.Message);
  }
  if (layout.manualTRNS && done > 0) ApplyTRNS(*bitmap, layout, trans, numTrans, transColor);
}

}  // namespace zelvaro

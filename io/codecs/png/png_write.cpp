// WritePNGStream: a bitmap into a PNG file through a PNG engine. The output layout (colour type,
// depth, palette) follows from SamplesPerPixel, BitsPerSample and whether the image has
// transparency; rows go to the encoder one at a time, straight from the image where its layout
// is the file's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/quantizer.h"
#include "io/codecs/png/png_codec.h"
#include "io/codecs/png/png_engine.h"
#include "io/codecs/png/png_metadata.h"
#include "io/params.h"

namespace zelvaro {

namespace {

enum TRowKind {
  rkRGB8,            // zv24RGB rows as they are (the encoder swaps blue and red)
  rkRGBA8,           // zv24RGB + alpha channel, interleaved
  rkRGB16,           // zv48RGB rows as they are (the encoder swaps the bytes)
  rkRGBA16,          // zv48RGB + alpha channel (alpha x 257)
  rkGrey1,           // zv1g rows as they are
  rkGreyBytes,       // zv8g rows (8 bits), or their values x 257 (16 bits)
  rkGreyWords,       // zv16g rows (16 bits), or their high bytes (8 bits)
  rkGreyQuantized,   // zv24RGB grey image: the quantiser's index is the grey level
  rkGreyPalette,     // zv8p with an all-grey palette: the entry's grey level
  rkIndices,         // zv8p indices as they are
  rkQuantized,       // zv24RGB through the quantiser
  rkTransparent8p,   // zv8p with transparency: 0 for transparent, index 0 moved to its nearest entry
  rkTransparent8g,   // zv8g with transparency: 0 for transparent, grey level (0 moved to 1)
  rkTransparent24,   // zv24RGB with transparency: 0 for transparent, quantiser index + 1
};

constexpr int32_t kColorGrey = 0, kColorRGB = 2, kColorPalette = 3, kColorRGBA = 6;

// A copy of `src` in `format` (its alpha carried along); nullptr when it cannot be allocated.
std::unique_ptr<TZVBitmap> ConvertedCopy(TZVBitmap& src, TZVPixelFormat format) {
  auto copy = std::make_unique<TZVBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), format)) return nullptr;
  copy->CopyAndConvertFormat(src);
  return copy;
}

// The image's alpha channel when it holds any value below 255, else nullptr.
TZVBitmap* TransparentAlpha(TZVBitmap& image) {
  TZVBitmap* a = image.AlphaChannelOpt();
  if (!a || a->Full() || !a->IsSize(image.Width(), image.Height(), zv8g)) return nullptr;
  for (int32_t y = 0; y < a->Height(); ++y) {
    const uint8_t* r = a->Scanline(y);
    if (!r) continue;
    for (int32_t x = 0; x < a->Width(); ++x)
      if (r[x] != 255) return a;
  }
  return nullptr;
}

uint32_t PixelsPerMeter(int32_t dpi) {
  const double v = std::nearbyint(dpi * 100.0 / 2.54);
  return static_cast<uint32_t>(std::clamp(v, 0.0, 2147483647.0));
}

int32_t FilterMask(TIOPNGFilter f) {
  switch (f) {
    case ioPNG_FILTER_SUB: return 0x10;
    case ioPNG_FILTER_PAETH: return 0x80;
    case ioPNG_FILTER_UP: return 0x20;
    case ioPNG_FILTER_AVG: return 0x40;
    case ioPNG_FILTER_ALL: return 0xF8;
    default: return 0x08;
  }
}

// libpng refuses, or silently rewrites, keywords that are empty, longer than 79 bytes, start or
// end with a space, hold two spaces in a row or characters outside printable Latin-1.
bool AcceptableKeyword(const std::string& k) {
  if (k.empty() || k.size() > 79 || k.front() == ' ' || k.back() == ' ') return false;
  for (size_t i = 0; i < k.size(); ++i) {
    const auto c = static_cast<unsigned char>(k[i]);
    if (c < 32 || (c > 126 && c < 161)) return false;
    if (c == ' ' && i > 0 && k[i - 1] == ' ') return false;
  }
  return true;
}

bool FailFrom(const TZVPNGErrorInfo& e, TProgressRec& progress, const char* where) {
  std::string msg = where;
  if (e.StreamFault) return progress.Fail(zveIO, msg + ": short write");
  if (e.Message[0]) msg += std::string(": ") + e.Message;
  return progress.Fail(zveCorrupt, msg);
}

inline void StoreWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct TPlan {
  TZVBitmap* src = nullptr;            // the working image S
  std::unique_ptr<TZVBitmap> copy;     // S when it is a converted copy
  TZVBitmap* alpha = nullptr;          // S's transparent alpha channel, when used
  TRowKind kind = rkRGB8;
  int32_t colorType = kColorRGB;
  int32_t depth = 8;
  std::vector<uint8_t> palette;        // red, green, blue
  std::unique_ptr<TZVQuantizer> quantizer;
  uint8_t nearestToZero = 0;           // rkTransparent8p: where opaque index-0 pixels go
  TZVArrayOfTRGB greyPalette;          // rkGreyPalette: the source palette
};

// Decides the output layout and prepares S, the palette and the quantiser. False when a copy
// cannot be allocated.
bool Plan(TZVBitmap& image, int32_t bps, int32_t spp, TRGB background, TPlan& plan) {
  const TZVPixelFormat pf = image.PixelFormat();
  auto useCopy = [&](TZVPixelFormat f) {
    plan.copy = ConvertedCopy(image, f);
    plan.src = plan.copy.get();
    return plan.src != nullptr;
  };
  plan.src = &image;

  if (bps == 1) {
    // One bit per pixel exists only as grey in PNG; transparency cannot be kept.
    if (pf != zv1g && !useCopy(zv1g)) return false;
    plan.kind = rkGrey1;
    plan.colorType = kColorGrey;
    plan.depth = 1;
    return true;
  }

  if (spp != 1) {
    const bool deep = pf == zv48RGB && bps == 16;
    if (!deep && pf != zv24RGB && !useCopy(zv24RGB)) return false;
    plan.alpha = TransparentAlpha(*plan.src);
    plan.colorType = plan.alpha ? kColorRGBA : kColorRGB;
    plan.depth = deep ? 16 : 8;
    plan.kind = deep ? (plan.alpha ? rkRGBA16 : rkRGB16) : (plan.alpha ? rkRGBA8 : rkRGB8);
    return true;
  }

  // One sample per pixel: grey, or a palette. Rows are built from zv8p, zv8g, zv16g and zv24RGB;
  // other formats go through a zv24RGB copy (which also moves the alpha of a zv32RGB image that
  // keeps it in its fourth bytes into the alpha channel).
  if (pf != zv8p && pf != zv8g && pf != zv16g && pf != zv24RGB && !useCopy(zv24RGB)) return false;
  plan.alpha = TransparentAlpha(*plan.src);
  if (plan.alpha) {
    if (pf == zv16g && !useCopy(zv8g)) return false;
    plan.alpha = plan.src->AlphaChannelOpt();
    plan.colorType = kColorPalette;
    plan.depth = 8;
    // Entry 0 is the transparent one and carries the background colour.
    plan.palette.assign(256 * 3, 0);
    auto put = [&](int32_t i, TRGB c) {
      plan.palette[3 * i] = c.r;
      plan.palette[3 * i + 1] = c.g;
      plan.palette[3 * i + 2] = c.b;
    };
    TZVBitmap& s = *plan.src;
    if (s.PixelFormat() == zv8p) {
      plan.kind = rkTransparent8p;
      const int32_t len = std::min(s.PaletteLength(), 256);
      for (int32_t i = 1; i < 256; ++i) put(i, s.GetPalette(i));
      // The entry nearest to entry 0 takes the opaque pixels of index 0.
      const TRGB c0 = s.GetPalette(0);
      int64_t best = INT64_MAX;
      for (int32_t i = 1; i < len; ++i) {
        const TRGB c = s.GetPalette(i);
        const int64_t dr = c.r - c0.r, dg = c.g - c0.g, db = c.b - c0.b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
          best = d;
          plan.nearestToZero = static_cast<uint8_t>(i);
        }
      }
    } else if (s.PixelFormat() == zv8g) {
      plan.kind = rkTransparent8g;
      for (int32_t i = 1; i < 256; ++i) put(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    } else {
      plan.kind = rkTransparent24;
      TZVArrayOfTRGB map;
      plan.quantizer = std::make_unique<TZVQuantizer>(s, map, 255, false);
      for (int32_t i = 0; i < 255; ++i) put(i + 1, map[static_cast<size_t>(i)]);
    }
    put(0, background);
    return true;
  }

  if (pf == zv8g || pf == zv16g) {
    plan.kind = pf == zv8g ? rkGreyBytes : rkGreyWords;
    plan.colorType = kColorGrey;
    plan.depth = bps;
    return true;
  }
  TZVArrayOfTRGB map;
  plan.quantizer = std::make_unique<TZVQuantizer>(*plan.src, map, 256, false);
  if (plan.quantizer->GrayScale()) {
    plan.colorType = kColorGrey;
    plan.depth = bps;
    if (plan.src->PixelFormat() == zv8p) {
      plan.kind = rkGreyPalette;
      plan.greyPalette.assign(256, TRGB{0, 0, 0});
      for (int32_t i = 0; i < std::min(plan.src->PaletteLength(), 256); ++i)
        plan.greyPalette[static_cast<size_t>(i)] = plan.src->GetPalette(i);
    } else {
      plan.kind = rkGreyQuantized;
    }
    return true;
  }
  plan.colorType = kColorPalette;
  plan.depth = 8;
  plan.kind = plan.src->PixelFormat() == zv8p ? rkIndices : rkQuantized;
  plan.palette.resize(256 * 3);
  for (int32_t i = 0; i < 256; ++i) {
    const TRGB c = map[static_cast<size_t>(i)];
    plan.palette[3 * i] = c.r;
    plan.palette[3 * i + 1] = c.g;
    plan.palette[3 * i + 2] = c.b;
  }
  return true;
}

// The bKGD chunk of the planned output: palette outputs name an entry, the others carry the
// colour at the output's depth.
TZVPNGColor16 BackgroundChunk(const TPlan& plan, TRGB bg) {
  TZVPNGColor16 c;
  const uint32_t scale = plan.depth == 16 ? 257 : 1;
  if (plan.colorType == kColorPalette) {
    const bool entry0 = plan.kind == rkTransparent8p || plan.kind == rkTransparent8g || plan.kind == rkTransparent24;
    c.index = entry0 || !plan.quantizer ? 0 : static_cast<uint8_t>(plan.quantizer->GetRGBIndex(bg));
  } else if (plan.colorType == kColorGrey) {
    int32_t cr = 21, cg = 71, cb = 8;
    ProcessSettings().GetColorToGrayCoefficients(cr, cg, cb);
    const int32_t level = std::clamp(ZVGrayOf(bg.r, bg.g, bg.b, cr, cg, cb), 0, 255);
    c.gray = static_cast<uint16_t>(plan.depth == 1 ? (level >= 128 ? 1 : 0) : level * scale);
  } else {
    c.red = static_cast<uint16_t>(bg.r * scale);
    c.green = static_cast<uint16_t>(bg.g * scale);
    c.blue = static_cast<uint16_t>(bg.b * scale);
  }
  return c;
}

// Row y of the output; either S's own row or `buf`.
const uint8_t* BuildRow(TPlan& plan, int32_t y, int32_t threshold, std::vector<uint8_t>& buf) {
  TZVBitmap& s = *plan.src;
  const int32_t w = s.Width();
  const uint8_t* r = s.Scanline(y);
  if (!r) return nullptr;
  const uint8_t* a = plan.alpha ? plan.alpha->Scanline(y) : nullptr;
  uint8_t* o = buf.data();
  const bool deep = plan.depth == 16;
  switch (plan.kind) {
    case rkRGB8:
    case rkRGB16:
    case rkGrey1:
    case rkIndices:
      return r;
    case rkRGBA8:
      for (int32_t x = 0; x < w; ++x) {
        o[4 * x] = r[3 * x];
        o[4 * x + 1] = r[3 * x + 1];
        o[4 * x + 2] = r[3 * x + 2];
        o[4 * x + 3] = a ? a[x] : 255;
      }
      return o;
    case rkRGBA16:
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(o + 8 * static_cast<int64_t>(x), r + 6 * static_cast<int64_t>(x), 6);
        StoreWord(o + 8 * static_cast<int64_t>(x) + 6, (a ? a[x] : 255) * 257u);
      }
      return o;
    case rkGreyBytes:
      if (!deep) return r;
      for (int32_t x = 0; x < w; ++x) StoreWord(o + 2 * x, r[x] * 257u);
      return o;
    case rkGreyWords:
      if (deep) return r;
      for (int32_t x = 0; x < w; ++x) o[x] = r[2 * x + 1];
      return o;
    case rkGreyQuantized:
      plan.quantizer->MapRow(reinterpret_cast<const TRGB*>(r), o, w);
      if (deep)
        for (int32_t x = w - 1; x >= 0; --x) StoreWord(o + 2 * x, o[x] * 257u);
      return o;
    case rkGreyPalette:
      for (int32_t x = w - 1; x >= 0; --x) {
        const uint32_t g = plan.greyPalette[r[x]].r;
        if (deep) StoreWord(o + 2 * x, g * 257u);
        else o[x] = static_cast<uint8_t>(g);
      }
      return o;
    case rkQuantized:
      plan.quantizer->MapRow(reinterpret_cast<const TRGB*>(r), o, w);
      return o;
    case rkTransparent8p:
      for (int32_t x = 0; x < w; ++x) {
        if (a && a[x] < threshold) o[x] = 0;
        else o[x] = r[x] == 0 ? plan.nearestToZero : r[x];
      }
      return o;
    case rkTransparent8g:
      for (int32_t x = 0; x < w; ++x) {
        if (a && a[x] < threshold) o[x] = 0;
        else o[x] = r[x] == 0 ? 1 : r[x];
      }
      return o;
    case rkTransparent24:
      plan.quantizer->MapRow(reinterpret_cast<const TRGB*>(r), o, w);
      for (int32_t x = 0; x < w; ++x) o[x] = a && a[x] < threshold ? 0 : static_cast<uint8_t>(o[x] + 1);
      return o;
  }
  return nullptr;
}

// Bytes of one row buffer for the plan.
int64_t BufferBytes(const TPlan& plan, int32_t w) {
  switch (plan.kind) {
    case rkRGBA8: return int64_t{w} * 4;
    case rkRGBA16: return int64_t{w} * 8;
    default: return int64_t{w} * (plan.depth == 16 ? 2 : 1);
  }
}

void WriteImage(TZVStream& stream, TZVBitmap& image, TIOParams& params, TProgressRec& progress) {
  // The error record outlives the engine that reports into it.
  TZVPNGErrorInfo err;
  err.Aborting = progress.Aborting;
  std::unique_ptr<TZVGenericPngW> png = NativePngAccess().CreateObjW();
  if (!png->Comp_create(&err)) {
    progress.Fail(zveIO, "cannot create the libpng writer");
    return;
  }
  png->Comp_setWriteFunction(&stream);
  const int32_t threshold = ProcessSettings().DefaultAlphaThreshold();

  int32_t bps = params.BitsPerSample();
  const int32_t spp = params.SamplesPerPixel();
  if (bps >= 9) bps = 16;
  if (spp == 1 && bps != 1 && bps != 8 && bps != 16) bps = 8;
  params.SetBitsPerSample(bps);

  const TRGB background = params.PNG_Background();
  TPlan plan;
  if (!Plan(image, bps, spp, background, plan)) {
    progress.Fail(zveTooLarge, "cannot allocate a working copy");
    return;
  }
  const int32_t w = plan.src->Width();
  const int32_t h = plan.src->Height();
  const bool interlaced = params.PNG_Interlaced();

  bool ok = png->setIHDR(static_cast<uint32_t>(w), static_cast<uint32_t>(h), plan.depth, plan.colorType,
                         interlaced ? 1 : 0, 0, 0);
  if (ok && !plan.palette.empty()) ok = png->setPalette(plan.palette.data(), 256);
  const bool transparentPalette =
      plan.kind == rkTransparent8p || plan.kind == rkTransparent8g || plan.kind == rkTransparent24;
  if (ok && transparentPalette) {
    const uint8_t zero = 0;
    ok = png->setTRNS(&zero, 1);
  }
  if (ok) ok = png->setPHYS(PixelsPerMeter(params.DpiX()), PixelsPerMeter(params.DpiY()), 1);
  if (ok) ok = png->setFilter(0, FilterMask(params.PNG_Filter()));
  if (ok) ok = png->setBackground(BackgroundChunk(plan, background));
  if (ok) ok = png->setCompressionLevel(std::clamp(params.PNG_Compression(), 0, 9));

  // Text: keys libpng would refuse or rewrite are left out; texts outside Latin-1 go as iTXt.
  if (ok) {
    const size_t n = std::min(params.PNG_TextKeys().size(), params.PNG_TextValues().size());
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<TZVPNGTextKind> kinds;
    for (size_t i = 0; i < n; ++i) {
      std::string key, text;
      if (!PNGUtf8ToLatin1(params.PNG_TextKeys()[i], key) || !AcceptableKeyword(key)) {
        progress.Warn(zveUnsupported, "text key not written: \"" + params.PNG_TextKeys()[i] + "\"");
        continue;
      }
      const std::string& value = params.PNG_TextValues()[i];
      const bool latin1 = PNGUtf8ToLatin1(value, text);
      entries.emplace_back(key, latin1 ? text : value);
      kinds.push_back(latin1 ? pngtkText : pngtkIText);
    }
    png->createTextList(static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
      png->textListSet(static_cast<int32_t>(i), kinds[i], entries[i].first, entries[i].second);
    ok = png->Comp_setText();
  }
  if (ok) ok = png->Comp_writeInfo();
  // Row transformations go after the header: libpng takes the bit depth from it.
  if (ok && (plan.kind == rkRGB8 || plan.kind == rkRGBA8)) ok = png->setBGR();
  if (ok && plan.depth == 16) ok = png->setSwap();  // the image's words are little-endian
  if (!ok) {
    FailFrom(err, progress, "header");
    return;
  }

  const int32_t passes = png->Comp_setInterlaceHandling();
  progress.per1 = 100.0 / (static_cast<double>(h) * std::max(passes, 1));
  progress.val = 0;
  std::vector<uint8_t> buf(static_cast<size_t>(BufferBytes(plan, w)));
  for (int32_t p = 0; p < passes; ++p) {
    progress.lastPer = -1;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = BuildRow(plan, y, threshold, buf);
      if (!row) {
        progress.Fail(zveIO, "image row unavailable");
        return;
      }
      if (!png->Comp_writeRows(row, 1)) {
        FailFrom(err, progress, "image data");
        return;
      }
      ++progress.val;
      if (!DoProgress(progress, static_cast<int32_t>(std::min(progress.val * progress.per1, 100.0)))) break;
    }
    if (progress.Aborted()) break;
  }
  if (err.StreamFault) {
    progress.Fail(zveIO, "short write");
    return;
  }
  if (progress.Aborted()) {
    progress.Fail(zveAborted, "stopped");
    return;
  }
  if (!png->Comp_writeEnd()) FailFrom(err, progress, "end of file");
  else if (err.StreamFault) progress.Fail(zveIO, "short write");
}

}  // namespace

void WritePNGStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->Width() < 1 || bitmap->Height() < 1) {
    progress.Fail(zveUnsupported, "invalid bitmap");
    return;
  }
  const TZVImagingEngine engine = ProcessSettings().ActivePNGEngine();
  if (engine != zvenNative || !NativePngAccess().CreateObjW) {
    progress.Fail(zveNoCodec, engine == zvenNone ? "PNG engine switched off" : "no PNG engine");
    return;
  }
  try {
    WriteImage(stream, *bitmap, params, progress);
  } catch (const std::bad_alloc&) {
    progress.Fail(zveTooLarge, "out of memory");
  }
}

}  // namespace zelvaro

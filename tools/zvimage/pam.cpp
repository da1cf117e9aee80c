/*
 * Turns a decoded bitmap into a PAM byte stream, one row at a time, and carries the two colours of
 * a 1-bit image along. WritePAMOutput picks those colours, opens the target, lets WritePAM do the
 * work, and commits only after every row has been written. WritePAM takes depth and sample width
 * from PAMLayoutFor, and ConvertRow fills rows to that shape, so a change to a pixel format's
 * mapping has to be made in both switches. Both also rely on AlphaSourceFor giving the same answer
 * for the same image.
 */
#include "tools/zvimage/pam.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/color_spaces.h"
#include "io/params.h"
#include "io/progress.h"
#include "tools/zvimage/output.h"

namespace zelvaro {

namespace {

// Where the alpha sample of a row comes from.
enum TAlphaSource : int32_t { asNone, asChannel, asFourthByte, asOpaque };

// High byte first, as PAM wants it: 0x1234 is stored as 0x12, 0x34. Bits above the low 16 are
// dropped.
inline void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A float grey on the 0..65535 scale: clamped to 0..1 first (NaN -> 0), rounded half to even.
inline uint32_t FloatToWord(float f) {
  // The negated test catches NaN, because every comparison with NaN is false; `v <= 0` would let
  // it through to lrint. The half-to-even rounding comes from lrint under the default rounding
  // mode: 0.5 gives 32767.5, which becomes 32768.
  double v = static_cast<double>(f);
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 1) return 65535;
  return static_cast<uint32_t>(std::lrint(v * 65535.0));
}

// The pixel format is tested first so that AlphaLocation is read only for zv32RGB; on other
// formats reading it has a side effect on the image. A zv32RGB image never yields asNone: without
// alpha data it is opaque, so its layout has an alpha sample in each case. When the location is
// iaRGBA the fourth byte is used, even if a separate channel exists.
TAlphaSource AlphaSourceFor(TZVBitmap& image) {
  if (image.PixelFormat() == zv32RGB) {
    if (image.AlphaLocation() == iaRGBA) return asFourthByte;
    return image.AlphaChannelOpt() ? asChannel : asOpaque;
  }
  return image.AlphaChannelOpt() ? asChannel : asNone;
}

// Fills one output row. `alpha` is the alpha row (asChannel) or nullptr. With alpha the last of
// the `depth` samples is alpha. Two-byte samples when `wide`.
void ConvertRow(TZVBitmap& image, const uint8_t* src, const uint8_t* alpha, TAlphaSource alphaSource, int32_t depth,
                bool wide, uint8_t* dst, std::vector<TRGB>& scratch, const TRGB* twoColours) {
  const int32_t w = image.Width();
  const bool hasAlpha = alphaSource != asNone;
  // Returns alpha on the 0..255 scale whatever its source. In the asChannel case `alpha` must
  // point to at least Width() bytes, since it is not tested here.
  auto alphaAt = [&](int32_t x) -> uint32_t {
    switch (alphaSource) {
      case asChannel: return alpha[x];
      case asFourthByte: return src[4 * static_cast<size_t>(x) + 3];
      default: return 255;
    }
  };
  // Stores grey, colour and alpha samples of pixel x; 8-bit values are scaled to 16 bits by 257.
  auto put8 = [&](int32_t x, const uint32_t* v, int32_t colourSamples) {
    // `base` counts samples, not bytes; the wide branch doubles it. Pixel 2 of a depth 4 row
    // starts at sample 8, which is byte 16 when wide. The factor 257 maps 0..255 exactly onto
    // 0..65535: 255 becomes 65535 and 128 becomes 32896.
    const size_t base = static_cast<size_t>(x) * depth;
    if (wide) {
      for (int32_t c = 0; c < colourSamples; ++c) PutBE16(dst + 2 * (base + c), v[c] * 257u);
      if (hasAlpha) PutBE16(dst + 2 * (base + colourSamples), alphaAt(x) * 257u);
    } else {
      for (int32_t c = 0; c < colourSamples; ++c) dst[base + c] = static_cast<uint8_t>(v[c]);
      if (hasAlpha) dst[base + colourSamples] = static_cast<uint8_t>(alphaAt(x));
    }
  };
  // Stores 16-bit samples of pixel x (the layout is wide).
  auto put16 = [&](int32_t x, const uint32_t* v, int32_t colourSamples) {
    // Writes two bytes per sample without looking at `wide`, so a format that uses it needs MAXVAL
    // 65535 in PAMLayoutFor; otherwise it would run past the end of the row buffer.
    const size_t base = static_cast<size_t>(x) * depth;
    for (int32_t c = 0; c < colourSamples; ++c) PutBE16(dst + 2 * (base + c), v[c]);
    if (hasAlpha) PutBE16(dst + 2 * (base + colourSamples), alphaAt(x) * 257u);
  };

  switch (image.PixelFormat()) {
    case zv1g:
      if (twoColours) {
        for (int32_t x = 0; x < w; ++x) {
          // Bits are packed with the leftmost pixel in the highest bit: pixel 10 is in byte 1,
          // shifted right by 5.
          const TRGB c = twoColours[(src[x >> 3] >> (7 - (x & 7))) & 1];
          const uint32_t v[3] = {c.r, c.g, c.b};
          put8(x, v, 3);
        }
      } else if (!hasAlpha) {
        // The bit itself is the sample here, because this layout has MAXVAL 1. With alpha the row
        // has MAXVAL 255, so the branch below writes 0 or 255 instead.
        for (int32_t x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1);
      } else {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 255u : 0u;
          put8(x, &v, 1);
        }
      }
      break;
    case zv8g:
      // Without alpha the stored bytes already are the output samples, so the row can be copied
      // whole.
      if (!hasAlpha && !wide) {
        std::memcpy(dst, src, static_cast<size_t>(w));
      } else {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = src[x];
          put8(x, &v, 1);
        }
      }
      break;
    case zv16g:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = LoadU16LE(src + 2 * static_cast<size_t>(x));
        put16(x, &v, 1);
      }
      break;
    case zv32f:
      for (int32_t x = 0; x < w; ++x) {
        float f;
        // Copied out bytewise because `src` is a byte pointer, and reading it through a float
        // pointer would depend on its alignment and break the aliasing rules.
        std::memcpy(&f, src + 4 * static_cast<size_t>(x), sizeof f);
        const uint32_t v = FloatToWord(f);
        put16(x, &v, 1);
      }
      break;
    case zv8p: {
      const TZVArrayOfTRGB& pal = image.PaletteEntries();
      const size_t n = pal.size();
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = src[x];
        // The bounds test keeps an index beyond the palette from reading past its end; such a
        // pixel turns black.
        const TRGB c = i < n ? pal[i] : TRGB{0, 0, 0};
        const uint32_t v[3] = {c.r, c.g, c.b};
        put8(x, v, 3);
      }
      break;
    }
    case zv24RGB:
      if (!hasAlpha && !wide) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = src + 3 * static_cast<size_t>(x);
          uint8_t* q = dst + 3 * static_cast<size_t>(x);
          // Stored pixels are blue, green, red, while PAM expects red first, so the outer two
          // bytes change places.
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
        }
      } else {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = src + 3 * static_cast<size_t>(x);
          const uint32_t v[3] = {p[2], p[1], p[0]};
          put8(x, v, 3);
        }
      }
      break;
    case zv32RGB:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = src + 4 * static_cast<size_t>(x);
        const uint32_t v[3] = {p[2], p[1], p[0]};
        put8(x, v, 3);
      }
      break;
    case zv48RGB:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = src + 6 * static_cast<size_t>(x);
        // Unlike the 8-bit colour formats, these samples are already in red, green, blue order;
        // only their byte order changes, from little-endian to big-endian.
        const uint32_t v[3] = {LoadU16LE(p), LoadU16LE(p + 2), LoadU16LE(p + 4)};
        put16(x, v, 3);
      }
      break;
    case zvCMYK:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = src + 4 * static_cast<size_t>(x);
        const uint32_t v[4] = {255u - p[0], 255u - p[1], 255u - p[2], 255u - p[3]};
        put8(x, v, 4);
      }
      break;
    case zvCIELab: {
      // The whole row through the library's conversion, then written like zv24RGB.
      scratch.resize(static_cast<size_t>(w));
      CIELabRowToBGR(reinterpret_cast<const TCIELab*>(src), scratch.data(), w);
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = scratch[static_cast<size_t>(x)];
        const uint32_t v[3] = {c.r, c.g, c.b};
        put8(x, v, 3);
      }
      break;
    }
    case zvNull:
      break;
  }
}

}  // namespace

// The alpha sample is added to the depth and the tuple type together, so CMYK with alpha gives
// depth 5 and "CMYK_ALPHA". For zvNull `set` is not called, and the empty TuplType is what
// WritePAM tests to refuse an image.
TZVPAMLayout PAMLayoutFor(TZVBitmap& image, const TRGB* twoColours) {
  TZVPAMLayout l;
  const TAlphaSource alpha = AlphaSourceFor(image);
  const bool a = alpha != asNone;
  auto set = [&](const char* type, int32_t colourSamples, int32_t maxVal) {
    l.TuplType = type;
    l.Depth = colourSamples + (a ? 1 : 0);
    l.MaxVal = maxVal;
    l.Alpha = a;
    if (a) l.TuplType += "_ALPHA";
  };
  switch (image.PixelFormat()) {
    case zv1g:
      if (twoColours)
        set("RGB", 3, 255);
      else if (a)
        set("GRAYSCALE", 1, 255);
      else
        set("BLACKANDWHITE", 1, 1);
      break;
    case zv8g: set("GRAYSCALE", 1, 255); break;
    case zv16g:
    case zv32f: set("GRAYSCALE", 1, 65535); break;
    case zv8p:
    case zv24RGB:
    case zvCIELab: set("RGB", 3, 255); break;
    case zv32RGB: set("RGB", 3, 255); break;
    case zv48RGB: set("RGB", 3, 65535); break;
    case zvCMYK: set("CMYK", 4, 255); break;
    case zvNull: break;
  }
  return l;
}

// The newline after ENDHDR ends the header, and the first sample byte must follow it directly.
std::string PAMHeader(const TZVPAMLayout& layout, int32_t width, int32_t height) {
  std::string h = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                  std::to_string(layout.Depth) + "\nMAXVAL " + std::to_string(layout.MaxVal) + "\nTUPLTYPE " +
                  layout.TuplType + "\nENDHDR\n";
  return h;
}

bool WritePAM(TZVBitmap& image, TZVStream& out, std::string& error, TProgressRec* progress, const TRGB* twoColours) {
  if (image.IsEmpty() || image.PixelFormat() == zvNull) {
    error = "the image is empty";
    return false;
  }
  // The row loop copies Width() alpha bytes for each of Height() rows, so a channel of another
  // size has to be resampled before any row is read.
  if (TZVBitmap* ch = image.AlphaChannelOpt(); ch && !ch->IsSize(image.Width(), image.Height())) image.SyncAlphaChannel();
  // Colours passed for another pixel format are dropped, so a caller need not check the format
  // first.
  if (image.PixelFormat() != zv1g) twoColours = nullptr;
  const TZVPAMLayout layout = PAMLayoutFor(image, twoColours);
  if (layout.TuplType.empty()) {
    error = "unsupported pixel format";
    return false;
  }
  const TAlphaSource alphaSource = AlphaSourceFor(image);
  TZVBitmap* alpha = alphaSource == asChannel ? image.AlphaChannelOpt() : nullptr;
  const bool wide = layout.MaxVal > 255;
  // The width is widened to size_t before multiplying, so the product is not computed in 32 bits.
  // A wide RGB_ALPHA row of 100 pixels takes 100 * 4 * 2 = 800 bytes.
  const size_t rowBytes = static_cast<size_t>(image.Width()) * layout.Depth * (wide ? 2 : 1);
  std::vector<uint8_t> row(rowBytes);
  std::vector<uint8_t> alphaRow;
  std::vector<TRGB> scratch;
  if (alpha) alphaRow.resize(static_cast<size_t>(image.Width()));

  const std::string header = PAMHeader(layout, image.Width(), image.Height());
  if (!out.WriteString(header)) {
    error = "write failed";
    return false;
  }
  for (int32_t y = 0; y < image.Height(); ++y) {
    if (alpha) {
      // Copied, because an alpha channel in a temporary file keeps only one fetched row.
      const uint8_t* a = alpha->Scanline(y);
      if (!a) {
        error = "cannot read row " + std::to_string(y) + " of the alpha channel";
        return false;
      }
      std::memcpy(alphaRow.data(), a, alphaRow.size());
    }
    const uint8_t* src = image.Scanline(y);
    if (!src) {
      error = "cannot read row " + std::to_string(y);
      return false;
    }
    ConvertRow(image, src, alpha ? alphaRow.data() : nullptr, alphaSource, layout.Depth, wide, row.data(), scratch,
               twoColours);
    if (!out.WriteBuffer(row.data(), static_cast<int64_t>(rowBytes))) {
      error = "write failed";
      return false;
    }
    // The 64-bit product avoids overflow, which 32 bits would reach above about 21 million rows.
    // Three rows report 33, 66 and 100. A cancel reported after the last row still gives false.
    if (progress && !DoProgress(*progress, static_cast<int32_t>((int64_t{y} + 1) * 100 / image.Height()))) {
      error = "cancelled";
      return false;
    }
  }
  return true;
}

namespace {

bool IsBlackRGB(const TRGB& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool IsWhiteRGB(const TRGB& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

}  // namespace

// `colours` is written only when the result is true. A map with the single entry white is
// completed with black and so gives false; a single red entry gives red and black.
bool OneBitColours(const TZVBitmap& image, const TIOParams& params, TRGB colours[2]) {
  if (image.PixelFormat() != zv1g) return false;
  const int32_t n = params.ColorMapCount();
  const TRGB* map = params.ColorMap();
  if (n < 1 || n > 2 || map == nullptr) return false;
  const TRGB c0 = map[0];
  const TRGB c1 = n >= 2 ? map[1] : TRGB{0, 0, 0};
  if ((IsBlackRGB(c0) && IsWhiteRGB(c1)) || (IsWhiteRGB(c0) && IsBlackRGB(c1))) return false;
  colours[0] = c0;
  colours[1] = c1;
  return true;
}

// The colours are fetched before the conversion, because OneBitColours accepts only zv1g. For the
// same reason a second call on a converted image returns false and changes nothing.
bool ExpandOneBitColours(TZVBitmap& image, const TIOParams& params) {
  TRGB colours[2];
  if (!OneBitColours(image, params, colours)) return false;
  image.SetPixelFormat(zv8p);  // indices 0 and 1
  // The format is read back to learn whether the conversion worked; the palette is touched only if
  // it did.
  if (image.PixelFormat() != zv8p) return false;
  image.SetPalette(0, colours[0]);
  image.SetPalette(1, colours[1]);
  image.SetPaletteUsed(2);
  return true;
}

bool WritePAMOutput(TZVBitmap& image, const TIOParams& params, const std::string& name, const TZVImageConsole& console,
                    TProgressRec& progress, std::string& error) {
  TRGB colours[2];
  const bool twoColours = OneBitColours(image, params, colours);
  // Until Commit is called the destructor abandons the output, so an early return does not replace
  // an existing regular file.
  TZVOutput out;
  if (!out.Open(name, console, error)) return false;
  if (!WritePAM(image, out.Stream(), error, &progress, twoColours ? colours : nullptr)) {
    // A failed write gives the system's reason; the temporary file goes either way.
    if (std::string why = out.WriteError(); !why.empty()) error = why;
    out.Abandon();
    return false;
  }
  // Success is known only here: flushing, closing or renaming can still fail after all rows were
  // accepted, and `error` then holds the reason.
  return out.Commit(error);
}

}  // namespace zelvaro

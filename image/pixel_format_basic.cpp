// Built-in basic conversions used until the pixel-format conversion module installs its own
// image-level conversion (ZVConversionHooks). The colour-space functions are the conversion
// module's (image/color_spaces.h); the basic image conversion converts to zv1g with a fixed
// threshold of 128 and colour to zv8p through a fixed 3-3-2 colour cube.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/bitmap_internal.h"
#include "image/color_spaces.h"

namespace zelvaro {

// Supplies display names for the pixel formats and a table of conversion hooks, which
// ZVBasicConversionHooks fills with the two image functions here and thin wrappers around the
// colour-space functions. The format copy works row by row: raw bytes when both formats match,
// wide values for a few grey targets, and otherwise a row of 8-bit TRGB from DecodeRow. Both image
// functions take the size and format of the destination as given.
const char* PixelFormatName(TZVPixelFormat f) {
  static const char* const names[kZVPixelFormatCount] = {"zvNull", "zv1g",  "zv8p",   "zv8g",     "zv16g",  "zv24RGB",
                                                          "zv32f",  "zvCMYK", "zv48RGB", "zvCIELab", "zv32RGB"};
  return IsValidPixelFormat(f) ? names[f] : "?";
}

namespace {

using namespace bitmap_internal;

// One source row as 8-bit colour.
void DecodeRow(TZVBitmap& src, int32_t y, std::vector<TRGB>& out) {
  // out is indexed without a size check, so it must hold at least Width() entries; the caller
  // reuses one buffer for all rows.
  for (int32_t x = 0; x < src.Width(); ++x) out[static_cast<size_t>(x)] = src.Pixels(x, y);
}

// Unequal sizes or the same object on both sides make this a silent no-op.
void BasicCopyAndConvertFormat(TZVBitmap& dest, TZVBitmap& source) {
  if (dest.Width() != source.Width() || dest.Height() != source.Height() || &dest == &source) return;
  TZVPixelFormat sf = source.PixelFormat(), df = dest.PixelFormat();
  int32_t w = dest.Width(), h = dest.Height();
  if (sf == df) {
    // Row lengths can differ through alignment padding, so the shorter one bounds the copy. Going
    // through tmp means the source pointer is no longer needed once dest.Scanline is called.
    std::vector<uint8_t> tmp(static_cast<size_t>(std::min(source.RowLen(), dest.RowLen())));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = source.Scanline(y);
      if (!s) continue;
      std::memcpy(tmp.data(), s, tmp.size());
      if (uint8_t* d = dest.Scanline(y)) std::memcpy(d, tmp.data(), tmp.size());
    }
    source.CopyPaletteTo(&dest);
  } else {
    // The palette must mirror the index packing rrrgggbb used below. Red 200, green 100, blue 50
    // packs to 6 << 5 | 3 << 2 | 0 = 204, and entry 204 holds 218, 109, 0.
    if (df == zv8p) {
      TZVArrayOfTRGB pal(256);
      for (int i = 0; i < 256; ++i)
        pal[static_cast<size_t>(i)] = CreateRGB(static_cast<Byte>((i >> 5) * 255 / 7),
                                                static_cast<Byte>(((i >> 2) & 7) * 255 / 7),
                                                static_cast<Byte>((i & 3) * 255 / 3));
      dest.SetPaletteEntries(pal);
    }
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      // Exact grey paths where the 8-bit detour would lose precision.
      if ((sf == zv16g || sf == zv32f) && (df == zv16g || df == zv32f)) {
        // The formats differ in this branch, so testing sf alone settles the direction. Going to
        // zv16g truncates: 0.5 gives 32767.
        for (int32_t x = 0; x < w; ++x) {
          if (sf == zv16g) dest.SetPixels_zv32f(x, y, source.Pixels_zv16g(x, y) / 65535.0f);
          else dest.SetPixels_zv16g(x, y, static_cast<Word>(ZVFloatToChannel(source.Pixels_zv32f(x, y), 65535, 65535)));
        }
        continue;
      }
      if (sf == zv48RGB && df == zv16g) {
        for (int32_t x = 0; x < w; ++x) {
          TRGB48 c = source.Pixels_zv48RGB(x, y);
          // The weights add up to 1000, so full white stays 65535, and the largest sum, 65535000,
          // fits in 32 bits.
          dest.SetPixels_zv16g(x, y, static_cast<Word>((c.r * 212 + c.g * 713 + c.b * 75) / 1000));
        }
        continue;
      }
      DecodeRow(source, y, rgb);
      for (int32_t x = 0; x < w; ++x) {
        TRGB c = rgb[static_cast<size_t>(x)];
        switch (df) {
          case zv1g: dest.SetPixels_zv1g(x, y, Gray(c) >= 128); break;
          case zv8p:
            dest.SetPixels_zv8(x, y, static_cast<Byte>((c.r >> 5) << 5 | (c.g >> 5) << 2 | (c.b >> 6)));
            break;
          case zv16g:
            // A grey source needs no weighting, so one channel is enough; 257 maps 255 exactly to
            // 65535.
            if (sf == zv8g || sf == zv1g) dest.SetPixels_zv16g(x, y, static_cast<Word>(c.r * 257));
            else dest.SetPixels_zv16g(x, y, static_cast<Word>((c.r * 257 * 212 + c.g * 257 * 713 + c.b * 257 * 75) / 1000));
            break;
          case zv32f:
            if (sf == zv8g || sf == zv1g) dest.SetPixels_zv32f(x, y, c.r / 255.0f);
            else dest.SetPixels_zv32f(x, y, static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0));
            break;
          case zv8g: dest.SetPixels_zv8(x, y, static_cast<Byte>(Gray(c))); break;
          default: dest.SetPixels(x, y, c); break;
        }
      }
    }
  }
  // Runs after either branch; without a source alpha channel, that of dest is not touched here.
  if (TZVBitmap* a = source.AlphaChannelOpt()) {
    TZVBitmap* da = dest.AlphaChannel();
    da->AssignImage(a);
    da->SetFull(a->Full());
  }
}

// Nearest-neighbour scaling that ignores the requested filter. A false result from a missing row
// can leave dest partly written.
bool BasicResample(TZVBitmap& source, TZVBitmap& dest, TResampleFilter) {
  if (source.PixelFormat() != dest.PixelFormat() || source.Width() <= 0 || source.Height() <= 0) return false;
  int32_t sw = source.Width(), sh = source.Height(), dw = dest.Width(), dh = dest.Height();
  // Zero for zv1g, which selects the bit-by-bit path below.
  int32_t bpp = source.BitCount() / 8;
  std::vector<int32_t> cols(static_cast<size_t>(dw));
  // The product is taken in 64 bits to avoid overflow. Scaling 10 columns to 4 picks 0, 2, 5 and
  // 7, always below sw.
  for (int32_t x = 0; x < dw; ++x) cols[static_cast<size_t>(x)] = static_cast<int32_t>(int64_t{x} * sw / dw);
  std::vector<uint8_t> srow(static_cast<size_t>(source.RowLen()));
  int32_t cached = -1;
  for (int32_t y = 0; y < dh; ++y) {
    auto sy = static_cast<int32_t>(int64_t{y} * sh / dh);
    // When enlarging, successive rows often share a source row, which is then fetched only once.
    if (sy != cached) {
      const uint8_t* s = source.Scanline(sy);
      if (!s) return false;
      std::memcpy(srow.data(), s, srow.size());
      cached = sy;
    }
    uint8_t* d = dest.Scanline(y);
    if (!d) return false;
    if (bpp == 0) {
      for (int32_t x = 0; x < dw; ++x) {
        int32_t sx = cols[static_cast<size_t>(x)];
        // Source pixel 10 is bit 5 of byte 1, as the leftmost pixel is the highest bit.
        SetBits(d, x, x, (srow[static_cast<size_t>(sx >> 3)] >> (7 - (sx & 7))) & 1);
      }
    } else {
      for (int32_t x = 0; x < dw; ++x)
        std::memcpy(d + static_cast<std::ptrdiff_t>(x) * bpp,
                    srow.data() + static_cast<std::ptrdiff_t>(cols[static_cast<size_t>(x)]) * bpp,
                    static_cast<size_t>(bpp));
    }
  }
  // Palette indexes were copied unchanged, so they need the source's palette to keep their
  // colours.
  source.CopyPaletteTo(&dest);
  return true;
}

}  // namespace

TZVConversionHooks ZVBasicConversionHooks() {
  TZVConversionHooks h;
  h.CopyAndConvertFormat = BasicCopyAndConvertFormat;
  h.CMYK2RGB = [](TCMYK c) { return zelvaro::CMYK2RGB(c); };
  h.RGB2CMYK = [](TRGB c) { return zelvaro::RGB2CMYK(c); };
  h.CIELab2RGB = [](TCIELab c) { return zelvaro::CIELab2RGB(c); };
  h.RGB2CIELab = [](TRGB c) { return zelvaro::RGB2CIELab(c); };
  h.Resample = BasicResample;
  return h;
}

}  // namespace zelvaro

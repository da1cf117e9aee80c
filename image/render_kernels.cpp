// The renderer's kernels: per destination row, the source pixels under the coordinate tables
// are converted to 8-bit colour (with the format's adjustments through lookup tables built once
// per call), combined with the destination by the render operation, mapped through the colour
// map and blended with their coverage.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/settings.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"
#include "image/mask.h"
#include "image/render_internal.h"
#include "image/resample.h"

namespace zelvaro::render_internal {

namespace {

// Black/white window on a value of the source's own range.
inline uint8_t Window(double v, double m, double d) {
  // Tested first because NaN fails the comparisons below and would otherwise end in a cast to a
  // byte. Callers use a window only when white differs from black, so the division by d is not by
  // zero.
  if (!(v == v)) return 0;  // NaN
  if (v <= m - d / 2) return 0;
  if (v > m + d / 2) return 255;
  // Rounds to nearest inside the window. Black 50 and white 150 give m 100 and d 100, so v = 100
  // becomes floor(0.5 * 255 + 0.5) = 128.
  double r = std::floor(((v - m) / d + 0.5) * 255 + 0.5);
  if (!(r > 0)) return 0;
  return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

// zv32f without window: below 0 black, above 1 white, NaN black, else Trunc(v * 255).
inline uint8_t FloatToByte(float v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v > 1) return 255;
  // Truncates, so 0.5 becomes 127. The two tests above also keep NaN and out-of-range values away
  // from the cast.
  return static_cast<uint8_t>(std::min(255.0, static_cast<double>(v) * 255.0));
}

// Contrast factor k = Trunc((1 - sqrt(-c) / 10) * 65536) for c < 0, Trunc((c / 10 + 1) * 65536)
// otherwise, as a double (the 16-bit path) and as a bounded integer (the 8-bit path).
double ContrastFactor(int32_t c) { return c < 0 ? 1 - std::sqrt(-static_cast<double>(c)) / 10 : c / 10.0 + 1; }

}  // namespace

// BuildTables fills this once and Convert then uses it for row after row. The tables stay fixed,
// but cmyk and lab are scratch buffers that Convert overwrites, so two conversions must not run on
// one context at the same time.
struct TConvertContext {
  TZVPixelFormat fmt = zvNull;
  bool window = false;   // the window applies (white != black, format with a value range)
  bool channels = false; // per-channel lookup (contrast/offsets and/or window) for the colour formats
  // Centre and signed width of the window: black 100 and white 200 give 150 and 100.
  double wm = 0, wd = 0;
  std::array<uint8_t, 256> win8{};
  std::vector<uint8_t> win16;
  std::array<std::array<uint8_t, 256>, 3> lut8{};  // b, g, r
  std::array<std::vector<uint8_t>, 3> lut16;       // r, g, b (zv48RGB word order)
  // Entries past the end of the source's palette keep their zero value, so such an index draws
  // black.
  std::array<TRGB, 256> palette{};
  std::vector<TCMYK> cmyk;
  // zvCMYK through the image's own profile into its render profile (sRGB), when usable.
  TZVICC* profile = nullptr;
  // Both profile pointers refer to objects held by the source bitmap and are not owned, so the
  // context must not outlive the source.
  TZVICC* renderProfile = nullptr;
  std::vector<TCIELab> lab;
  TZVArrayOfTRGB colorMap;
  TZVGrayCoefficients coefs;
  const TZVMask* mask = nullptr;
};

namespace {

using Context = TConvertContext;

// Expects a fresh context, because tables are filled but not reset. With adjustments false, window
// and channels stay false and the colour map stays empty, which leaves the plain conversion that
// TRowConverter needs.
void BuildTables(TZVBitmap& src, Context& c, bool adjustments) {
  c.fmt = src.PixelFormat();
  const TZVPixelFormat f = c.fmt;
  const bool windowFormat = f == zv8g || f == zv16g || f == zv24RGB || f == zv32f || f == zv48RGB || f == zv32RGB;
  const double black = src.BlackValue(), white = src.WhiteValue();
  // Equal black and white values mean no window. The test also keeps wd away from zero, since
  // Window divides by it.
  c.window = adjustments && windowFormat && white != black && std::isfinite(black) && std::isfinite(white);
  c.wm = (white + black) / 2;
  c.wd = white - black;
  const bool colour = f == zv24RGB || f == zv48RGB || f == zv32RGB;
  const bool contrast = adjustments && colour && (src.Contrast() != 0 || src.EnableChannelOffset());
  // A window alone is enough to switch a colour format to the per-channel tables, so Convert needs
  // only one test for contrast, offsets and window together.
  c.channels = colour && (contrast || c.window);
  const int32_t off[3] = {src.EnableChannelOffset() ? src.ChannelOffset(0) : 0,
                          src.EnableChannelOffset() ? src.ChannelOffset(1) : 0,
                          src.EnableChannelOffset() ? src.ChannelOffset(2) : 0};  // r, g, b
  if (f == zv8g && c.window)
    for (int v = 0; v < 256; ++v) c.win8[static_cast<size_t>(v)] = Window(v, c.wm, c.wd);
  if (f == zv16g && c.window) {
    c.win16.resize(65536);
    for (int v = 0; v < 65536; ++v) c.win16[static_cast<size_t>(v)] = Window(v, c.wm, c.wd);
  }
  if ((f == zv24RGB || f == zv32RGB) && c.channels) {
    // 16.16 fixed point: contrast 0 gives 65536, 10 gives 131072 (factor 2) and -25 gives 32768
    // (factor 0.5). The clamp to 2^30 keeps the product with a 32-bit offset inside 64 bits.
    const auto k = static_cast<int64_t>(
        ZVTruncClamp(ContrastFactor(src.Contrast()) * 65536.0, -(int64_t{1} << 30), int64_t{1} << 30));
    for (int ch = 0; ch < 3; ++ch) {  // b, g, r
      // The offsets are stored r, g, b but this table runs b, g, r, hence the mirrored index: ch 0
      // (blue) takes off[2].
      const int64_t o = contrast ? off[2 - ch] : 0;
      for (int v = 0; v < 256; ++v) {
        int64_t x = v;
        // Contrast pivots on 128 after the offset is added. With factor 2 and no offset, 150
        // becomes 2 * 22 + 128 = 172, and 200 becomes 272, which is clamped to 255.
        if (contrast) x = std::clamp<int64_t>(k * (x + o - 128) / 65536 + 128, 0, 255);
        uint8_t r = static_cast<uint8_t>(x);
        // The window works on the value contrast has already changed. The 48-bit table below
        // applies the two in the opposite order, so the branches cannot simply share their code.
        if (c.window) r = Window(static_cast<double>(x), c.wm, c.wd);
        c.lut8[static_cast<size_t>(ch)][static_cast<size_t>(v)] = r;
      }
    }
  }
  if (f == zv48RGB && c.channels) {
    const double k = ContrastFactor(src.Contrast());
    for (int ch = 0; ch < 3; ++ch) {  // r, g, b
      auto& t = c.lut16[static_cast<size_t>(ch)];
      t.resize(65536);
      const int64_t o = contrast ? off[ch] : 0;
      for (int v = 0; v < 65536; ++v) {
        int64_t x = v;
        // Multiplying by 257 spreads the windowed byte over 16 bits (255 becomes 65535, 128
        // becomes 32896), so that taking the high byte later returns the same byte.
        if (c.window) x = int64_t{Window(v, c.wm, c.wd)} * 257;
        if (contrast) {
          // Same formula as for 8 bits, with pivot 32768 and the offset in 16-bit units. With
          // factor 2 and no offset, 40000 becomes 47232, whose high byte is 184.
          int64_t y = ZVTruncClamp(k * static_cast<double>(x + o - 32768) + 32768, -(int64_t{1} << 40),
                                   int64_t{1} << 40);
          x = std::clamp<int64_t>(y >> 8, 0, 255);
        } else {
          x >>= 8;
        }
        t[static_cast<size_t>(v)] = static_cast<uint8_t>(x);
      }
    }
  }
  if (f == zv8p) {
    const TRGB* pal = src.PaletteBuffer();
    // At most 256 entries are copied; as the index is one byte, the lookup in Convert cannot leave
    // the table.
    const int32_t n = std::min(src.PaletteLength(), 256);
    for (int32_t i = 0; i < n; ++i) c.palette[static_cast<size_t>(i)] = pal[i];
  }
  if (adjustments) c.colorMap = src.ColorMap();
  // The transform must be set up here before Convert may run it with the same formats. If a
  // condition fails, both pointers stay null and Convert uses the plain CMYK conversion.
  if (f == zvCMYK && ProcessSettings().ApplyColorProfileOnRendering() && src.ColorProfile().IsValid() &&
      src.ColorProfile().InitTransform(src.RenderColorProfile(), zvcmsCMYK, zvcmsBGR, 0, 0)) {
    c.profile = &src.ColorProfile();
    c.renderProfile = &src.RenderColorProfile();
  }
  c.coefs = ZVCurrentGrayCoefficients();
}

// n pixels of row `s` at columns cols[0..n) as 8-bit colour; `adjusted` applies the window and
// the channel tables.
void Convert(Context& c, const uint8_t* s, const int32_t* cols, int32_t n, TRGB* out, bool adjusted) {
  switch (c.fmt) {
    case zv1g:
      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = cols[i];
        // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by 5.
        const uint8_t v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        out[i] = TRGB{v, v, v};
      }
      break;
    case zv8p:
      for (int32_t i = 0; i < n; ++i) out[i] = c.palette[s[cols[i]]];
      break;
    case zv8g:
      if (adjusted && c.window) {
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t v = c.win8[s[cols[i]]];
          out[i] = TRGB{v, v, v};
        }
      } else {
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t v = s[cols[i]];
          out[i] = TRGB{v, v, v};
        }
      }
      break;
    case zv16g:
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p = s + 2 * static_cast<std::ptrdiff_t>(cols[i]);
        // Samples are stored low byte first. Without a window the high byte is the result, so
        // 0x1234 gives 0x12.
        const uint8_t v = (adjusted && c.window) ? c.win16[p[0] | (p[1] << 8)] : p[1];
        out[i] = TRGB{v, v, v};
      }
      break;
    case zv24RGB:
    case zv32RGB: {
      // The fourth byte of a 32-bit pixel is skipped here; DrawRows reads it separately as alpha.
      const int32_t bpp = c.fmt == zv24RGB ? 3 : 4;
      if (adjusted && c.channels) {
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t* p = s + static_cast<std::ptrdiff_t>(bpp) * cols[i];
          out[i] = TRGB{c.lut8[0][p[0]], c.lut8[1][p[1]], c.lut8[2][p[2]]};
        }
      } else {
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t* p = s + static_cast<std::ptrdiff_t>(bpp) * cols[i];
          out[i] = TRGB{p[0], p[1], p[2]};
        }
      }
      break;
    }
    case zv32f:
      for (int32_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, s + 4 * static_cast<std::ptrdiff_t>(cols[i]), 4);
        const uint8_t g = (adjusted && c.window) ? Window(v, c.wm, c.wd) : FloatToByte(v);
        out[i] = TRGB{g, g, g};
      }
      break;
    case zvCMYK:
      // The pixels are first gathered side by side, so the whole row goes through one transform
      // call. When that call fails, the fallback writes the full row again.
      c.cmyk.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) std::memcpy(&c.cmyk[static_cast<size_t>(i)], s + 4 * static_cast<std::ptrdiff_t>(cols[i]), 4);
      if (!c.profile || !c.profile->Transform(*c.renderProfile, zvcmsCMYK, zvcmsBGR, 0, 0, c.cmyk.data(), out, n))
        CMYKRowToBGR(c.cmyk.data(), out, n);
      break;
    case zv48RGB:
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p = s + 6 * static_cast<std::ptrdiff_t>(cols[i]);
        if (adjusted && c.channels) {
          // The source words are r, g, b while TRGB is filled b, g, r, so the last word and table
          // come first.
          out[i] = TRGB{c.lut16[2][p[4] | (p[5] << 8)], c.lut16[1][p[2] | (p[3] << 8)], c.lut16[0][p[0] | (p[1] << 8)]};
        } else {
          out[i] = TRGB{p[5], p[3], p[1]};
        }
      }
      break;
    case zvCIELab:
      c.lab.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) std::memcpy(&c.lab[static_cast<size_t>(i)], s + 3 * static_cast<std::ptrdiff_t>(cols[i]), 3);
      CIELabRowToBGR(c.lab.data(), out, n);
      break;
    default:
      std::memset(out, 0, static_cast<size_t>(n) * 3);
      break;
  }
}

// The colour map: with 256 entries entry grey(pixel), with n entries Trunc(grey / 256 * n).
void MapColours(const Context& c, TRGB* px, int32_t n, const uint8_t* sel) {
  // The map must not be empty, or count - 1 would be a negative index; DrawRows checks this. With
  // 4 entries, grey 200 picks 200 * 4 / 256 = entry 3.
  const auto& map = c.colorMap;
  const int64_t count = static_cast<int64_t>(map.size());
  for (int32_t i = 0; i < n; ++i) {
    if (sel && !sel[i]) continue;
    const TRGB p = px[i];
    int64_t g = (int64_t{p.r} * c.coefs.r + int64_t{p.g} * c.coefs.g + int64_t{p.b} * c.coefs.b) / 100;
    // Keeps the index in range even when the grey coefficients do not add up to 100.
    g = std::clamp<int64_t>(g, 0, 255);
    const int64_t idx = count == 256 ? g : std::min(count - 1, g * count / 256);
    px[i] = map[static_cast<size_t>(idx)];
  }
}

// Selection of the adjustments mask for the pixels of a row (1 = adjusted).
void MaskRow(const TZVMask& m, int32_t sy, const int32_t* cols, int32_t n, uint8_t* sel) {
  // A row that the mask does not cover, or cannot supply, counts as unselected and is drawn
  // without adjustments. Columns beyond the mask's width are treated the same way below.
  const Byte* r = (sy >= 0 && sy < m.Height()) ? m.Scanline(sy) : nullptr;
  if (!r) {
    std::memset(sel, 0, static_cast<size_t>(n));
    return;
  }
  const int32_t w = m.Width();
  if (m.BitsPerPixel() == 1) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = cols[i];
      sel[i] = (x < w && ((r[x >> 3] >> (7 - (x & 7))) & 1)) ? 1 : 0;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) sel[i] = (cols[i] < w && r[cols[i]] != 0) ? 1 : 0;
  }
}

// Decides how DrawRows repeats a row: when true it reads the row above back from the bitmap,
// otherwise it keeps its own copy in `last`.
bool StableRows(TZVBitmap& b) { return !b.IsVirtual() && b.Location() != zvFile; }

// Builds the tables once, then takes one of two routes per row: straight conversion into the
// destination, or conversion into `adj` followed by operation, colour map, mask and blending. Rows
// that cannot be fetched are skipped, not treated as errors.
void DrawRows(TDrawJob& job) {
  TZVBitmap& src = *job.Source;
  TZVBitmap& dst = *job.Dest;
  const TZVPixelFormat f = src.PixelFormat();
  if (f == zv8p && src.PaletteLength() == 0) return;  // nothing is drawn without a palette
  Context c;
  BuildTables(src, c, true);
  const int32_t n = job.X2 - job.X1 + 1;
  if (n <= 0 || job.Y2 < job.Y1) return;
  const TZVRenderOperation op = IsValidRenderOperation(job.Operation) ? job.Operation : zvlNormal;
  const bool alphaInUse = AlphaInUse(src, job.EnableAlpha);
  // NaN is handled apart because std::clamp would let it through; it counts as fully transparent.
  const double opacity = std::isnan(job.Opacity) ? 0.0 : std::clamp(job.Opacity, 0.0, 1.0);
  const int32_t transparency = std::clamp(job.Transparency, 0, 255);
  const bool blending = transparency < 255 || opacity < 1 || alphaInUse;
  // Coverage per alpha value: Trunc(Opacity * min(Transparency, alpha)).
  std::array<uint8_t, 256> cov{};
  // With opacity 0.5 and transparency 200, alpha 255 gives 100 and alpha 100 gives 50. Entry 255
  // doubles as the coverage of images without usable alpha.
  for (int a = 0; a < 256; ++a)
    cov[static_cast<size_t>(a)] = static_cast<uint8_t>(std::clamp(opacity * std::min(transparency, a), 0.0, 255.0));
  const bool adjustPath = c.window || c.channels || !c.colorMap.empty() || op != zvlNormal;
  const TZVMask* mask = src.AdjustmentsMask();
  // Without adjustments, selected and unselected pixels would come out equal, so the mask is
  // dropped and the second conversion saved.
  if (mask && (mask->IsEmpty() || !adjustPath)) mask = nullptr;
  const bool direct = !blending && !adjustPath;
  const bool rgba = alphaInUse && f == zv32RGB && src.AlphaLocation() == iaRGBA;
  TZVBitmap* alpha = nullptr;
  std::unique_ptr<TZVBitmap> alphaCopy;
  if (alphaInUse && !rgba) alphaCopy = AlphaAtImageSize(src, alpha);
  // Also true when AlphaAtImageSize could not deliver a channel; the image is then drawn with
  // uniform coverage.
  const bool constCoverage = !alphaInUse || (!rgba && !alpha);

  std::vector<TRGB> adj(static_cast<size_t>(n)), raw;
  std::vector<uint8_t> sel, a(static_cast<size_t>(n)), last;
  if (mask) {
    raw.resize(static_cast<size_t>(n));
    sel.resize(static_cast<size_t>(n));
  }
  const bool destStable = StableRows(dst);
  const int32_t* cols = job.Cols.data();
  int32_t prevRow = -1;
  bool prevDrawn = false;
  for (int32_t y = job.Y1; y <= job.Y2; ++y) {
    const int32_t sy = job.Rows[static_cast<size_t>(y - job.Y1)];
    if (!ZVOperationDrawsRow(op, y)) {
      // The row above no longer holds this picture, so the next row must be converted afresh and
      // not copied.
      prevDrawn = false;
      continue;
    }
    uint8_t* drow = dst.Scanline(y);
    if (!drow) {
      prevDrawn = false;
      continue;
    }
    uint8_t* d = drow + 3 * static_cast<std::ptrdiff_t>(job.X1);
    // Enlarging three times gives source rows 0, 0, 0, 1: the first is converted and the next two
    // are copied. The copy leaves prevRow and prevDrawn as they are, so a run of any length works.
    if (job.SolidBackground && prevDrawn && sy == prevRow) {
      // Same source row over the same plain background: the row above is the answer.
      if (destStable) {
        const uint8_t* up = dst.Scanline(y - 1);
        if (up) std::memmove(d, up + 3 * static_cast<std::ptrdiff_t>(job.X1), static_cast<size_t>(n) * 3);
      } else {
        std::memcpy(d, last.data(), last.size());
      }
      continue;
    }
    const uint8_t* s = src.Scanline(sy);
    if (!s) {
      prevDrawn = false;
      continue;
    }
    if (direct) {
      Convert(c, s, cols, n, reinterpret_cast<TRGB*>(d), false);
    } else {
      Convert(c, s, cols, n, adj.data(), true);
      // Coverage before the row buffers are reused (the alpha bytes of iaRGBA are in `s`).
      if (blending && !constCoverage) {
        if (rgba) {
          for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = cov[s[4 * static_cast<std::ptrdiff_t>(cols[i]) + 3]];
        } else {
          const uint8_t* ar = alpha->Scanline(sy);
          // A missing alpha row counts as opaque, limited only by transparency and opacity.
          for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = ar ? cov[ar[cols[i]]] : cov[255];
        }
      }
      if (mask) {
        Convert(c, s, cols, n, raw.data(), false);
        MaskRow(*mask, sy, cols, n, sel.data());
      }
      // The order matters: the colour map acts on the result of the operation, and the mask comes
      // last, so unselected pixels lose the operation as well as the adjustments.
      if (op != zvlNormal) ZVOperationRow(op, adj.data(), d, adj.data(), n, c.coefs);
      if (!c.colorMap.empty()) MapColours(c, adj.data(), n, mask ? sel.data() : nullptr);
      if (mask)
        for (int32_t i = 0; i < n; ++i)
          if (!sel[static_cast<size_t>(i)]) adj[static_cast<size_t>(i)] = raw[static_cast<size_t>(i)];
      if (!blending) std::memcpy(d, adj.data(), static_cast<size_t>(n) * 3);
      else if (constCoverage) ZVBlendRowConst(d, adj.data(), n, cov[255]);
      else ZVBlendRowCoverage(d, adj.data(), a.data(), n);
    }
    // Taken after blending, because a repeated row must receive the finished pixels.
    if (job.SolidBackground && !destStable) last.assign(d, d + static_cast<std::ptrdiff_t>(n) * 3);
    prevRow = sy;
    prevDrawn = true;
  }
}

}  // namespace

// The alpha channel at the image size in zv8g (a converted copy when it is not).
std::unique_ptr<TZVBitmap> AlphaAtImageSize(TZVBitmap& src, TZVBitmap*& alpha) {
  alpha = src.AlphaChannelOpt();
  if (!alpha) return nullptr;
  // Null with `alpha` set means the channel can be used as it is. DrawRows therefore tests
  // `alpha`, not the returned pointer.
  if (alpha->PixelFormat() == zv8g && alpha->Width() == src.Width() && alpha->Height() == src.Height()) return nullptr;
  // Works on a copy so that the source's own channel keeps its format and size.
  auto grey = std::make_unique<TZVBitmap>(*alpha);
  if (grey->PixelFormat() != zv8g) grey->SetPixelFormat(zv8g);
  auto sized = std::make_unique<TZVBitmap>();
  if (!sized->Allocate(src.Width(), src.Height(), zv8g) || !ZVResample(*grey, *sized, rfNone)) {
    alpha = nullptr;
    return nullptr;
  }
  // `alpha` points into the returned object, so the caller must keep that object as long as it
  // reads the alpha.
  alpha = sized.get();
  return sized;
}

bool AlphaInUse(TZVBitmap& source, bool enableAlpha) {
  if (!enableAlpha) return false;
  if (source.AlphaLocation() == iaRGBA) return true;
  const TZVBitmap* a = source.AlphaChannelOpt();
  // A completely opaque channel counts as no alpha, which lets the cheaper unblended route be
  // taken.
  return a && !a->Full();
}

bool HasAdjustments(TZVBitmap& source) {
  // The pixel format is not considered, so a grey image with contrast set reports true although
  // BuildTables ignores contrast for it.
  return source.BlackValue() != source.WhiteValue() || source.Contrast() != 0 || source.EnableChannelOffset() ||
         !source.ColorMap().empty();
}

void Draw(TDrawJob& job) {
  // Covers the building of tables and buffers too, so a failed allocation draws nothing, and the
  // caller is not told.
  try {
    DrawRows(job);
  } catch (...) {
    // A failed row (storage, conversion) ends the drawing; what is drawn stays.
  }
}

void CopyRows(TZVBitmap& source, TZVBitmap& dest, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t dx,
              int32_t dy) {
  // Needs x2 >= x1 - 1; a smaller x2 would wrap round to a huge size. Columns and rows are not
  // clipped here, so the caller must do it.
  const size_t bytes = static_cast<size_t>(x2 - x1 + 1) * 3;
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* s = source.Scanline(y + dy);
    if (!s) continue;
    uint8_t* d = dest.Scanline(y);
    if (!d) continue;
    // memmove allows the two ranges to overlap when source and destination share a row.
    std::memmove(d + 3 * static_cast<std::ptrdiff_t>(x1), s + 3 * static_cast<std::ptrdiff_t>(x1 + dx), bytes);
  }
}

TRowConverter::TRowConverter(TZVBitmap& source) : fSource(source), fContext(std::make_unique<TConvertContext>()) {
  // The tables are taken once, so later changes to the source's format or palette are not noticed.
  BuildTables(source, *fContext, false);
}

// Defined here because the header only declares TConvertContext, and unique_ptr needs the complete
// type to delete it.
TRowConverter::~TRowConverter() = default;

bool TRowConverter::Convert(int32_t y, const int32_t* cols, int32_t n, TRGB* out) {
  const uint8_t* s = fSource.Scanline(y);
  // On false, `out` is left untouched.
  if (!s || n <= 0) return false;
  // The qualified name is needed because the member function hides the free Convert.
  render_internal::Convert(*fContext, s, cols, n, out, false);
  return true;
}

}  // namespace zelvaro::render_internal

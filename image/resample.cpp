// Resampling: source reading, destination writing, the choice of algorithm per filter and
// format, and the small algorithms (nearest, projections, 1-bit shrink, single-pixel sources).
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_spaces.h"
#include "image/resample_internal.h"

namespace zelvaro {

namespace resample_internal {

// Describes the samples TSourceReader::Row hands out, not the stored ones. zv1g counts as one byte
// because Row expands bits to 0 or 255, and zv8p and zvCIELab count as three because Row turns
// them into colour.
TLayout LayoutOf(TZVPixelFormat f) {
  switch (f) {
    case zv1g:
    case zv8g: return kU8x1;
    case zv16g: return kU16x1;
    case zv32f: return kF32x1;
    case zv48RGB: return kU16x3;
    case zv32RGB:
    case zvCMYK: return kU8x4;
    default: return kU8x3;  // zv24RGB, zv8p, zvCIELab
  }
}

// A layout alone doesn't name one format, so the source decides: kU8x1 from zv1g becomes 24-bit
// grey, and kU8x4 stays zvCMYK or zv32RGB. The results agree with what ZVResampleResultFormat
// gives for the interpolating filters.
TZVPixelFormat FormatOfLayout(TLayout l, TZVPixelFormat source) {
  switch (l) {
    case kU8x1: return source == zv1g ? zv24RGB : zv8g;
    case kU16x1: return zv16g;
    case kF32x1: return zv32f;
    case kU16x3: return zv48RGB;
    case kU8x4: return source == zvCMYK ? zvCMYK : zv32RGB;
    default: return zv24RGB;
  }
}

// fStable is true only for a bitmap that is neither virtual nor located in a file. ThreadsFor
// reads it to decide whether several threads may be used.
TSourceReader::TSourceReader(TZVBitmap& bitmap)
    : fBitmap(bitmap),
      fFormat(bitmap.PixelFormat()),
      fLayout(LayoutOf(bitmap.PixelFormat())),
      fWidth(bitmap.Width()),
      fHeight(bitmap.Height()),
      fStable(!bitmap.IsVirtual() && bitmap.Location() != zvFile) {
  if (fFormat == zv8p) {
    fPalette = bitmap.PaletteEntries();
    // Filled up with black to 256 entries, so that Row can index with any byte value without a
    // check.
    fPalette.resize(256, TRGB{0, 0, 0});
  }
}

// Returns a pointer either into the bitmap's own row or into scratch, so the result must be used
// before scratch is filled again. Null means that the row is unavailable or n is not positive. The
// range x0 .. x0 + n - 1 isn't checked and must lie inside the row.
const uint8_t* TSourceReader::Row(int32_t y, int32_t x0, int32_t n, std::vector<uint8_t>& scratch) {
  const uint8_t* p = fBitmap.Scanline(y);
  if (!p || n <= 0) return nullptr;
  switch (fFormat) {
    case zv1g: {
      scratch.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        int32_t x = x0 + i;
        // The leftmost pixel sits in the top bit. Column 10 is in byte 1 and is shifted down by 7
        // - 2 = 5.
        scratch[static_cast<size_t>(i)] = ((p[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
      }
      return scratch.data();
    }
    case zv8p: {
      scratch.resize(static_cast<size_t>(n) * 3);
      for (int32_t i = 0; i < n; ++i) {
        TRGB c = fPalette[p[x0 + i]];
        std::memcpy(&scratch[3 * static_cast<size_t>(i)], &c, 3);
      }
      return scratch.data();
    }
    case zvCIELab: {
      scratch.resize(static_cast<size_t>(n) * 3);
      CIELabRowToBGR(reinterpret_cast<const TCIELab*>(p) + x0, reinterpret_cast<TRGB*>(scratch.data()), n);
      return scratch.data();
    }
    // The remaining formats already have the layout's form, so no copy is made.
    default: return p + static_cast<std::ptrdiff_t>(x0) * LayoutPixelBytes(fLayout);
  }
}

// row counts from the top of the computed part, and the offsets place that part in the bitmap. A
// row that can't be had is skipped without an error.
void TSink::Write(int32_t row, const void* samples, int32_t n) const {
  uint8_t* d = Bitmap->Scanline(OffsetY + row);
  if (!d || n <= 0) return;
  const TZVPixelFormat f = Bitmap->PixelFormat();
  // The case of a 1-bit source: single grey samples go into a 24-bit destination, so 200 is stored
  // as 200, 200, 200.
  if (Layout == kU8x1 && f == zv24RGB) {
    const auto* s = static_cast<const uint8_t*>(samples);
    uint8_t* o = d + 3 * static_cast<std::ptrdiff_t>(OffsetX);
    for (int32_t i = 0; i < n; ++i) o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = s[i];
    return;
  }
  const int32_t bpp = LayoutPixelBytes(Layout);
  // The samples are copied byte for byte, which requires the bitmap's pixel size to match Layout.
  std::memcpy(d + static_cast<std::ptrdiff_t>(OffsetX) * bpp, samples, static_cast<size_t>(n) * bpp);
}

// An unstable source gets one thread even if the options ask for more. Otherwise a positive
// request wins, capped at 64, and without one the process settings decide, held to 1 .. 64.
int32_t ThreadsFor(const TZVResampleOptions& opt, const TSourceReader& src, int64_t workPixels) {
  if (!src.Stable()) return 1;
  if (opt.Threads > 0) return std::min(opt.Threads, 64);
  return std::clamp(ProcessSettings().ImageProcThreadCount(workPixels), 1, 64);
}

}  // namespace resample_internal

using namespace resample_internal;

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
  // The limit at 0 is 1, whereas the formula below would divide 0 by 0.
  if (x == 0) return 1;
  x *= kPi;
  return std::sin(x) / x;
}

// Restores the source's Access when the call ends.
class TReadAccess {
 public:
  // Keeps a reference, so the bitmap must outlive this object. Copying is deleted because each
  // copy would restore the access again.
  explicit TReadAccess(TZVBitmap& b) : fBitmap(b), fSaved(b.Access()) { b.SetAccess(TZVDataAccess{zvdRead}); }
  ~TReadAccess() { fBitmap.SetAccess(fSaved); }
  TReadAccess(const TReadAccess&) = delete;
  TReadAccess& operator=(const TReadAccess&) = delete;

 private:
  TZVBitmap& fBitmap;
  TZVDataAccess fSaved;
};

// Below 1e15 a double holds whole numbers exactly and fits int64_t. NaN and infinities give false.
bool IsIntegral(double v) { return std::floor(v) == v && std::fabs(v) < 1e15; }

// Nearest source index of destination pixel i: under its left edge (rfNone) or its centre.
std::vector<int32_t> NearestTable(const TZVResampleAxis& a, int32_t imgLen, bool centre) {
  std::vector<int32_t> t(static_cast<size_t>(a.Count));
  // Whole-number mappings use integer division, so no rounding error can shift a pixel at an exact
  // boundary. For 10 source pixels over 4, the left edges give 0, 2, 5, 7 and the centres 1, 3, 6,
  // 8.
  const bool exact = IsIntegral(a.SrcStart) && IsIntegral(a.SrcLen) && a.SrcLen > 0;
  const auto start = static_cast<int64_t>(a.SrcStart), len = static_cast<int64_t>(a.SrcLen);
  const double r = a.SrcLen / a.DstLen;
  for (int32_t k = 0; k < a.Count; ++k) {
    const int64_t i = int64_t{a.First} + k;
    int64_t v;
    if (exact) {
      int64_t num = centre ? (2 * i + 1) * len : i * len;
      int64_t den = centre ? 2 * int64_t{a.DstLen} : a.DstLen;
      v = start + (num >= 0 ? num / den : -((-num + den - 1) / den));
    } else {
      double u = a.SrcStart + (centre ? (static_cast<double>(i) + 0.5) : static_cast<double>(i)) * r;
      // Clamped while still a double, because casting a value outside the int64_t range is
      // undefined. The final clamp then brings -1 and imgLen into the image.
      v = static_cast<int64_t>(std::floor(std::clamp(u, -1.0, static_cast<double>(imgLen))));
    }
    t[static_cast<size_t>(k)] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, imgLen - 1));
  }
  return t;
}

// Nearest neighbour in any format: pixels (bits for zv1g) are copied unchanged.
bool NearestResample(TZVBitmap& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, bool centre,
                     TZVBitmap& dest, int32_t ox, int32_t oy) {
  // Both tables are built before the loops, so each pixel costs one lookup and all rows share the
  // same columns.
  const auto xt = NearestTable(ax, src.Width(), centre);
  const auto yt = NearestTable(ay, src.Height(), centre);
  const TZVPixelFormat f = src.PixelFormat();
  // One pixel size serves both bitmaps, which holds because ZVResampleResultFormat returns the
  // source's format for the filters that come here.
  const int32_t bpp = PixelFormatBytesPerPixel(f);
  std::vector<uint8_t> row;
  for (int32_t j = 0; j < ay.Count; ++j) {
    const uint8_t* s = src.Scanline(yt[static_cast<size_t>(j)]);
    if (!s) continue;
    uint8_t* d = dest.Scanline(oy + j);
    if (!d) continue;
    if (f == zv1g) {
      for (int32_t i = 0; i < ax.Count; ++i) {
        int32_t sx = xt[static_cast<size_t>(i)], dx = ox + i;
        uint8_t bit = static_cast<uint8_t>(0x80 >> (dx & 7));
        // Single bits are set or cleared because the part may start or end inside a byte, whose
        // other bits belong to pixels that must be kept.
        if ((s[sx >> 3] >> (7 - (sx & 7))) & 1) d[dx >> 3] |= bit;
        else d[dx >> 3] &= static_cast<uint8_t>(~bit);
      }
      continue;
    }
    uint8_t* o = d + static_cast<std::ptrdiff_t>(ox) * bpp;
    switch (bpp) {
      case 1:
        for (int32_t i = 0; i < ax.Count; ++i) o[i] = s[xt[static_cast<size_t>(i)]];
        break;
      case 3:
        for (int32_t i = 0; i < ax.Count; ++i) std::memcpy(o + 3 * i, s + 3 * xt[static_cast<size_t>(i)], 3);
        break;
      default:
        for (int32_t i = 0; i < ax.Count; ++i)
          std::memcpy(o + static_cast<std::ptrdiff_t>(bpp) * i,
                      s + static_cast<std::ptrdiff_t>(bpp) * xt[static_cast<size_t>(i)], static_cast<size_t>(bpp));
        break;
    }
  }
  return true;
}

// Row y of any format as 8-bit colour, columns x0 .. x0 + n - 1.
bool ReadRowBGR(TZVBitmap& src, int32_t y, int32_t x0, int32_t n, std::vector<TRGB>& out) {
  const uint8_t* p = src.Scanline(y);
  if (!p) return false;
  out.resize(static_cast<size_t>(n));
  const TZVPixelFormat f = src.PixelFormat();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = x0 + i;
    TRGB c{0, 0, 0};
    switch (f) {
      case zv1g: {
        uint8_t v = ((p[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        c = TRGB{v, v, v};
        break;
      }
      case zv8p: {
        const TRGB* pal = src.PaletteBuffer();
        // An index past the end of the palette leaves the pixel black.
        if (pal && p[x] < src.PaletteLength()) c = pal[p[x]];
        break;
      }
      case zv8g: c = TRGB{p[x], p[x], p[x]}; break;
      case zv16g: {
        // Takes the high byte of the little-endian sample: 0xABCD becomes 0xAB.
        uint8_t v = p[2 * x + 1];
        c = TRGB{v, v, v};
        break;
      }
      case zv24RGB: std::memcpy(&c, p + 3 * static_cast<std::ptrdiff_t>(x), 3); break;
      case zv32f: {
        float v;
        std::memcpy(&v, p + 4 * static_cast<std::ptrdiff_t>(x), 4);
        auto g = static_cast<uint8_t>(ZVFloatToChannel(v, 255, 255));
        c = TRGB{g, g, g};
        break;
      }
      case zv48RGB: {
        const uint8_t* q = p + 6 * static_cast<std::ptrdiff_t>(x);
        // The high bytes of the three 16-bit channels, picked in reverse because zv48RGB stores
        // red first and TRGB blue first.
        c = TRGB{q[5], q[3], q[1]};
        break;
      }
      case zv32RGB: std::memcpy(&c, p + 4 * static_cast<std::ptrdiff_t>(x), 3); break;
      default: break;
    }
    out[static_cast<size_t>(i)] = c;
  }
  // The loop left these two formats black. They are converted here as a whole run, which
  // overwrites every entry of out.
  if (f == zvCMYK) CMYKRowToBGR(reinterpret_cast<const TCMYK*>(p) + x0, out.data(), n);
  if (f == zvCIELab) CIELabRowToBGR(reinterpret_cast<const TCIELab*>(p) + x0, out.data(), n);
  return true;
}

// The covered source range of each destination pixel of a projection: from Trunc(u(i)) to
// Trunc(u(i + 1)) inclusive, u the left-edge mapping, clamped to the image. (The last pixel
// reaches the last source row and column.)
void ProjectionRanges(const TZVResampleAxis& a, int32_t imgLen, std::vector<int32_t>& lo, std::vector<int32_t>& hi) {
  lo.resize(static_cast<size_t>(a.Count));
  hi.resize(static_cast<size_t>(a.Count));
  // For 10 source pixels over 4, r is 2.5 and the ranges are 0..2, 2..5, 5..7 and 7..9, the last
  // one clamped from 10. Neighbours share a pixel, so a thin line on a boundary shows up in both.
  const double r = a.SrcLen / a.DstLen;
  for (int32_t k = 0; k < a.Count; ++k) {
    const double i = static_cast<double>(a.First) + k;
    int32_t l = TruncIndex(a.SrcStart + r * i, 0, imgLen - 1);
    int32_t h = TruncIndex(a.SrcStart + r * (i + 1), 0, imgLen - 1);
    lo[static_cast<size_t>(k)] = l;
    hi[static_cast<size_t>(k)] = std::max(l, h);
  }
}

// Prefix counts of the pixels of row `y` that satisfy the projection's test (dark for BW,
// bright for WB): cnt[x + 1 - x0] - cnt[x' - x0] counts columns x' .. x.
void ProjectionRowCounts(TZVBitmap& src, int32_t y, int32_t x0, int32_t n, bool bw, std::vector<TRGB>& rgb,
                         std::vector<int32_t>& cnt) {
  // All counts start at zero, so a row that can't be read ends up with no hits.
  cnt.assign(static_cast<size_t>(n) + 1, 0);
  if (src.PixelFormat() == zv1g) {
    const uint8_t* p = src.Scanline(y);
    if (!p) return;
    for (int32_t i = 0; i < n; ++i) {
      int32_t x = x0 + i;
      bool white = (p[x >> 3] >> (7 - (x & 7))) & 1;
      cnt[static_cast<size_t>(i) + 1] = cnt[static_cast<size_t>(i)] + ((bw ? !white : white) ? 1 : 0);
    }
    return;
  }
  if (!ReadRowBGR(src, y, x0, n, rgb)) return;
  for (int32_t i = 0; i < n; ++i) {
    const TRGB c = rgb[static_cast<size_t>(i)];
    // All three channels must pass, and both tests are strict. Grey 128 is neither dark nor
    // bright, and so is a pure blue of 200.
    bool hit = bw ? (c.r < 128 && c.g < 128 && c.b < 128) : (c.r > 128 && c.g > 128 && c.b > 128);
    cnt[static_cast<size_t>(i) + 1] = cnt[static_cast<size_t>(i)] + (hit ? 1 : 0);
  }
}

// rfProjectBW / rfProjectWB into a zv1g destination.
bool ProjectResample(TZVBitmap& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, bool bw, TZVBitmap& dest,
                     int32_t ox, int32_t oy) {
  std::vector<int32_t> xlo, xhi, ylo, yhi;
  ProjectionRanges(ax, src.Width(), xlo, xhi);
  ProjectionRanges(ay, src.Height(), ylo, yhi);
  // The ranges rise with the pixel index, so the first low and the last high bound all columns
  // needed. Both axes must have a Count of at least 1.
  const int32_t x0 = xlo.front(), x1 = xhi.back();
  const int32_t n = x1 - x0 + 1;
  std::vector<uint8_t> hit(static_cast<size_t>(ax.Count));
  std::vector<int32_t> cnt;
  std::vector<TRGB> rgb;
  // Rows are visited in increasing order; a source row shared by two destination rows (the
  // ranges overlap by one) is counted again, which is cheap next to keeping several rows.
  for (int32_t j = 0; j < ay.Count; ++j) {
    // Cleared for each destination row, then collected over all of its source rows; one hit
    // anywhere in the covered block is enough.
    std::fill(hit.begin(), hit.end(), 0);
    for (int32_t y = ylo[static_cast<size_t>(j)]; y <= yhi[static_cast<size_t>(j)]; ++y) {
      ProjectionRowCounts(src, y, x0, n, bw, rgb, cnt);
      for (int32_t i = 0; i < ax.Count; ++i) {
        int32_t a = xlo[static_cast<size_t>(i)] - x0, b = xhi[static_cast<size_t>(i)] - x0 + 1;
        // The difference of two prefix counts tells whether the range holds a hit without scanning
        // it, however wide it is. With cnt = 0, 0, 1, 1, 2, columns 1..3 give cnt[4] - cnt[1] = 2.
        if (cnt[static_cast<size_t>(b)] - cnt[static_cast<size_t>(a)] > 0) hit[static_cast<size_t>(i)] = 1;
      }
    }
    uint8_t* d = dest.Scanline(oy + j);
    if (!d) continue;
    for (int32_t i = 0; i < ax.Count; ++i) {
      // BW starts white and a dark pixel makes it black; WB starts black and a bright one makes it white.
      bool white = bw ? !hit[static_cast<size_t>(i)] : hit[static_cast<size_t>(i)] != 0;
      int32_t dx = ox + i;
      uint8_t bit = static_cast<uint8_t>(0x80 >> (dx & 7));
      if (white) d[dx >> 3] |= bit;
      else d[dx >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
  return true;
}

// Fills the computed part with the single pixel of a 1 x 1 source.
bool FillSingle(TZVBitmap& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, TZVBitmap& dest, int32_t ox,
                int32_t oy) {
  // Reading through TSourceReader converts the pixel into the layout that the sink expects, so
  // palette, Lab and 1-bit sources need no case of their own.
  TSourceReader reader(src);
  std::vector<uint8_t> scratch;
  const uint8_t* p = reader.Row(0, 0, 1, scratch);
  if (!p) return false;
  const TLayout l = reader.Layout();
  const int32_t bpp = LayoutPixelBytes(l);
  // One row is filled with the pixel and then written Count times.
  std::vector<uint8_t> row(static_cast<size_t>(ax.Count) * bpp);
  for (int32_t i = 0; i < ax.Count; ++i) std::memcpy(&row[static_cast<size_t>(i) * bpp], p, static_cast<size_t>(bpp));
  TSink sink{&dest, ox, oy, l};
  for (int32_t j = 0; j < ay.Count; ++j) sink.Write(j, row.data(), ax.Count);
  return true;
}

// The computed part First .. First + Count - 1 must lie within DstLen: First = 90 with Count = 20
// fails for DstLen = 100. The sum is taken in 64 bits so it can't overflow, and NaN in SrcLen
// fails the comparison with 0.
bool ValidAxis(const TZVResampleAxis& a) {
  return a.DstLen > 0 && a.Count > 0 && a.First >= 0 && int64_t{a.First} + a.Count <= a.DstLen && a.SrcLen > 0 &&
         std::isfinite(a.SrcLen) && std::isfinite(a.SrcStart);
}

// The filter that really runs for a layout (bilinear and bicubic only where the area resampler
// exists; DefaultResampleFilter elsewhere).
TResampleFilter EffectiveFilter(TResampleFilter filter, TZVPixelFormat f) {
  if (filter == rfBilinear || filter == rfBicubic) {
    // Of the formats in LayoutOf, this leaves out zv32f and zvCMYK, which fall back to the
    // configured default.
    bool area = f == zv8g || f == zv16g || f == zv24RGB || f == zv32RGB || f == zv48RGB || f == zv8p ||
                f == zvCIELab || f == zv1g;
    if (area) return filter;
    TResampleFilter d = ProcessSettings().DefaultResampleFilter();
    // The default may itself be bilinear or bicubic, which would lead back to the unsupported
    // case. Those, rfNone and values outside the enumeration become rfFastLinear.
    if (d == rfBilinear || d == rfBicubic || d == rfNone || d < 0 || d > rfWICCubicHQ) d = rfFastLinear;
    return d;
  }
  if (filter < rfNone || filter > rfWICCubicHQ) return rfFastLinear;
  return filter;
}

// Runs the algorithm into `dest` (allocated in the result format, holding the computed part at
// (ox, oy)).
bool Run(TZVBitmap& source, const TZVResampleAxis& ax, const TZVResampleAxis& ay, TZVBitmap& dest, int32_t ox,
         int32_t oy, TResampleFilter filter, const TZVResampleOptions& opt) {
  const TZVPixelFormat f = source.PixelFormat();
  filter = EffectiveFilter(filter, f);
  // The nearest and projection filters branch off before a reader exists, since they work on the
  // source's own pixels and write the source format or zv1g. The algorithms further down take
  // converted samples and a sink with the same layout.
  if (filter == rfNone) return NearestResample(source, ax, ay, false, dest, ox, oy);
  if (filter == rfWICNearestNeighbor) return NearestResample(source, ax, ay, true, dest, ox, oy);
  if (filter == rfProjectBW || filter == rfProjectWB)
    return ProjectResample(source, ax, ay, filter == rfProjectBW, dest, ox, oy);
  if (source.Width() == 1 && source.Height() == 1) return FillSingle(source, ax, ay, dest, ox, oy);
  TSourceReader reader(source);
  TSink sink{&dest, ox, oy, reader.Layout()};
  switch (filter) {
    case rfFastLinear: return FastLinearResample(reader, ax, ay, sink);
    case rfBilinear:
    case rfBicubic: return AreaResample(reader, ax, ay, filter == rfBicubic, opt, sink);
    default: return KernelResample(reader, ax, ay, filter, opt, sink);
  }
}

}  // namespace

// Callers allocate the destination with this before Run writes to it, so a change here has to be
// matched by the algorithms.
TZVPixelFormat ZVResampleResultFormat(TZVPixelFormat source, TResampleFilter filter) {
  if (filter == rfNone || filter == rfWICNearestNeighbor) return source;
  if (filter == rfProjectBW || filter == rfProjectWB) return zv1g;
  // Interpolation yields values between the source's, which one bit or a palette index can't hold.
  // Lab is already read as 24-bit colour.
  if (source == zv1g || source == zv8p || source == zvCIELab) return zv24RGB;
  return source;
}

// The scale comes from the full size of dest, and destRect just limits which pixels are computed.
// With a 100-wide source and a 200-wide dest, a rectangle at Left 50 of width 20 covers source
// columns 25 to 34.
bool ZVResample(TZVBitmap& source, TZVBitmap& dest, TResampleFilter filter, const TRect* destRect,
                const TZVResampleOptions& options) {
  if (&source == &dest || source.IsEmpty() || source.PixelFormat() == zvNull) return false;
  // Read before a possible Allocate, because the destination's current size is the requested size.
  const int32_t dw = dest.Width(), dh = dest.Height();
  if (dw <= 0 || dh <= 0) return false;
  TRect r{0, 0, dw, dh};
  if (destRect) r = IntersectRect(r, *destRect);
  if (r.IsEmpty()) return false;
  TReadAccess access(source);
  const TZVPixelFormat rf = ZVResampleResultFormat(source.PixelFormat(), filter);
  // A destination already in the result format is kept, so its pixels outside destRect stay as
  // they are.
  if (dest.PixelFormat() != rf || dest.IsEmpty()) {
    if (!dest.Allocate(dw, dh, rf)) return false;
  }
  TZVResampleAxis ax{0, static_cast<double>(source.Width()), dw, r.Left, r.Width()};
  TZVResampleAxis ay{0, static_cast<double>(source.Height()), dh, r.Top, r.Height()};
  bool ok = false;
  try {
    ok = Run(source, ax, ay, dest, r.Left, r.Top, filter, options);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (ok) dest.Changed();
  return ok;
}

// Here dest is allocated to hold just the computed part, Count by Count pixels from (0, 0),
// whereas ZVResample writes into place. The axes may start at fractional source positions. After a
// false result dest may already have been reallocated.
bool ZVResampleMapped(TZVBitmap& source, const TZVResampleAxis& x, const TZVResampleAxis& y, TZVBitmap& dest,
                      TResampleFilter filter, const TZVResampleOptions& options) {
  if (&source == &dest || source.IsEmpty() || source.PixelFormat() == zvNull) return false;
  if (!ValidAxis(x) || !ValidAxis(y)) return false;
  TReadAccess access(source);
  if (!dest.Allocate(x.Count, y.Count, ZVResampleResultFormat(source.PixelFormat(), filter))) return false;
  bool ok = false;
  try {
    ok = Run(source, x, y, dest, 0, 0, filter, options);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  return ok;
}

// Averages the white pixels of a block into a grey level. Unlike ZVResampleMapped it lets
// std::bad_alloc through, which StretchRectTo catches.
bool ZVShrink1Bit(TZVBitmap& source, const TZVResampleAxis& x, const TZVResampleAxis& y, TZVBitmap& dest) {
  if (source.PixelFormat() != zv1g || source.IsEmpty() || !ValidAxis(x) || !ValidAxis(y)) return false;
  TReadAccess access(source);
  if (!dest.Allocate(x.Count, y.Count, zv24RGB)) return false;
  const int32_t w = source.Width(), h = source.Height();
  // Destination pixel (j, l) covers rows Trunc(gy*j - gy/2) .. Trunc(Trunc(gy)/2 + gy*j) and
  // columns Trunc(gx*l - gx/2) .. Trunc(gx/2 + gx*l) of the mapping, clamped to the source.
  auto ranges = [](const TZVResampleAxis& a, int32_t len, bool truncHalf, std::vector<int32_t>& lo,
                   std::vector<int32_t>& hi) {
    // For 8 source columns over 2, g is 4: pixel 0 covers columns 0..2 (clamped from -2) and pixel
    // 1 covers 2..6.
    const double g = a.SrcLen / a.DstLen;
    // Rows use the truncated form, which can end a block one earlier. With g = 2.8, pixel 1 ends
    // at 3 for rows (2.8 + 1) and at 4 for columns (2.8 + 1.4).
    const double half = truncHalf ? std::trunc(g) / 2 : g / 2;
    lo.resize(static_cast<size_t>(a.Count));
    hi.resize(static_cast<size_t>(a.Count));
    for (int32_t k = 0; k < a.Count; ++k) {
      const double i = static_cast<double>(a.First) + k;
      int32_t l = TruncIndex(a.SrcStart + g * i - g / 2, 0, len - 1);
      int32_t u = TruncIndex(a.SrcStart + half + g * i, 0, len - 1);
      lo[static_cast<size_t>(k)] = l;
      // Keeps at least one pixel in each range, so the division by counted below can't be by zero.
      hi[static_cast<size_t>(k)] = std::max(l, u);
    }
  };
  std::vector<int32_t> xlo, xhi, ylo, yhi;
  ranges(x, w, false, xlo, xhi);
  ranges(y, h, true, ylo, yhi);
  const int32_t c0 = xlo.front(), n = xhi.back() - c0 + 1;
  // prefix[0] stays 0 throughout; each row rewrites the entries after it, so no clearing is needed
  // between rows.
  std::vector<int32_t> prefix(static_cast<size_t>(n) + 1), whites(static_cast<size_t>(x.Count));
  std::vector<uint8_t> out(static_cast<size_t>(x.Count) * 3);
  for (int32_t j = 0; j < y.Count; ++j) {
    std::fill(whites.begin(), whites.end(), 0);
    const int32_t r0 = ylo[static_cast<size_t>(j)], r1 = yhi[static_cast<size_t>(j)];
    for (int32_t r = r0; r <= r1; ++r) {
      const uint8_t* p = source.Scanline(r);
      if (!p) continue;
      for (int32_t i = 0; i < n; ++i) {
        int32_t c = c0 + i;
        prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] + ((p[c >> 3] >> (7 - (c & 7))) & 1);
      }
      for (int32_t l = 0; l < x.Count; ++l)
        whites[static_cast<size_t>(l)] += prefix[static_cast<size_t>(xhi[static_cast<size_t>(l)] - c0 + 1)] -
                                         prefix[static_cast<size_t>(xlo[static_cast<size_t>(l)] - c0)];
    }
    const int64_t rows = r1 - r0 + 1;
    for (int32_t l = 0; l < x.Count; ++l) {
      const int64_t counted = rows * (xhi[static_cast<size_t>(l)] - xlo[static_cast<size_t>(l)] + 1);
      // The product is formed in 64 bits and the quotient is rounded down. A block of 5 x 5 with
      // 10 white pixels gives 2550 / 25 = 102.
      auto g = static_cast<uint8_t>(255 * int64_t{whites[static_cast<size_t>(l)]} / counted);
      out[3 * static_cast<size_t>(l)] = out[3 * static_cast<size_t>(l) + 1] = out[3 * static_cast<size_t>(l) + 2] = g;
    }
    if (uint8_t* d = dest.Scanline(j)) std::memcpy(d, out.data(), out.size());
  }
  return true;
}

bool ZVResampleHook(TZVBitmap& source, TZVBitmap& dest, TResampleFilter filter) {
  return ZVResample(source, dest, filter);
}

// The result is dropped, so what counts is that ZVConversionHooks has been called. StretchRectTo
// does this before it touches the source's access.
void ZVInstallResampling() { (void)ZVConversionHooks(); }

// The distance beyond which ZVFilterKernel is 0 for the filter. A kernel made wider needs a larger
// value here, or its outer weights would fall outside the stated support.
double ZVFilterSupport(TResampleFilter filter) {
  switch (filter) {
    case rfBell: return 1.5;
    case rfBSpline:
    case rfMitchell: return 2;
    case rfLanczos3: return 3;
    case rfWICCubic:
    case rfWICCubicHQ: return 2;
    case rfWICFant: return 0.5;
    default: return 1;
  }
}

// Weight of a sample at distance x, in units of the filter's own scale. Each kernel drops to 0
// outside its support, and the weights aren't normalised here.
double ZVFilterKernel(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle:
    case rfLinear:
    case rfWICLinear: return a < 1 ? 1 - a : 0;
    case rfHermite: return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    case rfBell:
      // The two pieces meet at 0.5, where both give 0.5.
      if (a < 0.5) return 0.75 - x * x;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0;
    case rfBSpline:
      // The centre weight is 2/3 and the weight at distance 1 is 1/6 from both pieces, so this
      // filter softens the image even without a change of size.
      if (a < 1) return a * a * a / 2 - x * x + 2.0 / 3;
      if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
      return 0;
    // The second factor is the window that fades the sinc out to 0 at a distance of 3.
    case rfLanczos3: return a < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case rfMitchell:
      // Both pieces give 1/18 at distance 1, so the curve has no jump there. The centre weight is
      // 8/9.
      if (a < 1) return (7 * a * a * a - 12 * x * x + 16.0 / 3) / 6;
      if (a < 2) return (-(7.0 / 3) * a * a * a + 12 * x * x - 20 * a + 32.0 / 3) / 6;
      return 0;
    case rfNearest:
    // The interval is open at one end so that a position exactly halfway between two samples picks
    // one of them, not both or none.
    case rfWICFant: return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case rfWICCubic:
    case rfWICCubicHQ:
      // Cubic convolution with a = -0.5 (Catmull-Rom).
      if (a < 1) return (1.5 * a - 2.5) * a * a + 1;
      // The outer piece goes negative, which sharpens edges. Halfway between samples the weights
      // are -0.0625, 0.5625, 0.5625, -0.0625, which add up to 1.
      if (a < 2) return ((-0.5 * a + 2.5) * a - 4) * a + 2;
      return 0;
    // Filters without a case of their own get the triangle, which fits the default support of 1.
    default: return a < 1 ? 1 - a : 0;
  }
}

// A steeper cubic than the one in ZVFilterKernel: halfway between samples the weights are -0.125,
// 0.625, 0.625, -0.125. They still add up to 1, and both pieces reach 0 at distance 1.
double ZVAreaCubicKernel(double d) {
  d = std::fabs(d);
  if (d < 1) return d * d * d - 2 * d * d + 1;
  if (d < 2) return -d * d * d + 5 * d * d - 8 * d + 4;
  return 0;
}

}  // namespace zelvaro

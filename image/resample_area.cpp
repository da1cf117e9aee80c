// The area/interpolation resampler of rfBilinear and rfBicubic.
//
// Each axis is cut into segments at every source and every destination pixel boundary. A
// segment lies in one source pixel and one destination pixel and adds its area times a sample
// value to that destination pixel; along an enlarged axis the value is interpolated (linear or
// cubic convolution with a = -1) at the segment's far end. Destination pixels are the sums
// divided by the pixel area.
//
// The work is separable: every needed source row is first evaluated at the x-segments (kept in
// a small cache of rows), then the y-segments combine those rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "image/resample_internal.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ZV_AREA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZV_AREA_CLONES
#endif

namespace zelvaro::resample_internal {

namespace {

// Round half to even of |v| < 2^51 in the default rounding mode, without a library call.
inline double RoundEven(double v) {
  constexpr double kMagic = 6755399441055744.0;  // 2^52 + 2^51
  return (v + kMagic) - kMagic;
}

// tmp[e] := clamp(h0 w0 + h1 w1 + h2 w2 + h3 w3, 0, max) * len[e].
ZV_AREA_CLONES void Cubic4(const double* h0, const double* h1, const double* h2, const double* h3, double w0,
                           double w1, double w2, double w3, double max, const double* len, double* tmp, size_t n) {
  for (size_t e = 0; e < n; ++e) {
    double v = h0[e] * w0 + h1[e] * w1 + h2[e] * w2 + h3[e] * w3;
    v = v < 0.0 ? 0.0 : v;
    v = v > max ? max : v;
    tmp[e] = v * len[e];
  }
}

ZV_AREA_CLONES void Linear2(const double* h1, const double* h2, double w1, double w2, const double* len, double* tmp,
                            size_t n) {
  for (size_t e = 0; e < n; ++e) tmp[e] = (w1 * h1[e] + w2 * h2[e]) * len[e];
}

ZV_AREA_CLONES void Scale(const double* h, const double* len, double* tmp, size_t n) {
  for (size_t e = 0; e < n; ++e) tmp[e] = h[e] * len[e];
}

ZV_AREA_CLONES void Accumulate(double* sums, const double* tmp, double yl, size_t n) {
  for (size_t e = 0; e < n; ++e) sums[e] += yl * tmp[e];
}

// out[e] := clamp(Round(sums[e] * factor), 0, max), and the sums reset.
template <class T>
ZV_AREA_CLONES void Finish(double* sums, double factor, double max, T* out, size_t n) {
  for (size_t e = 0; e < n; ++e) {
    double v = RoundEven(sums[e] * factor);
    v = v < 0.0 ? 0.0 : v;
    v = v > max ? max : v;
    out[e] = static_cast<T>(static_cast<int32_t>(v));
    sums[e] = 0;
  }
}

struct Segments {
  bool interpolated = false;
  // Per segment: destination index (relative to First), length, end fraction.
  std::vector<int32_t> dst;
  std::vector<double> len, f;
  // Sample indices i - 1, i, i + 1, i + 2 with the edge rule, and the four cubic weights (or the
  // two linear ones in w[1], w[2]).
  std::vector<std::array<int32_t, 4>> idx;
  std::vector<std::array<double, 4>> w;
  int32_t lo = 0, hi = -1;
  double ratio = 1;
};

// Walks one axis from the first computed destination pixel to the last. A source boundary comes
// first unless the destination boundary lies no more than 0.0001 beyond it; the walk never moves
// past the last source pixel.
Segments Walk(const TZVResampleAxis& a, int32_t imgLen, bool cubic) {
  Segments s;
  const double r = a.SrcLen / a.DstLen;
  s.ratio = r;
  s.interpolated = r < 1;
  const int64_t end = int64_t{a.First} + a.Count;
  int64_t d = a.First;
  double pos = a.SrcStart + static_cast<double>(d) * r;
  int32_t i = TruncIndex(std::floor(pos), 0, imgLen - 1);
  const int32_t last = imgLen - 1;
  auto push = [&](int32_t src, double len, double f) {
    s.dst.push_back(static_cast<int32_t>(d - a.First));
    s.len.push_back(len);
    s.f.push_back(f);
    const int32_t im1 = src == 0 ? 0 : src - 1;
    const int32_t ip1 = src >= last ? last : src + 1;
    const int32_t ip2 = src + 1 >= last ? ip1 : src + 2;
    s.idx.push_back({im1, src, ip1, ip2});
    std::array<double, 4> w{};
    if (cubic) {
      w = {ZVAreaCubicKernel(f + 1), ZVAreaCubicKernel(f), ZVAreaCubicKernel(1 - f), ZVAreaCubicKernel(2 - f)};
    } else {
      w = {0, 1 - f, f, 0};
    }
    s.w.push_back(w);
  };
  while (d < end) {
    const double db = a.SrcStart + static_cast<double>(d + 1) * r;
    const double sb = static_cast<double>(i) + 1;
    if (db > sb + 0.0001 && i < last) {
      // A destination boundary on (or just past) the source boundary already ended the pixel:
      // no empty or negative segment.
      if (sb > pos) push(i, sb - pos, 1.0);
      pos = std::max(pos, sb);
      ++i;
    } else {
      push(i, db - pos, std::clamp(db - i, 0.0, 1.0));
      pos = db;
      ++d;
    }
  }
  const bool interp = s.interpolated;
  s.lo = imgLen;
  s.hi = -1;
  for (const auto& x : s.idx) {
    s.lo = std::min(s.lo, interp ? (cubic ? x[0] : x[1]) : x[1]);
    s.hi = std::max(s.hi, interp ? (cubic ? x[3] : x[2]) : x[1]);
  }
  return s;
}

template <class T>
constexpr double MaxOf() {
  return std::is_same_v<T, uint8_t> ? 255.0 : 65535.0;
}

template <class T>
inline double ClampV(double v) {
  return v < 0 ? 0 : (v > MaxOf<T>() ? MaxOf<T>() : v);
}

// The row values of a source row at the x-segments.
ZV_AREA_CLONES void Gather1(const double* row, const int32_t* off, double* out, size_t n) {
  for (size_t e = 0; e < n; ++e) out[e] = row[off[e]];
}

ZV_AREA_CLONES void Gather2(const double* row, const std::array<std::vector<int32_t>, 4>& off,
                            const std::array<std::vector<double>, 4>& w, double* out, size_t n) {
  const int32_t *o0 = off[0].data(), *o1 = off[1].data();
  const double *w0 = w[0].data(), *w1 = w[1].data();
  for (size_t e = 0; e < n; ++e) out[e] = w0[e] * row[o0[e]] + w1[e] * row[o1[e]];
}

// Cubic convolution at the segments' ends, clamped, optionally rounded.
ZV_AREA_CLONES void Gather4(const double* row, const std::array<std::vector<int32_t>, 4>& off,
                            const std::array<std::vector<double>, 4>& w, double max, bool round, double* out,
                            size_t n) {
  const int32_t *o0 = off[0].data(), *o1 = off[1].data(), *o2 = off[2].data(), *o3 = off[3].data();
  const double *w0 = w[0].data(), *w1 = w[1].data(), *w2 = w[2].data(), *w3 = w[3].data();
  for (size_t e = 0; e < n; ++e) {
    double v = row[o0[e]] * w0[e] + row[o1[e]] * w1[e] + row[o2[e]] * w2[e] + row[o3[e]] * w3[e];
    v = v < 0.0 ? 0.0 : v;
    out[e] = v > max ? max : v;
  }
  if (round)
    for (size_t e = 0; e < n; ++e) out[e] = RoundEven(out[e]);
}

// A destination row made of one segment row (an enlarged axis): the value at each segment,
// weighted and divided by the pixel area exactly as the summing path does, straight to the
// output. `mode`: 1 one row, 2 linear, 4 cubic.
template <class T, int Mode>
ZV_AREA_CLONES void SingleRowMode(const double* __restrict h0, const double* __restrict h1,
                                  const double* __restrict h2, const double* __restrict h3, double w0, double w1,
                                  double w2, double w3, double max, const double* __restrict len, double yl,
                                  double factor, T* __restrict out, size_t n) {
  for (size_t e = 0; e < n; ++e) {
    double v;
    if constexpr (Mode == 4) {
      v = h0[e] * w0 + h1[e] * w1 + h2[e] * w2 + h3[e] * w3;
      v = v < 0.0 ? 0.0 : v;
      v = v > max ? max : v;
    } else if constexpr (Mode == 2) {
      v = w1 * h1[e] + w2 * h2[e];
    } else {
      v = h1[e];
    }
    double r = RoundEven((yl * (v * len[e])) * factor);
    r = r < 0.0 ? 0.0 : r;
    r = r > max ? max : r;
    out[e] = static_cast<T>(static_cast<int32_t>(r));
  }
}

template <class T>
void SingleRow(int mode, const double* h0, const double* h1, const double* h2, const double* h3, const double* w,
               double max, const double* len, double yl, double factor, T* out, size_t n) {
  if (mode == 4) SingleRowMode<T, 4>(h0, h1, h2, h3, w[0], w[1], w[2], w[3], max, len, yl, factor, out, n);
  else if (mode == 2) SingleRowMode<T, 2>(h0, h1, h2, h3, w[0], w[1], w[2], w[3], max, len, yl, factor, out, n);
  else SingleRowMode<T, 1>(h0, h1, h2, h3, w[0], w[1], w[2], w[3], max, len, yl, factor, out, n);
}

template <class T, int C>
class RowCache {
 public:
  RowCache(TSourceReader& src, const Segments& sx, bool cubic, bool roundValues)
      : fSrc(src), fSx(sx), fCubic(cubic), fRound(roundValues), fElems(sx.dst.size() * C) {
    for (auto& s : fSlots) s.row = -1;
    // Per element: the sample offsets of the (up to) four taps and their weights.
    const int taps = sx.interpolated ? (cubic ? 4 : 2) : 1;
    for (int t = 0; t < taps; ++t) {
      fOff[t].resize(fElems);
      fW[t].resize(fElems);
    }
    for (size_t k = 0; k < sx.dst.size(); ++k)
      for (int c = 0; c < C; ++c) {
        const size_t e = k * C + static_cast<size_t>(c);
        for (int t = 0; t < taps; ++t) {
          const int slot = taps == 4 ? t : taps == 2 ? t + 1 : 1;
          fOff[t][e] = (sx.idx[k][static_cast<size_t>(slot)] - sx.lo) * C + c;
          fW[t][e] = sx.w[k][static_cast<size_t>(slot)];
        }
      }
  }

  const double* Get(int32_t row) {
    for (auto& s : fSlots)
      if (s.row == row) {
        s.used = ++fClock;
        return s.values.data();
      }
    Slot* victim = &fSlots[0];
    for (auto& s : fSlots)
      if (s.used < victim->used) victim = &s;
    victim->row = row;
    victim->used = ++fClock;
    victim->values.resize(fElems);
    Fill(row, victim->values.data());
    return victim->values.data();
  }

 private:
  struct Slot {
    int32_t row = -1;
    uint64_t used = 0;
    std::vector<double> values;
  };

  void Fill(int32_t row, double* out) {
    const int32_t n = fSx.hi - fSx.lo + 1;
    const auto* p = reinterpret_cast<const T*>(fSrc.Row(row, fSx.lo, n, fScratch));
    if (!p) {
      std::fill(out, out + fElems, 0.0);
      return;
    }
    fRow.resize(static_cast<size_t>(n) * C);
    for (size_t e = 0; e < fRow.size(); ++e) fRow[e] = p[e];
    if (!fSx.interpolated) Gather1(fRow.data(), fOff[0].data(), out, fElems);
    else if (fCubic) Gather4(fRow.data(), fOff, fW, MaxOf<T>(), fRound, out, fElems);
    else Gather2(fRow.data(), fOff, fW, out, fElems);
  }

  TSourceReader& fSrc;
  const Segments& fSx;
  bool fCubic, fRound;
  size_t fElems;
  std::array<Slot, 4> fSlots;
  std::array<std::vector<int32_t>, 4> fOff;
  std::array<std::vector<double>, 4> fW;
  std::vector<double> fRow;
  uint64_t fClock = 0;
  std::vector<uint8_t> fScratch;
};

template <class T, int C>
bool Run(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, bool cubic,
         const TZVResampleOptions& opt, const TSink& sink) {
  const Segments sx = Walk(ax, src.Width(), cubic);
  const Segments sy = Walk(ay, src.Height(), cubic);
  const bool both = sx.interpolated && sy.interpolated;
  RowCache<T, C> cache(src, sx, cubic, cubic && both);
  const size_t segs = sx.dst.size();
  const size_t elems = segs * C;
  const size_t outElems = static_cast<size_t>(ax.Count) * C;
  // Segment lengths per element, and whether segments and destination columns correspond.
  std::vector<double> xlen(elems);
  for (size_t k = 0; k < segs; ++k)
    for (int c = 0; c < C; ++c) xlen[k * C + static_cast<size_t>(c)] = sx.len[k];
  const bool identity = segs == static_cast<size_t>(ax.Count);
  std::vector<double> sums(outElems, 0.0), tmp(elems);
  std::vector<T> out(outElems);
  const double factor = 1.0 / (sx.ratio * sy.ratio);
  const size_t ysegs = sy.dst.size();
  for (size_t t = 0; t < ysegs; ++t) {
    const auto& iy = sy.idx[t];
    const auto& wy = sy.w[t];
    const bool alone = (t == 0 || sy.dst[t - 1] != sy.dst[t]) && (t + 1 == ysegs || sy.dst[t + 1] != sy.dst[t]);
    if (identity && alone) {
      const int mode = !sy.interpolated ? 1 : cubic ? 4 : 2;
      const double* h0 = mode == 4 ? cache.Get(iy[0]) : nullptr;
      const double* h1 = cache.Get(iy[1]);
      const double* h2 = mode >= 2 ? cache.Get(iy[2]) : nullptr;
      const double* h3 = mode == 4 ? cache.Get(iy[3]) : nullptr;
      SingleRow<T>(mode, h0, h1, h2, h3, wy.data(), MaxOf<T>(), xlen.data(), sy.len[t], factor, out.data(), elems);
      sink.Write(sy.dst[t], out.data(), ax.Count);
      if (opt.OnProgress) opt.OnProgress(static_cast<int32_t>(int64_t{sy.dst[t] + 1} * 100 / ay.Count));
      continue;
    }
    if (!sy.interpolated) {
      Scale(cache.Get(iy[1]), xlen.data(), tmp.data(), elems);
    } else if (cubic) {
      const double* h0 = cache.Get(iy[0]);
      const double* h1 = cache.Get(iy[1]);
      const double* h2 = cache.Get(iy[2]);
      const double* h3 = cache.Get(iy[3]);
      Cubic4(h0, h1, h2, h3, wy[0], wy[1], wy[2], wy[3], MaxOf<T>(), xlen.data(), tmp.data(), elems);
    } else {
      Linear2(cache.Get(iy[1]), cache.Get(iy[2]), wy[1], wy[2], xlen.data(), tmp.data(), elems);
    }
    const double yl = sy.len[t];
    if (identity) {
      Accumulate(sums.data(), tmp.data(), yl, elems);
    } else {
      for (size_t k = 0; k < segs; ++k) {
        double* s = &sums[static_cast<size_t>(sx.dst[k]) * C];
        for (int c = 0; c < C; ++c) s[c] += yl * tmp[k * C + static_cast<size_t>(c)];
      }
    }
    // A destination row is complete when the next segment belongs to the next row.
    if (t + 1 == ysegs || sy.dst[t + 1] != sy.dst[t]) {
      Finish<T>(sums.data(), factor, MaxOf<T>(), out.data(), outElems);
      sink.Write(sy.dst[t], out.data(), ax.Count);
      if (opt.OnProgress) opt.OnProgress(static_cast<int32_t>(int64_t{sy.dst[t] + 1} * 100 / ay.Count));
    }
  }
  return true;
}

// 24-bit source with an alpha source, both axes linearly interpolated: where the four corners
// of a segment differ in alpha, all four take the colour of the last corner (in the order
// (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1)) whose alpha exceeds at least one of the others.
bool RunAlphaCorners(TSourceReader& src, TZVBitmap& alpha, const TZVResampleAxis& ax, const TZVResampleAxis& ay,
                     const TZVResampleOptions& opt, const TSink& sink) {
  const Segments sx = Walk(ax, src.Width(), false);
  const Segments sy = Walk(ay, src.Height(), false);
  const int32_t n = sx.hi - sx.lo + 1;
  const size_t segs = sx.dst.size();
  std::vector<double> sums(static_cast<size_t>(ax.Count) * 3, 0.0);
  std::vector<uint8_t> out(sums.size());
  std::vector<uint8_t> r0, r1, a0(static_cast<size_t>(n)), a1(static_cast<size_t>(n)), scratch;
  const double factor = 1.0 / (sx.ratio * sy.ratio);
  auto fetch = [&](int32_t row, std::vector<uint8_t>& colour, std::vector<uint8_t>& al) {
    const uint8_t* p = src.Row(row, sx.lo, n, scratch);
    colour.assign(static_cast<size_t>(n) * 3, 0);
    if (p) std::memcpy(colour.data(), p, colour.size());
    const uint8_t* q = alpha.Scanline(row);
    for (int32_t i = 0; i < n; ++i) al[static_cast<size_t>(i)] = q ? q[sx.lo + i] : 255;
  };
  for (size_t t = 0; t < sy.dst.size(); ++t) {
    const auto& iy = sy.idx[t];
    fetch(iy[1], r0, a0);
    fetch(iy[2], r1, a1);
    const double fy = sy.w[t][2], yl = sy.len[t];
    for (size_t k = 0; k < segs; ++k) {
      const int32_t c0 = sx.idx[k][1] - sx.lo, c1 = sx.idx[k][2] - sx.lo;
      const double fx = sx.w[k][2];
      const uint8_t* px[4] = {&r0[3 * static_cast<size_t>(c0)], &r0[3 * static_cast<size_t>(c1)],
                              &r1[3 * static_cast<size_t>(c0)], &r1[3 * static_cast<size_t>(c1)]};
      const int32_t al[4] = {a0[static_cast<size_t>(c0)], a0[static_cast<size_t>(c1)], a1[static_cast<size_t>(c0)],
                             a1[static_cast<size_t>(c1)]};
      const int32_t mn = std::min({al[0], al[1], al[2], al[3]});
      const int32_t mx = std::max({al[0], al[1], al[2], al[3]});
      double* s = &sums[static_cast<size_t>(sx.dst[k]) * 3];
      const double area = sx.len[k] * yl;
      if (mn != mx) {
        int32_t pick = 0;
        for (int32_t q = 0; q < 4; ++q)
          if (al[q] > mn) pick = q;
        for (int c = 0; c < 3; ++c) s[c] += area * px[pick][c];
      } else {
        for (int c = 0; c < 3; ++c) {
          double top = (1 - fx) * px[0][c] + fx * px[1][c];
          double bottom = (1 - fx) * px[2][c] + fx * px[3][c];
          s[c] += area * ((1 - fy) * top + fy * bottom);
        }
      }
    }
    if (t + 1 == sy.dst.size() || sy.dst[t + 1] != sy.dst[t]) {
      std::vector<uint8_t>& o = out;
      Finish<uint8_t>(sums.data(), factor, 255.0, o.data(), sums.size());
      sink.Write(sy.dst[t], o.data(), ax.Count);
      if (opt.OnProgress) opt.OnProgress(static_cast<int32_t>(int64_t{sy.dst[t] + 1} * 100 / ay.Count));
    }
  }
  return true;
}

}  // namespace

bool AreaResample(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, bool cubic,
                  const TZVResampleOptions& opt, const TSink& sink) {
  const bool linearBoth = !cubic && ax.SrcLen < ax.DstLen && ay.SrcLen < ay.DstLen;
  if (opt.AlphaSource && linearBoth && src.Layout() == kU8x3 && opt.AlphaSource->PixelFormat() == zv8g &&
      opt.AlphaSource->Width() == src.Width() && opt.AlphaSource->Height() == src.Height())
    return RunAlphaCorners(src, *opt.AlphaSource, ax, ay, opt, sink);
  switch (src.Layout()) {
    case kU8x1: return Run<uint8_t, 1>(src, ax, ay, cubic, opt, sink);
    case kU8x3: return Run<uint8_t, 3>(src, ax, ay, cubic, opt, sink);
    case kU8x4: return Run<uint8_t, 4>(src, ax, ay, cubic, opt, sink);
    case kU16x1: return Run<uint16_t, 1>(src, ax, ay, cubic, opt, sink);
    case kU16x3: return Run<uint16_t, 3>(src, ax, ay, cubic, opt, sink);
    case kF32x1: return false;
  }
  return false;
}

}  // namespace zelvaro::resample_internal

// The two-pass kernel resampler: every source row is filtered horizontally into a work image
// (split over worker threads by bands of rows), then the work image is filtered vertically into
// the destination rows.
//
// Contributor weights are computed in double precision, normalised to a sum of one and then
// turned into fixed point (14 fractional bits for 8-bit samples, 22 for 16-bit samples) whose sum
// is exactly one, so a flat image stays flat and no scale factor can make every weight zero.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "image/resample_internal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZV_KERNEL_X86 1
#endif

namespace zelvaro::resample_internal {

namespace {

template <class T>
struct KTraits;
template <>
struct KTraits<uint8_t> {
  using W = int16_t;
  using Acc = int32_t;
  static constexpr int kBits = 14;
  static constexpr int32_t kMax = 255;
};
template <>
struct KTraits<uint16_t> {
  using W = int32_t;
  using Acc = int64_t;
  static constexpr int kBits = 22;
  static constexpr int32_t kMax = 65535;
};
template <>
struct KTraits<float> {
  using W = float;
  using Acc = float;
};

// Normalised contributors of one axis, dense per destination pixel.
struct Contributors {
  std::vector<int32_t> start;  // first source index (absolute)
  std::vector<int32_t> count;
  std::vector<double> weight;  // `stride` entries per destination pixel
  int32_t stride = 0;
  int32_t lo = 0, hi = -1;  // union of the source indices used
};

int32_t Mirror(int64_t j, int32_t len) {
  if (j < 0) j = -j;
  if (j >= len) j = 2 * int64_t{len} - j - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(j, 0, len - 1));
}

bool IsWicFilter(TResampleFilter f) { return f >= rfWICLinear && f <= rfWICCubicHQ; }

Contributors BuildContributors(const TZVResampleAxis& a, int32_t imgLen, TResampleFilter filter,
                               TZVKernelGeometry geometry) {
  Contributors c;
  const int32_t n = a.Count;
  std::vector<std::vector<double>> dense(static_cast<size_t>(n));
  c.start.resize(static_cast<size_t>(n));
  c.count.resize(static_cast<size_t>(n));
  const double support = ZVFilterSupport(filter);
  const bool fant = filter == rfWICFant;
  // The system-scaler replacements always map pixel areas onto pixel areas.
  if (IsWicFilter(filter)) geometry = zvkgCentres;
  double s;
  if (geometry == zvkgCorners && a.SrcLen > 1 && a.DstLen > 1) s = (a.DstLen - 1.0) / (a.SrcLen - 1.0);
  else s = a.DstLen / a.SrcLen;
  // Plain interpolation does not widen the kernel when shrinking.
  const bool widen = filter != rfWICLinear && filter != rfWICCubic;
  const double scale = (s < 1 && widen) ? s : 1.0;
  const double width = support / scale;
  int32_t lo = imgLen, hi = -1;
  std::vector<double> w;
  for (int32_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(a.First) + k;
    int64_t j0, j1;
    double centre;
    const double r = a.SrcLen / a.DstLen;
    const double u0 = a.SrcStart + i * r, u1 = a.SrcStart + (i + 1) * r;
    if (fant) {
      centre = (u0 + u1) / 2 - 0.5;
      j0 = static_cast<int64_t>(std::floor(u0));
      j1 = std::max(j0, static_cast<int64_t>(std::ceil(u1)) - 1);
    } else {
      centre = geometry == zvkgCorners ? a.SrcStart + i / s : a.SrcStart + (i + 0.5) / s - 0.5;
      j0 = static_cast<int64_t>(std::floor(centre - width));
      j1 = static_cast<int64_t>(std::ceil(centre + width));
    }
    // Beyond one reflection on either side every sample is an edge sample again: a window wider
    // than that (absurd mappings) is cut there, which keeps the work bounded by the image.
    j0 = std::max<int64_t>(j0, -int64_t{imgLen});
    j1 = std::min<int64_t>(j1, 2 * int64_t{imgLen} - 1);
    if (j1 < j0) j1 = j0 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre + 0.5)), 0, imgLen - 1);
    auto index = [&](int64_t j) {
      return fant ? static_cast<int32_t>(std::clamp<int64_t>(j, 0, imgLen - 1)) : Mirror(j, imgLen);
    };
    // The indices of a run of j (mirrored or clamped at the edges) form one interval.
    int32_t dlo = imgLen, dhi = -1;
    for (int64_t j = j0; j <= j1; ++j) {
      int32_t idx = index(j);
      dlo = std::min(dlo, idx);
      dhi = std::max(dhi, idx);
    }
    w.assign(static_cast<size_t>(dhi - dlo + 1), 0.0);
    for (int64_t j = j0; j <= j1; ++j) {
      double v;
      if (fant) v = std::min(u1, static_cast<double>(j + 1)) - std::max(u0, static_cast<double>(j));
      else v = ZVFilterKernel(filter, (centre - static_cast<double>(j)) * scale);
      if (v > 0 || v < 0) w[static_cast<size_t>(index(j) - dlo)] += v;
    }
    double sum = 0;
    for (double v : w) sum += v;
    if (!(std::fabs(sum) > 1e-12)) {
      // Nothing contributes (cannot happen for the kernels above, but never give black).
      w.assign(1, 1.0);
      dlo = dhi = static_cast<int32_t>(std::clamp<double>(std::floor(centre + 0.5), 0, imgLen - 1));
      sum = 1;
    }
    for (double& v : w) v /= sum;
    int32_t b = 0, e = static_cast<int32_t>(w.size());
    while (b < e && w[static_cast<size_t>(b)] == 0) ++b;
    while (e > b && w[static_cast<size_t>(e) - 1] == 0) --e;
    c.start[static_cast<size_t>(k)] = dlo + b;
    c.count[static_cast<size_t>(k)] = e - b;
    dense[static_cast<size_t>(k)].assign(w.begin() + b, w.begin() + e);
    lo = std::min(lo, dlo + b);
    hi = std::max(hi, dlo + e - 1);
    c.stride = std::max(c.stride, e - b);
  }
  c.lo = lo;
  c.hi = hi;
  c.weight.assign(static_cast<size_t>(n) * static_cast<size_t>(c.stride), 0.0);
  for (int32_t k = 0; k < n; ++k)
    std::copy(dense[static_cast<size_t>(k)].begin(), dense[static_cast<size_t>(k)].end(),
              c.weight.begin() + static_cast<std::ptrdiff_t>(k) * c.stride);
  return c;
}

// Contributors in the sample type's weight format, start relative to `base`.
template <class T>
struct QContributors {
  using W = typename KTraits<T>::W;
  std::vector<int32_t> start, count;
  std::vector<W> weight;
  int32_t stride = 0;
};

template <class T>
QContributors<T> Quantize(const Contributors& c, int32_t base) {
  using W = typename KTraits<T>::W;
  QContributors<T> q;
  const size_t n = c.start.size();
  // 8-bit weights are padded to a multiple of 8 (zero weights) for the vector loops.
  q.stride = std::is_same_v<T, uint8_t> ? (std::max(c.stride, 1) + 7) / 8 * 8 : std::max(c.stride, 1);
  q.start.resize(n);
  q.count = c.count;
  q.weight.assign(n * static_cast<size_t>(q.stride), W(0));
  for (size_t k = 0; k < n; ++k) {
    q.start[k] = c.start[k] - base;
    const double* src = &c.weight[k * static_cast<size_t>(c.stride)];
    W* dst = &q.weight[k * static_cast<size_t>(q.stride)];
    const int32_t cnt = c.count[k];
    if constexpr (std::is_floating_point_v<W>) {
      for (int32_t t = 0; t < cnt; ++t) dst[t] = static_cast<W>(src[t]);
    } else {
      constexpr int64_t one = int64_t{1} << KTraits<T>::kBits;
      int64_t sum = 0;
      int32_t big = 0;
      for (int32_t t = 0; t < cnt; ++t) {
        int64_t v = std::llrint(src[t] * static_cast<double>(one));
        dst[t] = static_cast<W>(v);
        sum += v;
        if (std::fabs(src[t]) > std::fabs(src[big])) big = t;
      }
      // The rounded weights sum to exactly one.
      if (cnt > 0) dst[big] = static_cast<W>(dst[big] + (one - sum));
    }
  }
  return q;
}

template <class T>
inline T Finish(typename KTraits<T>::Acc a) {
  if constexpr (std::is_floating_point_v<T>) {
    return a;
  } else {
    // Round half to even: ties go up only from an odd quotient.
    constexpr int kB = KTraits<T>::kBits;
    a = (a + ((typename KTraits<T>::Acc(1) << (kB - 1)) - 1) + ((a >> kB) & 1)) >> kB;
    return static_cast<T>(a < 0 ? 0 : (a > KTraits<T>::kMax ? KTraits<T>::kMax : a));
  }
}

template <class T>
constexpr typename KTraits<T>::Acc Zero() {
  return typename KTraits<T>::Acc(0);
}

// One row through the horizontal contributors: `in` holds the source samples from column `base`.
template <class T, int C>
void FilterRow(const T* in, T* out, const QContributors<T>& q) {
  using Acc = typename KTraits<T>::Acc;
  const size_t n = q.start.size();
  for (size_t i = 0; i < n; ++i) {
    const T* p = in + static_cast<std::ptrdiff_t>(q.start[i]) * C;
    const auto* w = &q.weight[i * static_cast<size_t>(q.stride)];
    const int32_t cnt = q.count[i];
    Acc a[C];
    for (int c = 0; c < C; ++c) a[c] = Zero<T>();
    for (int32_t k = 0; k < cnt; ++k) {
      const Acc wk = w[k];
      for (int c = 0; c < C; ++c) a[c] += wk * static_cast<Acc>(p[k * C + c]);
    }
    for (int c = 0; c < C; ++c) out[i * C + static_cast<size_t>(c)] = Finish<T>(a[c]);
  }
}

// One destination row from `cnt` work rows.
template <class T>
void FilterColumn(const T* work, size_t rowStride, int32_t start, int32_t cnt, const typename KTraits<T>::W* w,
                  typename KTraits<T>::Acc* acc, T* out, size_t elems) {
  using Acc = typename KTraits<T>::Acc;
  for (size_t e = 0; e < elems; ++e) acc[e] = Zero<T>();
  for (int32_t k = 0; k < cnt; ++k) {
    const T* r = work + static_cast<size_t>(start + k) * rowStride;
    const Acc wk = w[k];
    for (size_t e = 0; e < elems; ++e) acc[e] += wk * static_cast<Acc>(r[e]);
  }
  for (size_t e = 0; e < elems; ++e) out[e] = Finish<T>(acc[e]);
}

#if ZV_KERNEL_X86

// Rounds four fixed-point sums half to even, clamps them to 0..255.
inline __m128i RoundPack(__m128i a) {
  const __m128i half = _mm_set1_epi32((1 << 13) - 1), one = _mm_set1_epi32(1);
  a = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, half), _mm_and_si128(_mm_srai_epi32(a, 14), one)), 14);
  a = _mm_packs_epi32(a, a);
  return _mm_packus_epi16(a, a);
}

// Horizontal pass for 3 or 4 channels: two taps per step, each channel's pair of samples
// multiplied with the pair of weights (pmaddwd). `inBytes` bytes are readable from `in`.
template <int C>
__attribute__((target("ssse3"))) void FilterRowU8Ssse3(const uint8_t* in, uint8_t* out,
                                                      const QContributors<uint8_t>& q, size_t inBytes) {
  static_assert(C == 3 || C == 4);
  const __m128i shuf = C == 3 ? _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
                              : _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const size_t n = q.start.size();
  for (size_t i = 0; i < n; ++i) {
    const int32_t cnt = q.count[i];
    const int32_t pairs = (cnt + 1) / 2;
    const size_t first = static_cast<size_t>(q.start[i]) * C;
    const int16_t* w = &q.weight[i * static_cast<size_t>(q.stride)];
    uint8_t* o = out + i * C;
    if (first + static_cast<size_t>(pairs) * 2 * C + (C == 3 ? 2 : 0) > inBytes) {
      // Near the end of the row the 8-byte loads would read past it.
      int32_t a[C] = {};
      for (int32_t k = 0; k < cnt; ++k)
        for (int c = 0; c < C; ++c) a[c] += w[k] * in[first + static_cast<size_t>(k) * C + static_cast<size_t>(c)];
      for (int c = 0; c < C; ++c) {
        int32_t v = (a[c] + (1 << 13) - 1 + ((a[c] >> 14) & 1)) >> 14;
        o[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      continue;
    }
    const uint8_t* p = in + first;
    __m128i acc = _mm_setzero_si128();
    for (int32_t k = 0; k < pairs; ++k) {
      __m128i px = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * C * k)), shuf);
      int32_t wp;
      std::memcpy(&wp, w + 2 * k, 4);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_set1_epi32(wp)));
    }
    const int32_t packed = _mm_cvtsi128_si32(RoundPack(acc));
    std::memcpy(o, &packed, C);
  }
}

// Horizontal pass for one channel: eight taps per step.
inline void FilterRowU8Grey(const uint8_t* in, uint8_t* out, const QContributors<uint8_t>& q, size_t inBytes) {
  const size_t n = q.start.size();
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i < n; ++i) {
    const int32_t cnt = q.count[i];
    const size_t first = static_cast<size_t>(q.start[i]);
    const int16_t* w = &q.weight[i * static_cast<size_t>(q.stride)];
    const int32_t blocks = (cnt + 7) / 8;
    int32_t a;
    if (first + static_cast<size_t>(blocks) * 8 > inBytes) {
      a = 0;
      for (int32_t k = 0; k < cnt; ++k) a += w[k] * in[first + static_cast<size_t>(k)];
    } else {
      __m128i acc = zero;
      for (int32_t k = 0; k < blocks; ++k) {
        __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + first + 8 * k)), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * k))));
      }
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
      a = _mm_cvtsi128_si32(acc);
    }
    const int32_t v = (a + (1 << 13) - 1 + ((a >> 14) & 1)) >> 14;
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Vertical pass for 8-bit samples: sixteen elements at a time, two rows per step.
inline void FilterColumnU8(const uint8_t* work, size_t rowStride, int32_t start, int32_t cnt, const int16_t* w,
                           uint8_t* out, size_t elems) {
  const __m128i zero = _mm_setzero_si128();
  size_t e = 0;
  for (; e + 16 <= elems; e += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    const uint8_t* r = work + static_cast<size_t>(start) * rowStride + e;
    int32_t k = 0;
    for (; k + 1 < cnt; k += 2, r += 2 * rowStride) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + rowStride));
      int32_t wp;
      std::memcpy(&wp, w + k, 4);
      const __m128i wv = _mm_set1_epi32(wp);
      const __m128i xl = _mm_unpacklo_epi8(x, zero), xh = _mm_unpackhi_epi8(x, zero);
      const __m128i yl = _mm_unpacklo_epi8(y, zero), yh = _mm_unpackhi_epi8(y, zero);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(xl, yl), wv));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(xl, yl), wv));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(xh, yh), wv));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(xh, yh), wv));
    }
    if (k < cnt) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
      const __m128i wv = _mm_set1_epi32(static_cast<uint16_t>(w[k]));  // (w, 0) pairs
      const __m128i xl = _mm_unpacklo_epi8(x, zero), xh = _mm_unpackhi_epi8(x, zero);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(xl, zero), wv));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(xl, zero), wv));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(xh, zero), wv));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(xh, zero), wv));
    }
    const __m128i half = _mm_set1_epi32((1 << 13) - 1), one = _mm_set1_epi32(1);
    auto rnd = [&](__m128i a) {
      return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, half), _mm_and_si128(_mm_srai_epi32(a, 14), one)), 14);
    };
    const __m128i lo = _mm_packs_epi32(rnd(a0), rnd(a1)), hi = _mm_packs_epi32(rnd(a2), rnd(a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(lo, hi));
  }
  for (; e < elems; ++e) {
    int32_t a = 0;
    for (int32_t k = 0; k < cnt; ++k) a += w[k] * work[static_cast<size_t>(start + k) * rowStride + e];
    const int32_t v = (a + (1 << 13) - 1 + ((a >> 14) & 1)) >> 14;
    out[e] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

#endif  // ZV_KERNEL_X86

// One row through the horizontal contributors, with the vector loops where they exist.
template <class T, int C>
void HorizontalRow(const T* in, T* out, const QContributors<T>& q, int32_t srcCols) {
#if ZV_KERNEL_X86
  if constexpr (std::is_same_v<T, uint8_t>) {
    const size_t bytes = static_cast<size_t>(srcCols) * C;
    if constexpr (C == 1) {
      FilterRowU8Grey(in, out, q, bytes);
      return;
    } else {
      if (HaveSsse3()) {
        FilterRowU8Ssse3<C>(in, out, q, bytes);
        return;
      }
    }
  }
#endif
  (void)srcCols;
  FilterRow<T, C>(in, out, q);
}

template <class T>
void VerticalRow(const T* work, size_t rowStride, const QContributors<T>& q, size_t j,
                 typename KTraits<T>::Acc* acc, T* out, size_t elems) {
  const auto* w = &q.weight[j * static_cast<size_t>(q.stride)];
#if ZV_KERNEL_X86
  if constexpr (std::is_same_v<T, uint8_t>) {
    FilterColumnU8(work, rowStride, q.start[j], q.count[j], w, out, elems);
    return;
  }
#endif
  FilterColumn<T>(work, rowStride, q.start[j], q.count[j], w, acc, out, elems);
}

template <class T, int C>
bool Engine(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, TResampleFilter filter,
            const TZVResampleOptions& opt, const TSink& sink) {
  const Contributors cx = BuildContributors(ax, src.Width(), filter, opt.Geometry);
  const Contributors cy = BuildContributors(ay, src.Height(), filter, opt.Geometry);
  if (cx.hi < cx.lo || cy.hi < cy.lo) return false;
  const QContributors<T> qx = Quantize<T>(cx, cx.lo);
  const QContributors<T> qy = Quantize<T>(cy, cy.lo);
  const int32_t srcCols = cx.hi - cx.lo + 1;
  const int32_t rows = cy.hi - cy.lo + 1;
  const size_t elems = static_cast<size_t>(ax.Count) * C;
  // Every row of the work image is written before it is read.
  std::unique_ptr<T[]> work(new T[static_cast<size_t>(rows) * elems]);

  // Horizontal pass over bands of rows.
  const int32_t threads = std::clamp(ThreadsFor(opt, src, int64_t{rows} * ax.Count), 1, rows);
  auto band = [&](int32_t r0, int32_t r1, bool first) {
    std::vector<uint8_t> scratch;
    for (int32_t r = r0; r < r1; ++r) {
      T* out = work.get() + static_cast<size_t>(r) * elems;
      const uint8_t* p = src.Row(cy.lo + r, cx.lo, srcCols, scratch);
      if (!p) {
        std::fill(out, out + elems, T(0));
        continue;
      }
      if (reinterpret_cast<uintptr_t>(p) % alignof(T) != 0) {
        // Rows of 16-bit and float images are aligned in every storage; keep this safe anyway.
        std::vector<uint8_t> copy(p, p + static_cast<size_t>(srcCols) * C * sizeof(T));
        scratch.swap(copy);
        p = scratch.data();
      }
      HorizontalRow<T, C>(reinterpret_cast<const T*>(p), out, qx, srcCols);
      if (first && opt.OnProgress && (r & 63) == 0)
        opt.OnProgress(static_cast<int32_t>(int64_t{r - r0} * 50 / std::max(1, r1 - r0)));
    }
  };
  if (threads <= 1) {
    band(0, rows, true);
  } else {
    const int32_t per = rows / threads;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads) - 1);
    try {
      for (int32_t t = 1; t < threads; ++t) {
        int32_t r0 = t * per, r1 = (t == threads - 1) ? rows : (t + 1) * per;
        pool.emplace_back(band, r0, r1, false);
      }
    } catch (...) {
      // No more threads: the remaining bands run here.
      for (int32_t t = static_cast<int32_t>(pool.size()) + 1; t < threads; ++t)
        band(t * per, (t == threads - 1) ? rows : (t + 1) * per, false);
    }
    band(0, per, true);
    for (auto& th : pool) th.join();
  }

  // Vertical pass: bands of destination rows, on threads when the destination's rows stay put
  // (memory storage; a file-backed row pointer lives only until the next row is asked for).
  auto vband = [&](int32_t j0, int32_t j1, bool first) {
    std::vector<typename KTraits<T>::Acc> acc(elems);
    std::vector<T> out(elems);
    for (int32_t j = j0; j < j1; ++j) {
      VerticalRow<T>(work.get(), elems, qy, static_cast<size_t>(j), acc.data(), out.data(), elems);
      sink.Write(j, out.data(), ax.Count);
      if (first && opt.OnProgress && (j & 63) == 0)
        opt.OnProgress(50 + static_cast<int32_t>(int64_t{j - j0} * 50 / std::max(1, j1 - j0)));
    }
  };
  const int32_t vthreads = sink.Stable() ? std::clamp(threads, 1, ay.Count) : 1;
  if (vthreads <= 1) {
    vband(0, ay.Count, true);
  } else {
    const int32_t per = ay.Count / vthreads;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(vthreads) - 1);
    try {
      for (int32_t t = 1; t < vthreads; ++t)
        pool.emplace_back(vband, t * per, (t == vthreads - 1) ? ay.Count : (t + 1) * per, false);
    } catch (...) {
      for (int32_t t = static_cast<int32_t>(pool.size()) + 1; t < vthreads; ++t)
        vband(t * per, (t == vthreads - 1) ? ay.Count : (t + 1) * per, false);
    }
    vband(0, per, true);
    for (auto& th : pool) th.join();
  }
  if (opt.OnProgress) opt.OnProgress(100);
  return true;
}

}  // namespace

bool KernelResample(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, TResampleFilter filter,
                    const TZVResampleOptions& opt, const TSink& sink) {
  switch (src.Layout()) {
    case kU8x1: return Engine<uint8_t, 1>(src, ax, ay, filter, opt, sink);
    case kU8x3: return Engine<uint8_t, 3>(src, ax, ay, filter, opt, sink);
    case kU8x4: return Engine<uint8_t, 4>(src, ax, ay, filter, opt, sink);
    case kU16x1: return Engine<uint16_t, 1>(src, ax, ay, filter, opt, sink);
    case kU16x3: return Engine<uint16_t, 3>(src, ax, ay, filter, opt, sink);
    case kF32x1: return Engine<float, 1>(src, ax, ay, filter, opt, sink);
  }
  return false;
}

}  // namespace zelvaro::resample_internal

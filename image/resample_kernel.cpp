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
#include <thread>
#include <type_traits>
#include <vector>

#include "image/resample_internal.h"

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
  static constexpr int kBits = 0;
  static constexpr int32_t kMax = 0;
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
  q.stride = std::max(c.stride, 1);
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
  std::vector<T> work(static_cast<size_t>(rows) * elems);

  // Horizontal pass over bands of rows.
  const int32_t threads = std::clamp(ThreadsFor(opt, src, int64_t{rows} * ax.Count), 1, rows);
  auto band = [&](int32_t r0, int32_t r1, bool first) {
    std::vector<uint8_t> scratch;
    for (int32_t r = r0; r < r1; ++r) {
      T* out = work.data() + static_cast<size_t>(r) * elems;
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
      FilterRow<T, C>(reinterpret_cast<const T*>(p), out, qx);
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

  // Vertical pass.
  std::vector<typename KTraits<T>::Acc> acc(elems);
  std::vector<T> out(elems);
  for (int32_t j = 0; j < ay.Count; ++j) {
    FilterColumn<T>(work.data(), elems, qy.start[static_cast<size_t>(j)], qy.count[static_cast<size_t>(j)],
                    &qy.weight[static_cast<size_t>(j) * static_cast<size_t>(qy.stride)], acc.data(), out.data(),
                    elems);
    sink.Write(j, out.data(), ax.Count);
    if (opt.OnProgress && (j & 63) == 0) opt.OnProgress(50 + static_cast<int32_t>(int64_t{j} * 50 / ay.Count));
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

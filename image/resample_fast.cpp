// rfFastLinear: a separable pass of linear interpolation where an axis is enlarged and of
// truncated box means where it is shrunk. The horizontal pass writes an integer buffer of the
// needed source rows, the vertical pass combines its rows.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "image/resample_internal.h"

namespace zelvaro::resample_internal {

namespace {

// One destination pixel of an axis: interpolation between i0 and i1 at frac (enlarging), or the
// truncated mean of i0 .. i1 (shrinking).
struct AxisTable {
  // Set only for a ratio above 1. A ratio of exactly 1 takes the shrinking branch, where each
  // window comes out as a single source sample, so the axis is copied.
  bool enlarge = false;
  std::vector<int32_t> i0, i1;
  // Filled only when enlarging. It can be negative or exceed 1 when the position lies outside the
  // image, because i0 is clamped and the fraction is not.
  std::vector<double> frac;
  // Union of the source indices used by the table. The horizontal pass reads just columns lo ..
  // hi, so its offsets are taken relative to lo.
  int32_t lo = 0, hi = -1;
};

AxisTable HorizontalTable(const TZVResampleAxis& a, int32_t imgLen) {
  AxisTable t;
  const double rx = a.DstLen / a.SrcLen;
  const size_t n = static_cast<size_t>(a.Count);
  t.i0.resize(n);
  t.i1.resize(n);
  t.enlarge = rx > 1;
  if (t.enlarge) t.frac.resize(n);
  // Shifts the samples by about half an enlarged pixel, in whole destination pixels. Ties round to
  // even in the default mode: a ratio of 4 gives 1.5 and so 2, a ratio of 2 gives 0.5 and so 0.
  const double shift = std::nearbyint(rx * 0.5 - 0.5);
  for (size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(a.First) + static_cast<double>(k);
    if (t.enlarge) {
      // Holding the position at 0 repeats the first sample instead of extrapolating. With a ratio
      // of 4 (shift 2), pixels 0 to 2 sit at SrcStart and pixel 3 at SrcStart + 0.25.
      const double kk = std::max(0.0, i - shift);
      const double f = a.SrcStart + kk / rx;
      const int32_t x0 = TruncIndex(f, 0, imgLen - 1);
      t.i0[k] = x0;
      // On the last column both indices coincide, so the difference in RoundLerp is zero and frac
      // no longer matters.
      t.i1[k] = std::min(x0 + 1, imgLen - 1);
      t.frac[k] = f - x0;
    } else {
      const int32_t x0 = TruncIndex(a.SrcStart + i / rx, 0, imgLen - 1);
      // The cap makes the window of the very last destination pixel end where it starts, and the
      // clamp below then leaves it one sample. For 10 columns to 5, pixel 0 averages columns 0 and
      // 1, while pixel 4 takes column 8 alone.
      const double next = std::min(i + 1, static_cast<double>(a.DstLen) - 1);
      // The 1e-10 keeps a quotient that falls just short of a whole number from losing a column.
      // The upper limit is imgLen, not imgLen - 1, because this is an exclusive end before the
      // subtraction.
      const int32_t xe = TruncIndex(a.SrcStart + next / rx + 1e-10, 0, imgLen) - 1;
      t.i0[k] = x0;
      t.i1[k] = std::clamp(xe, x0, imgLen - 1);
    }
  }
  // Needs at least one entry, since the iterator is dereferenced; callers guarantee a non-empty
  // axis.
  t.lo = *std::min_element(t.i0.begin(), t.i0.end());
  t.hi = *std::max_element(t.i1.begin(), t.i1.end());
  return t;
}

AxisTable VerticalTable(const TZVResampleAxis& a, int32_t imgLen) {
  AxisTable t;
  const double ry = a.DstLen / a.SrcLen;
  const size_t n = static_cast<size_t>(a.Count);
  t.i0.resize(n);
  t.i1.resize(n);
  t.enlarge = ry > 1;
  if (t.enlarge) t.frac.resize(n);
  const double shift = std::nearbyint(ry * 0.5 - 0.5);
  for (size_t k = 0; k < n; ++k) {
    const double j = static_cast<double>(a.First) + static_cast<double>(k);
    if (t.enlarge) {
      // Rows before the first source row extrapolate slightly (t - y0 < 0).
      const double tt = a.SrcStart + (j - shift) / ry;
      // The inner clamp bounds the value before the cast, as converting an out-of-range double to
      // int32_t is undefined. The outer one then picks a real row.
      const int32_t y0 = std::clamp(static_cast<int32_t>(std::clamp(std::trunc(tt), -1.0, double(imgLen))), 0,
                                    imgLen - 1);
      t.i0[k] = y0;
      t.i1[k] = y0 + 1 < imgLen ? y0 + 1 : y0;
      // Measured from the clamped row, so it may be negative at the top. With a ratio of 4 and
      // SrcStart 0, row 0 has tt = -0.5; samples 10 and 20 then give 10 - 0.5 * 10 = 5.
      t.frac[k] = tt - y0;
    } else {
      const int32_t y0 = TruncIndex(a.SrcStart + j / ry, 0, imgLen - 1);
      const double next = std::min(j + 1, static_cast<double>(a.DstLen) - 1);
      // No epsilon is added here, unlike in HorizontalTable, so the two axes can choose different
      // windows for the same ratio.
      const int32_t ye = TruncIndex(a.SrcStart + next / ry, 0, imgLen) - 1;
      t.i0[k] = y0;
      t.i1[k] = std::clamp(ye, y0, imgLen - 1);
    }
  }
  t.lo = *std::min_element(t.i0.begin(), t.i0.end());
  t.hi = *std::max_element(t.i1.begin(), t.i1.end());
  return t;
}

// Exact truncating division by n through a multiply when the sums allow it.
struct Divider {
  uint64_t m = 0;
  int64_t n = 1;
  bool exact = false;
  // A count below 1 is raised to 1, which keeps both divisions by n defined.
  Divider(int64_t count, int64_t maxSample) : n(std::max<int64_t>(count, 1)) {
    // floor(s * m / 2^40) == s / n for 0 <= s <= maxSample * n when maxSample * n * (n - 1) < 2^40.
    exact = maxSample * n * (n - 1) < (int64_t{1} << 40);
    // The reciprocal is rounded up; rounded down, exact multiples of n would come out one too
    // small. For n = 3 it is 366503875926, and a sum of 8 gives 8 * m / 2^40 = 2.67, truncated to
    // 2.
    m = ((uint64_t{1} << 40) + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n);
  }
  // Sums must be non-negative and at most maxSample * n. With 16-bit samples the multiply serves
  // counts up to 4096; larger ones use the ordinary division.
  int64_t operator()(int64_t s) const { return exact ? static_cast<int64_t>((static_cast<uint64_t>(s) * m) >> 40) : s / n; }
};

template <class T>
constexpr int64_t MaxOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return 255;
  else return 65535;
}

// Floating-point results are neither rounded nor clamped. Integer results are rounded half to even
// and clamped, which is needed because frac may lie outside 0 .. 1.
template <class T>
inline T RoundLerp(T a, T b, double f) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(a + f * (static_cast<double>(b) - a));
  } else {
    constexpr double kMagic = 6755399441055744.0;  // round half to even without a library call
    // Adding 2^52 + 2^51 leaves no room for fraction bits, so the addition itself rounds: 12.5
    // becomes 12 and 13.5 becomes 14. The parentheses matter, and compiler options that
    // reassociate floating-point arithmetic would cancel the constant.
    double v = (a + f * (static_cast<double>(b) - a) + kMagic) - kMagic;
    // Written as a negation so that NaN also becomes 0 and never reaches the integer cast.
    if (!(v > 0)) return 0;
    if (v >= MaxOf<T>()) return static_cast<T>(MaxOf<T>());
    return static_cast<T>(v);
  }
}

// The 8-bit box means of a shrunk axis: byte offset and count per output, and a 32-bit
// reciprocal that divides exactly (floor(s * m / 2^32) == s / n for s <= 255 n when
// 255 n (n - 1) < 2^32).
struct ShrinkU8 {
  std::vector<int32_t> off, cnt;
  std::vector<uint64_t> recip;
  // False for an enlarged axis or when any window is too wide for the 32-bit reciprocal; Run then
  // falls back to HorizontalRow.
  bool usable = false;
  // K > 0: window k (but the last) is K pixels at K * k from the first one.
  int32_t regular = 0;
};

template <int C>
ShrinkU8 MakeShrinkU8(const AxisTable& t) {
  ShrinkU8 r;
  if (t.enlarge) return r;
  const size_t n = t.i0.size();
  r.off.resize(n);
  r.cnt.resize(n);
  r.recip.resize(n);
  r.usable = true;
  for (size_t k = 0; k < n; ++k) {
    const int64_t c = t.i1[k] - t.i0[k] + 1;
    // Holds for windows of up to 4104 pixels. One wider window disables the fast path for the
    // whole axis.
    if (255 * c * (c - 1) >= (int64_t{1} << 32)) r.usable = false;
    r.off[k] = (t.i0[k] - t.lo) * C;
    r.cnt[k] = static_cast<int32_t>(c);
    r.recip[k] = ((uint64_t{1} << 32) + static_cast<uint64_t>(c) - 1) / static_cast<uint64_t>(c);
  }
  const int32_t k0 = n > 1 ? r.cnt[0] : 0;
  // These widths must match the cases in HorizontalShrinkU8: a width accepted here without a case
  // there would leave all pixels but the last unwritten.
  bool regular = r.usable && n > 1 && (k0 == 2 || k0 == 3 || k0 == 4 || k0 == 5 || k0 == 6 || k0 == 8);
  for (size_t k = 0; regular && k + 1 < n; ++k)
    regular = r.cnt[k] == k0 && r.off[k] == r.off[0] + static_cast<int32_t>(k) * k0 * C;
  // ShrinkRegularU8 starts reading at p itself, so the first window has to begin at column lo.
  if (regular && r.off[0] == 0) r.regular = k0;
  return r;
}

// Windows of K pixels side by side (an integral ratio): unrolled sums.
template <int C, int K>
void ShrinkRegularU8(const uint8_t* p, uint8_t* out, size_t n, uint64_t recip) {
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* a = p + k * (K * C);
    for (int c = 0; c < C; ++c) {
      uint32_t s = 0;
      for (int x = 0; x < K; ++x) s += a[x * C + c];
      out[k * C + static_cast<size_t>(c)] = static_cast<uint8_t>((s * recip) >> 32);
    }
  }
}

template <int C>
void HorizontalShrinkU8(const uint8_t* p, uint8_t* out, const ShrinkU8& t) {
  const size_t n = t.off.size();
  if (t.regular > 0) {
    // All windows but possibly the last are regular.
    const size_t m = n - 1;
    switch (t.regular) {
      case 2: ShrinkRegularU8<C, 2>(p, out, m, t.recip[0]); break;
      case 3: ShrinkRegularU8<C, 3>(p, out, m, t.recip[0]); break;
      case 4: ShrinkRegularU8<C, 4>(p, out, m, t.recip[0]); break;
      case 5: ShrinkRegularU8<C, 5>(p, out, m, t.recip[0]); break;
      case 6: ShrinkRegularU8<C, 6>(p, out, m, t.recip[0]); break;
      case 8: ShrinkRegularU8<C, 8>(p, out, m, t.recip[0]); break;
      default: break;
    }
    // The last window uses its own offset, count and reciprocal, as it is often shorter than the
    // others.
    const uint8_t* a = p + t.off[m];
    for (int c = 0; c < C; ++c) {
      uint32_t s = 0;
      for (int32_t x = 0; x < t.cnt[m]; ++x) s += a[x * C + c];
      out[m * C + static_cast<size_t>(c)] = static_cast<uint8_t>((s * t.recip[m]) >> 32);
    }
    return;
  }
  const int32_t* off = t.off.data();
  const int32_t* cnt = t.cnt.data();
  const uint64_t* recip = t.recip.data();
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* a = p + off[k];
    uint32_t s[C] = {};
    const int32_t m = cnt[k];
    for (int32_t x = 0; x < m; ++x)
      for (int c = 0; c < C; ++c) s[c] += a[x * C + c];
    for (int c = 0; c < C; ++c) out[k * C + static_cast<size_t>(c)] = static_cast<uint8_t>((s[c] * recip[k]) >> 32);
  }
}

// Handles every sample type and both directions. `divs` is read only for integer samples on a
// shrunk axis and must then hold one divider per output pixel.
template <class T, int C>
void HorizontalRow(const T* p, T* out, const AxisTable& t, const std::vector<Divider>* divs) {
  const size_t n = t.i0.size();
  if (t.enlarge) {
    for (size_t k = 0; k < n; ++k) {
      // `p` points at column lo, not at column 0.
      const T* a = p + static_cast<std::ptrdiff_t>(t.i0[k] - t.lo) * C;
      const T* b = p + static_cast<std::ptrdiff_t>(t.i1[k] - t.lo) * C;
      for (int c = 0; c < C; ++c) out[k * C + static_cast<size_t>(c)] = RoundLerp<T>(a[c], b[c], t.frac[k]);
    }
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    const T* a = p + static_cast<std::ptrdiff_t>(t.i0[k] - t.lo) * C;
    const int32_t cnt = t.i1[k] - t.i0[k] + 1;
    if constexpr (std::is_floating_point_v<T>) {
      double s[C] = {};
      for (int32_t x = 0; x < cnt; ++x)
        for (int c = 0; c < C; ++c) s[c] += a[x * C + c];
      for (int c = 0; c < C; ++c) out[k * C + static_cast<size_t>(c)] = static_cast<T>(s[c] / cnt);
    } else {
      int64_t s[C] = {};
      for (int32_t x = 0; x < cnt; ++x)
        for (int c = 0; c < C; ++c) s[c] += a[x * C + c];
      const Divider& d = (*divs)[k];
      for (int c = 0; c < C; ++c) out[k * C + static_cast<size_t>(c)] = static_cast<T>(d(s[c]));
    }
  }
}

template <class T, int C>
bool Run(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, const TSink& sink) {
  const AxisTable tx = HorizontalTable(ax, src.Width());
  const AxisTable ty = VerticalTable(ay, src.Height());
  std::vector<Divider> divs;
  if constexpr (!std::is_floating_point_v<T>) {
    if (!tx.enlarge)
      for (size_t k = 0; k < tx.i0.size(); ++k) divs.emplace_back(tx.i1[k] - tx.i0[k] + 1, MaxOf<T>());
  }
  const int32_t srcCols = tx.hi - tx.lo + 1;
  const size_t elems = static_cast<size_t>(ax.Count) * C;
  ShrinkU8 fast;
  if constexpr (std::is_same_v<T, uint8_t>) fast = MakeShrinkU8<C>(tx);
  std::vector<uint8_t> scratch;
  // Horizontal results of source rows, computed on demand; two rows are kept for the
  // interpolation of an enlarged axis.
  struct Slot {
    // -1 marks an empty slot, since no source row has a negative index.
    int32_t row = -1;
    std::vector<T> v;
  } slots[2];
  int32_t next = 0;
  // The returned pointer stays valid until its slot is reused, which takes two further misses at
  // most and one at least. Callers therefore finish with a row soon after fetching it.
  auto hrow = [&](int32_t row) -> const T* {
    for (auto& sl : slots)
      if (sl.row == row) return sl.v.data();
    // Slots are replaced in turn. An enlarged axis advances by at most one source row per output
    // row, so the slot replaced is the older one: with rows 5 and 6 held, asking for 6 and 7
    // overwrites row 5 and keeps 6 valid.
    Slot& sl = slots[next];
    next ^= 1;
    sl.row = row;
    sl.v.resize(elems);
    const uint8_t* p = src.Row(row, tx.lo, srcCols, scratch);
    // An unavailable source row counts as zeros and is cached like any other.
    if (!p) std::fill(sl.v.begin(), sl.v.end(), T(0));
    else if constexpr (std::is_same_v<T, uint8_t>) {
      if (fast.usable) HorizontalShrinkU8<C>(p, sl.v.data(), fast);
      else HorizontalRow<T, C>(reinterpret_cast<const T*>(p), sl.v.data(), tx, &divs);
    } else HorizontalRow<T, C>(reinterpret_cast<const T*>(p), sl.v.data(), tx, &divs);
    return sl.v.data();
  };
  std::vector<T> out(elems);
  using Acc = std::conditional_t<std::is_floating_point_v<T>, double, int64_t>;
  std::vector<Acc> acc;
  for (int32_t j = 0; j < ay.Count; ++j) {
    const size_t k = static_cast<size_t>(j);
    if (ty.enlarge) {
      const T* q0 = hrow(ty.i0[k]);
      const T* q1 = hrow(ty.i1[k]);
      const double f = ty.frac[k];
      for (size_t e = 0; e < elems; ++e) out[e] = RoundLerp<T>(q0[e], q1[e], f);
    } else {
      const int32_t cnt = ty.i1[k] - ty.i0[k] + 1;
      // A single-row window, as at ratio 1, needs no sums or division.
      if (cnt == 1) {
        const T* q = hrow(ty.i0[k]);
        std::copy(q, q + elems, out.begin());
      } else {
        // For integer samples the rows summed here are already truncated, so the result can be
        // below the true box mean: rows (3, 4) and (4, 5) give 3 and 4, then 3, although the mean
        // of all four is 4.
        acc.assign(elems, Acc(0));
        for (int32_t r = ty.i0[k]; r <= ty.i1[k]; ++r) {
          const T* q = hrow(r);
          for (size_t e = 0; e < elems; ++e) acc[e] += q[e];
        }
        if constexpr (std::is_floating_point_v<T>) {
          for (size_t e = 0; e < elems; ++e) out[e] = static_cast<T>(acc[e] / cnt);
        } else {
          // All elements of the row share one count, so a single divider serves them.
          const Divider d(cnt, MaxOf<T>());
          for (size_t e = 0; e < elems; ++e) out[e] = static_cast<T>(d(acc[e]));
        }
      }
    }
    // The row number is relative to the computed part, and the length is in pixels, not samples.
    sink.Write(j, out.data(), ax.Count);
  }
  return true;
}

}  // namespace

bool FastLinearResample(TSourceReader& src, const TZVResampleAxis& ax, const TZVResampleAxis& ay, const TSink& sink) {
  switch (src.Layout()) {
    case kU8x1: return Run<uint8_t, 1>(src, ax, ay, sink);
    case kU8x3: return Run<uint8_t, 3>(src, ax, ay, sink);
    case kU8x4: return Run<uint8_t, 4>(src, ax, ay, sink);
    case kU16x1: return Run<uint16_t, 1>(src, ax, ay, sink);
    case kU16x3: return Run<uint16_t, 3>(src, ax, ay, sink);
    case kF32x1: return Run<float, 1>(src, ax, ay, sink);
  }
  // Reached only when the layout is none of the listed values; nothing has been written then.
  return false;
}

}  // namespace zelvaro::resample_internal

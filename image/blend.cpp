// The render operations and the coverage blend.
#include "image/blend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/settings.h"

namespace zelvaro {

namespace {

constexpr int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// T(i) = Round(64 - 64 cos(pi i / 255)) of zvlInterpolation.
const std::array<uint8_t, 256>& InterpolationTable() {
  // Built once, on the first call. Values run from 0 at i = 0 to 128 at i = 255, so two lookups
  // can add up to 256 and the caller has to cap the sum at 255.
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      double v = std::nearbyint(64.0 - 64.0 * std::cos(3.14159265358979323846 * i / 255.0));
      t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return t;
  }();
  return table;
}

// Combines one source value s with one destination value d, both expected in 0..255. Results must
// stay in that range because Pixel narrows them to a byte, hence the clamps wherever a formula can
// leave it. Operations without a formula here reach the last line and return s.
template <int32_t Op>
inline int32_t Channel(int32_t s, int32_t d) {
  if constexpr (Op == zvlAdd) return std::min(255, d + s);
  if constexpr (Op == zvlSub) return std::abs(d - s);
  // A source of 0 counts as 1, which avoids dividing by zero and leaves d unchanged.
  if constexpr (Op == zvlDiv) return d / std::max(s, 1);
  // The shift divides by 256, not 255, so 255 times 255 gives 254.
  if constexpr (Op == zvlMul) return (s * d) >> 8;
  if constexpr (Op == zvlOR) return d | s;
  if constexpr (Op == zvlAND) return d & s;
  if constexpr (Op == zvlXOR) return d ^ s;
  if constexpr (Op == zvlMAX) return std::max(d, s);
  if constexpr (Op == zvlMIN) return std::min(d, s);
  if constexpr (Op == zvlAverage) return (s + d) >> 1;
  if constexpr (Op == zvlScreen)
    return Clamp255(static_cast<int32_t>(255.0 - (255 - d) * (255 - s) / 255.0));
  // The result peaks where s + d is 255 and falls off on both sides: 200 and 100 give 255 - 45 =
  // 210.
  if constexpr (Op == zvlNegation) return 255 - std::abs(255 - s - d);
  if constexpr (Op == zvlExclusion) return Clamp255(d + s - (s * d) / 128);
  // Overlay picks its half by d and hard light, below, by s; the formulas are otherwise the same.
  // With s = 100 and d = 200, overlay gives 255 - 66 = 189 and hard light gives 156.
  if constexpr (Op == zvlOverlay)
    return d < 128 ? (s * d) >> 7 : Clamp255(255 - (((255 - s) * (255 - d)) >> 7));
  if constexpr (Op == zvlHardLight)
    return s < 128 ? (s * d) >> 7 : Clamp255(255 - (((255 - s) * (255 - d)) >> 7));
  if constexpr (Op == zvlSoftLight) {
    double a = s / 255.0, e = d / 255.0;
    // Both halves give e at a = 0.5, so there is no jump where they meet.
    double v = a < 0.5 ? (1 - 2 * a) * e * e + 2 * a * e : std::sqrt(e) * (2 * a - 1) + 2 * e * (1 - a);
    return Clamp255(static_cast<int32_t>(v * 255.0));
  }
  if constexpr (Op == zvlXFader) {
    // Mixes a multiply (m) and a screen (c), weighted by d. For s = 100 and d = 200, m is 78, c is
    // 222, and the result is 78 + 112 = 190.
    int32_t m = (s * d) / 256;
    int32_t c = 255 - ((255 - d) * (255 - s)) / 256;
    return Clamp255(m + (((c - m) * d) >> 8));
  }
  // The extreme value is answered first because it would make the divisor zero, a pattern repeated
  // in the operations that follow. For s = 55 and d = 100 this gives 25600 / 200 = 128.
  if constexpr (Op == zvlColorEdge) return s == 255 ? 255 : std::min(255, (d * 256) / (255 - s));
  if constexpr (Op == zvlColorBurn) return s == 0 ? 0 : std::max(0, 255 - (256 * (255 - d)) / s);
  if constexpr (Op == zvlInverseColorDodge) return d == 255 ? 255 : std::min(255, (s * 256) / (255 - d));
  if constexpr (Op == zvlInverseColorBurn) return d == 0 ? 0 : std::max(0, 255 - (256 * (255 - s)) / d);
  if constexpr (Op == zvlSoftDodge) {
    // A sum above 255 means d is at least 1, so the division is valid. Past this line s can be 255
    // only when d is 0, which the next test catches before 255 - s becomes a divisor.
    if (s + d > 255) return std::max(0, 255 - ((255 - s) * 128) / d);
    if (s == 255) return 255;
    return std::min(255, (d * 128) / (255 - s));
  }
  if constexpr (Op == zvlSoftBurn) {
    if (s + d > 255) return std::max(0, 255 - ((255 - d) * 128) / s);
    if (d == 255) return 255;
    return std::min(255, (s * 128) / (255 - d));
  }
  if constexpr (Op == zvlReflect) return s == 255 ? 255 : std::min(255, (d * d) / (255 - s));
  if constexpr (Op == zvlGlow) return d == 255 ? 255 : std::min(255, (s * s) / (255 - d));
  if constexpr (Op == zvlFreeze) return s == 0 ? 0 : std::max(0, 255 - ((255 - d) * (255 - d)) / s);
  if constexpr (Op == zvlEat) return d == 0 ? 0 : std::max(0, 255 - ((255 - s) * (255 - s)) / d);
  if constexpr (Op == zvlSubtractive) return Clamp255(s + d - 256);
  if constexpr (Op == zvlInterpolation) {
    const auto& t = InterpolationTable();
    return std::min(255, t[static_cast<size_t>(s)] + t[static_cast<size_t>(d)]);
  }
  if constexpr (Op == zvlStamp) {
    // Spreads 256..511 over 0..255: s = 100 and d = 100 give 300 and so 44.
    int32_t v = d + 2 * s;
    if (v <= 255) return 0;
    if (v >= 512) return 255;
    return v - 256;
  }
  return s;
}

// Relies on the per-channel operations having consecutive values from zvlAdd to zvlStamp. An
// operation numbered outside that range never reaches Channel through Pixel, even if it has a
// formula there.
constexpr bool IsChannelOp(int32_t op) { return op >= zvlAdd && op <= zvlStamp; }

// ---- HSL (all components 0..1) ----

struct HSL {
  double h, s, l;
};

HSL ToHSL(TRGB c) {
  double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  HSL o{0, 0, (mx + mn) / 2};
  // Greys leave with hue and saturation 0, before the divisions by d, which would be zero.
  if (mx == mn) return o;
  double d = mx - mn;
  o.s = o.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  // Adding 6 keeps the hue from going negative when blue exceeds green: magenta gives -1 + 6 = 5,
  // stored as 5/6 of a turn.
  if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  o.h = h / 6;
  return o;
}

// Reads one channel off a curve that rises from p to q, stays at q, falls back and stays at p. The
// caller shifts the hue by a third at most, so one wrap in either direction is enough.
double HueToChannel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

uint8_t UnitToByte(double v) {
  double x = std::nearbyint(v * 255.0);
  // Written as a negated test so that NaN also becomes 0 instead of reaching the cast.
  if (!(x >= 0)) return 0;
  return static_cast<uint8_t>(std::min(x, 255.0));
}

TRGB FromHSL(HSL c) {
  if (c.s <= 0) {
    uint8_t v = UnitToByte(c.l);
    return TRGB{v, v, v};
  }
  // p and q lie equally far from the lightness: l = 0.5 with s = 1 gives q = 1 and p = 0. The
  // channels below are listed blue first, which is why the hue minus a third comes first.
  double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  double p = 2 * c.l - q;
  return TRGB{UnitToByte(HueToChannel(p, q, c.h - 1.0 / 3)), UnitToByte(HueToChannel(p, q, c.h)),
              UnitToByte(HueToChannel(p, q, c.h + 1.0 / 3))};
}

// Drops the fraction, so 254.9 becomes 254, where RoundClampByte gives 255. Swapping the two would
// change pixel results.
uint8_t TruncClampByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

uint8_t RoundClampByte(double v) {
  double x = std::nearbyint(v);
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  return static_cast<uint8_t>(x);
}

// The branch is chosen at compile time, so each operation gets its own function without a
// per-pixel switch. Only the black-and-white stereo operation reads k.
template <int32_t Op>
inline TRGB Pixel(TRGB s, TRGB d, const TZVGrayCoefficients& k) {
  if constexpr (IsChannelOp(Op)) {
    return TRGB{static_cast<uint8_t>(Channel<Op>(s.b, d.b)), static_cast<uint8_t>(Channel<Op>(s.g, d.g)),
                static_cast<uint8_t>(Channel<Op>(s.r, d.r))};
  } else if constexpr (Op == zvlRed) {
    return TRGB{d.b, d.g, s.r};
  } else if constexpr (Op == zvlGreen) {
    return TRGB{d.b, s.g, d.r};
  } else if constexpr (Op == zvlBlue) {
    return TRGB{s.b, d.g, d.r};
  } else if constexpr (Op == zvlHue || Op == zvlSaturation || Op == zvlColor || Op == zvlLuminosity) {
    HSL hs = ToHSL(s), hd = ToHSL(d);
    HSL o = hd;
    // Replaces just the named components and keeps the rest from the destination. A grey source
    // has hue 0, so zvlHue turns a coloured destination red.
    if constexpr (Op == zvlHue) o.h = hs.h;
    if constexpr (Op == zvlSaturation) o.s = hs.s;
    if constexpr (Op == zvlColor) {
      o.h = hs.h;
      o.s = hs.s;
    }
    if constexpr (Op == zvlLuminosity) o.l = hs.l;
    return FromHSL(o);
  } else if constexpr (Op == zvlStereoBW) {
    auto grey = [&k](TRGB c) {
      // The coefficients are percentages, so a set adding up to 100 keeps white at 255. The 64-bit
      // sum and the clamp cover larger or negative settings.
      int64_t g = (int64_t{c.r} * k.r + int64_t{c.g} * k.g + int64_t{c.b} * k.b) / 100;
      return static_cast<uint8_t>(std::clamp<int64_t>(g, 0, 255));
    };
    uint8_t gs = grey(s);
    return TRGB{gs, gs, grey(d)};
  } else if constexpr (Op == zvlStereoColor) {
    return TRGB{s.b, s.g, d.r};
  } else if constexpr (Op == zvlStereoColorDubois) {
    // The destination supplies the first three terms of each line and the source the others. Each
    // line's weights add up to about 1, so equal greys on both sides stay that grey, while
    // negative weights make the final clamp necessary.
    double r = 0.4561 * d.r + 0.500484 * d.g + 0.176381 * d.b - 0.0434706 * s.r - 0.0879388 * s.g -
               0.00155529 * s.b;
    double g = -0.0400822 * d.r - 0.0378246 * d.g - 0.0157589 * d.b + 0.378476 * s.r + 0.73364 * s.g -
               0.0184503 * s.b;
    double b = -0.0152161 * d.r - 0.0205971 * d.g - 0.00546856 * d.b - 0.0721527 * s.r - 0.112961 * s.g +
               1.2264 * s.b;
    return TRGB{RoundClampByte(b), RoundClampByte(g), RoundClampByte(r)};
  } else if constexpr (Op == zvlLuminosity2) {
    // Takes brightness from the source and both colour differences from the destination, centred
    // on 128. Each is cut to a whole byte before the conversion back, and that truncation is part
    // of the result.
    double ys = TruncClampByte(0.299 * s.r + 0.587 * s.g + 0.114 * s.b);
    double cb = TruncClampByte(-0.16874 * d.r - 0.33126 * d.g + 0.5 * d.b + 128);
    double cr = TruncClampByte(0.5 * d.r - 0.41869 * d.g - 0.08131 * d.b + 128);
    return TRGB{TruncClampByte(ys + 1.772 * (cb - 128)),
                TruncClampByte(ys - 0.34414 * (cb - 128) - 0.71414 * (cr - 128)),
                TruncClampByte(ys + 1.402 * (cr - 128))};
  } else if constexpr (Op == zvlStereoRedGreen) {
    return TRGB{0, s.g, d.r};
  } else {
    (void)d;
    (void)k;
    return s;  // zvlNormal, zvlStereoEven, zvlStereoOdd
  }
}

// Writes the full-strength result to out and leaves coverage to the separate blend functions. The
// destination is read as packed blue, green, red bytes. Each pixel is read before out[i] is
// written, so out may be the same row as s.
template <int32_t Op>
void Row(const TRGB* s, const uint8_t* d, TRGB* out, int32_t n, const TZVGrayCoefficients& k) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* dp = d + 3 * static_cast<std::ptrdiff_t>(i);
    out[i] = Pixel<Op>(s[i], TRGB{dp[0], dp[1], dp[2]}, k);
  }
}

using RowFn = void (*)(const TRGB*, const uint8_t*, TRGB*, int32_t, const TZVGrayCoefficients&);
using PixelFn = TRGB (*)(TRGB, TRGB, const TZVGrayCoefficients&);
using ChannelFn = int32_t (*)(int32_t, int32_t);

// Expands to one Row instance per index, so the position in the table is the numeric value of the
// operation. Values must therefore start at 0 and stay below kZVRenderOperationCount; the two
// builders below depend on the same rule.
template <size_t... I>
constexpr std::array<RowFn, sizeof...(I)> MakeRows(std::index_sequence<I...>) {
  return {&Row<static_cast<int32_t>(I)>...};
}
template <size_t... I>
constexpr std::array<PixelFn, sizeof...(I)> MakePixels(std::index_sequence<I...>) {
  return {&Pixel<static_cast<int32_t>(I)>...};
}
template <size_t... I>
constexpr std::array<ChannelFn, sizeof...(I)> MakeChannels(std::index_sequence<I...>) {
  return {&Channel<static_cast<int32_t>(I)>...};
}

constexpr auto kRows = MakeRows(std::make_index_sequence<kZVRenderOperationCount>{});
constexpr auto kPixels = MakePixels(std::make_index_sequence<kZVRenderOperationCount>{});
constexpr auto kChannels = MakeChannels(std::make_index_sequence<kZVRenderOperationCount>{});

}  // namespace

// Takes a snapshot of the settings that callers can pass along, so the pixel loops do not go back
// to the global object.
TZVGrayCoefficients ZVCurrentGrayCoefficients() {
  TZVGrayCoefficients k;
  ProcessSettings().GetColorToGrayCoefficients(k.r, k.g, k.b);
  return k;
}

// An unknown operation returns s as given, without the clamp. Whole-pixel operations such as hue
// have no single-channel meaning and return the clamped s.
int32_t ZVOperationChannel(TZVRenderOperation op, int32_t s, int32_t d) {
  if (!IsValidRenderOperation(op)) return s;
  return kChannels[static_cast<size_t>(op)](std::clamp(s, 0, 255), std::clamp(d, 0, 255));
}

TRGB ZVOperationPixel(TZVRenderOperation op, TRGB s, TRGB d, const TZVGrayCoefficients& coefs) {
  if (!IsValidRenderOperation(op)) return s;
  return kPixels[static_cast<size_t>(op)](s, d, coefs);
}

void ZVOperationRow(TZVRenderOperation op, const TRGB* s, const uint8_t* d, TRGB* out, int32_t n,
                    const TZVGrayCoefficients& coefs) {
  if (n <= 0) return;
  // An unknown operation becomes a plain copy of s, so out is filled whenever n is positive.
  if (!IsValidRenderOperation(op)) op = zvlNormal;
  kRows[static_cast<size_t>(op)](s, d, out, n, coefs);
}

// Moves each byte of d towards r by a / 256, with a limited to 0..255. With a = 128, going from
// 100 to 200 adds 50 and gives 150. The bytewise walk requires TRGB to be three packed bytes in
// the same order as d.
void ZVBlendRowConst(uint8_t* d, const TRGB* r, int32_t n, int32_t a) {
  const uint8_t* rb = reinterpret_cast<const uint8_t*>(r);
  const int32_t a10 = std::clamp(a, 0, 255) * 1024;
  // Widened before use because three times a large n could exceed 32 bits.
  const int64_t bytes = 3 * static_cast<int64_t>(n);
  for (int64_t i = 0; i < bytes; ++i) {
    int32_t dv = d[i];
    // The largest product, 255 * 255 * 1024, still fits in 32 bits. The shift rounds down, so a
    // negative difference moves by at least 1 for any nonzero a.
    d[i] = static_cast<uint8_t>(dv + (((rb[i] - dv) * a10) >> 18));
  }
}

// Uses the same arithmetic as ZVBlendRowConst with one coverage value per pixel, so a uniform row
// gives identical results. The two formulas have to be changed together.
void ZVBlendRowCoverage(uint8_t* d, const TRGB* r, const uint8_t* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t a10 = a[i] * 1024;
    if (a10 == 0) continue;
    uint8_t* p = d + 3 * static_cast<std::ptrdiff_t>(i);
    p[0] = static_cast<uint8_t>(p[0] + (((r[i].b - p[0]) * a10) >> 18));
    p[1] = static_cast<uint8_t>(p[1] + (((r[i].g - p[1]) * a10) >> 18));
    p[2] = static_cast<uint8_t>(p[2] + (((r[i].r - p[2]) * a10) >> 18));
  }
}

}  // namespace zelvaro

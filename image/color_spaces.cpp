/*
 * Converts pixels between RGB and CMYK or CIE L*a*b* in both directions, and from YCbCr to RGB.
 * The CMYK calls come in two layers: the _Formula functions do plain integer arithmetic, while the
 * unsuffixed ones first offer the pixels to an installed hook and use the formula when there is
 * none or it returns false. L*a*b* goes through linear light and XYZ in double precision and is
 * packed into bytes at the end. The state kept between calls is the two atomic hook pointers and a
 * lookup table built on first use.
 */
#include "image/color_spaces.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace zelvaro {

// ----------------------------------------------------------------------------------------------
// CMYK

TCMYK RGB2CMYK_Formula(TRGB rgb) {
  // The largest channel becomes k and the others are scaled against it. RGB (200, 100, 50) gives k
  // = 200, c = 255, m = 127, y = 63; the way back gives (200, 99, 49), because both directions
  // truncate.
  const int32_t k = std::max({rgb.r, rgb.g, rgb.b});
  // Black has to leave early, since k is the divisor below.
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{static_cast<Byte>(rgb.r * 255 / k), static_cast<Byte>(rgb.g * 255 / k),
               static_cast<Byte>(rgb.b * 255 / k), static_cast<Byte>(k)};
}

TRGB CMYK2RGB_Formula(TCMYK c) {
  return TRGB{static_cast<Byte>(c.k * c.y / 255), static_cast<Byte>(c.k * c.m / 255),
              static_cast<Byte>(c.k * c.c / 255)};
}

namespace {

std::atomic<TZVCMYKRowHook> gCMYKToRGBHook{nullptr};
std::atomic<TZVRGBRowHook> gRGBToCMYKHook{nullptr};

// The difference is computed as a signed int, so darkening works too: dst 100, v 0, w 128 gives
// 100 - 50 = 50. Weight 0 keeps dst and weight 255 gives exactly v.
inline Byte Blend(Byte dst, Byte v, Byte w) { return static_cast<Byte>(dst + (v - dst) * w / 255); }

}  // namespace

void SetCMYKProfileHooks(TZVCMYKRowHook toRGB, TZVRGBRowHook toCMYK) {
  gCMYKToRGBHook.store(toRGB);
  gRGBToCMYKHook.store(toCMYK);
}

void GetCMYKProfileHooks(TZVCMYKRowHook& toRGB, TZVRGBRowHook& toCMYK) {
  toRGB = gCMYKToRGBHook.load();
  toCMYK = gRGBToCMYKHook.load();
}

bool CMYKProfileActive() { return gCMYKToRGBHook.load() != nullptr && gRGBToCMYKHook.load() != nullptr; }

TCMYK RGB2CMYK(TRGB rgb) {
  TCMYK out;
  // The hook pointer is loaded once into a local, so the pointer tested is the one called even if
  // another thread swaps the hooks meanwhile.
  if (auto hook = gRGBToCMYKHook.load(); hook && hook(&rgb, &out, 1)) return out;
  return RGB2CMYK_Formula(rgb);
}

TRGB CMYK2RGB(TCMYK cmyk) {
  TRGB out;
  if (auto hook = gCMYKToRGBHook.load(); hook && hook(&cmyk, &out, 1)) return out;
  return CMYK2RGB_Formula(cmyk);
}

void CMYKRowToBGR_Formula(const TCMYK* src, TRGB* dst, int32_t n, const Byte* weights) {
  if (!weights) {
    for (int32_t i = 0; i < n; ++i) dst[i] = CMYK2RGB_Formula(src[i]);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const TRGB v = CMYK2RGB_Formula(src[i]);
    dst[i] = TRGB{Blend(dst[i].b, v.b, weights[i]), Blend(dst[i].g, v.g, weights[i]), Blend(dst[i].r, v.r, weights[i])};
  }
}

void BGRRowToCMYK_Formula(const TRGB* src, TCMYK* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = RGB2CMYK_Formula(src[i]);
}

void CMYKRowToBGR(const TCMYK* src, TRGB* dst, int32_t n, const Byte* weights) {
  if (n <= 0) return;
  if (auto hook = gCMYKToRGBHook.load()) {
    if (!weights) {
      if (hook(src, dst, n)) return;
    } else {
      // Convert in chunks into a scratch row, then blend.
      constexpr int32_t kChunk = 1024;
      // The hook overwrites its target, but blending needs the old dst pixels, hence the scratch
      // row. Its fixed size keeps it on the stack; n = 2500 is handled as 1024, 1024 and 452
      // pixels.
      TRGB tmp[kChunk];
      bool ok = true;
      for (int32_t i = 0; i < n && ok; i += kChunk) {
        const int32_t m = std::min(kChunk, n - i);
        ok = hook(src + i, tmp, m);
        if (!ok) break;
        for (int32_t j = 0; j < m; ++j) {
          const Byte w = weights[i + j];
          TRGB& d = dst[i + j];
          d = TRGB{Blend(d.b, tmp[j].b, w), Blend(d.g, tmp[j].g, w), Blend(d.r, tmp[j].r, w)};
        }
      }
      if (ok) return;
    }
  }
  CMYKRowToBGR_Formula(src, dst, n, weights);
}

void BGRRowToCMYK(const TRGB* src, TCMYK* dst, int32_t n) {
  if (n <= 0) return;
  if (auto hook = gRGBToCMYKHook.load(); hook && hook(src, dst, n)) return;
  BGRRowToCMYK_Formula(src, dst, n);
}

// ----------------------------------------------------------------------------------------------
// CIE L*a*b*

namespace {

constexpr double kLabEpsilon = 0.008856;
constexpr double kTruncNudge = 1e-9;

// sRGB byte -> linear value, exactly as the formula gives it.
const std::array<double, 256>& LinearTable() {
  // Built once, on the first call; C++ makes this initialisation thread-safe. Bytes 0 to 10 take
  // the linear branch (10 / 255 = 0.0392), bytes from 11 up the power curve.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[static_cast<size_t>(i)] = c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
    }
    return t;
  }();
  return table;
}

// The two branches meet at the epsilon, both giving about 0.2069, so there is no visible step in
// dark colours.
inline double LabF(double t) { return t > kLabEpsilon ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }
inline double LabFInv(double f) {
  const double f3 = f * f * f;
  return f3 > kLabEpsilon ? f3 : (f - 16.0 / 116.0) / 7.787;
}
inline int32_t TruncToInt(double v) {
  // NaN must be caught before the clamp, which would let it through. The clamp in turn is needed
  // because casting an out-of-range double to int is undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
inline Byte GammaToByte(double c) {
  c = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
  const double v = c * 255.0;
  if (!(v > 0)) return 0;  // negative or NaN
  if (v >= 255) return 255;
  return static_cast<Byte>(std::nearbyint(v));
}

}  // namespace

TCIELab RGB2CIELab(TRGB rgb) {
  const auto& lin = LinearTable();
  const double r = lin[rgb.r], g = lin[rgb.g], b = lin[rgb.b];
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  const double l = y > kLabEpsilon ? 116.0 * fy - 16.0 : 903.3 * y;
  TCIELab out;
  // 2.55 is not exact in binary: without the nudge L* = 100 (white) would truncate to 254.
  out.l = static_cast<Byte>(std::clamp(TruncToInt(l * 2.55 + kTruncNudge), 0, 255));
  // Truncates towards zero and keeps the low eight bits, so -20 becomes 236 as a byte and -20
  // again as int8_t.
  out.a = static_cast<int8_t>(static_cast<uint8_t>(TruncToInt(500.0 * (fx - fy)) & 0xFF));
  out.b = static_cast<int8_t>(static_cast<uint8_t>(TruncToInt(200.0 * (fy - fz)) & 0xFF));
  return out;
}

TRGB CIELab2RGB(TCIELab lab) {
  // Undoes the packing: l / 2.55 brings the byte back to the 0 to 100 scale. Colours outside the
  // RGB range come out below 0 or above 1 and are cut to 0 or 255 by GammaToByte.
  const double fy = (lab.l / 2.55 + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  const double x = LabFInv(fx) * 0.95047;
  const double y = LabFInv(fy);
  const double z = LabFInv(fz) * 1.08883;
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  return TRGB{GammaToByte(b), GammaToByte(g), GammaToByte(r)};
}

void BGRRowToCIELab(const TRGB* src, TCIELab* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = RGB2CIELab(src[i]);
}

void CIELabRowToBGR(const TCIELab* src, TRGB* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = CIELab2RGB(src[i]);
}

// ----------------------------------------------------------------------------------------------

TRGB YCbCr2RGB(Byte y, Byte cb, Byte cr) {
  // Chroma is centred on 128, so Cb = Cr = 128 gives a grey. Y = 100, Cb = 128, Cr = 228 yields r
  // = 240, g = 28, b = 100 after truncation.
  const double Y = y, Cb = cb - 128.0, Cr = cr - 128.0;
  auto conv = [](double v) { return static_cast<Byte>(std::clamp(TruncToInt(v), 0, 255)); };
  return TRGB{conv(Y + 1.772 * Cb), conv(Y - 0.34414 * Cb - 0.71414 * Cr), conv(Y + 1.402 * Cr)};
}

}  // namespace zelvaro

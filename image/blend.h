// Blending of a rendered source colour into a destination: the coverage formula and the 45
// render operations that combine a source colour with the colour already in the destination.
//
// Channels are 8-bit; colours are TRGB (b, g, r), the layout of a zv24RGB row. Every
// operation works on whole rows so that the renderer's inner loops stay free of calls.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace zelvaro {

// How a source colour s combines with the destination colour d (the result replaces d).
// The ordinals are stored with layers and compared: keep the order.
enum TZVRenderOperation : int32_t {
  zvlNormal,
  zvlAdd,
  zvlSub,
  zvlDiv,
  zvlMul,
  zvlOR,
  zvlAND,
  zvlXOR,
  zvlMAX,
  zvlMIN,
  zvlAverage,
  zvlScreen,
  zvlNegation,
  zvlExclusion,
  zvlOverlay,
  zvlHardLight,
  zvlSoftLight,
  zvlXFader,
  zvlColorEdge,
  zvlColorBurn,
  zvlInverseColorDodge,
  zvlInverseColorBurn,
  zvlSoftDodge,
  zvlSoftBurn,
  zvlReflect,
  zvlGlow,
  zvlFreeze,
  zvlEat,
  zvlSubtractive,
  zvlInterpolation,
  zvlStamp,
  zvlRed,
  zvlGreen,
  zvlBlue,
  zvlHue,
  zvlSaturation,
  zvlColor,
  zvlLuminosity,
  zvlStereoBW,
  zvlStereoColor,
  zvlStereoColorDubois,
  zvlStereoEven,
  zvlStereoOdd,
  zvlLuminosity2,
  zvlStereoRedGreen,
};
constexpr int32_t kZVRenderOperationCount = 45;

constexpr bool IsValidRenderOperation(int32_t op) { return op >= 0 && op < kZVRenderOperationCount; }

// The blend of a result channel r into a destination channel d with coverage a (0..255):
// d + floor((r - d) * a / 256), computed as ((r - d) * (a * 1024)) >> 18 added modulo 256.
// (An arithmetic shift of a negative value is defined since C++20.)
constexpr uint8_t ZVBlendChannel(int32_t d, int32_t r, int32_t a) {
  return static_cast<uint8_t>((d + (((r - d) * (a * 1024)) >> 18)) & 0xFF);
}

// The grey coefficients an operation uses (StereoBW); the process-wide ones by default.
struct TZVGrayCoefficients {
  int32_t r = 21, g = 71, b = 8;
};
TZVGrayCoefficients ZVCurrentGrayCoefficients();

// One channel of a per-channel operation (zvlAdd ... zvlStamp); s and d are 0..255. Operations
// that act on whole pixels return s. Exposed for tests and for single pixels.
int32_t ZVOperationChannel(TZVRenderOperation op, int32_t s, int32_t d);

// The operation on one pixel (row parity is the caller's business for zvlStereoEven/Odd, which
// return s here).
TRGB ZVOperationPixel(TZVRenderOperation op, TRGB s, TRGB d, const TZVGrayCoefficients& coefs);

// out[i] := op(s[i], d[i]) for i < n. `d` points at n destination pixels (3 bytes each); `out`
// may alias `s` but not `d`. For zvlStereoEven and zvlStereoOdd the caller decides per row
// whether the row is drawn (ZVOperationDrawsRow) and this copies s.
void ZVOperationRow(TZVRenderOperation op, const TRGB* s, const uint8_t* d, TRGB* out, int32_t n,
                    const TZVGrayCoefficients& coefs);

// Whether destination row y is touched by `op` (false only for the odd rows of zvlStereoEven
// and the even rows of zvlStereoOdd).
constexpr bool ZVOperationDrawsRow(TZVRenderOperation op, int32_t y) {
  if (op == zvlStereoEven) return (y & 1) == 0;
  if (op == zvlStereoOdd) return (y & 1) != 0;
  return true;
}

// Whether the result of `op` depends on the destination (false for zvlNormal and the stereo row
// selections, which copy s).
constexpr bool ZVOperationReadsDest(TZVRenderOperation op) {
  return op != zvlNormal && op != zvlStereoEven && op != zvlStereoOdd;
}

// d[i] := d[i] + floor((r[i] - d[i]) * a / 256) over n pixels (3 bytes each) with one coverage.
void ZVBlendRowConst(uint8_t* d, const TRGB* r, int32_t n, int32_t a);
// The same with one coverage per pixel.
void ZVBlendRowCoverage(uint8_t* d, const TRGB* r, const uint8_t* a, int32_t n);

}  // namespace zelvaro

// Colour-space functions: CMYK (inverted storage: 255 = no ink) and CIE L*a*b* (D65, sRGB
// primaries) to and from RGB, per pixel and per row.
//
// The CMYK functions without a suffix use the colour-managed transform between the built-in CMYK
// and sRGB profiles when UseCMYKProfile is on and the profiles work, else the formulas.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace zelvaro {

// The formulas.
TCMYK RGB2CMYK_Formula(TRGB rgb);
TRGB CMYK2RGB_Formula(TCMYK cmyk);

// Profile or formula, as the global settings say.
TCMYK RGB2CMYK(TRGB rgb);
TRGB CMYK2RGB(TCMYK cmyk);

// A row of n CMYK pixels into n BGR pixels. With weights (one byte per pixel, 0..255) each result
// is blended over what dst already holds: dst := dst + (rgb - dst) * w / 255.
void CMYKRowToBGR(const TCMYK* src, TRGB* dst, int32_t n, const Byte* weights = nullptr);
// A row of n BGR pixels into n CMYK pixels.
void BGRRowToCMYK(const TRGB* src, TCMYK* dst, int32_t n);
// The formula paths of the two row conversions (no profile).
void CMYKRowToBGR_Formula(const TCMYK* src, TRGB* dst, int32_t n, const Byte* weights = nullptr);
void BGRRowToCMYK_Formula(const TRGB* src, TCMYK* dst, int32_t n);

// Hooks for the colour-managed CMYK path: each converts n pixels and returns false when it cannot
// (no profile, no colour management), in which case the formulas are used. Installed by the colour
// profile module; null means "formulas only".
using TZVCMYKRowHook = bool (*)(const TCMYK* src, TRGB* dst, int32_t n);
using TZVRGBRowHook = bool (*)(const TRGB* src, TCMYK* dst, int32_t n);
void SetCMYKProfileHooks(TZVCMYKRowHook toRGB, TZVRGBRowHook toCMYK);
// The hooks installed now (null when none), so that a caller can put them back.
void GetCMYKProfileHooks(TZVCMYKRowHook& toRGB, TZVRGBRowHook& toCMYK);
// Whether the colour-managed path is used (UseCMYKProfile on and hooks installed).
bool CMYKProfileActive();

// CIE L*a*b*.
TCIELab RGB2CIELab(TRGB rgb);
TRGB CIELab2RGB(TCIELab lab);
void BGRRowToCIELab(const TRGB* src, TCIELab* dst, int32_t n);
void CIELabRowToBGR(const TCIELab* src, TRGB* dst, int32_t n);

// YCbCr (bytes Y, Cb, Cr) to RGB, truncated and clamped.
TRGB YCbCr2RGB(Byte y, Byte cb, Byte cr);

}  // namespace zelvaro

// The colour-managed CMYK path of the conversions: rows between zvCMYK and zv24RGB through the
// transform between the built-in CMYK and sRGB profiles. Kept apart from the colour profile
// header so that callers need not see its types.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace zelvaro {

// False (nothing written) when the built-in profiles or the colour engine are unusable.
bool ZVProfileCMYKRowToBGR(const TCMYK* src, TRGB* dst, int32_t n);
bool ZVProfileBGRRowToCMYK(const TRGB* src, TCMYK* dst, int32_t n);

}  // namespace zelvaro

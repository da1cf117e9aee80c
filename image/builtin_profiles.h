// The colour profiles shipped inside the library. They are generated with Little CMS when the
// library is built (image/profilegen/), so the project may redistribute them; see
// docs/mask_profile.md.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/types.h"

namespace zelvaro {

// sRGB (IEC 61966-2.1 primaries, D65 white, the sRGB tone curve), stored plain.
std::span<const Byte> ZVBuiltinSRGBProfile();
// RGB with the 1998 wide-gamut primaries, D65 white, gamma 563/256, stored plain.
std::span<const Byte> ZVBuiltinWideRGBProfile();
// The CMYK print profile as stored: a zlib stream.
std::span<const Byte> ZVBuiltinCMYKProfileCompressed();
// Size of the CMYK profile once inflated.
Integer ZVBuiltinCMYKProfileSize();
// The CMYK profile inflated (done once, thread-safe); empty when inflating fails.
const std::vector<Byte>& ZVBuiltinCMYKProfile();

}  // namespace zelvaro

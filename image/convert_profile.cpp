/*
 * Passes rows of CMYK and BGR pixel structs as raw bytes to the built-in profile transforms and
 * returns their success flag unchanged.
 */
#include "image/convert_profile.h"

#include "image/color_profile.h"

namespace zelvaro {

bool ZVProfileCMYKRowToBGR(const TCMYK* src, TRGB* dst, int32_t n) {
  return ZVBuiltinCMYKToBGR(reinterpret_cast<const Byte*>(src), reinterpret_cast<Byte*>(dst), n);
}

bool ZVProfileBGRRowToCMYK(const TRGB* src, TCMYK* dst, int32_t n) {
  return ZVBuiltinBGRToCMYK(reinterpret_cast<const Byte*>(src), reinterpret_cast<Byte*>(dst), n);
}

}  // namespace zelvaro

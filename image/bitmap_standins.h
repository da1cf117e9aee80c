// Temporary minimal stand-ins for the selection mask and the colour profile, with the names
// the bitmap uses from them. Replaced by image/mask.h and image/color_profile.h when those land.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvaro {

class TZVMask {
 public:
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsPerPixel() const { return fBitsPerPixel; }
  // Stand-in: an 8-bit mask without a selection.
  bool IsEmpty() const { return fX1 == 2147483647; }
  int32_t GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || fBits.empty()) return 0;
    return fBits[static_cast<size_t>(y) * static_cast<size_t>(fWidth) + static_cast<size_t>(x)];
  }

 private:
  int32_t fWidth = 0, fHeight = 0, fBitsPerPixel = 8;
  int32_t fX1 = 2147483647;
  std::vector<uint8_t> fBits;
};

class TZVICC {
 public:
  void Clear() { fRaw.clear(); }
  void Assign(const TZVICC& source) { fRaw = source.fRaw; }
  // Stand-in: the built-in sRGB profile comes with the colour profile module.
  void Assign_sRGBProfile() {}
  bool IsValid() const { return false; }
  int32_t RawLength() const { return static_cast<int32_t>(fRaw.size()); }

 private:
  std::vector<uint8_t> fRaw;
};

}  // namespace zelvaro

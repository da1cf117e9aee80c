// Helpers shared by the bitmap's implementation files (not part of the public interface).
#pragma once

#include <cstdint>
#include <string>

#include "core/stream.h"
#include "core/system_info.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/mask.h"

namespace zelvaro::bitmap_internal {

// The global settings the bitmap reads (image/bitmap_settings.cpp).
int64_t SettingDefMinFileSize();
bool SettingAutoFragmentBitmap();
bool SettingAutoLocateOnDisk();
std::string SettingTempPath();

// Formats a toolkit bitmap holds exactly.
bool TBitmapCanHold(TZVPixelFormat f);
// Trunc(value) with NaN -> 0, clamped to +-2^62 (low bits are taken from it).
int64_t ValueToInt(double value);
// A fill value as a toolkit colour (low 32 bits of Trunc), system colours resolved.
TColor ValueToColor(double value);
// NaN -> 0, clamped to the float range.
float ValueToFloat(double value);
TRGB CMYKToRGB(TCMYK c);
TCMYK RGBToCMYK(TRGB c);
TRGB LabToRGB(TCIELab c);
TCIELab RGBToLab(TRGB c);
// Grey with the settings' coefficients.
int32_t Gray(TRGB c);
// The bytes of one pixel of format f for a fill value (as Fill interprets it); returns the
// bytes per pixel (0 for zv1g, whose bit is out[0]). `full`: the value is the maximum.
int32_t MakePixel(TZVPixelFormat f, double value, uint8_t out[8], bool& full);
// `count` copies of a bpp-byte pixel.
void FillPattern(uint8_t* dst, int64_t count, const uint8_t* pixel, int32_t bpp);
// Sets or clears bits x1..x2 (inclusive, MSB first) of a 1-bit row.
void SetBits(uint8_t* row, int64_t x1, int64_t x2, bool on);
// Copies `count` bits between 1-bit rows (MSB first).
void CopyBits(uint8_t* dst, int64_t dstX, const uint8_t* src, int64_t srcX, int64_t count);
// The adjustments mask when it is set and not empty, else nullptr (image/bitmap_mask.cpp).
const TZVMask* ActiveMask(const TZVMask* mask);
// Whether pixel (x, y) lies inside `mask` (non-zero).
bool MaskSelects(const TZVMask* mask, int32_t x, int32_t y);

}  // namespace zelvaro::bitmap_internal

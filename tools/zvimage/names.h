// The names zvimage accepts on its command line and prints: pixel formats, resampling filters,
// colours, sizes and numbers. Parsers return false for anything they do not accept; none
// throws.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_enums.h"
#include "core/types.h"
#include "image/pixel_format.h"

namespace zelvaro {

// "zv24RGB", "24RGB", "zv8g", "cmyk", ... (case-insensitive, the "zv" prefix optional).
// zvNull is not accepted.
bool ParsePixelFormat(const std::string& name, TZVPixelFormat& format);

// "lanczos3", "rfLanczos3", "fastlinear", "none", ... (case-insensitive, "rf" optional).
bool ParseResampleFilter(const std::string& name, TResampleFilter& filter);
// "rfLanczos3" for rfLanczos3; "?" for a value outside the enumeration.
const char* ResampleFilterName(TResampleFilter filter);

// "#RRGGBB", "RRGGBB", "#RGB" or one of black, white, gray/grey, silver, red, green, blue,
// yellow, cyan, magenta. The result is a toolkit colour (0x00BBGGRR).
bool ParseColour(const std::string& text, TColor& colour);

// The largest width and height zvimage renders.
inline constexpr int32_t kMaxRenderSide = 16384;
// "WxH" (also "WXH") with 1 <= W, H <= kMaxRenderSide.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height);

// A decimal integer in [minValue, maxValue]; no sign for non-negative ranges, no spaces.
bool ParseInt(const std::string& text, int64_t minValue, int64_t maxValue, int64_t& value);

// "fit", or a zoom percentage such as "200" or "37.5%" (greater than 0, at most 100000).
bool ParseZoom(const std::string& text, bool& fit, double& percent);

}  // namespace zelvaro

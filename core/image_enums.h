// Enumerations of the image model that the process-wide settings also hold values of.
// Defined once here, below both; ordinals are stored in streams and compared.
#pragma once

#include <cstdint>

namespace zelvaro {

// Resampling filters (the algorithms belong to the scaled renderer).
enum TResampleFilter : int32_t {
  rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear,
  rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB, rfWICNearestNeighbor, rfWICLinear,
  rfWICCubic, rfWICFant, rfWICCubicHQ,
};

// Row colour spaces of the colour-managed row conversion (layouts in image/color_profile.h).
enum TZVCMSColorSpace : int32_t {
  zvcmsRGB, zvcmsBGR, zvcmsCMYK, zvcmsCMYK6, zvcmsCIELab, zvcmsGray8, zvcmsGray16, zvcmsRGB48,
  zvcmsRGB48_SE, zvcmsYCBCR,
};

// Shapes of new shape layers; TZVMask::SetShape fills any of them.
enum TZVShape : int32_t {
  zvsRectangle, zvsEllipse, zvsRoundRect, zvsTriangle, zvsRightTriangle, zvsDiamond, zvsPentagon,
  zvsHexagon, zvsOctagon, zvsStar5, zvsCross, zvsArrowRight,
};

}  // namespace zelvaro

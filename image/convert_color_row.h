// The codecs' row conversion between row colour spaces (the default of the settings'
// ConvertColorFunction): the JPEG and TIFF readers convert decoded rows through it.
#pragma once

#include <cstdint>

#include "core/settings_types.h"

namespace zelvaro {

class TIOParams;

// Converts `imageWidth` pixels of `inputScanline` (in inputColorSpace) into `outputScanline`.
// First the colour-managed step (when installed and it applies, see below); otherwise by the
// input colour space: zvcmsBGR to BGR, CMYK, CIELab, Gray8, Gray16; RGB, CMYK, CMYK6 (the input's
// first four bytes of each pixel are inverted in place), CIELab, Gray8, Gray16, RGB48, RGB48_SE
// and YCbCr to BGR. Every other pair leaves the output untouched.
void ZVConvertColorRow(void* inputScanline, TZVCMSColorSpace inputColorSpace, void* outputScanline,
                       TZVCMSColorSpace outputColorSpace, int32_t imageWidth, TIOParams* ioParams);

// The same without the colour-managed step.
void ZVConvertColorRowBasic(void* inputScanline, TZVCMSColorSpace inputColorSpace, void* outputScanline,
                            TZVCMSColorSpace outputColorSpace, int32_t imageWidth);

// The colour-managed step needs the parameters' profiles, which belong to the I/O layer; that
// layer installs it here. It returns true when it transformed the row (EnableCMS on, a valid
// profile not yet applied, a valid output profile that accepts the input space).
using TZVConvertColorProfileStep = bool (*)(void* inputScanline, TZVCMSColorSpace inputColorSpace,
                                            void* outputScanline, TZVCMSColorSpace outputColorSpace,
                                            int32_t imageWidth, TIOParams* ioParams);
void SetConvertColorProfileStep(TZVConvertColorProfileStep step);

}  // namespace zelvaro

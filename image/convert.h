// Pixel-format conversion of whole bitmaps: the matrix between all ten formats, dithering to
// zv1g and quantising to zv8p. The bitmap calls these through its conversion hooks
// (TZVBitmap::CopyAndConvertFormat, TZVBitmap::SetPixelFormat); ZVInstallConversion puts them there.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace zelvaro {

class TZVBitmap;

// Fills `dest`, already allocated in its format with the size of `source`, from `source`; then
// copies the source's alpha (its alpha channel, or the fourth bytes of a zv32RGB image that keeps
// its alpha there) into dest's alpha channel. Nothing happens when the sizes differ or either
// image is empty. The source is never changed; identical formats copy the rows.
void ZVCopyAndConvertFormat(TZVBitmap& dest, TZVBitmap& source);

// The mean colour the threshold dithering compares against: grey(mean R, mean G, mean B), each
// mean the average over rows of the row averages (integer divisions) on the 8-bit scale.
int32_t ZVThresholdOf(TZVBitmap& source);

// Installs the conversion functions of this module into the bitmap's conversion hooks, the
// colour-managed CMYK path into the colour-space functions and the codecs' row conversion as the
// settings' default ConvertColorFunction. Idempotent; call once at start-up.
void ZVInstallConversion();

}  // namespace zelvaro

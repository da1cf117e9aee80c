// Lossless geometric transforms of a whole image: quarter turns and mirror flips. Every pixel
// format is handled (1-bit rows bit by bit, the others pixel by pixel); the palette, the alpha
// channel (turned the same way) and the colour profile are kept.
#pragma once

#include "image/bitmap.h"

namespace zelvaro {

enum TZVOrientationOp : int32_t {
  zvoRotate90,   // clockwise quarter turn
  zvoRotate180,
  zvoRotate270,  // counter-clockwise quarter turn
  zvoFlipHorizontal,  // mirror left-right
  zvoFlipVertical,    // mirror top-bottom
};

// Transforms `image` in place. False (image unchanged) for an empty or virtual image or when
// the new image cannot be allocated.
bool ZVTransformImage(TZVBitmap& image, TZVOrientationOp op);

// Moves the pixels (storage, geometry, palette, alpha, profile) of `from` into `into` and the
// other way round, leaving each bitmap's change events and owner where they were.
void ZVExchangePixels(TZVBitmap& into, TZVBitmap& from);

}  // namespace zelvaro

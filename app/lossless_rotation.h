// Saving a JPEG that was only turned or flipped in the view: the turns are gathered into one
// element of the square's symmetry group and applied to the file's DCT coefficients (never
// decoded and encoded again), written through a temporary file beside it and a rename.
#pragma once

#include <string>

#include "image/transform.h"
#include "io/codecs/jpeg/jpeg_generic.h"

namespace zelvaro {

// A turn or flip of the picture as a 2 × 2 matrix on (x, y) with y downwards: the pixel at
// (x, y) goes to (M00 x + M01 y, M10 x + M11 y) (about the centre).
struct TZVTurn {
  int M00 = 1, M01 = 0, M10 = 0, M11 = 1;
  bool Identity() const { return M00 == 1 && M01 == 0 && M10 == 0 && M11 == 1; }
  // This turn followed by `op`.
  void Then(TZVOrientationOp op);
  // The JPEG transformation that does the same.
  TZVJpegTransformOp JpegOp() const;
  // The picture shown for an EXIF orientation tag (1..8) is the file's picture turned by this.
  static TZVTurn OfExifOrientation(int32_t orientation);
};

// Writes the JPEG file `path` turned by `turn` in place: the shown picture `turn` of a file
// whose EXIF orientation tag is `exifOrientation` (the tag is kept, so the turn is made in the
// file's own coordinates). Fails (with `reason`) rather than drop the partial edge blocks of a
// size that is not a whole number of blocks.
bool ZVSaveJpegTurned(const std::string& path, const TZVTurn& turn, int32_t exifOrientation, std::string& reason);

}  // namespace zelvaro

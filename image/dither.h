// Reduction of grey rows to 1 bit per pixel (most significant bit first, 1 = white): ordered
// (8 x 8 Bayer matrix), threshold and Floyd-Steinberg error diffusion.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace zelvaro {

// The 8 x 8 Bayer index matrix; the threshold of pixel (x, y) is kBayer8[x % 8][y % 8].
extern const Byte kBayer8[8][8];

// Grey 0..255 to the matrix scale 0..64 (grey * 64 div 255: 0 stays black, 255 is always white).
inline Byte OrderedLevel8(Byte grey) { return static_cast<Byte>(grey * 64 / 255); }
// 16-bit grey to the matrix scale 0..64.
inline Byte OrderedLevel16(Word v) { return static_cast<Byte>(v * 64 / 65535); }

// Ordered dithering of one row of levels (0..64, see above): pixel x of row y is white when
// kBayer8[x % 8][y % 8] < level. Writes (width + 7) / 8 bytes; unused low bits of the last byte are 0.
void DitherOrderedLevelsRow(const Byte* levels, int32_t width, int32_t y, Byte* dst);
// The same from 8-bit grey.
void DitherOrderedRow(const Byte* grey, int32_t width, int32_t y, Byte* dst);
// Threshold: white when grey >= threshold.
void DitherThresholdRow(const Byte* grey, int32_t width, int32_t threshold, Byte* dst);

// Packs bytes (non-zero = white) into a 1-bit row.
void PackBitsRow(const Byte* on, int32_t width, Byte* dst);

// Floyd-Steinberg error diffusion over successive rows of one image (7/16 right, 3/16 below
// left, 5/16 below, 1/16 below right; white when the corrected grey is 128 or more).
class TZVFloydSteinberg {
 public:
  // The most rows Rows takes in one pass (more are taken in groups).
  static constexpr int32_t kMaxRows = 4;

  explicit TZVFloydSteinberg(int32_t width);
  // Dithers the next row (rows must come top to bottom).
  void Row(const Byte* grey, Byte* dst);
  // Dithers the next n rows (grey[i] into dst[i], top to bottom): the same bits as n calls of
  // Row, faster, because the rows run interleaved, each 8 pixels behind the one above.
  void Rows(const Byte* const* grey, Byte* const* dst, int32_t n);

 private:
  template <int N>
  void RowsN(const Byte* const* grey, Byte* const* dst);

  int32_t width_;
  std::vector<int32_t> errors_;  // error each pixel receives from the row above, index x + 1
  std::vector<Byte> flags_;      // white flags of the rows in work, one byte a pixel
};

}  // namespace zelvaro

// The TIFF predictors, undone on one decoded row (a small self-contained unit).
//  - Predictor 2, horizontal differencing: every sample adds the same sample of the pixel to its
//    left, modulo 2^bits. Undone on samples already unpacked to one integer each (so it works for
//    every depth and, for 16 and 32 bits, in the file's byte order once the words are read in it).
//  - Predictor 3, floating point: the row holds the bytes of its values as byte planes, each
//    plane differenced bytewise with a stride of the samples per pixel. Undone on the raw row; the
//    result is the values in the file's byte order (plane k is byte bytesPerValue - 1 - k of the
//    value as stored, as libtiff writes and reads them), so they are swapped once, like any other
//    sample of a big-endian file.
#pragma once

#include <cstdint>

namespace zelvaro {

// `count` samples, `stride` samples per pixel; values are kept to their low `bits` bits.
void ZVUndoHorizontalPredictor(uint8_t* samples, int64_t count, int32_t stride, int32_t bits);
void ZVUndoHorizontalPredictor(uint16_t* samples, int64_t count, int32_t stride, int32_t bits);
void ZVUndoHorizontalPredictor(uint32_t* samples, int64_t count, int32_t stride, int32_t bits);

// `row` holds `count` values of `bytesPerValue` bytes (stride samples per pixel) as the
// floating-point predictor stores them; afterwards it holds the values as stored without it.
// `scratch` must hold count * bytesPerValue bytes.
void ZVUndoFloatPredictor(uint8_t* row, int64_t count, int32_t stride, int32_t bytesPerValue, uint8_t* scratch);

}  // namespace zelvaro

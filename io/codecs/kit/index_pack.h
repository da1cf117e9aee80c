// Index packing and expansion: rows of 1-, 2-, 4- or 8-bit indices (the first pixel in the high
// bits of a byte, as BMP, PCX, TIFF, PNG and ICO store them) to one byte per pixel and back.
// Row-wise loops without per-pixel branches on the bit count.
#pragma once

#include <cstdint>

namespace zelvaro {

// Bytes a row of `width` indices of `bits` each takes, without padding.
constexpr int64_t ZVPackedRowBytes(int64_t width, int32_t bits) { return (width * bits + 7) / 8; }

// Expands `width` indices of `bits` (1, 2, 4 or 8) from `src` into one byte each in `dst`.
// `src` holds at least ZVPackedRowBytes(width, bits) bytes.
void ZVExpandIndices(const uint8_t* src, int32_t bits, int32_t width, uint8_t* dst);

// Packs `width` indices (one a byte; only the low `bits` of each are used) into `dst`, which
// holds dstBytes >= ZVPackedRowBytes(width, bits) bytes; the bytes after the row are zeroed.
void ZVPackIndices(const uint8_t* idx, int32_t width, int32_t bits, uint8_t* dst, int64_t dstBytes);

}  // namespace zelvaro

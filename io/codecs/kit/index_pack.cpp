/*
 * The bit count is chosen once per row, and the loop that follows is compiled for that count, so
 * its shifts and masks are constants; 8-bit rows are plain copies. Packing clears the destination
 * before it checks that the row fits, and expansion writes zeros for an unsupported bit count, so
 * those refused cases leave index 0 rather than old bytes.
 */
#include "io/codecs/kit/index_pack.h"

#include <cstring>

namespace zelvaro {

namespace {

template <int kBits>
void Expand(const uint8_t* src, int32_t width, uint8_t* dst) {
  constexpr int kPerByte = 8 / kBits;
  constexpr uint8_t kMask = (1u << kBits) - 1;
  const int32_t whole = width / kPerByte;
  for (int32_t i = 0; i < whole; ++i) {
    const uint8_t v = src[i];
    for (int j = 0; j < kPerByte; ++j) dst[i * kPerByte + j] = (v >> (8 - kBits * (j + 1))) & kMask;
  }
  // The partial last byte is read only when pixels remain. With 4 bits and width 5, whole is 2 and
  // rest is 1, so just the high half of src[2] is used.
  const int32_t rest = width - whole * kPerByte;
  for (int j = 0; j < rest; ++j) dst[whole * kPerByte + j] = (src[whole] >> (8 - kBits * (j + 1))) & kMask;
}

template <int kBits>
void Pack(const uint8_t* idx, int32_t width, uint8_t* dst) {
  constexpr int kPerByte = 8 / kBits;
  constexpr uint8_t kMask = (1u << kBits) - 1;
  const int32_t bytes = (width + kPerByte - 1) / kPerByte;
  for (int32_t i = 0; i < bytes; ++i) {
    uint8_t v = 0;
    for (int j = 0; j < kPerByte; ++j) {
      const int32_t x = i * kPerByte + j;
      // Positions past the width count as 0, and index bits above kBits are masked off so they
      // cannot spill into a neighbour. The 1-bit row 1, 0, 1 becomes 0xA0.
      const uint8_t p = x < width ? (idx[x] & kMask) : 0;
      v |= static_cast<uint8_t>(p << (8 - kBits * (j + 1)));
    }
    dst[i] = v;
  }
}

}  // namespace

void ZVExpandIndices(const uint8_t* src, int32_t bits, int32_t width, uint8_t* dst) {
  if (width <= 0) return;
  switch (bits) {
    case 1: Expand<1>(src, width, dst); break;
    case 2: Expand<2>(src, width, dst); break;
    case 4: Expand<4>(src, width, dst); break;
    case 8: std::memcpy(dst, src, static_cast<size_t>(width)); break;
    default: std::memset(dst, 0, static_cast<size_t>(width)); break;
  }
}

void ZVPackIndices(const uint8_t* idx, int32_t width, int32_t bits, uint8_t* dst, int64_t dstBytes) {
  if (dstBytes <= 0) return;
  std::memset(dst, 0, static_cast<size_t>(dstBytes));
  // A row that does not fit is left as zeros instead of being cut short.
  if (width <= 0 || ZVPackedRowBytes(width, bits) > dstBytes) return;
  switch (bits) {
    case 1: Pack<1>(idx, width, dst); break;
    case 2: Pack<2>(idx, width, dst); break;
    case 4: Pack<4>(idx, width, dst); break;
    case 8: std::memcpy(dst, idx, static_cast<size_t>(width)); break;
    default: break;
  }
}

}  // namespace zelvaro

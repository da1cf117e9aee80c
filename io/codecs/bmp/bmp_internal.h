// What the BMP reader, writer and RLE coder share (not for other codecs).
#pragma once

#include <algorithm>
#include <cstdint>

namespace zelvaro {

inline constexpr uint16_t kBMPSignature = 0x4D42;  // "BM"
inline constexpr int32_t kBMPFileHeaderSize = 14;

enum TBMPCompression : uint32_t { bcRGB = 0, bcRLE8 = 1, bcRLE4 = 2, bcBitFields = 3 };

// Image row of the k-th stored row.
inline int32_t ImageRow(int32_t k, int32_t height, bool topDown) { return topDown ? k : height - 1 - k; }

inline int32_t ProgressPercent(int32_t done, double per1) {
  const double p = done * per1;
  return p > 0 ? static_cast<int32_t>(std::min(p, 100.0)) : 0;
}

}  // namespace zelvaro

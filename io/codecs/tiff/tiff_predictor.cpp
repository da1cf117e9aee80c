#include "io/codecs/tiff/tiff_predictor.h"

#include <cstring>

namespace zelvaro {

namespace {

template <typename T, bool kFull>
void UndoHorizontalMasked(T* s, int64_t count, int32_t stride, T mask);

template <typename T>
void UndoHorizontal(T* s, int64_t count, int32_t stride, int32_t bits) {
  if (!s || stride <= 0 || count <= stride) return;
  // Samples that fill their type wrap by themselves: no mask in the loop.
  if (bits >= static_cast<int32_t>(8 * sizeof(T))) UndoHorizontalMasked<T, true>(s, count, stride, static_cast<T>(~T{0}));
  else UndoHorizontalMasked<T, false>(s, count, stride, static_cast<T>((T{1} << bits) - 1));
}

template <typename T, bool kFull>
void UndoHorizontalMasked(T* s, int64_t count, int32_t stride, T maskIn) {
  const T mask = kFull ? static_cast<T>(~T{0}) : maskIn;
  // Unsigned arithmetic wraps; the mask keeps sub-word depths in their range.
  if (stride == 1) {
    T prev = s[0];
    for (int64_t i = 1; i < count; ++i) {
      prev = static_cast<T>((s[i] + prev) & mask);
      s[i] = prev;
    }
    return;
  }
  if (stride == 3) {
    T a = s[0], b = s[1], c = s[2];
    const int64_t n = count - count % 3;
    for (int64_t i = 3; i < n; i += 3) {
      a = static_cast<T>((s[i] + a) & mask);
      b = static_cast<T>((s[i + 1] + b) & mask);
      c = static_cast<T>((s[i + 2] + c) & mask);
      s[i] = a;
      s[i + 1] = b;
      s[i + 2] = c;
    }
    for (int64_t i = n; i < count; ++i) s[i] = static_cast<T>((s[i] + s[i - 3]) & mask);
    return;
  }
  for (int64_t i = stride; i < count; ++i) s[i] = static_cast<T>((s[i] + s[i - stride]) & mask);
}

}  // namespace

void ZVUndoHorizontalPredictor(uint8_t* samples, int64_t count, int32_t stride, int32_t bits) {
  UndoHorizontal(samples, count, stride, bits);
}
void ZVUndoHorizontalPredictor(uint16_t* samples, int64_t count, int32_t stride, int32_t bits) {
  UndoHorizontal(samples, count, stride, bits);
}
void ZVUndoHorizontalPredictor(uint32_t* samples, int64_t count, int32_t stride, int32_t bits) {
  UndoHorizontal(samples, count, stride, bits);
}

void ZVUndoFloatPredictor(uint8_t* row, int64_t count, int32_t stride, int32_t bytesPerValue, uint8_t* scratch) {
  if (!row || !scratch || count <= 0 || bytesPerValue <= 0 || stride <= 0) return;
  const int64_t bytes = count * bytesPerValue;
  for (int64_t i = stride; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
  std::memcpy(scratch, row, static_cast<size_t>(bytes));
  // Plane k holds byte bytesPerValue - 1 - k of every value as stored: the most significant
  // byte first for little-endian files. (Writers of big-endian files store the planes of their
  // big-endian bytes the same way round, so the value then comes out in the file's order.)
  for (int64_t v = 0; v < count; ++v) {
    uint8_t* dst = row + v * bytesPerValue;
    for (int32_t k = 0; k < bytesPerValue; ++k) dst[bytesPerValue - 1 - k] = scratch[k * count + v];
  }
}

}  // namespace zelvaro

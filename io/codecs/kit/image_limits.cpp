/*
 * Checks image dimensions and declared data sizes before a decoder relies on them. The
 * process-wide pixel limit sits in an atomic, filled from the environment on first read unless
 * ZVSetMaxImagePixels has already set it; zero turns it off. Products go through ZVCheckedMul,
 * where -1 stands for a negative factor or an overflow, and refusals are reported through
 * progress.Fail.
 */
#include "io/codecs/kit/image_limits.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace zelvaro {

namespace {

constexpr int64_t kNotRead = -1;
std::atomic<int64_t> gMaxPixels{kNotRead};

// ZV_MAX_IMAGE_PIXELS: a decimal pixel count (0: no limit); anything else keeps the default.
int64_t LimitFromEnvironment() {
  const char* v = std::getenv(kZVMaxImagePixelsVariable);
  if (!v || !*v) return kZVDefaultMaxImagePixels;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  // Trailing text such as "100k" is rejected as a whole, not read as 100.
  if (errno != 0 || !end || *end != '\0' || n < 0) return kZVDefaultMaxImagePixels;
  return static_cast<int64_t>(n);
}

}  // namespace

int64_t ZVMaxImagePixels() {
  int64_t v = gMaxPixels.load(std::memory_order_relaxed);
  if (v != kNotRead) return v;
  int64_t expected = kNotRead;
  // Stores only while the value is still unread, so a limit set meanwhile by another thread wins
  // over the environment; the reload returns whichever value won.
  gMaxPixels.compare_exchange_strong(expected, LimitFromEnvironment(), std::memory_order_relaxed);
  return gMaxPixels.load(std::memory_order_relaxed);
}

// Negative input becomes 0, which keeps -1 reserved for the unread state.
void ZVSetMaxImagePixels(int64_t pixels) { gMaxPixels.store(pixels < 0 ? 0 : pixels, std::memory_order_relaxed); }

int64_t ZVCheckedMul(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return -1;
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return -1;
  return r;
}

int64_t ZVCheckedMul(int64_t a, int64_t b, int64_t c) {
  const int64_t ab = ZVCheckedMul(a, b);
  return ab < 0 ? -1 : ZVCheckedMul(ab, c);
}

bool ZVCheckImageSize(int64_t width, int64_t height, const TProgressRec& progress) {
  if (width <= 0 || height <= 0)
    return progress.Fail(zveCorrupt, "image size " + std::to_string(width) + " x " + std::to_string(height));
  constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
  const int64_t limit = ZVMaxImagePixels();
  const int64_t pixels = ZVCheckedMul(width, height);
  if (width > kMaxSide || height > kMaxSide || pixels < 0 || (limit > 0 && pixels > limit))
    return progress.Fail(zveTooLarge, std::to_string(width) + " x " + std::to_string(height) + " pixels");
  return true;
}

bool ZVCheckDeclaredBytes(int64_t declaredBytes, int64_t remainingBytes, const TProgressRec& progress) {
  if (declaredBytes < 0) return progress.Fail(zveTooLarge, "declared data size overflows");
  if (remainingBytes < 0) remainingBytes = 0;
  // Halving the declared size, instead of doubling the remainder, cannot overflow.
  if (declaredBytes > kZVTruncationSlackBytes && declaredBytes / 2 > remainingBytes)
    return progress.Fail(zveTooLarge, "declares " + std::to_string(declaredBytes) + " bytes of data, file holds " +
                                          std::to_string(remainingBytes));
  return true;
}

}  // namespace zelvaro

// Image size limits in one place. Every reader checks a declared size here before it allocates,
// so a file of a few bytes cannot make the process allocate gigabytes.
#pragma once

#include <cstdint>

#include "io/progress.h"

namespace zelvaro {

// Images above this many pixels are refused (zveTooLarge). Process-wide; the default (2^30,
// a 32768 x 32768 image) fits what a viewer meets while refusing decompression bombs. Callers
// that need more (a scanner archive, a map tile set) raise it; 0 removes the limit. Until a
// program sets it, the environment variable ZV_MAX_IMAGE_PIXELS (a decimal count, 0 = no limit)
// gives it, read once on first use.
inline constexpr int64_t kZVDefaultMaxImagePixels = int64_t{1} << 30;
inline constexpr const char* kZVMaxImagePixelsVariable = "ZV_MAX_IMAGE_PIXELS";
int64_t ZVMaxImagePixels();
void ZVSetMaxImagePixels(int64_t pixels);

// width and height in 1..2^31-1 and width * height within the pixel limit; otherwise records
// zveTooLarge (or zveCorrupt for sizes <= 0) and returns false.
bool ZVCheckImageSize(int64_t width, int64_t height, const TProgressRec& progress);

// A reader whose image needs `declaredBytes` of data while only `remainingBytes` are left may
// still load what there is (a truncated file), unless the declaration is far beyond the data:
// more than twice the bytes left and above 64 MiB. Then it records zveTooLarge and returns false.
inline constexpr int64_t kZVTruncationSlackBytes = int64_t{64} << 20;
bool ZVCheckDeclaredBytes(int64_t declaredBytes, int64_t remainingBytes, const TProgressRec& progress);

// a * b and a * b * c in 64 bits, or -1 when the product overflows or a factor is negative.
int64_t ZVCheckedMul(int64_t a, int64_t b);
int64_t ZVCheckedMul(int64_t a, int64_t b, int64_t c);

}  // namespace zelvaro

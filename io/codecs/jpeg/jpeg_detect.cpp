// Content detection of JPEG files: the controller's "JFIF" stream header first of all, and late
// in the order (after the formats with real signatures) a search for the start of a JPEG
// stream within the first 150 bytes, unless the data starts with a camera raw signature.
#include <algorithm>

#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {

namespace {

constexpr int32_t kJFIFStreamHeaderPriority = 100;
constexpr int32_t kJPEGSearchPriority = 2500;
constexpr int64_t kJPEGSearchBytes = kJPEGSearchPositions + 2;

bool IsJFIFStreamHeader(TZVStream& s) { return IsStreamHeader(s, "JFIF"); }

bool JPEGSearchStep(TZVStream& s) { return !HasRawSignature(s) && IsJPEGStream(s); }

}  // namespace

int64_t FindJPEGStart(TZVStream& stream, bool search) {
  try {
    TZVPositionGuard guard(stream);
    if (guard.Start() < 0) return -1;
    TZVBoundedView view(stream, guard.Start(), kJPEGSearchBytes);
    uint8_t b[kJPEGSearchBytes];
    const int64_t n = ZVReadHead(view, b, search ? kJPEGSearchBytes : 3);
    const int64_t last = search ? kJPEGSearchPositions : 1;
    for (int64_t i = 0; i < last && i + 2 < n; ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return guard.Start() + i;
  } catch (...) {
  }
  return -1;
}

bool IsJPEGStream(TZVStream& s) { return FindJPEGStart(s, true) >= 0; }

void InstallJPEGContentTests() {
  ZVAddDetectStep({kJFIFStreamHeaderPriority, ftJPEG, "JFIF stream header", IsJFIFStreamHeader, kZVSmallHeaderBudget});
  ZVAddDetectStep({kJPEGSearchPriority, ftJPEG, "JPEG search", JPEGSearchStep,
                   kZVSmallHeaderBudget + kJPEGSearchBytes});
}

}  // namespace zelvaro

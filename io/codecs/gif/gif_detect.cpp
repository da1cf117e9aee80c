// Content detection of GIF files: "GIF" and more than a header's 13 bytes.
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {


namespace {

constexpr int32_t kGIFDetectPriority = 200;

bool GIFBody(TZVStream& v) {
  uint8_t b[3];
  return v.Size() > 13 && ZVReadHead(v, b, 3) == 3 && ZVBytesAre(b, "GIF");
}

}  // namespace

bool IsGIFStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, GIFBody); }

void InstallGIFContentTests() {
  ZVAddDetectStep({kGIFDetectPriority, ftGIF, "GIF", IsGIFStream, kZVSmallHeaderBudget});
}

}  // namespace zelvaro

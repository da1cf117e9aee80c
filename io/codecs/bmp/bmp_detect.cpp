// Content detection of BMP files: "BM" and more than a file header's 14 bytes.
#include "io/codecs/content_tests.h"

#include "io/detect.h"

namespace zelvaro {

namespace {

constexpr int32_t kBMPDetectPriority = 2600;  // after the JPEG search: a "BM" file may carry one

bool BMPBody(TZVStream& v) {
  uint8_t b[2];
  return v.Size() > 14 && ZVReadHead(v, b, 2) == 2 && LoadU16LE(b) == 0x4D42;
}

}  // namespace

bool IsBMPStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, BMPBody); }

void InstallBMPContentTests() {
  ZVAddDetectStep({kBMPDetectPriority, ftBMP, "BMP", IsBMPStream, kZVSmallHeaderBudget});
}

}  // namespace zelvaro

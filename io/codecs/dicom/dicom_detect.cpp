// Content detection of DICOM files: "DICM" after the 128-byte preamble.
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {

namespace {

constexpr int32_t kDICOMDetectPriority = 1000;
constexpr int64_t kDICOMBytes = 132;

bool DICOMBody(TZVStream& v) {
  uint8_t b[kDICOMBytes];
  return ZVReadHead(v, b, kDICOMBytes) == kDICOMBytes && ZVBytesAre(b + 128, "DICM");
}

}  // namespace

bool IsDICOMStream(TZVStream& s) { return ZVRunContentTest(s, kDICOMBytes, DICOMBody); }

void InstallDICOMContentTests() {
  ZVAddDetectStep({kDICOMDetectPriority, ftDICOM, "DICOM", IsDICOMStream, kDICOMBytes});
}

}  // namespace zelvaro

// Content detection of PCX and DCX files: the controller's "PCX2" stream header, a "PCX" text
// header, the manufacturer byte of a PCX file, and the page table of a DCX file.
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {


namespace {

constexpr int32_t kPCXStreamHeaderPriority = 300;
constexpr int32_t kPCXTextHeaderPriority = 400;
constexpr int32_t kPCXDetectPriority = 500;
constexpr int32_t kDCXDetectPriority = 1800;
constexpr int64_t kDCXBudget = 4 + 4 * 1024;

bool PCXTextBody(TZVStream& v) {
  uint8_t b[4];
  return v.Size() > 4 && ZVReadHead(v, b, 4) == 4 && ZVBytesAre(b, "PCX") && b[3] == 0;
}

bool PCXBody(TZVStream& v) {
  uint8_t b[2];
  return v.Size() > 128 && ZVReadHead(v, b, 2) == 2 && b[0] == 10 && b[1] <= 5;
}

bool DCXBody(TZVStream& v) {
  uint8_t b[4];
  if (ZVReadHead(v, b, 4) != 4 || LoadU32LE(b) != 987654321) return false;
  const int64_t size = v.Size();
  for (int i = 0; i < 1024; ++i) {
    // The page table must end (with 0 or the limit) inside the data.
    if (!v.ReadBuffer(b, 4)) return false;
    const uint32_t offset = LoadU32LE(b);
    if (offset == 0) return true;
    if (int64_t{offset} >= size) return false;
  }
  return true;
}

bool IsPCXStreamHeader(TZVStream& s) { return IsStreamHeader(s, "PCX2"); }

}  // namespace

bool IsPCXTextHeader(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, PCXTextBody); }
bool IsPCXStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, PCXBody); }
bool IsDCXStream(TZVStream& s) { return ZVRunContentTest(s, kDCXBudget, DCXBody); }

void InstallPCXContentTests() {
  ZVAddDetectStep({kPCXStreamHeaderPriority, ftPCX, "PCX2 stream header", IsPCXStreamHeader, kZVSmallHeaderBudget});
  ZVAddDetectStep({kPCXTextHeaderPriority, ftPCX, "PCX text header", IsPCXTextHeader, kZVSmallHeaderBudget});
  ZVAddDetectStep({kPCXDetectPriority, ftPCX, "PCX", IsPCXStream, kZVSmallHeaderBudget});
  ZVAddDetectStep({kDCXDetectPriority, ftDCX, "DCX", IsDCXStream, kDCXBudget});
}

}  // namespace zelvaro

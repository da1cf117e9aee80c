// Content detection of icon and cursor files: the directory header and every entry of the
// directory (reserved byte 0, a size, an image offset after the entry).
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {

namespace {

constexpr int32_t kICODetectPriority = 1100;
constexpr int32_t kCURDetectPriority = 1200;
constexpr int64_t kIconBudget = 6 + 16 * int64_t{65535};

bool IconBody(TZVStream& v, uint16_t type) {
  uint8_t h[16];
  if (v.Size() < 23 || ZVReadHead(v, h, 6) != 6) return false;
  const uint16_t count = LoadU16LE(h + 4);
  if (LoadU16LE(h) != 0 || LoadU16LE(h + 2) != type || count == 0) return false;
  // A directory longer than the stream cannot be valid.
  if (6 + 16 * int64_t{count} > v.Size()) return false;
  for (int64_t i = 0; i < count; ++i) {
    if (!v.ReadBuffer(h, 16)) return false;
    const int64_t after = 6 + 16 * (i + 1);
    if (h[3] != 0 || LoadU32LE(h + 8) == 0 || int64_t{LoadU32LE(h + 12)} < after) return false;
  }
  return true;
}
bool ICOBody(TZVStream& v) { return IconBody(v, 1); }
bool CURBody(TZVStream& v) { return IconBody(v, 2); }

}  // namespace

bool IsICOStream(TZVStream& s) { return ZVRunContentTest(s, kIconBudget, ICOBody); }
bool IsCURStream(TZVStream& s) { return ZVRunContentTest(s, kIconBudget, CURBody); }

void InstallICOContentTests() {
  ZVAddDetectStep({kICODetectPriority, ftICO, "icon", IsICOStream, kIconBudget});
  ZVAddDetectStep({kCURDetectPriority, ftCUR, "cursor", IsCURStream, kIconBudget});
}

}  // namespace zelvaro

// Content detection of PNG files: the first four signature bytes, while a PNG engine exists.
#include "core/settings.h"
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {


namespace {

constexpr int32_t kPNGDetectPriority = 900;

bool PNGBody(TZVStream& v) {
  uint8_t b[8];
  return v.Size() > 8 && ZVReadHead(v, b, 8) == 8 && b[0] == 137 && ZVBytesAre(b + 1, "PNG");
}

// The signature test runs whenever a PNG engine exists (the system codecs, which do not exist
// here, would recognise a PNG by the same signature).
bool PNGDetectionActive() { return ProcessSettings().ActivePNGEngine() != zvenNone; }

}  // namespace

bool IsPNGStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, PNGBody); }

void InstallPNGContentTests() {
  ZVAddDetectStep({kPNGDetectPriority, ftPNG, "PNG", IsPNGStream, kZVSmallHeaderBudget, PNGDetectionActive});
}

}  // namespace zelvaro

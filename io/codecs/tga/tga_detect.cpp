// Content detection of Targa files: a plausible 18-byte header (Targa has no signature).
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {


namespace {

constexpr int32_t kTGADetectPriority = 1300;
constexpr int64_t kTGABudget = 18;

bool TGABody(TZVStream& v) {
  // The decision rests on these 18 bytes alone, so a stream too short to fill them is rejected
  // before any field is looked at.
  uint8_t b[18];
  if (ZVReadHead(v, b, 18) != 18) return false;
  const uint8_t imageType = b[2], depth = b[16], mapType = b[1];
  const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                      imageType == 10 || imageType == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  // Width and height are little-endian words at offsets 12 and 14; a zero in either rejects the
  // stream, even when type and depth fit.
  return typeOk && depthOk && mapType <= 1 && LoadU16LE(b + 12) > 0 && LoadU16LE(b + 14) > 0;
}

}  // namespace

bool IsTGAStream(TZVStream& s) { return ZVRunContentTest(s, kTGABudget, TGABody); }

void InstallTGAContentTests() { ZVAddDetectStep({kTGADetectPriority, ftTGA, "Targa", IsTGAStream, kTGABudget}); }

}  // namespace zelvaro

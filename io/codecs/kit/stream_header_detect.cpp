// The content test of the controller's stream header (io/stream_header.h): a 4-character tag
// and a zero byte. JPEG, PCX and TIFF put such a header before an image when asked to.
#include <cstring>

#include "io/detect.h"

namespace zelvaro {

namespace {

template <const char* Tag>
bool StreamHeaderBody(TZVStream& v) {
  uint8_t b[5];
  return v.Size() > 12 && ZVReadHead(v, b, 5) == 5 && std::memcmp(b, Tag, 4) == 0 && b[4] == 0;
}
constexpr char kTagJFIF[] = "JFIF";
constexpr char kTagPCX2[] = "PCX2";
constexpr char kTagTIFF[] = "TIFF";

}  // namespace

bool IsStreamHeader(TZVStream& s, const char* tag) {
  if (!tag) return false;
  if (std::strcmp(tag, "JFIF") == 0) return ZVRunContentTest(s, kZVSmallHeaderBudget, StreamHeaderBody<kTagJFIF>);
  if (std::strcmp(tag, "PCX2") == 0) return ZVRunContentTest(s, kZVSmallHeaderBudget, StreamHeaderBody<kTagPCX2>);
  if (std::strcmp(tag, "TIFF") == 0) return ZVRunContentTest(s, kZVSmallHeaderBudget, StreamHeaderBody<kTagTIFF>);
  return false;
}

}  // namespace zelvaro

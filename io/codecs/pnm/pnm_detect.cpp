// Content detection of PNM files (P1 to P6): the magic number and a positive width and height
// among the first header tokens; PAM (P7) by its WIDTH and HEIGHT lines. WBMP has no signature: it is found by its extension only.
#include <string>

#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {

namespace {

constexpr int32_t kPNMDetectPriority = 1400;

bool IsAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A positive decimal number that fits in 32 bits.
bool PositiveDecimal(const std::string& t) {
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > 0 && v <= 0x7FFFFFFF;
}

// A PAM (P7) header: "P7", then lines of "KEYWORD value" up to "ENDHDR", among them a positive
// WIDTH and HEIGHT (the files zvimage decode writes).
bool PAMHeader(const uint8_t* buf, int64_t n) {
  if (n < 3 || buf[2] != '\n') return false;
  bool width = false, height = false;
  int64_t i = 3;
  while (i < n) {
    int64_t e = i;
    while (e < n && buf[e] != '\n') ++e;
    if (e >= n) return false;  // a line cut off by the end of the data read
    const std::string line(reinterpret_cast<const char*>(buf + i), static_cast<size_t>(e - i));
    if (line == "ENDHDR") return width && height;
    const size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (key == "WIDTH") width = PositiveDecimal(value);
    if (key == "HEIGHT") height = PositiveDecimal(value);
    i = e + 1;
  }
  return false;
}

bool PXMBody(TZVStream& v) {
  uint8_t buf[kPNMHeaderBytes];
  if (v.Size() <= 2) return false;
  const int64_t n = ZVReadHead(v, buf, kPNMHeaderBytes);
  if (n >= 2 && buf[0] == 'P' && buf[1] == '7') return PAMHeader(buf, n);
  if (n < 2 || buf[0] != 'P' || buf[1] < '1' || buf[1] > '6') return false;
  std::string tokens[3];
  int found = 0;
  int64_t i = 0;
  for (int32_t t = 0; t < kPNMMaxTokens && found < 3; ++t) {
    // Separators and comments up to the next token.
    while (i < n && !IsAlnum(buf[i])) {
      if (buf[i] == '#') {
        while (i < n && buf[i] != '\n' && buf[i] != '\r') ++i;
      } else {
        ++i;
      }
    }
    if (i >= n) return false;
    std::string token;
    while (i < n && IsAlnum(buf[i])) {
      if (static_cast<int32_t>(token.size()) >= kPNMMaxTokenLength) return false;
      token += static_cast<char>(buf[i++]);
    }
    // A token cut off by the end of the data read is not a whole token.
    if (i >= n && n < v.Size()) return false;
    tokens[found++] = std::move(token);
  }
  if (found < 3) return false;
  const std::string& magic = tokens[0];
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
  return PositiveDecimal(tokens[1]) && PositiveDecimal(tokens[2]);
}

}  // namespace

bool IsPXMStream(TZVStream& s) { return ZVRunContentTest(s, kPNMHeaderBytes, PXMBody); }

void InstallPNMContentTests() { ZVAddDetectStep({kPNMDetectPriority, ftPXM, "PNM", IsPXMStream, kPNMHeaderBytes}); }

}  // namespace zelvaro

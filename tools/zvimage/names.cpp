/*
 * Turns command-line words into enumeration values, colours and numbers, and filter values back
 * into names. Names are compared in lower case with their two-letter prefix cut from both sides,
 * so either spelling matches. Number parsers must use up the whole text, and ParseSize builds on
 * ParseInt for each side. Results are stored only on success, so a caller's default survives a
 * refused word.
 */
#include "tools/zvimage/names.h"

#include <charconv>
#include <cmath>

#include "io/registry.h"

namespace zelvaro {

namespace {

// Indexed by the TResampleFilter value, so the order must follow the enumeration. The assertion
// below catches a wrong count but not two swapped names.
const char* const kFilterNames[] = {
    "rfNone",   "rfTriangle",  "rfHermite", "rfBell",      "rfBSpline",           "rfLanczos3",  "rfMitchell",
    "rfNearest", "rfLinear",   "rfFastLinear", "rfBilinear", "rfBicubic",        "rfProjectBW", "rfProjectWB",
    "rfWICNearestNeighbor", "rfWICLinear", "rfWICCubic", "rfWICFant", "rfWICCubicHQ",
};
constexpr int32_t kFilterCount = static_cast<int32_t>(sizeof kFilterNames / sizeof kFilterNames[0]);
static_assert(kFilterCount == rfWICCubicHQ + 1);

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParsePixelFormat(const std::string& name, TZVPixelFormat& format) {
  std::string n = AsciiLowerCase(name);
  if (n.rfind("zv", 0) == 0) n = n.substr(2);
  // Starting at zv1g keeps the formats numbered below it from being matched.
  for (int32_t i = zv1g; i < kZVPixelFormatCount; ++i) {
    std::string candidate = AsciiLowerCase(PixelFormatName(static_cast<TZVPixelFormat>(i))).substr(2);
    if (candidate == n) {
      format = static_cast<TZVPixelFormat>(i);
      return true;
    }
  }
  return false;
}

bool ParseResampleFilter(const std::string& name, TResampleFilter& filter) {
  std::string n = AsciiLowerCase(name);
  if (n.rfind("rf", 0) == 0) n = n.substr(2);
  for (int32_t i = 0; i < kFilterCount; ++i) {
    if (AsciiLowerCase(kFilterNames[i]).substr(2) == n) {
      filter = static_cast<TResampleFilter>(i);
      return true;
    }
  }
  return false;
}

const char* ResampleFilterName(TResampleFilter filter) {
  return filter >= 0 && filter < kFilterCount ? kFilterNames[filter] : "?";
}

bool ParseColour(const std::string& text, TColor& colour) {
  struct Named {
    const char* name;
    TColor colour;
  };
  static const Named named[] = {
      {"black", RGBColor(0, 0, 0)},       {"white", RGBColor(255, 255, 255)}, {"gray", RGBColor(128, 128, 128)},
      {"grey", RGBColor(128, 128, 128)},  {"silver", RGBColor(192, 192, 192)}, {"red", RGBColor(255, 0, 0)},
      {"green", RGBColor(0, 128, 0)},     {"blue", RGBColor(0, 0, 255)},       {"yellow", RGBColor(255, 255, 0)},
      {"cyan", RGBColor(0, 255, 255)},    {"magenta", RGBColor(255, 0, 255)},
  };
  const std::string lower = AsciiLowerCase(text);
  for (const auto& n : named) {
    if (lower == n.name) {
      colour = n.colour;
      return true;
    }
  }
  std::string hex = text;
  if (!hex.empty() && hex[0] == '#') hex = hex.substr(1);
  // Each digit of the short form is doubled: "#f80" becomes "ff8800", which gives red 255, green
  // 136 and blue 0.
  if (hex.size() == 3) hex = std::string{hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6) return false;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = HexDigit(hex[static_cast<size_t>(i)]);
    if (v[i] < 0) return false;
  }
  colour = RGBColor(static_cast<Byte>(v[0] * 16 + v[1]), static_cast<Byte>(v[2] * 16 + v[3]),
                    static_cast<Byte>(v[4] * 16 + v[5]));
  return true;
}

bool ParseInt(const std::string& text, int64_t minValue, int64_t maxValue, int64_t& value) {
  if (text.empty()) return false;
  if (text[0] == '+') return false;
  int64_t v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto r = std::from_chars(first, last, v);
  // Stopping before the end means trailing characters, so "12px" is refused, as is a number too
  // large for 64 bits.
  if (r.ec != std::errc() || r.ptr != last) return false;
  if (v < minValue || v > maxValue) return false;
  value = v;
  return true;
}

bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
  // Splits at the first x only. In "640x480x2" the second part is "480x2", which ParseInt refuses.
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int64_t w = 0, h = 0;
  if (!ParseInt(text.substr(0, x), 1, kMaxRenderSide, w) || !ParseInt(text.substr(x + 1), 1, kMaxRenderSide, h))
    return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

bool ParseZoom(const std::string& text, bool& fit, double& percent) {
  if (AsciiLowerCase(text) == "fit") {
    // percent is left untouched here, so callers must look at fit first.
    fit = true;
    return true;
  }
  std::string t = text;
  // Only one percent sign is dropped: "37.5%" gives 37.5, but "50%%" fails because one sign
  // remains.
  if (!t.empty() && t.back() == '%') t.pop_back();
  if (t.empty() || t[0] == '+' || t[0] == '-') return false;
  double v = 0;
  const char* first = t.data();
  const char* last = first + t.size();
  auto r = std::from_chars(first, last, v);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v) || !(v > 0) || v > 100000) return false;
  fit = false;
  percent = v;
  return true;
}

}  // namespace zelvaro

// Display texts of the I/O parameters: FileTypeStr, ImageInfoStr and the EXIF text views.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "io/params.h"
#include "io/registry.h"

namespace zelvaro {

namespace {

// Text of a list entry; empty for an index outside the list.
template <size_t N>
std::string Pick(const char* const (&names)[N], int32_t index) {
  // The sign is tested before the cast, because a negative index turned into size_t would become a
  // huge number.
  return index >= 0 && static_cast<size_t>(index) < N ? std::string(names[index]) : std::string();
}

// Changes ASCII letters only, independent of the locale; the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Trim(const std::string& s) {
  // Strips control characters and NULs as well as spaces. The unsigned cast matters where char is
  // signed: bytes from 0x80 up would be negative there and would be trimmed as blanks.
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// Decimal text of a finite double with `prec` digits after the point (C locale).
std::string Fixed(double v, int prec) {
  // The largest double has 309 digits before the point, so 400 bytes leave room for a small
  // `prec`. If the text does not fit, to_chars reports an error and the result is empty.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// Shortest general text of a finite double with at most `prec` significant digits.
std::string General(double v, int prec) {
  char buf[64];
  // General format drops trailing zeros and turns to an exponent for large values: with `prec` 6,
  // 72.0 gives "72" and 1000000 gives "1e+06".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, prec);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// Thousands separators into a string of digits.
std::string Grouped(const std::string& digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before a digit when the number of digits still to come, this one included, is a
    // multiple of 3. "65536" has n = 5, so only i = 2 matches: "65,536".
    if (i && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Times under a second become a rounded reciprocal: 0.008 gives 1 / 0.008 = 125, hence "1/125".
// Longer times, and those so short that the reciprocal reaches 1e12, are written as a plain
// number.
std::string ExposureText(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::string();
  if (seconds < 1) {
    const double d = std::nearbyint(1.0 / seconds);
    if (d >= 1 && d < 1e12) return "1/" + Fixed(d, 0);
  }
  return General(seconds, 6);
}

std::string FNumberText(double f) {
  if (!std::isfinite(f) || f <= 0 || f > 1e6) return std::string();
  return "f/" + Fixed(f, 1);
}

// APEX aperture value to f-number: 2^(Av/2).
std::string ApexApertureText(double av) {
  // Av 3 gives 2^1.5 = 2.83, shown as "f/2.8". Negative values are refused here, and an Av above
  // roughly 39.9 still ends up empty because FNumberText stops at 1e6.
  if (!std::isfinite(av) || av < 0 || av > 64) return std::string();
  return FNumberText(std::exp2(av / 2.0));
}

std::string GpsText(double d, double m, double s, const std::string& ref) {
  // -1 marks a missing part. The text is empty only if all three are missing; otherwise a missing
  // or non-finite part counts as 0, so 48, 51.5, -1 with "N" reads 48°51.5'0.00" N.
  if (d == -1 && m == -1 && s == -1) return std::string();
  auto part = [](double v) { return v == -1 || !std::isfinite(v) ? 0.0 : v; };
  std::string t = General(part(d), 10) + "\xC2\xB0" + General(part(m), 10) + "'" + Fixed(part(s), 2) + "\"";
  if (!ref.empty()) t += " " + ref;
  return t;
}

// "YYYY:MM:DD HH:MM:SS" (also with '-' or '/' in the date) to days since 1899-12-30.
TDateTime ParseExifDate(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char c1 = 0, c2 = 0;
  const int n = std::sscanf(s.c_str(), "%4d%c%2d%c%2d %2d:%2d:%2d", &y, &c1, &mo, &c2, &d, &h, &mi, &se);
  // Five conversions cover the date, so the time may be absent and stays at midnight. Blank dates
  // such as "0000:00:00" fail on the month. The day is checked only against 31, not against the
  // length of the month.
  if (n < 5 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60)
    return 0;
  // Years are counted from March, which puts the leap day last, and are split into 400-year eras
  // of 146097 days. 719468 moves the origin to 1970-01-01 and 25569 on to 1899-12-30. 2000:01:01
  // gives era 4, yoe 399, doy 306, doe 146037 and so day 36526.
  int64_t yy = y - (mo <= 2);
  const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const int64_t yoe = yy - era * 400;
  const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468 + 25569;
  return static_cast<double>(days) + (h * 3600.0 + mi * 60.0 + se) / 86400.0;
}

std::string FormatExifDate(TDateTime v) {
  if (!std::isfinite(v) || std::fabs(v) > 3.0e6) return std::string();
  // Floor rather than truncation keeps the time of day positive before 1899-12-30, matching how
  // ParseExifDate adds it: -0.25 is day -1 plus 0.75, or 18:00:00.
  double whole = std::floor(v);
  int64_t secs = static_cast<int64_t>(std::nearbyint((v - whole) * 86400.0));
  // Rounding to whole seconds can reach a full day: 36526.999999 rounds to 86400 seconds and must
  // carry into the next day, or the hour would print as 24.
  if (secs >= 86400) {
    whole += 1;
    secs -= 86400;
  }
  // Inverse of the day count in ParseExifDate. Day 36526 gives z 730425, era 4, doe 146037, yoe
  // 399, doy 306 and mp 10; mp counts months from March, so 10 is January and the year goes up by
  // one to 2000.
  const int64_t z = static_cast<int64_t>(whole) - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04lld:%02lld:%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

}  // namespace

// Builds "full name (EXT detail)", or "full name (EXT)" when there is no detail. A file type
// without a registry entry gives an empty text.
std::string TIOParams::FileTypeStr() const {
  const TZVFileFormatInfo* info = FormatInfoByType(fFileType);
  if (!info) return std::string();
  const std::string& fullName = info->FullName;
  const std::string ext = info->SuitableExtension();
  // The stored field values index these lists directly, so the order must not change. Empty
  // entries hold a position and show no detail, as do values outside a list.
  static const char* const kTIFF[] = {"Uncompressed", "Huffman", "Group 3 Fax", "Group 3 Fax 2D",
                                      "Group 4 Fax",  "LZW",     "Jpeg v5",     "Jpeg",
                                      "PackBits RLE", "ZIP",     "Deflate"};
  static const char* const kJPEG[] = {"", "Gray Scale", "YCbCr", "CMYK", "YCbCrK"};
  static const char* const kBMP[] = {"v1", "v3", "OS/2 v1", "OS/2 v2", "", "v4", "v5"};
  static const char* const kJ2000[] = {"Gray Scale", "RGB", "YCbCr"};
  std::string detail;
  switch (fFileType) {
    case ftTIFF: detail = Pick(kTIFF, fTIFF_Compression); break;
    case ftGIF:
      if (fGIF_Interlaced) detail = "Interlaced";
      break;
    case ftPNG:
      if (fPNG_Interlaced) detail = "Interlaced";
      break;
    case ftJPEG: detail = Pick(kJPEG, fJPEG_ColorSpace); break;
    case ftBMP: detail = Pick(kBMP, fBMP_Version); break;
    case ftJP2:
    case ftJ2K: detail = Pick(kJ2000, fJ2000_ColorSpace); break;
    case ftRAW: {
      std::string camera = Trim(fRAW_Camera);
      // Longer camera names are left out entirely, not shortened.
      if (camera.size() <= 15) detail = camera;
      break;
    }
    default: break;
  }
  if (detail.empty()) return fullName + " (" + Upper(ext) + ")";
  return fullName + " (" + Upper(ext) + " " + detail + ")";
}

std::string TIOParams::ImageInfoStr() const {
  std::string size;
  if (fOriginalWidth > 0 && fOriginalHeight > 0)
    size = std::to_string(fOriginalWidth) + " x " + std::to_string(fOriginalHeight) + " " +
           params_settings::WordPixels();
  std::string colors;
  const int64_t samples = fSamplesPerPixel, bits = fBitsPerSample;
  if (samples == 3 && bits == 16) {
    colors = "48 bit " + params_settings::WordColors();
  } else if (samples == 3 && bits == 32) {
    colors = "RGB HDR";
  } else {
    // 2^(samples x bits) in 64-bit arithmetic; exponents outside 0..1023 are clamped so that the
    // count stays a finite power of two.
    int64_t e = (samples == 4 && bits == 8) ? 24 : samples * bits;
    // One sample of 8 bits gives e = 8 and "256"; four samples of 8 bits were set to 24 above, so
    // they count like three.
    e = std::clamp<int64_t>(e, 0, 1023);
    if (e == 24 && params_settings::MsgLanguageIsEnglish())
      colors = params_settings::Word16M() + " " + params_settings::WordColors();
    else
      colors = Grouped(Fixed(std::ldexp(1.0, static_cast<int>(e)), 0)) + " " + params_settings::WordColors();
  }
  // Without a positive width and height the size is empty, and the separator is dropped with it.
  if (size.empty() || colors.empty()) return size + colors;
  return size + ", " + colors;
}

// ---- EXIF text views ------------------------------------------------------------------------

std::string TIOParams::EXIF_GPSLatitude_Str() const {
  return GpsText(fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes, fEXIF_GPSLatitudeSeconds, fEXIF_GPSLatitudeRef);
}

std::string TIOParams::EXIF_GPSLongitude_Str() const {
  return GpsText(fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes, fEXIF_GPSLongitudeSeconds,
                 fEXIF_GPSLongitudeRef);
}

// The date is parsed from the stored text on each call; 0 stands for a text that could not be
// read.
TDateTime TIOParams::EXIF_DateTime2() const { return ParseExifDate(fEXIF_DateTime); }
TDateTime TIOParams::EXIF_DateTimeOriginal2() const { return ParseExifDate(fEXIF_DateTimeOriginal); }
TDateTime TIOParams::EXIF_DateTimeDigitized2() const { return ParseExifDate(fEXIF_DateTimeDigitized); }
// Goes through the text setter, with whole seconds; a non-finite or far out-of-range date passes
// an empty text.
void TIOParams::SetEXIF_DateTime2(TDateTime v) { SetEXIF_DateTime(FormatExifDate(v)); }
void TIOParams::SetEXIF_DateTimeOriginal2(TDateTime v) { SetEXIF_DateTimeOriginal(FormatExifDate(v)); }
void TIOParams::SetEXIF_DateTimeDigitized2(TDateTime v) { SetEXIF_DateTimeDigitized(FormatExifDate(v)); }

std::string TIOParams::EXIF_XResolution2() const {
  return std::isfinite(fEXIF_XResolution) && fEXIF_XResolution > 0 ? General(fEXIF_XResolution, 6) : std::string();
}

std::string TIOParams::EXIF_YResolution2() const {
  return std::isfinite(fEXIF_YResolution) && fEXIF_YResolution > 0 ? General(fEXIF_YResolution, 6) : std::string();
}

std::string TIOParams::EXIF_ExposureTime2() const { return ExposureText(fEXIF_ExposureTime); }

std::string TIOParams::EXIF_FNumber2() const { return FNumberText(fEXIF_FNumber); }

std::string TIOParams::EXIF_ShutterSpeedValue2() const {
  // APEX time value Tv: exposure time 2^-Tv. -1 is the "not set" value.
  const double tv = fEXIF_ShutterSpeedValue;
  // Tv 7 means 2^-7 s and shows as "1/128"; Tv -2 means 4 s and shows as "4".
  if (tv == -1 || !std::isfinite(tv) || tv < -64 || tv > 64) return std::string();
  return ExposureText(std::exp2(-tv));
}

std::string TIOParams::EXIF_ApertureValue2() const { return ApexApertureText(fEXIF_ApertureValue); }

std::string TIOParams::EXIF_MaxApertureValue2() const { return ApexApertureText(fEXIF_MaxApertureValue); }

}  // namespace zelvaro

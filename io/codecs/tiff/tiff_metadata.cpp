// The EXIF, GPS and interoperability fields of a TIFF page, and the descriptive EXIF fields of
// its main IFD. Only tags present in the file are set (the setters record which ones are).
#include <cmath>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/utf8.h"
#include "io/codecs/tiff/tiff_internal.h"
#include "io/params.h"
#include "io/tiff_structure.h"

namespace zelvaro {
namespace tiff_detail {

namespace {

// A null directory counts as having no tags, and a negative result from FindTAG means the tag is
// absent.
bool Has(TZVTIFFIFDReader* d, int32_t tag) { return d && d->FindTAG(tag) >= 0; }

// NaN and infinity become 0.0, so the setters fed from here receive finite numbers only. The index
// i picks one value of a tag that holds several.
double Num(TZVTIFFIFDReader& d, int32_t tag, int64_t i = 0) {
  const double v = d.GetItemAsDouble(tag, i);
  return std::isfinite(v) ? v : 0.0;
}

// Clamps instead of casting straight down: an unsigned 4294967295 ends as 2147483647, where a bare
// cast would turn it into -1. The default handed to ReadInteger is -1 too, so a setter cannot tell
// that default from a stored -1.
int32_t Int(TZVTIFFIFDReader& d, int32_t tag, int64_t i = 0) {
  const int64_t v = d.ReadInteger(tag, -1, i);
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// A text value: ASCII as it is (to the first NUL), other types as their bytes.
std::string Text(TZVTIFFIFDReader& d, int32_t tag) { return d.ReadString(tag, true); }

// EXIF user comments: 8 bytes naming the character code, then the text.
void ReadUserComment(TZVTIFFIFDReader& d, TIOParams& p) {
  const std::vector<Byte> raw = d.ReadRawDataAsArrayOfByte(37510);
  // Without a full 8-byte code neither the code nor the text is set.
  if (raw.size() < 8) return;
  std::string code(raw.begin(), raw.begin() + 8);
  p.SetEXIF_UserCommentCode(code);
  std::string text;
  // Tests for a prefix of seven characters, so the eighth byte of the code does not matter.
  if (code.rfind("UNICODE", 0) == 0) {
    const bool le = d.LittleEndian();
    // Takes two bytes at a time in the directory's byte order: 41 00 gives 0x41 in a little-endian
    // file, 00 41 gives it in a big-endian one. The condition i + 1 < size drops an odd last byte.
    for (size_t i = 8; i + 1 < raw.size(); i += 2) {
      const uint32_t u = le ? (raw[i] | (raw[i + 1] << 8)) : ((raw[i] << 8) | raw[i + 1]);
      if (u == 0) break;
      // Surrogates are not joined into pairs. Each half becomes U+FFFD, because UTF-8 has no form
      // for a lone surrogate, so one character beyond U+FFFF gives two replacement characters.
      AppendUtf8(text, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  } else {
    // For every other code the bytes are taken unconverted, cut at the first NUL and then stripped
    // of trailing spaces. A comment made only of padding ends up empty but is still set.
    text.assign(raw.begin() + 8, raw.end());
    const size_t z = text.find('\0');
    if (z != std::string::npos) text.resize(z);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  p.SetEXIF_UserComment(text);
}

// Walks three tables that pair a tag with a TIOParams setter, one table for each value type, then
// handles the tags with several values or a special form one by one. A plain new field needs only
// a row in the table whose setter signature matches. Absent tags leave the parameters untouched.
void ReadExifIFD(TZVTIFFIFDReader& e, TIOParams& p) {
  struct TIntField {
    int32_t tag;
    void (TIOParams::*set)(const int32_t&);
  };
  static const TIntField ints[] = {
      {34850, &TIOParams::SetEXIF_ExposureProgram},
      {37383, &TIOParams::SetEXIF_MeteringMode},
      {37384, &TIOParams::SetEXIF_LightSource},
      {37385, &TIOParams::SetEXIF_Flash},
      {40961, &TIOParams::SetEXIF_ColorSpace},
      {40962, &TIOParams::SetEXIF_ExifImageWidth},
      {40963, &TIOParams::SetEXIF_ExifImageHeight},
      {41488, &TIOParams::SetEXIF_FocalPlaneResolutionUnit},
      {41495, &TIOParams::SetEXIF_SensingMethod},
      {41728, &TIOParams::SetEXIF_FileSource},
      {41729, &TIOParams::SetEXIF_SceneType},
      {41986, &TIOParams::SetEXIF_ExposureMode},
      {41987, &TIOParams::SetEXIF_WhiteBalance},
      {41989, &TIOParams::SetEXIF_FocalLengthIn35mmFilm},
      {41990, &TIOParams::SetEXIF_SceneCaptureType},
      {41991, &TIOParams::SetEXIF_GainControl},
      {41992, &TIOParams::SetEXIF_Contrast},
      {41993, &TIOParams::SetEXIF_Saturation},
      {41994, &TIOParams::SetEXIF_Sharpness},
      {41996, &TIOParams::SetEXIF_SubjectDistanceRange},
  };
  for (const TIntField& f : ints)
    if (Has(&e, f.tag)) (p.*f.set)(Int(e, f.tag));
  struct TNumField {
    int32_t tag;
    void (TIOParams::*set)(const double&);
  };
  static const TNumField nums[] = {
      {33434, &TIOParams::SetEXIF_ExposureTime},
      {33437, &TIOParams::SetEXIF_FNumber},
      {37122, &TIOParams::SetEXIF_CompressedBitsPerPixel},
      {37377, &TIOParams::SetEXIF_ShutterSpeedValue},
      {37378, &TIOParams::SetEXIF_ApertureValue},
      {37379, &TIOParams::SetEXIF_BrightnessValue},
      {37380, &TIOParams::SetEXIF_ExposureBiasValue},
      {37381, &TIOParams::SetEXIF_MaxApertureValue},
      {37382, &TIOParams::SetEXIF_SubjectDistance},
      {37386, &TIOParams::SetEXIF_FocalLength},
      {41486, &TIOParams::SetEXIF_FocalPlaneXResolution},
      {41487, &TIOParams::SetEXIF_FocalPlaneYResolution},
      {41493, &TIOParams::SetEXIF_ExposureIndex},
      {41988, &TIOParams::SetEXIF_DigitalZoomRatio},
      {42240, &TIOParams::SetEXIF_Gamma},
  };
  for (const TNumField& f : nums)
    if (Has(&e, f.tag)) (p.*f.set)(Num(e, f.tag));
  struct TTextField {
    int32_t tag;
    void (TIOParams::*set)(const std::string&);
  };
  static const TTextField texts[] = {
      {36864, &TIOParams::SetEXIF_ExifVersion},
      {36867, &TIOParams::SetEXIF_DateTimeOriginal},
      {36868, &TIOParams::SetEXIF_DateTimeDigitized},
      {37520, &TIOParams::SetEXIF_SubsecTime},
      {37521, &TIOParams::SetEXIF_SubsecTimeOriginal},
      {37522, &TIOParams::SetEXIF_SubsecTimeDigitized},
      {40960, &TIOParams::SetEXIF_FlashPixVersion},
      {40964, &TIOParams::SetEXIF_RelatedSoundFile},
      {42016, &TIOParams::SetEXIF_ImageUniqueID},
      {42032, &TIOParams::SetEXIF_CameraOwnerName},
      {42033, &TIOParams::SetEXIF_BodySerialNumber},
      {42035, &TIOParams::SetEXIF_LensMake},
      {42036, &TIOParams::SetEXIF_LensModel},
      {42037, &TIOParams::SetEXIF_LensSerialNumber},
  };
  for (const TTextField& f : texts)
    if (Has(&e, f.tag)) (p.*f.set)(Text(e, f.tag));
  // At most two speeds are kept, and index 1 is set only when the tag really holds a second value.
  if (Has(&e, 34855)) {
    p.SetEXIF_ISOSpeedRatings(0, Int(e, 34855, 0));
    if (e.GetDataNum(34855) > 1) p.SetEXIF_ISOSpeedRatings(1, Int(e, 34855, 1));
  }
  if (Has(&e, 37510)) ReadUserComment(e, p);
  if (Has(&e, 41492)) {
    p.SetEXIF_SubjectLocationX(Int(e, 41492, 0));
    p.SetEXIF_SubjectLocationY(Int(e, 41492, 1));
  }
  // EXIF stores two values here for a point, three for a circle and four for a rectangle. The loop
  // stops at the stored count, so a point sets indexes 0 and 1 only.
  if (Has(&e, 37396))
    for (int32_t i = 0; i < 4 && i < e.GetDataNum(37396); ++i) p.SetEXIF_SubjectArea(i, Int(e, 37396, i));
  // The maker note: its bytes as they are (decoding it belongs to the maker-note module).
  if (Has(&e, 37500) && ProcessSettings().EXIFMakerNotesHandling() != zvmhDiscard)
    p.EXIF_MakerNote().SetRawData(e.ReadRawDataAsArrayOfByte(37500), e.LittleEndian());
}

// Works like ReadExifIFD, with tables for the text fields and single lines for the rest. It uses
// its own tables because these tags belong to the page's main directory.
void ReadMainIFD(TZVTIFFIFDReader& m, TIOParams& p) {
  struct TTextField {
    int32_t tag;
    void (TIOParams::*set)(const std::string&);
  };
  static const TTextField texts[] = {
      {271, &TIOParams::SetEXIF_Make},   {272, &TIOParams::SetEXIF_Model},     {306, &TIOParams::SetEXIF_DateTime},
      {305, &TIOParams::SetEXIF_Software}, {315, &TIOParams::SetEXIF_Artist}, {33432, &TIOParams::SetEXIF_Copyright},
  };
  for (const TTextField& f : texts)
    if (Has(&m, f.tag)) (p.*f.set)(Text(m, f.tag));
  struct TWideField {
    int32_t tag;
    void (TIOParams::*set)(const std::string&);
  };
  // The XP tags hold UTF-16 text in byte arrays, so they need ReadWideString. Text would hand over
  // the undecoded bytes, which is why they are kept apart from the table above.
  static const TWideField wides[] = {
      {40091, &TIOParams::SetEXIF_XPTitle},    {40092, &TIOParams::SetEXIF_XPComment},
      {40093, &TIOParams::SetEXIF_XPAuthor},   {40094, &TIOParams::SetEXIF_XPKeywords},
      {40095, &TIOParams::SetEXIF_XPSubject},
  };
  for (const TWideField& f : wides)
    if (Has(&m, f.tag)) (p.*f.set)(m.ReadWideString(f.tag));
  if (Has(&m, 296)) p.SetEXIF_ResolutionUnit(Int(m, 296));
  if (Has(&m, 18246)) p.SetEXIF_XPRating(Int(m, 18246));
  if (Has(&m, 531)) p.SetEXIF_YCbCrPositioning(Int(m, 531));
  // Has stands first in the condition, so GetDataNum is asked only about a tag that is present.
  // The constant bounds the parameter's index and the count bounds the reading: a single stored
  // value sets index 0 and no more.
  for (int32_t i = 0; Has(&m, 318) && i < 2 && i < m.GetDataNum(318); ++i) p.SetEXIF_WhitePoint(i, Num(m, 318, i));
  // Six values are an x and y pair for each of the three primaries.
  for (int32_t i = 0; Has(&m, 319) && i < 6 && i < m.GetDataNum(319); ++i) p.SetEXIF_PrimaryChromaticities(i, Num(m, 319, i));
  for (int32_t i = 0; Has(&m, 529) && i < 3 && i < m.GetDataNum(529); ++i) p.SetEXIF_YCbCrCoefficients(i, Num(m, 529, i));
  for (int32_t i = 0; Has(&m, 532) && i < 6 && i < m.GetDataNum(532); ++i) p.SetEXIF_ReferenceBlackWhite(i, Num(m, 532, i));
  // The EXIF directory may carry this tag as well. ReadExifIFD runs later and then sets the same
  // indexes again.
  for (int32_t i = 0; Has(&m, 37396) && i < 4 && i < m.GetDataNum(37396); ++i) p.SetEXIF_SubjectArea(i, Int(m, 37396, i));
}

void ReadGPSIFD(TZVTIFFIFDReader& g, TIOParams& p) {
  // An empty directory sets nothing and skips the coordinate adjustment at the end too.
  if (g.NumTags() == 0) return;
  if (Has(&g, 0)) {
    std::string v;
    for (int64_t i = 0; i < g.GetDataNum(0) && i < 8; ++i) {
      if (i) v += '.';
      v += std::to_string(g.GetItem(0, i) & 0xFF);
    }
    p.SetEXIF_GPSVersionID(v);
  }
  struct TTextField {
    int32_t tag;
    void (TIOParams::*set)(const std::string&);
  };
  static const TTextField texts[] = {
      {1, &TIOParams::SetEXIF_GPSLatitudeRef},     {3, &TIOParams::SetEXIF_GPSLongitudeRef},
      {8, &TIOParams::SetEXIF_GPSSatellites},      {9, &TIOParams::SetEXIF_GPSStatus},
      {10, &TIOParams::SetEXIF_GPSMeasureMode},    {12, &TIOParams::SetEXIF_GPSSpeedRef},
      {14, &TIOParams::SetEXIF_GPSTrackRef},       {16, &TIOParams::SetEXIF_GPSImgDirectionRef},
      {18, &TIOParams::SetEXIF_GPSMapDatum},       {19, &TIOParams::SetEXIF_GPSDestLatitudeRef},
      {21, &TIOParams::SetEXIF_GPSDestLongitudeRef}, {23, &TIOParams::SetEXIF_GPSDestBearingRef},
      {25, &TIOParams::SetEXIF_GPSDestDistanceRef}, {29, &TIOParams::SetEXIF_GPSDateStamp},
  };
  for (const TTextField& f : texts)
    if (Has(&g, f.tag)) (p.*f.set)(Text(g, f.tag));
  // This reference is a number, unlike the letters of the other references, so a stored 1 has to
  // be turned into the digit "1". Text would pass on the raw byte.
  if (Has(&g, 5)) p.SetEXIF_GPSAltitudeRef(std::to_string(g.GetItem(5, 0) & 0xFF));
  struct TNumField {
    int32_t tag;
    void (TIOParams::*set)(const double&);
  };
  static const TNumField nums[] = {
      {6, &TIOParams::SetEXIF_GPSAltitude},  {11, &TIOParams::SetEXIF_GPSDOP},        {13, &TIOParams::SetEXIF_GPSSpeed},
      {15, &TIOParams::SetEXIF_GPSTrack},    {17, &TIOParams::SetEXIF_GPSImgDirection}, {24, &TIOParams::SetEXIF_GPSDestBearing},
      {26, &TIOParams::SetEXIF_GPSDestDistance},
  };
  for (const TNumField& f : nums)
    if (Has(&g, f.tag)) (p.*f.set)(Num(g, f.tag));
  // One tag whose values 0, 1 and 2 go to the setters a, b and c in that order.
  struct TTriple {
    int32_t tag;
    void (TIOParams::*a)(const double&);
    void (TIOParams::*b)(const double&);
    void (TIOParams::*c)(const double&);
  };
  // The time stamp shares this form with the coordinates: 10, 30, 15 under tag 7 sets hour 10,
  // minute 30 and second 15.
  static const TTriple triples[] = {
      {2, &TIOParams::SetEXIF_GPSLatitudeDegrees, &TIOParams::SetEXIF_GPSLatitudeMinutes, &TIOParams::SetEXIF_GPSLatitudeSeconds},
      {4, &TIOParams::SetEXIF_GPSLongitudeDegrees, &TIOParams::SetEXIF_GPSLongitudeMinutes, &TIOParams::SetEXIF_GPSLongitudeSeconds},
      {7, &TIOParams::SetEXIF_GPSTimeStampHour, &TIOParams::SetEXIF_GPSTimeStampMinute, &TIOParams::SetEXIF_GPSTimeStampSecond},
      {20, &TIOParams::SetEXIF_GPSDestLatitudeDegrees, &TIOParams::SetEXIF_GPSDestLatitudeMinutes, &TIOParams::SetEXIF_GPSDestLatitudeSeconds},
      {22, &TIOParams::SetEXIF_GPSDestLongitudeDegrees, &TIOParams::SetEXIF_GPSDestLongitudeMinutes, &TIOParams::SetEXIF_GPSDestLongitudeSeconds},
  };
  for (const TTriple& t : triples) {
    if (!Has(&g, t.tag)) continue;
    (p.*t.a)(Num(g, t.tag, 0));
    (p.*t.b)(Num(g, t.tag, 1));
    (p.*t.c)(Num(g, t.tag, 2));
  }
  // Comes last so that the references and the degrees, minutes and seconds are already in the
  // parameters.
  p.AdjustGPSCoordinates();
}

}  // namespace

// The main directory is required, while the other three may be null and are then skipped. Main
// goes first, so where both directories carry a subject area the EXIF setter calls come later.
void ReadExifFields(TZVTIFFIFDReader& main, TZVTIFFIFDReader* exif, TZVTIFFIFDReader* gps, TZVTIFFIFDReader* interop,
                    TIOParams& params) {
  ReadMainIFD(main, params);
  if (exif) ReadExifIFD(*exif, params);
  if (gps) ReadGPSIFD(*gps, params);
  if (interop) {
    if (Has(interop, 1)) params.SetEXIF_InteropIndex(Text(*interop, 1));
    if (Has(interop, 2)) params.SetEXIF_InteropVersion(Text(*interop, 2));
  }
}

}  // namespace tiff_detail
}  // namespace zelvaro

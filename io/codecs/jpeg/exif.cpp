// EXIF directories into TIOParams. Only tags that are present are set, so EXIF_Tags lists what
// the block holds; absent values keep their "not set" defaults.
#include "io/codecs/jpeg/exif.h"

#include <algorithm>
#include <string>

#include "core/settings.h"
#include "io/params.h"
#include "io/tiff_structure.h"

namespace zelvaro {

namespace {

// Copies the tags of a TIFF directory tree into parameter fields and pulls out the thumbnail.
// ZVReadEXIFBlock reads the header and the first directory, then follows offset tags with
// ReadSubIFD: the main directory leads to the EXIF and GPS ones, and the EXIF directory to
// interoperability. Each directory has its own reader object over the same stream and base offset.
// A tag is tested with Has before its setter runs, which is what keeps absent fields untouched.
// ReadThumbnail runs last and works from the second directory in the chain.
constexpr int32_t kExifIFDTag = 34665;
constexpr int32_t kGpsIFDTag = 34853;
constexpr int32_t kInteropIFDTag = 40965;
// Thumbnails are small by definition; larger "thumbnails" are refused.
constexpr int32_t kMaxThumbnailSide = 1024;
// This is 4 MiB and is checked for JPEG thumbnails only. An uncompressed one at the side limit
// needs 1024 x 1024 x 3 bytes, or 3 MiB, so the side limit already bounds it.
constexpr int64_t kMaxThumbnailBytes = int64_t{4} << 20;

bool Has(const TZVTIFFIFDReader& r, int32_t tag) { return r.FindTAG(tag) >= 0; }

// Reads 64 bits and clamps, so an unsigned value such as 4294967295 becomes 2147483647 instead of
// wrapping to -1.
int32_t Int(TZVTIFFIFDReader& r, int32_t tag) {
  const int64_t v = r.ReadInteger(tag, 0);
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

double Real(TZVTIFFIFDReader& r, int32_t tag, int64_t index = 0) { return r.GetItemAsDouble(tag, index); }

std::string Text(TZVTIFFIFDReader& r, int32_t tag) { return r.ReadString(tag, true); }

// These macros expect a local named params and expand to a bare if, so an else written after one
// would attach to it. Without the Has test a missing tag would overwrite the field with the
// reader's default.
#define ZV_STR(reader, tag, Field) \
  if (Has(reader, tag)) params.Set##Field(Text(reader, tag))
#define ZV_INT(reader, tag, Field) \
  if (Has(reader, tag)) params.Set##Field(Int(reader, tag))
#define ZV_REAL(reader, tag, Field) \
  if (Has(reader, tag)) params.Set##Field(Real(reader, tag))
#define ZV_WIDE(reader, tag, Field) \
  if (Has(reader, tag)) params.Set##Field(reader.ReadWideString(tag))

void ReadMain(TZVTIFFIFDReader& r, TIOParams& params) {
  ZV_STR(r, 270, EXIF_ImageDescription);
  ZV_STR(r, 271, EXIF_Make);
  ZV_STR(r, 272, EXIF_Model);
  ZV_INT(r, 274, EXIF_Orientation);
  ZV_REAL(r, 282, EXIF_XResolution);
  ZV_REAL(r, 283, EXIF_YResolution);
  ZV_INT(r, 296, EXIF_ResolutionUnit);
  ZV_STR(r, 305, EXIF_Software);
  ZV_STR(r, 306, EXIF_DateTime);
  ZV_STR(r, 315, EXIF_Artist);
  ZV_STR(r, 33432, EXIF_Copyright);
  ZV_INT(r, 18246, EXIF_XPRating);
  ZV_WIDE(r, 40091, EXIF_XPTitle);
  ZV_WIDE(r, 40092, EXIF_XPComment);
  ZV_WIDE(r, 40093, EXIF_XPAuthor);
  ZV_WIDE(r, 40094, EXIF_XPKeywords);
  ZV_WIDE(r, 40095, EXIF_XPSubject);
  ZV_INT(r, 531, EXIF_YCbCrPositioning);
  // A fixed number of elements is read whatever count the tag declares: one x, y pair here and
  // three such pairs for the primaries.
  if (Has(r, 318))
    for (int32_t i = 0; i < 2; ++i) params.SetEXIF_WhitePoint(i, Real(r, 318, i));
  if (Has(r, 319))
    for (int32_t i = 0; i < 6; ++i) params.SetEXIF_PrimaryChromaticities(i, Real(r, 319, i));
  if (Has(r, 529))
    for (int32_t i = 0; i < 3; ++i) params.SetEXIF_YCbCrCoefficients(i, Real(r, 529, i));
  if (Has(r, 532))
    for (int32_t i = 0; i < 6; ++i) params.SetEXIF_ReferenceBlackWhite(i, Real(r, 532, i));
}

// The tag holds two, three or four numbers depending on whether the area is a point, a circle or a
// rectangle, so just the slots the tag has are set, four at most.
void ReadSubjectArea(TZVTIFFIFDReader& r, TIOParams& params) {
  if (!Has(r, 37396)) return;
  const int64_t n = std::min<int64_t>(r.GetDataNum(37396), 4);
  for (int32_t i = 0; i < n; ++i) params.SetEXIF_SubjectArea(i, static_cast<int32_t>(r.ReadInteger(37396, -1, i)));
}

void ReadExif(TZVTIFFIFDReader& r, TIOParams& params) {
  ZV_REAL(r, 33434, EXIF_ExposureTime);
  ZV_REAL(r, 33437, EXIF_FNumber);
  ZV_INT(r, 34850, EXIF_ExposureProgram);
  if (Has(r, 34855)) {
    // At most two ratings are kept; a tag with a single value sets slot 0 alone.
    const int64_t n = std::min<int64_t>(r.GetDataNum(34855), 2);
    for (int32_t i = 0; i < n; ++i) params.SetEXIF_ISOSpeedRatings(i, static_cast<int32_t>(r.ReadInteger(34855, 0, i)));
  }
  ZV_STR(r, 36864, EXIF_ExifVersion);
  ZV_STR(r, 36867, EXIF_DateTimeOriginal);
  ZV_STR(r, 36868, EXIF_DateTimeDigitized);
  ZV_REAL(r, 37122, EXIF_CompressedBitsPerPixel);
  ZV_REAL(r, 37377, EXIF_ShutterSpeedValue);
  ZV_REAL(r, 37378, EXIF_ApertureValue);
  ZV_REAL(r, 37379, EXIF_BrightnessValue);
  ZV_REAL(r, 37380, EXIF_ExposureBiasValue);
  ZV_REAL(r, 37381, EXIF_MaxApertureValue);
  ZV_REAL(r, 37382, EXIF_SubjectDistance);
  ZV_INT(r, 37383, EXIF_MeteringMode);
  ZV_INT(r, 37384, EXIF_LightSource);
  ZV_INT(r, 37385, EXIF_Flash);
  ZV_REAL(r, 37386, EXIF_FocalLength);
  if (Has(r, 37510)) {
    // The comment starts with an 8-byte character code and the text follows. The letters ASCII,
    // three zero bytes and Hello give the code ASCII and the text Hello, as both parts are cut at
    // their first zero byte. A block shorter than 8 bytes yields a code and an empty text.
    const std::vector<Byte> raw = r.ReadRawDataAsArrayOfByte(37510);
    const size_t head = std::min<size_t>(raw.size(), 8);
    std::string code(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(head));
    code = code.substr(0, code.find('\0'));
    std::string text(raw.begin() + static_cast<std::ptrdiff_t>(head), raw.end());
    text = text.substr(0, text.find('\0'));
    params.SetEXIF_UserCommentCode(code);
    params.SetEXIF_UserComment(text);
  }
  ZV_STR(r, 37520, EXIF_SubsecTime);
  ZV_STR(r, 37521, EXIF_SubsecTimeOriginal);
  ZV_STR(r, 37522, EXIF_SubsecTimeDigitized);
  ZV_STR(r, 40960, EXIF_FlashPixVersion);
  ZV_INT(r, 40961, EXIF_ColorSpace);
  ZV_INT(r, 40962, EXIF_ExifImageWidth);
  ZV_INT(r, 40963, EXIF_ExifImageHeight);
  ZV_STR(r, 40964, EXIF_RelatedSoundFile);
  ZV_REAL(r, 41486, EXIF_FocalPlaneXResolution);
  ZV_REAL(r, 41487, EXIF_FocalPlaneYResolution);
  ZV_INT(r, 41488, EXIF_FocalPlaneResolutionUnit);
  if (Has(r, 41492)) {
    // A coordinate that cannot be read becomes -1, which keeps it apart from a real position of 0.
    params.SetEXIF_SubjectLocationX(static_cast<int32_t>(r.ReadInteger(41492, -1, 0)));
    params.SetEXIF_SubjectLocationY(static_cast<int32_t>(r.ReadInteger(41492, -1, 1)));
  }
  ZV_REAL(r, 41493, EXIF_ExposureIndex);
  ZV_INT(r, 41495, EXIF_SensingMethod);
  ZV_INT(r, 41728, EXIF_FileSource);
  ZV_INT(r, 41729, EXIF_SceneType);
  ZV_INT(r, 41986, EXIF_ExposureMode);
  ZV_INT(r, 41987, EXIF_WhiteBalance);
  ZV_REAL(r, 41988, EXIF_DigitalZoomRatio);
  ZV_INT(r, 41989, EXIF_FocalLengthIn35mmFilm);
  ZV_INT(r, 41990, EXIF_SceneCaptureType);
  ZV_INT(r, 41991, EXIF_GainControl);
  ZV_INT(r, 41992, EXIF_Contrast);
  ZV_INT(r, 41993, EXIF_Saturation);
  ZV_INT(r, 41994, EXIF_Sharpness);
  ZV_INT(r, 41996, EXIF_SubjectDistanceRange);
  ZV_STR(r, 42016, EXIF_ImageUniqueID);
  ZV_STR(r, 42032, EXIF_CameraOwnerName);
  ZV_STR(r, 42033, EXIF_BodySerialNumber);
  ZV_STR(r, 42035, EXIF_LensMake);
  ZV_STR(r, 42036, EXIF_LensModel);
  ZV_STR(r, 42037, EXIF_LensSerialNumber);
  ZV_REAL(r, 42240, EXIF_Gamma);
  ReadSubjectArea(r, params);
  // The maker note is kept as raw bytes, and only under three of the handling settings. The byte
  // order goes with it because the bytes alone do not tell how to read the numbers inside.
  const TZVMakerNotesHandling notes = ProcessSettings().EXIFMakerNotesHandling();
  if (Has(r, 37500) && (notes == zvmhDecodeOrMaintainRaw || notes == zvmhDecodeAndSaveRaw || notes == zvmhMaintainRawOnly))
    params.EXIF_MakerNote().SetRawData(r.ReadRawDataAsArrayOfByte(37500), r.LittleEndian());
}

void ReadGps(TZVTIFFIFDReader& r, TIOParams& params) {
  // An empty directory returns before AdjustGPSCoordinates, so coordinates already in the
  // parameters are left as they are.
  if (r.NumTags() == 0) return;
  if (Has(r, 0)) {
    std::string v;
    const int64_t n = std::min<int64_t>(r.GetDataNum(0), 8);
    // The version bytes are joined with dots: 2, 2, 0, 0 becomes 2.2.0.0. The cap of 8 keeps a
    // false count from building a long string.
    for (int64_t i = 0; i < n; ++i) v += (i ? "." : "") + std::to_string(r.ReadInteger(0, 0, i));
    params.SetEXIF_GPSVersionID(v);
  }
  ZV_STR(r, 1, EXIF_GPSLatitudeRef);
  if (Has(r, 2)) {
    // A coordinate is three rationals, stored here as separate degrees, minutes and seconds. The
    // hemisphere letter comes from the Ref tag read just before.
    params.SetEXIF_GPSLatitudeDegrees(Real(r, 2, 0));
    params.SetEXIF_GPSLatitudeMinutes(Real(r, 2, 1));
    params.SetEXIF_GPSLatitudeSeconds(Real(r, 2, 2));
  }
  ZV_STR(r, 3, EXIF_GPSLongitudeRef);
  if (Has(r, 4)) {
    params.SetEXIF_GPSLongitudeDegrees(Real(r, 4, 0));
    params.SetEXIF_GPSLongitudeMinutes(Real(r, 4, 1));
    params.SetEXIF_GPSLongitudeSeconds(Real(r, 4, 2));
  }
  // This reference is a number in the file and not text, so it is turned into its decimal string.
  if (Has(r, 5)) params.SetEXIF_GPSAltitudeRef(std::to_string(r.ReadInteger(5, 0)));
  ZV_REAL(r, 6, EXIF_GPSAltitude);
  if (Has(r, 7)) {
    params.SetEXIF_GPSTimeStampHour(Real(r, 7, 0));
    params.SetEXIF_GPSTimeStampMinute(Real(r, 7, 1));
    params.SetEXIF_GPSTimeStampSecond(Real(r, 7, 2));
  }
  ZV_STR(r, 8, EXIF_GPSSatellites);
  ZV_STR(r, 9, EXIF_GPSStatus);
  ZV_STR(r, 10, EXIF_GPSMeasureMode);
  ZV_REAL(r, 11, EXIF_GPSDOP);
  ZV_STR(r, 12, EXIF_GPSSpeedRef);
  ZV_REAL(r, 13, EXIF_GPSSpeed);
  ZV_STR(r, 14, EXIF_GPSTrackRef);
  ZV_REAL(r, 15, EXIF_GPSTrack);
  ZV_STR(r, 16, EXIF_GPSImgDirectionRef);
  ZV_REAL(r, 17, EXIF_GPSImgDirection);
  ZV_STR(r, 18, EXIF_GPSMapDatum);
  ZV_STR(r, 19, EXIF_GPSDestLatitudeRef);
  if (Has(r, 20)) {
    params.SetEXIF_GPSDestLatitudeDegrees(Real(r, 20, 0));
    params.SetEXIF_GPSDestLatitudeMinutes(Real(r, 20, 1));
    params.SetEXIF_GPSDestLatitudeSeconds(Real(r, 20, 2));
  }
  ZV_STR(r, 21, EXIF_GPSDestLongitudeRef);
  if (Has(r, 22)) {
    params.SetEXIF_GPSDestLongitudeDegrees(Real(r, 22, 0));
    params.SetEXIF_GPSDestLongitudeMinutes(Real(r, 22, 1));
    params.SetEXIF_GPSDestLongitudeSeconds(Real(r, 22, 2));
  }
  ZV_STR(r, 23, EXIF_GPSDestBearingRef);
  ZV_REAL(r, 24, EXIF_GPSDestBearing);
  ZV_STR(r, 25, EXIF_GPSDestDistanceRef);
  ZV_REAL(r, 26, EXIF_GPSDestDistance);
  ZV_STR(r, 29, EXIF_GPSDateStamp);
  // Must stay after the reads above, because the reference, degree, minute and second fields are
  // complete only at this point.
  params.AdjustGPSCoordinates();
}

#undef ZV_STR
#undef ZV_INT
#undef ZV_REAL
#undef ZV_WIDE

// Reads the directory an offset tag of `from` points to into `into` (same stream and base).
bool ReadSubIFD(TZVTIFFIFDReader& from, int32_t tag, TZVTIFFIFDReader& into) {
  // False covers a missing tag, a zero offset and a directory that cannot be read. In the last
  // case into has already been overwritten, so a caller must assign it again before using it.
  if (!Has(from, tag)) return false;
  const uint64_t off = from.GetItem(tag, 0);
  if (off == 0) return false;
  // The copy carries over the stream, base offset and byte order, so the sub-directory is read
  // under the same header as its parent.
  into = from;
  return into.ReadIFD(off);
}

// Sets Kind only after the bytes were read completely; on the other paths it stays tkNone, which
// the caller takes as no thumbnail. The work is done on a copy of main, so the caller's directory
// stays loaded.
void ReadThumbnail(TZVTIFFIFDReader& main, uint64_t firstIFD, TZVExifThumbnail& t) {
  TZVTIFFIFDReader r = main;
  Integer count = 0;
  if (!r.ReadIFD(1, count, firstIFD)) return;  // no second directory
  // With the tag absent, 6 (JPEG) is assumed, so a directory that has just a JPEG offset and
  // length is still accepted.
  const int64_t compression = r.ReadInteger(259, 6);
  const int64_t jpegOffset = r.ReadInteger(513, 0);
  const int64_t jpegLength = r.ReadInteger(514, 0);
  TZVStream* s = r.Stream();
  if (!s) return;
  // Offsets count from the base, so the limit is the number of bytes between the base and the end
  // of the stream.
  const int64_t size = s->Size() - r.StreamBase();
  if (jpegOffset > 0 && jpegLength > 0 && compression != 1) {
    // Comparing the length with size - offset avoids the sum of two values from the file, which
    // could overflow.
    if (jpegLength > kMaxThumbnailBytes || jpegOffset >= size || jpegLength > size - jpegOffset) return;
    t.Data.resize(static_cast<size_t>(jpegLength));
    if (!s->SetPosition(r.StreamBase() + jpegOffset) || !s->ReadBuffer(t.Data.data(), jpegLength)) {
      t.Data.clear();
      return;
    }
    t.Kind = TZVExifThumbnail::tkJPEG;
    return;
  }
  if (compression != 1) return;
  // Uncompressed: 8-bit grey or RGB, chunky.
  const int64_t w = r.ReadInteger(256, 0), h = r.ReadInteger(257, 0);
  const int64_t spp = r.ReadInteger(277, 1), bps = r.ReadInteger(258, 8), planar = r.ReadInteger(284, 1);
  if (w <= 0 || h <= 0 || w > kMaxThumbnailSide || h > kMaxThumbnailSide) return;
  if (bps != 8 || (spp != 1 && spp != 3) || planar != 1) return;
  const std::vector<int64_t> offsets = r.ReadArrayIntegers(273);
  const std::vector<int64_t> counts = r.ReadArrayIntegers(279);
  const int64_t need = w * h * spp;
  std::vector<uint8_t> px;
  px.reserve(static_cast<size_t>(need));
  // Strips are joined in order until the exact byte count is reached: 160 x 120 RGB needs 57600.
  // Surplus bytes of a strip are cut off, and a bad strip ends the loop, so the size test below
  // rejects an incomplete result.
  for (size_t i = 0; i < offsets.size() && i < counts.size() && static_cast<int64_t>(px.size()) < need; ++i) {
    const int64_t off = offsets[i], n = std::min<int64_t>(counts[i], need - static_cast<int64_t>(px.size()));
    if (off < 0 || n <= 0 || off >= size || n > size - off) break;
    const size_t at = px.size();
    px.resize(at + static_cast<size_t>(n));
    if (!s->SetPosition(r.StreamBase() + off) || !s->ReadBuffer(px.data() + at, n)) {
      px.resize(at);
      break;
    }
  }
  if (static_cast<int64_t>(px.size()) < need) return;
  t.Kind = TZVExifThumbnail::tkUncompressed;
  t.Data = std::move(px);
  t.Width = static_cast<int32_t>(w);
  t.Height = static_cast<int32_t>(h);
  t.SamplesPerPixel = static_cast<int32_t>(spp);
}

}  // namespace

// The main directory comes first because it holds the pointers to the others, and params is not
// written until that directory has been read. A missing GPS, interoperability or thumbnail
// directory is not a failure.
bool ZVReadEXIFBlock(TZVStream& tiff, TIOParams& params, TZVExifThumbnail* thumbnail) {
  TZVTIFFIFDReader main;
  uint64_t first = 0;
  const int64_t base = tiff.Position();
  if (base < 0 || !main.ReadHeader(tiff, base, first)) return false;
  if (main.IsBigTIFF()) return false;  // EXIF is classic TIFF
  if (!main.ReadIFD(first)) return false;
  ReadMain(main, params);
  TZVTIFFIFDReader exif;
  // Without an EXIF pointer the main directory serves as the EXIF directory.
  if (!ReadSubIFD(main, kExifIFDTag, exif)) exif = main;
  ReadExif(exif, params);
  // The main directory is searched for the subject area only when the EXIF one lacks it, so a
  // value in the EXIF directory wins.
  if (!Has(exif, 37396)) ReadSubjectArea(main, params);
  TZVTIFFIFDReader gps;
  if (ReadSubIFD(main, kGpsIFDTag, gps)) ReadGps(gps, params);
  TZVTIFFIFDReader interop;
  if (ReadSubIFD(exif, kInteropIFDTag, interop)) {
    if (Has(interop, 1)) params.SetEXIF_InteropIndex(Text(interop, 1));
    if (Has(interop, 2)) params.SetEXIF_InteropVersion(Text(interop, 2));
  }
  params.SetEXIF_HasEXIFData(true);
  if (thumbnail) {
    *thumbnail = TZVExifThumbnail();
    // Taken from the main directory, so the thumbnail can be turned the same way as the image; 1
    // means no turn.
    thumbnail->Orientation = static_cast<int32_t>(main.ReadInteger(274, 1));
    ReadThumbnail(main, first, *thumbnail);
  }
  return true;
}

}  // namespace zelvaro

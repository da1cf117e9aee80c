// EXIF fields from a TIFF structure in memory. The field table (io/params_fields.def) names each
// field's tag; fields that share a tag (GPS degrees, minutes, seconds) take its values in order.
#include "io/codecs/png/png_exif.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "core/stream.h"
#include "io/params.h"
#include "io/tiff_structure.h"

namespace zelvaro {

namespace {

// The value of each of these three tags is the offset of a further directory. The first two are
// looked up in the main directory, the third in the EXIF directory.
constexpr int32_t kTagExifIFD = 34665;
constexpr int32_t kTagGpsIFD = 34853;
constexpr int32_t kTagInteropIFD = 40965;
constexpr int32_t kTagUserComment = 37510;

// Check a flag before using its reader: OpenSubIFD copies the parent into the reader before it
// reads the directory, so after a failed read the reader may still hold the parent's state.
struct TExifDirs {
  TZVTIFFIFDReader main, exif, gps, interop;
  bool hasExif = false, hasGps = false, hasInterop = false;

  // The directory holding `tag` (field-table numbering), or nullptr; `t` gets the number inside it.
  TZVTIFFIFDReader* Find(int32_t tag, int32_t& t) {
    // The larger base is tested first because interop numbers also pass the 0x10000 test. For
    // example, 0x20001 looks up tag 1 in `interop`, and 0x10002 looks up tag 2 in `gps`.
    if (tag >= 0x20000) {
      t = tag - 0x20000;
      return hasInterop && interop.FindTAG(t) >= 0 ? &interop : nullptr;
    }
    if (tag >= 0x10000) {
      t = tag - 0x10000;
      return hasGps && gps.FindTAG(t) >= 0 ? &gps : nullptr;
    }
    t = tag;
    // A tag present in both directories is taken from `main`.
    if (main.FindTAG(t) >= 0) return &main;
    if (hasExif && exif.FindTAG(t) >= 0) return &exif;
    return nullptr;
  }
};

bool OpenSubIFD(TZVTIFFIFDReader& main, int32_t pointerTag, TZVTIFFIFDReader& sub) {
  if (main.FindTAG(pointerTag) < 0) return false;
  const int64_t offset = main.ReadInteger(pointerTag, 0);
  if (offset <= 0) return false;
  // `sub` never gets a ReadHeader of its own, so it takes that state from the parent by copy and
  // then moves to its own directory.
  sub = main;
  return sub.ReadIFD(static_cast<uint64_t>(offset));
}

std::string TrimTrailing(std::string s) {
  while (!s.empty() && (s.back() == 0 || s.back() == ' ')) s.pop_back();
  return s;
}

// The text value of a tag the table keeps as a string.
std::string TextValue(TZVTIFFIFDReader& d, int32_t tag, int32_t t, const char* name) {
  if (tag >= 40091 && tag <= 40095) return d.ReadWideString(t);  // XP fields: UTF-16LE bytes
  if (tag == 0x10000 + 0) {                                       // GPSVersionID: 2.2.0.0
    std::string s;
    for (int64_t i = 0; i < d.GetDataNum(t) && i < 8; ++i) {
      if (i) s += '.';
      s += std::to_string(d.ReadInteger(t, 0, i));
    }
    return s;
  }
  if (tag == 0x10000 + 5) return std::to_string(d.ReadInteger(t, 0));  // GPSAltitudeRef
  if (tag == kTagUserComment) {
    // The first 8 bytes name the character code ("ASCII\0\0\0"), the rest is the comment.
    const std::string raw = d.ReadString(t, false);
    // The comment's two halves share one tag, so only the field name tells which is wanted. A
    // value of 8 bytes or fewer gives an empty comment.
    if (std::strcmp(name, "EXIF_UserCommentCode") == 0) return TrimTrailing(raw.substr(0, 8));
    return TrimTrailing(raw.size() > 8 ? raw.substr(8) : std::string());
  }
  return d.ReadString(t, true);
}

double RationalValue(TZVTIFFIFDReader& d, int32_t t, double def, int64_t index) {
  // The type stored in the file picks the read, so a field declared as double also accepts a tag
  // written as an integer.
  const int32_t type = d.GetDataType(t);
  if (type == ttSRATIONAL) return d.ReadRational(t, def, index);
  if (type == ttRATIONAL) return d.ReadURational(t, def, index);
  return d.GetItemAsDouble(t, index);
}

// Returns false and leaves `out` alone when no directory has the tag or, for numbers, when `index`
// is past the last item. The caller then skips the setter. Strings ignore `index`.
template <class T>
bool Value(TExifDirs& dirs, int32_t tag, int64_t index, const char* name, T def, T& out) {
  int32_t t = 0;
  TZVTIFFIFDReader* d = dirs.Find(tag, t);
  if (!d) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    out = TextValue(*d, tag, t, name);
  } else {
    if (index >= d->GetDataNum(t)) return false;
    if constexpr (std::is_same_v<T, double>) out = RationalValue(*d, t, def, index);
    else out = static_cast<T>(d->ReadInteger(t, def, index));
  }
  return true;
}

}  // namespace

bool ReadPNGExifBlock(const uint8_t* data, size_t size, TIOParams& params) {
  if (!data || size < 8) return false;
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    // Offsets inside a TIFF count from its header, so the prefix must go before the stream is
    // built.
    data += 6;
    size -= 6;
  }
  // Declared before `dirs`, so it outlives the readers that work on it.
  TZVMemStream stream(data, static_cast<int64_t>(size));
  TExifDirs dirs;
  uint64_t first = 0;
  // Failing here leaves `params` untouched.
  if (!dirs.main.ReadHeader(stream, 0, first) || !dirs.main.ReadIFD(first)) return false;
  dirs.hasExif = OpenSubIFD(dirs.main, kTagExifIFD, dirs.exif);
  dirs.hasGps = OpenSubIFD(dirs.main, kTagGpsIFD, dirs.gps);
  // The interop pointer sits in the EXIF directory, which must therefore be open first.
  if (dirs.hasExif) dirs.hasInterop = OpenSubIFD(dirs.exif, kTagInteropIFD, dirs.interop);

  // Counts consecutive table rows with the same tag: three GPS rows in succession get items 0, 1
  // and 2. Rows sharing a tag must stay adjacent, or the count restarts at 0.
  int32_t prevTag = -1;
  int64_t index = 0;
#define ZV_PARAM(A, S, O, T, N, D)
#define ZV_EXIF(T, N, NS, TAG)                                              \
  {                                                                         \
    index = (TAG) == prevTag ? index + 1 : 0;                               \
    prevTag = (TAG);                                                        \
    T v{};                                                                  \
    if (Value<T>(dirs, (TAG), index, #N, T(NS), v)) params.Set##N(v);       \
  }
// Array fields ask for items 0 to C - 1; an element whose item is missing is not set.
#define ZV_EXIFA(T, C, N, NS, TAG)                                          \
  {                                                                         \
    prevTag = (TAG);                                                        \
    for (int32_t i = 0; i < (C); ++i) {                                     \
      T v{};                                                                \
      if (Value<T>(dirs, (TAG), i, #N, T(NS), v)) params.Set##N(i, v);      \
    }                                                                       \
  }
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
  if (dirs.hasGps) params.AdjustGPSCoordinates();
  params.SetEXIF_HasEXIFData(true);
  return true;
}

}  // namespace zelvaro

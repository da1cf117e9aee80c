// TIOParams: the description of one image as a file holds it, and the options for the next read
// or write. Common fields plus one group of fields per format (GIF_, TIFF_, ...), all declared
// by the one field table io/params_fields.def.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/stream.h"
#include "core/types.h"
#include "image/bitmap.h"
#include "io/params_dictionary.h"
#include "io/params_holders.h"
#include "io/params_settings.h"
#include "io/params_types.h"

namespace zelvaro {

class TIOParams;

// ---- Ownership wrappers used by the field table -------------------------------------------

// Deep copy and clear of the held objects (overloads per holder type).
void ZVCopyHolder(TIOIPTCList& dst, const TIOIPTCList& src);
void ZVCopyHolder(TIOMarkerList& dst, const TIOMarkerList& src);
void ZVCopyHolder(TZVZelvaroAnnot& dst, const TZVZelvaroAnnot& src);
void ZVCopyHolder(TZVTagsHandler& dst, const TZVTagsHandler& src);
std::unique_ptr<TIOICCProfile> ZVCloneHolder(const TIOICCProfile& src);
std::unique_ptr<TZVImagingAnnot> ZVCloneHolder(const TZVImagingAnnot& src);
std::unique_ptr<TZVDicomTags> ZVCloneHolder(const TZVDicomTags& src);
std::unique_ptr<TZVBitmap> ZVCloneHolder(const TZVBitmap& src);
// Copies the stream's bytes into a new memory stream (the source position is kept).
std::unique_ptr<TZVStream> ZVCloneHolder(const TZVStream& src);

// An object that always exists. Copying assigns the content in place, so references handed out
// by the getters stay valid across Assign and SetDefaultParams.
template <class T>
class TZVHeld {
 public:
  using element_type = T;
  TZVHeld() : p_(std::make_unique<T>()) {}
  TZVHeld(const TZVHeld& o) : p_(std::make_unique<T>()) { ZVCopyHolder(*p_, *o.p_); }
  TZVHeld& operator=(const TZVHeld& o) {
    if (this != &o) ZVCopyHolder(*p_, *o.p_);
    return *this;
  }
  T& get() const { return *p_; }

 private:
  std::unique_ptr<T> p_;
};

// An object that may be absent (created on demand or by a reader). Copying deep-copies.
template <class T>
class TZVOwned {
 public:
  using element_type = T;
  TZVOwned() = default;
  TZVOwned(const TZVOwned& o) : p_(o.p_ ? ZVCloneHolder(*o.p_) : nullptr) {}
  TZVOwned& operator=(const TZVOwned& o) {
    if (this != &o) p_ = o.p_ ? ZVCloneHolder(*o.p_) : nullptr;
    return *this;
  }
  TZVOwned(TZVOwned&&) noexcept = default;
  TZVOwned& operator=(TZVOwned&&) noexcept = default;
  T* get() const { return p_.get(); }
  bool assigned() const { return p_ != nullptr; }
  void reset(std::unique_ptr<T> p = nullptr) { p_ = std::move(p); }

 private:
  std::unique_ptr<T> p_;
};

// Fixed-size EXIF arrays (named so that the field table needs no commas in types).
using TZVExif_double_2 = std::array<double, 2>;
using TZVExif_double_3 = std::array<double, 3>;
using TZVExif_double_6 = std::array<double, 6>;
using TZVExif_int32_t_2 = std::array<int32_t, 2>;
using TZVExif_int32_t_4 = std::array<int32_t, 4>;

template <class A>
A ZVFilledArray(typename A::value_type v) {
  A a;
  a.fill(v);
  return a;
}

TIOICOBitCount ZVDefaultICOBitCount();
// Today's date (time of day 0) as a TDateTime.
TDateTime ZVToday();

// ---- Attachment ---------------------------------------------------------------------------

// What the parameters need from the I/O controller they belong to. The controller implements it;
// the parameters only borrow the pointer.
class IZVParamsController {
 public:
  virtual ~IZVParamsController() = default;
  // The controller's current image, or nullptr.
  virtual TZVBitmap* ParamsImage() = 0;
  // True when the controller's view shows a PDF document (image index and count follow its pages).
  virtual bool ParamsPdfViewerActive() { return false; }
  virtual int32_t ParamsPdfPageIndex() { return 0; }
  virtual void SetParamsPdfPageIndex(int32_t) {}
  virtual int32_t ParamsPdfPageCount() { return 0; }
  // True when the controller's view holds vector objects that follow the resolution.
  virtual bool ParamsViewHasVectorObjects() { return false; }
};

// Rescales the vector objects of a view after a resolution change; installed by the vector-object
// extension. Without one, UpdateDpi on such a view raises "ZVVect is Unavailable".
using TZVVectorRescaleHook = std::function<void(IZVParamsController& controller, TIOParams& params)>;
void SetVectorRescaleHook(TZVVectorRescaleHook hook);

// The parameters-only reads of the I/O controller, for TIOParams::Read. The controller installs
// them; each runs a temporary controller holding a copy of `params` and copies its parameters
// back. Without them Read returns false.
struct TZVParamsReadHooks {
  std::function<bool(TIOParams& params, const std::string& fileName, TIOFileType format)> FromFile;
  std::function<bool(TIOParams& params, const std::string& fileName, bool useExtension)> FromFileByExtension;
  std::function<bool(TIOParams& params, TZVStream& stream, TIOFileType format)> FromStream;
  std::function<bool(TIOParams& params, const void* buffer, int64_t bufferSize, TIOFileType format)> FromBuffer;
};
TZVParamsReadHooks& ZVParamsReadHooks();

// Installs the parameter hooks of the image model (TZVBitmapIOHooks: CreateParams, FreeParams,
// AssignParams, ParamsFileType), so that images can carry parameters of their own. Called by the
// library's start-up code; the file hooks are the I/O controller's.
void ZVInstallParamsBitmapHooks();

// ---- TIOParams ----------------------------------------------------------------------------

class TIOParams {
 public:
  // Magic and version of the saved-parameters stream.
  static constexpr const char* kStreamMagic = "ZVIOPARAMSMAGIC";
  static constexpr int32_t kStreamVersion = 13200;
  // Resolutions above this (and non-finite ones) count as not set.
  static constexpr double kMaxDpi = 1000000.0;

  TIOParams();
  explicit TIOParams(IZVParamsController* controller);
  explicit TIOParams(TZVBitmap* bitmap);
  ~TIOParams();
  TIOParams(const TIOParams&) = delete;
  TIOParams& operator=(const TIOParams&) = delete;

  // Attachment: the controller (else nullptr) and the image (the controller's current image, the
  // attached image, else nullptr).
  IZVParamsController* ZelvaroIO() const { return fController; }
  TZVBitmap* ZVBitmap() const;

  // ---- Field accessors generated from the table ----
#define ZV_ACCESS_RW(T, N)                  \
  const T& N() const { return f##N; }       \
  void Set##N(const T& v) { f##N = v; }
#define ZV_ACCESS_RO(T, N) \
  const T& N() const { return f##N; }
#define ZV_ACCESS_OBJ(T, N)           \
  T& N() { return f##N; }             \
  const T& N() const { return f##N; }
#define ZV_ACCESS_HELD(T, N)                                          \
  T::element_type& N() { return f##N.get(); }                         \
  const T::element_type& N() const { return f##N.get(); }
#define ZV_ACCESS_HAND(T, N)
#define ZV_PARAM(A, S, O, T, N, D) ZV_ACCESS_##A(T, N)
#define ZV_EXIF(T, N, NS, TAG)          \
  const T& N() const { return f##N; }   \
  void Set##N(const T& v) {             \
    f##N = v;                           \
    TrackExifTag(TAG);                  \
  }
#define ZV_EXIFA(T, C, N, NS, TAG)                                                    \
  T N(int32_t i) const { return i >= 0 && i < (C) ? f##N[static_cast<size_t>(i)] : T(NS); } \
  void Set##N(int32_t i, T v) {                                                       \
    if (i < 0 || i >= (C)) return;                                                    \
    f##N[static_cast<size_t>(i)] = v;                                                 \
    TrackExifTag(TAG);                                                                \
  }
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
#undef ZV_ACCESS_RW
#undef ZV_ACCESS_RO
#undef ZV_ACCESS_OBJ
#undef ZV_ACCESS_HELD
#undef ZV_ACCESS_HAND

  // ---- Setters with side effects ----
  // Width/Height also write LoadToWidth/LoadToHeight.
  void SetWidth(int32_t v);
  void SetHeight(int32_t v);
  // DpiX := v is UpdateDpi(v, -1), DpiY := v is UpdateDpi(-1, v), Dpi := v is UpdateDpi(v, v).
  void SetDpiX(int32_t v) { UpdateDpi(v, -1); }
  void SetDpiY(int32_t v) { UpdateDpi(-1, v); }
  int32_t Dpi() const { return fDpiX; }
  void SetDpi(int32_t v) { UpdateDpi(v, v); }

  // Image index and count fan out to the per-format fields; under an attached PDF view they
  // read (and move) the viewer's page instead.
  int32_t ImageIndex() const;
  void SetImageIndex(int32_t v);
  int32_t ImageCount() const;
  void SetImageCount(int32_t v);
  void SetTIFF_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetGIF_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetICO_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetCUR_ImageIndex(int32_t v) { SetImageIndex(v); }

  // Frame display time in milliseconds, derived from the format's own field.
  int32_t ImageDelayTime() const;
  void SetImageDelayTime(int32_t ms);

  // GetThumbnail writes JPEG_GetExifThumbnail, RAW_GetExifThumbnail and ZVN_GetThumbnail;
  // JPEG_GetExifThumbnail writes GetThumbnail back (the field only, so the two never recurse).
  void SetGetThumbnail(bool v);
  void SetJPEG_GetExifThumbnail(bool v);
  void SetEnableAdjustOrientation(bool v);
  // Stores q and sets JPEG_Quality, DICOM_JPEGQuality and TIFF_JPEGQuality to q x 100 rounded.
  void SetImageQuality(double q);

  // Aliases.
  int32_t JPEG_OriginalWidth() const { return fOriginalWidth; }
  void SetJPEG_OriginalWidth(int32_t v) { fOriginalWidth = v; }
  int32_t JPEG_OriginalHeight() const { return fOriginalHeight; }
  void SetJPEG_OriginalHeight(int32_t v) { fOriginalHeight = v; }
  double HDP_ImageQuality() const { return fImageQuality; }
  void SetHDP_ImageQuality(double q) { SetImageQuality(q); }
  bool HDP_Lossless() const { return fLossless; }
  void SetHDP_Lossless(bool v) { fLossless = v; }
  double J2000_Quality() const { return fImageQuality; }
  void SetJ2000_Quality(double q) { SetImageQuality(q); }

  // ---- Colour map ----
  const TRGB* ColorMap() const { return fColorMap.empty() ? nullptr : fColorMap.data(); }
  TRGB* ColorMap() { return fColorMap.empty() ? nullptr : fColorMap.data(); }
  int32_t ColorMapCount() const { return static_cast<int32_t>(fColorMap.size()); }
  // Frees the old map, allocates cnt entries (zeroed; cnt is limited to 0..65536) and copies
  // cnt x 3 bytes from sourceMap when given.
  void InitColorMap(int32_t cnt, const void* sourceMap);
  void FreeColorMap() { fColorMap.clear(); }

  // ---- XMP and dictionary ----
  // Reading with a merge pending parses XMP_Info into Dict["XMP"] first.
  TZVDictionary& Dict();
  void SetXMP_Info(const std::string& v);

  // ---- Objects created on demand ----
  TIOICCProfile& InputICCProfile();
  TIOICCProfile& OutputICCProfile();  // created holding the sRGB profile
  TIOICCProfile& DefaultICCProfile();
  bool InputICCProfile_Assigned() const { return fInputICCProfile.assigned(); }
  bool OutputICCProfile_Assigned() const { return fOutputICCProfile.assigned(); }
  bool DefaultICCProfile_Assigned() const { return fDefaultICCProfile.assigned(); }
  void FreeInputICCProfile() { fInputICCProfile.reset(); }
  TZVImagingAnnot& ImagingAnnot();
  bool ImagingAnnot_Assigned() const { return fImagingAnnot.assigned(); }

  // ---- Objects created by readers (nullptr when absent) ----
  TZVDicomTags* DICOM_Tags() const { return fDICOM_Tags.get(); }
  void SetDICOM_Tags(std::unique_ptr<TZVDicomTags> tags) { fDICOM_Tags.reset(std::move(tags)); }
  TZVStream* TIFF_PhotoshopImageSourceData() const { return fTIFF_PhotoshopImageSourceData.get(); }
  void SetTIFF_PhotoshopImageSourceData(std::unique_ptr<TZVStream> s) { fTIFF_PhotoshopImageSourceData.reset(std::move(s)); }
  // The EXIF thumbnail.
  TZVBitmap* EXIF_Bitmap() const { return fEXIF_Bitmap.get(); }
  void SetEXIF_Bitmap(std::unique_ptr<TZVBitmap> bitmap) { fEXIF_Bitmap.reset(std::move(bitmap)); }
  bool EXIF_Bitmap_Assigned() const { return fEXIF_Bitmap.assigned(); }
  // Makes EXIF_Bitmap (created when absent) a copy of the attached image resampled to
  // width x height (inside that box when maintainAspectRatio). Nothing happens without an image.
  void UpdateEXIFThumbnail(int32_t width, int32_t height, TResampleFilter resampleFilter, bool maintainAspectRatio);

  // ---- EXIF ----
  // Tag numbers of the EXIF fields that are set (see params_fields.def for the numbering).
  const std::vector<int32_t>& EXIF_Tags() const { return fEXIF_Tags; }
  // Signed decimal degrees from degrees, minutes, seconds and the reference letter ("S"/"W"
  // negative); 0 when the degrees are not set.
  double EXIF_GPSLatitude() const;
  double EXIF_GPSLongitude() const;
  void SetEXIF_GPSLatitude(double v);
  void SetEXIF_GPSLongitude(double v);
  // Display texts such as 51°30'26.46" N; empty when not set.
  std::string EXIF_GPSLatitude_Str() const;
  std::string EXIF_GPSLongitude_Str() const;
  // Date-time values of the EXIF texts ("YYYY:MM:DD HH:MM:SS"); 0 when the text does not parse.
  TDateTime EXIF_DateTime2() const;
  TDateTime EXIF_DateTimeOriginal2() const;
  TDateTime EXIF_DateTimeDigitized2() const;
  void SetEXIF_DateTime2(TDateTime v);
  void SetEXIF_DateTimeOriginal2(TDateTime v);
  void SetEXIF_DateTimeDigitized2(TDateTime v);
  // The rational fields in photographic units; empty when not set.
  std::string EXIF_XResolution2() const;
  std::string EXIF_YResolution2() const;
  std::string EXIF_ExposureTime2() const;      // "1/125", "2"
  std::string EXIF_FNumber2() const;           // "f/2.8"
  std::string EXIF_ShutterSpeedValue2() const; // APEX time value as exposure time
  std::string EXIF_ApertureValue2() const;     // APEX aperture value as "f/2.8"
  std::string EXIF_MaxApertureValue2() const;

  // ---- Resetting ----
  void SetDefaultParams();
  void ResetInfo(TZVMetaInfoItems resetItems = TZVMetaInfoItems());
  void ResetEXIF();
  TZVMetaInfoItems ContainsInfo() const;
  TZVMetaInfoItems SupportsInfo() const;
  void CheckHasEXIFData();

  // ---- Copying ----
  void Assign(const TIOParams& source);
  void AssignCompressionInfo(const TIOParams& source, bool includePDFInfo);

  // ---- Updating ----
  void UpdateDpi(double xRes, double yRes);
  void UpdateDpi(TZVDpiAction action);
  // Bit depth and colour spaces from a pixel format given by its ordinal (zvNull = 0 ...
  // zv32RGB = 10); other ordinals change nothing.
  void UpdateBitDepthOrdinal(int32_t pixelFormat, TIOFileType outputFileType);
  void UpdateBitDepth(TZVPixelFormat pixelFormat, TIOFileType outputFileType) {
    UpdateBitDepthOrdinal(static_cast<int32_t>(pixelFormat), outputFileType);
  }
  void OptimizeLoadingParams(int32_t displayWidth, int32_t displayHeight, bool allowThumbnails);
  void AdjustGPSCoordinates();

  // ---- Display texts ----
  // Registry name, suitable extension and detail ("TIFF Image (TIFF LZW)"); empty when the file
  // type is not registered.
  std::string FileTypeStr() const;
  std::string ImageInfoStr() const;

  // ---- Reading parameters only (through the I/O controller, see TZVParamsReadHooks) ----
  bool Read(const std::string& fileName, TIOFileType format = ftUnknown);
  bool Read(const std::string& fileName, bool useExtension);
  // A literal file name must not pick the buffer overload.
  bool Read(const char* fileName, TIOFileType format = ftUnknown) { return Read(std::string(fileName), format); }
  bool Read(const char* fileName, bool useExtension) { return Read(std::string(fileName), useExtension); }
  bool Read(TZVStream& stream, TIOFileType format = ftUnknown);
  bool Read(const void* buffer, int64_t bufferSize, TIOFileType format = ftUnknown);

  // ---- IPTC access ----
  std::string ReadIPTCField(int32_t recNo, int32_t fieldIndex) const;
  void ReadIPTCField(int32_t recNo, int32_t fieldIndex, TZVStringList& dest) const;
  void WriteIPTCField(int32_t recNo, int32_t fieldIndex, const std::string& value);
  void WriteIPTCField(int32_t recNo, int32_t fieldIndex, const TZVStringList& values);
  void ClearIPTCField(int32_t recNo, int32_t fieldIndex);

  // ---- Persistence ----
  bool SaveToStream(TZVStream& stream) const;
  // Reads what SaveToStream wrote. On any fault (wrong magic when checked, other version, a
  // length or count beyond the bytes left, a bad value) returns false, leaves the parameters
  // unchanged and puts the stream back where it was.
  bool LoadFromStream(TZVStream& stream, bool checkMagicString = true);
  bool SaveToFile(const std::string& fileName) const;
  bool LoadFromFile(const std::string& fileName, bool checkMagicString = true);

 private:
  friend class TIOParamsStream;

  void Init();
  void TrackExifTag(int32_t tag);
  bool ExifTagInUse(int32_t tag) const;
  void CopyFields(const TIOParams& source);
  void ResetFields();
  void ReparentHolders();

  IZVParamsController* fController = nullptr;
  TZVBitmap* fBitmap = nullptr;

#define ZV_PARAM(A, S, O, T, N, D) T f##N = D;
#define ZV_EXIF(T, N, NS, TAG) T f##N = NS;
#define ZV_EXIFA(T, C, N, NS, TAG) TZVExif_##T##_##C f##N = ZVFilledArray<TZVExif_##T##_##C>(NS);
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
};

}  // namespace zelvaro

/*
 * Implements the parameter object that travels with an image through loading and saving. Most
 * fields come from the table io/params_fields.def, which is included several times with different
 * macros to generate the reset, the copies and the EXIF checks. The setters below do what the
 * table cannot: they mirror one value into the per-format fields, keep the list of EXIF tags in
 * use, or pass changes on to an attached controller. Reading files and rescaling vector objects go
 * through hooks installed from outside. Code that writes EXIF fields directly must update the tag
 * list itself, and code that replaces annotation objects must call ReparentHolders afterwards.
 */
#include "io/params.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "core/exception.h"

namespace zelvaro {

namespace {

// Empty until SetVectorRescaleHook is called; UpdateDpi throws if it needs the hook before then.
TZVVectorRescaleHook& VectorRescaleHook() {
  static TZVVectorRescaleHook hook;
  return hook;
}

// A double as a rounded Integer: NaN gives 0, values beyond the range saturate.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast, because converting an out-of-range double to an integer
  // is undefined.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  // nearbyint follows the current rounding mode; in the default mode halves go to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int32_t>(std::nearbyint(v));
}

int32_t ClampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The second parameter is ignored; it is there so that the table macros can call the text and
// numeric forms alike.
bool ExifUnset(const std::string& v, const std::string&) { return v.empty(); }
// A numeric EXIF value is unset at its "not set" value; -1 also counts, except for the fields
// whose "not set" value is -1000 (there -1 is a real value).
template <class T>
bool ExifUnset(T v, T notSet) {
  return v == notSet || (v == T(-1) && notSet != T(-1000));
}

}  // namespace

// ---- Helpers of the field table -------------------------------------------------------------

void ZVCopyHolder(TIOIPTCList& dst, const TIOIPTCList& src) {
  if (&dst != &src) dst.Assign(&src);
}
void ZVCopyHolder(TIOMarkerList& dst, const TIOMarkerList& src) {
  if (&dst != &src) dst.Assign(&src);
}
void ZVCopyHolder(TZVZelvaroAnnot& dst, const TZVZelvaroAnnot& src) { dst.Assign(src); }
void ZVCopyHolder(TZVTagsHandler& dst, const TZVTagsHandler& src) { dst.Assign(src); }

std::unique_ptr<TIOICCProfile> ZVCloneHolder(const TIOICCProfile& src) {
  auto p = std::make_unique<TIOICCProfile>();
  p->Assign(&src);
  return p;
}

std::unique_ptr<TZVImagingAnnot> ZVCloneHolder(const TZVImagingAnnot& src) {
  // The clone starts with the source's parent; ReparentHolders, called at the end of Assign,
  // points it at its new owner.
  auto p = std::make_unique<TZVImagingAnnot>(src.Parent());
  p->Assign(src);
  return p;
}

std::unique_ptr<TZVDicomTags> ZVCloneHolder(const TZVDicomTags& src) {
  auto p = std::make_unique<TZVDicomTags>();
  p->Assign(src);
  return p;
}

std::unique_ptr<TZVBitmap> ZVCloneHolder(const TZVBitmap& src) {
  auto p = std::make_unique<TZVBitmap>();
  p->Assign(&src);
  return p;
}

std::unique_ptr<TZVStream> ZVCloneHolder(const TZVStream& src) {
  // Reading moves the position, which is restored: the copy leaves the source as it was.
  auto& s = const_cast<TZVStream&>(src);
  auto copy = std::make_unique<TZVMemoryStream>();
  const int64_t pos = s.Position();
  // If the source cannot be rewound, the copy stays empty instead of starting somewhere in the
  // middle.
  if (s.SetPosition(0)) copy->CopyFrom(s, 0);
  s.SetPosition(pos);
  copy->SetPosition(0);
  return copy;
}

TIOICOBitCount ZVDefaultICOBitCount() {
  TIOICOBitCount b{};
  b[0] = 8;
  return b;
}

TDateTime ZVToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to the local date (civil-from-days arithmetic).
  int32_t y = local.tm_year + 1900;
  const int32_t m = local.tm_mon + 1;
  const int32_t d = local.tm_mday;
  // January and February count as the last months of the previous year, which puts the leap day at
  // the end of the counted year.
  y -= m <= 2;
  // An era is a block of 400 years. The shift by 399 makes the division round down for negative
  // years too.
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const int32_t yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5
  // = 306.
  const int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 January 1970, era is 4, yoe 369 and doe 135080, so 4 * 146097 + 135080 - 719468 is 0.
  const int64_t daysFrom1970 = int64_t{era} * 146097 + doe - 719468;
  // 25569 is the distance from 1899-12-30 to 1970-01-01. The result is a whole number, with no
  // time of day.
  return static_cast<double>(daysFrom1970 + 25569);
}

void SetVectorRescaleHook(TZVVectorRescaleHook hook) { VectorRescaleHook() = std::move(hook); }

// One set for the whole process. Each Read overload returns false while its hook is empty and
// leaves the parameters as they were.
TZVParamsReadHooks& ZVParamsReadHooks() {
  static TZVParamsReadHooks hooks;
  return hooks;
}

bool TIOParams::Read(const std::string& fileName, TIOFileType format) {
  const auto& h = ZVParamsReadHooks().FromFile;
  return h && h(*this, fileName, format);
}

bool TIOParams::Read(const std::string& fileName, bool useExtension) {
  const auto& h = ZVParamsReadHooks().FromFileByExtension;
  return h && h(*this, fileName, useExtension);
}

bool TIOParams::Read(TZVStream& stream, TIOFileType format) {
  const auto& h = ZVParamsReadHooks().FromStream;
  return h && h(*this, stream, format);
}

bool TIOParams::Read(const void* buffer, int64_t bufferSize, TIOFileType format) {
  const auto& h = ZVParamsReadHooks().FromBuffer;
  return h && h(*this, buffer, bufferSize, format);
}

void ZVInstallParamsBitmapHooks() {
  TZVBitmapIOHooks& hooks = ZVBitmapIOHooks();
  // The hook gets no image, so the parameters it creates are not attached to one.
  hooks.CreateParams = [] { return new TIOParams(); };
  // Matches the plain new in CreateParams, so the two have to change together.
  hooks.FreeParams = [](TIOParams* p) { delete p; };
  hooks.AssignParams = [](TIOParams& dest, const TIOParams& source) { dest.Assign(source); };
  hooks.ParamsFileType = [](const TIOParams& p) { return p.FileType(); };
}

// ---- Construction -------------------------------------------------------------------------

TIOParams::TIOParams() { Init(); }

TIOParams::TIOParams(IZVParamsController* controller) : fController(controller) { Init(); }

TIOParams::TIOParams(TZVBitmap* bitmap) : fBitmap(bitmap) { Init(); }

TIOParams::~TIOParams() = default;

void TIOParams::Init() {
  ReparentHolders();
  SetDefaultParams();
}

TZVBitmap* TIOParams::ZVBitmap() const {
  // The controller is asked on each call, so a change of its image is followed; fBitmap counts
  // only when there is no controller.
  if (fController) return fController->ParamsImage();
  return fBitmap;
}

void TIOParams::ReparentHolders() {
  ZelvaroAnnot().SetParent(this);
  // Looks at the holder instead of calling ImagingAnnot(), which would create the object just to
  // set its parent.
  if (fImagingAnnot.assigned()) fImagingAnnot.get()->SetParent(this);
}

// ---- Table-driven reset and copy ------------------------------------------------------------

void TIOParams::ResetFields() {
// Each table row becomes one assignment to the field named f plus its N column. The macros are
// undefined after the include so that the next function can give them another meaning.
#define ZV_PARAM(A, S, O, T, N, D) f##N = D;
// This writes the fields without their setters, so the list of tags in use is not updated here;
// ResetEXIF clears it.
#define ZV_EXIF(T, N, NS, TAG) f##N = NS;
#define ZV_EXIFA(T, C, N, NS, TAG) f##N = ZVFilledArray<TZVExif_##T##_##C>(NS);
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
}

// A field added to the table is copied without any change here; a member declared outside the
// table is not touched by this function.
void TIOParams::CopyFields(const TIOParams& source) {
#define ZV_PARAM(A, S, O, T, N, D) f##N = source.f##N;
#define ZV_EXIF(T, N, NS, TAG) f##N = source.f##N;
#define ZV_EXIFA(T, C, N, NS, TAG) f##N = source.f##N;
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
}

void TIOParams::Assign(const TIOParams& source) {
  if (&source == this) return;
  CopyFields(source);
  // Copied annotation objects may still name the source as their parent, so this has to follow
  // CopyFields.
  ReparentHolders();
}

// Copies just the fields that the table's O column marks for it, and leaves the rest of this
// object alone.
void TIOParams::AssignCompressionInfo(const TIOParams& source, bool includePDFInfo) {
  if (&source == this) return;
#define ZV_COPY_WR(N) f##N = source.f##N;
#define ZV_COPY_PD(N) \
  if (includePDFInfo) f##N = source.f##N;
#define ZV_COPY_NO(N)
// The O column is pasted into a macro name: WR copies in any case, PD only with includePDFInfo,
// and NO expands to nothing. Another value in that column would not compile unless it gets a
// ZV_COPY_ macro too.
#define ZV_PARAM(A, S, O, T, N, D) ZV_COPY_##O(N)
// Empty expansions keep EXIF data out of this copy.
#define ZV_EXIF(T, N, NS, TAG)
#define ZV_EXIFA(T, C, N, NS, TAG)
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
#undef ZV_COPY_WR
#undef ZV_COPY_PD
#undef ZV_COPY_NO
}

// ---- EXIF tag tracking ----------------------------------------------------------------------

bool TIOParams::ExifTagInUse(int32_t tag) const {
#define ZV_PARAM(A, S, O, T, N, D)
// Expands to one test per table row. Where several rows share a tag, one set field is enough to
// keep it in use. T(NS) gives both arguments the same type, which the ExifUnset template needs.
#define ZV_EXIF(T, N, NS, TAG) \
  if ((TAG) == tag && !ExifUnset(f##N, T(NS))) return true;
// An array counts as in use as soon as one of its elements is set.
#define ZV_EXIFA(T, C, N, NS, TAG)          \
  if ((TAG) == tag)                         \
    for (const T& e : f##N)                 \
      if (!ExifUnset(e, T(NS))) return true;
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
  return false;
}

// Brings fEXIF_Tags into line with the fields of one tag. It must run after the field has been
// written, since it looks at the current value. A tag is added only when missing, so repeated
// calls create no duplicates.
void TIOParams::TrackExifTag(int32_t tag) {
  const bool inUse = ExifTagInUse(tag);
  auto it = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), tag);
  if (inUse && it == fEXIF_Tags.end()) fEXIF_Tags.push_back(tag);
  else if (!inUse && it != fEXIF_Tags.end()) fEXIF_Tags.erase(it);
}

void TIOParams::ResetEXIF() {
#define ZV_PARAM(A, S, O, T, N, D)
#define ZV_EXIF(T, N, NS, TAG) f##N = NS;
#define ZV_EXIFA(T, C, N, NS, TAG) f##N = ZVFilledArray<TZVExif_##T##_##C>(NS);
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
  // The fields above were reset without TrackExifTag, so their tags have to be dropped here or the
  // list would name empty fields.
  fEXIF_Tags.clear();
  fEXIF_HasEXIFData = false;
  fEXIF_Bitmap.reset();
  // The maker note belongs to the EXIF block it came with: it goes with it.
  EXIF_MakerNote().Clear();
}

// ---- Reset ----------------------------------------------------------------------------------

void TIOParams::SetDefaultParams() {
  // Parameters attached to an image keep their resolution.
  const int32_t keepDpiX = fDpiX, keepDpiY = fDpiY;
  // Overwrites fDpiX and fDpiY, which is why they were saved first.
  ResetFields();
  ReparentHolders();

  int32_t w = 0, h = 0;
  // Asking for the image or its size may throw; the parameters are then reset with a size of 0 by
  // 0.
  try {
    if (TZVBitmap* image = ZVBitmap()) {
      w = image->Width();
      h = image->Height();
    }
  } catch (...) {
    w = h = 0;
  }
  fWidth = w;
  fHeight = h;
  // Only parameters tied directly to a bitmap get their old resolution back; with a controller, or
  // with neither, the defaults apply.
  if (fBitmap && !fController) {
    fDpiX = keepDpiX;
    fDpiY = keepDpiY;
  } else {
    UpdateDpi(dpiResetToDefault);
  }

  fLoadToWidth = 0;
  fLoadToHeight = 0;
  fAutoScaleImport = false;
  // Goes through the setter to reset the per-format indices as well. With an active PDF viewer
  // this also moves it to page 0.
  SetImageIndex(0);
  SetImageCount(0);
  fGetThumbnail = false;
  fGetMetaData = true;
  fIsResource = false;
  // Comes after UpdateDpi, which writes the EXIF resolution fields; in the other order a reset
  // object would carry EXIF values.
  ResetEXIF();
}

void TIOParams::ResetInfo(TZVMetaInfoItems resetItems) {
  // An empty set means everything, not nothing.
  if (resetItems.Empty()) resetItems = ZVAllMetaInfo();
  if (resetItems.Contains(zvrAnnotations)) {
    fImagingAnnot.reset();
    ZelvaroAnnot().Clear();
  }
  if (resetItems.Contains(zvrDicomTags)) {
    fDICOM_Tags.reset();
    fDICOM_RescaleIntercept = 0;
    // Slope 1 with intercept 0 leaves pixel values unchanged.
    fDICOM_RescaleSlope = 1;
    fDICOM_WindowCenter = 0;
    fDICOM_WindowWidth = 0;
  }
  if (resetItems.Contains(zvrEXIF)) ResetEXIF();
  if (resetItems.Contains(zvrICC)) fInputICCProfile.reset();
  if (resetItems.Contains(zvrIPTC)) IPTC_Info().Clear();
  if (resetItems.Contains(zvrJPEGMarkers)) {
    // The whole marker list goes only when the colour profile is being reset too; otherwise the
    // 0xE2 markers stay.
    if (resetItems.Contains(zvrICC)) JPEG_MarkerList().Clear();
    else JPEG_MarkerList().ClearExcept({0xE2});  // APP2 carries the colour profile
  }
  // The setter also removes the "XMP" entry from the dictionary and cancels a pending merge.
  if (resetItems.Contains(zvrXMP)) SetXMP_Info(std::string());
  if (resetItems.Contains(zvrOtherTextMeta)) {
    fGIF_Comments.clear();
    fPNG_TextKeys.clear();
    fPNG_TextValues.clear();
    fPNG_Chunks.clear();
    fPXM_Comments.clear();
    fTIFF_DocumentName.clear();
    fTIFF_ImageDescription.clear();
    fTIFF_PageName.clear();
    fTGA_Descriptor.clear();
    fTGA_Author.clear();
    fTGA_ImageName.clear();
    fZVN_Description.clear();
    fPS_Title.clear();
    fPDF_Title.clear();
    fPDF_Author.clear();
    fPDF_Subject.clear();
    fPDF_Keywords.clear();
    fPDF_Creator.clear();
    fPDF_Producer.clear();
    fPDF_CreationDate.clear();
    fPDF_ModDate.clear();
    fPDF_FileVersion.clear();
    fRAW_Camera.clear();
    fWIC_CodecInfo.Clear();
  }
  if (resetItems.Contains(zvrOtherResources)) {
    fTIFF_PhotoshopImageResources.clear();
    fTIFF_PhotoshopImageSourceData.reset();
  }
}

// Reports what is held now, whatever the file type allows; SupportsInfo answers the other half. It
// looks at the on-demand holders through assigned(), so asking does not create them.
TZVMetaInfoItems TIOParams::ContainsInfo() const {
  TZVMetaInfoItems r;
  if ((fImagingAnnot.assigned() && fImagingAnnot.get()->ObjectsCount() > 0) || !ZelvaroAnnot().IsEmpty())
    r.Include(zvrAnnotations);
  // A single DICOM tag is not enough to be reported.
  if (fDICOM_Tags.assigned() && fDICOM_Tags.get()->Count() >= 2) r.Include(zvrDicomTags);
  if (fEXIF_HasEXIFData) r.Include(zvrEXIF);
  if (fInputICCProfile.assigned()) r.Include(zvrICC);
  if (IPTC_Info().Count() > 0) r.Include(zvrIPTC);
  const TIOMarkerList& ml = JPEG_MarkerList();
  // One lone 0xE2 marker is taken as colour profile data and not reported; two or more markers
  // count whatever their types.
  if (ml.Count() > 1 || (ml.Count() == 1 && ml.MarkerType(0) != 0xE2)) r.Include(zvrJPEGMarkers);
  if (!fXMP_Info.empty()) r.Include(zvrXMP);
  bool text;
  // For a PDF only the document fields are looked at, and for other types the PDF fields are
  // ignored, so text left over from another format is not reported.
  if (fFileType == ftPDF) {
    text = !(fPDF_Title.empty() && fPDF_Author.empty() && fPDF_Subject.empty() && fPDF_Keywords.empty() &&
             fPDF_Creator.empty() && fPDF_Producer.empty() && fPDF_CreationDate.empty() && fPDF_ModDate.empty());
  } else {
    text = !(fGIF_Comments.empty() && fPNG_TextKeys.empty() && fPNG_TextValues.empty() && fPNG_Chunks.empty() &&
             fTIFF_DocumentName.empty() && fTIFF_ImageDescription.empty() && fTIFF_PageName.empty() &&
             fTGA_Descriptor.empty() && fTGA_Author.empty() && fTGA_ImageName.empty() && fPXM_Comments.empty() &&
             fZVN_Description.empty());
  }
  if (text) r.Include(zvrOtherTextMeta);
  // Both Photoshop parts must be present for this item.
  if (!fTIFF_PhotoshopImageResources.empty() && fTIFF_PhotoshopImageSourceData.assigned())
    r.Include(zvrOtherResources);
  return r;
}

// Depends on fFileType alone, not on what the object holds. A new format has to be added to each
// list that applies to it.
TZVMetaInfoItems TIOParams::SupportsInfo() const {
  TZVMetaInfoItems r;
  const TIOFileType t = fFileType;
  auto in = [t](std::initializer_list<TIOFileType> types) {
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  if (in({ftTIFF, ftJPEG})) r.Include(zvrAnnotations);
  if (in({ftDICOM})) r.Include(zvrDicomTags);
  if (in({ftTIFF, ftJPEG, ftPNG, ftRAW, ftPSD, ftHDP})) r.Include(zvrEXIF);
  if (in({ftTIFF, ftJPEG, ftPNG, ftPSD})) r.Include(zvrICC);
  if (in({ftTIFF, ftJPEG})) r.Include(zvrIPTC);
  if (in({ftJPEG})) r.Include(zvrJPEGMarkers);
  if (in({ftTIFF, ftJPEG, ftPNG, ftPSD})) r.Include(zvrXMP);
  if (in({ftTIFF, ftGIF, ftPNG, ftTGA, ftPXM, ftPDF, ftZVN})) r.Include(zvrOtherTextMeta);
  if (in({ftTIFF})) r.Include(zvrOtherResources);
  return r;
}

// Sets the flag from circumstantial evidence and never clears it; only a reset does that.
void TIOParams::CheckHasEXIFData() {
  if (fEXIF_HasEXIFData) return;
  int32_t n = 0;
  for (const std::string* s : {&fEXIF_Make, &fEXIF_Model, &fEXIF_Software, &fEXIF_LensMake, &fEXIF_LensModel,
                               &fEXIF_LensSerialNumber, &fEXIF_DateTime, &fEXIF_Artist})
    if (!s->empty()) ++n;
  if (fEXIF_FocalLengthIn35mmFilm > 0) ++n;
  if (fEXIF_MeteringMode > 0) ++n;
  if (RoundToInt(fEXIF_FocalLength) > 0) ++n;
  if (std::trunc(EXIF_GPSLatitude()) > 0) ++n;
  if (std::trunc(EXIF_GPSLongitude()) > 0) ++n;
  if (!EXIF_MaxApertureValue2().empty()) ++n;
  if (!EXIF_ApertureValue2().empty()) ++n;
  // At least five of the fifteen signs are needed: make, model, software and date alone make four
  // and leave the flag off.
  if (n > 4) fEXIF_HasEXIFData = true;
}

// ---- Setters with side effects --------------------------------------------------------------

void TIOParams::SetWidth(int32_t v) {
  fWidth = v;
  // The stored width doubles as the requested loading width. SetDefaultParams avoids this by
  // writing fWidth directly.
  fLoadToWidth = v;
}

void TIOParams::SetHeight(int32_t v) {
  fHeight = v;
  fLoadToHeight = v;
}

int32_t TIOParams::ImageIndex() const {
  // While the viewer is active its page wins over fImageIndex, which may hold a different number.
  if (fController && fController->ParamsPdfViewerActive()) return fController->ParamsPdfPageIndex();
  return fImageIndex;
}

void TIOParams::SetImageIndex(int32_t v) {
  // The per-format indices follow the general one, so a value set on one of them alone is lost at
  // the next call.
  fImageIndex = v;
  fTIFF_ImageIndex = v;
  fGIF_ImageIndex = v;
  fICO_ImageIndex = v;
  fCUR_ImageIndex = v;
  if (fController && fController->ParamsPdfViewerActive()) fController->SetParamsPdfPageIndex(v);
}

int32_t TIOParams::ImageCount() const {
  if (fController && fController->ParamsPdfViewerActive()) return fController->ParamsPdfPageCount();
  return fImageCount;
}

void TIOParams::SetImageCount(int32_t v) {
  // Unlike the index, the count is not passed to the PDF viewer, which supplies its own in
  // ImageCount.
  fImageCount = v;
  fTIFF_ImageCount = v;
  fAVI_FrameCount = v;
  fGIF_ImageCount = v;
  fMEDIAFILE_FrameCount = v;
}

int32_t TIOParams::ImageDelayTime() const {
  switch (fFileType) {
    // GIF delays are in hundredths of a second, so 7 gives 70 ms. The product is formed in 64 bits
    // and then clamped, so a large delay cannot overflow.
    case ftGIF: return ClampToInt(int64_t{fGIF_DelayTime} * 10);
    case ftAVI: return RoundToInt(fAVI_FrameDelayTime);
    case ftWMV:
    case ftMPEG: return RoundToInt(fMEDIAFILE_FrameDelayTime);
    case ftDICOM: return RoundToInt(fDICOM_FrameTime);
    default: return 0;
  }
}

void TIOParams::SetImageDelayTime(int32_t ms) {
  switch (fFileType) {
    // Integer division drops the remainder: 25 ms is stored as 2 and reads back as 20, and
    // anything under 10 ms becomes 0.
    case ftGIF: fGIF_DelayTime = ms / 10; break;
    case ftAVI: fAVI_FrameDelayTime = ms; break;
    case ftWMV:
    case ftMPEG: fMEDIAFILE_FrameDelayTime = ms; break;
    case ftDICOM: fDICOM_FrameTime = ms; break;
    default: break;
  }
}

void TIOParams::SetGetThumbnail(bool v) {
  fGetThumbnail = v;
  fJPEG_GetExifThumbnail = v;
  fRAW_GetExifThumbnail = v;
  fZVN_GetThumbnail = v;
}

void TIOParams::SetJPEG_GetExifThumbnail(bool v) {
  fJPEG_GetExifThumbnail = v;
  // Keeps the general flag equal to the JPEG one but leaves the RAW and ZVN flags alone, unlike
  // SetGetThumbnail.
  fGetThumbnail = v;
}

void TIOParams::SetEnableAdjustOrientation(bool v) {
  fEnableAdjustOrientation = v;
  fTIFF_EnableAdjustOrientation = v;
  fJPEG_EnableAdjustOrientation = v;
}

void TIOParams::SetImageQuality(double q) {
  if (std::isnan(q)) q = 0;
  // Stored unclamped, while the percentages are held to 0..100: 0.5 gives 50, and 1.5 is kept as
  // 1.5 but gives 100.
  fImageQuality = q;
  const int32_t quality = std::clamp(RoundToInt(q * 100), 0, 100);
  fJPEG_Quality = quality;
  fDICOM_JPEGQuality = quality;
  fTIFF_JPEGQuality = quality;
}

// ---- Colour map -----------------------------------------------------------------------------

void TIOParams::InitColorMap(int32_t cnt, const void* sourceMap) {
  // Cleared before the count is checked, so a count of 0 or less is the way to remove the map.
  fColorMap.clear();
  if (cnt <= 0) return;
  cnt = std::min(cnt, 65536);
  fColorMap.assign(static_cast<size_t>(cnt), TRGB{});
  // sourceMap must hold at least cnt packed TRGB entries, after the cap at 65536. Without it the
  // entries keep their default value.
  if (sourceMap) std::memcpy(fColorMap.data(), sourceMap, static_cast<size_t>(cnt) * sizeof(TRGB));
}

// ---- XMP and dictionary ---------------------------------------------------------------------

TZVDictionary& TIOParams::Dict() {
  // XMP text is parsed only when the dictionary is asked for, so setting it repeatedly costs no
  // parsing.
  if (fXMPMergePending) {
    // Cleared before parsing, so text that fails to parse is not tried again on each call.
    fXMPMergePending = false;
    // The old entry goes first; if the new text gives nothing, no stale "XMP" entry remains.
    fDict.Remove("XMP");
    TZVDictionary xmp;
    if (ZVParseXMPToDictionary(fXMP_Info, xmp) && !xmp.Empty()) fDict.Insert("XMP", xmp);
  }
  return fDict;
}

void TIOParams::SetXMP_Info(const std::string& v) {
  if (v.empty()) {
    fXMP_Info.clear();
    fXMPMergePending = false;
    fDict.Remove("XMP");
    return;
  }
  // Setting the same text again schedules no merge, so changes made to the "XMP" entry in the
  // dictionary survive.
  if (v != fXMP_Info) {
    fXMP_Info = v;
    fXMPMergePending = true;
  }
}

// ---- Objects created on demand ----------------------------------------------------------------

TIOICCProfile& TIOParams::InputICCProfile() {
  // Creating the profile makes the holder assigned, so after a mere call to this getter
  // ContainsInfo reports zvrICC.
  if (!fInputICCProfile.assigned()) fInputICCProfile.reset(std::make_unique<TIOICCProfile>());
  return *fInputICCProfile.get();
}

TIOICCProfile& TIOParams::OutputICCProfile() {
  if (!fOutputICCProfile.assigned()) {
    auto p = std::make_unique<TIOICCProfile>();
    // The output profile starts as sRGB, while the input and default profiles start as newly
    // constructed objects.
    p->Assign_sRGBProfile();
    fOutputICCProfile.reset(std::move(p));
  }
  return *fOutputICCProfile.get();
}

TIOICCProfile& TIOParams::DefaultICCProfile() {
  if (!fDefaultICCProfile.assigned()) fDefaultICCProfile.reset(std::make_unique<TIOICCProfile>());
  return *fDefaultICCProfile.get();
}

TZVImagingAnnot& TIOParams::ImagingAnnot() {
  if (!fImagingAnnot.assigned()) fImagingAnnot.reset(std::make_unique<TZVImagingAnnot>(this));
  return *fImagingAnnot.get();
}

// ---- Resolution, bit depth, loading options ---------------------------------------------------

void TIOParams::UpdateDpi(double xRes, double yRes) {
  // Non-finite and absurdly large values count as "not set" (they become the defaults).
  auto sane = [](double v) { return std::isfinite(v) && v <= kMaxDpi ? v : 0.0; };
  xRes = sane(xRes);
  yRes = sane(yRes);
  // A value of -1 or less keeps the current resolution. 0 is stored and then replaced by the
  // default below, so it means "reset".
  if (xRes > -1) fDpiX = RoundToInt(xRes);
  if (yRes > -1) fDpiY = RoundToInt(yRes);
  // A resolution under 2 counts as missing, whether it was passed in or was already there.
  if (fDpiX < 2) fDpiX = params_settings::DefaultDpiX();
  if (fDpiY < 2) fDpiY = params_settings::DefaultDpiY();
  // The EXIF value follows an explicit resolution. When the resolution is kept, it is filled in
  // only if no positive value is there, so one read from a file survives.
  if (xRes > -1 || !(fEXIF_XResolution > 0)) SetEXIF_XResolution(fDpiX);
  if (yRes > -1 || !(fEXIF_YResolution > 0)) SetEXIF_YResolution(fDpiY);
  if (fController && fController->ParamsViewHasVectorObjects()) {
    // The resolution fields have already changed when this throws.
    if (!VectorRescaleHook()) throw EZVException(zveVectUnavailable);
    VectorRescaleHook()(*fController, *this);
  }
}

void TIOParams::UpdateDpi(TZVDpiAction action) {
  // 0 asks for the defaults, and -1 keeps the current values while still repairing those under 2.
  if (action == dpiResetToDefault) UpdateDpi(0, 0);
  else UpdateDpi(-1, -1);
}

// An ordinal outside 1..10 leaves the depth and colour fields alone, but the TIFF copy and the GIF
// and PCX limits below still apply.
void TIOParams::UpdateBitDepthOrdinal(int32_t pixelFormat, TIOFileType outputFileType) {
  struct TRow {
    int32_t bits, samples;
    TIOJPEGColorspace jpeg;
    TIOJ2000ColorSpace j2000;
    TIOTIFFPhotometInterpret tiff;
  };
  // Indexed by pixel-format ordinal: zvNull, zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32f, zvCMYK,
  // zv48RGB, zvCIELab, zv32RGB.
  static const TRow rows[] = {
      {0, 0, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},  // zvNull: unused
      {1, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {8, 1, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGBPALETTE},
      {8, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {16, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
      {32, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {8, 4, ioJPEG_CMYK, ioJ2000_RGB, ioTIFF_CMYK},
      {16, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
      {8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_CIELAB},
      {8, 4, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
  };
  if (pixelFormat >= 1 && pixelFormat <= 10) {
    const TRow& r = rows[pixelFormat];
    fBitsPerSample = r.bits;
    fSamplesPerPixel = r.samples;
    fJPEG_ColorSpace = r.jpeg;
    fJ2000_ColorSpace = r.j2000;
    fTIFF_PhotometInterpret = r.tiff;
    // Only switched on here; other formats do not switch it off.
    if (pixelFormat == 10) fBMP_HandleTransparency = true;
  }
  fTIFF_JPEGColorSpace = fJPEG_ColorSpace;
  if (outputFileType == ftGIF || outputFileType == ftPCX) {
    // Holds the result to what these two formats can store: 16 bits by 3 samples becomes 8 by 3,
    // and 8 by 4 also becomes 8 by 3.
    fBitsPerSample = std::min(fBitsPerSample, 8);
    fSamplesPerPixel = std::min(fSamplesPerPixel, 3);
  }
}

// Chooses loading shortcuts for a display size. A width or height under 1 means no size is known,
// and the configured settings are used instead.
void TIOParams::OptimizeLoadingParams(int32_t displayWidth, int32_t displayHeight, bool allowThumbnails) {
  const int32_t w = displayWidth, h = displayHeight;
  const bool sized = w >= 1 && h >= 1;
  SetGetThumbnail(sized && allowThumbnails && w <= 120 && h <= 100);
  fAutoScaleImport = sized;
  fJPEG_Scale = sized ? ioJPEG_AUTOCALC : params_settings::JPEGScale();
  // This setter also writes fGetThumbnail and so has the last word on it: 120 by 110 fails the
  // limit of 100 above but passes here, which leaves both flags on.
  SetJPEG_GetExifThumbnail(sized && allowThumbnails && w <= 120 && h <= 120);
  fJPEG_DCTMethod = params_settings::JPEGDCTMethod();
  fLoadToWidth = w;
  fLoadToHeight = h;
  fRAW_HalfSize = sized ? (w <= 1400 && h <= 1400) : params_settings::RAWHalfSize();
  if (sized) {
    fRAW_GetEmbeddedJpeg = true;
    fRAW_EmbeddedJpegMinWidth = w;
    fRAW_EmbeddedJpegMinHeight = h;
    fRAW_EmbeddedJpegLoading = zvrlScaled;
  } else {
    fRAW_GetEmbeddedJpeg = params_settings::RAWGetEmbeddedJpeg();
    fRAW_EmbeddedJpegMinWidth = params_settings::RAWEmbeddedJpegMinWidth();
    fRAW_EmbeddedJpegMinHeight = params_settings::RAWEmbeddedJpegMinHeight();
    fRAW_EmbeddedJpegLoading = params_settings::RAWEmbeddedJpegLoading();
  }
  // Replaces the value SetGetThumbnail gave this flag, with its own limits, so it has to come
  // later.
  fRAW_GetExifThumbnail = sized && allowThumbnails && w <= 150 && h <= 100;
  fJ2000_Reduce = sized ? -1 : 0;
  const int32_t thumb = params_settings::ThumbnailSize();
  // Depends on the size alone; allowThumbnails has no say here.
  fZVN_GetThumbnail = sized && w <= thumb && h <= thumb;
}

void TIOParams::UpdateEXIFThumbnail(int32_t width, int32_t height, TResampleFilter resampleFilter,
                                    bool maintainAspectRatio) {
  TZVBitmap* image = ZVBitmap();
  if (!image || image->Width() < 1 || image->Height() < 1 || width < 1 || height < 1) return;
  if (!fEXIF_Bitmap.assigned()) fEXIF_Bitmap.reset(std::make_unique<TZVBitmap>());
  TZVBitmap& thumb = *fEXIF_Bitmap.get();
  // The resampling works on this copy, so the image itself keeps its size.
  thumb.Assign(image);
  thumb.Resample(width, height, resampleFilter, maintainAspectRatio);
}

// ---- GPS --------------------------------------------------------------------------------------

namespace {

// Joins degrees, minutes and seconds into signed degrees: 40, 30, 36 gives 40 + 0.5 + 0.01 =
// 40.51, or -40.51 when the reference letter is the negative one, in either case.
double GpsValue(double d, double m, double s, const std::string& ref, char negativeRef) {
  // A position that is not set reads as 0, the same as a real coordinate of 0.
  if (d == -1 && m == -1 && s == -1) return 0;
  // A single missing or non-finite part counts as 0, so degrees alone are enough.
  auto part = [](double v) { return v == -1 || !std::isfinite(v) ? 0.0 : v; };
  double v = part(d) + part(m) / 60.0 + part(s) / 3600.0;
  if (!ref.empty() && (ref[0] == negativeRef || ref[0] == negativeRef + ('a' - 'A'))) v = -v;
  return v;
}

}  // namespace

double TIOParams::EXIF_GPSLatitude() const {
  return GpsValue(fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes, fEXIF_GPSLatitudeSeconds,
                  fEXIF_GPSLatitudeRef, 'S');
}

double TIOParams::EXIF_GPSLongitude() const {
  return GpsValue(fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes, fEXIF_GPSLongitudeSeconds,
                  fEXIF_GPSLongitudeRef, 'W');
}

void TIOParams::SetEXIF_GPSLatitude(double v) {
  if (!std::isfinite(v)) v = 0;
  // The sign moves into the reference letter and the parts stay positive: -33.5 is stored as 33,
  // 30, 0 and "S".
  const double a = std::fabs(v);
  const double d = std::floor(a);
  const double mm = (a - d) * 60.0;
  const double m = std::floor(mm);
  SetEXIF_GPSLatitudeDegrees(d);
  SetEXIF_GPSLatitudeMinutes(m);
  SetEXIF_GPSLatitudeSeconds((mm - m) * 60.0);
  SetEXIF_GPSLatitudeRef(v < 0 ? "S" : "N");
  // A version is added only with a non-zero coordinate, and one already present is kept.
  if (v != 0 && fEXIF_GPSVersionID.empty()) SetEXIF_GPSVersionID("2.2.0.0");
}

void TIOParams::SetEXIF_GPSLongitude(double v) {
  if (!std::isfinite(v)) v = 0;
  const double a = std::fabs(v);
  const double d = std::floor(a);
  const double mm = (a - d) * 60.0;
  const double m = std::floor(mm);
  SetEXIF_GPSLongitudeDegrees(d);
  SetEXIF_GPSLongitudeMinutes(m);
  SetEXIF_GPSLongitudeSeconds((mm - m) * 60.0);
  // -73.25 is stored as 73, 15, 0 and "W"; 0 counts as east.
  SetEXIF_GPSLongitudeRef(v < 0 ? "W" : "E");
  if (v != 0 && fEXIF_GPSVersionID.empty()) SetEXIF_GPSVersionID("2.2.0.0");
}

// Turns coordinates written with a negative sign into positive parts with the opposite reference
// letter, the form the setters above produce.
void TIOParams::AdjustGPSCoordinates() {
  struct TTriple {
    double *d, *m, *s;
    std::string* ref;
    const char* letters;  // positive, negative
    int32_t tag;
  };
  TTriple triples[] = {
      {&fEXIF_GPSLatitudeDegrees, &fEXIF_GPSLatitudeMinutes, &fEXIF_GPSLatitudeSeconds, &fEXIF_GPSLatitudeRef, "NS",
       0x10000 + 2},
      {&fEXIF_GPSLongitudeDegrees, &fEXIF_GPSLongitudeMinutes, &fEXIF_GPSLongitudeSeconds, &fEXIF_GPSLongitudeRef,
       "EW", 0x10000 + 4},
      {&fEXIF_GPSDestLatitudeDegrees, &fEXIF_GPSDestLatitudeMinutes, &fEXIF_GPSDestLatitudeSeconds,
       &fEXIF_GPSDestLatitudeRef, "NS", 0x10000 + 20},
      {&fEXIF_GPSDestLongitudeDegrees, &fEXIF_GPSDestLongitudeMinutes, &fEXIF_GPSDestLongitudeSeconds,
       &fEXIF_GPSDestLongitudeRef, "EW", 0x10000 + 22},
  };
  for (TTriple& t : triples) {
    if (*t.d == -1 && *t.m == -1 && *t.s == -1) continue;  // not set
    if (!(*t.d < 0 || *t.m < 0 || *t.s < 0)) continue;
    *t.d = std::fabs(*t.d);
    *t.m = std::fabs(*t.m);
    *t.s = std::fabs(*t.s);
    // A minus sign flips the hemisphere: -10 with "N" becomes 10 with "S", and -10 with "S"
    // becomes 10 with "N". A missing letter counts as the positive one.
    const bool wasNegative = !t.ref->empty() && std::toupper(static_cast<unsigned char>((*t.ref)[0])) == t.letters[1];
    *t.ref = std::string(1, wasNegative ? t.letters[0] : t.letters[1]);
    // The parts were changed through pointers, past their setters, so the tag has to be tracked by
    // hand.
    TrackExifTag(t.tag);
  }
  // The four reference letters have tags of their own, which are brought up to date even when no
  // triple changed.
  TrackExifTag(0x10000 + 1);
  TrackExifTag(0x10000 + 3);
  TrackExifTag(0x10000 + 19);
  TrackExifTag(0x10000 + 21);
}

// ---- IPTC -------------------------------------------------------------------------------------

std::string TIOParams::ReadIPTCField(int32_t recNo, int32_t fieldIndex) const {
  const TIOIPTCList& l = IPTC_Info();
  const int32_t i = l.IndexOf(recNo, fieldIndex);
  // Gives the item IndexOf finds; a missing field and an empty one both read as an empty string.
  return i >= 0 ? l.StringItem(i) : std::string();
}

void TIOParams::ReadIPTCField(int32_t recNo, int32_t fieldIndex, TZVStringList& dest) const {
  const TIOIPTCList& l = IPTC_Info();
  // The previous contents of dest are dropped even when nothing matches.
  dest.clear();
  for (int32_t i = 0; i < l.Count(); ++i)
    if (l.RecordNumber(i) == recNo && l.DataSet(i) == fieldIndex) dest.push_back(l.StringItem(i));
}

void TIOParams::WriteIPTCField(int32_t recNo, int32_t fieldIndex, const std::string& value) {
  TIOIPTCList& l = IPTC_Info();
  const int32_t i = l.IndexOf(recNo, fieldIndex);
  // Changes one item only; other items with the same record and field stay. The list form below
  // replaces them all.
  if (i >= 0) l.SetStringItem(i, value);
  else l.AddStringItem(recNo, fieldIndex, value);
}

void TIOParams::WriteIPTCField(int32_t recNo, int32_t fieldIndex, const TZVStringList& values) {
  // Old items go first, so an empty list of values simply removes the field.
  ClearIPTCField(recNo, fieldIndex);
  for (const std::string& v : values) IPTC_Info().AddStringItem(recNo, fieldIndex, v);
}

void TIOParams::ClearIPTCField(int32_t recNo, int32_t fieldIndex) {
  TIOIPTCList& l = IPTC_Info();
  // Runs backwards, because deleting an item shifts those after it; going forwards would skip the
  // next one.
  for (int32_t i = l.Count() - 1; i >= 0; --i)
    if (l.RecordNumber(i) == recNo && l.DataSet(i) == fieldIndex) l.DeleteItem(i);
}

}  // namespace zelvaro

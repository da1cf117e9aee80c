// Enumerations and small value types of the process-wide settings.
//
// The enumerations defined here live in core because the settings object holds values of them;
// the image model, the view and the I/O layer use these definitions and must not define their
// own copies. Enumerations that belong to a higher layer are only declared here (with their
// fixed underlying type) and defined, with their enumerators, where they belong.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/image_enums.h"
#include "core/types.h"

namespace zelvaro {

// ---- Declared here, defined in a higher layer ------------------------------------------------
enum TIOJPEGDctMethod : int32_t;           // io/params_types.h
enum TIOJPEGScale : int32_t;               // io/params_types.h
enum TZVDicomRange : int32_t;              // io/params_types.h
enum TZVRAWEmbeddedJpegLoading : int32_t;  // io/params_types.h
enum TZVRAWInterpolation : int32_t;        // io/params_types.h

// The values of those the settings' defaults need, by ordinal.
constexpr TResampleFilter kRfFastLinear = static_cast<TResampleFilter>(9);    // rfFastLinear
constexpr TZVShape kZvsEllipse = static_cast<TZVShape>(1);                    // zvsEllipse
constexpr TIOJPEGDctMethod kIoJPEG_ISLOW = static_cast<TIOJPEGDctMethod>(0);  // ioJPEG_ISLOW
constexpr TIOJPEGScale kIoJPEG_FULLSIZE = static_cast<TIOJPEGScale>(1);       // ioJPEG_FULLSIZE
constexpr TZVDicomRange kZvdrAdjust = static_cast<TZVDicomRange>(0);          // zvdrAdjust
constexpr TZVRAWEmbeddedJpegLoading kZvrlDefault =
    static_cast<TZVRAWEmbeddedJpegLoading>(0);  // zvrlDefault
constexpr TZVRAWInterpolation kZvRAWInterpolationLinear =
    static_cast<TZVRAWInterpolation>(0);  // zvRAWInterpolationLinear

// ---- Defined here -------------------------------------------------------------------------------

// Background styles of views and previews.
enum TZVBackgroundStyle : int32_t {
  zvbsSolid, zvbsHorizontal, zvbsVertical, zvbsFDiagonal, zvbsBDiagonal, zvbsCross, zvbsDiagCross,
  zvbsChessboard, zvbsDiagonals, zvbsCropped, zvbsCropShadow, zvbsGradient, zvbsSoftShadow,
  zvbsPhotoLike, zvbsBlurredImage, zvbsPaper, zvbsMetal,
};

// Anti-aliasing of rotations.
enum TZVAntialiasMode : int32_t { zvrNone, zvrFast, zvrBilinear, zvrBicubic };

// Scale of the histogram shown in previews.
enum TZVHistogramScale : int32_t { zvhsLinear, zvhsLinearClipped, zvhsLogarithmic };

// Effects that layers leave out while fast layer drawing is active.
enum TZVLayerFastDrawingEffect : int32_t {
  zvleNoAntiAlias, zvleNoImageFilters, zvleNoFeathering, zvleNoMasks, zvleNoRotationFilter,
  zvleNoSoftShadows, zvleNoTextSmoothing, zvleNoUpdateWhileSizing, zvleCachingScaleLarge,
};
using TZVLayerFastDrawingEffects = TZVSet<TZVLayerFastDrawingEffect>;

// Actions with a keyboard shortcut (index of KeyboardShortcuts).
enum TZVKeyboardShortcut : int32_t {
  zvksLeftAlign, zvksCenterAlign, zvksRightAlign, zvksJustified, zvksCopy, zvksCut, zvksPaste,
  zvksFontSelect, zvksBold, zvksItalic, zvksUnderline, zvksBackColorSelect, zvksIncreaseFontSize,
  zvksDecreaseFontSize, zvksClearFormatting, zvksSelectAll, zvksProperties, zvksDelete, zvksUndo,
  zvksRedo, zvksZoomIn, zvksZoomOut, zvksResetZoom, zvksSendBackward, zvksBringForward,
  zvksEditText, zvksIncreaseBorder, zvksDecreaseBorder, zvksIncreaseCurve, zvksDecreaseCurve,
  zvksInvertAngle, zvksFind, zvksFindNext, zvksReplace, zvksRename, zvksRefresh, zvksOpenParent,
  zvksSystemMenu, zvksOpenFile,
};
constexpr int32_t kKeyboardShortcutCount = 39;

// A toolkit shortcut: virtual-key code in the low byte plus Shift 0x2000, Ctrl 0x4000 and
// Alt 0x8000 (the toolkit names those scShift, scCtrl, scAlt).
using TShortCut = uint16_t;

// Measure units (index of MeasureUnits).
enum TZVUnits : int32_t {
  zvuPixels, zvuInches, zvuKM, zvuMeters, zvuCentimeters, zvuMillimeters, zvuMicrons,
  zvuNanometers, zvuFeet, zvuYards, zvuMiles,
};
constexpr int32_t kMeasureUnitCount = 11;

// Codec engines a format can be read and written with.
enum TZVImagingEngine : int32_t { zvenAuto, zvenNative, zvenDLL, zvenWIC, zvenLegacy, zvenNone };

// The formats with a choice of engine (index of the engine arrays).
enum TZVEngineFormat : int32_t {
  zvefJPEG, zvefPNG, zvefJPEG2000, zvefCameraRaw, zvefPDF, zvefWebP,
};
constexpr int32_t kEngineFormatCount = 6;

// Optional plug-in libraries.
enum TZVPlugIn : int32_t {
  zvpiZVLib, zvpiZVVision, zvpiLanguages, zvpiPDFium, zvpiImageMagick, zvpiSevenZip, zvpiWebP,
};
using TZVPlugIns = TZVSet<TZVPlugIn>;
constexpr int32_t kPlugInCount = 7;

// Message languages.
enum TMsgLanguage : int32_t {
  msSystem, msEnglish, msItalian, msGerman, msSpanish, msFrench, msPortuguese, msGreek, msRussian,
  msDutch, msSwedish, msPolish, msJapanese, msCzech, msFinnish, msFarsi, msChinese,
  msChineseTraditional, msDanish, msTurkish, msKorean, msHungarian, msArabic, msSerbian,
  msNorwegian, msSlovenian, msUser,
};
constexpr int32_t kMsgLanguageCount = 27;


// Operating-system families the library distinguishes (Linux reports zvosUnknown).
enum TZVOpSys : int32_t {
  zvosWin95, zvosWin98, zvosWinME, zvosWinNT4, zvosWin2000, zvosWinXP, zvosWin2003, zvosWinVista,
  zvosWin7, zvosWin8, zvosWin10, zvosWin11, zvosUnknown,
};

// Use of the EXIF interoperability index when choosing a JPEG colour profile.
enum TZVEXIFInteroperabilityIndexUsage : int32_t { zviiNone, zviiApplyOnly, zviiApplyAndReset };

// Handling of EXIF maker notes.
enum TZVMakerNotesHandling : int32_t {
  zvmhDiscard, zvmhDecodeOrDiscardRaw, zvmhDecodeOrMaintainRaw, zvmhDecodeAndSaveRaw,
  zvmhMaintainRawOnly,
};

// How DICOM pixel ranges are found.
enum TZVDicomWindowingStrategy : int32_t {
  zvwsUseProvidedPixelRanges, zvwsCalculateFromBitsStored, zvwsCalculateFromActualPixels,
};


// Formats put on the clipboard by copy operations.
enum TZVClipboardFormat : int32_t { zvfZelvaro, zvfPNG };
using TZVClipboardFormats = TZVSet<TZVClipboardFormat>;

// Measure unit of dialogs.
enum TZVDialogMeasureUnit : int32_t {
  zvduInches, zvduCm, zvduSelectableDefInches, zvduSelectableDefCm,
};


// What layers may cache.
enum TZVCacheMethod : int32_t {
  zvcmImageLayerRendering, zvcmImageLayerContent, zvcmOtherLayerRendering, zvcmOtherLayerContent,
};
using TZVCacheMethods = TZVSet<TZVCacheMethod>;

// Automatic scaling of dialogs with the screen resolution.
enum TZVAutoScale : int32_t {
  zvdsDisabled, zvdsEnabled, zvdsDisabledInternalEx, zvdsDisabledInternalFontEx,
};

// Compatibility switches of the scanner interface.
enum TZVTwainCompatibilityOption : int32_t {
  zvtcCropBufferedTransferImage, zvtcReleaseTwainResources, zvtcReuseTwainWindowHandle,
  zvtcModelessSelectSource, zvtcExplicitlySetCapabilities, zvtcExplicitAcquireFrame,
};
using TZVTwainCompatibilityOptions = TZVSet<TZVTwainCompatibilityOption>;

// Where scanner dialogs are placed.
enum TZVTwainDialogCentering : int32_t { zvcDefaultPosition, zvcOwnerFormCenter, zvcScreenCenter };




// Modules built into the library.
enum TZVModule : int32_t { zvmodCore, zvmodImage, zvmodIO, zvmodToolkit, zvmodView, zvmodDialogs };
using TZVModules = TZVSet<TZVModule>;


// ---- Sub-objects of the settings -------------------------------------------------------

// Defaults copied into new I/O parameters.
struct TIOParamDefaults {
  bool EnableAdjustOrientation = false;
  bool RAW_AutoAdjustColors = false;
  bool RAW_HalfSize = false;
  bool RAW_GetEmbeddedJpeg = false;
  int32_t RAW_EmbeddedJpegMinWidth = 800;
  int32_t RAW_EmbeddedJpegMinHeight = 800;
  TZVRAWEmbeddedJpegLoading RAW_EmbeddedJpegLoading = kZvrlDefault;
  TZVRAWInterpolation RAW_Interpolation = kZvRAWInterpolationLinear;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  TIOJPEGDctMethod JPEG_DCTMethod = kIoJPEG_ISLOW;
  int32_t JPEG_Quality = 80;
  TIOJPEGScale JPEG_Scale = kIoJPEG_FULLSIZE;
  bool PSD_LoadLayers = false;
  TZVDicomRange DICOM_Range = kZvdrAdjust;
  friend bool operator==(const TIOParamDefaults&, const TIOParamDefaults&) = default;
};

// Style of custom hints.
struct TZVHintStyle {
  TColor BorderColor = cl3DDkShadow;
  TColor FillColor = clWhite;
  int32_t Transparency = 128;
  friend bool operator==(const TZVHintStyle&, const TZVHintStyle&) = default;
};

// The pen the view draws its pixel grid with (a toolkit pen's values).
struct TZVGridPen {
  enum TMode : int32_t {
    pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot, pmMergeNotPen,
    pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor,
  };
  enum TStyle : int32_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
  TMode Mode = pmNot;
  TStyle Style = psSolid;
  int32_t Width = 1;
  TColor Color = clBlack;
  friend bool operator==(const TZVGridPen&, const TZVGridPen&) = default;
};

// Defaults of the PDF viewer.
struct TZVPdfViewerDefaults {
  TColor SelectionColor = 16748574;
  int32_t SelectionMerging = 3;
  TColor HighlightColor = 3313406;
  TColor FormFieldColor = 16748574;
  int32_t FormFieldAlpha = 25;
  uint32_t Options = 135;  // a set, as bits
  // The screen's pixels per inch (72 when that is 1 or less) unless a different value was set.
  int32_t DPI() const;
  // Stores `value` only when it differs from the screen's value.
  void SetDPI(int32_t value);
  // True when DPI holds a value of its own (a stored component writes it).
  bool DPIStored() const { return fDPI != 0; }
  friend bool operator==(const TZVPdfViewerDefaults&, const TZVPdfViewerDefaults&) = default;

 private:
  int32_t fDPI = 0;  // 0: follow the screen
};

// Limits of the SVG reader.
struct TZVSVGParams {
  bool AllowWebDownload = false;
  TColor ForceBackground = clNone;
  int32_t MaxLayerSize = 10000;
  int32_t MaxPointCount = 5000;
  int32_t MaxTagCount = 2000;
  friend bool operator==(const TZVSVGParams&, const TZVSVGParams&) = default;
};

// A remembered dialog rectangle.
struct TZVSizeRect {
  int32_t Left = -1, Top = -1, Width = 0, Height = 0;
  friend bool operator==(const TZVSizeRect&, const TZVSizeRect&) = default;
};

// A secret text (the proxy password). It never prints itself: streaming it writes a mask, and
// its memory is wiped when it changes or dies.
class TZVSecret {
 public:
  TZVSecret() = default;
  TZVSecret(const TZVSecret& o) : text_(o.text_) {}
  TZVSecret& operator=(const TZVSecret& o) {
    if (this != &o) Assign(o.text_);
    return *this;
  }
  ~TZVSecret() { Wipe(); }
  void Assign(const std::string& text) {
    Wipe();
    text_ = text;
  }
  const std::string& Reveal() const { return text_; }
  bool Empty() const { return text_.empty(); }
  // The text shown in place of the secret ("" when empty, else eight asterisks).
  std::string Masked() const { return text_.empty() ? std::string() : std::string(8, '*'); }
  friend bool operator==(const TZVSecret& a, const TZVSecret& b) { return a.text_ == b.text_; }

 private:
  void Wipe();
  std::string text_;
};

}  // namespace zelvaro

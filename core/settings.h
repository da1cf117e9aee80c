// The process-wide settings: machine facts, library defaults, keyboard shortcuts, message
// language and words, and the codec engine chosen per format.
//
// Every part of the library reads its defaults through ProcessSettings(). Further settings
// objects may exist (the settings component a form carries): outside design mode they hold no
// values of their own and forward every read, write and operation to the process-wide object,
// so applying a form's stored values to one of them writes them into the process-wide object.
// A design-mode object keeps values of its own.
//
// Threads: plain settings are written on the GUI thread (at start-up, by forms) and read by
// workers without locks; lazily filled state (word table, customised words, engine caches, core
// count, plug-in probes) is initialised once under its own lock.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/language.h"
#include "core/settings_types.h"
#include "core/types.h"

namespace zelvaro {

class TIOParams;  // io/: per-image parameters handed to the row conversion
class TZVGlobalSettings;

// Converts one row between colour spaces (the codecs' row conversion). The input row may be
// changed (zvcmsCMYK6 input is inverted in place). `ioParams` may be null.
using TZVConvertColorFunction = void (*)(void* inputScanline, TZVCMSColorSpace inputColorSpace,
                                         void* outputScanline, TZVCMSColorSpace outputColorSpace,
                                         int32_t imageWidth, TIOParams* ioParams);

// The routine ConvertColorFunction gives while none was set. The image layer installs its
// row conversion here at start-up; until then it is null.
void SetDefaultConvertColorFunction(TZVConvertColorFunction fn);
TZVConvertColorFunction DefaultConvertColorFunction();

// The compiled-in codecs of JPEG, PNG and JPEG 2000 register themselves here; the engine
// resolution offers zvenNative only for registered formats.
void RegisterNativeCodec(TZVEngineFormat format, bool registered = true);
bool NativeCodecRegistered(TZVEngineFormat format);

// The format registry (filled by io/); the settings own it and ask it for file types.
class TZVFileFormatRegistry {
 public:
  virtual ~TZVFileFormatRegistry() = default;
  virtual int32_t Count() const = 0;
  virtual bool HasFileType(TIOFileType fileType) const = 0;
};

// What the settings ask of the toolkit and of optional libraries. The toolkit installs these
// at start-up; tests install fakes. Unset hooks mean "not available".
struct TZVSettingsHooks {
  // Loads plug-in library `plugIn` from `dllPath` (empty: default search); true when loaded.
  std::function<bool(TZVPlugIn plugIn, const std::string& dllPath)> LoadPlugIn;
  // Version text of a loaded plug-in ("" when the library gives none).
  std::function<std::string(TZVPlugIn plugIn)> PlugInVersion;
  // The language library's word `msg` of language `lang` ("" when it has none).
  std::function<std::string(TMsgLanguage lang, int32_t msg)> LanguageLibraryWord;
  // True when the toolkit has a graphic class for `extension` (".webp").
  std::function<bool(const std::string& extension)> GraphicClassRegistered;
  // Modal input box for a password. It must mask what is typed (`masked` is always true here).
  // Returns false when cancelled.
  std::function<bool(const std::string& caption, const std::string& prompt, bool masked,
                     std::string& value)>
      PasswordInputBox;
  // Walks the application's components depth first and reloads the texts of every language-
  // updatable one (UpdateLanguage).
  std::function<void()> UpdateLanguageComponents;
  // Asks the live toolbars to update themselves.
  std::function<void(bool fullUpdate)> UpdateToolbars;
  // Places Unicode text on the clipboard.
  std::function<void(const std::string& text)> SetClipboardText;
  // Colour profile file of the screen of the active form ("" when none).
  std::function<std::string()> CurrentMonitorProfile;
};
void SetSettingsHooks(TZVSettingsHooks hooks);
TZVSettingsHooks SettingsHooks();

// Implemented by components whose texts come from the word table.
class IZVLanguageUpdatable {
 public:
  virtual ~IZVLanguageUpdatable() = default;
  virtual void UpdateLanguage() = 0;
};

// Handler types.
using TZVGetLanguageWordEvent = std::function<void(TMsgLanguageWords msg, std::string& word)>;
using TZVPasswordEvent =
    std::function<void(void* sender, const std::string& fileName, TIOFileType fileType,
                       std::string& password, bool& handled)>;
using TZVDialogCenterProc = void (*)(void* form);

// A customised word.
struct TCustomizedWord {
  TMsgLanguage Language = msEnglish;
  uint16_t Word = 0;
  std::string Translation;
};

// Version facts of the library. Every settings object owns one.
class TZVVersion {
 public:
  explicit TZVVersion(const TZVGlobalSettings* owner) : owner_(owner) {}
  int32_t Version() const;
  std::string VersionStr() const;
  int32_t Day() const;
  int32_t Month() const;
  int32_t Year() const;
  std::string DateStr() const;  // build date, yyyy-mm-dd
  std::string ZVLibVersionStr() const;
  // Status lines 0 to 12 of GetDebugStr, each ended by CR LF, with an extra line break before
  // lines 1 and 7, trailing white space removed.
  std::string Status() const;
  // Version text of a plug-in ("Unknown" when a loaded library gives none), cached.
  std::string GetPlugInVersion(TZVPlugIn plugIn) const;
  // The published texts accept writes and ignore them.
  void SetVersionStr(const std::string&) {}
  void SetDateStr(const std::string&) {}
  void SetStatus(const std::string&) {}

 private:
  const TZVGlobalSettings* owner_;
  mutable std::mutex m_;
  mutable std::array<std::string, kPlugInCount> versionCache_{};
  mutable std::array<bool, kPlugInCount> versionCached_{};
};

// The stored values of a settings object: one field per property (named like the property
// with an "f" in front). The X-list below drives the fields, their defaults, the getters and
// setters, and applying stored values; keep one line per property.
//
//   X(type, Name, default)
#define ZV_SETTINGS_PLAIN_PROPERTIES(X)                                                         \
  X(bool, EnableTheming, true)                                                                  \
  X(TZVLayerFastDrawingEffects, LayerFastDrawingEffects, TZVLayerFastDrawingEffects::FromBits(439)) \
  X(TResampleFilter, DefaultResampleFilter, kRfFastLinear)                                       \
  X(int32_t, RedToGrayCoef, 21)                                                                 \
  X(int32_t, GreenToGrayCoef, 71)                                                               \
  X(int32_t, BlueToGrayCoef, 8)                                                                 \
  X(int64_t, DefMinFileSize, -1)                                                                \
  X(bool, AutoFragmentBitmap, true)                                                             \
  X(std::string, TempPath, "")                                                                  \
  X(bool, UseCMYKProfile, true)                                                                 \
  X(int32_t, ColorReductionAlgorithm, -1)                                                       \
  X(int32_t, ColorReductionQuality, -1)                                                         \
  X(bool, ApplyColorProfileOnRendering, true)                                                   \
  X(int64_t, ImageProcThreadsMinSize, 65536)                                                    \
  X(bool, EnableCMS, false)                                                                     \
  X(bool, UseDefaultFileExists, false)                                                          \
  X(std::string, WICFileTypes, "")                                                              \
  X(bool, UseRelativeStreams, false)                                                            \
  X(int32_t, DefaultDpiX, 300)                                                                  \
  X(int32_t, DefaultDpiY, 300)                                                                  \
  X(int32_t, ThumbnailSize, 250)                                                                \
  X(TZVEXIFInteroperabilityIndexUsage, EXIFInteroperabilityIndexUsage, zviiApplyAndReset)       \
  X(bool, AutoSetBitDepth, false)                                                               \
  X(bool, AutoAdjustDPI, false)                                                                 \
  X(int32_t, OpenDialogMaxMultiSelFiles, 1000)                                                  \
  X(TResampleFilter, DefaultPreviewsZoomFilter, kRfFastLinear)                                   \
  X(TZVAntialiasMode, DefaultRotateAntiAlias, zvrFast)                                          \
  X(TZVHistogramScale, DefaultPreviewHistogramScale, zvhsLinearClipped)                         \
  X(int32_t, ProcessingDelayInterval, 100)                                                      \
  X(bool, UseGDIPlus, true)                                                                     \
  X(bool, AutoLocateOnDisk, true)                                                               \
  X(int32_t, DefaultAlphaThreshold, 225)                                                        \
  X(int32_t, BufferedReadStreamSize, 1024)                                                      \
  X(bool, AutoOptimizeOnSave, false)                                                            \
  X(bool, UseEXIFDateTime, false)                                                               \
  X(TColor, EMFBackgroundColor, clNone)                                                         \
  X(int32_t, MaxImageEMFSize, 8000)                                                             \
  X(int64_t, MaxImageEMFMatrixSize, 64000000)                                                   \
  X(int32_t, ObjectsTIFFTag, 40101)                                                             \
  X(TZVMakerNotesHandling, EXIFMakerNotesHandling, zvmhDecodeOrDiscardRaw)                      \
  X(int64_t, JPEG2000SliceMemoryThreshold, 300000000)                                           \
  X(bool, DICOMKeepMainImageTag, false)                                                         \
  X(TZVDicomWindowingStrategy, DICOMWindowingStrategy, zvwsCalculateFromActualPixels)           \
  X(bool, UTF8EncodeImagingAnnot, true)                                                         \
  X(bool, EmbedPDFFontsAsCID, false)                                                            \
  X(TZVClipboardFormats, ClipboardCopyFormats, (TZVClipboardFormats{zvfZelvaro, zvfPNG}))       \
  X(bool, AutoPromptForPassword, true)                                                          \
  X(std::string, ProxyAddress, "")                                                              \
  X(std::string, ProxyUser, "")                                                                 \
  X(bool, EnableDLLMode, false)                                                                 \
  X(bool, DLLLoadingLogEnabled, false)                                                          \
  X(bool, UseWindowsOpenSaveDialogs, false)                                                     \
  X(TZVBackgroundStyle, PreviewImageBackgroundStyle, zvbsSolid)                                 \
  X(TColor, PreviewImageBackgroundColor, clBtnFace)                                             \
  X(std::string, PreviewAdditionalMultipageExts, "mpg,mpeg,wmv,avi")                            \
  X(std::string, MViewExplorerThumbnailExts,                                                    \
    "*.AVI;*.MPG;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;*.MKV;") \
  X(bool, UseButtonGlyphsInDialogs, false)                                                      \
  X(TZVDialogCenterProc, DefDialogCenter, nullptr)                                              \
  X(TZVDialogMeasureUnit, DialogMeasureUnit, zvduInches)                                        \
  X(std::string, DefaultDialogFont, "")                                                         \
  X(double, DefaultDialogFont_Height, 0.0)                                                      \
  X(int32_t, CustomHintTimeout, 10000)                                                          \
  X(double, PrintDialogMarginsIncrement, 0.01)                                                  \
  X(double, PrintDialogMarginsMinValue, 0.0)                                                    \
  X(int32_t, LayerPropertiesDialogLeft, -1)                                                     \
  X(int32_t, LayerPropertiesDialogTop, -1)                                                      \
  X(int32_t, LayerPropertiesDialogWidth, 0)                                                     \
  X(int32_t, LayerPropertiesDialogHeight, 0)                                                    \
  X(int32_t, IOPreviewsDialogLeft, -1)                                                          \
  X(int32_t, IOPreviewsDialogTop, -1)                                                           \
  X(int32_t, IOPreviewsDialogWidth, 0)                                                          \
  X(int32_t, IOPreviewsDialogHeight, 0)                                                         \
  X(bool, LayerPropertiesAdvancedTab, false)                                                    \
  X(TZVUnits, DefaultMeasureUnit, zvuPixels)                                                    \
  X(int32_t, MeasureDecimalPlaces, 2)                                                           \
  X(int32_t, PolygonAutoCloseDistance, 10)                                                      \
  X(int32_t, MinZoomDisplayGrid, 400)                                                           \
  X(int32_t, GridMajorStep, 0)                                                                  \
  X(int32_t, GuidelineCount, 5)                                                                 \
  X(TColor, SelectionGridColor, 10526880)                                                       \
  X(TZVShape, DefaultLayerShape, kZvsEllipse)                                                    \
  X(std::string, DefaultLayerText, "")                                                          \
  X(bool, DefaultLayerEnableFormatting, false)                                                  \
  X(int32_t, LayerCurveQuality, 4)                                                              \
  X(TZVCacheMethods, LayerCacheMethods,                                                         \
    (TZVCacheMethods{zvcmImageLayerRendering, zvcmImageLayerContent, zvcmOtherLayerRendering,   \
                     zvcmOtherLayerContent}))                                                   \
  X(int32_t, LayerShadowAlphaThreshold, 50)                                                     \
  X(int32_t, LayerRotationGripMaxDist, 70)                                                      \
  X(TZVAutoScale, AutoScale, zvdsEnabled)                                                       \
  X(TZVTwainCompatibilityOptions, TwainCompatibilityOptions,                                    \
    (TZVTwainCompatibilityOptions{zvtcCropBufferedTransferImage}))                              \
  X(TZVTwainDialogCentering, TwainDialogCentering, zvcDefaultPosition)                          \
  X(bool, IsInsideTwain, false)                                                                 \
  X(int32_t, TwainTransferBufferSize, 1048576)                                                  \
  X(int32_t, TwainLoopTimeOut, 0)                                                               \
  X(bool, ToolbarsAllowExtraControls, true)                                                     \
  X(int32_t, PopupMenuImageHue, 0)

// The default keyboard shortcuts, indexed by TZVKeyboardShortcut.
constexpr std::array<TShortCut, kKeyboardShortcutCount> kDefaultKeyboardShortcuts = {
    16460, 16453, 16466, 16458, 16451, 16472, 16470, 16452, 16450, 16457, 16469, 16455, 16574,
    16572, 16416, 16449, 32781, 46,    16474, 16473, 16571, 16573, 16432, 16603, 16605, 113,
    16574, 16572, 32806, 32808, 32841, 16454, 8307,  16456, 113,   116,   32805, 8313,  13};

// The default names of the measure units, indexed by TZVUnits.
inline const std::array<std::string, kMeasureUnitCount>& DefaultMeasureUnitNames() {
  static const std::array<std::string, kMeasureUnitCount> names = {
      "Pixels", "Inches", "KM", "M", "CM", "MM", "Microns", "Nanometers", "Feet", "Yards", "Miles"};
  return names;
}

// Version facts of this build.
constexpr int32_t kZelvaroVersion = 1000;
inline constexpr const char* kZelvaroVersionStr = "1.0.0";
inline constexpr const char* kZelvaroWebAddress = "https://www.zelvaro.org";
constexpr int32_t kZelvaroBuildYear = 2025, kZelvaroBuildMonth = 6, kZelvaroBuildDay = 1;
// "Created with Zelvaro <version> - <web address>".
std::string DefaultAttributionStr();

struct TZVSettingsValues {
#define ZV_SETTINGS_FIELD(type, Name, def) type f##Name = def;
  ZV_SETTINGS_PLAIN_PROPERTIES(ZV_SETTINGS_FIELD)
#undef ZV_SETTINGS_FIELD
  // Properties with rules of their own.
  int32_t fImageProcMaxThreads = 4;   // never below 1
  int32_t fDefaultCoresCount = -1;    // -1: detect on first CoreCount
  TMsgLanguage fMsgLanguage = msSystem;
  std::array<TZVImagingEngine, kEngineFormatCount> fEngines{};  // all zvenAuto
  std::array<TShortCut, kKeyboardShortcutCount> fKeyboardShortcuts = kDefaultKeyboardShortcuts;
  std::array<std::string, kMeasureUnitCount> fMeasureUnits = DefaultMeasureUnitNames();
  std::string fColorDialogCustomColors;  // "" reads back as the default list
  std::string fAttributionStr = DefaultAttributionStr();
  TZVSecret fProxyPassword;
  TZVConvertColorFunction fConvertColorFunction = nullptr;  // null: DefaultConvertColorFunction()
  // Owned sub-objects.
  TZVHintStyle fHintStyle;
  TZVGridPen fGridPen;
  TIOParamDefaults fIOParamDefaults;
  TZVPdfViewerDefaults fPdfViewerDefaults;
  TZVSVGParams fSVGParams;
};

// Streams a masked password, never the text.
std::ostream& operator<<(std::ostream& os, const TZVSecret& secret);

class TZVGlobalSettings {
 public:
  // A settings object as a form carries it. Outside design mode it forwards to the process-
  // wide object (creating that first when needed); in design mode it keeps values of its own.
  explicit TZVGlobalSettings(bool designMode = false);
  virtual ~TZVGlobalSettings();
  TZVGlobalSettings(const TZVGlobalSettings&) = delete;
  TZVGlobalSettings& operator=(const TZVGlobalSettings&) = delete;

  // True when this object holds the values itself (process-wide or design-mode object).
  bool Authoritative() const { return fAuthoritative.load(std::memory_order_acquire); }
  bool DesignMode() const { return fDesignMode; }
  // The object's own stored values (what a form stores for it); untouched by forwarding.
  const TZVSettingsValues& StoredValues() const { return v_; }
  // Writes `stored` through every setter, as loading a form does (forwarded when this object
  // forwards). The proxy password is taken as well.
  void ApplyStoredValues(const TZVSettingsValues& stored);

  // ---- Plain properties --------------------------------------------------------------------
#define ZV_SETTINGS_ACCESSORS(type, Name, def)                    \
  type Name() const { return Target().v_.f##Name; }               \
  void Set##Name(const type& value) { Target().v_.f##Name = value; }
  ZV_SETTINGS_PLAIN_PROPERTIES(ZV_SETTINGS_ACCESSORS)
#undef ZV_SETTINGS_ACCESSORS

  // ---- Machine facts (read-only) ------------------------------------------------------------
  int32_t EdgeX() const;
  int32_t EdgeY() const;
  int32_t BorderX() const;
  int32_t BorderY() const;
  int32_t VScrollWidth() const;   // the height of a horizontal bar
  int32_t HScrollHeight() const;  // the width of a vertical bar
  int32_t SystemColors() const;   // bits per pixel of the screen
  int32_t SystemDpiX() const;
  int32_t SystemDpiY() const;
  bool IsRemoteSession() const;
  TZVOpSys OpSys() const;
  bool UnicodeOS() const;
  bool MMX() const;
  int32_t PointerDeviceCount() const;
  std::string CurrentMonitorProfile() const;
  uint64_t PhysicalMemory() const;  // total bytes, 0 when unknown

  // ---- Threads --------------------------------------------------------------------------------
  int32_t ImageProcMaxThreads() const { return Target().v_.fImageProcMaxThreads; }
  void SetImageProcMaxThreads(int32_t value);  // values below 1 become 1
  int32_t DefaultCoresCount() const;
  void SetDefaultCoresCount(int32_t value);    // -1: detect again on the next CoreCount
  // Physical processor cores, detected once from the CPU topology; at least 1.
  int32_t CoreCount();
  // Threads for an operation over `pixels` pixels: 1 below ImageProcThreadsMinSize, else
  // min(ImageProcMaxThreads, CoreCount); always at least 1.
  int32_t ImageProcThreadCount(int64_t pixels);
  // Folder of the CPU topology CoreCount reads (tests point it at a fake tree).
  static void SetCpuTopologyDir(const std::string& dir);
  static std::string CpuTopologyDir();

  // ---- Grey -----------------------------------------------------------------------------------
  int32_t RGBToGray(TRGB rgb) const;
  void GetColorToGrayCoefficients(int32_t& coefR, int32_t& coefG, int32_t& coefB) const;

  // ---- Arrays ---------------------------------------------------------------------------------
  TShortCut KeyboardShortcuts(TZVKeyboardShortcut shortcut) const;  // index checked
  void SetKeyboardShortcuts(TZVKeyboardShortcut shortcut, TShortCut value);
  TShortCut GetKeyboardShortcuts(TZVKeyboardShortcut s) const { return KeyboardShortcuts(s); }
  std::string MeasureUnits(TZVUnits unit) const;  // index checked
  void SetMeasureUnits(TZVUnits unit, const std::string& text);
  std::string GetMeasureUnits(TZVUnits u) const { return MeasureUnits(u); }

  // ---- Strings with rules ---------------------------------------------------------------------
  // The stored text, or the 16 default "ColorX=RRGGBB" lines joined by CR LF while empty.
  std::string ColorDialogCustomColors() const;
  void SetColorDialogCustomColors(const std::string& value);
  // Read back with surrounding blanks trimmed.
  std::string AttributionStr() const;
  void SetAttributionStr(const std::string& value);
  // The proxy password. It never appears in logs, debug texts or streamed settings.
  std::string ProxyPassword() const;
  void SetProxyPassword(const std::string& value);

  // ---- Sub-objects ----------------------------------------------------------------------------
  TZVHintStyle& HintStyle() { return Target().v_.fHintStyle; }
  const TZVHintStyle& HintStyle() const { return Target().v_.fHintStyle; }
  TZVGridPen& GridPen() { return Target().v_.fGridPen; }
  const TZVGridPen& GridPen() const { return Target().v_.fGridPen; }
  TIOParamDefaults& IOParamDefaults() { return Target().v_.fIOParamDefaults; }
  const TIOParamDefaults& IOParamDefaults() const { return Target().v_.fIOParamDefaults; }
  TZVPdfViewerDefaults& PdfViewerDefaults() { return Target().v_.fPdfViewerDefaults; }
  const TZVPdfViewerDefaults& PdfViewerDefaults() const { return Target().v_.fPdfViewerDefaults; }
  TZVSVGParams& SVGParams() { return Target().v_.fSVGParams; }
  const TZVSVGParams& SVGParams() const { return Target().v_.fSVGParams; }
  // Version facts of this object (never forwarded).
  TZVVersion& ZelvaroVersion() { return fZelvaroVersion; }
  const TZVVersion& ZelvaroVersion() const { return fZelvaroVersion; }
  TZVModules ZelvaroModules() const;

  // ---- Row conversion -------------------------------------------------------------------------
  // The set routine, or DefaultConvertColorFunction() while none is set.
  TZVConvertColorFunction ConvertColorFunction() const;
  void SetConvertColorFunction(TZVConvertColorFunction fn);

  // ---- Format registry ------------------------------------------------------------------------
  TZVFileFormatRegistry* FileFormats() const;
  void SetFileFormats(std::unique_ptr<TZVFileFormatRegistry> registry);
  int32_t FileFormatCount() const;

  // ---- Languages ------------------------------------------------------------------------------
  TMsgLanguage MsgLanguage() const { return Target().v_.fMsgLanguage; }
  // A new value is stored and the texts of language-updatable components reload; raises when
  // a language other than English needs the missing language library.
  void SetMsgLanguage(TMsgLanguage value);
  TMsgLanguage CurrentMsgLanguage() const;
  bool MsgLanguage_IsEnglish() const;
  std::string MsgLanguage_IfEnglish(const std::string& engMsg, const std::string& otherMsg) const;
  static std::vector<TMsgLanguage> GetLanguages();
  // The word `msg` in the current language; raises EZVException(4, msg) out of range.
  std::string GetLanguageWord(int32_t msg) const;
  void SetLanguageWord(TMsgLanguage lang, int32_t msg, const std::string& trans);
  void SetLanguageWordA(TMsgLanguage lang, int32_t msg, const std::string& trans);
  void UpdateLanguage();
  // The customised words, in the order they were first set.
  static std::vector<TCustomizedWord> CustomizedWords();
  // Removes every customised word and restores the built-in English texts.
  static void ClearCustomizedWords();

  // ---- Engines --------------------------------------------------------------------------------
  TZVImagingEngine JPEGEngine() const { return Engine(zvefJPEG); }
  void SetJPEGEngine(TZVImagingEngine e) { SetEngine(zvefJPEG, e); }
  TZVImagingEngine PNGEngine() const { return Engine(zvefPNG); }
  void SetPNGEngine(TZVImagingEngine e) { SetEngine(zvefPNG, e); }
  TZVImagingEngine JPEG2000Engine() const { return Engine(zvefJPEG2000); }
  void SetJPEG2000Engine(TZVImagingEngine e) { SetEngine(zvefJPEG2000, e); }
  TZVImagingEngine CameraRawEngine() const { return Engine(zvefCameraRaw); }
  void SetCameraRawEngine(TZVImagingEngine e) { SetEngine(zvefCameraRaw, e); }
  TZVImagingEngine PDFEngine() const { return Engine(zvefPDF); }
  void SetPDFEngine(TZVImagingEngine e) { SetEngine(zvefPDF, e); }
  TZVImagingEngine WebPEngine() const { return Engine(zvefWebP); }
  void SetWebPEngine(TZVImagingEngine e) { SetEngine(zvefWebP, e); }
  TZVImagingEngine Engine(TZVEngineFormat format) const;
  // Stores the configured engine and resets that format's resolved engine.
  void SetEngine(TZVEngineFormat format, TZVImagingEngine e);
  // Sets the JPEG, PNG, JPEG 2000 and camera-raw engines (not PDF and WebP).
  void SetImagingEngines(TZVImagingEngine e);

  TZVImagingEngine ActiveJPEGEngine(bool recheck = false);
  TZVImagingEngine ActivePNGEngine(bool recheck = false);
  TZVImagingEngine ActiveJPEG2000Engine(bool recheck = false);
  TZVImagingEngine ActiveCameraRawEngine(bool recheck = false);
  TZVImagingEngine ActivePDFEngine(bool loading);
  TZVImagingEngine ActiveWebPEngine(bool loading);
  // The engine that reads (`loading`) or writes a file of type `fileType`: the format's active
  // engine for JPEG, PNG, JPEG 2000 (ftJP2, ftJ2K), camera raw, PDF and WebP; zvenNative (the
  // library's own codec) for every other type.
  TZVImagingEngine ActiveEngineForFileType(TIOFileType fileType, bool loading);

  // ---- Plug-ins -------------------------------------------------------------------------------
  // True when every plug-in of `plugIns` is loaded; probes those not yet checked (all when
  // `raiseException`), raising when one is missing and `raiseException` is set.
  bool PlugInAvailable(TZVPlugIns plugIns, bool raiseException = false) const;
  TZVPlugIns RegisterPlugIns(const std::string& dllPath, TZVPlugIns plugIns);
  TZVPlugIns RegisterPlugIns(TZVPlugIns plugIns, bool exeFolderOnly);
  TZVPlugIns ActivePlugIns() const;
  TZVPlugIns CheckedPlugIns() const;
  // The DLL loading log ("No plug-ins loaded" while empty).
  std::string DLLLoadingLog() const;
  // Appends a line (CR LF added) when the log is enabled and holds under 10001 characters;
  // `newGroup` starts a group with an empty line.
  void AddToDLLLoadingLog(const std::string& line, bool newGroup = false);

  // ---- Passwords ------------------------------------------------------------------------------
  // Asks the OnPassword handlers in list order, then (AutoPromptForPassword) the masked input
  // box; only for ftPDF and ftArchive. True when a non-empty password was given.
  bool RequestPassword(void* sender, const std::string& fileName, TIOFileType fileType,
                       std::string& password);

  // ---- Diagnostics ----------------------------------------------------------------------------
  std::string GetDebugStr(int32_t index);
  // The status text and/or the DLL loading log, placed on the clipboard; returns the text.
  std::string CopyZVStatusToClipboard(bool status, bool dllLog);

  // ---- Toolbars and forms ---------------------------------------------------------------------
  void UpdateToolbars(bool fullUpdate);
  // True when `key` is Escape (27): the caller closes the form.
  static bool GenericFormKeyPressEvent(void* sender, char16_t key);

  // ---- Events (per object, never forwarded) ---------------------------------------------------
  TZVGetLanguageWordEvent OnGetLanguageWord;
  TZVPasswordEvent OnPassword;

 private:
  struct ProcessTag {};
  explicit TZVGlobalSettings(ProcessTag);
  friend TZVGlobalSettings& ProcessSettings();
  friend void FinalizeProcessSettings();
  friend class TZVVersion;

  // The object that holds the values: this one, or the process-wide object.
  TZVGlobalSettings& Target();
  const TZVGlobalSettings& Target() const;
  void DefaultInitialisation();
  void JoinList();
  TZVImagingEngine ResolveEngine(TZVEngineFormat format, bool recheck);
  bool ProbePlugIn(TZVPlugIn plugIn, bool raiseException, const std::string& dllPath) const;

  std::atomic<bool> fAuthoritative{false};
  bool fDesignMode = false;
  TZVSettingsValues v_;
  TZVVersion fZelvaroVersion{this};
  // Lazily filled state of an authoritative object.
  std::array<std::atomic<TZVImagingEngine>, kEngineFormatCount> fActiveEngines{};
  std::atomic<int32_t> fCoresCount{-1};
  mutable std::mutex fCoresLock;
  mutable std::recursive_mutex fPlugInLock;
  mutable TZVPlugIns fCheckedPlugIns;
  mutable TZVPlugIns fActivePlugIns;
  std::string fDLLLoadingLog;  // guarded by the process-wide log lock
  std::unique_ptr<TZVFileFormatRegistry> fFileFormats;
};

// The process-wide settings object, created on first use (thread-safe).
TZVGlobalSettings& ProcessSettings();

// Frees the process-wide object (the library's shut-down does this at exit). Settings objects
// still alive take over a copy of its values and hold them themselves. A later
// ProcessSettings() creates a new process-wide object with the defaults.
void FinalizeProcessSettings();

}  // namespace zelvaro

// TOpenZelvaroDialog: the open-image dialog with preview. It runs the toolkit's open-file dialog
// with a preview area beside the file list: while the user moves through files the selected
// file is loaded into a small view (multi-frame files into a thumbnail strip) and described by
// three info lines (format; size and colours; file and memory size). The filter list is built
// from the format registry.
//
// See docs/open_dialog.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/types.h"
#include "dialogs/zvpreviewviewer.h"
#include "dialogs/zvthumbstrip.h"
#include "io/params.h"
#include "toolkit/dialogs.h"
#include "toolkit/stdctrls.h"

namespace zelvaro {

class TZelvaroView;
class TZelvaroIO;

enum TZVShowFormats : int32_t {
  zvsfImagesAndVideos,
  zvsfImagesOnly,
  zvsfVideosOnly,
  zvsfAllOnly,
  zvsfLayerFormatsOnly,
  zvsfLayerFormatsPriority,
  zvsfMultiImagesAndVideos,
  zvsfMultiImagesOnly,
};
enum TZVPreviewSize : int32_t { zvspDefault, zvspTall, zvspLarge };
enum TZVDBorderStyle : int32_t { zvpsDefault, zvpsCropped, zvpsCropShadow, zvpsSoftShadow };

// Replaces the built-in loading of the preview. Viewer is the preview's control (the view) or
// the thumbnail strip; with ParamsOnly only the viewer's parameters are to be read.
using TZVFileDlgPreviewEvent =
    std::function<void(TObject* Sender, TObject* Viewer, const std::string& Filename, bool ParamsOnly)>;

// ---- Pieces of the dialog that tests and other dialogs use on their own -----------------------

// The filter text of an open (or save) dialog built from the registry: the "all" entry, "All
// Files", the format entries in priority order, the video entries, the extended entries. With
// autoSetFilterFileType >= 0: that type's entry, the "all" entry and "All Files".
std::string ZVBuildFilter(TZVShowFormats showFormats, TIOFileType autoSetFilterFileType,
                          const std::string& extendedFilters, bool forSave);

// "400 bytes", "12 KB", "1.5 MB", "2.25 GB".
std::string ZVFileSizeText(int64_t bytes);
// Bytes of the image in memory: ((b x OriginalWidth + 31) div 32) x 4 x OriginalHeight with
// b = 1 for one 1-bit sample, else 24; in 64 bits (saturating), negative sizes count as 0.
int64_t ZVPreviewMemorySize(const TIOParams& params);

// Whether a file is previewed as a thumbnail strip. `frameCount` is asked only when the
// decision needs it. `extension` is the file's extension with or without the dot.
struct TZVMultiFrameQuery {
  bool ShowAllFrames = true;
  TIOFileType FileType = ftUnknown;
  std::string Extension;
  std::string AdditionalMultipageExts;  // comma-separated, lower case
  bool GIFReader = false;               // a GIF reader is registered
  bool SystemCodecs = false;            // the system codecs are available
  std::function<int32_t()> FrameCount;
};
bool ZVPreviewShowsAllFrames(const TZVMultiFrameQuery& q);

// The number of images of a file by the registry's counter of its type, or 1 when the type has
// none or the file cannot be read.
int32_t ZVRegistryImageCount(const std::string& fileName, TIOFileType fileType);

// ---- The dialog -------------------------------------------------------------------------------

class TOpenZelvaroDialog : public TOpenDialog {
 public:
  // Zoom choices of the zoom list ("Fit" is 0).
  static constexpr int32_t kZoomChoices[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 300, 400};

  explicit TOpenZelvaroDialog(TComponent* owner);
  ~TOpenZelvaroDialog() override;

  // ---- Published properties ----
  // A non-empty filter turns AutoSetFilter off; an empty one turns it on.
  void SetFilter(const std::string& v) override;
  TIOFileType FilterDefault() const { return fFilterDefault; }
  void SetFilterDefault(TIOFileType v) { fFilterDefault = v; }
  const std::string& DefaultExt() const { return fDefaultExt; }
  void SetDefaultExt(const std::string& v) { fDefaultExt = v; }
  bool AutoSetFilter() const { return fAutoSetFilter; }
  void SetAutoSetFilter(bool v) { fAutoSetFilter = v; }
  TIOFileType AutoSetFilterFileType() const { return fAutoSetFilterFileType; }
  void SetAutoSetFilterFileType(TIOFileType v) { fAutoSetFilterFileType = v; }
  TZVShowFormats ShowFormats() const { return fShowFormats; }
  void SetShowFormats(TZVShowFormats v) { fShowFormats = v; }
  const std::string& ExtendedFilters() const { return fExtendedFilters; }
  void SetExtendedFilters(const std::string& v) { fExtendedFilters = v; }
  bool AlwaysAnimate() const { return fAlwaysAnimate; }
  void SetAlwaysAnimate(bool v) { fAlwaysAnimate = v; }
  bool ShowAllFrames() const { return fShowAllFrames; }
  void SetShowAllFrames(bool v) { fShowAllFrames = v; }
  TZVPreviewSize PreviewSize() const { return fPreviewSize; }
  void SetPreviewSize(TZVPreviewSize v);
  TZVDBorderStyle PreviewBorderStyle() const { return fPreviewBorderStyle; }
  void SetPreviewBorderStyle(TZVDBorderStyle v) { fPreviewBorderStyle = v; }
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter v);
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  bool GetExifThumbnail() const { return fGetExifThumbnail; }
  void SetGetExifThumbnail(bool v) { fGetExifThumbnail = v; }
  bool ModernDialog() const { return fModernDialog; }
  void SetModernDialog(bool v) { fModernDialog = v; }

  TNotifyEvent OnCreateCustomControls;
  TNotifyEvent OnDestroyCustomControls;
  TZVFileDlgPreviewEvent OnPreviewFile;
  // OnSelectionChange, OnFolderChange, OnTypeChange and OnCanClose are the toolkit dialog's.

  // ---- Public ----
  // Every selected name (absolute), the first is FileName.
  const std::vector<std::string>& Files() const { return fFiles; }
  const std::vector<std::string>& FilesW() const { return fFiles; }
  std::vector<std::string>& HistoryList() { return fHistoryList; }
  TPanel* PicturePanel() const { return fPicturePanel; }
  TPanel* InfoPanel() const { return fInfoPanel; }
  TCheckBox* PreviewCheckBox() const { return PreviewCheck; }
  // Index of the selected thumbnail, 0 when none.
  int32_t SelectedFrame() const { return fSelectedFrame; }

  bool Execute() override;
  // The filter text for the current ShowFormats, AutoSetFilterFileType and ExtendedFilters.
  std::string DefaultFilter() const;

  // ---- Preview routines ----
  // Loads the current file into the preview (loadFile false: only its parameters). True when
  // the preview shows the file. Ignored (false) while a previous update is running.
  bool UpdatePreview(bool loadFile, bool fullSize);
  // Fills the info lines from `params` (nullptr or file type 0 clears them).
  void ShowPreviewInfo(const TIOParams* params);
  // The info lines as shown.
  std::string InfoLine(int32_t i) const;
  // The file the preview shows (the first selected name, or the dialog's current file).
  std::string PreviewFileName() const;
  // The zoom selected in the zoom list (0 = Fit).
  int32_t SelectedZoom() const;
  bool PreviewIsFullSize() const { return fPreviewIsFullSize; }
  int32_t FrameCount() const { return fFrameCount; }
  int64_t FileSize() const { return fFileSize; }
  // The default extension of the selected filter entry.
  const std::string& TypeDefaultExt() const { return fTypeDefaultExt; }
  bool UpdatingPreview() const { return fUpdatingPreview; }

  // The preview viewer (its control is ZelvaroView's place in the panel).
  TZVPreviewViewer& Viewer() { return *fViewer; }

  // ---- Controls (created with the component) ----
  TComboBox* ZoomCombo = nullptr;
  TSpeedButton* PreviewButton = nullptr;
  TSpeedButton* PlayButton = nullptr;
  TZelvaroView* ZelvaroView = nullptr;   // the preview view (when the viewer is a view)
  TWinControl* PreviewControl = nullptr;  // the viewer's control
  TZVThumbnailStrip* ZelvaroMView = nullptr;
  TProgressBar* ProgressBar = nullptr;
  TLabel* PicLabel1 = nullptr;
  TLabel* PicLabel2 = nullptr;
  TLabel* PicLabel3 = nullptr;
  TLabel* InfoLabel1 = nullptr;
  TLabel* InfoLabel2 = nullptr;
  TCheckBox* PreviewCheck = nullptr;
  TButton* AdvancedButton = nullptr;

  // Handlers of the controls (also called by tests).
  void ZoomComboChange(TObject* Sender);
  void PreviewCheckClick(TObject* Sender);
  void PreviewButtonClick(TObject* Sender);
  void PlayButtonClick(TObject* Sender);
  void ThumbnailSelect(TObject* Sender);
  void ThumbnailsAllDisplayed(TObject* Sender);

 protected:
  void DoShow() override;
  void DoClosing() override;
  void DoClose() override;
  void DoSelectionChange() override;
  void DoFolderChange() override;
  void DoTypeChange() override;
  bool DoCanClose() override;

 private:
  bool ExecuteModern();
  bool ExecuteClassic();
  void LayoutControls();
  void SetCaptions();
  void AttachPanels();
  void DetachPanels();
  Integer Scaled(Integer v) const;
  std::string DefaultExtOfEntry(Integer filterIndex) const;
  Integer InitialFilterIndex() const;
  void CollectFiles(const std::vector<std::string>& names);
  void ApplyZoomChoice(bool allowReload);
  void ReadParamsOnly(const std::string& fileName);
  void PreviewFailed();
  void StopPlaying();
  void ClearViewers();
  void ProgressChanged(Integer percent);
  void ShowProgressIn(TWinControl* viewer);
  bool LoadMultiFrame(const std::string& fileName, TIOFileType fileType);
  bool LoadSingle(const std::string& fileName, TIOFileType fileType, bool fullSize);

  // Properties.
  TIOFileType fFilterDefault = -1;
  std::string fDefaultExt;
  bool fAutoSetFilter = true;
  TIOFileType fAutoSetFilterFileType = -1;
  TZVShowFormats fShowFormats = zvsfImagesAndVideos;
  std::string fExtendedFilters;
  bool fAlwaysAnimate = false;
  bool fShowAllFrames = true;
  TZVPreviewSize fPreviewSize = zvspDefault;
  TZVDBorderStyle fPreviewBorderStyle = zvpsDefault;
  TResampleFilter fZoomFilter = rfFastLinear;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  bool fGetExifThumbnail = false;
  bool fModernDialog = false;
  bool fRunningModern = false;  // the modern path shows no preview
  std::vector<std::string> fFiles;
  std::vector<std::string> fHistoryList;

  // State.
  int64_t fFileSize = 0;
  int32_t fFrameCount = 0;
  std::string fTypeDefaultExt;
  Integer fCurrentFilterIndex = 1;
  bool fPreviewIsFullSize = false;
  bool fUpdatingPreview = false;
  int32_t fSelectedFrame = 0;
  std::string fLines[3];
  std::string fPreviewFile;

  std::unique_ptr<TZVPreviewViewer> fViewer;
  TPanel* fPicturePanel = nullptr;
  TPanel* fInfoPanel = nullptr;
};

}  // namespace zelvaro

// The viewer's main window (`zelvaro`): one image view over the whole window with its own
// scroll bars, a status bar and an info panel; browsing through the readable images of a folder
// (or the files named on the command line); zoom, pan, full screen, slideshow, rotation,
// copy, trash, save and the open dialog. Built on the same view, controller and open dialog as
// the demonstration window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/file_list.h"
#include "app/lossless_rotation.h"
#include "app/lookahead.h"
#include "app/text_panel.h"
#include "app/trash.h"
#include "app/viewer_settings.h"
#include "app/viewer_text.h"
#include "image/transform.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "view/zelvaroview.h"

namespace zelvaro {

class TOpenZelvaroDialog;
class TOpenDialog;

// The process-wide choices of the viewer program, made once at start-up: embedded colour profiles
// are converted to sRGB while reading (EnableCMS), and images are turned by their orientation
// tag (EXIF, TIFF) when their codecs read one.
void ZVConfigureViewerProcess();

struct TZVViewerOptions {
  // Where the settings live; "" = not kept (tests).
  std::string SettingsPath;
  // Decode the neighbours ahead on a worker thread.
  bool LookAhead = true;
  // Poll the shown file for changes on disk (reload when it changed).
  bool WatchFile = true;
  // The trash folder used by Move to Trash ("" = the home trash).
  std::string TrashDir;
};

class TZVViewerForm : public TForm {
 public:
  static constexpr Integer kDefaultWidth = 1000, kDefaultHeight = 700;
  // The zoom limits of the wheel and the keys (per cent).
  static constexpr double kMinZoom = 1, kMaxZoom = 3200;
  // Factor of one wheel notch and of one zoom key press.
  static constexpr double kZoomStep = 1.25;
  // Up to this many source pixels in view, the frames drawn while the view moves are filtered
  // (a box mean); above, they are point sampled until the sharp repaint.
  static constexpr double kFastFilterPixels = 8e6;

  TZVViewerForm(TComponent* owner, TZVViewerOptions options = {});
  ~TZVViewerForm() override;

  TZelvaroView* View = nullptr;
  TZVTextPanel* StatusBar = nullptr;
  TZVTextPanel* InfoPanel = nullptr;
  TMainMenu* MainMenu = nullptr;
  TOpenZelvaroDialog* OpenDialog = nullptr;
  TOpenDialog* SaveDialog = nullptr;
  TTimer* SlideshowTimer = nullptr;
  TTimer* WatchTimer = nullptr;
  TTimer* AnimationTimer = nullptr;

  // Menu items (the ones tests and the window itself refer to).
  TMenuItem *FileMenu, *OpenItem, *RecentMenu, *SaveAsItem, *CopyItem, *TrashItem, *UndoTrashItem, *PropertiesItem,
      *CloseItem, *QuitItem;
  TMenuItem *ViewMenu, *ZoomInItem, *ZoomOutItem, *ZoomFitItem, *Zoom100Item, *EnlargeItem, *FullScreenItem,
      *SlideshowItem, *IntervalMenu, *InfoPanelItem, *AnimationItem, *StatusBarItem, *BackgroundMenu;
  TMenuItem *ImageMenu, *RotateRightItem, *RotateLeftItem, *Rotate180Item, *FlipHItem, *FlipVItem, *SaveRotatedItem;
  TMenuItem *GoMenu, *NextItem, *PreviousItem, *FirstItem, *LastItem, *NextPageItem, *PreviousPageItem;
  TMenuItem *HelpMenu, *KeysItem, *AboutItem;

  // ---- Opening ----
  // The command line's arguments (see TZVFileList::OpenArguments).
  void OpenArguments(const std::vector<std::string>& args);
  // One file (its folder becomes the list) or one folder.
  void OpenPath(const std::string& path);
  // Shows entry `index` of the list; false when out of range.
  bool ShowIndex(int32_t index);
  void Next();
  void Previous();
  void First();
  void Last();
  // Pages or frames of a multi-image file (Ctrl+Page Down / Up); false when there is no such
  // page or it cannot be read.
  bool ShowPage(int32_t page, bool refit);
  void NextPage();
  void PreviousPage();
  // Animations (a GIF's frames, or frames with a delay) play with their delays; P pauses.
  void SetAnimationPlaying(bool v);
  bool AnimationPlaying() const;
  // Loads the current entry again (the file changed on disk).
  void Reload();
  // Shows nothing (the empty state); the list is kept.
  void CloseImage();

  // ---- Zoom and pan ----
  void ZoomIn();
  void ZoomOut();
  // Zooms to `zoom` keeping the image point under client point (x, y) of the view in place.
  void ZoomAtPoint(double zoom, Integer x, Integer y);
  // Fit mode: larger images shrink to the window, smaller ones stay at 100 % (enlarged too with
  // EnlargeSmall); it follows window size changes until the next manual zoom.
  void ZoomFit();
  void Zoom100();
  void SetEnlargeSmall(bool v);
  bool EnlargeSmall() const { return fSettings.EnlargeSmall; }
  bool InFitMode() const { return fFitMode; }
  // Pans by (dx, dy) screen pixels.
  void Pan(Integer dx, Integer dy);

  // ---- Window ----
  void SetViewerFullScreen(bool v);
  void ToggleFullScreen() { SetViewerFullScreen(!FullScreen()); }
  void SetInfoPanelVisible(bool v);
  void SetStatusBarVisible(bool v);
  void SetBackgroundKind(TZVViewerBackground b);
  void SetSlideshow(bool on);
  bool SlideshowRunning() const;
  // Seconds between the slideshow's images (kept in the settings).
  void SetSlideshowInterval(int32_t seconds);

  // ---- Image ----
  void Transform(TZVOrientationOp op);
  bool CopyToClipboard();
  // Moves the current file to the trash and shows the next one; Ctrl+Z (UndoTrash) puts the
  // last one back.
  bool MoveCurrentToTrash();
  bool UndoTrash();
  // Saves the shown image through the writer of the name's extension.
  bool SaveImageAs(const std::string& fileName);
  // For a JPEG that was only turned or flipped in the view: writes the file itself turned by the
  // lossless JPEG transformation (never encoded again; through a temporary file beside it and a
  // rename) and shows it again. False (with a note in the status bar) when there is nothing to
  // save, the file is not a JPEG or the transformation cannot be done without loss.
  bool SaveRotatedLossless();
  // True when the shown picture is the file's first picture turned or flipped, nothing else.
  bool CanSaveRotatedLossless() const;
  void ShowKeyboardHelp();
  void ShowAbout();

  // ---- State (tests) ----
  const TZVFileList& Files() const { return fFiles; }
  const TZVImageFacts& Facts() const { return fFacts; }
  // The text drawn over the view: the empty state, the error of a file that could not be read,
  // else empty.
  const std::string& Message() const { return fMessage; }
  std::string StatusText() const;
  const TZVViewerSettings& Settings() const { return fSettings; }
  TZVLookAhead* LookAhead() { return fLookAhead.get(); }
  // How the last image got into the view: true when the look-ahead had it decoded.
  bool LastShowUsedLookAhead() const { return fLastFromLookAhead; }
  // Saves the settings (also done when the window closes).
  void SaveSettings();

 protected:
  void KeyDown(Word& key, TShiftState shift) override;

 private:
  void BuildMenu();
  void ApplySettings();
  void ConfigureView();
  void LoadCurrent();
  void ShowFailure(const std::string& reason);
  void AfterImageShown();
  void UpdateTitle();
  void UpdateStatus();
  void UpdateInfoPanel();
  void UpdateRecentMenu();
  void UpdateMenuState();
  void UpdateLineSteps();
  void UpdateMovingFilter();
  void ScheduleLookAhead();
  void DrawMessage(TCanvas& canvas);
  void ViewMouseWheel(TShiftState shift, Integer delta, TPoint mousePos, bool& handled);
  void WatchTick();
  void StartAnimation();
  void AnimationTick();
  void SlideshowTick();
  void OpenDialogClick();
  void SaveAsClick();
  void BlankView();
  bool HasImage() const { return fFacts.Loaded; }
  void RememberGeometry();

  TZVViewerOptions fOptions;
  TZVViewerSettings fSettings;
  TZVFileList fFiles;
  TZVImageFacts fFacts;
  std::string fMessage;
  TZVFileStamp fShownStamp;
  std::unique_ptr<TZVLookAhead> fLookAhead;
  bool fLastFromLookAhead = false;
  std::vector<TZVTrashEntry> fTrashed;
  std::vector<int32_t> fTrashedIndex;
  bool fInfoBeforeFullScreen = false, fStatusBeforeFullScreen = true;
  TColor fBackgroundColor = 0;
  bool fFitMode = true;
  bool fAnimate = true;  // animations play unless paused
  // The file whose picture the view holds, as read (Unchanged until it is turned or flipped).
  struct TShownFile {
    std::string Path;
    TZVFileStamp Stamp;
    TZVCodecStatus Status;
    bool Unchanged = false;
  };
  TShownFile fPrevious;
  // The turns and flips made in the view since the file's first picture was shown.
  TZVTurn fTurn;
  bool fTurnable = false;  // the view holds the file's first picture, turned by fTurn only
  std::string fNotice;  // a passing note at the end of the status bar (trash, save, copy)
};

}  // namespace zelvaro

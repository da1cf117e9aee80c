/*
 * Runs the main window of an image viewer: it builds controls and menu, walks a list of files, and
 * keeps title, status bar, info panel and menu in step with the picture. Opening, stepping,
 * reloading and undoing a trash move lead to LoadCurrent, which takes pixels from the look-ahead
 * or decodes the file, fills fFacts and ends in AfterImageShown. fPrevious and fTurn record
 * whether and how the picture differs from its file; fSettings holds the choices saved on close.
 * UpdateMenuState uses the menu items and the slideshow timer, so both must exist before a setter
 * calls it.
 */
#include "app/viewer_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/settings.h"
#include "core/system_info.h"
#include "dialogs/zvopensavedlg.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace zelvaro {

namespace {

constexpr TColor kCheckLight = RGBColor(204, 204, 204);
constexpr TColor kCheckDark = RGBColor(153, 153, 153);

TColor BackgroundColorOf(TZVViewerBackground b) {
  switch (b) {
    case zvbgGrey: return RGBColor(128, 128, 128);
    case zvbgLight: return RGBColor(240, 240, 240);
    case zvbgBlack: return RGBColor(0, 0, 0);
    case zvbgDark:
    default: return RGBColor(40, 40, 40);
  }
}

// Weighs the channels 30:59:11, as the eye does, in integers scaled by 100. Grey 40 gives 4000 and
// counts as dark; grey 128 gives exactly 12800 and counts as light.
bool IsDarkColor(TColor c) {
  const TColor r = ColorToRGB(c);
  return GetRValue(r) * 30 + GetGValue(r) * 59 + GetBValue(r) * 11 < 128 * 100;
}

TMenuItem* Item(TForm* owner, TMenuItem* parent, const char* caption, TShortCut shortCut = scNone) {
  auto* m = new TMenuItem(owner);
  m->SetCaption(caption);
  m->SetShortCut(shortCut);
  parent->Add(m);
  return m;
}

void Separator(TForm* owner, TMenuItem* parent) { Item(owner, parent, "-"); }

void Report(const std::string& text) { std::fprintf(stderr, "zelvaro: %s\n", text.c_str()); }

}  // namespace

void ZVConfigureViewerProcess() {
  ProcessSettings().SetEnableCMS(true);
  // SaveRotatedLossless counts on this default: it reads the orientation tag from the file
  // separately because the picture on screen has already been turned by it.
  ProcessSettings().IOParamDefaults().EnableAdjustOrientation = true;
}

TZVViewerForm::TZVViewerForm(TComponent* owner, TZVViewerOptions options)
    : TForm(owner), fOptions(std::move(options)) {
  SetName("ViewerForm");
  SetCaption("Zelvaro");
  // Loaded before any control is made, because the window size below and ApplySettings further
  // down read fSettings. Without a settings path the defaults stay.
  if (!fOptions.SettingsPath.empty()) fSettings.Load(fOptions.SettingsPath);
  SetClientSize(fSettings.Width > 0 ? fSettings.Width : kDefaultWidth,
                fSettings.Height > 0 ? fSettings.Height : kDefaultHeight);
  // The position is used only when both values are non-negative. Width() and Height() are read
  // after SetClientSize, so the stored client size survives the move.
  if (fSettings.Left >= 0 && fSettings.Top >= 0) SetBounds(fSettings.Left, fSettings.Top, Width(), Height());
  SetKeyPreview(true);

  StatusBar = new TZVTextPanel(this);
  StatusBar->SetName("StatusBar");
  StatusBar->SetParent(this);
  StatusBar->SetAlign(alBottom);
  StatusBar->SetHeight(22);
  StatusBar->SetColor(clBtnFace);

  InfoPanel = new TZVTextPanel(this);
  InfoPanel->SetName("InfoPanel");
  InfoPanel->SetParent(this);
  InfoPanel->SetAlign(alRight);
  InfoPanel->SetWidth(300);
  InfoPanel->SetTwoColumns(true);
  InfoPanel->SetColor(clBtnFace);
  InfoPanel->Hide();

  View = new TZelvaroView(this);
  View->SetName("View");
  View->SetParent(this);
  View->SetAlign(alClient);
  // OnViewChange is connected here, before timers and menu exist. Its handler gets by with the
  // view, the status bar and plain members, and has to stay that way as long as this order is
  // kept.
  ConfigureView();

  OpenDialog = new TOpenZelvaroDialog(this);
  OpenDialog->SetName("OpenDialog");
  SaveDialog = new TOpenDialog(this);
  SaveDialog->SetName("SaveDialog");
  SaveDialog->SetSaveMode(true);
  SaveDialog->SetTitle("Save As");
  SaveDialog->SetOptions({ofOverwritePrompt, ofHideReadOnly, ofEnableSizing});

  SlideshowTimer = new TTimer(this);
  SlideshowTimer->SetEnabled(false);
  SlideshowTimer->OnTimer = [this](TObject*) { SlideshowTick(); };
  AnimationTimer = new TTimer(this);
  AnimationTimer->SetEnabled(false);
  AnimationTimer->OnTimer = [this](TObject*) { AnimationTick(); };
  WatchTimer = new TTimer(this);
  WatchTimer->SetInterval(1000);
  // The timer exists in either case; without the WatchFile option it just never starts here.
  WatchTimer->SetEnabled(fOptions.WatchFile);
  WatchTimer->OnTimer = [this](TObject*) { WatchTick(); };

  if (fOptions.LookAhead) fLookAhead = std::make_unique<TZVLookAhead>();

  // The menu has to be built before ApplySettings, since each setter called there ends in
  // UpdateMenuState, which dereferences the menu items. The timers come earlier for the same
  // reason: the Slideshow check mark asks SlideshowTimer.
  BuildMenu();
  ApplySettings();
  // The settings file is written when the window closes; until then changes live only in
  // fSettings.
  OnClose = [this](TObject*, TCloseAction&) { SaveSettings(); };
  fMessage = kZVEmptyStateText;
  UpdateTitle();
  UpdateStatus();
  UpdateMenuState();
}

TZVViewerForm::~TZVViewerForm() {
  // The worker holds no reference to the window; stop it before the view goes.
  fLookAhead.reset();
}

void TZVViewerForm::ConfigureView() {
  View->SetBorderStyle(bsNone);
  // Fitted and zoomed-out images are drawn with a good filter once the view stands still, and
  // with a fast one while it moves.
  View->SetZoomFilter(rfLanczos3);
  View->SetDelayZoomFilter(true);
  View->SetDelayZoomTime(2);
  // Fit mode by default: large images shrink to the window, small ones stay at 100 %.
  View->SetAutoShrink(true);
  View->SetMouseInteractGeneral(TZVMouseInteract{miScroll});
  // Transparent images show a chessboard inside the image; around it the chosen colour.
  View->SetBackgroundStyle(zvbsChessboard);
  View->SetChessboardStyle(8, bsSolid, kCheckLight, kCheckDark);
  // Zooming changes all three: the line step and the moving filter are derived from the zoom, and
  // the status text shows it.
  View->OnViewChange = [this](TObject*, Integer) {
    UpdateLineSteps();
    UpdateMovingFilter();
    UpdateStatus();
  };
  // The message is painted over the view's own drawing; DrawMessage returns at once while fMessage
  // is empty, which is the case when a picture loaded.
  View->OnDrawCanvas = [this](TObject*, TCanvas& c, const TRect&) { DrawMessage(c); };
  View->OnDblClick = [this](TObject*) { ToggleFullScreen(); };
  View->OnDropFiles = [this](TObject*, const std::vector<std::string>& files) { OpenArguments(files); };
  View->OnMouseWheel = [this](TObject*, TShiftState shift, Integer delta, TPoint pos, bool& handled) {
    ViewMouseWheel(shift, delta, pos, handled);
  };
  View->OnResize = [this](TObject*) { UpdateLineSteps(); };
}

void TZVViewerForm::BuildMenu() {
  MainMenu = new TMainMenu(this);
  MainMenu->SetName("MainMenu");
  TMenuItem* root = MainMenu->Items();

  FileMenu = Item(this, root, "File");
  OpenItem = Item(this, FileMenu, "Open...", ShortCut('O', {ssCtrl}));
  RecentMenu = Item(this, FileMenu, "Open Recent");
  Separator(this, FileMenu);
  SaveAsItem = Item(this, FileMenu, "Save As...", ShortCut('S', {ssCtrl}));
  CopyItem = Item(this, FileMenu, "Copy", ShortCut('C', {ssCtrl}));
  TrashItem = Item(this, FileMenu, "Move to Trash", ShortCut(VK_DELETE, {}));
  UndoTrashItem = Item(this, FileMenu, "Undo Move to Trash", ShortCut('Z', {ssCtrl}));
  PropertiesItem = Item(this, FileMenu, "Properties", ShortCut(VK_RETURN, {ssAlt}));
  Separator(this, FileMenu);
  CloseItem = Item(this, FileMenu, "Close", ShortCut('W', {ssCtrl}));
  QuitItem = Item(this, FileMenu, "Quit", ShortCut('Q', {ssCtrl}));

  ViewMenu = Item(this, root, "View");
  ZoomInItem = Item(this, ViewMenu, "Zoom In", ShortCut(VK_OEM_PLUS, {ssCtrl}));
  ZoomOutItem = Item(this, ViewMenu, "Zoom Out", ShortCut(VK_OEM_MINUS, {ssCtrl}));
  ZoomFitItem = Item(this, ViewMenu, "Fit to Window", ShortCut('F', {}));
  Zoom100Item = Item(this, ViewMenu, "Actual Size (100%)", ShortCut('1', {}));
  EnlargeItem = Item(this, ViewMenu, "Enlarge Small Images");
  Separator(this, ViewMenu);
  FullScreenItem = Item(this, ViewMenu, "Full Screen", ShortCut(VK_F11, {}));
  SlideshowItem = Item(this, ViewMenu, "Slideshow", ShortCut(VK_F5, {}));
  IntervalMenu = Item(this, ViewMenu, "Slideshow Interval");
  for (int32_t seconds : {2, 4, 8, 15, 30}) {
    TMenuItem* m = Item(this, IntervalMenu, (std::to_string(seconds) + " seconds").c_str());
    // The tag lets UpdateMenuState find the item to check by comparing it with
    // fSettings.SlideshowInterval. An interval from the settings that is not in this list, say 10,
    // leaves all items unchecked.
    m->SetTag(seconds);
    m->OnClick = [this, seconds](TObject*) { SetSlideshowInterval(seconds); };
  }
  InfoPanelItem = Item(this, ViewMenu, "Info Panel", ShortCut('I', {}));
  AnimationItem = Item(this, ViewMenu, "Play Animation", ShortCut('P', {}));
  StatusBarItem = Item(this, ViewMenu, "Status Bar");
  BackgroundMenu = Item(this, ViewMenu, "Background");
  // The position in this array is cast to TZVViewerBackground on a click and compared with
  // fSettings.Background for the check mark, so the order has to follow the enum's values.
  const char* const names[] = {"Dark", "Grey", "Light", "Black"};
  for (int32_t b = 0; b < 4; ++b) {
    TMenuItem* m = Item(this, BackgroundMenu, names[b]);
    m->OnClick = [this, b](TObject*) { SetBackgroundKind(static_cast<TZVViewerBackground>(b)); };
  }

  ImageMenu = Item(this, root, "Image");
  RotateRightItem = Item(this, ImageMenu, "Rotate Right", ShortCut('R', {}));
  RotateLeftItem = Item(this, ImageMenu, "Rotate Left", ShortCut('L', {}));
  Rotate180Item = Item(this, ImageMenu, "Rotate 180\u00b0");
  FlipHItem = Item(this, ImageMenu, "Flip Horizontally", ShortCut('H', {}));
  FlipVItem = Item(this, ImageMenu, "Flip Vertically", ShortCut('V', {}));
  SaveRotatedItem = Item(this, ImageMenu, "Save Rotated (lossless)", ShortCut('S', {ssCtrl, ssShift}));

  GoMenu = Item(this, root, "Go");
  NextItem = Item(this, GoMenu, "Next Image", ShortCut(VK_NEXT, {}));
  PreviousItem = Item(this, GoMenu, "Previous Image", ShortCut(VK_PRIOR, {}));
  FirstItem = Item(this, GoMenu, "First Image", ShortCut(VK_HOME, {}));
  LastItem = Item(this, GoMenu, "Last Image", ShortCut(VK_END, {}));
  Separator(this, GoMenu);
  NextPageItem = Item(this, GoMenu, "Next Page", ShortCut(VK_NEXT, {ssCtrl}));
  PreviousPageItem = Item(this, GoMenu, "Previous Page", ShortCut(VK_PRIOR, {ssCtrl}));

  HelpMenu = Item(this, root, "Help");
  KeysItem = Item(this, HelpMenu, "Keyboard Shortcuts", ShortCut(VK_F1, {}));
  AboutItem = Item(this, HelpMenu, "About Zelvaro");

  OpenItem->OnClick = [this](TObject*) { OpenDialogClick(); };
  SaveAsItem->OnClick = [this](TObject*) { SaveAsClick(); };
  CopyItem->OnClick = [this](TObject*) { CopyToClipboard(); };
  TrashItem->OnClick = [this](TObject*) { MoveCurrentToTrash(); };
  UndoTrashItem->OnClick = [this](TObject*) { UndoTrash(); };
  PropertiesItem->OnClick = [this](TObject*) { SetInfoPanelVisible(!InfoPanel->Visible()); };
  CloseItem->OnClick = [this](TObject*) { CloseImage(); };
  QuitItem->OnClick = [this](TObject*) { Close(); };
  ZoomInItem->OnClick = [this](TObject*) { ZoomIn(); };
  ZoomOutItem->OnClick = [this](TObject*) { ZoomOut(); };
  ZoomFitItem->OnClick = [this](TObject*) { ZoomFit(); };
  Zoom100Item->OnClick = [this](TObject*) { Zoom100(); };
  EnlargeItem->OnClick = [this](TObject*) { SetEnlargeSmall(!fSettings.EnlargeSmall); };
  FullScreenItem->OnClick = [this](TObject*) { ToggleFullScreen(); };
  SlideshowItem->OnClick = [this](TObject*) { SetSlideshow(!SlideshowRunning()); };
  InfoPanelItem->OnClick = [this](TObject*) { SetInfoPanelVisible(!InfoPanel->Visible()); };
  AnimationItem->OnClick = [this](TObject*) { SetAnimationPlaying(!fAnimate); };
  StatusBarItem->OnClick = [this](TObject*) { SetStatusBarVisible(!StatusBar->Visible()); };
  RotateRightItem->OnClick = [this](TObject*) { Transform(zvoRotate90); };
  RotateLeftItem->OnClick = [this](TObject*) { Transform(zvoRotate270); };
  Rotate180Item->OnClick = [this](TObject*) { Transform(zvoRotate180); };
  FlipHItem->OnClick = [this](TObject*) { Transform(zvoFlipHorizontal); };
  FlipVItem->OnClick = [this](TObject*) { Transform(zvoFlipVertical); };
  SaveRotatedItem->OnClick = [this](TObject*) { SaveRotatedLossless(); };
  NextItem->OnClick = [this](TObject*) { Next(); };
  PreviousItem->OnClick = [this](TObject*) { Previous(); };
  FirstItem->OnClick = [this](TObject*) { First(); };
  LastItem->OnClick = [this](TObject*) { Last(); };
  NextPageItem->OnClick = [this](TObject*) { NextPage(); };
  PreviousPageItem->OnClick = [this](TObject*) { PreviousPage(); };
  KeysItem->OnClick = [this](TObject*) { ShowKeyboardHelp(); };
  AboutItem->OnClick = [this](TObject*) { ShowAbout(); };
  SetMenu(MainMenu);
  UpdateRecentMenu();
}

// Hands the loaded values to the same setters that the menu uses. They store what fSettings
// already holds; the point is their other half, which brings view, panels and check marks in line.
void TZVViewerForm::ApplySettings() {
  SetBackgroundKind(fSettings.Background);
  SetEnlargeSmall(fSettings.EnlargeSmall);
  SetInfoPanelVisible(fSettings.InfoPanel);
  SetStatusBarVisible(fSettings.StatusBar);
}

// ---- Opening ----------------------------------------------------------------------------------

void TZVViewerForm::OpenArguments(const std::vector<std::string>& args) {
  fFiles.OpenArguments(args);
  // An empty argument list does not count as a failure: it goes on to LoadCurrent, which closes
  // the image when there is no current file.
  if (fFiles.Empty() && !args.empty()) {
    // A folder without images, or nothing readable: say so.
    fFacts = TZVImageFacts{};
    BlankView();
    // Set after BlankView and before AfterImageShown, whose Invalidate asks for the repaint that
    // shows it. fFacts was emptied first, so DrawMessage paints this in the neutral colour and not
    // as a load error.
    fMessage = args.size() == 1 ? "No images in \u201c" + args[0] + "\u201d." : "No images among the files given.";
    Report(fMessage);
    AfterImageShown();
    return;
  }
  LoadCurrent();
}

void TZVViewerForm::OpenPath(const std::string& path) { OpenArguments({path}); }

// Moves the list position first and loads only when Go accepts the index. Next, Previous, First
// and Last pass their index unchecked, for example Count() after the last file or -1 before the
// first, and leave the refusal to Go.
bool TZVViewerForm::ShowIndex(int32_t index) {
  if (!fFiles.Go(index)) return false;
  LoadCurrent();
  return true;
}

void TZVViewerForm::Next() { ShowIndex(fFiles.Index() + 1); }
void TZVViewerForm::Previous() { ShowIndex(fFiles.Index() - 1); }
void TZVViewerForm::First() { ShowIndex(0); }
void TZVViewerForm::Last() { ShowIndex(fFiles.Count() - 1); }

// Shows another page of the current file without touching the file list. Pages count from 0 here
// and in the "::" suffix, but from 1 in the notice. A page out of range or already shown returns
// false with no notice. The animation passes refit as false, so its frames do not run ZoomFit each
// time.
bool TZVViewerForm::ShowPage(int32_t page, bool refit) {
  if (!HasImage() || page < 0 || page >= fFacts.FrameCount || page == fFacts.FrameIndex) return false;
  const int32_t count = fFacts.FrameCount;
  if (!View->IO()->LoadFromFile(fFacts.Path + "::" + std::to_string(page), 0)) {
    fNotice = "cannot read page " + std::to_string(page + 1) + ": " + ZVLoadFailureReason(fFacts.Path, View->IO()->LastStatus());
    UpdateStatus();
    return false;
  }
  ZVFillImageFacts(fFacts, *View->ZVBitmap(), View->IO()->Params());
  fFacts.FrameIndex = page;
  // The facts were just refilled from a load of one page, so the count known before is kept if it
  // is the larger one. With a smaller count the range check above would refuse later pages.
  fFacts.FrameCount = std::max(count, fFacts.FrameCount);
  // With the flag cleared, LoadCurrent will not hand this page to the look-ahead as if it were the
  // picture that opening the file gives.
  fPrevious.Unchanged = false;  // not the file's first picture
  // Blocks Save Rotated for the rest of this file's display; LoadCurrent allows it again.
  fTurnable = false;
  if (refit && fFitMode) ZoomFit();
  UpdateTitle();
  UpdateStatus();
  UpdateInfoPanel();
  UpdateMenuState();
  View->Invalidate();
  return true;
}

void TZVViewerForm::NextPage() { ShowPage(fFacts.FrameIndex + 1, true); }

void TZVViewerForm::PreviousPage() { ShowPage(fFacts.FrameIndex - 1, true); }

// Arms the timer for the frame now shown, or leaves it off. It runs after each load and again
// after each tick, because every frame may have its own delay. fAnimate is the user's wish and
// outlives files without frames; AnimationPlaying tells whether the timer really runs.
void TZVViewerForm::StartAnimation() {
  AnimationTimer->SetEnabled(false);
  if (!HasImage() || fFacts.FrameCount < 2 || !fAnimate) return;
  const TIOParams& p = View->IO()->Params();
  // An animation: a GIF with several frames, or any file whose frames say how long they show.
  if (p.FileType() != ftGIF && p.GIF_DelayTime() <= 0) return;
  const int32_t delay = p.GIF_DelayTime() > 0 ? p.GIF_DelayTime() * 10 : 100;  // 1/100 s; none: 100 ms
  // A delay of 5 hundredths gives 50 ms. A delay of 1 would give 10 ms and is raised to 20, and
  // very long ones end at one minute.
  AnimationTimer->SetInterval(std::clamp(delay, 20, 60000));
  AnimationTimer->SetEnabled(true);
}

void TZVViewerForm::AnimationTick() {
  if (!HasImage() || fFacts.FrameCount < 2) {
    AnimationTimer->SetEnabled(false);
    return;
  }
  // After the last frame the animation starts over: with 4 frames, index 3 is followed by 0.
  const int32_t next = fFacts.FrameIndex + 1 < fFacts.FrameCount ? fFacts.FrameIndex + 1 : 0;
  // An unreadable frame stops the animation, otherwise the same failing load would be repeated at
  // every tick.
  if (!ShowPage(next, false)) {
    AnimationTimer->SetEnabled(false);
    return;
  }
  StartAnimation();  // the frame's own delay
}

void TZVViewerForm::SetAnimationPlaying(bool v) {
  fAnimate = v;
  if (v) {
    StartAnimation();
  } else {
    AnimationTimer->SetEnabled(false);
  }
  UpdateMenuState();
}

bool TZVViewerForm::AnimationPlaying() const { return AnimationTimer->Enabled(); }

void TZVViewerForm::Reload() {
  if (fFiles.Empty()) return;
  if (fLookAhead) fLookAhead->Take(fFiles.Current());  // a stale copy must not come back
  LoadCurrent();
}

// Returns the window to its empty state. LoadCurrent calls this when the list has no current file,
// so it must not call LoadCurrent itself.
void TZVViewerForm::CloseImage() {
  SetSlideshow(false);
  fFiles.Clear();
  fFacts = TZVImageFacts{};
  BlankView();
  fMessage = kZVEmptyStateText;
  // An empty wish list, so that no neighbours of the closed file are asked for any more.
  if (fLookAhead) fLookAhead->Want({});
  AfterImageShown();
}

// Puts a single pixel in place of the picture, so the view still has a bitmap to work with.
// fPrevious is reset as well: without that, LoadCurrent could pass this pixel to the look-ahead as
// the content of the last file.
void TZVViewerForm::BlankView() {
  fPrevious = TShownFile{};
  fTurnable = false;
  TZVBitmap* b = View->ZVBitmap();
  b->RemoveAlphaChannel();
  b->Allocate(1, 1, zv24RGB, 0.0);
  View->ImageChange(0);
  View->Update();
}

// Needs fFacts.Path to be set already, since both the message on screen and the report name the
// file. The path stays in fFacts, which keeps the name in the title and lets DrawMessage recognise
// an error.
void TZVViewerForm::ShowFailure(const std::string& reason) {
  fFacts.Loaded = false;
  fFacts.Error = reason;
  fMessage = ZVErrorMessage(ZVNameOf(fFacts.Path), reason);
  Report("cannot open \u201c" + fFacts.Path + "\u201d: " + reason);
  BlankView();
}

// Shows the list's current file, whatever was shown before. Either the look-ahead has it decoded
// and the pixels are swapped in, or the view's controller reads it now. Both ways meet at the
// fPrevious reset below, and success or failure then fills fFacts. fNotice is cleared at the
// start, so callers that want to report something must set it after this returns.
void TZVViewerForm::LoadCurrent() {
  fLastFromLookAhead = false;
  fNotice.clear();
  const std::string path = fFiles.Current();
  if (path.empty()) {
    CloseImage();
    return;
  }
  fFacts = TZVImageFacts{};
  fFacts.Path = path;
  ZVFillFileFacts(fFacts);
  // Taken before the file is read, so that a change made during or after the read can still be
  // noticed by WatchTick.
  fShownStamp = ZVFileStampOf(path);

  bool ok = false;
  TZVCodecStatus status;
  std::unique_ptr<TZVDecodedImage> giveBack;
  std::unique_ptr<TZVDecodedImage> ready = fLookAhead ? fLookAhead->Take(path) : nullptr;
  if (ready != nullptr && ready->Ok) {
    // The image shown until now goes back to the look-ahead as it came from its file (when it
    // was not turned or flipped since), so that stepping back is instant too.
    auto previous = std::make_unique<TZVDecodedImage>();
    // The old picture is kept only if it still is what its file gives. The last condition covers a
    // reload: the pixels of the same path are the outdated ones and must not return to the
    // look-ahead.
    const bool keepPrevious = fPrevious.Unchanged && !fPrevious.Path.empty() && fPrevious.Path != path;
    if (keepPrevious) {
      previous->Path = fPrevious.Path;
      previous->Stamp = fPrevious.Stamp;
      previous->Ok = true;
      previous->Status = fPrevious.Status;
      // Copied before AssignParams below replaces the view's parameters with those of the new
      // file.
      previous->Params.Assign(View->IO()->Params());
    }
    View->IO()->AssignParams(ready->Params);
    // A swap instead of a copy: the view gets the new pixels and ready->Image the old ones. The
    // second swap then moves the old ones on into previous->Image, so no pixel data is duplicated.
    ZVExchangePixels(*View->ZVBitmap(), ready->Image);
    if (keepPrevious) {
      ZVExchangePixels(previous->Image, ready->Image);
      giveBack = std::move(previous);
    }
    View->IOViewSetUpdateReason(zvurIO);
    View->Update();
    View->ImageChange(0);
    ok = true;
    status = ready->Status;
    fLastFromLookAhead = true;
  } else {
    // The controller keeps the image index of the last "file::n" load: a new file starts at
    // its first page.
    View->IO()->Params().SetImageIndex(0);
    ok = View->IO()->LoadFromFileAuto(path);
    status = View->IO()->LastStatus();
  }
  // Cleared before the outcome is looked at, so a failed load leaves no claim that the view holds
  // a file's picture.
  fPrevious = TShownFile{};
  if (!ok) {
    ShowFailure(ZVLoadFailureReason(path, status));
  } else {
    fPrevious = TShownFile{path, fShownStamp, status, true};
    // The turns recorded so far belonged to the old picture; the new one matches its file, so the
    // record starts from none.
    fTurn = TZVTurn{};
    fTurnable = true;
    fFacts.Loaded = true;
    fFacts.Warning = status.WarningText();
    ZVFillImageFacts(fFacts, *View->ZVBitmap(), View->IO()->Params());
    fMessage.clear();
    if (!fFacts.Warning.empty()) Report(path + ": " + fFacts.Warning);
    fSettings.AddRecent(path);
    UpdateRecentMenu();
  }
  // Each file starts fitted to the window, even if the one before was zoomed by hand.
  fFitMode = true;
  View->SetAutoStretch(fSettings.EnlargeSmall);
  View->SetAutoShrink(true);
  View->Update();
  // The first frame is drawn the fast way; the good filter follows when the view is still.
  UpdateMovingFilter();
  View->StartDelayedRepaint();
  AfterImageShown();
  // After the look-ahead was told which files are wanted now (the one just left among them).
  if (giveBack != nullptr) fLookAhead->Put(std::move(giveBack));
}

// The common end of showing a picture, a failure or the empty window. fFacts, fMessage and the
// list position must be final by now, as everything here is derived from them. StartAnimation
// comes first and also stops the timer of the file before.
void TZVViewerForm::AfterImageShown() {
  StartAnimation();
  UpdateTitle();
  UpdateLineSteps();
  UpdateStatus();
  UpdateInfoPanel();
  UpdateMenuState();
  ScheduleLookAhead();
  View->Invalidate();
}

void TZVViewerForm::ScheduleLookAhead() {
  if (!fLookAhead) return;
  std::vector<std::string> want;
  // Asks for the next file, the previous one and the one after the next. Neighbour gives a
  // negative index where there is none, so fewer than three may be requested, and an empty wish
  // list is passed on too.
  for (int32_t d : {1, -1, 2}) {
    const int32_t i = fFiles.Neighbour(d);
    if (i >= 0) want.push_back(fFiles.At(i));
  }
  fLookAhead->Want(want);
}

// ---- Texts --------------------------------------------------------------------------------------

void TZVViewerForm::UpdateTitle() {
  const std::string name = fFacts.Path.empty() ? std::string() : ZVNameOf(fFacts.Path);
  SetCaption(ZVViewerTitle(name, fFiles.Index(), fFiles.Count()));
}

std::string TZVViewerForm::StatusText() const {
  std::vector<std::string> f = ZVStatusFields(fFacts, View->Zoom(), fFiles.Index(), fFiles.Count());
  // The notice goes last, after the regular fields. It stays through zooming and scrolling until
  // another notice replaces it or LoadCurrent clears it.
  if (!fNotice.empty()) f.push_back(fNotice);
  return ZVStatusText(f);
}

void TZVViewerForm::UpdateStatus() {
  if (StatusBar != nullptr) StatusBar->SetText(StatusText());
}

void TZVViewerForm::UpdateInfoPanel() {
  if (InfoPanel == nullptr) return;
  InfoPanel->SetLines(ZVInfoLines(fFacts));
}

void TZVViewerForm::UpdateRecentMenu() {
  while (RecentMenu->Count() > 0) {
    TMenuItem* m = RecentMenu->Items(0);
    RecentMenu->Remove(m);
    delete m;
  }
  for (const std::string& r : fSettings.RecentFiles) {
    TMenuItem* m = Item(this, RecentMenu, ZVNameOf(r).c_str());
    m->SetHint(r);
    m->OnClick = [this, r](TObject*) { OpenPath(r); };
  }
  RecentMenu->SetEnabled(!fSettings.RecentFiles.empty());
}

// Derives all enabled and checked states from the current data instead of tracking changes, so it
// can be called after any action and as often as needed. It must not run before BuildMenu has
// created the items.
void TZVViewerForm::UpdateMenuState() {
  const bool img = HasImage();
  for (TMenuItem* m : {SaveAsItem, CopyItem, RotateRightItem, RotateLeftItem, Rotate180Item, FlipHItem, FlipVItem})
    m->SetEnabled(img);
  SaveRotatedItem->SetEnabled(CanSaveRotatedLossless());
  TrashItem->SetEnabled(!fFiles.Empty());
  UndoTrashItem->SetEnabled(!fTrashed.empty());
  CloseItem->SetEnabled(!fFiles.Empty());
  NextItem->SetEnabled(fFiles.Neighbour(1) >= 0);
  PreviousItem->SetEnabled(fFiles.Neighbour(-1) >= 0);
  FirstItem->SetEnabled(fFiles.Count() > 1);
  LastItem->SetEnabled(fFiles.Count() > 1);
  NextPageItem->SetEnabled(img && fFacts.FrameIndex + 1 < fFacts.FrameCount);
  PreviousPageItem->SetEnabled(img && fFacts.FrameIndex > 0);
  EnlargeItem->SetChecked(fSettings.EnlargeSmall);
  FullScreenItem->SetChecked(FullScreen());
  SlideshowItem->SetChecked(SlideshowRunning());
  AnimationItem->SetChecked(fAnimate);
  InfoPanelItem->SetChecked(fSettings.InfoPanel);
  StatusBarItem->SetChecked(fSettings.StatusBar);
  for (Integer i = 0; i < BackgroundMenu->Count(); ++i) BackgroundMenu->Items(i)->SetChecked(i == fSettings.Background);
  for (Integer i = 0; i < IntervalMenu->Count(); ++i)
    IntervalMenu->Items(i)->SetChecked(IntervalMenu->Items(i)->Tag() == fSettings.SlideshowInterval);
}

void TZVViewerForm::DrawMessage(TCanvas& c) {
  if (fMessage.empty()) return;
  const Integer w = View->ClientWidth(), h = View->ClientHeight();
  c.Font().SetName("Sans");
  c.Font().SetHeight(-15);
  // An error needs a path, a failed load and a reason. The hint of the empty window and the "No
  // images" message have no path and get the neutral grey.
  const bool error = !fFacts.Path.empty() && !fFacts.Loaded && !fFacts.Error.empty();
  // In full screen the surroundings are black whatever background was chosen, so the text colour
  // has to follow that.
  const bool dark = IsDarkColor(FullScreen() ? clBlack : fBackgroundColor);
  c.Font().SetColor(error ? (dark ? RGBColor(255, 170, 120) : RGBColor(170, 40, 0))
                          : (dark ? RGBColor(200, 200, 200) : RGBColor(70, 70, 70)));
  c.Brush().SetStyle(bsClear);
  const TPoint e = c.TextExtent(fMessage);
  // Centred, but never closer than 8 pixels to the left or top edge: text 200 wide in a view of
  // 800 starts at 300, text 900 wide would start at -50 and is moved to 8, so its beginning stays
  // readable.
  c.TextOut(std::max<Integer>(8, (w - e.X) / 2), std::max<Integer>(8, (h - e.Y) / 2), fMessage);
}

// ---- Zoom and pan -------------------------------------------------------------------------------

void TZVViewerForm::ZoomAtPoint(double zoom, Integer x, Integer y) {
  if (!HasImage()) return;
  const double fit = View->GetIdealZoom(true, true, zvfmBoth);
  // A very large picture may need less than kMinZoom to fit the window. The lower limit then drops
  // to that fit zoom, so the picture can still be zoomed out to where it fits.
  const double lo = std::min(kMinZoom, fit > 0 ? fit : kMinZoom);
  zoom = std::clamp(zoom, lo, kMaxZoom);
  const double k0 = View->Zoom() / 100.0;
  if (zoom == View->Zoom() || k0 <= 0) return;
  // The image point under (x, y): content column 0 is drawn at OffsetX - ViewX.
  const double u = (x - View->OffsetX() + View->ViewX()) / k0;
  const double v = (y - View->OffsetY() + View->ViewY()) / k0;
  fFitMode = false;
  View->SetZoom(zoom);
  // The zoom and the offsets are read again after SetZoom, so the new origin is based on what the
  // view really uses. With offsets of 0, ViewX 100 and x 50, going from 100 % to 200 % gives u =
  // 150 and nx = 300 - 50 = 250, and column 150 is again drawn at 50.
  const double k1 = View->Zoom() / 100.0;
  const double nx = std::nearbyint(u * k1 - x + View->OffsetX());
  const double ny = std::nearbyint(v * k1 - y + View->OffsetY());
  // Converting a double outside the range of Integer is undefined in C++; limiting it to a
  // thousand million first keeps the cast valid.
  auto sat = [](double d) { return static_cast<Integer>(std::clamp(d, -1e9, 1e9)); };
  View->SetViewXY(sat(nx), sat(ny));
  UpdateStatus();
}

void TZVViewerForm::ViewMouseWheel(TShiftState, Integer delta, TPoint mousePos, bool& handled) {
  // Marked as handled even without a picture or movement, so the wheel has no second effect
  // elsewhere.
  handled = true;
  if (!HasImage() || delta == 0) return;
  const TPoint p = View->ScreenToClient(mousePos);
  // Wheel away from the user (a positive delta) zooms in, as image viewers do.
  const double factor = std::pow(kZoomStep, delta / 120.0);
  ZoomAtPoint(View->Zoom() * factor, p.X, p.Y);
}

namespace {
// The next zoom in the direction of `in` by the step factor, stopping at 100 % on the way.
double StepZoom(double z, bool in, double step) {
  const double next = in ? z * step : z / step;
  // With a step of 1.25, zooming in from 90 would reach 112.5 and stops at 100; zooming out from
  // 110 would reach 88 and stops there too. Starting at exactly 100 neither case applies, so the
  // next step moves on.
  if ((in && z < 100 && next > 100) || (!in && z > 100 && next < 100)) return 100;
  return next;
}
}  // namespace

void TZVViewerForm::ZoomIn() {
  ZoomAtPoint(StepZoom(View->Zoom(), true, kZoomStep), View->ViewportWidth() / 2, View->ViewportHeight() / 2);
}

void TZVViewerForm::ZoomOut() {
  ZoomAtPoint(StepZoom(View->Zoom(), false, kZoomStep), View->ViewportWidth() / 2, View->ViewportHeight() / 2);
}

// Returns to fit mode after manual zooming. Also works without a picture, where it only sets the
// view's options and refreshes the status.
void TZVViewerForm::ZoomFit() {
  fFitMode = true;
  View->SetAutoStretch(fSettings.EnlargeSmall);
  View->SetAutoShrink(false);  // a change of the value clears the suspension of the automatic fit
  View->SetAutoShrink(true);
  View->Update();
  UpdateStatus();
}

void TZVViewerForm::Zoom100() {
  if (!HasImage()) return;
  // Cleared here as well as in ZoomAtPoint, because that returns early when the zoom is already
  // 100. A picture that happens to fit at 100 % would otherwise stay in fit mode and change size
  // with the next refit.
  fFitMode = false;
  ZoomAtPoint(100, View->ViewportWidth() / 2, View->ViewportHeight() / 2);
}

void TZVViewerForm::SetEnlargeSmall(bool v) {
  fSettings.EnlargeSmall = v;
  View->SetAutoStretch(v);
  // A zoom chosen by hand is left alone; the option then shows its effect at the next fit.
  if (fFitMode) ZoomFit();
  UpdateMenuState();
}

void TZVViewerForm::Pan(Integer dx, Integer dy) {
  // Added in 64 bits, since the sum of two Integer values may not fit in one. The limits of 2^30
  // bring the result back into range before the cast.
  View->SetViewXY(static_cast<Integer>(std::clamp<int64_t>(int64_t{View->ViewX()} + dx, -(1 << 30), 1 << 30)),
                  static_cast<Integer>(std::clamp<int64_t>(int64_t{View->ViewY()} + dy, -(1 << 30), 1 << 30)));
}

void TZVViewerForm::UpdateMovingFilter() {
  // The frames drawn while the view moves are filtered the fast way when that stays cheap: a box
  // mean reads every source pixel in view, so above kFastFilterPixels they are point sampled
  // (the sharp repaint follows either way).
  const double k = View->Zoom() / 100.0;
  const TZVBitmap* b = View->ZVBitmap();
  if (k <= 0 || b == nullptr) return;
  // Counts the source pixels in view, at most the whole bitmap. In a viewport of 1200 x 800, a
  // 6000 x 4000 picture at 20 % has all 24 million of them in view; at 200 % only 600 x 400, or
  // 240000, remain.
  const double w = std::min<double>(b->Width(), View->ViewportWidth() / k);
  const double h = std::min<double>(b->Height(), View->ViewportHeight() / k);
  View->SetMovingZoomFilter(w * h <= kFastFilterPixels ? rfFastLinear : rfNone);
}

void TZVViewerForm::UpdateLineSteps() {
  // A scroll-bar arrow moves a line: a twentieth of the view (at least 16 screen pixels),
  // written in bitmap pixels as the view counts its line step.
  const double k = std::max(1.0, std::trunc(View->Zoom() / 100.0));
  auto step = [&](Integer viewport) {
    const double px = std::max(16, viewport / 20);
    // A viewport of 800 gives 40 screen pixels, which at 300 % is ceil(40 / 3) = 14 bitmap pixels.
    // Below 100 % the divisor stays 1, so the step is 40 there. The result is at least 1, so an
    // arrow always has a step.
    return static_cast<Integer>(std::max(1.0, std::ceil(px / k)));
  };
  View->HScrollBarParams().SetLineStep(step(View->ViewportWidth()));
  View->VScrollBarParams().SetLineStep(step(View->ViewportHeight()));
}

// ---- Keys -------------------------------------------------------------------------------------

void TZVViewerForm::KeyDown(Word& key, TShiftState shift) {
  TForm::KeyDown(key, shift);
  if (key == 0) return;
  const bool plain = !shift.Contains(ssCtrl) && !shift.Contains(ssAlt);
  Integer mx = 0, my = 0;
  View->GetMaxViewXY(mx, my);
  const Integer stepX = std::max(16, View->ViewportWidth() / 10), stepY = std::max(16, View->ViewportHeight() / 10);
  const bool fast = shift.Contains(ssShift);
  switch (key) {
    case VK_RIGHT:
    case VK_LEFT:
      if (!plain) return;
      // The left and right arrows pan only if the picture is wider than the view; otherwise they
      // step through the files. Shift moves a whole viewport instead of a tenth.
      if (mx > 0) {
        Pan((key == VK_RIGHT ? 1 : -1) * (fast ? View->ViewportWidth() : stepX), 0);
      } else if (key == VK_RIGHT) {
        Next();
      } else {
        Previous();
      }
      key = 0;
      return;
    case VK_UP:
    case VK_DOWN:
      if (!plain) return;
      // Nothing to scroll means nothing happens, but the key is still used up; up and down do not
      // change the file.
      if (my > 0) Pan(0, (key == VK_DOWN ? 1 : -1) * (fast ? View->ViewportHeight() : stepY));
      key = 0;
      return;
    case VK_SPACE:
      if (!plain) return;
      fast ? Previous() : Next();
      key = 0;
      return;
    case VK_BACK:
      if (!plain) return;
      Previous();
      key = 0;
      return;
    case VK_OEM_PLUS:
    case VK_ADD:
      if (!plain) return;
      ZoomIn();
      key = 0;
      return;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
      if (!plain) return;
      ZoomOut();
      key = 0;
      return;
    case '0':
    case VK_NUMPAD0:
      if (!plain) return;
      ZoomFit();
      key = 0;
      return;
    case VK_NUMPAD1:
      if (!plain) return;
      Zoom100();
      key = 0;
      return;
    case VK_ESCAPE:
      // Escape undoes one thing at a time: it leaves full screen first, and a running slideshow
      // stops only at the next press. With neither active the key is passed on.
      if (FullScreen()) {
        SetViewerFullScreen(false);
      } else if (SlideshowRunning()) {
        SetSlideshow(false);
      } else {
        return;
      }
      key = 0;
      return;
    default: return;
  }
}

// ---- Window -------------------------------------------------------------------------------------

void TZVViewerForm::SetViewerFullScreen(bool v) {
  if (v == FullScreen()) return;
  if (v) {
    // Must come before SetFullScreen, because RememberGeometry does nothing in full screen. The
    // values stored here are the ones saved if the window is closed while still in full screen.
    RememberGeometry();
    fInfoBeforeFullScreen = InfoPanel->Visible();
    fStatusBeforeFullScreen = StatusBar->Visible();
    InfoPanel->Hide();
    StatusBar->Hide();
    View->SetBackgroundOuter(clBlack);
    SetFullScreen(true);
  } else {
    SetFullScreen(false);
    InfoPanel->SetVisible(fInfoBeforeFullScreen);
    StatusBar->SetVisible(fStatusBeforeFullScreen);
    View->SetBackgroundOuter(fBackgroundColor);
  }
  // The room for the picture has changed with the panels and the window, so a fitted picture is
  // fitted anew; a manual zoom is kept.
  if (fFitMode) ZoomFit();
  UpdateMenuState();
  View->Invalidate();
}

void TZVViewerForm::SetInfoPanelVisible(bool v) {
  fSettings.InfoPanel = v;
  if (!FullScreen()) InfoPanel->SetVisible(v);
  UpdateInfoPanel();
  UpdateMenuState();
}

void TZVViewerForm::SetStatusBarVisible(bool v) {
  fSettings.StatusBar = v;
  if (!FullScreen()) StatusBar->SetVisible(v);
  UpdateMenuState();
}

void TZVViewerForm::SetBackgroundKind(TZVViewerBackground b) {
  fSettings.Background = b;
  fBackgroundColor = BackgroundColorOf(b);
  // In full screen the surroundings stay black. The new colour waits in fBackgroundColor and is
  // applied when full screen ends.
  if (!FullScreen()) View->SetBackgroundOuter(fBackgroundColor);
  UpdateMenuState();
  View->Invalidate();
}

void TZVViewerForm::SetSlideshow(bool on) {
  // Seconds become milliseconds. The range is enforced here too, since a value read from the
  // settings file has not passed through SetSlideshowInterval; a 0 there becomes one second.
  SlideshowTimer->SetInterval(std::clamp(fSettings.SlideshowInterval, 1, 3600) * 1000);
  // With fewer than two files there is nothing to step to, so the request is dropped and the menu
  // item stays unchecked.
  SlideshowTimer->SetEnabled(on && fFiles.Count() > 1);
  UpdateMenuState();
}

bool TZVViewerForm::SlideshowRunning() const { return SlideshowTimer->Enabled(); }

void TZVViewerForm::SetSlideshowInterval(int32_t seconds) {
  fSettings.SlideshowInterval = std::clamp(seconds, 1, 3600);
  if (SlideshowRunning()) SetSlideshow(true);  // restarts the wait with the new interval
  UpdateMenuState();
}

void TZVViewerForm::SlideshowTick() {
  if (fFiles.Count() < 2) {
    SetSlideshow(false);
    return;
  }
  // Starts over at the first file after the last one, unlike Next, which passes the index on
  // without wrapping.
  ShowIndex(fFiles.Index() + 1 < fFiles.Count() ? fFiles.Index() + 1 : 0);
}

void TZVViewerForm::WatchTick() {
  if (fFiles.Empty() || fFacts.Path.empty()) return;
  const TZVFileStamp now = ZVFileStampOf(fFacts.Path);
  // A negative size gives no usable stamp to compare, so the picture on screen stays. A file that
  // is still being written can differ again at a later tick and is then loaded once more.
  if (now.Size < 0 || now == fShownStamp) return;
  fShownStamp = now;
  Reload();
}

void TZVViewerForm::RememberGeometry() {
  if (FullScreen()) return;
  fSettings.Left = Left();
  fSettings.Top = Top();
  // The client size is stored with the window position, matching the constructor, which applies
  // SetClientSize first and then moves the window.
  fSettings.Width = ClientWidth();
  fSettings.Height = ClientHeight();
}

void TZVViewerForm::SaveSettings() {
  RememberGeometry();
  if (!fOptions.SettingsPath.empty()) fSettings.Save(fOptions.SettingsPath);
}

// ---- Image --------------------------------------------------------------------------------------

void TZVViewerForm::Transform(TZVOrientationOp op) {
  if (!HasImage()) return;
  // If the transformation is refused the picture is unchanged, so none of the records below may be
  // updated.
  if (!ZVTransformImage(*View->ZVBitmap(), op)) return;
  fPrevious.Unchanged = false;  // no longer the file's picture
  // Collects the turns in order, so that SaveRotatedLossless can apply their sum to the file in
  // one go. The menu is updated after this because turns that cancel out disable Save Rotated
  // again.
  fTurn.Then(op);
  UpdateMenuState();
  fFacts.Width = View->ZVBitmap()->Width();
  fFacts.Height = View->ZVBitmap()->Height();
  View->ImageChange(1);
  if (fFitMode) {
    ZoomFit();
  } else {
    View->Update();
  }
  UpdateStatus();
  UpdateInfoPanel();
}

bool TZVViewerForm::CopyToClipboard() {
  if (!HasImage()) return false;
  TZVBitmap* img = View->ZVBitmap();
  TBitmap tb;
  const bool alpha = img->HasAlphaChannel();
  const TZVPixelFormat f = img->PixelFormat();
  // These formats are handed to CopyToTBitmap directly. The others are converted to 24 bits in a
  // temporary copy, so that the picture on screen keeps its own pixel format.
  if (f == zv24RGB || f == zv32RGB || f == zv8p || f == zv8g || f == zv1g) {
    img->CopyToTBitmap(tb, alpha);
  } else {
    TZVBitmap copy;
    copy.Assign(img);
    copy.SetPixelFormat(zv24RGB);
    copy.CopyToTBitmap(tb, alpha);
  }
  const bool ok = Application().Backend().SetClipboardImage(tb);
  fNotice = ok ? "copied" : "no clipboard";
  UpdateStatus();
  return ok;
}

bool TZVViewerForm::MoveCurrentToTrash() {
  if (fFiles.Empty()) return false;
  // Stopped before anything else, so that the timer cannot move on to another file around the
  // removal. It stays off even if the move fails.
  SetSlideshow(false);
  const std::string path = fFiles.Current();
  TZVTrashEntry entry;
  std::string error;
  if (!ZVMoveToTrash(path, entry, error, fOptions.TrashDir)) {
    fNotice = "not moved to the trash: " + error;
    Report("cannot move \u201c" + path + "\u201d to the trash: " + error);
    UpdateStatus();
    return false;
  }
  fTrashed.push_back(entry);
  // The index has to be read before RemoveCurrent changes the list. fTrashed and fTrashedIndex are
  // parallel stacks: whatever is pushed to or popped from one must be matched in the other.
  fTrashedIndex.push_back(fFiles.Index());
  if (fLookAhead) fLookAhead->Take(path);
  fFiles.RemoveCurrent();
  if (fFiles.Empty()) {
    CloseImage();
  } else {
    LoadCurrent();
  }
  // Set only now because LoadCurrent clears the notice.
  fNotice = "moved \u201c" + ZVNameOf(path) + "\u201d to the trash (Ctrl+Z undoes)";
  UpdateStatus();
  UpdateMenuState();
  return true;
}

bool TZVViewerForm::UndoTrash() {
  if (fTrashed.empty()) return false;
  const TZVTrashEntry entry = fTrashed.back();
  const int32_t index = fTrashedIndex.back();
  std::string error;
  // Works backwards from the latest move. Both stacks are popped only after success, so a refused
  // restore, for instance because the old name is in use again, can be tried again later.
  if (!ZVRestoreFromTrash(entry, error)) {
    fNotice = "cannot put back \u201c" + ZVNameOf(entry.OriginalPath) + "\u201d: " + error;
    UpdateStatus();
    return false;
  }
  fTrashed.pop_back();
  fTrashedIndex.pop_back();
  fFiles.Insert(index, entry.OriginalPath);
  LoadCurrent();
  return true;
}

bool TZVViewerForm::SaveImageAs(const std::string& fileName) {
  if (!HasImage() || fileName.empty()) return false;
  std::string name = fileName;
  // A name such as "scan" becomes "scan.bmp". The extension alone decides the format, so it must
  // be there before the type is looked up.
  if (ExtractFileExt(name).empty()) name += ".bmp";
  const TIOFileType type = FileTypeFromFileName(name);
  const TZVFileFormatInfo* info = FormatInfoByType(type);
  // Checked before the controller is asked to save, so an unknown or read-only format ends here
  // with its own message.
  if (info == nullptr || !info->CanWrite()) {
    fNotice = "cannot save: no writer for \u201c" + ExtractFileExt(name) + "\u201d";
    Report(fNotice);
    UpdateStatus();
    return false;
  }
  const bool ok = View->IO()->SaveToFile(name, type);
  if (ok) {
    fNotice = "saved \u201c" + ZVNameOf(name) + "\u201d";
  } else {
    const TZVCodecStatus st = View->IO()->LastStatus();
    fNotice = "cannot save \u201c" + ZVNameOf(name) + "\u201d: " + (st.Failed() ? st.ErrorText() : std::string("write error"));
    Report(fNotice);
  }
  UpdateStatus();
  return ok;
}

// Needs a JPEG showing the picture its file opens with, and turns that do not cancel out. A
// quarter turn right followed by one left leaves nothing to save.
bool TZVViewerForm::CanSaveRotatedLossless() const {
  return HasImage() && fTurnable && !fTurn.Identity() && View->IO()->Params().FileType() == ftJPEG;
}

bool TZVViewerForm::SaveRotatedLossless() {
  if (!CanSaveRotatedLossless()) {
    fNotice = HasImage() && View->IO()->Params().FileType() != ftJPEG ? "lossless rotation is for JPEG files"
                                                                      : "nothing turned to save";
    UpdateStatus();
    return false;
  }
  const std::string path = fFacts.Path;
  // The orientation tag as it is in the file (the shown picture was already turned by it).
  int32_t exifOrientation = 1;
  {
    TZVBitmap probe;
    TZelvaroIO io(&probe);
    if (io.ParamsFromFile(path, ftJPEG)) exifOrientation = io.Params().EXIF_Orientation();
  }
  std::string reason;
  if (!ZVSaveJpegTurned(path, fTurn, exifOrientation, reason)) {
    fNotice = "not saved: " + reason;
    Report("cannot save \u201c" + path + "\u201d rotated: " + reason);
    UpdateStatus();
    return false;
  }
  if (fLookAhead) fLookAhead->Take(path);  // an old copy must not come back
  // Shows the file as it was written and resets fTurn, so a second save cannot apply the same
  // turns again. The notice follows afterwards, since loading clears it.
  LoadCurrent();
  fNotice = "saved \u201c" + ZVNameOf(path) + "\u201d rotated (lossless)";
  UpdateStatus();
  return true;
}

void TZVViewerForm::ShowKeyboardHelp() { Application().Backend().ShowInformation("Keyboard Shortcuts", kZVKeyboardHelp); }

void TZVViewerForm::ShowAbout() {
  Application().Backend().ShowInformation("About Zelvaro",
                                          "Zelvaro \u2014 an image viewer on an imaging library of its own.");
}

void TZVViewerForm::OpenDialogClick() {
  // With a file open, even one that failed to load, the dialog starts in its folder; otherwise the
  // dialog's own state is left as it is.
  if (!fFacts.Path.empty()) {
    OpenDialog->SetInitialDir(ZVFolderOf(fFacts.Path));
    OpenDialog->SetFileName(fFacts.Path);
  }
  if (!OpenDialog->Execute()) return;
  OpenPath(OpenDialog->FileName());
}

void TZVViewerForm::SaveAsClick() {
  if (!HasImage()) return;
  const std::filesystem::path p(fFacts.Path);
  SaveDialog->SetFilter(ZVBuildFilter(zvsfImagesOnly, -1, std::string(), true));
  SaveDialog->SetInitialDir(ZVFolderOf(fFacts.Path));
  // For /pics/photo.jpg the suggestion is "/pics/photo copy.bmp". The added word keeps it
  // different from the original even when that is a .bmp itself.
  SaveDialog->SetFileName((p.parent_path() / (p.stem().string() + " copy.bmp")).string());
  SaveDialog->SetDefaultExt("bmp");
  if (!SaveDialog->Execute()) return;
  SaveImageAs(SaveDialog->FileName());
}

}  // namespace zelvaro

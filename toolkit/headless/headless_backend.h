// The headless backend: no display, a manual clock, a message pump run by the test, input
// injected through the layer's dispatch path and forms rendered into bitmaps.
//
//   auto& hb = THeadlessBackend::Install();     // fresh application state for this test
//   auto* form = TForm::Create<MyForm>(nullptr);
//   form->Show();
//   hb.KeyDown(VK_RIGHT);                        // to the focused control of the active form
//   hb.Advance(210);                             // fires due timers, pumps in between
//   hb.Pump();                                   // posted messages and paints until idle
//   TBitmap shot = hb.RenderForm(form);          // pixels of the whole client area
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/tbitmap.h"
#include "toolkit/backend.h"

namespace zelvaro {

class TForm;
class TOpenDialog;
class TScrollBar;
class TComboBox;
class TCheckBox;
class TMenuItem;

class THeadlessBackend;

// The fake system open dialog a test drives from THeadlessBackend::OpenDialogScript.
class THeadlessOpenDialog {
 public:
  THeadlessOpenDialog(THeadlessBackend& backend, TOpenDialog& dialog) : backend_(backend), dialog_(dialog) {}
  TOpenDialog& Dialog() { return dialog_; }
  // Selects one or several files (raises the selection-change notification).
  void SelectFile(const std::string& path);
  void SelectFiles(const std::vector<std::string>& paths);
  // Enters a folder (folder-change notification).
  void ChangeFolder(const std::string& folder);
  // Chooses filter entry `index` (1-based; type-change notification).
  void ChangeType(Integer index);
  // Presses OK with the current selection: true when the dialog accepted and closed.
  bool PressOK();
  void PressCancel();
  bool Closed() const { return closed_; }
  bool Accepted() const { return accepted_; }
  // The 1-based filter entry shown.
  Integer TypeIndex() const { return typeIndex_; }

 private:
  friend class THeadlessBackend;
  THeadlessBackend& backend_;
  TOpenDialog& dialog_;
  std::vector<std::string> selection_;
  Integer typeIndex_ = 1;
  bool closed_ = false;
  bool accepted_ = false;
};

class THeadlessBackend : public TZVBackend {
 public:
  // Installs a fresh headless backend into Application(): frees the forms the application
  // owns, resets the queue, focus, capture, key state and exception count, restores the
  // default system info and text renderer. Returns the new backend.
  static THeadlessBackend& Install();

  // --- clock ---
  uint64_t Now() const { return now_; }
  // Lets `ms` pass on an idle application: every timer fires at each of its due times, in
  // time order; posted messages and paints are handled after each tick.
  void Advance(int64_t ms);
  // Lets `ms` pass while the GUI thread is busy: nothing runs. The next Pump fires every
  // overdue timer once (no backlog) and schedules it one interval from then.
  void AdvanceBusy(int64_t ms);

  // --- pump ---
  // ProcessMessages until nothing is pending or `maxRounds` passes were made; returns the
  // number of passes that did something.
  Integer Pump(Integer maxRounds = 100);

  // --- input (to the active form, or the given top-level window) ---
  void KeyDown(Word key, TShiftState shift = {}, bool repeat = false);
  void KeyUp(Word key, TShiftState shift = {});
  // Key down, the character (for printable keys) and key up.
  void PressKey(Word key, TShiftState shift = {});
  void Char(char32_t ch);
  // Mouse input in client coordinates of a top-level window (form or dialog area).
  void MouseDown(TWinControl* top, TMouseButton button, Integer x, Integer y, TShiftState shift = {});
  void MouseUp(TWinControl* top, TMouseButton button, Integer x, Integer y, TShiftState shift = {});
  void MouseMove(TWinControl* top, Integer x, Integer y, TShiftState shift = {});
  void Click(TWinControl* top, Integer x, Integer y, TShiftState shift = {});
  void DoubleClick(TWinControl* top, Integer x, Integer y, TShiftState shift = {});
  // A wheel turn (120 per notch, positive = away from the user) at a client point.
  void MouseWheel(TWinControl* top, Integer delta, Integer x, Integer y, TShiftState shift = {});
  // The same, addressed by a control's client coordinates.
  void ClickControl(TControl* c, Integer x, Integer y, TShiftState shift = {});
  void MouseDownOn(TControl* c, TMouseButton button, Integer x, Integer y, TShiftState shift = {});
  void MouseUpOn(TControl* c, TMouseButton button, Integer x, Integer y, TShiftState shift = {});
  void MouseMoveOn(TControl* c, Integer x, Integer y, TShiftState shift = {});
  void MouseWheelOn(TControl* c, Integer delta, Integer x, Integer y, TShiftState shift = {});
  // Files dropped from outside at a client point (of a top-level window / of a control).
  bool DropFiles(TWinControl* top, Integer x, Integer y, const std::vector<std::string>& files);
  bool DropFilesOn(TControl* c, Integer x, Integer y, const std::vector<std::string>& files);
  // The user works a scroll-bar control / a window's own scroll bar / a native widget.
  void ScrollBarAction(TScrollBar* bar, TScrollCode code, Integer pos = 0);
  // Drags the thumb to `pos` (scTrack, then scPosition and scEndScroll).
  void DragScrollBar(TScrollBar* bar, Integer pos);
  void WindowScroll(TWinControl* c, TScrollBarKind kind, Word code, Integer pos = 0);
  void ClickButton(TControl* buttonOrCheckBox);
  void SelectComboItem(TComboBox* combo, Integer index);
  void ClickMenuItem(TMenuItem* item);
  // The window system resizes a form's client area / the user closes a form.
  void ResizeForm(TForm* form, Integer clientWidth, Integer clientHeight);
  bool CloseForm(TForm* form);

  // --- painting ---
  // Paints everything pending now (also done by Pump).
  void PaintPending();
  bool HasPendingPaint() const;
  // Repaints the whole client area of a top-level window and returns it (24 bits per pixel).
  TBitmap RenderForm(TWinControl* top);
  // The last painted picture of a top-level window (what the screen would show).
  const TBitmap* Surface(TWinControl* top) const;
  // Paints `control` counted so far (incremented for every Paint call).
  Integer PaintCount(const TControl* control) const;

  // --- dialogs and reports ---
  // Runs when a TOpenDialog executes; without a script the dialog is cancelled.
  std::function<void(THeadlessOpenDialog&)> OpenDialogScript;
  // Runs when a form is shown modally; it should set the form's ModalResult (else mrCancel).
  std::function<void(TForm&)> ModalScript;
  // Runs when a popup menu is shown (the test may click one of its items).
  std::function<void(TPopupMenu&, TPoint)> PopupScript;
  // Messages the default exception handler reported.
  const std::vector<std::string>& Errors() const { return errors_; }
  // The screen cursor, else the cursor of the control under the mouse.
  TCursor CurrentCursor() const;
  Integer TimerCount() const;
  bool TimerScheduled(const TTimer* t) const;
  bool LoopRunning() const { return loopDepth_ > 0; }

  // --- TZVBackend ---
  void CreateWindow(TControl* control) override;
  void DestroyWindow(TControl* control) override;
  void ControlChanged(TControl* control, TZVChanges what) override;
  void Invalidate(TControl* control, const TRect* rect) override;
  void UpdateWindow(TControl* control) override;
  void MenuChanged(TMenu* menu) override;
  void MenuItemChanged(TMenuItem* item) override;
  void FormMenuChanged(TForm* form) override;
  void PopupMenu(TPopupMenu* menu, TPoint screenPos) override;
  void TimerChanged(TTimer* timer) override;
  void TimerDestroyed(TTimer* timer) override;
  void WakeUp() override {}
  uint64_t NowMs() override { return now_; }
  void RunLoop() override;
  void QuitLoop() override { quit_ = true; }
  void ProcessEvents() override;
  void RunModalLoop(TForm* form, const std::function<bool()>& keepRunning) override;
  void ScreenCursorChanged(TCursor cursor) override { (void)cursor; }
  void ShowError(const std::string& message) override { errors_.push_back(message); }
  bool ExecuteOpenDialog(TOpenDialog& dialog) override;
  bool SetClipboardImage(const TBitmap& image) override {
    clipboard_ = image;
    ++clipboardCount_;
    return true;
  }
  void ShowInformation(const std::string& title, const std::string& text) override {
    information_.push_back(title + "\n" + text);
  }
  // The picture last put on the clipboard and how many times one was.
  const TBitmap& ClipboardImage() const { return clipboard_; }
  Integer ClipboardCount() const { return clipboardCount_; }
  // The information windows shown ("title\ntext" each).
  const std::vector<std::string>& Information() const { return information_; }

 private:
  struct TTimerEntry {
    uint64_t due = 0;
    uint64_t order = 0;  // registration order, for ties
  };
  struct TDirty {
    bool any = false;
    TRect rect;  // client coordinates
  };
  bool FireDueTimers(bool onceEach);
  void PaintTopLevel(TWinControl* top, const TRect* onlyRect);
  void PaintTree(TControl* c, TBitmap& surface, TPoint clientOriginInSurface, const TRect& clipInSurface,
                 const TRect& dirtyInSurface, bool forced);
  TWinControl* InputTop() const;
  TPoint ToTop(TControl* c, Integer x, Integer y, TWinControl*& top) const;

  uint64_t now_ = 0;
  uint64_t timerOrder_ = 0;
  std::map<const TTimer*, TTimerEntry> timers_;
  std::unordered_map<const TControl*, TDirty> dirty_;
  std::unordered_map<const TWinControl*, TBitmap> surfaces_;
  std::unordered_map<const TControl*, Integer> paintCounts_;
  std::vector<std::string> errors_;
  std::vector<std::string> information_;
  TBitmap clipboard_;
  Integer clipboardCount_ = 0;
  bool quit_ = false;
  Integer loopDepth_ = 0;
};

}  // namespace zelvaro

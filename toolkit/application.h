// The application object, the message queue, the screen and the keyboard/mouse state.
//
// Everything runs on the GUI thread (the thread that first used Application()) except
// PostMessage, which any thread may call.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/classes.h"
#include "toolkit/controls.h"

namespace zelvaro {

class TForm;
class TTimer;
class TScrollBar;
class TMenuItem;
class TComboBox;

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Prepares the application (records the GUI thread; installs the headless backend when no
  // other was installed).
  void Initialize();

  // The backend in use; a headless one is installed on first use when none was set.
  TZVBackend& Backend();
  bool HasBackend() const { return backend_ != nullptr; }
  // Replaces the backend. Install it before any window exists.
  void SetBackend(std::unique_ptr<TZVBackend> backend);

  // Creates a form owned by the application: constructs it, builds its designed layout (the
  // constructor), ends its loading state and raises OnCreate. The first form becomes the main
  // form.
  template <class T, class... Args>
  T* CreateForm(Args&&... args) {
    T* form = new T(this, std::forward<Args>(args)...);
    FormCreated(form);
    return form;
  }
  TForm* MainForm() const { return mainForm_; }
  bool ShowMainForm() const { return showMainForm_; }
  void SetShowMainForm(bool v) { showMainForm_ = v; }
  bool MainFormOnTaskbar() const { return mainFormOnTaskbar_; }
  void SetMainFormOnTaskbar(bool v) { mainFormOnTaskbar_ = v; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& v) { title_ = v; }

  // Shows the main form and runs the message loop until Terminate (or the main form closes).
  void Run();
  // Handles everything pending (posted messages, timers that are due, paints) and returns.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Frees every form the application owns (call before the backend goes away).
  void DestroyForms();

  // The exception handler. Every event handler, timer tick, posted message and paint the layer
  // runs is wrapped: an exception is routed here and the loop goes on. Without OnException
  // the message is reported (stderr and the backend's error display).
  TExceptionEvent OnException;
  // Call inside a catch block.
  void HandleException(TObject* sender);
  void ShowException(const std::exception& e);
  Integer ExceptionCount() const { return exceptionCount_; }
  const std::string& LastExceptionMessage() const { return lastException_; }

  // Runs `f`, routing an exception to HandleException.
  template <class F>
  void Guard(TObject* sender, F&& f) {
    try {
      f();
    } catch (...) {
      HandleException(sender);
    }
  }

  bool IsGuiThread() const { return std::this_thread::get_id() == guiThread_; }
  // Milliseconds of the backend clock.
  uint64_t TickCount() { return Backend().NowMs(); }

  // --- message queue ---
  // Thread-safe, non-blocking. False when the handle is not (or no longer) a window.
  bool PostMessage(HWND window, Cardinal msg, WPARAM wParam, LPARAM lParam);
  // Delivers the messages queued when the call starts, in order; messages for windows destroyed
  // in the meantime are dropped. Returns the number delivered.
  Integer ProcessPostedMessages();
  bool HasPostedMessages();
  TWinControl* FindControl(HWND window);

  // --- backend entry points: the one dispatch path for real and injected input ---
  // Coordinates are client coordinates of the top-level window `top` (a form or dialog area).
  // The key functions return true when the layer consumed the key.
  bool DispatchKeyDown(TWinControl* top, Word key, TShiftState shift, bool repeat);
  bool DispatchKeyUp(TWinControl* top, Word key, TShiftState shift);
  bool DispatchChar(TWinControl* top, char32_t ch);
  void DispatchMouseDown(TWinControl* top, TMouseButton button, TShiftState shift, Integer x, Integer y);
  void DispatchMouseUp(TWinControl* top, TMouseButton button, TShiftState shift, Integer x, Integer y);
  void DispatchMouseMove(TWinControl* top, TShiftState shift, Integer x, Integer y);
  // A wheel turn of `delta` (120 per notch, positive = away from the user). Zero is dropped.
  void DispatchMouseWheel(TWinControl* top, Integer delta, TShiftState shift, Integer x, Integer y);
  void DispatchMouseLeaveWindow(TWinControl* top);
  // Files dropped at a client point of a top-level window: raised on the control there or the
  // nearest parent that has OnDropFiles. False when no control took them.
  bool DispatchDropFiles(TWinControl* top, Integer x, Integer y, const std::vector<std::string>& files);
  // A paint of `control` into `target` (canvas origin `origin`, client clip `clip`).
  void DispatchPaint(TControl* control, TBitmap& target, TPoint origin, const TRect& clip);
  void DispatchTimer(TTimer* timer);
  // The user worked one of a window's own scroll bars (WM_HSCROLL / WM_VSCROLL).
  void DispatchWindowScroll(TWinControl* control, TScrollBarKind kind, Word code, Integer pos);
  // The user worked a scroll-bar control.
  void DispatchScrollBar(TScrollBar* bar, TScrollCode code, Integer pos);
  // The user clicked a button or check box (native widgets).
  void DispatchControlClick(TControl* control);
  void DispatchComboSelect(TComboBox* combo, Integer index);
  void DispatchMenuClick(TMenuItem* item);
  // The window system resized a form's client area.
  void DispatchFormResize(TForm* form, Integer clientWidth, Integer clientHeight);
  void DispatchFormMoved(TForm* form, Integer left, Integer top);
  // The user asked to close a form (title bar). Returns true when it closed or hid.
  bool DispatchFormClose(TForm* form);
  // The window system moved the focus to `control` (null: to no control of ours).
  void DispatchFocus(TWinControl* control);
  void DispatchActivate(TForm* form);

  // --- state the dispatch keeps ---
  TControl* CaptureControl() const { return capture_; }
  void SetCaptureControl(TControl* c);
  TControl* HoverControl() const { return hover_; }
  TWinControl* FocusedControl() const { return focused_; }
  void SetFocusedControl(TWinControl* c);
  TForm* ActiveForm() const { return activeForm_; }
  bool KeyIsDown(Word vk) const;
  // The keyboard modifiers as last reported by an input event.
  TShiftState KeyboardShiftState() const;
  TPoint CursorPos() const { return cursorPos_; }

  // --- bookkeeping used by the layer ---
  void RegisterWindow(TWinControl* c, HWND h);
  void UnregisterWindow(HWND h);
  void RegisterTimer(TTimer* t);
  void UnregisterTimer(TTimer* t);
  const std::vector<TTimer*>& Timers() const { return timers_; }
  void ControlDestroyed(TControl* c);
  void RegisterForm(TForm* f);
  void FormShown(TForm* f);
  void FormHidden(TForm* f);
  void FormDestroyed(TForm* f);
  const std::vector<TForm*>& Forms() const { return forms_; }
  HWND NewHandle() { return ++lastHandle_; }
  // Resets the per-run state (queue, capture, focus, key state, exception count, Terminated).
  // Used by test backends between tests.
  void ResetState();

 private:
  void FormCreated(TForm* form);
  TControl* HitControl(TWinControl* top, Integer x, Integer y);
  TControl* MouseTarget(TWinControl* top, Integer x, Integer y, TPoint& local);
  void UpdateHover(TControl* target);
  void SetShiftFromEvent(TShiftState shift);
  void SetKey(Word vk, bool down);
  void ReportException(TObject* sender, const std::exception& e);

  struct TPosted {
    HWND window;
    Cardinal msg;
    WPARAM wParam;
    LPARAM lParam;
  };

  std::unique_ptr<TZVBackend> backend_;
  std::atomic<TZVBackend*> wakeTarget_{nullptr};  // backend_ for other threads
  std::thread::id guiThread_;
  TForm* mainForm_ = nullptr;
  bool showMainForm_ = true;
  bool mainFormOnTaskbar_ = false;
  std::string title_;
  std::atomic<bool> terminated_{false};
  Integer exceptionCount_ = 0;
  std::string lastException_;
  bool reporting_ = false;

  std::mutex queueMutex_;
  std::deque<TPosted> queue_;
  std::unordered_map<HWND, TWinControl*> windows_;  // guarded by queueMutex_
  HWND lastHandle_ = 0;

  std::vector<TTimer*> timers_;
  std::vector<TForm*> forms_;
  TControl* capture_ = nullptr;
  TControl* hover_ = nullptr;
  TWinControl* focused_ = nullptr;
  TForm* activeForm_ = nullptr;
  std::array<bool, 256> keys_{};
  TPoint cursorPos_;
  // Double-click detection.
  TControl* lastDownControl_ = nullptr;
  TMouseButton lastDownButton_ = mbLeft;
  uint64_t lastDownTime_ = 0;
  TPoint lastDownPos_;
  bool lastDownWasDouble_ = false;
};

// The process's application object.
TApplication& Application();

// Posts a message to a window (any thread). False when the handle is not a live window.
bool PostMessage(HWND window, Cardinal msg, WPARAM wParam, LPARAM lParam);
// Sends a message to a window at once (GUI thread only); 0 for unknown windows.
LRESULT SendMessage(HWND window, Cardinal msg, WPARAM wParam, LPARAM lParam);
// Key state as the input so far left it: the high bit (result < 0) set while the key is down.
// VK_LBUTTON, VK_RBUTTON and VK_MBUTTON report the mouse buttons.
int16_t GetKeyState(Word vk);
// Shift state from the current key state.
TShiftState KeyboardStateToShiftState();

// The screen: size, the application-wide cursor and registered cursor images.
class TScreen {
 public:
  Integer Width() const;
  Integer Height() const;
  // crDefault lets every control show its own cursor; anything else overrides them all.
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor c);
  TForm* ActiveForm() const;
  Integer FormCount() const;
  TForm* Forms(Integer i) const;
  // Custom cursor images (ids > 0): a 32-bit bitmap (alpha in the fourth byte) and hot spot.
  struct TCursorImage {
    TBitmap Image;
    Integer HotX = 0, HotY = 0;
  };
  void SetCursorImage(TCursor id, const TBitmap& image32, Integer hotX, Integer hotY);
  const TCursorImage* CursorImage(TCursor id) const;

 private:
  TCursor cursor_ = crDefault;
  std::unordered_map<TCursor, TCursorImage> images_;
};
TScreen& Screen();

// The mouse as the input so far left it.
class TMouse {
 public:
  TPoint CursorPos() const { return Application().CursorPos(); }
  bool IsButtonDown(TMouseButton b) const;
  // The primary (left) button.
  bool PrimaryButtonDown() const { return IsButtonDown(mbLeft); }
  TControl* Capture() const { return Application().CaptureControl(); }
};
TMouse& Mouse();

}  // namespace zelvaro

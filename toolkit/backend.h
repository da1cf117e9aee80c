// The interface between the layer and a display backend.
//
// The layer owns every piece of state and calls these hooks when something visible changes.
// A backend shows the state and feeds input back only through TApplication's dispatch entry
// points (toolkit/application.h), the same path the headless backend's injected input takes.
// All hooks run on the GUI thread except WakeUp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/tbitmap.h"
#include "toolkit/controls.h"

namespace zelvaro {

class TForm;
class TMenu;
class TMenuItem;
class TTimer;
class TOpenDialog;
class TPopupMenu;

class TZVBackend {
 public:
  virtual ~TZVBackend() = default;

  // Windows. CreateWindow runs for a parent before its children; the control's state is
  // complete when it runs. DestroyWindow runs for children before their parent.
  virtual void CreateWindow(TControl* control) = 0;
  virtual void DestroyWindow(TControl* control) = 0;
  virtual void ControlChanged(TControl* control, TZVChanges what) = 0;
  // Marks a client rectangle of a control for repainting; `rect` null = everything.
  virtual void Invalidate(TControl* control, const TRect* rect) = 0;
  // Paints what is marked for repainting now.
  virtual void UpdateWindow(TControl* control) = 0;

  // Menus: a form's menu was attached/detached or the menu's structure changed; or one item's
  // caption, shortcut, enabled, visible or checked state changed.
  virtual void MenuChanged(TMenu* menu) = 0;
  virtual void MenuItemChanged(TMenuItem* item) = 0;
  virtual void FormMenuChanged(TForm* form) = 0;
  // Shows a popup menu at a screen point (modal until an item is chosen or the menu closes).
  virtual void PopupMenu(TPopupMenu* menu, TPoint screenPos) { (void)menu; (void)screenPos; }

  // Timers: (re)start when the timer is active, else stop; TimerDestroyed when freed.
  virtual void TimerChanged(TTimer* timer) = 0;
  virtual void TimerDestroyed(TTimer* timer) = 0;

  // Called from any thread after a message was posted.
  virtual void WakeUp() = 0;
  // Milliseconds of the backend's clock (headless: the manual clock).
  virtual uint64_t NowMs() = 0;

  // Message loop: RunLoop returns when QuitLoop is called (or, headless, when idle).
  virtual void RunLoop() = 0;
  virtual void QuitLoop() = 0;
  // Handles what is pending (input, timers, posted messages, paints) without waiting.
  virtual void ProcessEvents() = 0;
  // Runs a nested loop for a modal form while `keepRunning` returns true.
  virtual void RunModalLoop(TForm* form, const std::function<bool()>& keepRunning) = 0;

  // The screen cursor (crDefault = per-control cursors) changed.
  virtual void ScreenCursorChanged(TCursor cursor) = 0;
  // Reports an error to the user (the application's default exception handler).
  virtual void ShowError(const std::string& message) = 0;

  // Runs the system open-file dialog modally (see TOpenDialog); true on OK.
  virtual bool ExecuteOpenDialog(TOpenDialog& dialog) = 0;

  // Puts a picture (24 or 32 bits per pixel; 32: the fourth byte is alpha) on the system
  // clipboard. False when there is no clipboard.
  virtual bool SetClipboardImage(const TBitmap& image) {
    (void)image;
    return false;
  }
  // Shows a text to read in a window of its own that does not block the caller.
  virtual void ShowInformation(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }
};

}  // namespace zelvaro

// The Qt 6 Widgets backend: real windows for forms and controls, a QMenuBar built from the
// form's main menu, QScrollBar for scroll bars, QTimer driving the layer's timers, posted
// messages delivered through the Qt event loop, paint events calling the control's Paint on a
// canvas over a TBitmap that is blitted as a QImage, and Qt input translated to the layer's
// key codes, shift states and buttons. No exception crosses into Qt's event loop.
//
//   int main(int argc, char** argv) {
//     InstallQtBackend(argc, argv);
//     Application().CreateForm<TForm1>();
//     Application().Run();
//     ShutdownQtBackend();
//   }
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/tbitmap.h"
#include "toolkit/backend.h"

class QAction;
class QCursor;
class QEvent;
class QDropEvent;
class QFont;
class QKeyEvent;
class QMenuBar;
class QObject;
class QRect;
class QScrollBar;
class QTimer;
class QWidget;

namespace zelvaro {

class TQtBackend;

// Creates the QApplication when none exists, installs a fresh Qt backend into Application()
// (freeing the forms the application owns) and fills SystemInfo() from the screen, the style
// and the palette.
TQtBackend& InstallQtBackend(int& argc, char** argv);
// Frees the application's forms, removes the Qt backend and deletes the QApplication that
// InstallQtBackend created.
void ShutdownQtBackend();

// Translations used by the backend (exposed for tests).
Word QtKeyToVirtualKey(int qtKey, bool keypad);
TShiftState QtModifiersToShiftState(int modifiers);
QFont ToQFont(const TFont& font);
QCursor ToQCursor(TCursor cursor);

class TQtBackend : public TZVBackend {
 public:
  TQtBackend();
  ~TQtBackend() override;

  // The widget shown for a control (a form: its top-level window), or null.
  QWidget* WidgetOf(const TControl* control) const;
  // The widget a control paints on and its children sit in (a form: the central widget).
  QWidget* ClientWidgetOf(const TControl* control) const;
  QMenuBar* MenuBarOf(const TForm* form) const;
  QAction* ActionOf(const TMenuItem* item) const;
  QTimer* TimerOf(const TTimer* timer) const;
  // The control a widget shows (walking up to the nearest peer), or null.
  TControl* ControlOf(const QObject* widget) const;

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
  void WakeUp() override;
  uint64_t NowMs() override;
  void RunLoop() override;
  void QuitLoop() override;
  void ProcessEvents() override;
  void RunModalLoop(TForm* form, const std::function<bool()>& keepRunning) override;
  void ScreenCursorChanged(TCursor cursor) override;
  void ShowError(const std::string& message) override;
  bool ExecuteOpenDialog(TOpenDialog& dialog) override;
  bool SetClipboardImage(const TBitmap& image) override;
  void ShowInformation(const std::string& title, const std::string& text) override;

  // --- used by the backend's widgets ---
  struct TPeer {
    TControl* control = nullptr;
    QWidget* widget = nullptr;  // outermost
    QWidget* client = nullptr;  // paints / holds children
    QScrollBar* hbar = nullptr;  // own window scroll bars (custom controls)
    QScrollBar* vbar = nullptr;
    TBitmap buffer;              // paint buffer, 32 bits per pixel
    bool syncing = false;        // the backend itself is changing the widget
  };
  TPeer* PeerOf(const TControl* control);
  // Paints `control` for a paint event of its client widget.
  void Paint(TPeer& peer, const QRect& rect);
  // Input from a widget of a top-level window, in the widget's coordinates.
  void MouseEvent(QWidget* w, QEvent* e);
  // Local files dropped on a widget of ours.
  void DropEvent(QWidget* w, QDropEvent* e);
  bool KeyEvent(QObject* receiver, QKeyEvent* e);
  void DeliverPosted();
  void FocusIn(QObject* widget);
  void LayoutWindowScrollBars(TPeer& peer);
  void ClientResized(TPeer& peer);

 private:
  void ApplyAll(TPeer& peer, TZVChanges what);
  void ApplyGeometry(TPeer& peer);
  void BuildMenu(TForm* form);
  void ClearMenuActions(TForm* form);
  QWidget* ParentWidgetFor(TControl* control);

  std::unordered_map<const TControl*, std::unique_ptr<TPeer>> peers_;
  std::unordered_map<const QObject*, TControl*> widgets_;
  std::unordered_map<const TTimer*, QTimer*> timers_;
  std::unordered_map<const TMenuItem*, QAction*> actions_;
  std::unordered_map<const TForm*, std::vector<const TMenuItem*>> formItems_;
  QObject* dispatcher_ = nullptr;
  QObject* filter_ = nullptr;
  std::atomic<bool> wakePending_{false};
  bool overrideCursor_ = false;
  std::set<const TForm*> resizePending_;
  int loopDepth_ = 0;
};

}  // namespace zelvaro

/*
 * Holds the application-wide objects and carries input from a top-level window to its controls.
 * The dispatch functions take an event in that window's coordinates, update the shared key,
 * cursor, capture, hover and focus state, pick a target control and pass it a message through
 * WndProc. Messages posted from other threads wait in a queue that shares one mutex with the
 * handle-to-window map, and ProcessPostedMessages delivers them. Controls and forms must report
 * their destruction, since the shared state keeps plain pointers to them.
 */
#include "toolkit/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/system_info.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/headless/headless_backend.h"
#include "toolkit/menus.h"
#include "toolkit/stdctrls.h"

namespace zelvaro {

TApplication& Application() {
  // Never destroyed: forms and backends may outlive other static objects at exit.
  static TApplication* app = new TApplication();
  return *app;
}

TScreen& Screen() {
  // Not deleted here, so the reference stays usable while static objects are destroyed at exit.
  static TScreen* s = new TScreen();
  return *s;
}

TMouse& Mouse() {
  static TMouse m;
  return m;
}

// The constructing thread counts as the GUI thread until Initialize or ResetState records the
// calling one.
TApplication::TApplication() : TComponent(nullptr), guiThread_(std::this_thread::get_id()) {}

TApplication::~TApplication() {
  MarkDestroying();
  DestroyComponents();
}

// Creates the headless backend at once if none is set, so a different backend is best passed to
// SetBackend before this call.
void TApplication::Initialize() {
  guiThread_ = std::this_thread::get_id();
  (void)Backend();
}

// Builds the headless backend on first use, also after SetBackend was given null. Code that must
// not create one as a side effect, such as Terminate and ShowException, tests backend_ directly
// instead.
TZVBackend& TApplication::Backend() {
  if (!backend_) {
    backend_ = std::make_unique<THeadlessBackend>();
    wakeTarget_.store(backend_.get());
  }
  return *backend_;
}

void TApplication::SetBackend(std::unique_ptr<TZVBackend> backend) {
  {
    // No worker may be waking the old backend while it goes.
    std::lock_guard<std::mutex> lock(queueMutex_);
    wakeTarget_.store(backend.get());
  }
  // The old backend is destroyed here, outside the lock. PostMessage calls WakeUp while holding
  // queueMutex_, so after the block above no worker can still be inside the old object.
  backend_ = std::move(backend);
  // Timers registered earlier are unknown to the new backend, so each one is announced again.
  if (backend_)
    for (TTimer* t : timers_) backend_->TimerChanged(t);
}

// The first form passed in becomes the main form and gets its window handle right away.
// AfterConstruction runs before that, so code in it still sees no main form when this is the first
// one.
void TApplication::FormCreated(TForm* form) {
  form->AfterConstruction();
  if (mainForm_ == nullptr) {
    mainForm_ = form;
    form->HandleNeeded();
  }
}

void TApplication::Run() {
  if (mainForm_ != nullptr && showMainForm_ && !terminated_) Guard(mainForm_, [&] { mainForm_->Show(); });
  // Showing the main form can run code that calls Terminate, so the flag is tested again before
  // the loop starts.
  if (terminated_) return;
  Backend().RunLoop();
}

void TApplication::ProcessMessages() { Backend().ProcessEvents(); }

void TApplication::Terminate() {
  terminated_ = true;
  if (backend_) backend_->QuitLoop();
}

void TApplication::DestroyForms() {
  DestroyComponents();
  mainForm_ = nullptr;
}

// Clears input, focus, message and exception state directly, so no exit, leave or deactivate
// handlers run. Registered forms, windows, timers and the backend stay as they are.
void TApplication::ResetState() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
  }
  capture_ = hover_ = nullptr;
  focused_ = nullptr;
  activeForm_ = nullptr;
  keys_ = {};
  cursorPos_ = {};
  exceptionCount_ = 0;
  lastException_.clear();
  OnException = nullptr;
  terminated_ = false;
  // A null control is enough to rule out a double click on the next press, whatever button and
  // position are still stored.
  lastDownControl_ = nullptr;
  lastDownTime_ = 0;
  lastDownWasDouble_ = false;
  showMainForm_ = true;
  guiThread_ = std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------
// Exceptions

void TApplication::HandleException(TObject* sender) {
  // Works only while an exception is being handled, that is, from inside a catch block; otherwise
  // the pointer is null and nothing is counted. Rethrowing is the way to get the typed object
  // back.
  std::exception_ptr p = std::current_exception();
  if (!p) return;
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    ReportException(sender, e);
  } catch (...) {
    // Wrapped so that OnException receives a std::exception for foreign types too.
    std::runtime_error unknown("Unknown exception");
    ReportException(sender, unknown);
  }
}

void TApplication::ReportException(TObject* sender, const std::exception& e) {
  ++exceptionCount_;
  lastException_ = e.what();
  // A report that arrives while another is being handled goes to stderr only. Without this, a
  // handler that keeps failing would recurse. The counter and the last message are updated in both
  // cases.
  if (reporting_) {
    std::fprintf(stderr, "Zelvaro: %s\n", e.what());
    return;
  }
  reporting_ = true;
  // Nothing thrown by the handler leaves this block, so reporting_ is reset below and later
  // exceptions reach the handler again.
  try {
    if (OnException) {
      OnException(sender, e);
    } else {
      ShowException(e);
    }
  } catch (const std::exception& inner) {
    std::fprintf(stderr, "Zelvaro: exception in the exception handler: %s\n", inner.what());
  } catch (...) {
    std::fprintf(stderr, "Zelvaro: exception in the exception handler\n");
  }
  reporting_ = false;
}

void TApplication::ShowException(const std::exception& e) {
  std::fprintf(stderr, "Zelvaro: %s\n", e.what());
  if (backend_) backend_->ShowError(e.what());
}

// ---------------------------------------------------------------------------------------------
// Message queue

bool TApplication::PostMessage(HWND window, Cardinal msg, WPARAM wParam, LPARAM lParam) {
  // May be called from worker threads. It returns false and queues nothing for handle 0 or a
  // window that is not registered.
  if (window == 0) return false;
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (windows_.find(window) == windows_.end()) return false;
  queue_.push_back(TPosted{window, msg, wParam, lParam});
  // Called with the mutex held so that SetBackend cannot free the backend meanwhile. WakeUp must
  // therefore not call back into anything that locks queueMutex_, as the mutex is not recursive.
  if (TZVBackend* b = wakeTarget_.load()) b->WakeUp();
  return true;
}

Integer TApplication::ProcessPostedMessages() {
  // The queue length is taken once, so handlers that keep posting cannot hold the loop here. With
  // 3 messages queued and a fourth posted by the first handler, 3 are delivered and the fourth
  // waits for the next call.
  size_t n;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    n = queue_.size();
  }
  Integer delivered = 0;
  for (size_t i = 0; i < n; ++i) {
    TPosted p{};
    TWinControl* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // A handler may have destroyed a window, and UnregisterWindow then removes its messages, so
      // fewer than n may be left.
      if (queue_.empty()) break;
      p = queue_.front();
      queue_.pop_front();
      auto it = windows_.find(p.window);
      if (it != windows_.end()) target = it->second;
    }
    // The lock is released by now, which lets the handler post messages or destroy windows. A
    // message without a window is dropped and not counted.
    if (target == nullptr) continue;
    TMessage m{p.msg, p.wParam, p.lParam, 0};
    Guard(target, [&] { target->WndProc(m); });
    ++delivered;
  }
  return delivered;
}

bool TApplication::HasPostedMessages() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return !queue_.empty();
}

// Null means the handle is no longer registered. DispatchMouseUp relies on this to learn whether a
// window survived its handler.
TWinControl* TApplication::FindControl(HWND window) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second;
}

void TApplication::RegisterWindow(TWinControl* c, HWND h) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  windows_[h] = c;
}

void TApplication::UnregisterWindow(HWND h) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  windows_.erase(h);
  // Removed under the same lock as the map entry, so a window that later gets the same handle
  // value cannot receive messages meant for this one.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [h](const TPosted& p) { return p.window == h; }),
               queue_.end());
}

bool PostMessage(HWND window, Cardinal msg, WPARAM wParam, LPARAM lParam) {
  return Application().PostMessage(window, msg, wParam, lParam);
}

// Delivers at once, bypassing the queue. An unknown handle gives 0, which a caller cannot tell
// from a handler's result of 0.
LRESULT SendMessage(HWND window, Cardinal msg, WPARAM wParam, LPARAM lParam) {
  TWinControl* c = Application().FindControl(window);
  if (c == nullptr) return 0;
  return c->Perform(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping

void TApplication::RegisterTimer(TTimer* t) { timers_.push_back(t); }

void TApplication::UnregisterTimer(TTimer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

namespace {
// True when `x` is `c` or lies inside it.
bool Within(const TControl* x, const TControl* c) {
  // Walks up the parents. A null x gives false, so callers can pass pointers that may be unset.
  for (; x != nullptr; x = x->Parent())
    if (x == c) return true;
  return false;
}
}  // namespace

// Also drops references to controls nested in c: when a panel goes while an edit inside it has the
// focus, focused_ becomes null. No exit or leave handlers run for them.
void TApplication::ControlDestroyed(TControl* c) {
  if (Within(capture_, c)) capture_ = nullptr;
  if (Within(hover_, c)) hover_ = nullptr;
  if (Within(lastDownControl_, c)) lastDownControl_ = nullptr;
  if (Within(focused_, c)) focused_ = nullptr;
  for (TForm* f : forms_)
    if (f->ActiveControl() == c) f->SetActiveControl(nullptr);
}

void TApplication::RegisterForm(TForm* f) {
  // A form shown again keeps its first position, and FormHidden depends on this order when it
  // looks for the next form to activate.
  if (std::find(forms_.begin(), forms_.end(), f) == forms_.end()) forms_.push_back(f);
}

void TApplication::FormShown(TForm* f) {
  RegisterForm(f);
  DispatchActivate(f);
}

void TApplication::FormHidden(TForm* f) {
  if (activeForm_ != f) return;
  f->DoActivate(false);
  // Cleared before the search, so DispatchActivate finds no old form and does not deactivate f a
  // second time.
  activeForm_ = nullptr;
  // Activate the last other shown form.
  for (size_t i = forms_.size(); i-- > 0;)
    if (forms_[i] != f && forms_[i]->Visible()) {
      DispatchActivate(forms_[i]);
      break;
    }
}

// Only forgets the pointers. No deactivation is sent and no other form is activated.
void TApplication::FormDestroyed(TForm* f) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), f), forms_.end());
  if (mainForm_ == f) mainForm_ = nullptr;
  if (activeForm_ == f) activeForm_ = nullptr;
}

void TApplication::SetCaptureControl(TControl* c) { capture_ = c; }

void TApplication::SetFocusedControl(TWinControl* c) {
  if (c == focused_) return;
  TWinControl* old = focused_;
  // Set before any handler runs: DoExit already sees the new focus, and a nested call for the same
  // control returns at once.
  focused_ = c;
  if (old != nullptr && !old->Destroying()) {
    Guard(old, [&] { old->DoExit(); });
    old->Changed({chFocus});
  }
  if (c != nullptr) {
    // The form remembers the control so that DispatchActivate can return the focus to it. A form
    // that takes the focus itself is not recorded as its own active control.
    if (auto* f = dynamic_cast<TForm*>(c->TopLevel()); f != nullptr && f != c) f->SetActiveControl(c);
    Guard(c, [&] { c->DoEnter(); });
    c->Changed({chFocus});
  }
}

// The table has a slot per low byte, so 0x110 reads the slot of 0x10. Mouse buttons are kept in it
// too, under their virtual key codes.
bool TApplication::KeyIsDown(Word vk) const { return keys_[vk & 0xFF]; }

TShiftState TApplication::KeyboardShiftState() const {
  TShiftState s;
  if (keys_[VK_SHIFT]) s.Include(ssShift);
  if (keys_[VK_CONTROL]) s.Include(ssCtrl);
  if (keys_[VK_MENU]) s.Include(ssAlt);
  if (keys_[VK_LBUTTON]) s.Include(ssLeft);
  if (keys_[VK_RBUTTON]) s.Include(ssRight);
  if (keys_[VK_MBUTTON]) s.Include(ssMiddle);
  return s;
}

// Overwrites the modifiers from each event, so a Shift released while another program had the
// keyboard is corrected by the next one. Mouse buttons are left alone, as SetKey tracks them.
void TApplication::SetShiftFromEvent(TShiftState shift) {
  keys_[VK_SHIFT] = shift.Contains(ssShift);
  keys_[VK_CONTROL] = shift.Contains(ssCtrl);
  keys_[VK_MENU] = shift.Contains(ssAlt);
}

void TApplication::SetKey(Word vk, bool down) { keys_[vk & 0xFF] = down; }

// Sets just the sign bit, so callers test for a negative value. The low toggle bit is not
// reported.
int16_t GetKeyState(Word vk) { return Application().KeyIsDown(vk) ? static_cast<int16_t>(-32768) : 0; }

TShiftState KeyboardStateToShiftState() { return Application().KeyboardShiftState(); }

bool TMouse::IsButtonDown(TMouseButton b) const {
  Word vk = b == mbLeft ? VK_LBUTTON : b == mbRight ? VK_RBUTTON : VK_MBUTTON;
  return Application().KeyIsDown(vk);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

namespace {

// These four tables are indexed by the TMouseButton value, so their entries must stay in the order
// of that enumeration.
constexpr Word kButtonVK[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
constexpr Cardinal kDownMsg[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
constexpr Cardinal kDblMsg[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
constexpr Cardinal kUpMsg[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};

// For these window kinds the key dispatchers report a key as consumed even when the handler leaves
// Result at 0.
bool LayerDrawn(const TControl* c) {
  TZVWindowKind k = c->WindowKind();
  return k == wkCustom || k == wkForm || k == wkDialogArea;
}

// Gives 1 for a first press and 0x40000001 for an auto-repeat.
LPARAM KeyData(bool repeat) { return static_cast<LPARAM>(1 | (repeat ? (1 << 30) : 0)); }

}  // namespace

bool TApplication::DispatchKeyDown(TWinControl* top, Word key, TShiftState shift, bool repeat) {
  if (top == nullptr) return false;
  bool consumed = false;
  try {
    // The key table is updated before any handler runs, so handlers that ask for the key state see
    // this press.
    SetShiftFromEvent(shift);
    SetKey(key, true);
    auto* form = dynamic_cast<TForm*>(top);
    // Menu shortcuts come before the focused control sees the key.
    if (form != nullptr && form->IsShortCut(key, KeyboardPart(shift))) return true;
    // Focus in another top-level window is ignored, and the key then goes to the window itself.
    TWinControl* target = (focused_ != nullptr && focused_->TopLevel() == top) ? focused_ : top;
    Word k = key;
    // The form is skipped here when it is the target, or it would get the same message twice.
    if (form != nullptr && form->KeyPreview() && target != form) {
      TMessage m{WM_KEYDOWN, k, KeyData(repeat), 0};
      form->WndProc(m);
      if (m.Result != 0) return true;
      // The preview handler may have replaced the key in WParam; the target then sees the
      // replacement, or 0 if the form cleared it.
      k = static_cast<Word>(m.WParam);
    }
    TMessage m{WM_KEYDOWN, k, KeyData(repeat), 0};
    bool drawn = LayerDrawn(target);  // (the handler may free the target)
    target->WndProc(m);
    consumed = m.Result != 0 || drawn;
  } catch (...) {
    HandleException(top);
    // A key whose handler threw counts as used.
    consumed = true;
  }
  return consumed;
}

bool TApplication::DispatchKeyUp(TWinControl* top, Word key, TShiftState shift) {
  if (top == nullptr) return false;
  bool consumed = false;
  try {
    SetShiftFromEvent(shift);
    // Marked as up before the handlers run. Unlike a press, a release is not offered to the menu
    // shortcuts.
    SetKey(key, false);
    auto* form = dynamic_cast<TForm*>(top);
    TWinControl* target = (focused_ != nullptr && focused_->TopLevel() == top) ? focused_ : top;
    Word k = key;
    if (form != nullptr && form->KeyPreview() && target != form) {
      TMessage m{WM_KEYUP, k, static_cast<LPARAM>(0xC0000001u), 0};
      form->WndProc(m);
      if (m.Result != 0) return true;
      k = static_cast<Word>(m.WParam);
    }
    TMessage m{WM_KEYUP, k, static_cast<LPARAM>(0xC0000001u), 0};
    bool drawn = LayerDrawn(target);
    target->WndProc(m);
    consumed = m.Result != 0 || drawn;
  } catch (...) {
    HandleException(top);
    consumed = true;
  }
  return consumed;
}

bool TApplication::DispatchChar(TWinControl* top, char32_t ch) {
  // Leaves the key table untouched. As with keys, a previewing form sees the character first and
  // may change it or stop it.
  if (top == nullptr || ch == 0) return false;
  bool consumed = false;
  try {
    auto* form = dynamic_cast<TForm*>(top);
    TWinControl* target = (focused_ != nullptr && focused_->TopLevel() == top) ? focused_ : top;
    char32_t c = ch;
    if (form != nullptr && form->KeyPreview() && target != form) {
      TMessage m{WM_CHAR, c, 1, 0};
      form->WndProc(m);
      if (m.Result != 0) return true;
      c = static_cast<char32_t>(m.WParam);
    }
    TMessage m{WM_CHAR, c, 1, 0};
    bool drawn = LayerDrawn(target);
    target->WndProc(m);
    consumed = m.Result != 0 || drawn;
  } catch (...) {
    HandleException(top);
    consumed = true;
  }
  return consumed;
}

bool TApplication::DispatchDropFiles(TWinControl* top, Integer x, Integer y, const std::vector<std::string>& files) {
  if (top == nullptr || files.empty()) return false;
  bool taken = false;
  Guard(top, [&] {
    cursorPos_ = top->ClientToScreen({x, y});
    TControl* c = HitControl(top, x, y);
    while (c != nullptr && !c->OnDropFiles) c = c->Parent();
    if (c == nullptr) return;
    // Set before the handler runs, so files count as taken even if it throws.
    taken = true;
    c->OnDropFiles(c, files);
  });
  return taken;
}

// Falls back to the window itself when no child is hit, provided the point is in its client area
// and it is enabled. Right and bottom are exclusive: a width of 800 accepts x from 0 to 799.
TControl* TApplication::HitControl(TWinControl* top, Integer x, Integer y) {
  if (TControl* c = top->ControlAtPos({x, y}, false, true)) return c;
  TRect r = top->ClientRect();
  if (x < 0 || y < 0 || x >= r.Right || y >= r.Bottom || !top->Enabled()) return nullptr;
  return top;
}

// A captured control in this window receives the mouse wherever it is, so local may lie outside
// it: with the control at (50, 20), a mouse at (40, 25) gives (-10, 5). Without capture, a point
// on a control's border gives null.
TControl* TApplication::MouseTarget(TWinControl* top, Integer x, Integer y, TPoint& local) {
  if (capture_ != nullptr && capture_->TopLevel() == top) {
    TPoint o = capture_->ClientToAncestor({0, 0}, top);
    local = {x - o.X, y - o.Y};
    return capture_;
  }
  TControl* c = HitControl(top, x, y);
  if (c == nullptr) return nullptr;
  TPoint o = c == top ? TPoint{0, 0} : c->ClientToAncestor({0, 0}, top);
  local = {x - o.X, y - o.Y};
  TRect cr = c->ClientRect();
  if (local.X < 0 || local.Y < 0 || local.X >= cr.Right || local.Y >= cr.Bottom) return nullptr;  // border
  return c;
}

void TApplication::UpdateHover(TControl* target) {
  if (target == hover_) return;
  TControl* old = hover_;
  hover_ = target;
  if (old != nullptr) Guard(old, [&] { old->Perform(CM_MOUSELEAVE, 0, 0); });
  // The leave handler may have moved the hover or destroyed the target, in which case
  // ControlDestroyed cleared hover_. The second test skips the enter message then.
  if (target != nullptr && hover_ == target) Guard(target, [&] { target->Perform(CM_MOUSEENTER, 0, 0); });
}

void TApplication::DispatchMouseDown(TWinControl* top, TMouseButton button, TShiftState shift, Integer x,
                                     Integer y) {
  if (top == nullptr) return;
  Guard(top, [&] {
    SetShiftFromEvent(shift);
    SetKey(kButtonVK[button], true);
    cursorPos_ = top->ClientToScreen({x, y});
    TPoint local;
    TControl* target = MouseTarget(top, x, y, local);
    // While a button holds the capture the hover stays frozen; DispatchMouseUp brings it up to
    // date.
    if (capture_ == nullptr) UpdateHover(HitControl(top, x, y));
    if (target == nullptr) return;
    uint64_t now = TickCount();
    const TZVSystemInfo& si = SystemInfo();
    // A double click needs the same control and button, within the system time and within the drag
    // threshold on each axis. A press right after a double click never counts as one, so four
    // quick presses give down, double, down, double.
    bool dbl = !lastDownWasDouble_ && lastDownControl_ == target && lastDownButton_ == button &&
               now - lastDownTime_ <= static_cast<uint64_t>(std::max(0, si.DoubleClickTimeMs)) &&
               std::abs(x - lastDownPos_.X) <= si.DragThreshold && std::abs(y - lastDownPos_.Y) <= si.DragThreshold;
    lastDownWasDouble_ = dbl;
    lastDownControl_ = target;
    lastDownButton_ = button;
    lastDownTime_ = now;
    lastDownPos_ = {x, y};
    // Set before the message is sent, so the handler can still change or release the capture.
    capture_ = target;
    // The modifiers come from the event and the buttons from the key table, which already includes
    // the one just pressed.
    TShiftState s = KeyboardPart(shift) + KeyboardShiftState();
    TMessage m{dbl ? kDblMsg[button] : kDownMsg[button], ShiftStateToKeys(s), MakeLParam(local.X, local.Y), 0};
    target->WndProc(m);
  });
}

void TApplication::DispatchMouseUp(TWinControl* top, TMouseButton button, TShiftState shift, Integer x, Integer y) {
  if (top == nullptr) return;
  Guard(top, [&] {
    SetShiftFromEvent(shift);
    SetKey(kButtonVK[button], false);
    cursorPos_ = top->ClientToScreen({x, y});
    TPoint local;
    // Resolved before the capture is released, so the control that got the press also gets the
    // release, even with the mouse outside it.
    TControl* target = MouseTarget(top, x, y, local);
    // The capture lasts until the last button is up: with left and right held, releasing left
    // keeps it.
    if (!KeyIsDown(VK_LBUTTON) && !KeyIsDown(VK_RBUTTON) && !KeyIsDown(VK_MBUTTON)) capture_ = nullptr;
    if (target == nullptr) return;
    TShiftState s = KeyboardPart(shift) + KeyboardShiftState();
    TMessage m{kUpMsg[button], ShiftStateToKeys(s), MakeLParam(local.X, local.Y), 0};
    // Read beforehand because top may be gone after the handler. The test below compares pointers
    // without touching the object.
    HWND topHandle = top->HandleAllocated() ? top->Handle() : 0;
    target->WndProc(m);
    // The handler may have freed the window.
    if (topHandle == 0 || FindControl(topHandle) != top) return;
    if (capture_ == nullptr) UpdateHover(HitControl(top, x, y));
  });
}

void TApplication::DispatchMouseMove(TWinControl* top, TShiftState shift, Integer x, Integer y) {
  if (top == nullptr) return;
  Guard(top, [&] {
    SetShiftFromEvent(shift);
    cursorPos_ = top->ClientToScreen({x, y});
    TPoint local;
    TControl* target = MouseTarget(top, x, y, local);
    if (capture_ == nullptr) UpdateHover(HitControl(top, x, y));
    if (target == nullptr) return;
    TShiftState s = KeyboardPart(shift) + KeyboardShiftState();
    TMessage m{WM_MOUSEMOVE, ShiftStateToKeys(s), MakeLParam(local.X, local.Y), 0};
    target->WndProc(m);
  });
}

void TApplication::DispatchMouseLeaveWindow(TWinControl* top) {
  // Ends the hover but not the capture, so a drag goes on outside the window.
  if (hover_ != nullptr && hover_->TopLevel() == top) UpdateHover(nullptr);
}

void TApplication::DispatchMouseWheel(TWinControl* top, Integer delta, TShiftState shift, Integer x, Integer y) {
  if (top == nullptr || delta == 0) return;
  Guard(top, [&] {
    SetShiftFromEvent(shift);
    cursorPos_ = top->ClientToScreen({x, y});
    TPoint local;
    TControl* target = MouseTarget(top, x, y, local);
    // When no control is under the mouse, the wheel goes to the focused control of this window,
    // else to the window.
    if (target == nullptr) target = focused_ != nullptr && focused_->TopLevel() == top ? focused_ : top;
    TShiftState s = KeyboardPart(shift) + KeyboardShiftState();
    // The delta has to fit a signed 16-bit half of WParam, so 40000 is sent as 32767.
    Integer d = std::clamp(delta, -32768, 32767);
    // The position is in screen coordinates, unlike the other mouse messages, which carry the
    // target's local ones.
    TMessage m{WM_MOUSEWHEEL, MakeWParam(static_cast<int32_t>(ShiftStateToKeys(s)), d),
               MakeLParam(cursorPos_.X, cursorPos_.Y), 0};
    target->WndProc(m);
  });
}

void TApplication::DispatchPaint(TControl* control, TBitmap& target, TPoint origin, const TRect& clip) {
  if (control == nullptr || control->Destroying()) return;
  Guard(control, [&] { control->PaintTo(target, origin, clip); });
}

void TApplication::DispatchTimer(TTimer* timer) {
  // Drops a tick that arrives after the timer was switched off.
  if (timer == nullptr || !timer->Active()) return;
  Guard(timer, [&] { timer->Timer(); });
}

void TApplication::DispatchWindowScroll(TWinControl* control, TScrollBarKind kind, Word code, Integer pos) {
  if (control == nullptr) return;
  Guard(control, [&] {
    // The message carries the low 16 bits of the position: 70000 arrives as 4464.
    // DispatchScrollBar passes its position in full.
    TMessage m{kind == sbHorizontal ? WM_HSCROLL : WM_VSCROLL,
               MakeWParam(code, static_cast<int32_t>(static_cast<uint32_t>(pos) & 0xFFFF)), 0, 0};
    control->WndProc(m);
  });
}

void TApplication::DispatchScrollBar(TScrollBar* bar, TScrollCode code, Integer pos) {
  if (bar == nullptr) return;
  Guard(bar, [&] { bar->Scroll(code, pos); });
}

void TApplication::DispatchControlClick(TControl* control) {
  if (control == nullptr || !control->Enabled()) return;
  Guard(control, [&] {
    // Picks the action by the control's actual class; other classes ignore the click.
    if (auto* cb = dynamic_cast<TCheckBox*>(control)) {
      cb->Toggle();
    } else if (auto* b = dynamic_cast<TButton*>(control)) {
      b->Click();
    } else if (auto* sb = dynamic_cast<TSpeedButton*>(control)) {
      sb->Click();
    }
  });
}

void TApplication::DispatchComboSelect(TComboBox* combo, Integer index) {
  if (combo == nullptr) return;
  Guard(combo, [&] { combo->UserSelect(index); });
}

void TApplication::DispatchMenuClick(TMenuItem* item) {
  if (item == nullptr) return;
  Guard(item, [&] { item->Click(); });
}

void TApplication::DispatchFormResize(TForm* form, Integer clientWidth, Integer clientHeight) {
  if (form == nullptr) return;
  Guard(form, [&] { form->ClientResizedByUser(clientWidth, clientHeight); });
}

void TApplication::DispatchFormMoved(TForm* form, Integer left, Integer top) {
  if (form == nullptr) return;
  Guard(form, [&] { form->MovedByUser(left, top); });
}

bool TApplication::DispatchFormClose(TForm* form) {
  if (form == nullptr) return true;
  bool closed = false;
  Guard(form, [&] {
    form->Close();
    // Close may leave the form open, so the outcome is read from its state: a form still visible
    // without a modal result gives false unless the application is terminating.
    closed = terminated_ || !form->Visible() || form->ModalResult() != mrNone;
  });
  return closed;
}

void TApplication::DispatchFocus(TWinControl* control) {
  Guard(control, [&] { SetFocusedControl(control); });
}

void TApplication::DispatchActivate(TForm* form) {
  if (form == activeForm_) return;
  Guard(form, [&] {
    TForm* old = activeForm_;
    // Set before the handlers, so a nested call for the same form returns at once. A null form
    // only deactivates the old one and leaves the focus where it is.
    activeForm_ = form;
    if (old != nullptr) old->DoActivate(false);
    if (form == nullptr) return;
    form->DoActivate(true);
    TWinControl* want = form->ActiveControl();
    if (want != nullptr && want->CanFocus()) {
      // The remembered control wins if it can take the focus. Otherwise the focus moves only when
      // it is outside this form.
      SetFocusedControl(want);
    } else if (focused_ == nullptr || focused_->TopLevel() != form) {
      // As a form does when it gets the focus: its first tab stop that can take it.
      SetFocusedControl(form->FindFirstTabStop());
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Screen

Integer TScreen::Width() const { return SystemInfo().ScreenWidth; }
Integer TScreen::Height() const { return SystemInfo().ScreenHeight; }

void TScreen::SetCursor(TCursor c) {
  if (c == cursor_) return;
  cursor_ = c;
  Application().Backend().ScreenCursorChanged(c);
}

TForm* TScreen::ActiveForm() const { return Application().ActiveForm(); }
Integer TScreen::FormCount() const { return static_cast<Integer>(Application().Forms().size()); }
TForm* TScreen::Forms(Integer i) const {
  const auto& f = Application().Forms();
  // An index out of range gives null instead of failing.
  if (i < 0 || static_cast<size_t>(i) >= f.size()) return nullptr;
  return f[static_cast<size_t>(i)];
}

void TScreen::SetCursorImage(TCursor id, const TBitmap& image32, Integer hotX, Integer hotY) {
  images_[id] = TCursorImage{image32, hotX, hotY};
}

// Null means no image was set for this id. The pointer refers to the stored entry, so a later
// SetCursorImage for the same id changes what it shows.
const TScreen::TCursorImage* TScreen::CursorImage(TCursor id) const {
  auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

}  // namespace zelvaro

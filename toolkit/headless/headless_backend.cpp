/*
 * Runs the toolkit without a display: time is a counter, input is injected by calls, and windows
 * are bitmaps. Input methods hand their events to Application(), and the toolkit reports back
 * through calls such as Invalidate, ControlChanged and TimerChanged, which only record work in
 * dirty_ and timers_. Pump, ProcessEvents and Advance then carry that work out: due timers fire,
 * posted messages run, and PaintTree draws the dirty areas into one surface per top-level window,
 * clearing the marks as it goes. Modal forms, popup menus and open dialogs are answered by script
 * callbacks instead of a user.
 */
#include "toolkit/headless/headless_backend.h"

#include <algorithm>

#include "core/system_info.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/stdctrls.h"

namespace zelvaro {

namespace {

// An empty rectangle is ignored rather than merged, so (0,0,0,0) with (10,10,20,20) gives
// (10,10,20,20) and is not stretched to the origin.
TRect UnionRect(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return Rect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
              std::max(a.Bottom, b.Bottom));
}

TRect Offset(const TRect& r, TPoint p) { return Rect(r.Left + p.X, r.Top + p.Y, r.Right + p.X, r.Bottom + p.Y); }

// The top-level windows that are on screen.
std::vector<TWinControl*> ShowingTops() {
  std::vector<TWinControl*> tops;
  for (TForm* f : Application().Forms())
    if (f->TopLevelShowing()) tops.push_back(f);
  return tops;
}

}  // namespace

// Teardown comes before the new backend exists, so nothing reported while forms are destroyed can
// land in the new instance's maps.
THeadlessBackend& THeadlessBackend::Install() {
  TApplication& app = Application();
  app.DestroyForms();
  app.ResetState();
  SystemInfo() = TZVSystemInfo{};
  SetTextRenderer(nullptr);
  auto backend = std::make_unique<THeadlessBackend>();
  // Taken before the move: moving the unique_ptr hands over ownership but leaves the object in
  // place, so the reference still holds.
  THeadlessBackend& ref = *backend;
  app.SetBackend(std::move(backend));
  if (Screen().Cursor() != crDefault) Screen().SetCursor(crDefault);
  return ref;
}

// ---------------------------------------------------------------------------------------------
// Clock and pump

bool THeadlessBackend::FireDueTimers(bool onceEach) {
  (void)onceEach;
  // Works on a copy because a timer handler may start, stop or destroy timers and so change
  // timers_. A timer started by a handler is not in the copy and waits for a later call.
  std::vector<std::pair<const TTimer*, TTimerEntry>> due;
  for (const auto& [t, e] : timers_)
    if (e.due <= now_) due.emplace_back(t, e);
  // timers_ is ordered by pointer, which says nothing about time, so the firing order is made
  // here: earliest due first, then the lower registration number.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a.second.due != b.second.due ? a.second.due < b.second.due : a.second.order < b.second.order;
  });
  for (const auto& [t, e] : due) {
    // TimerChanged hands out a new order number at every start, so a differing number means the
    // copied entry no longer describes this timer.
    auto it = timers_.find(t);
    if (it == timers_.end() || it->second.order != e.order) continue;  // stopped or restarted meanwhile
    auto* timer = const_cast<TTimer*>(t);
    Application().DispatchTimer(timer);
    // Looked up again because the handler may have removed the timer; its Interval is read only if
    // the same registration is still there.
    it = timers_.find(t);
    if (it != timers_.end() && it->second.order == e.order)
      it->second.due = now_ + static_cast<uint64_t>(std::max(1, timer->Interval()));
  }
  return !due.empty();
}

// Jumps from one due time to the next. With a 100 ms timer started at 0, Advance(210) from 0 fires
// at 100 and 200 and ends at 210, with the next tick due at 300. If no timer falls due, the clock
// moves but no messages or paints are run.
void THeadlessBackend::Advance(int64_t ms) {
  if (ms <= 0) return;
  uint64_t target = now_ + static_cast<uint64_t>(ms);
  // The earliest timer is searched afresh in each round, since the handlers, messages and paints
  // of the last tick may have changed timers_.
  for (;;) {
    const TTimer* next = nullptr;
    TTimerEntry best{};
    for (const auto& [t, e] : timers_) {
      if (e.due > target) continue;
      if (next == nullptr || e.due < best.due || (e.due == best.due && e.order < best.order)) {
        next = t;
        best = e;
      }
    }
    if (next == nullptr) break;
    // A timer left overdue by AdvanceBusy has a due time in the past; max keeps the clock from
    // running backwards to it.
    now_ = std::max(now_, best.due);
    auto* timer = const_cast<TTimer*>(next);
    Application().DispatchTimer(timer);
    auto it = timers_.find(next);
    // The minimum of 1 ms makes each new due time later than now_. With an interval of 0 the same
    // timer would stay due and this loop would not end.
    if (it != timers_.end() && it->second.order == best.order)
      it->second.due = now_ + static_cast<uint64_t>(std::max(1, timer->Interval()));
    Application().ProcessPostedMessages();
    PaintPending();
  }
  now_ = target;
}

// Due times stay untouched, so timers become overdue. A 100 ms timer due at 100 with the clock
// moved to 350 fires once in the next Pump and is then due at 450, not at 200.
void THeadlessBackend::AdvanceBusy(int64_t ms) {
  if (ms > 0) now_ += static_cast<uint64_t>(ms);
}

Integer THeadlessBackend::Pump(Integer maxRounds) {
  Integer rounds = 0;
  for (Integer i = 0; i < maxRounds; ++i) {
    bool did = FireDueTimers(true);
    // The call stands left of the || so that messages are processed even when a timer has already
    // fired in this pass.
    did = Application().ProcessPostedMessages() > 0 || did;
    if (HasPendingPaint()) {
      PaintPending();
      did = true;
    }
    // An idle pass ends the loop and is not counted. Pump does not move the clock itself, so a
    // repeating timer that has just been rescheduled does not keep it busy.
    if (!did) break;
    ++rounds;
  }
  return rounds;
}

// One pass in the same order as Pump, without repeating, so work queued by the painting waits for
// the next call.
void THeadlessBackend::ProcessEvents() {
  FireDueTimers(true);
  Application().ProcessPostedMessages();
  PaintPending();
}

// Returns at the first idle pass instead of waiting, because the clock and the input advance only
// through calls made by the code that is blocked here.
void THeadlessBackend::RunLoop() {
  ++loopDepth_;
  // Cleared on entry so that a QuitLoop made before this call does not end the loop at once.
  quit_ = false;
  while (!quit_ && !Application().Terminated()) {
    if (Pump(1) == 0) break;
  }
  --loopDepth_;
}

// The script runs once, before any pumping, and is expected to settle the form's result. The
// passes after it let messages it posted take effect, stopping when idle or after 1000 passes.
void THeadlessBackend::RunModalLoop(TForm* form, const std::function<bool()>& keepRunning) {
  ++loopDepth_;
  if (ModalScript && form != nullptr) Application().Guard(form, [&] { ModalScript(*form); });
  for (Integer i = 0; i < 1000 && keepRunning(); ++i)
    if (Pump(1) == 0) break;
  // Neither the script nor the pumping ended the modal state, so the form is given mrCancel as its
  // result.
  if (keepRunning() && form != nullptr) form->SetModalResult(mrCancel);
  --loopDepth_;
}

// ---------------------------------------------------------------------------------------------
// Timers

void THeadlessBackend::TimerChanged(TTimer* timer) {
  if (timer->Active()) {
    // Each call for an active timer restarts it: the interval counts from now, and the new order
    // number puts it behind timers with the same due time and tells a firing loop that it was
    // restarted.
    timers_[timer] = TTimerEntry{now_ + static_cast<uint64_t>(timer->Interval()), ++timerOrder_};
  } else {
    timers_.erase(timer);
  }
}

void THeadlessBackend::TimerDestroyed(TTimer* timer) { timers_.erase(timer); }

Integer THeadlessBackend::TimerCount() const { return static_cast<Integer>(timers_.size()); }

bool THeadlessBackend::TimerScheduled(const TTimer* t) const { return timers_.count(t) != 0; }

// ---------------------------------------------------------------------------------------------
// Windows and painting

void THeadlessBackend::CreateWindow(TControl* control) {
  // A new window starts wholly dirty, so its first paint covers the full client area. The entry
  // also lets PaintPending find dialog areas.
  dirty_[control] = TDirty{true, control->ClientRect()};
}

// All maps are keyed by address, so every entry must go: PaintPending and HasPendingPaint
// dereference the keys of dirty_, and a later control at the same address would otherwise inherit
// old counts or pixels.
void THeadlessBackend::DestroyWindow(TControl* control) {
  dirty_.erase(control);
  paintCounts_.erase(control);
  if (auto* w = dynamic_cast<TWinControl*>(control)) surfaces_.erase(w);
  // The place the control covered has to be redrawn by its window. A top-level control is left out
  // because Invalidate would put it straight back into dirty_.
  if (TWinControl* top = control->TopLevel(); top != nullptr && top != control) Invalidate(top, nullptr);
}

void THeadlessBackend::ControlChanged(TControl* control, TZVChanges what) {
  if (what.Contains(chBounds) || what.Contains(chVisible) || what.Contains(chZOrder) ||
      what.Contains(chWindowScrollBars)) {
    // Repaint the whole top-level window (the old place must be covered too).
    if (TWinControl* top = control->TopLevel()) Invalidate(top, nullptr);
    return;
  }
  // These changes cause no repaint. The geometry tests come first, so a set holding both chBounds
  // and chFocus still repaints the window.
  if (what.Contains(chFocus) || what.Contains(chCursor) || what.Contains(chHint)) return;
  Invalidate(control, nullptr);
}

// Only records the area, in client coordinates and clipped to the client area; a null rect means
// all of it. Painting happens later, in PaintPending.
void THeadlessBackend::Invalidate(TControl* control, const TRect* rect) {
  TRect whole = control->ClientRect();
  TRect r = rect != nullptr ? IntersectRect(*rect, whole) : whole;
  if (auto* w = dynamic_cast<TWinControl*>(control); w != nullptr && w->IsTopLevel() && rect == nullptr) {
    // A whole top-level repaint.
    r = whole;
  }
  TDirty& d = dirty_[control];
  if (r.IsEmpty() && rect != nullptr) return;
  // Areas are merged into one bounding box: (0,0,10,10) and (90,0,100,10) become (0,0,100,10).
  // When any is false the stored rectangle was already painted and is replaced.
  d.rect = d.any ? UnionRect(d.rect, r) : r;
  d.any = true;
}

// Paints everything pending in all showing windows, not just this control.
void THeadlessBackend::UpdateWindow(TControl* control) {
  (void)control;
  PaintPending();
}

// Hidden controls keep their dirty mark but do not count here; otherwise Pump would find work in
// every pass until maxRounds.
bool THeadlessBackend::HasPendingPaint() const {
  for (const auto& [c, d] : dirty_) {
    if (!d.any) continue;
    if (c->Showing()) return true;
  }
  return false;
}

void THeadlessBackend::PaintPending() {
  for (TWinControl* top : ShowingTops()) PaintTopLevel(top, nullptr);
  // Areas of running dialogs.
  std::vector<TWinControl*> areas;
  // Collected first and painted afterwards, because paint handlers may call Invalidate, and an
  // insertion into dirty_ can invalidate the iterators of this loop.
  for (const auto& [c, d] : dirty_) {
    auto* w = dynamic_cast<const TWinControl*>(c);
    if (w != nullptr && w->WindowKind() == wkDialogArea && w->TopLevelShowing())
      areas.push_back(const_cast<TWinControl*>(w));
  }
  for (TWinControl* a : areas) PaintTopLevel(a, nullptr);
}

void THeadlessBackend::PaintTopLevel(TWinControl* top, const TRect* onlyRect) {
  TRect client = top->ClientRect();
  // The surface persists between paints, so only dirty parts need drawing. Elements of an
  // unordered_map do not move on insertion, so the reference survives handlers that cause other
  // surfaces to be added.
  TBitmap& surface = surfaces_[top];
  bool resized = surface.Width() != client.Width() || surface.Height() != client.Height() ||
                 surface.PixelFormat() != pf24bit;
  if (resized) {
    surface.SetPixelFormat(pf24bit);
    surface.SetSize(client.Width(), client.Height());
  }
  // A resized surface has no usable old pixels, so the whole client area is drawn. Without a
  // resize or onlyRect, dirty stays empty and PaintTree relies on each control's own mark.
  bool forced = resized || onlyRect != nullptr;
  TRect dirty = onlyRect != nullptr ? *onlyRect : TRect{};
  if (resized) dirty = client;
  PaintTree(top, surface, {0, 0}, client, dirty, forced);
}

// Paints a control, then its children in index order, so later children cover earlier ones. origin
// is the control's client origin within the surface, and inherited is the area the parent has just
// painted over.
void THeadlessBackend::PaintTree(TControl* c, TBitmap& surface, TPoint origin, const TRect& clipInSurface,
                                 const TRect& inherited, bool forced) {
  TRect clientInSurface = IntersectRect(Offset(c->ClientRect(), origin), clipInSurface);
  TRect region;
  auto it = dirty_.find(c);
  if (it != dirty_.end() && it->second.any) {
    region = IntersectRect(Offset(it->second.rect, origin), clientInSurface);
    // Cleared before the paint is dispatched, so an Invalidate made by the paint handler survives
    // for the next pass.
    it->second.any = false;
  }
  if (forced || !inherited.IsEmpty()) region = UnionRect(region, IntersectRect(inherited, clientInSurface));
  if (!region.IsEmpty()) {
    // Back to the control's own coordinates: with origin (30,40), region (35,45,50,60) becomes
    // clip (5,5,20,20).
    TRect clip = Offset(region, {-origin.X, -origin.Y});
    Application().DispatchPaint(c, surface, origin, clip);
    ++paintCounts_[c];
  }
  auto* w = dynamic_cast<TWinControl*>(c);
  if (w == nullptr) return;
  for (Integer i = 0; i < w->ControlCount(); ++i) {
    TControl* child = w->Controls(i);
    // Skips the child's whole subtree; its dirty marks remain until it can be painted.
    if (!child->Visible() || !child->WindowCreated()) continue;
    // bo is the child's outer corner and co its client origin. With origin (10,20), a child at
    // (5,6) and a client offset of (2,2), bo is (15,26) and co is (17,28).
    TPoint bo{origin.X + child->Left(), origin.Y + child->Top()};
    TRect boundsInSurface = IntersectRect(Rect(bo.X, bo.Y, bo.X + child->Width(), bo.Y + child->Height()),
                                          clientInSurface);
    TPoint off = child->ClientOffset();
    TPoint co{bo.X + off.X, bo.Y + off.Y};
    // The frame: border and own scroll bars of windowed children.
    if (auto* cw = dynamic_cast<TWinControl*>(child)) {
      // The frame is redrawn when the parent painted over it or the child itself is dirty. count
      // is tested first so that the [] lookup does not insert an entry.
      bool frameDirty = forced || !IntersectRect(region, boundsInSurface).IsEmpty() ||
                        (dirty_.count(child) != 0 && dirty_[child].any);
      if (frameDirty && !boundsInSurface.IsEmpty()) {
        TCanvas fc;
        fc.Bind(&surface, {0, 0}, boundsInSurface);
        if (cw->BorderStyle() == bsSingle) {
          fc.Brush().SetColor(clBtnShadow);
          fc.FrameRect(Rect(bo.X, bo.Y, bo.X + child->Width(), bo.Y + child->Height()));
        }
        TRect cr = cw->ClientRect();
        const TZVSystemInfo& si = SystemInfo();
        const TZVWindowScrollBar& vs = cw->WindowScrollBar(sbVertical);
        const TZVWindowScrollBar& hs = cw->WindowScrollBar(sbHorizontal);
        auto drawBar = [&](const TRect& r, const TZVWindowScrollBar& s, bool horiz) {
          fc.Brush().SetColor(clScrollBar);
          fc.FillRect(r);
          // Computed in 64 bits because Max - Min + 1 can exceed a 32-bit integer.
          int64_t range = int64_t{s.Max} - s.Min + 1;
          Integer len = horiz ? r.Width() : r.Height();
          // A disabled bar, or one without range or length, shows only its track.
          if (!s.Enabled || range <= 0 || len <= 0) return;
          // The thumb is to the bar as Page is to the range, but at least 8 pixels and at most the
          // bar length. For Min 0, Max 99, Page 10 and a length of 200 it is 200 * 10 / 100 = 20
          // pixels.
          int64_t size = s.Page > 0 ? std::max<int64_t>(8, len * int64_t{s.Page} / range) : 8;
          size = std::min<int64_t>(size, len);
          // The number of steps the position can take, kept at 1 or more because it is a divisor.
          // Continuing the example, span is 90, so position 45 puts the thumb at 180 * 45 / 90 =
          // 90 and position 90 puts it at 180, flush with the end.
          int64_t span = std::max<int64_t>(1, range - std::max<int64_t>(s.Page, 1));
          int64_t off0 = (len - size) * std::clamp<int64_t>(int64_t{s.Position} - s.Min, 0, span) / span;
          fc.Brush().SetColor(clBtnFace);
          TRect th = horiz ? Rect(r.Left + static_cast<Integer>(off0), r.Top, r.Left + static_cast<Integer>(off0 + size), r.Bottom)
                           : Rect(r.Left, r.Top + static_cast<Integer>(off0), r.Right, r.Top + static_cast<Integer>(off0 + size));
          fc.FillRect(th);
        };
        // The bars lie just outside the client rectangle, along its right and bottom edges.
        if (vs.Visible) drawBar(Rect(co.X + cr.Right, co.Y, co.X + cr.Right + si.VScrollBarWidth, co.Y + cr.Bottom), vs, false);
        if (hs.Visible) drawBar(Rect(co.X, co.Y + cr.Bottom, co.X + cr.Right, co.Y + cr.Bottom + si.HScrollBarHeight), hs, true);
        // With both bars showing, neither covers the square where they meet, so it is filled
        // separately.
        if (vs.Visible && hs.Visible) {
          fc.Brush().SetColor(clBtnFace);
          fc.FillRect(Rect(co.X + cr.Right, co.Y + cr.Bottom, co.X + cr.Right + si.VScrollBarWidth,
                           co.Y + cr.Bottom + si.HScrollBarHeight));
        }
      }
    }
    // What the parent painted inside the child's bounds has overwritten the child, so that part is
    // passed down to be painted again.
    TRect inh = IntersectRect(region, boundsInSurface);
    PaintTree(child, surface, co, boundsInSurface, forced ? boundsInSurface : inh, forced);
  }
}

// Creates the window if needed, so it also works for a form that was never shown. Passing a
// rectangle forces a full paint, which clears dirty marks and raises the paint counts of the
// controls drawn. A null top gives an empty bitmap.
TBitmap THeadlessBackend::RenderForm(TWinControl* top) {
  if (top == nullptr) return {};
  top->HandleNeeded();
  TRect all = top->ClientRect();
  PaintTopLevel(top, &all);
  return surfaces_[top];
}

// Does not paint; null until the window is first painted. The pointer is valid until DestroyWindow
// erases the entry.
const TBitmap* THeadlessBackend::Surface(TWinControl* top) const {
  auto it = surfaces_.find(top);
  return it == surfaces_.end() ? nullptr : &it->second;
}

Integer THeadlessBackend::PaintCount(const TControl* control) const {
  auto it = paintCounts_.find(control);
  return it == paintCounts_.end() ? 0 : it->second;
}

// crDefault counts as not set, so the search climbs from the hovered control through its parents
// to the first one with a cursor of its own.
TCursor THeadlessBackend::CurrentCursor() const {
  if (Screen().Cursor() != crDefault) return Screen().Cursor();
  for (TControl* c = Application().HoverControl(); c != nullptr; c = c->Parent())
    if (c->Cursor() != crDefault) return c->Cursor();
  return crDefault;
}

// ---------------------------------------------------------------------------------------------
// Menus

void THeadlessBackend::MenuChanged(TMenu* menu) { (void)menu; }
void THeadlessBackend::MenuItemChanged(TMenuItem* item) { (void)item; }
void THeadlessBackend::FormMenuChanged(TForm* form) { Invalidate(form, nullptr); }

// The script stands in for the whole life of the menu: the call returns when it ends, and does
// nothing without one.
void THeadlessBackend::PopupMenu(TPopupMenu* menu, TPoint screenPos) {
  if (PopupScript && menu != nullptr) Application().Guard(menu, [&] { PopupScript(*menu, screenPos); });
}

// ---------------------------------------------------------------------------------------------
// Input

TWinControl* THeadlessBackend::InputTop() const { return Application().ActiveForm(); }

// Converts a point from the control's client coordinates to those of its top-level window,
// returned through top. Without a control or a window, top is null and the point is unchanged.
TPoint THeadlessBackend::ToTop(TControl* c, Integer x, Integer y, TWinControl*& top) const {
  top = c != nullptr ? c->TopLevel() : nullptr;
  if (top == nullptr) return {x, y};
  return c->ClientToAncestor({x, y}, top);
}

void THeadlessBackend::KeyDown(Word key, TShiftState shift, bool repeat) {
  Application().DispatchKeyDown(InputTop(), key, shift, repeat);
}

void THeadlessBackend::KeyUp(Word key, TShiftState shift) { Application().DispatchKeyUp(InputTop(), key, shift); }

// The active form is looked up separately for key down, character and key up, so if the key down
// activates another form, the rest goes there.
void THeadlessBackend::PressKey(Word key, TShiftState shift) {
  KeyDown(key, shift);
  char32_t ch = 0;
  // Ctrl or Alt suppresses the character. Letter keys have uppercase codes, so 'A' (65) without
  // Shift becomes 97, 'a'. Digits with Shift send no character.
  if (!shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
    if (key >= 'A' && key <= 'Z') ch = shift.Contains(ssShift) ? key : key + 32;
    else if (key >= '0' && key <= '9' && !shift.Contains(ssShift)) ch = key;
    else if (key == VK_SPACE) ch = U' ';
    else if (key == VK_RETURN) ch = U'\r';
    else if (key == VK_ESCAPE) ch = 27;
    else if (key == VK_BACK) ch = 8;
  }
  if (ch != 0) Char(ch);
  KeyUp(key, shift);
}

void THeadlessBackend::Char(char32_t ch) { Application().DispatchChar(InputTop(), ch); }

void THeadlessBackend::MouseDown(TWinControl* top, TMouseButton button, Integer x, Integer y, TShiftState shift) {
  Application().DispatchMouseDown(top, button, shift, x, y);
}

void THeadlessBackend::MouseUp(TWinControl* top, TMouseButton button, Integer x, Integer y, TShiftState shift) {
  Application().DispatchMouseUp(top, button, shift, x, y);
}

void THeadlessBackend::MouseMove(TWinControl* top, Integer x, Integer y, TShiftState shift) {
  Application().DispatchMouseMove(top, shift, x, y);
}

void THeadlessBackend::Click(TWinControl* top, Integer x, Integer y, TShiftState shift) {
  MouseDown(top, mbLeft, x, y, shift);
  MouseUp(top, mbLeft, x, y, shift);
}

// Sends two plain clicks with no clock movement between them; recognizing them as a double click
// is left to the dispatcher.
void THeadlessBackend::DoubleClick(TWinControl* top, Integer x, Integer y, TShiftState shift) {
  Click(top, x, y, shift);
  Click(top, x, y, shift);
}

void THeadlessBackend::MouseWheel(TWinControl* top, Integer delta, Integer x, Integer y, TShiftState shift) {
  Application().DispatchMouseWheel(top, delta, shift, x, y);
}

// The control serves only to work out the point; the dispatcher receives the window and
// coordinates, not the control.
void THeadlessBackend::ClickControl(TControl* c, Integer x, Integer y, TShiftState shift) {
  TWinControl* top;
  TPoint p = ToTop(c, x, y, top);
  Click(top, p.X, p.Y, shift);
}

void THeadlessBackend::MouseDownOn(TControl* c, TMouseButton button, Integer x, Integer y, TShiftState shift) {
  TWinControl* top;
  TPoint p = ToTop(c, x, y, top);
  MouseDown(top, button, p.X, p.Y, shift);
}

void THeadlessBackend::MouseUpOn(TControl* c, TMouseButton button, Integer x, Integer y, TShiftState shift) {
  TWinControl* top;
  TPoint p = ToTop(c, x, y, top);
  MouseUp(top, button, p.X, p.Y, shift);
}

void THeadlessBackend::MouseMoveOn(TControl* c, Integer x, Integer y, TShiftState shift) {
  TWinControl* top;
  TPoint p = ToTop(c, x, y, top);
  MouseMove(top, p.X, p.Y, shift);
}

void THeadlessBackend::MouseWheelOn(TControl* c, Integer delta, Integer x, Integer y, TShiftState shift) {
  TWinControl* top;
  TPoint p = ToTop(c, x, y, top);
  MouseWheel(top, delta, p.X, p.Y, shift);
}

// Unlike the other input methods, this one paints before it returns, so the drop's effect is
// already in the surface.
bool THeadlessBackend::DropFiles(TWinControl* top, Integer x, Integer y, const std::vector<std::string>& files) {
  bool taken = Application().DispatchDropFiles(top, x, y, files);
  PaintPending();
  return taken;
}

bool THeadlessBackend::DropFilesOn(TControl* c, Integer x, Integer y, const std::vector<std::string>& files) {
  TWinControl* top;
  TPoint p = ToTop(c, x, y, top);
  return DropFiles(top, p.X, p.Y, files);
}

void THeadlessBackend::ScrollBarAction(TScrollBar* bar, TScrollCode code, Integer pos) {
  Application().DispatchScrollBar(bar, code, pos);
}

// Sends a single scTrack at the final position, with no steps in between.
void THeadlessBackend::DragScrollBar(TScrollBar* bar, Integer pos) {
  Application().DispatchScrollBar(bar, scTrack, pos);
  Application().DispatchScrollBar(bar, scPosition, pos);
  Application().DispatchScrollBar(bar, scEndScroll, pos);
}

void THeadlessBackend::WindowScroll(TWinControl* c, TScrollBarKind kind, Word code, Integer pos) {
  Application().DispatchWindowScroll(c, kind, code, pos);
}

// Goes directly to the control's click, without mouse events or coordinates.
void THeadlessBackend::ClickButton(TControl* c) { Application().DispatchControlClick(c); }

void THeadlessBackend::SelectComboItem(TComboBox* combo, Integer index) {
  Application().DispatchComboSelect(combo, index);
}

void THeadlessBackend::ClickMenuItem(TMenuItem* item) { Application().DispatchMenuClick(item); }

void THeadlessBackend::ResizeForm(TForm* form, Integer clientWidth, Integer clientHeight) {
  Application().DispatchFormResize(form, clientWidth, clientHeight);
}

bool THeadlessBackend::CloseForm(TForm* form) { return Application().DispatchFormClose(form); }

// ---------------------------------------------------------------------------------------------
// Open dialog

void THeadlessOpenDialog::SelectFile(const std::string& path) { SelectFiles({path}); }

// The selection is stored before the notification and kept for PressOK. Painting at once brings
// the surface up to date before the script's next step.
void THeadlessOpenDialog::SelectFiles(const std::vector<std::string>& paths) {
  if (closed_) return;
  selection_ = paths;
  dialog_.NotifySelectionChange(selection_);
  backend_.PaintPending();
}

void THeadlessOpenDialog::ChangeFolder(const std::string& folder) {
  if (closed_) return;
  dialog_.NotifyFolderChange(folder);
}

void THeadlessOpenDialog::ChangeType(Integer index) {
  if (closed_) return;
  typeIndex_ = index;
  dialog_.NotifyTypeChange(index);
}

// A refusal from NotifyFileOK leaves the dialog open, so the script can change the selection and
// try again.
bool THeadlessOpenDialog::PressOK() {
  if (closed_) return false;
  if (!dialog_.NotifyFileOK(selection_)) return false;
  // The flags are set before the closing notifications, so a handler that presses OK or Cancel
  // again finds the dialog closed and has no effect.
  accepted_ = true;
  closed_ = true;
  dialog_.NotifyClosing();
  dialog_.NotifyClose();
  return true;
}

void THeadlessOpenDialog::PressCancel() {
  if (closed_) return;
  closed_ = true;
  accepted_ = false;
  dialog_.NotifyClosing();
  dialog_.NotifyClose();
}

// The dialog object lives on this stack frame, so the script must not keep its reference after
// returning.
bool THeadlessBackend::ExecuteOpenDialog(TOpenDialog& dialog) {
  THeadlessOpenDialog d(*this, dialog);
  // Filter entries count from 1, so a FilterIndex of 0 or less shows the first.
  d.typeIndex_ = std::max(1, dialog.FilterIndex());
  if (!dialog.FileName().empty()) d.selection_ = {dialog.FileName()};
  ++loopDepth_;
  // Restores the depth in a destructor, so LoopRunning stays right even if a notification throws.
  struct TDepth {
    Integer& depth;
    ~TDepth() { --depth; }
  } depth{loopDepth_};
  dialog.NotifyShow();
  if (OpenDialogScript) Application().Guard(&dialog, [&] { OpenDialogScript(d); });
  // A script that leaves the dialog open, or no script at all, counts as Cancel, with the same
  // closing notifications.
  if (!d.closed_) d.PressCancel();
  return d.accepted_;
}

}  // namespace zelvaro

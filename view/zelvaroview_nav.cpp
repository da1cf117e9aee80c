// TZelvaroView navigation: own scroll bars, mouse wheel, keys, mouse tools, smooth scrolling
// and zooming, automatic scrolling toward the cursor.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/settings.h"
#include "toolkit/application.h"
#include "toolkit/extctrls.h"
#include "view/zelvaroview.h"
#include "view/zelvaroview_math.h"

namespace zelvaro {
using namespace zvgeom;

namespace {
// The sum is formed in 64 bits, so a large step cannot wrap. With a = 2147483600 and b = 100 the
// result is 2147483647. The lower bound leaves out INT32_MIN, so that a clamped origin can still
// be negated.
Integer ClampedSum(Integer a, Int64 b) {
  return static_cast<Integer>(std::clamp<Int64>(Int64{a} + b, INT32_MIN + 1, INT32_MAX));
}
// GetKeyState sets the high bit while the key is down, which makes the returned short negative.
// The wheel message's own key flags have no bit for Alt, so it has to be asked for separately.
bool AltDown() { return GetKeyState(VK_MENU) < 0; }
}  // namespace

// ---- Own scroll bars ------------------------------------------------------------------------

TScrollStyle TZelvaroView::CurrentScrollBars() const {
  if (fHScrollBarVisible && fVScrollBarVisible) return ssBoth;
  if (fHScrollBarVisible) return ssHorizontal;
  if (fVScrollBarVisible) return ssVertical;
  return ssNone;
}

void TZelvaroView::WMScroll(TMessage& message) {
  TZVView::WndProc(message);
  const bool horiz = message.Msg == WM_HSCROLL;
  const Word code = LoWord(static_cast<uintptr_t>(message.WParam));
  // The thumb position is kept unsigned: a value above 32767, such as 40000, would otherwise turn
  // negative and scroll the wrong way. It counts scroll bar units, not pixels; the fRXScroll or
  // fRYScroll factor below converts it.
  const auto pos = static_cast<uint16_t>(HiWord(static_cast<uintptr_t>(message.WParam)));
  TZVScrollCommand command = zvscEndScroll;
  if (!ScrollCommandOf(code, command)) return;
  const TZVScrollBarParams& p = horiz ? fHScrollBarParams : fVScrollBarParams;
  // Commands other than the thumb ones pass the current origin along, and ScrollTarget ignores it
  // for them.
  Integer position = horiz ? fViewX : fViewY;
  if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
    // With tracking off, a drag leaves the view alone until the thumb is released and
    // SB_THUMBPOSITION arrives.
    if (code == SB_THUMBTRACK && !p.Tracking()) return;
    position = SatRound(pos * (horiz ? fRXScroll : fRYScroll));
  }
  if (horiz) {
    DoHorizScroll(command, position);
  } else {
    DoVertScroll(command, position);
  }
}

namespace {
// Turns a command into the wanted origin along one axis. The result stays in 64 bits and may lie
// outside minV..maxV: current = 5 with a line of 20 gives -15 for zvscLineUp. The caller narrows
// it with ToOrigin and hands it to the view's setter. Only zvscPosition reads position, and
// zvscEndScroll yields the current origin, so nothing moves.
Int64 ScrollTarget(TZVScrollCommand command, Integer position, Integer current, Integer minV, Integer maxV,
                   Int64 line, Int64 page) {
  switch (command) {
    case zvscPosition: return position;
    case zvscBottom: return maxV;
    case zvscTop: return minV;
    case zvscLineDown: return Int64{current} + line;
    case zvscLineUp: return Int64{current} - line;
    case zvscPageDown: return Int64{current} + page;
    case zvscPageUp: return Int64{current} - page;
    case zvscEndScroll: break;
  }
  return current;
}
Integer ToOrigin(Int64 v) { return static_cast<Integer>(std::clamp<Int64>(v, INT32_MIN + 1, INT32_MAX)); }
}  // namespace

// The result tells whether the origin really changed. It compares fViewX before and after SetViewX
// instead of trusting the computed target, since the setter has the last word on the origin.
bool TZelvaroView::DoHorizScroll(TZVScrollCommand command, Integer position) {
  Integer minX = 0, minY = 0, maxX = 0, maxY = 0;
  GetMinViewXY(minX, minY, false);
  GetMaxViewXY(maxX, maxY);
  const Integer old = fViewX;
  const Int64 t = ScrollTarget(command, position, fViewX, minX, maxX, ScrollLineStep(fHScrollBarParams, fZoomD100X),
                               ScrollPageStep(fHScrollBarParams, fZoomD100X, ViewportWidth()));
  SetViewX(ToOrigin(t));
  // (The interactive tools hear of the scroll with their subsystem.)
  return fViewX != old;
}

// Vertical counterpart of DoHorizScroll; the limits, zoom factor and viewport size must all come
// from the same axis.
bool TZelvaroView::DoVertScroll(TZVScrollCommand command, Integer position) {
  Integer minX = 0, minY = 0, maxX = 0, maxY = 0;
  GetMinViewXY(minX, minY, false);
  GetMaxViewXY(maxX, maxY);
  const Integer old = fViewY;
  const Int64 t = ScrollTarget(command, position, fViewY, minY, maxY, ScrollLineStep(fVScrollBarParams, fZoomD100Y),
                               ScrollPageStep(fVScrollBarParams, fZoomD100Y, ViewportHeight()));
  SetViewY(ToOrigin(t));
  return fViewY != old;
}

// ---- Mouse wheel ----------------------------------------------------------------------------

void TZelvaroView::WMMouseWheel(TMessage& message) {
  // The toolkit's wheel events first.
  TZVView::WndProc(message);
  // A nonzero result means the wheel was already dealt with during the inherited call, so the view
  // must not act on it a second time.
  if (message.Result != 0) return;
  const Integer delta = SignedHiWord(static_cast<uintptr_t>(message.WParam));
  if (delta == 0) return;  // no rotation, no action
  // Only the sign of the rotation counts: a delta of 120 and one of 240 both give a single step of
  // -1. Negative d moves toward the top or left.
  const Integer d = delta > 0 ? -1 : 1;
  TShiftState shift = KeysToShiftState(LoWord(static_cast<uintptr_t>(message.WParam)));
  if (AltDown()) shift.Include(ssAlt);
  // Wheel coordinates are relative to the screen and may be negative on a monitor left of or above
  // the primary one, hence the signed halves and the conversion to client coordinates.
  const TPoint screen{SignedLoWord(static_cast<uintptr_t>(message.LParam)),
                      SignedHiWord(static_cast<uintptr_t>(message.LParam))};
  const TPoint c = ScreenToClient(screen);
  DoMouseWheelAction(d, c.X, c.Y, shift);
  message.Result = 1;
}

void TZelvaroView::DoMouseWheelAction(Integer d, Integer x, Integer y, TShiftState shift) {
  const bool ctrl = shift.Contains(ssCtrl);
  // Ctrl picks the alternative settings only if they have an action; otherwise Ctrl plus wheel
  // behaves like the plain wheel.
  const TZVMouseWheelParams& p =
      ctrl && fMouseWheelParamsAlt.Action() != zvmwNone ? fMouseWheelParamsAlt : fMouseWheelParams;
  if (p.Action() == zvmwNone) return;
  if (p.InvertDirection()) d = -d;
  bool vertical = true;
  // Ctrl selects the horizontal axis only when both settings scroll, because then it has no other
  // action to choose.
  if (fMouseWheelParams.Action() == zvmwVScroll && fMouseWheelParamsAlt.Action() == zvmwVScroll) vertical = !ctrl;
  // Alt and the key lock flip the axis once, even when both apply. If both settings scroll, Ctrl
  // and Alt together therefore end up vertical again.
  if (shift.Contains(ssAlt) || fShiftKeyLock.Contains(zvssAlt_InvertWheel)) vertical = !vertical;
  switch (p.Action()) {
    case zvmwVScroll: {
      Integer maxX = 0, maxY = 0;
      GetMaxViewXY(maxX, maxY);
      // When there is room to scroll sideways but none vertically, the wheel moves the view
      // horizontally whatever the modifiers chose.
      const bool horizontal = !vertical || (maxX > 0 && maxY == 0);
      if (horizontal) {
        SetViewX(ClampedSum(fViewX, d * WheelScrollStep(p, fZoomD100X, ViewportWidth())));
      } else {
        SetViewY(ClampedSum(fViewY, d * WheelScrollStep(p, fZoomD100Y, ViewportHeight())));
      }
      break;
    }
    case zvmwZoom:
    case zvmwZoomView: {
      double z = WheelZoomTarget(p, fZoomX, d);
      // A limit of 0 or below means no limit here.
      if (fMaxZoom > 0 && z > fMaxZoom) z = fMaxZoom;
      // DoZoomIn or DoZoomOut is called before the zoom is applied, while fZoomX still holds the
      // old value. If z equals fZoomX, neither is called.
      if (z > fZoomX) DoZoomIn(z);
      if (fZoomX > z) DoZoomOut(z);
      if (p.ZoomPosition() == zvmwCenter) {
        SetZoom(z);
      } else {
        ZoomAt(x, y, z, false);
      }
      break;
    }
    case zvmwNavigate:  // previous / next image, page or frame: the multi-page subsystem
    case zvmwNone: break;
  }
}

// ---- Keys -----------------------------------------------------------------------------------

void TZelvaroView::ProcessArrowKey(Word key, TShiftState shift) {
  const Integer step = shift.Contains(ssShift) || fShiftKeyLock.Contains(zvssShift_FastMove) ? 10 : 1;
  // Moving the selection or the selected layers comes with the selection and layer subsystems.
  if (!fKeyInteract.Contains(vkiScrollView)) return;
  switch (key) {
    // Each arrow changes one coordinate and passes the other unchanged. The step is in view
    // pixels: 1, or 10 with Shift or its lock.
    case VK_LEFT: SetViewXY(ClampedSum(fViewX, -step), fViewY); break;
    case VK_UP: SetViewXY(fViewX, ClampedSum(fViewY, -step)); break;
    case VK_RIGHT: SetViewXY(ClampedSum(fViewX, step), fViewY); break;
    case VK_DOWN: SetViewXY(fViewX, ClampedSum(fViewY, step)); break;
    default: break;
  }
}

void TZelvaroView::KeyDown(Word& key, TShiftState shift) {
  if (OnVirtualKey) OnVirtualKey(this, key, true, CurrentKeyData());
  TZVView::KeyDown(key, shift);
  // A key of 0 means it was consumed during the inherited call; no scrolling or shortcut may
  // follow.
  if (key == 0) return;
  switch (key) {
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      bool handled = false;
      if (OnSpecialKey) OnSpecialKey(this, key, handled, shift);
      if (!handled) ProcessArrowKey(key, shift);
      // Arrow keys are consumed even if ProcessArrowKey did nothing because vkiScrollView is off,
      // so they never reach the shortcut test below.
      key = 0;
      return;
    }
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END: {
      // Without vkiScrollView these keys leave the switch unconsumed and can still match a zoom
      // shortcut.
      if (!fKeyInteract.Contains(vkiScrollView)) break;
      const bool horiz = shift.Contains(ssCtrl);
      const TZVScrollCommand c = key == VK_PRIOR ? zvscPageUp
                                 : key == VK_NEXT ? zvscPageDown
                                 : key == VK_HOME ? zvscTop
                                                  : zvscBottom;
      if (horiz) {
        DoHorizScroll(c, fViewX);
      } else {
        DoVertScroll(c, fViewY);
      }
      key = 0;
      return;
    }
    case VK_SPACE:
      // Holding the space bar lends the view the scroll tool. The current tools are parked in
      // fCurrInteractGeneral until KeyUp puts them back. This is skipped when scrolling is already
      // the only tool, and while the mouse is captured, so the tool does not change in the middle
      // of a drag.
      if (fMsInteractGeneral.Contains(miSpaceBarToScroll) && !fSpaceScrollActive &&
          !(fMsInteractGeneral == TZVMouseInteract{miScroll}) && !MouseCapture()) {
        fCurrInteractGeneral = fMsInteractGeneral;
        fSpaceScrollActive = true;
        fMsInteractGeneral = TZVMouseInteract{miScroll};
        // The cursor must be saved before the hand replaces it, since KeyUp restores it even when
        // there was nothing to scroll and the hand was not shown.
        fSavedCursor = Cursor();
        Integer mx = 0, my = 0;
        GetMaxViewXY(mx, my);
        if (mx > 0 || my > 0) SetCursor(crHandPoint);
        key = 0;
        return;
      }
      if (fSpaceScrollActive) {  // auto-repeat while held
        key = 0;
        return;
      }
      break;
    default: break;
  }
  if (!fKeyInteract.Contains(vkiMiscellaneous)) return;
  const TShortCut exact = ShortCut(key, shift);
  const TZVGlobalSettings& s = ProcessSettings();
  // The key itself first; then what it stands for (keypad +, Ctrl+Shift+= for "Ctrl++").
  TShortCut sc = exact;
  // The lambda captures sc by reference, so the same test works for the exact key and, after sc is
  // reassigned, for its alias. A shortcut set to scNone matches nothing.
  auto matches = [&](TZVKeyboardShortcut id) { return s.KeyboardShortcuts(id) != scNone && s.KeyboardShortcuts(id) == sc; };
  // The alias is tried only if the exact key matches none of the three, so an exact assignment
  // wins over an equivalent one.
  if (!matches(zvksZoomIn) && !matches(zvksZoomOut) && !matches(zvksResetZoom)) sc = ShortCutAlias(exact);
  for (TZVKeyboardShortcut id : {zvksZoomIn, zvksZoomOut, zvksResetZoom}) {
    if (sc == scNone || !matches(id)) continue;
    bool allow = true;
    if (OnKeyboardShortcut) OnKeyboardShortcut(this, id, allow);
    // The key counts as consumed even if the handler refuses the action.
    key = 0;
    if (!allow) return;
    if (id == zvksZoomIn) {
      ZoomIn(false, -1, -1);
    } else if (id == zvksZoomOut) {
      ZoomOut(false, -1, -1);
    } else if (Zoom() != 100) {
      ApplyZoom(3, true, true, 100);
    } else {
      Fit(false, 0);
    }
    return;
  }
  // zvksRightAlign (ruler toggle) comes with the rulers.
}

void TZelvaroView::KeyUp(Word& key, TShiftState shift) {
  if (OnVirtualKey) OnVirtualKey(this, key, false, CurrentKeyData());
  TZVView::KeyUp(key, shift);
  // Ends what the space bar began in KeyDown: tools first, then the flag, then the cursor. A space
  // release without an active space scroll stays untouched.
  if (key == VK_SPACE && fSpaceScrollActive) {
    fMsInteractGeneral = fCurrInteractGeneral;
    fCurrInteractGeneral = TZVMouseInteract{};
    fSpaceScrollActive = false;
    SetCursor(fSavedCursor);
    key = 0;
  }
}

// ---- Mouse tools ----------------------------------------------------------------------------

void TZelvaroView::MouseDown(TMouseButton button, TShiftState shift, Integer x, Integer y) {
  if (!Focused() && CanFocus()) SetFocus();
  TZVView::MouseDown(button, shift, x, y);
  // The press point and the view origin at that moment form the anchor of a drag. MouseMove and
  // MouseUp compute from this pair, so rounding does not build up from one move to the next.
  fMouseDownX = x;
  fMouseDownY = y;
  fMDViewX = fViewX;
  fMDViewY = fViewY;
  fMouseDownValid = true;
  if (button == mbLeft && shift.Contains(ssDouble) && fMsInteractGeneral.Contains(miDblClickZoom)) {
    fMouseDownValid = false;  // the double click is the action, not a later release
    if (shift.Contains(ssCtrl) || shift.Contains(ssShift)) {
      ZoomOut(false, fMouseDownX, fMouseDownY);
    } else {
      ZoomIn(false, fMouseDownX, fMouseDownY);
    }
    return;
  }
  if (fMsInteractGeneral.Contains(miScroll) && button == mbLeft) {
    Integer mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    if (mx > 0 || my > 0) {
      // If the hand is already shown, as during a space scroll, it must not be saved as the cursor
      // to return to.
      if (Cursor() != crHandPoint) fSavedCursor = Cursor();
      SetCursor(crHandPoint);
    }
  }
}

void TZelvaroView::MouseMove(TShiftState shift, Integer x, Integer y) {
  TZVView::MouseMove(shift, x, y);
  if (fMsInteractGeneral.Contains(miScroll) && shift.Contains(ssLeft) && fMouseDownValid) {
    // The origin moves against the mouse, so the image follows the hand. With an origin of 100, a
    // press at x = 50, the mouse now at 80 and a rate of 1, the new origin is 70. Working in
    // double keeps the difference from overflowing.
    SetViewXY(SatTrunc(fMDViewX - std::trunc((static_cast<double>(x) - fMouseDownX) * fMouseScrollRate)),
              SatTrunc(fMDViewY - std::trunc((static_cast<double>(y) - fMouseDownY) * fMouseScrollRate)));
    return;
  }
  if (fMsInteractGeneral.Contains(miMovingScroll) && Mouse().Capture() == nullptr) {
    Integer mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    Integer tx = 0, ty = 0;
    // Both axes must yield a target; if either call returns false, the view stays where it is.
    if (MovingScrollTarget(x, ClientWidth(), mx, tx) && MovingScrollTarget(y, ClientHeight(), my, ty))
      SetViewXYSmooth(tx, ty);
  }
}

void TZelvaroView::MouseUp(TMouseButton button, TShiftState shift, Integer x, Integer y) {
  TZVView::MouseUp(button, shift, x, y);
  // A release without a valid press, or after a double click that already zoomed, ends here.
  if (!fMouseDownValid) return;
  fMouseDownValid = false;
  const bool scroll = fMsInteractGeneral.Contains(miScroll);
  if (scroll && button == mbLeft) {
    // The release point is applied once more, so the drag ends exactly there even if no move was
    // reported for it.
    SetViewXY(SatTrunc(fMDViewX - std::trunc((static_cast<double>(x) - fMouseDownX) * fMouseScrollRate)),
              SatTrunc(fMDViewY - std::trunc((static_cast<double>(y) - fMouseDownY) * fMouseScrollRate)));
    // While the space bar is held the hand stays; KeyUp restores the cursor then.
    if (!fSpaceScrollActive) SetCursor(fSavedCursor);
  }
  const bool zoomTool = fMsInteractGeneral.Contains(miZoom) || fMsInteractGeneral.Contains(miSmoothZoom);
  // The zoom tools act on a click only: a release even one pixel away from the press counts as a
  // drag.
  if (!zoomTool || x != fMouseDownX || y != fMouseDownY) return;
  if (button == mbLeft && !shift.Contains(ssCtrl)) {
    ZoomIn(false, x, y);
  } else if (button == mbLeft) {
    ZoomOut(false, x, y);
  } else if (button == mbRight && PopupMenu() == nullptr) {
    ZoomOut(false, x, y);
  }
}

// ---- Smooth scrolling and zooming ---------------------------------------------------------

bool TZelvaroView::SmoothScrollRunning() const {
  // The timer's enabled state is the only record of a running animation, and the timer does not
  // exist before first use.
  return fSmoothScrollTimer != nullptr && fSmoothScrollTimer->Enabled();
}
bool TZelvaroView::SmoothZoomRunning() const { return fSmoothZoomTimer != nullptr && fSmoothZoomTimer->Enabled(); }

void TZelvaroView::SetViewXYSmooth(Integer x, Integer y) {
  if (fSmoothScrollValue == 0) {
    SetViewXY(x, y);
    return;
  }
  // The destination is stored before the running test, so a call during an animation redirects it
  // instead of starting a second one.
  fSmoothScrollDestX = x;
  fSmoothScrollDestY = y;
  if (SmoothScrollRunning()) return;
  if (fSmoothScrollTimer == nullptr) {
    fSmoothScrollTimer = new TTimer(this);
    fSmoothScrollTimer->SetEnabled(false);
    fSmoothScrollTimer->OnTimer = [this](TObject*) { SmoothScrollTick(); };
  }
  fSmoothScrollTimer->SetInterval(30);
  fSmoothScrollTimer->SetEnabled(true);
  // The first step is taken at once, without waiting for the timer.
  SmoothScrollTick();
}

void TZelvaroView::SmoothScrollTick() {
  if (!SmoothScrollRunning()) return;
  const Integer oldX = fViewX, oldY = fViewY;
  // A value of 0 or below set while the scroll runs: jump to the destination.
  const double v = fSmoothScrollValue;
  SetViewXY(SmoothScrollStep(fViewX, fSmoothScrollDestX, v), SmoothScrollStep(fViewY, fSmoothScrollDestY, v));
  // An origin that did not move means the destination or the edge of the range was reached. The
  // negated test also stops on NaN. The button is checked after the step, so one last step is
  // still made.
  if ((fViewX == oldX && fViewY == oldY) || !(v > 0) || Mouse().PrimaryButtonDown()) StopSmoothScroll();
}

void TZelvaroView::StopSmoothScroll() {
  if (!SmoothScrollRunning()) return;
  // The timer is switched off before the event, so a handler may start a new smooth scroll and a
  // nested stop does not report twice.
  fSmoothScrollTimer->SetEnabled(false);
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, zvstScroll);
}

void TZelvaroView::SetZoomSmooth(double zoom, Integer zoomX, Integer zoomY) {
  // Position and destination are both replaced during a running animation, so the next tick heads
  // for the new goal. The point (-1, -1) stands for no anchor and selects SetZoom instead of
  // ZoomAt.
  fSmoothZoomPos = TPoint{zoomX, zoomY};
  if (fSmoothZoomValue == 0) {
    if (zoomX == -1 && zoomY == -1) {
      SetZoom(zoom);
    } else {
      ZoomAt(zoomX, zoomY, zoom, false);
    }
    return;
  }
  fSmoothZoomDest = zoom;
  if (SmoothZoomRunning()) return;
  if (fSmoothZoomTimer == nullptr) {
    fSmoothZoomTimer = new TTimer(this);
    fSmoothZoomTimer->SetEnabled(false);
    fSmoothZoomTimer->OnTimer = [this](TObject*) { SmoothZoomTick(); };
  }
  fSmoothZoomTimer->SetInterval(30);
  fSmoothZoomTimer->SetEnabled(true);
  SmoothZoomTick();
}

void TZelvaroView::SmoothZoomTick() {
  if (!SmoothZoomRunning()) return;
  // Pressing the primary button ends the animation where it is.
  if (Mouse().PrimaryButtonDown()) {
    StopSmoothZoom();
    return;
  }
  bool done = false;
  const double a = SmoothZoomStep(Zoom(), fSmoothZoomDest, fSmoothZoomValue, done);
  // The step is subtracted, so a negative one zooms in. On the last tick the destination itself is
  // used, which leaves no rounding remainder.
  const double z = done ? fSmoothZoomDest : Zoom() - a;
  if (fSmoothZoomPos.X == -1 && fSmoothZoomPos.Y == -1) {
    SetZoom(z);
  } else {
    ZoomAt(fSmoothZoomPos.X, fSmoothZoomPos.Y, z, false);
  }
  // A refused zoom (limit) cannot make progress: stop instead of ticking forever.
  if (done || Zoom() != z) StopSmoothZoom();
}

void TZelvaroView::StopSmoothZoom() {
  if (!SmoothZoomRunning()) return;
  // As with scrolling, the timer stops before the handler is told, so the handler can start
  // another zoom.
  fSmoothZoomTimer->SetEnabled(false);
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, zvstZoom);
}

// ---- Automatic scrolling toward the cursor ------------------------------------------------

bool TZelvaroView::AutoScrollTowardCursor(Integer scrollInterval) {
  // Each pass reads the cursor again and scrolls by its distance outside the displayed area, until
  // it is inside or the view cannot move. With fOffX = 0 and fExtX = 200 the last column is 199,
  // so a cursor at 215 gives dx = 16. The call blocks its thread meanwhile, and scrollInterval
  // sets the pause in milliseconds between passes.
  bool scrolled = false;
  // (Layer rotation and resizing, which suspend this, come with the layer tools.)
  for (;;) {
    const TPoint c = ScreenToClient(Mouse().CursorPos());
    Int64 dx = 0, dy = 0;
    if (c.X < fOffX) dx = Int64{c.X} - fOffX;
    else if (c.X > Int64{fOffX} + fExtX - 1) dx = Int64{c.X} - (Int64{fOffX} + fExtX - 1);
    if (c.Y < fOffY) dy = Int64{c.Y} - fOffY;
    else if (c.Y > Int64{fOffY} + fExtY - 1) dy = Int64{c.Y} - (Int64{fOffY} + fExtY - 1);
    if (dx == 0 && dy == 0) break;
    const Integer oldX = fViewX, oldY = fViewY;
    SetViewXY(ClampedSum(fViewX, dx), ClampedSum(fViewY, dy));
    // At the edge of the range the origin no longer changes; without this exit the loop would spin
    // for as long as the cursor stays outside.
    if (fViewX == oldX && fViewY == oldY) break;
    scrolled = true;
    // (The tools' anchor points follow with the selection and layer subsystems.)
    if (scrollInterval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scrollInterval));
    // The loop does not return to the message loop between passes, so each step is painted here.
    Repaint();
  }
  return scrolled;
}

}  // namespace zelvaro

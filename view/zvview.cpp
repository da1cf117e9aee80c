/*
 * Holds the display settings, scroll bar state, lock counters and change callbacks that concrete
 * views build on. Most setters store their value and go through UpdateWithReason, which records
 * the reason before calling Update. Paint and update locks are counters, and releasing the last
 * one calls Update, except through NPUnlockPaint. Callbacks are owned by the view and identified
 * by handles; they hear of image changes and, once, of the view's destruction.
 */
#include "view/zvview.h"

#include <algorithm>
#include <cmath>

namespace zelvaro {

// A view takes the keyboard: it is a tab stop (a form focuses its first one when activated) and
// a click on it gives it the focus.
TZVView::TZVView(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }

TZVView::~TZVView() { NotifyDestroying(); }

void TZVView::NotifyDestroying() {
  // The flag makes repeated calls harmless, so the callbacks are told once even if this ran before
  // the destructor.
  if (fDestroyingNotified) return;
  fDestroyingNotified = true;
  // A callback may remove itself (or another) while being told; work on a snapshot.
  std::vector<std::unique_ptr<TRegistration>> list;
  // After the swap the member list is empty, so a callback that removes itself finds nothing to
  // erase, and its registration lives until the loop is done.
  list.swap(fBitmapChangeEvents);
  for (auto& r : list) {
    if (r->callback) {
      try {
        r->callback(this, zvctDestroying);
      } catch (...) {
        // Nothing may escape a destructor.
      }
    }
  }
}

void TZVView::SetBackground(TColor value) {
  if (value == fBackground) return;
  fBackground = value;
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetBackgroundStyle(TZVBackgroundStyle value) {
  if (value == fBackgroundStyle) return;
  fBackgroundStyle = value;
  Invalidate();
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetOuterMargin(Integer value) {
  // A negative margin becomes 0. The update follows even if the value is unchanged.
  fOuterMargin = std::max(0, value);
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetScrollBars(TScrollStyle value) {
  fScrollBars = value;
  // Without a parent or a window handle there is no bar to change yet, so the style is only
  // stored.
  if (Parent() == nullptr || !HandleAllocated()) return;
  // Only bars the new style excludes are hidden here; newly permitted ones are not shown at this
  // point.
  if (value != ssVertical && value != ssBoth) SetScrollBarVisible(ssVertical, false);
  if (value != ssHorizontal && value != ssBoth) SetScrollBarVisible(ssHorizontal, false);
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetScrollBarsAlwaysVisible(bool value) {
  fScrollBarsAlwaysVisible = value;
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::UpdateWithReason(TZVUpdateReason reason) {
  fUpdateReason = reason;
  Update();
}

void TZVView::SetScrollBarVisible(TScrollStyle which, bool visible) {
  // The window is touched only when the stored state differs, so repeated calls with the same
  // value cost nothing.
  if ((which == ssVertical || which == ssBoth) && fVScrollBarVisible != visible) {
    fVScrollBarVisible = visible;
    ShowWindowScrollBar(sbVertical, visible);
  }
  if ((which == ssHorizontal || which == ssBoth) && fHScrollBarVisible != visible) {
    fHScrollBarVisible = visible;
    ShowWindowScrollBar(sbHorizontal, visible);
  }
}

Integer TZVView::ScrollBarValue(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  // Positions and pages share the range 0 to 65535, which fits the 16 bits a scroll message
  // carries. Fractions are dropped: 12.9 becomes 12.
  if (v >= 65535.0) return 65535;
  return static_cast<Integer>(v);
}

void TZVView::SetScrollBarParams(TScrollStyle which, bool enabled, double position, double page) {
  auto apply = [&](TScrollBarKind kind) {
    if (enabled) {
      SetWindowScrollBarParams(kind, 0, 65535, ScrollBarValue(page), ScrollBarValue(position));
    } else {
      // A disabled bar gets an empty range but is still shown, and its visible flag is set as
      // well.
      SetWindowScrollBarParams(kind, 0, 0, 0, 0);
    }
    EnableWindowScrollBar(kind, enabled);
    if (kind == sbVertical) {
      fVScrollBarVisible = true;
    } else {
      fHScrollBarVisible = true;
    }
    ShowWindowScrollBar(kind, true);
  };
  if (which == ssVertical || which == ssBoth) apply(sbVertical);
  if (which == ssHorizontal || which == ssBoth) apply(sbHorizontal);
}

void TZVView::DoViewChange(Integer change) {
  if (fUserAction && OnViewChange) OnViewChange(this, change);
}

void TZVView::LockPaint() { ++fLockPaint; }

Integer TZVView::UnlockPaint() {
  // The counter stops at 0, so a surplus unlock cannot make it negative, though it still calls
  // Update.
  if (fLockPaint > 0) --fLockPaint;
  if (fLockPaint == 0) Update();
  return fLockPaint;
}

Integer TZVView::NPUnlockPaint() {
  // Releases a paint lock without calling Update, for callers that refresh by other means.
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

void TZVView::LockUpdate() { ++fLockUpdate; }

Integer TZVView::UnlockUpdate() {
  if (fLockUpdate > 0) --fLockUpdate;
  if (fLockUpdate == 0) Update();
  return fLockUpdate;
}

void TZVView::ImageChange(Integer changeSource) {
  (void)changeSource;
  CallBitmapChangeEvents(zvctImageChange);
}

void TZVView::CallBitmapChangeEvents(TZVChangeType change) {
  // Index loop: a callback may register or remove callbacks while being called.
  for (size_t i = 0; i < fBitmapChangeEvents.size(); ++i) {
    TRegistration* r = fBitmapChangeEvents[i].get();
    if (r->callback) {
      TZVBitmapChangeEvent cb = r->callback;  // survives a removal of this registration
      cb(this, change);
    }
  }
}

bool TZVView::HasParentWindow() const { return Parent() != nullptr; }

TZVBitmapChangeHandle TZVView::RegisterBitmapChangeEvent(TZVBitmapChangeEvent callback) {
  auto r = std::make_unique<TRegistration>();
  r->callback = std::move(callback);
  // The handle is the address of the heap object, so it stays valid when the vector grows. It must
  // be taken before the move, which empties r.
  TZVBitmapChangeHandle h = r.get();
  fBitmapChangeEvents.push_back(std::move(r));
  return h;
}

void TZVView::RemoveBitmapChangeEvent(TZVBitmapChangeHandle handle) {
  auto it = std::find_if(fBitmapChangeEvents.begin(), fBitmapChangeEvents.end(),
                         [handle](const std::unique_ptr<TRegistration>& r) { return r.get() == handle; });
  // An unknown or already removed handle is ignored.
  if (it != fBitmapChangeEvents.end()) fBitmapChangeEvents.erase(it);
}

}  // namespace zelvaro

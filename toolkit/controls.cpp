/*
 * Gives controls their place in a parent, their bounds, alignment, painting and message handling.
 * Setters generally return early when nothing changes, then tell the backend through Changed and
 * Invalidate, which do nothing while the control has no window. A size change runs from SetBounds
 * through BoundsChanged to the parent's AlignControlsNow, whose AlignControls calls SetBounds on
 * the children; the aligning_ flag breaks that circle. Input arrives as messages in WndProc, which
 * calls the methods that raise the events. CreateHandle and DestroyHandle carry window creation
 * and removal down the tree.
 */
#include "toolkit/controls.h"

#include <algorithm>

#include "core/system_info.h"
#include "toolkit/application.h"
#include "toolkit/backend.h"

namespace zelvaro {

// ---------------------------------------------------------------------------------------------
// Margins

void TMargins::Set(int i, Integer v) {
  if (v_[static_cast<size_t>(i)] == v) return;
  v_[static_cast<size_t>(i)] = v;
  if (control_ != nullptr) control_->MarginsChanged();
}

void TMargins::SetMargins(Integer l, Integer t, Integer r, Integer b) {
  if (v_ == std::array<Integer, 4>{l, t, r, b}) return;
  v_ = {l, t, r, b};
  if (control_ != nullptr) control_->MarginsChanged();
}

// ---------------------------------------------------------------------------------------------
// TControl

namespace {

// Unbinds a canvas even when Paint raises.
struct TCanvasBinding {
  TCanvas& canvas;
  ~TCanvasBinding() { canvas.Unbind(); }
};

// The flags word of a mouse message has no bit for Alt, so it is taken from the key state the
// application keeps.
TShiftState WithAlt(TShiftState s) {
  if (Application().KeyIsDown(VK_MENU)) s.Include(ssAlt);
  return s;
}

}  // namespace

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // A direct edit of the font ends following the parent's font. A copy made by ParentFontChanged
  // also lands here, but with syncingFont_ set, so it leaves parentFont_ alone.
  font_.OnChange = [this](TObject*) {
    if (!syncingFont_) parentFont_ = false;
    FontChanged();
  };
}

TControl::~TControl() {
  // Marking first turns Changed and Invalidate into no-ops for the rest of the teardown.
  // RemoveControl also takes down the window, so the direct call is for a control without a
  // parent.
  MarkDestroying();
  Application().ControlDestroyed(this);
  if (parent_ != nullptr) {
    parent_->RemoveControl(this);
  } else if (windowCreated_) {
    DestroyWindowForControl();
  }
}

// Both checks run before anything is changed, so a throw leaves the old parent in place. A cycle
// would make the walks up the parent chain, such as ClientOrigin, endless. A null parent just
// detaches the control.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  for (TWinControl* p = parent; p != nullptr; p = p->Parent())
    if (p == this) throw EInvalidOperation("A control cannot have one of its children as its parent");
  if (parent_ != nullptr) parent_->RemoveControl(this);
  if (parent != nullptr) parent->InsertControl(this);
}

void TControl::SetBounds(Integer left, Integer top, Integer width, Integer height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Stopping on equal bounds also keeps a repeated alignment pass from raising Resize again.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // Both rectangles must be taken before the fields change: the old bounds need repainting in the
  // parent, and the old client area decides whether Resize is due.
  TRect oldClient = ClientRect();
  TRect oldBounds = BoundsRect();
  bool sizeChanged = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (parent_ != nullptr) {
    parent_->InvalidateRect(oldBounds);
    parent_->InvalidateRect(BoundsRect());
  }
  BoundsChanged(sizeChanged, !(oldClient == ClientRect()));
}

// Stores the bounds and reports them to the backend, but repaints nothing, aligns nothing and
// raises no Resize. Negative sizes become 0, as in SetBounds.
void TControl::SetBoundsQuiet(Integer left, Integer top, Integer width, Integer height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  Changed({chBounds});
}

void TControl::BoundsChanged(bool sizeChanged, bool clientChanged) {
  Changed({chBounds});
  if (sizeChanged) Invalidate();
  RequestAlign();
  // Children are laid out before Resize, so an OnResize handler sees them in their new places. A
  // change of position alone skips both steps.
  if (clientChanged) {
    if (auto* w = dynamic_cast<TWinControl*>(this)) w->AlignControlsNow();
    if (!Destroying()) Resize();
  }
}

// Adds the space that borders and scroll bars take now. For example, a control 200 wide with a
// client width of 198 that is asked for 300 becomes 300 + (200 - 198) = 302 wide.
void TControl::SetClientSize(Integer w, Integer h) {
  TRect c = ClientRect();
  SetBounds(left_, top_, std::max(0, w) + (width_ - c.Width()), std::max(0, h) + (height_ - c.Height()));
}

// Sums positions and client offsets up to the control without a parent, whose own position counts
// as a screen position. With a parent origin of (100, 50), a control at (10, 20) with an offset of
// (1, 1) yields (111, 71).
TPoint TControl::ClientOrigin() const {
  TPoint off = ClientOffset();
  if (parent_ == nullptr) return {left_ + off.X, top_ + off.Y};
  TPoint p = parent_->ClientOrigin();
  return {p.X + left_ + off.X, p.Y + top_ + off.Y};
}

TPoint TControl::ClientToScreen(TPoint p) const {
  TPoint o = ClientOrigin();
  return {p.X + o.X, p.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint p) const {
  TPoint o = ClientOrigin();
  return {p.X - o.X, p.Y - o.Y};
}

// The ancestor's own position is not added. If `ancestor` is null or not in the parent chain, the
// walk runs to the root and the result is the same as that of ClientToScreen.
TPoint TControl::ClientToAncestor(TPoint p, const TWinControl* ancestor) const {
  const TControl* c = this;
  while (c != nullptr && c != ancestor) {
    TPoint off = c->ClientOffset();
    p.X += c->left_ + off.X;
    p.Y += c->top_ + off.Y;
    c = c->parent_;
  }
  return p;
}

void TControl::SetAlign(TAlign v) {
  if (v == align_) return;
  TAlign old = align_;
  align_ = v;
  // Dropping to alNone realigns the parent as well, since the siblings can then take the space
  // this control held.
  if (parent_ != nullptr && (old != alNone || v != alNone) && !parent_->aligning_) parent_->AlignControlsNow();
}

void TControl::SetAlignWithMargins(bool v) {
  if (v == alignWithMargins_) return;
  alignWithMargins_ = v;
  RequestAlign();
}

void TControl::MarginsChanged() {
  if (alignWithMargins_) RequestAlign();
  if (auto* w = dynamic_cast<TWinControl*>(this)) w->AlignControlsNow();
}

// An unaligned control does not affect its siblings, so nothing is done for it. While the parent
// is aligning, the move came from that pass and must not start another one.
void TControl::RequestAlign() {
  if (parent_ == nullptr || align_ == alNone || parent_->aligning_) return;
  parent_->AlignControlsNow();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Changed({chVisible});
  if (parent_ != nullptr) {
    parent_->InvalidateRect(BoundsRect());
    if (align_ != alNone && !parent_->aligning_) parent_->AlignControlsNow();
  }
  if (!v) Application().ControlDestroyed(this);  // no capture, hover or focus while hidden
}

// Each control on the way up must be visible, and the first top-level window reached gives the
// final answer. A chain that ends without a top-level window counts as not showing.
bool TControl::Showing() const {
  const TControl* c = this;
  while (c != nullptr) {
    if (!c->visible_) return false;
    if (auto* w = dynamic_cast<const TWinControl*>(c); w != nullptr && w->IsTopLevel()) return w->TopLevelShowing();
    c = c->parent_;
  }
  return false;
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Changed({chEnabled});
  Invalidate();
}

void TControl::SetCaption(const std::string& v) {
  if (v == caption_) return;
  caption_ = v;
  Changed({chCaption});
  Invalidate();
}

TColor TControl::Color() const {
  if (parentColor_ && parent_ != nullptr) return parent_->Color();
  return color_;
}

void TControl::SetColor(TColor v) {
  // Setting the color already stored still goes on when the parent's color is in use, because the
  // call then switches the control to its own color.
  if (v == color_ && !parentColor_) return;
  color_ = v;
  parentColor_ = false;
  Changed({chColor});
  Invalidate();
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    for (TControl* c : w->controls_)
      if (c->parentColor_) {
        c->Changed({chColor});
        c->Invalidate();
      }
  }
}

void TControl::SetParentColor(bool v) {
  if (v == parentColor_) return;
  parentColor_ = v;
  Changed({chColor});
  Invalidate();
}

void TControl::SetParentFont(bool v) {
  if (v == parentFont_) return;
  parentFont_ = v;
  if (v) ParentFontChanged();
}

// The font is copied, unlike the color, which Color() looks up in the parent on each read. A later
// change in the parent therefore has to be pushed down through this method.
void TControl::ParentFontChanged() {
  if (!parentFont_ || parent_ == nullptr) return;
  syncingFont_ = true;
  font_.Assign(parent_->Font());
  syncingFont_ = false;
}

void TControl::FontChanged() {
  Changed({chFont});
  Invalidate();
}

void TControl::SetCursor(TCursor v) {
  if (v == cursor_) return;
  cursor_ = v;
  Changed({chCursor});
}

void TControl::SetHint(const std::string& v) {
  if (v == hint_) return;
  hint_ = v;
  Changed({chHint});
}

void TControl::Invalidate() {
  if (!windowCreated_ || Destroying()) return;
  Application().Backend().Invalidate(this, nullptr);
}

void TControl::InvalidateRect(const TRect& clientRect) {
  if (!windowCreated_ || Destroying() || clientRect.IsEmpty()) return;
  Application().Backend().Invalidate(this, &clientRect);
}

void TControl::Update() {
  if (!windowCreated_ || Destroying()) return;
  Application().Backend().UpdateWindow(this);
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

bool TControl::MouseCapture() const { return Application().CaptureControl() == this; }

void TControl::SetMouseCapture(bool v) {
  if (v) {
    Application().SetCaptureControl(this);
  } else if (MouseCapture()) {
    // Reached only when this control holds the capture, so one control cannot release another's.
    Application().SetCaptureControl(nullptr);
  }
}

void TControl::BringToFront() {
  if (parent_ == nullptr) return;
  // The order of controls_ is the stacking order: the last entry is in front, and ControlAtPos
  // searches from the end.
  auto& v = parent_->controls_;
  auto it = std::find(v.begin(), v.end(), this);
  if (it == v.end() || it + 1 == v.end()) return;
  v.erase(it);
  v.push_back(this);
  Changed({chZOrder});
  Invalidate();
}

void TControl::SendToBack() {
  if (parent_ == nullptr) return;
  auto& v = parent_->controls_;
  auto it = std::find(v.begin(), v.end(), this);
  if (it == v.end() || it == v.begin()) return;
  v.erase(it);
  v.insert(v.begin(), this);
  Changed({chZOrder});
  // The parent is repainted here, not just this control, because siblings may now cover the area
  // it showed.
  parent_->InvalidateRect(BoundsRect());
}

// Runs the message through WndProc at once, without the queue, and returns the result left by the
// handler.
LRESULT TControl::Perform(Cardinal msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& m) {
  // The halves are read as signed because a point may lie left of or above the client area, for
  // instance while the mouse is captured. A low word of 0xFFFF means x = -1.
  Integer x = SignedLoWord(static_cast<uintptr_t>(m.LParam));
  Integer y = SignedHiWord(static_cast<uintptr_t>(m.LParam));
  TShiftState shift = WithAlt(KeysToShiftState(m.WParam));
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      clicked_ = true;
      MouseDown(mbLeft, shift, x, y);
      return;
    case WM_RBUTTONDOWN: MouseDown(mbRight, shift, x, y); return;
    case WM_MBUTTONDOWN: MouseDown(mbMiddle, shift, x, y); return;
    case WM_LBUTTONDBLCLK:
      // Clearing clicked_ keeps the release that follows from raising a second click. A double
      // click thus gives Click on the first release, then DblClick and MouseDown with ssDouble,
      // then just MouseUp.
      clicked_ = false;
      DblClick();
      MouseDown(mbLeft, shift + TShiftState{ssDouble}, x, y);
      return;
    case WM_RBUTTONDBLCLK: MouseDown(mbRight, shift + TShiftState{ssDouble}, x, y); return;
    case WM_MBUTTONDBLCLK: MouseDown(mbMiddle, shift + TShiftState{ssDouble}, x, y); return;
    case WM_LBUTTONUP:
      // A click needs a press received by this control and a release inside its client area;
      // pressing and dragging out cancels it. Click comes before MouseUp.
      if (clicked_) {
        clicked_ = false;
        TRect r = ClientRect();
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) Click();
      }
      MouseUp(mbLeft, shift, x, y);
      return;
    case WM_RBUTTONUP: MouseUp(mbRight, shift, x, y); return;
    case WM_MBUTTONUP: MouseUp(mbMiddle, shift, x, y); return;
    case WM_MOUSEMOVE: MouseMove(shift, x, y); return;
    case WM_MOUSEWHEEL: {
      // For the wheel, the low word of WParam holds the key flags and the high word the signed
      // turn: 0xFF88 is -120, one notch toward the user. The result tells the sender whether a
      // handler took it.
      TShiftState s = WithAlt(KeysToShiftState(LoWord(m.WParam)));
      Integer delta = SignedHiWord(m.WParam);
      m.Result = DoMouseWheel(s, delta, TPoint{x, y}) ? 1 : 0;
      return;
    }
    case CM_MOUSEENTER: MouseEnter(); return;
    case CM_MOUSELEAVE: MouseLeave(); return;
    default: DefaultHandler(m);
  }
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::MouseDown(TMouseButton button, TShiftState shift, Integer x, Integer y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, Integer x, Integer y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, Integer x, Integer y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
// OnMouseWheel goes first, and the handler for the direction runs only if `handled` is still
// false. A delta of 0 reaches neither direction handler.
bool TControl::DoMouseWheel(TShiftState shift, Integer wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  if (!handled) {
    if (wheelDelta < 0 && OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
    if (wheelDelta > 0 && OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
  }
  return handled;
}
void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::Changed(TZVChanges what) {
  // HasBackend is asked first because Backend() would install a headless backend when none is set.
  if (!windowCreated_ || Destroying() || !Application().HasBackend()) return;
  Application().Backend().ControlChanged(this, what);
}

void TControl::PaintTo(TBitmap& target, TPoint origin, const TRect& clip) {
  canvas_.Bind(&target, origin, clip);
  TCanvasBinding unbind{canvas_};
  // The drawing state is set anew for each paint, so a pen, brush or font left over from the
  // previous Paint has no effect on this one.
  canvas_.Font().Assign(font_);
  canvas_.Brush().SetColor(Color());
  canvas_.Brush().SetStyle(bsSolid);
  canvas_.Pen().SetColor(clBlack);
  canvas_.Pen().SetWidth(1);
  canvas_.Pen().SetStyle(psSolid);
  canvas_.Pen().SetMode(pmCopy);
  canvas_.SetBrushOrigin({0, 0});
  Paint();
}

TWinControl* TControl::TopLevel() const {
  const TControl* c = this;
  while (c != nullptr) {
    if (auto* w = dynamic_cast<const TWinControl*>(c); w != nullptr && w->IsTopLevel())
      return const_cast<TWinControl*>(w);
    c = c->parent_;
  }
  return nullptr;
}

void TControl::CreateWindowForControl() {
  if (windowCreated_) return;
  windowCreated_ = true;
  Application().Backend().CreateWindow(this);
}

void TControl::DestroyWindowForControl() {
  if (!windowCreated_) return;
  Application().ControlDestroyed(this);
  if (Application().HasBackend()) Application().Backend().DestroyWindow(this);
  windowCreated_ = false;
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

// The window goes here and not in the base destructor, while the children still exist and can lose
// theirs first. Owned components follow while controls_ is still alive, because a child's
// destructor removes itself from that list.
TWinControl::~TWinControl() {
  MarkDestroying();
  Application().ControlDestroyed(this);
  DestroyHandle();
  // Owned components first, then any child control that is still here (children are freed
  // with their parent).
  DestroyComponents();
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    delete c;  // removes itself from controls_
  }
}

TControl* TWinControl::Controls(Integer i) const {
  if (i < 0 || i >= ControlCount()) return nullptr;
  return controls_[static_cast<size_t>(i)];
}

void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  // The parent must be set before the next calls: the font copy reads it, and creating a window
  // control's handle throws without it.
  c->parent_ = this;
  c->ParentFontChanged();
  // If this control has no handle yet, the child's window waits until CreateHandle walks the list.
  if (HandleAllocated()) c->CreateWindowForControl();
  if (c->parentColor_) c->Invalidate();
  if (c->align_ != alNone && !aligning_) AlignControlsNow();
  InvalidateRect(c->BoundsRect());
}

// Detaches the child without deleting it. Its window is destroyed while parent_ is still set, and
// the realignment comes after the erase so that the siblings close the gap.
void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  if (c->windowCreated_) c->DestroyWindowForControl();
  controls_.erase(it);
  c->parent_ = nullptr;
  if (!Destroying()) {
    InvalidateRect(c->BoundsRect());
    if (c->align_ != alNone && c->visible_ && !aligning_) AlignControlsNow();
  }
}

HWND TWinControl::Handle() {
  if (handle_ == 0) CreateHandle();
  return handle_;
}

void TWinControl::CreateWindowForControl() { CreateHandle(); }

// Makes the handle on demand, creating missing parent windows first. It throws for a control being
// destroyed, and for one that is neither top-level nor has a parent.
void TWinControl::CreateHandle() {
  if (handle_ != 0) return;
  if (Destroying()) throw EInvalidOperation("Control '" + Name() + "' is being destroyed");
  if (!IsTopLevel()) {
    if (Parent() == nullptr) throw EInvalidOperation("Control '" + Name() + "' has no parent window");
    if (!Parent()->HandleAllocated()) {
      Parent()->CreateHandle();  // creates ours too
      // The parent's CreateHandle runs through its children and has normally reached this control,
      // so going on would create a second window.
      if (handle_ != 0) return;
    }
  }
  TApplication& app = Application();
  HWND h = app.NewHandle();
  handle_ = h;
  // The handle is registered before the backend and the children run, so messages to it can
  // already be matched to this control. Children come after the own window, as the backend
  // requires.
  app.RegisterWindow(this, h);
  windowCreated_ = true;
  app.Backend().CreateWindow(this);
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->CreateWindowForControl();
  CreateWnd();
  Invalidate();
}

void TWinControl::DestroyWindowForControl() { DestroyHandle(); }

// Works in the reverse order of CreateHandle: DestroyWnd while the handle is still valid, then the
// children from last to first, then the own window, and the handle's registration last. DestroyWnd
// is skipped during destruction.
void TWinControl::DestroyHandle() {
  if (handle_ == 0 && !windowCreated_) return;
  if (handle_ != 0 && !Destroying()) DestroyWnd();
  for (size_t i = controls_.size(); i-- > 0;) controls_[i]->DestroyWindowForControl();
  TApplication& app = Application();
  app.ControlDestroyed(this);
  if (windowCreated_ && app.HasBackend()) app.Backend().DestroyWindow(this);
  windowCreated_ = false;
  if (handle_ != 0) app.UnregisterWindow(handle_);
  handle_ = 0;
}

bool TWinControl::Focused() const { return Application().FocusedControl() == this; }

bool TWinControl::CanFocus() const {
  if (!Showing()) return false;
  // One disabled parent is enough to refuse the focus, even if this control itself is enabled.
  for (const TControl* c = this; c != nullptr; c = c->Parent())
    if (!c->Enabled()) return false;
  return true;
}

// Searches depth first in the order of controls_, so a container that is a tab stop itself wins
// over its children. Changing the stacking order can change the result.
TWinControl* TWinControl::FindFirstTabStop() const {
  for (TControl* c : controls_) {
    auto* w = dynamic_cast<TWinControl*>(c);
    if (w == nullptr) continue;
    if (w->TabStop() && w->CanFocus()) return w;
    if (w->Showing()) {
      if (TWinControl* inner = w->FindFirstTabStop()) return inner;
    }
  }
  return nullptr;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  Application().SetFocusedControl(this);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::SetBorderStyle(TBorderStyle v) {
  if (v == borderStyle_) return;
  TRect old = ClientRect();
  borderStyle_ = v;
  Changed({chBounds});
  Invalidate();
  if (!(old == ClientRect())) {
    AlignControlsNow();
    Resize();
  }
}

// Takes the border off both sides and visible scroll bars off the right and bottom. A 200 by 100
// control with a single border and a vertical bar 17 wide has a client area of 181 by 98. The
// result does not go below 0.
TRect TWinControl::ClientRect() const {
  Integer b = borderStyle_ == bsSingle ? 1 : 0;
  Integer w = Width() - 2 * b, h = Height() - 2 * b;
  const TZVSystemInfo& si = SystemInfo();
  if (sb_[sbVertical].Visible) w -= si.VScrollBarWidth;
  if (sb_[sbHorizontal].Visible) h -= si.HScrollBarHeight;
  return Rect(0, 0, std::max(0, w), std::max(0, h));
}

TPoint TWinControl::ClientOffset() const {
  Integer b = borderStyle_ == bsSingle ? 1 : 0;
  return {b, b};
}

void TWinControl::SetClientSize(Integer w, Integer h) { TControl::SetClientSize(w, h); }

void TWinControl::EnableAlign() {
  // Alignment stays off until the count is back at 0; then the requests collected in alignPending_
  // lead to one pass. Surplus calls do not push the count below 0.
  if (alignDisabled_ > 0) --alignDisabled_;
  if (alignDisabled_ == 0 && alignPending_) AlignControlsNow();
}

void TWinControl::Realign() { AlignControlsNow(); }

void TWinControl::AlignControlsNow() {
  if (alignDisabled_ > 0) {
    alignPending_ = true;
    return;
  }
  if (aligning_ || Destroying()) return;
  alignPending_ = false;
  aligning_ = true;
  // Clears aligning_ even when a Resize handler throws during the pass; otherwise this control
  // would stop aligning its children for good.
  struct TReset {
    bool& f;
    ~TReset() { f = false; }
  } reset{aligning_};
  TRect r = ClientRect();
  r.Left += padding_.Left();
  r.Top += padding_.Top();
  r.Right -= padding_.Right();
  r.Bottom -= padding_.Bottom();
  AlignControls(r);
}

// Gives out `rect` piece by piece, in the order of kOrder. In an area of 200 by 100, an alTop
// control 20 high takes the full width and moves rect.Top to 20; an alLeft control 50 wide then
// gets a height of 80, and alClient is left with 150 by 80 at (50, 20).
void TWinControl::AlignControls(TRect& rect) {
  static constexpr TAlign kOrder[] = {alTop, alBottom, alLeft, alRight, alClient};
  for (TAlign a : kOrder) {
    std::vector<TControl*> list;
    for (TControl* c : controls_)
      if (c->align_ == a && c->visible_) list.push_back(c);
    // Sorts by the edge nearest the side a control is docked to. The far edges are negated, so the
    // lowest alBottom control comes first and keeps the bottom place. The 64-bit sum cannot
    // overflow, and the stable sort keeps list order on ties.
    auto key = [a](const TControl* c) -> int64_t {
      switch (a) {
        case alTop: return c->top_;
        case alBottom: return -(int64_t{c->top_} + c->height_);
        case alLeft: return c->left_;
        case alRight: return -(int64_t{c->left_} + c->width_);
        default: return 0;
      }
    };
    std::stable_sort(list.begin(), list.end(), [&](const TControl* x, const TControl* y) { return key(x) < key(y); });
    for (TControl* c : list) {
      Integer ml = 0, mt = 0, mr = 0, mb = 0;
      if (c->alignWithMargins_) {
        ml = c->margins_.Left();
        mt = c->margins_.Top();
        mr = c->margins_.Right();
        mb = c->margins_.Bottom();
      }
      Integer availW = std::max(0, rect.Width() - ml - mr);
      Integer availH = std::max(0, rect.Height() - mt - mb);
      switch (a) {
        case alTop:
          c->SetBounds(rect.Left + ml, rect.Top + mt, availW, c->height_);
          // The limit keeps the remaining area from turning inside out when a control is higher
          // than the space left; later controls then get a size of 0 in that direction.
          rect.Top = std::min(rect.Bottom, rect.Top + c->height_ + mt + mb);
          break;
        case alBottom:
          c->SetBounds(rect.Left + ml, rect.Bottom - mb - c->height_, availW, c->height_);
          rect.Bottom = std::max(rect.Top, rect.Bottom - c->height_ - mt - mb);
          break;
        case alLeft:
          c->SetBounds(rect.Left + ml, rect.Top + mt, c->width_, availH);
          rect.Left = std::min(rect.Right, rect.Left + c->width_ + ml + mr);
          break;
        case alRight:
          c->SetBounds(rect.Right - mr - c->width_, rect.Top + mt, c->width_, availH);
          rect.Right = std::max(rect.Left, rect.Right - c->width_ - ml - mr);
          break;
        // The area is not reduced here, so several alClient controls lie on top of each other.
        case alClient: c->SetBounds(rect.Left + ml, rect.Top + mt, availW, availH); break;
        default: break;
      }
    }
  }
}

void TWinControl::ParentFontChanged() { TControl::ParentFontChanged(); }

void TWinControl::FontChanged() {
  TControl::FontChanged();
  // Children that have their own font ignore the call.
  for (TControl* c : controls_) c->ParentFontChanged();
}

// The values are stored as given, with no check that the position lies between `min` and `max`.
void TWinControl::SetWindowScrollBarParams(TScrollBarKind kind, Integer min, Integer max, Integer page,
                                           Integer position) {
  TZVWindowScrollBar& s = sb_[kind];
  if (s.Min == min && s.Max == max && s.Page == page && s.Position == position) return;
  s.Min = min;
  s.Max = max;
  s.Page = page;
  s.Position = position;
  Changed({chWindowScrollBars});
}

void TWinControl::SetWindowScrollBarPosition(TScrollBarKind kind, Integer position) {
  if (sb_[kind].Position == position) return;
  sb_[kind].Position = position;
  Changed({chWindowScrollBars});
}

void TWinControl::ShowWindowScrollBar(TScrollBarKind kind, bool visible) {
  if (sb_[kind].Visible == visible) return;
  TRect old = ClientRect();
  sb_[kind].Visible = visible;
  Changed({chWindowScrollBars});
  Invalidate();
  // A bar takes room from the client area, so children are realigned and Resize raised, unless the
  // area stays the same, as when it was already 0 in that direction.
  if (!(old == ClientRect())) {
    AlignControlsNow();
    if (!Destroying()) Resize();
  }
}

void TWinControl::EnableWindowScrollBar(TScrollBarKind kind, bool enabled) {
  if (sb_[kind].Enabled == enabled) return;
  sb_[kind].Enabled = enabled;
  Changed({chWindowScrollBars});
}

// Takes a point in client coordinates and tests the frontmost control first. Skipped hidden or
// disabled controls let the ones behind them be found.
TControl* TWinControl::ControlAtPos(TPoint p, bool allowDisabled, bool allLevels) const {
  for (size_t i = controls_.size(); i-- > 0;) {
    TControl* c = controls_[i];
    if (!c->visible_ || (!allowDisabled && !c->enabled_)) continue;
    if (p.X < c->left_ || p.X >= c->left_ + c->width_ || p.Y < c->top_ || p.Y >= c->top_ + c->height_) continue;
    if (allLevels) {
      if (auto* w = dynamic_cast<TWinControl*>(c)) {
        TPoint off = w->ClientOffset();
        // Converts to the child's client coordinates: the point (15, 25) in a child at (10, 20)
        // with a border of 1 becomes (4, 4). A point on the border or a scroll bar fails the next
        // test, and the child itself is returned.
        TPoint q{p.X - c->left_ - off.X, p.Y - c->top_ - off.Y};
        TRect cr = w->ClientRect();
        if (q.X >= 0 && q.Y >= 0 && q.X < cr.Right && q.Y < cr.Bottom) {
          if (TControl* sub = w->ControlAtPos(q, allowDisabled, true)) return sub;
        }
      }
    }
    return c;
  }
  return nullptr;
}

void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
      // Stored before the handlers run, so the data of the current key message is in place when
      // they do.
      keyData_ = m.LParam;
      Word key = static_cast<Word>(m.WParam);
      TShiftState shift = KeyboardStateToShiftState();
      if (m.Msg == WM_KEYDOWN) {
        KeyDown(key, shift);
      } else {
        KeyUp(key, shift);
      }
      m.WParam = key;
      // Handlers get the key by reference and consume it by setting it to 0, which is reported as
      // result 1. WParam carries a changed key back to the sender.
      m.Result = key == 0 ? 1 : 0;
      return;
    }
    case WM_CHAR: {
      auto ch = static_cast<char32_t>(m.WParam);
      // Characters follow the same rule: a handler may replace `ch`, or set it to 0 to consume it.
      KeyPress(ch);
      m.WParam = ch;
      m.Result = ch == 0 ? 1 : 0;
      return;
    }
    default: TControl::WndProc(m);
  }
}

void TWinControl::KeyDown(Word& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TWinControl::KeyUp(Word& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}
void TWinControl::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

}  // namespace zelvaro

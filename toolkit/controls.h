// Controls: bounds, alignment with margins, visibility, window handles, painting, mouse and
// keyboard input and posted-message handling.
//
// The layer owns every piece of state; a backend (toolkit/backend.h) only shows it and feeds
// input back through TApplication's dispatch entry points, which call WndProc here.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/graphics.h"
#include "toolkit/types.h"

namespace zelvaro {

class TWinControl;
class TPopupMenu;
class TApplication;

// The kind of window a backend makes for a control.
enum TZVWindowKind : int32_t {
  wkCustom,       // painted by the control's Paint
  wkForm,         // a top-level window with an optional menu bar
  wkDialogArea,   // the caller's area inside a system dialog
  wkScrollBar,
  wkButton,
  wkSpeedButton,
  wkCheckBox,
  wkComboBox,
  wkProgressBar,
};

// What changed, as told to the backend.
enum TZVChangeItem : int32_t {
  chBounds, chVisible, chEnabled, chCaption, chColor, chFont, chState, chCursor, chWindowScrollBars,
  chFocus, chHint, chZOrder
};
using TZVChanges = TZVSet<TZVChangeItem>;

class TControl;

// Margins (also used as padding): four values that re-align the owner when changed.
class TMargins {
 public:
  explicit TMargins(TControl* control, Integer initial) : control_(control), v_{initial, initial, initial, initial} {}
  Integer Left() const { return v_[0]; }
  Integer Top() const { return v_[1]; }
  Integer Right() const { return v_[2]; }
  Integer Bottom() const { return v_[3]; }
  void SetLeft(Integer v) { Set(0, v); }
  void SetTop(Integer v) { Set(1, v); }
  void SetRight(Integer v) { Set(2, v); }
  void SetBottom(Integer v) { Set(3, v); }
  void SetMargins(Integer l, Integer t, Integer r, Integer b);

 private:
  void Set(int i, Integer v);
  TControl* control_;
  std::array<Integer, 4> v_;
};

// State of one of a window's own scroll bars (the standard bars along its right and bottom
// edges, not TScrollBar controls).
struct TZVWindowScrollBar {
  bool Visible = false;
  bool Enabled = true;
  Integer Min = 0, Max = 0, Page = 0, Position = 0;
};

using TDropFilesEvent = std::function<void(TObject* Sender, const std::vector<std::string>& Files)>;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  Integer Left() const { return left_; }
  Integer Top() const { return top_; }
  Integer Width() const { return width_; }
  Integer Height() const { return height_; }
  void SetLeft(Integer v) { SetBounds(v, top_, width_, height_); }
  void SetTop(Integer v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(Integer v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(Integer v) { SetBounds(left_, top_, width_, v); }
  // Moves and sizes the control; aligned siblings and children are re-aligned at once.
  virtual void SetBounds(Integer left, Integer top, Integer width, Integer height);
  TRect BoundsRect() const { return Rect(left_, top_, left_ + width_, top_ + height_); }
  void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }

  // The client area in client coordinates: (0, 0, ClientWidth, ClientHeight).
  virtual TRect ClientRect() const { return Rect(0, 0, width_, height_); }
  Integer ClientWidth() const { return ClientRect().Width(); }
  Integer ClientHeight() const { return ClientRect().Height(); }
  void SetClientWidth(Integer v) { SetClientSize(v, ClientHeight()); }
  void SetClientHeight(Integer v) { SetClientSize(ClientWidth(), v); }
  virtual void SetClientSize(Integer w, Integer h);
  // Offset of client (0,0) inside the control's bounds (borders).
  virtual TPoint ClientOffset() const { return {0, 0}; }
  // Screen position of client (0,0).
  TPoint ClientOrigin() const;
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;
  // Converts a client point of this control into client coordinates of `ancestor`.
  TPoint ClientToAncestor(TPoint p, const TWinControl* ancestor) const;

  TAlign Align() const { return align_; }
  void SetAlign(TAlign v);
  bool AlignWithMargins() const { return alignWithMargins_; }
  void SetAlignWithMargins(bool v);
  // Default 3 on every side (used only with AlignWithMargins).
  TMargins& Margins() { return margins_; }

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible, and every parent up to a shown top-level window visible too.
  bool Showing() const;

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool v);

  const std::string& Caption() const { return caption_; }
  virtual void SetCaption(const std::string& v);
  const std::string& Text() const { return caption_; }
  void SetText(const std::string& v) { SetCaption(v); }

  // Background colour; with ParentColor the parent's.
  TColor Color() const;
  void SetColor(TColor v);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool v);

  // The control's font. With ParentFont (the default) it follows the parent's font; changing
  // it here turns ParentFont off.
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);

  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor v);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& v);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v) { showHint_ = v; }
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* m) { popupMenu_ = m; }

  // The canvas Paint draws on (bound only while a paint runs).
  TCanvas& Canvas() { return canvas_; }

  // Marks the whole control (or a client rectangle) for repainting.
  virtual void Invalidate();
  void InvalidateRect(const TRect& clientRect);
  // Paints the parts marked for repainting now.
  virtual void Update();
  // Invalidate, then Update.
  virtual void Repaint();
  void Refresh() { Repaint(); }

  bool MouseCapture() const;
  void SetMouseCapture(bool v);

  // Z-order among the siblings (the last child is on top).
  void BringToFront();
  void SendToBack();

  // True while a backend shows a window for the control.
  bool WindowCreated() const { return windowCreated_; }
  TZVWindowKind WindowKind() const { return kind_; }

  // Message entry: input, paint and posted messages arrive here. The default decodes input
  // messages into the virtual methods below and passes everything else to DefaultHandler.
  virtual void WndProc(TMessage& message);
  // Sends a message to WndProc at once and returns its result.
  LRESULT Perform(Cardinal msg, WPARAM wParam, LPARAM lParam);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelUp;
  TMouseWheelUpDownEvent OnMouseWheelDown;
  // Files dropped on the control from outside (a file manager). TApplication::DispatchDropFiles
  // gives them to the control under the point or the nearest parent with a handler.
  TDropFilesEvent OnDropFiles;

  // --- used by the layer and the backends ---
  // Paints the control (Paint with the canvas bound to `target` at `origin`, clipped to
  // `clip` in client coordinates). Exceptions are the caller's business.
  void PaintTo(TBitmap& target, TPoint origin, const TRect& clip);
  // The top-level window (form or dialog area) this control sits in, or null.
  TWinControl* TopLevel() const;
  // Called by TMargins.
  void MarginsChanged();
  // Re-aligns the control's parent (when the control is aligned).
  void RequestAlign();

 protected:
  virtual void Paint() {}
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, Integer x, Integer y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, Integer x, Integer y);
  virtual void MouseMove(TShiftState shift, Integer x, Integer y);
  // Runs OnMouseWheel, then OnMouseWheelUp/Down; true when one of them handled the wheel.
  // `mousePos` is in screen coordinates.
  virtual bool DoMouseWheel(TShiftState shift, Integer wheelDelta, TPoint mousePos);
  virtual void MouseEnter();
  virtual void MouseLeave();
  // The client size changed.
  virtual void Resize();
  // Messages WndProc does not decode (posted private messages among them).
  virtual void DefaultHandler(TMessage& message) { (void)message; }
  // Tells the backend that something visible changed (no-op without a window).
  void Changed(TZVChanges what);
  void SetWindowKind(TZVWindowKind k) { kind_ = k; }
  // Bounds without re-alignment of the parent (used by the align engine).
  void SetBoundsQuiet(Integer left, Integer top, Integer width, Integer height);
  // A font or parent change: refresh inherited font and colour.
  virtual void ParentFontChanged();
  virtual void FontChanged();

  virtual void CreateWindowForControl();
  virtual void DestroyWindowForControl();

 private:
  friend class TWinControl;
  friend class TApplication;
  void BoundsChanged(bool sizeChanged, bool clientChanged);

  TWinControl* parent_ = nullptr;
  Integer left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool alignWithMargins_ = false;
  TMargins margins_{this, 3};
  bool visible_ = true;
  bool enabled_ = true;
  std::string caption_;
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  bool syncingFont_ = false;
  TCursor cursor_ = crDefault;
  std::string hint_;
  bool showHint_ = false;
  TPopupMenu* popupMenu_ = nullptr;
  TCanvas canvas_;
  bool windowCreated_ = false;
  TZVWindowKind kind_ = wkCustom;
  bool clicked_ = false;  // left button pressed inside, for Click on release
};

// A control without a window handle of its own (labels, speed buttons).
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  Integer ControlCount() const { return static_cast<Integer>(controls_.size()); }
  TControl* Controls(Integer i) const;

  // The window handle, allocated on first use (parents first). A control that is neither a
  // top-level window nor inside one raises EInvalidOperation.
  HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }
  void HandleNeeded() { (void)Handle(); }
  // Top-level windows (forms, dialog areas) return true.
  virtual bool IsTopLevel() const { return false; }
  // For a top-level window: whether it is on screen (a shown form, a running dialog's area).
  virtual bool TopLevelShowing() const { return false; }

  // Focus.
  bool Focused() const;
  virtual bool CanFocus() const;
  virtual void SetFocus();
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }
  // The first child, grandchild, ... (in creation order, depth first) that is a tab stop and
  // can take the focus; null when none.
  TWinControl* FindFirstTabStop() const;

  // A one-pixel border with bsSingle.
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v);
  // Kept for callers that ask; there is no sunken client edge here, so the border stays one
  // pixel either way.
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool v) { ctl3D_ = v; }

  // Client area: bounds minus border and the visible own scroll bars.
  TRect ClientRect() const override;
  TPoint ClientOffset() const override;
  void SetClientSize(Integer w, Integer h) override;

  // Alignment of the children (synchronous; DisableAlign/EnableAlign defer it).
  void DisableAlign() { ++alignDisabled_; }
  void EnableAlign();
  void Realign();
  bool AlignDisabled() const { return alignDisabled_ > 0; }
  // Space kept free inside the client area for aligned children (default 0).
  TMargins& Padding() { return padding_; }

  // Own scroll bars. Showing or hiding one changes the client size (and re-aligns).
  const TZVWindowScrollBar& WindowScrollBar(TScrollBarKind kind) const { return sb_[kind]; }
  void SetWindowScrollBarParams(TScrollBarKind kind, Integer min, Integer max, Integer page, Integer position);
  void SetWindowScrollBarPosition(TScrollBarKind kind, Integer position);
  void ShowWindowScrollBar(TScrollBarKind kind, bool visible);
  void EnableWindowScrollBar(TScrollBarKind kind, bool enabled);

  // The deepest visible child (or grandchild with `allLevels`) at a client point, else null.
  TControl* ControlAtPos(TPoint clientPos, bool allowDisabled, bool allLevels) const;

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  void WndProc(TMessage& message) override;

  // --- used by the layer ---
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  void AlignControlsNow();
  void DoEnter();
  void DoExit();

 protected:
  virtual void KeyDown(Word& key, TShiftState shift);
  virtual void KeyUp(Word& key, TShiftState shift);
  virtual void KeyPress(char32_t& key);
  // The key data (repeat count in bits 0-15, bit 30 set for a repeat) of the key message
  // being dispatched.
  LPARAM CurrentKeyData() const { return keyData_; }
  // After the handle was created / before it is destroyed.
  virtual void CreateWnd() {}
  virtual void DestroyWnd() {}
  // Places the aligned children inside `rect` (the client rect minus padding).
  virtual void AlignControls(TRect& rect);
  void ParentFontChanged() override;
  void FontChanged() override;
  void CreateWindowForControl() override;
  void DestroyWindowForControl() override;
  void CreateHandle();
  void DestroyHandle();

 private:
  friend class TControl;
  friend class TApplication;
  std::vector<TControl*> controls_;
  HWND handle_ = 0;
  bool tabStop_ = false;
  TBorderStyle borderStyle_ = bsNone;
  bool ctl3D_ = true;
  int alignDisabled_ = 0;
  bool alignPending_ = false;
  bool aligning_ = false;
  TMargins padding_{this, 0};
  std::array<TZVWindowScrollBar, 2> sb_{};
  LPARAM keyData_ = 0;
};

// A window that paints itself: override Paint and draw on Canvas().
class TCustomControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

}  // namespace zelvaro

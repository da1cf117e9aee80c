#include "toolkit/forms.h"

#include <algorithm>

#include "core/system_info.h"

#include "toolkit/application.h"
#include "toolkit/backend.h"
#include "toolkit/menus.h"

namespace zelvaro {

namespace {
// Frame sizes of a sizeable window: borders, title bar, menu bar.
constexpr Integer kFrameX = 8;
constexpr Integer kFrameBottom = 8;
constexpr Integer kCaptionHeight = 31;
constexpr Integer kMenuBarHeight = 20;
}  // namespace

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  IncludeState(csLoading);
  SetWindowKind(wkForm);
  DisableAlign();
  TWinControl::SetVisible(false);
  SetParentFont(false);
  SetColor(clBtnFace);
  Font().SetName("Tahoma");
  Font().SetHeight(-11);
  Font().SetColor(clWindowText);
  SetParentFont(false);
  SetBoundsQuiet(0, 0, 624 + 2 * kFrameX, 441 + kCaptionHeight + kFrameBottom);
  Application().RegisterForm(this);
}

TForm::~TForm() {
  MarkDestroying();
  if (menu_ != nullptr) menu_->RemoveFreeNotification(this);
  menu_ = nullptr;
  Application().FormDestroyed(this);
}

void TForm::AfterConstruction() {
  if (created_) return;
  created_ = true;
  EndLoading();
  EnableAlign();
  AlignControlsNow();
  Application().Guard(this, [&] { DoCreate(); });
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

TRect TForm::NonClientInsets() const {
  if (fullScreen_) return Rect(0, 0, 0, 0);
  return Rect(kFrameX, kCaptionHeight + (menuBarShown_ ? kMenuBarHeight : 0), kFrameX, kFrameBottom);
}

void TForm::SetFullScreen(bool v) {
  if (v == fullScreen_) return;
  // The backend hears of the state first, so that it does not size a framed window to the
  // screen on the way.
  if (v) {
    normalBounds_ = BoundsRect();
    fullScreen_ = true;
    Changed({chState});
    const TZVSystemInfo& si = SystemInfo();
    SetBounds(0, 0, std::max(1, si.ScreenWidth), std::max(1, si.ScreenHeight));
  } else {
    fullScreen_ = false;
    Changed({chState});
    SetBoundsRect(normalBounds_);
  }
}

TRect TForm::ClientRect() const {
  TRect n = NonClientInsets();
  return Rect(0, 0, std::max(0, Width() - n.Left - n.Right), std::max(0, Height() - n.Top - n.Bottom));
}

TPoint TForm::ClientOffset() const {
  TRect n = NonClientInsets();
  return {n.Left, n.Top};
}

void TForm::SetClientSize(Integer w, Integer h) {
  TRect n = NonClientInsets();
  SetBounds(Left(), Top(), std::max(0, w) + n.Left + n.Right, std::max(0, h) + n.Top + n.Bottom);
}

void TForm::ClientResizedByUser(Integer w, Integer h) {
  if (w == ClientWidth() && h == ClientHeight()) return;
  SetClientSize(w, h);
}

void TForm::MovedByUser(Integer left, Integer top) {
  if (left == Left() && top == Top()) return;
  SetBounds(left, top, Width(), Height());
}

void TForm::SetMenu(TMainMenu* menu) {
  if (menu == menu_) return;
  if (menu_ != nullptr) menu_->RemoveFreeNotification(this);
  menu_ = menu;
  if (menu_ != nullptr) menu_->FreeNotification(this);
  MenuVisibilityChanged();
  if (WindowCreated() && !Destroying()) Application().Backend().FormMenuChanged(this);
}

void TForm::MenuVisibilityChanged() {
  bool shown = menu_ != nullptr;
  if (shown == menuBarShown_) return;
  // The client size stays; the frame grows or shrinks.
  Integer cw = ClientWidth(), ch = ClientHeight();
  menuBarShown_ = shown;
  TRect n = NonClientInsets();
  SetBoundsQuiet(Left(), Top(), cw + n.Left + n.Right, ch + n.Top + n.Bottom);
}

void TForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == menu_) {
    menu_ = nullptr;
    MenuVisibilityChanged();
    if (WindowCreated() && !Destroying()) Application().Backend().FormMenuChanged(this);
  }
  if (component == activeControl_) activeControl_ = nullptr;
}

void TForm::SetActiveControl(TWinControl* c) {
  if (c == activeControl_) return;
  activeControl_ = c;
  if (c != nullptr && Visible() && Application().ActiveForm() == this && c->CanFocus())
    Application().SetFocusedControl(c);
}

void TForm::SetVisible(bool v) {
  if (v == Visible()) return;
  if (v) {
    if (!created_) AfterConstruction();
    HandleNeeded();
    Application().Guard(this, [&] { DoShow(); });
    TWinControl::SetVisible(true);
    Application().FormShown(this);
  } else {
    Application().Guard(this, [&] { DoHide(); });
    TWinControl::SetVisible(false);
    Application().FormHidden(this);
  }
}

void TForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TForm::DoHide() {
  if (OnHide) OnHide(this);
}

bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TForm::Close() {
  if (modal_) {
    if (CloseQuery()) modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  if (Application().MainForm() == this) {
    Application().Terminate();
  } else if (action == caHide || action == caMinimize) {
    Hide();
  } else if (action == caFree) {
    Release();
  }
}

void TForm::Release() {
  if (HandleAllocated()) {
    PostMessage(Handle(), CM_RELEASE, 0, 0);
  } else {
    delete this;
  }
}

void TForm::DefaultHandler(TMessage& message) {
  if (message.Msg == CM_RELEASE) {
    delete this;
    return;
  }
  TWinControl::DefaultHandler(message);
}

TModalResult TForm::ShowModal() {
  if (Visible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  modal_ = true;
  modalResult_ = mrNone;
  struct TEnd {
    TForm* f;
    ~TEnd() { f->modal_ = false; }
  } end{this};
  Show();
  Application().Backend().RunModalLoop(this, [this] { return modalResult_ == mrNone && !Application().Terminated(); });
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  TModalResult r = modalResult_;
  Hide();
  return r;
}

bool TForm::Active() const { return Application().ActiveForm() == this; }

void TForm::DoActivate(bool active) {
  Application().Guard(this, [&] {
    if (active && OnActivate) OnActivate(this);
    if (!active && OnDeactivate) OnDeactivate(this);
  });
}

bool TForm::IsShortCut(Word key, TShiftState shift) {
  if (OnShortCut) {
    bool handled = false;
    OnShortCut(this, key, shift, handled);
    if (handled) return true;
  }
  return menu_ != nullptr && menu_->IsShortCut(key, shift);
}

void TForm::Paint() {
  Canvas().Brush().SetColor(Color());
  Canvas().Brush().SetStyle(bsSolid);
  Canvas().FillRect(ClientRect());
  if (OnPaint) OnPaint(this);
}

}  // namespace zelvaro

// Forms: top-level windows with a caption, a font, a colour and an optional main menu.
//
// A form class builds its designed layout in its constructor (children created with the form
// as owner are in the loading state meanwhile); AfterConstruction (run by
// TApplication::CreateForm and TForm::Create) ends the loading state, re-aligns and raises
// OnCreate.
#pragma once

#include <functional>
#include <string>

#include "toolkit/controls.h"

namespace zelvaro {

class TMainMenu;

enum TCloseAction : int32_t { caNone, caHide, caFree, caMinimize };
enum TPosition : int32_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};

using TModalResult = Integer;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                       mrYes = 6, mrNo = 7, mrClose = 8;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TShortCutEvent = std::function<void(TObject* Sender, Word Key, TShiftState Shift, bool& Handled)>;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  // Constructs a form of class T and completes it (see AfterConstruction).
  template <class T, class... Args>
  static T* Create(TComponent* owner, Args&&... args) {
    T* f = new T(owner, std::forward<Args>(args)...);
    f->AfterConstruction();
    return f;
  }
  // Ends the loading state of the designed layout, re-aligns and raises OnCreate. Runs once.
  void AfterConstruction();
  bool Created() const { return created_; }

  bool IsTopLevel() const override { return true; }
  bool TopLevelShowing() const override { return Visible() && HandleAllocated(); }

  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* menu);

  // Outer frame sizes around the client area (title bar and menu bar included).
  TRect NonClientInsets() const;
  TRect ClientRect() const override;
  TPoint ClientOffset() const override;
  void SetClientSize(Integer w, Integer h) override;

  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool v) { keyPreview_ = v; }
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* c);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition p) { position_ = p; }
  // Full screen: the client area covers the whole screen, without frame and menu bar. Leaving
  // it restores the bounds the form had before.
  bool FullScreen() const { return fullScreen_; }
  void SetFullScreen(bool v);

  void SetVisible(bool v) override;
  // Closes the form: OnCloseQuery, OnClose; the main form ends the application.
  void Close();
  // Frees the form once the messages pending now are handled.
  void Release();
  // Shows the form modally and runs a nested loop until ModalResult is set.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult r) { modalResult_ = r; }
  bool Modal() const { return modal_; }
  bool Active() const;

  // Looks `key` + `shift` up among the menu shortcuts (OnShortCut first); clicks the item and
  // returns true when one matches.
  virtual bool IsShortCut(Word key, TShiftState shift);

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnPaint;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TShortCutEvent OnShortCut;

  // --- used by the layer ---
  // Client size reported by the window system (no re-entry into the backend).
  void ClientResizedByUser(Integer w, Integer h);
  void MovedByUser(Integer left, Integer top);
  void DoActivate(bool active);
  void MenuVisibilityChanged();

 protected:
  void Paint() override;
  void DefaultHandler(TMessage& message) override;
  virtual void DoCreate();
  virtual void DoShow();
  virtual void DoHide();
  virtual bool CloseQuery();
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TMainMenu* menu_ = nullptr;
  bool created_ = false;
  bool keyPreview_ = false;
  TWinControl* activeControl_ = nullptr;
  TPosition position_ = poDesigned;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool menuBarShown_ = false;
  bool fullScreen_ = false;
  TRect normalBounds_;
};

}  // namespace zelvaro

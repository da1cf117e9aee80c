// Image-view tests: a headless application, a shown host form holding one view, and a view
// class that exposes the geometry fields and records what it raises.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/forms.h"
#include "toolkit/headless/headless_backend.h"
#include "view/zelvaroview.h"

namespace zelvaro::test {

// A view whose protected geometry is visible to the tests and which logs its events and the
// private messages it receives.
class TProbeView : public TZelvaroView {
 public:
  explicit TProbeView(TComponent* owner) : TZelvaroView(owner) {}

  using TZelvaroView::fExtX;
  using TZelvaroView::fExtY;
  using TZelvaroView::fGX;
  using TZelvaroView::fGY;
  using TZelvaroView::fIsUpdating;
  using TZelvaroView::fLutLastMaxLayerHeight;
  using TZelvaroView::fLutLastMaxLayerWidth;
  using TZelvaroView::fLutLastRH;
  using TZelvaroView::fLutLastRW;
  using TZelvaroView::fLutLastZoomX;
  using TZelvaroView::fLutLastZoomY;
  using TZelvaroView::fOffX;
  using TZelvaroView::fOffY;
  using TZelvaroView::fRH;
  using TZelvaroView::fRW;
  using TZelvaroView::fScH;
  using TZelvaroView::fScW;
  using TZelvaroView::fScX;
  using TZelvaroView::fScY;
  using TZelvaroView::fTempDisableAutoFit;
  using TZelvaroView::fUpdateInsideUpdate;
  using TZelvaroView::fZZHH;
  using TZelvaroView::fZZWW;

  // Every private message the view got, in order.
  std::vector<Cardinal> Messages;
  Integer CountMessages(Cardinal msg) const {
    Integer n = 0;
    for (Cardinal m : Messages) n += m == msg ? 1 : 0;
    return n;
  }

 protected:
  void WndProc(TMessage& message) override {
    if (message.Msg >= 8000 && message.Msg < 8100) Messages.push_back(message.Msg);
    TZelvaroView::WndProc(message);
  }
};

// A form whose client area the view fills (821 x 441 by default, no own scroll bars).
class THostForm : public TForm {
 public:
  explicit THostForm(TComponent* owner, Integer w = 821, Integer h = 441, TScrollStyle bars = ssNone)
      : TForm(owner) {
    SetClientSize(w, h);
    View = new TProbeView(this);
    View->SetParent(this);
    View->SetBounds(0, 0, w, h);
    View->SetScrollBars(bars);
  }
  TProbeView* View;
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { hb = &THeadlessBackend::Install(); }
  void TearDown() override { Application().DestroyForms(); }

  // A shown host form; its view is `view`.
  THostForm* Host(Integer w = 821, Integer h = 441, TScrollStyle bars = ssNone) {
    form = Application().CreateForm<THostForm>(w, h, bars);
    form->Show();
    hb->Pump();
    view = form->View;
    view->Messages.clear();
    return form;
  }

  // Replaces the view's image (w x h, 24-bit, mid grey) the way a load does: Update, then
  // ImageChange(0).
  void SetImage(Integer w, Integer h) {
    view->ZVBitmap()->Allocate(w, h, zv24RGB, 128.0);
    view->SetUpdateReason(zvurIO);
    view->Update();
    view->ImageChange(0);
  }

  // A log of the view's events as text lines ("changing 2 150", "change 1", "cb 8", ...).
  void RecordEvents() {
    view->OnViewChanging = [this](TObject*, Integer c, double v) {
      log.push_back("changing " + std::to_string(c) + " " + Num(v));
    };
    view->OnViewChange = [this](TObject*, Integer c) { log.push_back("change " + std::to_string(c)); };
    view->OnImageChange = [this](TObject*) { log.push_back("image"); };
    view->OnImageChangeEx = [this](TObject*, Integer s) { log.push_back("imageex " + std::to_string(s)); };
    view->RegisterBitmapChangeEvent(
        [this](TObject*, TZVChangeType c) { log.push_back("cb " + std::to_string(static_cast<int>(c))); });
  }

  static std::string Num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
  }

  THeadlessBackend* hb = nullptr;
  THostForm* form = nullptr;
  TProbeView* view = nullptr;
  std::vector<std::string> log;
};

}  // namespace zelvaro::test

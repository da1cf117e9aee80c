#include <gtest/gtest.h>

#include "core/system_info.h"
#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

// The layout of the viewer's main window: a bottom bar, a right bar and a client control.
class BarsForm : public TForm {
 public:
  explicit BarsForm(TComponent* owner) : TForm(owner) {
    SetClientSize(838, 458);
    hScroll = new TScrollBar(this);
    hScroll->SetParent(this);
    hScroll->SetBounds(0, 441, 838, 17);
    hScroll->SetAlign(alBottom);
    hScroll->SetAlignWithMargins(true);
    hScroll->Margins().SetMargins(0, 0, 0, 0);
    vScroll = new TScrollBar(this);
    vScroll->SetParent(this);
    vScroll->SetKind(sbVertical);  // loading: no size swap
    vScroll->SetBounds(821, 0, 17, 441);
    vScroll->SetAlign(alRight);
    vScroll->SetAlignWithMargins(true);
    vScroll->Margins().SetMargins(0, 0, 0, 0);
    view = new TCustomControl(this);
    view->SetParent(this);
    view->SetBounds(0, 0, 821, 441);
    view->SetAlign(alClient);
    OnCreate = [this](TObject*) {
      createdWith = hScroll->BoundsRect();
      loadingAtCreate = hScroll->Loading();
    };
  }
  TScrollBar* hScroll;
  TScrollBar* vScroll;
  TCustomControl* view;
  TRect createdWith;
  bool loadingAtCreate = true;
};

class AlignTest : public HeadlessTest {};

TEST_F(AlignTest, DesignedLayoutThenMarginChangeRealignsSynchronously) {
  auto* f = Application().CreateForm<BarsForm>();
  EXPECT_EQ(f->createdWith, Rect(0, 441, 838, 458));
  EXPECT_FALSE(f->loadingAtCreate);
  EXPECT_EQ(f->ClientWidth(), 838);
  EXPECT_EQ(f->ClientHeight(), 458);
  EXPECT_EQ(f->vScroll->BoundsRect(), Rect(821, 0, 838, 441));
  EXPECT_EQ(f->view->BoundsRect(), Rect(0, 0, 821, 441));
  // The horizontal bar ends where the view ends: right margin = width of the vertical bar.
  f->hScroll->Margins().SetRight(f->vScroll->Width());
  EXPECT_EQ(f->hScroll->BoundsRect(), Rect(0, 441, 821, 458));
  // Hiding the bottom bar gives its room to the others at once.
  f->hScroll->SetVisible(false);
  EXPECT_EQ(f->view->BoundsRect(), Rect(0, 0, 821, 458));
  EXPECT_EQ(f->vScroll->BoundsRect(), Rect(821, 0, 838, 458));
  // A resize of the form re-lays everything.
  hb->ResizeForm(f, 500, 300);
  EXPECT_EQ(f->vScroll->BoundsRect(), Rect(483, 0, 500, 300));
  EXPECT_EQ(f->view->BoundsRect(), Rect(0, 0, 483, 300));
}

TEST_F(AlignTest, MarginsAndOrderOfTheAlignGroups) {
  auto* f = TForm::Create<TForm>(nullptr);
  f->SetClientSize(200, 100);
  auto make = [&](TAlign a, TRect r) {
    auto* c = new TPanel(f);
    c->SetParent(f);
    c->SetBoundsRect(r);
    c->SetAlignWithMargins(true);  // default margins 3
    c->SetAlign(a);
    return c;
  };
  TPanel* top = make(alTop, Rect(0, 0, 10, 20));
  TPanel* bottom = make(alBottom, Rect(0, 0, 10, 10));
  TPanel* left = make(alLeft, Rect(0, 0, 30, 10));
  TPanel* right = make(alRight, Rect(0, 0, 40, 10));
  TPanel* client = make(alClient, Rect(0, 0, 1, 1));
  // Top: 3 margin on every side -> (3,3) width 194; the rest starts at y = 26.
  EXPECT_EQ(top->BoundsRect(), Rect(3, 3, 197, 23));
  // Bottom: ends 3 above the client bottom.
  EXPECT_EQ(bottom->BoundsRect(), Rect(3, 87, 197, 97));
  // Between y 26 and 84: left and right.
  EXPECT_EQ(left->BoundsRect(), Rect(3, 29, 33, 81));
  EXPECT_EQ(right->BoundsRect(), Rect(157, 29, 197, 81));
  EXPECT_EQ(client->BoundsRect(), Rect(39, 29, 151, 81));
  // Without margins the client control fills the remaining rectangle exactly.
  client->SetAlignWithMargins(false);
  EXPECT_EQ(client->BoundsRect(), Rect(36, 26, 154, 84));
  // Writing the bounds of an aligned control is undone by the alignment.
  client->SetBounds(0, 0, 5, 5);
  EXPECT_EQ(client->BoundsRect(), Rect(36, 26, 154, 84));
  delete f;
}

TEST_F(AlignTest, TwoTopControlsKeepTheirOrderAndPaddingIsRespected) {
  auto* f = TForm::Create<TForm>(nullptr);
  f->SetClientSize(100, 100);
  f->Padding().SetMargins(5, 6, 7, 8);
  auto* a = new TPanel(f);
  a->SetParent(f);
  a->SetBounds(0, 0, 10, 10);
  a->SetAlign(alTop);
  auto* b = new TPanel(f);
  b->SetParent(f);
  b->SetBounds(0, 50, 10, 20);
  b->SetAlign(alTop);
  EXPECT_EQ(a->BoundsRect(), Rect(5, 6, 93, 16));
  EXPECT_EQ(b->BoundsRect(), Rect(5, 16, 93, 36));
  // Moving b above a swaps them.
  b->SetTop(0);
  EXPECT_EQ(b->BoundsRect(), Rect(5, 6, 93, 26));
  EXPECT_EQ(a->BoundsRect(), Rect(5, 26, 93, 36));
  delete f;
}

TEST_F(AlignTest, OwnScrollBarsShrinkTheClientAreaAndRaiseResize) {
  auto* f = TForm::Create<TForm>(nullptr);
  auto* c = new TCustomControl(f);
  c->SetParent(f);
  c->SetBounds(0, 0, 200, 100);
  int resizes = 0;
  c->OnResize = [&](TObject*) { ++resizes; };
  c->ShowWindowScrollBar(sbVertical, true);
  EXPECT_EQ(c->ClientWidth(), 200 - SystemInfo().VScrollBarWidth);
  EXPECT_EQ(c->ClientHeight(), 100);
  c->ShowWindowScrollBar(sbHorizontal, true);
  EXPECT_EQ(c->ClientHeight(), 100 - SystemInfo().HScrollBarHeight);
  EXPECT_EQ(resizes, 2);
  c->SetBorderStyle(bsSingle);
  EXPECT_EQ(c->ClientWidth(), 198 - SystemInfo().VScrollBarWidth);
  EXPECT_EQ(c->ClientOffset(), (TPoint{1, 1}));
  delete f;
}

}  // namespace
}  // namespace zelvaro

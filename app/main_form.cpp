/*
 * Builds the main window in code: two scroll bars, an image area that takes the remaining space,
 * and a menu. The constructor creates the controls and connects their events to member functions,
 * and FormCreate finishes the layout once OnCreate is raised. Moving a scroll bar runs its change
 * handler, which writes the new position into the caption of a top-level menu item. The controls
 * and menu items are reached through raw pointers that the constructor fills in.
 */
#include "app/main_form.h"

namespace zelvaro {

TForm1* Form1 = nullptr;

namespace {

// Until the image view exists: a white area.
class TImageArea : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;

 protected:
  void Paint() override {
    Canvas().Brush().SetColor(clWhite);
    Canvas().FillRect(ClientRect());
  }
};

// The form is passed as the item's owner, while `parent` decides which menu it appears in. The
// parent must therefore exist first, as File1 does before OpenFile1.
TMenuItem* Item(TForm1* f, const char* caption, TShortCut sc, TMenuItem* parent) {
  auto* i = new TMenuItem(f);
  i->SetCaption(caption);
  i->SetShortCut(sc);
  parent->Add(i);
  return i;
}

}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  SetCaption("ZelvaroView with Custom Scrollbars - https://www.zelvaro.example");
  SetColor(clBtnFace);
  Font().SetName("Tahoma");
  Font().SetHeight(-11);
  SetClientSize(838, 458);

  hScroll = new TScrollBar(this);
  hScroll->SetName("hScroll");
  hScroll->SetParent(this);
  // The starting bounds fill the 838 by 458 client area: this bar begins at 458 - 17 = 441, the
  // vertical one at 838 - 17 = 821, and the image area gets the 821 by 441 left over.
  hScroll->SetBounds(0, 441, 838, 17);
  hScroll->SetAlign(alBottom);
  // Switched on with zero margins so that FormCreate can later set just the right one.
  hScroll->SetAlignWithMargins(true);
  hScroll->Margins().SetMargins(0, 0, 0, 0);
  hScroll->SetMax(65536);
  hScroll->SetPageSize(0);
  // Connected after the range is set. The handler uses HScrollValue1, which is assigned only
  // further down, so nothing in between may move the bar.
  hScroll->OnChange = [this](TObject* s) { hScrollChange(s); };

  vScroll = new TScrollBar(this);
  vScroll->SetName("vScroll");
  vScroll->SetParent(this);
  vScroll->SetKind(sbVertical);
  vScroll->SetBounds(821, 0, 17, 441);
  vScroll->SetAlign(alRight);
  vScroll->SetAlignWithMargins(true);
  vScroll->Margins().SetMargins(0, 0, 0, 0);
  vScroll->SetMax(65536);
  vScroll->SetPageSize(0);
  vScroll->OnChange = [this](TObject* s) { vScrollChange(s); };

  ZelvaroView1 = new TImageArea(this);
  ZelvaroView1->SetName("ZelvaroView1");
  ZelvaroView1->SetParent(this);
  ZelvaroView1->SetBounds(0, 0, 821, 441);
  ZelvaroView1->SetAlign(alClient);

  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* root = MainMenu1->Items();
  File1 = Item(this, "File", scNone, root);
  OpenFile1 = Item(this, "Open File...", 16463, File1);
  Zoom1 = Item(this, "Zoom", scNone, root);
  ZoomIn1 = Item(this, "Zoom In", 16571, Zoom1);
  ZoomOut1 = Item(this, "Zoom Out", 16573, Zoom1);
  ZoomFit1 = Item(this, "Zoom Fit", 16454, Zoom1);
  Zoom1001 = Item(this, "Zoom 100%", 16432, Zoom1);
  // The two read-outs are menu items without a shortcut or click handler. They show no number
  // until the first change of their scroll bar.
  HScrollValue1 = Item(this, "HScroll Value:", scNone, root);
  VScrollValue1 = Item(this, "VScroll Value:", scNone, root);
  OpenFile1->OnClick = [this](TObject* s) { OpenFile1Click(s); };
  ZoomIn1->OnClick = [this](TObject* s) { ZoomIn1Click(s); };
  ZoomOut1->OnClick = [this](TObject* s) { ZoomOut1Click(s); };
  ZoomFit1->OnClick = [this](TObject* s) { ZoomFit1Click(s); };
  Zoom1001->OnClick = [this](TObject* s) { Zoom1001Click(s); };
  SetMenu(MainMenu1);

  // Only stored here. FormCreate uses both scroll bars, so the event has to be raised after the
  // constructor has made them.
  OnCreate = [this](TObject* s) { FormCreate(s); };
}

void TForm1::FormCreate(TObject*) {
  fOwnChange = false;
  // Keeps the bottom bar out of the corner below the vertical one: with a width of 17 in an 838
  // wide window it ends at 821. The width is read from the control, so a different bar width needs
  // no change here.
  hScroll->Margins().SetRight(vScroll->Width());
  hScroll->SetMax(65536);
  vScroll->SetMax(65536);
  vScroll->SetKind(sbVertical);
}

void TForm1::hScrollChange(TObject*) {
  HScrollValue1->SetCaption("HScrollValue: " + std::to_string(hScroll->Position()));
}

void TForm1::vScrollChange(TObject*) {
  VScrollValue1->SetCaption("VScrollValue: " + std::to_string(vScroll->Position()));
}

void TForm1::OpenFile1Click(TObject*) {}
void TForm1::ZoomIn1Click(TObject*) {}
void TForm1::ZoomOut1Click(TObject*) {}
void TForm1::ZoomFit1Click(TObject*) {}
void TForm1::Zoom1001Click(TObject*) {}

}  // namespace zelvaro

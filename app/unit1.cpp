#include "app/unit1.h"

#include <algorithm>
#include <string>

#include "dialogs/zvopensavedlg.h"
#include "io/zelvaroio.h"

namespace zelvaro {

TForm1* Form1 = nullptr;

namespace unit1 {

double ScaleFactor(Integer clientSize, Integer maxView) {
  return static_cast<double>(CheckedAdd(clientSize, maxView)) / kBarRange;
}

Integer ToBar(double v, double r) { return CheckedTrunc(v / r); }

Integer ToView(Integer position, double r) { return CheckedTrunc(position * r); }

Integer LinePixels(Integer clientSize) { return std::max<Integer>(16, clientSize / 20); }

void SetBarSteps(TScrollBar& bar, Integer clientSize, double r) {
  // An arrow moves a line of the view, a click into the trough a page (the bar's page size).
  bar.SetSmallChange(std::max<Integer>(1, ToBar(LinePixels(clientSize), r)));
  bar.SetLargeChange(std::max<Integer>(1, bar.PageSize()));
}

}  // namespace unit1

namespace {

TMenuItem* AddItem(TForm1* form, const char* name, const char* caption, TShortCut shortCut, TMenuItem* parent) {
  auto* item = new TMenuItem(form);
  item->SetName(name);
  item->SetCaption(caption);
  item->SetShortCut(shortCut);
  parent->Add(item);
  return item;
}

// Resets a flag when the scope ends, also when a handler raises.
struct TFlagReset {
  bool& flag;
  ~TFlagReset() { flag = false; }
};

}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  SetName("Form1");
  SetCaption("ZelvaroView with Custom Scrollbars - https://www.zelvaro.example");
  SetColor(clBtnFace);
  Font().SetName("Tahoma");
  Font().SetHeight(-11);
  SetClientSize(838, 458);

  hScroll = new TScrollBar(this);
  hScroll->SetName("hScroll");
  hScroll->SetParent(this);
  hScroll->SetBounds(0, 441, 838, 17);
  hScroll->SetAlign(alBottom);
  hScroll->SetAlignWithMargins(true);
  hScroll->Margins().SetMargins(0, 0, 0, 0);
  hScroll->SetMax(kBarRange);
  hScroll->SetPageSize(0);
  hScroll->OnChange = [this](TObject* s) { hScrollChange(s); };

  vScroll = new TScrollBar(this);
  vScroll->SetName("vScroll");
  vScroll->SetParent(this);
  vScroll->SetKind(sbVertical);
  vScroll->SetBounds(821, 0, 17, 441);
  vScroll->SetAlign(alRight);
  vScroll->SetAlignWithMargins(true);
  vScroll->Margins().SetMargins(0, 0, 0, 0);
  vScroll->SetMax(kBarRange);
  vScroll->SetPageSize(0);
  vScroll->OnChange = [this](TObject* s) { vScrollChange(s); };

  ZelvaroView1 = new TZelvaroView(this);
  ZelvaroView1->SetName("ZelvaroView1");
  ZelvaroView1->SetParent(this);
  ZelvaroView1->SetBounds(0, 0, 821, 441);
  ZelvaroView1->SetAlign(alClient);
  ZelvaroView1->OnViewChange = [this](TObject* s, Integer change) { ZelvaroView1ViewChange(s, change); };
  ZelvaroView1->OnImageChange = [this](TObject* s) { ZelvaroView1ImageChange(s); };
  ZelvaroView1->OnDropFiles = [this](TObject* s, const std::vector<std::string>& files) {
    ZelvaroView1DropFiles(s, files);
  };

  OpenZelvaroDialog1 = new TOpenZelvaroDialog(this);
  OpenZelvaroDialog1->SetName("OpenZelvaroDialog1");

  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* root = MainMenu1->Items();
  File1 = AddItem(this, "File1", "File", scNone, root);
  OpenFile1 = AddItem(this, "OpenFile1", "Open File...", 16463, File1);
  Zoom1 = AddItem(this, "Zoom1", "Zoom", scNone, root);
  ZoomIn1 = AddItem(this, "ZoomIn1", "Zoom In", 16571, Zoom1);
  ZoomOut1 = AddItem(this, "ZoomOut1", "Zoom Out", 16573, Zoom1);
  ZoomFit1 = AddItem(this, "ZoomFit1", "Zoom Fit", 16454, Zoom1);
  Zoom1001 = AddItem(this, "Zoom1001", "Zoom 100%", 16432, Zoom1);
  HScrollValue1 = AddItem(this, "HScrollValue1", "HScroll Value:", scNone, root);
  VScrollValue1 = AddItem(this, "VScrollValue1", "VScroll Value:", scNone, root);
  OpenFile1->OnClick = [this](TObject* s) { OpenFile1Click(s); };
  ZoomIn1->OnClick = [this](TObject* s) { ZoomIn1Click(s); };
  ZoomOut1->OnClick = [this](TObject* s) { ZoomOut1Click(s); };
  ZoomFit1->OnClick = [this](TObject* s) { ZoomFit1Click(s); };
  Zoom1001->OnClick = [this](TObject* s) { Zoom1001Click(s); };
  SetMenu(MainMenu1);

  OnCreate = [this](TObject* s) { FormCreate(s); };
}

void TForm1::FormCreate(TObject*) {
  fOwnChange = false;
  ZelvaroView1->SetScrollBars(ssNone);
  // The horizontal bar ends where the view ends; the bottom-right corner stays empty.
  hScroll->Margins().SetRight(vScroll->Width());
  hScroll->SetMax(kBarRange);
  vScroll->SetMax(kBarRange);
  vScroll->SetKind(sbVertical);
  UpdateScrollBars();
}

void TForm1::UpdateScrollBars() {
  // Showing or hiding a bar re-lays the form and changes the view's client size, so the values
  // read before are stale: after a visibility change the bars are computed again (at most
  // twice more, as showing one bar can make the other one necessary).
  for (int pass = 0; pass < 3; ++pass) {
    const bool hWasVisible = hScroll->Visible(), vWasVisible = vScroll->Visible();
    Integer maxX = 0, maxY = 0;
    ZelvaroView1->GetMaxViewXY(maxX, maxY);
    const Integer w = ZelvaroView1->ClientWidth(), h = ZelvaroView1->ClientHeight();
    const double rx = unit1::ScaleFactor(w, maxX);
    const double ry = unit1::ScaleFactor(h, maxY);

    // A scale factor of 0 (no client area and nothing to scroll): no bar.
    if (rx == 0) {
      hScroll->SetPosition(0);
      hScroll->SetVisible(false);
    } else {
      hScroll->SetPageSize(unit1::ToBar(w, rx));
      hScroll->SetPosition(unit1::ToBar(ZelvaroView1->ViewX(), rx));
      hScroll->SetVisible(hScroll->PageSize() < kBarRange);
      unit1::SetBarSteps(*hScroll, w, rx);
    }
    if (ry == 0) {
      vScroll->SetPosition(0);
      vScroll->SetVisible(false);
    } else {
      vScroll->SetPageSize(unit1::ToBar(h, ry));
      vScroll->SetPosition(unit1::ToBar(ZelvaroView1->ViewY(), ry));
      vScroll->SetVisible(vScroll->PageSize() < kBarRange);
      unit1::SetBarSteps(*vScroll, h, ry);
    }
    if (hScroll->Visible() == hWasVisible && vScroll->Visible() == vWasVisible) break;
  }
}

void TForm1::hScrollChange(TObject*) {
  Integer maxX = 0, maxY = 0;
  ZelvaroView1->GetMaxViewXY(maxX, maxY);
  const double rx = unit1::ScaleFactor(ZelvaroView1->ClientWidth(), maxX);
  fOwnChange = true;
  TFlagReset reset{fOwnChange};
  ZelvaroView1->SetViewX(unit1::ToView(hScroll->Position(), rx));
  HScrollValue1->SetCaption("HScrollValue: " + std::to_string(hScroll->Position()));
}

void TForm1::vScrollChange(TObject*) {
  Integer maxX = 0, maxY = 0;
  ZelvaroView1->GetMaxViewXY(maxX, maxY);
  const double ry = unit1::ScaleFactor(ZelvaroView1->ClientHeight(), maxY);
  fOwnChange = true;
  TFlagReset reset{fOwnChange};
  ZelvaroView1->SetViewY(unit1::ToView(vScroll->Position(), ry));
  VScrollValue1->SetCaption("VScrollValue: " + std::to_string(vScroll->Position()));
}

void TForm1::ZelvaroView1ViewChange(TObject*, Integer) {
  if (!fOwnChange) UpdateScrollBars();
}

void TForm1::ZelvaroView1ImageChange(TObject*) { UpdateScrollBars(); }

void TForm1::OpenFile1Click(TObject*) {
  if (!OpenZelvaroDialog1->Execute()) return;
  // File names are the system's byte strings here; the controller takes them as they are (no
  // conversion to UTF-16). The load's result is not needed: a failed load leaves the view as
  // the controller leaves it, and the fit acts on whatever the view holds.
  const std::string fileName = OpenZelvaroDialog1->FileName();
  ZelvaroView1->IO()->LoadFromFileAuto(fileName);
  FitWithoutBars();
}

void TForm1::OpenImageFile(const std::string& FileName) {
  ZelvaroView1->IO()->LoadFromFileAuto(FileName);
  FitWithoutBars();
}

void TForm1::FitWithoutBars() {
  // The fit is computed for the area the bars leave when they are gone (as the view's Fit hides
  // its own bars first): otherwise the first fit after a load at another zoom left room for bars
  // that are then hidden, and the same fit gave another size the second time.
  hScroll->SetVisible(false);
  vScroll->SetVisible(false);
  ZelvaroView1->Fit(true, 0.0);
  UpdateScrollBars();
}

void TForm1::ZelvaroView1DropFiles(TObject*, const std::vector<std::string>& Files) {
  if (!Files.empty()) OpenImageFile(Files.front());
}

void TForm1::ZoomIn1Click(TObject*) { ZelvaroView1->ZoomIn(false, -1, -1); }

void TForm1::ZoomOut1Click(TObject*) { ZelvaroView1->ZoomOut(false, -1, -1); }

void TForm1::ZoomFit1Click(TObject*) { FitWithoutBars(); }

void TForm1::Zoom1001Click(TObject*) { ZelvaroView1->SetZoom(100.0); }

}  // namespace zelvaro

// The main window under the headless backend: layout, menu, start-up state, the external bars
// against the exact integer formula, re-entrancy, drift and clamp, read-outs and commands.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "app/unit1.h"
#include "core/system_info.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

namespace zelvaro {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hb = &THeadlessBackend::Install();
    f = Application().CreateForm<TForm1>();
    Form1 = f;
    f->Show();
    hb->Pump();
    v = f->ZelvaroView1;
  }
  void TearDown() override {
    Application().DestroyForms();
    Form1 = nullptr;
  }

  // Loads an image the way the I/O controller does: Update, then ImageChange(0).
  void Load(Integer w, Integer h) {
    v->ZVBitmap()->Allocate(w, h, zv24RGB, 200.0);
    v->SetUpdateReason(zvurIO);
    v->Update();
    v->ImageChange(0);
    hb->Pump();
  }

  // The bar state the formula gives for the view's current state, with integers only:
  // page = W * 65536 div (W + max), position = origin * 65536 div (W + max).
  struct TBarState {
    Integer page, position;
    bool visible;
  };
  static TBarState Expected(Integer clientSize, Integer maxView, Integer origin) {
    const Int64 sum = Int64{clientSize} + maxView;
    const Integer page = static_cast<Integer>(Int64{clientSize} * 65536 / sum);
    const Integer position = static_cast<Integer>(Int64{origin} * 65536 / sum);
    return {page, position, page < 65536};
  }

  THeadlessBackend* hb = nullptr;
  TForm1* f = nullptr;
  TZelvaroView* v = nullptr;
};

TEST_F(MainWindowTest, DesignedLayout) {
  EXPECT_EQ(f->ClientWidth(), 838);
  EXPECT_EQ(f->ClientHeight(), 458);
  EXPECT_EQ(f->Caption().rfind("ZelvaroView with Custom Scrollbars - ", 0), 0u);
  EXPECT_EQ(f->Color(), clBtnFace);
  EXPECT_EQ(f->Font().Name(), "Tahoma");
  EXPECT_EQ(f->Font().Height(), -11);
  EXPECT_EQ(f->Menu(), f->MainMenu1);
  EXPECT_EQ(f->hScroll->Align(), alBottom);
  EXPECT_EQ(f->vScroll->Align(), alRight);
  EXPECT_EQ(f->ZelvaroView1->Align(), alClient);
  EXPECT_TRUE(f->hScroll->AlignWithMargins());
  EXPECT_EQ(f->hScroll->Margins().Left(), 0);
  EXPECT_EQ(f->hScroll->Margins().Right(), 17);  // FormCreate: the vertical bar's width
  EXPECT_EQ(f->vScroll->Margins().Right(), 0);
  EXPECT_EQ(f->hScroll->Kind(), sbHorizontal);
  EXPECT_EQ(f->vScroll->Kind(), sbVertical);
  EXPECT_EQ(f->hScroll->Min(), 0);
  EXPECT_EQ(f->hScroll->Max(), 65536);
  EXPECT_EQ(f->vScroll->Max(), 65536);
  EXPECT_EQ(v->ScrollBars(), ssNone);
  EXPECT_FALSE(f->OwnChange());
}

TEST_F(MainWindowTest, MenuCaptionsAndShortcuts) {
  struct {
    TMenuItem* item;
    const char* caption;
    TShortCut shortCut;
    const char* text;
    TMenuItem* parent;
  } rows[] = {
      {f->File1, "File", 0, "", f->MainMenu1->Items()},
      {f->OpenFile1, "Open File...", 16463, "Ctrl+O", f->File1},
      {f->Zoom1, "Zoom", 0, "", f->MainMenu1->Items()},
      {f->ZoomIn1, "Zoom In", 16571, "Ctrl++", f->Zoom1},
      {f->ZoomOut1, "Zoom Out", 16573, "Ctrl+-", f->Zoom1},
      {f->ZoomFit1, "Zoom Fit", 16454, "Ctrl+F", f->Zoom1},
      {f->Zoom1001, "Zoom 100%", 16432, "Ctrl+0", f->Zoom1},
      {f->HScrollValue1, "HScroll Value:", 0, "", f->MainMenu1->Items()},
      {f->VScrollValue1, "VScroll Value:", 0, "", f->MainMenu1->Items()},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.caption);
    EXPECT_EQ(r.item->Caption(), r.caption);
    EXPECT_EQ(r.item->ShortCut(), r.shortCut);
    EXPECT_EQ(ShortCutToText(r.item->ShortCut()), r.text);
    EXPECT_EQ(r.item->Parent(), r.parent);
  }
  // Menu bar order.
  TMenuItem* bar = f->MainMenu1->Items();
  ASSERT_EQ(bar->Count(), 4);
  EXPECT_EQ(bar->Items(0), f->File1);
  EXPECT_EQ(bar->Items(1), f->Zoom1);
  EXPECT_EQ(bar->Items(2), f->HScrollValue1);
  EXPECT_EQ(bar->Items(3), f->VScrollValue1);
  ASSERT_EQ(f->Zoom1->Count(), 4);
  EXPECT_EQ(f->Zoom1->Items(0), f->ZoomIn1);
  EXPECT_EQ(f->Zoom1->Items(3), f->Zoom1001);
}

// A white 821 x 441 image at zoom 100 fits the control: both bars hidden at position 0 with the
// page size exactly 65536.
TEST_F(MainWindowTest, StartUpState) {
  TZVBitmap* b = v->ZVBitmap();
  EXPECT_EQ(b->Width(), 821);
  EXPECT_EQ(b->Height(), 441);
  EXPECT_EQ(b->PixelFormat(), zv24RGB);
  for (auto [x, y] : {std::pair{0, 0}, {820, 440}, {400, 200}}) EXPECT_EQ(TRGB2TColor(b->Pixels(x, y)), clWhite);
  EXPECT_EQ(v->Zoom(), 100);
  Integer mx = -1, my = -1;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  EXPECT_FALSE(f->hScroll->Visible());
  EXPECT_FALSE(f->vScroll->Visible());
  EXPECT_EQ(f->hScroll->Position(), 0);
  EXPECT_EQ(f->vScroll->Position(), 0);
  EXPECT_EQ(f->hScroll->PageSize(), 65536);
  EXPECT_EQ(f->vScroll->PageSize(), 65536);
  // With the bars hidden the view fills the client area.
  EXPECT_EQ(v->Width(), 838);
  EXPECT_EQ(v->Height(), 458);
  EXPECT_EQ(f->HScrollValue1->Caption(), "HScroll Value:");
  EXPECT_EQ(f->VScrollValue1->Caption(), "VScroll Value:");
  // The picture: the white image centred on the button-face background.
  TBitmap shot = hb->RenderForm(f);
  EXPECT_EQ(shot.Pixel(419, 229), clWhite);
  EXPECT_EQ(shot.Pixel(8, 8), clWhite);
  EXPECT_EQ(shot.Pixel(7, 8), ColorToRGB(clBtnFace));
  EXPECT_EQ(hb->Errors().size(), 0u);
}

struct TBarCase {
  Integer w, h;
  double zoom;
  Integer originX, originY;
  bool hVisible, vVisible;
};

class BarFormulaTest : public MainWindowTest, public ::testing::WithParamInterface<TBarCase> {};

TEST_P(BarFormulaTest, PageSizePositionAndVisibility) {
  const TBarCase& c = GetParam();
  Load(c.w, c.h);
  v->SetZoom(c.zoom);
  v->SetViewXY(c.originX, c.originY);
  // The layout has settled; recompute from the view's state as it is now.
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  const Integer cw = v->ClientWidth(), ch = v->ClientHeight();
  const Integer ox = v->ViewX(), oy = v->ViewY();
  f->ZelvaroView1ImageChange(v);
  const TBarState eh = Expected(cw, mx, ox), ev = Expected(ch, my, oy);
  EXPECT_EQ(f->hScroll->PageSize(), eh.page);
  EXPECT_EQ(f->hScroll->Position(), eh.position);
  EXPECT_EQ(f->hScroll->Visible(), eh.visible);
  EXPECT_EQ(f->vScroll->PageSize(), ev.page);
  EXPECT_EQ(f->vScroll->Position(), ev.position);
  EXPECT_EQ(f->vScroll->Visible(), ev.visible);
  EXPECT_EQ(f->hScroll->Visible(), c.hVisible);
  EXPECT_EQ(f->vScroll->Visible(), c.vVisible);
  // The view's client area is what the visible bars leave.
  EXPECT_EQ(v->ClientWidth(), c.vVisible ? 821 : 838);
  EXPECT_EQ(v->ClientHeight(), c.hVisible ? 441 : 458);
  // The bar handlers brought the origin back as trunc(position * (W + max) / 65536).
  EXPECT_EQ(v->ViewX(), static_cast<Integer>(Int64{eh.position} * (Int64{cw} + mx) / 65536));
  EXPECT_EQ(v->ViewY(), static_cast<Integer>(Int64{ev.position} * (Int64{ch} + my) / 65536));
  EXPECT_EQ(hb->Errors().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BarFormulaTest,
    ::testing::Values(TBarCase{821, 441, 100, 0, 0, false, false}, TBarCase{838, 458, 100, 0, 0, false, false},
                      TBarCase{2000, 300, 100, 0, 0, true, false}, TBarCase{2000, 300, 100, 700, 0, true, false},
                      TBarCase{300, 2000, 100, 0, 900, false, true}, TBarCase{2000, 2000, 100, 0, 0, true, true},
                      TBarCase{2000, 2000, 100, 1179, 1559, true, true},
                      TBarCase{2000, 2000, 33, 123, 99, false, true}, TBarCase{5000, 3000, 250, 4321, 1234, true, true},
                      TBarCase{1231, 661, 150, 600, 300, true, true}, TBarCase{821, 441, 150, 200, 100, true, true},
                      TBarCase{3000, 100, 61.7, 1000, 0, true, false}));

// Showing the horizontal bar makes the view 17 pixels shorter, which here makes vertical
// scrolling necessary; the values read before the layout changed are stale, so the bars are
// computed again.
TEST_F(MainWindowTest, BarVisibilityChangeRecomputes) {
  Load(2000, 450);
  EXPECT_TRUE(f->hScroll->Visible());
  EXPECT_TRUE(f->vScroll->Visible());
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(v->ClientWidth(), 821);
  EXPECT_EQ(v->ClientHeight(), 441);
  EXPECT_EQ(my, 9);
  EXPECT_EQ(f->hScroll->PageSize(), Expected(821, mx, v->ViewX()).page);
  EXPECT_EQ(f->vScroll->PageSize(), Expected(441, my, v->ViewY()).page);
}

// Client size + maximum = 0 gives a scale factor of 0: that bar is hidden at position 0.
TEST_F(MainWindowTest, ZeroScaleFactorHidesTheBar) {
  Load(2000, 2000);
  v->SetViewXY(500, 500);
  ASSERT_TRUE(f->hScroll->Visible());
  v->ZVBitmap()->Allocate(0, 0, zv24RGB);
  v->Update();
  f->SetClientSize(0, 0);
  v->ImageChange(0);
  hb->Pump();
  EXPECT_EQ(v->ClientWidth(), 0);
  EXPECT_FALSE(f->hScroll->Visible());
  EXPECT_FALSE(f->vScroll->Visible());
  EXPECT_EQ(f->hScroll->Position(), 0);
  EXPECT_EQ(f->vScroll->Position(), 0);
  EXPECT_EQ(Application().ExceptionCount(), 0);
}

// Truncating on the way to the bar and again on the way back can leave the origin one pixel
// smaller.
TEST_F(MainWindowTest, OnePixelDrift) {
  Load(1231, 661);
  v->SetZoom(150);  // 1847 x 992 (rounded), maximum 1026 x 551 in 821 x 441
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  const Int64 sum = Int64{v->ClientWidth()} + mx;
  Integer drifting = -1, stable = -1;
  for (Integer x = 1; x < mx && (drifting < 0 || stable < 0); ++x) {
    const Int64 pos = Int64{x} * 65536 / sum;
    const Int64 back = pos * sum / 65536;
    if (back == x - 1 && drifting < 0) drifting = x;
    if (back == x && stable < 0) stable = x;
  }
  ASSERT_GT(drifting, 0);
  ASSERT_GT(stable, 0);
  v->SetViewX(drifting);
  EXPECT_EQ(v->ViewX(), drifting - 1);
  EXPECT_EQ(f->hScroll->Position(), static_cast<Integer>(Int64{drifting} * 65536 / sum));
  v->SetViewX(stable);
  EXPECT_EQ(v->ViewX(), stable);
}

// Dragging a bar to its far end asks for an origin a little beyond GetMaxViewXY; the view
// clamps it.
TEST_F(MainWindowTest, FarEndClamp) {
  Load(3000, 2000);
  v->SetZoom(3000);  // 90000 pixels wide: more than one pixel per bar step
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  const Int64 sum = Int64{v->ClientWidth()} + mx;
  hb->DragScrollBar(f->hScroll, 65536);
  const Integer p = f->hScroll->Position();
  EXPECT_EQ(p, f->hScroll->UserMax());
  const Int64 requested = Int64{p} * sum / 65536;
  EXPECT_GT(requested, mx);
  EXPECT_EQ(v->ViewX(), mx);
  EXPECT_EQ(f->HScrollValue1->Caption(), "HScrollValue: " + std::to_string(p));
}

TEST_F(MainWindowTest, ReadOutCaptions) {
  Load(3000, 2000);
  EXPECT_EQ(f->HScrollValue1->Caption(), "HScroll Value:");
  EXPECT_EQ(f->VScrollValue1->Caption(), "VScroll Value:");
  hb->DragScrollBar(f->hScroll, 30000);
  EXPECT_EQ(f->HScrollValue1->Caption(), "HScrollValue: 30000");
  EXPECT_EQ(f->VScrollValue1->Caption(), "VScroll Value:");
  hb->DragScrollBar(f->vScroll, 12345);
  EXPECT_EQ(f->VScrollValue1->Caption(), "VScrollValue: 12345");
  // The view follows: origin = trunc(position * (W + max) / 65536).
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(v->ViewX(), static_cast<Integer>(Int64{30000} * (Int64{v->ClientWidth()} + mx) / 65536));
  EXPECT_EQ(v->ViewY(), static_cast<Integer>(Int64{12345} * (Int64{v->ClientHeight()} + my) / 65536));
  // A change coming from the view also updates the read-out (through the bar's OnChange).
  v->SetViewX(0);
  EXPECT_EQ(f->HScrollValue1->Caption(), "HScrollValue: 0");
}

// While a bar handler moves the view, the view's change does not write the bars back.
TEST_F(MainWindowTest, ReentrancyEndsAndTheFlagResets) {
  Load(3000, 2000);
  std::vector<bool> seen;
  v->OnViewChanging = [&](TObject*, Integer, double) { seen.push_back(f->OwnChange()); };
  hb->DragScrollBar(f->hScroll, 40000);
  EXPECT_EQ(f->hScroll->Position(), 40000);  // not rewritten from the view
  ASSERT_FALSE(seen.empty());
  for (bool b : seen) EXPECT_TRUE(b);
  EXPECT_FALSE(f->OwnChange());

  // A handler that raises: the application's handler reports it, the flag is reset and the
  // next change from the view updates the bars again.
  v->OnViewChanging = [](TObject*, Integer, double) { throw ERangeError(); };
  const Integer before = Application().ExceptionCount();
  hb->DragScrollBar(f->hScroll, 20000);
  EXPECT_GT(Application().ExceptionCount(), before);
  EXPECT_EQ(Application().LastExceptionMessage(), "Range check error");
  EXPECT_FALSE(f->OwnChange());
  v->OnViewChanging = nullptr;
  v->SetViewX(0);
  EXPECT_EQ(f->hScroll->Position(), 0);
}

TEST_F(MainWindowTest, CheckedArithmetic) {
  EXPECT_THROW(unit1::ScaleFactor(std::numeric_limits<Integer>::max(), 1), EIntOverflow);
  EXPECT_EQ(unit1::ScaleFactor(821, 410), 1231.0 / 65536);
  EXPECT_THROW(unit1::ToBar(1e6, 1e-6), ERangeError);
  EXPECT_THROW(unit1::ToBar(0, 0), ERangeError);  // NaN
  EXPECT_EQ(unit1::ToBar(821, 1231.0 / 65536), 43708);
  EXPECT_THROW(unit1::ToView(65536, 1e6), ERangeError);
  EXPECT_EQ(unit1::ToView(30000, 1231.0 / 65536), 563);
}

// A command whose handler chain raises is reported by the application's exception handler
// and the program goes on.
TEST_F(MainWindowTest, HandlerErrorsReachTheApplicationHandler) {
  std::vector<std::string> reported;
  Application().OnException = [&](TObject*, const std::exception& e) { reported.push_back(e.what()); };
  v->OnZoomIn = [](TObject*, double&) { throw EIntOverflow(); };
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl});
  hb->Pump();
  EXPECT_EQ(reported, (std::vector<std::string>{"Integer overflow"}));
  EXPECT_EQ(v->Zoom(), 100);
  v->OnZoomIn = nullptr;
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl});
  EXPECT_GT(v->Zoom(), 100);
  Application().OnException = nullptr;
}

// Zoom In twice and Zoom Fit from the start-up state. The ideal zoom of the 821 x 441 image in
// the 838 x 458 view is 838.0 * 100 / 821 = 102.07..., the first stop; then 150; Zoom Fit hides
// both bars before it fits, so it gives that same zoom again (not the fit of the 821 x 441 view
// the bars would leave).
TEST_F(MainWindowTest, ZoomCommands) {
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl});
  EXPECT_DOUBLE_EQ(v->Zoom(), 838.0 * 100 / 821);
  EXPECT_FALSE(f->hScroll->Visible());
  EXPECT_FALSE(f->vScroll->Visible());
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl});
  EXPECT_EQ(v->Zoom(), 150);
  EXPECT_TRUE(f->hScroll->Visible());
  EXPECT_TRUE(f->vScroll->Visible());
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 1231 - 821);  // trunc(821 * 1.5) - 821
  EXPECT_EQ(my, 661 - 441);
  EXPECT_EQ(f->hScroll->PageSize(), Expected(821, mx, 0).page);
  EXPECT_EQ(f->vScroll->PageSize(), Expected(441, my, 0).page);
  hb->KeyDown('F', {ssCtrl});
  EXPECT_DOUBLE_EQ(v->Zoom(), 838.0 * 100 / 821);
  EXPECT_FALSE(f->hScroll->Visible());
  EXPECT_FALSE(f->vScroll->Visible());

  // Zoom Out steps down the ladder about the centre, Zoom 100% returns.
  hb->KeyDown('0', {ssCtrl});
  EXPECT_EQ(v->Zoom(), 100);
  hb->KeyDown(VK_OEM_MINUS, {ssCtrl});
  EXPECT_EQ(v->Zoom(), 75);
  hb->KeyDown('0', {ssCtrl});
  EXPECT_EQ(v->Zoom(), 100);
  f->ZoomIn1->Click();
  f->ZoomIn1->Click();
  f->ZoomOut1->Click();
  EXPECT_EQ(v->Zoom(), 100);  // from 150 out; with both bars shown the ideal zoom is 100 itself
  f->Zoom1001->Click();
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_EQ(hb->Errors().size(), 0u);
}

// The view has the keyboard from the start: its arrow, Page and Home/End keys scroll it (each
// move then goes through the bars' round trip, which may take back a few pixels).
TEST_F(MainWindowTest, TheViewHasTheKeyboardAndItsKeysScroll) {
  EXPECT_EQ(Application().FocusedControl(), v);
  Load(3000, 2000);
  v->SetViewXY(100, 100);
  const Integer x0 = v->ViewX(), y0 = v->ViewY();
  hb->KeyDown(VK_RIGHT, {ssShift});
  const Integer x1 = v->ViewX();
  EXPECT_GE(x1, x0 + 7);
  EXPECT_LE(x1, x0 + 10);
  hb->KeyDown(VK_LEFT);
  EXPECT_LT(v->ViewX(), x1);
  hb->KeyDown(VK_DOWN, {ssShift});
  EXPECT_GE(v->ViewY(), y0 + 7);
  const Integer y1 = v->ViewY();
  hb->KeyDown(VK_NEXT);
  EXPECT_NEAR(v->ViewY(), y1 + v->ViewportHeight(), 3);
  hb->KeyDown(VK_HOME);
  EXPECT_EQ(v->ViewY(), 0);
  hb->KeyDown(VK_END);
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_NEAR(v->ViewY(), my, 3);
}

// The bars' arrows move a line of the view and a click into the trough a page, not one of
// 65536 steps.
TEST_F(MainWindowTest, BarArrowsMoveALineAndTheTroughAPage) {
  Load(3000, 2000);
  ASSERT_TRUE(f->hScroll->Visible());
  const Integer w = v->ClientWidth(), h = v->ClientHeight();
  struct Case {
    TScrollBar* bar;
    TScrollCode code;
    Integer want;  // screen pixels
  } cases[] = {
      {f->hScroll, scLineDown, unit1::LinePixels(w)},
      {f->hScroll, scPageDown, w},
      {f->vScroll, scLineDown, unit1::LinePixels(h)},
      {f->vScroll, scPageDown, h},
      {f->vScroll, scLineUp, -unit1::LinePixels(h)},
  };
  for (const Case& c : cases) {
    const bool horiz = c.bar == f->hScroll;
    const Integer before = horiz ? v->ViewX() : v->ViewY();
    hb->ScrollBarAction(c.bar, c.code);
    const Integer moved = (horiz ? v->ViewX() : v->ViewY()) - before;
    // The bar counts in 65536ths of the content: a few pixels of rounding either way.
    EXPECT_NEAR(moved, c.want, 4) << "code " << c.code;
  }
}

TEST_F(MainWindowTest, ResizeKeepsTheBarsUntilTheNextChange) {
  Load(3000, 2000);
  const Integer page = f->hScroll->PageSize();
  hb->ResizeForm(f, 600, 400);
  EXPECT_EQ(f->hScroll->PageSize(), page);
  v->SetViewX(10);
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(f->hScroll->PageSize(), Expected(v->ClientWidth(), mx, 0).page);
}

}  // namespace
}  // namespace zelvaro

// Update: event order, the pull-back of the origin, the nested re-run, the posted 8025, locks,
// the automatic fit, fit functions, image changes, bitmap-change callbacks and messages.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

using Log = std::vector<std::string>;

TEST_F(ViewTest, ZoomEventOrder) {
  Host(821, 441);
  SetImage(2000, 1000);
  hb->Pump();
  view->Messages.clear();
  RecordEvents();
  view->SetZoom(150);
  // The notification first, then the two update passes, then the change of zoom.
  EXPECT_EQ(log, (Log{"changing 2 150", "change 1", "cb 8"}));
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 2);
  EXPECT_EQ(view->UpdateReason(), zvurDefault);
  EXPECT_FALSE(view->fIsUpdating);
}

TEST_F(ViewTest, UpdatePullsTheOriginBackAndReportsIt) {
  Host(821, 441);
  SetImage(2000, 1000);
  view->SetViewXY(1179, 559);
  RecordEvents();
  // A smaller image: the origin is beyond the new maximum (279, 59).
  view->ZVBitmap()->Allocate(1100, 500, zv24RGB);
  view->SetUpdateReason(zvurIO);
  view->Update();
  view->ImageChange(0);
  EXPECT_EQ(view->ViewX(), 279);
  EXPECT_EQ(view->ViewY(), 59);
  EXPECT_EQ(log, (Log{"changing 0 279", "changing 1 59", "change 0", "cb 8", "image", "imageex 0", "cb 2"}));
  // The origin is only pulled back from above.
  log.clear();
  view->Update();
  EXPECT_TRUE(log.empty());
}

TEST_F(ViewTest, UpdatePostsAfterUpdateMessageAndResetsTheReason) {
  Host(821, 441);
  hb->Pump();
  view->Messages.clear();
  view->SetUpdateReason(zvurImageEdited);
  view->Update();
  EXPECT_EQ(view->UpdateReason(), zvurDefault);
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 0);  // posted, not sent
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 1);
}

// The clean-up runs when an event handler raises inside Update.
TEST_F(ViewTest, UpdateCleanUpRunsWhenAHandlerRaises) {
  Host(821, 441);
  SetImage(2000, 1000);
  view->SetViewXY(1179, 559);
  hb->Pump();
  view->Messages.clear();
  view->OnViewChange = [](TObject*, Integer) { throw std::runtime_error("handler failed"); };
  view->ZVBitmap()->Allocate(1100, 500, zv24RGB);
  view->SetUpdateReason(zvurIO);
  EXPECT_THROW(view->Update(), std::runtime_error);
  EXPECT_EQ(view->UpdateReason(), zvurDefault);
  EXPECT_FALSE(view->fIsUpdating);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 1);
  // A zoom whose handler raises does not leave the view paint-locked.
  view->OnViewChange = [](TObject*, Integer c) {
    if (c == 1) throw std::runtime_error("zoom handler failed");
  };
  EXPECT_THROW(view->SetZoom(50), std::runtime_error);
  EXPECT_EQ(view->LockPaintCount(), 0);
  EXPECT_EQ(view->Zoom(), 50);
  EXPECT_THROW(view->ZoomAt(10, 10, 75, false), std::runtime_error);
  EXPECT_EQ(view->LockPaintCount(), 0);
  EXPECT_EQ(view->Zoom(), 75);
}

// With the own bars allowed, a bar that appears changes the client size and Update runs once
// more inside itself.
TEST_F(ViewTest, NestedUpdateWhenOwnBarsAppear) {
  Host(838, 458, ssBoth);
  hb->Pump();
  view->Messages.clear();
  SetImage(1000, 800);
  EXPECT_EQ(view->ClientWidth(), 821);
  EXPECT_EQ(view->ClientHeight(), 441);
  EXPECT_TRUE(view->WindowScrollBar(sbHorizontal).Visible);
  EXPECT_TRUE(view->WindowScrollBar(sbVertical).Visible);
  EXPECT_FALSE(view->fUpdateInsideUpdate);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 2);  // the outer and the nested run
  // Own bar parameters: range 0..65535, page and position on the scale of (VW + max) / 65535.
  const TZVWindowScrollBar& h = view->WindowScrollBar(sbHorizontal);
  EXPECT_EQ(h.Min, 0);
  EXPECT_EQ(h.Max, 65535);
  EXPECT_EQ(h.Page, static_cast<Integer>(821 / ((821.0 + 180) / 65535)));
  EXPECT_EQ(h.Position, 0);
  view->SetViewX(90);
  EXPECT_EQ(view->WindowScrollBar(sbHorizontal).Position, static_cast<Integer>(90 / ((821.0 + 180) / 65535)));
  // Back to a small image: the bars go.
  SetImage(300, 200);
  EXPECT_FALSE(view->WindowScrollBar(sbHorizontal).Visible);
  EXPECT_FALSE(view->WindowScrollBar(sbVertical).Visible);
  EXPECT_EQ(view->ClientWidth(), 838);
}

TEST_F(ViewTest, ScrollBarsNoneHidesOwnBars) {
  Host(838, 458, ssBoth);
  SetImage(1000, 800);
  ASSERT_TRUE(view->WindowScrollBar(sbHorizontal).Visible);
  view->SetScrollBars(ssNone);
  EXPECT_FALSE(view->WindowScrollBar(sbHorizontal).Visible);
  EXPECT_FALSE(view->WindowScrollBar(sbVertical).Visible);
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 1000 - 838);
  EXPECT_EQ(my, 800 - 458);
}

TEST_F(ViewTest, ScrollBarsAlwaysVisibleDisablesInsteadOfHiding) {
  Host(838, 458, ssBoth);
  view->SetScrollBarsAlwaysVisible(true);
  SetImage(300, 200);
  const TZVWindowScrollBar& h = view->WindowScrollBar(sbHorizontal);
  EXPECT_TRUE(h.Visible);
  EXPECT_FALSE(h.Enabled);
  EXPECT_EQ(h.Max, 0);
}

TEST_F(ViewTest, UpdateLocks) {
  Host(821, 441);
  hb->Pump();
  view->Messages.clear();
  view->LockUpdate();
  view->LockUpdate();
  EXPECT_EQ(view->LockUpdateCount(), 2);
  view->Update();
  EXPECT_EQ(view->UnlockUpdate(), 1);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 0);  // still locked: no Update ran
  EXPECT_EQ(view->UnlockUpdate(), 0);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 1);
  EXPECT_EQ(view->UnlockUpdate(), 0);  // never below 0 (and runs Update at 0)
  view->LockUpdate();
  EXPECT_EQ(view->UnlockUpdateEx(), 0);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 2);
}

TEST_F(ViewTest, PaintLocks) {
  Host(821, 441);
  hb->Pump();
  view->Messages.clear();
  view->LockPaint();
  view->LockPaint();
  EXPECT_EQ(view->LockPaintCount(), 2);
  EXPECT_EQ(view->NPUnlockPaint(), 1);
  EXPECT_EQ(view->UnlockPaint(), 0);
  EXPECT_EQ(view->NPUnlockPaint(), 0);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 1);  // only UnlockPaint reaching 0 updated
}

TEST_F(ViewTest, NothingIsPaintedWhilePaintLocked) {
  Host(40, 30);  // white image of the designed size
  EXPECT_EQ(hb->RenderForm(form).Pixel(20, 15), clWhite);
  view->LockPaint();
  EXPECT_NE(hb->RenderForm(form).Pixel(20, 15), clWhite);
  view->NPUnlockPaint();
  EXPECT_EQ(hb->RenderForm(form).Pixel(20, 15), clWhite);
}

TEST_F(ViewTest, BitmapChangeCallbacks) {
  Log calls;
  {
    auto* v = new TZelvaroView(nullptr);
    TZVBitmapChangeHandle a =
        v->RegisterBitmapChangeEvent([&](TObject*, TZVChangeType c) { calls.push_back("a" + std::to_string(c)); });
    TZVBitmapChangeHandle b =
        v->RegisterBitmapChangeEvent([&](TObject*, TZVChangeType c) { calls.push_back("b" + std::to_string(c)); });
    EXPECT_NE(a, b);
    v->CallBitmapChangeEvents(zvctGeneral);
    v->ImageChange(0);
    v->RemoveBitmapChangeEvent(a);
    v->CallBitmapChangeEvents(zvctSelection);
    delete v;
  }
  EXPECT_EQ(calls, (Log{"a0", "b0", "a2", "b2", "b7", "b1"}));
}

TEST_F(ViewTest, ImageChangeEvents) {
  Host(821, 441);
  RecordEvents();
  view->ImageChange(3);
  EXPECT_EQ(log, (Log{"image", "imageex 3", "cb 2"}));
  EXPECT_TRUE(view->Modified());
}

TEST_F(ViewTest, BitmapOwnerRunsUpdate) {
  Host(821, 441);
  hb->Pump();
  view->Messages.clear();
  view->ZVBitmap()->UpdateOwner(zvurImageEdited);
  hb->Pump();
  EXPECT_EQ(view->CountMessages(ZVM_AFTERUPDATE), 1);
}

// With AutoShrink only: a 2000-pixel-wide image in an 800-pixel area gets the fit zoom, a
// 400-pixel-wide one stays at 100; after a manual zoom the fit waits for the next new image.
TEST_F(ViewTest, AutoShrink) {
  Host(800, 600);
  view->SetAutoShrink(true);
  EXPECT_FALSE(view->AutoFit());
  SetImage(2000, 1000);
  EXPECT_DOUBLE_EQ(view->Zoom(), 40.0);  // min(800 / 20, 600 / 10)
  SetImage(400, 300);
  EXPECT_EQ(view->Zoom(), 100);
  SetImage(2000, 1000);
  EXPECT_DOUBLE_EQ(view->Zoom(), 40.0);
  view->SetZoom(75);
  view->Update();
  EXPECT_EQ(view->Zoom(), 75);
  EXPECT_TRUE(view->fTempDisableAutoFit);
  SetImage(2400, 1200);  // ImageChange(0) of a new image: fit again
  view->Update();
  EXPECT_DOUBLE_EQ(view->Zoom(), 800.0 / 24);
}

TEST_F(ViewTest, AutoFitStretchesSmallImages) {
  Host(800, 600);
  view->SetAutoFit(true);
  EXPECT_TRUE(view->AutoFit());
  SetImage(400, 100);
  EXPECT_DOUBLE_EQ(view->Zoom(), 200.0);
  RecordEvents();
  view->Update();
  // The automatic fit notifies before and reports the origin.
  EXPECT_EQ(log, (Log{"changing 2 200", "change 0", "cb 8"}));
}

TEST_F(ViewTest, AutoFitByHeight) {
  Host(800, 600);
  view->SetFitMode(zvfmHeight);
  view->SetAutoShrink(true);
  SetImage(100, 1200);
  EXPECT_DOUBLE_EQ(view->Zoom(), 50.0);
}

TEST_F(ViewTest, AutoFitNeverBelowOneHundredth) {
  Host(4, 2);
  view->SetFitMode(zvfmHeight);
  view->SetAutoShrink(true);
  SetImage(100, 30000);  // fit 2 / 300 = 0.0067: limited to 0.01
  EXPECT_DOUBLE_EQ(view->Zoom(), 0.01);
}

TEST_F(ViewTest, DisableAutoFitWhenZoomSwitchesTheFitOff) {
  Host(800, 600);
  view->SetDisplayOptions(TZVDisplayOptions{zvdoDisableAutoFitWhenZoom});
  view->SetAutoFit(true);
  SetImage(400, 100);
  EXPECT_DOUBLE_EQ(view->Zoom(), 200.0);
  view->SetZoom(100);
  EXPECT_FALSE(view->AutoShrink());
  EXPECT_FALSE(view->AutoStretch());
  // Turning it on again with the option updates at once.
  view->SetAutoStretch(true);
  EXPECT_DOUBLE_EQ(view->Zoom(), 200.0);
  view->SetAutoStretch(false);
  EXPECT_EQ(view->Zoom(), 100);
}

struct TIdealCase {
  Integer w, h;
  double cropping;
  double ideal;
};

class IdealZoomTest : public ViewTest, public ::testing::WithParamInterface<TIdealCase> {};

TEST_P(IdealZoomTest, FitsTheControl) {
  const TIdealCase& c = GetParam();
  Host(800, 600);
  SetImage(c.w, c.h);
  EXPECT_DOUBLE_EQ(view->GetIdealZoom(c.cropping), c.ideal);
}

// zx = 800 / (W / 100), zy = 600 / (H / 100); cropping c gives min + (max - min) c.
INSTANTIATE_TEST_SUITE_P(Table, IdealZoomTest,
                         ::testing::Values(TIdealCase{1600, 600, 0, 50}, TIdealCase{1600, 600, 1, 100},
                                           TIdealCase{1600, 600, 0.5, 75}, TIdealCase{400, 1200, 0, 50},
                                           TIdealCase{400, 1200, 1, 200}, TIdealCase{800, 600, 0, 100},
                                           TIdealCase{200, 100, 0, 400}, TIdealCase{3, 3, 0, 20000}));

TEST_F(ViewTest, IdealZoomForms) {
  Host(800, 600);
  SetImage(1600, 300);
  double x = 0, y = 0;
  view->GetIdealZoom(x, y, true);
  EXPECT_DOUBLE_EQ(x, 50.0);
  EXPECT_DOUBLE_EQ(y, 200.0);
  view->GetIdealZoom(x, y, false);
  EXPECT_DOUBLE_EQ(x, 50.0);
  // The automatic-fit form: width governs (1600 / 800 > 300 / 600).
  EXPECT_DOUBLE_EQ(view->GetIdealZoom(false, true, zvfmBoth), 50.0);
  EXPECT_EQ(view->GetIdealZoom(true, false, zvfmBoth), 100);  // would shrink: not allowed
  // Height mode: 300 fits 600, so only a stretch applies.
  EXPECT_DOUBLE_EQ(view->GetIdealZoom(true, false, zvfmHeight), 200.0);
  EXPECT_EQ(view->GetIdealZoom(false, true, zvfmHeight), 100);
  // Empty content.
  view->ZVBitmap()->Allocate(0, 0, zv24RGB);
  view->Update();
  EXPECT_EQ(view->GetIdealZoom(0.0), 0);
  view->GetIdealZoom(x, y, true);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(view->GetIdealZoom(true, true, zvfmBoth), 100);
}

TEST_F(ViewTest, FitFunctions) {
  Host(800, 600);
  SetImage(1600, 300);
  view->Fit(true, 0.0);
  EXPECT_DOUBLE_EQ(view->Zoom(), 50.0);
  SetImage(200, 100);
  view->Fit(false, 0.0);  // would be 400: limited to 100
  EXPECT_EQ(view->Zoom(), 100);
  view->Fit(true, 0.0);
  EXPECT_DOUBLE_EQ(view->Zoom(), 400.0);
  SetImage(1, 500);  // narrower than 2 pixels: unchanged
  view->Fit(true, 0.0);
  view->FitToWidth();
  view->FitToHeight();
  view->Stretch();
  EXPECT_DOUBLE_EQ(view->Zoom(), 400.0);

  SetImage(1600, 300);
  view->FitToWidth();
  EXPECT_DOUBLE_EQ(view->ZoomX(), 50.0);
  view->FitToHeight();
  EXPECT_DOUBLE_EQ(view->ZoomY(), 200.0);
  view->Stretch();
  EXPECT_DOUBLE_EQ(view->ZoomX(), 50.0);
  EXPECT_DOUBLE_EQ(view->ZoomY(), 200.0);
  EXPECT_EQ(view->LockPaintCount(), 0);
}

TEST_F(ViewTest, Paint) {
  Host(40, 30);
  view->SetBackground(clBlack);
  view->ZVBitmap()->Allocate(4, 2, zv24RGB);
  TZVBitmap* b = view->ZVBitmap();
  for (Integer y = 0; y < 2; ++y)
    for (Integer x = 0; x < 4; ++x) b->SetPixels(x, y, CreateRGB(static_cast<Byte>(50 * x), static_cast<Byte>(100 * y), 7));
  view->Update();
  view->SetZoom(300);  // 12 x 6 centred at (14, 12)
  TBitmap shot = hb->RenderForm(form);
  EXPECT_EQ(view->OffsetX(), 14);
  EXPECT_EQ(view->OffsetY(), 12);
  EXPECT_EQ(shot.Pixel(0, 0), clBlack);
  EXPECT_EQ(shot.Pixel(13, 12), clBlack);
  for (Integer y = 0; y < 6; ++y)
    for (Integer x = 0; x < 12; ++x)
      EXPECT_EQ(shot.Pixel(14 + x, 12 + y), RGBColor(static_cast<Byte>(50 * (x / 3)), static_cast<Byte>(100 * (y / 3)), 7))
          << x << "," << y;
  EXPECT_EQ(shot.Pixel(26, 12), clBlack);
}

}  // namespace
}  // namespace zelvaro::test

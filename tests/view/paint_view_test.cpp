// The view's paint pipeline, headless with the manual clock: a new view's background, the
// delayed filtered repaint, 100 %, paint locks, the event order, expose-only repaints, handler
// exceptions, halftone copies and DrawTo.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/settings.h"
#include "core/system_info.h"
#include "support/image_patterns.h"
#include "support/view_fixture.h"
#include "toolkit/extctrls.h"
#include "view/paint_background.h"

namespace zelvaro::test {
namespace {

constexpr TColor kBtnFaceRGB = RGBColor(240, 240, 240);

class PaintViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    SystemInfo() = TZVSystemInfo{};
  }

  // A w x h image of single-pixel black and white squares.
  void SetChecker(Integer w, Integer h) {
    view->ZVBitmap()->Allocate(w, h, zv24RGB, 0.0);
    for (Integer y = 0; y < h; ++y) {
      uint8_t* p = view->ZVBitmap()->Scanline(y);
      for (Integer x = 0; x < w; ++x) std::memset(p + 3 * x, ((x + y) & 1) ? 255 : 0, 3);
    }
    view->SetUpdateReason(zvurIO);
    view->Update();
    view->ImageChange(0);
  }

  // The distinct grey levels inside the drawn image area of a screenshot.
  std::set<int> Levels(const TBitmap& shot) {
    std::set<int> s;
    for (Integer y = view->OffsetY() + 2; y < view->OffsetY() + view->fRH - 2; ++y)
      for (Integer x = view->OffsetX() + 2; x < view->OffsetX() + view->fRW - 2; ++x)
        s.insert(GetGValue(shot.Pixel(x, y)));
    return s;
  }
  bool Filtered(const TBitmap& shot) {
    std::set<int> s = Levels(shot);
    s.erase(0);
    s.erase(255);
    return !s.empty();
  }
};

// A view created on a shown form holds its 1 x 1 image, which is below MinBitmapSize: the
// window shows nothing but the background.
TEST_F(PaintViewTest, NewViewPaintsOnlyItsBackground) {
  TForm* f = Application().CreateForm<TForm>();
  f->SetClientSize(120, 90);
  f->Show();
  hb->Pump();
  auto* v = new TZelvaroView(f);
  v->SetParent(f);
  v->SetBounds(0, 0, 120, 90);
  hb->Pump();
  ASSERT_EQ(v->ZVBitmap()->Width(), 1);
  TBitmap shot = hb->RenderForm(f);
  for (Integer y = 0; y < 90; ++y)
    for (Integer x = 0; x < 120; ++x) ASSERT_EQ(shot.Pixel(x, y) & 0xFFFFFF, kBtnFaceRGB) << x << "," << y;
  EXPECT_EQ(v->BackBuffer().Width(), 120);
  EXPECT_EQ(v->BackBuffer().Height(), 90);
}

// ZoomFilter rfBilinear with DelayZoomFilter: after a zoom to 200 % the picture is unfiltered
// for three ticks of 210 ms and filtered after the fourth.
TEST_F(PaintViewTest, DelayedFilterAfterZoom) {
  Host(300, 200);
  view->SetZoomFilter(rfBilinear);
  view->SetDelayZoomFilter(true);
  SetChecker(200, 150);
  hb->Pump();
  EXPECT_FALSE(Filtered(hb->RenderForm(form)));  // 100 %: never filtered
  view->SetZoom(200);
  hb->Pump();
  EXPECT_EQ(view->PaintDelay().ViewStable(), 4);
  EXPECT_FALSE(Filtered(hb->RenderForm(form)));
  for (int tick = 1; tick <= 3; ++tick) {
    hb->Advance(210);
    EXPECT_FALSE(Filtered(hb->RenderForm(form))) << "after tick " << tick;
  }
  hb->Advance(210);
  EXPECT_EQ(view->PaintDelay().ViewStable(), 0);
  EXPECT_TRUE(Filtered(hb->RenderForm(form)));
  // Scrolling starts the countdown again.
  view->SetViewXY(10, 10);
  hb->Pump();
  EXPECT_FALSE(Filtered(hb->RenderForm(form)));
  hb->Advance(840);
  EXPECT_TRUE(Filtered(hb->RenderForm(form)));
}

// Without the delay the filter applies at once; at exactly 100 % no filter is used and no
// countdown starts.
TEST_F(PaintViewTest, NoFilterAtExactly100) {
  Host(300, 200);
  view->SetZoomFilter(rfBilinear);
  SetChecker(60, 40);
  view->SetZoom(200);
  hb->Pump();
  EXPECT_TRUE(Filtered(hb->RenderForm(form)));
  view->SetDelayZoomFilter(true);
  view->SetZoom(100);
  EXPECT_EQ(view->PaintDelay().ViewStable(), 0);
  hb->Pump();
  TBitmap shot = hb->RenderForm(form);
  EXPECT_EQ(Levels(shot), (std::set<int>{0, 255}));
  // The image shows 1:1.
  TZVBitmap out;
  ASSERT_TRUE(view->DrawTo(out));
  ASSERT_EQ(out.Width(), 60);
  EXPECT_EQ(CountDifferences(out, *view->ZVBitmap(), "100 %"), 0);
}

// While LockPaint is held a paint draws nothing and keeps the buffer stale; UnlockPaint runs
// Update and the next paint composes again.
TEST_F(PaintViewTest, LockPaint) {
  Host(100, 80);
  SetImage(50, 40);
  hb->Pump();
  int composed = 0;
  view->OnDrawBackBuffer = [&](TObject*) { ++composed; };
  view->LockPaint();
  view->SetBackground(clNavy);
  const Integer before = hb->PaintCount(view);
  TBitmap locked = hb->RenderForm(form);
  EXPECT_GT(hb->PaintCount(view), before);
  EXPECT_EQ(composed, 0);
  EXPECT_NE(locked.Pixel(2, 2) & 0xFFFFFF, static_cast<TColor>(clNavy));
  EXPECT_EQ(view->UnlockPaint(), 0);
  TBitmap shot = hb->RenderForm(form);
  EXPECT_EQ(composed, 1);
  EXPECT_EQ(shot.Pixel(2, 2) & 0xFFFFFF, static_cast<TColor>(clNavy));
}

// One paint raises OnDrawBackground, OnBeforeDrawLayer, OnDrawLayer, OnDrawBackBuffer,
// OnDrawCanvas and OnPaint, in this order.
TEST_F(PaintViewTest, EventOrder) {
  Host(100, 80);
  SetImage(50, 40);
  hb->Pump();
  std::vector<std::string> ev;
  view->OnDrawBackground = [&](TObject*, TCanvas&, bool&, const TRect& r) {
    ev.push_back("background");
    EXPECT_EQ(r, Rect(0, 0, 100, 80));
  };
  view->OnBeforeDrawLayer = [&](TObject*, TZVBitmap&, Integer i, bool&) { ev.push_back("before " + std::to_string(i)); };
  view->OnDrawLayer = [&](TObject*, TZVBitmap&, Integer i) { ev.push_back("layer " + std::to_string(i)); };
  view->OnDrawBackBuffer = [&](TObject*) { ev.push_back("backbuffer"); };
  view->OnDrawCanvas = [&](TObject*, TCanvas&, const TRect& r) {
    ev.push_back("canvas");
    EXPECT_EQ(r, Rect(0, 0, 100, 80));
  };
  view->OnPaint = [&](TObject*) { ev.push_back("paint"); };
  view->Update();
  hb->Pump();
  EXPECT_EQ(ev, (std::vector<std::string>{"background", "before 0", "layer 0", "backbuffer", "canvas", "paint"}));
}

// A repaint of an exposed part (no Update) copies from the buffer without composing again.
TEST_F(PaintViewTest, ExposeOnlyRepaintCopies) {
  Host(120, 90);
  view->ZVBitmap()->Allocate(80, 60, zv24RGB, 0.0);
  FillPhotoLike(*view->ZVBitmap(), 3);
  view->Update();
  hb->Pump();
  TBitmap first = hb->RenderForm(form);
  int composed = 0, backgrounds = 0;
  view->OnDrawBackBuffer = [&](TObject*) { ++composed; };
  view->OnDrawBackground = [&](TObject*, TCanvas&, bool&, const TRect&) { ++backgrounds; };
  view->InvalidateRect(Rect(10, 10, 60, 50));
  hb->Pump();
  TBitmap again = hb->RenderForm(form);
  EXPECT_EQ(composed, 0);
  EXPECT_EQ(backgrounds, 0);
  for (Integer y = 0; y < 90; ++y)
    for (Integer x = 0; x < 120; ++x) ASSERT_EQ(again.Pixel(x, y), first.Pixel(x, y)) << x << "," << y;
  // UpdateRect marks the buffer stale: the next paint composes that rectangle again.
  view->UpdateRect(Rect(0, 0, 30, 30), true);
  EXPECT_EQ(composed, 1);
}

// An exception in a paint handler is reported through the application and later paints go on.
TEST_F(PaintViewTest, HandlerExceptionIsReportedAndPaintsGoOn) {
  Host(100, 80);
  SetImage(50, 40);
  hb->Pump();
  const Integer errors = Application().ExceptionCount();
  int paints = 0;
  bool fail = true;
  view->OnDrawBackground = [&](TObject*, TCanvas&, bool&, const TRect&) {
    if (fail) throw std::runtime_error("background failed");
  };
  view->OnPaint = [&](TObject*) {
    ++paints;
    if (fail) throw std::runtime_error("paint failed");
  };
  view->SetBackground(clMaroon);
  hb->Pump();
  EXPECT_EQ(Application().ExceptionCount(), errors + 2);
  EXPECT_EQ(Application().LastExceptionMessage().find("paint failed") != std::string::npos, true);
  EXPECT_EQ(paints, 1);
  fail = false;
  view->Update();
  TBitmap shot = hb->RenderForm(form);
  EXPECT_GE(paints, 2);
  EXPECT_EQ(shot.Pixel(1, 1) & 0xFFFFFF, static_cast<TColor>(clMaroon));
  EXPECT_EQ(Application().ExceptionCount(), errors + 2);
}

// A screen of 16 bits per pixel gets the buffer copied with halftone dithering; a remote
// session never does.
TEST_F(PaintViewTest, HalftoneCopyOnLowColourScreens) {
  Host(40, 30);
  view->SetMinBitmapSize(100000);  // only the background
  view->SetBackground(RGBColor(100, 150, 201));
  SystemInfo().ScreenBitsPerPixel = 16;
  ASSERT_EQ(ProcessSettings().SystemColors(), 16);
  std::set<TColor> seen;
  TBitmap shot = hb->RenderForm(form);
  for (Integer y = 0; y < 30; ++y)
    for (Integer x = 0; x < 40; ++x) seen.insert(shot.Pixel(x, y) & 0xFFFFFF);
  EXPECT_EQ(seen.count(RGBColor(100, 150, 201)), 0u);
  SystemInfo().RemoteSession = true;
  shot = hb->RenderForm(form);
  EXPECT_EQ(shot.Pixel(5, 5) & 0xFFFFFF, RGBColor(100, 150, 201));
}

// BackgroundOuter = clBlack with a chessboard style: a transparent image smaller than the
// viewport shows the chessboard inside the image area and black outside it.
TEST_F(PaintViewTest, BackgroundOuterThroughTheView) {
  Host(100, 80);
  view->ZVBitmap()->Allocate(40, 20, zv24RGB, 0.0);
  view->ZVBitmap()->AlphaChannel()->Fill(0.0);
  view->ZVBitmap()->AlphaChannel()->SetFull(false);
  view->SetBackgroundStyle(zvbsChessboard);
  view->SetBackgroundOuter(clBlack);
  view->Update();
  TBitmap shot = hb->RenderForm(form);
  const Integer ox = view->OffsetX(), oy = view->OffsetY();
  EXPECT_EQ(ox, 30);
  EXPECT_EQ(oy, 30);
  for (Integer y = 0; y < 80; ++y)
    for (Integer x = 0; x < 100; ++x) {
      const bool in = x >= ox && x < ox + 40 && y >= oy && y < oy + 20;
      const TColor want = !in ? clBlack : (((x - ox) / 16 + (y - oy) / 16) % 2 == 0 ? clWhite : kBtnFaceRGB);
      ASSERT_EQ(shot.Pixel(x, y) & 0xFFFFFF, want) << x << "," << y;
    }
}

// Setters store and repaint; SetChessboardStyle sets the colours unless clNone.
TEST_F(PaintViewTest, PaintProperties) {
  Host(64, 48);
  view->SetChessboardStyle(8, bsSolid, clRed, clNone);
  view->SetBackgroundStyle(zvbsChessboard);
  EXPECT_EQ(view->Background(), clRed);
  EXPECT_EQ(view->BackgroundColor2(), clNone);
  view->SetMinBitmapSize(100000);  // the designed white image is not drawn now
  TBitmap shot = hb->RenderForm(form);
  EXPECT_EQ(shot.Pixel(0, 0) & 0xFFFFFF, static_cast<TColor>(RGBColor(0, 255, 255)));  // complement of red
  EXPECT_EQ(shot.Pixel(8, 0) & 0xFFFFFF, static_cast<TColor>(clRed));
  view->SetBackgroundColor2(clLime);
  shot = hb->RenderForm(form);
  EXPECT_EQ(shot.Pixel(0, 0) & 0xFFFFFF, static_cast<TColor>(clLime));
  EXPECT_EQ(view->DelayTimer(), -20);
  EXPECT_EQ(view->DelayZoomTime(), 4);
  EXPECT_EQ(view->ZoomFilter(), rfNone);
  EXPECT_EQ(view->LayersFastDrawing(), zvfDelayed);
  ASSERT_NE(view->PaintDelay().Timer(), nullptr);
  EXPECT_EQ(view->PaintDelay().Timer()->Interval(), 210);
  view->SetDelayTimer(100);
  EXPECT_EQ(view->PaintDelay().Timer()->Interval(), 100);
}

// The version text and the diagnostic overlay are drawn over the window.
TEST_F(PaintViewTest, Overlays) {
  Host(300, 200);
  view->SetBackground(clBlack);
  view->SetMinBitmapSize(100000);
  view->SetDrawVersion(true);
  TBitmap shot = hb->RenderForm(form);
  Integer text = 0;
  for (Integer y = 0; y < 200; ++y)
    for (Integer x = 0; x < 300; ++x)
      if ((shot.Pixel(x, y) & 0xFFFFFF) != clBlack) {
        ++text;
        EXPECT_GT(x, 100);
        EXPECT_GT(y, 150);
      }
  EXPECT_GT(text, 20);
  view->SetDrawVersion(false);
  view->SetDrawDebugInfo(diAlways);
  shot = hb->RenderForm(form);
  Integer overlay = 0;
  for (Integer y = 0; y < 200; ++y)
    for (Integer x = 0; x < 300; ++x)
      if ((shot.Pixel(x, y) & 0xFFFFFF) != clBlack) {
        ++overlay;
        EXPECT_LT(y, 180);  // lines from the top, the version text is gone
      }
  EXPECT_GT(overlay, 200);
}

// The back buffer DrawTo hands out exactly the drawn image area.
TEST_F(PaintViewTest, DrawToGivesTheImageArea) {
  Host(100, 80);
  view->ZVBitmap()->Allocate(30, 20, zv24RGB, 0.0);
  FillPhotoLike(*view->ZVBitmap(), 9);
  view->Update();
  view->SetZoom(200);
  hb->RenderForm(form);
  TZVBitmap out;
  ASSERT_TRUE(view->DrawTo(out));
  ASSERT_EQ(out.Width(), 60);
  ASSERT_EQ(out.Height(), 40);
  for (Integer y = 0; y < 40; ++y)
    for (Integer x = 0; x < 60; ++x)
      ASSERT_EQ(PixelRGB(out, x, y), PixelRGB(*view->ZVBitmap(), x / 2, y / 2)) << x << "," << y;
  TBitmap shot(60, 40, pf24bit);
  TCanvas c(shot);
  view->DrawTo(c);
  EXPECT_EQ(shot.Pixel(59, 39), TRGB2TColor(PixelRGB(*view->ZVBitmap(), 29, 19)));
}

}  // namespace
}  // namespace zelvaro::test

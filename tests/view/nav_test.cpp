// Navigation of the image view: own scroll bars, wheel, keys, mouse tools, smooth tasks,
// driven by injected input and the manual clock of the headless backend.
#include <gtest/gtest.h>

#include <vector>

#include "support/view_fixture.h"
#include "toolkit/stdctrls.h"
#include "view/navigation.h"

namespace zelvaro::test {
namespace {

// Injects keys, wheel, mouse and scroll bar messages into a hosted image view and checks the
// resulting origin or zoom; the plain tests call the pure helper functions directly. Big() fixes
// the start state, so expected numbers follow from origin 200 or zoom 100 plus a step. Within a
// test the checks build on one another: an expected value often starts from what earlier input
// left, so steps cannot be reordered freely. A smooth task takes its first step at once, and later
// ones when Advance() moves the manual clock, 30 ms per tick.
class NavTest : public ViewTest {
 protected:
  // A 2000 x 1500 image in an 821 x 441 view at zoom 100, origin (200, 200).
  void Big(TScrollStyle bars = ssNone, Integer w = 2000, Integer h = 1500) {
    Host(821, 441, bars);
    SetImage(w, h);
    view->SetFocus();
    view->SetViewXY(200, 200);
  }
  // One wheel notch is a delta of 120. The fixed point (400, 200) lies inside the 821 x 441 view,
  // so the event lands on it.
  void Wheel(Integer delta, TShiftState shift = {}) { hb->MouseWheelOn(view, delta, 400, 200, shift); }
};

// The view takes the keyboard: a shown form focuses it (its first tab stop), a click on it gives
// it back after another control had it, and its arrow keys then scroll.
TEST_F(NavTest, TheViewTakesTheKeyboardWhenShownAndWhenClicked) {
  Host(821, 441);
  EXPECT_TRUE(view->TabStop());
  EXPECT_EQ(Application().FocusedControl(), view);
  SetImage(2000, 1500);
  view->SetViewXY(200, 200);
  // No SetFocus() call comes before this key, so the move from 200 to 201 shows that showing the
  // form gave the view the focus.
  hb->KeyDown(VK_RIGHT);
  EXPECT_EQ(view->ViewX(), 201);
  auto* other = new TButton(form);
  other->SetParent(form);
  other->SetBounds(0, 0, 10, 10);
  other->SetFocus();
  // The button has the focus now, so the origin stays at 201.
  hb->KeyDown(VK_RIGHT);
  EXPECT_EQ(view->ViewX(), 201);
  // The point is outside the 10 x 10 button in the corner, so the click hits the view.
  hb->ClickControl(view, 400, 300);
  EXPECT_EQ(Application().FocusedControl(), view);
  hb->KeyDown(VK_RIGHT, {ssShift});
  EXPECT_EQ(view->ViewX(), 211);
}

// The view's own Ctrl++ shortcut also answers Ctrl+Shift+= and Ctrl with the keypad's +.
TEST_F(NavTest, ZoomShortcutsAnswerTheirAliases) {
  Big();
  view->SetViewXY(0, 0);
  // The zoom climbs 100, 150, 200 and comes back to 150, so the aliases share one list of zoom
  // steps.
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl, ssShift});
  EXPECT_EQ(view->Zoom(), 150);
  hb->KeyDown(VK_ADD, {ssCtrl});
  EXPECT_EQ(view->Zoom(), 200);
  hb->KeyDown(VK_SUBTRACT, {ssCtrl});
  EXPECT_EQ(view->Zoom(), 150);
}

// Both thumb codes give zvscPosition, so the command alone does not tell a drag from a release.
TEST(NavPure, ScrollCodesMapByTable) {
  const struct {
    Word code;
    TZVScrollCommand cmd;
  } cases[] = {{SB_LINEUP, zvscLineUp},       {SB_LINEDOWN, zvscLineDown}, {SB_PAGEUP, zvscPageUp},
               {SB_PAGEDOWN, zvscPageDown},   {SB_THUMBPOSITION, zvscPosition}, {SB_THUMBTRACK, zvscPosition},
               {SB_TOP, zvscTop},             {SB_BOTTOM, zvscBottom},     {SB_ENDSCROLL, zvscEndScroll}};
  for (const auto& c : cases) {
    // Starts at the value of the last table entry, so a call that returned true without writing
    // the result would fail on the entries before it.
    TZVScrollCommand got = zvscEndScroll;
    ASSERT_TRUE(ScrollCommandOf(c.code, got)) << c.code;
    EXPECT_EQ(got, c.cmd) << c.code;
  }
  TZVScrollCommand got = zvscTop;
  // SB_ENDSCROLL is 8, which makes 9 the first value past the known codes.
  EXPECT_FALSE(ScrollCommandOf(9, got));
}

TEST(NavPure, MovingScrollAndSmoothGuards) {
  // A marker value that shows whether a refused call left the output untouched.
  Integer t = -5;
  EXPECT_FALSE(MovingScrollTarget(10, 0, 1000, t));  // no client width: nothing computed
  EXPECT_EQ(t, -5);
  ASSERT_TRUE(MovingScrollTarget(50, 100, 1000, t));
  EXPECT_EQ(t, 504);  // trunc((0.5 - 0.02) * 1.05 * 1000)
  // A divisor of 0 turns smoothing off and returns the target itself. With 8 the result is the new
  // position: 100 - (100 - 20) / 8 = 90.
  EXPECT_EQ(SmoothScrollStep(100, 20, 0), 20);
  EXPECT_EQ(SmoothScrollStep(100, 20, 8), 90);
  bool done = false;
  // Unlike the scroll helper, this returns the amount to subtract from the zoom, not the new zoom:
  // 100 - (-300) = 400. The divisor -1 takes the whole distance in one step and sets done.
  EXPECT_EQ(SmoothZoomStep(100, 400, -1, done), -300);
  EXPECT_TRUE(done);
}

TEST_F(NavTest, WheelZoomSteps) {
  Big();
  Wheel(-120);  // toward the user
  EXPECT_DOUBLE_EQ(view->Zoom(), 108);
  // Back to 100, so that both directions are measured from the same zoom: 8 percent up is 108, 8
  // percent down is 92.
  view->SetZoom(100);
  Wheel(120);  // away from the user
  EXPECT_DOUBLE_EQ(view->Zoom(), 92);
  view->SetZoom(100);
  Wheel(-120, {ssCtrl});  // Alt parameters are zvmwNone: the normal ones apply
  EXPECT_DOUBLE_EQ(view->Zoom(), 108);
  // Eight percent of 10 is 0.8, yet the zoom rises to 11: here the step is raised to a full 1.
  view->SetZoom(10);
  Wheel(-120);
  EXPECT_DOUBLE_EQ(view->Zoom(), 11);
  // A zero delta does nothing.
  TMessage m{WM_MOUSEWHEEL, MakeWParam(0, 0), MakeLParam(400, 200), 0};
  view->Perform(m.Msg, m.WParam, m.LParam);
  EXPECT_DOUBLE_EQ(view->Zoom(), 11);
  // A handled toolkit wheel event stops the view's action.
  view->OnMouseWheel = [](TObject*, TShiftState, Integer, TPoint, bool& handled) { handled = true; };
  // Without the handler this notch would raise the zoom above 11, as the one before did.
  Wheel(-120);
  EXPECT_DOUBLE_EQ(view->Zoom(), 11);
}

TEST_F(NavTest, WheelScrollWithModifiers) {
  Big();
  view->MouseWheelParams().SetAction(zvmwVScroll);
  Wheel(-120);
  EXPECT_EQ(view->ViewY(), 200 + 35);  // round(441 * 8 / 100)
  EXPECT_EQ(view->ViewX(), 200);
  // Alt turns the same notch to the other axis: X moves and Y keeps the 235 of the first notch.
  Wheel(-120, {ssAlt});
  EXPECT_EQ(view->ViewX(), 200 + 66);  // round(821 * 8 / 100) = round(65.68)
  EXPECT_EQ(view->ViewY(), 200 + 35);
  // The lock makes the view act as if Alt were held, although the next call passes an empty shift
  // state.
  view->SetShiftKeyLock({zvssAlt_InvertWheel});
  // The sign is opposite to the wheel delta: -1 scrolls back, from 266 to 200, while a delta of
  // -120 scrolled forward.
  view->DoMouseWheelAction(-1, 0, 0, {});
  EXPECT_EQ(view->ViewX(), 200);
  view->SetShiftKeyLock({});
  view->MouseWheelParams().SetVariation(zvmwAbsolute);
  view->SetZoom(400);
  // Read after SetZoom(), because a zoom change may move the origin. In absolute mode the
  // variation 8 counts image pixels, so at zoom 400 it is 8 * 4 = 32 screen pixels.
  const Integer y = view->ViewY();
  view->DoMouseWheelAction(1, 0, 0, {});
  EXPECT_EQ(view->ViewY(), y + 8 * 4);
}

TEST_F(NavTest, WheelScrollsHorizontallyWhenOnlyThatIsPossible) {
  // An image 300 high fits into the 441 of the view, so there is no vertical range and the
  // vertical wheel action moves X by its own 66 pixels.
  Big(ssNone, 2000, 300);
  view->SetViewXY(100, 0);
  view->MouseWheelParams().SetAction(zvmwVScroll);
  Wheel(-120);
  EXPECT_EQ(view->ViewX(), 166);
  EXPECT_EQ(view->ViewY(), 0);
}

// An arrow moves by about one image pixel on screen: 4 at zoom 400, 2 (not 3) at 250, and still 1
// at 50, where half a pixel would not move at all.
TEST_F(NavTest, ScrollBarArrowsFollowZoom) {
  Big(ssBoth);
  const struct {
    double zoom;
    Integer step;
  } cases[] = {{400, 4}, {50, 1}, {100, 1}, {250, 2}};
  for (const auto& c : cases) {
    view->SetZoom(c.zoom);
    // Every case starts from (100, 100) again. At zoom 50 the image is 1000 x 750, still larger
    // than the view, so that origin stays reachable.
    view->SetViewXY(100, 100);
    hb->WindowScroll(view, sbHorizontal, SB_LINERIGHT);
    EXPECT_EQ(view->ViewX(), 100 + c.step) << c.zoom;
    hb->WindowScroll(view, sbVertical, SB_LINEUP);
    EXPECT_EQ(view->ViewY(), 100 - c.step) << c.zoom;
  }
  view->SetZoom(100);
  view->SetViewXY(100, 100);
  hb->WindowScroll(view, sbHorizontal, SB_PAGERIGHT);
  // A page is the current viewport width; asking the view for it keeps the check independent of
  // the room the bars take.
  EXPECT_EQ(view->ViewX(), 100 + view->ViewportWidth());
  hb->WindowScroll(view, sbHorizontal, SB_LEFT);
  EXPECT_EQ(view->ViewX(), 0);
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  hb->WindowScroll(view, sbVertical, SB_BOTTOM);
  EXPECT_EQ(view->ViewY(), my);
}

TEST_F(NavTest, ThumbWithoutTrackingMovesOnlyOnRelease) {
  Big(ssBoth);
  view->SetViewXY(0, 0);
  view->HScrollBarParams().SetTracking(false);
  // The position is in the bar's own units, not in pixels of the 2000 wide image. With tracking
  // off, a drag message leaves the origin alone until the release message arrives.
  hb->WindowScroll(view, sbHorizontal, SB_THUMBTRACK, 30000);
  EXPECT_EQ(view->ViewX(), 0);
  hb->WindowScroll(view, sbHorizontal, SB_THUMBPOSITION, 30000);
  EXPECT_GT(view->ViewX(), 0);
  // The thumb follows the origin.
  const auto& bar = view->WindowScrollBar(sbHorizontal);
  EXPECT_NEAR(bar.Position, 30000, 1);
}

TEST_F(NavTest, ArrowKeysAndShift) {
  Big();
  hb->KeyDown(VK_RIGHT);
  EXPECT_EQ(view->ViewX(), 201);
  hb->KeyDown(VK_RIGHT, {ssShift});
  EXPECT_EQ(view->ViewX(), 211);
  hb->KeyDown(VK_UP, {ssShift});
  EXPECT_EQ(view->ViewY(), 190);
  // With this lock a plain arrow key moves 10 pixels as if Shift were held: 211 - 10 = 201.
  view->SetShiftKeyLock({zvssShift_FastMove});
  hb->KeyDown(VK_LEFT);
  EXPECT_EQ(view->ViewX(), 201);
  // A handled special key never reaches the scrolling code, so Y keeps its 190.
  view->OnSpecialKey = [](TObject*, Word, bool& handled, TShiftState) { handled = true; };
  hb->KeyDown(VK_DOWN);
  EXPECT_EQ(view->ViewY(), 190);
}

TEST_F(NavTest, ResetZoomToggleAndShortcuts) {
  Big();
  view->SetZoom(150);
  hb->KeyDown('0', {ssCtrl});
  EXPECT_DOUBLE_EQ(view->Zoom(), 100);
  // At exactly 100 the same shortcut goes to the ideal zoom instead, which is below 100 because
  // the image is larger than the view.
  hb->KeyDown('0', {ssCtrl});
  EXPECT_NEAR(view->Zoom(), view->GetIdealZoom(0.0), 1e-9);
  EXPECT_LT(view->Zoom(), 100);
  bool vetoed = false;
  view->OnKeyboardShortcut = [&](TObject*, TZVKeyboardShortcut s, bool& allow) {
    // Records which shortcut was announced before refusing it, so the test proves both that the
    // event came and that the refusal held.
    vetoed = s == zvksResetZoom;
    allow = false;
  };
  const double z = view->Zoom();
  hb->KeyDown('0', {ssCtrl});
  EXPECT_TRUE(vetoed);
  EXPECT_DOUBLE_EQ(view->Zoom(), z);
}

TEST_F(NavTest, SmoothZoomReachesTargetExactly) {
  Big();
  std::vector<TZVSmoothTask> finished;
  view->OnFinishSmoothTask = [&](TObject*, TZVSmoothTask t) { finished.push_back(t); };
  view->SetZoomSmooth(400, -1, -1);
  // The first step is taken inside SetZoomSmooth(), before the clock moves: 100 - (100 - 400) / 8
  // = 137.5.
  EXPECT_DOUBLE_EQ(view->Zoom(), 137.5);
  hb->Advance(30);
  EXPECT_DOUBLE_EQ(view->Zoom(), 170.3125);  // 137.5 - (137.5 - 400) / 8
  // A tick leaves 7/8 of the distance, so after 80 more ticks about 0.005 would still remain. The
  // exact 400 below therefore needs a last step that lands on the target.
  hb->Advance(30 * 80);
  EXPECT_EQ(view->Zoom(), 400);
  EXPECT_FALSE(view->SmoothZoomRunning());
  EXPECT_EQ(finished, std::vector<TZVSmoothTask>{zvstZoom});
}

TEST_F(NavTest, MousePressStopsSmoothZoom) {
  Big();
  std::vector<TZVSmoothTask> finished;
  view->OnFinishSmoothTask = [&](TObject*, TZVSmoothTask t) { finished.push_back(t); };
  view->SetZoomSmooth(400, -1, -1);
  hb->Advance(30);
  hb->MouseDownOn(view, mbLeft, 10, 10);
  // Taken after the press, which ends the task. The ten ticks that follow must not move the zoom,
  // and the finish event is sent for a stopped task too.
  const double z = view->Zoom();
  hb->Advance(300);
  EXPECT_DOUBLE_EQ(view->Zoom(), z);
  EXPECT_EQ(finished, std::vector<TZVSmoothTask>{zvstZoom});
  hb->MouseUpOn(view, mbLeft, 10, 10);
}

TEST_F(NavTest, SmoothValueZeroWhileRunningJumps) {
  Big();
  view->SetZoomSmooth(400, -1, -1);
  // The new value is used at the next tick, so the running task covers the whole remaining
  // distance at once.
  view->SetSmoothZoomValue(0);
  hb->Advance(30);
  EXPECT_EQ(view->Zoom(), 400);
  EXPECT_FALSE(view->SmoothZoomRunning());
  view->SetViewXYSmooth(600, 700);
  EXPECT_TRUE(view->SmoothScrollRunning());
  // A negative value acts like 0. At zoom 400 the image is 8000 x 6000, so the target (600, 700)
  // is within reach.
  view->SetSmoothScrollValue(-3);
  hb->Advance(30);
  EXPECT_EQ(view->ViewX(), 600);
  EXPECT_EQ(view->ViewY(), 700);
  EXPECT_FALSE(view->SmoothScrollRunning());
}

TEST_F(NavTest, SmoothScrollStopsOnZoomAndArrives) {
  Big();
  view->SetViewXY(0, 0);
  view->SetViewXYSmooth(800, 400);
  EXPECT_EQ(view->ViewX(), 100);  // round(0 - (0 - 800) / 8)
  hb->Advance(30 * 200);
  // With 4 pixels left the step is 0.5, which may round to nothing, while 5 left gives 0.625 and
  // still moves; hence the tolerance of 4.
  EXPECT_NEAR(view->ViewX(), 800, 4);  // a step that rounds to no move ends the scroll
  EXPECT_NEAR(view->ViewY(), 400, 4);
  EXPECT_FALSE(view->SmoothScrollRunning());
  view->SetViewXYSmooth(0, 0);
  view->SetZoom(120);
  EXPECT_FALSE(view->SmoothScrollRunning());
}

TEST_F(NavTest, SpaceBarScrolling) {
  Big();
  view->SetMouseInteractGeneral({miZoom, miSpaceBarToScroll});
  hb->KeyDown(VK_SPACE);
  EXPECT_TRUE(view->MouseInteractGeneral() == TZVMouseInteract{miScroll});
  EXPECT_EQ(view->Cursor(), crHandPoint);
  // The repeat must not store the interaction set a second time, or releasing the key would
  // restore {miScroll} instead of the original set.
  hb->KeyDown(VK_SPACE, {}, true);  // auto-repeat
  hb->MouseDownOn(view, mbLeft, 300, 300);
  // The image follows the mouse: 20 left and 30 up add 20 and 30 to the origin.
  hb->MouseMoveOn(view, 280, 270);
  EXPECT_EQ(view->ViewX(), 220);
  EXPECT_EQ(view->ViewY(), 230);
  // The release point counts as well: a further 10 pixels each way since the last move are applied
  // before the drag ends.
  hb->MouseUpOn(view, mbLeft, 270, 260);
  EXPECT_EQ(view->ViewX(), 230);
  EXPECT_EQ(view->ViewY(), 240);
  EXPECT_DOUBLE_EQ(view->Zoom(), 100);  // no zoom click while scrolling
  hb->KeyUp(VK_SPACE);
  EXPECT_TRUE((view->MouseInteractGeneral() == TZVMouseInteract{miZoom, miSpaceBarToScroll}));
  EXPECT_EQ(view->Cursor(), crDefault);
}

TEST_F(NavTest, DragScrollWithRate) {
  Big();
  view->SetMouseInteractGeneral({miScroll});
  // The rate multiplies the distance: 10 right gives 200 - 2 * 10 = 180, 5 up gives 200 + 2 * 5 =
  // 210.
  view->SetMouseScrollRate(2);
  hb->MouseDownOn(view, mbLeft, 300, 300);
  hb->MouseMoveOn(view, 310, 295);
  EXPECT_EQ(view->ViewX(), 180);
  EXPECT_EQ(view->ViewY(), 210);
  hb->MouseUpOn(view, mbLeft, 310, 295);
  hb->MouseMoveOn(view, 100, 100);  // no button: nothing moves
  EXPECT_EQ(view->ViewX(), 180);
}

TEST_F(NavTest, ZoomOnClick) {
  Big();
  view->SetMouseInteractGeneral({miZoom});
  hb->MouseDownOn(view, mbLeft, 300, 200);
  // One pixel between press and release is enough to make this a drag rather than a click.
  hb->MouseUpOn(view, mbLeft, 301, 200);  // moved: no zoom
  EXPECT_DOUBLE_EQ(view->Zoom(), 100);
  hb->ClickControl(view, 300, 200);
  EXPECT_GT(view->Zoom(), 100);
  const double z = view->Zoom();
  hb->MouseDownOn(view, mbRight, 300, 200);
  hb->MouseUpOn(view, mbRight, 300, 200);
  EXPECT_LT(view->Zoom(), z);
}

TEST_F(NavTest, WheelZoomAtMouseKeepsThePointUnderIt) {
  Big();
  view->MouseWheelParams().SetZoomPosition(zvmwMouse);
  // The image point under the cursor before the zoom. The conversion gives whole pixels, so it may
  // differ by one afterwards.
  const Integer bx = view->XScr2Bmp(400), by = view->YScr2Bmp(200);
  Wheel(-120);
  EXPECT_DOUBLE_EQ(view->Zoom(), 108);
  EXPECT_NEAR(view->XScr2Bmp(400), bx, 1);
  EXPECT_NEAR(view->YScr2Bmp(200), by, 1);
}

TEST_F(NavTest, PageAndHomeEndKeys) {
  Big();
  hb->KeyDown(VK_NEXT);
  EXPECT_EQ(view->ViewY(), 200 + view->ViewportHeight());
  hb->KeyDown(VK_HOME);
  EXPECT_EQ(view->ViewY(), 0);
  // Home and End alone work on Y; with Ctrl, End also takes X to its maximum.
  hb->KeyDown(VK_END, {ssCtrl});
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  EXPECT_EQ(view->ViewX(), mx);
}

TEST_F(NavTest, DoubleClickAndSmoothClickZoom) {
  Big();
  view->SetMouseInteractGeneral({miDblClickZoom});
  // Sent through the form, so the double click has to find its way to the view under that point.
  hb->DoubleClick(form, 300, 200);
  EXPECT_GT(view->Zoom(), 100);
  view->SetZoom(100);
  view->SetMouseInteractGeneral({miSmoothZoom});
  std::vector<TZVSmoothTask> finished;
  view->OnFinishSmoothTask = [&](TObject*, TZVSmoothTask t) { finished.push_back(t); };
  hb->ClickControl(view, 300, 200);
  EXPECT_TRUE(view->SmoothZoomRunning());
  // Computed from the fixed 100, not from Zoom(), which the running task may already have changed.
  // The smooth click must end on the same step as an ordinary one.
  const double target = TZelvaroView::NextZoomStep(true, view->GetIdealZoom(0.0), 100);
  hb->Advance(30 * 100);
  EXPECT_EQ(view->Zoom(), target);
  EXPECT_EQ(finished, std::vector<TZVSmoothTask>{zvstZoom});
}

TEST_F(NavTest, MovingScrollFollowsTheMouse) {
  Big();
  // Smoothing off, so a single mouse move puts the origin at its final place.
  view->SetSmoothScrollValue(0);
  view->SetMouseInteractGeneral({miMovingScroll});
  hb->MouseMoveOn(view, 410, 220);
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  // With a maximum of 1179 (2000 - 821) this is 0.5034 * 1179, cut to 593. The 0.02 and 1.05 let
  // the origin reach both ends before the mouse reaches the view's edges.
  EXPECT_EQ(view->ViewX(), static_cast<Integer>((410.0 / 821 - 0.02) * 1.05 * mx));
  EXPECT_EQ(view->ViewY(), static_cast<Integer>((220.0 / 441 - 0.02) * 1.05 * my));
}

TEST_F(NavTest, AutoScrollTowardCursor) {
  Big();
  view->SetOuterMargin(50);
  // Set again, so that the start does not depend on what the new margin did to the origin.
  view->SetViewXY(200, 200);
  hb->MouseMoveOn(view, 10, 200);  // left of the drawn area
  EXPECT_TRUE(view->AutoScrollTowardCursor(0));
  EXPECT_EQ(view->ViewX(), 0);  // scrolled until the origin stopped
  EXPECT_EQ(view->ViewY(), 200);
  // The origin is already at 0 on the left, so a second call has nothing to scroll and reports
  // false.
  EXPECT_FALSE(view->AutoScrollTowardCursor(0));
}

TEST(NavPure, GestureDefaults) {
  TZVViewerGestures g;
  EXPECT_FALSE(GestureConfiguration(g, true).Pan);
  // Gestures are off by default, and the second argument can switch an enabled one off again.
  g.Zoom.Enabled = true;
  const TZVGestureRequest r = GestureConfiguration(g, true);
  EXPECT_TRUE(r.Zoom);
  EXPECT_FALSE(GestureConfiguration(g, false).Zoom);
  // A value close to 100 snaps to it, and 8000 is the upper limit.
  EXPECT_EQ(GestureZoomValue(g.Zoom, 104), 100);
  EXPECT_EQ(GestureZoomValue(g.Zoom, 9000), 8000);
}

}  // namespace
}  // namespace zelvaro::test

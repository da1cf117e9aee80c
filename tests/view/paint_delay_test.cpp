// The delayed full-quality repaint countdown on the headless manual clock.
#include <gtest/gtest.h>

#include "toolkit/extctrls.h"
#include "toolkit/toolkit_fixture.h"
#include "view/paint_delay.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

// Each test marks a movement, moves the manual clock forward and then reads the counters, the
// timer state and `stable`. The fixture gives every test a new object with its timer already
// created and hooks its callback to `stable`, so that field tells how often the full update was
// requested. The last test uses neither clock nor fixture, because it checks the separate rule
// that decides whether a movement starts the countdown.
class PaintDelayTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    d = std::make_unique<TZVPaintDelay>();
    d->CreateTimer();
    d->OnViewStable = [this] { ++stable; };
  }
  // `d` is destroyed first, so it is gone before the base fixture tears down.
  void TearDown() override {
    d.reset();
    HeadlessTest::TearDown();
  }
  std::unique_ptr<TZVPaintDelay> d;
  int stable = 0;
};

TEST_F(PaintDelayTest, FourTicksOf210ms) {
  EXPECT_EQ(d->Timer()->Interval(), 210);
  EXPECT_FALSE(d->Timer()->Enabled());
  d->MarkUnstable(true);
  EXPECT_EQ(d->ViewStable(), 4);
  EXPECT_TRUE(d->Timer()->Enabled());
  for (int tick = 1; tick <= 3; ++tick) {
    hb->Advance(210);
    EXPECT_EQ(d->ViewStable(), 4 - tick);
    EXPECT_EQ(stable, 0) << "tick " << tick;
  }
  // 630 ms have passed, so this stops at 839 ms, one short of the fourth tick.
  hb->Advance(209);
  EXPECT_EQ(stable, 0);
  hb->Advance(1);  // the fourth tick, 840 ms after the movement
  EXPECT_EQ(stable, 1);
  EXPECT_EQ(d->ViewStable(), 0);
  EXPECT_FALSE(d->Timer()->Enabled());
  // Room for nine more intervals: the callback must come once per countdown, not repeat.
  hb->Advance(2000);
  EXPECT_EQ(stable, 1);
}

TEST_F(PaintDelayTest, MovementRestartsTheCountdown) {
  d->MarkUnstable(true);
  hb->Advance(420);
  EXPECT_EQ(d->ViewStable(), 2);
  d->MarkUnstable(true);  // moved again
  EXPECT_EQ(d->ViewStable(), 4);
  // Without the restart, the two ticks left over would have run out within these three.
  hb->Advance(210 * 3);
  EXPECT_EQ(stable, 0);
  hb->Advance(210);
  EXPECT_EQ(stable, 1);
}

// Passing false starts only the selection counter, at 2, and the timer stops after its two ticks
// without a callback.
TEST_F(PaintDelayTest, SelectionCountdownAloneDoesNotUpdate) {
  d->MarkUnstable(false);
  EXPECT_EQ(d->ViewStable(), 0);
  EXPECT_EQ(d->SelStable(), 2);
  hb->Advance(420);
  EXPECT_EQ(d->SelStable(), 0);
  EXPECT_EQ(stable, 0);
  EXPECT_FALSE(d->Timer()->Enabled());
}

TEST_F(PaintDelayTest, EndNowStopsAndReports) {
  // The result tells whether a countdown was cut short; here none is running yet.
  EXPECT_FALSE(d->EndNow());
  d->MarkUnstable(true);
  EXPECT_TRUE(d->EndNow());
  EXPECT_EQ(d->ViewStable(), 0);
  EXPECT_EQ(d->SelStable(), 0);
  // Longer than the full 840 ms, so a countdown still pending would show up in `stable`.
  hb->Advance(1000);
  EXPECT_EQ(stable, 0);
}

TEST_F(PaintDelayTest, DelayTimerSetsTheInterval) {
  d->SetDelayTimer(50);
  EXPECT_EQ(d->Timer()->Interval(), 50);
  d->MarkUnstable(true);
  hb->Advance(200);
  EXPECT_EQ(stable, 1);
  d->SetDelayTimer(0);  // back to 210 ms at the next change of state
  d->MarkUnstable(true);
  EXPECT_EQ(d->Timer()->Interval(), 210);
}

TEST_F(PaintDelayTest, AnimatedSelectionAdvancesThePhase) {
  int redraws = 0;
  d->OnSelectionTick = [&] { ++redraws; };
  d->SetAnimatedSelection(true);
  // No movement is marked, so the animation alone keeps the timer ticking.
  hb->Advance(210 * 12);
  EXPECT_EQ(redraws, 12);
  EXPECT_EQ(d->AntsPhase(), 2);
  d->SetAnimatedSelection(false);
  EXPECT_FALSE(d->Timer()->Enabled());
}

TEST_F(PaintDelayTest, AThrowingUpdateDoesNotLeaveTheTimerRunning) {
  d->OnViewStable = [] { throw std::runtime_error("paint failed"); };
  d->MarkUnstable(true);
  // The handler throws on the fourth tick, and the checks below are reached only if the exception
  // does not escape Advance.
  hb->Advance(840);
  EXPECT_EQ(d->ViewStable(), 0);
  EXPECT_FALSE(d->Timer()->Enabled());
}

TEST(PaintDelayRule, WhenAMovementStartsTheCountdown) {
  // The last four rows have no delay and no filter, so only the layer settings can give true
  // there.
  struct Case {
    bool delay;
    TResampleFilter filter;
    double zx, zy;
    TZVFastDrawing fast;
    bool layers, fromZoom, caching;
    bool want;
  } cases[] = {
      {true, rfBilinear, 200, 200, zvfDelayed, false, true, true, true},
      {true, rfBilinear, 100, 100, zvfDelayed, false, true, true, false},  // exactly 100 %
      {true, rfBilinear, 100, 50, zvfDelayed, false, true, true, true},
      {false, rfBilinear, 200, 200, zvfDelayed, false, true, true, false},
      {true, rfNone, 200, 200, zvfDelayed, false, true, true, false},
      {false, rfNone, 200, 200, zvfDelayed, true, true, true, true},     // layers, a zoom
      {false, rfNone, 200, 200, zvfDelayed, true, false, true, false},   // layers, cached scroll
      {false, rfNone, 200, 200, zvfDelayed, true, false, false, true},   // layers, no cache
      {false, rfNone, 200, 200, zvfNormal, true, true, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZVMovementStartsCountdown(c.delay, c.filter, c.zx, c.zy, c.fast, c.layers, c.fromZoom, c.caching), c.want)
        << c.delay << " " << c.filter << " " << c.zx << "x" << c.zy << " " << c.layers;
}

}  // namespace
}  // namespace zelvaro

/*
 * Tests timers against the backend's simulated clock, so no test waits in real time. Advance moves
 * the clock and delivers ticks as they fall due, while AdvanceBusy moves it without delivering and
 * leaves the late tick to Pump. The fixture logs the clock time of each tick, which lets a test
 * compare whole schedules.
 */
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/extctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

class TimerTest : public HeadlessTest {
 protected:
  std::vector<uint64_t> ticks;
  // The fixture owns the timer through the timers vector; the returned pointer is dead once that
  // vector is cleared. The handler logs into ticks until a test replaces it.
  TTimer* Make(Integer interval) {
    auto* t = new TTimer(nullptr);
    t->SetInterval(interval);
    t->OnTimer = [this](TObject*) { ticks.push_back(hb->Now()); };
    timers.emplace_back(t);
    return t;
  }
  std::vector<std::unique_ptr<TTimer>> timers;
};

TEST_F(TimerTest, FiresAtEachDueTimeOnAnIdleApplication) {
  Make(210);
  hb->Advance(209);
  EXPECT_TRUE(ticks.empty());
  hb->Advance(1);
  hb->Advance(630);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{210, 420, 630, 840}));
}

TEST_F(TimerTest, NoBacklogAfterABusyPeriod) {
  Make(100);
  hb->AdvanceBusy(1000);  // ten intervals pass while the GUI thread is busy
  EXPECT_TRUE(ticks.empty());
  hb->Pump();
  // The tick carries the time of delivery, 1000, and the nine intervals missed before it are
  // dropped.
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1000}));  // delivered once
  hb->Pump();
  EXPECT_EQ(ticks.size(), 1u);
  hb->Advance(99);
  EXPECT_EQ(ticks.size(), 1u);
  hb->Advance(1);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1000, 1100}));  // one interval after the late tick
}

TEST_F(TimerTest, ChangingTheIntervalRestartsTheWait) {
  TTimer* t = Make(100);
  hb->Advance(80);
  // The wait starts anew from the present time of 80, so the tick falls due at 80 + 50.
  t->SetInterval(50);  // due at 130, not at 100 or 50
  hb->Advance(49);
  EXPECT_TRUE(ticks.empty());
  hb->Advance(1);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{130}));
  // Re-enabling restarts as well.
  hb->Advance(20);
  t->SetEnabled(false);
  hb->Advance(100);
  EXPECT_EQ(ticks.size(), 1u);
  t->SetEnabled(true);  // now 250: due at 300
  hb->Advance(50);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{130, 300}));
}

TEST_F(TimerTest, TwoTimersInTimeOrderAndAHandlerThatStopsItsTimer) {
  std::vector<int> order;
  auto* a = new TTimer(nullptr);
  a->SetInterval(30);
  auto* b = new TTimer(nullptr);
  b->SetInterval(20);
  timers.emplace_back(a);
  timers.emplace_back(b);
  a->OnTimer = [&](TObject*) { order.push_back(30); };
  b->OnTimer = [&](TObject*) {
    order.push_back(20);
    // The size passes 2 at the third entry, which is b's second tick at 40.
    if (order.size() > 2) b->SetEnabled(false);
  };
  hb->Advance(100);
  // b at 20, a at 30, b at 40 (stops itself), a at 60 and 90.
  EXPECT_EQ(order, (std::vector<int>{20, 30, 20, 30, 30}));
  EXPECT_FALSE(hb->TimerScheduled(b));
}

TEST_F(TimerTest, ExceptionsInTicksAreReportedAndTheTimerGoesOn) {
  TTimer* t = Make(10);
  int n = 0;
  t->OnTimer = [&](TObject*) {
    ++n;
    throw std::runtime_error("tick failed");
  };
  hb->Advance(30);
  // Ticks at 10, 20 and 30 each throw, and each exception is counted without stopping the timer.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Application().ExceptionCount(), 3);
  EXPECT_EQ(hb->Errors().size(), 3u);
}

TEST_F(TimerTest, ZeroIntervalOrDestroyedTimerNeverFires) {
  TTimer* t = Make(0);
  hb->Advance(1000);
  EXPECT_TRUE(ticks.empty());
  t->SetInterval(10);
  // The timer is due in 10 when it is destroyed, so its entry in the backend's schedule must go
  // with it.
  timers.clear();  // destroyed
  hb->Advance(1000);
  EXPECT_TRUE(ticks.empty());
  EXPECT_EQ(hb->TimerCount(), 0);
}

}  // namespace
}  // namespace zelvaro

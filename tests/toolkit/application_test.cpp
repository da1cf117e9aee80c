/*
 * Drives the application object through a headless backend and checks how failures, form creation,
 * closing, ownership and checked arithmetic behave. Forms come from Application().CreateForm,
 * while hb plays the user and the clock by clicking, pumping posted messages, advancing timers and
 * closing forms. Exceptions thrown in handlers, messages and painting end up in
 * Application().OnException or, without such a handler, in hb->Errors(). Handlers write into
 * locals or form fields, which the tests then compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

class ApplicationTest : public HeadlessTest {};

// Fails in two places outside event handlers: on one private message and on each paint. Other
// messages must still reach the base class, or the control would lose its normal window behaviour.
class Thrower : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  int paints = 0;
  int messages = 0;
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_USER + 1) {
      // Counted before the throw, so the texts run "message 1", "message 2" and show that the
      // second message was still delivered after the first had failed.
      ++messages;
      throw std::runtime_error("message " + std::to_string(messages));
    }
    TCustomControl::WndProc(m);
  }

 protected:
  void Paint() override {
    ++paints;
    throw std::logic_error("paint failed");
  }
};

TEST_F(ApplicationTest, AnExceptionInAHandlerIsReportedAndTheLoopGoesOn) {
  auto* f = Application().CreateForm<TForm>();
  auto* b = new TButton(f);
  b->SetParent(f);
  int clicks = 0;
  b->OnClick = [&](TObject*) {
    ++clicks;
    throw std::runtime_error("click failed");
  };
  auto* t = new Thrower(f);
  t->SetParent(f);
  t->SetBounds(0, 0, 10, 10);
  f->Show();
  std::vector<std::string> reported;
  TObject* lastSender = nullptr;
  Application().OnException = [&](TObject* s, const std::exception& e) {
    reported.push_back(e.what());
    lastSender = s;
  };
  hb->ClickButton(b);
  hb->ClickButton(b);
  EXPECT_EQ(clicks, 2);
  // Checked before the pump, because the message and paint failures that follow overwrite
  // lastSender.
  EXPECT_EQ(lastSender, b);
  PostMessage(t->Handle(), WM_USER + 1, 0, 0);
  PostMessage(t->Handle(), WM_USER + 1, 0, 0);
  hb->Pump();
  EXPECT_EQ(t->messages, 2);
  EXPECT_GE(t->paints, 1);
  // Still running: a timer fires and a posted message arrives after all of that.
  TTimer timer(nullptr);
  timer.SetInterval(5);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  hb->Advance(5);
  EXPECT_EQ(ticks, 1);
  // Two clicks fill entries 0 and 1, two posted messages entries 2 and 3, and the first paint
  // entry 4, so posted messages are handled before painting. The size is a lower bound since a
  // control that fails to paint may be painted again.
  ASSERT_GE(reported.size(), 5u);
  EXPECT_EQ(reported[0], "click failed");
  EXPECT_EQ(reported[2], "message 1");
  EXPECT_EQ(reported[3], "message 2");
  EXPECT_EQ(reported[4], "paint failed");
  EXPECT_FALSE(Application().Terminated());
}

TEST_F(ApplicationTest, DefaultHandlerReportsThroughTheBackend) {
  auto* f = Application().CreateForm<TForm>();
  f->OnShow = [](TObject*) { throw std::runtime_error("show failed"); };
  f->Show();
  // The exception from OnShow does not undo the showing of the form.
  EXPECT_TRUE(f->Visible());
  ASSERT_EQ(hb->Errors().size(), 1u);
  EXPECT_EQ(hb->Errors()[0], "show failed");
  EXPECT_EQ(Application().LastExceptionMessage(), "show failed");
}

class LayoutForm : public TForm {
 public:
  explicit LayoutForm(TComponent* owner) : TForm(owner) {
    SetCaption("ZelvaroView");
    SetClientSize(300, 200);
    panel = new TPanel(this);
    panel->SetParent(this);
    panel->SetAlign(alClient);
    loadingInCtor = panel->Loading();
    OnCreate = [this](TObject*) {
      createdPanelWidth = panel->Width();
      createdLoading = panel->Loading() || Loading();
    };
  }
  TPanel* panel;
  bool loadingInCtor = false;
  // The start values are the opposite of what the test expects, so it also fails if OnCreate does
  // not run.
  bool createdLoading = true;
  Integer createdPanelWidth = -1;
};

TEST_F(ApplicationTest, OnCreateRunsAfterTheDesignedLayoutIsBuilt) {
  auto* f = Application().CreateForm<LayoutForm>();
  EXPECT_TRUE(f->loadingInCtor);
  EXPECT_FALSE(f->createdLoading);
  // The panel takes the full client width of 300 through alClient, which shows that alignment has
  // been done by the time OnCreate runs.
  EXPECT_EQ(f->createdPanelWidth, 300);
  EXPECT_EQ(Application().MainForm(), f);
  EXPECT_TRUE(f->HandleAllocated());  // the main form gets its window after OnCreate
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(f->Font().Name(), "Tahoma");
  EXPECT_EQ(f->Font().Height(), -11);
  EXPECT_EQ(f->Color(), clBtnFace);
  EXPECT_EQ(f->panel->Font().Name(), "Tahoma");  // the parent font
  auto* second = Application().CreateForm<LayoutForm>();
  EXPECT_EQ(Application().MainForm(), f);
  EXPECT_FALSE(second->HandleAllocated());
}

TEST_F(ApplicationTest, RunShowsTheMainFormAndClosingItEndsTheLoop) {
  auto* f = Application().CreateForm<LayoutForm>();
  bool closeAsked = false;
  // The first query answers false and sets the flag, so the second query answers true.
  f->OnCloseQuery = [&](TObject*, bool& can) {
    can = closeAsked;
    closeAsked = true;
  };
  Application().Run();  // headless: returns when idle
  EXPECT_TRUE(f->Visible());
  EXPECT_EQ(Application().ActiveForm(), f);
  EXPECT_FALSE(hb->CloseForm(f));  // vetoed
  EXPECT_FALSE(Application().Terminated());
  EXPECT_TRUE(hb->CloseForm(f));
  EXPECT_TRUE(Application().Terminated());
}

TEST_F(ApplicationTest, ComponentsAreFreedByTheirOwnerAndNotifyWhenFreed) {
  struct Watcher : TComponent {
    using TComponent::TComponent;
    std::vector<TComponent*> removed;
    void Notification(TComponent* c, TOperation op) override {
      if (op == opRemove) removed.push_back(c);
    }
  };
  // The watcher stands outside the ownership tree, so it hears of the child's end through
  // FreeNotification alone; the owner was not registered and adds no entry.
  Watcher w(nullptr);
  auto* owner = new TComponent(nullptr);
  auto* child = new TComponent(owner);
  child->SetName("child");
  EXPECT_EQ(owner->FindComponent("child"), child);
  w.FreeNotification(child);
  delete owner;
  ASSERT_EQ(w.removed.size(), 1u);
  // The child is already destroyed here: compare its address, but do not dereference it.
  EXPECT_EQ(w.removed[0], child);
}

TEST_F(ApplicationTest, CheckedArithmeticRaisesTheLayersErrors) {
  EXPECT_EQ(CheckedAdd(2, 3), 5);
  EXPECT_THROW(CheckedAdd(INT32_MAX, 1), EIntOverflow);
  EXPECT_THROW(CheckedSub(INT32_MIN, 1), EIntOverflow);
  // The product is 2^32, whose low 32 bits are 0, so a check of the wrapped result's sign would
  // miss it.
  EXPECT_THROW(CheckedMul(65536, 65536), EIntOverflow);
  EXPECT_EQ(CheckedTrunc(-2.9), -2);
  // The range applies after truncation towards zero: 2147483647.9 becomes INT32_MAX and passes,
  // while 2147483648.0 is one too many.
  EXPECT_EQ(CheckedTrunc(2147483647.9), 2147483647);
  EXPECT_THROW(CheckedTrunc(2147483648.0), ERangeError);
  // NaN compares false with both limits, so a test for "too small or too large" would let it
  // through.
  EXPECT_THROW(CheckedTrunc(std::nan("")), ERangeError);
}

}  // namespace
}  // namespace zelvaro

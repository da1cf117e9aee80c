/*
 * Checks how window messages are posted, sent and dropped under the headless backend. Posted
 * messages wait in a queue until Pump or ProcessPostedMessages runs on the test's own thread, so a
 * test posts, pumps and then reads what its receivers recorded; SendMessage bypasses the queue.
 * Receivers are made on demand on one shared form, and their handles are the addresses messages go
 * to. Several tests destroy a window while messages for it are still queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "toolkit/forms.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

// These numbers must lie from WM_USER up to, but not including, CM_BASE, or Receiver passes them
// on without recording them.
constexpr Cardinal kRunUpdate = 8024;
constexpr Cardinal kAfterUpdate = 8025;
constexpr Cardinal kProgress = 8046;

// A control that records the private messages it receives and the thread they arrive on.
class Receiver : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  struct Got {
    Cardinal msg;
    WPARAM w;
    LPARAM l;
    std::thread::id thread;
  };
  std::vector<Got> got;
  std::function<void(const TMessage&)> onMessage;
  void WndProc(TMessage& m) override {
    if (m.Msg >= WM_USER && m.Msg < CM_BASE) {
      got.push_back({m.Msg, m.WParam, m.LParam, std::this_thread::get_id()});
      // Runs after the message is recorded, so the hook may post more messages or delete other
      // controls with the record already complete.
      if (onMessage) onMessage(m);
      // This becomes the return value of SendMessage.
      m.Result = 1;
      return;
    }
    TCustomControl::WndProc(m);
  }
};

class MessagesTest : public HeadlessTest {
 protected:
  TForm* form = nullptr;
  Receiver* Make() {
    if (form == nullptr) {
      form = TForm::Create<TForm>(nullptr);
      form->Show();
    }
    auto* r = new Receiver(form);
    r->SetParent(form);
    return r;
  }
  void TearDown() override {
    delete form;
    HeadlessTest::TearDown();
  }
};

TEST_F(MessagesTest, PostedFromAWorkerAndDeliveredInOrderOnTheGuiThread) {
  Receiver* a = Make();
  Receiver* b = Make();
  // The handles are read before the worker starts; the worker uses these values and never touches
  // the controls.
  HWND ha = a->Handle(), hbw = b->Handle();
  constexpr int kCount = 2000;
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) {
      EXPECT_TRUE(PostMessage(ha, kProgress, static_cast<WPARAM>(i), -i));
      if (i % 3 == 0) {
        EXPECT_TRUE(PostMessage(hbw, kRunUpdate, static_cast<WPARAM>(i), 0));
      }
    }
  });
  // Pump while the worker posts (the GUI thread is never blocked by it).
  while (a->got.size() < static_cast<size_t>(kCount)) {
    // Delivery happens inside this call on the same thread, so got needs no lock.
    hb->Pump();
    std::this_thread::yield();
  }
  worker.join();
  hb->Pump();
  ASSERT_EQ(a->got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(a->got[static_cast<size_t>(i)].msg, kProgress);
    EXPECT_EQ(a->got[static_cast<size_t>(i)].w, static_cast<WPARAM>(i));
    EXPECT_EQ(a->got[static_cast<size_t>(i)].l, -i);
    EXPECT_EQ(a->got[static_cast<size_t>(i)].thread, std::this_thread::get_id());
  }
  // The worker posts to b for i = 0, 3, ... 1998, which is 667 messages; (2000 + 2) / 3 gives the
  // same.
  ASSERT_EQ(b->got.size(), static_cast<size_t>((kCount + 2) / 3));
  for (size_t i = 0; i < b->got.size(); ++i) EXPECT_EQ(b->got[i].w, i * 3);
}

TEST_F(MessagesTest, MessagesForADestroyedControlAreDropped) {
  Receiver* a = Make();
  Receiver* b = Make();
  HWND ha = a->Handle();
  PostMessage(ha, kRunUpdate, 1, 0);
  PostMessage(b->Handle(), kRunUpdate, 2, 0);
  PostMessage(ha, kRunUpdate, 3, 0);
  delete a;
  EXPECT_FALSE(PostMessage(ha, kRunUpdate, 4, 0));  // no such window any more
  hb->Pump();
  // Messages 1 and 3 went with a, while 2, queued between them, still arrives.
  ASSERT_EQ(b->got.size(), 1u);
  EXPECT_EQ(b->got[0].w, 2u);
}

TEST_F(MessagesTest, AHandlerDestroyingALaterTargetDropsItsMessages) {
  Receiver* a = Make();
  Receiver* b = Make();
  a->onMessage = [&](const TMessage&) { delete b; };
  PostMessage(a->Handle(), kRunUpdate, 0, 0);
  PostMessage(b->Handle(), kRunUpdate, 0, 0);
  // Both messages were queued, but the one for the deleted b is not counted.
  EXPECT_EQ(Application().ProcessPostedMessages(), 1);
  EXPECT_EQ(a->got.size(), 1u);
}

TEST_F(MessagesTest, SelfPostsFromAHandlerWaitForTheNextPass) {
  Receiver* a = Make();
  int n = 0;
  a->onMessage = [&](const TMessage& m) {
    // n counts kRunUpdate alone. The fifth one posts nothing, which ends the chain after 5
    // kRunUpdate and 4 kAfterUpdate messages, 9 in total.
    if (m.Msg == kRunUpdate && ++n < 5) PostMessage(a->Handle(), kAfterUpdate, 0, 0);
    if (m.Msg == kAfterUpdate) PostMessage(a->Handle(), kRunUpdate, 0, 0);
  };
  PostMessage(a->Handle(), kRunUpdate, 0, 0);
  EXPECT_EQ(Application().ProcessPostedMessages(), 1);  // only what was queued at the start
  hb->Pump();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(a->got.size(), 9u);
}

TEST_F(MessagesTest, ControlsWithoutAWindowHaveNoHandleToPostTo) {
  Receiver orphan(nullptr);
  EXPECT_FALSE(orphan.HandleAllocated());
  EXPECT_THROW(orphan.Handle(), EInvalidOperation);
  EXPECT_FALSE(PostMessage(0, kRunUpdate, 0, 0));
  // Removing a control from its parent destroys its window.
  Receiver* a = Make();
  HWND h = a->Handle();
  a->SetParent(nullptr);
  EXPECT_FALSE(a->HandleAllocated());
  EXPECT_FALSE(PostMessage(h, kRunUpdate, 0, 0));
  a->SetParent(form);
  EXPECT_TRUE(a->HandleAllocated());
  EXPECT_NE(a->Handle(), h);  // handles are never reused
}

TEST_F(MessagesTest, DeliveredInsideModalLoops) {
  Receiver* a = Make();
  auto* dialog = TForm::Create<TForm>(nullptr);
  // Queued before the modal loop starts, so the pump inside the script has to deliver it.
  PostMessage(a->Handle(), kProgress, 7, 0);
  size_t seenInside = 0;
  // Plays the user's part during ShowModal; setting the modal result ends the dialog.
  hb->ModalScript = [&](TForm& f) {
    hb->Pump();
    seenInside = a->got.size();
    f.SetModalResult(mrOk);
  };
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_EQ(seenInside, 1u);
  delete dialog;
}

TEST_F(MessagesTest, SendMessageRunsAtOnce) {
  Receiver* a = Make();
  // No pump is needed: the 1 comes straight from Receiver's WndProc.
  EXPECT_EQ(SendMessage(a->Handle(), kAfterUpdate, 5, 6), 1);
  ASSERT_EQ(a->got.size(), 1u);
  EXPECT_EQ(a->got[0].w, 5u);
}

}  // namespace
}  // namespace zelvaro

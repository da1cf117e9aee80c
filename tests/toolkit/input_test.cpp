/*
 * Feeds synthetic mouse, wheel and key input through the headless backend and checks which control
 * receives it, in what order and at what coordinates. The recording controls turn input calls into
 * short strings in their own logs, so a whole exchange is compared as one vector. Points given to
 * hb are in the form's client coordinates; mouse entries in a log are in the receiving control's.
 * The fixture builds the same form with two recorders for every test, and a test clears a log
 * where earlier entries would disturb its comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/system_info.h"
#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

// Records every input call it gets.
class Recorder : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::vector<std::string> log;
  // The result of DoMouseWheel; false reports the wheel as not handled.
  bool handleWheel = false;
  // Gets one entry per KeyDown, so its indexes do not match those of log, which also holds the
  // other events.
  std::vector<LPARAM> keyData;

 protected:
  // The letters come in a fixed order, so expected strings must follow it: Shift, Ctrl and the
  // left button give "SCL". States not tested here leave no trace.
  static std::string S(TShiftState s) {
    std::string r;
    if (s.Contains(ssShift)) r += "S";
    if (s.Contains(ssCtrl)) r += "C";
    if (s.Contains(ssAlt)) r += "A";
    if (s.Contains(ssLeft)) r += "L";
    if (s.Contains(ssRight)) r += "R";
    if (s.Contains(ssDouble)) r += "D";
    return r;
  }
  void MouseDown(TMouseButton b, TShiftState s, Integer x, Integer y) override {
    // The button is printed as its enum number: a left press at (5,10) becomes "down0L@5,10".
    log.push_back("down" + std::to_string(b) + S(s) + "@" + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseUp(TMouseButton b, TShiftState s, Integer x, Integer y) override {
    log.push_back("up" + std::to_string(b) + S(s) + "@" + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseMove(TShiftState s, Integer x, Integer y) override {
    log.push_back("move" + S(s) + "@" + std::to_string(x) + "," + std::to_string(y));
  }
  void Click() override { log.push_back("click"); }
  void DblClick() override { log.push_back("dblclick"); }
  bool DoMouseWheel(TShiftState s, Integer delta, TPoint pos) override {
    // Unlike the mouse entries, pos is in screen coordinates.
    log.push_back("wheel" + std::to_string(delta) + S(s) + "@" + std::to_string(pos.X) + "," + std::to_string(pos.Y));
    return handleWheel;
  }
  void MouseEnter() override { log.push_back("enter"); }
  void MouseLeave() override { log.push_back("leave"); }
  void KeyDown(Word& key, TShiftState s) override {
    log.push_back("key" + std::to_string(key) + S(s));
    keyData.push_back(CurrentKeyData());
  }
  void KeyUp(Word& key, TShiftState s) override { log.push_back("keyup" + std::to_string(key) + S(s)); }
  void KeyPress(char32_t& ch) override { log.push_back(std::string("char") + static_cast<char>(ch)); }
};

class InputTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    form = Application().CreateForm<TForm>();
    form->SetClientSize(200, 100);
    a = new Recorder(form);
    a->SetParent(form);
    // With this origin, the point (15,30) on the form is (5,10) in a.
    a->SetBounds(10, 20, 50, 40);
    b = new Recorder(form);
    b->SetParent(form);
    b->SetBounds(100, 20, 50, 40);
    // The border takes one pixel per side, so b's client origin lies at (101,21) on the form.
    b->SetBorderStyle(bsSingle);
    form->Show();
  }
  TForm* form = nullptr;
  Recorder* a = nullptr;
  Recorder* b = nullptr;
};

TEST_F(InputTest, ClicksGoToTheControlUnderTheMouseInItsClientCoordinates) {
  hb->Click(form, 15, 30);
  // The click is reported during the release, before the up entry, which no longer carries L.
  EXPECT_EQ(a->log, (std::vector<std::string>{"enter", "down0L@5,10", "click", "up0@5,10"}));
  hb->Click(form, 102, 22);  // inside b's border: client (1,1)
  EXPECT_EQ(b->log, (std::vector<std::string>{"enter", "down0L@1,1", "click", "up0@1,1"}));
  EXPECT_EQ(a->log.back(), "leave");
  b->log.clear();
  hb->Click(form, 100, 20);  // on b's border: nothing is delivered
  EXPECT_TRUE(b->log.empty());
}

TEST_F(InputTest, DoubleClickWithinTimeAndDistance) {
  hb->Click(form, 15, 30);
  hb->MouseDown(form, mbLeft, 16, 31);
  hb->MouseUp(form, mbLeft, 16, 31);
  // The second press, one pixel away, still counts as double. It logs dblclick before its down
  // entry, which carries D, and its release adds no second click.
  EXPECT_EQ(a->log, (std::vector<std::string>{"enter", "down0L@5,10", "click", "up0@5,10", "dblclick", "down0LD@6,11",
                                              "up0@6,11"}));
  // Too late: two single clicks.
  a->log.clear();
  // One millisecond past the limit separates this click from the pair above; the second Advance
  // does the same between the two clicks.
  hb->Advance(SystemInfo().DoubleClickTimeMs + 1);
  hb->Click(form, 15, 30);
  hb->Advance(SystemInfo().DoubleClickTimeMs + 1);
  hb->Click(form, 15, 30);
  EXPECT_EQ(a->log, (std::vector<std::string>{"down0L@5,10", "click", "up0@5,10", "down0L@5,10", "click", "up0@5,10"}));
}

TEST_F(InputTest, CaptureKeepsMovesAndReleaseOnThePressedControl) {
  hb->MouseDown(form, mbLeft, 15, 30);
  EXPECT_TRUE(a->MouseCapture());
  hb->MouseMove(form, 120, 50, {});  // over b, but a has the capture
  hb->MouseUp(form, mbLeft, 120, 50);
  // Captured moves are still measured from a's origin: 120-10 and 50-20 give (110,30), outside its
  // 50x40 area. The leave waits until the release has ended the capture.
  EXPECT_EQ(a->log, (std::vector<std::string>{"enter", "down0L@5,10", "moveL@110,30", "up0@110,30", "leave"}));
  EXPECT_EQ(b->log, (std::vector<std::string>{"enter"}));
  EXPECT_FALSE(a->MouseCapture());
  // No click: the release was outside.
}

TEST_F(InputTest, WheelCarriesDeltaShiftAndScreenPosition) {
  // Moves the form away from the screen origin, so client coordinates passed on by mistake would
  // not match.
  form->SetBounds(100, 200, form->Width(), form->Height());
  TPoint screen = form->ClientToScreen({15, 30});
  hb->MouseWheel(form, -120, 15, 30, {ssCtrl});
  hb->MouseWheel(form, 0, 15, 30);  // dropped
  ASSERT_EQ(a->log.size(), 1u);
  EXPECT_EQ(a->log[0], "wheel-120C@" + std::to_string(screen.X) + "," + std::to_string(screen.Y));
}

TEST_F(InputTest, KeysGoToTheFocusedControlWithRepeatAndShiftState) {
  a->SetFocus();
  hb->KeyDown(VK_RIGHT, {ssShift});
  hb->KeyDown(VK_RIGHT, {ssShift}, true);
  hb->KeyUp(VK_RIGHT, {ssShift});
  hb->PressKey('Q');
  EXPECT_EQ(a->log, (std::vector<std::string>{"key39S", "key39S", "keyup39S", "key81", "charq", "keyup81"}));
  ASSERT_GE(a->keyData.size(), 2u);
  // Bit 30 of the key data tells whether the key was already down: clear for the first press, set
  // for the repeat.
  EXPECT_EQ(a->keyData[0] & (1 << 30), 0);
  EXPECT_NE(a->keyData[1] & (1 << 30), 0);
  EXPECT_TRUE(b->log.empty());
  // The key state is tracked.
  hb->KeyDown(VK_SPACE);
  // A negative key state means the key is down.
  EXPECT_LT(GetKeyState(VK_SPACE), 0);
  hb->KeyUp(VK_SPACE);
  EXPECT_EQ(GetKeyState(VK_SPACE), 0);
  hb->MouseDown(form, mbLeft, 15, 30);
  EXPECT_TRUE(Mouse().PrimaryButtonDown());
  hb->MouseUp(form, mbLeft, 15, 30);
  EXPECT_FALSE(Mouse().PrimaryButtonDown());
  // Focus moves with SetFocus, with OnExit/OnEnter.
  std::vector<std::string> order;
  a->OnExit = [&](TObject*) { order.push_back("exit a"); };
  b->OnEnter = [&](TObject*) { order.push_back("enter b"); };
  b->SetFocus();
  EXPECT_EQ(order, (std::vector<std::string>{"exit a", "enter b"}));
  EXPECT_EQ(form->ActiveControl(), b);
  // A hidden control cannot take the focus and loses it.
  b->Hide();
  EXPECT_FALSE(b->Focused());
  // Focusing a hidden control raises an exception instead of being ignored.
  EXPECT_THROW(b->SetFocus(), EInvalidOperation);
}

TEST_F(InputTest, HidingAParentTakesFocusAndCaptureFromItsChildren) {
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(0, 70, 100, 30);
  auto* inner = new Recorder(form);
  // The form owns inner but the panel is its parent, and hiding works through the parent.
  inner->SetParent(panel);
  inner->SetBounds(0, 0, 50, 20);
  inner->SetFocus();
  hb->MouseDown(form, mbLeft, 5, 75);
  EXPECT_TRUE(inner->MouseCapture());
  panel->Hide();
  EXPECT_FALSE(inner->Focused());
  EXPECT_FALSE(inner->MouseCapture());
  hb->MouseUp(form, mbLeft, 5, 75);
  // The release after hiding is not delivered, so the press stays the last entry.
  EXPECT_EQ(inner->log.back(), "down0L@5,5");
}

TEST_F(InputTest, TheTopmostOfOverlappingControlsGetsTheMouse) {
  b->SetBounds(30, 20, 50, 40);  // overlaps a; created later, so on top
  // Without a border the client area starts at b's corner, and (40,30) becomes exactly (10,10).
  b->SetBorderStyle(bsNone);
  a->log.clear();
  b->log.clear();
  hb->Click(form, 40, 30);
  EXPECT_TRUE(a->log.empty() || a->log.back() == "leave");
  EXPECT_EQ(b->log.back(), "up0@10,10");
  a->BringToFront();
  // Each click is one pixel further on, so an entry left from an earlier click cannot satisfy the
  // check.
  hb->Click(form, 41, 31);
  EXPECT_EQ(a->log.back(), "up0@31,11");
  a->SendToBack();
  hb->Click(form, 42, 32);
  EXPECT_EQ(b->log.back(), "up0@12,12");
}

TEST_F(InputTest, DisabledControlsGetNoMouseInput) {
  a->SetEnabled(false);
  std::vector<std::string> formLog;
  form->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, Integer x, Integer y) {
    formLog.push_back(std::to_string(x) + "," + std::to_string(y));
  };
  hb->MouseDown(form, mbLeft, 15, 30);
  hb->MouseUp(form, mbLeft, 15, 30);
  EXPECT_TRUE(a->log.empty());
  // The press falls through to the form, in the form's own coordinates.
  EXPECT_EQ(formLog, (std::vector<std::string>{"15,30"}));
}

TEST_F(InputTest, CursorFollowsTheControlUnderTheMouseUnlessTheScreenCursorIsSet) {
  a->SetCursor(crHandPoint);
  hb->MouseMove(form, 15, 30);
  EXPECT_EQ(hb->CurrentCursor(), crHandPoint);
  Screen().SetCursor(crHourGlass);
  // The screen cursor applies at once, without another mouse move.
  EXPECT_EQ(hb->CurrentCursor(), crHourGlass);
  Screen().SetCursor(crDefault);
  hb->MouseMove(form, 180, 90);
  EXPECT_EQ(hb->CurrentCursor(), crDefault);
}

}  // namespace
}  // namespace zelvaro

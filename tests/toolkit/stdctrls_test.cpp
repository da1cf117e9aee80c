/*
 * Checks the state rules and events of the standard controls, with clicks and selections made
 * through the headless backend. The fixture makes a fresh form per test, and Make puts a control
 * on it with the form as both owner and parent. The tests then compare user actions with writes
 * from code, which raise OnClick for a check box but no event for a combo box.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

class StdCtrlsTest : public HeadlessTest {
 protected:
  // The base class must run first, since it installs the backend before a form is created;
  // TearDown goes the other way and deletes the form before the application's own forms are
  // destroyed.
  void SetUp() override {
    HeadlessTest::SetUp();
    form = TForm::Create<TForm>(nullptr);
  }
  void TearDown() override {
    delete form;
    HeadlessTest::TearDown();
  }
  template <class T>
  T* Make() {
    // The form owns the control, so tests hold a plain pointer and must not keep it beyond
    // TearDown.
    auto* c = new T(form);
    c->SetParent(form);
    return c;
  }
  TForm* form = nullptr;
};

TEST_F(StdCtrlsTest, CheckBoxRaisesOnClickForEveryChangeAndTogglesThroughGrayed) {
  auto* cb = Make<TCheckBox>();
  int clicks = 0;
  cb->OnClick = [&](TObject*) { ++clicks; };
  cb->SetChecked(true);
  cb->SetChecked(true);
  EXPECT_EQ(clicks, 1);
  hb->ClickButton(cb);
  EXPECT_FALSE(cb->Checked());
  cb->SetAllowGrayed(true);
  hb->ClickButton(cb);
  EXPECT_EQ(cb->State(), cbGrayed);
  hb->ClickButton(cb);
  EXPECT_EQ(cb->State(), cbChecked);
  // The four clicks are the first SetChecked, the click that unchecks, the one that turns grey and
  // the one that checks again.
  EXPECT_EQ(clicks, 4);
  cb->SetEnabled(false);
  hb->ClickButton(cb);
  EXPECT_EQ(clicks, 4);
}

TEST_F(StdCtrlsTest, SpeedButtonsToggleAndGroupsAreExclusive) {
  auto* play = Make<TSpeedButton>();
  play->SetGroupIndex(1);
  // With AllowAllUp a click on the pressed button releases it, even though it belongs to a group.
  play->SetAllowAllUp(true);
  int clicks = 0;
  play->OnClick = [&](TObject*) { ++clicks; };
  hb->ClickButton(play);
  EXPECT_TRUE(play->Down());
  hb->ClickButton(play);
  EXPECT_FALSE(play->Down());
  EXPECT_EQ(clicks, 2);
  // Exclusive group without AllowAllUp: pressing one releases the other; a pressed one stays.
  auto* a = Make<TSpeedButton>();
  auto* b = Make<TSpeedButton>();
  a->SetGroupIndex(2);
  b->SetGroupIndex(2);
  hb->ClickButton(a);
  hb->ClickButton(b);
  EXPECT_FALSE(a->Down());
  EXPECT_TRUE(b->Down());
  hb->ClickButton(b);
  EXPECT_TRUE(b->Down());
  // Code cannot release the last pressed button of such a group either.
  b->SetDown(false);
  EXPECT_TRUE(b->Down());
  // Without a group there is no down state.
  auto* plain = Make<TSpeedButton>();
  plain->SetDown(true);
  EXPECT_FALSE(plain->Down());
  // A click on the button with the mouse works the same way.
  play->BringToFront();  // the other buttons lie at the same place
  form->Show();
  hb->ClickControl(play, 5, 5);
  EXPECT_TRUE(play->Down());
}

TEST_F(StdCtrlsTest, ComboBoxUserSelectionRaisesEventsAndCodeDoesNot) {
  auto* combo = Make<TComboBox>();
  combo->SetStyle(csDropDownList);
  combo->SetItems({"Fit", "25%", "50%"});
  std::vector<std::string> log;
  combo->OnChange = [&](TObject*) { log.push_back("change " + combo->Text()); };
  combo->OnClick = [&](TObject*) { log.push_back("click"); };
  combo->SetItemIndex(0);
  EXPECT_EQ(combo->Text(), "Fit");
  EXPECT_TRUE(log.empty());
  hb->SelectComboItem(combo, 2);
  EXPECT_EQ(combo->ItemIndex(), 2);
  // OnClick comes before OnChange, and the text already shows the new item when OnChange runs.
  EXPECT_EQ(log, (std::vector<std::string>{"click", "change 50%"}));
  combo->OnSelect = [&](TObject*) { log.push_back("select"); };
  hb->SelectComboItem(combo, 1);
  EXPECT_EQ(log.back(), "select");
  // An index past the three items clears the selection instead of being clamped or raising.
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
}

TEST_F(StdCtrlsTest, ProgressBarLabelAndPanel) {
  auto* p = Make<TProgressBar>();
  p->SetPosition(150);
  EXPECT_EQ(p->Position(), 100);
  // Lowering Max below the position pulls the position down with it.
  p->SetMax(50);
  EXPECT_EQ(p->Position(), 50);
  p->SetPosition(-3);
  EXPECT_EQ(p->Position(), 0);
  auto* label = Make<TLabel>();
  label->SetAutoSize(false);
  label->SetBounds(0, 0, 100, 23);
  label->SetCaption("Format");
  EXPECT_EQ(label->Width(), 100);  // no auto-size
  label->SetAutoSize(true);
  // "Format" has six characters at 6 pixels each; switching auto-size on resizes at once.
  EXPECT_EQ(label->Width(), 36);
  auto* panel = Make<TPanel>();
  panel->SetBevelOuter(bvNone);
  panel->SetBorderWidth(6);
  panel->SetBounds(0, 0, 200, 100);
  auto* child = new TPanel(form);
  child->SetParent(panel);
  child->SetAlign(alClient);
  EXPECT_EQ(child->BoundsRect(), Rect(6, 6, 194, 94));  // the border width is kept free
  panel->SetBevelOuter(bvRaised);
  // The raised bevel takes one more pixel on each side, so the free margin grows from 6 to 7.
  EXPECT_EQ(child->BoundsRect(), Rect(7, 7, 193, 93));
}

TEST_F(StdCtrlsTest, ButtonClickAndFontFollowsTheParent) {
  auto* b = Make<TButton>();
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  hb->ClickButton(b);
  EXPECT_EQ(clicks, 1);
  form->Font().SetHeight(-20);
  EXPECT_EQ(b->Font().Height(), -20);
  b->Font().SetHeight(-9);  // its own font from now on
  form->Font().SetHeight(-30);
  EXPECT_EQ(b->Font().Height(), -9);
  EXPECT_FALSE(b->ParentFont());
  b->SetParentFont(true);
  // Following the parent again takes its present height of -30, not the -20 seen earlier.
  EXPECT_EQ(b->Font().Height(), -30);
}

}  // namespace
}  // namespace zelvaro

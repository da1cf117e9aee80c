/*
 * Covers menu shortcuts from their 16-bit encoding up to the order in which a key press is offered
 * to menu, form and focused control. The ShortCutTest cases call the conversion functions directly
 * and need no application. The MenuTest cases build a MenuForm, send keys through the headless
 * backend, and read the outcome from one shared log in which menu clicks and the view's key
 * presses appear in order of arrival.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

TEST(ShortCutTest, SixteenBitEncoding) {
  struct Case {
    Word key;
    TShiftState shift;
    TShortCut value;
    const char* text;
  };
  // The low byte holds the key and the high bits the modifiers: 0x2000 for Shift, 0x4000 for Ctrl
  // and 0x8000 for Alt. Ctrl+O is 16384 + 79 = 16463, and all three modifiers together give
  // 0xE000.
  const Case cases[] = {
      {'O', {ssCtrl}, 16463, "Ctrl+O"},
      {VK_OEM_PLUS, {ssCtrl}, 16571, "Ctrl++"},
      {VK_OEM_MINUS, {ssCtrl}, 16573, "Ctrl+-"},
      {'F', {ssCtrl}, 16454, "Ctrl+F"},
      {'0', {ssCtrl}, 16432, "Ctrl+0"},
      {VK_F5, {ssShift}, 0x2000 + 0x74, "Shift+F5"},
      {'X', {ssShift, ssCtrl, ssAlt}, 0xE000 + 'X', "Shift+Ctrl+Alt+X"},
      {VK_DELETE, {}, VK_DELETE, "Del"},
      {VK_NUMPAD3, {ssAlt}, 0x8000 + 0x63, "Alt+Num 3"},
  };
  for (const Case& c : cases) {
    // Each row is taken in four directions: key to value, value to text, text to value, and value
    // back to key. A change to one conversion must therefore be matched by its inverse.
    TShortCut sc = ShortCut(c.key, c.shift);
    EXPECT_EQ(sc, c.value) << c.text;
    EXPECT_EQ(ShortCutToText(sc), c.text);
    EXPECT_EQ(TextToShortCut(c.text), c.value) << c.text;
    Word k;
    TShiftState s;
    ShortCutToKey(sc, k, s);
    EXPECT_EQ(k, c.key);
    EXPECT_EQ(s, KeyboardPart(c.shift));
  }
  // Mouse buttons and other state are not part of a shortcut.
  EXPECT_EQ(ShortCut('A', {ssCtrl, ssLeft, ssDouble}), 0x4041);
  EXPECT_EQ(ShortCutToText(scNone), "");
  // A modifier without a key is no shortcut, although "Ctrl++" shows that a plus sign after the
  // separator is a key.
  EXPECT_EQ(TextToShortCut("Ctrl+"), scNone);
  EXPECT_EQ(TextToShortCut("nonsense"), scNone);
}

TEST(ShortCutTest, ThePlusAndMinusKeysStandForEachOther) {
  struct Case {
    TShortCut key, alias;
  } cases[] = {
      {ShortCut(VK_ADD, {ssCtrl}), 16571},                       // keypad + -> Ctrl++
      {ShortCut(VK_OEM_PLUS, {ssCtrl, ssShift}), 16571},         // Ctrl+Shift+= types "Ctrl++"
      {ShortCut(VK_SUBTRACT, {ssCtrl}), 16573},
      {ShortCut(VK_OEM_MINUS, {ssCtrl, ssShift}), 16573},
      {ShortCut(VK_ADD, {}), VK_OEM_PLUS},
      {ShortCut(VK_ADD, {ssAlt}), static_cast<TShortCut>(scAlt | VK_OEM_PLUS)},
      {ShortCut(VK_OEM_PLUS, {ssCtrl}), scNone},                 // already the key itself
      {ShortCut('A', {ssCtrl, ssShift}), scNone},
      {ShortCut(VK_NUMPAD1, {}), scNone},
  };
  // An alias of scNone means the key has no second meaning. Ctrl+Shift+A stays without one, so
  // Shift is dropped just for the plus and minus keys.
  for (const Case& c : cases) EXPECT_EQ(ShortCutAlias(c.key), c.alias) << ShortCutToText(c.key);
}

// A form with three top-level menu items, two of them with a submenu item that has a shortcut, and
// one focusable view. Everything is created with the form as owner, so deleting the form frees the
// lot.
class MenuForm : public TForm {
 public:
  explicit MenuForm(TComponent* owner) : TForm(owner) {
    MainMenu1 = new TMainMenu(this);
    File1 = new TMenuItem(this);
    File1->SetCaption("&File");
    MainMenu1->Items()->Add(File1);
    Open1 = new TMenuItem(this);
    Open1->SetCaption("Open File...");
    Open1->SetShortCut(16463);
    File1->Add(Open1);
    Zoom1 = new TMenuItem(this);
    Zoom1->SetCaption("Zoom");
    MainMenu1->Items()->Add(Zoom1);
    ZoomIn1 = new TMenuItem(this);
    ZoomIn1->SetCaption("Zoom In");
    ZoomIn1->SetShortCut(16571);
    Zoom1->Add(ZoomIn1);
    ReadOut1 = new TMenuItem(this);
    ReadOut1->SetCaption("HScroll Value:");
    MainMenu1->Items()->Add(ReadOut1);
    SetMenu(MainMenu1);
    // The view is the one control on the form and a tab stop, so it is where keys go that neither
    // menu nor form takes.
    view = new TCustomControl(this);
    view->SetParent(this);
    view->SetBounds(0, 0, 100, 100);
    view->SetTabStop(true);
    view->OnKeyDown = [this](TObject*, Word& key, TShiftState shift) {
      // Logs the decimal key code, with a trailing "c" when Ctrl is held: plain O becomes "79" and
      // Ctrl+Q becomes "81c".
      keys.push_back(std::to_string(key) + (shift.Contains(ssCtrl) ? "c" : ""));
    };
    Open1->OnClick = [this](TObject*) { keys.push_back("open"); };
    ZoomIn1->OnClick = [this](TObject*) { keys.push_back("zoomin"); };
  }
  TMainMenu* MainMenu1;
  TMenuItem *File1, *Open1, *Zoom1, *ZoomIn1, *ReadOut1;
  TCustomControl* view;
  std::vector<std::string> keys;
};

class MenuTest : public HeadlessTest {};

TEST_F(MenuTest, MenuShortcutsAreMatchedBeforeTheFocusedControlSeesTheKey) {
  auto* f = Application().CreateForm<MenuForm>();
  f->Show();
  f->view->SetFocus();
  ASSERT_TRUE(f->view->Focused());
  hb->KeyDown('O', {ssCtrl});
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl});
  hb->KeyDown('O');  // no shortcut: the view gets it
  hb->KeyDown('Q', {ssCtrl});
  EXPECT_EQ(f->keys, (std::vector<std::string>{"open", "zoomin", "79", "81c"}));
  // A disabled item is no shortcut; its key reaches the control.
  f->ZoomIn1->SetEnabled(false);
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl});
  // 187 is the code of VK_OEM_PLUS, the same low byte as in the shortcut value 16571.
  EXPECT_EQ(f->keys.back(), "187c");
  // A disabled parent disables the shortcuts below it.
  f->File1->SetEnabled(false);
  hb->KeyDown('O', {ssCtrl});
  EXPECT_EQ(f->keys.back(), "79c");
}

// "Ctrl++" is also Ctrl+Shift+= and Ctrl with the keypad's +; the keypad's + alone stays a key.
TEST_F(MenuTest, CtrlPlusAnswersCtrlShiftEqualsAndTheKeypad) {
  auto* f = Application().CreateForm<MenuForm>();
  f->Show();
  EXPECT_EQ(ShortCutToText(f->ZoomIn1->ShortCut()), "Ctrl++");
  hb->KeyDown(VK_OEM_PLUS, {ssCtrl, ssShift});
  hb->KeyDown(VK_ADD, {ssCtrl});
  hb->KeyDown(VK_ADD);
  // The first two presses reach Zoom In through its aliases; 107 is VK_ADD without Ctrl, logged by
  // the view.
  EXPECT_EQ(f->keys, (std::vector<std::string>{"zoomin", "zoomin", "107"}));
}

// Shown without an active control, a form focuses its first tab stop.
TEST_F(MenuTest, AShownFormFocusesItsFirstTabStop) {
  auto* f = Application().CreateForm<MenuForm>();
  f->Show();
  EXPECT_EQ(Application().FocusedControl(), f->view);
  hb->KeyDown('A');
  EXPECT_EQ(f->keys, (std::vector<std::string>{"65"}));
}

TEST_F(MenuTest, CaptionsAreKeptExactlyAndReadOutsChangeAtRunTime) {
  auto* f = Application().CreateForm<MenuForm>();
  EXPECT_EQ(f->File1->Caption(), "&File");
  EXPECT_EQ(f->Open1->Caption(), "Open File...");
  EXPECT_EQ(f->MainMenu1->Items()->Count(), 3);
  // Items() is itself the root item, so a top-level item has it as parent and finds the menu
  // through it.
  EXPECT_EQ(f->ReadOut1->Parent(), f->MainMenu1->Items());
  EXPECT_EQ(f->ReadOut1->GetParentMenu(), f->MainMenu1);
  f->ReadOut1->SetCaption("HScrollValue: 120");
  EXPECT_EQ(f->ReadOut1->Caption(), "HScrollValue: 120");
  int clicks = 0;
  f->ReadOut1->OnClick = [&](TObject*) { ++clicks; };
  hb->ClickMenuItem(f->ReadOut1);
  EXPECT_EQ(clicks, 1);
}

TEST_F(MenuTest, KeyPreviewAndOnShortCut) {
  auto* f = Application().CreateForm<MenuForm>();
  f->Show();
  f->view->SetFocus();
  std::vector<std::string> order;
  f->OnShortCut = [&](TObject*, Word key, TShiftState, bool& handled) {
    order.push_back("shortcut");
    // A key reported as handled stops here, so K reaches neither the form's OnKeyDown nor the
    // view.
    handled = key == 'K';
  };
  f->SetKeyPreview(true);
  f->OnKeyDown = [&](TObject*, Word& key, TShiftState) {
    order.push_back("form");
    // Setting the key to 0 swallows it: the form sees Z, the view does not.
    if (key == 'Z') key = 0;
  };
  hb->KeyDown('K');
  hb->KeyDown('Z');
  hb->KeyDown('A');
  // K logs one entry, while Z and A log two each, since OnShortCut runs ahead of the form's key
  // preview.
  EXPECT_EQ(order, (std::vector<std::string>{"shortcut", "shortcut", "form", "shortcut", "form"}));
  EXPECT_EQ(f->keys, (std::vector<std::string>{"65"}));
}

TEST_F(MenuTest, DeletingItemsAndMenusLeavesNothingDangling) {
  auto* f = Application().CreateForm<MenuForm>();
  delete f->Zoom1;  // frees Zoom In too
  // File and the read-out remain of the three top-level items.
  EXPECT_EQ(f->MainMenu1->Items()->Count(), 2);
  EXPECT_EQ(f->FindComponent(""), nullptr);
  delete f->MainMenu1;
  // Deleting the menu must clear the form's pointer to it, because the key press below looks for
  // shortcuts again.
  EXPECT_EQ(f->Menu(), nullptr);
  hb->KeyDown('O', {ssCtrl});  // no crash, no menu
}

}  // namespace
}  // namespace zelvaro

// Files dropped on controls: the control under the point or its nearest parent with a handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

TEST_F(HeadlessTest, DroppedFilesGoToTheNearestControlWithAHandler) {
  auto* form = TForm::Create<TForm>(nullptr);
  form->SetClientSize(300, 200);
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(0, 0, 150, 200);
  auto* inner = new TPanel(form);
  inner->SetParent(panel);
  inner->SetBounds(10, 10, 50, 50);
  auto* other = new TPanel(form);
  other->SetParent(form);
  other->SetBounds(150, 0, 150, 200);
  form->Show();
  std::vector<std::string> got;
  TObject* sender = nullptr;
  panel->OnDropFiles = [&](TObject* s, const std::vector<std::string>& files) {
    sender = s;
    got = files;
  };
  // On the inner panel: it has no handler, its parent has.
  EXPECT_TRUE(hb->DropFilesOn(inner, 5, 5, {"/a.bmp", "/b.png"}));
  EXPECT_EQ(sender, panel);
  EXPECT_EQ(got, (std::vector<std::string>{"/a.bmp", "/b.png"}));
  // Nobody takes them on the other panel; an empty list is never delivered.
  got.clear();
  EXPECT_FALSE(hb->DropFilesOn(other, 5, 5, {"/c.bmp"}));
  EXPECT_FALSE(hb->DropFilesOn(panel, 5, 5, {}));
  EXPECT_TRUE(got.empty());
  // An exception in the handler is reported, not thrown.
  panel->OnDropFiles = [](TObject*, const std::vector<std::string>&) { throw std::runtime_error("bad drop"); };
  EXPECT_TRUE(hb->DropFilesOn(panel, 5, 5, {"/d.bmp"}));
  EXPECT_EQ(Application().ExceptionCount(), 1);
}

}  // namespace
}  // namespace zelvaro

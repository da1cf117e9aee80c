/*
 * Checks filter parsing and the open dialog without a real window. Each test sets up a TOpenDialog
 * and stores a script in hb->OpenDialogScript; Execute runs that script, which acts as the user on
 * a fake dialog by selecting files, changing type and pressing OK or Cancel. The script must
 * therefore be set before Execute, and expectations inside it see the dialog while it is still
 * open. Results are read from the dialog afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/paths.h"
#include "toolkit/dialogs.h"
#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

// Supplies two small existing files, because ofFileMustExist is checked against the disk. Their
// content does not matter, as no test here reads them as images.
class OpenDialogTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    dir = test::ScratchDir();
    a = (dir / "a.bmp").string();
    b = (dir / "b.png").string();
    std::ofstream(a) << "x";
    std::ofstream(b) << "y";
  }
  std::filesystem::path dir;
  std::string a, b;
};

// Descriptions and patterns alternate between the bars, and semicolons split the patterns. Empty
// text gives no entries, but a description without its partner still gives one, with an empty
// pattern list.
TEST(FilterTest, ParsesDescriptionsAndPatterns) {
  auto e = ParseFilter("All Image Files (*.bmp;*.png)|*.bmp;*.png|All Files (*.*)|*.*|Bitmap|*.bmp");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Description, "All Image Files (*.bmp;*.png)");
  EXPECT_EQ(e[0].Patterns, (std::vector<std::string>{"*.bmp", "*.png"}));
  EXPECT_EQ(e[1].Patterns, (std::vector<std::string>{"*.*"}));
  EXPECT_EQ(e[2].Description, "Bitmap");
  EXPECT_TRUE(ParseFilter("").empty());
  EXPECT_TRUE(ParseFilter("Lonely").at(0).Patterns.empty());
}

TEST_F(OpenDialogTest, NotificationsInOrderAndOkSetsTheFileName) {
  TOpenDialog d(nullptr);
  d.SetFilter("Bitmaps|*.bmp|PNG|*.png");
  d.SetOptions({ofFileMustExist, ofHideReadOnly});
  std::vector<std::string> log;
  d.OnShow = [&](TObject*) { log.push_back("show"); };
  d.OnSelectionChange = [&](TObject*) { log.push_back("select " + d.CurrentFileName()); };
  d.OnTypeChange = [&](TObject*) { log.push_back("type " + std::to_string(d.FilterIndex())); };
  d.OnFolderChange = [&](TObject*) { log.push_back("folder"); };
  d.OnCanClose = [&](TObject*, bool& can) {
    // FileName already holds the chosen file here, so a handler can judge it before allowing the
    // close; the selection event uses CurrentFileName instead.
    log.push_back("canclose " + d.FileName());
    can = true;
  };
  d.OnClose = [&](TObject*) { log.push_back("close"); };
  hb->OpenDialogScript = [&](THeadlessOpenDialog& fake) {
    fake.ChangeFolder(dir.string());
    fake.ChangeType(2);
    fake.ChangeType(2);  // no change, no event
    fake.SelectFile(b);
    EXPECT_TRUE(fake.PressOK());
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName(), b);
  EXPECT_EQ(d.Files(), (std::vector<std::string>{b}));
  EXPECT_EQ(d.FilterIndex(), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"show", "folder", "type 2", "select " + b, "canclose " + b, "close"}));
}

TEST_F(OpenDialogTest, VetoMustExistCancelAndDefaultExtension) {
  TOpenDialog d(nullptr);
  d.SetFileName("keep.me");
  d.SetOptions({ofFileMustExist});
  int asked = 0;
  // Refuses the first request and accepts later ones. The count carries over to the second
  // Execute, where it reaches 2 and the dialog may close.
  d.OnCanClose = [&](TObject*, bool& can) { can = ++asked > 1; };
  hb->OpenDialogScript = [&](THeadlessOpenDialog& fake) {
    fake.SelectFile((dir / "missing.bmp").string());
    EXPECT_FALSE(fake.PressOK());  // must exist
    // The existence check comes before OnCanClose, so a missing file does not use up the one veto.
    EXPECT_EQ(asked, 0);
    fake.SelectFile(a);
    EXPECT_FALSE(fake.PressOK());  // vetoed
    // After a veto the earlier name is back, although OnCanClose sees the candidate in FileName.
    EXPECT_EQ(d.FileName(), "keep.me");
    fake.PressCancel();
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.FileName(), "keep.me");  // cancel changes nothing
  // A name typed without extension gets DefaultExt.
  d.SetDefaultExt("bmp");
  hb->OpenDialogScript = [&](THeadlessOpenDialog& fake) {
    // The file "a" does not exist but "a.bmp" does, so the extension has to be added before the
    // existence check for OK to succeed.
    fake.SelectFile((dir / "a").string());
    EXPECT_TRUE(fake.PressOK());
  };
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName(), a);
  // No script: cancelled.
  hb->OpenDialogScript = nullptr;
  EXPECT_FALSE(d.Execute());
}

TEST_F(OpenDialogTest, MultiSelectAndTheCallersArea) {
  TOpenDialog d(nullptr);
  d.SetOptions({ofAllowMultiSelect, ofFileMustExist});
  TZVDialogArea* area = d.CustomArea();
  area->SetBounds(0, 0, 120, 80);
  auto* panel = new TPanel(area);
  panel->SetParent(area);
  panel->SetAlign(alClient);
  panel->SetColor(clRed);
  // Without bevel and caption nothing but the panel's colour is left at the sampled point (60,
  // 40), the middle of the 120 x 80 area.
  panel->SetBevelOuter(bvNone);
  panel->SetCaption("");
  bool areaShowing = false;
  TColor pixel = clNone;
  d.OnShow = [&](TObject*) { areaShowing = panel->Showing(); };
  hb->OpenDialogScript = [&](THeadlessOpenDialog& fake) {
    fake.SelectFiles({a, b});
    // Rendered from inside the script, since the panel stops showing once Execute has returned.
    TBitmap shot = hb->RenderForm(area);
    pixel = shot.Pixel(60, 40);
    EXPECT_TRUE(fake.PressOK());
  };
  EXPECT_TRUE(d.Execute());
  EXPECT_TRUE(areaShowing);
  EXPECT_EQ(pixel, clRed);
  EXPECT_FALSE(panel->Showing());
  EXPECT_EQ(d.Files(), (std::vector<std::string>{a, b}));
  // With several files chosen, FileName is the first of Files.
  EXPECT_EQ(d.FileName(), a);
}

TEST_F(OpenDialogTest, ExceptionsInNotificationsAreReportedAndTheDialogGoesOn) {
  TOpenDialog d(nullptr);
  d.OnSelectionChange = [](TObject*) { throw std::runtime_error("preview failed"); };
  hb->OpenDialogScript = [&](THeadlessOpenDialog& fake) {
    fake.SelectFile(a);
    // Reached only if the handler's exception did not escape from SelectFile into the script.
    EXPECT_TRUE(fake.PressOK());
  };
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(Application().LastExceptionMessage(), "preview failed");
}

}  // namespace
}  // namespace zelvaro

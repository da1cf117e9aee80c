// The open-image dialog driven through the headless fake system dialog.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/zvopensavedlg.h"
#include "dialogs/zvpreviewform.h"
#include "io/codecs/codecs.h"
#include "io/registry.h"
#include "support/bmp_writer.h"
#include "support/paths.h"
#include "support/settings_fixture.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"
#include "core/system_info.h"
#include "view/zelvaroview.h"

namespace zelvaro {
namespace {

// Gives each test fresh settings, a headless backend, two small bitmaps and a dialog, which is
// created last, once everything it may look up is in place. Tests act on the open dialog through
// Run and check its properties during and after the call.
class OpenZelvaroDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    hb = &THeadlessBackend::Install();
    ZVResetPreviewServices();
    ZVInstallCodecs();
    dir = test::ScratchDir();
    bw1 = (dir / "bw.bmp").string();
    // A 1-bit checkerboard. The size is kept for the info line: rows of 100 bits are padded to 16
    // bytes, so 100 rows take 1600, plus 62 bytes of headers and palette.
    bw1Size = test::WriteBmp1(bw1, 100, 100, [](int32_t x, int32_t y) { return (x + y) % 2 == 0; });
    rgb = (dir / "rgb.bmp").string();
    // The factors keep the colours within a byte: 39 x 6 = 234 and 29 x 8 = 232 are the largest
    // values.
    test::WriteBmp24(rgb, 40, 30, [](int32_t x, int32_t y) {
      return test::TRGBPixel{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 90};
    });
    dlg = new TOpenZelvaroDialog(nullptr);
  }
  void TearDown() override {
    delete dlg;
    Application().DestroyForms();
    ZVResetPreviewServices();
    test::ResetProcessSettings();
  }
  // Runs the dialog with `script`; returns Execute's result.
  bool Run(const std::function<void(THeadlessOpenDialog&)>& script) {
    // Execute calls the script while the dialog is open and returns after it, even if the script
    // pressed neither OK nor Cancel. Expectations about the open dialog therefore belong inside
    // the script.
    hb->OpenDialogScript = script;
    return dlg->Execute();
  }

  THeadlessBackend* hb = nullptr;
  // Created without an owner, so TearDown has to delete it.
  TOpenZelvaroDialog* dlg = nullptr;
  std::filesystem::path dir;
  std::string bw1, rgb;
  size_t bw1Size = 0;
};

TEST_F(OpenZelvaroDialogTest, DefaultsAndCaptions) {
  EXPECT_TRUE(dlg->AutoSetFilter());
  EXPECT_EQ(dlg->Filter(), dlg->DefaultFilter());
  EXPECT_EQ(dlg->FilterIndex(), 1);
  // -1 stands for not set, which differs from 0 here: 0 is an accepted FilterDefault that selects
  // nothing.
  EXPECT_EQ(dlg->FilterDefault(), -1);
  EXPECT_EQ(dlg->AutoSetFilterFileType(), -1);
  EXPECT_EQ(dlg->Options(), (TOpenOptions{ofHideReadOnly, ofEnableSizing}));
  EXPECT_EQ(dlg->ShowFormats(), zvsfImagesAndVideos);
  EXPECT_TRUE(dlg->ShowAllFrames());
  EXPECT_FALSE(dlg->AlwaysAnimate());
  EXPECT_EQ(dlg->ZoomFilter(), rfFastLinear);
  EXPECT_TRUE(dlg->PreviewCheck->Checked());
  EXPECT_EQ(dlg->PreviewCheck->Caption(), "Preview");
  EXPECT_EQ(dlg->PreviewButton->Hint(), "Preview");
  EXPECT_EQ(dlg->PlayButton->Hint(), "Animate");
  EXPECT_EQ(dlg->AdvancedButton->Caption(), "Advanced...");
  EXPECT_FALSE(dlg->AdvancedButton->Visible());
  // Later tests choose zooms by position in this list: 0 is Fit, 4 is 100%, 8 is 200% and 10 is
  // 400%. Adding or moving an entry changes what they select.
  EXPECT_EQ(dlg->ZoomCombo->Items(), (std::vector<std::string>{"Fit", "25%", "50%", "75%", "100%", "125%", "150%",
                                                               "175%", "200%", "300%", "400%"}));
  EXPECT_EQ(dlg->ZoomCombo->ItemIndex(), 0);
  ASSERT_NE(dlg->ZelvaroView, nullptr);
  EXPECT_EQ(dlg->PreviewControl, static_cast<TWinControl*>(dlg->ZelvaroView));
  EXPECT_EQ(dlg->SelectedFrame(), 0);
  // Layout: the design positions (left, top, width, height) at 96 dpi.
  EXPECT_EQ(dlg->ZelvaroView->BoundsRect(), Rect(6, 36, 6 + 233, 36 + 217));
  EXPECT_EQ(dlg->PicLabel3->BoundsRect(), Rect(6, 306, 6 + 227, 306 + 23));
  EXPECT_EQ(dlg->ZoomCombo->BoundsRect(), Rect(6, 5, 76, 26));
  EXPECT_EQ(dlg->PlayButton->BoundsRect(), Rect(110, 5, 133, 27));
  // The large preview adds 148 to the width and 66 to the height. The labels below the view grow
  // by the same width and move down by the same height, so label 1 goes from top 260 to 326.
  dlg->SetPreviewSize(zvspLarge);
  EXPECT_EQ(dlg->ZelvaroView->BoundsRect(), Rect(6, 36, 6 + 233 + 148, 36 + 217 + 66));
  EXPECT_EQ(dlg->PicLabel1->BoundsRect(), Rect(6, 260 + 66, 6 + 227 + 148, 260 + 66 + 23));
  EXPECT_EQ(dlg->PicLabel1->Alignment(), taRightJustify);
}

TEST_F(OpenZelvaroDialogTest, SettingTheFilterSwitchesAutoSetFilter) {
  // A filter text of one's own switches the automatic one off, and an empty text switches it on
  // again.
  dlg->SetFilter("Bitmaps|*.bmp");
  EXPECT_FALSE(dlg->AutoSetFilter());
  dlg->SetFilter("");
  EXPECT_TRUE(dlg->AutoSetFilter());
  // A custom filter survives Execute; an automatic one is rebuilt.
  dlg->SetFilter("Bitmaps|*.bmp");
  Run([](THeadlessOpenDialog&) {});
  EXPECT_EQ(dlg->Filter(), "Bitmaps|*.bmp");
  dlg->SetFilter("");
  dlg->SetAutoSetFilterFileType(ftGIF);
  Run([](THeadlessOpenDialog&) {});
  // The automatic filter is rebuilt inside Execute, so the effect of the file type can only be
  // seen after Run.
  EXPECT_EQ(ParseFilter(dlg->Filter()).size(), 3u);
  EXPECT_EQ(ParseFilter(dlg->Filter())[0].Description, "GIF Image (*.gif)");
}

TEST_F(OpenZelvaroDialogTest, CancelChangesNothing) {
  dlg->SetFileName("/nowhere/keep.bmp");
  dlg->SetFilterIndex(1);
  bool sawArea = false;
  const bool ok = Run([&](THeadlessOpenDialog& d) {
    // The picture panel sits in the dialog's custom area only while the dialog is open. The result
    // is stored in a flag because it has changed again once Run returns.
    sawArea = dlg->PicturePanel()->Parent() == dlg->CustomArea();
    // Type and file are both changed before cancelling, so a value that leaked into the properties
    // would show up below.
    d.ChangeType(2);
    d.SelectFile(bw1);
    d.PressCancel();
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(sawArea);
  EXPECT_EQ(dlg->FileName(), "/nowhere/keep.bmp");
  EXPECT_TRUE(dlg->Files().empty());
  // The entry of the name's extension was preselected; cancelling restores the index.
  EXPECT_EQ(dlg->FilterIndex(), 1);
  // The panels are detached afterwards.
  EXPECT_EQ(dlg->PicturePanel()->Parent(), nullptr);
}

TEST_F(OpenZelvaroDialogTest, OkCollectsNamesAndCanCloseMayVeto) {
  int asked = 0;
  dlg->OnCanClose = [&](TObject*, bool& can) {
    ++asked;
    EXPECT_EQ(dlg->FileName(), bw1);  // the handler sees the name it is asked about
    // Refuses the first time and agrees the second, so one script sees both outcomes.
    can = asked > 1;
  };
  const bool ok = Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(bw1);
    EXPECT_FALSE(d.PressOK());  // vetoed: the dialog stays open
    EXPECT_FALSE(d.Closed());
    // The name shown to the handler is only lent for the question. After a refusal both the name
    // and the list are empty again.
    EXPECT_TRUE(dlg->Files().empty());
    EXPECT_TRUE(dlg->FileName().empty());
    EXPECT_TRUE(d.PressOK());
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(dlg->FileName(), bw1);
  EXPECT_EQ(dlg->Files(), (std::vector<std::string>{bw1}));
  EXPECT_EQ(dlg->FilesW(), dlg->Files());
}

TEST_F(OpenZelvaroDialogTest, MultiSelectionJoinsRelativeNamesWithTheFolder) {
  dlg->SetOptions({ofAllowMultiSelect});
  const bool ok = Run([&](THeadlessOpenDialog& d) {
    d.ChangeFolder(dir.string());
    // One name is quoted and relative, the other absolute. The quotes are removed and the folder
    // is put in front of the first only; the order stays, and the first name is also the one
    // previewed and returned by FileName.
    d.SelectFiles({"\"rgb.bmp\"", bw1});
    EXPECT_EQ(dlg->PreviewFileName(), rgb);
    EXPECT_TRUE(d.PressOK());
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(dlg->Files(), (std::vector<std::string>{rgb, bw1}));
  EXPECT_EQ(dlg->FileName(), rgb);
}

TEST_F(OpenZelvaroDialogTest, FilterIndexFromTheFileNameAndFilterDefault) {
  const std::vector<TZVFilterEntry> entries = ParseFilter(dlg->DefaultFilter());
  // Returns a position counted from 1, as FilterIndex is, with 0 for not found. The " (" in the
  // comparison keeps a longer name with the same beginning from matching.
  auto indexOf = [&](const std::string& name) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].Description.rfind(name + " (", 0) == 0) return static_cast<Integer>(i + 1);
    return Integer{0};
  };
  const Integer bmp = indexOf("Windows Bitmap"), gif = indexOf("GIF Image");
  // The first two entries are the collective ones, all images and all files. A type's own entry
  // must come later, or the expected values 1 and 2 in the table could not be told apart from it.
  ASSERT_GT(bmp, 2);
  ASSERT_GT(gif, 2);
  struct Case {
    std::string fileName;
    TIOFileType filterDefault;
    Integer filterIndex;
    Integer want;
  };
  // The rows fix the order of precedence: a positive FilterDefault comes first, then the extension
  // of the file name, then the given index. With "/x/a.gif" and index 1 the GIF entry is shown,
  // but adding ftBMP as default shows the bitmap entry.
  const std::vector<Case> cases = {
      {"", -1, 1, 1},
      {"", -1, 0, 1},                      // 0 becomes 1
      {"", 0, 2, 2},                       // FilterDefault 0 selects nothing
      {"", ftBMP, 2, bmp},                 // FilterDefault > 0 selects its entry
      {"/x/a.gif", -1, 1, gif},            // the entry of the name's extension
      {"/x/a.gif", ftBMP, 1, bmp},         // FilterDefault wins over another type
      {"/x/a.bmp", ftBMP, 1, bmp},         // the name has that type already
      {"/x/a.unknownext", -1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName + " default " + std::to_string(c.filterDefault));
    // All three properties are set for each row, since the one dialog would otherwise carry values
    // over from the row before.
    dlg->SetFileName(c.fileName);
    dlg->SetFilterDefault(c.filterDefault);
    dlg->SetFilterIndex(c.filterIndex);
    // Starts at -1, which no row expects, so a script that did not run would fail the check.
    Integer shown = -1;
    Run([&](THeadlessOpenDialog& d) { shown = d.TypeIndex(); });
    EXPECT_EQ(shown, c.want);
  }
}

TEST_F(OpenZelvaroDialogTest, DefaultExtensionAndTypeChange) {
  std::vector<std::string> seen;
  int typeEvents = 0;
  dlg->OnTypeChange = [&](TObject*) { ++typeEvents; };
  Run([&](THeadlessOpenDialog& d) {
    // Entry 1 ("All Image Files") starts with *.jpeg.
    seen.push_back(dlg->EffectiveDefaultExt());
    EXPECT_EQ(dlg->TypeDefaultExt(), "jpeg");
    d.ChangeType(2);  // All Files: no extension to append
    seen.push_back(dlg->EffectiveDefaultExt());
    d.ChangeType(3);  // JPEG Image
    seen.push_back(dlg->TypeDefaultExt());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"jpeg", "", "jpeg"}));
  // Only the two ChangeType calls count; showing the first entry on opening raises no event.
  EXPECT_EQ(typeEvents, 2);
  // DefaultExt wins.
  dlg->SetDefaultExt("png");
  // Entry 1 is selected again and would give jpeg, so the explicit extension does take priority.
  Run([&](THeadlessOpenDialog&) { EXPECT_EQ(dlg->EffectiveDefaultExt(), "png"); });
  EXPECT_EQ(dlg->DefaultExt(), "png");
}

TEST_F(OpenZelvaroDialogTest, PreviewOfABitmapAndItsInfoLines) {
  std::vector<std::string> events;
  dlg->OnSelectionChange = [&](TObject*) { events.push_back("select"); };
  dlg->OnFolderChange = [&](TObject*) { events.push_back("folder"); };
  Run([&](THeadlessOpenDialog& d) {
    d.ChangeFolder(dir.string());
    d.SelectFile(bw1);
    EXPECT_FALSE(dlg->Viewer().IsEmpty());
    EXPECT_EQ(dlg->Viewer().Image().Width(), 100);
    EXPECT_EQ(dlg->Viewer().Image().Height(), 100);
    EXPECT_TRUE(dlg->ZelvaroView->Visible());
    EXPECT_FALSE(dlg->ZelvaroMView->Visible());
    EXPECT_TRUE(dlg->PreviewButton->Enabled());
    EXPECT_TRUE(dlg->ZoomCombo->Enabled());
    EXPECT_TRUE(dlg->PreviewIsFullSize());
    EXPECT_FALSE(dlg->ProgressBar->Visible());
    EXPECT_EQ(dlg->FileSize(), static_cast<int64_t>(bw1Size));
    EXPECT_EQ(dlg->FrameCount(), 1);
    // Line 1: the registry name with the format detail; line 2: size and colours; line 3:
    // 1662 bytes on disk, ((1 x 100 + 31) div 32) x 4 x 100 = 1600 bytes in memory.
    EXPECT_EQ(dlg->InfoLine(0), dlg->Viewer().Params().FileTypeStr());
    EXPECT_EQ(dlg->InfoLine(0).rfind("Windows Bitmap", 0), 0u);
    EXPECT_EQ(dlg->InfoLine(1), "100 x 100 pixels, 2 Colors");
    EXPECT_EQ(bw1Size, 1662u);
    // Both sizes are cut to whole kilobytes: 1662 / 1024 and 1600 / 1024 are each 1.
    EXPECT_EQ(dlg->InfoLine(2), "1 KB (File), 1 KB (Mem)");
    EXPECT_EQ(dlg->PicLabel1->Caption(), dlg->InfoLine(0));
    EXPECT_EQ(dlg->PicLabel2->Caption(), dlg->InfoLine(1));
    EXPECT_EQ(dlg->PicLabel3->Caption(), dlg->InfoLine(2));
    // With the preview on, the info panel's labels stay empty.
    EXPECT_EQ(dlg->InfoLabel1->Caption(), "");
    d.SelectFile(rgb);
    EXPECT_EQ(dlg->Viewer().Image().Width(), 40);
    // 40 x 30 at 24 bits: 120-byte rows.
    EXPECT_EQ(dlg->InfoLine(1), "40 x 30 pixels, 16M Colors");
    // 120 x 30 = 3600 bytes in memory and 54 more for the headers on disk; both come to 3 after
    // the division by 1024.
    EXPECT_EQ(dlg->InfoLine(2), "3 KB (File), 3 KB (Mem)");
    // Below 1024 bytes: 8 x 8 at 24 bits, 246 bytes on disk and 24-byte rows in memory.
    const std::string tiny = (dir / "tiny.bmp").string();
    test::WriteBmp24(tiny, 8, 8, [](int32_t, int32_t) { return test::TRGBPixel{1, 2, 3}; });
    d.SelectFile(tiny);
    EXPECT_EQ(dlg->InfoLine(2), "246 bytes (File), 192 bytes (Mem)");
    // A missing file: an empty preview, no Preview button.
    d.SelectFile((dir / "missing.bmp").string());
    EXPECT_TRUE(dlg->Viewer().IsEmpty());
    EXPECT_FALSE(dlg->PreviewButton->Enabled());
    EXPECT_EQ(dlg->InfoLine(0), "");
    d.PressCancel();
    // Closing clears the viewers.
  });
  EXPECT_EQ(events, (std::vector<std::string>{"folder", "select", "select", "select", "select"}));
  EXPECT_TRUE(dlg->Viewer().IsEmpty());
}

TEST_F(OpenZelvaroDialogTest, PreviewOffShowsOnlyTheInfoLines) {
  Run([&](THeadlessOpenDialog& d) {
    // Clicks the check box as a user would, so the dialog's own handler runs and swaps the picture
    // panel for the info panel.
    hb->ClickButton(dlg->PreviewCheck);
    EXPECT_FALSE(dlg->PreviewCheck->Checked());
    EXPECT_FALSE(dlg->PicturePanel()->Visible());
    EXPECT_TRUE(dlg->InfoPanel()->Visible());
    EXPECT_FALSE(dlg->ZoomCombo->Enabled());
    d.SelectFile(bw1);
    // No image is loaded in this mode. The lines come from the file's parameters, and even the
    // memory size is worked out from them.
    EXPECT_TRUE(dlg->Viewer().IsEmpty());
    EXPECT_EQ(dlg->ZelvaroMView->ImageCount(), 0);
    EXPECT_EQ(dlg->InfoLine(1), "100 x 100 pixels, 2 Colors");
    EXPECT_EQ(dlg->PicLabel2->Caption(), "100 x 100 pixels, 2 Colors");
    EXPECT_EQ(dlg->InfoLabel1->Caption(), dlg->InfoLine(0));
    EXPECT_EQ(dlg->InfoLabel2->Caption(), "1 KB (File), 1 KB (Mem)");
    EXPECT_EQ(dlg->FrameCount(), 1);
    // Checking it again previews the current file.
    hb->ClickButton(dlg->PreviewCheck);
    EXPECT_EQ(dlg->Viewer().Image().Width(), 100);
    EXPECT_EQ(dlg->InfoLabel1->Caption(), "");
    hb->ClickButton(dlg->PreviewCheck);
    EXPECT_EQ(dlg->InfoLine(0), "");  // unchecking clears the lines
    EXPECT_TRUE(dlg->Viewer().IsEmpty());
    // Switching the preview off also puts the viewer back to a plain 100 percent.
    EXPECT_DOUBLE_EQ(dlg->Viewer().Zoom(), 100);
    EXPECT_FALSE(dlg->PreviewButton->Enabled());
  });
}

TEST_F(OpenZelvaroDialogTest, ParamsOnlyGoesThroughOnPreviewFile) {
  std::vector<std::pair<TObject*, bool>> calls;
  dlg->OnPreviewFile = [&](TObject* sender, TObject* viewer, const std::string& name, bool paramsOnly) {
    EXPECT_EQ(sender, dlg);
    EXPECT_EQ(name, bw1);
    calls.emplace_back(viewer, paramsOnly);
    // The handler takes the place of the loader and fills in only the parameters. The dialog
    // builds its info lines from them, so 7 x 5 appears although the bitmap is 100 x 100.
    dlg->Viewer().Params().SetFileType(ftBMP);
    dlg->Viewer().Params().SetOriginalWidth(7);
    dlg->Viewer().Params().SetOriginalHeight(5);
  };
  Run([&](THeadlessOpenDialog& d) {
    hb->ClickButton(dlg->PreviewCheck);
    d.SelectFile(bw1);
    // Only the beginning is compared, because the handler sets no colour details for the rest of
    // the line.
    EXPECT_EQ(dlg->InfoLine(1).rfind("7 x 5 pixels", 0), 0u);
  });
  // Clearing the check box with no file selected asks for nothing, so the selection is the single
  // call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, dlg->PreviewControl);
  EXPECT_TRUE(calls[0].second);
}

TEST_F(OpenZelvaroDialogTest, TwoHundredPercentAfterAFitPreviewReloadsAtFullSize) {
  // A handler that loads like a scaling codec: never wider than the wanted size.
  std::vector<int32_t> wanted;
  dlg->OnPreviewFile = [&](TObject*, TObject*, const std::string&, bool paramsOnly) {
    ASSERT_FALSE(paramsOnly);
    TIOParams& p = dlg->Viewer().Params();
    wanted.push_back(p.LoadToWidth());
    // A wanted width of 200 gives an image of 200 x 100 and one of 1600 gives the full 1000 x 500;
    // zero or less counts as no limit.
    const int32_t w = std::min(1000, p.LoadToWidth() > 0 ? p.LoadToWidth() : 1000);
    dlg->Viewer().Image().Allocate(w, w / 2, zv24RGB);
    p.SetFileType(ftBMP);
    p.SetOriginalWidth(1000);
    p.SetOriginalHeight(500);
  };
  // The screen is made wider than the 1000-pixel original, so a load for the screen brings the
  // whole image.
  SystemInfo().ScreenWidth = 1600;
  SystemInfo().ScreenHeight = 1200;
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(rgb);
    ASSERT_EQ(wanted.size(), 1u);
    EXPECT_LT(wanted[0], 1000);  // the view's size
    EXPECT_FALSE(dlg->PreviewIsFullSize());
    EXPECT_TRUE(dlg->Viewer().Fit());
    // The first load was reduced to the size of the view. Enlarging that copy would show too
    // little detail, so choosing a zoom loads the file once more.
    hb->SelectComboItem(dlg->ZoomCombo, 8);  // "200%"
    ASSERT_EQ(wanted.size(), 2u);
    EXPECT_EQ(wanted[1], Screen().Width());  // reloaded for the screen
    EXPECT_TRUE(dlg->PreviewIsFullSize());
    EXPECT_EQ(dlg->Viewer().Image().Width(), 1000);
    EXPECT_FALSE(dlg->Viewer().Fit());
    EXPECT_DOUBLE_EQ(dlg->Viewer().Zoom(), 200);
    // At full size already: another zoom does not reload; a zoom of 9 % or less never would.
    hb->SelectComboItem(dlg->ZoomCombo, 10);
    EXPECT_EQ(wanted.size(), 2u);
    EXPECT_DOUBLE_EQ(dlg->Viewer().Zoom(), 400);
    // Back to Fit: shrink-to-fit again. The next selection keeps the zoom choice and loads at
    // full size at once (a zoom above 9 % is selected).
    hb->SelectComboItem(dlg->ZoomCombo, 0);
    EXPECT_TRUE(dlg->Viewer().Fit());
    // The image in memory is still the full one, so neither Fit nor 100% needs a third load.
    hb->SelectComboItem(dlg->ZoomCombo, 4);  // 100 %
    EXPECT_EQ(wanted.size(), 2u);
    d.SelectFile(bw1);
    ASSERT_EQ(wanted.size(), 3u);
    EXPECT_EQ(wanted[2], Screen().Width());
    EXPECT_DOUBLE_EQ(dlg->Viewer().Zoom(), 100);
  });
}

TEST_F(OpenZelvaroDialogTest, AnExceptionRestoresCursorProgressBarAndGuard) {
  bool fail = true;
  int calls = 0;
  dlg->OnPreviewFile = [&](TObject*, TObject*, const std::string&, bool) {
    ++calls;
    // These checks see the state during the update; the script below checks that the same things
    // are undone after the exception.
    EXPECT_TRUE(dlg->UpdatingPreview());
    EXPECT_TRUE(dlg->ProgressBar->Visible());
    EXPECT_EQ(Screen().Cursor(), crHourGlass);
    // A nested update is ignored while one runs.
    EXPECT_FALSE(dlg->UpdatePreview(true, false));
    // The nested call above must return before reaching this handler, or it would call itself
    // without end. The count of 1 below confirms that it does.
    if (fail) throw std::runtime_error("broken codec");
    dlg->Viewer().Image().Allocate(10, 10, zv24RGB);
    dlg->Viewer().Params().SetFileType(ftBMP);
  };
  // A cursor other than the default, so the test can tell whether the previous one is restored and
  // not just the standard one.
  Screen().SetCursor(crCross);
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(rgb);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Screen().Cursor(), crCross);
    EXPECT_FALSE(dlg->ProgressBar->Visible());
    EXPECT_FALSE(dlg->UpdatingPreview());
    EXPECT_EQ(dlg->InfoLine(0), "");
    // A failed preview leaves no image, so every control that would act on one is off, and partly
    // loaded viewers are emptied.
    EXPECT_FALSE(dlg->PreviewButton->Enabled());
    EXPECT_FALSE(dlg->ZoomCombo->Enabled());
    EXPECT_FALSE(dlg->PlayButton->Enabled());
    EXPECT_TRUE(dlg->Viewer().IsEmpty());
    EXPECT_EQ(dlg->ZelvaroMView->ImageCount(), 0);
    // The guard is free again: the next selection previews.
    fail = false;
    d.SelectFile(rgb);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(dlg->Viewer().Image().Width(), 10);
    EXPECT_TRUE(dlg->PreviewButton->Enabled());
  });
  // The cursor belongs to the whole screen object and would otherwise carry over into later tests.
  Screen().SetCursor(crDefault);
  EXPECT_EQ(hb->Errors().size(), 0u);  // caught inside the preview, not reported
}

// A multi-frame file: a DCX by content, its pages counted and loaded by stand-ins.
class MultiFrameDialogTest : public OpenZelvaroDialogTest {
 protected:
  void SetUp() override {
    // Has to run first: it creates the scratch folder and resets the preview services, which would
    // wipe out the loader installed below.
    OpenZelvaroDialogTest::SetUp();
    dcx = (dir / "pages.dcx").string();
    // Magic 987654321 and a zero page offset: recognised by content.
    const unsigned char bytes[] = {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 1, 2, 3, 4};
    std::ofstream(dcx, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // The count is fixed at 3 without reading the stream, since the twelve bytes hold no real
    // pages.
    SetFileFormatCounter(ftDCX, [](TZVStream&) { return 3; });
    ZVPreviewServices().LoadFrame = [this](const std::string& name, int32_t index, TZVBitmap& image,
                                           TIOParams& params, const TZVPreviewProgressEvent&) {
      loads.push_back(index);
      EXPECT_TRUE(name == dcx || name.ends_with("clip.avi")) << name;
      // The frames are 20, 30 and 40 pixels wide, so the width in the info line tells which frame
      // is being described.
      image.Allocate(20 + 10 * index, 10, zv24RGB);
      params.SetFileType(ftDCX);
      params.SetOriginalWidth(20 + 10 * index);
      params.SetOriginalHeight(10);
      return true;
    };
  }
  std::string dcx;
  std::vector<int32_t> loads;
};

TEST_F(MultiFrameDialogTest, AThumbnailStripForEveryFrame) {
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(dcx);
    EXPECT_TRUE(dlg->ZelvaroMView->Visible());
    EXPECT_FALSE(dlg->ZelvaroView->Visible());
    EXPECT_EQ(dlg->ZelvaroMView->ImageCount(), 3);
    EXPECT_EQ(dlg->ZelvaroMView->ThumbWidth(), 175);
    EXPECT_EQ(dlg->ZelvaroMView->ThumbHeight(), 189);
    EXPECT_EQ(dlg->ZelvaroMView->Borders(), 4);
    EXPECT_EQ(dlg->FrameCount(), 3);
    // The strip turns the controls round compared with a single image: playing is possible, while
    // zooming is off.
    EXPECT_TRUE(dlg->PlayButton->Enabled());
    EXPECT_FALSE(dlg->ZoomCombo->Enabled());
    EXPECT_TRUE(dlg->PreviewButton->Enabled());
    EXPECT_EQ(dlg->ZelvaroMView->SelectedImage(), 0);
    EXPECT_EQ(dlg->InfoLine(1), "20 x 10 pixels, 16M Colors, 3 frames");
    // Selecting the third thumbnail (scrolled into view) describes that frame.
    hb->WindowScroll(dlg->ZelvaroMView, sbVertical, SB_BOTTOM);
    TRect r = dlg->ZelvaroMView->ThumbRect(2);
    ASSERT_GE(r.Top, 0);
    ASSERT_LE(r.Bottom, dlg->ZelvaroMView->ClientHeight());
    hb->ClickControl(dlg->ZelvaroMView, r.Left + 5, r.Top + 5);
    EXPECT_EQ(dlg->SelectedFrame(), 2);
    EXPECT_EQ(dlg->InfoLine(1), "40 x 10 pixels, 16M Colors, 3 frames");
    // Playing: the frames one by one at the strip's size; the Preview button is off meanwhile.
    hb->ClickButton(dlg->PlayButton);
    EXPECT_TRUE(dlg->ZelvaroMView->Playing());
    EXPECT_FALSE(dlg->PreviewButton->Enabled());
    EXPECT_EQ(dlg->ZelvaroMView->Borders(), 0);
    // While playing, a single frame takes the full client width less one edge on each side, and
    // the borders are gone.
    EXPECT_EQ(dlg->ZelvaroMView->ThumbWidth(), dlg->ZelvaroMView->ClientWidth() - 2 * ProcessSettings().EdgeX());
    const int32_t before = dlg->ZelvaroMView->PlayFrame();
    hb->Advance(250);
    // Compared with the frame seen before, not with a fixed number, as the strip need not start
    // playing at frame 0.
    EXPECT_NE(dlg->ZelvaroMView->PlayFrame(), before);
    // The button works as a switch. The second click must also bring back the thumbnail size of
    // 175 that playing had replaced.
    hb->ClickButton(dlg->PlayButton);
    EXPECT_FALSE(dlg->ZelvaroMView->Playing());
    EXPECT_TRUE(dlg->PreviewButton->Enabled());
    EXPECT_EQ(dlg->ZelvaroMView->ThumbWidth(), 175);
  });
  EXPECT_FALSE(dlg->ZelvaroMView->Playing());  // closing stops playing
}

TEST_F(MultiFrameDialogTest, WithoutShowAllFramesTheViewShowsTheFile) {
  dlg->SetShowAllFrames(false);
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(dcx);
    EXPECT_FALSE(dlg->ZelvaroMView->Visible());
    EXPECT_TRUE(dlg->ZelvaroView->Visible());
    EXPECT_EQ(dlg->ZelvaroMView->ImageCount(), 0);
    // With the option off, the strip is not filled, so the frame loader is not asked for anything.
    EXPECT_TRUE(loads.empty());
  });
}

TEST_F(MultiFrameDialogTest, AlwaysAnimateStartsOnlyForGifAndAvi) {
  dlg->SetAlwaysAnimate(true);
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(dcx);
    EXPECT_FALSE(dlg->PlayButton->Down());
    EXPECT_FALSE(dlg->ZelvaroMView->Playing());
  });
  // An .avi name: multi-frame by extension and animated at once.
  const std::string avi = (dir / "clip.avi").string();
  // The copy has the same bytes as the file that did not animate, so only the name can make the
  // difference. copy_file fails if the target exists, so the scratch folder must not already hold
  // a clip.avi.
  std::filesystem::copy_file(dcx, avi);
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(avi);
    EXPECT_TRUE(dlg->ZelvaroMView->Visible());
    EXPECT_TRUE(dlg->PlayButton->Down());
    EXPECT_TRUE(dlg->ZelvaroMView->Playing());
  });
}

TEST_F(OpenZelvaroDialogTest, PreviewButtonOpensTheFullSizeWindow) {
  std::string caption;
  int32_t w = 0, h = 0;
  // Runs while the preview window is shown modally. Caption and size are copied into locals
  // because the form is not used after the script.
  hb->ModalScript = [&](TForm& f) {
    auto* p = dynamic_cast<TZVPreviewForm*>(&f);
    ASSERT_NE(p, nullptr);
    caption = f.Caption();
    w = p->ImagePanel->Image().Width();
    h = p->ImagePanel->Image().Height();
    // Ends the modal window, so that the click on the Preview button can return to the dialog
    // script.
    f.SetModalResult(mrOk);
  };
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(rgb);
    hb->ClickButton(dlg->PreviewButton);
  });
  EXPECT_EQ(caption, rgb);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  // A double click on the view does the same.
  caption.clear();
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(bw1);
    // The click is sent to the custom area, so the offsets of the panel and of the view inside it
    // are added up before moving 50 pixels into the view.
    hb->DoubleClick(dlg->CustomArea(), dlg->PicturePanel()->Left() + dlg->ZelvaroView->Left() + 50,
                    dlg->PicturePanel()->Top() + dlg->ZelvaroView->Top() + 50);
  });
  EXPECT_EQ(caption, bw1);
}

// The full-size preview window closes with Esc, with a click on the image and with its dialog.
TEST_F(OpenZelvaroDialogTest, ThePreviewWindowClosesWithEscAClickAndItsDialog) {
  struct Case {
    const char* how;
    std::function<void(TForm&, THeadlessOpenDialog&)> act;
  };
  // The modal script receives only the form, so the dialog of the current run is handed over
  // through this pointer. It is set at the start of each run, before the button that opens the
  // window is clicked.
  THeadlessOpenDialog* running = nullptr;
  const Case cases[] = {
      {"Esc", [&](TForm&, THeadlessOpenDialog&) { hb->KeyDown(VK_ESCAPE); }},
      {"click", [&](TForm& f, THeadlessOpenDialog&) {
         auto& p = dynamic_cast<TZVPreviewForm&>(f);
         hb->ClickControl(p.ImagePanel, 10, 10);
       }},
      {"dialog", [&](TForm&, THeadlessOpenDialog& d) { d.PressCancel(); }},
  };
  for (const Case& c : cases) {
    TModalResult during = -1;
    bool open = false;
    hb->ModalScript = [&](TForm& f) {
      // Becomes true only inside the modal script, so it also proves that the window was shown at
      // all.
      open = ZVOpenPreviewWindow() == &f;
      c.act(f, *running);
      // Read right after the action, while the form still exists, to show that the action itself
      // closed it.
      during = f.ModalResult();
    };
    Run([&](THeadlessOpenDialog& d) {
      running = &d;
      d.SelectFile(rgb);
      hb->ClickButton(dlg->PreviewButton);
    });
    EXPECT_TRUE(open) << c.how;
    EXPECT_NE(during, mrNone) << c.how;
    EXPECT_EQ(ZVOpenPreviewWindow(), nullptr) << c.how;
  }
}

TEST_F(OpenZelvaroDialogTest, ModernDialogHasNoPreview) {
  dlg->SetModernDialog(true);
  int previews = 0;
  dlg->OnPreviewFile = [&](TObject*, TObject*, const std::string&, bool) { ++previews; };
  const bool ok = Run([&](THeadlessOpenDialog& d) {
    // The modern dialog has no custom area in use, so the panel stays without a parent and
    // selecting a file triggers no preview. Names are still collected on OK.
    EXPECT_EQ(dlg->PicturePanel()->Parent(), nullptr);
    d.SelectFile(rgb);
    EXPECT_TRUE(d.PressOK());
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(previews, 0);
  EXPECT_EQ(dlg->FileName(), rgb);
  EXPECT_EQ(dlg->Files(), (std::vector<std::string>{rgb}));
}

TEST_F(OpenZelvaroDialogTest, CustomControlEventsAroundTheClassicDialog) {
  std::vector<std::string> log;
  dlg->OnCreateCustomControls = [&](TObject*) { log.push_back("create"); };
  dlg->OnShow = [&](TObject*) { log.push_back("show"); };
  dlg->OnClose = [&](TObject*) { log.push_back("close"); };
  dlg->OnDestroyCustomControls = [&](TObject*) { log.push_back("destroy"); };
  Run([&](THeadlessOpenDialog& d) { d.PressCancel(); });
  // The custom controls exist for the whole time the dialog is visible: they are created before it
  // shows and destroyed after it closes, also when it is cancelled.
  EXPECT_EQ(log, (std::vector<std::string>{"create", "show", "close", "destroy"}));
}

TEST_F(OpenZelvaroDialogTest, TheAreaPaintsWithThePreview) {
  Run([&](THeadlessOpenDialog& d) {
    d.SelectFile(rgb);
    TBitmap shot = hb->RenderForm(dlg->CustomArea());
    EXPECT_EQ(shot.Width(), dlg->CustomArea()->Width());
    // The picture must reach at least down to the last info label, whose position counts from the
    // panel and so needs the panel's top added.
    EXPECT_GE(shot.Height(), dlg->PicLabel3->Top() + dlg->PicturePanel()->Top());
  });
}

}  // namespace
}  // namespace zelvaro

// File > Open under the headless backend: the open-image dialog, the load through the view's
// controller and the fit; a file named on the command line and a dropped file go the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "app/unit1.h"
#include "dialogs/zvopensavedlg.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"
#include "support/bmp_writer.h"
#include "support/paths.h"
#include "support/settings_fixture.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

namespace zelvaro {
namespace {

class OpenCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    hb = &THeadlessBackend::Install();
    ZVInstallCodecs();
    dir = test::ScratchDir();
    f = Application().CreateForm<TForm1>();
    Form1 = f;
    f->Show();
    hb->Pump();
    v = f->ZelvaroView1;
  }
  void TearDown() override {
    Application().DestroyForms();
    Form1 = nullptr;
    test::ResetProcessSettings();
  }
  std::string Bmp(const char* name, int32_t w, int32_t h) {
    std::string p = (dir / name).string();
    test::WriteBmp24(p, w, h, [](int32_t x, int32_t y) {
      return test::TRGBPixel{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128};
    });
    return p;
  }
  // Ctrl+O, then the user picks `file` in the dialog (or cancels when it is empty).
  void OpenWithDialog(const std::string& file) {
    hb->OpenDialogScript = [&](THeadlessOpenDialog& d) {
      if (file.empty()) {
        d.PressCancel();
        return;
      }
      d.SelectFile(file);
      EXPECT_TRUE(d.PressOK());
    };
    hb->KeyDown('O', {ssCtrl});
    hb->Pump();
  }
  // The image fits the client area: nothing to scroll, and the zoom is the fit zoom of the area
  // (the fit is computed while the bars of the previous picture may still take some of it:
  // up to one bar width and the edges less).
  void ExpectFitted(int32_t w, int32_t h) {
    const double z = v->Zoom() / 100.0;
    const double cw = v->ClientWidth(), ch = v->ClientHeight();
    const double want = std::min(cw / w, ch / h);
    EXPECT_LE(z, want + 1e-9) << "client " << cw << " x " << ch;
    EXPECT_GE(z, std::min((cw - 17 - 4) / w, (ch - 17 - 4) / h) - 1e-9) << "client " << cw << " x " << ch;
    EXPECT_LE(std::floor(w * z), cw);
    EXPECT_LE(std::floor(h * z), ch);
    EXPECT_FALSE(f->hScroll->Visible());
    EXPECT_FALSE(f->vScroll->Visible());
    Integer mx = -1, my = -1;
    v->GetMaxViewXY(mx, my);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
  }

  THeadlessBackend* hb = nullptr;
  TForm1* f = nullptr;
  TZelvaroView* v = nullptr;
  std::filesystem::path dir;
};

TEST_F(OpenCommandTest, TheMenuItemAndItsDialog) {
  EXPECT_EQ(f->OpenFile1->ShortCut(), 16463);
  ASSERT_NE(f->OpenZelvaroDialog1, nullptr);
  // All properties at their defaults.
  EXPECT_TRUE(f->OpenZelvaroDialog1->AutoSetFilter());
  EXPECT_EQ(f->OpenZelvaroDialog1->FilterIndex(), 1);
  EXPECT_EQ(f->OpenZelvaroDialog1->Options(), (TOpenOptions{ofHideReadOnly, ofEnableSizing}));
}

TEST_F(OpenCommandTest, ASmallerImageIsEnlargedToTheFit) {
  const std::string small = Bmp("small.bmp", 80, 60);
  bool previewed = false;
  hb->OpenDialogScript = [&](THeadlessOpenDialog& d) {
    d.SelectFile(small);
    // The dialog's preview shows the file before the choice is confirmed.
    previewed = f->OpenZelvaroDialog1->Viewer().Image().Width() == 80;
    EXPECT_TRUE(d.PressOK());
  };
  hb->KeyDown('O', {ssCtrl});
  hb->Pump();
  EXPECT_TRUE(previewed);
  EXPECT_EQ(v->ZVBitmap()->Width(), 80);
  EXPECT_EQ(v->ZVBitmap()->Height(), 60);
  EXPECT_GT(v->Zoom(), 100);
  ExpectFitted(80, 60);
  EXPECT_EQ(v->IO()->Params().FileType(), ftBMP);
}

TEST_F(OpenCommandTest, ALargerImageIsShrunkToTheFit) {
  const std::string large = Bmp("large.bmp", 1300, 700);
  OpenWithDialog(large);
  EXPECT_EQ(v->ZVBitmap()->Width(), 1300);
  EXPECT_LT(v->Zoom(), 100);
  ExpectFitted(1300, 700);
}

// The fit right after a load (at another zoom, with the bars shown) and a later Zoom Fit give the
// same size: both fit into the whole client area.
TEST_F(OpenCommandTest, TheSameFitGivesTheSameSize) {
  const std::string large = Bmp("large.bmp", 2000, 1500);
  f->OpenImageFile(large);
  const double first = v->Zoom();
  const Integer w1 = v->ExtentX(), h1 = v->ExtentY();
  EXPECT_DOUBLE_EQ(first, std::min(838.0 * 100 / 2000, 458.0 * 100 / 1500));
  v->SetZoom(100);
  ASSERT_TRUE(f->hScroll->Visible());
  hb->KeyDown('F', {ssCtrl});
  EXPECT_DOUBLE_EQ(v->Zoom(), first);
  EXPECT_EQ(v->ExtentX(), w1);
  EXPECT_EQ(v->ExtentY(), h1);
  ExpectFitted(2000, 1500);
}

TEST_F(OpenCommandTest, AnUnrecognisedFileIsStillFitted) {
  const std::string small = Bmp("small.bmp", 80, 60);
  OpenWithDialog(small);
  const double fitted = v->Zoom();
  v->SetZoom(100);
  hb->Pump();
  ASSERT_DOUBLE_EQ(v->Zoom(), 100);
  const std::string junk = (dir / "junk.bin").string();
  std::ofstream(junk, std::ios::binary) << "this is not an image at all, just words";
  OpenWithDialog(junk);
  EXPECT_TRUE(v->IO()->Aborting());
  // The failed load left the previous picture; the fit acted on it.
  EXPECT_EQ(v->ZVBitmap()->Width(), 80);
  EXPECT_DOUBLE_EQ(v->Zoom(), fitted);
}

TEST_F(OpenCommandTest, AOnePixelImageIsNotFitted) {
  for (auto [w, h] : {std::pair{1, 50}, std::pair{50, 1}}) {
    v->SetZoom(150);
    hb->Pump();
    OpenWithDialog(Bmp("thin.bmp", w, h));
    EXPECT_EQ(v->ZVBitmap()->Width(), w);
    EXPECT_EQ(v->ZVBitmap()->Height(), h);
    EXPECT_DOUBLE_EQ(v->Zoom(), 150) << w << " x " << h;
  }
}

TEST_F(OpenCommandTest, CancellingChangesNothing) {
  OpenWithDialog(Bmp("large.bmp", 1300, 700));
  v->SetZoom(100);
  v->SetViewXY(200, 100);
  hb->Pump();
  const double zoom = v->Zoom();
  const Integer x = v->ViewX(), y = v->ViewY();
  const Integer hPos = f->hScroll->Position(), vPos = f->vScroll->Position();
  const bool hVis = f->hScroll->Visible(), vVis = f->vScroll->Visible();
  ASSERT_TRUE(hVis);
  OpenWithDialog("");
  EXPECT_DOUBLE_EQ(v->Zoom(), zoom);
  EXPECT_EQ(v->ViewX(), x);
  EXPECT_EQ(v->ViewY(), y);
  EXPECT_EQ(v->ZVBitmap()->Width(), 1300);
  EXPECT_EQ(f->hScroll->Position(), hPos);
  EXPECT_EQ(f->vScroll->Position(), vPos);
  EXPECT_EQ(f->hScroll->Visible(), hVis);
  EXPECT_EQ(f->vScroll->Visible(), vVis);
}

TEST_F(OpenCommandTest, CommandLineAndDroppedFilesOpenTheSameWay) {
  f->OpenImageFile(Bmp("small.bmp", 80, 60));
  hb->Pump();
  EXPECT_EQ(v->ZVBitmap()->Width(), 80);
  ExpectFitted(80, 60);
  const std::string large = Bmp("large.bmp", 1300, 700);
  EXPECT_TRUE(hb->DropFilesOn(v, 100, 100, {large, "/ignored/second.bmp"}));
  hb->Pump();
  EXPECT_EQ(v->ZVBitmap()->Width(), 1300);
  ExpectFitted(1300, 700);
  // Dropped on a scroll bar (no handler there or above it but the form): not taken.
  v->SetZoom(100);
  hb->Pump();
  ASSERT_TRUE(f->hScroll->Visible());
  EXPECT_FALSE(hb->DropFilesOn(f->hScroll, 5, 5, {large}));
}

}  // namespace
}  // namespace zelvaro

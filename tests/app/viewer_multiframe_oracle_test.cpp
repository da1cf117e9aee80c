// The viewer over real multi-frame files made by Pillow at test time: an animated GIF plays
// with each frame's own delay, and the pages of a 3-page TIFF step with Ctrl+Page Down / Up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/viewer_form.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"
#include "support/paths.h"
#include "support/settings_fixture.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

// Pillow writes small files whose frames differ in plain colour, the viewer form opens them on the
// headless backend, and the tests read the frame index together with a pixel of the shown bitmap.
// Time moves only when a test calls Advance, which makes the frame changes exact. Python has to
// write the file before OpenArguments, and Make has to run before `f` and `v` are used; both
// pointers belong to the form that TearDown destroys.
class ViewerMultiFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    hb = &THeadlessBackend::Install();
    ZVInstallCodecs();
    dir = test::ScratchDir();
  }
  void TearDown() override {
    Application().DestroyForms();
    test::ResetProcessSettings();
  }
  void Python(const std::string& script) {
    // The shell receives the script inside double quotes, so a script may hold only single quotes.
    // A failure leaves this helper but not the test, and then shows up where the file is loaded.
    ASSERT_EQ(0, test::RunCommand("/usr/bin/python3 -c \"" + script + "\""));
  }
  void Make() {
    TZVViewerOptions o;
    o.LookAhead = false;
    o.WatchFile = false;
    o.TrashDir = (dir / "Trash").string();
    f = Application().CreateForm<TZVViewerForm>(o);
    f->Show();
    hb->Pump();
    v = f->View;
  }
  // The red, green and blue of the shown picture's pixel (x, y).
  std::string Pixel(int32_t x, int32_t y) {
    // The conversion works on a copy, so the viewer's bitmap keeps its own pixel format.
    TZVBitmap copy;
    copy.Assign(v->ZVBitmap());
    copy.SetPixelFormat(zv24RGB);
    const uint8_t* p = copy.Scanline(y) + 3 * x;  // stored blue, green, red
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  }
  THeadlessBackend* hb = nullptr;
  TZVViewerForm* f = nullptr;
  TZelvaroView* v = nullptr;
  fs::path dir;
};

TEST_F(ViewerMultiFrameTest, AnAnimatedGifPlaysWithItsFrameDelays) {
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path gif = dir / "anim.gif";
  // GIF stores delays in hundredths of a second, so these multiples of 10 ms survive exactly. As
  // the three differ, the timer's interval shows which frame's delay is in use.
  Python("from PIL import Image\n"
         "fr=[Image.new('RGB',(40,30),c) for c in [(255,0,0),(0,255,0),(0,0,255)]]\n"
         "fr[0].save('" + gif.string() + "',save_all=True,append_images=fr[1:],duration=[70,120,200],loop=0)");
  Make();
  f->OpenArguments({gif.string()});
  ASSERT_TRUE(f->Facts().Loaded) << f->Facts().Error;
  EXPECT_EQ(f->Facts().FrameCount, 3);
  EXPECT_EQ(Pixel(5, 5), "255,0,0");
  EXPECT_TRUE(f->AnimationPlaying());
  EXPECT_EQ(f->AnimationTimer->Interval(), 70);
  // Advancing by exactly the current delay moves one frame on, and the timer must then carry the
  // delay of the new frame.
  hb->Advance(70);
  EXPECT_EQ(f->Facts().FrameIndex, 1);
  EXPECT_EQ(Pixel(5, 5), "0,255,0");
  EXPECT_EQ(f->AnimationTimer->Interval(), 120);
  hb->Advance(120);
  EXPECT_EQ(f->Facts().FrameIndex, 2);
  EXPECT_EQ(Pixel(5, 5), "0,0,255");
  EXPECT_EQ(f->AnimationTimer->Interval(), 200);
  hb->Advance(200);
  EXPECT_EQ(f->Facts().FrameIndex, 0);  // round again
  EXPECT_EQ(Pixel(5, 5), "255,0,0");
  hb->KeyDown('P');  // pause
  // One round takes 70 + 120 + 200 = 390 ms. If play had gone on, 1000 ms would be two rounds and
  // 220 ms, which falls in frame 2, so index 0 really shows the pause.
  hb->Advance(1000);
  EXPECT_EQ(f->Facts().FrameIndex, 0);
}

TEST_F(ViewerMultiFrameTest, TheThreePagesOfATiffStepWithCtrlPageDownAndUp) {
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path tif = dir / "pages.tif";
  // Each page has its own size as well as its own colour, so a step that kept the previous page's
  // bitmap dimensions would be noticed.
  Python("from PIL import Image\n"
         "pg=[Image.new('RGB',s,c) for s,c in [((60,40),(200,10,10)),((30,50),(10,200,10)),((80,20),(10,10,200))]]\n"
         "pg[0].save('" + tif.string() + "',save_all=True,append_images=pg[1:])");
  Make();
  f->OpenArguments({tif.string()});
  ASSERT_TRUE(f->Facts().Loaded) << f->Facts().Error;
  EXPECT_EQ(f->Facts().FrameCount, 3);
  EXPECT_FALSE(f->AnimationPlaying());  // pages, not an animation
  EXPECT_EQ(v->ZVBitmap()->Width(), 60);
  EXPECT_EQ(Pixel(1, 1), "200,10,10");
  EXPECT_NE(f->StatusBar->PlainText().find("page 1 of 3"), std::string::npos) << f->StatusBar->PlainText();
  hb->KeyDown(VK_NEXT, {ssCtrl});
  EXPECT_EQ(f->Facts().FrameIndex, 1);
  EXPECT_EQ(v->ZVBitmap()->Width(), 30);
  EXPECT_EQ(v->ZVBitmap()->Height(), 50);
  EXPECT_EQ(Pixel(1, 1), "10,200,10");
  hb->KeyDown(VK_NEXT, {ssCtrl});
  hb->KeyDown(VK_NEXT, {ssCtrl});  // no fourth page
  EXPECT_EQ(f->Facts().FrameIndex, 2);
  EXPECT_EQ(v->ZVBitmap()->Width(), 80);
  EXPECT_EQ(Pixel(1, 1), "10,10,200");
  EXPECT_NE(f->StatusBar->PlainText().find("page 3 of 3"), std::string::npos) << f->StatusBar->PlainText();
  // One step back from index 2 gives 1, which also shows that the extra press above was not
  // counted beyond the end.
  hb->KeyDown(VK_PRIOR, {ssCtrl});
  EXPECT_EQ(f->Facts().FrameIndex, 1);
  EXPECT_EQ(Pixel(1, 1), "10,200,10");
}

}  // namespace
}  // namespace zelvaro

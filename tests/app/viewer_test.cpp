// The viewer window under the headless backend: browsing a folder, title and status, the empty
// state and errors, fit mode, wheel zoom at the cursor, keys, full screen, own scroll bars,
// transparency, rotation, copy, trash, save, settings and the look-ahead.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/viewer_form.h"
#include "core/settings.h"
#include "core/system_info.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"
#include "support/bmp_writer.h"
#include "support/paths.h"
#include "support/settings_fixture.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/headless/headless_backend.h"
#include "tools/zvimage_test_codec.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

test::TRGBPixel Gradient(int32_t x, int32_t y) {
  return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x + y) * 3)};
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    hb = &THeadlessBackend::Install();
    ZVInstallCodecs();
    dir = test::ScratchDir();
    folder = dir / "pictures";
    fs::create_directories(folder);
  }
  void TearDown() override {
    Application().DestroyForms();
    test::ResetProcessSettings();
  }
  void Make(TZVViewerOptions o = {}) {
    if (o.TrashDir.empty()) o.TrashDir = (dir / "Trash").string();
    f = Application().CreateForm<TZVViewerForm>(o);
    f->Show();
    hb->Pump();
    v = f->View;
  }
  std::string Bmp(const std::string& name, int32_t w, int32_t h) {
    const std::string p = (folder / name).string();
    test::WriteBmp24(p, w, h, Gradient);
    return p;
  }
  // The four pictures of the folder tests (natural order: img1, img2, img3, img10).
  void FourPictures() {
    Bmp("img1.bmp", 640, 480);
    Bmp("img2.bmp", 320, 240);
    Bmp("img10.bmp", 1600, 1200);
    Bmp("img3.bmp", 800, 600);
    std::ofstream(folder / "readme.txt") << "not a picture";
  }
  std::string Name() const { return fs::path(f->Facts().Path).filename().string(); }
  void ExpectShows(const std::string& name, int32_t index, int32_t count) {
    EXPECT_EQ(Name(), name);
    EXPECT_EQ(f->Files().Index(), index);
    EXPECT_EQ(f->Files().Count(), count);
    EXPECT_EQ(f->Caption(), name + " [" + std::to_string(index + 1) + "/" + std::to_string(count) + "] \u2014 Zelvaro");
    EXPECT_NE(f->StatusBar->PlainText().find(std::to_string(index + 1) + " / " + std::to_string(count)), std::string::npos)
        << f->StatusBar->PlainText();
  }
  THeadlessBackend* hb = nullptr;
  TZVViewerForm* f = nullptr;
  TZelvaroView* v = nullptr;
  fs::path dir, folder;
};

TEST_F(ViewerTest, EmptyStateSaysHowToOpenAFile) {
  Make();
  EXPECT_EQ(f->Caption(), "Zelvaro");
  EXPECT_EQ(f->Message(), kZVEmptyStateText);
  EXPECT_EQ(f->StatusBar->PlainText(), "");
  EXPECT_EQ(f->ClientWidth(), TZVViewerForm::kDefaultWidth);
  // The view has the keyboard.
  EXPECT_EQ(Application().FocusedControl(), v);
  // The text is drawn in the window (light on the dark background).
  TBitmap shot = hb->RenderForm(f);
  std::set<TColor> colours;
  for (Integer y = v->Height() / 2 - 12; y < v->Height() / 2 + 12; ++y)
    for (Integer x = 0; x < v->Width(); ++x) colours.insert(shot.Pixel(x, y));
  EXPECT_GE(colours.size(), 2u);
}

TEST_F(ViewerTest, BrowsingAFolderInNaturalOrder) {
  FourPictures();
  Make();
  f->OpenArguments({folder.string()});
  ExpectShows("img1.bmp", 0, 4);
  EXPECT_NE(f->StatusBar->PlainText().find("640 \u00d7 480"), std::string::npos);
  EXPECT_NE(f->StatusBar->PlainText().find("BMP"), std::string::npos);
  EXPECT_NE(f->StatusBar->PlainText().find("100 %"), std::string::npos);
  EXPECT_NE(f->StatusBar->PlainText().find("900 KB"), std::string::npos);
  EXPECT_EQ(f->Message(), "");
  struct Step {
    Word key;
    TShiftState shift;
    const char* name;
    int32_t index;
  } steps[] = {
      {VK_RIGHT, {}, "img2.bmp", 1}, {VK_RIGHT, {}, "img3.bmp", 2}, {VK_NEXT, {}, "img10.bmp", 3},
      {VK_NEXT, {}, "img10.bmp", 3},  // the end: stays
      {VK_LEFT, {}, "img3.bmp", 2},  {VK_PRIOR, {}, "img2.bmp", 1}, {VK_SPACE, {}, "img3.bmp", 2},
      {VK_BACK, {}, "img2.bmp", 1},  {VK_END, {}, "img10.bmp", 3},  {VK_HOME, {}, "img1.bmp", 0},
  };
  for (const Step& s : steps) {
    hb->KeyDown(s.key, s.shift);
    hb->Pump();
    ExpectShows(s.name, s.index, 4);
  }
}

TEST_F(ViewerTest, OpeningAFileListsItsFolder) {
  FourPictures();
  Make();
  f->OpenArguments({(folder / "img3.bmp").string()});
  ExpectShows("img3.bmp", 2, 4);
  f->Next();
  ExpectShows("img10.bmp", 3, 4);
}

TEST_F(ViewerTest, SeveralFilesOnTheCommandLineAreTheList) {
  FourPictures();
  Make();
  f->OpenArguments({(folder / "img10.bmp").string(), (folder / "img1.bmp").string()});
  ExpectShows("img10.bmp", 0, 2);
  f->Next();
  ExpectShows("img1.bmp", 1, 2);
}

TEST_F(ViewerTest, ABrokenFileShowsItsReasonInTheWindow) {
  const std::string good = Bmp("a.bmp", 64, 48);
  std::ifstream in(good, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(folder / "b.bmp", std::ios::binary).write(bytes.data(), 30);  // headers cut short
  Make();
  f->OpenArguments({(folder / "b.bmp").string()});
  EXPECT_FALSE(f->Facts().Loaded);
  EXPECT_FALSE(f->Facts().Error.empty());
  EXPECT_EQ(f->Message().rfind("Cannot open \u201cb.bmp\u201d: ", 0), 0u) << f->Message();
  EXPECT_NE(f->StatusBar->PlainText().find("cannot read: " + f->Facts().Error), std::string::npos);
  EXPECT_EQ(f->Caption(), "b.bmp [2/2] \u2014 Zelvaro");
  // The previous picture is not left on screen.
  EXPECT_LT(v->ZVBitmap()->Width(), v->MinBitmapSize());
  f->Previous();
  EXPECT_TRUE(f->Facts().Loaded);
  EXPECT_EQ(f->Message(), "");
}

TEST_F(ViewerTest, FitOnlyShrinksByDefault) {
  Bmp("small.bmp", 200, 100);
  Bmp("wide.bmp", 4000, 1000);
  Make();
  f->OpenArguments({(folder / "small.bmp").string()});
  EXPECT_EQ(v->Zoom(), 100);
  f->Next();
  EXPECT_NEAR(v->Zoom(), 100.0 * v->ClientWidth() / 4000, 0.01);
  Integer mx = -1, my = -1;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  EXPECT_EQ(v->CurrentScrollBars(), ssNone);
  // With "Enlarge Small Images" the small one fills the window.
  f->EnlargeItem->Click();
  f->Previous();
  EXPECT_NEAR(v->Zoom(), std::min(100.0 * v->ClientWidth() / 200, 100.0 * v->ClientHeight() / 100), 0.01);
}

// The window grows and shrinks: in fit mode the image follows; after a manual zoom the own bars
// appear when the window gets smaller than the image.
TEST_F(ViewerTest, ResizingRefitsOrShowsTheBars) {
  Bmp("big.bmp", 3000, 2000);
  Make();
  f->OpenArguments({(folder / "big.bmp").string()});
  const double fit1 = v->Zoom();
  hb->ResizeForm(f, 1400, 1000);
  hb->Pump();
  EXPECT_GT(v->Zoom(), fit1);
  EXPECT_NEAR(v->Zoom(), std::min(100.0 * v->ClientWidth() / 3000, 100.0 * v->ClientHeight() / 2000), 0.01);
  hb->ResizeForm(f, 1000, 700);
  hb->Pump();
  EXPECT_DOUBLE_EQ(v->Zoom(), fit1);  // the same fit gives the same size
  f->Zoom100();
  EXPECT_EQ(v->CurrentScrollBars(), ssBoth);
  hb->ResizeForm(f, 2500, 1500);
  hb->Pump();
  EXPECT_EQ(v->Zoom(), 100);  // not in fit mode any more
  EXPECT_EQ(v->CurrentScrollBars(), ssBoth);
  hb->ResizeForm(f, 3200, 2200);
  hb->Pump();
  EXPECT_EQ(v->CurrentScrollBars(), ssNone);
  hb->ResizeForm(f, 800, 600);
  hb->Pump();
  EXPECT_EQ(v->CurrentScrollBars(), ssBoth);
  Integer mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_GT(mx, 0);
  EXPECT_GT(my, 0);
}

// The first fit and a later fit give the same size (no room kept for bars that are not shown).
TEST_F(ViewerTest, TheSameFitGivesTheSameSize) {
  Bmp("photo.bmp", 4000, 3000);
  Make();
  f->OpenArguments({(folder / "photo.bmp").string()});
  const double first = v->Zoom();
  const Integer w1 = v->ExtentX(), h1 = v->ExtentY();
  f->Zoom100();
  ASSERT_EQ(v->CurrentScrollBars(), ssBoth);
  f->ZoomFit();
  EXPECT_DOUBLE_EQ(v->Zoom(), first);
  EXPECT_EQ(v->ExtentX(), w1);
  EXPECT_EQ(v->ExtentY(), h1);
  EXPECT_EQ(v->CurrentScrollBars(), ssNone);
  EXPECT_NEAR(first, std::min(100.0 * v->ClientWidth() / 4000, 100.0 * v->ClientHeight() / 3000), 0.01);
}

TEST_F(ViewerTest, WheelZoomKeepsThePixelUnderTheCursor) {
  Bmp("photo.bmp", 1600, 1200);
  Make();
  f->OpenArguments({(folder / "photo.bmp").string()});
  const Integer x = 300, y = 200;
  // The image point under client point (x, y): content column 0 is drawn at OffsetX - ViewX.
  auto under = [&](Integer px, Integer off, Integer origin) { return (px - off + origin) * 100.0 / v->Zoom(); };
  for (int notch = 0; notch < 8; ++notch) {
    const double u = under(x, v->OffsetX(), v->ViewX()), w = under(y, v->OffsetY(), v->ViewY());
    const double before = v->Zoom();
    hb->MouseWheelOn(v, 120, x, y);  // away from the user: in
    hb->Pump();
    EXPECT_NEAR(v->Zoom(), before * TZVViewerForm::kZoomStep, 1e-9);
    // Within the rounding of the origin to a screen pixel.
    const double tolerance = 0.51 * 100.0 / v->Zoom();
    EXPECT_NEAR(under(x, v->OffsetX(), v->ViewX()), u, tolerance) << "notch " << notch;
    EXPECT_NEAR(under(y, v->OffsetY(), v->ViewY()), w, tolerance) << "notch " << notch;
    // And the table lookup of the shown pixel agrees (the view snaps its origin to whole
    // bitmap columns and rounds differently when reducing: within a few pixels of that).
    v->UpdateCoordTables();
    EXPECT_NEAR(v->XScr2Bmp(x), u, 2.5) << "notch " << notch;
    EXPECT_NEAR(v->YScr2Bmp(y), w, 2.5) << "notch " << notch;
  }
  const double zoomedIn = v->Zoom();
  hb->MouseWheelOn(v, -120, x, y, {ssCtrl});  // Ctrl+wheel toward the user: out
  hb->Pump();
  EXPECT_NEAR(v->Zoom(), zoomedIn / TZVViewerForm::kZoomStep, 1e-9);
  EXPECT_FALSE(f->InFitMode());
}

TEST_F(ViewerTest, ZoomKeys) {
  Bmp("photo.bmp", 1600, 1200);
  Make();
  f->OpenArguments({(folder / "photo.bmp").string()});
  const double fit = v->Zoom();
  struct Press {
    Word key;
    TShiftState shift;
    double factor;  // expected zoom = previous * factor (0: 100 %, -1: the fit)
  } presses[] = {
      {VK_OEM_PLUS, {}, 1.25},
      {VK_ADD, {}, 1.25},
      {VK_OEM_PLUS, {ssCtrl}, 1.25},
      {VK_OEM_PLUS, {ssCtrl, ssShift}, 1.25},  // "Ctrl++"
      {VK_ADD, {ssCtrl}, 1.25},
      {VK_OEM_MINUS, {}, 0.8},
      {VK_SUBTRACT, {}, 0.8},
      {VK_OEM_MINUS, {ssCtrl}, 0.8},
      {'1', {}, 0},
      {'F', {}, -1},
      {'1', {}, 0},
      {'0', {}, -1},
  };
  // A step multiplies or divides by 1.25 and stops at 100 % on the way.
  auto step = [](double z, double factor) {
    const double next = z * factor;
    return (z < 100 && next > 100) || (z > 100 && next < 100) ? 100.0 : next;
  };
  for (const Press& p : presses) {
    const double before = v->Zoom();
    hb->KeyDown(p.key, p.shift);
    hb->Pump();
    const double want = p.factor == 0 ? 100 : p.factor < 0 ? fit : step(before, p.factor);
    EXPECT_NEAR(v->Zoom(), want, 1e-6) << "key " << p.key;
  }
  EXPECT_TRUE(f->InFitMode());
}

TEST_F(ViewerTest, ArrowsPanALargeImageAndBrowseAFittedOne) {
  Bmp("a.bmp", 3000, 2000);
  Bmp("b.bmp", 300, 200);
  Make();
  f->OpenArguments({(folder / "a.bmp").string()});
  f->Zoom100();
  const Integer x0 = v->ViewX(), y0 = v->ViewY();
  hb->KeyDown(VK_RIGHT);
  EXPECT_GT(v->ViewX(), x0 + 15);
  hb->KeyDown(VK_DOWN);
  EXPECT_GT(v->ViewY(), y0 + 15);
  hb->KeyDown(VK_LEFT);
  EXPECT_EQ(v->ViewX(), x0);
  EXPECT_EQ(Name(), "a.bmp");
  f->ZoomFit();
  hb->KeyDown(VK_RIGHT);
  EXPECT_EQ(Name(), "b.bmp");
}

TEST_F(ViewerTest, DragPans) {
  Bmp("a.bmp", 3000, 2000);
  Make();
  f->OpenArguments({(folder / "a.bmp").string()});
  f->Zoom100();
  const Integer x0 = v->ViewX(), y0 = v->ViewY();
  hb->MouseDownOn(v, mbLeft, 500, 400);
  hb->MouseMoveOn(v, 400, 330, {ssLeft});
  hb->MouseUpOn(v, mbLeft, 400, 330);
  EXPECT_EQ(v->ViewX(), x0 + 100);
  EXPECT_EQ(v->ViewY(), y0 + 70);
}

TEST_F(ViewerTest, FullScreenAndBack) {
  SystemInfo().ScreenWidth = 1920;
  SystemInfo().ScreenHeight = 1080;
  Bmp("a.bmp", 3000, 2000);
  Make();
  f->OpenArguments({(folder / "a.bmp").string()});
  const TRect normal = f->BoundsRect();
  hb->KeyDown(VK_F11);
  hb->Pump();
  EXPECT_TRUE(f->FullScreen());
  EXPECT_EQ(f->ClientWidth(), 1920);
  EXPECT_EQ(f->ClientHeight(), 1080);
  EXPECT_FALSE(f->StatusBar->Visible());
  EXPECT_EQ(v->Width(), 1920);
  EXPECT_EQ(v->Height(), 1080);
  EXPECT_NEAR(v->Zoom(), std::min(1920.0 * 100 / 3000, 1080.0 * 100 / 2000), 0.01);  // re-fitted
  hb->KeyDown(VK_ESCAPE);
  hb->Pump();
  EXPECT_FALSE(f->FullScreen());
  EXPECT_EQ(f->BoundsRect(), normal);
  EXPECT_TRUE(f->StatusBar->Visible());
  // A double click toggles it too.
  hb->DoubleClick(f, 300, 300);
  EXPECT_TRUE(f->FullScreen());
  hb->DoubleClick(f, 300, 300);
  EXPECT_FALSE(f->FullScreen());
}

// The own scroll bars move a line and a page of the view.
TEST_F(ViewerTest, ScrollBarArrowsMoveALineAndTheTroughAPage) {
  Bmp("a.bmp", 3000, 2000);
  Make();
  f->OpenArguments({(folder / "a.bmp").string()});
  f->Zoom100();
  ASSERT_EQ(v->CurrentScrollBars(), ssBoth);
  struct Case {
    TScrollBarKind kind;
    Word code;
    Integer moved;  // expected change of the origin (0: at least a line)
  } cases[] = {
      {sbHorizontal, SB_LINEDOWN, std::max(16, v->ViewportWidth() / 20)},
      {sbHorizontal, SB_PAGEDOWN, v->ViewportWidth()},
      {sbVertical, SB_LINEDOWN, std::max(16, v->ViewportHeight() / 20)},
      {sbVertical, SB_PAGEDOWN, v->ViewportHeight()},
  };
  v->SetViewXY(0, 0);
  for (const Case& c : cases) {
    const Integer before = c.kind == sbHorizontal ? v->ViewX() : v->ViewY();
    hb->WindowScroll(v, c.kind, c.code);
    const Integer after = c.kind == sbHorizontal ? v->ViewX() : v->ViewY();
    EXPECT_EQ(after - before, c.moved) << "code " << c.code;
  }
}

TEST_F(ViewerTest, ATransparentImageShowsTheChessboard) {
  const fs::path fixture = test::SourceDir() / "tests" / "app" / "fixtures" / "transparent.bmp";
  Make();
  f->OpenArguments({fixture.string()});
  ASSERT_TRUE(f->Facts().Loaded) << f->Facts().Error;
  ASSERT_TRUE(v->ZVBitmap()->HasAlphaChannel());
  f->Zoom100();
  hb->Advance(2000);  // past the delayed repaint
  TBitmap shot = hb->RenderForm(f);
  // The image's top-left corner is transparent: the chessboard's two greys show there, and the
  // background colour around the image.
  v->UpdateCoordTables();
  const Integer x0 = v->OffsetX(), y0 = v->OffsetY();
  std::set<TColor> inside, outside;
  for (Integer y = y0; y < y0 + 4; ++y)
    for (Integer x = x0; x < x0 + 16; ++x) inside.insert(shot.Pixel(x, y));
  for (Integer x = 0; x < 5; ++x) outside.insert(shot.Pixel(x, 5));
  EXPECT_EQ(inside, (std::set<TColor>{RGBColor(204, 204, 204), RGBColor(153, 153, 153)}));
  EXPECT_EQ(outside, (std::set<TColor>{RGBColor(40, 40, 40)}));
  // The opaque red disc is red (blended with coverage 255 of 256: within one level).
  const TColor disc = shot.Pixel(x0 + 24, y0 + 20);
  EXPECT_NEAR(GetRValue(disc), 220, 1);
  EXPECT_NEAR(GetGValue(disc), 40, 1);
  EXPECT_NEAR(GetBValue(disc), 40, 1);
}

TEST_F(ViewerTest, RotateAndFlip) {
  Bmp("a.bmp", 300, 200);
  Make();
  f->OpenArguments({(folder / "a.bmp").string()});
  hb->KeyDown('R');
  EXPECT_EQ(v->ZVBitmap()->Width(), 200);
  EXPECT_EQ(v->ZVBitmap()->Height(), 300);
  EXPECT_NE(f->StatusBar->PlainText().find("200 \u00d7 300"), std::string::npos);
  // A clockwise turn: the file's pixel (x, y) is now at (199 - y, x).
  const uint8_t* top = v->ZVBitmap()->Scanline(0);
  EXPECT_EQ(top[3 * 199 + 1], Gradient(0, 0).g);
  EXPECT_EQ(top[3 * 0 + 1], Gradient(0, 199).g);
  const uint8_t* bottom = v->ZVBitmap()->Scanline(299);
  EXPECT_EQ(bottom[3 * 199 + 2], Gradient(299, 0).r);
  hb->KeyDown('L');
  hb->KeyDown('H');
  hb->KeyDown('H');
  EXPECT_EQ(v->ZVBitmap()->Width(), 300);
  EXPECT_EQ(v->ZVBitmap()->Scanline(0)[1], Gradient(0, 0).g);
}

TEST_F(ViewerTest, CopyTrashUndoAndSave) {
  FourPictures();
  Make();
  f->OpenArguments({(folder / "img2.bmp").string()});
  hb->KeyDown('C', {ssCtrl});
  EXPECT_EQ(hb->ClipboardCount(), 1);
  EXPECT_EQ(hb->ClipboardImage().Width(), 320);
  EXPECT_EQ(hb->ClipboardImage().Pixel(5, 7), RGBColor(35, 35, 36));

  hb->KeyDown(VK_DELETE);
  EXPECT_FALSE(fs::exists(folder / "img2.bmp"));
  EXPECT_TRUE(fs::exists(dir / "Trash" / "files" / "img2.bmp"));
  EXPECT_TRUE(fs::exists(dir / "Trash" / "info" / "img2.bmp.trashinfo"));
  ExpectShows("img3.bmp", 1, 3);  // on to the next one
  hb->KeyDown('Z', {ssCtrl});
  EXPECT_TRUE(fs::exists(folder / "img2.bmp"));
  ExpectShows("img2.bmp", 1, 4);

  const std::string out = (dir / "saved.bmp").string();
  hb->OpenDialogScript = [&](THeadlessOpenDialog& d) {
    EXPECT_TRUE(d.Dialog().SaveMode());
    d.SelectFile(out);
    EXPECT_TRUE(d.PressOK());
  };
  hb->KeyDown('R');
  hb->KeyDown('S', {ssCtrl});
  ASSERT_TRUE(fs::exists(out));
  TZVBitmap back;
  TZelvaroIO io(&back);
  ASSERT_TRUE(io.LoadFromFileAuto(out));
  EXPECT_EQ(back.Width(), 240);  // saved as shown: rotated
  EXPECT_EQ(back.Height(), 320);
}

TEST_F(ViewerTest, SettingsAreKeptBetweenRuns) {
  FourPictures();
  const std::string cfg = (dir / "config" / "zelvaro" / "viewer.conf").string();
  {
    TZVViewerOptions o;
    o.SettingsPath = cfg;
    Make(o);
    f->OpenArguments({(folder / "img3.bmp").string()});
    f->Next();
    f->SetBackgroundKind(zvbgLight);
    f->SetEnlargeSmall(true);
    hb->ResizeForm(f, 900, 650);
    f->Close();  // the main form: the application ends, the settings are written
    EXPECT_TRUE(fs::exists(cfg));
  }
  hb = &THeadlessBackend::Install();
  TZVViewerOptions o;
  o.SettingsPath = cfg;
  Make(o);
  EXPECT_EQ(f->ClientWidth(), 900);
  EXPECT_EQ(f->ClientHeight(), 650);
  EXPECT_EQ(f->Settings().Background, zvbgLight);
  EXPECT_TRUE(f->EnlargeSmall());
  ASSERT_GE(f->Settings().RecentFiles.size(), 2u);
  EXPECT_EQ(fs::path(f->Settings().RecentFiles[0]).filename(), "img10.bmp");
  ASSERT_EQ(f->RecentMenu->Count(), static_cast<Integer>(f->Settings().RecentFiles.size()));
  f->RecentMenu->Items(1)->Click();
  EXPECT_EQ(Name(), "img3.bmp");
}

TEST_F(ViewerTest, TheNeighboursAreDecodedAhead) {
  FourPictures();
  Make();
  f->OpenArguments({(folder / "img1.bmp").string()});
  ASSERT_NE(f->LookAhead(), nullptr);
  f->LookAhead()->WaitIdle();
  EXPECT_EQ(f->LookAhead()->ReadyCount(), 2u);  // the next two (no previous one)
  f->Next();
  EXPECT_TRUE(f->LastShowUsedLookAhead());
  ExpectShows("img2.bmp", 1, 4);
  EXPECT_EQ(v->ZVBitmap()->Width(), 320);
  EXPECT_EQ(v->ZVBitmap()->Scanline(10)[3 * 5 + 1], Gradient(5, 10).g);
  EXPECT_EQ(v->IO()->Params().FileType(), ftBMP);
  // The picture shown before went back to the look-ahead: stepping back is instant too, and it
  // is the right picture.
  f->Previous();
  EXPECT_TRUE(f->LastShowUsedLookAhead());
  ExpectShows("img1.bmp", 0, 4);
  EXPECT_EQ(v->ZVBitmap()->Width(), 640);
  EXPECT_EQ(v->ZVBitmap()->Scanline(20)[3 * 7], Gradient(7, 20).b);
  f->Next();
  EXPECT_TRUE(f->LastShowUsedLookAhead());
  EXPECT_EQ(v->ZVBitmap()->Width(), 320);
  // A turned picture is not the file's: it is not given back.
  hb->KeyDown('R');
  f->Next();
  f->LookAhead()->WaitIdle();
  f->Previous();
  EXPECT_EQ(v->ZVBitmap()->Width(), 320);
  EXPECT_EQ(v->ZVBitmap()->Height(), 240);
  f->Previous();
  ExpectShows("img1.bmp", 0, 4);
  // A file that changed on disk since it was decoded is read again.
  f->LookAhead()->WaitIdle();
  Bmp("img2.bmp", 123, 45);
  f->Next();
  EXPECT_FALSE(f->LastShowUsedLookAhead());
  EXPECT_EQ(v->ZVBitmap()->Width(), 123);
}

TEST_F(ViewerTest, AFileThatChangesOnDiskIsReloaded) {
  Bmp("a.bmp", 300, 200);
  TZVViewerOptions o;
  o.LookAhead = false;
  Make(o);
  f->OpenArguments({(folder / "a.bmp").string()});
  EXPECT_EQ(v->ZVBitmap()->Width(), 300);
  Bmp("a.bmp", 150, 100);
  hb->Advance(1100);
  EXPECT_EQ(v->ZVBitmap()->Width(), 150);
  EXPECT_NE(f->StatusBar->PlainText().find("150 \u00d7 100"), std::string::npos);
}

TEST_F(ViewerTest, SlideshowGoesRoundAndEscStopsIt) {
  FourPictures();
  Make();
  f->OpenArguments({(folder / "img10.bmp").string()});
  hb->KeyDown(VK_F5);
  EXPECT_TRUE(f->SlideshowRunning());
  hb->Advance(4000);
  EXPECT_EQ(Name(), "img1.bmp");  // from the last back to the first
  hb->Advance(4000);
  EXPECT_EQ(Name(), "img2.bmp");
  hb->KeyDown(VK_ESCAPE);
  EXPECT_FALSE(f->SlideshowRunning());
  // View > Slideshow Interval > 2 seconds.
  f->IntervalMenu->Items(0)->Click();
  EXPECT_EQ(f->Settings().SlideshowInterval, 2);
  EXPECT_TRUE(f->IntervalMenu->Items(0)->Checked());
  hb->KeyDown(VK_F5);
  hb->Advance(2000);
  EXPECT_EQ(Name(), "img3.bmp");
}

TEST_F(ViewerTest, DroppedFilesAreOpened) {
  FourPictures();
  Make();
  EXPECT_TRUE(hb->DropFilesOn(v, 10, 10, {(folder / "img3.bmp").string()}));
  ExpectShows("img3.bmp", 2, 4);
}

TEST_F(ViewerTest, TheInfoPanelDescribesTheImage) {
  FourPictures();
  Make();
  f->OpenArguments({(folder / "img1.bmp").string()});
  hb->KeyDown('I');
  EXPECT_TRUE(f->InfoPanel->Visible());
  const std::string text = f->InfoPanel->PlainText();
  for (const char* want : {"File: img1.bmp", "Dimensions: 640 \u00d7 480", "Pixels: 24-bit RGB", "File size: 900 KB", "Format: "})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  hb->KeyDown('I');
  EXPECT_FALSE(f->InfoPanel->Visible());
}

// A three-frame file of the test format (frame k filled with 40 k + 10), in `folder`.
std::string ThreeFrames(const fs::path& folder, const std::string& name, int32_t w, int32_t h) {
  std::vector<TZVBitmap> frames(3);
  std::vector<TZVBitmap*> ptrs;
  for (int k = 0; k < 3; ++k) {
    frames[static_cast<size_t>(k)].Allocate(w, h, zv8g, 40.0 * k + 10);
    ptrs.push_back(&frames[static_cast<size_t>(k)]);
  }
  const std::vector<uint8_t> bytes = test::EncodeZVTest(ptrs);
  const std::string p = (folder / name).string();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

TEST_F(ViewerTest, TheProgramConvertsProfilesAndFollowsOrientationTags) {
  ZVConfigureViewerProcess();
  EXPECT_TRUE(ProcessSettings().EnableCMS());
  TIOParams p;
  EXPECT_TRUE(p.EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
}

TEST_F(ViewerTest, PagesStepWithCtrlPageDownAndUp) {
  test::TZVTestFormatScope format;
  ThreeFrames(folder, "a.zvt", 60, 40);
  ThreeFrames(folder, "b.zvt", 30, 20);
  TZVViewerOptions o;
  o.LookAhead = false;  // no worker may read the registry while the test's format goes away
  Make(o);
  f->OpenArguments({(folder / "a.zvt").string()});
  ASSERT_TRUE(f->Facts().Loaded) << f->Facts().Error;
  EXPECT_EQ(f->Facts().FrameCount, 3);
  EXPECT_EQ(v->ZVBitmap()->Scanline(0)[0], 10);
  EXPECT_NE(f->StatusBar->PlainText().find("page 1 of 3"), std::string::npos) << f->StatusBar->PlainText();
  hb->KeyDown(VK_NEXT, {ssCtrl});
  EXPECT_EQ(f->Facts().FrameIndex, 1);
  EXPECT_EQ(v->ZVBitmap()->Scanline(0)[0], 50);
  hb->KeyDown(VK_NEXT, {ssCtrl});
  hb->KeyDown(VK_NEXT, {ssCtrl});  // no fourth page
  EXPECT_EQ(f->Facts().FrameIndex, 2);
  EXPECT_EQ(v->ZVBitmap()->Scanline(0)[0], 90);
  EXPECT_NE(f->StatusBar->PlainText().find("page 3 of 3"), std::string::npos);
  hb->KeyDown(VK_PRIOR, {ssCtrl});
  EXPECT_EQ(v->ZVBitmap()->Scanline(0)[0], 50);
  // The next file starts at its first page.
  hb->KeyDown(VK_NEXT);
  EXPECT_EQ(Name(), "b.zvt");
  EXPECT_EQ(f->Facts().FrameIndex, 0);
  EXPECT_EQ(v->ZVBitmap()->Width(), 30);
  EXPECT_EQ(v->ZVBitmap()->Scanline(0)[0], 10);
}

// A reader of the test format that gives each frame a delay, as an animated GIF's frames have.
void DelayedRead(TZVStream& s, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  test::ZVTestRead(s, bitmap, params, progress, paramsOnly);
  params.SetGIF_DelayTime(5);  // 50 ms
}

TEST_F(ViewerTest, AnimationsPlayWithTheirDelaysAndPPauses) {
  RemoveFileFormat(test::kZVTestFileType);
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(test::kZVTestFileType, "Zelvaro Test Image", "ZVT", DelayedRead,
                                                    nullptr, test::ZVTestTry, nullptr));
  ThreeFrames(folder, "a.zvt", 60, 40);
  TZVViewerOptions o;
  o.LookAhead = false;
  Make(o);
  f->OpenArguments({(folder / "a.zvt").string()});
  ASSERT_TRUE(f->Facts().Loaded);
  EXPECT_TRUE(f->AnimationPlaying());
  EXPECT_EQ(f->AnimationTimer->Interval(), 50);
  hb->Advance(50);
  EXPECT_EQ(f->Facts().FrameIndex, 1);
  hb->Advance(100);
  EXPECT_EQ(f->Facts().FrameIndex, 0);  // round again
  hb->KeyDown('P');
  EXPECT_FALSE(f->AnimationPlaying());
  hb->Advance(500);
  EXPECT_EQ(f->Facts().FrameIndex, 0);
  hb->KeyDown('P');
  hb->Advance(50);
  EXPECT_EQ(f->Facts().FrameIndex, 1);
  RemoveFileFormat(test::kZVTestFileType);
}

}  // namespace
}  // namespace zelvaro

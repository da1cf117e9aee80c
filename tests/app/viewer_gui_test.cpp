// The viewer under the Qt backend: offscreen key presses reach the view through Qt's focus, and
// the real program under a virtual X server, driven with xdotool: browsing a folder (title and
// status bar follow), full screen and back, wheel zoom at the cursor, a broken file's reason and
// a transparent image's chessboard, checked on screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/viewer_form.h"
#include "dialogs/zvpreviewform.h"
#include "io/codecs/codecs.h"
#include "support/bmp_writer.h"
#include "support/paths.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

int gArgc = 1;
char gName[] = "zv_app_gui_tests";
char* gArgv[] = {gName, nullptr};

bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A 1280 x 960 picture of 64-pixel blocks (offset by 32, so the centre is a block's centre),
// each block its own colour.
test::TRGBPixel Block(int32_t x, int32_t y) {
  const int32_t bx = (x + 32) / 64, by = (y + 32) / 64;
  return {static_cast<uint8_t>(20 + bx * 11), static_cast<uint8_t>(20 + by * 13), static_cast<uint8_t>(90 + (bx + by) % 2 * 60)};
}

class ViewerQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVInstallCodecs();
    qt = &InstallQtBackend(gArgc, gArgv);
    dir = test::ScratchDir();
    TZVViewerOptions o;
    o.LookAhead = false;
    o.WatchFile = false;
    form = Application().CreateForm<TZVViewerForm>(o);
    form->Show();
    SpinUntil([&] { return qt->WidgetOf(form) != nullptr && qt->WidgetOf(form)->isVisible(); });
    qt->WidgetOf(form)->activateWindow();
    QCoreApplication::processEvents();
  }
  void TearDown() override { Application().DestroyForms(); }
  void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const char* text = "") {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : qt->WidgetOf(form);
    QKeyEvent e(QEvent::KeyPress, key, mods, QString::fromLatin1(text));
    QApplication::sendEvent(target, &e);
    QKeyEvent up(QEvent::KeyRelease, key, mods, QString::fromLatin1(text));
    QApplication::sendEvent(target, &up);
    QCoreApplication::processEvents();
  }
  TQtBackend* qt = nullptr;
  TZVViewerForm* form = nullptr;
  fs::path dir;
};

TEST_F(ViewerQtTest, KeysReachTheViewThroughQtsFocus) {
  test::WriteBmp24((dir / "a.bmp").string(), 3000, 2000, Block);
  test::WriteBmp24((dir / "b.bmp").string(), 300, 200, Block);
  form->OpenArguments({(dir / "a.bmp").string()});
  SpinUntil([&] { return QApplication::focusWidget() != nullptr; });
  EXPECT_EQ(QApplication::focusWidget(), qt->WidgetOf(form->View));
  EXPECT_EQ(Application().FocusedControl(), form->View);
  Press(Qt::Key_1, Qt::NoModifier, "1");
  EXPECT_EQ(form->View->Zoom(), 100);
  const Integer x0 = form->View->ViewX();
  Press(Qt::Key_Right);
  EXPECT_GT(form->View->ViewX(), x0);  // panned, not the next image
  EXPECT_EQ(fs::path(form->Facts().Path).filename(), "a.bmp");
  Press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+");  // "Ctrl++"
  EXPECT_NEAR(form->View->Zoom(), 125, 1e-9);
  Press(Qt::Key_Plus, Qt::KeypadModifier, "+");
  EXPECT_NEAR(form->View->Zoom(), 156.25, 1e-9);
  Press(Qt::Key_F, Qt::NoModifier, "f");
  Press(Qt::Key_Right);
  EXPECT_EQ(fs::path(form->Facts().Path).filename(), "b.bmp");
  EXPECT_EQ(form->Caption(), "b.bmp [2/2] \u2014 Zelvaro");
  EXPECT_EQ(qt->WidgetOf(form)->windowTitle().toStdString(), form->Caption());
}

TEST_F(ViewerQtTest, FullScreenHidesTheMenuBarAndComesBack) {
  test::WriteBmp24((dir / "a.bmp").string(), 800, 600, Block);
  form->OpenArguments({(dir / "a.bmp").string()});
  QWidget* win = qt->WidgetOf(form);
  const QSize normal = qt->ClientWidgetOf(form)->size();
  const QRect screen = win->screen()->geometry();
  Press(Qt::Key_F11);
  SpinUntil([&] { return win->geometry() == screen && qt->ClientWidgetOf(form)->size() == screen.size(); });
  EXPECT_TRUE(form->FullScreen());
  EXPECT_FALSE(qt->MenuBarOf(form)->isVisible());
  EXPECT_EQ(qt->ClientWidgetOf(form)->geometry(), QRect(QPoint(0, 0), screen.size()));
  SpinUntil([&] { return form->ClientWidth() == screen.width(); });
  EXPECT_EQ(form->ClientWidth(), screen.width());
  EXPECT_EQ(form->ClientHeight(), screen.height());
  Press(Qt::Key_Escape);
  SpinUntil([&] { return qt->ClientWidgetOf(form)->size() == normal; });
  EXPECT_FALSE(form->FullScreen());
  EXPECT_TRUE(qt->MenuBarOf(form)->isVisible());
  EXPECT_EQ(qt->ClientWidgetOf(form)->size(), normal);
  EXPECT_EQ(QSize(form->ClientWidth(), form->ClientHeight()), normal);
}

// The open dialog's full-size preview window under Qt: modal, and Esc closes it.
TEST(PreviewWindowQtTest, ItIsModalAndEscClosesIt) {
  TQtBackend* qt = &InstallQtBackend(gArgc, gArgv);
  TZVBitmap image;
  ASSERT_TRUE(image.Allocate(120, 90, zv24RGB, 200.0));
  Qt::WindowModality modality = Qt::NonModal;
  bool sent = false;
  QTimer::singleShot(100, [&] {
    TZVPreviewForm* f = ZVOpenPreviewWindow();
    if (f == nullptr) return;
    QWidget* w = qt->WidgetOf(f);
    modality = w->windowModality();
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &esc);
    sent = true;
  });
  // Never hang: the window is closed from here after a while whatever happened.
  QTimer::singleShot(8000, [] { ZVClosePreviewWindow(); });
  QElapsedTimer t;
  t.start();
  const TModalResult r = ZVShowPreviewWindow(image, "photo.bmp");
  EXPECT_TRUE(sent);
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(r, mrCancel);
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_EQ(ZVOpenPreviewWindow(), nullptr);
  Application().DestroyForms();
}

// ---- The real program under Xvfb ------------------------------------------------------------

struct TShot {
  Integer w = 1280, h = 1024;
  std::vector<unsigned char> rgb;
  unsigned Pixel(Integer x, Integer y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    return (unsigned{rgb[i]} << 16) | (unsigned{rgb[i + 1]} << 8) | rgb[i + 2];
  }
  std::set<unsigned> Colours(Integer x0, Integer y0, Integer x1, Integer y1) const {
    std::set<unsigned> s;
    for (Integer y = y0; y < y1; ++y)
      for (Integer x = x0; x < x1; ++x) s.insert(Pixel(x, y));
    return s;
  }
  bool Same(const TShot& o, Integer x0, Integer y0, Integer x1, Integer y1) const {
    for (Integer y = y0; y < y1; ++y)
      for (Integer x = x0; x < x1; ++x)
        if (Pixel(x, y) != o.Pixel(x, y)) return false;
    return true;
  }
};

bool ReadShot(const fs::path& path, TShot& shot) {
  std::ifstream in(path, std::ios::binary);
  shot.rgb.assign(static_cast<size_t>(shot.w) * static_cast<size_t>(shot.h) * 3, 0);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  return static_cast<size_t>(in.gcount()) == shot.rgb.size();
}

std::map<std::string, Integer> ReadVars(const fs::path& path) {
  std::map<std::string, Integer> g;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return g;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> v;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

int Diff(unsigned a, unsigned b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
  return d;
}

// The run of pixels along row y around x whose colour is within `tol` of the one at x.
Integer RunLength(const TShot& s, Integer x, Integer y, int tol) {
  const unsigned c = s.Pixel(x, y);
  Integer l = x, r = x;
  while (l > 0 && Diff(s.Pixel(l - 1, y), c) <= tol) --l;
  while (r + 1 < s.w && Diff(s.Pixel(r + 1, y), c) <= tol) ++r;
  return r - l + 1;
}

TEST(ViewerXvfbTest, BrowsingFullScreenWheelZoomErrorsAndTransparency) {
  ZV_REQUIRE_PROGRAM("xvfb-run");
  ZV_REQUIRE_PROGRAM("xdotool");
  ZV_REQUIRE_PROGRAM("import");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
#ifndef ZV_VIEWER_BINARY
  GTEST_SKIP() << "viewer binary not built";
#else
  const fs::path dir = test::ScratchDir();
  const fs::path folder = dir / "pictures";
  fs::create_directories(folder);
  test::WriteBmp24((folder / "a1.bmp").string(), 1280, 960, Block);
  test::WriteBmp24((folder / "a2.bmp").string(), 640, 480, [](int32_t x, int32_t y) {
    return test::TRGBPixel{static_cast<uint8_t>(x / 3), 200, static_cast<uint8_t>(y / 2)};
  });
  {
    std::ifstream in(folder / "a2.bmp", std::ios::binary);
    std::vector<char> head(30);
    in.read(head.data(), 30);
    std::ofstream(folder / "b-broken.bmp", std::ios::binary).write(head.data(), 30);
  }
  fs::copy_file(test::SourceDir() / "tests" / "app" / "fixtures" / "transparent.bmp", folder / "c-transparent.bmp");
  const fs::path out = dir / "run";
  const fs::path script = test::SourceDir() / "tests" / "app" / "viewer_xvfb.sh";
  std::string log;
  const int rc = test::RunCommand("timeout 120 sh '" + script.string() + "' '" + ZV_VIEWER_BINARY + "' '" + folder.string() +
                                      "' '" + out.string() + "' 2>&1",
                                  &log);
  ASSERT_EQ(rc, 0) << log;

  // Titles: the file, its place in the folder, and the program.
  const std::vector<std::string> names = ReadLines(out / "names.txt");
  ASSERT_EQ(names.size(), 8u) << log;
  EXPECT_EQ(names[0], "a1.bmp [1/4] \u2014 Zelvaro");
  EXPECT_EQ(names[1], "a2.bmp [2/4] \u2014 Zelvaro");
  EXPECT_EQ(names[2], "a1.bmp [1/4] \u2014 Zelvaro");
  EXPECT_EQ(names[5], "a1.bmp [1/4] \u2014 Zelvaro");
  EXPECT_EQ(names[6], "b-broken.bmp [3/4] \u2014 Zelvaro");
  EXPECT_EQ(names[7], "c-transparent.bmp [4/4] \u2014 Zelvaro");

  auto g = ReadVars(out / "geometry.txt");
  const Integer x0 = g["X"], y0 = g["Y"], w = g["WIDTH"], h = g["HEIGHT"];
  ASSERT_GT(w, 500);
  ASSERT_GT(h, 400);
  TShot first, second, back, full, before, wheel, broken, transparent;
  for (auto [name, shot] : {std::pair{"first", &first}, {"second", &second}, {"back", &back}, {"fullscreen", &full},
                            {"before_wheel", &before}, {"wheel", &wheel}, {"broken", &broken},
                            {"transparent", &transparent}})
    ASSERT_TRUE(ReadShot(out / (std::string(name) + ".rgb"), *shot)) << name;

  // The status bar (the bottom 22 rows) shows text, and other text for the second picture.
  const Integer sy0 = y0 + h - 22, sy1 = y0 + h;
  EXPECT_GE(first.Colours(x0, sy0, x0 + 300, sy1).size(), 3u);
  EXPECT_FALSE(first.Same(second, x0, sy0, x0 + 300, sy1));
  EXPECT_TRUE(first.Same(back, x0, sy0, x0 + w, sy1));
  // The picture itself changed and came back.
  EXPECT_FALSE(first.Same(second, x0 + w / 2 - 50, y0 + h / 2 - 50, x0 + w / 2 + 50, y0 + h / 2 + 50));

  // Full screen covers the screen without the menu bar; Escape brings the window back.
  auto fg = ReadVars(out / "fs_geometry.txt");
  EXPECT_EQ(fg["WIDTH"], 1280);
  EXPECT_EQ(fg["HEIGHT"], 1024);
  auto ng = ReadVars(out / "normal_geometry.txt");
  EXPECT_EQ(ng["WIDTH"], w);
  EXPECT_EQ(ng["HEIGHT"], h);
  EXPECT_LE(full.Colours(0, 0, 1280, 12).size(), 2u);  // black above the picture, no menu bar
  EXPECT_EQ(full.Pixel(5, 5), 0x000000u);

  // Three wheel notches at the cursor: the block under it stays under it, 1.25^3 times wider.
  auto c = ReadVars(out / "cursor.txt");
  const Integer cx = c["CX"], cy = c["CY"];
  EXPECT_LE(Diff(before.Pixel(cx, cy), wheel.Pixel(cx, cy)), 12)
      << std::hex << before.Pixel(cx, cy) << " " << wheel.Pixel(cx, cy);
  const Integer run0 = RunLength(before, cx, cy, 6), run1 = RunLength(wheel, cx, cy, 6);
  EXPECT_NEAR(static_cast<double>(run1) / run0, 1.953125, 0.2) << run0 << " -> " << run1;

  // The broken file: its reason in the window (light orange text on the dark background).
  Integer orange = 0;
  for (Integer y = y0 + h / 2 - 30; y < y0 + h / 2 + 30; ++y)
    for (Integer x = x0; x < x0 + w; ++x) {
      const unsigned p = broken.Pixel(x, y);
      orange += ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 120 && ((p >> 8) & 255) < 200 && (p & 255) < 160;
    }
  EXPECT_GT(orange, 100);
  std::ifstream applog(out / "app.log");
  std::stringstream logText;
  logText << applog.rdbuf();
  EXPECT_NE(logText.str().find("cannot open"), std::string::npos) << logText.str();
  EXPECT_NE(logText.str().find("b-broken.bmp"), std::string::npos);

  // The transparent picture (64 x 48 at 100 %, in the middle): the chessboard's greys show
  // through its transparent corner.
  const std::set<unsigned> middle = transparent.Colours(x0 + w / 2 - 32, y0 + h / 2 - 30, x0 + w / 2 + 32, y0 + h / 2 + 10);
  EXPECT_TRUE(middle.count(0xCCCCCCu) == 1 && middle.count(0x999999u) == 1) << middle.size() << " colours";
  // The opaque red disc (blended with coverage 255 of 256: within a level of its colour).
  EXPECT_TRUE(std::any_of(middle.begin(), middle.end(), [](unsigned p) { return Diff(p, 0xDC2828u) <= 1; }));
#endif
}

}  // namespace
}  // namespace zelvaro

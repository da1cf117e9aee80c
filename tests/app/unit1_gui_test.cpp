// The main window under the Qt backend: offscreen key presses through the real menu
// shortcuts, and the real program under a virtual X server with a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "support/paths.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

namespace zelvaro {
namespace {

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

class MainWindowQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt = &InstallQtBackend(gArgc, gArgv);
    form = Application().CreateForm<TForm1>();
    Form1 = form;
    form->Show();
    SpinUntil([&] { return qt->WidgetOf(form) != nullptr && qt->WidgetOf(form)->isVisible(); });
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    Application().DestroyForms();
    Form1 = nullptr;
  }
  void Press(int key, Qt::KeyboardModifiers mods, const char* text) {
    QWidget* win = qt->WidgetOf(form);
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : win;
    QKeyEvent e(QEvent::KeyPress, key, mods, QString::fromLatin1(text));
    QApplication::sendEvent(target, &e);
    QKeyEvent up(QEvent::KeyRelease, key, mods, QString::fromLatin1(text));
    QApplication::sendEvent(target, &up);
    QCoreApplication::processEvents();
  }
  bool QtBarVisible(TScrollBar* bar) {
    QWidget* w = qt->WidgetOf(bar);
    return w != nullptr && w->isVisible();
  }
  TQtBackend* qt = nullptr;
  TForm1* form = nullptr;
};

TEST_F(MainWindowQtTest, ZoomInTwiceAndZoomFit) {
  TZelvaroView* v = form->ZelvaroView1;
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_FALSE(form->hScroll->Visible());
  EXPECT_FALSE(QtBarVisible(form->hScroll));
  EXPECT_FALSE(QtBarVisible(form->vScroll));
  EXPECT_EQ(qt->ClientWidgetOf(form)->size(), QSize(838, 458));

  Press(Qt::Key_Equal, Qt::ControlModifier, "=");  // Ctrl + the =/+ key
  EXPECT_DOUBLE_EQ(v->Zoom(), 838.0 * 100 / 821);
  EXPECT_FALSE(QtBarVisible(form->hScroll));
  Press(Qt::Key_Equal, Qt::ControlModifier, "=");
  EXPECT_EQ(v->Zoom(), 150);
  EXPECT_TRUE(form->hScroll->Visible());
  EXPECT_TRUE(form->vScroll->Visible());
  EXPECT_TRUE(QtBarVisible(form->hScroll));
  EXPECT_TRUE(QtBarVisible(form->vScroll));
  auto* h = qobject_cast<QScrollBar*>(qt->WidgetOf(form->hScroll));
  ASSERT_NE(h, nullptr);
  // The bar ends where the view ends (right margin = the vertical bar's width).
  EXPECT_EQ(h->geometry(), QRect(0, 441, 821, 17));
  EXPECT_EQ(h->pageStep(), form->hScroll->PageSize());
  EXPECT_EQ(form->hScroll->PageSize(), static_cast<Integer>(Int64{821} * 65536 / (821 + 410)));

  Press(Qt::Key_F, Qt::ControlModifier, "\x06");
  EXPECT_DOUBLE_EQ(v->Zoom(), 838.0 * 100 / 821);  // the fit of the whole client area, as at start
  EXPECT_FALSE(form->hScroll->Visible());
  EXPECT_FALSE(form->vScroll->Visible());
  EXPECT_FALSE(QtBarVisible(form->hScroll));
  EXPECT_FALSE(QtBarVisible(form->vScroll));
  EXPECT_EQ(Application().ExceptionCount(), 0);
}

TEST_F(MainWindowQtTest, DraggingTheBarMovesTheViewAndTheReadOut) {
  Press(Qt::Key_Equal, Qt::ControlModifier, "=");
  Press(Qt::Key_Equal, Qt::ControlModifier, "=");
  auto* h = qobject_cast<QScrollBar*>(qt->WidgetOf(form->hScroll));
  ASSERT_NE(h, nullptr);
  h->triggerAction(QAbstractSlider::SliderToMaximum);
  QCoreApplication::processEvents();
  Integer mx = 0, my = 0;
  form->ZelvaroView1->GetMaxViewXY(mx, my);
  EXPECT_EQ(form->ZelvaroView1->ViewX(), mx);
  EXPECT_EQ(form->HScrollValue1->Caption(), "HScrollValue: " + std::to_string(form->hScroll->Position()));
  EXPECT_EQ(qt->ActionOf(form->HScrollValue1)->text().toStdString(), form->HScrollValue1->Caption());
}

// ---- The real program under Xvfb ------------------------------------------------------------

struct TShot {
  Integer w = 0, h = 0;
  std::vector<unsigned char> rgb;
  unsigned Pixel(Integer x, Integer y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    return (unsigned{rgb[i]} << 16) | (unsigned{rgb[i + 1]} << 8) | rgb[i + 2];
  }
  // The distinct colours of a rectangle.
  std::set<unsigned> Colours(Integer x0, Integer y0, Integer x1, Integer y1) const {
    std::set<unsigned> s;
    for (Integer y = y0; y < y1; ++y)
      for (Integer x = x0; x < x1; ++x) s.insert(Pixel(x, y));
    return s;
  }
};

bool ReadShot(const std::string& path, TShot& shot) {
  std::ifstream in(path, std::ios::binary);
  shot.w = 1024;
  shot.h = 768;
  shot.rgb.assign(static_cast<size_t>(shot.w) * static_cast<size_t>(shot.h) * 3, 0);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  return static_cast<size_t>(in.gcount()) == shot.rgb.size();
}

std::map<std::string, Integer> ReadGeometry(const std::string& path) {
  std::map<std::string, Integer> g;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return g;
}

// Zoom In on an image larger than the (shrunk) window shows the horizontal bar.
TEST(MainWindowXvfbTest, ZoomInShowsTheHorizontalBar) {
  ZV_REQUIRE_PROGRAM("xvfb-run");
  ZV_REQUIRE_PROGRAM("xdotool");
  ZV_REQUIRE_PROGRAM("import");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
#ifndef ZV_APP_BINARY
  GTEST_SKIP() << "viewer binary not built";
#else
  const std::filesystem::path out = test::ScratchDir() / "xvfb";
  const std::filesystem::path script = test::SourceDir() / "tests" / "app" / "xvfb_screenshot.sh";
  std::string log;
  const int rc = test::RunCommand("sh '" + script.string() + "' '" + std::string(ZV_APP_BINARY) + "' '" +
                                      out.string() + "' 2>&1",
                                  &log);
  ASSERT_EQ(rc, 0) << log;
  auto g = ReadGeometry((out / "geometry.txt").string());
  ASSERT_TRUE(g.count("WIDTH") && g.count("HEIGHT")) << log;
  const Integer x0 = g["X"], y0 = g["Y"], w = g["WIDTH"], h = g["HEIGHT"];
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  ASSERT_LE(x0 + w, 1024);
  ASSERT_LE(y0 + h, 768);
  TShot before, after;
  ASSERT_TRUE(ReadShot((out / "before.rgb").string(), before));
  ASSERT_TRUE(ReadShot((out / "after.rgb").string(), after));
  // The strip where the horizontal bar lives: the bottom 17 rows of the window, left of the
  // vertical bar.
  const Integer sy0 = y0 + h - 17, sy1 = y0 + h, sx0 = x0, sx1 = x0 + w - 17;
  // Before: the view shows the white image there.
  EXPECT_EQ(before.Colours(sx0, sy0, sx1, sy1), (std::set<unsigned>{0xFFFFFFu}));
  // After: a scroll bar (groove, thumb and arrows in several shades, not the image's white).
  const std::set<unsigned> bar = after.Colours(sx0, sy0, sx1, sy1);
  EXPECT_GE(bar.size(), 3u);
  Integer nonWhite = 0;
  for (Integer x = sx0; x < sx1; ++x) nonWhite += after.Pixel(x, sy0 + 8) != 0xFFFFFFu ? 1 : 0;
  EXPECT_GT(nonWhite, (sx1 - sx0) / 2);
  // The vertical bar appeared as well, and the corner between them stays empty.
  EXPECT_GE(after.Colours(x0 + w - 17, y0 + h / 2 - 20, x0 + w, y0 + h / 2 + 20).size(), 2u);
#endif
}

}  // namespace
}  // namespace zelvaro

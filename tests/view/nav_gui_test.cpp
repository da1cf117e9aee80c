// Navigation input through the Qt backend (offscreen): wheel events as Qt delivers them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/paths.h"
#include "support/view_fixture.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

namespace zelvaro {
namespace {

// Feeds wheel and key input to a view through the Qt backend and checks the zoom and position that
// result. The fixture tests build Qt events by hand and send them straight to a widget. The last
// test runs this same program again as a child under xvfb-run, where xdotool produces the input.
// Both routes start from a 2000 x 1500 bitmap viewed at 200, 200, and pump the event loop until
// the view's widget is visible.
int gArgc = 1;
char gName[] = "zv_view_gui_tests";
char* gArgv[] = {gName, nullptr};

// Tests the condition before the clock, so one that already holds returns true without processing
// events; otherwise gives up after 10 seconds.
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class NavQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt = &InstallQtBackend(gArgc, gArgv);
    form = Application().CreateForm<test::THostForm>(821, 441, ssNone);
    form->Show();
    // The null test comes first because the lambda is polled before the widget is known to exist.
    ASSERT_TRUE(SpinUntil([&] { return qt->WidgetOf(form->View) != nullptr && qt->WidgetOf(form->View)->isVisible(); }));
    view = form->View;
    view->ZVBitmap()->Allocate(2000, 1500, zv24RGB, 128.0);
    view->Update();
    view->SetViewXY(200, 200);
    view->SetFocus();
    QCoreApplication::processEvents();
  }
  void TearDown() override { Application().DestroyForms(); }
  void Wheel(QPoint angle, Qt::KeyboardModifiers mods) {
    QWidget* w = qt->WidgetOf(view);
    const QPointF pos(400, 200);
    // The pixel delta is left empty, so the angle alone carries the turn; 120 is one notch of an
    // ordinary wheel.
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
  }
  TQtBackend* qt = nullptr;
  test::THostForm* form = nullptr;
  test::TProbeView* view = nullptr;
};

// The step follows the current zoom, so a notch each way does not return to 100: 100 + 8 = 108,
// then 108 - 9 = 99.
TEST_F(NavQtTest, WheelZoomsAndZeroDeltaIsDropped) {
  Wheel(QPoint(0, -120), Qt::NoModifier);
  EXPECT_DOUBLE_EQ(view->Zoom(), 108);
  Wheel(QPoint(0, 0), Qt::NoModifier);
  EXPECT_DOUBLE_EQ(view->Zoom(), 108);
  Wheel(QPoint(0, 120), Qt::NoModifier);
  EXPECT_DOUBLE_EQ(view->Zoom(), 108 - 9);  // round(8 * 108 / 100) = 9
}

TEST_F(NavQtTest, AltWheelScrollsHorizontally) {
  view->MouseWheelParams().SetAction(zvmwVScroll);
  // Qt reports a wheel turned with Alt held as horizontal; the backend undoes that.
  Wheel(QPoint(-120, 0), Qt::AltModifier);
  EXPECT_EQ(view->ViewX(), 200 + 66);
  EXPECT_EQ(view->ViewY(), 200);
  Wheel(QPoint(-120, 0), Qt::NoModifier);  // a real horizontal wheel: dropped
  EXPECT_EQ(view->ViewX(), 200 + 66);
}

TEST_F(NavQtTest, AutoRepeatArrowKeys) {
  // With no focused widget the keys go to the form's widget instead.
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : qt->WidgetOf(form);
  for (int i = 0; i < 3; ++i) {
    // A held key: the first press is plain, later presses and the releases between them are
    // flagged as auto-repeat. Three presses move the view from 200 to 203.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), i > 0);
    QApplication::sendEvent(target, &down);
    if (i < 2) {
      QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
      QApplication::sendEvent(target, &up);
    }
  }
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->ViewX(), 203);
}

// The real X server: this program runs itself under xvfb-run (child mode) and xdotool turns
// the wheel and presses keys over the view.
TEST(NavXvfbTest, XdotoolWheelAndKeys) {
  // The variable marks the child; without it the child would start yet another child. The parent
  // returns before installing a Qt backend.
  if (std::getenv("ZV_NAV_XVFB_CHILD") == nullptr) {
    ZV_REQUIRE_PROGRAM("xvfb-run");
    ZV_REQUIRE_PROGRAM("xdotool");
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string log;
    const int rc = test::RunCommand("ZV_NAV_XVFB_CHILD=1 QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 1024x768x24' '" +
                                        exe + "' --gtest_filter=NavXvfbTest.* 2>&1",
                                    &log);
    ASSERT_EQ(rc, 0) << log;
    // A zero exit status alone would also fit a run in which the test was skipped.
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    return;
  }
  TQtBackend& qt = InstallQtBackend(gArgc, gArgv);
  auto* form = Application().CreateForm<test::THostForm>(821, 441, ssNone);
  form->Show();
  ASSERT_TRUE(SpinUntil([&] { return qt.WidgetOf(form->View) != nullptr && qt.WidgetOf(form->View)->isVisible(); }));
  test::TProbeView* view = form->View;
  view->ZVBitmap()->Allocate(2000, 1500, zv24RGB, 128.0);
  view->Update();
  view->SetViewXY(200, 200);
  view->SetFocus();
  QWidget* w = qt.WidgetOf(view);
  qt.WidgetOf(form)->activateWindow();
  {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const QPoint g = w->mapToGlobal(QPoint(400, 200));
  const std::string at = "xdotool mousemove --sync " + std::to_string(g.x()) + " " + std::to_string(g.y());
  // The trailing & lets the shell return at once, so this process can handle the events; the wait
  // below shows whether the click arrived.
  ASSERT_EQ(std::system((at + " click 5 &").c_str()), 0);  // button 5: toward the user
  ASSERT_TRUE(SpinUntil([&] { return view->Zoom() != 100; }));
  EXPECT_DOUBLE_EQ(view->Zoom(), 108);
  // (mousemove --sync waits for a move, so the later commands do not move the pointer.)
  ASSERT_EQ(std::system("xdotool click 4 &"), 0);  // away: 108 - round(8.64)
  ASSERT_TRUE(SpinUntil([&] { return view->Zoom() != 108; }));
  EXPECT_DOUBLE_EQ(view->Zoom(), 99);
  // Undoes the effects of the wheel, so that the key step is measured from 200: Shift+Right gives
  // 210.
  view->SetZoom(100);
  view->SetViewXY(200, 200);
  ASSERT_EQ(std::system("xdotool key shift+Right &"), 0);
  ASSERT_TRUE(SpinUntil([&] { return view->ViewX() != 200; }));
  EXPECT_EQ(view->ViewX(), 210);
  Application().DestroyForms();
}

}  // namespace
}  // namespace zelvaro

// Navigation input through the Qt backend (offscreen): wheel events as Qt delivers them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <functional>

#include "support/view_fixture.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

namespace zelvaro {
namespace {

int gArgc = 1;
char gName[] = "zv_view_gui_tests";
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

class NavQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt = &InstallQtBackend(gArgc, gArgv);
    form = Application().CreateForm<test::THostForm>(821, 441, ssNone);
    form->Show();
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
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
  }
  TQtBackend* qt = nullptr;
  test::THostForm* form = nullptr;
  test::TProbeView* view = nullptr;
};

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
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : qt->WidgetOf(form);
  for (int i = 0; i < 3; ++i) {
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

}  // namespace
}  // namespace zelvaro

/*
 * Runs the toolkit on the Qt backend and checks the link in both directions: toolkit calls must
 * show up in the Qt widgets, and Qt events must reach the toolkit's controls. Most tests use a
 * form with a menu, two scroll bars and a recording view. The backend must be installed before any
 * widget, cursor or font is used, and results that depend on the event loop are awaited with
 * SpinUntil. The application object is shared by the whole process, so tests destroy their forms
 * when done, and the shutdown test takes down the backend itself.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "support/paths.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/stdctrls.h"

namespace zelvaro {
namespace {

// QApplication keeps referring to argc and argv for as long as it lives, so they are globals
// rather than locals of a test.
int gArgc = 1;
char gName[] = "zv_toolkit_qt_tests";
char* gArgv[] = {gName, nullptr};

// Runs the Qt event loop until `done` holds (or a generous limit passes, to never hang).
bool SpinUntil(const std::function<bool()>& done) {
  // The condition is checked before any event is processed, so one that already holds returns at
  // once. After 10 seconds the result is false; callers that ignore it leave the failure to their
  // later checks.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    // Returns once no events are pending, or after about 20 ms of work, so the condition is polled
    // often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Records the input and messages that reach it and paints itself in one known colour, which the
// picture test looks for.
class View : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  int paints = 0;
  std::vector<Integer> wheel;
  std::vector<Word> keys;
  // Runs parallel to keys: repeats[i] tells whether keys[i] was an auto-repeat.
  std::vector<bool> repeats;
  std::vector<Cardinal> messages;
  // Being a set, it holds a single element as long as all recorded messages arrive on one thread.
  std::set<std::thread::id> threads;

  void WndProc(TMessage& m) override {
    // These two messages stop here and just their WParam is kept, which lets a sender number its
    // messages to prove their order.
    if (m.Msg == 8024 || m.Msg == 8046) {
      messages.push_back(static_cast<Cardinal>(m.WParam));
      threads.insert(std::this_thread::get_id());
      return;
    }
    TCustomControl::WndProc(m);
  }

 protected:
  void Paint() override {
    ++paints;
    Canvas().Brush().SetColor(RGBColor(10, 200, 30));
    Canvas().FillRect(ClientRect());
  }
  bool DoMouseWheel(TShiftState shift, Integer delta, TPoint pos) override {
    // A wheel turn that the base class handles is not recorded.
    if (TCustomControl::DoMouseWheel(shift, delta, pos)) return true;
    // Alt is encoded in the number itself: 120 with Alt is stored as -120000, while a plain -120
    // stays -120.
    wheel.push_back(shift.Contains(ssAlt) ? -delta * 1000 : delta);
    return true;
  }
  void KeyDown(Word& key, TShiftState shift) override {
    (void)shift;
    keys.push_back(key);
    // Bit 30 of the key data is set when the key was already down.
    repeats.push_back((CurrentKeyData() & (1 << 30)) != 0);
  }
};

// A window like the viewer's: menu, two external bars, a view aligned to the client.
class MainForm : public TForm {
 public:
  // The bottom bar takes the full width of 400, the right bar the 283 pixels of height above it,
  // and the view the remaining 383x283. The geometry and pixel checks depend on these sizes.
  explicit MainForm(TComponent* owner) : TForm(owner) {
    SetCaption("Zelvaro test");
    SetClientSize(400, 300);
    hScroll = new TScrollBar(this);
    hScroll->SetParent(this);
    hScroll->SetBounds(0, 283, 400, 17);
    hScroll->SetAlign(alBottom);
    hScroll->SetMax(65536);
    vScroll = new TScrollBar(this);
    vScroll->SetParent(this);
    vScroll->SetKind(sbVertical);
    vScroll->SetBounds(383, 0, 17, 283);
    vScroll->SetAlign(alRight);
    vScroll->SetMax(65536);
    view = new View(this);
    view->SetParent(this);
    view->SetAlign(alClient);
    menu = new TMainMenu(this);
    file = new TMenuItem(this);
    file->SetCaption("File");
    menu->Items()->Add(file);
    open = new TMenuItem(this);
    open->SetCaption("Open File...");
    // The menu shows this value as Ctrl+O, and the key test fires it with that combination.
    open->SetShortCut(16463);
    file->Add(open);
    zoomIn = new TMenuItem(this);
    zoomIn->SetCaption("Zoom In");
    zoomIn->SetShortCut(16571);
    file->Add(zoomIn);
    readOut = new TMenuItem(this);
    readOut->SetCaption("HScroll Value:");
    menu->Items()->Add(readOut);
    SetMenu(menu);
    // Names the view as the receiver of the keyboard; NoActiveControlForm takes this back.
    SetActiveControl(view);
    open->OnClick = [this](TObject*) { ++opens; };
    zoomIn->OnClick = [this](TObject*) { ++zooms; };
    // Replaces the whole caption, so the menu text shows whether a change of the bar has come all
    // the way through.
    hScroll->OnChange = [this](TObject*) { readOut->SetCaption("HScrollValue: " + std::to_string(hScroll->Position())); };
  }
  // Plain pointers with no delete: each object is constructed with the form as its owner.
  TScrollBar *hScroll, *vScroll;
  View* view;
  TMainMenu* menu;
  TMenuItem *file, *open, *zoomIn, *readOut;
  int opens = 0, zooms = 0;
};

class QtBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called again for every test, although the previous test left the backend installed.
    qt = &InstallQtBackend(gArgc, gArgv);
    form = Application().CreateForm<MainForm>();
    form->Show();
    // Waits for the first paint, so the window is up and laid out before a test looks at it.
    SpinUntil([&] { return form->view->paints > 0; });
  }
  // Frees the form but leaves the backend in place for the next test.
  void TearDown() override { Application().DestroyForms(); }
  QWidget* Window() { return qt->WidgetOf(form); }
  TQtBackend* qt = nullptr;
  MainForm* form = nullptr;
};

TEST_F(QtBackendTest, AFormWithAMenuAndTwoScrollBarsShowsAPicture) {
  QWidget* win = Window();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(win->isWindow());
  EXPECT_EQ(win->windowTitle().toStdString(), "Zelvaro test");
  // The client area has a widget of its own, so the menu bar's height does not reduce the 400x300.
  EXPECT_EQ(qt->ClientWidgetOf(form)->size(), QSize(400, 300));
  // The menu bar from the main menu, captions as given, shortcut text after a tab.
  QList<QAction*> top = qt->MenuBarOf(form)->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text().toStdString(), "File");
  EXPECT_EQ(top[1]->text().toStdString(), "HScroll Value:");
  EXPECT_EQ(qt->ActionOf(form->open)->text().toStdString(), "Open File...\tCtrl+O");
  // Scroll bars are QScrollBars in their places.
  auto* h = qobject_cast<QScrollBar*>(qt->WidgetOf(form->hScroll));
  auto* v = qobject_cast<QScrollBar*>(qt->WidgetOf(form->vScroll));
  // The cast gives null for a missing widget or one of another class, so this also proves the
  // type.
  ASSERT_NE(h, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(h->orientation(), Qt::Horizontal);
  EXPECT_EQ(v->orientation(), Qt::Vertical);
  EXPECT_EQ(h->geometry(), QRect(0, 283, 400, 17));
  EXPECT_EQ(v->geometry(), QRect(383, 0, 17, 283));
  // Before a page size is set, the toolkit's maximum is passed on unchanged.
  EXPECT_EQ(h->maximum(), 65536);
  // A picture of the window: not empty, the view's colour inside the view.
  QImage shot = win->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 0);
  QImage client = qt->ClientWidgetOf(form)->grab().toImage();
  // The point (100,100) lies well inside the view, clear of both bars.
  EXPECT_EQ(QColor(client.pixel(100, 100)), QColor(10, 200, 30));
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 7)
    for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
  // More than two colours among the sampled pixels means that something besides the view's fill
  // and one background was drawn.
  EXPECT_GT(colours.size(), 2u);
}

TEST_F(QtBackendTest, ScrollBarActionsReachTheLayerAndReadOutsFollow) {
  auto* h = qobject_cast<QScrollBar*>(qt->WidgetOf(form->hScroll));
  ASSERT_NE(h, nullptr);
  form->hScroll->SetPageSize(16384);
  // The thumb covers a whole page, so the highest position is 65536 - 16384 + 1 = 49153.
  EXPECT_EQ(h->maximum(), 65536 - 16384 + 1);
  // Acts like a user's click on the arrow. The step travels from the Qt bar to the toolkit's
  // position, through OnChange to the menu item's caption, and back into Qt as the action's text.
  h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(form->hScroll->Position(), 1);
  EXPECT_EQ(qt->ActionOf(form->readOut)->text().toStdString(), "HScrollValue: 1");
  h->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(form->hScroll->Position(), 65536 - 16384 + 1);
  EXPECT_EQ(h->value(), form->hScroll->Position());
  // A position written by code moves the Qt bar.
  form->hScroll->SetPosition(100);
  EXPECT_EQ(h->value(), 100);
}

TEST_F(QtBackendTest, KeysGoThroughMenuShortcutsFirstWithRepeatFlags) {
  QWidget* win = Window();
  win->activateWindow();
  // Activation is a request that may not have been granted yet; without a focus widget the events
  // go to the window itself.
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : win;
  // The text is the control character that Ctrl+O produces, as a real key event would carry it.
  QKeyEvent ctrlO(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier, "\x0f");
  QApplication::sendEvent(target, &ctrlO);
  QKeyEvent ctrlPlus(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+");
  QApplication::sendEvent(target, &ctrlPlus);  // Shift+= gives '+': the "Ctrl++" the menu shows
  QKeyEvent ctrlEq(QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier, "=");
  QApplication::sendEvent(target, &ctrlEq);
  // The keypad's plus has a different virtual key from the other two (VK_ADD, not VK_OEM_PLUS),
  // yet it must fire the same shortcut, which makes three zooms.
  QKeyEvent keypadPlus(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, "+");
  QApplication::sendEvent(target, &keypadPlus);
  EXPECT_EQ(form->opens, 1);
  EXPECT_EQ(form->zooms, 3);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QKeyEvent rightAgain(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  // Qt can report a held key as pairs of release and press. If this release were taken as real,
  // the key would count as up and the next press would lose its repeat flag.
  QKeyEvent rightUpRepeat(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(target, &right);
  QApplication::sendEvent(target, &rightUpRepeat);  // filtered
  QApplication::sendEvent(target, &rightAgain);
  ASSERT_GE(form->view->keys.size(), 2u);
  // Counting from the end makes the check independent of keys recorded earlier.
  size_t n = form->view->keys.size();
  EXPECT_EQ(form->view->keys[n - 2], VK_RIGHT);
  EXPECT_EQ(form->view->keys[n - 1], VK_RIGHT);
  EXPECT_FALSE(form->view->repeats[n - 2]);
  EXPECT_TRUE(form->view->repeats[n - 1]);
  // No real release was sent, so the key still counts as held.
  EXPECT_TRUE(Application().KeyIsDown(VK_RIGHT));
}

// A form that names no active control gives the keyboard to its first tab stop that can take it
// (the bars are hidden); Qt's focus follows, so arrow keys reach the view.
class NoActiveControlForm : public MainForm {
 public:
  explicit NoActiveControlForm(TComponent* owner) : MainForm(owner) {
    // MainForm's constructor has already run and named the view; clearing that makes the form
    // choose for itself.
    SetActiveControl(nullptr);
    hScroll->Hide();
    vScroll->Hide();
    view->SetTabStop(true);
  }
};

TEST(QtFocusTest, TheFirstTabStopGetsTheKeyboardAndQtFollows) {
  TQtBackend* qt = &InstallQtBackend(gArgc, gArgv);
  auto* form = Application().CreateForm<NoActiveControlForm>();
  form->Show();
  SpinUntil([&] { return form->view->paints > 0; });
  qt->WidgetOf(form)->activateWindow();
  // Focus arrives through the event loop some time after the activation request.
  SpinUntil([&] { return QApplication::focusWidget() != nullptr; });
  EXPECT_EQ(Application().FocusedControl(), form->view);
  EXPECT_EQ(QApplication::focusWidget(), qt->WidgetOf(form->view));
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : qt->WidgetOf(form);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(target, &right);
  // The exact comparison also shows that the key was delivered once.
  EXPECT_EQ(form->view->keys, (std::vector<Word>{VK_RIGHT}));
  // The bars never take Qt's focus away from the view.
  form->hScroll->Show();
  QCoreApplication::processEvents();
  // With this policy neither a click nor the Tab key moves Qt's focus to the bar.
  EXPECT_EQ(qt->WidgetOf(form->hScroll)->focusPolicy(), Qt::NoFocus);
  Application().DestroyForms();
}

// A modal form is modal in Qt too (modality is set before the window is shown).
TEST(QtModalTest, AModalFormBlocksTheOthers) {
  TQtBackend* qt = &InstallQtBackend(gArgc, gArgv);
  auto* main = Application().CreateForm<MainForm>();
  main->Show();
  SpinUntil([&] { return main->view->paints > 0; });
  // Made outside CreateForm and deleted by hand below, while DestroyForms takes care of the main
  // form.
  auto* dialog = TForm::Create<TForm>(nullptr);
  Qt::WindowModality seen = Qt::NonModal;
  bool wasVisible = false;
  // ShowModal blocks, so the check has to be scheduled beforehand and runs inside the dialog's own
  // loop.
  QTimer::singleShot(50, [&] {
    if (QWidget* w = qt->WidgetOf(dialog)) {
      seen = w->windowModality();
      wasVisible = w->isVisible();
    }
    // Stands outside the if, so the dialog closes even when no widget was found.
    dialog->SetModalResult(mrOk);
  });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_TRUE(wasVisible);
  EXPECT_EQ(seen, Qt::ApplicationModal);
  delete dialog;
  Application().DestroyForms();
}

TEST_F(QtBackendTest, WheelEventsAreTranslatedAndZeroDeltasDropped) {
  QWidget* w = qt->WidgetOf(form->view);
  ASSERT_NE(w, nullptr);
  QPointF pos(50, 50);
  QPointF global = w->mapToGlobal(pos.toPoint());
  QWheelEvent down(pos, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QWheelEvent zero(pos, global, QPoint(), QPoint(0, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // With Alt held, Qt can report the wheel on the horizontal axis, so the 120 is in x and the
  // backend must pick it up from there.
  QWheelEvent alt(pos, global, QPoint(), QPoint(120, 0), Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &down);
  QApplication::sendEvent(w, &zero);
  QApplication::sendEvent(w, &alt);
  // Three events give two entries, as the zero one is dropped. The Alt turn of 120 shows as
  // -120000 by the view's encoding.
  EXPECT_EQ(form->view->wheel, (std::vector<Integer>{-120, -120000}));
}

TEST_F(QtBackendTest, PostedMessagesFromAWorkerArriveOnTheGuiThreadInOrder) {
  HWND h = form->view->Handle();
  // The handle is captured by value, so the worker never touches the form.
  std::thread worker([h] {
    for (WPARAM i = 0; i < 500; ++i) PostMessage(h, 8046, i, 0);
  });
  // Joined before any event is processed: all 500 posts must succeed while the receiving thread is
  // not running its loop.
  worker.join();
  ASSERT_TRUE(SpinUntil([&] { return form->view->messages.size() >= 500; }));
  for (size_t i = 0; i < 500; ++i) EXPECT_EQ(form->view->messages[i], i);
  EXPECT_EQ(form->view->threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST_F(QtBackendTest, TimersAreDrivenByQTimersAndExceptionsStayInTheLayer) {
  TTimer t(nullptr);
  t.SetInterval(5);
  int ticks = 0;
  t.OnTimer = [&](TObject*) {
    ++ticks;
    throw std::runtime_error("tick");
  };
  ASSERT_TRUE(SpinUntil([&] { return ticks >= 3; }));
  // Each tick counts itself before throwing, so three ticks mean at least three reported
  // exceptions, and the timer kept running in spite of them.
  EXPECT_GE(Application().ExceptionCount(), 3);
  // Stopped here so that no later "tick" can replace the last exception message checked below.
  t.SetEnabled(false);
  // A menu handler that raises, clicked through its QAction.
  form->open->OnClick = [](TObject*) { throw std::runtime_error("open failed"); };
  qt->ActionOf(form->open)->trigger();
  EXPECT_EQ(Application().LastExceptionMessage(), "open failed");
}

// Runs the open dialog and answers it as a user would: once the dialog is up (and, with
// `afterFocus`, once it has the keyboard focus) the name is typed into the name box and the dialog
// accepted. Qt's selectFile() leaves a name box that has the focus alone, so whether the dialog
// had been activated when the answer came used to decide between success and a dialog that
// stayed open for good; the answer now types the name, and a dialog still open after a few
// seconds is rejected so that a failure can never hang.
void RunOpenDialogAnswered(TQtBackend* qt, bool afterFocus) {
  std::filesystem::path dir = test::ScratchDir();
  std::string file = (dir / "picture.bmp").string();
  // The file must exist, as ofFileMustExist makes the dialog refuse a name that does not. The
  // temporary stream is closed at the end of this statement.
  std::ofstream(file) << "BM";
  TOpenDialog d(nullptr);
  d.SetFilter("Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*");
  d.SetInitialDir(dir.string());
  d.SetOptions({ofFileMustExist, ofEnableSizing});
  // The area is filled before Execute, which then places it inside the dialog.
  TZVDialogArea* area = d.CustomArea();
  area->SetBounds(0, 0, 150, 200);
  auto* panel = new TPanel(area);
  panel->SetParent(area);
  panel->SetAlign(alClient);
  bool shown = false, areaInDialog = false, closed = false, answered = false;
  std::vector<std::string> selections;
  d.OnShow = [&](TObject*) { shown = true; };
  d.OnSelectionChange = [&](TObject*) { selections.push_back(d.CurrentFileName()); };
  d.OnClose = [&](TObject*) { closed = true; };
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  // Execute blocks until the dialog closes, so the answer comes from this timer, which fires
  // within the dialog's loop. Each call either waits, answers once or gives up.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (clock.elapsed() > 10000) {
      poll.stop();
      ADD_FAILURE() << "the open dialog did not close";
      // Rejecting makes Execute return, so the test fails instead of hanging.
      if (fd != nullptr) fd->reject();
      return;
    }
    // The dialog is not up yet, or it has been answered and only the time limit above still
    // matters.
    if (fd == nullptr || answered) return;
    auto* edit = fd->findChild<QLineEdit*>("fileNameEdit");
    // Waits for the focus a few seconds at most: a platform may never activate the dialog.
    if (afterFocus && !(edit != nullptr && edit->hasFocus()) && clock.elapsed() < 3000) return;
    answered = true;
    // Has to be read while the dialog is open, because the area is taken out again afterwards.
    areaInDialog = qt->WidgetOf(area) != nullptr && qt->WidgetOf(area)->parentWidget() == fd;
    // A native dialog would have no Qt name box to find and type into.
    EXPECT_TRUE(fd->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(fd->nameFilters().size(), 2);
    EXPECT_EQ(fd->nameFilters()[0].toStdString(), "Bitmaps (*.bmp)");
    // A failure here leaves just this callback. The dialog then stays open until the time limit
    // rejects it.
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(file));
    // Called by name because accept() is protected in QFileDialog, and queued so that it runs
    // after this callback has returned.
    QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
  });
  poll.start(20);
  EXPECT_TRUE(d.Execute());
  poll.stop();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(areaInDialog);
  EXPECT_TRUE(closed);
  EXPECT_EQ(std::filesystem::path(d.FileName()), std::filesystem::path(file));
  EXPECT_EQ(qt->WidgetOf(area)->parentWidget(), nullptr);  // taken out of the dialog again
  // The typed name is the selection the preview follows.
  ASSERT_FALSE(selections.empty());
  EXPECT_EQ(std::filesystem::path(selections.back()), std::filesystem::path(file));
}

// Answers as soon as the dialog is up, whether or not the name box has the focus.
TEST_F(QtBackendTest, OpenDialogOnAQFileDialogWithTheCallersArea) { RunOpenDialogAnswered(qt, false); }

// Waits up to 3 seconds for the focus, then answers anyway.
TEST_F(QtBackendTest, OpenDialogAnsweredAfterItHasTheFocus) { RunOpenDialogAnswered(qt, true); }

}  // namespace
}  // namespace zelvaro

namespace zelvaro {
namespace {

TEST(QtShutdownTest, TheMainFormClosesTheLoopAndShutdownFreesEverything) {
  InstallQtBackend(gArgc, gArgv);
  auto* f = Application().CreateForm<MainForm>();
  int closes = 0;
  f->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  // Close the window as the user would, once the loop runs.
  QTimer::singleShot(0, [] {
    // A platform may leave the window inactive; the form is then closed through the toolkit. Both
    // ways must call OnClose exactly once.
    if (QWidget* w = QApplication::activeWindow() ? QApplication::activeWindow() : nullptr) {
      w->close();
    } else {
      Application().MainForm()->Close();
    }
  });
  // Returns when closing the main form ends the loop.
  Application().Run();
  EXPECT_TRUE(Application().Terminated());
  EXPECT_EQ(closes, 1);
  // Deletes the QApplication and the forms as well, so no DestroyForms call is needed before it.
  ShutdownQtBackend();
  EXPECT_EQ(QApplication::instance(), nullptr);
  EXPECT_EQ(Application().MainForm(), nullptr);
}

}  // namespace
}  // namespace zelvaro

namespace zelvaro {
namespace {

TEST(QtTranslationTest, KeysModifiersAndCursors) {
  struct Case {
    int qt;
    // Tells apart keys that share one Qt code: Key_0 gives '0' on the main block but VK_NUMPAD0 on
    // the keypad.
    bool keypad;
    Word vk;
  };
  // Shifted characters map to the key that carries them on a US keyboard, so '!' gives '1' and ')'
  // gives '0'. An unknown key gives 0.
  const Case cases[] = {
      {Qt::Key_A, false, 'A'},         {Qt::Key_Z, false, 'Z'},          {Qt::Key_0, false, '0'},
      {Qt::Key_0, true, VK_NUMPAD0},   {Qt::Key_Plus, true, VK_ADD},     {Qt::Key_Minus, true, VK_SUBTRACT},
      {Qt::Key_Plus, false, VK_OEM_PLUS}, {Qt::Key_Equal, false, VK_OEM_PLUS}, {Qt::Key_Minus, false, VK_OEM_MINUS},
      {Qt::Key_Underscore, false, VK_OEM_MINUS}, {Qt::Key_F1, false, VK_F1}, {Qt::Key_F12, false, VK_F12},
      {Qt::Key_Left, false, VK_LEFT},  {Qt::Key_PageDown, false, VK_NEXT}, {Qt::Key_Space, false, VK_SPACE},
      {Qt::Key_Return, false, VK_RETURN}, {Qt::Key_Enter, true, VK_RETURN}, {Qt::Key_Escape, false, VK_ESCAPE},
      {Qt::Key_Control, false, VK_CONTROL}, {Qt::Key_Shift, false, VK_SHIFT}, {Qt::Key_Alt, false, VK_MENU},
      {Qt::Key_Exclam, false, '1'},    {Qt::Key_ParenRight, false, '0'}, {Qt::Key_unknown, false, 0},
  };
  // On a mismatch the Qt key code is printed in hexadecimal to identify the failing row.
  for (const Case& c : cases) EXPECT_EQ(QtKeyToVirtualKey(c.qt, c.keypad), c.vk) << std::hex << c.qt;
  EXPECT_EQ(QtModifiersToShiftState(Qt::ShiftModifier | Qt::ControlModifier), (TShiftState{ssShift, ssCtrl}));
  // Meta has no counterpart in the shift state and is dropped.
  EXPECT_EQ(QtModifiersToShiftState(Qt::AltModifier | Qt::MetaModifier), (TShiftState{ssAlt}));
  // Qt needs an application object for cursors and fonts, while the key and modifier translations
  // above do without one.
  InstallQtBackend(gArgc, gArgv);
  EXPECT_EQ(ToQCursor(crHourGlass).shape(), Qt::WaitCursor);
  EXPECT_EQ(ToQCursor(crHandPoint).shape(), Qt::PointingHandCursor);
  TFont f;
  // A negative height means the character height in pixels, so -11 becomes a pixel size of 11.
  f.SetHeight(-11);
  f.SetStyle({fsBold});
  EXPECT_EQ(ToQFont(f).pixelSize(), 11);
  EXPECT_TRUE(ToQFont(f).bold());
  Application().DestroyForms();
}

}  // namespace
}  // namespace zelvaro

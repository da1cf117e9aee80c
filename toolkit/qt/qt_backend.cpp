/*
 * Connects the toolkit's controls to Qt Widgets and carries state both ways. CreateWindow gives a
 * control its widget and a peer record. ApplyAll then writes the control's state into the widget,
 * while widget events and signals come back as Dispatch calls on Application(), wrapped in Safe.
 * The maps peers_ (control to peer) and widgets_ (widget to control) tie the two sides together,
 * and handlers ask PeerOf again after a dispatch because user code may have destroyed the control.
 * A peer's syncing flag marks changes made by the backend itself. InstallQtBackend must run first
 * and ShutdownQtBackend last.
 */
#include "toolkit/qt/qt_backend.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/system_info.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/extctrls.h"
#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/stdctrls.h"

// Under LeakSanitizer (the developer build): the font configuration library Qt loads keeps
// allocations until exit by design; they are not leaks of the program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace zelvaro {

namespace {

// Posted by WakeUp and recognised by TDispatcher. Qt hands event types from QEvent::User upwards
// to customEvent, so the value must stay in that range.
constexpr QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 724);

// Set by the constructor; the destructor clears it only if it still points to the backend being
// destroyed, so a newer one is not lost.
TQtBackend* gBackend = nullptr;
// Non-null only when InstallQtBackend had to create the QApplication. ShutdownQtBackend deletes
// just that one and leaves an application made by the host alone.
QApplication* gOwnApp = nullptr;
// Stand in for main's arguments when the caller has none. QApplication keeps a reference to argc
// and the argv pointer, so these need static lifetime; gArg0 is an array because argv entries must
// be writable.
int gArgc = 1;
char gArg0[] = "zelvaro";
char* gArgv[] = {gArg0, nullptr};

// Runs `f`, keeping every exception out of Qt's event loop.
template <class F>
void Safe(F&& f) {
  try {
    f();
  } catch (...) {
    // Reporting happens inside the catch block, while the exception is still current, and may
    // itself throw; then a line on stderr is all that remains. A caller that needs a result must
    // preset it before calling, as the assignment inside `f` is skipped on a throw.
    try {
      Application().HandleException(nullptr);
    } catch (...) {
      std::fprintf(stderr, "Zelvaro: exception while reporting an exception\n");
    }
  }
}

// The length is passed explicitly, so text with embedded zero characters is not cut short. Toolkit
// strings are UTF-8; S is the way back.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// ColorToRGB comes first because callers also pass named colors such as clBtnShadow, which have to
// become plain red, green and blue before they are split.
QColor ToQColor(TColor c) {
  TColor r = ColorToRGB(c);
  return QColor(GetRValue(r), GetGValue(r), GetBValue(r));
}

TColor FromQColor(const QColor& c) {
  return RGBColor(static_cast<Byte>(c.red()), static_cast<Byte>(c.green()), static_cast<Byte>(c.blue()));
}

// For buttons other than left, right and middle, `ok` becomes false and the returned mbLeft is
// only a filler: check `ok` before using the result.
TMouseButton ToButton(Qt::MouseButton b, bool& ok) {
  ok = true;
  switch (b) {
    case Qt::LeftButton: return mbLeft;
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: ok = false; return mbLeft;
  }
}

// ---------------------------------------------------------------------------------------------
// Widgets

// Posted-message delivery through the Qt event loop.
class TDispatcher : public QObject {
 public:
  explicit TDispatcher(TQtBackend* b) : backend_(b) {}

 protected:
  void customEvent(QEvent* e) override {
    // Qt runs this in the thread the dispatcher lives in, whichever thread posted the event, so
    // posted messages are handled there.
    if (e->type() == kWakeEvent) Safe([&] { backend_->DeliverPosted(); });
  }

 private:
  TQtBackend* backend_;
};

// Key events of our windows go to the layer first.
class TKeyFilter : public QObject {
 public:
  explicit TKeyFilter(TQtBackend* b) : backend_(b) {}

 protected:
  // Installed on the application object, so it sees events for every QObject, not just toolkit
  // widgets; FocusIn and KeyEvent sort out which ones concern the layer.
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::FocusIn) {
      Safe([&] { backend_->FocusIn(obj); });
      // Focus changes are only watched. Returning true would keep the widget from learning that it
      // has the focus.
      return false;
    }
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    // Returning true stops Qt from delivering the key to the widget. If the handler throws, this
    // stays false and the widget treats the key as usual.
    bool consumed = false;
    Safe([&] { consumed = backend_->KeyEvent(obj, static_cast<QKeyEvent*>(e)); });
    return consumed;
  }

 private:
  TQtBackend* backend_;
};

// A window painted by the layer: custom controls, labels, panels, the client area of forms and
// dialog areas.
class TCustomWidget : public QWidget {
 public:
  TCustomWidget(TQtBackend* b, TControl* c, QWidget* parent) : QWidget(parent), backend_(b), control_(c) {
    // Qt does not clear the background before a paint with these two attributes, which avoids
    // flicker but means that Paint has to fill the area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt would send moves only while a button is held.
    setMouseTracking(true);
    // A click here does not move Qt's focus. For a form, the surrounding TFormWindow accepts the
    // focus instead.
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
  }
  // Called when the control goes away before the widget. Until deleteLater takes effect, paints,
  // mouse events and drops find a null control_ and do nothing.
  void Detach() { control_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (control_ == nullptr) return;
    QRect r = e->rect();
    Safe([&] {
      if (TQtBackend::TPeer* p = backend_->PeerOf(control_)) backend_->Paint(*p, r);
    });
  }
  void mousePressEvent(QMouseEvent* e) override { Forward(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Forward(e); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Forward(e); }
  void mouseMoveEvent(QMouseEvent* e) override { Forward(e); }
  void wheelEvent(QWheelEvent* e) override { Forward(e); }
  void dragEnterEvent(QDragEnterEvent* e) override {
    // Qt sends a dropEvent only if the drag was accepted here. Whether the URLs are local files is
    // checked later, in TQtBackend::DropEvent.
    if (control_ != nullptr && e->mimeData() != nullptr && e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    if (control_ == nullptr) return;
    Safe([&] { backend_->DropEvent(this, e); });
  }
  void leaveEvent(QEvent* e) override {
    auto* w = dynamic_cast<TWinControl*>(control_);
    // MouseEvent turns a Leave into "the mouse left the window", so only the top-level control's
    // widget may report it; a child reporting its own would look like leaving the whole form.
    // After Detach the cast gives null and nothing is sent.
    if (w != nullptr && w->IsTopLevel()) Forward(e);
    QWidget::leaveEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (control_ == nullptr) return;
    Safe([&] {
      // Called for child controls as well; ClientResized ignores those that are not forms.
      if (TQtBackend::TPeer* p = backend_->PeerOf(control_)) backend_->ClientResized(*p);
    });
  }

 private:
  void Forward(QEvent* e) {
    if (control_ == nullptr) return;
    // An ignored mouse event travels on to the parent widget. The parent is often a TCustomWidget
    // too and would dispatch the same event a second time.
    e->accept();
    Safe([&] { backend_->MouseEvent(this, e); });
  }
  TQtBackend* backend_;
  TControl* control_;
};

// A form's window: a menu bar on top and the client area below, laid out here so that the
// client area has exactly the size the layer asks for.
class TFormWindow : public QWidget {
 public:
  // The null parent makes it a window of its own. The form is not owned; Detach must be called
  // before it disappears.
  TFormWindow(TQtBackend* b, TForm* f) : QWidget(nullptr), backend_(b), form_(f) {}
  void Detach() { form_ = nullptr; }
  void SetClient(QWidget* c) { client_ = c; }
  QMenuBar* MenuBar() {
    // Created on first request and hidden until SetBarWanted. It must not be a native bar, because
    // MenuHeight and LayoutChildren count its height as part of this window.
    if (bar_ == nullptr) {
      bar_ = new QMenuBar(this);
      bar_->setNativeMenuBar(false);
      bar_->hide();
    }
    return bar_;
  }
  // Tests isHidden rather than isVisible: before the window itself is shown, isVisible is false
  // for every child, and the menu height would be missing from the first layout.
  bool HasMenuBar() const { return bar_ != nullptr && !bar_->isHidden() && !fullScreen_; }
  // Full screen: no menu bar, the client area takes the whole window.
  void SetFullScreenLayout(bool v) {
    // barWanted_ remembers whether the form has a menu, so leaving full screen brings the bar back
    // only if there is one to show.
    fullScreen_ = v;
    if (bar_ != nullptr) bar_->setVisible(!v && barWanted_);
    LayoutChildren();
  }
  bool FullScreenLayout() const { return fullScreen_; }
  void SetBarWanted(bool v) {
    barWanted_ = v;
    if (bar_ != nullptr) bar_->setVisible(v && !fullScreen_);
  }
  // The menu bar's height at a window width (it may wrap onto more lines).
  int MenuHeight(int w) const {
    if (!HasMenuBar()) return 0;
    // Some layouts have no height-for-width and report a value of zero or less; the size hint is
    // used then. The width is raised to at least 1 for a window that has no size yet.
    int h = bar_->heightForWidth(std::max(1, w));
    return h > 0 ? h : bar_->sizeHint().height();
  }
  void LayoutChildren() {
    // The client gets what the menu leaves over. With a window of 800 by 622 and a bar 22 high, it
    // is placed at y 22 with 800 by 600. A window lower than its bar gives a client height of 0,
    // not a negative one.
    int mh = MenuHeight(width());
    if (HasMenuBar()) bar_->setGeometry(0, 0, width(), mh);
    if (client_ != nullptr) client_->setGeometry(0, mh, width(), std::max(0, height() - mh));
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    LayoutChildren();
  }
  void closeEvent(QCloseEvent* e) override {
    // A detached window has no form left to ask, so it simply closes.
    if (form_ == nullptr) {
      e->accept();
      return;
    }
    // The form may refuse, and the ignored event then keeps the window open. If the dispatch
    // throws, `closed` stays true and the window closes.
    bool closed = true;
    Safe([&] { closed = Application().DispatchFormClose(form_); });
    if (closed) {
      e->accept();
    } else {
      e->ignore();
    }
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (form_ == nullptr) return;
    TQtBackend::TPeer* p = backend_->PeerOf(form_);
    // While syncing, the move comes from ApplyGeometry and the layer already knows the position;
    // reporting it would send the backend's own change back.
    if (p == nullptr || p->syncing) return;
    // For a window, pos() includes the frame, as move() does in ApplyGeometry, so the reported
    // position and the one set later use the same corner.
    QPoint pos = this->pos();
    Safe([&] { Application().DispatchFormMoved(form_, pos.x(), pos.y()); });
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    // ActivationChange arrives for gaining and for losing activation; isActiveWindow lets only the
    // gain through.
    if (form_ == nullptr || e->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    Safe([&] { Application().DispatchActivate(form_); });
  }

 private:
  TQtBackend* backend_;
  TForm* form_;
  QMenuBar* bar_ = nullptr;
  QWidget* client_ = nullptr;
  bool fullScreen_ = false;
  bool barWanted_ = false;
};

// The non-native file dialog; OK goes through the layer (with its veto) first.
class TFileDialog : public QFileDialog {
 public:
  // Holds a reference to the layer's dialog, which therefore has to outlive this object.
  TFileDialog(QWidget* parent, TOpenDialog& d) : QFileDialog(parent), dialog_(d) {}

 protected:
  void accept() override {
    QStringList sel = selectedFiles();
    if (sel.size() == 1 && QFileInfo(sel.front()).isDir()) {
      QFileDialog::accept();  // navigates into the folder
      return;
    }
    std::vector<std::string> names;
    for (const QString& s : sel) names.push_back(S(s));
    // Starts as false so that an exception in the layer's check keeps the dialog open instead of
    // accepting the files.
    bool ok = false;
    Safe([&] { ok = dialog_.NotifyFileOK(names); });
    if (ok) QFileDialog::accept();
  }
  // OK and cancel both end here, while exec() still runs: the layer closes what it opened above
  // the dialog (a nested modal loop would otherwise keep exec() from returning).
  void done(int result) override {
    Safe([&] { dialog_.NotifyClosing(); });
    QFileDialog::done(result);
  }

 private:
  TOpenDialog& dialog_;
};

// Text through Qt's fonts.
class TQtTextRenderer : public TZVTextRenderer {
 public:
  TPoint Extent(const TFont& font, std::string_view text) override {
    // Width is the advance and height is ascent plus descent. Render builds its box from the same
    // two metrics, so both must change together.
    QFontMetrics m(ToQFont(font));
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return {m.horizontalAdvance(s), m.height()};
  }
  void Render(const TFont& font, std::string_view text, const TRect& window, TZVTextMask& out) override {
    // Draws the part of the text inside `window`, given relative to the text's top left corner,
    // and returns its coverage. The mask covers only the overlap: for text 100 by 16 and a window
    // from x 90 to 120, it is 10 wide.
    QFont f = ToQFont(font);
    QFontMetrics m(f);
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    TRect box = Rect(0, 0, m.horizontalAdvance(s), m.height());
    TRect win = IntersectRect(window, box);
    out.Width = win.Width();
    out.Height = win.Height();
    out.Alpha.assign(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height), 0);
    if (win.IsEmpty()) return;
    // White on a transparent image leaves the glyph coverage in the alpha channel, which is all
    // the mask needs; the color is applied elsewhere.
    QImage img(out.Width, out.Height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixels are read, since an image must not be
      // accessed while a painter is still active on it.
      QPainter p(&img);
      p.setFont(f);
      p.setPen(Qt::white);
      // Shifts the wanted part to the image's origin. drawText takes the baseline, so the ascent
      // is added to put the top of the text box at 0.
      p.translate(-win.Left, -win.Top);
      p.drawText(0, m.ascent(), s);
    }
    for (int y = 0; y < out.Height; ++y) {
      // Goes row by row because the image's rows may be padded, while the mask is packed with
      // exactly Width bytes per row.
      const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      uint8_t* dst = out.Alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(out.Width);
      for (int x = 0; x < out.Width; ++x) dst[x] = static_cast<uint8_t>(qAlpha(row[x]));
    }
  }
};

// Takes a snapshot of the desktop's metrics and colors for the layer. It runs once per
// InstallQtBackend and needs an existing QApplication; later changes of the palette are not picked
// up here.
void FillSystemInfo() {
  TZVSystemInfo& si = SystemInfo();
  // Without a screen the previous size and DPI values stay as they are.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    si.ScreenWidth = s->geometry().width();
    si.ScreenHeight = s->geometry().height();
    si.ScreenBitsPerPixel = s->depth();
    // Adding 0.5 before the cut rounds to the nearest whole value: 95.6 becomes 96.
    si.DpiX = static_cast<int32_t>(s->logicalDotsPerInchX() + 0.5);
    si.DpiY = static_cast<int32_t>(s->logicalDotsPerInchY() + 0.5);
  }
  int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // One Qt metric serves both bars. LayoutWindowScrollBars and Paint use these values, so a style
  // that reports 0 must not overwrite them.
  if (extent > 0) si.VScrollBarWidth = si.HScrollBarHeight = extent;
  si.DoubleClickTimeMs = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  si.DragThreshold = QGuiApplication::styleHints()->mouseDoubleClickDistance();
  si.WheelScrollLines = QApplication::wheelScrollLines();
  si.RemoteSession = false;
  QPalette pal = QApplication::palette();
  // Stores one palette color under a COLOR_ index. Gray text is the only entry taken from the
  // disabled group.
  auto set = [&](int idx, QPalette::ColorGroup g, QPalette::ColorRole r) {
    si.SysColors[static_cast<size_t>(idx)] = FromQColor(pal.color(g, r));
  };
  set(COLOR_SCROLLBAR, QPalette::Active, QPalette::Mid);
  set(COLOR_MENU, QPalette::Active, QPalette::Window);
  set(COLOR_MENUBAR, QPalette::Active, QPalette::Window);
  set(COLOR_WINDOW, QPalette::Active, QPalette::Base);
  set(COLOR_MENUTEXT, QPalette::Active, QPalette::WindowText);
  set(COLOR_WINDOWTEXT, QPalette::Active, QPalette::Text);
  set(COLOR_CAPTIONTEXT, QPalette::Active, QPalette::WindowText);
  set(COLOR_APPWORKSPACE, QPalette::Active, QPalette::Dark);
  set(COLOR_HIGHLIGHT, QPalette::Active, QPalette::Highlight);
  set(COLOR_HIGHLIGHTTEXT, QPalette::Active, QPalette::HighlightedText);
  set(COLOR_MENUHILIGHT, QPalette::Active, QPalette::Highlight);
  set(COLOR_BTNFACE, QPalette::Active, QPalette::Button);
  set(COLOR_BTNSHADOW, QPalette::Active, QPalette::Dark);
  set(COLOR_GRAYTEXT, QPalette::Disabled, QPalette::Text);
  set(COLOR_BTNTEXT, QPalette::Active, QPalette::ButtonText);
  set(COLOR_BTNHIGHLIGHT, QPalette::Active, QPalette::Light);
  set(COLOR_3DDKSHADOW, QPalette::Active, QPalette::Shadow);
  set(COLOR_3DLIGHT, QPalette::Active, QPalette::Midlight);
  set(COLOR_INFOTEXT, QPalette::Active, QPalette::ToolTipText);
  set(COLOR_INFOBK, QPalette::Active, QPalette::ToolTipBase);
  set(COLOR_HOTLIGHT, QPalette::Active, QPalette::Link);
}

std::string MenuText(const TMenuItem* item) {
  std::string t = item->Caption();
  std::string sc = ShortCutToText(item->ShortCut());
  // Qt shows the text after a tab in the shortcut column. No shortcut is set on the action itself,
  // so Qt does not react to the key, which the form matches.
  if (!sc.empty()) t += "\t" + sc;
  return t;
}

void ApplyAction(QAction* a, const TMenuItem* item) {
  a->setText(Q(MenuText(item)));
  a->setEnabled(item->Enabled());
  a->setVisible(item->Visible());
  // An item is checkable only while it is checked, so a click on an unchecked one cannot make Qt
  // put a mark there by itself; the mark follows Checked. setCheckable has to come before
  // setChecked.
  a->setCheckable(item->Checked());
  a->setChecked(item->Checked());
  a->setToolTip(Q(item->Hint()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Translations

Word QtKeyToVirtualKey(int k, bool keypad) {
  // Keypad keys come first, because Qt uses the same code for both places: Key_5 gives VK_NUMPAD0
  // + 5 on the keypad and '5' elsewhere. With NumLock off the keypad sends codes such as Key_Home,
  // which match nothing here and fall through to the general table.
  if (keypad) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<Word>(VK_NUMPAD0 + (k - Qt::Key_0));
    switch (k) {
      case Qt::Key_Plus: return VK_ADD;
      case Qt::Key_Minus: return VK_SUBTRACT;
      case Qt::Key_Asterisk: return VK_MULTIPLY;
      case Qt::Key_Slash: return VK_DIVIDE;
      case Qt::Key_Period:
      case Qt::Key_Comma: return VK_DECIMAL;
      case Qt::Key_Enter: return VK_RETURN;
      default: break;
    }
  }
  // Letters give the upper-case code whether or not Shift is held; the case reaches the layer
  // through the shift state and the character event.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<Word>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<Word>('0' + (k - Qt::Key_0));
  // Relies on both sets of codes being consecutive: F5 becomes VK_F1 + 4.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<Word>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    // Shift+Tab arrives from Qt as Key_Backtab. Both give VK_TAB, and the direction is left to
    // ssShift.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    // Symbol keys by their unshifted meaning (US layout), shifted forms mapped back.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    // Shift+1 arrives as Key_Exclam on a US layout and has to give the same key code as 1 alone;
    // the rest of the row follows the same pattern.
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    // Reached only for the asterisk above the digit 8, as the keypad's has returned VK_MULTIPLY
    // already.
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    // Zero means no matching key. KeyEvent then sends no key-down or key-up, but still passes on
    // the character.
    default: return 0;
  }
}

TShiftState QtModifiersToShiftState(int modifiers) {
  // Only Shift, Ctrl and Alt are carried over; Meta, the keypad flag and held mouse buttons are
  // left out.
  TShiftState s;
  if (modifiers & Qt::ShiftModifier) s.Include(ssShift);
  if (modifiers & Qt::ControlModifier) s.Include(ssCtrl);
  if (modifiers & Qt::AltModifier) s.Include(ssAlt);
  return s;
}

QFont ToQFont(const TFont& font) {
  QFont f(Q(font.Name()));
  // A negative height is taken as the pixel size itself, a positive one is cut to four fifths: -16
  // and 20 both give 16 pixels. Height 0 leaves Qt's default size. The clamp matters for small
  // values, since 1 * 4 / 5 is 0 and Qt rejects a pixel size of 0.
  if (font.Height() < 0) {
    f.setPixelSize(std::clamp(-font.Height(), 1, 2000));
  } else if (font.Height() > 0) {
    f.setPixelSize(std::clamp(font.Height() * 4 / 5, 1, 2000));
  }
  f.setBold(font.Style().Contains(fsBold));
  f.setItalic(font.Style().Contains(fsItalic));
  f.setUnderline(font.Style().Contains(fsUnderline));
  f.setStrikeOut(font.Style().Contains(fsStrikeOut));
  return f;
}

QCursor ToQCursor(TCursor c) {
  // Positive numbers are cursors registered with Screen(). One that is missing or has an empty
  // image becomes the arrow and never reaches the switch below.
  if (c > 0) {
    if (const TScreen::TCursorImage* img = Screen().CursorImage(c); img != nullptr && !img->Image.Empty()) {
      const TBitmap& b = img->Image;
      QImage q(b.Width(), b.Height(), QImage::Format_ARGB32);
      for (int y = 0; y < b.Height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(q.scanLine(y));
        const uint8_t* src = b.ScanLine(y);
        int bpp = b.BitsPerPixel();
        for (int x = 0; x < b.Width(); ++x) {
          // 32-bit rows hold blue, green, red, alpha, and the alpha is kept for the cursor's
          // shape. Other depths go through Pixel and come out fully opaque.
          if (bpp == 32) {
            row[x] = qRgba(src[4 * x + 2], src[4 * x + 1], src[4 * x], src[4 * x + 3]);
          } else {
            TColor p = b.Pixel(x, y);
            row[x] = qRgb(GetRValue(p), GetGValue(p), GetBValue(p));
          }
        }
      }
      return QCursor(QPixmap::fromImage(q), img->HotX, img->HotY);
    }
    return QCursor(Qt::ArrowCursor);
  }
  switch (c) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass:
    case crSQLWait: return QCursor(Qt::WaitCursor);
    case crDrag:
    case crMultiDrag: return QCursor(Qt::DragMoveCursor);
    case crNoDrop:
    case crNo: return QCursor(Qt::ForbiddenCursor);
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    // Also the result for crDefault, though ApplyAll and ScreenCursorChanged handle that value
    // before they get here.
    default: return QCursor(Qt::ArrowCursor);
  }
}

// ---------------------------------------------------------------------------------------------
// Installation

TQtBackend& InstallQtBackend(int& argc, char** argv) {
  // A host that already runs a QApplication keeps it, as there can be only one. When the caller's
  // argc and argv are used, they must stay valid as long as the application does.
  if (QApplication::instance() == nullptr) {
    if (argc <= 0 || argv == nullptr) {
      gOwnApp = new QApplication(gArgc, gArgv);
    } else {
      gOwnApp = new QApplication(argc, argv);
    }
  }
  TApplication& app = Application();
  // The old forms go while the previous backend can still destroy their windows. FillSystemInfo
  // needs the QApplication from above, and the new backend is handed over last, with metrics and
  // text renderer already in place.
  app.DestroyForms();
  app.ResetState();
  FillSystemInfo();
  SetTextRenderer(std::make_shared<TQtTextRenderer>());
  auto backend = std::make_unique<TQtBackend>();
  // Taken before the move, which leaves `backend` empty. The application owns the object, so the
  // caller must not delete it or use the reference after ShutdownQtBackend.
  TQtBackend& ref = *backend;
  app.SetBackend(std::move(backend));
  return ref;
}

void ShutdownQtBackend() {
  TApplication& app = Application();
  // Forms first, while a backend is there to destroy their windows, then the backend itself.
  app.DestroyForms();
  app.SetBackend(nullptr);
  SetTextRenderer(nullptr);
  if (gOwnApp != nullptr) {
    // DestroyWindow only schedules its widgets for deletion. The queue is emptied here because no
    // widget may outlive the QApplication.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete gOwnApp;
    gOwnApp = nullptr;
  }
}

TQtBackend::TQtBackend() {
  gBackend = this;
  dispatcher_ = new TDispatcher(this);
  filter_ = new TKeyFilter(this);
  // Needs a running application: qApp is used without a check, so build a backend only after the
  // QApplication exists.
  qApp->installEventFilter(filter_);
}

TQtBackend::~TQtBackend() {
  // The filter is taken off before it is deleted. qApp is null if the host has already destroyed
  // its application.
  if (qApp != nullptr && filter_ != nullptr) qApp->removeEventFilter(filter_);
  delete filter_;
  delete dispatcher_;
  for (auto& [t, q] : timers_) delete q;
  timers_.clear();
  // Widgets may live on until the event loop deletes them, so their links to the controls are cut
  // now.
  for (auto& [c, p] : peers_) {
    if (auto* cw = dynamic_cast<TCustomWidget*>(p->client)) cw->Detach();
    if (auto* fw = dynamic_cast<TFormWindow*>(p->widget)) fw->Detach();
  }
  // Windows still alive belong to controls that outlive the backend: hide them.
  for (auto& [c, p] : peers_)
    if (p->widget != nullptr && p->widget->parentWidget() == nullptr) p->widget->deleteLater();
  // Takes the one entry this backend may have put on Qt's cursor stack away again, so that a wait
  // cursor does not stay behind.
  if (overrideCursor_) QApplication::restoreOverrideCursor();
  if (gBackend == this) gBackend = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lookups

TQtBackend::TPeer* TQtBackend::PeerOf(const TControl* c) {
  // Null means that the control has no window, either not yet or no longer. Handlers use this
  // lookup as their test for "still alive"; it compares the address only and never touches the
  // control.
  auto it = peers_.find(c);
  return it == peers_.end() ? nullptr : it->second.get();
}

QWidget* TQtBackend::WidgetOf(const TControl* c) const {
  auto it = peers_.find(c);
  return it == peers_.end() ? nullptr : it->second->widget;
}

QWidget* TQtBackend::ClientWidgetOf(const TControl* c) const {
  auto it = peers_.find(c);
  return it == peers_.end() ? nullptr : it->second->client;
}

QMenuBar* TQtBackend::MenuBarOf(const TForm* form) const {
  auto it = peers_.find(form);
  if (it == peers_.end()) return nullptr;
  auto* w = dynamic_cast<TFormWindow*>(it->second->widget);
  // MenuBar creates the bar on demand, so asking for it gives a form without a menu a hidden one.
  return w != nullptr ? w->MenuBar() : nullptr;
}

QAction* TQtBackend::ActionOf(const TMenuItem* item) const {
  auto it = actions_.find(item);
  return it == actions_.end() ? nullptr : it->second;
}

QTimer* TQtBackend::TimerOf(const TTimer* t) const {
  auto it = timers_.find(t);
  return it == timers_.end() ? nullptr : it->second;
}

TControl* TQtBackend::ControlOf(const QObject* w) const {
  // Climbs from the object to the nearest registered ancestor, so an inner part of a Qt widget
  // leads to the control that contains it. It also crosses window borders, which is why KeyEvent
  // does its own walk.
  while (w != nullptr) {
    auto it = widgets_.find(w);
    if (it != widgets_.end()) return it->second;
    w = w->parent();
  }
  return nullptr;
}

QWidget* TQtBackend::ParentWidgetFor(TControl* c) {
  if (c->Parent() == nullptr) return nullptr;
  TPeer* p = PeerOf(c->Parent());
  // Children are placed in the parent's client widget. A null result, also when the parent has no
  // window yet, means the new widget starts without a parent.
  return p != nullptr ? p->client : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Windows

void TQtBackend::CreateWindow(TControl* c) {
  // A second call for the same control is ignored, so that an existing widget and its entry are
  // not replaced.
  if (peers_.count(c) != 0) return;
  auto peer = std::make_unique<TPeer>();
  TPeer& p = *peer;
  p.control = c;
  // Stays set until the first ApplyAll is done, so the setup does not come back as if the user had
  // moved or scrolled something.
  p.syncing = true;
  QWidget* parent = ParentWidgetFor(c);
  switch (c->WindowKind()) {
    case wkForm: {
      auto* f = static_cast<TForm*>(c);
      auto* win = new TFormWindow(this, f);
      auto* client = new TCustomWidget(this, c, win);
      win->SetClient(client);
      // The form's client widget refuses the focus, so the window takes it when no child has it;
      // keys for the form then arrive here.
      win->setFocusPolicy(Qt::StrongFocus);
      p.widget = win;
      p.client = client;
      break;
    }
    case wkScrollBar: {
      auto* sb = static_cast<TScrollBar*>(c);
      auto* q = new QScrollBar(parent);
      q->setFocusPolicy(Qt::NoFocus);  // clicking a bar leaves the keyboard with the view
      p.widget = p.client = q;
      // Qt sends this after moving the slider position but before changing the value, so the layer
      // gets the proposed position and can change it. If a step from 10 to 11 is refused,
      // Position() is still 10 and the bar is set back to that.
      QObject::connect(q, &QAbstractSlider::actionTriggered, q, [this, q, sb](int action) {
        Safe([&] {
          if (PeerOf(sb) == nullptr) return;
          TPeer* pp = PeerOf(sb);
          if (pp->syncing) return;
          TScrollCode code;
          switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = scLineDown; break;
            case QAbstractSlider::SliderSingleStepSub: code = scLineUp; break;
            case QAbstractSlider::SliderPageStepAdd: code = scPageDown; break;
            case QAbstractSlider::SliderPageStepSub: code = scPageUp; break;
            case QAbstractSlider::SliderToMinimum: code = scTop; break;
            case QAbstractSlider::SliderToMaximum: code = scBottom; break;
            case QAbstractSlider::SliderMove: code = scTrack; break;
            default: return;
          }
          Application().DispatchScrollBar(sb, code, q->sliderPosition());
          // The handler may have destroyed the control, hence the new lookup. While the thumb is
          // dragged it is left alone, as setting it would pull it away from the mouse.
          if (PeerOf(sb) != nullptr && code != scTrack) q->setSliderPosition(sb->Position());
        });
      });
      QObject::connect(q, &QAbstractSlider::sliderReleased, q, [this, q, sb] {
        Safe([&] {
          if (PeerOf(sb) == nullptr) return;
          // Releasing the thumb sends the final position and then the end of the scroll, with a
          // check in between. The bar is then set to whatever position the layer settled on.
          Application().DispatchScrollBar(sb, scPosition, q->sliderPosition());
          if (PeerOf(sb) == nullptr) return;
          Application().DispatchScrollBar(sb, scEndScroll, sb->Position());
          if (PeerOf(sb) != nullptr) {
            TPeer* pp = PeerOf(sb);
            pp->syncing = true;
            q->setValue(sb->Position());
            pp->syncing = false;
          }
        });
      });
      break;
    }
    case wkButton: {
      auto* q = new QPushButton(parent);
      p.widget = p.client = q;
      QObject::connect(q, &QPushButton::clicked, q, [this, c] {
        Safe([&] {
          // A click may still arrive after DestroyWindow has removed the peer, and the control
          // must not be touched then.
          if (PeerOf(c) != nullptr) Application().DispatchControlClick(c);
        });
      });
      break;
    }
    case wkSpeedButton: {
      auto* q = new QToolButton(parent);
      q->setFocusPolicy(Qt::NoFocus);
      p.widget = p.client = q;
      QObject::connect(q, &QToolButton::clicked, q, [this, c] {
        Safe([&] {
          if (PeerOf(c) == nullptr) return;
          Application().DispatchControlClick(c);
          // Qt has already switched its own checked state on the click. Writing the state back
          // makes the button follow the control's Down, whatever the click handler decided. The
          // peer is looked up again because the handler may have destroyed it.
          if (TPeer* pp = PeerOf(c)) ApplyAll(*pp, {chState});
        });
      });
      break;
    }
    case wkCheckBox: {
      auto* q = new QCheckBox(parent);
      p.widget = p.client = q;
      // `clicked` comes from the user only, not from setCheckState, so writing the state back
      // below cannot start another round.
      QObject::connect(q, &QCheckBox::clicked, q, [this, c] {
        Safe([&] {
          if (PeerOf(c) == nullptr) return;
          Application().DispatchControlClick(c);
          if (TPeer* pp = PeerOf(c)) ApplyAll(*pp, {chState});
        });
      });
      break;
    }
    case wkComboBox: {
      auto* q = new QComboBox(parent);
      p.widget = p.client = q;
      // `activated` reports a choice by the user; setCurrentIndex in ApplyAll does not raise it,
      // so there is no loop.
      QObject::connect(q, QOverload<int>::of(&QComboBox::activated), q, [this, c](int index) {
        Safe([&] {
          if (PeerOf(c) == nullptr) return;
          Application().DispatchComboSelect(static_cast<TComboBox*>(c), index);
          if (TPeer* pp = PeerOf(c)) ApplyAll(*pp, {chState});
        });
      });
      break;
    }
    case wkProgressBar: {
      auto* q = new QProgressBar(parent);
      q->setTextVisible(false);
      p.widget = p.client = q;
      break;
    }
    case wkDialogArea:
    case wkCustom:
    default: {
      auto* w = new TCustomWidget(this, c, parent);
      p.widget = p.client = w;
      break;
    }
  }
  // Both the window and its client area are registered, so an event on either leads to the
  // control. For kinds other than forms they are the same widget.
  widgets_[p.widget] = c;
  if (p.client != p.widget) widgets_[p.client] = c;
  // Moving the pointer leaves the peer where it is on the heap, so `p` stays valid below.
  peers_[c] = std::move(peer);
  ApplyAll(p, {chBounds, chVisible, chEnabled, chCaption, chColor, chFont, chState, chCursor, chWindowScrollBars,
               chHint});
  p.syncing = false;
  // Comes after the peer is registered, because BuildMenu looks it up; it also sizes the window
  // again with the menu's height.
  if (c->WindowKind() == wkForm) BuildMenu(static_cast<TForm*>(c));
}

void TQtBackend::DestroyWindow(TControl* c) {
  auto it = peers_.find(c);
  if (it == peers_.end()) return;
  // The entry leaves the map before anything else happens, so handlers that run during the
  // teardown get null from PeerOf and stop. The peer itself lives until the end of this method.
  std::unique_ptr<TPeer> p = std::move(it->second);
  peers_.erase(it);
  if (auto* f = dynamic_cast<TForm*>(c)) ClearMenuActions(f);
  for (auto wi = widgets_.begin(); wi != widgets_.end();) {
    if (wi->second == c) {
      wi = widgets_.erase(wi);
    } else {
      ++wi;
    }
  }
  if (auto* cw = dynamic_cast<TCustomWidget*>(p->client)) cw->Detach();
  if (auto* fw = dynamic_cast<TFormWindow*>(p->widget)) fw->Detach();
  QObject::disconnect(p->widget, nullptr, nullptr, nullptr);
  p->widget->hide();
  // Cut loose from the parent so that the parent's deletion cannot take it along. The deletion is
  // deferred because this call may come from one of the widget's own signals, which must be able
  // to return.
  p->widget->setParent(nullptr);
  p->widget->deleteLater();
}

void TQtBackend::ControlChanged(TControl* c, TZVChanges what) {
  TPeer* p = PeerOf(c);
  // Changes made while there is no window are dropped without harm, since CreateWindow applies the
  // state as it is then.
  if (p == nullptr) return;
  ApplyAll(*p, what);
}

void TQtBackend::ApplyGeometry(TPeer& p) {
  TControl* c = p.control;
  if (c->WindowKind() == wkForm) {
    auto* win = static_cast<TFormWindow*>(p.widget);
    if (win->FullScreenLayout()) {  // the screen decides the size
      win->LayoutChildren();
      return;
    }
    QSize want(c->ClientWidth(), c->ClientHeight());
    // The layer asks for a client size, so the menu's height is added: 640 by 480 with a menu of
    // 22 gives a window of 640 by 502. Size and position are compared first to avoid needless
    // requests to the window system.
    QSize outer(want.width(), want.height() + win->MenuHeight(want.width()));
    if (win->size() != outer) win->resize(outer);
    win->LayoutChildren();
    if (win->pos() != QPoint(c->Left(), c->Top())) win->move(c->Left(), c->Top());
    return;
  }
  if (c->WindowKind() == wkDialogArea) {
    // Only the size is set, because the file dialog's grid layout decides where the area goes.
    p.widget->setFixedSize(c->Width(), c->Height());
    return;
  }
  // A child's position counts from the parent's client area, but Qt counts from the edge of the
  // parent's widget. With a border of 1, Left 10 becomes 11. The client widget of a top-level
  // parent starts at 0,0 and needs no shift.
  TPoint off{0, 0};
  if (c->Parent() != nullptr && !c->Parent()->IsTopLevel()) off = c->Parent()->ClientOffset();
  p.widget->setGeometry(c->Left() + off.X, c->Top() + off.Y, c->Width(), c->Height());
  LayoutWindowScrollBars(p);
}

void TQtBackend::LayoutWindowScrollBars(TPeer& p) {
  auto* w = dynamic_cast<TWinControl*>(p.control);
  // Forms, whose client is a separate widget, and native widgets stop here; only widgets painted
  // by the layer carry these bars.
  if (w == nullptr || p.client != p.widget || dynamic_cast<TCustomWidget*>(p.widget) == nullptr) return;
  const TZVWindowScrollBar& hs = w->WindowScrollBar(sbHorizontal);
  const TZVWindowScrollBar& vs = w->WindowScrollBar(sbVertical);
  TPoint off = w->ClientOffset();
  TRect cr = w->ClientRect();
  auto make = [&](QScrollBar*& bar, Qt::Orientation o, TScrollBarKind kind) {
    // A bar is created when first needed and then only hidden and shown, so its connections are
    // made once.
    if (bar != nullptr) return;
    bar = new QScrollBar(o, p.widget);
    bar->setFocusPolicy(Qt::NoFocus);
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this, w, bar, kind](int action) {
      Safe([&] {
        TPeer* pp = PeerOf(w);
        if (pp == nullptr || pp->syncing) return;
        Word code;
        switch (action) {
          case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
          case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
          case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
          case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
          case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
          case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
          case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
          default: return;
        }
        Application().DispatchWindowScroll(w, kind, code, bar->sliderPosition());
        // The bar goes to the position the layer kept, which may differ from the proposed one.
        // Thumb tracking is left out so the thumb stays under the mouse.
        if (PeerOf(w) != nullptr && code != SB_THUMBTRACK) bar->setSliderPosition(w->WindowScrollBar(kind).Position);
      });
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [this, w, bar, kind] {
      Safe([&] {
        if (PeerOf(w) == nullptr) return;
        Application().DispatchWindowScroll(w, kind, SB_THUMBPOSITION, bar->sliderPosition());
        if (PeerOf(w) == nullptr) return;
        // The end of the scroll is sent after the final position, and only if the control survived
        // that first call.
        Application().DispatchWindowScroll(w, kind, SB_ENDSCROLL, 0);
        if (TPeer* pp = PeerOf(w)) {
          pp->syncing = true;
          bar->setValue(w->WindowScrollBar(kind).Position);
          pp->syncing = false;
        }
      });
    });
  };
  auto apply = [&](QScrollBar* bar, const TZVWindowScrollBar& s) {
    bool old = p.syncing;
    p.syncing = true;
    // Max includes the last page, while Qt wants the largest position. Min 0, Max 99 and Page 10
    // give 99 - 9 = 90. Page 0 gives Max itself, and the result never drops below Min.
    int max = std::max(s.Min, s.Max - std::max(s.Page - 1, 0));
    bar->setRange(s.Min, max);
    bar->setPageStep(std::max(1, s.Page));
    bar->setValue(s.Position);
    bar->setEnabled(s.Enabled && s.Max > s.Min);
    p.syncing = old;
  };
  if (hs.Visible) {
    make(p.hbar, Qt::Horizontal, sbHorizontal);
    // The bars lie outside the client rectangle, along its bottom and right edges. Where they
    // would meet, a corner stays free, which Paint fills.
    p.hbar->setGeometry(off.X, off.Y + cr.Bottom, cr.Right, SystemInfo().HScrollBarHeight);
    apply(p.hbar, hs);
    p.hbar->show();
  } else if (p.hbar != nullptr) {
    p.hbar->hide();
  }
  if (vs.Visible) {
    make(p.vbar, Qt::Vertical, sbVertical);
    p.vbar->setGeometry(off.X + cr.Right, off.Y, SystemInfo().VScrollBarWidth, cr.Bottom);
    apply(p.vbar, vs);
    p.vbar->show();
  } else if (p.vbar != nullptr) {
    p.vbar->hide();
  }
}

void TQtBackend::ApplyAll(TPeer& p, TZVChanges what) {
  TControl* c = p.control;
  bool old = p.syncing;
  p.syncing = true;
  // Puts the old value back on every way out, also when something below throws. The old value
  // rather than false is restored, because CreateWindow calls this with the flag already set.
  struct TRestore {
    bool& f;
    bool v;
    ~TRestore() { f = v; }
  } restore{p.syncing, old};
  QWidget* w = p.widget;
  if (what.Contains(chBounds)) ApplyGeometry(p);
  // raise() puts a widget on top of its siblings, so going through them in order leaves the last
  // one uppermost.
  if (what.Contains(chZOrder) && c->Parent() != nullptr) {
    // Restack the siblings in the layer's order.
    for (Integer i = 0; i < c->Parent()->ControlCount(); ++i)
      if (QWidget* sw = WidgetOf(c->Parent()->Controls(i))) sw->raise();
  }
  if (what.Contains(chWindowScrollBars)) LayoutWindowScrollBars(p);
  if (what.Contains(chEnabled)) w->setEnabled(c->Enabled());
  if (what.Contains(chCursor)) {
    if (c->Cursor() == crDefault) {
      p.client->unsetCursor();
    } else {
      // Set on the client area only, so a form's cursor does not spread to its menu bar. For
      // crDefault, unsetCursor lets the parent's cursor show.
      p.client->setCursor(ToQCursor(c->Cursor()));
    }
  }
  if (what.Contains(chHint)) w->setToolTip(c->ShowHint() ? Q(c->Hint()) : QString());
  // Custom controls and forms are left out because the layer paints their text itself.
  if (what.Contains(chFont) && c->WindowKind() != wkCustom && c->WindowKind() != wkForm) w->setFont(ToQFont(c->Font()));
  if (what.Contains(chCaption)) {
    switch (c->WindowKind()) {
      case wkForm: w->setWindowTitle(Q(c->Caption())); break;
      case wkButton:
      case wkCheckBox: static_cast<QAbstractButton*>(w)->setText(Q(c->Caption())); break;
      case wkSpeedButton:
        // A button with a glyph gets no text at all.
        if (static_cast<TSpeedButton*>(c)->Glyph().Empty()) static_cast<QToolButton*>(w)->setText(Q(c->Caption()));
        break;
      default: break;
    }
  }
  if (what.Contains(chState)) {
    switch (c->WindowKind()) {
      case wkScrollBar: {
        auto* sb = static_cast<TScrollBar*>(c);
        auto* q = static_cast<QScrollBar*>(w);
        q->setOrientation(sb->Kind() == sbHorizontal ? Qt::Horizontal : Qt::Vertical);
        // The range goes in before the value, because QScrollBar clamps a value to the range it
        // has at that moment.
        q->setRange(sb->Min(), sb->UserMax());
        q->setSingleStep(std::max(1, sb->SmallChange()));
        q->setPageStep(std::max(1, sb->PageSize()));
        q->setValue(sb->Position());
        break;
      }
      case wkSpeedButton: {
        auto* sb = static_cast<TSpeedButton*>(c);
        auto* q = static_cast<QToolButton*>(w);
        q->setAutoRaise(sb->Flat());
        // Must come before setChecked, which has no effect on a button that is not checkable.
        // Group 0 is an ordinary push button.
        q->setCheckable(sb->GroupIndex() != 0);
        q->setChecked(sb->Down());
        if (!sb->Glyph().Empty()) {
          const TBitmap& g = sb->Glyph();
          QImage img(g.Width(), g.Height(), QImage::Format_RGB32);
          for (int y = 0; y < g.Height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < g.Width(); ++x) {
              TColor px = g.Pixel(x, y);
              row[x] = qRgb(GetRValue(px), GetGValue(px), GetBValue(px));
            }
          }
          q->setIcon(QIcon(QPixmap::fromImage(img)));
          q->setIconSize(QSize(g.Width(), g.Height()));
        }
        break;
      }
      case wkCheckBox: {
        auto* cb = static_cast<TCheckBox*>(c);
        auto* q = static_cast<QCheckBox*>(w);
        // The third state is also allowed while the control is grayed, even if the user may not
        // choose it.
        q->setTristate(cb->AllowGrayed() || cb->State() == cbGrayed);
        q->setCheckState(cb->State() == cbChecked ? Qt::Checked : cb->State() == cbGrayed ? Qt::PartiallyChecked
                                                                                           : Qt::Unchecked);
        break;
      }
      case wkComboBox: {
        auto* cb = static_cast<TComboBox*>(c);
        auto* q = static_cast<QComboBox*>(w);
        QStringList items;
        for (const std::string& s : cb->Items()) items << Q(s);
        QStringList current;
        for (int i = 0; i < q->count(); ++i) current << q->itemText(i);
        // The list is refilled only if it differs, because clear() also drops the current
        // selection. The index is set after that, when the entries are there.
        if (current != items) {
          q->clear();
          q->addItems(items);
        }
        q->setMaxVisibleItems(std::max(1, cb->DropDownCount()));
        q->setCurrentIndex(cb->ItemIndex());
        break;
      }
      case wkForm: {
        auto* f = static_cast<TForm*>(c);
        auto* win = static_cast<TFormWindow*>(w);
        // chState is sent for other reasons too, so the window switches only when its layout
        // disagrees with the form.
        if (f->FullScreen() != win->FullScreenLayout()) {
          win->SetFullScreenLayout(f->FullScreen());
          if (f->FullScreen()) {
            win->showFullScreen();
            // Without a window manager that knows full screen the window keeps its size: then
            // the geometry does it.
            QTimer::singleShot(250, win, [win] {
              // Full screen may have ended within the 250 milliseconds. The window is the timer's
              // context object, so the call is dropped if the window is deleted first.
              if (!win->FullScreenLayout()) return;
              QScreen* screen = win->screen() != nullptr ? win->screen() : QGuiApplication::primaryScreen();
              if (screen != nullptr && win->geometry() != screen->geometry()) win->setGeometry(screen->geometry());
            });
          } else {
            win->showNormal();
            ApplyGeometry(p);
          }
          // The size now comes from the screen or the window system; this lets the layer learn of
          // it.
          ClientResized(p);
        }
        break;
      }
      case wkProgressBar: {
        auto* pb = static_cast<TProgressBar*>(c);
        auto* q = static_cast<QProgressBar*>(w);
        q->setRange(pb->Min(), pb->Max());
        q->setValue(pb->Position());
        break;
      }
      default: break;
    }
  }
  if (what.Contains(chFocus)) {
    auto* wc = dynamic_cast<TWinControl*>(c);
    // Asks for the focus only if the widget lacks it, and FocusIn reports only a control that is
    // not yet Focused. Together the two checks keep the sides from calling each other in a loop.
    if (wc != nullptr && wc->Focused() && !p.client->hasFocus()) p.client->setFocus(Qt::OtherFocusReason);
  }
  if (what.Contains(chVisible)) {
    bool show = c->Visible();
    // A dialog area follows Active instead of Visible.
    if (c->WindowKind() == wkDialogArea) show = static_cast<TZVDialogArea*>(c)->Active();
    if (c->WindowKind() == wkForm) {
      if (show) {
        ApplyGeometry(p);
        // Modality only takes effect when set before the window is shown.
        w->setWindowModality(static_cast<TForm*>(c)->Modal() ? Qt::ApplicationModal : Qt::NonModal);
        w->show();
        w->raise();
        w->activateWindow();
      } else {
        w->hide();
      }
    } else if (c->WindowKind() != wkDialogArea || w->parentWidget() != nullptr) {
      // A dialog area without a parent is skipped, as it would appear as a window of its own.
      // ExecuteOpenDialog shows it once it sits in the dialog.
      w->setVisible(show);
    }
  }
  if (what.Contains(chColor) || what.Contains(chCaption) || what.Contains(chFont)) p.client->update();
}

void TQtBackend::ClientResized(TPeer& p) {
  auto* f = dynamic_cast<TForm*>(p.control);
  // Several resizes within one event lead to a single check: while the form is in the set, further
  // calls return here.
  if (f == nullptr || resizePending_.count(f) != 0) return;
  // Checked once the current event is done, against the size the widget has then: sizes the
  // window system chose (also while the backend itself resized the window) reach the layer.
  resizePending_.insert(f);
  QTimer::singleShot(0, p.client, [this, f] {
    // Removed before the dispatch, so a resize caused by the form's own handler schedules a new
    // check.
    resizePending_.erase(f);
    Safe([&] {
      TPeer* q = PeerOf(f);
      if (q == nullptr) return;
      QSize s = q->client->size();
      // Equal sizes end the exchange between the two sides. If the layer asked for 640 by 480 and
      // the window system gave 800 by 600, the sizes differ and the form is told the real one.
      if (s.width() == f->ClientWidth() && s.height() == f->ClientHeight()) return;
      Application().DispatchFormResize(f, s.width(), s.height());
    });
  });
}

void TQtBackend::Invalidate(TControl* c, const TRect* rect) {
  TPeer* p = PeerOf(c);
  if (p == nullptr) return;
  // Native widgets draw themselves and do not know the layer's coordinates, so they are updated as
  // a whole.
  if (rect == nullptr || dynamic_cast<TCustomWidget*>(p->client) == nullptr) {
    p->client->update();
    return;
  }
  // The rectangle counts from the client area; for a bordered control the offset turns it into
  // widget coordinates.
  TPoint off = c->WindowKind() == wkForm ? TPoint{0, 0} : c->ClientOffset();
  p->client->update(QRect(rect->Left + off.X, rect->Top + off.Y, rect->Width(), rect->Height()));
}

void TQtBackend::UpdateWindow(TControl* c) {
  TPeer* p = PeerOf(c);
  if (p == nullptr || !p->client->isVisible()) return;
  // repaint() draws at once, unlike the update() in Invalidate, which waits for the event loop and
  // joins several requests.
  p->client->repaint();
}

void TQtBackend::Paint(TPeer& p, const QRect& rect) {
  TControl* c = p.control;
  TPoint off = c->WindowKind() == wkForm || c->WindowKind() == wkDialogArea ? TPoint{0, 0} : c->ClientOffset();
  TRect cr = c->ClientRect();
  QPainter painter(p.client);
  // The frame: a one-pixel border, and the corner between two own scroll bars.
  if (auto* w = dynamic_cast<TWinControl*>(c)) {
    // A form gets its frame from the window system. The size is reduced by 1 because drawRect's
    // outline covers one pixel more than the width it is given.
    if (w->BorderStyle() == bsSingle && c->WindowKind() != wkForm) {
      painter.setPen(ToQColor(clBtnShadow));
      painter.drawRect(0, 0, c->Width() - 1, c->Height() - 1);
    }
    if (w->WindowScrollBar(sbHorizontal).Visible && w->WindowScrollBar(sbVertical).Visible)
      painter.fillRect(off.X + cr.Right, off.Y + cr.Bottom, SystemInfo().VScrollBarWidth, SystemInfo().HScrollBarHeight,
                       ToQColor(clBtnFace));
  }
  QRect client(off.X, off.Y, cr.Width(), cr.Height());
  QRect r = rect.intersected(client);
  if (r.isEmpty()) return;
  // The buffer is kept with the peer between paints and set up again only when the client size or
  // pixel format no longer fits.
  if (p.buffer.Width() != cr.Width() || p.buffer.Height() != cr.Height() || p.buffer.PixelFormat() != pf32bit) {
    p.buffer.SetPixelFormat(pf32bit);
    p.buffer.SetSize(cr.Width(), cr.Height());
  }
  if (p.buffer.Empty()) return;
  // QRect's right() and bottom() name the last pixel, while the clip ends one past it. A rectangle
  // at x 10 with width 5 has right() 14 and gives a clip from 10 to 15. The offset is removed
  // because the buffer starts at the client area's corner.
  TRect clip = Rect(r.left() - off.X, r.top() - off.Y, r.right() + 1 - off.X, r.bottom() + 1 - off.Y);
  Application().DispatchPaint(c, p.buffer, {0, 0}, clip);
  QImage img(clip.Width(), clip.Height(), QImage::Format_RGB32);
  for (int y = 0; y < clip.Height(); ++y) {
    // Only the clip is copied, at 4 bytes per pixel, starting at its left edge in each row.
    const uint8_t* src = p.buffer.ScanLine(clip.Top + y) + static_cast<size_t>(clip.Left) * 4;
    uint8_t* dst = img.scanLine(y);
    std::memcpy(dst, src, static_cast<size_t>(clip.Width()) * 4);
    // The fourth byte may hold anything after the layer has painted, while RGB32 images are
    // expected to have 0xFF there.
    for (int x = 0; x < clip.Width(); ++x) dst[4 * x + 3] = 0xFF;
  }
  painter.drawImage(QPoint(r.left(), r.top()), img);
}

// ---------------------------------------------------------------------------------------------
// Input

void TQtBackend::DropEvent(QWidget* w, QDropEvent* e) {
  TControl* c = ControlOf(w);
  if (c == nullptr || e->mimeData() == nullptr) return;
  // The drop is reported to the top-level window, so the point is converted to that window's
  // client coordinates below.
  TWinControl* top = c->TopLevel();
  TPeer* tp = top != nullptr ? PeerOf(top) : nullptr;
  if (tp == nullptr) return;
  std::vector<std::string> files;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile()) files.push_back(S(u.toLocalFile()));
  // Web links and other URLs that are not local files were skipped. With nothing left, the drop
  // stays unaccepted.
  if (files.empty()) return;
  QPoint local = e->position().toPoint();
  QPoint p = w == tp->client ? local : w->mapTo(tp->client, local);
  if (Application().DispatchDropFiles(top, p.x(), p.y(), files)) e->acceptProposedAction();
}

void TQtBackend::MouseEvent(QWidget* w, QEvent* e) {
  TControl* c = ControlOf(w);
  if (c == nullptr) return;
  TWinControl* top = c->TopLevel();
  if (top == nullptr) return;
  TPeer* tp = PeerOf(top);
  if (tp == nullptr) return;
  // Handled before the casts below, because a Leave event carries neither buttons nor a position.
  if (e->type() == QEvent::Leave) {
    Application().DispatchMouseLeaveWindow(top);
    return;
  }
  QWidget* topClient = tp->client;
  // The layer receives input for the whole window. A click at 5,5 in a widget that lies at 50,30
  // in the client area is sent as 55,35.
  auto toTop = [&](QPointF local) {
    QPoint p = w == topClient ? local.toPoint() : w->mapTo(topClient, local.toPoint());
    return p;
  };
  if (e->type() == QEvent::Wheel) {
    auto* we = static_cast<QWheelEvent*>(e);
    TShiftState shift = QtModifiersToShiftState(static_cast<int>(we->modifiers()));
    int delta = we->angleDelta().y();
    // Qt turns a vertical wheel into a horizontal one while Alt is held; undo that.
    if (delta == 0 && shift.Contains(ssAlt)) delta = we->angleDelta().x();
    if (delta == 0) return;  // horizontal wheels and empty deltas are dropped
    QPoint p = toTop(we->position());
    Application().DispatchMouseWheel(top, delta, shift, p.x(), p.y());
    return;
  }
  auto* me = static_cast<QMouseEvent*>(e);
  TShiftState shift = QtModifiersToShiftState(static_cast<int>(me->modifiers()));
  QPoint p = toTop(me->position());
  bool ok = false;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double click as this event in place of a normal press. It is
    // passed on as a mouse down, so every release has its press.
    case QEvent::MouseButtonDblClick: {
      TMouseButton b = ToButton(me->button(), ok);
      if (ok) Application().DispatchMouseDown(top, b, shift, p.x(), p.y());
      break;
    }
    case QEvent::MouseButtonRelease: {
      TMouseButton b = ToButton(me->button(), ok);
      if (ok) Application().DispatchMouseUp(top, b, shift, p.x(), p.y());
      break;
    }
    case QEvent::MouseMove: Application().DispatchMouseMove(top, shift, p.x(), p.y()); break;
    default: break;
  }
}

bool TQtBackend::KeyEvent(QObject* receiver, QKeyEvent* e) {
  // Handle each key event once: where Qt delivers it first.
  QWidget* focus = QApplication::focusWidget();
  auto* rw = qobject_cast<QWidget*>(receiver);
  if (rw == nullptr) return false;
  // The application filter meets the same key again for the window object and for each parent it
  // travels to. Only the focus widget counts, or the window itself if nothing has the focus;
  // without this test one key could be dispatched several times.
  if (focus != nullptr ? rw != focus : !rw->isWindow()) return false;
  // The control of the receiver, looked up without leaving its window: keys typed into a window
  // of Qt's own (the file dialog, whose parent is one of our forms) stay there.
  TControl* c = nullptr;
  for (const QObject* o = rw; o != nullptr; o = o->parent()) {
    if (auto it = widgets_.find(o); it != widgets_.end()) {
      c = it->second;
      break;
    }
    if (auto* w = qobject_cast<const QWidget*>(o); w != nullptr && w->isWindow()) break;
  }
  if (c == nullptr) return false;
  TWinControl* top = c->TopLevel();
  if (top == nullptr) return false;
  Word vk = QtKeyToVirtualKey(e->key(), (e->modifiers() & Qt::KeypadModifier) != 0);
  TShiftState shift = QtModifiersToShiftState(static_cast<int>(e->modifiers()));
  if (e->type() == QEvent::KeyRelease) {
    if (e->isAutoRepeat()) return true;  // auto-repeat sends release/press pairs; keep the presses
    // Keys without a code are left to Qt.
    if (vk == 0) return false;
    return Application().DispatchKeyUp(top, vk, shift);
  }
  bool consumed = false;
  // The key-down goes first and the character follows, even if the key-down was consumed; either
  // one is enough to stop Qt's own handling.
  if (vk != 0) consumed = Application().DispatchKeyDown(top, vk, shift, e->isAutoRepeat());
  QString text = e->text();
  if (!text.isEmpty() && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
    // Converted to UTF-32 first, so a character outside the basic plane counts as one and not as
    // half of a surrogate pair.
    char32_t ch = text.toUcs4().value(0, 0);
    // Of the control characters below 32, only backspace (8), tab (9), enter (13) and escape (27)
    // pass.
    if (ch >= 32 || ch == 8 || ch == 13 || ch == 27 || ch == 9) {
      // The key-down handler may have closed the form, so its peer is looked up again before the
      // character is sent.
      if (PeerOf(top) != nullptr && Application().DispatchChar(top, ch)) consumed = true;
    }
  }
  return consumed;
}

void TQtBackend::FocusIn(QObject* obj) {
  auto* w = qobject_cast<QWidget*>(obj);
  if (w == nullptr) return;
  // Only a registered widget itself counts here; unlike ControlOf, this does not climb to the
  // parents.
  auto it = widgets_.find(w);
  if (it == widgets_.end()) return;
  TControl* c = it->second;
  TZVWindowKind k = c->WindowKind();
  // These kinds are drawn and managed by the layer. Only native widgets take the focus on their
  // own, by mouse or Tab, and have to report it.
  if (k == wkCustom || k == wkForm || k == wkDialogArea) return;
  if (auto* wc = dynamic_cast<TWinControl*>(c); wc != nullptr && !wc->Focused()) Application().DispatchFocus(wc);
}

void TQtBackend::DeliverPosted() {
  // Cleared before the messages are processed. A message posted meanwhile then sends a new wake
  // event; if the flag were cleared afterwards, that wake-up could be lost.
  wakePending_.store(false);
  Application().ProcessPostedMessages();
  // Whatever is left waits for another event instead of being handled in a loop here, so that
  // input and paints get their turn.
  if (Application().HasPostedMessages()) WakeUp();
}

// ---------------------------------------------------------------------------------------------
// Menus

void TQtBackend::ClearMenuActions(TForm* f) {
  auto it = formItems_.find(f);
  if (it == formItems_.end()) return;
  // Items serve only as map keys and are not read, so this also works for items that no longer
  // exist. Nothing but the lookup entries is removed; the actions themselves are not deleted here.
  for (const TMenuItem* item : it->second) actions_.erase(item);
  formItems_.erase(it);
}

void TQtBackend::BuildMenu(TForm* f) {
  TPeer* p = PeerOf(f);
  if (p == nullptr) return;
  auto* win = static_cast<TFormWindow*>(p->widget);
  // Goes before the bar is cleared, so that ActionOf cannot return an action from the old menu.
  ClearMenuActions(f);
  QMenuBar* bar = win->MenuBar();
  bar->clear();
  TMainMenu* menu = f->Menu();
  if (menu == nullptr) {
    win->SetBarWanted(false);
    // The bar no longer counts, so the window shrinks by its height while the client area keeps
    // its size.
    ApplyGeometry(*p);
    return;
  }
  std::vector<const TMenuItem*>& items = formItems_[f];
  // One entry of a menu or of the menu bar: a submenu (filled in turn) or an action whose click
  // is dispatched to the toolkit.
  std::function<void(QMenu*, TMenuItem*)> fill;
  // `container` is the menu bar or a submenu. This calls `fill` for an item with children, and
  // `fill` calls it back for each child, so the two walk the whole tree.
  auto addEntry = [&](auto* container, TMenuItem* item) {
    QAction* a;
    if (item->Count() > 0) {
      QMenu* sub = container->addMenu(Q(item->Caption()));
      a = sub->menuAction();
      fill(sub, item);
    } else {
      a = container->addAction(Q(MenuText(item)));
      QObject::connect(a, &QAction::triggered, a, [this, item, f] {
        Safe([&] {
          // An item that has been dropped from the menu no longer has an action, and the click is
          // then ignored without touching the item.
          if (ActionOf(item) != nullptr && PeerOf(f) != nullptr) Application().DispatchMenuClick(item);
        });
      });
    }
    ApplyAction(a, item);
    actions_[item] = a;
    items.push_back(item);
  };
  fill = [&](QMenu* qm, TMenuItem* parent) {
    for (Integer i = 0; i < parent->Count(); ++i) {
      TMenuItem* item = parent->Items(i);
      // Separators are registered as well, so a later change of theirs finds its action.
      if (item->IsLine()) {
        QAction* sep = qm->addSeparator();
        sep->setVisible(item->Visible());
        actions_[item] = sep;
        items.push_back(item);
        continue;
      }
      addEntry(qm, item);
    }
  };
  TMenuItem* root = menu->Items();
  for (Integer i = 0; i < root->Count(); ++i) addEntry(bar, root->Items(i));
  win->SetBarWanted(true);
  // The window may change its size for the new bar. Syncing keeps a move that comes with it from
  // being reported as the user's.
  bool old = p->syncing;
  p->syncing = true;
  ApplyGeometry(*p);
  p->syncing = old;
}

// For changes in the menu's structure: each form that shows this menu and has a window gets it
// built anew.
void TQtBackend::MenuChanged(TMenu* menu) {
  for (TForm* f : Application().Forms())
    if (f->Menu() == menu && PeerOf(f) != nullptr) BuildMenu(f);
}

void TQtBackend::MenuItemChanged(TMenuItem* item) {
  QAction* a = ActionOf(item);
  if (a == nullptr) return;
  // An item with children has no click, shortcut or check mark here, so only its caption, enabled
  // state and visibility are updated. Items without an action, such as those of a popup, have
  // returned above.
  if (item->Count() > 0) {
    a->setText(Q(item->Caption()));
    a->setEnabled(item->Enabled());
    a->setVisible(item->Visible());
    return;
  }
  ApplyAction(a, item);
}

void TQtBackend::FormMenuChanged(TForm* form) { BuildMenu(form); }

void TQtBackend::PopupMenu(TPopupMenu* menu, TPoint screenPos) {
  QMenu qm;
  // Links each action to its item for this one call. Popup actions do not enter actions_, which
  // belongs to the main menus.
  std::vector<std::pair<QAction*, TMenuItem*>> map;
  std::function<void(QMenu*, TMenuItem*)> fill = [&](QMenu* m, TMenuItem* parent) {
    for (Integer i = 0; i < parent->Count(); ++i) {
      TMenuItem* item = parent->Items(i);
      // Hidden items are left out completely; the menu lives only as long as this call, so nothing
      // could show them later.
      if (!item->Visible()) continue;
      if (item->IsLine()) {
        m->addSeparator();
        continue;
      }
      if (item->Count() > 0) {
        QMenu* sub = m->addMenu(Q(item->Caption()));
        sub->setEnabled(item->Enabled());
        fill(sub, item);
        continue;
      }
      QAction* a = m->addAction(Q(MenuText(item)));
      ApplyAction(a, item);
      map.emplace_back(a, item);
    }
  };
  fill(&qm, menu->Items());
  // Blocks until the user chooses or dismisses the menu. Dismissing gives null, which matches no
  // entry, and nothing is dispatched. A choice in a submenu is returned here too.
  QAction* chosen = qm.exec(QPoint(screenPos.X, screenPos.Y));
  for (auto& [a, item] : map)
    if (a == chosen) Application().DispatchMenuClick(item);
}

// ---------------------------------------------------------------------------------------------
// Timers, loop, cursor, errors

void TQtBackend::TimerChanged(TTimer* timer) {
  // A first call inserts a null entry, and the reference lets the new timer be stored straight
  // into the map.
  QTimer*& q = timers_[timer];
  if (q == nullptr) {
    q = new QTimer();
    // Qt's default timers may be off by about five percent; this type aims at the millisecond.
    q->setTimerType(Qt::PreciseTimer);
    QObject::connect(q, &QTimer::timeout, q, [this, timer] {
      Safe([&] {
        if (TimerOf(timer) != nullptr) Application().DispatchTimer(timer);
      });
    });
  }
  if (timer->Active()) {
    // Calling start on a running timer begins a new period with the current interval.
    q->start(timer->Interval());
  } else {
    q->stop();
  }
}

void TQtBackend::TimerDestroyed(TTimer* timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  it->second->stop();
  // Deferred because a timer can be destroyed from its own handler. With the map entry gone, the
  // check in the timeout handler stops any later call.
  it->second->deleteLater();
  timers_.erase(it);
}

void TQtBackend::WakeUp() {
  // Many calls before the next delivery lead to one event: only the caller that finds the flag
  // false posts it. DeliverPosted opens the way again.
  if (wakePending_.exchange(true)) return;
  QCoreApplication::postEvent(dispatcher_, new QEvent(kWakeEvent));
}

uint64_t TQtBackend::NowMs() {
  // Starts with the first call, which returns about 0. The values are good for measuring
  // differences and are not a time of day.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<uint64_t>(clock.elapsed());
}

void TQtBackend::RunLoop() {
  ++loopDepth_;
  QApplication::exec();
  --loopDepth_;
}

void TQtBackend::QuitLoop() { QCoreApplication::exit(0); }

void TQtBackend::ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Posted messages are handled directly, without waiting for a wake event that may still be
  // queued.
  Application().ProcessPostedMessages();
}

void TQtBackend::RunModalLoop(TForm* form, const std::function<bool()>& keepRunning) {
  TPeer* p = PeerOf(form);
  if (p != nullptr) p->widget->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // The condition is checked every 20 milliseconds, so the loop ends shortly after it turns false.
  // If the check throws, `go` stays true and the loop carries on.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    bool go = true;
    Safe([&] { go = keepRunning(); });
    if (!go) loop.quit();
  });
  poll.start(20);
  ++loopDepth_;
  loop.exec();
  --loopDepth_;
  // The form may have been destroyed while the loop ran, so its peer is looked up again instead of
  // using `p`.
  if (TPeer* q = PeerOf(form)) q->widget->setWindowModality(Qt::NonModal);
}

void TQtBackend::ScreenCursorChanged(TCursor cursor) {
  if (cursor == crDefault) {
    // Qt keeps a stack of override cursors, and overrideCursor_ makes sure there is at most one
    // entry from here: the first cursor is pushed, later ones replace it, and crDefault removes
    // it.
    if (overrideCursor_) QApplication::restoreOverrideCursor();
    overrideCursor_ = false;
    return;
  }
  if (overrideCursor_) {
    QApplication::changeOverrideCursor(ToQCursor(cursor));
  } else {
    QApplication::setOverrideCursor(ToQCursor(cursor));
    overrideCursor_ = true;
  }
}

void TQtBackend::ShowError(const std::string& message) {
  QWidget* parent = QApplication::activeWindow();
  auto* box = new QMessageBox(QMessageBox::Critical, Q(Application().Title().empty() ? "Zelvaro" : Application().Title()),
                              Q(message), QMessageBox::Ok, parent);
  // Nobody waits for the box: show() returns at once and the box deletes itself when closed. The
  // heap allocation is therefore needed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

bool TQtBackend::SetClipboardImage(const TBitmap& b) {
  QClipboard* cb = QGuiApplication::clipboard();
  if (cb == nullptr || b.Empty()) return false;
  // Alpha is kept only for 32-bit bitmaps. 24-bit rows are read directly as blue, green, red, and
  // other depths go through Pixel.
  const bool alpha = b.BitsPerPixel() == 32;
  QImage img(b.Width(), b.Height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < b.Height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    const uint8_t* src = b.ScanLine(y);
    if (alpha) {
      for (int x = 0; x < b.Width(); ++x) row[x] = qRgba(src[4 * x + 2], src[4 * x + 1], src[4 * x], src[4 * x + 3]);
    } else if (b.BitsPerPixel() == 24) {
      for (int x = 0; x < b.Width(); ++x) row[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    } else {
      for (int x = 0; x < b.Width(); ++x) {
        TColor p = b.Pixel(x, y);
        row[x] = qRgb(GetRValue(p), GetGValue(p), GetBValue(p));
      }
    }
  }
  cb->setImage(img);
  return true;
}

void TQtBackend::ShowInformation(const std::string& title, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Information, Q(title), Q(text), QMessageBox::Ok,
                              QApplication::activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

// ---------------------------------------------------------------------------------------------
// Open dialog

bool TQtBackend::ExecuteOpenDialog(TOpenDialog& dialog) {
  QWidget* parent = QApplication::activeWindow();
  TFileDialog dlg(parent, dialog);
  // The code below depends on Qt's own dialog: accept and done are overridden, the name box is
  // searched for and an area is added to the layout. A native dialog offers none of these.
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  TOpenOptions opt = dialog.Options();
  if (dialog.SaveMode()) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !opt.Contains(ofOverwritePrompt));
  } else {
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // With a single selection, names of files that do not exist can be entered too; NotifyFileOK
    // then decides about them.
    dlg.setFileMode(opt.Contains(ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
  }
  if (opt.Contains(ofForceShowHidden)) dlg.setFilter(dlg.filter() | QDir::Hidden);
  dlg.setSizeGripEnabled(opt.Contains(ofEnableSizing));
  dlg.setWindowTitle(dialog.Title().empty() ? (dialog.SaveMode() ? QStringLiteral("Save As") : QStringLiteral("Open"))
                                            : Q(dialog.Title()));
  // Filters: "desc|*.a;*.b" entries become "desc (*.a *.b)"; a pattern list already written in
  // the description is not repeated.
  QStringList filters;
  for (const TZVFilterEntry& e : ParseFilter(dialog.Filter())) {
    QString desc = Q(e.Description);
    // "Images (*.png)" is cut back to "Images" before the patterns are added again. Without this,
    // the list would show them twice.
    if (desc.endsWith(')') && desc.contains('(')) desc = desc.left(desc.lastIndexOf('(')).trimmed();
    QStringList pats;
    for (const std::string& s : e.Patterns) pats << Q(s);
    filters << (pats.isEmpty() ? desc : desc + " (" + pats.join(' ') + ")");
  }
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    // FilterIndex counts from 1 and is limited to the entries there are: with three filters, 0
    // selects the first and 9 the last.
    int idx = std::clamp(dialog.FilterIndex(), 1, static_cast<int>(filters.size())) - 1;
    dlg.selectNameFilter(filters[idx]);
  }
  QString dir = Q(dialog.InitialDir());
  if (dir.isEmpty() && !dialog.FileName().empty()) dir = QFileInfo(Q(dialog.FileName())).absolutePath();
  if (!dir.isEmpty()) dlg.setDirectory(dir);
  if (!dialog.FileName().empty()) dlg.selectFile(Q(dialog.FileName()));

  // Connected after the directory, filter and file name have been set, so this preparation sends
  // no notifications.
  QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [&dialog](const QString& path) {
    Safe([&] { dialog.NotifySelectionChange({S(path)}); });
  });
  // A name typed into the file-name box that names an existing file counts as the selection
  // (the preview follows what the user types, not only clicks in the list).
  if (auto* edit = dlg.findChild<QLineEdit*>("fileNameEdit")) {
    QObject::connect(edit, &QLineEdit::textChanged, &dlg, [&dialog, &dlg](const QString& text) {
      QString t = text.trimmed();
      // Removes the quotes around a typed name. The length check keeps a single quote character,
      // which both starts and ends the text, from being treated as a pair.
      if (t.size() >= 2 && t.startsWith('"') && t.endsWith('"')) t = t.mid(1, t.size() - 2);
      if (t.isEmpty()) return;
      // A relative name is looked up in the folder shown; an absolute path is used as typed.
      QFileInfo fi(QDir(dlg.directory()).filePath(t));
      if (!fi.isFile()) return;
      Safe([&] { dialog.NotifySelectionChange({S(fi.absoluteFilePath())}); });
    });
  }
  QObject::connect(&dlg, &QFileDialog::directoryEntered, &dlg, [&dialog](const QString& d) {
    Safe([&] { dialog.NotifyFolderChange(S(d)); });
  });
  QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dialog, &filters](const QString& f) {
    // Counts from 1 like FilterIndex: the third filter is reported as 3, and one not found in the
    // list as 0.
    Safe([&] { dialog.NotifyTypeChange(static_cast<Integer>(filters.indexOf(f)) + 1); });
  });

  // The caller's area beside the file list.
  QWidget* area = nullptr;
  if (dialog.HasCustomArea()) {
    TZVDialogArea* a = dialog.CustomArea();
    // The area's window must exist before it can be placed, so its creation is asked for here and
    // the peer looked up afterwards.
    a->HandleNeeded();
    if (TPeer* ap = PeerOf(a)) {
      area = ap->widget;
      if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
        area->setParent(&dlg);
        area->setFixedSize(a->Width(), a->Height());
        // Takes a new column to the right of the existing ones and spans all rows. The explicit
        // show() is needed because setParent hides a widget.
        grid->addWidget(area, 0, grid->columnCount(), std::max(1, grid->rowCount()), 1);
        area->show();
      }
    }
  }
  dialog.NotifyShow();
  bool ok = false;
  // The dialog runs an event loop of its own, which is counted like those of RunLoop and
  // RunModalLoop.
  ++loopDepth_;
  ok = dlg.exec() == QDialog::Accepted;
  --loopDepth_;
  dialog.NotifyClose();
  if (area != nullptr) {
    // The area is taken out before `dlg` is destroyed, because a dialog deletes its child widgets
    // and this one belongs to the area's peer, which still refers to it.
    if (dlg.layout() != nullptr) dlg.layout()->removeWidget(area);
    area->hide();
    area->setParent(nullptr);
  }
  return ok;
}

}  // namespace zelvaro

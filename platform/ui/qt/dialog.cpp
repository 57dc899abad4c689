/*
 * Builds dialog windows from templates as Qt widgets and runs them, either modally in a nested
 * event loop or as a child of another dialog. BuildWindow tags the controls with their id, and
 * later calls find a control by searching the window's children for it. Events travel from
 * DialogWindow through Native's dispatch functions to the CDialog's handlers. OnInitDialog runs
 * once the controls exist, and it may already end or destroy the dialog. Functions that go through
 * RunOnUiThread can be called from a worker; the others touch widgets directly and belong on the
 * user-interface thread.
 */
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimerEvent>
#include <algorithm>
#include <vector>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <map>

#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/qt/qt_window.h"
#include "platform/ui/timer_book.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {
namespace {
// Id and kind travel with the widget as dynamic properties, so WidgetId and ColourKindOf can read
// them back from a bare QWidget.
constexpr char kIdProperty[] = "ctrlId";
constexpr char kKindProperty[] = "ctrlKind";

// The local static is constructed on first use, so a class registered during another source file's
// static initialisation still finds the map ready.
std::map<std::string, ControlFactory>& ControlClasses() {
    static std::map<std::string, ControlFactory> classes;
    return classes;
}

// 0 stands for "no id": it answers a null widget and a widget without the property, for which
// toInt reports failure.
int WidgetId(const QWidget* widget) {
    if (widget == nullptr)
        return 0;
    bool ok = false;
    const int id = widget->property(kIdProperty).toInt(&ok);
    return ok ? id : 0;
}

// The dialogs now inside DoModal, innermost last. DoModal adds and removes its own entry;
// EndAllModalRuns walks the list.
std::vector<CDialog*>& ModalRuns() {
    static std::vector<CDialog*> runs;
    return runs;
}

// Dialog texts end their lines with CR LF, Qt's with a bare LF; without this the carriage returns
// would stay in the widget's text.
QString FromDialogText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

// Every LF gains a CR, so the input must hold bare line feeds, as FromDialogText leaves them:
// "a\nb" becomes "a\r\nb", but "a\r\nb" would become "a\r\r\nb".
std::string ToDialogText(QString text) {
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toStdString();
}

// Answers null for a custom control whose class is not registered; BuildWindow then leaves that
// control out, and looking up its id finds nothing.
QWidget* MakeControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = FromDialogText(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // An auto-default button would take Enter by itself. Here DialogWindow::keyPressEvent
            // decides what Enter does.
            button->setAutoDefault(false);
            // Without kTabStop the button still takes the focus from a click, but Tab passes over
            // it.
            button->setFocusPolicy((control.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
            widget = button;
            break;
        }
        case ControlKind::StaticText: {
            auto* label = new QLabel(parent);
            // Texts are shown as they stand: a status line carries file names from the image
            // folder, which Qt would otherwise take for markup when they look like it.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignTop |
                                ((control.style & kCentre) ? Qt::AlignHCenter : Qt::AlignLeft));
            widget = label;
            break;
        }
        case ControlKind::StaticFrame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::Box | QFrame::Plain);
            QPalette palette = frame->palette();
            // A plain frame is drawn in the WindowText colour, so that role is replaced by the
            // softer Mid to keep the box from being as dark as text.
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
            frame->setPalette(palette);
            widget = frame;
            break;
        }
        case ControlKind::Edit: {
            if (control.style & kMultiLine) {
                auto* edit = new QPlainTextEdit(parent);
                edit->setPlainText(text);
                // Without automatic horizontal scrolling a multi-line edit wraps its lines.
                edit->setLineWrapMode((control.style & kAutoHScroll) ? QPlainTextEdit::NoWrap
                                                                     : QPlainTextEdit::WidgetWidth);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                edit->setVerticalScrollBarPolicy(
                    (control.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
                edit->setReadOnly(control.style & kReadOnly);
                // The narrow inner margin of a Windows edit control: the pages' lines were
                // laid out for it, and the Win32 back end shows them so.
                edit->document()->setDocumentMargin(1);
                edit->setFrameStyle((control.style & kBorder)
                                        ? (QFrame::StyledPanel | QFrame::Sunken)
                                        : QFrame::NoFrame);
                widget = edit;
            } else {
                auto* edit = new QLineEdit(text, parent);
                edit->setReadOnly(control.style & kReadOnly);
                edit->setFrame(control.style & kBorder);
                widget = edit;
            }
            break;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            widget = bar;
            break;
        }
        case ControlKind::Custom: {
            // The class must be registered before the dialog is built, since the factory is looked
            // up at this moment.
            const auto it = ControlClasses().find(control.class_name);
            widget = it != ControlClasses().end() ? it->second(parent) : nullptr;
            break;
        }
    }
    return widget;
}

// Progress bars and custom controls have no colour kind, so OnCtlColor is not asked about them and
// they keep their own palette.
std::optional<CtlColorKind> ColourKindOf(const QWidget* widget) {
    switch (static_cast<ControlKind>(widget->property(kKindProperty).toInt())) {
        case ControlKind::Edit:
            return CtlColorKind::Edit;
        case ControlKind::PushButton:
            return CtlColorKind::Button;
        case ControlKind::StaticText:
        case ControlKind::StaticFrame:
            return CtlColorKind::Static;
        case ControlKind::ProgressBar:
        case ControlKind::Custom:
            break;
    }
    return std::nullopt;
}
}  // namespace

// Registering a name again replaces its factory; controls already made are not affected.
void RegisterControlClass(const std::string& name, ControlFactory factory) {
    ControlClasses()[name] = std::move(factory);
}

// The Qt side of a CDialog: its window, timers and modal loop.
struct CDialog::Native {
    // A QPointer turns null when its widget is deleted, so testing it tells whether the dialog has
    // a window at the moment.
    QPointer<QWidget> wnd;
    TimerBook timers;  // the native handle is Qt's timer id
    // Points at the event loop on DoModal's stack; null outside a modal run.
    QEventLoop* loop = nullptr;
    // Needed besides the loop's quit(): a quit before exec() is lost, so DoModal checks this flag
    // to honour an EndDialog made in OnInitDialog.
    bool ended = false;
    int result = 0;

    static bool BuildWindow(CDialog& dialog, const DialogTemplate& table, QWidget* parent,
                            bool child);
    static void DispatchTimer(CDialog& dialog, int nQtTimerId);
    static void DispatchKey(CDialog& dialog, int key);
    static void DispatchClose(CDialog& dialog);
    static void SetFocus(CDialog& dialog, int nId) { dialog.OnSetFocus(nId); }
    static void WindowGone(CDialog& dialog);
    static void DropWindow(CDialog& dialog);
    static QWidget* Item(const CDialog& dialog, int nId);
};

// The window of a CDialog: forwards what the dialog handles to its owner.
class DialogWindow : public QWidget {
  public:
    DialogWindow(CDialog* owner, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), m_owner(owner) {}
    // The owner is still set when the window is deleted by something other than DropWindow, such
    // as Qt deleting a page together with its parent window. The dialog must then forget the
    // window.
    ~DialogWindow() override {
        if (m_owner != nullptr)
            CDialog::Native::WindowGone(*m_owner);
    }
    void Detach() { m_owner = nullptr; }

  protected:
    void timerEvent(QTimerEvent* event) override {
        if (m_owner != nullptr)
            CDialog::Native::DispatchTimer(*m_owner, event->timerId());
    }
    // Qt passes a key that the focused control ignores up to its parent, which is how keys typed
    // in a control arrive here. A multi-line edit being edited uses Enter itself, so that one does
    // not.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (m_owner == nullptr ||
            (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter)) {
            QWidget::keyPressEvent(event);
            return;
        }
        // With no focused control the key reaches the window itself and still follows the
        // dialog's rules (after a failure nothing may hold the focus, yet Escape must work).
        QWidget* focus = QApplication::focusWidget();
        // Accepted so that the key does not travel on from a child dialog to the dialog around it,
        // which would run its own command as well.
        event->accept();
        if (focus != nullptr && !isAncestorOf(focus))
            return;
        // Enter presses the focused button, whatever its id; with the focus elsewhere in the
        // dialog it becomes the OK command. Escape skips this step and cancels even when a button
        // has the focus.
        if (key != Qt::Key_Escape) {
            if (auto* button = qobject_cast<QPushButton*>(focus)) {
                button->click();
                return;
            }
        }
        CDialog::Native::DispatchKey(*m_owner, key);
    }
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps Qt from closing the window. It goes away when the handler of
        // the cancel command ends or destroys the dialog.
        event->ignore();
        if (m_owner != nullptr)
            CDialog::Native::DispatchClose(*m_owner);
    }
    // BuildWindow installs this filter on the template's controls, so that the dialog learns the
    // id of the one gaining the focus. The event itself goes on to the control.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && m_owner != nullptr) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                CDialog::Native::SetFocus(*m_owner, WidgetId(widget));
            }
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    CDialog* m_owner;
};

CDialog::CDialog(int nTemplateId, CDialog* pParent)
    : m_nTemplateId(nTemplateId), m_pParent(pParent), m_pNative(std::make_unique<Native>()) {}

CDialog::~CDialog() {
    // Derived parts are gone: no OnDestroy from here.
    Native::DropWindow(*this);
}

// Turns false as soon as EndDialog is called, although DoModal may not have returned yet.
bool CDialog::InModalRun() const {
    return m_pNative->loop != nullptr && !m_pNative->ended;
}

WindowHandle CDialog::GetSafeHwnd() const {
    return HandleOf(m_pNative->wnd.data());
}

// Creates the window and its controls without showing them. DoModal shows its own window; a child
// window follows Qt's rule and appears with its parent, or needs ShowWindow when the parent is
// already on screen.
bool CDialog::Native::BuildWindow(CDialog& owner, const DialogTemplate& dialog, QWidget* parent,
                                  bool child) {
    auto* window = new DialogWindow(&owner, parent,
                                    child ? Qt::Widget
                                          : (Qt::Dialog | Qt::WindowTitleHint |
                                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
    owner.m_pNative->wnd = window;
    const QFont font = QtFont(DialogFont());
    window->setFont(font);
    const QSize qbase = QtDialogBaseUnits(font);
    const Size base{qbase.width(), qbase.height()};
    // The base units come from the font the controls inherit, so boxes and texts scale together.
    // With a base of 6 x 13, a dialog of 200 x 100 units becomes 300 x 163 pixels (162.5 rounded
    // up).
    const Size size = MapDialogSize(dialog.cx, dialog.cy, base);
    window->setFixedSize(size.cx, size.cy);
    window->setWindowTitle(QString::fromStdString(dialog.caption));
    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = MakeControl(control, window);
        if (widget == nullptr)
            continue;
        widget->setObjectName(QStringLiteral("ctrl_%1").arg(control.id));
        widget->setProperty(kIdProperty, control.id);
        widget->setProperty(kKindProperty, static_cast<int>(control.kind));
        const Rect rect = MapDialogRect({control.x, control.y, control.cx, control.cy}, base);
        widget->setGeometry(rect.x, rect.y, rect.cx, rect.cy);
        // An explicit hide() is remembered by Qt; without it the control would appear as soon as
        // the window is shown.
        if (control.style & kHidden)
            widget->hide();
        if (control.style & kDisabled)
            widget->setEnabled(false);
        widget->installEventFilter(window);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // The id is copied because the lambda outlives this loop. The window is the
            // connection's context, so the connection ends with it and the reference to the owner
            // is not used after DropWindow.
            const int id = control.id;
            QObject::connect(button, &QPushButton::clicked, window,
                             [&owner, id] { owner.OnCommand(id); });
        }
    }
    if (child) {
        if (dialog.style & kHidden)
            window->hide();
        if (dialog.style & kDisabled)
            window->setEnabled(false);
    }
    return true;
}

// Answers what EndDialog set, or -1 when the template is unknown or the dialog already has a
// window. The CDialog must outlive the call, as its state is used after the loop returns.
int CDialog::DoModal() {
    const DialogTemplate* dialog = FindDialogTemplate(m_nTemplateId);
    Native& n = *m_pNative;
    if (dialog == nullptr || n.wnd)
        return -1;
    QWidget* parent = m_pParent != nullptr ? QtWindow(*m_pParent) : nullptr;
    Native::BuildWindow(*this, *dialog, parent, false);
    n.wnd->setWindowModality(Qt::ApplicationModal);
    n.ended = false;
    n.result = 0;
    QEventLoop loop;
    n.loop = &loop;
    // Listed before OnInitDialog, so that an EndAllModalRuns during initialisation, for instance
    // while it shows a message box, ends this dialog too.
    ModalRuns().push_back(this);
    OnInitDialog();
    if (n.wnd)
        ApplyControlColours();
    // OnInitDialog may have ended the dialog or destroyed its window; then nothing is shown and
    // the loop is not entered.
    if (!n.ended && n.wnd) {
        if ((dialog->style & kCentred) && QGuiApplication::primaryScreen() != nullptr) {
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            // On a free area of 1920 x 1040 at the origin the centre is (959, 519), so a 400 x 300
            // window goes to (759, 369).
            n.wnd->move(screen.center() - QPoint(n.wnd->width() / 2, n.wnd->height() / 2));
        }
        n.wnd->show();
        loop.exec();
    }
    auto& runs = ModalRuns();
    runs.erase(std::remove(runs.begin(), runs.end(), this), runs.end());
    // The loop dies with this call, so the pointer must not survive it. From here on an EndDialog,
    // say from OnDestroy, just records its result, which is still what gets returned.
    n.loop = nullptr;
    DestroyWindow();
    return n.result;
}

// The parent must already have a window to hold this one. False also when this dialog has a
// window, the template is unknown, or OnInitDialog destroyed the window again.
bool CDialog::Create(int nTemplateId, CDialog* pParentWnd) {
    const DialogTemplate* dialog = FindDialogTemplate(nTemplateId);
    if (dialog == nullptr || m_pNative->wnd || pParentWnd == nullptr ||
        !pParentWnd->GetSafeHwnd()) {
        return false;
    }
    m_nTemplateId = nTemplateId;
    Native::BuildWindow(*this, *dialog, QtWindow(*pParentWnd), true);
    OnInitDialog();
    if (!m_pNative->wnd)
        return false;
    ApplyControlColours();
    return true;
}

void CDialog::DestroyWindow() {
    if (!m_pNative->wnd)
        return;
    // Called while the window and its controls still exist, so that the handler can read them a
    // last time.
    OnDestroy();
    Native::DropWindow(*this);
}

// The order matters: detaching first keeps the window's destructor from calling back into the
// dialog, and wnd is cleared before the delete so that code run during it finds no window.
// Deleting the window takes its controls, Qt timers and child pages along; the pages' dialogs
// learn of it through WindowGone.
void CDialog::Native::DropWindow(CDialog& dialog) {
    Native& n = *dialog.m_pNative;
    if (!n.wnd)
        return;
    auto* window = static_cast<DialogWindow*>(n.wnd.data());
    window->Detach();
    n.timers.Clear();
    n.wnd = nullptr;
    delete window;
}

void CDialog::Native::WindowGone(CDialog& dialog) {
    // The window went with its parent's.
    dialog.m_pNative->timers.Clear();
    // Cleared by hand: ~DialogWindow is still running here, and the QPointer resets itself later,
    // in the base destructors.
    dialog.m_pNative->wnd = nullptr;
}

// Records the result and asks the loop to stop; the window stays until DoModal destroys it. If
// called again before then, the last result counts.
void CDialog::EndDialog(int nResult) {
    m_pNative->result = nResult;
    m_pNative->ended = true;
    if (m_pNative->loop != nullptr)
        m_pNative->loop->quit();
}

void CDialog::EndAllModalRuns(int nResult) {
    // A message box or folder dialog open over a page runs a loop of its own, inside the
    // page's: it goes first, or the runs below it could not return.
    // (Our own dialogs are plain windows; every QDialog is such a box.)
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(widget);
        if (box != nullptr && box->isVisible())
            box->reject();
    }
    const std::vector<CDialog*> runs = ModalRuns();
    // quit() is just a request: the DoModal calls return one after another, innermost first, once
    // control is back in their loops.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        (*it)->EndDialog(nResult);
}

// Looks at direct children, so a widget nested inside a custom control is not found. With
// duplicate ids the first in the child list answers.
QWidget* CDialog::Native::Item(const CDialog& dialog, int nId) {
    const QPointer<QWidget>& wnd = dialog.m_pNative->wnd;
    if (!wnd)
        return nullptr;
    for (QObject* child : wnd->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && WidgetId(widget) == nId)
            return widget;
    }
    return nullptr;
}

WindowHandle CDialog::GetDlgItem(int nId) const {
    return HandleOf(Native::Item(*this, nId));
}

// Casts across from QWidget to the CustomControl interface; null when the control is missing or
// does not implement it.
CustomControl* CDialog::GetCustomControl(int nId) const {
    return dynamic_cast<CustomControl*>(Native::Item(*this, nId));
}

Rect CDialog::GetDlgItemRect(int nId) const {
    QWidget* widget = Native::Item(*this, nId);
    if (widget == nullptr)
        return {};
    const QPoint at = widget->mapTo(m_pNative->wnd.data(), QPoint(0, 0));
    return {at.x(), at.y(), widget->width(), widget->height()};
}

// The lambda writes to locals, which relies on RunOnUiThread having finished with it on return.
// The answer stays false when the control is missing or a worker's call is refused after a
// shutdown request.
bool CDialog::SetDlgItemText(int nId, const std::string& text) {
    bool done = false;
    RunOnUiThread([&] {
        QWidget* widget = Native::Item(*this, nId);
        if (widget == nullptr)
            return;
        const QString value = FromDialogText(text);
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            edit->setPlainText(value);
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            line->setText(value);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(value);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(value);
        } else {
            // A widget with no text of its own keeps the value as its window title, where
            // GetDlgItemText looks for it.
            widget->setWindowTitle(value);
        }
        // repaint() draws at once; update() would wait for the event loop, which a busy
        // user-interface thread may not reach for a while.
        widget->repaint();
        done = true;
    });
    return done;
}

// An empty answer can also mean a missing control. Multi-line edits and labels get their CR LF
// back; the other widgets' texts are returned as Qt holds them.
std::string CDialog::GetDlgItemText(int nId) const {
    std::string text;
    RunOnUiThread([&] {
        QWidget* widget = Native::Item(*this, nId);
        if (widget == nullptr)
            return;
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            text = ToDialogText(edit->toPlainText());
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            text = line->text().toStdString();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = ToDialogText(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text().toStdString();
        } else {
            text = widget->windowTitle().toStdString();
        }
    });
    return text;
}

void CDialog::SetWindowText(const std::string& text) {
    RunOnUiThread([&] {
        if (m_pNative->wnd)
            m_pNative->wnd->setWindowTitle(QString::fromStdString(text));
    });
}

bool CDialog::ShowWindow(int nCmdShow) {
    bool done = false;
    RunOnUiThread([&] {
        if (m_pNative->wnd) {
            // The qualification is needed because the member function of the same name hides the
            // free one.
            platform::ShowWindow(GetSafeHwnd(), nCmdShow);
            done = true;
        }
    });
    return done;
}

// The position is relative to the parent window for a child dialog and to the screen for a
// top-level one.
void CDialog::MoveWindow(int x, int y) {
    if (m_pNative->wnd)
        m_pNative->wnd->move(x, y);
}

bool CDialog::SetDlgItemFont(int nId, const FontDesc& font) {
    QWidget* widget = Native::Item(*this, nId);
    if (widget == nullptr)
        return false;
    widget->setFont(QtFont(font));
    return true;
}

// Works on multi-line edits; a caret of width 0 is not drawn, while focus and selection go on
// working.
bool CDialog::HideCaret(int nId) {
    auto* edit = qobject_cast<QPlainTextEdit*>(Native::Item(*this, nId));
    if (edit == nullptr)
        return false;
    edit->setCursorWidth(0);
    edit->repaint();
    return true;
}

void CDialog::DropFocusLater(int nId) {
    QWidget* widget = Native::Item(*this, nId);
    if (widget == nullptr)
        return;
    // Waits for the next turn of the event loop, so that a focus change now under way finishes
    // first. With the widget as context, the call is dropped if the widget is deleted before then.
    QTimer::singleShot(0, widget, [widget] { widget->clearFocus(); });
}

void CDialog::SetFocus() {
    if (m_pNative->wnd)
        m_pNative->wnd->setFocus(Qt::OtherFocusReason);
}

bool CDialog::BringToTop(int nId) {
    QWidget* widget = Native::Item(*this, nId);
    if (widget == nullptr)
        return false;
    widget->raise();
    return true;
}

// Measures nLines lines of "Ag", a capital and a descender, in the control's own font: 3 gives
// "Ag\nAg\nAg", and anything below 1 counts as one line. The control grows if it is too low but
// does not shrink.
bool CDialog::FitTextLines(int nId, int nLines) {
    QWidget* widget = Native::Item(*this, nId);
    if (widget == nullptr)
        return false;
    QString sample = QStringLiteral("Ag");
    for (int i = 1; i < nLines; ++i)
        sample += QStringLiteral("\nAg");
    const QMargins margins = widget->contentsMargins();
    const int height =
        widget->fontMetrics()
            .boundingRect(QRect(0, 0, widget->width(), 1000), Qt::TextWordWrap, sample)
            .height() +
        margins.top() + margins.bottom();
    if (widget->height() < height)
        widget->resize(widget->width(), height);
    return true;
}

bool CDialog::SetProgressRange(int nId, int nLower, int nUpper) {
    auto* bar = qobject_cast<QProgressBar*>(Native::Item(*this, nId));
    if (bar == nullptr)
        return false;
    bar->setRange(nLower, nUpper);
    return true;
}

bool CDialog::SetProgressPos(int nId, int nPos) {
    auto* bar = qobject_cast<QProgressBar*>(Native::Item(*this, nId));
    if (bar == nullptr)
        return false;
    // QProgressBar ignores a value outside its range, which would leave the bar where it was.
    // Clamped, 120 in a range of 0 to 100 fills the bar and -5 empties it.
    bar->setValue(std::clamp(nPos, bar->minimum(), bar->maximum()));
    return true;
}

int CDialog::GetProgressPos(int nId) const {
    auto* bar = qobject_cast<QProgressBar*>(Native::Item(*this, nId));
    return bar != nullptr ? bar->value() : -1;
}

bool CDialog::ClickButton(int nId) {
    auto* button = qobject_cast<QAbstractButton*>(Native::Item(*this, nId));
    if (button == nullptr)
        return false;
    // Runs the click handlers before returning. A disabled button ignores click(), yet the answer
    // is still true, as the button exists.
    button->click();
    return true;
}

// The button calls on_click directly, not OnCommand, but is found by nId like a template control.
// The window owns it.
bool CDialog::AddPushButton(int nId, const std::string& text, const Rect& rect,
                            std::function<void()> on_click) {
    QWidget* frame = m_pNative->wnd.data();
    if (frame == nullptr)
        return false;
    auto* button = new QPushButton(QString::fromStdString(text), frame);
    button->setProperty(kIdProperty, nId);
    button->setGeometry(rect.x, rect.y, rect.cx, rect.cy);
    QObject::connect(button, &QPushButton::clicked, frame, std::move(on_click));
    // A child added to a window already on screen stays hidden until shown; raising it puts it
    // above controls sharing its place.
    button->show();
    button->raise();
    return true;
}

TimerBook& CDialog::Timers() const {
    return m_pNative->timers;
}

bool CDialog::StartNativeTimer(int /*nIdEvent*/, int nPeriodMs, std::optional<uintptr_t> running,
                               uintptr_t* pNative) {
    Native& n = *m_pNative;
    if (!n.wnd)
        return false;
    // When a timer is set again its old Qt timer is killed first, or both would go on firing.
    if (running)
        n.wnd->killTimer(static_cast<int>(*running));
    // Qt's default coarse timers may be off by about 5 percent, hence the precise type. An id of 0
    // means that no timer could be started.
    const int qt_id = n.wnd->startTimer(nPeriodMs, Qt::PreciseTimer);
    *pNative = static_cast<uintptr_t>(qt_id);
    return qt_id != 0;
}

void CDialog::StopNativeTimer(int /*nIdEvent*/, uintptr_t native) {
    // Without a window there is nothing to kill, since its Qt timers ended with it.
    if (m_pNative->wnd)
        m_pNative->wnd->killTimer(static_cast<int>(native));
}

// Translates Qt's timer id back to the dialog's own; an event whose timer is not in the book is
// dropped.
void CDialog::Native::DispatchTimer(CDialog& dialog, int nQtTimerId) {
    if (const std::optional<int> id =
            dialog.m_pNative->timers.IdOf(static_cast<uintptr_t>(nQtTimerId)))
        dialog.OnTimer(*id);
}

// Runs the handler before returning. The window is checked inside the lambda, on the
// user-interface thread, so it cannot be destroyed between the check and the call.
bool CDialog::SendMessage(const std::function<void()>& handler) {
    bool ran = false;
    RunOnUiThread([&] {
        if (!m_pNative->wnd)
            return;
        handler();
        ran = true;
    });
    return ran;
}

// True means queued, not run: the handler waits for the event loop and is dropped if the window is
// deleted first.
bool CDialog::PostMessage(std::function<void()> handler) {
    if (!m_pNative->wnd)
        return false;
    QTimer::singleShot(0, m_pNative->wnd.data(), std::move(handler));
    return true;
}

void CDialog::Native::DispatchKey(CDialog& dialog, int key) {
    // As in a Windows dialog, so that both back ends answer the same keys: Escape is the cancel
    // command and Enter the OK command, unless the dialog's button of that id is disabled.
    const int id = key == Qt::Key_Escape ? kIdCancel : kIdOk;
    // A dialog without a button of that id still gets the command; just a disabled one blocks it.
    QWidget* button = Item(dialog, id);
    if (button != nullptr && !button->isEnabled())
        return;
    dialog.OnCommand(id);
}

void CDialog::Native::DispatchClose(CDialog& dialog) {
    // Closing the window is the cancel command, refused while the Cancel button is disabled
    // (during a recovery that must not be cut off by a stray click).
    QWidget* button = Item(dialog, kIdCancel);
    if (button != nullptr && !button->isEnabled())
        return;
    dialog.OnCommand(kIdCancel);
}

// Asks OnCtlColor for each control's colours and stores them in its palette, so a later change of
// mind in OnCtlColor shows after another call. No brush leaves the control as it is.
void CDialog::ApplyControlColours() {
    if (!m_pNative->wnd)
        return;
    for (QObject* child : m_pNative->wnd->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || WidgetId(widget) == 0)
            continue;
        const std::optional<CtlColorKind> kind = ColourKindOf(widget);
        if (!kind)
            continue;
        ControlColours colours;
        const std::optional<Colour> brush = OnCtlColor(WidgetId(widget), *kind, colours);
        if (!brush)
            continue;
        QPalette palette = widget->palette();
        // The Disabled group is left out, so disabled controls keep Qt's greyed text.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            // Edits fill their background from Base and labels from Window, so both roles get the
            // brush.
            palette.setColor(group, QPalette::Base, QtColour(*brush));
            palette.setColor(group, QPalette::Window, QtColour(*brush));
            if (colours.text) {
                palette.setColor(group, QPalette::Text, QtColour(*colours.text));
                palette.setColor(group, QPalette::WindowText, QtColour(*colours.text));
                palette.setColor(group, QPalette::ButtonText, QtColour(*colours.text));
            }
        }
        widget->setPalette(palette);
        // A label does not paint its background by itself; without this the brush would not show.
        widget->setAutoFillBackground(true);
    }
}

void EnableWindow(WindowHandle window, bool enable) {
    if (window != nullptr)
        QtWidget(window)->setEnabled(enable);
}

void ShowWindow(WindowHandle window, int nCmdShow) {
    if (window == nullptr)
        return;
    // Every command other than kSwHide simply shows the window.
    QtWidget(window)->setVisible(nCmdShow != kSwHide);
}

void UpdateWindow(WindowHandle window) {
    if (window != nullptr)
        QtWidget(window)->repaint();
}

bool IsWindowVisible(WindowHandle window) {
    // Qt counts a widget as visible when its ancestors are too, so a control on a hidden page
    // answers false.
    return window != nullptr && QtWidget(window)->isVisible();
}

bool IsWindowEnabled(WindowHandle window) {
    return window != nullptr && QtWidget(window)->isEnabled();
}

int ControlId(WindowHandle window) {
    return WidgetId(QtWidget(window));
}

}  // namespace qx::platform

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

#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {
namespace {
constexpr char kIdProperty[] = "ctrlId";
constexpr char kKindProperty[] = "ctrlKind";

std::vector<CDialog*>& ModalRuns() {
    static std::vector<CDialog*> runs;
    return runs;
}

QString FromDialogText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

std::string ToDialogText(QString text) {
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toStdString();
}

QWidget* MakeControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = FromDialogText(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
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
                // The narrow inner margin of the original toolkit's edits: the pages' lines
                // were laid out for it.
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
        case ControlKind::Custom:
            widget = control.create ? control.create(parent) : nullptr;
            break;
    }
    return widget;
}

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

// The window of a CDialog: forwards what the dialog handles to its owner.
class DialogWindow : public QWidget {
  public:
    DialogWindow(CDialog* owner, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), m_owner(owner) {}
    ~DialogWindow() override {
        if (m_owner != nullptr)
            m_owner->WindowGone();
    }
    void Detach() { m_owner = nullptr; }

  protected:
    void timerEvent(QTimerEvent* event) override {
        if (m_owner != nullptr)
            m_owner->DispatchTimer(event->timerId());
    }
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
        event->accept();
        if (focus != nullptr && !isAncestorOf(focus))
            return;
        if (key != Qt::Key_Escape) {
            if (auto* button = qobject_cast<QPushButton*>(focus)) {
                button->click();
                return;
            }
        }
        m_owner->DispatchKey(key);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (m_owner != nullptr)
            m_owner->DispatchClose();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && m_owner != nullptr) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                m_owner->OnSetFocus(ControlId(widget));
            }
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    CDialog* m_owner;
};

CDialog::CDialog(int nTemplateId, CDialog* pParent)
    : m_nTemplateId(nTemplateId), m_pParent(pParent) {}

CDialog::~CDialog() {
    // Derived parts are gone: no OnDestroy from here.
    DropWindow();
}

bool CDialog::BuildWindow(const DialogTemplate& dialog, QWidget* parent, bool child) {
    auto* window = new DialogWindow(this, parent,
                                    child ? Qt::Widget
                                          : (Qt::Dialog | Qt::WindowTitleHint |
                                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
    m_pWnd = window;
    const QFont font = DialogFont();
    window->setFont(font);
    const QSize base = DialogBaseUnits(font);
    window->setFixedSize(MapDialogSize(dialog.cx, dialog.cy, base));
    window->setWindowTitle(QString::fromStdString(dialog.caption));
    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = MakeControl(control, window);
        if (widget == nullptr)
            continue;
        widget->setObjectName(QStringLiteral("ctrl_%1").arg(control.id));
        widget->setProperty(kIdProperty, control.id);
        widget->setProperty(kKindProperty, static_cast<int>(control.kind));
        widget->setGeometry(
            MapDialogRect(QRect(control.x, control.y, control.cx, control.cy), base));
        if (control.style & kHidden)
            widget->hide();
        if (control.style & kDisabled)
            widget->setEnabled(false);
        widget->installEventFilter(window);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const int id = control.id;
            QObject::connect(button, &QPushButton::clicked, window, [this, id] { OnCommand(id); });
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

int CDialog::DoModal() {
    const DialogTemplate* dialog = FindDialogTemplate(m_nTemplateId);
    if (dialog == nullptr || m_pWnd)
        return -1;
    QWidget* parent = m_pParent != nullptr ? m_pParent->GetSafeHwnd() : nullptr;
    BuildWindow(*dialog, parent, false);
    m_pWnd->setWindowModality(Qt::ApplicationModal);
    m_bEnded = false;
    m_nResult = 0;
    QEventLoop loop;
    m_pLoop = &loop;
    ModalRuns().push_back(this);
    OnInitDialog();
    if (m_pWnd)
        ApplyControlColours();
    if (!m_bEnded && m_pWnd) {
        if ((dialog->style & kCentred) && QGuiApplication::primaryScreen() != nullptr) {
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            m_pWnd->move(screen.center() - QPoint(m_pWnd->width() / 2, m_pWnd->height() / 2));
        }
        m_pWnd->show();
        loop.exec();
    }
    auto& runs = ModalRuns();
    runs.erase(std::remove(runs.begin(), runs.end(), this), runs.end());
    m_pLoop = nullptr;
    DestroyWindow();
    return m_nResult;
}

bool CDialog::Create(int nTemplateId, CDialog* pParentWnd) {
    const DialogTemplate* dialog = FindDialogTemplate(nTemplateId);
    if (dialog == nullptr || m_pWnd || pParentWnd == nullptr || !pParentWnd->GetSafeHwnd()) {
        return false;
    }
    m_nTemplateId = nTemplateId;
    BuildWindow(*dialog, pParentWnd->GetSafeHwnd(), true);
    OnInitDialog();
    if (!m_pWnd)
        return false;
    ApplyControlColours();
    return true;
}

void CDialog::DestroyWindow() {
    if (!m_pWnd)
        return;
    OnDestroy();
    DropWindow();
}

void CDialog::DropWindow() {
    if (!m_pWnd)
        return;
    auto* window = static_cast<DialogWindow*>(m_pWnd.data());
    window->Detach();
    m_timers.clear();
    m_pWnd = nullptr;
    delete window;
}

void CDialog::WindowGone() {
    // The window went with its parent's.
    m_timers.clear();
    m_pWnd = nullptr;
}

void CDialog::EndDialog(int nResult) {
    m_nResult = nResult;
    m_bEnded = true;
    if (m_pLoop != nullptr)
        m_pLoop->quit();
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
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        (*it)->EndDialog(nResult);
}

QWidget* CDialog::GetDlgItem(int nId) const {
    if (!m_pWnd)
        return nullptr;
    for (QObject* child : m_pWnd->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && ControlId(widget) == nId)
            return widget;
    }
    return nullptr;
}

bool CDialog::SetDlgItemText(int nId, const std::string& text) {
    bool done = false;
    RunOnUiThread([&] {
        QWidget* widget = GetDlgItem(nId);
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
            widget->setWindowTitle(value);
        }
        widget->repaint();
        done = true;
    });
    return done;
}

std::string CDialog::GetDlgItemText(int nId) const {
    std::string text;
    RunOnUiThread([&] {
        QWidget* widget = GetDlgItem(nId);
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
        if (m_pWnd)
            m_pWnd->setWindowTitle(QString::fromStdString(text));
    });
}

bool CDialog::EnableWindow(int nId, bool bEnable) {
    bool done = false;
    RunOnUiThread([&] {
        if (QWidget* widget = GetDlgItem(nId)) {
            platform::EnableWindow(widget, bEnable);
            done = true;
        }
    });
    return done;
}

bool CDialog::ShowWindow(int nId, int nCmdShow) {
    bool done = false;
    RunOnUiThread([&] {
        if (QWidget* widget = GetDlgItem(nId)) {
            platform::ShowWindow(widget, nCmdShow);
            done = true;
        }
    });
    return done;
}

bool CDialog::SetTimer(int nIdEvent, int nElapseMs) {
    bool done = false;
    RunOnUiThread([&] {
        if (!m_pWnd)
            return;
        auto it = m_timers.find(nIdEvent);
        if (it != m_timers.end())
            m_pWnd->killTimer(it->second);
        const int qt_id = m_pWnd->startTimer(std::max(nElapseMs, 1), Qt::PreciseTimer);
        if (qt_id == 0) {
            m_timers.erase(nIdEvent);
            return;
        }
        m_timers[nIdEvent] = qt_id;
        m_timerPeriods[nIdEvent] = std::max(nElapseMs, 1);
        done = true;
    });
    return done;
}

bool CDialog::KillTimer(int nIdEvent) {
    bool done = false;
    RunOnUiThread([&] {
        auto it = m_timers.find(nIdEvent);
        if (!m_pWnd || it == m_timers.end())
            return;
        m_pWnd->killTimer(it->second);
        m_timers.erase(it);
        done = true;
    });
    return done;
}

bool CDialog::TimerRunning(int nIdEvent) const {
    bool running = false;
    RunOnUiThread([&] { running = m_timers.count(nIdEvent) != 0; });
    return running;
}

int CDialog::TimerPeriod(int nIdEvent) const {
    int period = 0;
    RunOnUiThread([&] {
        if (m_timers.count(nIdEvent) != 0)
            period = m_timerPeriods.at(nIdEvent);
    });
    return period;
}

void CDialog::DispatchTimer(int nQtTimerId) {
    for (const auto& [id, qt_id] : m_timers) {
        if (qt_id == nQtTimerId) {
            const int our_id = id;  // OnTimer may change the map
            OnTimer(our_id);
            return;
        }
    }
}

bool CDialog::SendMessage(const std::function<void()>& handler) {
    bool ran = false;
    RunOnUiThread([&] {
        if (!m_pWnd)
            return;
        handler();
        ran = true;
    });
    return ran;
}

int CDialog::MessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
    int answer = 0;
    RunOnUiThread([&] { answer = platform::MessageBox(m_pWnd.data(), text, title, icon); });
    return answer;
}

void CDialog::OnCommand(int nId) {
    if (nId == kIdOk) {
        OnOK();
    } else if (nId == kIdCancel) {
        OnCancel();
    }
}

void CDialog::DispatchKey(int key) {
    // As the original toolkit: Escape is the cancel command and Enter the OK command, unless
    // the dialog's button of that id is disabled.
    const int id = key == Qt::Key_Escape ? kIdCancel : kIdOk;
    QWidget* button = GetDlgItem(id);
    if (button != nullptr && !button->isEnabled())
        return;
    OnCommand(id);
}

void CDialog::DispatchClose() {
    // Closing the window is the cancel command, refused while the Cancel button is disabled
    // (during a recovery that must not be cut off by a stray click).
    QWidget* button = GetDlgItem(kIdCancel);
    if (button != nullptr && !button->isEnabled())
        return;
    OnCommand(kIdCancel);
}

void CDialog::ApplyControlColours() {
    if (!m_pWnd)
        return;
    for (QObject* child : m_pWnd->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || ControlId(widget) == 0)
            continue;
        const std::optional<CtlColorKind> kind = ColourKindOf(widget);
        if (!kind)
            continue;
        ControlColours colours;
        const QBrush* brush = OnCtlColor(widget, *kind, colours);
        if (brush == nullptr || brush->style() == Qt::NoBrush)
            continue;
        QPalette palette = widget->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setBrush(group, QPalette::Base, *brush);
            palette.setBrush(group, QPalette::Window, *brush);
            if (colours.text) {
                palette.setColor(group, QPalette::Text, *colours.text);
                palette.setColor(group, QPalette::WindowText, *colours.text);
                palette.setColor(group, QPalette::ButtonText, *colours.text);
            }
        }
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
}

void EnableWindow(QWidget* window, bool enable) {
    if (window != nullptr)
        window->setEnabled(enable);
}

void ShowWindow(QWidget* window, int nCmdShow) {
    if (window == nullptr)
        return;
    window->setVisible(nCmdShow != kSwHide);
}

int ControlId(const QWidget* widget) {
    if (widget == nullptr)
        return 0;
    bool ok = false;
    const int id = widget->property(kIdProperty).toInt(&ok);
    return ok ? id : 0;
}

}  // namespace qx::platform

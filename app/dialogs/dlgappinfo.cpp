/*
 * Runs the application's small dialogs: switchable information texts and questions, the update
 * notice, the About box and the shutdown countdown. Information texts are coordinated with the
 * engine's questions through file-scope state. QuestionScope counts open questions and hides a
 * text that is on screen; Info either queues a text while a question is open or re-runs the dialog
 * after it stepped aside; ShowDeferred drains the queue once the count is back to 0. Settings
 * under "UI" are written only when a dialog is accepted. The last section holds CMainFrm methods
 * that open these dialogs.
 */
#include "dialogs/dlgappinfo.h"

#include "core/appimages.h"
#include "core/settings.h"
#include "core/timetext.h"
#include "core/versioninfo.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

CDlgAppInfo::CDlgAppInfo(const QString& key, const QString& text, bool question, bool checked,
                         QWidget* parent)
    : QDialog(parent), key(key)
{
    setWindowTitle(question ? "Kivrel" : "Kivrel Info");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()
                        ->standardIcon(question ? QStyle::SP_MessageBoxQuestion
                                                : QStyle::SP_MessageBoxInformation)
                        .pixmap(32, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text.trimmed(), this);
    label->setObjectName(QString::number(IDC_TEXT));
    label->setWordWrap(true);
    label->setMinimumWidth(320);
    row->addWidget(label, 1);
    layout->addLayout(row);
    box = new QCheckBox(question ? "Don't ask again." : "Don't show this message again.", this);
    box->setObjectName(QString::number(IDC_DONT_SHOW));
    box->setChecked(checked);
    // Without a key there is no setting to remember, so the check box is hidden and accept writes
    // nothing.
    box->setVisible(!key.isEmpty());
    layout->addWidget(box);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(question ? "&Yes" : "&OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("1");
    ok->setDefault(true);
    if (question) {
        buttons->addButton("&No", QDialogButtonBox::RejectRole)->setObjectName("2");
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool CDlgAppInfo::IsEnabled(const QString& key)
{
    // A missing setting reads as 1, so a key that was never written is shown.
    return key.isEmpty() || GetProfileInt("UI", key, 1) != 0;
}

namespace {

// Questions of the engine shown now, and the information texts that wait
// for them; all on the user-interface thread.
int questions_shown = 0;
QPointer<CDlgAppInfo> info_shown;
struct DeferredInfo
{
    QString key;
    uint32_t text_id;
    QPointer<QWidget> parent;
    bool had_parent;
    bool checked;
};
QList<DeferredInfo> infos_waiting;

} // namespace

bool CDlgAppInfo::Info(const QString& key, uint32_t text_id, QWidget* parent, bool checked)
{
    if (!IsEnabled(key)) {
        return false;
    }
    // The text is queued while an engine question is open, and true is returned even though it has
    // not been shown yet.
    if (questions_shown > 0) {
        infos_waiting.append({key, text_id, parent, parent != nullptr, checked});
        return true;
    }
    CDlgAppInfo dlg(key, kvres::LoadString(text_id), false, checked, parent);
    // The previous value is saved because Info can nest, with a second text opened from within the
    // first one's event loop. Restoring it on the way out lets QuestionScope find the outer text
    // again.
    const QPointer<CDlgAppInfo> outer = info_shown;
    info_shown = &dlg;
    // When a question hides this dialog, exec returns with stepped_aside set, and the dialog is
    // shown again. The loop ends only on a real accept or reject.
    do {
        dlg.stepped_aside = false;
        dlg.exec();
    } while (dlg.stepped_aside);
    info_shown = outer;
    return true;
}

CDlgAppInfo::QuestionScope::QuestionScope()
{
    ++questions_shown;
    // Only a visible text is hidden. One that was already closed, or has been destroyed (which
    // clears the QPointer), is left alone.
    if (info_shown != nullptr && info_shown->isVisible()) {
        // Hiding ends the text's event loop once the question's own has
        // returned; Info then shows the text again.
        info_shown->stepped_aside = true;
        info_shown->hide();
    }
}

CDlgAppInfo::QuestionScope::~QuestionScope()
{
    // Only the last scope to close schedules the queue, so nested questions hold every text back
    // until all of them are answered.
    if (--questions_shown == 0 && !infos_waiting.isEmpty()) {
        // Not from inside the question's caller: the texts run event loops.
        QTimer::singleShot(0, &CDlgAppInfo::ShowDeferred);
    }
}

void CDlgAppInfo::ShowDeferred()
{
    // The count is checked again on every pass because each Info runs an event loop in which a new
    // question can start. When that happens, the rest stay queued, and that question's scope
    // schedules them again.
    while (questions_shown == 0 && !infos_waiting.isEmpty()) {
        const DeferredInfo info = infos_waiting.takeFirst();
        // A text that had a parent whose window has since been destroyed is dropped. One queued
        // without a parent is still shown.
        if (info.had_parent && info.parent == nullptr) {
            continue;
        }
        Info(info.key, info.text_id, info.parent, info.checked);
    }
}

bool CDlgAppInfo::Ask(const QString& key, uint32_t text_id, QWidget* parent, bool checked,
                      bool def_yes)
{
    if (!IsEnabled(key)) {
        // The question is switched off, so the stored default answers it and no window opens.
        return def_yes;
    }
    CDlgAppInfo dlg(key, kvres::LoadString(text_id), true, checked, parent);
    return dlg.exec() == QDialog::Accepted;
}

void CDlgAppInfo::accept()
{
    // Only OK or Yes switches the text off: "No" with the box checked must
    // not turn the question into a silent default.
    if (!key.isEmpty()) {
        // Checked writes 0, which switches the key off; unchecked writes 1, which switches it back
        // on.
        WriteProfileInt("UI", key, box->isChecked() ? 0 : 1);
    }
    QDialog::accept();
}

namespace {

// The read-only text box both dialogs show their text in. The stored texts
// break lines with CR LF; the box wants plain line feeds.
QPlainTextEdit* MakeTextBox(const QString& text, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::number(IDC_TEXT));
    edit->setReadOnly(true);
    // The text is copied before replace, because replace modifies the string it is called on and
    // the argument is const.
    edit->setPlainText(QString(text).replace("\r\n", "\n"));
    edit->setMinimumSize(320, 120);
    return edit;
}

} // namespace

CDlgAppUpdate::CDlgAppUpdate(const QString& text, bool notice_only, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("Kivrel: Update");
    setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeTextBox(text, this));
    auto* buttons = new QDialogButtonBox(this);
    if (notice_only) {
        QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
        ok->setObjectName("1");
        ok->setDefault(true);
    } else {
        buttons->addButton("&Ignore", QDialogButtonBox::RejectRole)->setObjectName("2");
        QPushButton* download = buttons->addButton("&Download", QDialogButtonBox::AcceptRole);
        download->setObjectName("1");
        download->setDefault(true);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CDlgAbout::TitleLine(const CVersionInfo& info)
{
    QString line = info.GetProductName() + ' ' + FormatVersion(info.GetProductVersion());
    const QString special = info.GetSpecialBuild();
    if (!special.isEmpty()) {
        line += ' ' + special;
    }
    return line;
}

QString CDlgAbout::CopyrightLine(const CVersionInfo& info)
{
    // The company once: most copyright notices name it already.
    QString line = info.GetLegalCopyright();
    const QString company = info.GetCompanyName();
    // The company is appended only when it is not already in the notice. For example, "(C) X Ltd"
    // with company "X Ltd" stays as it is.
    if (!company.isEmpty() && !line.contains(company)) {
        line += "   " + company;
    }
    // Each "(C)" in the line becomes U+00A9.
    return line.replace("(C)", QString(QChar(0xA9)));
}

QString CDlgAbout::Description(const CVersionInfo& info, const char* date, const char* time)
{
    // For example, comments "A  B" become "A\r\nB", then "\r\nBuild time: …" and "\r\nUnicode
    // encoding: off" follow. With empty comments there is no leading line break.
    QString text = info.GetComments().replace("  ", "\r\n");
    const QString sep = text.isEmpty() ? QString() : QStringLiteral("\r\n");
    text += sep + QString("%1: %2").arg("Build time", DisplayBuildTime(date, time));
    // Always a line of its own, even when no comments came before.
    text += QStringLiteral("\r\n") + QString("%1: %2").arg("Unicode encoding", "off");
    return text;
}

CDlgAbout::CDlgAbout(const CVersionInfo& info, QWidget* parent)
    : QDialog(parent), title(TitleLine(info)), copyright(CopyrightLine(info)),
      desc(Description(info, __DATE__, __TIME__))
{
    setWindowTitle("About Kivrel");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    auto* title_label = new QLabel(title, this);
    title_label->setObjectName(QString::number(IDC_TITLE));
    lines->addWidget(title_label);
    auto* copyright_label = new QLabel(copyright, this);
    copyright_label->setObjectName(QString::number(IDC_COPYRIGHT));
    lines->addWidget(copyright_label);
    row->addLayout(lines, 1);
    layout->addLayout(row);
    layout->addWidget(MakeTextBox(desc, this));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    ok->setFocus();
}

CDlgShutdown::CDlgShutdown(int kind, QWidget* parent) : QDialog(parent), kind(kind)
{
    setWindowTitle("Kivrel");
    auto* layout = new QVBoxLayout(this);
    text = new QLabel(this);
    text->setObjectName(QString::number(IDC_SHUTDOWN_TEXT));
    layout->addWidget(text);
    progress = new QProgressBar(this);
    progress->setObjectName(QString::number(IDC_PROGRESS));
    // The bar counts elapsed seconds: value = 30 - left. At the start left is 30 and the value is
    // 0; after 10 ticks left is 20 and the value is 10.
    progress->setRange(0, 30);
    progress->setTextVisible(false);
    layout->addWidget(progress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("&OK");
    buttons->button(QDialogButtonBox::Cancel)->setText("&Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    Show();
    // Only the system kinds play the sound; kind 1 closes silently.
    if (kind == 2 || kind == 3) {
        CKivrelApp::Instance()->PlaySound("sounds/shutdown.wav");
    }
    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, &CDlgShutdown::Tick);
    timer.start();
}

void CDlgShutdown::Show()
{
    if (kind == 1) {
        text->setText(QString("The application will be closed in %1 seconds.").arg(left));
    } else if (kind == 2 || kind == 3) {
        text->setText(QString("The system is going to shutdown in %1 seconds.").arg(left));
    } else {
        // For any other kind the label stays empty and the bar is not moved.
        return;
    }
    progress->setValue(30 - static_cast<int>(left));
}

void CDlgShutdown::Tick()
{
    // Once the countdown has ended, further ticks (from the timer or a direct call) change
    // nothing.
    if (left == 0) {
        return;
    }
    --left;
    if (left == 0) {
        timer.stop();
        progress->setValue(30);
        // The accept is queued, so it runs from the event loop after Tick returns rather than
        // inside it.
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
        return;
    }
    Show();
}

QString CDlgShutdown::Text() const
{
    return text->text();
}
int CDlgShutdown::Progress() const
{
    return progress->value();
}

void CDlgShutdown::done(int result)
{
    // The timer is stopped on every ending, including OK or Cancel before the countdown runs out,
    // so no Tick reaches a closed dialog.
    timer.stop();
    QDialog::done(result);
}

bool CDlgShutdown::Run(int kind, QWidget* parent)
{
    CDlgShutdown dlg(kind, parent);
    return dlg.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------- control window
// The control window's questions, hints, countdown and update offer open
// these dialogs; they are opened from here because shell/ ranks below
// dialogs/.

void CMainFrm::Exit()
{
    // def_yes is true, so when "QuitApp" is switched off the program quits without asking.
    if (CDlgAppInfo::Ask("QuitApp", IDS_QUIT_QUESTION, this, false, true)) {
        auto_action = kAutoNone;
        CKivrelApp::Instance()->PrepareQuit();
    }
}

bool CMainFrm::RunShutdownDlg(int action)
{
    // The countdown is opened without a parent window.
    return CDlgShutdown::Run(action, nullptr);
}

void CMainFrm::ShowHint(const QString& key, uint32_t text_id)
{
    CDlgAppInfo::Info(key, text_id, this, false);
}

bool CMainFrm::RunUpdateDlg(const QString& text, bool notice_only)
{
    CDlgAppUpdate dlg(text, notice_only, this);
    return dlg.exec() == QDialog::Accepted;
}

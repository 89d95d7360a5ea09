/*
 * Builds two one-field dialogs with a shared helper: each puts a label, a line edit and OK/Cancel
 * in a column. Each dialog's exchange copies between the edit and its public string, reading the
 * edit on save and filling it otherwise.
 */
#include "dialogs/dlgchdir.h"

#include "res/ids.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The line edit `id` above OK and Cancel, under `text`.
void BuildOneTextDialog(QDialog* dlg, const QString& text, int id)
{
    auto* layout = new QVBoxLayout(dlg);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* edit = new QLineEdit;
    // The object name is the id in decimal, the same id exchange later hands to Item to find this
    // edit again; a different name would leave that lookup without its control.
    edit->setObjectName(QString::number(id));
    label->setBuddy(edit);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox;
    // OK is the default button, so Enter in the edit accepts the dialog.
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace

CDlgChdir::CDlgChdir(QWidget* parent) : CKVDialog(IDD_CHDIR, parent)
{
    setWindowTitle(QStringLiteral("Change the current directory"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DirIcon));
    BuildOneTextDialog(
        this,
        QStringLiteral("Please specify a valid directory you want to switch to. The browse "
                       "window displays the new content automatically. Please watch the "
                       "status bar for possible error messages:"),
        IDC_FOLDER);
}

void CDlgChdir::exchange(bool save)
{
    // The base exchange runs first, then the text is copied: save takes the typed text into
    // folder, otherwise the caller's folder is shown in the edit.
    CKVDialog::exchange(save);
    auto* edit = Item<QLineEdit>(IDC_FOLDER);
    if (save) {
        folder = edit->text();
    } else {
        edit->setText(folder);
    }
}

CDlgUsrDefCmd::CDlgUsrDefCmd(QWidget* parent) : CKVDialog(IDD_USR_DEF_CMD, parent)
{
    setWindowTitle(QStringLiteral("Send a custom command"));
    BuildOneTextDialog(this, QStringLiteral("Command to send:"), IDC_COMMAND);
}

void CDlgUsrDefCmd::exchange(bool save)
{
    CKVDialog::exchange(save);
    auto* edit = Item<QLineEdit>(IDC_COMMAND);
    if (save) {
        command = edit->text();
    } else {
        edit->setText(command);
    }
}

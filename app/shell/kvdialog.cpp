#include "shell/kvdialog.h"

#include "shell/wndutil.h"

#include <QLayout>
#include <QScreen>
#include <QShowEvent>

namespace {

QWidget* MakeKVDialog()
{
    return new CKVDialog(0, nullptr);
}

} // namespace

const CRuntimeClass CKVDialog::classCKVDialog("CKVDialog", &MakeKVDialog, nullptr);

CKVDialog::CKVDialog(int template_id, QWidget* parent) : QDialog(parent), template_id(template_id)
{
}

CKVDialog::~CKVDialog() = default;

void CKVDialog::exchange(bool) {}

void CKVDialog::accept()
{
    OnOK();
}

void CKVDialog::reject()
{
    OnCancel();
}

void CKVDialog::OnInitDialog()
{
    exchange(false);
}

void CKVDialog::OnOK()
{
    exchange(true);
    QDialog::accept();
}

void CKVDialog::OnCancel()
{
    QDialog::reject();
}

void CKVDialog::showEvent(QShowEvent* event)
{
    if (!initialised && !event->spontaneous()) {
        initialised = true;
        if (isWindow()) {
            // Where the toolkit puts it, over its parent, or where a saved
            // placement does (which OnInitDialog may give it).
            KeepFrameOnScreen(this);
        }
        OnInitDialog();
        // The window took its size from its widgets before OnInitDialog
        // filled them (a list of data sources, a request's texts): it grows
        // to what they ask for now, within the screen, and never shrinks.
        if (layout() != nullptr) {
            // Nested layouts keep the hints they cached: activating
            // refreshes them all.
            layout()->invalidate();
            layout()->activate();
        }
        QSize want = size().expandedTo(sizeHint());
        if (const QScreen* screen = this->screen()) {
            want = want.boundedTo(screen->availableSize());
        }
        if (want != size()) {
            resize(want);
        }
    }
    QDialog::showEvent(event);
}

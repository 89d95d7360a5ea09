/*
 * Asks at start-up which saved requests to resume. The constructor builds the list, checkbox and
 * OK button; OnInitDialog fills the list, checking each row as its default says, and grows the
 * dialog to fit. OnOK cancels every unchecked row by its id and stores whether to ask again.
 * Listed decides which requests show, AnyListed lets the caller skip the dialog when none would,
 * and CancelUncheckedDefaults applies the defaults when the dialog is skipped or not accepted;
 * each cancel is a task added to the transfer manager.
 */
#include "startup/dlgreqask.h"

#include "core/settings.h"
#include "core/strconv.h"
#include "core/timetext.h"
#include "res/ids.h"
#include "res/resources.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"
#include "transfers/kv_filereqtaskstrans.h"
#include "transfers/kv_filereqtrans.h"
#include "transfers/kv_filetransman.h"
#include "transfers/kv_translogtrans.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Role under which each row keeps its request's id, which OnOK reads back to cancel that request.
constexpr int kIdRole = Qt::UserRole + 1;

} // namespace

DlgReqAsk::DlgReqAsk(KV_FileTransMan& m, QWidget* parent) : CKVDialog(IDD_REQ_ASK, parent), man(m)
{
    setWindowTitle(QStringLiteral("Request resumption"));
    setWindowIcon(kvres::LoadIcon(IDR_MAIN));
    CKivrelApp::SetHelpTopic(this, QStringLiteral("html\\reqreswnd.htm"));
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(QStringLiteral("The following requests have been found and can be resumed:"));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    list = new QTreeWidget;
    list->setObjectName(QString::number(IDC_REQ_LIST));
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Request"), QStringLiteral("Start time")});
    list->header()->resizeSection(0, 400);
    list->header()->resizeSection(1, 120);
    layout->addWidget(list);
    auto* box = new QCheckBox(QStringLiteral("Don't show this dialog again."));
    box->setObjectName(QString::number(IDC_DONT_SHOW));
    layout->addWidget(box);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(560, 300);
}

bool DlgReqAsk::Listed(KV_FileReq& req, bool& checked)
{
    // The default check comes from resume, starting from true; a request shows only if it can
    // resume and is neither hidden nor processed.
    checked = true;
    return req.resume(checked) && !req.hidden() && !req.processed();
}

bool DlgReqAsk::AnyListed(KV_FileTransMan& man)
{
    for (KV_FileReq* r : man.list_req_add()) {
        bool checked = true;
        if (r != nullptr && Listed(*r, checked)) {
            return true;
        }
    }
    return false;
}

void DlgReqAsk::CancelUncheckedDefaults(KV_FileTransMan& man)
{
    for (KV_FileReq* r : man.list_req_add()) {
        bool checked = true;
        // Unlike Listed, this does not look at hidden or processed: any request that cannot
        // resume, or whose default is unchecked, gets a cancel task.
        if (r != nullptr && (!r->resume(checked) || !checked)) {
            man.add_task(KV_FileReqTaskCancel(r->id(), true));
        }
    }
}

void DlgReqAsk::Fill()
{
    list->clear();
    for (KV_FileReq* r : man.list_req_add()) {
        bool checked = true;
        if (r == nullptr || !Listed(*r, checked)) {
            continue;
        }
        KV_String descr;
        const char* kind = r->get_descr(descr, true);
        auto* item = new QTreeWidgetItem(list);
        // The description of a copy spans lines ("\r\n" between them).
        item->setText(0, OneLineBreaks(QStringLiteral("%1: %2").arg(
                             QString::fromUtf8(kind ? kind : ""), ToQ(descr))));
        if (r->trans()) {
            // The cast relies on trans() being true; without a valid start time the second column
            // stays empty.
            const KV_Time started = static_cast<KV_FileReqTrans*>(r)->log_trans().tm_started();
            if (started.valid()) {
                item->setText(1, DisplayTime(started));
            }
        }
        // Stored as quint32 so that OnOK reads it back with the same type.
        item->setData(0, kIdRole, QVariant::fromValue<quint32>(r->id()));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void DlgReqAsk::OnInitDialog()
{
    // Rows must exist before FitList measures them.
    Fill();
    CKVDialog::OnInitDialog();
    FitList();
}

void DlgReqAsk::FitList()
{
    // A request describes itself on several lines (its data source, folder
    // and files): the columns take their texts' width and the dialog grows
    // until every row shows whole, within the screen.
    for (int c = 0; c < list->columnCount(); ++c) {
        list->resizeColumnToContents(c);
    }
    const QHeaderView* header = list->header();
    int rows = header->height();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        rows += list->visualItemRect(list->topLevelItem(i)).height();
    }
    const int frame = 2 * list->frameWidth();
    const int bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const QSize more(header->length() + frame + bar - list->width(),
                     rows + frame + bar - list->height());
    // expandedTo(0,0) keeps either dimension from shrinking: with header length 700, frame 2, bar
    // 16 and list width 540, the width grows by 178, while a negative difference adds nothing.
    QSize want = size() + more.expandedTo(QSize(0, 0));
    if (const QScreen* screen = this->screen()) {
        want = want.boundedTo(screen->availableSize());
    }
    // Bounded by the work area, but never below the current size, so a screen smaller than the
    // dialog leaves it as it is.
    resize(want.expandedTo(size()));
}

void DlgReqAsk::exchange(bool save)
{
    CKVDialog::exchange(save);
    auto* box = Item<QCheckBox>(IDC_DONT_SHOW);
    // Saving reads the checkbox into dont_show; loading shows dont_show in it.
    if (save) {
        dont_show = box->isChecked() ? 1 : 0;
    } else {
        box->setChecked(dont_show != 0);
    }
}

void DlgReqAsk::OnOK()
{
    exchange(true);
    // Only rows the user unchecked are cancelled; checked ones are left to resume.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked) {
            man.add_task(KV_FileReqTaskCancel(item->data(0, kIdRole).value<quint32>(), true));
        }
    }
    // ReqResume 0 makes the splash's AskResumption skip this dialog next time and apply
    // CancelUncheckedDefaults instead.
    WriteProfileInt(QStringLiteral("UI"), QStringLiteral("ReqResume"), dont_show != 0 ? 0 : 1);
    done(QDialog::Accepted);
}

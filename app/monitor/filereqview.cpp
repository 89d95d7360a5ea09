/*
 * Keeps the "Requests" list of a pane's details in step with the request-info table. The
 * constructor registers a receiver with the table, and its notify forwards each notice to
 * OnReqNtf. OnReqNtf makes, updates or deletes the request's row and keeps the id-to-row index
 * current. The list model's removal and reset signals also clean the index, so it never holds a
 * deleted row, however that row goes.
 */
#include "monitor/filereqview.h"

#include "core/strconv.h"
#include "res/ids.h"
#include "shell/kivrelapp.h"

#include <QFocusEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

} // namespace

void CFileReqView::CReqInfoViewNtf::notify(unsigned int id, KV_REQ_NTF kind)
{
    // The destructor nulls page before unregistering, so a notice that arrives then does nothing.
    if (page != nullptr) {
        page->OnReqNtf(id, kind);
    }
}

CFileReqView::CFileReqView(const CPaneLink& link, QWidget* parent) : QWidget(parent), link(link)
{
    setObjectName("75");
    setWindowTitle("Requests");
    list = new QTreeWidget(this);
    list->setObjectName(QString::number(IDC_REQ_FILES));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels({"Request", "Status", "Parameters", "Errors"});
    const int widths[] = {53, 53, 250, 50};
    for (int i = 0; i < 4; ++i) {
        list->setColumnWidth(i, widths[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    setFocusProxy(list);
    SetChildFont(this, CKivrelApp::Instance()->GetFont(0));
    list->installEventFilter(this);
    // A row may go by any way (its notice, the list cleared): the index
    // forgets it as it goes.
    connect(list->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                // Only top-level rows are indexed, so removals under a parent item are ignored.
                for (int i = first; !parent.isValid() && i <= last; ++i) {
                    row_of.remove(list->topLevelItem(i)->data(0, IdRole).toUInt());
                }
            });
    connect(list->model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { row_of.clear(); });
    if (link.req != nullptr) {
        registered = link.req->reg(&receiver);
    }
}

CFileReqView::~CFileReqView()
{
    // The list goes after the index does.
    disconnect(list->model(), nullptr, this, nullptr);
    receiver.page = nullptr;
    if (registered && link.Alive()) {
        link.req->unreg(&receiver);
    }
}

QTreeWidgetItem* CFileReqView::FindRow(unsigned int id) const
{
    return row_of.value(id, nullptr);
}

void CFileReqView::OnReqNtf(unsigned int id, KV_REQ_NTF kind)
{
    if (link.req == nullptr) {
        return;
    }
    QTreeWidgetItem* item = FindRow(id);
    switch (kind) {
    case KV_REQ_NTF_INIT:
    case KV_REQ_NTF_STATUS: {
        // The first notice of either kind makes the row and indexes it at once.
        const bool made = item == nullptr;
        if (made) {
            item = new QTreeWidgetItem;
            item->setData(0, IdRole, id);
            list->addTopLevelItem(item);
            row_of.insert(id, item);
        }
        const KV_FileReqInfo* info = link.req->at(id);
        if (info == nullptr) {
            // When the table has no entry for the id, the new row keeps only its id.
            return;
        }
        // A row made by a status notice gets its "Request" text too: the
        // first notice it missed would have been the only one to set it.
        if (kind == KV_REQ_NTF_INIT || made) {
            item->setText(0, ToQ(info->operation()));
        }
        item->setText(1, ToQ(info->status_str()));
        item->setText(2, ToQ(info->descr()));
        item->setText(3, QString::number(info->err_cnt()));
        return;
    }
    case KV_REQ_NTF_ENDED:
        // Deleting the item fires rowsAboutToBeRemoved, which drops it from the index; an unknown
        // id gives a null item, and the delete does nothing.
        delete item;
        return;
    default:
        return;
    }
}

bool CFileReqView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list && event->type() == QEvent::FocusIn) {
        if (list->currentItem() == nullptr && list->topLevelItemCount() > 0) {
            // A list with rows but no current row gets row 0, so keyboard moves start from the
            // top.
            list->setCurrentItem(list->topLevelItem(0));
        }
        link.ClearActiveNode();
    }
    return QWidget::eventFilter(watched, event);
}

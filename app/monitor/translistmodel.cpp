/*
 * Keeps one Row per request, each holding the texts, tip, light, icon and overlay last written
 * from the request's snapshot. OnReqNtf decides from the notice kind whether to add, fill, remove
 * or re-overlay a row, and reads snapshots only through info_of. Status notices that change
 * nothing but progress are throttled: the single-shot refresh timer marks a period, the ids that
 * arrive during it collect in marked, and FlushNow fills those rows once it ends. Sort reorders
 * rows in place and moves the persistent indexes along with them.
 */
#include "monitor/translistmodel.h"

#include "core/timetext.h"
#include "monitor/listbitmap.h"
#include "shell/wndutil.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// The resource set has no pictures of the traffic lights, so they are drawn:
// a dark case with the lamp of the state lit (red cancelled, yellow waiting,
// green running) and nothing at all for no state.
QPixmap LightPixmap(KV_REQ_TL tl)
{
    // The pixmap is kLightWidth x kPictureHeight and transparent, so KV_REQ_TL_NONE leaves an
    // empty gap that keeps the icons aligned.
    QPixmap pixmap(CTransListModel::kLightWidth, CTransListModel::kPictureHeight);
    pixmap.fill(Qt::transparent);
    if (tl == KV_REQ_TL_NONE) {
        return pixmap;
    }
    QPainter p(&pixmap);
    p.fillRect(QRect(2, 0, 6, 12), QColor(0x40, 0x40, 0x40));
    const QColor lit[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0)};
    // Lamps sit at y 1, 5 and 9, from red at the top to green at the bottom; a waiting request
    // gives on = 1 and lights the middle lamp yellow; every state other than cancelled or waiting
    // lights green.
    const int on = tl == KV_REQ_TL_CANCELLED ? 0 : tl == KV_REQ_TL_WAITING ? 1 : 2;
    for (int i = 0; i < 3; ++i) {
        p.fillRect(QRect(3, 1 + 4 * i, 4, 2), i == on ? lit[i] : QColor(0x80, 0x80, 0x80));
    }
    return pixmap;
}

QString StatusText(const KV_FileReqInfo& info)
{
    // A null status becomes an empty text, so SameState compares it with the row's empty status
    // text.
    return QString::fromUtf8(info.status_str() != nullptr ? info.status_str() : "");
}

} // namespace

CTransListModel::CTransListModel(InfoOf info_of, QObject* parent)
    : QAbstractTableModel(parent), info_of(std::move(info_of))
{
    // Single-shot: isActive tells whether a throttling period is running, and each start begins a
    // new period.
    refresh.setSingleShot(true);
    refresh.setInterval(kRefreshMs);
    connect(&refresh, &QTimer::timeout, this, [this] { FlushNow(); });
}

int CTransListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int CTransListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CTransListModel::data(const QModelIndex& index, int role) const
{
    // Indexes from other models, child indexes and out-of-range cells give an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.texts[static_cast<size_t>(index.column())];
    case Qt::ToolTipRole:
        return row.tip;
    default:
        break;
    }
    // The picture and the custom roles are given only for column 0.
    if (index.column() != 0) {
        return {};
    }
    switch (role) {
    case IdRole:
        return row.id;
    case LightRole:
        return row.light;
    case OverlayRole:
        return row.overlay;
    case IconRole:
        return row.icon;
    case Qt::DecorationRole: {
        // The picture is rebuilt on each request: 26x12, with the light in x 0 to 9 and the icon
        // in x 10 to 25, and the overlay drawn over the icon when OverlayBitmap returns a nonzero
        // bitmap.
        QPixmap pictures(kLightWidth + kIconWidth, kPictureHeight);
        pictures.fill(Qt::transparent);
        QPainter p(&pictures);
        p.drawPixmap(0, 0, LightPixmap(static_cast<KV_REQ_TL>(row.light)));
        p.drawPixmap(kLightWidth, 0, ListBitmap(row.icon));
        if (const uint32_t overlay = kvmon::OverlayBitmap(row.overlay); overlay != 0) {
            p.drawPixmap(kLightWidth, 0, ListBitmap(overlay));
        }
        p.end();
        return pictures;
    }
    default:
        return {};
    }
}

QVariant CTransListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const titles[kColumns] = {"Request", "Status", "Errors", "Start time"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromLatin1(titles[section]);
}

int CTransListModel::RowOf(unsigned int id) const
{
    const auto at =
        std::find_if(rows.begin(), rows.end(), [id](const Row& r) { return r.id == id; });
    return at != rows.end() ? static_cast<int>(at - rows.begin()) : -1;
}

unsigned int CTransListModel::IdAt(int row) const
{
    return row >= 0 && row < rowCount() ? rows[static_cast<size_t>(row)].id : 0;
}

void CTransListModel::Write(Row& row, const KV_FileReqInfo& info)
{
    // SameState depends on this order: column 1 holds the status and column 2 the error count.
    row.texts = {kvmon::ReqRowText(info), StatusText(info), QString::number(info.err_cnt()),
                 DisplayTime(info.tm_start())};
    row.light = static_cast<uint32_t>(info.tl());
    row.overlay = kvmon::ReqOverlay(info);
    row.tip = PlainToolTip(kvmon::ReqTipText(info));
}

void CTransListModel::Fill(int row, const KV_FileReqInfo& info)
{
    Row& r = rows[static_cast<size_t>(row)];
    // The whole previous Row is compared, so a snapshot that changes nothing shown emits no
    // dataChanged.
    const Row was = r;
    Write(r, info);
    if (!(r == was)) {
        emit dataChanged(index(row, 0), index(row, kColumns - 1));
    }
}

bool CTransListModel::SameState(const Row& row, const KV_FileReqInfo& info)
{
    return row.light == static_cast<uint32_t>(info.tl()) &&
           row.overlay == kvmon::ReqOverlay(info) && row.texts[1] == StatusText(info) &&
           row.texts[2] == QString::number(info.err_cnt());
}

void CTransListModel::SetOverlay(int row, int overlay)
{
    Row& r = rows[static_cast<size_t>(row)];
    if (r.overlay != overlay) {
        r.overlay = overlay;
        // Only column 0's picture depends on the overlay, so the change covers just that cell and
        // those two roles.
        emit dataChanged(index(row, 0), index(row, 0), {OverlayRole, Qt::DecorationRole});
    }
}

void CTransListModel::Remove(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    rows.erase(rows.begin() + row);
    endRemoveRows();
}

void CTransListModel::FlushNow()
{
    // With nothing marked the timer is not restarted, so the next status notice after the quiet
    // spell fills its row at once.
    if (marked.isEmpty()) {
        return;
    }
    // Filled now: the next period starts, so that a steady flow of progress
    // fills the rows once per period.
    refresh.start();
    // The set is emptied before filling; ids whose snapshot or row has gone are dropped.
    const QSet<unsigned int> ids = std::exchange(marked, {});
    for (unsigned int id : ids) {
        const KV_FileReqInfo* info = info_of(id);
        const int row = RowOf(id);
        if (info != nullptr && row >= 0) {
            Fill(row, *info);
        }
    }
}

void CTransListModel::OnReqNtf(unsigned int id, KV_REQ_NTF kind, bool blink_lit)
{
    switch (kind) {
    case KV_REQ_NTF_INIT:
    case KV_REQ_NTF_STATUS: {
        const KV_FileReqInfo* info = info_of(id);
        if (info == nullptr) {
            return;
        }
        int row = RowOf(id);
        if (row < 0) {
            // A change for a request without a row adds it too: the list
            // may come after the request.
            Row added;
            added.id = id;
            added.icon = kvmon::ReqIconBitmap(info->type(), info->fileop());
            Write(added, *info);
            // The new row already shows the current snapshot, so any pending mark for it is
            // obsolete.
            marked.remove(id);
            row = rowCount();
            beginInsertRows(QModelIndex(), row, row);
            rows.push_back(std::move(added));
            endInsertRows();
        } else if (kind == KV_REQ_NTF_STATUS && refresh.isActive() &&
                   SameState(rows[static_cast<size_t>(row)], *info)) {
            // Each repaint of a row costs a layout of its texts: a transfer
            // that reports every percent would spend the window's time on
            // rows nobody can read that fast.
            marked.insert(id);
            // The timer is not restarted here, so a marked row waits at most one period after the
            // last fill.
            return;
        } else {
            // Filling now makes any pending mark obsolete.
            marked.remove(id);
            Fill(row, *info);
        }
        // The first progress after a quiet spell shows at once; what
        // follows within the period waits for its end.
        if (kind == KV_REQ_NTF_STATUS && !refresh.isActive()) {
            // Example with only progress changing, notices at 0, 100, 200 and 300 ms: 0 fills and
            // starts the timer, 100 and 200 mark, at 250 FlushNow fills once with the latest
            // snapshot and restarts the timer, 300 marks, and the row fills again at 500; INIT
            // never starts the timer.
            refresh.start();
        }
        return;
    }
    case KV_REQ_NTF_ENDED: {
        // The mark is dropped along with the row, so FlushNow does not look up a request that has
        // ended.
        marked.remove(id);
        if (const int row = RowOf(id); row >= 0) {
            Remove(row);
        }
        return;
    }
    case KV_REQ_NTF_FLASH:
    case KV_REQ_NTF_FLASH_END: {
        const KV_FileReqInfo* info = info_of(id);
        const int row = RowOf(id);
        if (info != nullptr && row >= 0) {
            // Only the overlay changes; the texts, light and tip stay as last filled.
            SetOverlay(row, kvmon::ReqBlinkOverlay(*info, kind, blink_lit));
        }
        return;
    }
    default:
        return;
    }
}

void CTransListModel::Sort(int column, bool flag)
{
    // An out-of-range column or fewer than two rows leaves the order, and the views, untouched.
    if (column < 0 || column >= kColumns || rows.size() < 2) {
        return;
    }
    // The views must hear of the change before rows move; the persistent indexes are remapped
    // below before layoutChanged.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Row& ra = rows[static_cast<size_t>(a)];
        const Row& rb = rows[static_cast<size_t>(b)];
        // Column 3 compares the snapshots' start times obtained through info_of rather than the
        // displayed text; info_of may return null, and that is passed on as is.
        const int r = column == 3
                          ? kvmon::CompareReqStart(info_of(ra.id), info_of(rb.id), flag)
                          : kvmon::CompareTexts(ra.texts[static_cast<size_t>(column)],
                                                rb.texts[static_cast<size_t>(column)], flag);
        // A negative result puts a before b; stable_sort keeps rows that compare equal in their
        // previous order.
        return r < 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    std::vector<int> moved_to(rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // moved_to maps each old row to its new position: with order {2, 0, 1}, old row 2 goes to
        // 0, 0 goes to 1 and 1 goes to 2.
        moved_to[static_cast<size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(rows[static_cast<size_t>(order[i])]));
    }
    rows = std::move(sorted);
    // The selection and the current row move with their requests.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        // Each persistent index keeps its column and follows its request to the new row.
        after << index(moved_to[static_cast<size_t>(i.row())], i.column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

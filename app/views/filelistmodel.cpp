/*
 * A flat item model with one row per file-tree node and one column for each entry of a list of
 * column indexes. Row texts and icons are built on first read and rebuilt after Update marks the
 * row. Removing a node only blanks its row; a queued flush later takes out the blank rows
 * together, and a pending dataChanged range is sent before each change to the row structure. Each
 * node's row number is kept in row_of and brought up to date on demand by replaying a log of
 * shifts. When the log overflows or a large removal takes place, the log is dropped and every row
 * is numbered again.
 */
#include "views/filelistmodel.h"

#include "core/strconv.h"
#include "shell/wndutil.h"

#include <QColor>
#include <QMetaObject>
#include <algorithm>

namespace {

// Red comes from the low byte, green from the next byte and blue from the third. For example,
// 0x00FF8000 gives red 0, green 0x80 and blue 0xFF.
QColor FromColorRef(uint32_t c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

} // namespace

CFileListModel::CFileListModel(QObject* parent) : QAbstractItemModel(parent) {}

void CFileListModel::SetColumns(const std::vector<int>& columns)
{
    beginResetModel();
    this->columns = columns;
    // Every row is rebuilt for the new columns on its next read.
    for (Row& r : rows) {
        r.filled = false;
    }
    endResetModel();
}

// Const, but it writes the row's mutable fields when Filled asks for them.
void CFileListModel::FillRow(const Row& row) const
{
    row.filled = true;
    if (row.node == nullptr) {
        // Removed and about to go: it keeps what it showed.
        return;
    }
    row.texts.clear();
    for (int index : columns) {
        const CFileColumnDef* def = GetFileColumnDef(index);
        // An unknown column index gives an empty text, which keeps texts aligned with columns.
        row.texts << (def == nullptr ? QString() : FileColumnText(row.node->fdc(), def->code));
    }
    // The name is the node's, which a temporary entry has too.
    row.icon = QIcon();
    if (pane != nullptr) {
        QIcon open;
        pane->GetNodeIcons(row.node, row.icon, open, false);
    }
}

int CFileListModel::Insert(KV_FileTreeNode* node, const CFileSortOrder& order)
{
    // Blank rows are flushed first, because sorts_after dereferences every row's node.
    FlushRemoved();
    const KV_FileData& fd = node->fdc();
    const auto sorts_after = [&](int i) {
        return rows[static_cast<size_t>(i)].node->fdc().compare(fd, order.key, order.descending) >
               0;
    };
    // A listing mostly comes in the list's order: one comparison with the
    // last row then places the entry.
    const int count = static_cast<int>(rows.size());
    // For example, with rows A and C, inserting B finds that C sorts after B and searches for the
    // position; inserting D is appended after a single comparison.
    const int at =
        count == 0 || !sorts_after(count - 1) ? count : SortedInsertPos(count, sorts_after);
    Row row{node, {}, {}};
    // Sends the pending range while its row numbers still match the rows.
    EmitChanged();
    beginInsertRows(QModelIndex(), at, at);
    rows.insert(rows.begin() + at, std::move(row));
    // The shift is logged before the new entry's RowRef is made, so the entry's seen count already
    // includes it and the insert does not move the entry itself.
    if (at != count) {
        Shifted(at, 1);
    }
    row_of[node] = RowRef{at, shifts.size()};
    endInsertRows();
    return at;
}

int CFileListModel::RowOf(const KV_FileTreeNode* node) const
{
    auto at = row_of.find(node);
    if (at == row_of.end()) {
        return -1;
    }
    // Renumbers every live row from its position.
    if (!row_of_valid) {
        // shifts is empty while the rows are numbered again.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].node != nullptr) {
                row_of[rows[i].node] = RowRef{static_cast<int>(i), 0};
            }
        }
        row_of_valid = true;
        at = row_of.find(node);
    }
    RowRef& ref = at->second;
    // Applies each logged shift the entry has not yet seen. For example, row 5 with {from 3, by 1}
    // becomes 6, and a later {from 7, by -1} leaves it at 6.
    for (; ref.seen < shifts.size(); ++ref.seen) {
        if (ref.row >= shifts[ref.seen].from) {
            ref.row += shifts[ref.seen].by;
        }
    }
    return ref.row;
}

void CFileListModel::Shifted(int from, int by)
{
    if (!row_of_valid) {
        return;
    }
    // Once kMaxShifts entries are logged, the log is dropped, and the next RowOf numbers every row
    // again.
    if (shifts.size() >= kMaxShifts) {
        shifts.clear();
        row_of_valid = false;
        return;
    }
    shifts.push_back(Shift{from, by});
}

KV_FileTreeNode* CFileListModel::NodeAt(int row) const
{
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row)].node
                                                           : nullptr;
}

void CFileListModel::RemoveRow(int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return;
    }
    EmitChanged();
    const KV_FileTreeNode* node = rows[static_cast<size_t>(row)].node;
    beginRemoveRows(QModelIndex(), row, row);
    // A blank row is already gone from row_of, so removing it lowers the count of pending blank
    // rows instead.
    if (node != nullptr) {
        row_of.erase(node);
    } else {
        --removed;
    }
    rows.erase(rows.begin() + row);
    // Removing the last row moves no other row, so nothing is logged.
    if (row != static_cast<int>(rows.size())) {
        Shifted(row + 1, -1);
    }
    endRemoveRows();
}

void CFileListModel::RemoveNode(const KV_FileTreeNode* node)
{
    const int row = RowOf(node);
    if (row < 0) {
        return;
    }
    // The node may be freed once its notice is handled: the row forgets it
    // now.
    rows[static_cast<size_t>(row)].node = nullptr;
    row_of.erase(node);
    ++removed;
    // The row stays visible until the queued flush removes it.
    ScheduleFlush();
}

void CFileListModel::FlushRemoved()
{
    if (removed == 0) {
        return;
    }
    EmitChanged();
    removed = 0;
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (rows[static_cast<size_t>(i)].node != nullptr) {
            continue;
        }
        // Adjacent blank rows join into one run. For example, blanks at rows 2, 3 and 7 give the
        // runs (2,3) and (7,7).
        if (!runs.empty() && runs.back().second == i - 1) {
            runs.back().second = i;
        } else {
            runs.emplace_back(i, i);
        }
    }
    // A view lays out all its rows again after each removal, so many
    // scattered runs in a long list leave in one change of the layout
    // instead; that one costs a persistent index per selected row, so it is
    // kept for when the removals would cost more.
    if (runs.size() <= 8 || runs.size() * rows.size() <= 4000000) {
        // Runs are removed from the end backwards, so the indexes of earlier runs stay valid. For
        // example, removing (2,3) logs a shift from row 4 by -2.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows(QModelIndex(), run->first, run->second);
            rows.erase(rows.begin() + run->first, rows.begin() + run->second + 1);
            Shifted(run->second + 1, run->first - run->second - 1);
            endRemoveRows();
        }
        return;
    }
    // The shift log cannot describe this change, so the next RowOf numbers every row again.
    shifts.clear();
    row_of_valid = false;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    // Maps each old row to its new row; a removed row maps to -1, and its persistent indexes
    // become invalid.
    std::vector<int> moved_to(rows.size(), -1);
    int next = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].node != nullptr) {
            moved_to[i] = next++;
        }
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int row = moved_to[static_cast<size_t>(i.row())];
        to.append(row < 0 ? QModelIndex() : createIndex(row, i.column()));
    }
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.node == nullptr; }),
        rows.end());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

void CFileListModel::Clear()
{
    // Any pending change range is dropped, even when there are no rows.
    changed_first = changed_last = -1;
    if (rows.empty()) {
        return;
    }
    beginResetModel();
    rows.clear();
    row_of.clear();
    shifts.clear();
    row_of_valid = true;
    removed = 0;
    endResetModel();
}

void CFileListModel::Update(int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return;
    }
    rows[static_cast<size_t>(row)].filled = false;
    // Widens one range to cover every updated row. For example, updates to rows 9 and 4 give the
    // range 4 to 9.
    changed_first = changed_first < 0 ? row : std::min(changed_first, row);
    changed_last = std::max(changed_last, row);
    ScheduleFlush();
}

void CFileListModel::EmitChanged()
{
    if (changed_first < 0) {
        return;
    }
    const int first = changed_first;
    // Clamped because rows may have been removed since they were updated.
    const int last = std::min(changed_last, static_cast<int>(rows.size()) - 1);
    changed_first = changed_last = -1;
    Redraw(first, last);
}

void CFileListModel::ScheduleFlush()
{
    // At most one flush is queued at a time.
    if (flush_posted) {
        return;
    }
    flush_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            flush_posted = false;
            FlushRemoved();
            EmitChanged();
        },
        Qt::QueuedConnection);
}

void CFileListModel::Redraw(int first, int last)
{
    // Below this a range costs the views little.
    constexpr int kToldWhole = 512;
    // When shown_rows is set, a large range is cut to the rows on screen. For example, 0 to 2000
    // with rows 100 to 140 visible sends only 100 to 140; a range that does not overlap the
    // visible rows sends nothing.
    if (last - first >= kToldWhole && shown_rows) {
        const std::pair<int, int> shown = shown_rows();
        first = std::max(first, shown.first);
        last = std::min(last, shown.second);
    }
    if (rows.empty() || first > last) {
        return;
    }
    // Covers every column of the range.
    emit dataChanged(index(first, 0), index(last, static_cast<int>(columns.size()) - 1));
}

int CFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int CFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
}

QModelIndex CFileListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex CFileListModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

const CFileListModel::Row& CFileListModel::Filled(int row) const
{
    // The caller keeps row in range; there is no bounds check here.
    const Row& r = rows[static_cast<size_t>(row)];
    if (!r.filled) {
        FillRow(r);
    }
    return r;
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return QVariant();
    }
    const Row& row = Filled(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // A column with no text gives an empty value.
        return row.texts.value(index.column());
    case Qt::EditRole: {
        // The rename editor starts from the name itself, never from its
        // escapes: unchanged it renames nothing.
        const CFileColumnDef* def = GetFileColumnDef(columns[static_cast<size_t>(index.column())]);
        if (row.node != nullptr && def != nullptr && def->code == kColName) {
            return ToQ(row.node->fdc().name());
        }
        return row.texts.value(index.column());
    }
    case Qt::DecorationRole:
        // Only the first column shows the icon.
        return index.column() == 0 ? QVariant(row.icon) : QVariant();
    case Qt::ToolTipRole: {
        QString info;
        if (pane == nullptr || row.node == nullptr || row.node->temp() ||
            !pane->GetNodeInfo(row.node, true, info)) {
            return QVariant();
        }
        return PlainToolTip(info);
    }
    case Qt::ForegroundRole: {
        if (pane == nullptr || row.node == nullptr) {
            return QVariant();
        }
        uint32_t colour = 0;
        // The colour comes from the pane, which is also given the model's folder_status.
        pane->GetNodeColour(&colour, row.node, false, static_cast<int>(folder_status));
        return QVariant(FromColorRef(colour));
    }
    default:
        return QVariant();
    }
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount()) {
        return QVariant();
    }
    const CFileColumnDef* def = GetFileColumnDef(columns[static_cast<size_t>(section)]);
    return def == nullptr ? QVariant() : QVariant(QLatin1String(def->title));
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        // Empty space in the view accepts drops; of the rows, only the first column can be edited.
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == 0) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

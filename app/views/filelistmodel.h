#ifndef KIVREL_VIEWS_FILELISTMODEL_H
#define KIVREL_VIEWS_FILELISTMODEL_H

// The model of a pane's file list: one row per entry of the folder shown,
// in the list's sort order. The list view inserts, updates and removes rows
// as the browse tree's notices arrive; what a row shows besides its node's
// texts (pictures, colour, tip) comes from the pane through CFileNodeLook.
// User-interface thread only.

// Qt's headers first: moc reads the engine headers' standard includes only
// after Qt's have set the library's configuration macros.
#include <QAbstractItemModel>
#include <QIcon>
#include <QStringList>

#include "core/filecols.h"
#include "core/filenodelook.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

// The rows of a file list: one tree node each, with the texts of the
// visible columns set when the row is inserted or its node changes.
class CFileListModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit CFileListModel(QObject* parent = nullptr);

    void SetPane(CFileNodeLook* pane) { this->pane = pane; }
    void SetFolderStatus(uint32_t status) { folder_status = status; }
    // Visible columns: indexes of the column table, in display order.
    void SetColumns(const std::vector<int>& columns);
    const std::vector<int>& GetColumns() const { return columns; }

    // Inserts the node at its sorted place; its row. Rows of removed nodes
    // go first.
    int Insert(KV_FileTreeNode* node, const CFileSortOrder& order);
    // The row of the node, or -1.
    int RowOf(const KV_FileTreeNode* node) const;
    // The node has a row (without looking for it).
    bool Contains(const KV_FileTreeNode* node) const { return row_of.count(node) != 0; }
    // Null for a row whose node was removed and whose row has not gone yet.
    KV_FileTreeNode* NodeAt(int row) const;
    void RemoveRow(int row);
    // The node's row goes: at once it shows no node, and the rows of all
    // nodes removed until the event loop next runs leave together, one
    // removal per run of neighbouring rows (a folder re-listed or emptied
    // announces its entries one by one).
    void RemoveNode(const KV_FileTreeNode* node);
    // Takes out now the rows that RemoveNode left.
    void FlushRemoved();
    void Clear();
    // Sets the row's texts and icon again; the rows changed until the event
    // loop next runs are drawn again together.
    void Update(int row);
    // The rows whose look depends on the pane's colours are drawn again.
    void Redraw(int first, int last);
    // The rows a view shows now, first and last (or first > last for none).
    // A change of many rows is then told for the rows shown only: the views
    // go through every row of a dataChanged range, which for 100,000 rows
    // held the window 20-30 ms per change; the others are filled again when
    // a view asks for them (`filled`). Without it every row is told.
    void SetShownRows(std::function<std::pair<int, int>()> shown) { shown_rows = std::move(shown); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Texts and icon are made when a view first asks for them: a listing
    // inserts every entry, a view shows a screenful.
    struct Row
    {
        KV_FileTreeNode* node;
        mutable QStringList texts;
        mutable QIcon icon;
        mutable bool filled = false;
    };
    void FillRow(const Row& row) const;
    const Row& Filled(int row) const;

    void ScheduleFlush();
    // One drawing of the rows changed since the last.
    void EmitChanged();

    std::vector<Row> rows;
    // The row of each node of `rows`: a listing adds its entries one by one
    // and a re-listing changes or removes them one by one, and looking each
    // up in the rows made a large folder quadratic. A row stored with
    // `seen` shifts in `shifts` moves by the shifts recorded after it: an
    // insertion before the end or a removal shifts the rows after it, and
    // numbering 100,000 rows again after each slice of a large re-listing
    // took the window most of each pass. Past kMaxShifts, or after a change
    // of the layout, `row_of_valid` is cleared and the next look-up numbers
    // every row again.
    struct RowRef
    {
        int row;
        size_t seen;
    };
    struct Shift
    {
        int from; // rows at or after this one, as numbered when it was recorded
        int by;
    };
    static constexpr size_t kMaxShifts = 64;
    // Rows at or after `from` moved by `by`.
    void Shifted(int from, int by);
    mutable std::unordered_map<const KV_FileTreeNode*, RowRef> row_of;
    std::vector<Shift> shifts;
    mutable bool row_of_valid = true;
    // Rows whose node was removed (NodeAt null) and that are still there.
    size_t removed = 0;
    // Rows changed since the last drawing, first and last; -1: none.
    int changed_first = -1;
    int changed_last = -1;
    bool flush_posted = false;
    std::vector<int> columns;
    CFileNodeLook* pane = nullptr;
    uint32_t folder_status = 0;
    std::function<std::pair<int, int>()> shown_rows;
};

#endif

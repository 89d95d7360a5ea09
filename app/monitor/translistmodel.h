#ifndef KIVREL_MONITOR_TRANSLISTMODEL_H
#define KIVREL_MONITOR_TRANSLISTMODEL_H

// The rows of the transfer list: one per request of the transfer manager,
// in the order they came or were sorted into, each showing the request's
// snapshot as the request-info table's notices announce it. What a row
// says and shows (texts, tip, traffic light, icon, result overlay) is
// decided here; the view only selects, scrolls and commands. The model
// reads the snapshots through the function it is given and never keeps
// one. User-interface thread only.

#include "core/reqmonitor.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class CTransListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Item data of column 0, beside its picture (Qt::DecorationRole).
    enum Role { IdRole = Qt::UserRole, LightRole, OverlayRole, IconRole };
    enum { kColumns = 4 };
    // Column 0's picture: the light, then the request's icon with the
    // overlay drawn over it.
    static constexpr int kLightWidth = 10;
    static constexpr int kIconWidth = 16;
    static constexpr int kPictureHeight = 12;

    // A running transfer sends its progress many times a second. A row is
    // filled at most once per this period for notices that change only the
    // progress or the description: the first after a quiet period at once,
    // later ones mark the row, and the marked rows are filled at the
    // period's end. A change of status, errors, light or overlay fills the
    // row at once.
    static constexpr int kRefreshMs = 250;

    // The snapshot of request `id`, or null when the table has none.
    using InfoOf = std::function<const KV_FileReqInfo*(unsigned int id)>;
    explicit CTransListModel(InfoOf info_of, QObject* parent = nullptr);

    // A notice of the request-info table: kinds 0 and 1 add or fill the
    // request's row, 2 takes it out, 4 and 5 (blink tick, acknowledged)
    // rewrite its overlay for the window's blink phase `blink_lit`; other
    // kinds and ids without snapshot change nothing.
    void OnReqNtf(unsigned int id, KV_REQ_NTF kind, bool blink_lit = false);
    // Fills the rows whose progress waits for the period's end now, as the
    // end of the period does.
    void FlushNow();

    // The row of request `id`, or -1.
    int RowOf(unsigned int id) const;
    // The request of `row`; 0 outside the rows.
    unsigned int IdAt(int row) const;
    // Puts the rows in order by `column` (see kvmon::CompareReqStart and
    // kvmon::CompareTexts for `flag`); equal rows keep their order.
    void Sort(int column, bool flag);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        unsigned int id = 0;
        uint32_t icon = 0;
        std::array<QString, kColumns> texts;
        QString tip;
        uint32_t light = 0;
        int overlay = kvmon::kOverlayNone;

        bool operator==(const Row&) const = default;
    };

    // What `row` shows of the snapshot.
    static void Write(Row& row, const KV_FileReqInfo& info);
    // Writes the snapshot into `row`; tells the views when it changed.
    void Fill(int row, const KV_FileReqInfo& info);
    // Whether `row` shows `info`'s status, errors, light and overlay, so
    // that only its progress or description can differ.
    static bool SameState(const Row& row, const KV_FileReqInfo& info);
    void Remove(int row);
    void SetOverlay(int row, int overlay);

    InfoOf info_of;
    std::vector<Row> rows;
    // Requests whose rows wait for the refresh; the timer runs for one
    // period after a row was filled for a status notice.
    QSet<unsigned int> marked;
    QTimer refresh;
};

#endif

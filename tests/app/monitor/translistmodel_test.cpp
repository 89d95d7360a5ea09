// The transfer list's rows without their view, under Qt's model checker: a
// table of request notices as the request-info table sends them (each after
// the table's snapshot changed), and what the rows show after each; the
// progress of one period reaches its row as one update.
#include "monitor/translistmodel.h"

#include "core/timetext.h"
#include "monitor/listbitmap.h"
#include "monitor_fixture.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>

#include <map>
#include <optional>
#include <vector>

namespace {

using kvtest::Snap;

// Every snapshot made by Copy starts at this time, so column 3 can be checked against
// DisplayTime(KV_Time(kStart)); the sorting test adds offsets to it to order the rows by start
// time.
constexpr long kStart = 1700000000;

// A step's notice, or the end of the refresh period.
constexpr KV_REQ_NTF kPeriodEnds = static_cast<KV_REQ_NTF>(-1);

// One step of the notice table: its snapshots are stored and notified in order, then the rows and
// the count of dataChanged signals are compared with what the step expects.
struct Step
{
    // Given to SCOPED_TRACE, so a failing expectation names its step.
    const char* what;
    // Either a notice kind passed to OnReqNtf, or kPeriodEnds, for which the loop calls FlushNow
    // instead and ignores `id` and `snaps`.
    KV_REQ_NTF kind;
    unsigned id;
    // The snapshots the table holds for `id` before each notice of the
    // step, one notice each; none: the table has no snapshot of `id`.
    std::vector<Snap> snaps;
    // Every row, top to bottom, as "id request | status | errors | light
    // overlay".
    QStringList rows;
    // How many times the views are told that rows changed.
    int updates;
    // Passed as the third argument of OnReqNtf; only the blink tick in the lit phase sets it, and
    // that step expects overlay 1 where the dark tick expects 0.
    bool blink_lit = false;
};

// A snapshot with the shared start time, so rows differ only in what a step changes.
Snap Copy(KV_REQ_STAT stat = KV_REQ_STAT_RUNNING, const char* descr = "/a -> /b")
{
    return Snap(stat, descr).Start(kStart);
}

// Progress notices of one running copy, `from` to `to` percent.
std::vector<Snap> Progress(int from, int to)
{
    // Both ends count: Progress(1, 99) gives 99 snapshots, so the waiting step sends 99 notices
    // and still expects no update.
    std::vector<Snap> snaps;
    for (int p = from; p <= to; ++p) {
        snaps.push_back(Copy().Prog(p));
    }
    return snaps;
}

// Formats each row; with the first row of the "added" step, id 1, column 0 "Copy: /a -> /b",
// column 1 "Running", column 2 "0", light 0 and overlay 0 give "1 Copy: /a -> /b | Running | 0 | 0
// 0". The three-string arg fills %2 to %4 at once.
QStringList Shows(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex row = model.index(r, 0);
        rows << QStringLiteral("%1 %2 | %3 | %4 | %5 %6")
                    .arg(row.data(CTransListModel::IdRole).toUInt())
                    .arg(row.data().toString(), model.index(r, 1).data().toString(),
                         model.index(r, 2).data().toString())
                    .arg(row.data(CTransListModel::LightRole).toUInt())
                    .arg(row.data(CTransListModel::OverlayRole).toInt());
    }
    return rows;
}

TEST(CTransListModel, RowsFollowATableOfNotices)
{
    // The model reads every snapshot through the lookup below, which returns nullptr for an id
    // missing from this map; a step with no snapshots erases its id so the model sees none.
    std::map<unsigned, Snap> table;
    CTransListModel model([&](unsigned id) -> const KV_FileReqInfo* {
        const auto at = table.find(id);
        return at != table.end() ? &at->second : nullptr;
    });
    // Fatal mode stops the test at the first signal or index the model checker finds inconsistent.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Cleared at the start of each step, so its size is that step's count of dataChanged signals.
    QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);

    // Completed with two errors: the expected row shows "Other" (Snap's status text for any state
    // but running), no percentage, and overlay 1.
    const Snap done = Copy(KV_REQ_STAT_COMPLETED).Add(KV_REQ_ADD_COMPLETED).Prog(100).Errors(2);
    // Progress 131 (101 + 30) is expected to read "upload 30%", while 0 to 100 reads as download;
    // light KV_REQ_TL_RUNNING is expected as 3 and KV_REQ_TL_WAITING as 2.
    const Step steps[] = {
        {"an id without snapshot", KV_REQ_NTF_STATUS, 99, {}, {}, 0},
        {"added", KV_REQ_NTF_INIT, 1, {Copy()}, {"1 Copy: /a -> /b | Running | 0 | 0 0"}, 0},
        {"an upload added",
         KV_REQ_NTF_INIT,
         2,
         {Copy(KV_REQ_STAT_RUNNING, "/c -> /d").Prog(101 + 30).Light(KV_REQ_TL_RUNNING)},
         {"1 Copy: /a -> /b | Running | 0 | 0 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         0},
        {"the first progress after a quiet spell shows at once",
         KV_REQ_NTF_STATUS,
         1,
         {Copy().Prog(0)},
         {"1 Copy ( download 0% ): /a -> /b | Running | 0 | 0 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1},
        {"progress within the period waits",
         KV_REQ_NTF_STATUS,
         1,
         Progress(1, 99),
         {"1 Copy ( download 0% ): /a -> /b | Running | 0 | 0 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         0},
        {"the period's end: the newest progress, one update",
         kPeriodEnds,
         0,
         {},
         {"1 Copy ( download 99% ): /a -> /b | Running | 0 | 0 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1},
        {"a change of errors shows at once, with the waiting progress",
         KV_REQ_NTF_STATUS,
         1,
         {Copy().Prog(100), Copy().Prog(100).Errors(2)},
         {"1 Copy ( download 100% ): /a -> /b | Running | 2 | 0 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1},
        {"a change of light at once",
         KV_REQ_NTF_STATUS,
         1,
         {Copy().Prog(100).Errors(2).Light(KV_REQ_TL_WAITING)},
         {"1 Copy ( download 100% ): /a -> /b | Running | 2 | 2 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1},
        {"completed: no percentage, the overlay",
         KV_REQ_NTF_STATUS,
         1,
         {done},
         {"1 Copy: /a -> /b | Other | 2 | 0 1",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1},
        {"a blink tick in the dark phase",
         KV_REQ_NTF_FLASH,
         1,
         {done},
         {"1 Copy: /a -> /b | Other | 2 | 0 0",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1},
        {"a blink tick in the lit phase",
         KV_REQ_NTF_FLASH,
         1,
         {done},
         {"1 Copy: /a -> /b | Other | 2 | 0 1",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         1,
         true},
        {"acknowledged: the overlay stays",
         KV_REQ_NTF_FLASH_END,
         1,
         {done},
         {"1 Copy: /a -> /b | Other | 2 | 0 1",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0"},
         0},
        {"a change of a request without a row adds it",
         KV_REQ_NTF_STATUS,
         3,
         {Copy(KV_REQ_STAT_RUNNING, "/e").Prog(5)},
         {"1 Copy: /a -> /b | Other | 2 | 0 1",
          "2 Copy ( upload 30% ): /c -> /d | Running | 0 | 3 0",
          "3 Copy ( download 5% ): /e | Running | 0 | 0 0"},
         0},
        {"a row goes",
         KV_REQ_NTF_ENDED,
         2,
         {},
         {"1 Copy: /a -> /b | Other | 2 | 0 1", "3 Copy ( download 5% ): /e | Running | 0 | 0 0"},
         0},
        {"its progress waits",
         KV_REQ_NTF_STATUS,
         3,
         {Copy(KV_REQ_STAT_RUNNING, "/e").Prog(6)},
         {"1 Copy: /a -> /b | Other | 2 | 0 1", "3 Copy ( download 5% ): /e | Running | 0 | 0 0"},
         0},
        {"the row goes while its progress waits",
         KV_REQ_NTF_ENDED,
         3,
         {},
         {"1 Copy: /a -> /b | Other | 2 | 0 1"},
         0},
        {"the period's end brings nothing back",
         kPeriodEnds,
         0,
         {},
         {"1 Copy: /a -> /b | Other | 2 | 0 1"},
         0},
        {"the end of a request without a row",
         KV_REQ_NTF_ENDED,
         7,
         {},
         {"1 Copy: /a -> /b | Other | 2 | 0 1"},
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        updates.clear();
        // Ends the refresh period: after 99 held progress notices the row jumps from 0% to 99%
        // with a single update.
        if (step.kind == kPeriodEnds) {
            model.FlushNow();
        } else if (step.snaps.empty()) {
            table.erase(step.id);
            model.OnReqNtf(step.id, step.kind, step.blink_lit);
        }
        // The snapshot is stored before its notice, since the model looks it up when notified; two
        // snapshots in one step show that an error change also brings the held 100% in one update.
        for (const Snap& snap : step.snaps) {
            table.insert_or_assign(step.id, snap);
            model.OnReqNtf(step.id, step.kind, step.blink_lit);
        }
        EXPECT_EQ(Shows(model), step.rows);
        EXPECT_EQ(updates.size(), step.updates);
    }

    // The start time and the tip, of every column.
    ASSERT_EQ(model.rowCount(), 1);
    // Column 3 shows the start time as DisplayTime formats it.
    EXPECT_EQ(model.index(0, 3).data().toString(), DisplayTime(KV_Time(kStart)));
    // Each column carries the same tooltip, with status, direction and percentage, then the
    // description.
    for (int c = 0; c < model.columnCount(); ++c) {
        EXPECT_EQ(model.index(0, c).data(Qt::ToolTipRole).toString(),
                  "Copy (Other, download: 100%)\r\n/a -> /b");
    }
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Start time");
}

// Column 0's picture: the light's lit lamp (none without a state), then the
// request's icon.
TEST(CTransListModel, ThePictureShowsTheLightOfTheRequest)
{
    // The same lookup over a map as in the first test; here the single entry is replaced for each
    // case.
    std::map<unsigned, Snap> table;
    CTransListModel model([&](unsigned id) -> const KV_FileReqInfo* {
        const auto at = table.find(id);
        return at != table.end() ? &at->second : nullptr;
    });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // For each light, the point of its lamp and the colour expected there; KV_REQ_TL_NONE checks
    // that the running lamp's point stays fully transparent.
    const struct
    {
        KV_REQ_TL light;
        QPoint lamp;
        QColor shown;
    } cases[] = {
        {KV_REQ_TL_CANCELLED, {4, 1}, QColor(255, 0, 0)},
        {KV_REQ_TL_WAITING, {4, 5}, QColor(255, 255, 0)},
        {KV_REQ_TL_RUNNING, {4, 9}, QColor(0, 255, 0)},
        {KV_REQ_TL_NONE, {4, 9}, QColor(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.light);
        // The first STATUS notice adds the row for id 1 and later ones update it, so the row is
        // always row 0.
        table.insert_or_assign(1, Snap().Light(c.light));
        model.OnReqNtf(1, KV_REQ_NTF_STATUS);
        // The picture holds the light on the left and the icon to its right, kLightWidth +
        // kIconWidth wide.
        const QImage image = model.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
        ASSERT_EQ(image.size(), QSize(CTransListModel::kLightWidth + CTransListModel::kIconWidth,
                                      CTransListModel::kPictureHeight));
        EXPECT_EQ(image.pixelColor(c.lamp), c.shown);
        // Both images are converted to premultiplied ARGB so that equal pixels compare equal
        // whatever format each pixmap had.
        const QImage icon = ListBitmap(model.index(0, 0).data(CTransListModel::IconRole).toUInt())
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(icon.isNull());
        // The part right of the light, kIconWidth wide, must be exactly the request's icon.
        EXPECT_EQ(image
                      .copy(CTransListModel::kLightWidth, 0, CTransListModel::kIconWidth,
                            CTransListModel::kPictureHeight)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  icon)
            << "the icon beside it";
    }
}

// Sorting moves the rows, and whatever follows a row (the view's selection
// and current row) moves with it.
TEST(CTransListModel, SortingMovesWhatFollowsARow)
{
    std::map<unsigned, Snap> table;
    CTransListModel model([&](unsigned id) -> const KV_FileReqInfo* {
        const auto at = table.find(id);
        return at != table.end() ? &at->second : nullptr;
    });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Ids 1 to 3 in order: "b" starts at +300, "C" at +100, "a" at +200.
    const std::pair<const char*, long> requests[] = {{"b", 300}, {"C", 100}, {"a", 200}};
    unsigned id = 0;
    for (const auto& [descr, start] : requests) {
        table.insert_or_assign(++id, Snap(KV_REQ_STAT_RUNNING, descr).Start(kStart + start));
        model.OnReqNtf(id, KV_REQ_NTF_INIT);
    }
    // Row 2, column 1 belongs to request 3 ("a"); sorting must carry this index with its row.
    const QPersistentModelIndex a = model.index(2, 1);
    const auto ids = [&] {
        std::vector<unsigned> shown;
        for (int r = 0; r < model.rowCount(); ++r) {
            shown.push_back(model.IdAt(r));
        }
        return shown;
    };
    // By start time: C (+100), a (+200), b (+300) gives ids 2, 3, 1, and request 3's index moves
    // to row 1.
    model.Sort(3, true);
    EXPECT_EQ(ids(), (std::vector<unsigned>{2, 3, 1}));
    EXPECT_EQ(a.row(), 1);
    EXPECT_EQ(a.column(), 1);
    // Sorted on column 0 the rows are expected as C, b, a (ids 2, 1, 3), so the index follows
    // request 3 to row 2.
    model.Sort(0, true);
    EXPECT_EQ(ids(), (std::vector<unsigned>{2, 1, 3}));
    EXPECT_EQ(a.row(), 2);
    EXPECT_EQ(model.IdAt(a.row()), 3u);
}

} // namespace

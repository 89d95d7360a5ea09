// The file list's model finds the row of a node without going through the
// rows, however rows come and go: inserted out of order, emptied and taken
// out in runs, taken out one by one, far more often than it keeps shifts
// for between look-ups. Under Qt's model checker it follows the notices a
// list gets (entries added, removed, changed, renamed, a folder listed
// again, the order turned round) with the rows, texts and looks the pane
// gives them.
#include "views/filelistmodel.h"

#include "kv_nodelook.h"
#include "shell/wndutil.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QPersistentModelIndex>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(CFileListModel, RowOfFollowsEveryInsertionAndRemoval)
{
    CFileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetColumns({0});
    const CFileSortOrder order;
    std::vector<std::unique_ptr<KV_FileTreeNode>> nodes;
    std::set<const KV_FileTreeNode*> shown;
    std::mt19937 rnd(11);
    const auto pick = [&]() -> const KV_FileTreeNode* {
        if (shown.empty()) {
            return nullptr;
        }
        auto at = shown.begin();
        std::advance(at, rnd() % shown.size());
        return *at;
    };
    const auto check = [&] {
        int rows_shown = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (const KV_FileTreeNode* node = model.NodeAt(row)) {
                ASSERT_EQ(model.RowOf(node), row) << node->name().data();
                ++rows_shown;
            }
        }
        EXPECT_EQ(rows_shown, static_cast<int>(shown.size()));
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        switch (rnd() % 5) {
        case 0:
        case 1:
            for (unsigned i = rnd() % 6; i-- > 0;) {
                char name[16];
                std::snprintf(name, sizeof name, "n%05u", static_cast<unsigned>(rnd() % 100000));
                nodes.push_back(
                    std::make_unique<KV_FileTreeNode>(true, KV_FileData(name, "t", 1, KV_Time())));
                model.Insert(nodes.back().get(), order);
                shown.insert(nodes.back().get());
            }
            break;
        case 2:
            for (unsigned i = rnd() % 8; i-- > 0;) {
                if (const KV_FileTreeNode* node = pick()) {
                    model.RemoveNode(node);
                    shown.erase(node);
                }
            }
            break;
        case 3:
            model.FlushRemoved();
            break;
        default:
            if (model.rowCount() > 0) {
                const int row = static_cast<int>(rnd() % model.rowCount());
                shown.erase(model.NodeAt(row));
                model.RemoveRow(row);
            }
            break;
        }
        // Look-ups now and then, and none for long stretches, so that shifts
        // pile up past what the model keeps.
        if (step % 500 < 100 ? rnd() % 3 == 0 : step % 500 == 499) {
            check();
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    check();
}

// The list shows a name escaped, so that a right-to-left override or a
// control cannot make it read as another; the rename editor starts from the
// name itself, so that an unchanged name sends nothing and a changed one is
// not the escapes.
TEST(CFileListModel, ANameIsShownEscapedAndEditedAsItIs)
{
    CFileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetColumns({0, 5});
    const std::string name = "invoice\xE2\x80\xAEtxt.exe\x07";
    KV_FileDataExt fd(KV_String(name.c_str()), KV_String("Jan 1"), 1, KV_String("-rw-r--r--"),
                      KV_String("ann\x1B[2J"), KV_String("staff"), KV_Time());
    KV_FileTreeNode node(true, fd);
    model.Insert(&node, CFileSortOrder());
    const QModelIndex name_at = model.index(0, 0);
    EXPECT_EQ(name_at.data(Qt::DisplayRole).toString(),
              QStringLiteral("invoice\\u202Etxt.exe\\x07"));
    EXPECT_EQ(name_at.data(Qt::EditRole).toString(), QString::fromUtf8(name.c_str()));
    EXPECT_EQ(model.index(0, 1).data(Qt::DisplayRole).toString(), QStringLiteral("ann\\x1B[2J"));
}

// ---- notices, as the list view hands them to its model

enum class Ntf {
    kAdded,     // "a b/": entries arrive, each to its sorted place
    kRemoved,   // "a": entries go; the engine frees their nodes at once
    kSettled,   // the event loop runs: the rows of removed entries leave
    kChanged,   // "a": an entry's data change (it gets a new size)
    kRenamed,   // "a>b": the old entry goes, the renamed one arrives
    kTempGone,  // "a": a temporary entry's row is taken out directly
    kRelisted,  // the folder is delivered again: the list is emptied
    kTurned,    // the order turns round; the folder comes again in the
                // order given ("c b a")
    kColumns,   // "0 1 2": the visible columns
    kRedrawn,   // the pane's colours changed: every row is drawn again
    kAddedTemp, // "New folder/": the entry a new folder edits its name in
};

struct Step
{
    Ntf ntf;
    const char* names;
    // The rows after the step: their names, "-" for a row whose entry went
    // and that has not left yet.
    const char* rows;
};

struct ListCase
{
    const char* what;
    std::vector<Step> steps;
};

std::string NameOf(const std::string& spelling)
{
    return spelling.substr(0, spelling.find('/'));
}

std::string Std(const KV_String& s)
{
    return std::string(s.data(), s.length());
}

QString Text(const KV_String& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.length()));
}

class CFileListModelNtf : public ::testing::TestWithParam<ListCase>
{
protected:
    void Apply(const Step& step)
    {
        const std::vector<std::string> names = Words(step.names);
        switch (step.ntf) {
        case Ntf::kAdded:
        case Ntf::kAddedTemp:
            for (const std::string& n : names) {
                Add(n, step.ntf == Ntf::kAddedTemp);
            }
            break;
        case Ntf::kRemoved:
            for (const std::string& n : names) {
                Remove(n);
            }
            break;
        case Ntf::kSettled:
            QCoreApplication::processEvents();
            break;
        case Ntf::kChanged:
            for (const std::string& n : names) {
                KV_FileTreeNode* node = nodes.at(n).get();
                *node = KV_FileTreeNode(true, KV_FileData(n.c_str(), "t", ++grown, KV_Time()));
                node->set_fd_flags(KV_FD_SIZE, 0);
                model.Update(model.RowOf(node));
            }
            break;
        case Ntf::kRenamed:
            for (const std::string& n : names) {
                const size_t arrow = n.find('>');
                Remove(n.substr(0, arrow));
                Add(n.substr(arrow + 1), false);
            }
            break;
        case Ntf::kTempGone:
            for (const std::string& n : names) {
                model.RemoveRow(model.RowOf(nodes.at(n).get()));
                nodes.erase(n);
            }
            break;
        case Ntf::kRelisted:
            model.Clear();
            break;
        case Ntf::kTurned:
            model.Clear();
            order.descending = !order.descending;
            for (const std::string& n : names) {
                model.Insert(nodes.at(n).get(), order);
            }
            break;
        case Ntf::kColumns: {
            std::vector<int> columns;
            for (const std::string& n : names) {
                columns.push_back(std::stoi(n));
            }
            model.SetColumns(columns);
            break;
        }
        case Ntf::kRedrawn:
            model.Redraw(0, model.rowCount() - 1);
            break;
        }
    }

    void Add(const std::string& spelling, bool temp)
    {
        std::unique_ptr<KV_FileTreeNode>& node = nodes[NameOf(spelling)];
        node = MakeTestNode(spelling);
        node->set_temp(temp);
        model.Insert(node.get(), order);
    }

    void Remove(const std::string& name)
    {
        model.RemoveNode(nodes.at(name).get());
        nodes.erase(name);
    }

    std::string Rows() const
    {
        std::string rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            const KV_FileTreeNode* node = model.NodeAt(row);
            rows += (rows.empty() ? "" : " ") + (node ? Std(node->name()) : "-");
        }
        return rows;
    }

    // What every row of a live entry shows: its column texts as they are
    // now, the pane's picture in the first column, colour and tip.
    void CheckLooks() const
    {
        const std::vector<int>& columns = model.GetColumns();
        for (int row = 0; row < model.rowCount(); ++row) {
            const KV_FileTreeNode* node = model.NodeAt(row);
            if (node == nullptr) {
                continue;
            }
            SCOPED_TRACE(Std(node->name()));
            for (size_t c = 0; c < columns.size(); ++c) {
                const QModelIndex i = model.index(row, static_cast<int>(c));
                EXPECT_EQ(model.data(i, Qt::DisplayRole).toString(),
                          FileColumnText(node->fdc(), GetFileColumnDef(columns[c])->code));
                EXPECT_EQ(model.data(i, Qt::DecorationRole).isValid(), c == 0);
            }
            const QModelIndex i = model.index(row, 0);
            EXPECT_EQ(model.data(i, Qt::ForegroundRole).value<QColor>(),
                      CTestNodeLook::Colour(node->is_dir() ? CTestNodeLook::kFolderColour
                                                           : CTestNodeLook::kFileColour));
            if (node->temp()) {
                EXPECT_FALSE(model.data(i, Qt::ToolTipRole).isValid());
            } else {
                EXPECT_EQ(model.data(i, Qt::ToolTipRole).toString(),
                          PlainToolTip(Text(node->name()) + " in folder"));
            }
        }
    }

    CTestNodeLook look;
    CFileListModel model;
    CFileSortOrder order;
    int64_t grown = 1000;
    std::map<std::string, std::unique_ptr<KV_FileTreeNode>> nodes;
};

TEST_P(CFileListModelNtf, RowsFollowTheNotices)
{
    // Checks every change as it is made, and stops the program at the first
    // that breaks the rules of a model.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetPane(&look);
    model.SetColumns({0, 1, 2, 3});
    int n = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n << " (" << step.names << ")");
        Apply(step);
        EXPECT_EQ(Rows(), step.rows);
        CheckLooks();
    }
    // Whatever is left over goes, and nothing is left behind.
    QCoreApplication::processEvents();
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_NE(model.NodeAt(row), nullptr) << row;
    }
}

const ListCase kListCases[] = {
    {"ArrivalsTakeTheirSortedPlaceFoldersFirst",
     {{Ntf::kAdded, "b a d/ c/", "c d a b"}, {Ntf::kAdded, "aa e/", "c d e a aa b"}}},
    {"RemovedRowsShowNothingUntilTheEventLoopRuns",
     {{Ntf::kAdded, "a b c d e", "a b c d e"},
      {Ntf::kRemoved, "b d", "a - c - e"},
      {Ntf::kSettled, "", "a c e"}}},
    {"AnArrivalTakesOutTheRemovedRowsFirst",
     {{Ntf::kAdded, "a b c", "a b c"},
      {Ntf::kRemoved, "a c", "- b -"},
      {Ntf::kAdded, "bb", "b bb"}}},
    {"ARunOfRemovalsAndTheLastRowLeaveTogether",
     {{Ntf::kAdded, "a b c d e f", "a b c d e f"},
      {Ntf::kRemoved, "b c d f", "a - - - e -"},
      {Ntf::kSettled, "", "a e"},
      {Ntf::kRemoved, "a e", "- -"},
      {Ntf::kSettled, "", ""}}},
    {"AChangedEntryShowsItsNewData",
     {{Ntf::kAdded, "a b", "a b"},
      {Ntf::kChanged, "b", "a b"},
      {Ntf::kSettled, "", "a b"},
      {Ntf::kChanged, "a b", "a b"},
      {Ntf::kRedrawn, "", "a b"}}},
    {"ARenamedEntryMovesToItsNewPlace",
     {{Ntf::kAdded, "a m z", "a m z"},
      {Ntf::kRenamed, "a>y", "m y z"},
      {Ntf::kSettled, "", "m y z"},
      {Ntf::kRenamed, "z>b", "b m y"}}},
    {"AFolderListedAgainEmptiesTheListFirst",
     {{Ntf::kAdded, "a b c", "a b c"},
      {Ntf::kRemoved, "b", "a - c"},
      {Ntf::kRelisted, "", ""},
      {Ntf::kAdded, "c a", "a c"},
      {Ntf::kSettled, "", "a c"}}},
    {"TheOrderTurnsRoundAndBack",
     {{Ntf::kAdded, "a b/ c", "b a c"},
      {Ntf::kTurned, "a b c", "c a b"},
      {Ntf::kAdded, "bb", "c bb a b"},
      {Ntf::kTurned, "c bb a b", "b a bb c"}}},
    {"ColumnsChangeUnderTheRows",
     {{Ntf::kAdded, "a b", "a b"},
      {Ntf::kColumns, "2 0", "a b"},
      {Ntf::kChanged, "a", "a b"},
      {Ntf::kColumns, "0 1 2 3 4 5 6", "a b"}}},
    {"ANewFolderEditedInPlaceComesAndGoes",
     {{Ntf::kAdded, "a z", "a z"},
      {Ntf::kAddedTemp, "New/", "New a z"},
      {Ntf::kTempGone, "New", "a z"},
      {Ntf::kAdded, "New/", "New a z"}}},
};

// Names the case in a failure's message.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, CFileListModelNtf, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Scattered removals from a long list leave in one change of the layout
// instead of one removal per run: the rows that stay keep their indexes,
// which now point to their new places.
TEST_F(CFileListModelNtf, ScatteredRemovalsFromALongListKeepTheIndexesOfTheRest)
{
    model.SetPane(&look);
    model.SetColumns({0});
    constexpr int kRows = 3000;
    for (int i = 0; i < kRows; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        Add(name, false);
    }
    // The checker looks at every row after each change: it watches the
    // removals only, not the thousands of arrivals before them.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QPersistentModelIndex last(model.index(kRows - 1, 0));
    const QPersistentModelIndex gone(model.index(kRows - 2, 0));
    for (int i = 0; i < kRows; i += 2) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        Remove(name);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(model.rowCount(), kRows / 2);
    EXPECT_FALSE(gone.isValid());
    ASSERT_TRUE(last.isValid());
    EXPECT_EQ(last.row(), kRows / 2 - 1);
    EXPECT_EQ(Std(model.NodeAt(last.row())->name()), "f2999");
    for (int row = 0; row < model.rowCount(); ++row) {
        ASSERT_EQ(model.RowOf(model.NodeAt(row)), row);
    }
}

} // namespace

// A folder of thousands of entries in a local pane: the list takes the
// engine's listing in slices between which the window answers, ends with
// every entry once and in order, also after a refresh that announces them
// all again, and gives entries of one kind one shared icon; closing the
// window does not fill its folder tree with the files on the way out.
#include "kv_viewfixture.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <set>

namespace {

class LargeFolder_MT : public kvtest::ViewFixture
{
protected:
    static constexpr int kFiles = 5000;

    void SetUp() override
    {
        kvtest::ViewFixture::SetUp();
        ASSERT_TRUE(KV_File::mkdir((work + "/many").c_str()));
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            // Created out of order: the list sorts, not the disk.
            std::snprintf(name, sizeof name, "/many/f%05d.txt", (i * 7919) % kFiles);
            ASSERT_TRUE(kvtest::write_file(work + name, ""));
        }
        ASSERT_TRUE(KV_File::mkdir((work + "/many/sub1").c_str()));
        ASSERT_TRUE(KV_File::mkdir((work + "/many/sub2").c_str()));
    }

    // Rows inserted in the busiest single pass of the event loop while
    // `done` is awaited: a zero-time timer ticks once per pass.
    int BusiestPass(CFileListView* list, const std::function<bool()>& done)
    {
        int in_pass = 0;
        int busiest = 0;
        const QMetaObject::Connection c = QObject::connect(
            list->GetModel(), &QAbstractItemModel::rowsInserted,
            [&](const QModelIndex&, int first, int last) { in_pass += last - first + 1; });
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            busiest = std::max(busiest, in_pass);
            in_pass = 0;
        });
        tick.start();
        EXPECT_TRUE(Until(done, 60000));
        QObject::disconnect(c);
        return std::max(busiest, in_pass);
    }

    // The list's names without the way up, which a refresh adds.
    static std::vector<std::string> Entries(const CFileListView* list)
    {
        std::vector<std::string> names = Names(list);
        names.erase(std::remove(names.begin(), names.end(), ".."), names.end());
        return names;
    }

    static bool CompleteAndSorted(const std::vector<std::string>& names)
    {
        // Folders first, then files by name.
        std::vector<std::string> want{"sub1", "sub2"};
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.txt", i);
            want.emplace_back(name);
        }
        return names == want;
    }
};

TEST_F(LargeFolder_MT, TheListingArrivesInSlicesAndEndsCompleteInOrderAlsoAfterARefresh)
{
    Open(CBrowseSplt::kTree | CBrowseSplt::kList);
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Until([&] { return !Data()->GetPath().empty(); }));
    ASSERT_TRUE(Data()->SetPathText(KV_String((work + "/many").c_str()), false));
    const int busiest =
        BusiestPass(list, [&] { return list->GetModel()->rowCount() >= kFiles + 2; });
    EXPECT_LT(busiest, kFiles) << "the whole listing went in during one pass";
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    EXPECT_TRUE(CompleteAndSorted(Entries(list)));

    // A refresh announces every entry again: still each once.
    ASSERT_TRUE(Data()->Refresh());
    EXPECT_FALSE(Until([&] { return Entries(list).size() > size_t{kFiles} + 2; }, 1500));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    EXPECT_TRUE(CompleteAndSorted(Entries(list)));
    // Files stay the list's: the tree holds only the folders.
    EXPECT_EQ(Children(Tree()->ItemOf(Data()->GetPath())),
              (std::vector<std::string>{"sub1", "sub2"}));
}

// Select all is one range, and a re-listing that changes or removes every
// entry reaches the views as a few signals, not one per entry: each went
// through every row or every selection range, and a folder of 100,000
// entries froze the window for seconds.
TEST_F(LargeFolder_MT, SelectAllAndARelistingOfEveryEntryReachTheViewsInOnePiece)
{
    Open(CBrowseSplt::kList);
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Show(work + "/many"));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    list->SelectAll();
    EXPECT_EQ(list->selectionModel()->selection().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), kFiles + 2);

    const CFileListModel* model = list->GetModel();
    int changed = 0;
    int removed = 0;
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    const auto texts = [&] {
        QStringList all;
        for (int r = 0; r < model->rowCount(); ++r) {
            for (int c = 0; c < model->columnCount(); ++c) {
                all << model->index(r, c).data().toString();
            }
        }
        return all;
    };
    const QStringList before = texts();
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/many/f%05d.txt", i);
        ASSERT_TRUE(kvtest::write_file(work + name, "grown"));
    }
    ASSERT_TRUE(Data()->Scan(Data()->GetPath(), false));
    ASSERT_TRUE(Until([&] {
        const QStringList now = texts();
        int differ = 0;
        for (int i = 0; i < now.size() && i < before.size(); ++i) {
            differ += now[i] != before[i] ? 1 : 0;
        }
        return differ >= kFiles;
    }));
    QTest::qWait(50);
    EXPECT_LT(changed, 20);
    EXPECT_EQ(removed, 0);

    // Half the files go: the rows taken out of the selected range leave
    // one range of what stays, not the pieces above and below them.
    for (int i = kFiles / 4; i < kFiles * 3 / 4; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/many/f%05d.txt", i);
        ASSERT_TRUE(KV_File::del(KV_String((work + name).c_str()), false));
    }
    ASSERT_TRUE(Data()->Scan(Data()->GetPath(), false));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} / 2 + 2; }))
        << Entries(list).size() << " rows; model " << model->rowCount();
    QTest::qWait(50);
    EXPECT_EQ(list->selectionModel()->selection().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), kFiles / 2 + 2);

    changed = 0;
    removed = 0;
    for (int i = 0; i < kFiles; ++i) {
        if (i == kFiles / 4) {
            i = kFiles * 3 / 4;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/many/f%05d.txt", i);
        ASSERT_TRUE(KV_File::del(KV_String((work + name).c_str()), false));
    }
    ASSERT_TRUE(Data()->Scan(Data()->GetPath(), false));
    ASSERT_TRUE(Until([&] { return Entries(list) == std::vector<std::string>{"sub1", "sub2"}; }));
    QTest::qWait(50);
    EXPECT_LT(removed, 20);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 2) << "the folders stay selected";
}

// A change of thousands of rows is told to the views for the rows they
// show: each view goes through every row of a changed range, which for a
// folder of 100,000 entries re-listed in slices held the window 20-30 ms
// per slice. The rows out of sight show their new texts when asked.
TEST_F(LargeFolder_MT, ARelistingOfEveryEntryIsToldForTheRowsShownOnly)
{
    Open(CBrowseSplt::kList);
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Show(work + "/many"));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    ASSERT_TRUE(list->GetItemView()->isVisible());
    const std::pair<int, int> shown = list->ShownRows();
    ASSERT_LE(shown.first, shown.second);
    ASSERT_LT(shown.second - shown.first, 200);

    const CFileListModel* model = list->GetModel();
    int told_rows = 0;
    int widest = 0;
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         told_rows += last.row() - first.row() + 1;
                         widest = std::max(widest, last.row() - first.row() + 1);
                     });
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/many/f%05d.txt", i);
        ASSERT_TRUE(kvtest::write_file(work + name, "grown"));
    }
    ASSERT_TRUE(Data()->Scan(Data()->GetPath(), false));
    // Every row, shown or not, has the new size once asked.
    const int size_column = [&] {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->index(model->rowCount() - 1, c).data().toString() == QLatin1String("0")) {
                return c;
            }
        }
        return -1;
    }();
    ASSERT_GE(size_column, 0);
    ASSERT_TRUE(Until([&] {
        for (int r = 0; r < model->rowCount(); ++r) {
            const KV_FileTreeNode* node = model->NodeAt(r);
            if (node != nullptr && !node->is_dir() &&
                model->index(r, size_column).data().toString() == QLatin1String("0")) {
                return false;
            }
        }
        return true;
    }));
    QTest::qWait(50);
    EXPECT_GT(told_rows, 0) << "the rows shown are drawn again";
    EXPECT_LE(widest, shown.second - shown.first + 1);
}

// A re-listing that finds every file gone tells the list their removals a
// slice per pass of the event loop: 100,000 removals in one pass held the
// window for a tenth of a second. The list ends as if told at once, and the
// selected folder keeps its selection and its open name editor.
TEST_F(LargeFolder_MT, ARelistingThatRemovesEveryFileReachesTheListInSeveralPasses)
{
    Open(CBrowseSplt::kTree | CBrowseSplt::kList);
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Show(work + "/many"));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    ASSERT_TRUE(SetCurrentRow(list, "sub2"));
    list->Rename();
    const auto editor = [&]() -> QLineEdit* {
        for (QLineEdit* e : list->findChildren<QLineEdit*>()) {
            if (e->isVisible()) {
                return e;
            }
        }
        return nullptr;
    };
    ASSERT_NE(editor(), nullptr);
    editor()->setText("typed");

    int in_pass = 0;
    int busiest = 0;
    int passes = 0;
    const QMetaObject::Connection c = QObject::connect(
        list->GetModel(), &QAbstractItemModel::rowsRemoved,
        [&](const QModelIndex&, int first, int last) { in_pass += last - first + 1; });
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        passes += in_pass > 0 ? 1 : 0;
        busiest = std::max(busiest, in_pass);
        in_pass = 0;
    });
    tick.start();
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/many/f%05d.txt", i);
        ASSERT_TRUE(KV_File::del(KV_String((work + name).c_str()), false));
    }
    ASSERT_TRUE(Data()->Scan(Data()->GetPath(), false));
    ASSERT_TRUE(Until([&] { return Entries(list) == std::vector<std::string>{"sub1", "sub2"}; }));
    QTest::qWait(50);
    QObject::disconnect(c);
    EXPECT_LT(busiest, kFiles) << "every removal left the list in one pass";
    EXPECT_GE(passes, 2);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data().toString(), QStringLiteral("sub2"));
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("typed"));
}

TEST_F(LargeFolder_MT, EntriesOfOneKindShareOneIcon)
{
    Open(CBrowseSplt::kList);
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Show(work + "/many"));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    const std::vector<std::string> names = Names(list);
    const auto key = [&](const std::string& name) {
        const auto at = std::find(names.begin(), names.end(), name);
        EXPECT_NE(at, names.end()) << name;
        const int row = static_cast<int>(at - names.begin());
        return list->GetModel()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    std::set<qint64> file_icons;
    for (const char* name : {"f00000.txt", "f01234.txt", "f04999.txt"}) {
        file_icons.insert(key(name));
    }
    EXPECT_EQ(file_icons.size(), 1u);
    EXPECT_EQ(key("sub1"), key("sub2")) << "the two folders";
    EXPECT_NE(key("sub1"), key("f00000.txt")) << "a folder and a file";
}

TEST_F(LargeFolder_MT, ClosingTheWindowLeavesItsFolderTreeAlone)
{
    Open(CBrowseSplt::kTree | CBrowseSplt::kList);
    CFileListView* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Show(work + "/many"));
    ASSERT_TRUE(Until([&] { return Entries(list).size() == size_t{kFiles} + 2; }));
    // The list leaves first, and a pane without a list shows its files in
    // the tree: a dying tree took in every file of the folder, one by one,
    // and closing a window on 100,000 entries took seconds.
    int tree_rows = 0;
    QObject::connect(
        Tree()->GetModel(), &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { tree_rows += last - first + 1; });
    wnd.reset();
    EXPECT_EQ(tree_rows, 0);
}

} // namespace

// The file list's model finds the row of a node without going through the
// rows, however rows come and go: inserted out of order, emptied and taken
// out in runs, taken out one by one, far more often than it keeps shifts
// for between look-ups.
#include "views/filelistview.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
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

} // namespace

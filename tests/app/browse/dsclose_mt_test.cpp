// The data-source tree's "Close": offered on the live instance of a shown
// browse window, and on its data source's row while that window is the only
// one of the data source; it closes (hides) that window.
#include "browse_fixture.h"
#include "res/ids.h"

#include "datasources/kv_dstreenode.h"
#include "menus/commands.h"
#include "shell/dsview.h"

#include <QTreeWidgetItemIterator>

namespace {

class DsClose_MT : public kvtest::BrowseFixture
{
};

TEST_F(DsClose_MT, CloseIsOfferedOnAShownInstanceAndHidesItsWindow)
{
    CDsView view;
    QPointer<CBrowseSplt> wnd = Open(KV_FileManId(local, 0), KV_FileManId(), 0x0003);
    ASSERT_NE(wnd, nullptr);
    wnd->show();
    ASSERT_TRUE(Bound(wnd, CBrowseSplt::kLeft));
    const auto item_of = [&](KV_DS_NODE_TYPE type) -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(&view); *it != nullptr; ++it) {
            if (const KV_DsTreeNode* n = CDsView::NodeOf(*it); n != nullptr && n->type() == type) {
                return *it;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(Until([&] { return item_of(KV_DS_NODE_MAN_INST) != nullptr; }));
    const auto enabled = [&] {
        CCmdUI ui(ID_TREE_CLOSE);
        CCommandLayer::Of(&view)->Update(ui, true);
        return ui.enabled;
    };
    // The data source's row names its one shown window.
    view.setCurrentItem(item_of(KV_DS_NODE_STD));
    EXPECT_TRUE(enabled());
    view.setCurrentItem(item_of(KV_DS_NODE_MAN_INST));
    ASSERT_TRUE(enabled());
    ASSERT_TRUE(CCommandLayer::Of(&view)->Execute(ID_TREE_CLOSE));
    // Hidden, and destroyed once its file manager is idle.
    EXPECT_TRUE(Until([&] { return wnd.isNull() || !wnd->isVisible(); }));
    EXPECT_FALSE(enabled());
    view.setCurrentItem(item_of(KV_DS_NODE_STD));
    EXPECT_FALSE(enabled());
}

TEST_F(DsClose_MT, TheDataSourcesRowClosesItsOnlyWindowAndNotOneOfSeveral)
{
    CDsView view;
    QPointer<CBrowseSplt> first = Open(KV_FileManId(local, 0), KV_FileManId(), 0x0003);
    ASSERT_NE(first, nullptr);
    first->show();
    ASSERT_TRUE(Bound(first, CBrowseSplt::kLeft));
    QTreeWidgetItem* ds = nullptr;
    const auto instances = [&] {
        ds = nullptr;
        int n = 0;
        for (QTreeWidgetItemIterator it(&view); *it != nullptr; ++it) {
            const KV_DsTreeNode* node = CDsView::NodeOf(*it);
            ds = node != nullptr && node->type() == KV_DS_NODE_STD ? *it : ds;
            n += node != nullptr && node->type() == KV_DS_NODE_MAN_INST ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(Until([&] { return instances() == 1; }));
    const auto enabled = [&] {
        CCmdUI ui(ID_TREE_CLOSE);
        CCommandLayer::Of(&view)->Update(ui, true);
        return ui.enabled;
    };
    view.setCurrentItem(ds);
    ASSERT_TRUE(enabled());

    // A second window of the same data source: which one is not said.
    QPointer<CBrowseSplt> second = Open(KV_FileManId(local, 0), KV_FileManId(), 0x0003);
    ASSERT_NE(second, nullptr);
    second->show();
    ASSERT_TRUE(Bound(second, CBrowseSplt::kLeft));
    ASSERT_TRUE(Until([&] { return instances() == 2; }));
    view.setCurrentItem(ds);
    EXPECT_FALSE(enabled());

    // One hidden: the row closes the other.
    second->close();
    ASSERT_TRUE(Until([&] { return second.isNull() || !second->isVisible(); }));
    view.setCurrentItem(ds);
    ASSERT_TRUE(enabled());
    ASSERT_TRUE(CCommandLayer::Of(&view)->Execute(ID_TREE_CLOSE));
    EXPECT_TRUE(Until([&] { return first.isNull() || !first->isVisible(); }));
}

} // namespace

// The data-source tree's "Close": offered on the live instance of a shown
// browse window, and it closes (hides) that window.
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
    // The data source itself names no live window.
    view.setCurrentItem(item_of(KV_DS_NODE_STD));
    EXPECT_FALSE(enabled());
    view.setCurrentItem(item_of(KV_DS_NODE_MAN_INST));
    ASSERT_TRUE(enabled());
    ASSERT_TRUE(CCommandLayer::Of(&view)->Execute(ID_TREE_CLOSE));
    // Hidden, and destroyed once its file manager is idle.
    EXPECT_TRUE(Until([&] { return wnd.isNull() || !wnd->isVisible(); }));
    EXPECT_FALSE(enabled());
}

} // namespace

// A two-pane browse window at its first size and when it grows, at scale
// factors 1 and 2 and on a smaller screen: each side's file list shows at
// least 24 characters of a name and the time whole, within the screen, and
// a window made wider gives both panes and their name columns more room;
// made as narrow as its least width, the names still show 24 characters.
// The window is saved as screenshots/trust/<scale>x-two-pane-<width>.png
// under the build folder.
#include "browse_fixture.h"

#include "core/filecols.h"
#include "support/kv_scale.h"
#include "views/filelistmodel.h"
#include "views/filelistview.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>

namespace {

struct Screen
{
    const char* scale;
    QSize size;
};

const Screen kScreens[] = {{"1", {1920, 1080}}, {"2", {1920, 1080}}, {"1", {1280, 800}}};

class BrowseFirstSize_MT : public kvtest::BrowseFixture
{
protected:
    struct Side
    {
        CFileListView* list = nullptr;
        QTreeView* details = nullptr;
    };

    // The section of column `code` in `list`, -1 when it is not shown.
    static int Section(const CFileListView* list, int code)
    {
        const std::vector<int>& columns = list->GetColumns();
        for (size_t i = 0; i < columns.size(); ++i) {
            const CFileColumnDef* def = GetFileColumnDef(columns[i]);
            if (def != nullptr && def->code == code) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    static int NameWidth(const Side& s)
    {
        return s.details->header()->sectionSize(Section(s.list, kColName));
    }
};

TEST_F(BrowseFirstSize_MT, NamesAndTimesShowAndGrowthIsShared)
{
    if (!kvtest::InScaleChild()) {
        for (const Screen& s : kScreens) {
            SCOPED_TRACE(std::string(s.scale) + "x on " + std::to_string(s.size.width()));
            kvtest::RunAtScale(s.scale, "BrowseFirstSize_MT.NamesAndTimesShowAndGrowthIsShared",
                               s.size);
        }
        return;
    }
    CBrowseSplt* wnd = Open(KV_FileManId(local, 0), KV_FileManId(local, 0), 0x0303);
    ASSERT_NE(wnd, nullptr);
    const QRect desk = wnd->screen()->availableGeometry();
    const QSize first = wnd->size();
    EXPECT_LE(first.width(), desk.width());
    EXPECT_LE(first.height(), desk.height());
    wnd->move(desk.topLeft());
    wnd->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd));
    Side sides[2];
    for (uint32_t side : {CBrowseSplt::kLeft, CBrowseSplt::kRight}) {
        ASSERT_TRUE(Bound(wnd, side));
    }
    for (uint32_t side : {CBrowseSplt::kLeft, CBrowseSplt::kRight}) {
        CFileManData* data = wnd->GetPane(side)->GetData();
        ASSERT_TRUE(data->SetPathText(KV_String((dir / "work/a").c_str()), false));
        Side& s = sides[side == CBrowseSplt::kLeft ? 0 : 1];
        s.list = wnd->GetPane(side)->findChild<CFileListView*>();
        ASSERT_NE(s.list, nullptr);
        s.details = qobject_cast<QTreeView*>(s.list->GetItemView());
        ASSERT_NE(s.details, nullptr);
    }
    ASSERT_TRUE(Until([&] {
        return sides[0].list->GetModel()->rowCount() >= 3 &&
               sides[1].list->GetModel()->rowCount() >= 3;
    })) << sides[0].list->GetModel()->rowCount()
        << " " << sides[1].list->GetModel()->rowCount();
    EXPECT_EQ(wnd->size(), first);

    // At its first size each list shows 24 characters of a name and the
    // time whole, without a scroll bar, also where the screen set the
    // window's width.
    const bool whole = first.width() < desk.width();
    for (const Side& s : sides) {
        const QFontMetrics fm = s.details->fontMetrics();
        const int margin =
            s.details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, s.details) + 1;
        QHeaderView* header = s.details->header();
        const int name = Section(s.list, kColName);
        const int time = Section(s.list, kColTime);
        ASSERT_GE(name, 0);
        ASSERT_GE(time, 0);
        EXPECT_GE(header->sectionSize(name), 24 * fm.averageCharWidth());
        EXPECT_LE(header->sectionViewportPosition(name) + header->sectionSize(name),
                  s.details->viewport()->width());
        EXPECT_FALSE(s.details->horizontalScrollBar()->isVisible());
        for (int r = 0; r < s.list->GetModel()->rowCount(); ++r) {
            const QString text = s.list->GetModel()->index(r, time).data().toString();
            EXPECT_GE(header->sectionSize(time), fm.horizontalAdvance(text) + 2 * margin)
                << text.toStdString();
        }
        EXPECT_LE(header->sectionViewportPosition(time) + header->sectionSize(time),
                  s.details->viewport()->width());
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("trust"),
                                 QStringLiteral("two-pane-%1").arg(desk.width())));

    // Growth: from the first size, or from a narrower one when the screen
    // set the first.
    if (!whole) {
        wnd->resize(first.width() * 3 / 4, first.height());
        ASSERT_TRUE(Until([&] { return sides[1].details->viewport()->width() > 0; }));
    }
    const int panes[2] = {wnd->GetPane(CBrowseSplt::kLeft)->width(),
                          wnd->GetPane(CBrowseSplt::kRight)->width()};
    const int names[2] = {NameWidth(sides[0]), NameWidth(sides[1])};
    wnd->resize(desk.width(), first.height());
    EXPECT_TRUE(Until(
        [&] {
            return wnd->GetPane(CBrowseSplt::kLeft)->width() > panes[0] &&
                   wnd->GetPane(CBrowseSplt::kRight)->width() > panes[1] &&
                   NameWidth(sides[0]) > names[0] && NameWidth(sides[1]) > names[1];
        },
        5000))
        << "panes " << panes[0] << " " << panes[1] << " -> "
        << wnd->GetPane(CBrowseSplt::kLeft)->width() << " "
        << wnd->GetPane(CBrowseSplt::kRight)->width() << ", names " << names[0] << " " << names[1]
        << " -> " << NameWidth(sides[0]) << " " << NameWidth(sides[1]);
    for (const Side& s : sides) {
        EXPECT_FALSE(s.details->horizontalScrollBar()->isVisible());
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("trust"),
                                 QStringLiteral("two-pane-%1-grown").arg(desk.width())));

    // At its least width, where a window beside the control window may
    // open narrowed, each name column still keeps 24 characters and no
    // list scrolls sideways.
    const int least = wnd->LeastWidth();
    EXPECT_LE(least, first.width());
    const auto name_least = [](const Side& s) {
        const int margin =
            s.details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, s.details) + 1;
        return FileNameLeastWidth(s.details->fontMetrics().averageCharWidth(), 2 * margin + 4);
    };
    const int grown[2] = {wnd->GetPane(CBrowseSplt::kLeft)->width(),
                          wnd->GetPane(CBrowseSplt::kRight)->width()};
    wnd->resize(least, first.height());
    EXPECT_TRUE(Until(
        [&] {
            return wnd->GetPane(CBrowseSplt::kLeft)->width() < grown[0] &&
                   wnd->GetPane(CBrowseSplt::kRight)->width() < grown[1] &&
                   !sides[0].details->horizontalScrollBar()->isVisible() &&
                   !sides[1].details->horizontalScrollBar()->isVisible();
        },
        5000))
        << "at " << wnd->width() << ": the panes as wide as before, or a list scrolls";
    for (const Side& s : sides) {
        EXPECT_GE(NameWidth(s), name_least(s)) << "at " << least;
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("trust"),
                                 QStringLiteral("two-pane-%1-least").arg(desk.width())));
}

} // namespace

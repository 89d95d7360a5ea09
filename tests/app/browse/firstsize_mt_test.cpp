// Browse windows at their first size, maximised, grown and at their least
// width, on screens of 1920x1080 at scale factors 1 and 2, 1600x1000 and
// 1280x800, each opened as a person opens it, with the control window at
// its place: two local panes; a server's window beside This Computer as its
// Layout page leaves it (the server's tree, list and details, the local
// disk's tree); and a WebDAV window beside the local disk's list with its
// own list switched on, in its Layout page or in the window once it is open
// (which makes the window wider). Every list shows at least 24 characters
// of a name and the time whole, within the window; maximised, a window that
// opened narrower than the screen gives every list its columns at the
// widths they open with and the rest to the name; made wider, the names
// get more room; made as narrow as its least width, the names still show
// 24 characters and the time whole. The windows are saved as
// screenshots/first-size/<scale>x-<window>-<screen width>[-<state>].png
// under the build folder.
#include "browse_fixture.h"

#include "core/filecols.h"
#include "core/timetext.h"
#include "datasources/kv_dstreenodeds.h"
#include "http/kv_xml.h"
#include "menus/commands.h"
#include "res/ids.h"
#include "shell/mainfrm.h"
#include "support/kv_apache.h"
#include "support/kv_nettest.h"
#include "support/kv_scale.h"
#include "support/kv_vsftpd.h"
#include "views/filelistmodel.h"
#include "views/filelistview.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

struct Screen
{
    const char* scale;
    QSize size;
};

const Screen kScreens[] = {
    {"1", {1920, 1080}}, {"2", {1920, 1080}}, {"1", {1600, 1000}}, {"1", {1280, 800}}};

// How a window is opened.
enum class Way {
    LocalPair,          // two local panes, trees and lists
    ServerAsHelped,     // a server's data source, "Open in one window with: This Computer"
    WebDavListInLayout, // a WebDAV data source beside the local list, its own list on in its
                        // Layout page
    WebDavListTurnedOn, // the same opened as its group opens it (tree and details), then its
                        // list turned on from the View menu
};

struct Window
{
    const char* what;
    Way way;
};

const Window kWindows[] = {
    {"two-local-panes", Way::LocalPair},
    {"server-beside-this-computer", Way::ServerAsHelped},
    {"webdav-list-in-its-layout", Way::WebDavListInLayout},
    {"webdav-list-turned-on", Way::WebDavListTurnedOn},
};

// The folder every list shows: a folder whose name is long, a large file
// and two small ones.
void Fill(const std::string& folder)
{
    fs::create_directories(folder + "/Projects and archives of the year 2023");
    ASSERT_TRUE(kvtest::write_file(folder + "/one.txt", "1"));
    ASSERT_TRUE(kvtest::write_file(folder + "/two.txt", "22"));
    ASSERT_TRUE(kvtest::write_file(folder + "/big200.bin", ""));
    fs::resize_file(folder + "/big200.bin", 200000000);
}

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

    // What a cell keeps beside its text on each side.
    static int Margin(const Side& s)
    {
        return s.details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, s.details) +
               1;
    }

    // The widths a list's columns open with, in its font.
    static int OpenWidth(const Side& s, int section)
    {
        const QFontMetrics fm = s.details->fontMetrics();
        return FileColumnWidth(
            s.list->GetColumns()[static_cast<size_t>(section)],
            [&fm](const QString& text) { return fm.horizontalAdvance(text); },
            fm.averageCharWidth(), 2 * Margin(s) + 4);
    }

    // The widths of the list's columns, for messages.
    static std::string Widths(const Side& s)
    {
        const QHeaderView* header = s.details->header();
        std::string out = "list " + std::to_string(s.details->viewport()->width()) + ":";
        for (int i = 0; i < header->count(); ++i) {
            const QString title = header->model()->headerData(i, Qt::Horizontal).toString();
            out += " " + title.toStdString() + " " + std::to_string(header->sectionSize(i));
        }
        return out + " (24 characters: " +
               std::to_string(24 * s.details->fontMetrics().averageCharWidth()) + ")";
    }

    // What every list shows at any size the window opens or is made:
    // 24 characters of a name and the time whole, within the list and
    // without a scroll bar.
    void ExpectNamesAndTimes(const Side& s, const char* when)
    {
        SCOPED_TRACE(when);
        const QFontMetrics fm = s.details->fontMetrics();
        QHeaderView* header = s.details->header();
        const int name = Section(s.list, kColName);
        const int time = Section(s.list, kColTime);
        ASSERT_GE(name, 0);
        ASSERT_GE(time, 0);
        EXPECT_GE(header->sectionSize(name), 24 * fm.averageCharWidth()) << Widths(s);
        EXPECT_LE(header->sectionViewportPosition(name) + header->sectionSize(name),
                  s.details->viewport()->width())
            << Widths(s);
        EXPECT_FALSE(s.details->horizontalScrollBar()->isVisible()) << Widths(s);
        const auto advance = [&fm](const QString& t) { return fm.horizontalAdvance(t); };
        EXPECT_GE(header->sectionSize(time), DisplayTimeWidth(advance) + 2 * Margin(s))
            << Widths(s);
        for (int r = 0; r < s.list->GetModel()->rowCount(); ++r) {
            const QString text = s.list->GetModel()->index(r, time).data().toString();
            EXPECT_GE(header->sectionSize(time), fm.horizontalAdvance(text) + 2 * Margin(s))
                << text.toStdString() << "; " << Widths(s);
        }
        EXPECT_LE(header->sectionViewportPosition(time) + header->sectionSize(time),
                  s.details->viewport()->width())
            << Widths(s);
    }

    // A list with room for its columns at the widths they open with shows
    // them so, and the rest goes to the name.
    void ExpectSpareToName(const Side& s)
    {
        const int name = Section(s.list, kColName);
        for (int i = 0; i < s.details->header()->count(); ++i) {
            if (i == name) {
                EXPECT_GT(s.details->header()->sectionSize(i), OpenWidth(s, i)) << Widths(s);
            } else {
                EXPECT_EQ(s.details->header()->sectionSize(i), OpenWidth(s, i)) << Widths(s);
            }
        }
    }

    // Whether every list has fitted its columns to the width it has now:
    // they fill the room its rows have beside a vertical scroll bar.
    static bool Fitted(const std::vector<Side>& sides)
    {
        for (const Side& s : sides) {
            const int rows =
                s.details->maximumViewportSize().width() -
                s.details->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, s.details);
            if (s.details->header()->length() != rows ||
                s.details->horizontalScrollBar()->isVisible()) {
                return false;
            }
        }
        return true;
    }

    // Makes the window `width` wide and waits until its lists have fitted
    // their columns.
    bool ResizeTo(CBrowseSplt* wnd, const std::vector<Side>& sides, int width, int height)
    {
        wnd->resize(width, height);
        const bool done = Until([&] { return wnd->width() == width && Fitted(sides); }, 5000);
        EXPECT_TRUE(done) << "at " << wnd->width() << " for " << width << ": "
                          << Widths(sides.front()) << "; " << Widths(sides.back());
        return done;
    }

    // Waits until `list` shows the folder's entries.
    bool Listed(const Side& s)
    {
        return Until([&] { return s.list->GetModel()->rowCount() >= 4; });
    }

    // A side's list and its details view; none for a side without a list.
    static Side SideOf(CBrowseSplt* wnd, uint32_t side)
    {
        Side s;
        CBrowseFrm* pane = wnd->GetPane(side);
        s.list = pane != nullptr ? pane->findChild<CFileListView*>() : nullptr;
        s.details = s.list != nullptr ? qobject_cast<QTreeView*>(s.list->GetItemView()) : nullptr;
        return s;
    }

    // Opens the window as a person does (Cascade beside the control window
    // included) and shows in each list the folder Fill made; null when it
    // does not come up.
    CBrowseSplt* OpenWindow(Way way)
    {
        QList<QWidget*> before;
        app->ListBrowseWnds(before);
        switch (way) {
        case Way::LocalPair:
            EXPECT_TRUE(
                app->OpenBrowseWnd(KV_FileManId(local, 0), KV_FileManId(local, 0), 0x0303, true));
            break;
        case Way::ServerAsHelped:
            EXPECT_TRUE(app->OpenDsBrowseWnd(ftp));
            break;
        case Way::WebDavListInLayout:
            EXPECT_TRUE(app->OpenDsBrowseWnd(dav_listed));
            break;
        case Way::WebDavListTurnedOn:
            EXPECT_TRUE(app->OpenDsBrowseWnd(dav));
            break;
        }
        QList<QWidget*> after;
        app->ListBrowseWnds(after);
        if (after.size() != before.size() + 1) {
            ADD_FAILURE() << "no new browse window";
            return nullptr;
        }
        auto* wnd = qobject_cast<CBrowseSplt*>(after.back());
        if (!QTest::qWaitForWindowExposed(wnd)) {
            ADD_FAILURE() << "not shown";
            return nullptr;
        }
        if (way == Way::WebDavListTurnedOn) {
            // View > 1 Documents > List, as a person turns it on.
            const int opened = wnd->width();
            CCommandLayer* layer = CCommandLayer::Of(wnd);
            QAction* list = layer->Action(ID_LEFT_LIST);
            layer->UpdateActions();
            if (list == nullptr || !list->isEnabled() || SideOf(wnd, CBrowseSplt::kLeft).list) {
                ADD_FAILURE() << "no list to turn on";
                return nullptr;
            }
            list->trigger();
            if (!Until([&] {
                    return SideOf(wnd, CBrowseSplt::kLeft).list != nullptr && wnd->width() > opened;
                })) {
                ADD_FAILURE() << "the window kept its width " << opened;
                return nullptr;
            }
        }
        for (uint32_t side : {CBrowseSplt::kLeft, CBrowseSplt::kRight}) {
            if (wnd->GetPane(side) == nullptr || SideOf(wnd, side).list == nullptr) {
                continue;
            }
            if (!Bound(wnd, side)) {
                ADD_FAILURE() << "side " << side << " not bound";
                return nullptr;
            }
            CFileManData* data = wnd->GetPane(side)->GetData();
            const bool local_side = data->GetFileMan()->type() == KV_FILE_MAN_TYPE_STD;
            const std::string folder = local_side ? dir / "work/a" : "/pub";
            if (!data->SetPathText(KV_String(folder.c_str()), false)) {
                ADD_FAILURE() << "side " << side << " refused " << folder;
                return nullptr;
            }
        }
        return wnd;
    }

    void SetUp() override
    {
        BrowseFixture::SetUp();
        if (!kvtest::InScaleChild()) {
            return;
        }
        Fill(dir / "work/a");
        // The server, as the Layout page leaves it when "This Computer" is
        // chosen under "Open in one window with:": the server's tree, list
        // and details, and the local disk's tree (the page gives a side
        // with no view its tree).
        if (kvtest::vsftpd_usable()) {
            Fill(dir / "ftproot/pub");
            ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, dir.path(), dir / "ftproot", ""))
                << kvtest::log_of(server);
            KV_DsTreeNodeFtp n;
            n.set_name("Download server");
            n.set_inh_params(false);
            n.params_ftp().set_dst_addr(
                KV_String(("127.0.0.1:" + std::to_string(lease.port())).c_str()));
            n.params_ftp().set_anonymous(true);
            n.params()->opts().set_open_with(local);
            n.params()->opts().set_disp_info(0x0107);
            ftp = pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
            ASSERT_NE(ftp, nullptr);
        }
        // A WebDAV data source beside the local disk's list, as its group
        // opens it (its tree and details), and one with its own list on in
        // its Layout page too.
        if (kvtest::Apache::installed()) {
            // The program's start readies the XML parser that reads listings.
            ASSERT_TRUE(KV_XmlHelperImpl::init());
            apache = std::make_unique<kvtest::Apache>();
            ASSERT_TRUE(apache->start()) << apache->log();
            Fill(apache->path("pub"));
            KV_DsTreeNodeHttp n;
            n.set_name("Documents");
            n.set_inh_params(false);
            n.params_http().set_dst_addr(KV_String(apache->host().c_str()));
            n.params()->opts().set_open_with(local);
            n.params()->opts().set_disp_info(0x0205);
            dav = pool->tree().create(pool->tree().find(KV_DS_NODE_HTTP, true), &n, 0, true);
            ASSERT_NE(dav, nullptr);
            n.set_name("Listed documents");
            n.params()->opts().set_disp_info(0x0207);
            dav_listed = pool->tree().create(pool->tree().find(KV_DS_NODE_HTTP, true), &n, 0, true);
            ASSERT_NE(dav_listed, nullptr);
        }
        // The control window at its place, as the program starts it.
        frm = new CMainFrm;
        ASSERT_TRUE(frm->CreateFrame());
        app->SetMainFrm(frm);
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm));
    }

    void TearDown() override
    {
        if (frm != nullptr) {
            app->SetMainFrm(nullptr);
            delete frm;
        }
        BrowseFixture::TearDown();
        apache.reset();
    }

    void Check(const Window& w);

    kvtest::PortLease lease;
    std::unique_ptr<kvtest::ChildProc> server;
    std::unique_ptr<kvtest::Apache> apache;
    KV_DsTreeNode* ftp = nullptr;
    KV_DsTreeNode* dav = nullptr;
    KV_DsTreeNode* dav_listed = nullptr;
    CMainFrm* frm = nullptr;
};

void BrowseFirstSize_MT::Check(const Window& w)
{
    CBrowseSplt* wnd = OpenWindow(w.way);
    ASSERT_NE(wnd, nullptr);
    const QRect desk = wnd->screen()->availableGeometry();
    const QSize first = wnd->size();
    EXPECT_LE(first.width(), desk.width());
    EXPECT_LE(first.height(), desk.height());
    std::vector<Side> sides;
    std::vector<uint32_t> listed;
    for (uint32_t side : {CBrowseSplt::kLeft, CBrowseSplt::kRight}) {
        const Side s = SideOf(wnd, side);
        if (s.list != nullptr) {
            ASSERT_NE(s.details, nullptr);
            ASSERT_TRUE(Listed(s)) << "side " << side << ": " << s.list->GetModel()->rowCount();
            sides.push_back(s);
            listed.push_back(side);
        }
    }
    ASSERT_FALSE(sides.empty());
    EXPECT_EQ(wnd->size(), first);
    const QString shot = QStringLiteral("%1-%2").arg(QString::fromLatin1(w.what)).arg(desk.width());

    // At its first size each list shows 24 characters of a name and the
    // time whole, also where the room beside the control window or the
    // screen set the window's width.
    for (const Side& s : sides) {
        ExpectNamesAndTimes(s, "at the first size");
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("first-size"), shot));

    // Maximised, a window that wants less than the screen gives every list
    // its columns as they open and the rest to the name.
    const int frame = wnd->frameGeometry().width() - first.width();
    const bool whole = first.width() + frame < desk.width();
    const bool room = wnd->FirstSize().width() < desk.width();
    wnd->showMaximized();
    // As the window manager frames it (offscreen: a border of its own).
    EXPECT_TRUE(Until([&] { return wnd->frameGeometry() == desk && Fitted(sides); }, 5000))
        << wnd->frameGeometry().width() << "x" << wnd->frameGeometry().height();
    for (size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE("side " + std::to_string(listed[i]));
        ExpectNamesAndTimes(sides[i], "maximised");
        if (room) {
            ExpectSpareToName(sides[i]);
        }
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("first-size"), shot + "-maximised"));
    wnd->showNormal();
    ASSERT_TRUE(ResizeTo(wnd, sides, first.width(), first.height()));

    // Growth: from the first size, or from a narrower one when the screen
    // set the first.
    if (!whole) {
        ASSERT_TRUE(ResizeTo(wnd, sides, first.width() * 3 / 4, first.height()));
    }
    std::vector<int> panes;
    std::vector<int> names;
    for (size_t i = 0; i < sides.size(); ++i) {
        panes.push_back(wnd->GetPane(listed[i])->width());
        names.push_back(NameWidth(sides[i]));
    }
    ASSERT_TRUE(ResizeTo(wnd, sides, desk.width() - frame, first.height()));
    for (size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE("side " + std::to_string(listed[i]));
        EXPECT_GT(wnd->GetPane(listed[i])->width(), panes[i]);
        EXPECT_GT(NameWidth(sides[i]), names[i]) << Widths(sides[i]);
        ExpectNamesAndTimes(sides[i], "grown");
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("first-size"), shot + "-grown"));

    // At its least width, where a window beside the control window may
    // open narrowed (never narrower, but where the screen is), each name
    // column still keeps 24 characters, the time shows whole and no list
    // scrolls sideways.
    const int least = wnd->LeastWidth();
    EXPECT_GE(first.width(), std::min(least, desk.width() - frame));
    ASSERT_TRUE(ResizeTo(wnd, sides, least, first.height()));
    for (const Side& s : sides) {
        ExpectNamesAndTimes(s, "at the least width");
    }
    EXPECT_TRUE(kvtest::SaveShot(*wnd, QStringLiteral("first-size"), shot + "-least"));
    delete wnd;
}

TEST_F(BrowseFirstSize_MT, NamesAndTimesShowAndGrowthIsShared)
{
    if (!kvtest::InScaleChild()) {
        for (const Screen& s : kScreens) {
            SCOPED_TRACE(std::string(s.scale) + "x on " + std::to_string(s.size.width()));
            kvtest::RunAtScale(s.scale, "BrowseFirstSize_MT.NamesAndTimesShowAndGrowthIsShared",
                               s.size, 240000);
        }
        return;
    }
    for (const Window& w : kWindows) {
        SCOPED_TRACE(w.what);
        if ((w.way == Way::ServerAsHelped && ftp == nullptr) ||
            (w.way != Way::LocalPair && w.way != Way::ServerAsHelped && dav == nullptr)) {
            std::printf("%s skipped: %s\n", w.what,
                        w.way == Way::ServerAsHelped
                            ? "vsftpd is not installed or not run as root (package vsftpd)"
                            : "apache2 is not installed (package apache2)");
            continue;
        }
        Check(w);
    }
}

} // namespace

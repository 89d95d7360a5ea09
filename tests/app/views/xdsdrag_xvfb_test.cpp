// Files dragged from a pane onto a desktop file manager's folder. Remote
// files go by X direct save: the test plays a file manager that takes it, an
// X client of its own with an XDND-aware window, which receives the drag,
// names the file it wants on drop and asks the program to save it; the
// program answers and copies through the engine. Local files are offered as
// URIs only. The drag runs a loop of its own only on a real platform, so the
// test runs itself on an Xvfb.
#include "kv_viewfixture.h"

#include "datasources/kv_dstreenodeds.h"
#include "support/kv_nettest.h"
#include "support/kv_vsftpd.h"
#include "support/kv_xvfb.h"
#include "views/xdsdrag.h"

#include <QCursor>
#include <QDrag>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

const char kChildVar[] = "KV_XDSDRAG_CHILD";

TEST(XdsTargetFolder, OnlyLocalFileUrisNameAFolder)
{
    const QString host = QStringLiteral("thishost");
    const struct
    {
        const char* uri;
        const char* folder; // empty: refused
    } cases[] = {
        {"file:///tmp/drop/one.txt", "/tmp/drop"},
        {"file://localhost/tmp/drop/one.txt", "/tmp/drop"},
        {"file://LocalHost/tmp/drop/one.txt", "/tmp/drop"},
        {"file://thishost/tmp/drop/one.txt", "/tmp/drop"},
        {"file://ThisHost/tmp/drop/one.txt", "/tmp/drop"},
        {"file:///one.txt", "/"},
        // Percent escapes are UTF-8.
        {"file:///tmp/%C3%A4%20b/one.txt", "/tmp/\xC3\xA4 b"},
        // Some targets end the property with a line break or a NUL.
        {"file:///tmp/drop/one.txt\r\n", "/tmp/drop"},
        {"file://otherhost/tmp/drop/one.txt", ""},
        {"file://thishost.example/tmp/drop/one.txt", ""},
        {"ftp://thishost/tmp/drop/one.txt", ""},
        {"smb://server/share/one.txt", ""},
        // What a target that asks without naming a file leaves there.
        {"one.txt", ""},
        {"file:one.txt", ""},
        {"", ""},
        // Escaped dot segments are resolved once decoded, never handed on.
        {"file:///tmp/drop/%2e%2e/one.txt", "/tmp"},
        {"file:///tmp/drop/%2E%2E/%2e%2E/etc/one.txt", "/etc"},
        {"file:///tmp/drop/%2e/one.txt", "/tmp/drop"},
        {"file:///tmp/drop/../one.txt", "/tmp"},
        {"file:///tmp/./drop//one.txt", "/tmp/drop"},
        {"file:///tmp/%2e%2e.d/one.txt", "/tmp/...d"},
        {"file:///tmp/..x/one.txt", "/tmp/..x"},
        // Nothing above the root.
        {"file:///%2e%2e/one.txt", ""},
        {"file:///tmp/%2e%2e/%2e%2e/etc/one.txt", ""},
        // A name that is no file.
        {"file:///tmp/drop/%2e%2e", ""},
        {"file:///tmp/drop/.", ""},
        // A NUL would end the folder early wherever it becomes a C string.
        {"file:///tmp/drop%00/one.txt", ""},
        {"file:///tmp/drop/one%00.txt", ""},
        {"file:///tmp/a%00/%2e%2e/drop/one.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(XdsTargetFolder(QByteArray(c.uri), host), QString::fromUtf8(c.folder));
    }
    EXPECT_EQ(XdsTargetFolder(QByteArray("file:///tmp/x/a\0junk", 21), host),
              QStringLiteral("/tmp/x"));
}

TEST(XdsTargetFolder, OneEntryOffersItsNameSeveralOneForAll)
{
    EXPECT_EQ(XdsOfferedName({QStringLiteral("one.txt")}), QStringLiteral("one.txt"));
    const QString all = XdsOfferedName({QStringLiteral("one.txt"), QStringLiteral("sub")});
    EXPECT_FALSE(all.isEmpty());
    EXPECT_FALSE(all.contains(QLatin1Char('/')));
    EXPECT_NE(all, QStringLiteral("one.txt"));
    EXPECT_NE(all, QStringLiteral("sub"));
}

// A file manager's folder window that takes XDND and X direct save, on its
// own connection. Its events are handled when Pump runs.
class XdsTarget
{
public:
    XdsTarget(int x, int y, int w, int h)
    {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c) != 0) {
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        win = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(w),
                          static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const uint32_t version = 5;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, Atom("XdndAware"), XCB_ATOM_ATOM, 32, 1,
                            &version);
        xcb_map_window(c, win);
        xcb_flush(c);
    }
    ~XdsTarget()
    {
        if (win != 0) {
            xcb_destroy_window(c, win);
        }
        xcb_disconnect(c);
    }
    XdsTarget(const XdsTarget&) = delete;
    XdsTarget& operator=(const XdsTarget&) = delete;

    bool Viewable()
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, win), nullptr),
            &std::free);
        return a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Forgets the last drag; `uri` makes the URI put in the source's
    // property from the name found there.
    void Reset(std::function<QByteArray(const QByteArray&)> uri)
    {
        make_uri = std::move(uri);
        types.clear();
        positions = 0;
        dropped = false;
        finished = false;
        offered_name.clear();
        answer.clear();
    }

    void Pump()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const uint8_t kind = e->response_type & 0x7F;
            if (kind == XCB_CLIENT_MESSAGE) {
                OnMessage(*reinterpret_cast<xcb_client_message_event_t*>(e));
            } else if (kind == XCB_SELECTION_NOTIFY) {
                OnAnswer(*reinterpret_cast<xcb_selection_notify_event_t*>(e));
            }
            std::free(e);
        }
    }

    // What the last drag showed and did.
    QStringList types;
    int positions = 0;
    bool dropped = false;
    bool finished = false;
    QByteArray offered_name;
    QByteArray answer;

private:
    xcb_atom_t Atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    QString AtomName(xcb_atom_t atom)
    {
        std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> r(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
        return r != nullptr ? QString::fromLatin1(xcb_get_atom_name_name(r.get()),
                                                  xcb_get_atom_name_name_length(r.get()))
                            : QString();
    }
    QByteArray Property(xcb_window_t w, xcb_atom_t prop, uint8_t* format = nullptr)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x10000), nullptr),
            &std::free);
        if (r == nullptr) {
            return {};
        }
        if (format != nullptr) {
            *format = r->format;
        }
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }
    void Send(xcb_window_t to, const char* type, const uint32_t (&data)[5])
    {
        xcb_client_message_event_t m = {};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = to;
        m.type = Atom(type);
        std::copy(std::begin(data), std::end(data), m.data.data32);
        xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c);
    }

    void OnMessage(const xcb_client_message_event_t& m)
    {
        const uint32_t* d = m.data.data32;
        if (m.type == Atom("XdndEnter")) {
            source = d[0];
            types.clear();
            if ((d[1] & 1) != 0) {
                uint8_t format = 0;
                const QByteArray list = Property(source, Atom("XdndTypeList"), &format);
                for (qsizetype i = 0; format == 32 && i + 4 <= list.size(); i += 4) {
                    uint32_t atom = 0;
                    std::memcpy(&atom, list.constData() + i, 4);
                    types.append(AtomName(atom));
                }
            } else {
                for (int i = 2; i < 5; ++i) {
                    if (d[i] != XCB_ATOM_NONE) {
                        types.append(AtomName(d[i]));
                    }
                }
            }
        } else if (m.type == Atom("XdndPosition")) {
            ++positions;
            // Accepted, a copy, and positions wanted everywhere.
            Send(source, "XdndStatus", {win, 3, 0, 0, Atom("XdndActionCopy")});
        } else if (m.type == Atom("XdndDrop")) {
            dropped = true;
            if (!types.contains(CXdsMimeData::Format())) {
                Send(source, "XdndFinished", {win, 0, XCB_ATOM_NONE, 0, 0});
                finished = true;
                return;
            }
            const xcb_atom_t xds = Atom("XdndDirectSave0");
            offered_name = Property(source, xds);
            const QByteArray uri = make_uri(offered_name);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, xds, Atom("text/plain"), 8,
                                static_cast<uint32_t>(uri.size()), uri.constData());
            // The drop's time names the drag whose data is asked for.
            xcb_convert_selection(c, win, Atom("XdndSelection"), xds, Atom("KV_XDS_ANSWER"), d[2]);
            xcb_flush(c);
        }
    }

    void OnAnswer(const xcb_selection_notify_event_t& n)
    {
        answer = n.property == XCB_ATOM_NONE ? QByteArray("(refused)") : Property(win, n.property);
        const bool saved = answer == "S";
        Send(source, "XdndFinished",
             {win, saved ? 1u : 0u, saved ? Atom("XdndActionCopy") : xcb_atom_t{0}, 0, 0});
        finished = true;
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t win = 0;
    xcb_window_t source = 0;
    std::function<QByteArray(const QByteArray&)> make_uri;
};

class XdsDrag_MT : public kvtest::ViewFixture
{
protected:
    // Called inside DragOnto's drag: right after the release (what a person
    // does next, its events queued behind the release), or once the drag's
    // loop has returned, before the event loop has run again.
    using Step = std::function<void()>;

    // Drags the rows `names` of the list to the target's middle and lets go
    // once the target's acceptance has reached the drag.
    void DragOnto(CFileListView* list, const std::vector<std::string>& names,
                  const Step& after_release = {}, const Step& after_loop = {})
    {
        // The last drag, from either list, is over for the program and for
        // Qt: its object goes once the target has finished with it, and only
        // after the release Qt hands the list it started from has come. A
        // drag started before took that release for its own.
        ASSERT_TRUE(Until([&] { return wnd->findChild<QDrag*>() == nullptr; }))
            << "a drag is left behind";
        QAbstractItemView* items = list->GetItemView();
        QItemSelectionModel* sel = list->selectionModel();
        sel->clearSelection();
        QModelIndex first;
        for (int row = 0; row < list->GetModel()->rowCount(); ++row) {
            const QModelIndex index = list->GetModel()->index(row, 0);
            const std::string name = index.data().toString().toStdString();
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                sel->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                first = first.isValid() ? first : index;
            }
        }
        ASSERT_TRUE(first.isValid());
        sel->setCurrentIndex(first, QItemSelectionModel::Current | QItemSelectionModel::Rows);
        ASSERT_EQ(sel->selectedRows().size(), static_cast<qsizetype>(names.size()));
        QWidget* port = items->viewport();
        const QPoint from = items->visualRect(first).center();
        const QPoint to = port->mapFromGlobal(onto);

        // Inside the drag's loop: over the target until it answered one
        // position and sent the next (so its answer has been read), then
        // let go there.
        bool released = false;
        int jiggle = 0;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            target->Pump();
            if (released || list->findChild<QDrag*>() == nullptr) {
                return;
            }
            if (target->positions >= 2) {
                released = true;
                QTest::mouseRelease(port, Qt::LeftButton, {}, to);
                if (after_release) {
                    after_release();
                }
                return;
            }
            jiggle = 1 - jiggle;
            QTest::mouseMove(port, to + QPoint(jiggle, 0));
        });
        poll.start();
        QTest::mousePress(port, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10 && !released; ++step) {
            QTest::mouseMove(port, from + QPoint(0, 4 * step));
        }
        if (released && after_loop) {
            after_loop();
        }
        EXPECT_TRUE(kvtest::WaitFor([&] { return released; }, 10000)) << "no drag started";
        if (!released) {
            QTest::mouseRelease(port, Qt::LeftButton, {}, from);
        }
        EXPECT_TRUE(Until(
            [&] {
                target->Pump();
                return target->finished;
            },
            10000))
            << "the drop did not end";
        poll.stop();
    }

    // A person's press on the row `name` of `list` and a move far enough to
    // start a drag, then the release.
    static void PressAndPull(CFileListView* list, const std::string& name)
    {
        QAbstractItemView* items = list->GetItemView();
        QModelIndex index;
        for (int row = 0; row < list->GetModel()->rowCount() && !index.isValid(); ++row) {
            const QModelIndex at = list->GetModel()->index(row, 0);
            if (at.data().toString().toStdString() == name) {
                index = at;
            }
        }
        ASSERT_TRUE(index.isValid()) << name;
        QWidget* port = items->viewport();
        const QPoint from = items->visualRect(index).center();
        QTest::mousePress(port, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(port, from + QPoint(4 * step, 0));
        }
        QTest::mouseRelease(port, Qt::LeftButton, {}, from + QPoint(40, 0));
    }

    // The FTP files on the left (in /pub: one.txt, two.txt and sub/in.txt),
    // the local ones on the right (the work folder: local.txt), and the file
    // manager's window beside them.
    void OnScreen()
    {
        namespace fs = std::filesystem;
        const std::string root = tmp / "ftproot";
        fs::create_directories(root + "/pub/sub");
        ASSERT_TRUE(kvtest::write_file(root + "/pub/one.txt", "first remote file\n"));
        ASSERT_TRUE(kvtest::write_file(root + "/pub/two.txt", std::string(70000, 'z')));
        ASSERT_TRUE(kvtest::write_file(root + "/pub/sub/in.txt", "inside\n"));
        ASSERT_TRUE(kvtest::write_file(work + "/local.txt", "local\n"));
        ASSERT_TRUE(kvtest::serve_vsftpd(server, lease, tmp.path(), root, ""))
            << kvtest::log_of(server);
        const uint16_t port = lease.port();
        KV_DsTreeNodeFtp n;
        n.set_name("Loopback");
        n.set_inh_params(false);
        n.params_ftp().set_dst_addr(KV_String(("127.0.0.1:" + std::to_string(port)).c_str()));
        n.params_ftp().set_anonymous(true);
        KV_DsTreeNode* ftp =
            pool->tree().create(pool->tree().find(KV_DS_NODE_FTP, true), &n, 0, true);
        ASSERT_NE(ftp, nullptr);

        wnd = std::make_unique<CBrowseSplt>(KV_FileManId(ftp->id(), 0), KV_FileManId(local, 0),
                                            CBrowseSplt::kList | (CBrowseSplt::kList << 8));
        ASSERT_TRUE(wnd->CreateFrame());
        wnd->setGeometry(0, 0, 900, 600);
        wnd->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.get()));
        target = std::make_unique<XdsTarget>(1100, 100, 300, 300);
        ASSERT_TRUE(Until([&] { return target->Viewable(); }));

        CFileManData* remote = Data(CBrowseSplt::kLeft);
        ASSERT_TRUE(Until([&] {
            KV_FileMan* m = remote->GetFileMan();
            return m != nullptr && m->pwd_done() && remote->GetFileTree() != nullptr &&
                   remote->GetFileTree()->root() != nullptr;
        })) << server->log();
        ASSERT_TRUE(remote->SetPathText(KV_String("/pub"), false));
        ASSERT_TRUE(Until([&] {
            const std::vector<std::string> names = Names(List(CBrowseSplt::kLeft));
            return std::find(names.begin(), names.end(), "two.txt") != names.end();
        })) << server->log();
        ASSERT_TRUE(Show(work, CBrowseSplt::kRight));
    }

    // The target names the file under `folder` on the host `host`.
    void NameInto(const std::string& folder, const QByteArray& host = {})
    {
        target->Reset([folder, host](const QByteArray& name) {
            QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder) + QLatin1Char('/') +
                                           QString::fromUtf8(name));
            url.setHost(QString::fromUtf8(host));
            return url.toEncoded();
        });
    }

    size_t Requests() const { return pool->man_trans().man_info().map().entries(); }

    // Runs the test `name` again in a child process, on an X server of its
    // own.
    static void RunOnScreen(const char* name)
    {
        if (kvtest::XServer::Program().isEmpty()) {
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        }
        if (!kvtest::vsftpd_usable()) {
            GTEST_SKIP() << "vsftpd is not installed or not run as root (package vsftpd)";
        }
        kvtest::XServer x;
        const QString display = x.Start(QStringLiteral("1600x900x24"));
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        kvtest::RunOnDisplay(display, kChildVar, QStringLiteral("1"), name, 180000);
    }

    kvtest::PortLease lease;
    std::unique_ptr<kvtest::ChildProc> server;
    std::unique_ptr<XdsTarget> target;
    // Where the target's window takes the drop.
    const QPoint onto{1250, 250};
};

TEST_F(XdsDrag_MT, RemoteFilesAreSavedIntoTheFolderAFileManagerNames)
{
    if (qEnvironmentVariableIsSet(kChildVar)) {
        ASSERT_NO_FATAL_FAILURE(OnScreen());
        const std::string into = tmp / "desktop";
        const std::string elsewhere = tmp / "elsewhere";
        ASSERT_TRUE(KV_File::mkdir(into.c_str()));
        ASSERT_TRUE(KV_File::mkdir(elsewhere.c_str()));
        const QByteArray this_host = QSysInfo::machineHostName().toUtf8();
        const size_t queued = Requests();

        const struct
        {
            const char* what;
            uint32_t side;
            std::vector<std::string> names;
            QByteArray host; // of the URI the target names
            std::string folder;
            const char* answer; // null: no direct save offered
        } rows[] = {
            {"local files: URIs only", CBrowseSplt::kRight, {"local.txt"}, "", into, nullptr},
            {"another host's folder",
             CBrowseSplt::kLeft,
             {"one.txt"},
             "elsewhere.example",
             elsewhere,
             "F"},
            {"one remote file", CBrowseSplt::kLeft, {"one.txt"}, "", into, "S"},
            {"a file and a folder, named by this host",
             CBrowseSplt::kLeft,
             {"two.txt", "sub"},
             this_host,
             into,
             "S"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            NameInto(row.folder, row.host);
            DragOnto(List(row.side), row.names);
            ASSERT_TRUE(target->dropped);
            EXPECT_EQ(target->types.contains(CXdsMimeData::Format()), row.answer != nullptr)
                << target->types.join(QLatin1Char(' ')).toStdString();
            if (row.answer == nullptr) {
                EXPECT_TRUE(target->types.contains(QStringLiteral("text/uri-list")));
                continue;
            }
            EXPECT_EQ(target->answer, QByteArray(row.answer));
            if (row.names.size() == 1) {
                EXPECT_EQ(target->offered_name, QByteArray::fromStdString(row.names[0]));
            }
        }

        EXPECT_TRUE(Until([&] {
            return kvtest::read_file(into + "/one.txt") == "first remote file\n" &&
                   kvtest::read_file(into + "/two.txt") == std::string(70000, 'z') &&
                   kvtest::read_file(into + "/sub/in.txt") == "inside\n";
        })) << server->log();
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere))
            << "another host's folder is not this one's";
        EXPECT_FALSE(std::filesystem::exists(into + "/local.txt"))
            << "the file manager copies local files";
        EXPECT_EQ(Requests(), queued + 2) << "one request per saved drop";
        wnd.reset();
        return;
    }
    RunOnScreen("XdsDrag_MT.RemoteFilesAreSavedIntoTheFolderAFileManagerNames");
}

// A person quick enough to press and pull again before the program has
// caught up with a drag's end: presses and moves queued behind the release
// are handled while the drag still unwinds, and one handled right after it
// comes before the release Qt hands back to the list once the drag's loop
// has returned. Neither starts a drag: the first drop is saved under its own
// name, nothing is dropped into the pane under the pointer, and no drag is
// left behind.
TEST_F(XdsDrag_MT, ADragStartedWhileTheLastUnwindsStartsNothing)
{
    if (qEnvironmentVariableIsSet(kChildVar)) {
        ASSERT_NO_FATAL_FAILURE(OnScreen());
        CFileListView* ftp_list = List(CBrowseSplt::kLeft);
        CFileListView* local_list = List(CBrowseSplt::kRight);
        // The pointer rests on the local list's empty part, where a drag
        // that ended at once would drop.
        QWidget* local_port = local_list->GetItemView()->viewport();
        QCursor::setPos(local_port->mapToGlobal(QPoint(20, local_port->height() - 10)));
        const std::string into = tmp / "desktop";
        ASSERT_TRUE(KV_File::mkdir(into.c_str()));
        const size_t queued = Requests();

        const struct
        {
            const char* what;
            std::string first;
            std::string next;
            bool inside_loop;
        } rows[] = {
            {"pulled while the drag unwinds", "one.txt", "two.txt", true},
            {"pulled before the event loop ran again", "two.txt", "one.txt", false},
        };
        size_t saved = 0;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            NameInto(into);
            const Step next = [&] { PressAndPull(ftp_list, row.next); };
            DragOnto(ftp_list, {row.first}, row.inside_loop ? next : Step(),
                     row.inside_loop ? Step() : next);
            ++saved;
            EXPECT_EQ(target->answer, QByteArray("S"));
            EXPECT_EQ(target->offered_name, QByteArray::fromStdString(row.first));
            EXPECT_TRUE(Until([&] { return wnd->findChild<QDrag*>() == nullptr; }))
                << "a drag is left behind";
            EXPECT_EQ(Requests(), queued + saved) << "a request besides the saved drop";
        }
        EXPECT_TRUE(Until([&] {
            return kvtest::read_file(into + "/one.txt") == "first remote file\n" &&
                   kvtest::read_file(into + "/two.txt") == std::string(70000, 'z');
        })) << server->log();
        for (const char* name : {"one.txt", "two.txt"}) {
            EXPECT_FALSE(std::filesystem::exists(work + "/" + name))
                << name << " dropped into the pane under the pointer";
        }
        wnd.reset();
        return;
    }
    RunOnScreen("XdsDrag_MT.ADragStartedWhileTheLastUnwindsStartsNothing");
}

} // namespace

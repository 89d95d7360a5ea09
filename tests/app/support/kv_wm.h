#ifndef KV_TESTS_APP_SUPPORT_KV_WM_H
#define KV_TESTS_APP_SUPPORT_KV_WM_H

// A real window manager on a test's X server (openbox), and a connection of
// the test's own to the server, to read what the window manager and the
// server say about a window (its frame, whether it is iconic, which window
// is active) apart from what Qt makes of it.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

namespace kvtest {

// One connection to the X server `display` (empty: $DISPLAY).
class XConn
{
public:
    explicit XConn(const QString& display = QString())
    {
        const QByteArray name = display.toLocal8Bit();
        c_ = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
        if (ok()) {
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        }
    }
    ~XConn()
    {
        if (c_ != nullptr) {
            xcb_disconnect(c_);
        }
    }
    XConn(const XConn&) = delete;
    XConn& operator=(const XConn&) = delete;

    bool ok() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }
    xcb_window_t Root() const { return root_; }

    xcb_atom_t Atom(const char* name)
    {
        if (!ok()) {
            return XCB_ATOM_NONE;
        }
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return atom;
    }

    // The 32-bit items of the property `prop` of `w`; empty when it is
    // missing.
    std::vector<uint32_t> Values(xcb_window_t w, const char* prop)
    {
        std::vector<uint32_t> out;
        if (!ok()) {
            return out;
        }
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, Atom(prop), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        if (r != nullptr && r->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }

    // The check window of a running EWMH window manager, or 0: the root's
    // _NET_SUPPORTING_WM_CHECK names a window that names itself.
    xcb_window_t WmCheck()
    {
        const std::vector<uint32_t> on_root = Values(root_, "_NET_SUPPORTING_WM_CHECK");
        if (on_root.empty() || on_root[0] == 0) {
            return 0;
        }
        const std::vector<uint32_t> on_check = Values(on_root[0], "_NET_SUPPORTING_WM_CHECK");
        return !on_check.empty() && on_check[0] == on_root[0] ? on_root[0] : 0;
    }

    // Where the window manager's frame of the client window `w` stands on
    // the screen: the client's place on the root window with the frame's
    // extents (_NET_FRAME_EXTENTS) around it. Null when `w` is not known or
    // has no extents (not framed yet).
    QRect Frame(xcb_window_t w)
    {
        const std::vector<uint32_t> ext = Values(w, "_NET_FRAME_EXTENTS");
        if (!ok() || ext.size() < 4) {
            return QRect();
        }
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        QRect frame;
        if (g != nullptr && t != nullptr) {
            const int left = static_cast<int>(ext[0]);
            const int right = static_cast<int>(ext[1]);
            const int top = static_cast<int>(ext[2]);
            const int bottom = static_cast<int>(ext[3]);
            frame = QRect(t->dst_x - left, t->dst_y - top, g->width + left + right,
                          g->height + top + bottom);
        }
        std::free(g);
        std::free(t);
        return frame;
    }

    // The window manager's frame of the client window `w`: its ancestor
    // that is a child of the root window (`w` itself when not framed).
    xcb_window_t TopOf(xcb_window_t w)
    {
        while (ok()) {
            xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            const xcb_window_t parent = t != nullptr ? t->parent : xcb_window_t{0};
            std::free(t);
            if (parent == 0 || parent == root_) {
                break;
            }
            w = parent;
        }
        return w;
    }

    // Whether anything of the client window `w` shows: its frame is mapped.
    // A window being minimised is iconic, and its client unmapped, while its
    // frame still shrinks away.
    bool Shows(xcb_window_t w)
    {
        if (!ok()) {
            return false;
        }
        const xcb_window_t top = TopOf(w);
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, top), nullptr);
        const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }

    // The ICCCM state of the client window `w`: 1 normal, 3 iconic, 0
    // withdrawn or not managed.
    uint32_t WmState(xcb_window_t w)
    {
        const std::vector<uint32_t> state = Values(w, "WM_STATE");
        return state.empty() ? 0 : state[0];
    }

    // Gives the root window a plain background of `rgb`, drawn now and
    // wherever a window leaves: without one, what a closed window showed
    // stays on the screen, in screenshots too.
    void PaintRoot(uint32_t rgb)
    {
        if (!ok()) {
            return;
        }
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); // a round trip
    }

    // The window the window manager holds active, or 0.
    xcb_window_t ActiveWindow()
    {
        const std::vector<uint32_t> active = Values(root_, "_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active[0];
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

// openbox on a display, from Start until destruction.
class WindowManager
{
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager()
    {
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            if (!wm_.waitForFinished(5000)) {
                wm_.kill();
                wm_.waitForFinished(5000);
            }
        }
    }

    // openbox's path, or empty when it is not installed.
    static QString Program() { return QStandardPaths::findExecutable(QStringLiteral("openbox")); }

    // Starts the window manager on `display`, its settings folder in
    // `scratch_dir` (none there: its defaults), and waits until it manages
    // the screen (its check window is up). False when it did not come up
    // within ten seconds; its output is in Log().
    bool Start(const QString& display, const QString& scratch_dir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("XAUTHORITY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(scratch_dir).filePath("wm-config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(scratch_dir).filePath("wm-cache"));
        wm_.setProcessEnvironment(env);
        wm_.setProcessChannelMode(QProcess::MergedChannels);
        wm_.start(Program(), {QStringLiteral("--sm-disable")});
        if (!wm_.waitForStarted(10000)) {
            return false;
        }
        XConn x(display);
        x.PaintRoot(0x3c4650);
        QElapsedTimer clock;
        clock.start();
        while (x.ok() && x.WmCheck() == 0) {
            if (clock.elapsed() > 10000 || wm_.state() == QProcess::NotRunning) {
                return false;
            }
            QThread::msleep(20);
        }
        return x.ok();
    }

    QByteArray Log() { return wm_.readAll(); }

private:
    QProcess wm_;
};

} // namespace kvtest

#endif

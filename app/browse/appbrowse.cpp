// The application object's browse-window operations: finding, opening,
// saving and restoring the browse windows.

#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/settings.h"
#include "core/wndregistry.h"
#include "datasources/kv_dstreeinfo.h"
#include "datasources/kv_dstreenode.h"
#include "datasources/kv_logindata.h"
#include "foundation/kv_uriman.h"
#include "requests/kv_fileman.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "shell/wndutil.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <algorithm>

namespace {

// The frames' top-left corners of the windows on the screen but `wnd`.
QList<QPoint> FramesShown(const QWidget* wnd)
{
    QList<QPoint> corners;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != wnd && w->isVisible() && !w->isMinimized() && w->windowType() != Qt::Popup &&
            w->windowType() != Qt::ToolTip) {
            corners << w->frameGeometry().topLeft();
        }
    }
    return corners;
}

// The step between two windows opened one after the other.
int CascadeStep(const QWidget* wnd)
{
    return std::max(20, wnd->style()->pixelMetric(QStyle::PM_TitleBarHeight));
}

// Whether a window stands at `p`: half a step off counts as the same place,
// a frame a few pixels off another is no less hidden behind it.
bool Taken(const QList<QPoint>& shown, const QPoint& p, int step)
{
    return std::any_of(shown.begin(), shown.end(), [&](const QPoint& o) {
        return std::abs(o.x() - p.x()) < step / 2 && std::abs(o.y() - p.y()) < step / 2;
    });
}

// Where a new window opens, by its frame: beside the control window where
// the screen has room for it (on the wider side), else anywhere on the
// screen but over the whole control window; in runs of steps of a title bar
// down and to the right from the top-left corner of that room, each run
// two steps right of the one before, at the first place where no other
// window stands, as long as it fits. A window wider than the room beside
// the control window fits there narrowed down to its least width (what its
// first size is for still shows), at each place to the room's right edge:
// a two-pane window would otherwise stand over the control window on a
// screen that has room for it beside. When all places are taken, the first
// place, moved off the window standing there. Made smaller where the screen
// ends.
void Cascade(CBrowseSplt* wnd)
{
    CKivrelApp* app = CKivrelApp::Instance();
    QWidget* control = app != nullptr ? app->GetMainFrm() : nullptr;
    if (control != nullptr && (!control->isVisible() || control->isMinimized())) {
        control = nullptr;
    }
    const QRect desk = WorkAreaOf(control != nullptr ? control : wnd);
    const QMargins margins = FrameMarginsOf(wnd);
    const QSize frame = wnd->size().grownBy(margins).boundedTo(desk.size());
    const int least = std::min(frame.width(), wnd->LeastWidth() + margins.left() + margins.right());
    QRect room = desk;
    QRect c;
    if (control != nullptr) {
        c = control->frameGeometry();
        const QRect left(desk.left(), desk.top(), c.left() - desk.left(), desk.height());
        const QRect right(c.right() + 1, desk.top(), desk.right() - c.right(), desk.height());
        for (const QRect& side : left.width() >= right.width() ? QList<QRect>{left, right}
                                                               : QList<QRect>{right, left}) {
            if (side.width() >= least) {
                room = side;
                break;
            }
        }
    }
    // The narrowest the frame is made: it keeps its width where the room
    // has it.
    const int narrowest = room.width() >= frame.width() ? frame.width() : least;
    // The frame's size at `p`: as wide as the room lets it, no wider than
    // it opens.
    const auto frame_at = [&](const QPoint& p) {
        return QSize(std::max(narrowest, std::min(frame.width(), room.right() + 1 - p.x())),
                     frame.height());
    };
    const int step = CascadeStep(wnd);
    const QList<QPoint> shown = FramesShown(wnd);
    const auto taken = [&](const QPoint& p) { return Taken(shown, p, step); };
    const auto fits = [&](const QPoint& p) {
        return p.x() + narrowest <= room.right() + 1 && p.y() + frame.height() <= room.bottom() + 1;
    };
    const auto covers_control = [&](const QPoint& p) {
        return control != nullptr && QRect(p, frame_at(p)).contains(c);
    };
    QPoint at = room.topLeft();
    bool found = false;
    for (int run = room.left(); !found && fits(QPoint(run, room.top())); run += 2 * step) {
        for (QPoint p(run, room.top()); fits(p); p += QPoint(step, step)) {
            if (!taken(p) && !covers_control(p)) {
                at = p;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        while (shown.contains(at)) {
            at += QPoint(1, 1);
        }
    }
    PlaceFrame(wnd, at);
    const QSize size = frame_at(at)
                           .boundedTo(QSize(desk.right() + 1 - at.x(), desk.bottom() + 1 - at.y()))
                           .shrunkBy(margins);
    if (size != wnd->size()) {
        wnd->resize(size);
    }
}

// A window shown again after it was closed keeps its place unless another
// window has taken it meanwhile.
void PlaceAgain(CBrowseSplt* wnd)
{
    if (Taken(FramesShown(wnd), wnd->pos(), CascadeStep(wnd))) {
        Cascade(wnd);
    } else {
        KeepFrameOnScreen(wnd);
    }
}

// The settings group of the placement of the saved window `index`.
QString PlacementGroup(uint32_t index)
{
    return QStringLiteral("LayoutBrWnd%1").arg(index);
}

// Frees a clone of the data-source tree when the scope ends.
struct CloneGuard
{
    const KV_DsTreeNode* node;
    ~CloneGuard() { KV_DsTreeNode::destr_clone(node); }
};

} // namespace

void CKivrelApp::ListBrowseWnds(QList<QWidget*>& list) const
{
    for (QWidget* wnd : QApplication::topLevelWidgets()) {
        auto* browse = qobject_cast<CBrowseSplt*>(wnd);
        if (browse != nullptr && !browse->IsDestroying()) {
            list.append(browse);
        }
    }
    // The toolkit lists its windows in no fixed order: the order they were
    // made in is the one saved and restored.
    std::sort(list.begin(), list.end(), [](QWidget* a, QWidget* b) {
        return static_cast<CBrowseSplt*>(a)->Serial() < static_cast<CBrowseSplt*>(b)->Serial();
    });
}

void CKivrelApp::ShowBrowseWnds(bool show)
{
    QList<QWidget*> wnds;
    ListBrowseWnds(wnds);
    for (QWidget* wnd : wnds) {
        if (!wnd->isVisible()) {
            continue;
        }
        if (show) {
            wnd->showNormal();
        } else {
            wnd->showMinimized();
        }
    }
}

void CKivrelApp::CloseBrowseWnds()
{
    QList<QWidget*> wnds;
    ListBrowseWnds(wnds);
    for (QWidget* wnd : wnds) {
        // Queued, as a posted close: a window may go while the list is
        // walked.
        QMetaObject::invokeMethod(wnd, &QWidget::close, Qt::QueuedConnection);
    }
}

void CKivrelApp::FindBrowseWnd(QWidget*& wnd) const
{
    QList<QWidget*> wnds;
    ListBrowseWnds(wnds);
    if (!wnds.isEmpty()) {
        wnd = wnds.front();
    }
}

void CKivrelApp::BrowseNode(KV_DsTreeNode* node)
{
    OpenDsBrowseWnd(node);
}

bool CKivrelApp::OpenBrowseWnd(const KV_FileManId& left, const KV_FileManId& right, uint16_t flags,
                               bool show)
{
    auto* wnd = new (std::nothrow) CBrowseSplt(left, right, flags);
    if (wnd == nullptr) {
        return false;
    }
    if (!wnd->CreateFrame()) {
        delete wnd;
        return false;
    }
    if (show) {
        Cascade(wnd);
        wnd->show();
    }
    return true;
}

bool CKivrelApp::OpenDsBrowseWnd(KV_DsTreeNode* node)
{
    if (node == nullptr || node->type() == KV_DS_NODE_GRP || pool == nullptr) {
        return false;
    }
    // A running instance has no settings of its own: they are its data
    // source's.
    const KV_DsTreeNode* source = node;
    if (node->type() == KV_DS_NODE_MAN_INST) {
        source = pool->tree().find(KV_FileManId(node->id(), 0));
        if (source == nullptr) {
            return false;
        }
    }
    const KV_DsTreeNode* clone = pool->tree().clone(source, true);
    if (clone == nullptr) {
        return false;
    }
    CloneGuard guard{clone};
    const KV_FileManParams* params = clone->params();
    if (params == nullptr) {
        return false;
    }
    const KV_FileManId id = node->id();
    if (!id.valid()) {
        return false;
    }
    const KV_FileManOpts& opts = params->opts();
    if (id.valid_man()) {
        KV_Informer* informer = pool->informer(id);
        QObject* bound = informer != nullptr ? CWndRegistry::Find(informer->hwnd()) : nullptr;
        CBrowseSplt* wnd = CBrowseSplt::FromChild(qobject_cast<QWidget*>(bound));
        if (wnd == nullptr || wnd->IsDestroying()) {
            return OpenBrowseWnd(id, KV_FileManId(), opts.disp_info(), true);
        }
        if (!wnd->isVisible()) {
            // Closed earlier and kept: its folders may have moved on.
            for (const KV_FileManId& side : {wnd->GetLeftManId(), wnd->GetRightManId()}) {
                if (side.valid()) {
                    pool->pwd(side);
                }
            }
            PlaceAgain(wnd);
        }
        wnd->showNormal();
        wnd->raise();
        wnd->activateWindow();
        return true;
    }
    if (!clone->can_open()) {
        ShowErrorBox(QStringLiteral("Invalid data source definition. Please check the data "
                                    "source properties for details."),
                     nullptr);
        return false;
    }
    return OpenBrowseWnd(id, KV_FileManId(opts.open_with(), 0), opts.disp_info(), true);
}

void CKivrelApp::OpenUriBrowseWnd(const KV_String& name, const KV_String& comment,
                                  const KV_String& uri, const KV_String& user,
                                  const KV_String& pass, bool anonymous, bool extra)
{
    if (pool == nullptr) {
        return;
    }
    KV_String scheme;
    KV_String addr;
    KV_String path;
    KV_UriMan::split_uri(uri, scheme, addr, path);
    KV_DS_NODE_TYPE type = KV_DS_NODE_NONE;
    bool secure = false;
    KV_DsTreeNode::get_type(scheme, type, secure, KV_DS_NODE_FTP);
    if (type == KV_DS_NODE_NONE) {
        pool->informer().set_err(2, "Invalid URI %s.", uri.data());
        return;
    }
    const KV_LoginData login(user.trim(), pass.trim());
    // A bare URL (quick connect names nothing; the connection setup does)
    // makes a temporary data source in any case: one asked to be kept
    // becomes permanent when its server first answers, and a mistyped
    // address leaves nothing behind.
    const bool keep_once_reached_only = !extra && name.length() == 0;
    uint8_t flags = 0x0C;
    if (extra || keep_once_reached_only) {
        flags |= 0x10;
    }
    if (secure) {
        flags |= 0x20;
    }
    KV_DsTreeInfo info(*pool);
    if (!pool->tree().get_info(info, type, addr, flags, anonymous ? nullptr : &login) ||
        info.list().size() != 1) {
        return;
    }
    KV_DsTreeNode* clone = info.list().at(0)->clone();
    if (clone == nullptr) {
        return;
    }
    if (name.length() != 0) {
        clone->set_name(name);
    }
    if (comment.length() != 0) {
        clone->set_comment(comment);
    }
    const bool deltemp = pool->set_deltemp(false);
    KV_DsTreeNode* node = pool->tree().find(clone->id());
    if (node == nullptr) {
        node = pool->new_ds(clone, 2);
        if (node != nullptr && keep_once_reached_only) {
            keep_once_reached.push_back(clone->id());
        }
    } else if (!pool->set_status(node, 2)) {
        node = nullptr;
    } else if (keep_once_reached_only && node->opts() != nullptr && node->opts()->temporary() &&
               std::find(keep_once_reached.begin(), keep_once_reached.end(), clone->id()) ==
                   keep_once_reached.end()) {
        keep_once_reached.push_back(clone->id());
    }
    if (node != nullptr) {
        node = pool->tree().find(clone->id());
    }
    if (node != nullptr) {
        // The URI's path names the folder to open. The node takes a path
        // without a closing separator for a file and starts in the folder
        // that holds it: "ftp://host/pub" opened at "/".
        KV_String folder = path;
        if (type != KV_DS_NODE_HTTP && folder.length() > 1 &&
            folder.data()[folder.length() - 1] != '/') {
            folder += '/';
        }
        bool changed = false;
        if (node->node_doc_add(folder, changed) && changed) {
            pool->upd_fman_param(node);
        }
        // The node keeps a start folder it has: a URI typed again with
        // another folder opens at that one.
        const KV_FileManParams* params = node->params();
        if (type != KV_DS_NODE_HTTP && folder.length() > 1 && params != nullptr &&
            params->def_path() != folder) {
            if (KV_DsTreeNode* edit = pool->tree().clone(node, false)) {
                if (KV_FileManParams* to = edit->params()) {
                    to->set_def_path(folder, false);
                    pool->update(node, edit, 0);
                }
                KV_DsTreeNode::destr_clone(edit);
            }
        }
        OpenDsBrowseWnd(node);
    }
    pool->set_deltemp(deltemp);
}

void CKivrelApp::ServerReached(const KV_DsId& id)
{
    const auto at = std::find(keep_once_reached.begin(), keep_once_reached.end(), id);
    if (at == keep_once_reached.end() || pool == nullptr) {
        return;
    }
    keep_once_reached.erase(at);
    KV_DsTreeNode* node = pool->tree().find(KV_FileManId(id, 0));
    KV_DsTreeNode* edit = node != nullptr ? pool->tree().clone(node, false) : nullptr;
    if (edit == nullptr) {
        return;
    }
    if (KV_FileManOpts* opts = edit->opts()) {
        opts->set_temporary(false);
        pool->update(node, edit, 0);
    }
    KV_DsTreeNode::destr_clone(edit);
}

bool CKivrelApp::SaveBrowseWnds()
{
    br_wnds.clear();
    QList<QWidget*> wnds;
    ListBrowseWnds(wnds);
    // Where each window was and how large, beside the records, which hold
    // no place.
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    for (QWidget* wnd : wnds) {
        auto* browse = qobject_cast<CBrowseSplt*>(wnd);
        if (browse == nullptr) {
            continue;
        }
        SaveWndPlacement(settings, PlacementGroup(br_wnds.count()), browse);
        if (!br_wnds.append(BrWndMan::BrWndPair(browse->GetLeftManId(), browse->GetRightManId(),
                                                browse->GetFlags()))) {
            return false;
        }
    }
    return br_wnds.Save();
}

bool CKivrelApp::RestoreBrowseWnds()
{
    if (pool == nullptr || !br_wnds.Load()) {
        return false;
    }
    std::vector<KV_FileManId> live;
    for (uint32_t i = 0; i < br_wnds.count(); ++i) {
        for (const KV_FileManId* id : {&br_wnds.at(i).left, &br_wnds.at(i).right}) {
            if (pool->man(*id) != nullptr) {
                live.push_back(*id);
            }
        }
    }
    auto is_live = [&live](const KV_FileManId& id) {
        for (const KV_FileManId& l : live) {
            if (l == id) {
                return true;
            }
        }
        return false;
    };
    for (uint32_t i = 0; i < br_wnds.count(); ++i) {
        const BrWndMan::BrWndPair& pair = br_wnds.at(i);
        if (!is_live(pair.left) && !is_live(pair.right)) {
            continue;
        }
        for (const KV_FileManId* id : {&pair.left, &pair.right}) {
            if (id->valid() && pool->man(*id) == nullptr && pool->reg(*id) == nullptr) {
                return false;
            }
        }
        // Shown, where and as large as it was: a window reopened hidden is
        // one the user cannot find, and the start-up would seem to have
        // forgotten it. It is back for the requests that brought its
        // managers up: unused, it closes once they are idle. A pane does not
        // ask for the folder itself before the transfer manager runs: asked
        // here, the answer comes once it does.
        QList<QWidget*> before;
        ListBrowseWnds(before);
        if (OpenBrowseWnd(pair.left, pair.right, pair.flags, false)) {
            QList<QWidget*> after;
            ListBrowseWnds(after);
            auto* wnd = after.isEmpty() ? nullptr : qobject_cast<CBrowseSplt*>(after.back());
            if (wnd != nullptr && !before.contains(wnd)) {
                QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
                if (!LoadWndPlacement(settings, PlacementGroup(i), wnd)) {
                    Cascade(wnd);
                }
                wnd->SetRestoredUnused(true);
                wnd->show();
            }
            for (const KV_FileManId* id : {&pair.left, &pair.right}) {
                if (id->valid()) {
                    pool->pwd(*id);
                }
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- control window
// The control window's notices about browse windows are handled here, beside
// the windows they act on: shell/ ranks below browse/ and does not know them.

namespace {

// The window bound to the informer of the live manager `id`, or null.
QWidget* InformerWindow(KV_FileManPool* pool, const KV_FileManId& id)
{
    KV_FileMan* man = pool != nullptr ? pool->man(id) : nullptr;
    return man != nullptr ? qobject_cast<QWidget*>(CWndRegistry::Find(man->informer().hwnd()))
                          : nullptr;
}

} // namespace

void CMainFrm::DisconnectHiddenPane(const KV_MsgManNtf& msg)
{
    CBrowseFrm* pane = CBrowseFrm::FromChild(InformerWindow(pool, msg.man_id));
    if (pane != nullptr && !pane->isVisible() && pane->GetData() != nullptr) {
        pane->GetData()->DisconnectAll();
    }
}

void CMainFrm::DestroyIdleBrowseWnd(const KV_MsgManNtf& msg)
{
    if (CBrowseSplt* wnd = CBrowseSplt::FromChild(InformerWindow(pool, msg.man_id))) {
        // A window brought back for requests that have ended, and not used
        // since, is not left open for nothing.
        if (!wnd->CloseIfRestoredIdle()) {
            wnd->DestroyIfIdle();
        }
    }
}

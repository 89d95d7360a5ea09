#include "views/fileview.h"

#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/fileclip.h"
#include "core/strconv.h"
#include "forward/cmdlinerun.h"
#include "menus/menufind.h"
#include "menus/newmenu.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "views/filetreeview.h"
#include "views/xdsdrag.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QEvent>
#include <QMenu>
#include <QMimeData>
#include <QStringList>
#include <QTimer>
#include <QWidget>

uint32_t CFileView::counter = 0;

KV_String QStringToKv(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    KV_String out;
    out.append(bytes.constData(), static_cast<uint32_t>(bytes.size()));
    return out;
}

void CActivationClick::Note(const QWidget* view, const QEvent* e)
{
    switch (e->type()) {
    case QEvent::WindowActivate:
        // The activation a press in the inactive window brought is that
        // press's; the next one is a click in the front window.
        fresh = !pressed_behind;
        pressed_behind = false;
        break;
    case QEvent::WindowDeactivate:
        fresh = false;
        pressed_behind = false;
        break;
    case QEvent::KeyPress:
        fresh = false;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        pressed_behind = !view->isActiveWindow();
        activating = pressed_behind || fresh;
        fresh = false;
        break;
    default:
        break;
    }
}

void CFileView::CFileViewNtf::on_tree_ntf(const KV_MsgTreeNtf* msg)
{
    if (view != nullptr) {
        view->OnTreeMsg(msg);
    }
}

void CFileView::CFileViewNtf::on_node_ntf(KV_FileTreeNode* node, KV_TREE_NODE_NTF ntf,
                                          const KV_PathDef& path, uint32_t extra)
{
    if (view != nullptr) {
        view->OnTreeNode(node, ntf, path, extra);
    }
}

CFileView::CFileView() : number(++counter), ntf(this) {}

CFileView::~CFileView() = default;

CBrowseFrm* CFileView::GetPane() const
{
    // While Qt deletes the pane's children the pane is a plain QWidget
    // already, so the cast tells a live pane from a dying one.
    return dynamic_cast<CBrowseFrm*>(pane.data());
}

CFileManData* CFileView::GetData() const
{
    CBrowseFrm* frm = GetPane();
    return frm != nullptr ? frm->GetData() : nullptr;
}

CFileView* CFileView::FromWidget(QWidget* wnd)
{
    // The focus sits in the widget that shows a list, or in a name editor.
    for (QWidget* w = wnd; w != nullptr; w = w->parentWidget()) {
        if (auto* view = dynamic_cast<CFileView*>(w)) {
            return view;
        }
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

void CFileView::PopupFileMenu(QWidget* source, const QPoint& global)
{
    if (CBrowseSplt* browse = CBrowseSplt::FromChild(source)) {
        browse->PopupFileMenu(global);
    }
}

bool CFileView::RequesterHasFocus() const
{
    QWidget* focus = QApplication::focusWidget();
    return requester != nullptr && focus != nullptr &&
           (focus == requester || requester->isAncestorOf(focus));
}

bool CFileView::Register(QWidget* view, bool update_adapter)
{
    view->setAcceptDrops(true);
    pane = CBrowseFrm::FromChild(view);
    CFileManData* data = GetData();
    if (GetPane() != nullptr && data != nullptr) {
        if (update_adapter) {
            SetListHidden(data, false);
        }
        KV_FileTree* t = data->GetFileTree();
        if (tree == nullptr && t != nullptr && t->reg(&ntf)) {
            tree = t;
            man = data->GetFileMan();
            man_id = data->GetManId();
        }
    }
    if (CBrowseFrm* frm = GetPane()) {
        frm->OnViewCreated(CRuntimeClass::Of(view));
    }
    return GetPane() != nullptr && data != nullptr;
}

void CFileView::Unregister(QWidget* view, bool update_adapter)
{
    CFileManData* data = GetData();
    if (tree != nullptr) {
        // The tree lives as long as its file manager; a pane that went
        // first may have let go of the manager.
        KV_FileManPool* pool = CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
        if (pool != nullptr && man != nullptr && pool->man(man_id) == man) {
            tree->unreg(&ntf);
        }
        tree = nullptr;
        man = nullptr;
    }
    if (data != nullptr && update_adapter) {
        SetListHidden(data, true);
    }
    if (CBrowseFrm* frm = GetPane()) {
        frm->OnViewDestroyed(CRuntimeClass::Of(view));
    }
}

void CFileView::NewDirectory() {}
void CFileView::Rename() {}
void CFileView::Delete(bool) {}
void CFileView::CopyToClipboard(bool) {}
void CFileView::Paste(bool) {}
void CFileView::FileOperation(KV_FILEOP) {}

bool CFileView::UpdateStatus()
{
    return false;
}

void CFileView::OnTreeMsg(const KV_MsgTreeNtf*) {}

void CFileView::OnTreeNode(KV_FileTreeNode*, KV_TREE_NODE_NTF, const KV_PathDef&, uint32_t) {}

bool CFileView::GetSelection(uint32_t, KV_PathDef*, uint32_t*, bool)
{
    return false;
}

KV_FileData* CFileView::GetSelectedEntry() const
{
    return nullptr;
}

bool CFileView::CanNewDirectory()
{
    return false;
}

bool CFileView::CanRename()
{
    return false;
}

bool CFileView::CanGoUp()
{
    KV_PathDef path;
    return GetSelection(0, &path, nullptr, true) && path.entries() > path.first_ind();
}

KV_PathDef CFileView::GetTargetPath()
{
    return KV_PathDef();
}

bool CFileView::ChangeFolder(QWidget* requester, const KV_String& name, bool go)
{
    this->requester = requester;
    CFileManData* data = GetData();
    return data != nullptr && data->ChangeFolder(name, go);
}

bool CFileView::SetFolder(QWidget* requester, const KV_PathDef& path, bool skip_if_same)
{
    this->requester = requester;
    CFileManData* data = GetData();
    return data != nullptr && data->SetFolder(path, skip_if_same);
}

bool CFileView::MakeClip(const KV_PathDef& dir, const KVTL::KV_ListVal<KV_String>& names,
                         bool has_dir, bool cut, CFileClipData& clip) const
{
    CFileManData* data = GetData();
    if (data == nullptr || names.size() == 0) {
        return false;
    }
    clip.dir = dir;
    clip.src = data->GetManId();
    clip.names.clear();
    for (uint32_t i = 0; i < names.size(); ++i) {
        clip.names.add(names.at(i));
    }
    clip.has_dir = has_dir;
    clip.move = cut;
    return true;
}

void CFileView::PutOnClipboard(const CFileClipData& clip)
{
    const bool local = clip.src.type() == KV_DS_NODE_STD;
    QMimeData* mime = MakeFileMimeData(clip, CKivrelApp::GetClipFormatBrCl(), local);
    if (local) {
        AddFileManagerMarks(*mime, clip);
    }
    // Whether the desktop moves or copies what it pastes.
    QByteArray effect(4, '\0');
    effect[0] = static_cast<char>(clip.move ? 2 : 1);
    mime->setData(QStringLiteral("Preferred DropEffect"), effect);
    QApplication::clipboard()->setMimeData(mime);
}

namespace {

// A drag of the views runs, or has ended and the event loop has not run
// since (user-interface thread only). Qt hands the release that ended a drag
// to its view only once its loop has returned, through the event queue: a
// drag started before that takes the release for its own and drops at once
// where the pointer stands. One started inside the running drag (presses and
// moves queued behind the release are handled there) is refused by Qt, which
// leaves its drag object behind, and its name would go onto the drag window
// over the one a file manager is about to read.
bool drag_unwinding = false;

} // namespace

void CFileView::StartDrag(const CFileClipData& clip, QWidget* source)
{
    if (drag_unwinding) {
        return;
    }
    drag_unwinding = true;
    const bool local = clip.src.type() == KV_DS_NODE_STD;
    auto* drag = new QDrag(source);
    // File managers copy local files themselves from their URIs. Remote
    // files reach one that takes X direct save by the copy "Paste from
    // Kivrel here" starts, into the folder it names; in the others that
    // paste stays the way.
    if (!local && CXdsMimeData::Available()) {
        QStringList names;
        for (uint32_t i = 0; i < clip.names.size(); ++i) {
            names.append(ToQ(clip.names.at(i)));
        }
        // The drop may come after this drag's loop and after a later drag
        // started: the save copies the files of this drag.
        const QByteArray bytes = clip.Write();
        auto* xds = new CXdsMimeData(XdsOfferedName(names), [bytes](const QString& folder) {
            CFileClipData files;
            return files.Read(bytes) && CopyClipToLocal(files, QStringToKv(folder), false);
        });
        xds->setData(CKivrelApp::GetClipFormatBrDd(), bytes);
        drag->setMimeData(xds);
        // Qt's drag window owns the drag's selection once the loop runs.
        QTimer::singleShot(0, xds, [xds] { xds->Publish(); });
    } else {
        drag->setMimeData(MakeFileMimeData(clip, CKivrelApp::GetClipFormatBrDd(), local));
    }
    if (CKivrelApp* app = CKivrelApp::Instance()) {
        app->SetDragExchange(clip.Write());
    }
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    // Queued after what the drag's loop left queued, its release among it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { drag_unwinding = false; }, Qt::QueuedConnection);
}

bool CFileView::ReadClip(const QMimeData* mime, const QString& format, CFileClipData& clip,
                         bool& local) const
{
    local = false;
    if (mime == nullptr) {
        return false;
    }
    if (mime->hasFormat(format)) {
        return clip.Read(mime->data(format));
    }
    KV_FileManPool* pool = CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
    if (pool != nullptr && mime->hasFormat(QStringLiteral("text/uri-list")) &&
        clip.ReadUriList(mime->data(QStringLiteral("text/uri-list")), *pool)) {
        local = true;
        return true;
    }
    return false;
}

bool CFileView::CanTake(const QMimeData* mime) const
{
    CFileClipData clip;
    bool local = false;
    return GetData() != nullptr && ReadClip(mime, CKivrelApp::GetClipFormatBrDd(), clip, local);
}

int CFileView::GetDropEffect(const QMimeData* mime, const KV_PathDef& target, bool ctrl) const
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
    CFileClipData clip;
    bool local = false;
    if (data == nullptr || pool == nullptr ||
        !ReadClip(mime, CKivrelApp::GetClipFormatBrDd(), clip, local)) {
        return 0;
    }
    const int effect = clip.GetDropEffect(*pool, data->GetManId(), target, data->IsSftp(), ctrl);
    if (!local || effect != 2) {
        return effect;
    }
    // Files from a file manager are always copied (Receive takes them so):
    // the cursor must not promise a move.
    return pool->can_copy(clip.src, data->GetManId(), clip.dir, target, clip.names, clip.has_dir)
               ? 1
               : 0;
}

bool CFileView::Receive(const QMimeData* mime, const QString& format, const KV_PathDef& target,
                        int effect, QWidget* parent)
{
    CFileManData* data = GetData();
    CFileClipData clip;
    bool local = false;
    if (data == nullptr || target.empty() || !ReadClip(mime, format, clip, local)) {
        return false;
    }
    // What arrives in the shown folder is listed again once the request
    // ends: a move within the data source announces nothing there.
    if (target.is_equal(data->GetPath(), data->IsCaseSens())) {
        data->NoteFolderChanged();
    }
    if (local) {
        return data->ReceiveLocal(clip.src, clip.dir, target, clip.names, false, clip.has_dir,
                                  false);
    }
    const bool move = effect == 2 || (effect < 0 && clip.move);
    return data->Receive(clip.src, clip.dir, target, clip.names, move, clip.has_dir, parent);
}

void CFileView::SetListHidden(CFileManData* data, bool hidden)
{
    if (data->IsListHidden() == hidden) {
        return;
    }
    CBrowseFrm* frm = GetPane();
    data->SetListHidden(hidden, frm);
    // A closing pane's list leaves first: filling its dying folder tree with
    // the files of a large folder held the window for seconds.
    if (frm == nullptr || frm->IsClosing()) {
        return;
    }
    for (CFileTreeView* view : frm->findChildren<CFileTreeView*>()) {
        if (view != dynamic_cast<CFileTreeView*>(this)) {
            view->Rebuild();
        }
    }
}

// ---------------------------------------------------------------- the pane
// The pane's dealings with its file views are here, beside the views: the
// pane's own folder, browse/, ranks below views/ and does not know them.

void CBrowseFrm::DeleteFileViews()
{
    QList<QPointer<QWidget>> views;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (dynamic_cast<CFileView*>(w) != nullptr) {
            views.append(w);
        }
    }
    for (const QPointer<QWidget>& w : views) {
        delete w.data();
    }
}

void CBrowseFrm::RefreshViews()
{
    for (QWidget* w : findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<CFileView*>(w)) {
            view->UpdateStatus();
        }
    }
    if (status_bar != nullptr) {
        status_bar->repaint();
    }
}

bool CBrowseFrm::FirstViewLacksData() const
{
    const CFileView* view = CFileView::FromWidget(GetSplitter()->GetPane(0, 0));
    return view != nullptr && view->GetData() == nullptr;
}

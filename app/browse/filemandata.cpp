/*
 * Binds one browse pane to one engine file manager taken from the application's pool, and turns
 * the pane's actions into pool requests. Attach registers and locks the manager, gives its tree
 * the pane's receiver and a carry hook, and points the informer at the pane's window. The
 * destructor hands these on and then removes the adapter from the application's list. Folder
 * changes go through SetFolder or SetPathText into Scan, and ProcessNtf makes a user scan's folder
 * current once its success notice returns. Re-announcing a folder and telling a tree's carried
 * removals are both split over event-loop passes; protocol subclasses only answer the virtual
 * queries.
 */
#include "browse/filemandata.h"

#include "browse/browsefrm.h"
#include "dialogs/dlgtranspar.h"
#include "http/kv_filemanhttp.h"
#include "local/kv_filemanstd.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereqs.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "ssh/kv_filemansftp.h"

#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// The pool is reached through the application singleton and is null when there is no application,
// so every caller checks the result.
KV_FileManPool* Pool()
{
    CKivrelApp* app = CKivrelApp::Instance();
    return app != nullptr ? app->GetPool() : nullptr;
}

// The manager when it is of the engine class `T`, else null.
template <class T> T* As(KV_FileMan* man)
{
    // dynamic_cast gives null both for a null manager and for one of another engine class, so each
    // per-protocol query returns null in either case without a separate check.
    return dynamic_cast<T*>(man);
}

} // namespace

CFileManData::CFileManData()
{
    // Joining this list is what lets TellCarried and other adapters' destructors find this
    // adapter's bound tree and receiver.
    if (CKivrelApp* app = CKivrelApp::Instance()) {
        app->AddFileManData(this);
    }
}

CFileManData::~CFileManData()
{
    CKivrelApp* app = CKivrelApp::Instance();
    // Teardown runs only for a bound adapter: the informer stops addressing this pane's window
    // before the lock is released.
    if (man != nullptr) {
        man->informer().set_wnd(nullptr);
        // The tree must not keep calling a receiver that goes with this
        // adapter's window: it passes to another adapter of the same
        // manager, or to none.
        // (The kind's tree accessor cannot be reached from here: the kind
        // is gone already.)
        if (KV_FileTree* tree = bound_tree) {
            KV_FileTreeGlobalNtfRecv* next = nullptr;
            if (app != nullptr) {
                // The loop keeps the last match, so when several other adapters share the manager,
                // the tree goes to the receiver of the one latest in the application's list.
                for (CFileManData* other : app->GetFileManData()) {
                    if (other != this && other->man == man && other->receiver != nullptr) {
                        next = other->receiver;
                    }
                }
            }
            tree->set_ntf(next);
        }
        // man is cleared right after unlocking, so nothing later in this destructor reaches the
        // manager again.
        man->unlock(false);
        man = nullptr;
    }
    // delete_zombies also runs for an adapter that was never bound.
    if (KV_FileManPool* pool = Pool()) {
        pool->delete_zombies();
    }
    if (app != nullptr) {
        app->RemoveFileManData(this);
    }
}

// ---------------------------------------------------------------------------
// per-protocol queries

KV_TavoInfoMan* CFileManData::GetTavoInfoMan()
{
    // The base answers are what an unbound adapter, or one whose subclass does not override a
    // query, reports.
    return nullptr;
}

KV_FileTree* CFileManData::GetFileTree()
{
    return nullptr;
}

bool CFileManData::IsSftp()
{
    return false;
}

bool CFileManData::IsColumnHidden(int)
{
    return false;
}

bool CFileManData::HasConnection()
{
    return true;
}

bool CFileManData::GetStateVariant()
{
    return false;
}

bool CFileManData::IsRootName(const KV_String&)
{
    return false;
}

KV_FILE_MAN_TMODE CFileManData::GetTransferMode()
{
    // 0 is the no-modes value in the header's numbering (1 automatic, 2 ASCII, 3 binary).
    return static_cast<KV_FILE_MAN_TMODE>(0);
}

// Protocols without transfer modes ignore the request.
void CFileManData::SetTransferMode(KV_FILE_MAN_TMODE) {}

KV_TavoInfoMan* CFileManDataStd::GetTavoInfoMan()
{
    auto* m = As<KV_FileManStd>(man);
    return m != nullptr ? &m->man_tavo_info() : nullptr;
}

KV_FileTree* CFileManDataStd::GetFileTree()
{
    auto* m = As<KV_FileManStd>(man);
    return m != nullptr ? &m->tree() : nullptr;
}

bool CFileManDataStd::IsColumnHidden(int column)
{
    // A local pane hides columns 6 and 7 (user and group) but keeps 5 (permissions).
    return column == 6 || column == 7;
}

bool CFileManDataStd::HasConnection()
{
    // A local data source has no worker connections to show.
    return false;
}

bool CFileManDataStd::IsRootName(const KV_String& name)
{
    // The local file manager lists one top-level entry, the root folder.
    return name.compare(KV_String("/")) == 0;
}

KV_TavoInfoMan* CFileManDataFtp::GetTavoInfoMan()
{
    auto* m = As<KV_FileManFtp>(man);
    return m != nullptr ? &m->man_tavo_info() : nullptr;
}

KV_FileTree* CFileManDataFtp::GetFileTree()
{
    auto* m = As<KV_FileManFtp>(man);
    return m != nullptr ? &m->tree() : nullptr;
}

bool CFileManDataFtp::GetStateVariant()
{
    return true;
}

KV_FILE_MAN_TMODE CFileManDataFtp::GetTransferMode()
{
    auto* m = As<KV_FileManFtp>(man);
    // When unbound or bound to a non-FTP manager, the answer is the same 0 as for protocols
    // without modes.
    return m != nullptr ? m->tmode() : static_cast<KV_FILE_MAN_TMODE>(0);
}

void CFileManDataFtp::SetTransferMode(KV_FILE_MAN_TMODE mode)
{
    // Does nothing when no FTP manager is bound.
    if (auto* m = As<KV_FileManFtp>(man)) {
        m->set_tmode(mode);
    }
}

KV_TavoInfoMan* CFileManDataSftp::GetTavoInfoMan()
{
    auto* m = As<KV_FileManSftp>(man);
    return m != nullptr ? &m->man_tavo_info() : nullptr;
}

KV_FileTree* CFileManDataSftp::GetFileTree()
{
    auto* m = As<KV_FileManSftp>(man);
    return m != nullptr ? &m->tree() : nullptr;
}

bool CFileManDataSftp::IsSftp()
{
    return true;
}

bool CFileManDataSftp::GetStateVariant()
{
    return true;
}

KV_TavoInfoMan* CFileManDataHttp::GetTavoInfoMan()
{
    auto* m = As<KV_FileManHttp>(man);
    return m != nullptr ? &m->man_tavo_info() : nullptr;
}

KV_FileTree* CFileManDataHttp::GetFileTree()
{
    auto* m = As<KV_FileManHttp>(man);
    return m != nullptr ? &m->tree() : nullptr;
}

bool CFileManDataHttp::IsColumnHidden(int column)
{
    // HTTP hides all three of the permission, user and group columns.
    return column == 5 || column == 6 || column == 7;
}

// ---------------------------------------------------------------------------
// binding

bool CFileManData::Attach(CBrowseFrm* pane, KV_FileTreeGlobalNtfRecv* receiver,
                          const KV_FileManId& id)
{
    // pane is stored before the guard, so it is set even when the call returns false.
    this->pane = pane;
    KV_FileManPool* pool = Pool();
    // A second Attach, or one made without a pool, returns false and registers nothing.
    if (man != nullptr || pool == nullptr) {
        return false;
    }
    man = pool->reg(id);
    if (man != nullptr) {
        // The lock keeps the pool from deleting the manager while this adapter lives; the
        // destructor releases it.
        man->lock(false);
        // The tree is found only when the subclass's engine class matches the manager; otherwise
        // receiver and bound_tree stay null and the destructor leaves the tree alone.
        if (KV_FileTree* tree = GetFileTree()) {
            this->receiver = receiver;
            bound_tree = tree;
            tree->set_ntf(receiver);
            // Removals found by a listing are told kCarrySlice (2000) per event-loop pass, driven
            // through OnTreeCarry.
            tree->set_carry_hook(&CFileManData::OnTreeCarry, kCarrySlice);
            // The starting path is the tree root's name only for a valid id with a root; otherwise
            // it stays empty, which SetFolder reads as the first folder.
            if (id.valid_man() && tree->root() != nullptr) {
                path.clear();
                path.append(tree->root()->name());
            }
        }
        man->informer().set_wnd(pane != nullptr ? pane->GetHwnd() : nullptr);
    }
    // Refresh runs only for a valid id. The manager stays bound and locked even when this returns
    // false.
    return GetManId().valid() && Refresh();
}

KV_Informer* CFileManData::GetInformer() const
{
    return man != nullptr ? &man->informer() : nullptr;
}

KV_FileManId CFileManData::GetManId() const
{
    return man != nullptr ? man->id() : KV_FileManId();
}

KV_FileReqInfoMan* CFileManData::GetReqInfoMan() const
{
    return man != nullptr ? &man->man_req_info() : nullptr;
}

bool CFileManData::IsCaseSens() const
{
    return man != nullptr && man->case_sens();
}

void CFileManData::SetListHidden(bool hidden, CBrowseFrm* pane)
{
    // An unchanged flag returns at once.
    if (hidden == list_hidden) {
        return;
    }
    list_hidden = hidden;
    // The view whose coming or going changed the flag rebuilds the pane's
    // folder tree itself (CFileView), so the pane is not needed here.
    (void)pane;
}

// ---------------------------------------------------------------------------
// notices

bool CFileManData::ProcessNtf(KV_Msg* msg)
{
    // The message is cast only after its type is checked; only the receive-only tree notice is
    // handled here, and it never reaches the manager.
    if (msg != nullptr && msg->type() == KV_MSG_TREE_NTF &&
        static_cast<const KV_MsgTreeNtf*>(msg)->ntf == KV_TREE_NTF_RECV_ONLY) {
        // The user's own scan succeeded: its folder becomes current. The
        // manager never sees this notice.
        const KV_PathDef& scanned = static_cast<const KV_MsgTreeNtf*>(msg)->path;
        // A scan of the folder already current changes nothing and returns true.
        if (scanned.is_equal(path, IsCaseSens())) {
            return true;
        }
        KV_FileTree* tree = GetFileTree();
        if (tree == nullptr) {
            return false;
        }
        // path moves before the checks below, so with no pane or no node for it, the folder is
        // still current but the call returns false.
        path = scanned;
        KV_FileTreeNode* node = tree->find(path.list());
        if (pane == nullptr || node == nullptr) {
            return false;
        }
        // The entries go to the views again before the pane refreshes them.
        const bool ok = Reannounce(tree);
        pane->RefreshViews();
        return ok;
    }
    // A working-folder message is also passed on to the manager below.
    if (msg != nullptr && msg->type() == KV_MSG_TREE_PWD && CKivrelApp::Instance() != nullptr) {
        // The server told its working folder: it was reached.
        CKivrelApp::Instance()->ServerReached(GetManId());
    }
    return man != nullptr && man->process_ntf(msg);
}

bool CFileManData::Reannounce(KV_FileTree* tree)
{
    // Raising the generation makes any step still pending from an earlier call return at its first
    // check.
    ++reannounce_gen;
    if (pane == nullptr) {
        // Without a pane there is no context for deferred steps, so the whole folder refreshes at
        // once.
        return tree->refresh(path, 0, false);
    }
    // A folder missing from the tree is refused; otherwise it is recorded so each later step can
    // check it is still current.
    if (tree->find(path.list()) == nullptr || !(reannounce_path = path)) {
        return false;
    }
    // An empty last name makes refresh_part start from the folder's first entry.
    reannounce_after = KV_String();
    // This BEGIN and the END sent by the last step bracket every slice.
    tree->inform(nullptr, KV_TREE_NODE_REFRESH_BEGIN, path, 0);
    // The first slice is told synchronously, inside this call.
    ReannounceStep(reannounce_gen);
    return true;
}

void CFileManData::ReannounceStep(uint64_t generation)
{
    KV_FileTree* tree = GetFileTree();
    // The chain stops without sending END when a newer Reannounce started, the tree is gone, or
    // the current folder moved.
    if (generation != reannounce_gen || tree == nullptr ||
        !reannounce_path.is_equal(path, IsCaseSens())) {
        return;
    }
    const int64_t told = tree->refresh_part(path, 0, &reannounce_after, kReannounceSlice);
    // A full slice means more may remain. For 25,000 entries: 10,000, 10,000, then 5,000, which is
    // short and ends the chain. For exactly 20,000 entries, a third step tells 0 and then sends
    // END.
    if (told == kReannounceSlice) {
        // With pane as the context object, Qt drops the queued call if the pane is destroyed
        // first.
        QTimer::singleShot(0, pane, [this, generation] { ReannounceStep(generation); });
        return;
    }
    tree->inform(nullptr, KV_TREE_NODE_REFRESH_END, path, 0);
}

void CFileManData::OnTreeCarry()
{
    CKivrelApp* app = CKivrelApp::Instance();
    if (app == nullptr) {
        return;
    }
    // One timer for every tree, the application's: it goes with the
    // application, and the hook has no adapter to hold it.
    static const QString name = QStringLiteral("treeCarry");
    // One timer is shared by every tree. It is found by name among the application's direct
    // children and created on first use; single-shot with interval 0, it fires on the next
    // event-loop pass.
    auto* timer = app->findChild<QTimer*>(name, Qt::FindDirectChildrenOnly);
    if (timer == nullptr) {
        timer = new QTimer(app);
        timer->setObjectName(name);
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, app, &CFileManData::TellCarried);
    }
    // Several hooks fired in one pass start the timer only once.
    if (!timer->isActive()) {
        timer->start();
    }
}

void CFileManData::TellCarried()
{
    CKivrelApp* app = CKivrelApp::Instance();
    if (app == nullptr) {
        return;
    }
    // Adapters can share a tree, so the trees are gathered without duplicates and each is told
    // once per pass.
    std::vector<KV_FileTree*> trees;
    for (CFileManData* data : app->GetFileManData()) {
        KV_FileTree* tree = data->bound_tree;
        if (tree != nullptr && tree->carrying() &&
            std::find(trees.begin(), trees.end(), tree) == trees.end()) {
            trees.push_back(tree);
        }
    }
    bool more = false;
    for (KV_FileTree* tree : trees) {
        // A receiver told before may have closed the last window of a tree.
        const std::vector<CFileManData*>& live = app->GetFileManData();
        if (std::any_of(live.begin(), live.end(),
                        [&](const CFileManData* data) { return data->bound_tree == tree; })) {
            // tell_carried is called before the OR, so every tree is told even after one has
            // already reported more.
            more = tree->tell_carried() || more;
        }
    }
    if (more) {
        // The timer restarts while any tree has removals left.
        OnTreeCarry();
    }
}

// ---------------------------------------------------------------------------
// folder

bool CFileManData::Refresh()
{
    KV_FileManPool* pool = Pool();
    if (man == nullptr || pool == nullptr) {
        return false;
    }
    // While the working folder is unknown, this returns true without asking when no transfer is
    // running; otherwise it asks the pool for the working folder.
    if (!man->pwd_done()) {
        // The working folder comes back as a tree message; a later Refresh
        // shows it.
        return !pool->man_trans().running() || pool->pwd(GetManId());
    }
    KV_FileTree* tree = GetFileTree();
    if (tree == nullptr) {
        return false;
    }
    bool ok = true;
    // A current folder that is not in the tree is neither re-announced nor scanned, but ok stays
    // true and the views still refresh.
    if (KV_FileTreeNode* node = tree->find(path.list())) {
        tree->set_act_inf(node);
        if (!Reannounce(tree)) {
            return false;
        }
        // A node whose nscan is false is scanned as a non-user scan; otherwise the tree tells the
        // global receiver about the node.
        if (!node->nscan()) {
            ok = Scan(path, false);
        } else {
            tree->inform_global(node);
        }
    }
    if (ok && pane != nullptr) {
        pane->RefreshViews();
    }
    return ok;
}

bool CFileManData::CanRefresh()
{
    if (man == nullptr || man->dead(false)) {
        return false;
    }
    // Refresh is enabled before the working folder is known. After that, the current folder must
    // be in the tree, nscan must be false, and its status must be neither 2 nor 3.
    if (!man->pwd_done()) {
        return true;
    }
    KV_FileTree* tree = GetFileTree();
    const KV_FileTreeNode* node = tree != nullptr ? tree->find(path.list()) : nullptr;
    return node != nullptr && !node->nscan() && node->status() != 2 && node->status() != 3;
}

bool CFileManData::SetFolder(const KV_PathDef& folder, bool skip_if_same)
{
    if (skip_if_same && folder.is_equal(path, IsCaseSens())) {
        return true;
    }
    // A folder chosen while another is shown, and never listed (or whose
    // last listing failed), becomes current only once its own listing
    // succeeds (ProcessNtf): one that cannot be listed leaves the pane, its
    // bar included, where it was, and the failure in the status line. The
    // first folder, the one the engine reports, is shown at once.
    KV_FileTree* tree = GetFileTree();
    const KV_FileTreeNode* node = tree != nullptr ? tree->find(folder.list()) : nullptr;
    // When all of these hold, only a user scan is started and path stays put; ProcessNtf moves it
    // when the listing succeeds.
    if (!path.empty() && node != nullptr && !node->nscan() &&
        (node->valid_items() == 0xFFFFFFFFu || node->status() == KV_TREE_NODE_STAT_FAILED)) {
        return Scan(folder, true);
    }
    // Otherwise the folder becomes current at once, and Refresh re-announces it or scans it.
    path = folder;
    return Refresh();
}

bool CFileManData::ChangeFolder(const KV_String& name, bool go)
{
    if (name.compare(KV_String(".")) == 0) {
        return true;
    }
    KV_PathDef next(path);
    if (name.compare(KV_String("..")) == 0) {
        // With fewer than two entries, ".." does nothing and returns true, so it never climbs
        // above the top level.
        if (path.entries() < 2) {
            return true;
        }
        next.remove_last();
    } else if (!next.append(name)) {
        return false;
    }
    // With go false the built path is discarded and true is returned.
    return !go || SetFolder(next, false);
}

bool CFileManData::SetPathText(const KV_String& text, bool skip_if_same)
{
    if (man == nullptr) {
        return false;
    }
    const KV_PathMan rules = man->man_path();
    KV_PathDef typed;
    // Text the rules cannot split, or a typed path that cannot take the folder prefix, gives
    // false.
    if (!rules.split_path(text, typed, true) || !typed.prepend(rules.dir_pre())) {
        return false;
    }
    KV_FileTree* tree = GetFileTree();
    if (tree == nullptr || tree->root() == nullptr) {
        return false;
    }
    // The typed path is absolute when its first entry is a root name or matches, under the rules'
    // case sensitivity, the name of any top-level entry of the tree.
    bool absolute = IsRootName(typed.first());
    const KV_FileTreeNode* root = tree->root();
    for (uint32_t i = 0; !absolute && i < root->list().size(); ++i) {
        absolute = typed.first().compare(root->list().at(i)->name(), rules.case_sens()) == 0;
    }
    KV_PathDef target;
    if (absolute) {
        target = typed;
    } else {
        target = path;
        // For a relative path, the typed entries from first_ind onward are appended to the current
        // folder; a failed append gives false.
        for (uint32_t i = typed.first_ind(); i < typed.entries(); ++i) {
            if (!target.append(typed.at(i))) {
                return false;
            }
        }
    }
    if (!target.validate()) {
        man->informer().set_err(2, "Invalid path (%s).", text.data());
        return false;
    }
    if (skip_if_same && target.is_equal(path, IsCaseSens())) {
        return true;
    }
    // Like SetFolder's deferred case, the target becomes current only when the scan's success
    // notice comes back.
    return Scan(target, true);
}

bool CFileManData::Scan(const KV_PathDef& folder, bool user)
{
    KV_FileManPool* pool = Pool();
    // The manager's own id is passed, so the scan runs on this pane's manager.
    return man != nullptr && pool != nullptr && pool->scan(GetManId(), folder, true, user);
}

bool CFileManData::GetPathText(KV_String& text, const KV_PathDef& folder, bool with_pre,
                               uint32_t nabbrev) const
{
    // Gives false when unbound or when the rules cannot build the text.
    return man != nullptr && man->man_path().build_path(text, folder, with_pre, nabbrev);
}

KV_String CFileManData::GetDirText(const KV_String& dir) const
{
    return man != nullptr ? man->man_path().compl_dir(dir) : KV_String();
}

// ---------------------------------------------------------------------------
// requests

bool CFileManData::EditRmParams(KV_FileReqTransParamsRm& params, QWidget* parent)
{
    CDlgTransParRm dlg(params, parent);
    if (dlg.exec() != QDialog::Accepted) {
        return false;
    }
    // The dialog's parameters are copied back only on OK; a cancel leaves `params` as it was.
    params = *static_cast<const KV_FileReqTransParamsRm*>(dlg.GetParams());
    return true;
}

bool CFileManData::EditCpParams(KV_FileReqTransParamsCp& params, uint16_t src_type,
                                uint16_t dst_type, QWidget* parent)
{
    CDlgTransParCp dlg(src_type, dst_type, params, KV_REQ_STAT_QUEUED, parent);
    if (dlg.exec() != QDialog::Accepted) {
        return false;
    }
    params = *static_cast<const KV_FileReqTransParamsCp*>(dlg.GetParams());
    return true;
}

bool CFileManData::EditRenParams(KV_FileReqTransParamsRen& params, QWidget* parent)
{
    CDlgTransParRen dlg(params, parent);
    if (dlg.exec() != QDialog::Accepted) {
        return false;
    }
    params = *static_cast<const KV_FileReqTransParamsRen*>(dlg.GetParams());
    return true;
}

bool CFileManData::Remove(const KV_PathDef& dir, const KVTL::KV_ListVal<KV_String>& names,
                          QWidget* parent)
{
    KV_FileManPool* pool = Pool();
    if (man == nullptr || pool == nullptr) {
        return false;
    }
    const KV_FileManId id = GetManId();
    KV_FileReqTransParamsRm params = pool->tree().params_rm(id);
    // Defaults come from the pool's tree; a null parent skips the dialog and uses them unchanged.
    if (parent != nullptr && !EditRmParams(params, parent)) {
        return true;
    }
    return pool->remove(id, dir, names, params);
}

bool CFileManData::Receive(const KV_FileManId& src, const KV_PathDef& src_dir,
                           const KV_PathDef& dst_dir, const KVTL::KV_ListVal<KV_String>& names,
                           bool move, bool flag, QWidget* parent)
{
    KV_FileManPool* pool = Pool();
    if (man == nullptr || pool == nullptr) {
        return false;
    }
    const KV_FileManId id = GetManId();
    // Each check runs before its dialog, so a refused copy or move returns false without showing
    // one.
    if (!move) {
        if (!pool->can_copy(src, id, src_dir, dst_dir, names, flag)) {
            return false;
        }
        KV_FileReqTransParamsCp params = pool->tree().params_cp(src, id);
        if (parent != nullptr && !EditCpParams(params, src.type(), id.type(), parent)) {
            return true;
        }
        // An empty second name list is passed with the names.
        return pool->copy(src, id, src_dir, dst_dir, names, KVTL::KV_ListVal<KV_String>(), params);
    }
    if (!pool->can_move(src, id, src_dir, dst_dir, names, flag)) {
        return false;
    }
    KV_FileReqTransParamsRen params = pool->tree().params_ren(src);
    if (parent != nullptr && !EditRenParams(params, parent)) {
        return true;
    }
    // A move is a rename on the source's manager.
    return pool->rename(src, src_dir, dst_dir, names, params);
}

bool CFileManData::ReceiveLocal(const KV_FileManId& src, const KV_PathDef& src_dir,
                                const KV_PathDef& dst_dir, const KVTL::KV_ListVal<KV_String>& names,
                                bool move, bool flag, bool fallback)
{
    KV_FileManPool* pool = Pool();
    if (man == nullptr || pool == nullptr) {
        return false;
    }
    const KV_FileManId id = GetManId();
    // Copy parameters come from the pool's tree with no dialog, and the move, flag and fallback
    // choices are passed straight to the pool's copy.
    const KV_FileReqTransParamsCp params = pool->tree().params_cp(src, id);
    return pool->copy(src, id, src_dir, dst_dir, names, params, move, flag, fallback);
}

bool CFileManData::FileOp(const KV_PathDef& dir, const KVTL::KV_ListVal<KV_String>& names,
                          KV_FILEOP op)
{
    KV_FileManPool* pool = Pool();
    if (man == nullptr || pool == nullptr) {
        return false;
    }
    const KV_FileManId id = GetManId();
    // File operations use the pool's parameters for this manager, with no dialog.
    return pool->fileop(id, dir, names, pool->tree().params_fileop(id), op);
}

void CFileManData::DisconnectAll()
{
    KV_TavoInfoMan* table = GetTavoInfoMan();
    KV_FileManPool* pool = Pool();
    if (table == nullptr || pool == nullptr) {
        return;
    }
    // The workers to disconnect are gathered first: disconnecting changes
    // the table.
    std::vector<unsigned int> running;
    // The table is only read in this first pass.
    KVTL::KV_HMapPtrIterator<unsigned int, KV_TavoInfo> it(table->map_info());
    for (it.first(); !it.end(); it.next()) {
        const KV_TavoInfo* info = it.value();
        if (info != nullptr && info->sess_ctrl.running()) {
            running.push_back(it.key());
        }
    }
    const KV_FileManId id = GetManId();
    for (unsigned int worker : running) {
        // Each running worker gets a disconnect command with an empty text argument.
        pool->tavo_man(id, worker, KV_MANAGE_CMD_DISCONNECT, KV_String());
    }
}

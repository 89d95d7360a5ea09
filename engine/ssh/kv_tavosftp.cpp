/*
 * Carries out file requests over one SFTP connection. Each do_ handler builds the remote path text
 * with the worker's path syntax through remote, posts a status notice, and runs one or more SFTP
 * actions through exec. exec hands the request's error handler to the connection and narrows the
 * request's executed flag to the action's. Three cases chain several actions: renames onto an
 * existing name, scans that can use per-name LSTAT, and uploads that resume after a folder
 * listing. sized_path_ and sized_names_ carry one listing's size forward to the next scan of that
 * folder, and req_executed decides after each request whether it restarts on a new connection.
 */
#include "ssh/kv_tavosftp.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "foundation/kv_errhandler.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_msg.h"
#include "requests/kv_filereqs.h"
#include "requests/kv_reqmsg.h"
#include "ssh/kv_filemansftp.h"
#include "ssh/kv_sftpacttrans.h"
#include "transfers/kv_filefrag.h"
#include "transfers/kv_filereqcopy.h"
#include "transfers/kv_translogcp.h"

namespace {

// Swallows the errors of an attempt whose failure the caller handles itself.
class QuietErr : public KV_ErrHandler
{
public:
    // Discards every error, so a refused LSTAT in scan_names leaves no text on the request's
    // handler.
    void process_err(uint8_t, const KV_String&) override {}
};

} // namespace

KV_TavoSftp::KV_TavoSftp(KV_FileManSftp* const fm, KV_Informer& informer) : KV_Tavo(informer)
{
    // The manager hands each request its settings; the worker needs no more
    // of it.
    (void)fm;
}

KV_TavoSftp::~KV_TavoSftp()
{
    wait_term();
}

void KV_TavoSftp::set_opts(const KV_FileManSftpOpts& opts)
{
    opts_ = opts;
    man_.set_opts(opts.sftp());
}

void KV_TavoSftp::set_id(uint32_t id)
{
    KV_Tavo::set_id(id);
    man_.set_tavo_id(id);
}

bool KV_TavoSftp::conn_lost()
{
    KV_FileMan* fm = man_.file_man();
    // A connection error counts as lost only while a file manager exists and dead(true) says it is
    // not dead; otherwise nothing is restarted.
    return man_.conn_err() && fm && !fm->dead(true);
}

void KV_TavoSftp::req_executed(bool executed)
{
    KV_Tavo::req_executed(executed);
    const bool lost = conn_lost();
    if (lost)
        set_used(false);
    KV_FileReq* r = req();
    // A restart needs all of these: the handler ran, the request itself is still not executed, it
    // is neither stopped nor paused, it may retry, and the connection was lost.
    if (executed && r && !r->stopped() && !r->executed() && !r->paused() && r->can_retry() && lost)
        set_final_status(KV_REQ_STAT_RESTARTING);
}

void KV_TavoSftp::notice(const KV_String& text, const KV_String& text2)
{
    informer().send(new (std::nothrow) KV_MsgTavoNtf(KV_TAVO_NTF_STATUS, id(), text, text2));
}

bool KV_TavoSftp::remote(const KV_PathDef& path, KV_String& text) const
{
    text.clear();
    return opts_.man_path().build_path(text, path, false, 0) && !text.empty();
}

bool KV_TavoSftp::exec(KV_FileReq& r, KV_SftpAct& act)
{
    const bool ok = man_.exec(r.eh(), act, &r);
    // A handler that returns true can still leave the request not executed, because the request's
    // flag follows the action's.
    r.set_executed(act.executed());
    return ok;
}

KV_String KV_TavoSftp::end_err(KV_FileReq&)
{
    return man_.err_msg();
}

bool KV_TavoSftp::do_mkdir(KV_FileReqMkDir& r)
{
    KV_String path;
    if (!remote(r.path(), path))
        return false;
    notice(KV_String("MKDIR ") + path);
    KV_SftpActMkDir act(sftp_str(path));
    return exec(r, act);
}

bool KV_TavoSftp::do_ren(KV_FileReqRen& r)
{
    KV_String src;
    KV_String dst;
    if (!remote(r.path_src(), src) || !remote(r.path_dst(), dst))
        return false;
    notice(KV_String("RENAME ") + src + " -> " + dst);
    if (!r.dst_exists()) {
        KV_SftpActRen act(sftp_str(src), sftp_str(dst));
        return exec(r, act);
    }
    // Version 3 servers refuse a rename onto an existing name, and removing
    // the target first would lose it when the rename then fails: the target
    // steps aside under a fresh name of its folder until the rename is in.
    KV_PathDef aside_path(r.path_dst());
    KV_String aside;
    bool set_aside = false;
    const KV_String name = r.path_dst().last();
    // At most eight fresh names are tried. Each attempt bumps aside_count, so a name the server
    // refused is never offered again by this worker.
    for (int attempt = 0; attempt < 8 && !set_aside && !r.stopped(); ++attempt) {
        aside_path = r.path_dst();
        const KV_String fresh =
            KV_String::format_impl(".%s.kv-aside-%u-%u", name.data(), id(), ++aside_count);
        if (!aside_path.remove_last() || !aside_path.append(fresh) || !remote(aside_path, aside))
            return false;
        KV_SftpActRen away(sftp_str(dst), sftp_str(aside));
        man_.exec(r.eh(), away, &r);
        set_aside = away.executed();
        // A broken connection would fail every further attempt, so the loop stops.
        if (!set_aside && man_.conn_err())
            break;
    }
    if (!set_aside) {
        // No name could be freed: the handler reports success, but the request ends not executed.
        r.set_executed(false);
        return true;
    }
    KV_SftpActRen act(sftp_str(src), sftp_str(dst));
    const bool ok = man_.exec(r.eh(), act, &r);
    if (!act.executed()) {
        // The rename failed: the set-aside target takes its name back, and the request is marked
        // not executed whatever exec returned.
        KV_SftpActRen back(sftp_str(aside), sftp_str(dst));
        man_.exec(r.eh(), back, &r);
        r.set_executed(false);
        return ok;
    }
    // The rename is in; the old target goes. A folder target needs RMDIR.
    KV_SftpActDel del(sftp_str(aside));
    man_.exec(r.eh(), del, &r);
    if (!del.executed()) {
        KV_SftpActRmDir rmdir(sftp_str(aside));
        man_.exec(r.eh(), rmdir, &r);
    }
    return ok;
}

bool KV_TavoSftp::do_chmod(KV_FileReqChmod& r)
{
    KV_String path;
    if (!remote(r.path(), path))
        return false;
    notice(KV_String("CHMOD ") + path);
    unsigned int mode = 0;
    char tail = 0;
    // Exactly one conversion means the whole text was octal digits. For example, "755" gives mode
    // 0755, while "755x" also fills tail, returns 2 and is refused.
    if (std::sscanf(r.accf().data(), "%o%c", &mode, &tail) != 1)
        return false;
    KV_SftpFileAttr attrs;
    // Only the permissions flag is set, so the server is asked to change nothing else.
    attrs.set_flags(KV_SftpFileAttr::perm_flag);
    attrs.set_permissions(mode);
    KV_SftpActSetstat act(sftp_str(path), attrs);
    return exec(r, act);
}

bool KV_TavoSftp::do_pwd(KV_FileReqPwd& r)
{
    notice("PWD");
    const KV_PathMan& syntax = opts_.man_path();
    KV_PathDef path;
    bool ok;
    // A default path given with the request is used without asking the server; dir_pre is put in
    // front of it.
    if (!r.def_path().empty()) {
        ok = syntax.split_path(r.def_path(), path, true) && path.prepend(syntax.dir_pre());
    } else {
        KV_SftpActPwd act;
        ok = exec(r, act);
        if (ok && r.executed()) {
            // The server's answer gets the syntax's folder prefix only when the syntax has one.
            const bool pre = !syntax.dir_pre().empty();
            ok = syntax.split_path(sftp_text(act.path()), path, pre) &&
                 (!pre || path.prepend(syntax.dir_pre()));
        }
    }
    if (ok && r.executed())
        informer().send(new (std::nothrow) KV_MsgTreePwd(path));
    return ok;
}

bool KV_TavoSftp::do_rm(KV_FileReqRm& r)
{
    const KV_PathDefDir& path = r.path();
    KV_String text;
    if (!remote(path, text))
        return false;
    if (path.is_dir()) {
        notice(KV_String("RMDIR ") + text);
        KV_SftpActRmDir act(sftp_str(text));
        return exec(r, act);
    }
    notice(KV_String("DEL ") + text);
    KV_SftpActDel act(sftp_str(text));
    return exec(r, act);
}

bool KV_TavoSftp::do_scan(KV_FileReqScan& r)
{
    // Without a store, the tree is told a scan begins; with one, its earlier entries are dropped.
    if (r.store() == nullptr)
        informer().send(new (std::nothrow)
                            KV_MsgTreeNtf(r.path(), KV_TREE_NTF_SCAN_BEGIN, true, KV_String()));
    else
        r.store()->clear();
    KV_String text;
    if (!remote(r.path(), text))
        return false;
    if (!r.executed())
        return true;
    KV_FileListStore* store = r.store();
    if (store != nullptr && store->wanted() != nullptr && r.names_only() &&
        r.path() == sized_path_ && sized_names_ / LSTAT_LIST_NAMES >= store->wanted()->size()) {
        const bool res = scan_names(r, *store, text);
        if (!res || r.executed() || r.stopped(nullptr, false))
            return res;
        // A name the server would not answer for: the listing decides.
        r.reset_executed();
        // Partial LSTAT results would otherwise mix with the listing's entries.
        store->clear();
    }
    notice(KV_String("LIST ") + text);
    KV_SftpActListParams params;
    params.path_man = &opts_.man_path();
    params.store = store;
    params.informer = &informer();
    params.path = r.path();
    KV_SftpActList act(params);
    const bool res = exec(r, act);
    // The same listing would pass its bound again.
    if (act.over_bound())
        r.set_no_retry();
    if (res && r.executed()) {
        // Only a successful listing updates the count the next scan of this folder compares
        // against.
        sized_path_ = r.path();
        sized_names_ = act.names();
    }
    return res;
}

bool KV_TavoSftp::scan_names(KV_FileReqScan& r, KV_FileListStore& store, const KV_String& dir)
{
    notice(KV_String("LSTAT ") + dir);
    const bool cs = r.case_sens();
    for (const KV_String& name : *store.wanted()) {
        // A stop ends the loop as success with the request not executed, so do_scan returns
        // without listing.
        if (r.stopped(nullptr, false)) {
            r.set_executed(false);
            return true;
        }
        KV_String text;
        if (!opts_.man_path().build_path(text, r.path(), name, false, 0) || text.empty())
            return false;
        KV_SftpActLStat act(sftp_str(text));
        // A refusal is no fault: the listing is asked instead.
        QuietErr quiet;
        const bool res = man_.exec(quiet, act, &r);
        if (!res || !act.executed()) {
            r.set_executed(false);
            return res;
        }
        // A name the server reports as absent is left out of the store, without error.
        if (!act.found())
            continue;
        KV_FileTreeNode* node = KV_SftpActList::node_of(cs, name, act.attrs(), false);
        if (node == nullptr)
            return false;
        if (!store.add(node)) {
            // The store refused the node, so freeing it falls to this function.
            delete node;
            return false;
        }
    }
    return true;
}

bool KV_TavoSftp::do_copy(KV_FileReqCopy& r)
{
    KV_TransLogCp* log = r.log();
    if (log == nullptr)
        return false;
    KV_FileFrag* frag = r.frag();
    // A fragment whose begin and end are both 0 stands for the whole file; only a real range turns
    // on fragment mode.
    const bool frag_mode = frag && !(frag->begin() == 0 && frag->end() == 0);
    KV_String src;
    KV_String dst;
    if (!r.src().build_path(src, false, 0) || src.empty() || !r.dst().build_path(dst, false, 0) ||
        dst.empty())
        return false;
    KV_FileMan* fm = man_.file_man();
    if (r.trans_type() == KV_FILE_TRANS_TYPE_FETCH) {
        int64_t offset = 0;
        // For a whole file, the log's size becomes the offset only when flag1 is set and the
        // source can resume. Otherwise the fetch starts at 0.
        if (frag_mode)
            offset = frag->pos();
        else if (log->flag1() && fm && fm->can_resume_get())
            offset = log->size();
        if (!log->set_flags(KV_TransLogCp::FLAG2_SRC, 0))
            return false;
        KV_String text;
        if (frag_mode)
            text = KV_String::format_impl("%s %s (%" PRId64 " - %" PRId64 ")", "GET",
                                          log->file_name().data(), frag->pos(), frag->end());
        else if (offset <= 0)
            text = KV_String::format_impl("%s %s", "GET", log->file_name().data());
        else
            text = KV_String::format_impl("%s %s (%" PRId64 ")", "GET", log->file_name().data(),
                                          offset);
        notice(text);
        if (frag_mode) {
            KV_SftpActGet act(src, dst, frag, log);
            return exec(r, act);
        }
        KV_SftpActGet act(src, dst, offset, log);
        return exec(r, act);
    }
    // Any transfer type other than fetch or store does nothing and succeeds.
    if (r.trans_type() != KV_FILE_TRANS_TYPE_STORE)
        return true;
    int64_t offset = 0;
    bool ok = true;
    // Resuming an upload needs the remote size, so the destination folder is listed and the file's
    // entry is read. A missing entry or an unknown size leaves the offset at 0.
    if (log->flag2() && fm && fm->can_resume_put()) {
        // How much of the file is there already: the folder's listing says.
        KV_PathDef folder(r.dst().path());
        if (folder.empty())
            return false;
        const KV_String name = folder.last();
        KV_String folder_text;
        ok = folder.remove_last() && remote(folder, folder_text);
        if (!ok)
            return false;
        notice(KV_String("LIST ") + folder_text);
        KV_FileListStore store(r.dst().man().case_sens(), nullptr);
        KV_SftpActListParams params;
        params.path_man = &opts_.man_path();
        params.store = &store;
        params.path = folder;
        KV_SftpActList list(params);
        ok = exec(r, list);
        if (list.over_bound())
            r.set_no_retry();
        if (ok && r.executed()) {
            KV_FileTreeNode* node = nullptr;
            if (store.find(name, &node) && node && node->fdc().valid_size(false))
                offset = node->fdc().size(false);
        }
    }
    // A failed or unexecuted listing ends the upload before any byte is sent.
    if (!ok || !r.executed())
        return ok;
    if (!log->set_flags(KV_TransLogCp::FLAG2_DST, 0))
        return false;
    notice(offset <= 0 ? KV_String::format_impl("%s %s", "PUT", log->file_name().data())
                       : KV_String::format_impl("%s %s (%" PRId64 ")", "PUT",
                                                log->file_name().data(), offset));
    KV_SftpActPut act(src, dst, log, offset);
    return exec(r, act);
}

bool KV_TavoSftp::do_uman(KV_FileReqUMan& r)
{
    switch (r.cmd()) {
    case KV_MANAGE_CMD_CONNECT: {
        notice("Connecting");
        KV_SftpActConnMan act;
        return exec(r, act);
    }
    case KV_MANAGE_CMD_DISCONNECT:
        // Disconnect only closes the connection; no action runs, so the request's executed flag is
        // left as it was.
        man_.close();
        return true;
    default:
        return true;
    }
}

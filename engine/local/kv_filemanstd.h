// The local disk as a data source: its connection parameters
// (KV_FileManParamsStd), its file manager with the browse tree
// (KV_FileManStd) and its worker (KV_TavoStd), which carries out the simple
// requests on the local file system: make a folder, rename, set the
// read-only attribute, report the current folder, delete (to the trash when
// the options say so), list a folder or the roots, and copy one file with
// progress and stop.
//
// Local paths are POSIX paths: every path of this manager starts with the
// data-source name (the path syntax's prefix), then the one root "/" that
// stands where drives would be, then the folders. The read-only attribute is
// the write permission; the other attribute letters have no local meaning.
//
// Threads: the manager runs on its own thread plus KV_FileManTavo's workers;
// see kv_fileman.h. Each worker touches only its request and its own copy of
// the options, which the manager thread hands it under the parameters lock
// before it assigns a request (prestart_req). The browse tree lives on the
// user-interface thread (process_ntf).
#pragma once

#include <cstdint>
#include <memory>

#include "datasources/kv_filemanopts.h"
#include "datasources/kv_filemanparamsstd.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_path.h"
#include "foundation/kv_string.h"
#include "foundation/posix_fs.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filetree.h"
#include "requests/kv_tavo.h"

class KV_FileReq;
class KV_FileReqMkDir;
class KV_FileReqRen;
class KV_FileReqChmod;
class KV_FileReqPwd;
class KV_FileReqRm;
class KV_FileReqScan;
class KV_FileReqCopy;
class KV_FileReqUMan;
class KV_Msg;

// The worker of the local disk. Runs the requests assigned by its manager on
// its own thread; no connection to keep.
class KV_TavoStd : public KV_Tavo
{
public:
    // `informer` is the manager's; it must outlive the worker.
    explicit KV_TavoStd(KV_Informer& informer);
    // Waits for the worker's thread (the owner has stopped it), then the
    // options go.
    ~KV_TavoStd() override;

    // Replaces the worker's options. Manager thread, while the worker holds
    // no request (prestart_req).
    void set_opts(const KV_FileManStdOpts& opts) { opts_ = opts; }
    const KV_FileManStdOpts& opts() const { return opts_; }

    uint32_t kind() const override { return 0; }

    // For a worker that a transfer runs on its own thread for one batch of
    // files: the destination folder of the last store step stays open for
    // the next one into the same folder, instead of being walked again
    // per file. A worker of the manager's never keeps it: between two
    // requests the folder may have been moved or replaced.
    void keep_dst_dir() { keep_dir_ = true; }

private:
    // The reason of a failure starts afresh with each request: no earlier
    // errno or failure text may pass for it.
    bool req_begin(KV_FileReq& r) override;
    // The failure text (fail) or else the system's error text, read right
    // after the failure. The local calls leave their reason in errno, not in
    // the request's error handler: a text there is raised on it (level 1).
    KV_String end_err(KV_FileReq& r) override;
    // None: the local worker shows no step of its work, so it has none to
    // close; it shows "Ready" from its start.
    void end_notice(const KV_FileReq& r, const KV_String& err) override;

    // The local text of `path` in the worker's path syntax; false when it
    // cannot be built or is empty.
    bool local_path(const KV_PathDef& path, KV_String& text) const;
    // A failure whose reason errno cannot tell: the text goes to the request
    // instead of the system's error text.
    void fail(const char* text);
    // The folder `folder` taken from a listing is no longer the one listed:
    // the request fails with that reason and retries nothing
    // (KV_FileReq::set_folder_moved).
    void folder_moved(KV_FileReq& r, const KV_PathDef& folder);
    // Opens the folder that holds the item `path` of a request taken from a
    // listing of `root` (who it was then: `held`), into `dir`, the item's
    // name into `name`: the root only while it is that folder, the rest of
    // the way following no link. A root that is no longer it fails the
    // request (folder_moved).
    bool open_held(KV_FileReq& r, const KV_PathMan& syntax, const KV_PathDef& root,
                   const KV_FileIdent& held, const KV_PathDef& path, KV_DirBeneath& dir,
                   KV_String& name);
    // The same for the folder `folder` itself, at or below `root`.
    bool open_held_dir(KV_FileReq& r, const KV_PathMan& syntax, const KV_PathDef& root,
                       const KV_FileIdent& held, const KV_PathDef& folder, KV_DirBeneath& dir);

    bool do_mkdir(KV_FileReqMkDir& r) override;
    bool do_ren(KV_FileReqRen& r) override;
    bool do_chmod(KV_FileReqChmod& r) override;
    bool do_pwd(KV_FileReqPwd& r) override;
    bool do_rm(KV_FileReqRm& r) override;
    bool do_scan(KV_FileReqScan& r) override;
    bool do_copy(KV_FileReqCopy& r) override;
    // New settings arrive through prestart_req and there is no connection
    // to manage: true.
    bool do_uman(KV_FileReqUMan& r) override;

    // Opens the folder that holds the store step's `dst` below the
    // transfer's destination `root` as settle_store reaches it, into `own`;
    // a worker that keeps its folder opens it into `dir_` instead, and
    // only when `dir_` holds another folder. `dir` receives the one to
    // use, `name` the file's name.
    bool open_store_dir(const KV_PathMan& syntax, const KV_PathDef& root, const KV_PathDef& dst,
                        KV_DirBeneath& own, KV_DirBeneath*& dir, KV_String& name);

    KV_FileManStdOpts opts_;
    // Set by fail() for the request being processed.
    KV_String fail_text;
    bool keep_dir_ = false;
    // The folder kept open, reached from `dir_root_` as `dir_path_`.
    KV_DirBeneath dir_;
    KV_PathDef dir_root_;
    KV_PathDef dir_path_;
};

class KV_FileManStd : public KV_FileMan
{
public:
    // Builds the browse tree with a listable root whose first level are
    // drives.
    explicit KV_FileManStd(const KV_FileManId& id);
    // Terminates the manager thread before the tree goes.
    ~KV_FileManStd() override;

    KV_FILE_MAN_TYPE type() const override { return KV_FILE_MAN_TYPE_STD; }
    // A new KV_TavoStd with the manager's informer; null without memory.
    KV_Tavo* create_tavo() override;
    // Hands `t` the current options when its version is older. Manager
    // thread.
    void prestart_req(KV_Tavo* t) override;
    // The options' scan cache; 0 without local-disk parameters.
    uint32_t scan_cache() const override;
    // The worker-info and request-info tables, then the browse tree.
    // User-interface thread.
    bool process_ntf(KV_Msg* msg) override;
    // Local-disk parameters only; the tree takes the case sensitivity of the
    // path syntax.
    bool init(KV_FileManParams* params) override;
    // Refused when the paths' roots differ or, for paths that exist, when
    // the source and the destination's nearest existing folder lie on two
    // file systems: the file system is what a drive was, and a rename cannot
    // cross it. A refused move becomes a copy and a delete.
    bool can_move(const KV_PathDef& src, const KV_PathDef& dst, bool dir) const override;
    // False: local data is read where it lies.
    bool log_incl_data(const KV_PathDef& src, const KV_PathDef& dst,
                       KV_FileMan* other) const override;
    // A file that a store step left under its temporary name beside `dst`
    // takes the name `dst` (replacing whatever is there, a link included,
    // never its target) or, without `keep`, goes. Every folder below `root`
    // on the way to it is reached without following a link. Any thread: a
    // rename or removal in one folder.
    // Only the file `part` (when known; else a regular file of this user's
    // with one link) takes the name: whatever else stands under the
    // temporary name fails the rename (ESTALE). Once the temporary name
    // is free, the browse tree is told that its entry has gone.
    bool settle_store(const KV_PathDef& root, const KV_PathDef& dst, bool keep,
                      const KV_FileIdent& part, bool mine, int32_t src_mode) override;
    using KV_FileMan::settle_store;
    // An fsync of the folder (kv_sync_dir): one journal commit, which
    // carries the folder's renames and no file's data but what its files'
    // write-back left; with `whole`, a sync of its file system (kv_sync_fs).
    bool sync_store(const KV_PathDef& dir, bool whole) override;
    // Closes the folder settle_store keeps for the calling thread.
    void settle_end() override;
    // The temporary name beside `dst`, reached as settle_store reaches it;
    // never a link, never anything but a regular file of this user's with
    // one link (KV_DirBeneath::open_rw).
    int open_part(const KV_PathDef& root, const KV_PathDef& dst) override;
    // Reached the same way, the part is looked at and unlinked within its
    // folder (KV_DirBeneath::remove_own): a link swapped in for any folder
    // on the way leads the removal nowhere else. When nothing stands under
    // the temporary name afterwards, the browse tree is told so.
    bool drop_part(const KV_PathDef& root, const KV_PathDef& dst, const KV_FileIdent& part,
                   int64_t min_size, int64_t max_size) override;
    // A local worker with the current options: the local disk holds no
    // connection, so a transfer may run its copy steps itself.
    std::unique_ptr<KV_Tavo> own_tavo() override;
    // False when deletes go to the trash (a folder goes there whole), else
    // true.
    bool del_subdirs() const override;

    // The browse tree. User-interface thread.
    KV_FileTree& tree() { return tree_; }

private:
    KV_FileTree tree_;
};

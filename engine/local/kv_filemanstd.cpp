#include "local/kv_filemanstd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_msg.h"
#include "foundation/kv_partholds.h"
#include "foundation/kv_stagetimes.h"
#include "foundation/kvtl.h"
#include "foundation/posix_fs.h"
#include "foundation/src_file.h"
#include "requests/kv_filereqs.h"
#include "transfers/kv_filereqcopy.h"
#include "transfers/kv_translogcp.h"

namespace {

// Attribute bits of the attribute letters (the archive, hidden, read-only and
// system bits of the letters A, H, R and S).
constexpr uint32_t ATTR_RDONLY = 0x01;
constexpr uint32_t ATTR_HIDDEN = 0x02;
constexpr uint32_t ATTR_SYSTEM = 0x04;
constexpr uint32_t ATTR_ARCHIVE = 0x20;

uint32_t attr_value(const KV_String& accf)
{
    const KV_String letters = accf.upper();
    uint32_t value = 0;
    if (letters.contains('A'))
        value += ATTR_ARCHIVE;
    if (letters.contains('H'))
        value += ATTR_HIDDEN;
    if (letters.contains('R'))
        value += ATTR_RDONLY;
    if (letters.contains('S'))
        value += ATTR_SYSTEM;
    return value;
}

// The last entry of `dst` as a file's name, which is one entry of its
// folder as the folders' are.
bool file_name(const KV_PathDef& dst, KV_String& name)
{
    name = dst.last();
    if (name.empty() || name == "." || name == ".." || name.contains('/')) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Opens the local folder of the first `end` entries of `path` (syntax's
// notation): its part below the folder `root` is walked without following
// any link; `root` itself is taken as named, or with `held` known only
// while it is that folder (KV_DirBeneath::open). A folder outside `root`
// is reached from its own parent; with `held` known that is refused
// (ESTALE).
bool open_below(const KV_PathMan& syntax, const KV_PathDef& root, const KV_PathDef& path,
                uint32_t end, KV_DirBeneath& dir, const KV_FileIdent& held)
{
    if (end <= path.first_ind() || end > path.entries()) {
        errno = EINVAL;
        return false;
    }
    // Only the part above the walked one is copied: a deep path copied
    // whole and cut back entry by entry cost the square of its depth on
    // every file of a deep tree.
    uint32_t from = end;
    if (root.entries() <= end && root.is_parent(path, true) && root.entries() > root.first_ind())
        from = root.entries();
    if (held.known() && from != root.entries()) {
        errno = ESTALE;
        return false;
    }
    KV_PathDef top;
    top.set_root_entry(path.root_entry());
    if (!top.reserve(from))
        return false;
    for (uint32_t i = 0; i < from; ++i) {
        if (!top.append(path.at(i)))
            return false;
    }
    KV_String text;
    if (!syntax.build_path(text, top, false, 0) || text.empty()) {
        errno = EINVAL;
        return false;
    }
    std::vector<const char*> below;
    for (uint32_t i = from; i < end; ++i)
        below.push_back(path.at(i).data());
    return dir.open(text.data(), below.data(), static_cast<uint32_t>(below.size()), held);
}

// Opens the folder that holds the local file `dst` as open_below does
// below the transfer's destination folder `root`. `name` receives the
// file's name.
bool open_dst_dir(const KV_PathMan& syntax, const KV_PathDef& root, const KV_PathDef& dst,
                  KV_DirBeneath& dir, KV_String& name, const KV_FileIdent& held = KV_FileIdent())
{
    if (dst.entries() <= dst.first_ind()) {
        errno = EINVAL;
        return false;
    }
    return file_name(dst, name) && open_below(syntax, root, dst, dst.entries() - 1, dir, held);
}

// Who the open file `fd` is; nobody when it is not open.
KV_FileIdent fd_ident(int fd)
{
    KV_FileIdent ident;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        ident.dev = static_cast<uint64_t>(st.st_dev);
        ident.ino = static_cast<uint64_t>(st.st_ino);
    }
    return ident;
}

// The folder that settle_store reached last on this thread, and how.
struct SettleDir
{
    KV_DirBeneath dir;
    const KV_FileManStd* man = nullptr;
    KV_PathDef root;
    KV_PathDef folder;
};

SettleDir& settle_dir()
{
    thread_local SettleDir kept;
    return kept;
}

// Whether `dst` is the file `folder` holds: one more entry, the others equal.
bool in_folder(const KV_PathDef& folder, const KV_PathDef& dst)
{
    const uint32_t n = folder.entries();
    if (dst.entries() != n + 1)
        return false;
    for (uint32_t i = n; i-- > 0;) {
        if (folder.at(i) != dst.at(i))
            return false;
    }
    return true;
}

// The part beside the file `dst` is gone (removed, or named as the file): a
// listing made while it stood shows it, and nothing but this notice takes
// its row out of the browse tree before the folder is listed again.
void part_gone(KV_Informer& informer, const KV_PathDef& dst, const KV_String& part)
{
    KV_PathDef path(dst);
    if (path.remove_last() && path.append(part))
        informer.send(new (std::nothrow) KV_MsgTreeExp(path, KV_TREE_EXP_REMOVED, false));
}

} // namespace

// ---------------------------------------------------------------------------
// KV_TavoStd

KV_TavoStd::KV_TavoStd(KV_Informer& informer) : KV_Tavo(informer) {}

KV_TavoStd::~KV_TavoStd()
{
    wait_term();
}

bool KV_TavoStd::local_path(const KV_PathDef& path, KV_String& text) const
{
    text.clear();
    return opts_.man_path().build_path(text, path, false, 0) && !text.empty();
}

void KV_TavoStd::fail(const char* text)
{
    fail_text = text;
}

void KV_TavoStd::folder_moved(KV_FileReq& r, const KV_PathDef& folder)
{
    KV_String text;
    if (!local_path(folder, text))
        text = folder.last();
    fail(KV_String::format_impl("The folder %s is no longer the one listed; list it again.",
                                text.data())
             .data());
    r.set_folder_moved();
    errno = ESTALE;
}

bool KV_TavoStd::open_held(KV_FileReq& r, const KV_PathMan& syntax, const KV_PathDef& root,
                           const KV_FileIdent& held, const KV_PathDef& path, KV_DirBeneath& dir,
                           KV_String& name)
{
    if (open_dst_dir(syntax, root, path, dir, name, held))
        return true;
    if (held.known() && errno == ESTALE)
        folder_moved(r, root);
    return false;
}

bool KV_TavoStd::open_held_dir(KV_FileReq& r, const KV_PathMan& syntax, const KV_PathDef& root,
                               const KV_FileIdent& held, const KV_PathDef& folder,
                               KV_DirBeneath& dir)
{
    if (open_below(syntax, root, folder, folder.entries(), dir, held))
        return true;
    if (held.known() && errno == ESTALE)
        folder_moved(r, root);
    return false;
}

bool KV_TavoStd::req_begin(KV_FileReq&)
{
    errno = 0;
    fail_text.clear();
    return true;
}

KV_String KV_TavoStd::end_err(KV_FileReq& r)
{
    if (fail_text.empty() && KV_FileReq::lasting_errno(errno))
        r.set_no_retry();
    const KV_String err = fail_text.empty() ? KV_ErrHandler::last_err() : fail_text;
    if (!err.empty())
        r.eh().set_err(1, err);
    return err;
}

void KV_TavoStd::end_notice(const KV_FileReq&, const KV_String&) {}

bool KV_TavoStd::do_uman(KV_FileReqUMan&)
{
    return true;
}

bool KV_TavoStd::do_mkdir(KV_FileReqMkDir& r)
{
    // Made in its parent as the walk reaches it: a folder below the root
    // swapped for a link cannot have the new folder made where it leads.
    KV_DirBeneath dir;
    KV_String name;
    // A copy of a local folder gets what its source allows, never more.
    const mode_t mode = r.src_mode() >= 0 ? kv_copy_mode(static_cast<mode_t>(r.src_mode()), true)
                                          : kv_user_mode(true);
    return open_dst_dir(opts_.man_path(), r.root(), r.path(), dir, name) &&
           dir.mkdir(name.data(), mode);
}

bool KV_TavoStd::do_ren(KV_FileReqRen& r)
{
    KV_String src;
    KV_String dst;
    if (!local_path(r.path_src(), src) || !local_path(r.path_dst(), dst))
        return false;
    // A source taken from a listing is renamed in the folder listed, or
    // not at all: reached through that folder's descriptor, as is a
    // destination in the same folder.
    KV_DirBeneath held;
    if (r.src_held().known()) {
        KV_String name;
        if (!open_held(r, opts_.man_path(), r.src_root(), r.src_held(), r.path_src(), held, name))
            return false;
        KV_PathDef folder(r.path_src());
        const bool same_folder = folder.remove_last() && in_folder(folder, r.path_dst());
        KV_String dst_name;
        if (same_folder && !file_name(r.path_dst(), dst_name))
            return false;
        src = held.at_path(name.data()).c_str();
        if (same_folder)
            dst = held.at_path(dst_name.data()).c_str();
    }
    // A destination the caller did not ask to replace is never replaced.
    const bool replace = r.dst_exists();
    if (replace ? kv_rename_replace(src.data(), dst.data())
                : kv_rename_noreplace(src.data(), dst.data()))
        return true;
    if (errno != EXDEV)
        return false;
    if (kv_move_file_across(src.data(), dst.data(), replace, req()))
        return true;
    if (errno == EXDEV)
        fail("Couldn't rename: the destination is on another file system, to which only files "
             "can be moved.");
    return false;
}

bool KV_TavoStd::do_chmod(KV_FileReqChmod& r)
{
    KV_String path;
    if (!local_path(r.path(), path))
        return false;
    // Hidden, system and archive have no meaning on a POSIX file system:
    // only the read-only bit is applied.
    return kv_set_rdonly(path.data(), (attr_value(r.accf()) & ATTR_RDONLY) != 0);
}

bool KV_TavoStd::do_pwd(KV_FileReqPwd& r)
{
    const KV_PathMan& syntax = opts_.man_path();
    KV_PathDef path;
    if (!syntax.split_path(r.def_path(), path, true) || !path.prepend(syntax.dir_pre()))
        return false;
    informer().send(new (std::nothrow) KV_MsgTreePwd(path));
    return true;
}

bool KV_TavoStd::do_rm(KV_FileReqRm& r)
{
    // Removed in its parent as the walk reaches it: a folder below the
    // root swapped for a link cannot lead the deletion to what it names.
    KV_DirBeneath dir;
    KV_String name;
    if (!open_held(r, opts_.man_path(), r.root(), r.root_held(), r.path(), dir, name))
        return false;
    if (!opts_.recycle())
        return dir.del(name.data(), r.path().is_dir());
    // The trash takes the item from the walked folder's descriptor, never by
    // its path: a link swapped in on the way since the walk leads nowhere.
    KV_String path;
    if (!local_path(r.path(), path))
        return false;
    if (dir.trash(name.data(), path, r.path().is_dir()))
        return true;
    if (errno == ESTALE)
        fail("Couldn't delete: the item was replaced while it was copied to the trash; the copy "
             "stays in the trash and what took its place was left alone.");
    return false;
}

namespace {
// Entries a listing message carries. The receiving thread merges a message
// in one go, and it is the user-interface thread: a folder of 100,000
// entries sent whole held it a quarter of a second; in slices its event
// loop turns between them.
constexpr uint32_t kScanSlice = 2000;
} // namespace

bool KV_TavoStd::do_scan(KV_FileReqScan& r)
{
    const KV_PathMan& syntax = opts_.man_path();
    KV_FileListStore* store = r.store();
    const bool case_sens = r.case_sens();
    KV_PathDef root;
    bool ok = root.append(syntax.dir_pre());

    if (store == nullptr)
        informer().send(new (std::nothrow)
                            KV_MsgTreeNtf(r.path(), KV_TREE_NTF_SCAN_BEGIN, true, KV_String()));

    if (ok && r.path().is_equal(root, case_sens)) {
        // The roots of the local file system stand where drives would.
        KVTL::KV_ListVal<KV_String> drives;
        ok = KV_File::get_drives(drives);
        KV_MsgTreeScan* msg = nullptr;
        if (ok && store == nullptr) {
            msg = new (std::nothrow) KV_MsgTreeScan(root);
            ok = msg != nullptr;
        }
        for (uint32_t i = 0; ok && i < drives.size(); ++i) {
            KV_FileTreeNode* node = new (std::nothrow)
                KV_FileTreeNode(case_sens, KV_FileData(drives.at(i), true), KV_TREE_NODE_STAT_NONE);
            if (node == nullptr) {
                ok = false;
                break;
            }
            if (store == nullptr && r.incl_sub())
                node->update_nempty(drives.at(i));
            if (!(store != nullptr ? store->add(node) : msg->nodes.add(node))) {
                delete node;
                ok = false;
            }
        }
        if (msg != nullptr) {
            // A listing that failed part-way sends nothing.
            if (ok)
                informer().send(msg);
            else
                delete msg;
        }
        return ok;
    }
    if (!ok)
        return false;

    KV_PathDef pattern_path(r.path());
    KV_String pattern;
    ok = pattern_path.append("*.*") && local_path(pattern_path, pattern);
    // A folder below one the user saw listed is read through that folder
    // while it is still it, or not at all.
    const KV_PathDef& held_root = r.held_root();
    const bool below =
        r.held().known() && !held_root.empty() && !held_root.is_equal(r.path(), case_sens);
    KV_DirBeneath held;
    if (ok && below) {
        if (!open_held_dir(r, syntax, held_root, r.held(), r.path(), held))
            return false;
        pattern = (held.at_path("*.*")).c_str();
    }
    KV_FileFind find;
    ok = ok && find.begin(pattern);
    // A folder the user saw listed is listed again only while it is that
    // folder: another one at its path, a link there included, is refused.
    if (ok && r.held().known() && !below && !(find.dir_ident() == r.held())) {
        find.close();
        folder_moved(r, r.path());
        return false;
    }
    KV_MsgTreeScan* msg = nullptr;
    bool sent = false;
    // Every slice says which folder was read: what the user later does to
    // the entries shown is done there or not at all.
    auto new_msg = [&r, &find]() {
        auto* m = new (std::nothrow) KV_MsgTreeScan(r.path());
        if (m != nullptr)
            m->ident = find.dir_ident();
        return m;
    };
    if (ok && store == nullptr) {
        msg = new_msg();
        ok = msg != nullptr;
    }
    while (ok && !find.end()) {
        const KV_FileDataExt& entry = find.get();
        if (store != nullptr) {
            // A transfer's store decides alone which names it wants, "."
            // and ".." included.
            if (!store->is_wanted(entry.name()))
                continue;
        } else if (entry.name() == "." || entry.name() == "..") {
            continue;
        }
        KV_FileTreeNode* node =
            new (std::nothrow) KV_FileTreeNode(case_sens, entry, KV_TREE_NODE_STAT_NONE);
        if (node == nullptr) {
            ok = false;
            break;
        }
        if (store == nullptr && r.incl_sub() && node->is_dir()) {
            KV_String sub;
            if (syntax.build_path(sub, r.path(), node->name(), false, 0))
                node->update_nempty(sub);
        }
        if (!(store != nullptr ? store->add(node) : msg->nodes.add(node))) {
            delete node;
            ok = false;
        } else if (msg != nullptr && msg->nodes.size() >= kScanSlice) {
            informer().send(msg);
            sent = true;
            msg = new_msg();
            ok = msg != nullptr;
        }
    }
    if (ok && find.read_err() != 0) {
        // Entries that could not be read end the listing with the reason,
        // as a folder that cannot be opened does: never shown as all there is.
        errno = find.read_err();
        ok = false;
    }
    find.close();
    if (msg != nullptr) {
        // An empty folder still sends its (empty) listing; a full last
        // slice sends none after it.
        if (ok && (msg->nodes.size() != 0 || !sent))
            informer().send(msg);
        else
            delete msg;
    }
    return ok;
}

bool KV_TavoStd::do_copy(KV_FileReqCopy& r)
{
    KV_TransLogCp* log = r.log();
    // Without a sub-log the step carries no data: it only settles its
    // fragment.
    if (log == nullptr)
        return true;
    if (r.trans_type() == KV_FILE_TRANS_TYPE_FETCH) {
        // A local source is read where it lies unless the sub-log keeps the
        // data (the other side cannot read the local disk).
        if (!log->tmp_data())
            return true;
        KV_String src;
        if (!r.src().build_path(src, false, 0) || src.empty())
            return false;
        // A source in the folder the user saw listed is read from that
        // folder or not at all.
        KV_DirBeneath held;
        const KV_FileIdent src_held = r.src_held();
        if (src_held.known()) {
            KV_String name;
            if (!open_held(r, r.src().man(), r.src_root(), src_held, r.src().path(), held, name))
                return false;
            src = held.at_path(name.data()).c_str();
        }
        KV_File file(src, "rb");
        bool ok = file.open();
        if (ok) {
            ok = log->copy_data(file, &r);
            file.close();
        }
        // A cancelled read-in is no fault of the temporary file.
        if (!ok && !r.stopped())
            r.eh().set_err(1, "Couldn't write the temporary file.");
        return ok;
    }
    if (r.trans_type() != KV_FILE_TRANS_TYPE_STORE)
        return true;
    if (log->part_fd() >= 0) {
        // The download wrote its bytes where they belong, under the
        // temporary name: nothing to copy, the part is only cut to the
        // file's length. One that lacks fragments stays for the next
        // attempt, which fetches only what is missing.
        const bool whole = log->settle_part();
        if (!whole)
            errno = EIO;
        else
            kv_start_writeback(log->part_fd());
        log->close();
        return whole;
    }
    KV_String src;
    bool ok;
    // A local source in the folder the user saw listed is read from that
    // folder or not at all.
    KV_DirBeneath src_dir;
    if (log->tmp_data()) {
        ok = r.src().build_path(src, false, 0);
    } else {
        KV_FileMan* man = r.man_src();
        ok = man != nullptr && man->man_path().build_path(src, log->path_src(), false, 0);
        const KV_FileIdent src_held = r.src_held();
        if (ok && src_held.known()) {
            KV_String src_name;
            ok = open_held(r, man->man_path(), r.src_root(), src_held, log->path_src(), src_dir,
                           src_name);
            if (ok)
                src = src_dir.at_path(src_name.data()).c_str();
        }
    }
    ok = ok && !src.empty();
    // A local source is opened before anything is made for it: only the
    // regular file listed is read, and a link is made again as a link
    // (another user who can write the folder could have put it there, to
    // lead the copy to the user's own files). A pipe, socket or device, or
    // whatever took the listed file's name, is skipped with its reason.
    KV_SrcFile in;
    if (ok && !log->tmp_data()) {
        KV_StageScope stage(KV_Stage::OPEN);
        if (!in.open(AT_FDCWD, src.data(), log->fdata().seen(), KV_SrcLinks::MAKE, &r) &&
            in.odd() != KV_SrcOdd::LINK) {
            if (in.odd() != KV_SrcOdd::NONE) {
                fail(kv_src_odd_sentence(in.odd()));
                log->set_refused(true, kv_src_odd_text(in.odd()));
                errno = EPERM;
            }
            const int err = errno;
            log->close();
            errno = err;
            return false;
        }
    }
    // The bytes go under a temporary name beside the final one, which the
    // transfer gives the file once its checks have passed
    // (KV_FileManStd::settle_store): a short or overlong download never
    // stands under the file's name, and the file it replaces stays whole
    // until then. Neither that name nor any folder on the way below the
    // transfer's destination is followed if it is a link.
    KV_DirBeneath own;
    KV_DirBeneath* dir = nullptr;
    KV_String name;
    KV_String part;
    int fd = -1;
    {
        KV_StageScope stage(KV_Stage::OPEN);
        ok = ok && open_store_dir(r.dst().man(), r.dst_root(), r.dst().path(), own, dir, name);
        if (ok) {
            part = kv_part_name(name);
            if (in.odd() == KV_SrcOdd::LINK) {
                // The link again, under the temporary name: it takes its
                // name as a file does (settle_store).
                KV_FileIdent made;
                if (dir->make_link(part.data(), in.link_target().c_str(), made)) {
                    log->set_part_ident(made);
                    log->close();
                    return true;
                }
            } else {
                fd = dir->create(part.data(), true);
                // Held while it is written and until it takes its name:
                // another request of the same file waits for its turn
                // instead of replacing or writing it. Someone else's open
                // may have come between the two.
                const KV_PartHolds::Got got =
                    fd >= 0 ? log->hold_part(fd) : KV_PartHolds::Got::HELD;
                if (got != KV_PartHolds::Got::HELD) {
                    ::close(fd);
                    fd = -1;
                    errno = got == KV_PartHolds::Got::BUSY ? EBUSY : ENOENT;
                }
            }
        }
    }
    if (ok) {
        if (fd < 0) {
            // Said here, in words: a write to no file would only report a
            // bad descriptor.
            const int err = errno;
            KV_PathDef folder(r.dst().path());
            KV_String where;
            if (!folder.remove_last() || !r.dst().man().build_path(where, folder, part, false, 0))
                where = part;
            if (err == EBUSY) {
                // Another request's part, which it writes now: a passing
                // failure, tried again later.
                KV_String shown;
                if (!r.dst().man().build_path(shown, r.dst().path(), false, 0))
                    shown = name;
                fail(KV_PartHolds::busy_text(shown).data());
            } else if (dir->holds_other(part.data())) {
                // Someone else's file, a link or a pipe that could not be
                // cleared away: trying again cannot help.
                fail(KV_String::format_impl(
                         "\"%s\" is not ours; remove it or choose another folder.", where.data())
                         .data());
                log->set_lasting_err();
            } else {
                errno = err;
                const KV_String why = KV_ErrHandler::last_err();
                fail(KV_String::format_impl("Couldn't open the file \"%s\" for writing (%s).",
                                            where.data(), why.data())
                         .data());
                if (KV_FileReq::lasting_errno(err))
                    log->set_lasting_err();
            }
            log->close();
            errno = err;
            return false;
        }
        log->set_part_ident(fd_ident(fd));
        if (log->tmp_data()) {
            KV_File out;
            ok = out.open_fd(fd, part, "wb");
            if (ok) {
                ok = log->copy_frags(out, &r);
                // A full disk may show only when the buffer goes out.
                ok = out.flush() && ok;
                if (ok)
                    kv_start_writeback(fd);
                out.close();
            }
        } else {
            // A local file is copied straight between the two descriptors,
            // with no stream buffer: a small file then costs only its
            // reads and its write. The part stays open for its rename.
            const KV_FileData& listed = log->fdata();
            ok = kv_copy_src_into(in, fd, &r, log,
                                  listed.valid_size(false) ? listed.size(false) : -1);
            // The copy takes what its source allows, never the wider modes
            // of a new file (settle_store).
            log->set_src_mode(ok ? static_cast<int32_t>(in.mode()) : -1);
            if (ok) {
                kv_start_writeback_later(fd);
                log->keep_written(fd);
            } else if (fd >= 0) {
                const int err = errno;
                ::close(fd);
                errno = err;
            }
        }
        // The file takes its name once its checks have passed and its bytes,
        // started on their way here, are on the disk
        // (KV_FileManStd::settle_store).
        // Nothing resumes from a part written in vain: the next attempt
        // writes it anew from the start.
        if (!ok) {
            const int err = errno;
            log->let_part_go();
            if (dir->remove(part.data()))
                part_gone(informer(), r.dst().path(), part);
            errno = err;
        }
    }
    log->close();
    return ok;
}

bool KV_TavoStd::open_store_dir(const KV_PathMan& syntax, const KV_PathDef& root,
                                const KV_PathDef& dst, KV_DirBeneath& own, KV_DirBeneath*& dir,
                                KV_String& name)
{
    if (!keep_dir_) {
        dir = &own;
        return open_dst_dir(syntax, root, dst, own, name);
    }
    dir = &dir_;
    if (dir_.opened() && dir_root_ == root && in_folder(dir_path_, dst))
        return file_name(dst, name);
    dir_.close();
    if (!open_dst_dir(syntax, root, dst, dir_, name))
        return false;
    dir_root_ = root;
    dir_path_ = dst;
    if (!dir_path_.remove_last())
        dir_.close();
    return true;
}

// ---------------------------------------------------------------------------
// KV_FileManStd

KV_FileManStd::KV_FileManStd(const KV_FileManId& id) : KV_FileMan(id)
{
    tree_.set_root_scan(true);
    tree_.set_drv_relevant(true);
}

KV_FileManStd::~KV_FileManStd()
{
    // The workers send tree messages and the thread reads the tree's
    // manager: both end before the tree goes.
    terminate();
}

KV_Tavo* KV_FileManStd::create_tavo()
{
    return new (std::nothrow) KV_TavoStd(informer());
}

void KV_FileManStd::prestart_req(KV_Tavo* t)
{
    KV_FileMan::prestart_req(t);
    if (t == nullptr)
        return;
    std::lock_guard<KV_Lock> guard(params_lock_);
    if (params_ != nullptr && params_->type() == KV_FILE_MAN_TYPE_STD &&
        t->params_ver() != params_ver_) {
        static_cast<KV_TavoStd*>(t)->set_opts(
            static_cast<const KV_FileManParamsStd*>(params_)->opts_std());
        t->set_params_ver(params_ver_);
    }
}

uint32_t KV_FileManStd::scan_cache() const
{
    std::lock_guard<KV_Lock> guard(params_lock_);
    if (params_ == nullptr || params_->type() != KV_FILE_MAN_TYPE_STD)
        return 0;
    return params_->opts().scan_cache();
}

bool KV_FileManStd::del_subdirs() const
{
    std::lock_guard<KV_Lock> guard(params_lock_);
    if (params_ != nullptr && params_->type() == KV_FILE_MAN_TYPE_STD)
        return !static_cast<const KV_FileManParamsStd*>(params_)->opts_std().recycle();
    return true;
}

bool KV_FileManStd::process_ntf(KV_Msg* msg)
{
    return KV_FileMan::process_ntf(msg) && tree_.process_ntf(msg);
}

bool KV_FileManStd::init(KV_FileManParams* params)
{
    if (params == nullptr || params->type() != KV_FILE_MAN_TYPE_STD || !KV_FileMan::init(params))
        return false;
    tree_.set_case_sens(opts().man_path().case_sens());
    return true;
}

bool KV_FileManStd::can_move(const KV_PathDef& src, const KV_PathDef& dst, bool) const
{
    if (!(src.first() == dst.first()))
        return false;
    const KV_PathMan syntax = man_path();
    KV_String src_text;
    if (!syntax.build_path(src_text, src, false, 0) || src_text.empty())
        return true;
    uint64_t src_fs = 0;
    if (!kv_file_system(src_text.data(), false, src_fs))
        return true;
    // The destination need not exist yet: its nearest existing folder tells
    // the file system it will be on.
    KV_PathDef up(dst);
    while (up.entries() > up.first_ind()) {
        KV_String text;
        uint64_t fs = 0;
        if (syntax.build_path(text, up, false, 0) && !text.empty() &&
            kv_file_system(text.data(), true, fs))
            return fs == src_fs;
        up.remove_last();
    }
    return true;
}

bool KV_FileManStd::settle_store(const KV_PathDef& root, const KV_PathDef& dst, bool keep,
                                 const KV_FileIdent& part_file, bool mine, int32_t src_mode)
{
    // The files of a batch share their folder: the one reached for the
    // last file serves the next one on the same thread, instead of being
    // walked again per file. The walk's end (sync_store) lets it go.
    SettleDir& kept = settle_dir();
    KV_String name;
    const bool reused =
        kept.dir.opened() && kept.man == this && kept.root == root && in_folder(kept.folder, dst);
    if (reused) {
        if (!file_name(dst, name))
            return false;
    } else {
        kept.dir.close();
        if (!open_dst_dir(man_path(), root, dst, kept.dir, name))
            return false;
        kept.man = this;
        kept.root = root;
        kept.folder = dst;
        if (!kept.folder.remove_last())
            kept.dir.close();
    }
    const KV_String part = kv_part_name(name);
    KV_DirBeneath& dir = kept.dir;
    const mode_t mode = mine            ? 0600
                        : src_mode >= 0 ? kv_copy_mode(static_cast<mode_t>(src_mode), false)
                                        : kv_user_mode(false);
    if (keep ? dir.rename_own(part.data(), name.data(), part_file, mode)
             : dir.remove(part.data())) {
        part_gone(informer(), dst, part);
        return true;
    }
    // The folder kept from before may since have been moved or replaced:
    // a failure there is tried once more in the folder walked afresh.
    kept.dir.close();
    return reused && settle_store(root, dst, keep, part_file, mine, src_mode);
}

bool KV_FileManStd::sync_store(const KV_PathDef& dir, bool whole)
{
    KV_String text;
    if (!man_path().build_path(text, dir, false, 0) || text.empty()) {
        errno = EINVAL;
        return false;
    }
    settle_dir().dir.close();
    return whole ? kv_sync_fs(text.data()) : kv_sync_dir(text.data());
}

void KV_FileManStd::settle_end()
{
    settle_dir().dir.close();
}

int KV_FileManStd::open_part(const KV_PathDef& root, const KV_PathDef& dst)
{
    KV_DirBeneath dir;
    KV_String name;
    if (!open_dst_dir(man_path(), root, dst, dir, name))
        return -1;
    return dir.open_rw(kv_part_name(name).data());
}

bool KV_FileManStd::drop_part(const KV_PathDef& root, const KV_PathDef& dst,
                              const KV_FileIdent& part, int64_t min_size, int64_t max_size)
{
    KV_DirBeneath dir;
    KV_String name;
    if (!open_dst_dir(man_path(), root, dst, dir, name)) {
        // A folder that is gone took its part with it.
        return errno == ENOENT;
    }
    const KV_String part_name = kv_part_name(name);
    const bool ok = dir.remove_own(part_name.data(), part, min_size, max_size);
    // Told by what the name holds now, not by the result: a file that is
    // not the transfer's own stays, and so does its row.
    const int err = errno;
    struct stat st;
    if (::lstat(dir.at_path(part_name.data()).c_str(), &st) != 0 && errno == ENOENT)
        part_gone(informer(), dst, part_name);
    errno = err;
    return ok;
}

std::unique_ptr<KV_Tavo> KV_FileManStd::own_tavo()
{
    std::unique_ptr<KV_TavoStd> t(new (std::nothrow) KV_TavoStd(informer()));
    if (t == nullptr)
        return nullptr;
    prestart_req(t.get());
    t->keep_dst_dir();
    return t;
}

bool KV_FileManStd::log_incl_data(const KV_PathDef&, const KV_PathDef&, KV_FileMan*) const
{
    return false;
}

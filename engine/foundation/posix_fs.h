// File-system steps that the engine's moves, saves and clean-ups need beside
// KV_File's toolbox: renames that never replace or never lose the
// destination, a move of a file to another file system, the copy and the
// removal of a whole tree, the carrying over of permissions and times to a
// copy, the read-only attribute, and the durability of a rename. With
// kv_file.cpp, kv_filedata.cpp, kv_tmpfile.cpp and trash.cpp this is where
// Linux stands in for the local disk's Windows calls. Like KV_File's statics
// they report failure by their result and leave the reason in errno. Paths
// are POSIX paths in UTF-8 bytes.
//
// What the user deletes never goes through kv_remove_tree: the delete walker
// removes item by item, asking where it must, through KV_File::del and
// KV_File::rmdir.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "foundation/kv_fileident.h"
#include "foundation/kv_string.h"

class KV_ProgressMan;
class KV_SrcFile;
class KV_Stoppable;

// rename(2) that never replaces: false with errno EEXIST when something is
// already at dst. Where the file system cannot check and move in one step
// (no RENAME_NOREPLACE), dst is looked at just before the rename; a name
// taken between those two steps is the one case left open.
bool kv_rename_noreplace(const char* src, const char* dst);
// The same for the item `name` of the folder open as dir_fd (O_PATH will
// do): a link swapped in for any folder on the way to it is not followed.
bool kv_rename_noreplace_at(int dir_fd, const char* name, const char* dst);

// Removes path and, for a folder, everything inside it. Symbolic links are
// removed, never followed: a link to a folder outside the tree cannot lead
// the removal out of it. Stops at the first failure (what went stays gone).
bool kv_remove_tree(const char* path);

// Copies the item at src, whatever it is, to the new name dst, which must
// not exist: a file by its bytes, a link as a link (never followed, also when
// it replaces a file or folder while the copy runs), a folder with
// everything in it; each copy keeps the permissions and times of its
// original, and every file and folder copied is synced to the disk. Devices,
// pipes and sockets cannot be copied (errno EOPNOTSUPP); an item that changed
// between the look and the copy fails it (errno EAGAIN). On failure what was
// copied so far stays at dst for the caller to remove (kv_remove_tree).
bool kv_copy_tree(const char* src, const char* dst);

// Gives path the permission bits and the access and modification times that
// st (the lstat of the original) records. A link keeps its own permissions
// (Linux has none for links) but gets the times. Setting the times is a
// courtesy; the result is that of the permissions.
bool kv_keep_attrs(const char* path, const struct stat& st);

// Replaces whatever is at dst by src. rename(2) does that in one step for a
// file over a file and a folder over an empty folder; for the other kinds
// the old destination is first moved aside (next to it) and comes back when
// the rename fails, so a failed replacement never costs the destination.
// The old destination goes for good once src is in place (a leftover that
// cannot be removed stays hidden beside it).
bool kv_rename_replace(const char* src, const char* dst);

// Moves the regular file src to dst on another file system: a copy next to
// dst (stop, when given, is asked between chunks), with src's permissions and
// times, renamed into place, then src removed. dst appears whole or not at
// all, and src goes only once dst is in place and durable (the copy's bytes
// and dst's folder synced); src's folder is synced after, so a power cut at
// any moment leaves one whole file at least. Without `replace` an existing
// dst is never replaced. src is opened without following a link; anything
// but a regular file is refused with errno EXDEV.
bool kv_move_file_across(const char* src, const char* dst, bool replace, KV_Stoppable* stop);

// Writes the bytes of the file src, from its start to its end as it is
// read, to the descriptor `out` (-1 fails the copy), which is closed here
// whatever the result: a file system that writes late may report a failure
// only then. `stop`, when given, is asked before each piece (a stop fails
// the copy with errno ECANCELED); `progress`, when given, hears the bytes
// written so far after each. No look at either file beyond the reads and
// writes: a small file costs an open, two reads, a write and two closes; the
// bytes written are started on their way to the disk before `out` closes
// (kv_start_writeback).
bool kv_copy_file_to(const char* src, int out, KV_Stoppable* stop, KV_ProgressMan* progress);
// The same, but `out` stays open and its write-back is not started: the
// caller owns it, on failure too. `listed`, when not negative, is the size
// the source was listed with: a first read that brings exactly that many
// bytes, short of what it asked for, ends the copy without the read that
// would only find the end (a small file then costs one read).
bool kv_copy_file_into(const char* src, int out, KV_Stoppable* stop, KV_ProgressMan* progress,
                       int64_t listed = -1);
// The same from the source a copy opened (KV_SrcFile, its offset on), which
// stays open; one read by a thread of its own is read through that thread,
// so that a stop ends a read that waits (errno ECANCELED).
bool kv_copy_src_into(KV_SrcFile& src, int out, KV_Stoppable* stop, KV_ProgressMan* progress,
                      int64_t listed = -1);

// The read-only attribute as the write permission: set, every write bit goes;
// cleared, the owner may write again. Follows links.
bool kv_set_rdonly(const char* path, bool rdonly);

// The number of the file system that holds path (a link itself, or with
// follow its target). False when path cannot be looked at.
bool kv_file_system(const char* path, bool follow, uint64_t& id);

// Makes a rename or creation in folder dir durable (fsync of the folder).
// Some file systems refuse that; what was renamed stays renamed, so the
// result is only the sync's.
bool kv_sync_dir(const char* dir);

// The name a file being written has beside its final name `name` until it
// is whole and has passed its checks: hidden, in the same folder (so that
// the rename stays in one folder), and the same on every run, so that a copy
// resumed after a restart finds what the last run left. A name with no room
// for the suffix gets a digest of itself instead.
KV_String kv_part_name(const KV_String& name);
// Whether `name` has the form kv_part_name gives, also as a folder that
// folds case and drops trailing dots and blanks sees it: a file that arrived
// under such a name could take the place of another file's part, so a
// transfer never writes one.
bool kv_is_part_name(const KV_String& name);
// `name` as a folder that folds case and drops trailing dots and blanks
// (FAT, exFAT, SMB shares) compares it: two names with the same folded form
// may be one entry there.
std::string kv_fold_name(const KV_String& name);
// Whether `name`, one entry of a folder, is longer than a local file system
// takes (NAME_MAX bytes): such a name fails whatever is tried again.
bool kv_name_too_long(const KV_String& name);

// The permissions a file (0666) or, with `dir`, a folder (0777) of the
// user's own gets under the umask the program started with, as cp and curl
// leave them: downloads, copies and the folders a transfer makes. What the
// program keeps for itself stays private (0600, 0700) whatever the umask.
mode_t kv_user_mode(bool dir);
// The permissions a copy gets of a local file or (with `dir`) folder whose
// permissions are `src`: the source's permission bits less the umask, as
// cp leaves them, never wider than the source allows. A folder's owner
// keeps the right to fill it.
mode_t kv_copy_mode(mode_t src, bool dir);
// Reads the umask again. umask(2) cannot read it without setting it, and it
// holds for the whole process: between the two calls a file made on another
// thread would get no mask at all. So this runs only where no other thread
// makes files; the program's start reads it by itself before main.
void kv_read_umask();

// Makes everything written to the file system that holds the folder `dir`
// durable (syncfs): one journal commit and one disk flush for all of it,
// where an fsync per file costs one each.
bool kv_sync_fs(const char* dir);

// Starts writing the open file's bytes to the disk without waiting, so that
// a later kv_wait_writeback finds them on their way or there already.
void kv_start_writeback(int fd);
// The same on a thread of its own, so that the caller goes on at once: a
// batch of small files goes to the disk while its next files are copied,
// where a start on the copying thread costs it the file system's block
// allocation for each file. Nothing depends on that thread's pace: the
// rename's kv_wait_writeback starts what is not started yet. The caller
// keeps `fd` open until kv_forget_writeback(fd) has returned.
void kv_start_writeback_later(int fd);
// Drops `fd` from the files waiting for kv_start_writeback_later, or waits
// until its start there is over: called before `fd` is closed, so that no
// start ever reaches another file under the same number. Any thread.
void kv_forget_writeback(int fd);
// Waits until every byte of the open file written so far has reached the
// disk (sync_file_range: written and waited for, no journal commit and no
// flush of the disk's cache). A journalling file system commits a rename
// done after this only behind the file's data: the commit flushes the
// disk's cache before its record, and the blocks the write-back allocated
// are in the same or an earlier transaction; so the new name is never
// durable before the bytes it names. Falls back to fdatasync where the file
// system refuses the call.
bool kv_wait_writeback(int fd);

// kv_copy_tree for the item `name` of the folder open as dir_fd (O_PATH
// will do), so that no link on the way to it is followed; `copied` receives
// who the item copied is (its top, as opened), for kv_remove_tree_at.
bool kv_copy_tree_at(int dir_fd, const char* name, const char* dst, KV_FileIdent& copied);
// kv_remove_tree for the item `name` of the folder open as dir_fd, only
// while the item is still `copied`: looked at before it is opened, as it is
// opened and before a folder's own name goes. Whatever took its place is
// not touched (errno ESTALE).
bool kv_remove_tree_at(int dir_fd, const char* name, const KV_FileIdent& copied);

// A folder held open so that files are made, renamed and removed in it by
// name, never through a symbolic link: the folder is reached from `base`
// (the folder someone chose, taken as it is named, links and all) one
// folder name at a time, each opened without following a link, so a link
// planted at any folder below the base, or swapped in while a file is
// written, ends the walk (errno ELOOP or ENOTDIR) instead of leading out of
// the tree. The descriptor only names the folder (O_PATH): no read
// permission on it is needed. One thread at a time; owns its descriptor.
class KV_DirBeneath
{
public:
    KV_DirBeneath() = default;
    ~KV_DirBeneath();
    KV_DirBeneath(const KV_DirBeneath&) = delete;
    KV_DirBeneath& operator=(const KV_DirBeneath&) = delete;

    // Opens base, then each of the `n` names of `below` in turn inside the
    // last one. Whatever was open before is closed first. A name that is
    // empty, "." or "..", or holds a '/', is refused (EINVAL). With `held`
    // known, base is taken only while it is that folder (a folder listed
    // before): it is reached as a listing reaches it, links followed, and
    // what was reached is compared, so another folder in its place, or a
    // link at its name or on the way that leads elsewhere now, is refused
    // (ESTALE), as is no folder at its name; the rest of the walk starts
    // from the folder compared.
    bool open(const char* base, const char* const* below, uint32_t n,
              const KV_FileIdent& held = KV_FileIdent());
    bool opened() const { return fd >= 0; }
    // A path that reaches the entry `name` of the open folder through its
    // descriptor (/proc/self/fd), never through the folder's names: for
    // the steps that take paths only. Valid while the folder stays open.
    std::string at_path(const char* name) const;
    void close();

    // A new regular file `name` in the folder, open for writing, private
    // (0600): created with O_EXCL and O_NOFOLLOW, so an existing name, a
    // link at it included, is never written through. With `fresh`,
    // whatever file or link is at the name is removed and the creation
    // tried again (a folder stays, and the creation fails), unless another
    // writer holds it as its part (remove; EBUSY). The caller owns the
    // returned descriptor; -1 on failure.
    int create(const char* name, bool fresh);
    // The regular file `name` in the folder, open for reading and writing,
    // created private (0600) when it is not there. An existing one is taken
    // only when it is a regular file of this user's with one link: a link
    // at the name is not followed, and anything else (a device, a pipe, a
    // file of someone else's, a hard link to a file elsewhere) is refused
    // (EPERM) and never written. The caller owns the returned descriptor;
    // -1 on failure.
    int open_rw(const char* name);
    // A new link `name` in the folder that leads to `target` (taken as
    // text, never looked at); whatever file or link was at the name goes
    // first, as remove takes it (a folder or a held part stays, and the
    // link is not made). `made` receives who the link is, for rename_own.
    bool make_link(const char* name, const char* target, KV_FileIdent& made);
    // renameat(2) within the folder: `to` is replaced as it is, a link at it
    // included (its target is never touched).
    bool rename(const char* from, const char* to);
    // The same, only when what is at `from` is the regular file `ident`
    // (when known; else a regular file of this user's with one link): a
    // file put at that name by someone else never takes the name `to`
    // (ESTALE). The file's bytes reach the disk first (kv_wait_writeback),
    // and it gets the permissions `mode` just before the rename, through
    // the descriptor that was compared (no name is followed). A link that
    // make_link made (`ident` known) takes the name as it is.
    bool rename_own(const char* from, const char* to, const KV_FileIdent& ident, mode_t mode);
    // Whether something stands at `name` that is not a regular file of this
    // user's with one link: a link, a pipe, a device, a folder, someone
    // else's file, a hard link to a file elsewhere. Such a thing is never
    // written (create, open_rw).
    bool holds_other(const char* name) const;
    // Moves the item `name` to the user's trash (KV_Trash::put_at), `path`
    // being its full path: relative to the folder's descriptor, so a link
    // swapped in for the folder or any folder above it is not followed. With
    // `dir`, anything but a folder at the name is refused (ENOTDIR).
    bool trash(const char* name, const KV_String& path, bool dir);
    // Removes the file or link `name`; true when nothing is left at the name
    // (it was not there either). A file that a writer of this process holds
    // as its part (KV_PartHolds) stays (EBUSY): its writer lets it go
    // before it removes its own.
    bool remove(const char* name);
    // Removes `name` only when it is a file a transfer wrote there: a
    // regular file of this user's with one link (what open_rw would take),
    // that file `ident` when known, and of a length from `min_size` to
    // `max_size` (no upper bound when negative), or the link `ident` that
    // make_link made. Whatever else stands at the name, another link
    // included, stays (ESTALE), and so does a file that a download of this
    // process holds as its part (KV_PartHolds; EBUSY): two requests of one
    // file into one folder share the part's name. True when nothing was
    // there either. The name is looked at, then unlinked: a file put in its
    // place between the two steps is the one case left open.
    bool remove_own(const char* name, const KV_FileIdent& ident, int64_t min_size,
                    int64_t max_size);
    // Makes the folder `name` with the permissions `mode` (under the
    // umask), by default those of the user's own folders (kv_user_mode).
    bool mkdir(const char* name, mode_t mode = kv_user_mode(true));
    // Removes the empty folder (`dir`) or the file or link `name`; a link
    // is never taken for the folder it names (ENOTDIR), and a folder is
    // never removed as a file (EISDIR). False when nothing was there.
    bool del(const char* name, bool dir);

private:
    // unlinkat without a look at what the name holds; true when nothing is
    // left at the name.
    bool unlink_file(const char* name);

    int fd = -1;
};

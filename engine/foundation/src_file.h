// How a copy opens and reads its source on this machine's disk: only the
// regular file that the listing showed is read, and a source that does not
// answer never holds the copy, its cancel or the program's end.
//
// Whoever may write a folder can change what stands at a name in it between
// the listing and the copy: a link planted to the user's own files, a pipe
// whose open waits for a writer and whose read for data, a socket, a device.
// A source is therefore opened without following a link at its name and
// without waiting, and taken only while it is the regular file listed (the
// same file, on this machine's disks, where the listing's numbers of it
// hold); anything else is refused with its reason and never read. Pipes,
// sockets and devices are not opened at all when the listing or a look
// before the open shows them; one swapped in between that look and the open
// is opened without waiting and closed unread.
//
// On a file system that keeps its files elsewhere (a network share, a FUSE
// mount), any open or read may wait for a server that no longer answers, and
// nothing lets another thread end that wait. Such a source is opened and
// read by a thread of its own while the caller waits for it, and a stop of
// the caller's request ends the caller's wait at once: the thread finishes
// the call whenever it returns, closes the file and ends. A source on this
// machine's disks or memory is opened and read on the caller's thread, as
// cheaply as any file. Paths are POSIX paths in UTF-8 bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/kv_filedata.h"

class KV_Stoppable;

// Why a copy's source was not read.
enum class KV_SrcOdd : uint8_t {
    NONE = 0,
    PIPE,         // a pipe (fifo)
    SOCKET,       // a socket
    DEVICE,       // a character or block device
    FOLDER,       // a folder
    LINK,         // a link, taken as a link (KV_SrcLinks::MAKE): link_target()
    LINK_THEIRS,  // a link that another user owns, never followed
    LINK_TO_DIR,  // the user's own link to a folder
    LINK_NO_FILE, // the user's own link to nothing, or to no regular file
    CHANGED,      // no longer the file listed: something else took its name
};

// What a copy does with a link at its source's name.
enum class KV_SrcLinks : uint8_t {
    // The link is taken as a link: its target is read, never followed (a
    // copy on this machine makes it again, as cp -R does).
    MAKE,
    // The user's own link (its owner is this process's user) is followed to
    // a regular file: only the user can have put it there. A link of
    // anyone else's, which another user could have put there, is refused.
    FOLLOW_OWN,
};

// The reason as a few words, for "Skipped a file ... (%s)": "a pipe".
const char* kv_src_odd_text(KV_SrcOdd why);
// The reason as a sentence for the request's log: "Pipes, sockets and
// devices are not copied."
const char* kv_src_odd_sentence(KV_SrcOdd why);
// What a local entry as a listing saw it (`seen`, known) is to a copy that
// reads it: NONE for a regular file; LINK for a link where `links` is MAKE;
// for a link followed (FOLLOW_OWN) NONE when it is the user's own and led to
// a regular file, else its reason; the reason for anything else.
KV_SrcOdd kv_src_odd_of(const KV_FileSeen& seen, KV_SrcLinks links);

// Whether the file system that holds the open `fd` keeps its files on this
// machine's disks or in its memory (ext4, XFS, Btrfs, tmpfs, FAT ...),
// where an open or a read always returns. False for every other (network
// shares, FUSE mounts, whatever is not known): there a call may wait for a
// server for good.
bool kv_fs_on_disk(int fd);

// One source file of a copy. One thread at a time, which may change between
// calls (an upload opens it on one thread and reads it on another).
class KV_SrcFile
{
public:
    KV_SrcFile();
    // Closes the file.
    ~KV_SrcFile();
    KV_SrcFile(const KV_SrcFile&) = delete;
    KV_SrcFile& operator=(const KV_SrcFile&) = delete;

    // Opens the source `name` in the folder open as `dir_fd` (AT_FDCWD:
    // `name` is a path) for reading, as `seen` listed it; with `seen`
    // unknown (an entry read back from a log), whatever regular file stands
    // there, looked at first. A link is taken as `links` says; a relative
    // link followed leads from the link's own folder. `stop`, when given,
    // ends a wait for a source off this machine's disks (errno ECANCELED);
    // once it has, nothing more is read from this source. False with odd()
    // set: refused, nothing read (a link taken as a link also gives
    // link_target()); false with odd() NONE: errno says why.
    bool open(int dir_fd, const char* name, const KV_FileSeen& seen, KV_SrcLinks links,
              KV_Stoppable* stop);
    bool opened() const;
    KV_SrcOdd odd() const { return odd_; }
    const std::string& link_target() const { return link_; }
    // Who the file opened is.
    const KV_FileIdent& ident() const { return ident_; }
    // Its permission bits, as the open found them.
    mode_t mode() const { return mode_; }

    // The next bytes, at most `n`: their count, 0 at the end, -1 with errno
    // (ECANCELED: a stop ended the wait).
    ssize_t read(void* buf, size_t n);
    // Reads from `pos` on next; false with errno.
    bool seek(int64_t pos);
    // The descriptor, when the file is read on the caller's thread (the
    // kernel may copy from it itself, moving its offset as read does); -1
    // when a thread of its own reads it.
    int direct_fd() const;

    // Closes the file; one that a thread of its own still waits on is
    // closed by that thread once its call returns.
    void close();

    // The shared state of a source read by a thread of its own.
    struct Guard;

private:
    // Runs the call on the source's thread and waits for it; false (errno
    // ECANCELED) when a stop ended the wait first: the source is then
    // given up.
    bool call(void (*fn)(Guard&));
    void give_up();

    int fd_ = -1;
    KV_SrcOdd odd_ = KV_SrcOdd::NONE;
    std::string link_;
    KV_FileIdent ident_;
    mode_t mode_ = 0;
    std::shared_ptr<Guard> guard_;
    // Registered with the stop object while a guarded source is open.
    class Waker;
    std::unique_ptr<Waker> waker_;
    KV_Stoppable* stop_ = nullptr;
};

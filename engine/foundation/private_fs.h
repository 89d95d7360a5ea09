// Files and folders that belong to the user alone: the settings, the
// data-source file with its stored passwords, the key and the trust stores,
// the request logs and the temporary copies of remote files. Their folders
// are made 0700 and their files 0600, whatever the umask, and a file or
// folder of the user's that an earlier version left wider is narrowed the
// next time it is written. Like the other POSIX helpers of this folder they
// report failure by their result and leave the reason in errno. Any thread.
#pragma once

#include <string>

// Makes `path` and every folder above it that is missing, each with mode
// 0700 exactly (missing parents too, as the XDG base-directory rules ask of
// ~/.config and ~/.local/share). Folders that exist are left as they are.
// True when `path` is a folder afterwards.
bool kv_private_mkdirs(const char* path);

// A folder the program keeps for itself and may have made in an earlier run:
// `path` must be a folder (a link is refused: ENOTDIR) that this user owns
// (another user's: EPERM); a mode that lets others in is cut to 0700. On
// failure `why` (when given) tells the user what is wrong, naming the folder.
bool kv_private_dir_check(const char* path, std::string* why = nullptr);

// Opens `path` for writing as a private file. `flags` are open(2)'s
// (O_WRONLY or O_RDWR with O_CREAT, O_EXCL, O_TRUNC as the caller needs);
// O_NOFOLLOW and O_CLOEXEC are added, so the bytes never go through a link
// planted at the name. A new file is made 0600; an existing file of another
// user is refused (EPERM) and one of the user's that others may read or
// write is narrowed through the open descriptor before it is handed out
// (the bits of group and others go). The caller owns the descriptor; -1 on
// failure.
int kv_private_open(const char* path, int flags);

// Narrows an existing file or folder of the user's (not followed when it is
// a link) to its owner: the bits of group and others go. True when nothing
// is there, or when what is there is private afterwards.
bool kv_private_tighten(const char* path);

// Puts the complete file `tmp` at the new name `dst` unless something is
// there already (false with EEXIST): a hard link, so `dst` appears whole or
// not at all. A file system without hard links (vfat, exFAT, some network
// shares: link fails with EPERM, ENOSYS or EOPNOTSUPP) gets `dst` created
// exclusively (O_EXCL, 0600) and tmp's bytes copied in; a copy that fails
// removes what it made. `tmp` stays for the caller to remove. `link_fn`
// stands in for link(2) in tests.
bool kv_link_new(const char* tmp, const char* dst,
                 int (*link_fn)(const char*, const char*) = nullptr);

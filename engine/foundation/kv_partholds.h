// The part files that the downloads of this process are writing: a
// download's bytes under their temporary name in the destination folder,
// by the identity of the file.
//
// Two requests of one file into one folder write under one part name. A
// request that ends for good removes the parts it left, and the part
// another request is still writing must stay: its writer would go on into
// a file that no name reaches, and find nothing to put in place at its
// end. Nor may a second writer cut, extend or write the file while the
// first writes it at its own offsets: the first would put in place a file
// with the second's holes in it. A writer holds its part while it has it
// open, and only one writer at a time holds a file: the second one waits
// for its turn. A removal leaves a held file alone.
//
// A hold and a removal never cross: a removal looks at the name and
// unlinks it within a Look, under the lock that taking a hold needs, and a
// writer whose hold comes after a removal finds its file without a name
// (hold's result) and opens the name again.
//
// Threads: any. One lock for the process, taken to count a hold, and by a
// Look around a removal's look and unlink (two system calls); nothing else
// is locked within it.
#pragma once

#include <cstdint>

#include "foundation/kv_fileident.h"
#include "foundation/kv_string.h"

class KV_PartHolds
{
public:
    enum class Got {
        // The caller is the file's writer now.
        HELD,
        // The file has no name left: it was removed between its open and
        // this hold. Nothing is held.
        GONE,
        // Another writer holds the file. Nothing is held.
        BUSY,
    };
    // Makes the caller the writer of `ident`, the regular file open at
    // `fd`, unless someone else is.
    static Got hold(int fd, const KV_FileIdent& ident);
    // The writer of `ident` lets it go; called before the descriptor
    // closes, so that a new file given the freed inode is never let go.
    static void release(const KV_FileIdent& ident);
    // What a writer that waits for its turn at the file `where` (as the
    // person reads its path) says.
    static KV_String busy_text(const KV_String& where);

    // No hold is taken or released while one lives.
    class Look
    {
    public:
        Look();
        ~Look();
        Look(const Look&) = delete;
        Look& operator=(const Look&) = delete;
        // Whether a writer holds the file `dev`, `ino`.
        bool held(uint64_t dev, uint64_t ino) const;
    };
};

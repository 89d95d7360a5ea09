// The part files that the downloads of this process are writing: a
// download's bytes under their temporary name in the destination folder,
// by the identity of the file.
//
// Two requests of one file into one folder write under one part name. A
// request that ends for good removes the parts it left, and the part
// another request is still writing must stay: its writer would go on into
// a file that no name reaches, and find nothing to put in place at its
// end. A writer holds its part while it has it open; a removal leaves a
// held file alone.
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

class KV_PartHolds
{
public:
    // One more writer of `ident`, the regular file open at `fd`. False,
    // and nothing held, when the file has no name left: it was removed
    // between its open and this hold.
    static bool hold(int fd, const KV_FileIdent& ident);
    // One writer of `ident` fewer; called before the descriptor closes, so
    // that a new file given the freed inode is never counted down.
    static void release(const KV_FileIdent& ident);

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

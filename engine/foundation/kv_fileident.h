// Who a file or folder is, whatever name it stands under: its device and
// inode.
#pragma once

#include <cstdint>

// Zero for both is nobody in particular.
struct KV_FileIdent
{
    uint64_t dev = 0;
    uint64_t ino = 0;
    // An open descriptor of that file, when its holder keeps one (not
    // owned here), else -1: a rename waits for the file's write-back
    // through it instead of opening the file again.
    int fd = -1;
    bool known() const { return dev != 0 || ino != 0; }
    bool operator==(const KV_FileIdent& o) const { return dev == o.dev && ino == o.ino; }
};

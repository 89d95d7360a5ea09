// KV_TransLogIn: the bounded reader of transfer-log bodies.
#include "datasources/kv_translogio.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "foundation/kv_file.h"
#include "foundation/kv_ids.h"
#include "foundation/kv_path.h"
#include "foundation/kv_string.h"
#include "foundation/kv_time.h"

// Position and size are taken once; when either cannot be had, pos_ and end_ stay 0, so left() is
// 0 and every read gives nothing.
KV_TransLogIn::KV_TransLogIn(KV_File& file) : file(file)
{
    FILE* fp = file;
    struct stat st;
    int64_t p = 0;
    if (fp == nullptr || ::fstat(::fileno(fp), &st) != 0 || !file.pos(p))
        return;
    pos_ = p;
    end_ = static_cast<int64_t>(st.st_size);
}

uint32_t KV_TransLogIn::read(void* dst, uint32_t n)
{
    // Clamping to left() keeps every read inside the file as it was at construction, even if the
    // file has grown since.
    const int64_t room = left();
    if (static_cast<int64_t>(n) > room)
        n = static_cast<uint32_t>(room);
    if (n == 0)
        return 0;
    uint32_t given = 0;
    // Bytes pushed back by str come first and count as positions, because str stepped pos_ back by
    // them. After 2 of 4 are read, again_n_ is 2 and the next read starts at again_[2].
    if (again_n_ != 0) {
        const uint32_t from = sizeof(again_) - again_n_;
        given = n < again_n_ ? n : again_n_;
        std::memcpy(dst, again_ + from, given);
        again_n_ -= given;
        pos_ += given;
        if (given == n)
            return n;
    }
    const uint32_t got = file.read(static_cast<unsigned char*>(dst) + given, n - given);
    pos_ += got;
    return given + got;
}

// Any writer given this storage gets 0 bytes written, so it fails.
uint32_t KV_TransLogIn::write(const unsigned char*, uint32_t)
{
    return 0;
}

bool KV_TransLogIn::time(KV_Time& t)
{
    // The time's own reader goes through this object's read, so it is bounded by left() too.
    return t.read_bin(*this);
}

bool KV_TransLogIn::seek(int64_t pos)
{
    if (pos < 0 || pos > end_ || !file.set_pos(pos))
        return false;
    pos_ = pos;
    // Pushed-back bytes belong to the old position and must not be read after a move.
    again_n_ = 0;
    return true;
}

bool KV_TransLogIn::str(KV_String& s)
{
    unsigned char b[sizeof(again_)];
    // The count is read first and checked against the bytes after it, at 2 bytes a character: a
    // count of 10 needs 20 bytes left.
    if (!bytes(b, sizeof(b)) || static_cast<int64_t>(kv_get_le<uint32_t>(b)) * 2 > left())
        return false;
    // The count is believable: the string's own reader takes it from here,
    // the count included.
    std::memcpy(again_, b, sizeof(b));
    again_n_ = sizeof(b);
    // With the 4 bytes pushed back and pos_ stepped back, the string's reader sees its count as if
    // it came straight from the file.
    pos_ -= static_cast<int64_t>(sizeof(b));
    const bool ok = s.read_bin(*this);
    // Anything still pushed back means the string's reader stopped inside the count; pos_ is put
    // back where the file stands and the string is refused.
    if (again_n_ == 0)
        return ok;
    // Not taken: the reader stands where the file does.
    pos_ += again_n_;
    again_n_ = 0;
    return false;
}

bool KV_TransLogIn::count(uint32_t& n, uint32_t min_size)
{
    uint32_t c = 0;
    // With 100 bytes left and min_size 4, counts up to 25 pass.
    if (!num(c) || static_cast<int64_t>(c) * min_size > left())
        return false;
    n = c;
    return true;
}

bool KV_TransLogIn::path(KV_PathDef& p)
{
    p.clear();
    uint8_t root = 0;
    uint32_t n = 0;
    // Every entry is a string of at least its 4-byte count.
    if (!num(root) || !count(n, 4))
        return false;
    p.set_root_entry(root != 0);
    // The count is bounded by the bytes left, so it cannot ask for more
    // than the file could fill.
    if (!p.reserve(n))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        KV_String entry;
        if (!str(entry) || !p.append(entry))
            return false;
    }
    return true;
}

bool KV_TransLogIn::names(KVTL::KV_ListVal<KV_String>& names)
{
    names.clear();
    uint32_t n = 0;
    if (!count(n, 4))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        KV_String name;
        if (!str(name) || !names.add(name))
            return false;
    }
    return true;
}

bool KV_TransLogIn::man_id(KV_FileManId& id)
{
    uint16_t type = 0;
    KV_String n1;
    KV_String n2;
    KV_String n3;
    uint32_t impl = 0;
    if (!num(type) || !str(n1) || !str(n2) || !str(n3) || !num(impl))
        return false;
    // The id is built only after all five fields have been read, so on failure `id` is left
    // unchanged.
    id = KV_FileManId(KV_DsId(type, n1, n2, n3), impl);
    return true;
}

bool KV_TransLogOut::begin(KV_File& file)
{
    int64_t p = 0;
    if (!file.opened() || !file.pos(p))
        return false;
    // The file's current position becomes start_, which is where flush and rewrite put the bytes.
    start_ = p;
    return true;
}

bool KV_TransLogOut::bytes(const void* src, uint32_t n)
{
    return n == 0 || append(static_cast<const unsigned char*>(src), n);
}

bool KV_TransLogOut::time(const KV_Time& t)
{
    return t.write_bin(*this);
}

bool KV_TransLogOut::str(const KV_String& s)
{
    return s.write_bin(*this);
}

bool KV_TransLogOut::path(const KV_PathDef& p)
{
    return p.write_bin(*this);
}

bool KV_TransLogOut::man_id(const KV_FileManId& id)
{
    return id.write_bin(*this);
}

bool KV_TransLogOut::names(const KVTL::KV_ListVal<KV_String>& names)
{
    if (!num(names.size()))
        return false;
    for (const KV_String& name : names) {
        if (!str(name))
            return false;
    }
    return true;
}

bool KV_TransLogOut::fixed(const KV_String& text, uint32_t size)
{
    if (size == 0)
        return true;
    // At most size - 1 bytes of the text are kept, so the field always ends with at least one NUL.
    // A text of length 3 in a field of size 10 gives 3 bytes, then 7 zero bytes.
    const uint32_t n = text.length() < size - 1 ? text.length() : size - 1;
    if (!bytes(text.data(), n))
        return false;
    static const unsigned char zeros[64] = {};
    for (uint32_t left = size - n; left > 0;) {
        const uint32_t k = left < sizeof zeros ? left : sizeof zeros;
        if (!append(zeros, k))
            return false;
        left -= k;
    }
    return true;
}

bool KV_TransLogOut::flush(KV_File& file) const
{
    const uint32_t n = length();
    const unsigned char* b = *this;
    // An empty body still moves the file to start_.
    return file.set_pos(start_) && (n == 0 || file.write(b, n) == n);
}

bool KV_TransLogOut::rewrite(KV_File& file) const
{
    const uint32_t n = length();
    const unsigned char* b = *this;
    // When there is nothing to write, the file is only moved to start_, as in flush.
    return n == 0 ? file.set_pos(start_) : file.write_at(start_, b, n) == n;
}

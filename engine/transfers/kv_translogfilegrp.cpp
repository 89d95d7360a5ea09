// The record kinds of the request logs' record areas.
#include "transfers/kv_translogfilegrp.h"

#include "datasources/kv_translogio.h"
#include "foundation/kv_file.h"
#include "requests/kv_filereqinfo.h"

namespace {

// A fixed text field: its bytes up to the first NUL, the last byte counting
// as one whatever the file holds there.
bool get_fixed(KV_TransLogIn& in, KV_String& text, uint32_t size)
{
    // The buffer is as wide as the wider of the two fixed fields (261 bytes against 49). A larger
    // size is refused before any byte is read.
    char buf[KV_TransLogFileGrpFopCp::SUBLOG_SIZE];
    if (size > sizeof buf || !in.bytes(buf, size))
        return false;
    // This forces a terminator even when the file holds no NUL in the field, so the copy below
    // stops inside the buffer. A 49-byte time text therefore yields at most 48 characters.
    buf[size - 1] = 0;
    text = buf;
    return true;
}

// A record's bytes at their offset in one positional write; `end` receives
// the offset after them.
bool put_rec(const KV_TransLogOut& out, KV_File& file, int64_t& end)
{
    // The record's bytes go to the offset the output was opened at. `end` is set only after the
    // write succeeded, so after a failure the caller's end offset is unchanged.
    if (!out.rewrite(file))
        return false;
    end = out.pos();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// KV_TransLogFileGrpAns

KV_TransLogFileGrpAns::KV_TransLogFileGrpAns(uint8_t kind, const KV_PathDef& path)
    : kind_(kind), path_(path)
{
}

// Both answers start equal, so a newly remembered answer already has a last answer to show once it
// is later cleared.
KV_TransLogFileGrpAns::KV_TransLogFileGrpAns(uint8_t kind, uint8_t ans, const KV_PathDef& path)
    : ans_(ans), ans_last_(ans), kind_(kind), path_(path)
{
}

// The copy keeps `head` (position and id), so it rewrites the same bytes in the file as the record
// it was copied from.
KV_TransLogFileGrpAns::KV_TransLogFileGrpAns(const KV_TransLogFileGrpAns& other)
    : head(other.head), ans_(other.ans_), ans_last_(other.ans_last_), kind_(other.kind_),
      path_(other.path_), tm_(other.tm_)
{
}

KV_TransLogFileGrpAns& KV_TransLogFileGrpAns::operator=(const KV_TransLogFileGrpAns& other)
{
    head = other.head;
    ans_ = other.ans_;
    ans_last_ = other.ans_last_;
    kind_ = other.kind_;
    path_ = other.path_;
    tm_ = other.tm_;
    return *this;
}

// The answer and the time are left out, so the same question about the same path is one entry when
// records are looked up by this key.
bool KV_TransLogFileGrpAns::operator==(const KV_TransLogFileGrpAns& other) const
{
    return kind_ == other.kind_ && path_ == other.path_;
}

bool KV_TransLogFileGrpAns::operator<(const KV_TransLogFileGrpAns& other) const
{
    // Question kind orders first. For example, every overwrite answer (kind 1) sorts before any
    // delete answer (kind 2), and each group is ordered by path.
    if (kind_ != other.kind_)
        return kind_ < other.kind_;
    return path_ < other.path_;
}

bool KV_TransLogFileGrpAns::write_bin(KV_File& file, int64_t& end)
{
    // The time is stamped before it is serialized, so the file and memory hold the same value.
    tm_.now();
    KV_TransLogOut out(head.pos());
    // The field order fixes the offsets that `update` rewrites: ans at 4, ans_last at 5, tm at 6.
    // `read_bin` must read the same order, minus the kind that the reading loop consumes.
    return out.num<uint32_t>(KV_FILE_REQ_LOG_ELEM_ANSWER) && out.num(ans_) && out.num(ans_last_) &&
           out.time(tm_) && out.num(kind_) && out.path(path_) && out.num(head.id()) &&
           put_rec(out, file, end);
}

bool KV_TransLogFileGrpAns::read_bin(KV_TransLogIn& in)
{
    uint32_t id = 0;
    // The fields are read in the order `write_bin` wrote them, starting after the u32 kind.
    if (!in.num(ans_) || !in.num(ans_last_) || !in.time(tm_) || !in.num(kind_) || !in.path(path_) ||
        !in.num(id))
        return false;
    head.set_id(id);
    // An answer drives whether the user is asked: a value no writer makes
    // is damage, not an answer.
    return kind_ >= ASK_OVERWRITE && kind_ <= ASK_SKIP && ans_ <= ANS_NO && ans_last_ <= ANS_NO;
}

bool KV_TransLogFileGrpAns::update(KV_File& file, uint8_t ans)
{
    // An answer of 0 clears the current answer but keeps the last one. Yes followed by `update(0)`
    // leaves ans 0 and ans_last 1, which the log shows as "Yes ( cleared )".
    ans_ = ans;
    if (ans != 0)
        ans_last_ = ans;
    tm_.now();
    // Offset 4 skips the element kind. Only these six bytes are written, so the question kind,
    // path and id after them stay as first written.
    KV_TransLogOut out(head.pos() + 4);
    return out.num(ans_) && out.num(ans_last_) && out.time(tm_) && out.rewrite(file);
}

// ---------------------------------------------------------------------------
// KV_TransLogFileGrpMsg

KV_TransLogFileGrpMsg::KV_TransLogFileGrpMsg(const KV_String& text, uint8_t level)
    : text_(text), level_(level), count_(1)
{
}

// The text goes last because its length varies. Keeping count and tm ahead of it at fixed offsets
// lets `repeat` rewrite them without knowing the text's length.
bool KV_TransLogFileGrpMsg::write_bin(KV_File& file, int64_t& end)
{
    tm_.now();
    KV_TransLogOut out(head.pos());
    return out.num<uint32_t>(KV_FILE_REQ_LOG_ELEM_MSG) && out.num(count_) && out.time(tm_) &&
           out.num(level_) && out.num(head.id()) && out.str(text_) && put_rec(out, file, end);
}

bool KV_TransLogFileGrpMsg::read_bin(KV_TransLogIn& in)
{
    uint32_t id = 0;
    if (!in.num(count_) || !in.time(tm_) || !in.num(level_) || !in.num(id) || !in.str(text_))
        return false;
    head.set_id(id);
    return true;
}

// Memory changes before the write. If the write fails, the count in memory is one above the one in
// the file.
bool KV_TransLogFileGrpMsg::repeat(KV_File& file)
{
    tm_.now();
    ++count_;
    // The rewrite covers the u32 count at 4 and the time at 8: eight bytes, leaving level, id and
    // text alone.
    KV_TransLogOut out(head.pos() + 4);
    return out.num(count_) && out.time(tm_) && out.rewrite(file);
}

// ---------------------------------------------------------------------------
// KV_TransLogFileGrpFop

KV_TransLogFileGrpFop::KV_TransLogFileGrpFop(const KV_PathDef& path, uint8_t status, uint8_t op)
    : status_(status), op_(op), path_(path)
{
}

KV_TransLogFileGrpFop::KV_TransLogFileGrpFop(const KV_TransLogFileGrpFop& other)
    : head(other.head), status_(other.status_), op_(other.op_), tm_(other.tm_), path_(other.path_),
      nerr_(other.nerr_)
{
}

KV_TransLogFileGrpFop& KV_TransLogFileGrpFop::operator=(const KV_TransLogFileGrpFop& other)
{
    head = other.head;
    status_ = other.status_;
    op_ = other.op_;
    tm_ = other.tm_;
    path_ = other.path_;
    nerr_ = other.nerr_;
    return *this;
}

// The variable-length path comes after status, op and tm, so `update` can find those three at
// fixed offsets.
bool KV_TransLogFileGrpFop::write_bin(KV_File& file, int64_t& end)
{
    tm_.now();
    KV_TransLogOut out(head.pos());
    return out.num<uint32_t>(KV_FILE_REQ_LOG_ELEM_FILEOP) && out.num(status_) && out.num(op_) &&
           out.time(tm_) && out.path(path_) && out.num(head.id()) && put_rec(out, file, end);
}

bool KV_TransLogFileGrpFop::read_bin(KV_TransLogIn& in)
{
    uint32_t id = 0;
    if (!in.num(status_) || !in.num(op_) || !in.time(tm_) || !in.path(path_) || !in.num(id))
        return false;
    head.set_id(id);
    return true;
}

// An op of 0 keeps the one already recorded. An `update(ST_SKIPPED, 0)` after OP_DELETED was
// stored leaves OP_DELETED in place.
bool KV_TransLogFileGrpFop::update(KV_File& file, uint8_t status, uint8_t op)
{
    status_ = status;
    if (op != 0)
        op_ = op;
    tm_.now();
    KV_TransLogOut out(head.pos() + 4);
    return out.num(status_) && out.num(op_) && out.time(tm_) && out.rewrite(file);
}

// ---------------------------------------------------------------------------
// KV_TransLogFileGrpFopCp

KV_TransLogFileGrpFopCp::KV_TransLogFileGrpFopCp(uint8_t phase, const KV_PathDef& path,
                                                 const KV_String& sublog)
    : sublog_(sublog), path_(path), phase_(phase)
{
}

KV_TransLogFileGrpFopCp::KV_TransLogFileGrpFopCp(uint8_t phase, uint8_t status,
                                                 const KV_PathDef& path, const KV_String& sublog,
                                                 int64_t size, const KV_String& tm_text)
    : status_(status), tm_text_(tm_text), size_(size), sublog_(sublog), path_(path), phase_(phase)
{
}

KV_TransLogFileGrpFopCp::KV_TransLogFileGrpFopCp(const KV_TransLogFileGrpFopCp& other)
    : head(other.head), status_(other.status_), tm_text_(other.tm_text_), size_(other.size_),
      size_local_(other.size_local_), tm_status_(other.tm_status_), tm_local_(other.tm_local_),
      sublog_(other.sublog_), path_(other.path_), phase_(other.phase_), progress_(other.progress_),
      nerr_(other.nerr_)
{
}

KV_TransLogFileGrpFopCp& KV_TransLogFileGrpFopCp::operator=(const KV_TransLogFileGrpFopCp& other)
{
    head = other.head;
    status_ = other.status_;
    tm_text_ = other.tm_text_;
    size_ = other.size_;
    size_local_ = other.size_local_;
    tm_status_ = other.tm_status_;
    tm_local_ = other.tm_local_;
    sublog_ = other.sublog_;
    path_ = other.path_;
    phase_ = other.phase_;
    progress_ = other.progress_;
    nerr_ = other.nerr_;
    return *this;
}

bool KV_TransLogFileGrpFopCp::operator==(const KV_TransLogFileGrpFopCp& other) const
{
    // The key is phase plus path, so the same path in two phases is two separate records.
    return phase_ == other.phase_ && path_ == other.path_;
}

bool KV_TransLogFileGrpFopCp::operator<(const KV_TransLogFileGrpFopCp& other) const
{
    if (phase_ != other.phase_)
        return phase_ < other.phase_;
    return path_ < other.path_;
}

// The name is checked first, so a name that is too long puts nothing into `out` and leaves
// tm_status untouched. The length must be below 261, leaving room for the NUL.
bool KV_TransLogFileGrpFopCp::fill(KV_TransLogOut& out)
{
    if (!sublog_fits(sublog_))
        return false;
    tm_status_.now();
    // The fixed widths in this order give offsets 4, 5, 54, 62, 66, 74, 78 and 339, which the OFF_
    // constants mirror. Changing any width shifts every field after it.
    return out.num<uint32_t>(KV_FILE_REQ_LOG_ELEM_FILEOP_CP) && out.num(status_) &&
           out.fixed(tm_text_, TM_TEXT_SIZE) && out.num(size_) && out.time(tm_status_) &&
           out.num(size_local_) && out.time(tm_local_) && out.fixed(sublog_, SUBLOG_SIZE) &&
           out.path(path_) && out.num(phase_) && out.num(head.id());
}

bool KV_TransLogFileGrpFopCp::write_bin(KV_File& file, int64_t& end)
{
    // Unlike the other records, the time stamp is set inside `fill`, so nothing is stamped when
    // the sub-log name is refused.
    KV_TransLogOut out(head.pos());
    return fill(out) && put_rec(out, file, end);
}

bool KV_TransLogFileGrpFopCp::read_bin(KV_TransLogIn& in)
{
    uint32_t id = 0;
    // Both text fields go through `get_fixed`, so each consumes exactly its width wherever its NUL
    // sits, and the fields after it stay aligned.
    if (!in.num(status_) || !get_fixed(in, tm_text_, TM_TEXT_SIZE) || !in.num(size_) ||
        !in.time(tm_status_) || !in.num(size_local_) || !in.time(tm_local_) ||
        !get_fixed(in, sublog_, SUBLOG_SIZE) || !in.path(path_) || !in.num(phase_) || !in.num(id))
        return false;
    head.set_id(id);
    // The phase is half of the record's key and the status decides whether
    // the file is copied again: values no writer makes are damage.
    return status_ <= ST_SKIPPED && phase_ <= 3;
}

bool KV_TransLogFileGrpFopCp::update(KV_File& file, uint8_t status, int64_t size,
                                     const KV_String& tm_text)
{
    // Memory is changed before the write. A failed write leaves memory ahead of the file.
    status_ = status;
    size_ = size;
    tm_text_ = tm_text;
    tm_status_.now();
    // Status, time text, size and tm_status take 1 + 49 + 8 + 4 = 62 bytes. Starting at 4, they
    // end at 65, just before OFF_LOCAL at 66.
    KV_TransLogOut out(head.pos() + OFF_STATUS);
    return out.num(status_) && out.fixed(tm_text_, TM_TEXT_SIZE) && out.num(size_) &&
           out.time(tm_status_) && out.rewrite(file);
}

bool KV_TransLogFileGrpFopCp::set_props(KV_File& file, int64_t size_local, const KV_Time& tm_local)
{
    size_local_ = size_local;
    tm_local_ = tm_local;
    // The 8-byte size and 4-byte time cover bytes 66 to 77, ending exactly at OFF_SUBLOG (78).
    KV_TransLogOut out(head.pos() + OFF_LOCAL);
    return out.num(size_local_) && out.time(tm_local_) && out.rewrite(file);
}

bool KV_TransLogFileGrpFopCp::set_sublog(KV_File& file, const KV_String& sublog)
{
    // The name is checked before memory changes, so a refused name leaves both memory and the file
    // as they were.
    if (!sublog_fits(sublog))
        return false;
    sublog_ = sublog;
    KV_TransLogOut out(head.pos() + OFF_SUBLOG);
    // The field is written at its full width, so a shorter new name also overwrites the tail of
    // the old one.
    return out.fixed(sublog_, SUBLOG_SIZE) && out.rewrite(file);
}

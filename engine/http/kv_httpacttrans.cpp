/*
 * Runs one HTTP request and reads its answer for the client's actions. run() resets the action
 * with init, builds the head through get_hdr and add_login, hands the action to the manager, sends
 * the head and then waits in turn for the head to go out, for the answer's head and, where
 * end_wait allows, for the end of the body. On the session's thread, preprocess_in sees the
 * answer's head, process_in decodes a plain, sized or chunked body into store_in, and cleanup
 * decides whether the action counts as executed. The decoder fields are shared by these steps and
 * are reset only by init. CONNECT, DELETE, HEAD and pipelined HEADs override only the hooks they
 * need.
 */
#include "http/kv_httpacttrans.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "foundation/kv_filetreenode.h"
#include "foundation/kv_uriman.h"
#include "requests/kv_fileman.h"

namespace {

// The longest chunk-size or trailer line taken.
constexpr uint32_t MAX_CHUNK_LINE = 8192;

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// ---------------------------------------------------------------------------
// KV_HttpActTrans

KV_HttpActTrans::~KV_HttpActTrans() = default;

bool KV_HttpActTrans::parse_chunk_size(const KV_String& line, int64_t& size)
{
    const char* p = line.data();
    if (!p)
        return false;
    const char* e = p + line.length();
    for (const char* s = p; s < e; ++s) {
        if (*s == ';') {
            e = s;
            break;
        }
    }
    while (p < e && (*p == ' ' || *p == '\t'))
        ++p;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    // Trimming can leave an empty span, and a line such as ";ext" or " " is rejected here before
    // from_chars is tried.
    if (p == e || !is_hex(*p))
        return false;
    uint64_t v = 0;
    const auto r = std::from_chars(p, e, v, 16);
    // r.ptr != e rejects trailing bytes such as "1G" or "1 A"; an overflow of uint64_t sets ec;
    // the INT64_MAX bound keeps chunk_left_ a positive signed value. Example: "1A ; ext" is cut at
    // ';' to "1A ", trimmed to "1A" and gives 26.
    if (r.ec != std::errc() || r.ptr != e || v > static_cast<uint64_t>(INT64_MAX))
        return false;
    size = static_cast<int64_t>(v);
    return true;
}

uint16_t KV_HttpActTrans::auth_cmds() const
{
    return 0;
}

bool KV_HttpActTrans::get_hdr(KV_HttpHdr& hdr)
{
    (void)hdr;
    return true;
}

bool KV_HttpActTrans::code_allowed(uint32_t code) const
{
    (void)code;
    return false;
}

bool KV_HttpActTrans::close_self() const
{
    return false;
}

bool KV_HttpActTrans::end_wait() const
{
    return true;
}

bool KV_HttpActTrans::hdr_wait() const
{
    return true;
}

// An answer with no content is treated as a complete body at once, so cleanup counts it whole and
// process_in reads nothing.
bool KV_HttpActTrans::preprocess_in(KV_HTTP_SESS_IN& in)
{
    if (http() && http()->no_cont()) {
        in = KV_HTTP_SESS_IN_COMPLETE;
        body_done_ = true;
    }
    return true;
}

uint32_t KV_HttpActTrans::chunk_frame(const unsigned char* data, uint32_t len, KV_HTTP_SESS_IN& in,
                                      bool& ok)
{
    // One line of the framing, or the start of one, CRs dropped; a line is
    // complete at LF. The runs between CRs go into the line whole, so a
    // byte of framing costs the same however the server cut its chunks.
    ok = true;
    // Example: "1a\r\nhello" has its LF at index 3, so n is 3. The run "1a" is appended, the CR is
    // skipped, the size parses as 26, the state becomes CHUNK_DATA and 4 bytes are taken.
    const void* lf_at = std::memchr(data, 10, len);
    const uint32_t n = lf_at != nullptr
                           ? static_cast<uint32_t>(static_cast<const unsigned char*>(lf_at) - data)
                           : len;
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i;
        while (j < n && data[j] != 13)
            ++j;
        if (j > i) {
            // Between a chunk's data and its line end nothing may stand.
            if (chunk_state_ == CHUNK_END || j - i > MAX_CHUNK_LINE - line_.length() ||
                !line_.append(data + i, j - i)) {
                ok = false;
                return j;
            }
        }
        i = j < n ? j + 1 : j;
    }
    // With no LF every byte has gone into line_, which carries over to the next call until its LF
    // arrives.
    if (lf_at == nullptr)
        return len;
    switch (chunk_state_) {
    case CHUNK_SIZE: {
        int64_t size = 0;
        if (!parse_chunk_size(line_, size)) {
            ok = false;
            // The bytes are counted as taken even on an error; process_in stops anyway because ok
            // is false.
            return n + 1;
        }
        chunk_left_ = size;
        chunk_state_ = size == 0 ? CHUNK_TRAILER : CHUNK_DATA;
        break;
    }
    case CHUNK_END:
        chunk_state_ = CHUNK_SIZE;
        break;
    // Non-empty trailer lines are dropped; only the empty line after them ends the body.
    case CHUNK_TRAILER:
        if (line_.empty()) {
            body_done_ = true;
            in = KV_HTTP_SESS_IN_COMPLETE;
        }
        break;
    }
    // CHUNK_DATA has no case here, because process_in calls this only outside CHUNK_DATA.
    line_.clear();
    return n + 1;
}

// Each pass stores as many bytes as the current limit allows: what is left of the chunk, or what
// is left of Content-Length. Example: length 100, body_len_ 90, 30 bytes buffered: 10 are stored,
// the body is complete and the 20 extra bytes are dropped.
bool KV_HttpActTrans::process_in(KV_Stream& stream, KV_HTTP_SESS_IN& in)
{
    KV_HttpMan* m = http();
    const bool chunked = m && m->trans_enc() == KV_HTTP_TENC_CHUNKED;
    const bool sized = !chunked && m && m->fdata().valid_size(false);
    const int64_t size = sized ? m->fdata().size(false) : 0;
    // The bytes are read in place and taken off the stream once, at the end
    // of the pass: taking each piece off at once would move the rest of the
    // buffer for every chunk and every line of framing.
    const unsigned char* data = stream;
    const uint32_t len = stream.length();
    uint32_t at = 0;
    bool ok = true;
    while (ok && in == KV_HTTP_SESS_IN_NONE && at < len) {
        if (chunked && chunk_state_ != CHUNK_DATA) {
            at += chunk_frame(data + at, len - at, in, ok);
            if (!ok && m)
                m->set_err_msg("Invalid chunked body in the response.");
            continue;
        }
        int64_t n = len - at;
        if (chunked && chunk_left_ < n)
            n = chunk_left_;
        if (sized && size - body_len_ < n)
            n = size - body_len_;
        // A sized body whose length has already been reached has nothing left to store.
        if (n <= 0)
            break;
        // n is at most len - at here, so it fits in 32 bits.
        const uint32_t cnt = static_cast<uint32_t>(n);
        ok = store_in(data + at, cnt, in);
        if (!ok)
            break;
        at += cnt;
        if (chunked) {
            chunk_left_ -= n;
            // The CRLF after the chunk's data is read next by chunk_frame in CHUNK_END.
            if (chunk_left_ == 0)
                chunk_state_ = CHUNK_END;
        }
        body_len_ += n;
        if (sized && body_len_ >= size) {
            body_done_ = true;
            in = KV_HTTP_SESS_IN_COMPLETE;
        }
    }
    if (sized && body_len_ >= size)
        // Bytes beyond the announced length belong to no response.
        stream.clear();
    else if (at != 0 && !stream.remove(at))
        ok = false;
    return ok;
}

bool KV_HttpActTrans::process_out(KV_Stream& stream, KV_HTTP_SESS_IN& in, uint32_t size,
                                  uint8_t* buffer)
{
    (void)stream;
    (void)in;
    (void)size;
    (void)buffer;
    return true;
}

bool KV_HttpActTrans::store_in(const unsigned char* data, uint32_t n, KV_HTTP_SESS_IN& in)
{
    (void)data;
    (void)n;
    (void)in;
    return true;
}

// A resent request, or a reused action, starts its decoder from a fresh state; subclasses call
// this from their own init.
bool KV_HttpActTrans::init()
{
    chunk_state_ = CHUNK_SIZE;
    chunk_left_ = 0;
    body_len_ = 0;
    line_.clear();
    body_done_ = false;
    return true;
}

bool KV_HttpActTrans::cleanup()
{
    KV_HttpMan* m = http();
    // Example: a chunked body cut off before its last chunk leaves body_done_ false and whole
    // false, so the action fails and the transfer can resume.
    bool whole = body_done_;
    if (!whole && m) {
        // A plain body of unknown length ends with the connection; any
        // other body must have ended on its own.
        whole = m->no_cont() ||
                (m->trans_enc() != KV_HTTP_TENC_CHUNKED && !m->fdata().valid_size(false));
    }
    // A status line is required even when the body counts as whole.
    set_executed(m && m->stat_rcv() && whole);
    return true;
}

bool KV_HttpActTrans::run()
{
    KV_HttpMan* m = http();
    if (!m)
        return false;
    m->set_trans_stat(KV_HTTP_TRANS_RESET);
    KV_HttpHdr hdr;
    // The short-circuit skips get_hdr and add_login when init fails, but the action is still
    // handed to the manager below.
    bool ok = init() && get_hdr(hdr) && add_login(hdr);
    // Only a prepared action is handed to the session: a session that ends
    // meanwhile (a kept connection the server closed) cleans up the current
    // action on its own thread, which must not run into init's opening of
    // the action's data.
    m->act_set(this);
    bool sent = false;
    if (ok)
        ok = m->send_hdr(hdr, sent);
    // executed is true only when the head actually left; the waits below may then clear it.
    set_executed(ok && sent);
    if (ok && executed()) {
        // When hdr_wait is false, the request body still has to go out through process_out before
        // the request counts as sent.
        if (hdr_wait())
            m->set_trans_stat(KV_HTTP_TRANS_HDR_SENT);
        ok = wait_trans_hdr_sent();
        if (ok && executed()) {
            ok = wait_trans_hdr_resp();
            // A head that did not come in time ends the request: the
            // connection goes, however slowly the server still sends.
            if (ok && end_wait() && !timed_out())
                ok = wait_trans_end();
        }
    }
    // The connection goes on failure, or when the answer asked for it to close.
    if (!executed() || m->conn_close())
        m->close();
    return ok;
}

bool KV_HttpActTrans::add_login(KV_HttpHdr& hdr)
{
    KV_HttpMan* m = http();
    const KV_HttpLoginData& l = m->ldata();
    // The login goes only to the methods whose bit is in the login's mask. Example: a mask of 0x05
    // covers GET (0x01) and PUT (0x04), but not HEAD (0x02) or DELETE (0x08).
    if (l.auth() && !l.empty() && (auth_cmds() & l.auth_cmds()) != 0) {
        if (!hdr.add(new (std::nothrow) KV_HttpHdrAuth(l.user(), l.pass(m->file_man()))))
            return false;
    }
    const KV_LoginData& pl = m->proxy().ldata();
    // Proxy credentials go with every method when a standard HTTP proxy is used.
    if (m->proxy_type() == KV_PROXY_HTTP_STD && !pl.empty())
        return hdr.add(new (std::nothrow) KV_HttpHdrProxyAuth(pl.user(), pl.pass()));
    return true;
}

bool KV_HttpActTrans::ins_method(KV_HttpHdr& hdr, const KV_String& method, const KV_String& uri)
{
    KV_HttpMan* m = http();
    if (!m)
        return false;
    KV_String scheme, host, path;
    KV_UriMan::split_uri(uri, scheme, host, path);
    // A relative URI takes its Host from the manager's destination address.
    if (host.empty())
        host = m->dst_addr();
    KV_String target = uri;
    // Through an HTTP proxy, a relative URI is sent in absolute form so the proxy knows the host.
    if (scheme.empty() && m->proxy_type() == KV_PROXY_HTTP_STD)
        target = KV_UriMan::build_uri("HTTP", host, uri);
    const KV_HttpVer ver = m->opts().version();
    const bool v11 = ver >= KV_HttpVer(1, 1);
    if (!hdr.add(new (std::nothrow) KV_HttpHdrMethod(method, target, ver)))
        return false;
    if (v11 && !hdr.add(new (std::nothrow) KV_HttpHdrHost(host)))
        return false;
    // HTTP/1.1 keeps connections open unless told otherwise, so "close" is sent when persistence
    // is off or a proxy is used.
    if (v11 && (!m->opts().persistent() || m->proxy_type() == KV_PROXY_HTTP_STD) &&
        !hdr.add(new (std::nothrow) KV_HttpHdrConn("close")))
        return false;
    if (!hdr.add(new (std::nothrow) KV_HttpHdrUAgent("Kivrel")) ||
        !hdr.add(new (std::nothrow) KV_HttpHdrAccept("*/*")) ||
        !hdr.add(new (std::nothrow) KV_HttpHdrPragma("no-cache")))
        return false;
    if (v11 && !hdr.add(new (std::nothrow) KV_HttpHdrCacheCtrl("no-cache")))
        return false;
    return true;
}

// Each wait returns true; its result goes into executed and timed_out, which run checks.
bool KV_HttpActTrans::wait_trans_hdr_sent()
{
    const bool to = http()->wait_trans_hdr_sent();
    timed_out_in(to, false);
    set_executed(http()->response(true) && !to);
    return true;
}

bool KV_HttpActTrans::wait_trans_hdr_resp()
{
    const bool to = http()->wait_trans_hdr_resp();
    timed_out_in(to, true);
    set_executed(http()->response(true) && !to);
    return true;
}

bool KV_HttpActTrans::wait_trans_end()
{
    const bool to = http()->wait_trans_end();
    timed_out_in(to, false);
    set_executed(http()->response(false) && !to);
    return true;
}

void KV_HttpActTrans::timed_out_in(bool to, bool head)
{
    set_timed_out(to);
    KV_HttpMan* m = http();
    // A time-out after the head has arrived, or after a stop, keeps any error text already set.
    if (to && !m->stopped() && (head || m->head_begun()))
        m->set_err_msg(head_timed_out_msg);
}

// ---------------------------------------------------------------------------
// CONNECT

KV_HttpActConnect::KV_HttpActConnect(const KV_String& target) : target_(target) {}

KV_HttpActConnect::~KV_HttpActConnect() = default;

bool KV_HttpActConnect::get_hdr(KV_HttpHdr& hdr, const KV_String& dst, const KV_HttpVer& ver)
{
    return hdr.add_connect(dst, ver);
}

bool KV_HttpActConnect::get_hdr(KV_HttpHdr& hdr)
{
    return http() && get_hdr(hdr, target_, http()->opts().version());
}

// run returns after the answer's head; a CONNECT has no body to wait for.
bool KV_HttpActConnect::end_wait() const
{
    return false;
}

// ---------------------------------------------------------------------------
// DELETE

KV_HttpActDel::KV_HttpActDel(const KV_String& uri) : uri_(uri) {}

KV_HttpActDel::~KV_HttpActDel() = default;

uint16_t KV_HttpActDel::auth_cmds() const
{
    return 0x08;
}

bool KV_HttpActDel::get_hdr(KV_HttpHdr& hdr)
{
    return ins_method(hdr, "DELETE", uri_);
}

// ---------------------------------------------------------------------------
// HEAD

KV_HttpActHead::KV_HttpActHead(const KV_HttpActListParams& params) : params_(params) {}

KV_HttpActHead::~KV_HttpActHead()
{
    delete node_;
}

// Hands ownership to the caller; a second call returns null.
KV_FileTreeNode* KV_HttpActHead::get_node()
{
    KV_FileTreeNode* n = node_;
    node_ = nullptr;
    return n;
}

uint16_t KV_HttpActHead::auth_cmds() const
{
    return 0x02;
}

bool KV_HttpActHead::get_hdr(KV_HttpHdr& hdr)
{
    return ins_method(hdr, "HEAD", params_.uri);
}

bool KV_HttpActHead::code_allowed(uint32_t code) const
{
    return code == 401;
}

bool KV_HttpActHead::preprocess_in(KV_HTTP_SESS_IN& in)
{
    bool ok = KV_HttpActTrans::preprocess_in(in);
    KV_HttpMan* m = http();
    // The answer's head is the whole answer: a node is made from the file data, named after the
    // entry asked for.
    if (ok && m && executed() && m->response(true)) {
        m->fdata().set_name(params_.name);
        // A node still held from an earlier answer fails instead of being replaced.
        if (node_)
            ok = false;
        else {
            node_ = new (std::nothrow) KV_FileTreeNode(m->case_sens(), m->fdata());
            ok = node_ != nullptr;
        }
    }
    // A HEAD answer has no body, whatever its length headers say, so the answer ends here.
    if (in == KV_HTTP_SESS_IN_NONE)
        in = KV_HTTP_SESS_IN_COMPLETE;
    set_body_done(true);
    return ok;
}

bool KV_HttpActHead::init()
{
    return KV_HttpActTrans::init();
}

// ---------------------------------------------------------------------------
// KV_HttpActHeads

KV_HttpActHeads::KV_HttpActHeads(const std::vector<KV_String>& uris,
                                 const std::vector<KV_String>& names, uint32_t from, uint32_t count)
    : uris_(uris), names_(names), from_(from),
      count_(from < uris.size() && from < names.size()
                 ? std::min<uint32_t>(
                       count, static_cast<uint32_t>(std::min(uris.size(), names.size()) - from))
                 : 0)
{
}

KV_HttpActHeads::~KV_HttpActHeads()
{
    for (KV_FileTreeNode* n : nodes_)
        delete n;
}

KV_FileTreeNode* KV_HttpActHeads::take_node(uint32_t i)
{
    // Only the answered slots are valid; a 404 slot holds null.
    if (i >= answered_ || i >= nodes_.size())
        return nullptr;
    KV_FileTreeNode* n = nodes_[i];
    nodes_[i] = nullptr;
    return n;
}

uint16_t KV_HttpActHeads::auth_cmds() const
{
    return 0x02;
}

bool KV_HttpActHeads::head(KV_HttpHdr& hdr, uint32_t i)
{
    return ins_method(hdr, "HEAD", uris_[from_ + i]);
}

bool KV_HttpActHeads::get_hdr(KV_HttpHdr& hdr)
{
    // Only the first HEAD goes as the request head; with count_ 0 the run sends nothing.
    if (count_ == 0 || !head(hdr, 0))
        return false;
    sent_ = 1;
    return true;
}

bool KV_HttpActHeads::code_allowed(uint32_t code) const
{
    // A 404 is an answer here (the name is not in the folder), not a failure
    // of the run.
    return code == 401 || code == 404;
}

bool KV_HttpActHeads::process_out(KV_Stream& stream, KV_HTTP_SESS_IN& in, uint32_t size,
                                  uint8_t* buffer)
{
    (void)buffer;
    KV_HttpMan* m = http();
    if (m == nullptr)
        return false;
    // The size check is made before each append, so the last head may go past size. Example: with
    // count_ 3, get_hdr sends index 0 and this appends 1 and 2.
    while (sent_ < count_ && stream.length() < size) {
        KV_HttpHdr hdr;
        if (!head(hdr, sent_) || !add_login(hdr))
            return false;
        const KV_String text = hdr.as_str(m);
        if (text.empty() ||
            !stream.append(reinterpret_cast<const unsigned char*>(text.data()), text.length()))
            return false;
        ++sent_;
    }
    // SENT tells the session that every head is out.
    if (sent_ >= count_)
        in = KV_HTTP_SESS_IN_SENT;
    return true;
}

bool KV_HttpActHeads::preprocess_in(KV_HTTP_SESS_IN& in)
{
    KV_HttpMan* m = http();
    if (m == nullptr)
        return false;
    const uint32_t code = m->code();
    const uint32_t i = answered_;
    bool took = false;
    // Example: count_ 3 and answers 200, 404, 500: nodes_ becomes [node, null], answered_ is 2 and
    // refused_ is true.
    if (i < count_ && ((code >= 200 && code < 300) || code == 401)) {
        m->fdata().set_name(names_[from_ + i]);
        auto* node = new (std::nothrow) KV_FileTreeNode(m->case_sens(), m->fdata());
        if (node == nullptr)
            return false;
        nodes_.push_back(node);
        took = true;
    } else if (i < count_ && code == 404) {
        nodes_.push_back(nullptr);
        took = true;
    }
    if (took)
        ++answered_;
    else
        refused_ = i < count_ && code != 0;
    if (took && answered_ < count_ && !m->conn_close()) {
        // The next answer's head follows on the same connection.
        m->next_response();
        in = KV_HTTP_SESS_IN_NONE;
        return true;
    }
    // Answers still unread would otherwise be taken as the next request's.
    if (answered_ < sent_)
        m->set_conn_close(true);
    in = KV_HTTP_SESS_IN_COMPLETE;
    set_body_done(true);
    return true;
}

bool KV_HttpActHeads::init()
{
    // Nodes left from an earlier run of this action are freed before it starts again.
    for (KV_FileTreeNode* n : nodes_)
        delete n;
    nodes_.clear();
    sent_ = 0;
    answered_ = 0;
    refused_ = false;
    return KV_HttpActTrans::init();
}

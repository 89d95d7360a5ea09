// The request/response actions of the HTTP client.
//
// KV_HttpActTrans is the base of every method: run() builds and sends the
// request head, waits for the response on the caller's thread, and on the
// session's thread the body decoder (plain or chunked) hands the decoded
// bytes to store_in. A body counts only when it arrived whole: a body that
// ends before its Content-Length or before the last chunk fails the action,
// so that a transfer resumes instead of ending short.
//
// CONNECT, DELETE and HEAD are here; GET and PUT in kv_httpactfile.h.
//
// Threads: run and the waits on the caller's thread; the hooks on the
// session's thread (cleanup also on a thread that stops the manager),
// always under the manager's action lock. The decoder state belongs to the
// session's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "datasources/kv_httpver.h"
#include "foundation/kv_path.h"
#include "foundation/kv_storage.h"
#include "foundation/kv_string.h"
#include "http/kv_httpman.h"
#include "http/kv_httptypes.h"
#include "net/kv_httphdr.h"

class KV_FileTreeNode;

class KV_HttpActTrans : public KV_HttpAct
{
public:
    // Chunked decoder states.
    static constexpr uint32_t CHUNK_SIZE = 0;    // reading a chunk-size line
    static constexpr uint32_t CHUNK_DATA = 1;    // chunk data (and a plain body)
    static constexpr uint32_t CHUNK_END = 2;     // the line end after the data
    static constexpr uint32_t CHUNK_TRAILER = 3; // trailer lines up to the empty one
    // The error text of a response head that did not come whole within the
    // header time-out.
    static constexpr const char* head_timed_out_msg = "Response head timed out.";

    KV_HttpActTrans() = default;
    ~KV_HttpActTrans() override;

    // A chunk-size line: hexadecimal digits (either case) with blanks around
    // them, optionally followed by ";" and extensions; at most INT64_MAX.
    // False for anything else.
    static bool parse_chunk_size(const KV_String& line, int64_t& size);

    // ---- hooks (the manager calls them through its act_* hand-offs)
    // The method's bit of KV_HttpLoginData::auth_cmds; 0 here.
    virtual uint16_t auth_cmds() const;
    // Adds the method's lines; nothing here.
    virtual bool get_hdr(KV_HttpHdr& hdr);
    // Accepts a status code besides 1xx and 2xx; none here.
    virtual bool code_allowed(uint32_t code) const;
    // The action counts as executed only when the manager closed the
    // connection after the transfer.
    virtual bool close_self() const;
    // run waits for the end of the body; the manager registers the action.
    virtual bool end_wait() const;
    // The request is complete once its head is sent.
    virtual bool hdr_wait() const;
    // At the end of the response head: in := 2 when there is no body.
    virtual bool preprocess_in(KV_HTTP_SESS_IN& in);
    // The body decoder: reads bytes at the front of stream in place and
    // takes those it used off once, at the end of the call.
    virtual bool process_in(KV_Stream& stream, KV_HTTP_SESS_IN& in);
    // Appends request body bytes to stream; nothing here.
    virtual bool process_out(KV_Stream& stream, KV_HTTP_SESS_IN& in, uint32_t size,
                             uint8_t* buffer);
    // Receives n decoded body bytes at data (in the receive buffer, valid
    // for the call only); dropped here.
    virtual bool store_in(const unsigned char* data, uint32_t n, KV_HTTP_SESS_IN& in);
    // Resets the decoder.
    virtual bool init();
    // executed := executed AND the status line came AND the body (if one
    // was due) came whole.
    virtual bool cleanup();

    uint32_t chunk_state() const { return chunk_state_; }
    int64_t chunk_left() const { return chunk_left_; }
    int64_t body_len() const { return body_len_; }
    // The decoder saw the end of the body (Content-Length reached, the last
    // chunk and its trailer, or no body at all).
    bool body_done() const { return body_done_; }

protected:
    bool run() override;

    // The common head: request line, Host, Connection, User-Agent, Accept,
    // Pragma, Cache-Control as the version and options say.
    bool ins_method(KV_HttpHdr& hdr, const KV_String& method, const KV_String& uri);
    bool wait_trans_hdr_sent();
    bool wait_trans_hdr_resp();
    bool wait_trans_end();
    // Notes a wait's time-out; one in the wait for the head (`head`), or
    // while a head was coming, says so in the error text.
    void timed_out_in(bool to, bool head);

    // For a subclass that ends the body itself.
    void set_body_done(bool v) { body_done_ = v; }
    // The login lines the options call for.
    bool add_login(KV_HttpHdr& hdr);

private:
    // One step of the chunk framing over len bytes at data: up to and
    // including the next LF, or all of them when none comes. The bytes
    // taken; ok false on a framing error.
    uint32_t chunk_frame(const unsigned char* data, uint32_t len, KV_HTTP_SESS_IN& in, bool& ok);

    uint32_t chunk_state_ = CHUNK_SIZE;
    int64_t chunk_left_ = 0;
    int64_t body_len_ = 0;
    KV_String line_;
    bool body_done_ = false;
};

// CONNECT host:port; never registered for a body, no login.
class KV_HttpActConnect : public KV_HttpActTrans
{
public:
    explicit KV_HttpActConnect(const KV_String& target);
    ~KV_HttpActConnect() override;

    // Adds the request line "CONNECT <target> HTTP/<ver>" and, for version
    // 1.1 or later, a "Host" line with the target. False when a line cannot
    // be added.
    static bool get_hdr(KV_HttpHdr& hdr, const KV_String& dst, const KV_HttpVer& ver);

    bool get_hdr(KV_HttpHdr& hdr) override;
    bool end_wait() const override;

private:
    KV_String target_;
};

class KV_HttpActDel : public KV_HttpActTrans
{
public:
    explicit KV_HttpActDel(const KV_String& uri);
    ~KV_HttpActDel() override;

    uint16_t auth_cmds() const override;
    bool get_hdr(KV_HttpHdr& hdr) override;

private:
    KV_String uri_;
};

// What a HEAD (and a listing) asks about: the listed folder, the URI to
// query and the entry's name.
struct KV_HttpActListParams
{
    KV_PathDef path;
    KV_String uri;
    KV_String name;
};

// HEAD: a node made from the response head. 401 counts as found (a resource
// that wants a login exists).
class KV_HttpActHead : public KV_HttpActTrans
{
public:
    // params: held by the caller for the action's lifetime.
    explicit KV_HttpActHead(const KV_HttpActListParams& params);
    // Deletes a node not taken.
    ~KV_HttpActHead() override;

    // The node made from the response head, handed over; null when none.
    KV_FileTreeNode* get_node();

    uint16_t auth_cmds() const override;
    bool get_hdr(KV_HttpHdr& hdr) override;
    bool code_allowed(uint32_t code) const override;
    bool preprocess_in(KV_HTTP_SESS_IN& in) override;
    bool init() override;

private:
    const KV_HttpActListParams& params_;
    KV_FileTreeNode* node_ = nullptr;
};

// HEADs of several names of one folder, sent together on the connection
// (pipelined: the next request goes out before the answer to the last) and
// answered in order: a node for each name found (2xx; 401 counts as found,
// as for one HEAD), none for a 404. The run ends at the first other answer,
// at an answer that closes the connection and when the connection ends; the
// names answered until then count, and a run that ended with requests still
// unanswered closes the connection, whose late answers would otherwise be
// read as the next request's.
class KV_HttpActHeads : public KV_HttpActTrans
{
public:
    // uris and names: one each per name, held by the caller for the
    // action's lifetime; the run asks for [from, from + count).
    KV_HttpActHeads(const std::vector<KV_String>& uris, const std::vector<KV_String>& names,
                    uint32_t from, uint32_t count);
    // Deletes the nodes not taken.
    ~KV_HttpActHeads() override;

    // The names answered, in order from `from`. After the run.
    uint32_t answered() const { return answered_; }
    // The server answered the next name with a failure (neither found nor
    // 404): the reason is the manager's error message.
    bool refused() const { return refused_; }
    // The node of the i-th name asked for (i < answered()), handed over; null
    // for a name the server did not find.
    KV_FileTreeNode* take_node(uint32_t i);

    uint16_t auth_cmds() const override;
    bool get_hdr(KV_HttpHdr& hdr) override;
    bool code_allowed(uint32_t code) const override;
    // The heads after the first, as the request's body would go.
    bool process_out(KV_Stream& stream, KV_HTTP_SESS_IN& in, uint32_t size,
                     uint8_t* buffer) override;
    bool preprocess_in(KV_HTTP_SESS_IN& in) override;
    bool init() override;

private:
    // The head of the HEAD of name i (an index into uris_).
    bool head(KV_HttpHdr& hdr, uint32_t i);

    const std::vector<KV_String>& uris_;
    const std::vector<KV_String>& names_;
    const uint32_t from_;
    const uint32_t count_;
    // Requests made (from from_) and answers read; the session's thread
    // while the run lasts (under the manager's action lock).
    uint32_t sent_ = 0;
    uint32_t answered_ = 0;
    bool refused_ = false;
    std::vector<KV_FileTreeNode*> nodes_;
};

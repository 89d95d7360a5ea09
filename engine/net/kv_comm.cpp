/*
 * Carries a connection's network side: a list of at most one running session guarded by lock_sess,
 * a started-session count under lock_cnt, and the two events ev_ready and ev_started that
 * wait_open blocks on. A separate handshake lets the owner ask for the connection to be made
 * secure (req_secure), the session take the request (take_secure_req) and answer it
 * (set_secure_res), and the owner read the answer (secure_res). KV_Connector opens an outgoing
 * non-blocking TCP connection on the caller's thread and starts one session on it. KV_Listener
 * runs its own thread that accepts one connection from the expected peer. A cancelling stop
 * releases every waiter.
 */
#include "net/kv_comm.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/socket.h>
#include <system_error>

#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "foundation/kv_time.h"
#include "net/kv_proxy.h"
#include "net/kv_session.h"
#include "requests/kv_fileman.h"
#include "requests/kv_sessinfo.h"

namespace {

// The longest single wait of a connect or accept loop: the loops look at
// the stop state at least this often even if the waker is missing.
constexpr uint32_t WAIT_SLICE_MS = 300;

} // namespace

// ---------------------------------------------------------------------------
// KV_CommBase

KV_CommBase::KV_CommBase() : KV_Thread(false)
{
    sessions.set_grow(256);
}

KV_CommBase::~KV_CommBase()
{
    // close_sessions first stops everything with terminate level, then waits for and deletes each
    // session.
    close_sessions();
}

// An unknown value gives empty text; connect and run log nothing for an empty text.
KV_String KV_CommBase::info_str(KV_COMM_INFO info) const
{
    switch (info) {
    case KV_COMM_INFO_CONNECTING:
        return "Connecting";
    case KV_COMM_INFO_LISTENING:
        return "Listening";
    case KV_COMM_INFO_CLOSED:
        return "Connection closed";
    }
    return KV_String();
}

uint8_t KV_CommBase::ssl_check(KV_String&, KV_String&) const
{
    return 0;
}

bool KV_CommBase::alive()
{
    return true;
}

bool KV_CommBase::ssl_client() const
{
    return true;
}

bool KV_CommBase::run()
{
    return false;
}

void KV_CommBase::stop_done(KV_STOP_TYPE type, KV_STOP_TYPE threshold)
{
    // Only a stop at cancel level or above releases the waiters. ev_started is set under lock_cnt,
    // the lock add_session resets it under. A pending secure request is answered false, and waker
    // cuts short the socket waits of the connect and accept loops.
    KV_Thread::stop_done(type, threshold);
    if (!KV_Stoppable::stopped(type, KV_STOP_CANCEL))
        return;
    {
        std::lock_guard<KV_Lock> guard(lock_cnt);
        ev_started.set();
    }
    ev_ready.set();
    set_secure_res(false);
    waker.wake();
}

void KV_CommBase::log(KV_SESS_LOG kind, const KV_String& text, bool err) const
{
    if (informer_)
        informer_->send(new (std::nothrow)
                            KV_MsgSessLog(tavo_id_, KV_SessLogInfo(kind, text, err)));
}

void KV_CommBase::wait_open()
{
    // Ready comes first (a proxy's exchange, when there is one), then the session loop's start.
    // Each wait is skipped once stopped, and stop_done sets both events, so a stop during either
    // wait ends it.
    if (!stopped())
        ev_ready.wait(KV_WAIT_INFINITE);
    if (!stopped())
        ev_started.wait(KV_WAIT_INFINITE);
}

bool KV_CommBase::connected() const
{
    // Counts sessions whose loop has started and not yet ended (sess_state), not the entries in
    // the list.
    return sess_count() != 0;
}

bool KV_CommBase::sess_alive()
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    for (uint32_t i = 0; i < sessions.size(); ++i)
        if (sessions.at(i)->running())
            return true;
    return false;
}

uint32_t KV_CommBase::sess_count() const
{
    std::lock_guard<KV_Lock> guard(lock_cnt);
    return sess_count_;
}

bool KV_CommBase::conn_failed() const
{
    std::lock_guard<KV_Lock> guard(lock_failed);
    return failed;
}

void KV_CommBase::reset_conn_failed()
{
    std::lock_guard<KV_Lock> guard(lock_failed);
    failed = false;
}

void KV_CommBase::set_conn_failed()
{
    std::lock_guard<KV_Lock> guard(lock_failed);
    failed = true;
}

void KV_CommBase::set_ready()
{
    ev_ready.set();
}

bool KV_CommBase::send(const uint8_t* data, uint32_t len, bool wake)
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    bool ok = true;
    // The session's send comes before `&& ok`, so every session is still tried after one fails;
    // the result is false if any failed.
    for (uint32_t i = 0; i < sessions.size() && !stopped(); ++i)
        ok = sessions.at(i)->send(data, len, wake) && ok;
    return ok;
}

bool KV_CommBase::send_now(const uint8_t* data, uint32_t len)
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    bool ok = true;
    for (uint32_t i = 0; i < sessions.size() && !stopped(); ++i)
        ok = sessions.at(i)->send_now(data, len) && ok;
    return ok;
}

void KV_CommBase::wake_sessions()
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    for (uint32_t i = 0; i < sessions.size(); ++i)
        sessions.at(i)->wake();
}

bool KV_CommBase::send_str(const char* s, bool wake)
{
    // A null string sends nothing and counts as success; a length beyond 32 bits is refused
    // unsent.
    if (!s)
        return true;
    const size_t n = std::strlen(s);
    if (n > UINT32_MAX)
        return false;
    return send(reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(n), wake);
}

void KV_CommBase::req_secure()
{
    // stopped() takes the stop lock, which a stop holds while it calls
    // set_secure_res (lock_secure): never ask for it under lock_secure.
    const bool was_stopped = stopped();
    {
        std::lock_guard<KV_Lock> guard(lock_secure);
        if (secure_pending) {
            ev_secure.set();
            return;
        }
        // A stopped connection makes nothing secure, whatever an earlier
        // handshake achieved.
        if (was_stopped) {
            secure_result = false;
            ev_secure.set();
            return;
        }
        // A new request starts with result false and the event reset, so a waiting secure_res
        // blocks until set_secure_res answers.
        secure_result = false;
        secure_pending = true;
        secure_pending_flag.store(true);
        ev_secure.reset();
    }
    // A stop that came in between found no request to answer.
    if (stopped())
        set_secure_res(false);
}

bool KV_CommBase::secure_res(bool wait)
{
    // ev_secure is reset only by req_secure, so after an answer every later wait returns at once
    // with the same result until the next request.
    if (wait)
        ev_secure.wait(KV_WAIT_INFINITE);
    std::lock_guard<KV_Lock> guard(lock_secure);
    return secure_result;
}

bool KV_CommBase::take_secure_req()
{
    std::lock_guard<KV_Lock> guard(lock_secure);
    // The result is cleared here, but the request stays pending until set_secure_res answers it.
    secure_result = false;
    return secure_pending;
}

void KV_CommBase::set_secure_res(bool r)
{
    std::lock_guard<KV_Lock> guard(lock_secure);
    // Only a pending request takes an answer. The session's end and a stop
    // answer with false too, but a handshake that succeeded before them
    // stays a success: the owner may look only after a peer that hung up at
    // once has ended the session.
    if (secure_pending) {
        secure_result = r;
        secure_pending = false;
        secure_pending_flag.store(false);
    }
    ev_secure.set();
}

bool KV_CommBase::close_sessions()
{
    // The terminate stop comes first so the session loops end and wait_term can return. On a
    // failed removal the loop stops, leaves the remaining sessions in the list and returns false;
    // lock_sess stays held through every wait.
    stop(KV_STOP_TERMINATE);
    std::lock_guard<KV_Lock> guard(lock_sess);
    bool ok = true;
    while (ok && !sessions.empty()) {
        KV_Session* s = sessions.at(0);
        s->wait_term();
        ok = sessions.remove_at(0);
        if (ok)
            delete s;
    }
    return ok;
}

bool KV_CommBase::case_sens() const
{
    return file_man_ && file_man_->case_sens();
}

KV_Session* KV_CommBase::add_session(KV_Socket& sock, const KV_InetAddr& addr, KV_Proxy* proxy)
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    // A session that has ended but is not yet reaped does not block a new one; only a counted
    // running session does. lock_cnt is taken inside lock_sess, here and below.
    if (sess_count() != 0)
        return nullptr;
    KV_Session* s = create_session(sock, addr);
    if (!s)
        return nullptr;
    if (!sessions.add(s)) {
        delete s;
        return nullptr;
    }
    stop_reg(s);
    s->set_proxy(proxy);
    {
        // The new connection is not secure until its own handshake says so.
        std::lock_guard<KV_Lock> secure(lock_secure);
        secure_result = false;
    }
    std::lock_guard<KV_Lock> cnt(lock_cnt);
    // ev_started stays unset until the loop reports its start; with a proxy, ev_ready stays unset
    // until set_ready or the session's end.
    ev_started.reset();
    if (proxy)
        ev_ready.reset();
    else
        ev_ready.set();
    return s;
}

// Removes and deletes at most one ended session per call; finding none is success too.
bool KV_CommBase::reap_session()
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    for (uint32_t i = 0; i < sessions.size(); ++i) {
        KV_Session* s = sessions.at(i);
        if (s->running())
            continue;
        if (!sessions.remove_at(i))
            return false;
        delete s;
        return true;
    }
    return true;
}

void KV_CommBase::sess_state(bool start)
{
    {
        std::lock_guard<KV_Lock> guard(lock_cnt);
        // A start counts the session and releases the started wait. An end decrements without
        // going below zero and sets ready, so a wait_open held by a proxy's exchange returns; the
        // false answer to a pending secure request follows outside lock_cnt.
        if (start) {
            ++sess_count_;
            ev_started.set();
            return;
        }
        if (sess_count_ > 0)
            --sess_count_;
        ev_ready.set();
    }
    set_secure_res(false);
}

// ---------------------------------------------------------------------------
// KV_Connector

KV_Connector::~KV_Connector()
{
    close_sessions();
}

bool KV_Connector::connect(KV_InetAddr& local, const KV_InetAddr& dst, KV_Proxy* proxy_in)
{
    // The proxy is owned from here: the new session keeps it once add_session succeeds (release),
    // otherwise it is deleted on return.
    std::unique_ptr<KV_Proxy> proxy(proxy_in);
    reason_.clear();
    KV_Socket s;
    bool ok = s.create(AF_INET, SOCK_STREAM, 0) && s.set_nonblocking();
    if (!ok)
        reason_ = reason_of(s.last_err());
    if (ok && informer()) {
        const KV_String text = info_str(KV_COMM_INFO_CONNECTING);
        if (!text.empty())
            log(KV_SESS_LOG_NOTICE,
                KV_String::format_impl("%s ( %s )", text.data(), dst.as_str(KV_IADDR_LONG).data()),
                false);
    }
    set_local_addr(dst);
    // For example, a destination whose host text is non-empty but whose number is 0 fails with
    // "name not found"; an empty host gives "invalid address".
    if (ok && !dst.valid()) {
        // An address of 0 is what a name that did not resolve leaves.
        ok = false;
        reason_ =
            dst.as_num() == 0 && !dst.host().trim().empty() ? "name not found" : "invalid address";
    }
    if (ok && local.valid()) {
        ok = s.bind(local);
        if (!ok)
            reason_ = reason_of(s.last_err());
    }

    // A connection stopped already sends nothing at all.
    if (ok && stopped())
        ok = false;
    bool connected = false;
    if (ok) {
        // A refusal can come back at once (ECONNREFUSED on loopback); the
        // socket is then unconnected and would look writable to the wait.
        int err = 0;
        // Immediate success, a connect still in progress (waited for in slices), or an error known
        // at once.
        if (s.connect(dst)) {
            connected = true;
        } else if (s.last_err() == EINPROGRESS || s.last_err() == EINTR) {
            connected = wait_connected(s, err);
        } else {
            err = s.last_err();
        }
        // A stop leaves the reason empty, so the log shows only "Failed".
        if (!connected && err != 0 && !stopped())
            reason_ = reason_of(err);
    }
    // An unbound local address takes the one the system chose for the socket.
    if (connected && !local.valid())
        s.local_name(local);
    if (connected)
        log(KV_SESS_LOG_NOTICE, "Connected", false);
    else if (reason_.empty())
        log(KV_SESS_LOG_NOTICE, "Failed", true);
    else
        log(KV_SESS_LOG_NOTICE, KV_String::format_impl("%s ( %s )", "Failed", reason_.data()),
            true);

    bool started = false;
    if (connected && !stopped()) {
        // An ended earlier session is deleted before the new one is added.
        reap_session();
        KV_Session* sess = add_session(s, dst, proxy.get());
        if (sess) {
            proxy.release();
            started = sess->start();
            if (!started) {
                // The owner's wait_open must not wait for a loop that never
                // runs.
                std::lock_guard<KV_Lock> guard(lock_cnt);
                ev_started.set();
                ev_ready.set();
            }
        }
    }
    // Every path that starts no session marks the connection as failed.
    if (!started)
        set_conn_failed();
    return started;
}

bool KV_Connector::wait_connected(KV_Socket& s, int& err)
{
    err = 0;
    const uint32_t limit = sess_params().tmout_connect();
    KV_TimeInt elapsed;
    for (;;) {
        if (stopped())
            return false;
        // Each wait lasts at most 300 ms. For example, with a limit of 1000 and 850 elapsed, left
        // is 150 and the slice shrinks to 150; once elapsed reaches 1000 the connect fails with
        // ETIMEDOUT. A limit of 0 waits until connected, error or stop.
        uint32_t slice = WAIT_SLICE_MS;
        if (limit != 0) {
            const int64_t left = int64_t(limit) - elapsed.diff();
            if (left <= 0) {
                err = ETIMEDOUT;
                return false;
            }
            if (left < slice)
                slice = static_cast<uint32_t>(left);
        }
        bool rd = false, wr = true, err_set = true, woken = false;
        if (!s.wait(rd, wr, err_set, slice, &waker, woken)) {
            err = s.last_err();
            return false;
        }
        // Writability or an error condition ends the wait; the socket's pending error decides
        // between success and failure. A slice with neither repeats the loop.
        if (wr || err_set) {
            err = s.pending_error();
            return err == 0;
        }
    }
}

KV_String KV_Connector::conn_failure(const char* text) const
{
    // For example, "Failed" with reason "timed out" gives "Failed ( timed out )".
    if (reason_.empty())
        return KV_String(text);
    return KV_String::format_impl("%s ( %s )", text, reason_.data());
}

// Three common errors get fixed texts; any other gets the generic category's message with its
// first letter lowered.
KV_String KV_Connector::reason_of(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return "connection refused";
    case ETIMEDOUT:
        return "timed out";
    case EHOSTUNREACH:
    case ENETUNREACH:
        return "no route to host";
    default:
        break;
    }
    // The system's own text, read like the others: in lower case.
    std::string text = std::error_code(err, std::generic_category()).message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return KV_String(text.c_str());
}

// ---------------------------------------------------------------------------
// KV_Listener

KV_Listener::~KV_Listener()
{
    term();
}

bool KV_Listener::alive()
{
    // The listener is alive while its accept thread runs.
    return running();
}

bool KV_Listener::listen(const KV_InetAddr& addr)
{
    if (running()) {
        set_conn_failed();
        return false;
    }
    set_local_addr(addr);
    // ev_listening is reset so wait_listening blocks until run has tried to bind and listen. A
    // thread that cannot start sets it at once, so that wait cannot hang.
    ev_listening.reset();
    if (!start()) {
        ev_listening.set();
        set_conn_failed();
        return false;
    }
    return true;
}

void KV_Listener::wait_listening()
{
    ev_listening.wait(KV_WAIT_INFINITE);
}

void KV_Listener::term()
{
    // Order matters: the accept thread ends first, so no session is added while the sessions are
    // closed.
    stop(KV_STOP_TERMINATE);
    wait_term();
    close_sessions();
}

bool KV_Listener::live_session()
{
    std::lock_guard<KV_Lock> guard(lock_sess);
    for (uint32_t i = 0; i < sessions.size(); ++i) {
        if (sessions.at(i)->running())
            return true;
    }
    return false;
}

bool KV_Listener::run()
{
    // Even when creating or binding fails, ev_listening is still set and the attempt is logged;
    // the accept loop is then skipped.
    bool ok =
        sock.create(AF_INET, SOCK_STREAM, 0) && sock.set_nonblocking() && sock.bind(local_addr());
    if (ok && !local_addr().valid()) {
        // The bound address keeps the text it was asked for, for the log.
        KV_InetAddr bound = local_addr();
        if (sock.local_name(bound))
            set_local_addr(bound);
    }
    if (informer()) {
        const KV_String text = info_str(KV_COMM_INFO_LISTENING);
        if (!text.empty())
            log(KV_SESS_LOG_NOTICE,
                KV_String::format_impl("%s ( %s )", text.data(),
                                       local_addr().as_str(KV_IADDR_LONG).data()),
                false);
    }
    ok = ok && sock.listen();
    if (!ok)
        set_conn_failed();
    ev_listening.set();

    bool loop_ok = ok;
    while (loop_ok && !stopped()) {
        bool rd = true, wr = false, err = false, woken = false;
        if (!sock.wait(rd, wr, err, WAIT_SLICE_MS, &waker, woken)) {
            loop_ok = false;
            break;
        }
        // A slice with no incoming connection is used to delete an ended session when zombie
        // threads exist.
        if (!rd) {
            if (KV_Thread::zombies())
                loop_ok = reap_session();
            continue;
        }
        KV_Socket in;
        KV_InetAddr peer;
        sock.accept(in, peer);
        if (stopped() || !in.valid())
            continue;
        const KV_String from = peer.as_str(KV_IADDR_ADDR_PORT);
        // A data port is open to the whole network while it waits: take the
        // connection only from the peer the owner expects, and never let a
        // second connection end the listener while its session runs.
        if ((peer_.as_num() != 0 && !peer.same_host(peer_)) || live_session()) {
            log(KV_SESS_LOG_NOTICE,
                KV_String::format_impl("%s: %s", "Connection refused from", from.data()), true);
            continue;
        }
        KV_Session* sess = add_session(in, peer, nullptr);
        if (!sess || !sess->start()) {
            loop_ok = false;
            break;
        }
        log(KV_SESS_LOG_NOTICE,
            KV_String::format_impl("%s: %s", "Connection accepted from", from.data()), false);
    }
    if (ok && !loop_ok)
        set_conn_failed();
    log(KV_SESS_LOG_NOTICE, loop_ok ? "Closing listener" : "Listener error", !loop_ok);
    // A failed close makes the run fail even after a clean loop.
    return sock.close() && loop_ok;
}

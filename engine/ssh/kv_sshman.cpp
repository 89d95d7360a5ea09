/*
 * Connects to an SSH server, either directly or through an HTTP CONNECT, SOCKS4 or SOCKS5 proxy,
 * and runs actions over the connection. exec connects through check_conn and open, runs the
 * init_act action once per connection, and then runs the caller's action. open waits for the
 * session and then for chans_open, woken by ev_chans, which stop_done also sets. Errors gather in
 * err_msg_ under lock_err, where the first message of each exec wins, and exec reports it through
 * the error handler.
 */
#include "ssh/kv_sshman.h"

#include <chrono>
#include <mutex>
#include <new>

#include "foundation/kv_errhandler.h"

#include "net/kv_proxy.h"
#include "ssh/kv_sshact.h"
#include "ssh/kv_sshsess.h"

KV_SshMan::KV_SshMan() = default;

KV_SshMan::~KV_SshMan()
{
    // Stopping first ends the work in progress, so closing the sessions does not race with it.
    stop(KV_STOP_TERMINATE);
    close_sessions();
}

void KV_SshMan::set_addrs(const KV_String& src, const KV_String& dst, const KV_ProxyOptsSsh& proxy)
{
    // The addresses are only stored; check_conn uses them at the next connect.
    src_text = src;
    dst_text = dst;
    proxy_ = proxy;
}

bool KV_SshMan::exec(KV_ErrHandler& eh, KV_SshAct& act, KV_Stoppable* const stop)
{
    stop_reset();
    // Registering lets a stop of the outside object reach this manager; the registration is undone
    // before returning.
    if (stop)
        stop->stop_reg(this);
    eh_ = &eh;
    conn_failed_ = false;
    bool ok = true;
    bool ran = false;
    if (!stopped()) {
        {
            std::lock_guard<KV_Lock> g(lock_err);
            // Emptying the message lets set_err_msg keep the first error of this run and not one
            // left from an earlier run.
            err_msg_.clear();
        }
        check_conn();
        if (!connected()) {
            conn_failed_ = true;
        } else {
            if (!initialized) {
                std::unique_ptr<KV_SshAct> first(init_act());
                if (!first) {
                    // A null init action means that the connection needs none.
                    initialized = true;
                } else {
                    ok = exec_impl(first.get());
                    initialized = ok;
                    // The init result goes into act's executed flag, which the next test reads, so
                    // a failed or stopped init keeps act from running.
                    act.set_executed(ok && first->executed() && connected() && !stopped());
                }
            }
            if (ok && act.executed()) {
                ok = exec_impl(&act);
                ran = true;
            }
        }
    }
    act.set_executed(ok && ran);
    const KV_String msg = err_msg();
    // No error is reported when the outside object was stopped or act ran; the message goes to the
    // handler with code 1 and prot_err().
    if (!(stop && stop->stopped()) && !act.executed() && !msg.empty())
        eh.set_err(1, prot_err(), msg.data());
    eh_ = nullptr;
    if (stop)
        stop->stop_unreg(this);
    return ok;
}

bool KV_SshMan::exec_impl(KV_SshAct* const act)
{
    conn_failed_ = false;
    return act ? act->exec(this) : false;
}

bool KV_SshMan::check_conn()
{
    // An open connection or a stop counts as success, and no connection is attempted.
    if (connected() || stopped())
        return true;
    // A new connection needs its init action again.
    initialized = false;
    KV_InetAddr local(src_text, KV_Port(0));
    KV_InetAddr remote(dst_text, KV_Port(0));
    KV_Proxy* proxy = nullptr;
    const KV_PROXY_SSH kind = proxy_.type();
    // Every proxy type other than none replaces the destination with the proxy's address.
    if (kind != KV_PROXY_SSH_NONE)
        remote = KV_InetAddr(proxy_.addr(), KV_Port(proxy_.port()));
    if (kind == KV_PROXY_SSH_CONNECT || kind == KV_PROXY_SSH_SOCKS4 ||
        kind == KV_PROXY_SSH_SOCKS5) {
        KV_String target = dst_text;
        // A destination without a port goes to the proxy with 22: "host" becomes "host:22", while
        // "host:2222" is kept.
        if (KV_InetAddr(dst_text, KV_Port(0)).port() == 0)
            target += ":22";
        if (kind == KV_PROXY_SSH_CONNECT)
            proxy = new (std::nothrow) KV_ProxyHttp(this, target, proxy_.ldata());
        else if (kind == KV_PROXY_SSH_SOCKS4)
            proxy = new (std::nothrow) KV_ProxySocks4(this, target, proxy_.ldata(), false);
        else
            proxy = new (std::nothrow) KV_ProxySocks5(this, target, proxy_.ldata(), false);
    }
    const bool ok = open(local, remote, proxy);
    // A failed or dropped attempt is closed, so the next exec connects afresh.
    if (!ok || !connected())
        close();
    return ok;
}

void KV_SshMan::close()
{
    close_sessions();
}

KV_String KV_SshMan::err_msg() const
{
    std::lock_guard<KV_Lock> g(lock_err);
    return err_msg_;
}

void KV_SshMan::set_err_msg(const KV_String& text)
{
    std::lock_guard<KV_Lock> g(lock_err);
    // Only the first message is kept; later ones are dropped until exec empties it.
    if (err_msg_.empty())
        err_msg_ = text;
}

KV_Session* KV_SshMan::create_session(KV_Socket& sock, const KV_InetAddr& addr)
{
    return new (std::nothrow) KV_SshSess(sock, addr, this);
}

uint32_t KV_SshMan::tmout_open() const
{
    // Also bounds wait_chans.
    return opts().tmout_connect();
}

bool KV_SshMan::open(const KV_InetAddr& src, const KV_InetAddr& dst, KV_Proxy* const proxy)
{
    KV_InetAddr local(src);
    KV_InetAddr remote(dst);
    // A port of 0 means none was given, so default_port is used.
    if (remote.port() == 0)
        remote.set_port(KV_Port(default_port));
    // The flags and the event are reset so that values from an earlier connection cannot end this
    // connection's waits.
    chans_open_.store(false);
    asking_.store(false);
    sess_started_.store(false);
    ev_chans.reset();
    if (!connect(local, remote, proxy)) {
        set_err_msg(conn_failure("Connection attempt failed."));
        // A failed connect is reported through the message; the result stays true, and callers
        // judge success by connected().
        return true;
    }
    wait_open();
    // A proxy that refuses the target ends the session before the SSH
    // session ever ran.
    if (!connected() && !sess_started_.load() && !stopped())
        set_err_msg("Connection attempt failed.");
    // The timeout message is set only when the connection is still up and no stop came, since
    // those cases end the wait for other reasons.
    if (connected() && !wait_chans()) {
        if (!stopped() && connected())
            set_err_msg("Timed out waiting for the server.");
        close();
    }
    return true;
}

void KV_SshMan::stop_done(KV_STOP_TYPE type, KV_STOP_TYPE threshold)
{
    KV_Connector::stop_done(type, threshold);
    // Setting the event wakes wait_chans, so it sees stopped() at once.
    ev_chans.set();
}

void KV_SshMan::chans_open(bool open)
{
    // The flag is stored before the event is set, so a woken waiter reads it as true.
    chans_open_.store(open);
    ev_chans.set();
}

bool KV_SshMan::wait_chans()
{
    using clock = std::chrono::steady_clock;
    // A limit of 0 sets no deadline: the wait ends only when channels open, a stop comes or the
    // connection drops.
    const uint32_t limit = tmout_open();
    auto deadline = clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        if (chans_open_.load())
            return true;
        if (stopped() || !connected())
            return false;
        // The user's time to answer the host-key question is not the
        // server's silence.
        if (asking_.load())
            deadline = clock::now() + std::chrono::milliseconds(limit);
        if (limit != 0 && clock::now() >= deadline)
            return false;
        // The short wait bounds each pass, so changes to asking_ or to the connection that set no
        // event are still seen.
        ev_chans.wait(20);
    }
}

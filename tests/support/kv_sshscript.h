// A scripted SSH-2 server of the tests' own, made from the transport's
// building blocks (packet, direction parameters, host key, mpint): it
// accepts one connection on 127.0.0.1 and plays the server's side of the
// version exchange, one diffie-hellman-group1-sha1 exchange (or
// curve25519-sha256, with strict key exchange when the script says so)
// with an RSA host key, the password login and one channel (whose data it
// echoes, or hands to the test's own subsystem), with the deviations the
// test asks for (odd version lines, a bad signature, a chosen f or Q_S, a
// malformed packet for the reply, an RSA host key of another size, silence,
// an unexpected message, an IGNORE slipped into the exchange, a banner,
// requests that want replies, a re-exchange with the same or another host
// key).
//
// It offers only aes128-cbc (unless the script says otherwise), hmac-sha1
// and "none" compression. Runs on a
// thread of its own; the test reads what it saw after join(). It serves one
// connection, or one after another when the script says so.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "ssh/kv_sshdirparams.h"
#include "ssh/kv_sshkey.h"
#include "ssh/kv_sshmsg.h"
#include "ssh/kv_sshpacket.h"
#include "support/kv_nettest.h"
#include "support/kv_sshtest.h"

namespace kvtest {

// A 1024-bit RSA host key made once per process (quick enough, and the
// client only checks the signature).
inline EVP_PKEY* script_host_key()
{
    static EVP_PKEY* key = EVP_RSA_gen(1024);
    return key;
}

// RSA host keys of other sizes (512 and 768 bits: keys a client must
// refuse; 2048: one it asks about without a warning), and a second 1024-bit
// key that stands for another server. Each is made once per process.
inline EVP_PKEY* script_rsa_key(int bits)
{
    // Plain pointers that outlive the exit's destructors: the keys stay
    // reachable for the leak checker.
    switch (bits) {
    case 512: {
        static EVP_PKEY* const k = EVP_RSA_gen(512);
        return k;
    }
    case 768: {
        static EVP_PKEY* const k = EVP_RSA_gen(768);
        return k;
    }
    case 2048: {
        static EVP_PKEY* const k = EVP_RSA_gen(2048);
        return k;
    }
    default:
        return script_host_key();
    }
}
inline EVP_PKEY* script_other_host_key()
{
    static EVP_PKEY* key = EVP_RSA_gen(1024);
    return key;
}

// The SSH-2 form of an RSA key.
inline bool rsa_ssh_key(EVP_PKEY* pk, KV_SshKey& key)
{
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    const bool ok = pk && EVP_PKEY_get_bn_param(pk, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                    EVP_PKEY_get_bn_param(pk, OSSL_PKEY_PARAM_RSA_E, &e) == 1 &&
                    key.init_key(KV_SSH_KEY_RSA) && BN_copy(key.num(0), e) &&
                    BN_copy(key.num(1), n);
    BN_free(n);
    BN_free(e);
    return ok;
}

inline std::string be32(uint32_t v)
{
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8)
        s += static_cast<char>(v >> sh);
    return s;
}

inline std::string sstr(const std::string& s)
{
    return be32(static_cast<uint32_t>(s.size())) + s;
}

inline std::string mpint(const BIGNUM* bn)
{
    KV_Stream st;
    ssh_write_mpint(st, bn);
    return bytes(st);
}

class ScriptServer
{
public:
    struct Script
    {
        // Sent first, raw; the default is a plain identification line.
        std::string version = "SSH-2.0-Script_1.0\r\n";
        // The server's offer of key-exchange methods, ciphers, MACs and
        // compression (the same for both directions).
        std::string kex_algs = "diffie-hellman-group1-sha1";
        std::string ciphers = "aes128-cbc";
        std::string macs = "hmac-sha1";
        std::string comp = "none";
        // Stop after the version phase (keep the connection until the
        // client closes it).
        bool version_only = false;
        // Stay silent after sending KEXINIT.
        bool silent_after_kexinit = false;
        // Instead of KEXDH_REPLY send a message of this number (0: none).
        uint8_t instead_of_reply = 0;
        // Flip a byte of the signature.
        bool bad_signature = false;
        // Run curve25519-sha256 instead of group 1 (the offer then names it
        // first), and offer strict key exchange.
        bool curve25519 = false;
        bool strict = false;
        // An IGNORE between KEXDH_REPLY and NEWKEYS; a message of this
        // number before KEXINIT (0: none).
        bool ignore_before_newkeys = false;
        uint8_t before_kexinit = 0;
        // f chosen by the test: "0", "1", "p-1", "p" (empty: a proper one).
        std::string f;
        // Instead of the exchange's own reply: a reply whose server public
        // value is these bytes (Q_S of the elliptic-curve methods, whatever
        // kex_algs names), with a signature that is never reached.
        bool bad_q_s = false;
        std::string q_s;
        // Instead of the reply: these bytes as they are (a malformed
        // packet, before any keys are in force).
        std::string raw_reply;
        // The host key's size in bits (0: the shared 1024-bit key).
        int host_key_bits = 0;
        // Once the first channel data is echoed, the server starts a key
        // re-exchange and shows its host key again (1), or another host key
        // (2); 0: none.
        int rekey = 0;
        // A USERAUTH_BANNER before USERAUTH_SUCCESS.
        bool banner = false;
        // After the channel is open: a GLOBAL_REQUEST and a CHANNEL_REQUEST,
        // both wanting a reply.
        bool probe_requests = false;
        // Answer the channel's opening with CHANNEL_OPEN_FAILURE and this
        // reason (0: confirm it).
        uint32_t open_failure = 0;
        // After the confirmation: data for a channel number the client never
        // opened.
        bool data_to_unknown = false;
        // After the channel is open: stay silent (no confirmation) instead.
        bool silent_before_confirm = false;
        // Close the connection once the client's message of this number
        // came (0: never), or at once, before the identification line.
        uint8_t close_after = 0;
        bool close_first = false;
        // Once a connection ends, serve the next one the same way (what the
        // server saw is then that of all of them).
        bool again = false;
        // Instead of the echo: the bytes to send back for each piece of
        // channel data (a subsystem played by the test, such as SFTP); sent
        // in as many CHANNEL_DATA messages as the client's packet size asks.
        std::function<std::string(const std::string& data)> on_data;
    };

    explicit ScriptServer(Script s) : script_(std::move(s))
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptServer() { join(); }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    uint16_t port() const { return listen_.port(); }
    std::string addr() const { return "127.0.0.1:" + std::to_string(port()); }
    // Ends the script (the connection is closed) and waits for the thread.
    void join()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    // What the server saw, readable after join().
    std::string client_version;
    std::string client_kexinit;      // its payload, message number included
    std::vector<uint8_t> types_seen; // message numbers received, in order
    std::string password;
    // Set as the replies come, so that a test can wait for them before it
    // closes (after join the server reads no more).
    std::atomic<bool> got_request_failure{false};
    std::atomic<bool> got_channel_failure{false};
    std::string channel_data;
    std::string h; // the exchange hash
    // Key exchanges the server carried through to its NEWKEYS and the
    // client's.
    int kexes_done = 0;

private:
    // ---- transport
    bool fill(int ms = 200)
    {
        if (!c_->fd.ok())
            return false;
        pollfd p{c_->fd.get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true; // nothing yet
        char buf[65536];
        const ssize_t r = ::recv(c_->fd.get(), buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        return c_->in.append(reinterpret_cast<unsigned char*>(buf), static_cast<uint32_t>(r));
    }
    // The next packet's payload; false when the client went or the test
    // ended.
    bool next(std::string& payload)
    {
        for (;;) {
            if (stop_.load())
                return false;
            bool complete = false;
            KV_String err;
            if (!c_->pkt.read_head(c_->in, c_->rx, complete, err))
                return false;
            if (complete) {
                if (!c_->pkt.read_body(c_->in, c_->rx, err))
                    return false;
                payload = bytes(c_->pkt.payload());
                if (!payload.empty())
                    types_seen.push_back(static_cast<uint8_t>(payload[0]));
                if (script_.close_after != 0 && !payload.empty() &&
                    static_cast<uint8_t>(payload[0]) == script_.close_after) {
                    c_->fd.reset();
                    return false;
                }
                return true;
            }
            if (!fill())
                return false;
        }
    }
    bool send(const std::string& payload)
    {
        KV_SshPacket p;
        KV_Stream out;
        KV_String err;
        return put(p.payload(), payload) && p.prepare(c_->tx) && p.write(out, c_->tx, err) &&
               c_->fd.write_all(bytes(out));
    }
    // Waits until the test ends.
    void idle()
    {
        while (!stop_.load() && fill(50)) {
        }
    }

    void serve()
    {
        c_->fd = listen_.accept(kMustComeMs);
        while (c_->fd.ok()) {
            serve_one();
            if (!script_.again)
                return;
            c_ = std::make_unique<Link>();
            while (!stop_.load() && !c_->fd.ok())
                c_->fd = listen_.accept(50);
        }
    }

    void serve_one()
    {
        if (script_.close_first) {
            c_->fd.reset();
            return;
        }
        if (!c_->fd.write_all(script_.version))
            return;
        if (script_.version_only) {
            idle();
            return;
        }
        // The client's line.
        uint32_t pos = 0;
        while (!c_->in.find('\n', pos)) {
            if (stop_.load() || !fill())
                return;
        }
        client_version = bytes(c_->in).substr(0, pos);
        c_->in.remove(pos + 1);
        if (!client_version.empty() && client_version.back() == '\r')
            client_version.pop_back();
        run_kex();
        idle();
    }

    // V_S: the identification line of the script, without its line end.
    std::string server_version() const
    {
        const std::string& v = script_.version;
        size_t at = v.rfind("SSH-", v.size());
        while (at != std::string::npos && at != 0 && v[at - 1] != '\n')
            at = at == 0 ? std::string::npos : v.rfind("SSH-", at - 1);
        if (at == std::string::npos)
            return std::string();
        return v.substr(at, v.find_first_of("\r\n", at) - at);
    }

    std::string kexinit() const
    {
        std::string p(1, '\x14');
        p += std::string(16, '\x5a');
        std::string kex = script_.curve25519 ? "curve25519-sha256" : script_.kex_algs;
        if (script_.strict)
            kex += ",kex-strict-s-v00@openssh.com";
        p += sstr(kex) + sstr(script_.curve25519 ? "rsa-sha2-256" : "ssh-rsa") +
             sstr(script_.ciphers) + sstr(script_.ciphers) + sstr(script_.macs) +
             sstr(script_.macs) + sstr(script_.comp) + sstr(script_.comp) + sstr("") + sstr("");
        p += std::string(1, '\0') + be32(0);
        return p;
    }

    void run_kex()
    {
        const std::string i_s = kexinit();
        if (script_.before_kexinit == 2 && !send(std::string(1, '\x02') + sstr("early")))
            return;
        if (script_.before_kexinit != 0 && script_.before_kexinit != 2 &&
            !send(std::string(1, static_cast<char>(script_.before_kexinit))))
            return;
        if (!send(i_s))
            return;
        std::string i_c, init;
        if (!next(i_c) || i_c.empty() || i_c[0] != 20)
            return;
        client_kexinit = i_c;
        if (script_.silent_after_kexinit)
            return;
        if (!next(init) || init.empty() || init[0] != 30)
            return;
        if (script_.instead_of_reply) {
            send(std::string(1, static_cast<char>(script_.instead_of_reply)) + sstr("x"));
            return;
        }
        c_->host =
            script_.host_key_bits ? script_rsa_key(script_.host_key_bits) : script_host_key();
        if (!script_.raw_reply.empty()) {
            c_->fd.write_all(script_.raw_reply);
            return;
        }
        if (script_.bad_q_s) {
            KV_SshKey key;
            KV_Stream blob;
            if (rsa_ssh_key(c_->host, key) && key.write(blob))
                send(std::string(1, '\x1f') + sstr(bytes(blob)) + sstr(script_.q_s) +
                     sstr(sstr("ssh-rsa") + sstr(std::string(128, '\x01'))));
            return;
        }
        if (reply(i_c, i_s, init))
            run_login();
    }

    // The reply to the client's KEXDH_INIT or KEX_ECDH_INIT `init`, the
    // server's NEWKEYS, and the new keys in force once the client's NEWKEYS
    // came; the host key is c_->host.
    bool reply(const std::string& i_c, const std::string& i_s, const std::string& init)
    {
        if (script_.curve25519)
            return run_curve25519(i_c, i_s, init);
        // e from the client.
        KV_Stream st;
        put(st, init.substr(1));
        BIGNUM* e = BN_new();
        BIGNUM* p = BN_new();
        BIGNUM* g = BN_new();
        BIGNUM* y = BN_new();
        BIGNUM* f = BN_new();
        BIGNUM* k = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        BN_hex2bn(&p, "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B13"
                      "9B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B5"
                      "76625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE6"
                      "49286651ECE65381FFFFFFFFFFFFFFFF");
        BN_set_word(g, 2);
        const bool nums = ssh_read_mpint(st, e) && BN_rand(y, 256, 0, 0) &&
                          BN_mod_exp(f, g, y, p, ctx) && BN_mod_exp(k, e, y, p, ctx);
        if (script_.f == "0")
            BN_zero(f);
        else if (script_.f == "1")
            BN_one(f);
        else if (script_.f == "p-1")
            BN_sub(f, p, BN_value_one());
        else if (script_.f == "p")
            BN_copy(f, p);
        KV_SshKey key;
        KV_Stream blob;
        std::string sig;
        bool ok = nums && rsa_ssh_key(c_->host, key) && key.write(blob);
        if (ok) {
            const std::string k_s = bytes(blob);
            std::string hin = sstr(client_version) + sstr(server_version()) + sstr(i_c) +
                              sstr(i_s) + sstr(k_s) + mpint(e) + mpint(f) + mpint(k);
            unsigned char hd[20];
            unsigned int hn = 0;
            EVP_Digest(hin.data(), hin.size(), hd, &hn, EVP_sha1(), nullptr);
            h.assign(reinterpret_cast<char*>(hd), 20);
            if (c_->session_id.empty())
                c_->session_id = h;
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            size_t sl = 0;
            unsigned char sb[512];
            ok = EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, c_->host) == 1 &&
                 EVP_DigestSign(md, nullptr, &sl, hd, 20) == 1 && sl <= sizeof sb &&
                 EVP_DigestSign(md, sb, &sl, hd, 20) == 1;
            EVP_MD_CTX_free(md);
            std::string raw(reinterpret_cast<char*>(sb), sl);
            if (script_.bad_signature && !raw.empty())
                raw[raw.size() / 2] ^= 1;
            sig = sstr("ssh-rsa") + sstr(raw);
            ok = ok && send(std::string(1, '\x1f') + sstr(k_s) + mpint(f) + sstr(sig)) &&
                 send(std::string(1, '\x15'));
            // Keys, as the server derives them: A, C, E protect what it
            // receives, B, D, F what it sends.
            ok = ok && derive(k) && install();
        }
        BN_free(e);
        BN_free(p);
        BN_free(g);
        BN_clear_free(y);
        BN_free(f);
        BN_clear_free(k);
        BN_CTX_free(ctx);
        return ok;
    }

    // The server's re-exchange: its KEXINIT, the client's, the reply with
    // c_->host; channel data that was on its way is echoed after it.
    bool rekey()
    {
        const std::string i_s = kexinit();
        std::string i_c, init;
        std::vector<std::string> later;
        if (!send(i_s))
            return false;
        for (;;) {
            if (!next(i_c) || i_c.empty())
                return false;
            if (i_c[0] == 20)
                break;
            if (i_c[0] == 94)
                later.push_back(i_c.substr(1));
        }
        if (!next(init) || init.empty() || init[0] != 30 || !reply(i_c, i_s, init))
            return false;
        for (const std::string& m : later) {
            KV_Stream st;
            put(st, m);
            echo(st);
        }
        return true;
    }

    // The host key's signature of H in SSH form: ssh-rsa (SHA-1), or
    // rsa-sha2-256 for the SHA-256 exchange.
    std::string sign_h(bool sha256)
    {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t sl = 0;
        unsigned char sb[512];
        const EVP_MD* d = sha256 ? EVP_sha256() : EVP_sha1();
        const bool ok =
            EVP_DigestSignInit(md, nullptr, d, nullptr, c_->host) == 1 &&
            EVP_DigestSign(md, nullptr, &sl, reinterpret_cast<const unsigned char*>(h.data()),
                           h.size()) == 1 &&
            sl <= sizeof sb &&
            EVP_DigestSign(md, sb, &sl, reinterpret_cast<const unsigned char*>(h.data()),
                           h.size()) == 1;
        EVP_MD_CTX_free(md);
        std::string raw = ok ? std::string(reinterpret_cast<char*>(sb), sl) : std::string();
        if (script_.bad_signature && !raw.empty())
            raw[raw.size() / 2] ^= 1;
        return sstr(sha256 ? "rsa-sha2-256" : "ssh-rsa") + sstr(raw);
    }

    // curve25519-sha256 (RFC 8731) with an X25519 key of OpenSSL's; the
    // client offers rsa-sha2-256 before ssh-rsa, so the host key signs
    // with SHA-256.
    bool run_curve25519(const std::string& i_c, const std::string& i_s, const std::string& init)
    {
        KV_Stream st;
        put(st, init.substr(1));
        KV_SshString q_c;
        if (!q_c.read(st) || q_c.length() != 32)
            return false;
        EVP_PKEY* mine = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
        EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, q_c, 32);
        unsigned char q_s[32], secret[32];
        size_t qn = sizeof q_s, sn = sizeof secret;
        EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
        bool ok = peer && ctx && EVP_PKEY_get_raw_public_key(mine, q_s, &qn) == 1 &&
                  EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &sn) == 1;
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(mine);
        BIGNUM* k = ok ? BN_bin2bn(secret, 32, nullptr) : nullptr;
        KV_SshKey key;
        KV_Stream blob;
        ok = ok && k && rsa_ssh_key(c_->host, key) && key.write(blob);
        if (ok) {
            const std::string k_s = bytes(blob);
            const std::string qs(reinterpret_cast<char*>(q_s), 32);
            const std::string hin = sstr(client_version) + sstr(server_version()) + sstr(i_c) +
                                    sstr(i_s) + sstr(k_s) + sstr(bytes(q_c)) + sstr(qs) + mpint(k);
            unsigned char hd[32];
            unsigned int hn = 0;
            EVP_Digest(hin.data(), hin.size(), hd, &hn, EVP_sha256(), nullptr);
            h.assign(reinterpret_cast<char*>(hd), 32);
            if (c_->session_id.empty())
                c_->session_id = h;
            c_->md = EVP_sha256();
            ok = send(std::string(1, '\x1f') + sstr(k_s) + sstr(qs) + sstr(sign_h(true)));
            if (ok && script_.ignore_before_newkeys)
                ok = send(std::string(1, '\x02') + sstr("slipped in"));
            ok = ok && send(std::string(1, '\x15'));
            if (ok && script_.strict)
                c_->tx.reset_seq();
            ok = ok && derive(k) && install();
        }
        BN_clear_free(k);
        return ok;
    }

    std::string key_of(const std::string& kmp, char letter, size_t len)
    {
        std::string out;
        std::string in = kmp + h + letter + c_->session_id;
        const size_t dl = static_cast<size_t>(EVP_MD_get_size(c_->md));
        while (out.size() < len) {
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            EVP_Digest(in.data(), in.size(), d, &n, c_->md, nullptr);
            out.append(reinterpret_cast<char*>(d), dl);
            in = kmp + h + out;
        }
        return out;
    }
    bool derive(const BIGNUM* k)
    {
        const std::string kmp = mpint(k);
        for (int i = 0; i < 6; ++i)
            c_->keys[i] = key_of(kmp, static_cast<char>('A' + i), 20);
        return true;
    }
    bool install_dir(KV_SshDirParams& d, const std::string& iv, const std::string& key,
                     const std::string& mk, bool encrypt)
    {
        auto c = KV_SshCipher::create("aes128-cbc");
        auto m = KV_SshMac::create("hmac-sha1");
        if (!c || !m || !put(c->iv(), iv) || !put(c->key(), key) || !c->init(encrypt) ||
            !put(m->key(), mk))
            return false;
        d.set_cipher(std::move(c));
        d.set_mac(std::move(m));
        return true;
    }
    bool install()
    {
        // The client's NEWKEYS, then its packets are protected.
        std::string nk;
        if (!next(nk) || nk.empty() || nk[0] != 21)
            return false;
        if (script_.strict)
            c_->rx.reset_seq();
        if (!install_dir(c_->rx, c_->keys[0], c_->keys[2], c_->keys[4], false) ||
            !install_dir(c_->tx, c_->keys[1], c_->keys[3], c_->keys[5], true))
            return false;
        ++kexes_done;
        return true;
    }

    // CHANNEL_DATA's fields after the message number in st, echoed.
    void echo(KV_Stream& st)
    {
        uint32_t ch = 0;
        KV_SshString data;
        if (ssh_read_u32(st, ch) && data.read(st)) {
            channel_data += bytes(data);
            const std::string back = script_.on_data ? script_.on_data(bytes(data)) : bytes(data);
            // Some room in each packet for its own header.
            const size_t step = c_->max_packet > 1024 ? c_->max_packet - 512 : 512;
            for (size_t at = 0; at < back.size(); at += step)
                send(std::string(1, '\x5e') + be32(c_->remote_chan) + sstr(back.substr(at, step)));
        }
    }

    void run_login()
    {
        std::string m;
        while (next(m)) {
            if (m.empty())
                return;
            KV_Stream st;
            put(st, m.substr(1));
            switch (static_cast<uint8_t>(m[0])) {
            case 5: // SERVICE_REQUEST
                send(std::string(1, '\x06') + sstr("ssh-userauth"));
                break;
            case 50: { // USERAUTH_REQUEST: user, service, method, FALSE, password
                KV_SshString user, service, method, pass;
                uint8_t b = 0;
                if (user.read(st) && service.read(st) && method.read(st) && st.read(&b, 1) == 1 &&
                    pass.read(st))
                    password = bytes(pass);
                if (script_.banner)
                    send(std::string(1, '\x35') + sstr("Welcome, tests.\r\n") + sstr(""));
                send(std::string(1, '\x34'));
                break;
            }
            case 90: { // CHANNEL_OPEN: type, sender, window, max packet
                if (script_.silent_before_confirm)
                    break;
                KV_SshString type;
                uint32_t sender = 0, wnd = 0, maxp = 0;
                if (!type.read(st) || !ssh_read_u32(st, sender) || !ssh_read_u32(st, wnd) ||
                    !ssh_read_u32(st, maxp))
                    return;
                c_->remote_chan = sender;
                c_->max_packet = maxp;
                if (script_.open_failure) {
                    send(std::string(1, '\x5c') + be32(sender) + be32(script_.open_failure) +
                         sstr("refused") + sstr(""));
                    break;
                }
                send(std::string(1, '\x5b') + be32(sender) + be32(77) + be32(0x100000) +
                     be32(0x8000));
                break;
            }
            case 98: { // CHANNEL_REQUEST (the subsystem)
                if (script_.data_to_unknown)
                    send(std::string(1, '\x5e') + be32(c_->remote_chan + 8) + sstr("stray"));
                if (script_.probe_requests) {
                    send(std::string(1, '\x50') + sstr("keepalive@openssh.com") +
                         std::string(1, '\1'));
                    send(std::string(1, '\x62') + be32(c_->remote_chan) +
                         sstr("keepalive@openssh.com") + std::string(1, '\1'));
                }
                break;
            }
            case 82:
                got_request_failure.store(true);
                break;
            case 100:
                got_channel_failure.store(true);
                break;
            case 94: { // CHANNEL_DATA: echoed
                echo(st);
                if (script_.rekey != 0 && kexes_done == 1) {
                    if (script_.rekey == 2)
                        c_->host = script_other_host_key();
                    if (!rekey())
                        return;
                }
                break;
            }
            default:
                break;
            }
        }
    }

    // What one connection holds; made anew for each.
    struct Link
    {
        Fd fd;
        KV_Stream in;
        KV_SshPacket pkt;
        KV_SshDirParams rx, tx;
        std::string keys[6];
        // The host key of the running exchange; the first exchange's hash.
        EVP_PKEY* host = nullptr;
        std::string session_id;
        const EVP_MD* md = EVP_sha1();
        uint32_t remote_chan = 0;
        uint32_t max_packet = 0x8000;
    };

    Script script_;
    PlainServer listen_;
    std::unique_ptr<Link> c_ = std::make_unique<Link>();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kvtest

// The server's elliptic-curve reply (KEX_ECDH_REPLY, 31: string K_S,
// string Q_S, string signature) comes before any trust in the server. The
// session is brought to the point where that reply is due by a fixed
// identification line and a server KEXINIT offering one curve method (the
// input's first byte picks curve25519-sha256 or ecdh-sha2-nistp256) and
// every host-key algorithm; the rest of the input is the reply's payload,
// framed as one packet in the clear. The session may refuse it, but must
// stay within its bytes; no reply can verify, so none gets as far as the
// host-key question.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/kv_sshdirparams.h"
#include "ssh/kv_sshpacket.h"

#include "fuzz_ssh.h"

namespace {

std::string sstr(const std::string& s)
{
    const uint32_t n = static_cast<uint32_t>(s.size());
    std::string out;
    for (int sh = 24; sh >= 0; sh -= 8)
        out += static_cast<char>(n >> sh);
    return out + s;
}

// One packet in the clear, as a server sends it before NEWKEYS.
bool frame(const std::string& payload, KV_SshDirParams& dir, KV_Stream& out)
{
    KV_SshPacket p;
    KV_String err;
    return p.payload().append(reinterpret_cast<const unsigned char*>(payload.data()),
                              static_cast<uint32_t>(payload.size())) &&
           p.prepare(dir) && p.write(out, dir, err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x20000)
        return 0;
    const char* kex = (data[0] & 1) ? "ecdh-sha2-nistp256" : "curve25519-sha256";
    std::string kexinit(1, '\x14');
    kexinit += std::string(16, '\x5a');
    kexinit += sstr(kex) +
               sstr("ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss") +
               sstr("aes128-cbc") + sstr("aes128-cbc") + sstr("hmac-sha1") + sstr("hmac-sha1") +
               sstr("none") + sstr("none") + sstr("") + sstr("");
    kexinit += std::string(5, '\0');
    const std::string reply =
        std::string(1, '\x1f') + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    KV_SshDirParams dir;
    KV_Stream in;
    const std::string version = "SSH-2.0-OpenSSH_9.2\r\n";
    if (!in.append(reinterpret_cast<const unsigned char*>(version.data()),
                   static_cast<uint32_t>(version.size())) ||
        !frame(kexinit, dir, in) || !frame(reply, dir, in))
        return 0;
    FuzzMan man;
    KV_Socket sock;
    FuzzSess sess(sock, KV_InetAddr(), &man);
    KV_Stream out;
    const uint32_t total = in.length();
    if (sess.process_in(in, out))
        sess.process_idle(out);
    if (in.length() > total)
        __builtin_trap();
    return 0;
}

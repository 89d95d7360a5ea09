// The server's host key blob comes before any trust in the server: RSA, DSA,
// Ed25519 or ECDSA P-256. A blob that reads must write back to the same key,
// with an MD5 fingerprint of 47 characters and a SHA-256 one of 50; the
// rest of the input is tried as a signature under every host-key algorithm
// of the key's type, which must never verify by accident of parsing (there
// is no private key behind it).
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>

#include "ssh/kv_sshkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x10000)
        return 0;
    KV_Stream in;
    if (size && !in.append(data, static_cast<uint32_t>(size)))
        return 0;
    KV_SshKey key;
    if (!key.read(in))
        return 0;
    KV_Stream blob;
    KV_SshKey back;
    if (!key.write(blob) || !back.read(blob) || !blob.empty() || !(back == key))
        __builtin_trap();
    KV_String fp, fp256;
    if (!key.fingerprint(fp) || fp.length() != 47 || !key.fingerprint_sha256(fp256) ||
        fp256.length() != 50)
        __builtin_trap();
    // Verifying with numbers of any size costs time, not safety: keep the
    // fuzzer quick.
    const BIGNUM* big = key.num(key.type() == KV_SSH_KEY_DSA ? 0 : 1);
    if (big && BN_num_bits(big) > 2048)
        return 0;
    static const unsigned char h[32] = {1, 2, 3};
    for (uint32_t i = 0; i < KV_SshKeyTypeDef::ntypes(); ++i) {
        const KV_SshKeyTypeDef* def = KV_SshKeyTypeDef::row(i);
        if (def->offered() && def->type() == key.type() && key.verify(h, sizeof h, in, def->name()))
            __builtin_trap();
    }
    return 0;
}

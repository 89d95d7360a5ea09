// The texts taken from a server's certificate for the session log and the
// trust question, over arbitrary DER: its common name and its issuer line.
// Whatever the certificate holds, neither text carries a control byte (a
// NUL would cut the text short and show a name that is not the
// certificate's, a line end would forge a line of the question), and the
// common name is whole UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <openssl/x509.h>

#include "net/kv_sslsess.h"

namespace {

void check_plain(const KV_String& text, bool utf8)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const uint32_t n = text.length();
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F)
            std::abort();
    }
    if (!utf8)
        return;
    for (uint32_t i = 0; i < n;) {
        const unsigned char c = p[i];
        uint32_t more = 0;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0)
                more = 1;
            else if ((c & 0xF0) == 0xE0)
                more = 2;
            else if ((c & 0xF8) == 0xF0)
                more = 3;
            else
                std::abort();
        }
        for (uint32_t k = 1; k <= more; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                std::abort();
        }
        i += more + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const unsigned char* p = data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (cert == nullptr)
        return 0;
    check_plain(KV_SSLSess::cert_name(cert), true);
    check_plain(KV_SSLSess::cert_issuer(cert), false);
    X509_free(cert);
    return 0;
}

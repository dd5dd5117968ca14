// Wiping of secrets (passwords, key bytes) that the compiler may not drop.
#include "platform/x509/x509.h"

#include <openssl/crypto.h>

namespace tb::x509 {

void wipe(void *p, size_t n) {
    if (p && n)
        OPENSSL_cleanse(p, n);
}

} // namespace tb::x509

// Text forms of certificate and revocation-list data: times, integers, bit strings,
// algorithm names and the answers to extension data paths.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tb::winseal {

// "YYYY-MM-DD hh:mm:ss" in UTC; empty when the time does not decode.
std::string time_text(const ASN1_TIME *t);
// The content octets of the integer, "%02X" each, most significant first ("05", "00FF").
std::string integer_text(const ASN1_INTEGER *i);
std::string hex_text(const uint8_t *p, size_t n);
// The friendly name of a signature or digest algorithm ("sha256RSA", "sha1"), else the OID
// (the trust routines' table).
std::string algorithm_text(const ASN1_OBJECT *oid);
std::string algorithm_text(const std::string &oid);
std::string oid_text(const ASN1_OBJECT *oid);

// Path splitting: white space dropped, the first ':' ends the element.
void split_path(const std::string &path, std::string *element, std::string *rest);

// The answer to a data path about an extension of the certificate (or, when `crl` is
// given, of that revocation list), by the trust routines' extension language. False when
// there is none.
bool extension_path(X509 *cert, X509_CRL *crl, const std::string &path, bool valueOnly, std::string *answer);

} // namespace tb::winseal

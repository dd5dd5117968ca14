// Text forms of certificate data (see texts.h).
#include "certs/texts.h"
#include "trust/trust.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tb::winseal {

// Turns OpenSSL's certificate values into the plain strings the engine hands out, and passes
// algorithm names and extension paths on to the trust routines. Input that cannot be decoded gives
// an empty string, or false from extension_path, and no error is reported from here.
std::string time_text(const ASN1_TIME *t) {
    struct tm tm {};
    // The null test is needed because ASN1_TIME_to_tm takes a null time to mean the current time.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string hex_text(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string integer_text(const ASN1_INTEGER *i) {
    if (!i) return {};
    // The DER content octets, with the sign octet a positive value needs.
    unsigned char *der = nullptr;
    // Encoding and then stepping over the header leaves the content octets: 255 encodes as 02 02
    // 00 FF and gives "00FF". Two bytes or fewer hold no content.
    int n = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER *>(i), &der);
    if (n <= 2) {
        OPENSSL_free(der);
        return {};
    }
    const unsigned char *p = der;
    long length = 0;
    int tag = 0, cls = 0;
    std::string out;
    if (!(ASN1_get_object(&p, &length, &tag, &cls, n) & 0x80) && length > 0)
        out = hex_text(p, static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::string oid_text(const ASN1_OBJECT *oid) {
    char buf[128];
    // The last argument asks for the dotted number even where OpenSSL knows a name, which the
    // comparisons in name.cpp rely on.
    int n = OBJ_obj2txt(buf, sizeof buf, oid, 1);
    return n > 0 ? std::string(buf) : std::string();
}

std::string algorithm_text(const std::string &oid) { return trust::algorithm_name(oid); }

std::string algorithm_text(const ASN1_OBJECT *oid) { return algorithm_text(oid_text(oid)); }

// "KeyUsage: CRLSign" gives "KeyUsage" and "CRLSign". Without a colon the rest is empty, and later
// colons stay in the rest.
void split_path(const std::string &path, std::string *element, std::string *rest) {
    std::string compact;
    for (char c : path)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    size_t colon = compact.find(':');
    *element = compact.substr(0, colon);
    *rest = colon == std::string::npos ? std::string() : compact.substr(colon + 1);
}

bool extension_path(X509 *cert, X509_CRL *crl, const std::string &path, bool valueOnly, std::string *answer) {
    trust::PathAnswer found;
    TBStatus st;
    // A revocation list takes precedence, and the certificate is then not touched.
    if (crl) {
        X509_CRL_up_ref(crl);
        st = trust::crl_extension_path(x509::Crl(crl), path, valueOnly, found);
    } else {
        X509_up_ref(cert);
        st = trust::certificate_extension_path(x509::Cert(cert), path, valueOnly, found);
    }
    // Drops what the lookup left in OpenSSL's error queue, so that a later call does not find it
    // there.
    ERR_clear_error();
    if (st != 0 || !found.found) return false;
    *answer = found.text;
    return true;
}

} // namespace tb::winseal

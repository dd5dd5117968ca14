// Certificates, revocation lists and keys as owned handles; their extensions, names and
// times.
#include "platform/x509/x509.h"

#include "platform/ascii.h"

#include <cstring>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tb::x509 {

namespace {

template <typename T, int (*I2D)(const T *, unsigned char **)>
std::vector<uint8_t> to_der(const T *obj) {
    std::vector<uint8_t> out;
    if (!obj)
        return out;
    int n = I2D(obj, nullptr);
    if (n <= 0)
        return out;
    out.resize(static_cast<size_t>(n));
    unsigned char *p = out.data();
    if (I2D(obj, &p) != n)
        out.clear();
    return out;
}

std::string oid_text(const ASN1_OBJECT *obj) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0)
        return {};
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(big.data(), n + 1, obj, 1);
    big.resize(static_cast<size_t>(n));
    return big;
}

Extension extension_of(X509_EXTENSION *e) {
    Extension x;
    x.oid = oid_text(X509_EXTENSION_get_object(e));
    x.critical = X509_EXTENSION_get_critical(e) != 0;
    const ASN1_OCTET_STRING *v = X509_EXTENSION_get_data(e);
    if (v)
        x.value.assign(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
    return x;
}

} // namespace

// --- Cert ---------------------------------------------------------------------------------

Cert Cert::from_der(const uint8_t *der, size_t n) {
    if (!der || n == 0 || n > 0x7fffffff)
        return {};
    const unsigned char *p = der;
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(n));
    if (x && p != der + n) { // trailing bytes: not one certificate
        X509_free(x);
        x = nullptr;
    }
    ERR_clear_error();
    return Cert(x);
}

Cert Cert::from_pem(const std::string &pem) {
    BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!b)
        return {};
    X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ERR_clear_error();
    return Cert(x);
}

std::vector<uint8_t> Cert::der() const { return to_der<X509, i2d_X509>(x_.get()); }

bool Cert::same_as(const Cert &o) const {
    if (!x_ || !o.x_)
        return false;
    if (x_ == o.x_)
        return true;
    return der() == o.der();
}

const X509_NAME *Cert::subject() const { return x_ ? X509_get_subject_name(x_.get()) : nullptr; }
const X509_NAME *Cert::issuer() const { return x_ ? X509_get_issuer_name(x_.get()) : nullptr; }

bool Cert::self_issued() const { return x_ && X509_NAME_cmp(subject(), issuer()) == 0; }

long Cert::version() const { return x_ ? X509_get_version(x_.get()) : -1; }

std::vector<uint8_t> Cert::serial() const {
    std::vector<uint8_t> out;
    if (!x_)
        return out;
    const ASN1_INTEGER *s = X509_get0_serialNumber(x_.get());
    // The DER content octets, sign octet included as encoded.
    std::vector<uint8_t> der = to_der<ASN1_INTEGER, i2d_ASN1_INTEGER>(s);
    size_t hdr = 0;
    if (der.size() >= 2) {
        if (der[1] < 0x80)
            hdr = 2;
        else
            hdr = 2 + (der[1] & 0x7f);
    }
    if (hdr && hdr <= der.size())
        out.assign(der.begin() + static_cast<long>(hdr), der.end());
    return out;
}

std::string Cert::sha1_thumbprint_hex() const {
    unsigned char md[20];
    unsigned int n = 0;
    if (!x_ || !X509_digest(x_.get(), EVP_sha1(), md, &n))
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

// --- Crl ----------------------------------------------------------------------------------

Crl Crl::from_der(const uint8_t *der, size_t n) {
    if (!der || n == 0 || n > 0x7fffffff)
        return {};
    const unsigned char *p = der;
    X509_CRL *c = d2i_X509_CRL(nullptr, &p, static_cast<long>(n));
    if (c && p != der + n) {
        X509_CRL_free(c);
        c = nullptr;
    }
    ERR_clear_error();
    return Crl(c);
}

Crl Crl::from_pem(const std::string &pem) {
    BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!b)
        return {};
    X509_CRL *c = PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ERR_clear_error();
    return Crl(c);
}

std::vector<uint8_t> Crl::der() const { return to_der<X509_CRL, i2d_X509_CRL>(c_.get()); }

bool Crl::same_as(const Crl &o) const {
    if (!c_ || !o.c_)
        return false;
    return c_ == o.c_ || der() == o.der();
}

const X509_NAME *Crl::issuer() const { return c_ ? X509_CRL_get_issuer(c_.get()) : nullptr; }

bool Crl::signed_by(const Cert &issuer) const {
    if (!c_ || !issuer)
        return false;
    EVP_PKEY *k = X509_get0_pubkey(issuer.get());
    bool ok = k && X509_NAME_cmp(X509_CRL_get_issuer(c_.get()), issuer.subject()) == 0 &&
              X509_CRL_verify(c_.get(), k) == 1;
    ERR_clear_error();
    return ok;
}

bool Crl::lists(const std::vector<uint8_t> &serial) const {
    if (!c_)
        return false;
    STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(c_.get());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const ASN1_INTEGER *s = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i));
        std::vector<uint8_t> der = to_der<ASN1_INTEGER, i2d_ASN1_INTEGER>(s);
        size_t hdr = der.size() >= 2 ? (der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7f)) : 0;
        if (hdr && hdr <= der.size() && std::vector<uint8_t>(der.begin() + static_cast<long>(hdr), der.end()) == serial)
            return true;
    }
    return false;
}

// --- Key ----------------------------------------------------------------------------------

bool Key::matches(const Cert &c) const {
    if (!k_ || !c)
        return false;
    EVP_PKEY *pub = X509_get0_pubkey(c.get());
    bool ok = pub && EVP_PKEY_eq(k_.get(), pub) == 1;
    ERR_clear_error();
    return ok;
}

// --- Extensions ---------------------------------------------------------------------------

std::vector<Extension> extensions(const Cert &c) {
    std::vector<Extension> out;
    if (!c)
        return out;
    int n = X509_get_ext_count(c.get());
    for (int i = 0; i < n; ++i)
        out.push_back(extension_of(X509_get_ext(c.get(), i)));
    return out;
}

std::vector<Extension> extensions(const Crl &c) {
    std::vector<Extension> out;
    if (!c)
        return out;
    int n = X509_CRL_get_ext_count(c.get());
    for (int i = 0; i < n; ++i)
        out.push_back(extension_of(X509_CRL_get_ext(c.get(), i)));
    return out;
}

std::optional<Extension> find_extension(const std::vector<Extension> &all, const std::string &oid) {
    for (const Extension &e : all)
        if (e.oid == oid)
            return e;
    return std::nullopt;
}

// --- Names --------------------------------------------------------------------------------

std::string name_text(const X509_NAME *name) {
    if (!name)
        return {};
    BIO *b = BIO_new(BIO_s_mem());
    if (!b)
        return {};
    std::string out;
    // RFC 2253 escaping and short names, in the order of the encoding, ", " between parts.
    unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) |
                          XN_FLAG_SEP_CPLUS_SPC;
    if (X509_NAME_print_ex(b, name, 0, flags) >= 0) {
        char *p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        if (p && n > 0)
            out.assign(p, static_cast<size_t>(n));
    }
    BIO_free(b);
    return out;
}

std::optional<std::string> name_attribute(const X509_NAME *name, const std::string &oid) {
    if (!name)
        return std::nullopt;
    ASN1_OBJECT *obj = OBJ_txt2obj(oid.c_str(), 1);
    if (!obj)
        return std::nullopt;
    int i = X509_NAME_get_index_by_OBJ(name, obj, -1);
    ASN1_OBJECT_free(obj);
    if (i < 0)
        return std::nullopt;
    const ASN1_STRING *v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, v);
    if (n < 0)
        return std::nullopt;
    std::string s(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return s;
}

namespace {

// Printable strings: ends trimmed, runs of white space as one space, letters folded.
std::string fold_printable(const ASN1_STRING *s) {
    const unsigned char *p = ASN1_STRING_get0_data(s);
    int n = ASN1_STRING_length(s);
    std::string out;
    bool space = false;
    for (int i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += platform::lower(static_cast<char>(c));
    }
    return out;
}

} // namespace

bool names_equal(const X509_NAME *a, const X509_NAME *b) {
    if (!a || !b)
        return false;
    int na = X509_NAME_entry_count(a), nb = X509_NAME_entry_count(b);
    if (na != nb)
        return false;
    // Walk relative names: entries with the same set number form one relative name.
    for (int i = 0; i < na; ++i) {
        const X509_NAME_ENTRY *ea = X509_NAME_get_entry(a, i);
        const X509_NAME_ENTRY *eb = X509_NAME_get_entry(b, i);
        if (X509_NAME_ENTRY_set(ea) - X509_NAME_ENTRY_set(X509_NAME_get_entry(a, 0)) !=
            X509_NAME_ENTRY_set(eb) - X509_NAME_ENTRY_set(X509_NAME_get_entry(b, 0)))
            return false;
        if (OBJ_cmp(X509_NAME_ENTRY_get_object(ea), X509_NAME_ENTRY_get_object(eb)) != 0)
            return false;
        const ASN1_STRING *va = X509_NAME_ENTRY_get_data(ea);
        const ASN1_STRING *vb = X509_NAME_ENTRY_get_data(eb);
        if (ASN1_STRING_type(va) != ASN1_STRING_type(vb))
            return false;
        if (ASN1_STRING_type(va) == V_ASN1_PRINTABLESTRING) {
            if (fold_printable(va) != fold_printable(vb))
                return false;
        } else if (ASN1_STRING_length(va) != ASN1_STRING_length(vb) ||
                   std::memcmp(ASN1_STRING_get0_data(va), ASN1_STRING_get0_data(vb),
                               static_cast<size_t>(ASN1_STRING_length(va))) != 0) {
            return false;
        }
    }
    return true;
}

// --- Times --------------------------------------------------------------------------------

std::optional<int64_t> unix_time(const ASN1_TIME *t) {
    if (!t)
        return std::nullopt;
    struct tm tm {};
    if (ASN1_TIME_to_tm(t, &tm) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Days from civil (proleptic Gregorian), independent of the local time zone.
    int64_t y = tm.tm_year + 1900;
    unsigned m = static_cast<unsigned>(tm.tm_mon + 1), d = static_cast<unsigned>(tm.tm_mday);
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

const ASN1_TIME *not_before(const Cert &c) { return c ? X509_get0_notBefore(c.get()) : nullptr; }
const ASN1_TIME *not_after(const Cert &c) { return c ? X509_get0_notAfter(c.get()) : nullptr; }

// --- Distribution points ------------------------------------------------------------------

std::vector<std::string> crl_distribution_urls(const Cert &c) {
    std::vector<std::string> out;
    if (!c)
        return out;
    auto *dps = static_cast<CRL_DIST_POINTS *>(X509_get_ext_d2i(c.get(), NID_crl_distribution_points, nullptr, nullptr));
    if (!dps)
        return out;
    for (int i = 0; i < sk_DIST_POINT_num(dps); ++i) {
        DIST_POINT *dp = sk_DIST_POINT_value(dps, i);
        if (!dp->distpoint || dp->distpoint->type != 0)
            continue;
        GENERAL_NAMES *names = dp->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME *g = sk_GENERAL_NAME_value(names, j);
            if (g->type != GEN_URI)
                continue;
            const ASN1_IA5STRING *u = g->d.uniformResourceIdentifier;
            std::string url(reinterpret_cast<const char *>(ASN1_STRING_get0_data(u)),
                            static_cast<size_t>(ASN1_STRING_length(u)));
            if (platform::starts_ignoring_case(url, "http://") || platform::starts_ignoring_case(url, "https://"))
                out.push_back(url);
        }
    }
    CRL_DIST_POINTS_free(dps);
    return out;
}

} // namespace tb::x509

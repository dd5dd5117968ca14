// Text forms of certificate data (see texts.h).
#include "certs/texts.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tb::winseal {
namespace {

// Turns certificate data into text: times, integers, object identifiers, algorithm names and
// single values out of extensions. extension_path is the main entry: it splits a path such as
// "KeyUsage:All" with split_path, finds the extension in a certificate or revocation list, decodes
// it by its identifier and formats the answer with the small helpers. Objects that OpenSSL
// allocates while decoding are freed before each return. Input that can't be read gives an empty
// string from the text functions and false from extension_path.
struct AlgorithmName {
    const char *oid;
    const char *name;
};
// Searched from the top by exact comparison, so the identifiers must be written in the dotted form
// that oid_text produces.
const AlgorithmName kAlgorithms[] = {
    {"1.2.840.113549.1.1.1", "RSA"},
    {"1.2.840.113549.1.1.2", "md2RSA"},
    {"1.2.840.113549.1.1.4", "md5RSA"},
    {"1.2.840.113549.1.1.5", "sha1RSA"},
    {"1.2.840.113549.1.1.10", "RSASSA-PSS"},
    {"1.2.840.113549.1.1.11", "sha256RSA"},
    {"1.2.840.113549.1.1.12", "sha384RSA"},
    {"1.2.840.113549.1.1.13", "sha512RSA"},
    {"1.2.840.10045.4.1", "sha1ECDSA"},
    {"1.2.840.10045.4.3.2", "sha256ECDSA"},
    {"1.2.840.10045.4.3.3", "sha384ECDSA"},
    {"1.2.840.10045.4.3.4", "sha512ECDSA"},
    {"1.2.840.10040.4.3", "sha1DSA"},
    {"1.3.14.3.2.26", "sha1"},
    {"1.2.840.113549.2.5", "md5"},
    {"1.2.840.113549.2.2", "md2"},
    {"2.16.840.1.101.3.4.2.1", "sha256"},
    {"2.16.840.1.101.3.4.2.2", "sha384"},
    {"2.16.840.1.101.3.4.2.3", "sha512"},
};

// The position is the bit number in the KeyUsage extension, so the order is fixed: bit 5 is
// KeyCertSign. The loop in extension_path relies on exactly nine entries.
const char *const kKeyUsageNames[] = {"DigitalSignature", "NonRepudiation", "KeyEncipherment",
                                      "DataEncipherment", "KeyAgreement",   "KeyCertSign",
                                      "CRLSign",          "EncipherOnly",   "DecipherOnly"};

// Gives "Critical=1", or just "1" with valueOnly.
std::string named(const std::string &name, const std::string &value, bool valueOnly) {
    return valueOnly ? value : name + "=" + value;
}

// Each started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a closing
// NUL, hence the extra byte. 5 bytes need 4 * 2 + 1 = 9; the call returns 8 and the string is cut
// to that.
std::string base64(const unsigned char *p, int n) {
    std::string out(static_cast<size_t>(4 * ((n + 2) / 3) + 1), '\0');
    int m = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), p, n);
    out.resize(static_cast<size_t>(m < 0 ? 0 : m));
    return out;
}

// Used before atoi, which would accept signs and trailing text; an empty string is no number
// either.
bool digits_only(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

// Writes UTC time as "2024-03-05 07:08:09". A null or unreadable time gives an empty string.
std::string time_text(const ASN1_TIME *t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char buf[80];
    // struct tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 03.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Two upper-case digits per byte, leading zeros kept: the bytes 0A FF become "0AFF".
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

// Encodes the number and takes the content from the encoding. 128 is encoded as 02 02 00 80 and
// gives "0080"; zero gives "00".
std::string integer_text(const ASN1_INTEGER *i) {
    if (!i) return {};
    // The DER content octets, with the sign octet a positive value needs.
    unsigned char *der = nullptr;
    int n = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER *>(i), &der);
    // Tag and length alone take two bytes, so anything up to 2, including a negative error result,
    // has no content.
    if (n <= 2) {
        OPENSSL_free(der);
        return {};
    }
    // ASN1_get_object moves p past the header to the content, so der keeps the start of the buffer
    // for OPENSSL_free.
    const unsigned char *p = der;
    long length = 0;
    int tag = 0, cls = 0;
    std::string out;
    // Bit 0x80 of the result marks a header that couldn't be read.
    if (!(ASN1_get_object(&p, &length, &tag, &cls, n) & 0x80) && length > 0)
        out = hex_text(p, static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::string oid_text(const ASN1_OBJECT *oid) {
    char buf[128];
    // The last argument asks for the dotted numbers even where OpenSSL knows a name, as the
    // comparisons in this code need.
    int n = OBJ_obj2txt(buf, sizeof buf, oid, 1);
    return n > 0 ? std::string(buf) : std::string();
}

// An identifier without an entry comes back unchanged, so the caller still gets something to show.
std::string algorithm_text(const std::string &oid) {
    for (const AlgorithmName &a : kAlgorithms)
        if (oid == a.oid) return a.name;
    return oid;
}

std::string algorithm_text(const ASN1_OBJECT *oid) { return algorithm_text(oid_text(oid)); }

// Drops blanks, tabs and line ends anywhere in the path, then cuts at the first colon only:
// "Extension: 2 : Critical" gives "Extension" and "2:Critical". Without a colon the rest is empty.
void split_path(const std::string &path, std::string *element, std::string *rest) {
    std::string compact;
    for (char c : path)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    size_t colon = compact.find(':');
    *element = compact.substr(0, colon);
    *rest = colon == std::string::npos ? std::string() : compact.substr(colon + 1);
}

// Reads one value from an extension. A non-null crl is used in place of cert. *answer is written
// only when the result is true, so a caller's earlier text survives a failure.
bool extension_path(X509 *cert, X509_CRL *crl, const std::string &path, bool valueOnly, std::string *answer) {
    std::string element, rest;
    split_path(path, &element, &rest);
    struct Named {
        const char *name, *oid;
    };
    const Named names[] = {{"BasicConstraints", "2.5.29.19"},  {"KeyUsage", "2.5.29.15"},
                           {"Policies", "2.5.29.32"},          {"PolicyConstraints", "2.5.29.36"},
                           {"InhibitAnyPolicy", "2.5.29.54"},  {"SubjectAlternateName", "2.5.29.17"},
                           {"CRLNumber", "2.5.29.20"},         {"DeltaCRLIndicator", "2.5.29.27"},
                           {"IssuingDistributionPoint", "2.5.29.28"}};
    // An element that isn't in the table is taken as a dotted identifier itself, so other
    // extensions can be asked for too.
    std::string oid = element;
    for (const Named &n : names)
        if (element == n.name) oid = n.oid;
    int count = crl ? X509_CRL_get_ext_count(crl) : X509_get_ext_count(cert);
    X509_EXTENSION *ext = nullptr;
    if (element == "Extension") {
        size_t used = 0;
        while (used < rest.size() && rest[used] >= '0' && rest[used] <= '9') ++used;
        // One to six digits are accepted, which keeps atoi within range, and they must be followed
        // by a colon or the end: "2x" is refused.
        if (used == 0 || used > 6 || (used < rest.size() && rest[used] != ':')) return false;
        int index = std::atoi(rest.substr(0, used).c_str());
        if (index >= count) return false;
        ext = crl ? X509_CRL_get_ext(crl, index) : X509_get_ext(cert, index);
        // Removes the index, so the code below sees the same kind of rest on both ways:
        // "2:Critical" becomes "Critical".
        rest = used < rest.size() ? rest.substr(used + 1) : std::string();
    } else {
        // The 1 allows numbers only, so an unknown word gives null here and the path is refused.
        ASN1_OBJECT *obj = OBJ_txt2obj(oid.c_str(), 1);
        if (!obj) return false;
        // -1 starts the search at the first extension.
        int at = crl ? X509_CRL_get_ext_by_OBJ(crl, obj, -1) : X509_get_ext_by_OBJ(cert, obj, -1);
        ASN1_OBJECT_free(obj);
        if (at < 0) return false;
        ext = crl ? X509_CRL_get_ext(crl, at) : X509_get_ext(cert, at);
    }
    if (!ext) return false;
    // This and the identifier are answered before any decoding, so they work for every extension,
    // even one whose contents aren't understood.
    if (rest == "Critical") {
        *answer = named("Critical", X509_EXTENSION_get_critical(ext) ? "1" : "0", valueOnly);
        return true;
    }
    if (rest == "OID") {
        *answer = named("OID", oid_text(X509_EXTENSION_get_object(ext)), valueOnly);
        return true;
    }
    // Taken from the extension found, because on the index way element is just "Extension" and
    // says nothing about the kind.
    std::string extOid = oid_text(X509_EXTENSION_get_object(ext));
    ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
    // The d2i functions advance the pointer they are given; a copy keeps data->data unchanged.
    const unsigned char *p = data->data;
    if (extOid == "2.5.29.15") {
        ASN1_BIT_STRING *bits = d2i_ASN1_BIT_STRING(nullptr, &p, data->length);
        if (!bits) return false;
        std::string list, all;
        bool found = rest.empty() || rest == "All";
        std::string single;
        // One pass prepares all three answers. With bits 0 and 5 set, the list is
        // "DigitalSignature, KeyCertSign" and the full form "100001000"; bits beyond the encoded
        // length read as 0.
        for (int i = 0; i < 9; ++i) {
            bool set = ASN1_BIT_STRING_get_bit(bits, i) == 1;
            all += set ? '1' : '0';
            if (set) list += (list.empty() ? "" : ", ") + std::string(kKeyUsageNames[i]);
            if (rest == kKeyUsageNames[i]) {
                found = true;
                single = named(kKeyUsageNames[i], set ? "1" : "0", valueOnly);
            }
        }
        ASN1_BIT_STRING_free(bits);
        // The rest is neither empty, "All" nor a known usage name. The bit string is already freed
        // at this point.
        if (!found) return false;
        *answer = rest.empty() ? named("KeyUsage", list, valueOnly)
                  : rest == "All" ? named("KeyUsage", all, valueOnly)
                                  : single;
        return true;
    }
    if (extOid == "2.5.29.19") {
        BASIC_CONSTRAINTS *bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, data->length);
        if (!bc) return false;
        bool ok = false;
        // An empty rest means the same as "fCA". A path length is answered only for an authority
        // that states one.
        if (rest.empty() || rest == "fCA") {
            *answer = named("fCA", bc->ca ? "1" : "0", valueOnly);
            ok = true;
        } else if (rest == "pathLength" && bc->ca && bc->pathlen) {
            *answer = named("pathLength", std::to_string(ASN1_INTEGER_get(bc->pathlen)), valueOnly);
            ok = true;
        }
        BASIC_CONSTRAINTS_free(bc);
        return ok;
    }
    if (extOid == "2.5.29.32") {
        CERTIFICATEPOLICIES *pol = d2i_CERTIFICATEPOLICIES(nullptr, &p, data->length);
        if (!pol) return false;
        bool ok = false;
        int n = sk_POLICYINFO_num(pol);
        // An empty rest lists all policies; a number picks one, counted from 0, so "Policies:1"
        // gives "Policies[1]=" and the second identifier.
        if (n > 0 && rest.empty()) {
            std::string all;
            for (int i = 0; i < n; ++i)
                all += (i ? ", " : "") + oid_text(sk_POLICYINFO_value(pol, i)->policyid);
            *answer = named("Policies", all, valueOnly);
            ok = true;
        } else if (n > 0 && digits_only(rest) && rest.size() < 7 && std::atoi(rest.c_str()) < n) {
            // The condition has already ensured at most six digits and a value below n, so the
            // index fits the stack.
            int i = std::atoi(rest.c_str());
            std::string value = oid_text(sk_POLICYINFO_value(pol, i)->policyid);
            *answer = valueOnly ? value : "Policies[" + std::to_string(i) + "]=" + value;
            ok = true;
        }
        CERTIFICATEPOLICIES_free(pol);
        return ok;
    }
    if (extOid == "2.5.29.36") {
        auto *pc = static_cast<POLICY_CONSTRAINTS *>(X509V3_EXT_d2i(ext));
        if (!pc) return false;
        // Both fields are optional in the extension. An absent one, or a rest that names neither,
        // leaves null and ends in false.
        ASN1_INTEGER *field = rest == "requireExplicitPolicy" ? pc->requireExplicitPolicy
                              : rest == "inhibitPolicyMapping" ? pc->inhibitPolicyMapping
                                                               : nullptr;
        bool ok = field != nullptr;
        if (ok) *answer = named(rest, std::to_string(ASN1_INTEGER_get(field)), valueOnly);
        POLICY_CONSTRAINTS_free(pc);
        return ok;
    }
    if (extOid == "2.5.29.54" || extOid == "2.5.29.20" || extOid == "2.5.29.27") {
        // An inhibit count of 3 reads "3", while a list number of 300 reads "012C".
        ASN1_INTEGER *i = d2i_ASN1_INTEGER(nullptr, &p, data->length);
        if (!i) return false;
        // The inhibit count reads as a decimal number; the list numbers as their octets.
        std::string value = extOid == "2.5.29.54" ? std::to_string(ASN1_INTEGER_get(i)) : integer_text(i);
        ASN1_INTEGER_free(i);
        *answer = named(element, value, valueOnly);
        return true;
    }
    // Only with a kind given; the bare name goes on to the base64 form at the end.
    if (extOid == "2.5.29.17" && !rest.empty()) {
        GENERAL_NAMES *names = d2i_GENERAL_NAMES(nullptr, &p, data->length);
        if (!names) return false;
        // -1 stands for a kind that isn't supported; the loop then never starts and the result is
        // false.
        int want = rest == "RFC822Name" ? GEN_EMAIL : rest == "DNSName" ? GEN_DNS : rest == "URI" ? GEN_URI : -1;
        bool ok = false;
        // Stops at the first name of the wanted kind; further ones aren't reported.
        for (int i = 0; want >= 0 && i < sk_GENERAL_NAME_num(names) && !ok; ++i) {
            GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
            if (g->type != want) continue;
            // The three accepted kinds all keep their text in this union member. The stored length
            // is used, not a closing NUL.
            ASN1_IA5STRING *s = g->d.ia5;
            *answer = named(rest, std::string(reinterpret_cast<const char *>(s->data), static_cast<size_t>(s->length)),
                            valueOnly);
            ok = true;
        }
        GENERAL_NAMES_free(names);
        return ok;
    }
    // Extensions without a decoder above are answered only as a whole, in base64, so a remaining
    // part of the path can't be resolved.
    if (!rest.empty()) return false;
    *answer = named(element, base64(data->data, data->length), valueOnly);
    return true;
}

} // namespace tb::winseal

// Text forms of certificate data and the data paths into certificate and revocation-list
// extensions (KeyUsage:DigitalSignature, BasicConstraints:pathLength, Extension:0:OID, ...).
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "modulekit/report.h"
#include "platform/ascii.h"
#include "tamberly/debuglog.h"
#include "trust/trust.h"

#define TR_SOURCE u"src/winseal/trust/format.cpp"

namespace tb::winseal::trust {

namespace {

const char *const kHex = "0123456789ABCDEF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string named(const std::string &name, const std::string &value, bool value_only) {
    return value_only ? value : name + "=" + value;
}

std::string base64(const std::vector<uint8_t> &v) {
    std::string out(4 * ((v.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), v.data(), static_cast<int>(v.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

struct KeyUsageBit {
    const char *name;
    size_t byte;
    uint8_t mask;
};

const KeyUsageBit kKeyUsage[] = {
    {"DigitalSignature", 0, 0x80}, {"NonRepudiation", 0, 0x40}, {"KeyEncipherment", 0, 0x20},
    {"DataEncipherment", 0, 0x10}, {"KeyAgreement", 0, 0x08},   {"KeyCertSign", 0, 0x04},
    {"CRLSign", 0, 0x02},          {"EncipherOnly", 0, 0x01},   {"DecipherOnly", 1, 0x80},
};

// The handlers: the extension, the element that named it, the rest of the path.
using Handler = TBStatus (*)(const x509::Extension &ext, const std::string &element, const std::string &sub,
                         bool value_only, PathAnswer &out);

TBStatus process_oid(const x509::Extension &ext, const std::string &element, const std::string &sub, bool value_only,
                 PathAnswer &out) {
    if (!sub.empty())
        return 0;
    out.found = true;
    out.binary = true;
    out.text = named(element, base64(ext.value), value_only);
    return 0;
}

TBStatus process_key_usage(const x509::Extension &ext, const std::string &, const std::string &sub, bool value_only,
                       PathAnswer &out) {
    const unsigned char *p = ext.value.data();
    ASN1_BIT_STRING *bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(ext.value.size()));
    if (!bits)
        return 0;
    const unsigned char *data = ASN1_STRING_get0_data(bits);
    size_t len = static_cast<size_t>(ASN1_STRING_length(bits));
    auto set = [&](const KeyUsageBit &b) { return b.byte < len && (data[b.byte] & b.mask) != 0; };
    if (sub.empty()) {
        std::string list;
        for (const KeyUsageBit &b : kKeyUsage)
            if (set(b)) {
                if (!list.empty())
                    list += ", ";
                list += b.name;
            }
        out = {true, named("KeyUsage", list, value_only), false};
    } else if (sub == "All") {
        std::string digits;
        for (const KeyUsageBit &b : kKeyUsage)
            digits += set(b) ? '1' : '0';
        out = {true, named("KeyUsage", digits, value_only), false};
    } else {
        for (const KeyUsageBit &b : kKeyUsage)
            if (sub == b.name)
                out = {true, named(b.name, set(b) ? "1" : "0", value_only), false};
    }
    ASN1_BIT_STRING_free(bits);
    return 0;
}

TBStatus process_basic_constraints(const x509::Extension &ext, const std::string &, const std::string &sub,
                               bool value_only, PathAnswer &out) {
    const unsigned char *p = ext.value.data();
    BASIC_CONSTRAINTS *bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, static_cast<long>(ext.value.size()));
    if (!bc)
        return 0;
    bool ca = bc->ca != 0;
    if (sub.empty() || sub == "fCA") {
        out = {true, named("fCA", ca ? "1" : "0", value_only), false};
    } else if (sub == "pathLength" && ca && bc->pathlen) {
        long v = ASN1_INTEGER_get(bc->pathlen);
        out = {true, named("pathLength", std::to_string(v), value_only), false};
    }
    BASIC_CONSTRAINTS_free(bc);
    return 0;
}

std::string oid_string(const ASN1_OBJECT *o) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TBStatus process_policies(const x509::Extension &ext, const std::string &, const std::string &sub, bool value_only,
                      PathAnswer &out) {
    const unsigned char *p = ext.value.data();
    CERTIFICATEPOLICIES *pols = d2i_CERTIFICATEPOLICIES(nullptr, &p, static_cast<long>(ext.value.size()));
    if (!pols)
        return 0;
    std::vector<std::string> oids;
    for (int i = 0; i < sk_POLICYINFO_num(pols); ++i)
        oids.push_back(oid_string(sk_POLICYINFO_value(pols, i)->policyid));
    CERTIFICATEPOLICIES_free(pols);
    if (oids.empty())
        return 0;
    if (sub.empty()) {
        std::string all;
        for (const std::string &o : oids)
            all += (all.empty() ? "" : ", ") + o;
        out = {true, value_only ? all : "Policies=" + all, false};
        return 0;
    }
    if (sub.find_first_not_of("0123456789") != std::string::npos || sub.size() > 9)
        return 0;
    size_t i = std::stoul(sub);
    if (i >= oids.size())
        return 0;
    out = {true, value_only ? oids[i] : "Policies[" + std::to_string(i) + "]=" + oids[i], false};
    return 0;
}

TBStatus process_alternate_name(const x509::Extension &ext, const std::string &element, const std::string &sub,
                            bool value_only, PathAnswer &out) {
    if (sub.empty()) {
        return process_oid(ext, element, sub, value_only, out);
    }
    int want = sub == "RFC822Name" ? GEN_EMAIL : sub == "DNSName" ? GEN_DNS : sub == "URI" ? GEN_URI : -1;
    if (want < 0)
        return 0;
    const unsigned char *p = ext.value.data();
    GENERAL_NAMES *names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(ext.value.size()));
    if (!names)
        return 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        if (g->type != want)
            continue;
        const ASN1_IA5STRING *s = g->d.ia5;
        std::string v(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)),
                      static_cast<size_t>(ASN1_STRING_length(s)));
        out = {true, named(sub, v, value_only), false};
        break;
    }
    GENERAL_NAMES_free(names);
    return 0;
}

TBStatus process_integer(const x509::Extension &ext, const std::string &element, const std::string &, bool value_only,
                     PathAnswer &out) {
    if (ext.value.size() < 2 || ext.value[0] != 0x02)
        return 0;
    const uint8_t *content = nullptr;
    size_t len = 0;
    if (!get_integer_content(ext.value.data() + 1, ext.value.size() - 1, content, len))
        return 0;
    out = {true, named(element, hex_upper(content, len), value_only), false};
    return 0;
}

TBStatus process_integer_decimal(const x509::Extension &ext, const std::string &element, const std::string &,
                             bool value_only, PathAnswer &out) {
    if (ext.value.size() < 2 || ext.value[0] != 0x02)
        return 0;
    long v = 0;
    if (!get_integer_value(ext.value.data() + 1, ext.value.size() - 1, v))
        return 0;
    out = {true, named(element, std::to_string(v), value_only), false};
    return 0;
}

// PolicyConstraints ::= SEQUENCE { requireExplicitPolicy [0] IMPLICIT INTEGER OPTIONAL,
//                                  inhibitPolicyMapping  [1] IMPLICIT INTEGER OPTIONAL }
struct PolicyConstraints {
    bool require_present = false;
    long require = 0;
    bool inhibit_present = false;
    long inhibit = 0;
};

bool decode_policy_constraints(const std::vector<uint8_t> &v, PolicyConstraints &pc) {
    size_t content = 0;
    size_t hdr = match_tag(v.data(), v.size(), 0x30, content);
    if (!hdr || hdr + content != v.size())
        return false;
    const uint8_t *p = v.data() + hdr;
    size_t left = content;
    while (left > 0) {
        uint8_t tag = p[0];
        if ((tag & 0xE0) != 0x80)
            return false;
        long value = 0;
        size_t used = get_integer_value(p + 1, left - 1, value);
        if (!used)
            return false;
        if ((tag & 0x1F) == 0) {
            pc.require_present = true;
            pc.require = value;
        } else if ((tag & 0x1F) == 1) {
            pc.inhibit_present = true;
            pc.inhibit = value;
        } else {
            return false;
        }
        p += 1 + used;
        left -= 1 + used;
    }
    return true;
}

TBStatus process_policy_constraints(const x509::Extension &ext, const std::string &, const std::string &sub,
                                bool value_only, PathAnswer &out) {
    PolicyConstraints pc;
    if (!decode_policy_constraints(ext.value, pc)) {
        VK_REPORT(TR_SOURCE, TB_ERRKIND_NEW, 0, LOC_DECODE_POLICY_CONSTRAINTS, 1228, nullptr);
        return -1;
    }
    if (sub == "requireExplicitPolicy" && pc.require_present)
        out = {true, named(sub, std::to_string(pc.require), value_only), false};
    else if (sub == "inhibitPolicyMapping" && pc.inhibit_present)
        out = {true, named(sub, std::to_string(pc.inhibit), value_only), false};
    return 0;
}

struct ElementRow {
    const char *element;
    const char *oid;
    Handler handler;
};

const ElementRow kCertificateElements[] = {
    {"BasicConstraints", "2.5.29.19", process_basic_constraints},
    {"KeyUsage", "2.5.29.15", process_key_usage},
    {"Policies", "2.5.29.32", process_policies},
    {"PolicyConstraints", "2.5.29.36", process_policy_constraints},
    {"InhibitAnyPolicy", "2.5.29.54", process_integer_decimal},
    {"SubjectAlternateName", "2.5.29.17", process_alternate_name},
};

const ElementRow kCrlElements[] = {
    {"CRLNumber", "2.5.29.20", process_integer},
    {"DeltaCRLIndicator", "2.5.29.27", process_integer},
    {"IssuingDistributionPoint", "2.5.29.28", process_oid},
};

TBStatus by_path(const std::vector<x509::Extension> &exts, const ElementRow *rows, size_t nrows, bool by_index,
                 const std::string &path, bool value_only, PathAnswer &out) {
    out = {};
    std::string element, sub;
    parse_data_path(path, element, sub);
    const x509::Extension *ext = nullptr;
    Handler handler = process_oid;
    std::string rest = sub;
    if (by_index && element == "Extension") {
        long i = 0;
        size_t used = parse_index(sub, i);
        if (!used || i < 0 || static_cast<size_t>(i) >= exts.size())
            return 0;
        ext = &exts[static_cast<size_t>(i)];
        rest = sub.substr(used);
    } else {
        std::string oid = element;
        for (size_t r = 0; r < nrows; ++r)
            if (element == rows[r].element) {
                oid = rows[r].oid;
                handler = rows[r].handler;
            }
        for (const x509::Extension &e : exts)
            if (e.oid == oid) {
                ext = &e;
                break;
            }
        if (!ext)
            return 0;
    }
    if (rest == "Critical") {
        out = {true, named("Critical", ext->critical ? "1" : "0", value_only), false};
    } else if (rest == "OID") {
        out = {true, named("OID", ext->oid, value_only), false};
    } else {
        TBStatus st = handler(*ext, element, rest, value_only, out);
        if (st != 0) {
            out = {};
            VK_CALL(TR_SOURCE, LOC_EXTENSION_BY_PATH, st);
            return -1;
        }
    }
    return 0;
}

} // namespace

std::string hex_upper(const uint8_t *p, size_t n) {
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

std::string integer_blob_to_string(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t i = n; i-- > 0;) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

void parse_data_path(const std::string &path, std::string &element, std::string &sub_path) {
    std::string copy;
    for (char c : path)
        if (!is_space(c))
            copy += c;
    size_t colon = copy.find(':');
    if (colon == std::string::npos) {
        element = copy;
        sub_path.clear();
    } else {
        element = copy.substr(0, colon);
        sub_path = copy.substr(colon + 1);
    }
}

size_t parse_index(const std::string &text, long &value) {
    size_t i = 0;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (v > 100000000)
            return 0; // no index is that large
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i == 0)
        return 0;
    if (i < text.size()) {
        if (text[i] != ':')
            return 0;
        ++i;
    }
    value = v;
    return i;
}

int32_t list_contains(const char *list, const char *word) {
    if (!list || !word || !*word)
        return -1;
    size_t wl = std::strlen(word);
    const char *p = list;
    while (*p) {
        while (*p && is_space(*p))
            ++p;
        if (!*p)
            break;
        if (std::strncmp(p, word, wl) == 0) {
            const char *q = p + wl;
            while (*q && is_space(*q))
                ++q;
            if (*q == ',' || *q == '\0')
                return 0;
        }
        while (*p && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return -1;
}

bool get_integer_content(const uint8_t *p, size_t n, const uint8_t *&content, size_t &length) {
    size_t len = 0;
    size_t used = decode_length(p, n, len);
    if (!used || len == 0 || len > n - used)
        return false;
    const uint8_t *c = p + used;
    while (len > 1 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80))) {
        ++c;
        --len;
    }
    content = c;
    length = len;
    return true;
}

size_t get_integer_value(const uint8_t *p, size_t n, long &value) {
    size_t len = 0;
    size_t used = decode_length(p, n, len);
    if (!used || len == 0 || len > n - used)
        return 0;
    const uint8_t *c = p + used;
    uint32_t v = (c[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < len; ++i)
        v = (v << 8) | c[i];
    value = static_cast<long>(static_cast<int32_t>(v));
    return used + len;
}

TBStatus certificate_extension_path(const x509::Cert &cert, const std::string &path, bool value_only,
                                    PathAnswer &out) {
    if (!cert) {
        VK_INVALID(TR_SOURCE, LOC_EXTENSION_BY_PATH);
        return -1;
    }
    return by_path(x509::extensions(cert), kCertificateElements, std::size(kCertificateElements), true, path,
                   value_only, out);
}

TBStatus crl_extension_path(const x509::Crl &crl, const std::string &path, bool value_only, PathAnswer &out) {
    if (!crl) {
        VK_INVALID(TR_SOURCE, LOC_EXTENSION_BY_PATH);
        return -1;
    }
    return by_path(x509::extensions(crl), kCrlElements, std::size(kCrlElements), false, path, value_only, out);
}

uint32_t digest_findings(const std::string &digest_name) {
    std::string n;
    for (char c : digest_name)
        if (c != '-' && c != '_')
            n += platform::lower(c);
    return n == "md5" || n == "md2" ? DS_WEAKDIGEST : 0;
}

std::string algorithm_name(const std::string &oid) {
    static const struct {
        const char *oid, *name;
    } kNames[] = {
        {"1.2.840.113549.1.1.1", "RSA"},          {"1.2.840.113549.1.1.2", "md2RSA"},
        {"1.2.840.113549.1.1.4", "md5RSA"},       {"1.2.840.113549.1.1.5", "sha1RSA"},
        {"1.2.840.113549.1.1.11", "sha256RSA"},   {"1.2.840.113549.1.1.12", "sha384RSA"},
        {"1.2.840.113549.1.1.13", "sha512RSA"},   {"1.2.840.113549.1.1.14", "sha224RSA"},
        {"1.2.840.113549.1.1.10", "RSASSA-PSS"},  {"1.2.840.10045.2.1", "ECC"},
        {"1.2.840.10045.4.1", "sha1ECDSA"},       {"1.2.840.10045.4.3.2", "sha256ECDSA"},
        {"1.2.840.10045.4.3.3", "sha384ECDSA"},   {"1.2.840.10045.4.3.4", "sha512ECDSA"},
        {"1.2.840.113549.2.2", "md2"},            {"1.2.840.113549.2.5", "md5"},
        {"1.3.14.3.2.26", "sha1"},                {"2.16.840.1.101.3.4.2.1", "sha256"},
        {"2.16.840.1.101.3.4.2.2", "sha384"},     {"2.16.840.1.101.3.4.2.3", "sha512"},
        {"2.16.840.1.101.3.4.2.4", "sha224"},
    };
    for (const auto &n : kNames)
        if (oid == n.oid)
            return n.name;
    return oid;
}

void log_line(const x509::Cert *cert, const std::string &text) {
    if (VQSGetLoggingLevel() < 1)
        return;
    if (cert && *cert)
        ActualOnDebugStringf("CryptoAPI: Certificate (%s)", x509::name_text(cert->subject()).c_str());
    ActualOnDebugStringf("CryptoAPI: %s%s", cert ? "|--> " : "", text.c_str());
}

} // namespace tb::winseal::trust

// The read-only services of the signature layer: see lists.h.
#include "signatures/lists.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Certificate.h"
#include "DataPathFilter.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "Signature.h"
#include "Store.h"
#include "formNodeP.h"
#include "modulekit/report.h"
#include "signatures/signatures.h"
#include "signatures/verify.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_lists.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

// Answers questions about form signatures: which certificates may sign, their display names,
// whether a signer exists, and which signature or engine a node leads to. The listing calls form a
// chain: does_signer_exist counts the names from get_identity_list, which names the certificates
// from get_certificate_list, which narrows each store with build_identity_filter and then by the
// text of build_old_style_subject_name. The other lookups go through parse_sign_format or its
// string form, except the demographics, which run verify_and_lock. Outputs are cleared before
// arguments are checked, so a call refused for bad arguments leaves null or "no" behind. Status 0
// can come with a null result, so callers must test both.
#define LS_SOURCE u"src/nodecompat/digisign/lists"
// These wrappers fix the source name, so a report from this code differs only in its location id
// and cause.
#define LS_INVALID(loc) VK_INVALID(LS_SOURCE, loc)
#define LS_CALL(loc, cause) VK_CALL(LS_SOURCE, loc, cause)
#define LS_NO_MEMORY(loc) VK_NO_MEMORY(LS_SOURCE, loc)
#define LS_REPORT(kind, cause, loc, message, extra) VK_REPORT(LS_SOURCE, kind, cause, loc, message, extra)

namespace tb::nodecompat::digisign {
namespace {

// Message numbers, either reported as errors or used as format strings by cp_csmprintfW; the
// arguments passed must fit the placeholders of the message.
constexpr int32_t kMsgFilterIdentity = 3890;
constexpr int32_t kMsgNotSignatureButton = 13513;
constexpr int32_t kMsgNoSignatureOption = 13515;
constexpr int32_t kMsgDemographics = 352;
constexpr int32_t kMsgApprovedBy = 12087;
// Last argument of ZFLDereferenceW: kItemFlag is used when the reference names an item,
// kOptionFlag when it leads to an option.
constexpr uint32_t kItemFlag = 0x20000;
constexpr uint32_t kOptionFlag = 0x10000;
// Option codes for literal_of, which takes a code with a null reference to read an option of the
// node itself.
constexpr int16_t kCodeSignature = 0x4044;
constexpr int16_t kCodeType = 0x4033;
constexpr int16_t kCodeSigner = 0x4046;
// A data-path filter's kinds: all members must accept; one expression.
constexpr uint32_t kFilterAll = 1;
constexpr uint32_t kFilterExpression = 0;
// Operator of an expression: the value at the path matches the wildcard pattern.
constexpr uint32_t kOperatorMatches = 2;

void drop(VQSObject o) {
    if (o) VQSObject_ReleaseRef(o);
}

// Owns one string that a C call writes through &p and frees it on every way out. Pass &p only
// while it is null, or the earlier string leaks, and do not copy a Text, since both copies would
// free the same pointer.
struct Text {
    char16_t *p = nullptr;
    ~Text() {
        if (p) cp_freeW(p);
    }
    // Null becomes an empty string, so callers test for emptiness and need no separate null check.
    std::u16string str() const { return p ? std::u16string(p) : std::u16string(); }
};

// A copy the caller frees with cp_freeW; null when memory runs out (reported).
char16_t *copy_out(const std::u16string &s, int32_t location) {
    char16_t *c = cp_strdupW(s.c_str());
    if (!c) LS_NO_MEMORY(location);
    return c;
}

// A node's literal at (`reference`, `code`): kept by the node, copied here.
std::u16string literal_of(VQSObject node, const char16_t *reference, int16_t code) {
    // A failed lookup and an absent literal both give an empty string; a caller that must tell
    // them apart cannot use this helper.
    TBWChar *kept = nullptr;
    if (ZFLGetLiteralByRefW(node, reference, code, &kept) != 0 || !kept) return {};
    return std::u16string(kept);
}

// A certificate data path's value (empty when it has none).
std::u16string certificate_path(VQSObject certificate, const char16_t *path) {
    // The status is swallowed on purpose of the return type: a path that cannot be read counts as
    // a path without a value.
    Text v;
    int32_t flag = 0;
    if (Certificate_GetDataByPathW(certificate, path, -1, &flag, &v.p) != 0) return {};
    return v.str();
}

// Releases every certificate of a list and frees the list.
void release_list(VQSObject *list, int32_t count) {
    if (list) VQSObject_ReleaseRefListW(list, count);
}

} // namespace

// Joins the common name and the e-mail address, whichever exist, and can put the signing name in
// front. With CN "Clerk" and no e-mail the result is "Clerk"; with the prefix and signing name
// "Engine" it is "Engine: Clerk". Null `name` with status 0 means either that the certificate gave
// a status word, passed to `code` when given, or that it holds neither part. The caller frees the
// name with cp_freeW.
int32_t build_old_style_subject_name(VQSObject certificate, bool withPrefix, uint32_t *code, char16_t **name) {
    constexpr int32_t loc = kLocBuildSubjectName;
    if (name) *name = nullptr;
    if (code) *code = 0;
    if (!certificate || !name) {
        LS_INVALID(loc);
        return -1;
    }
    uint32_t word = 0;
    VQSObject dn = nullptr;
    if (int32_t st = Certificate_GetDistinguishedName(certificate, 0, &word, &dn); st != 0) {
        drop(dn);
        LS_CALL(loc, st);
        return -1;
    }
    if (word != 0) {
        drop(dn);
        if (code) *code = word;
        return 0;
    }
    Text cn, mail;
    int32_t flag = 0;
    if (dn) {
        // Both statuses are ignored because either part may be missing; a failed read leaves its
        // Text null and the name is built from what remains.
        DistinguishedName_GetDataByPathW(dn, u"CN", -1, &flag, &cn.p);
        DistinguishedName_GetW(dn, 3, 0, &mail.p);
    }
    drop(dn);
    std::u16string email = mail.str();
    // The alternate name is asked only when the distinguished name has no e-mail, so the address
    // in the distinguished name wins if both exist.
    if (email.empty()) email = certificate_path(certificate, u"SubjectAlternateName:RFC822Name");
    std::u16string common = cn.str(), out;
    if (!common.empty() && !email.empty())
        out = common + u", " + email;
    else
        out = common.empty() ? email : common;
    // This test must come before the prefix is added; otherwise a certificate without any name
    // would be listed as a bare "Engine: ".
    if (out.empty()) return 0;
    if (withPrefix) {
        Text signing;
        if (int32_t st = Certificate_GetSigningNameW(certificate, &signing.p); st != 0) {
            LS_CALL(loc, st);
            return -1;
        }
        out = signing.str() + u": " + out;
    }
    *name = copy_out(out, loc);
    return *name ? 0 : -1;
}

// Turns each child of the option into one "path matches pattern" expression and collects them
// under an outer filter that needs them all. Two pairs therefore accept a certificate only if both
// patterns match. The caller owns the returned filter and must release it.
int32_t build_identity_filter(VQSObject node, VQSObject *filter) {
    constexpr int32_t loc = kLocBuildFilter;
    if (filter) *filter = nullptr;
    if (!node || !filter) {
        LS_INVALID(loc);
        return -1;
    }
    // The seed is taken before the lookup because a null result may mean an absent option or a
    // failed lookup. Only a seed that moved, with an error now pending, counts as failure, so an
    // error left from earlier work does not turn a missing option into one.
    int32_t seed = ZEGetErrorSeedW();
    VQSObject identity = ZFLDereferenceW(node, u"signdetails[filteridentity]", 0, kOptionFlag);
    if (!identity) {
        if (ZEGetErrorSeedW() != seed && ZEIsErrorW() == 0) {
            LS_CALL(loc, -1);
            return -1;
        }
        return 0;
    }
    VQSObject pair = ZFLGetChildren(identity);
    if (!pair) return 0;
    VQSObject outer = VQSObject_AllocateObjectW(u"com.vexo.security.DataPathFilter", 0x01000300u, 0, 0);
    if (!outer) {
        LS_CALL(loc, 0);
        return -1;
    }
    if (int32_t st = DataPathFilter_SetType(outer, kFilterAll); st != 0) {
        drop(outer);
        LS_CALL(loc, st);
        return -1;
    }
    for (; pair; pair = ZFLGetNext(pair)) {
        VQSObject first = ZFLGetChildren(pair);
        VQSObject second = first ? ZFLGetNext(first) : nullptr;
        // Exactly two children are required: a lone path fails on `second`, and a third child
        // fails on the last test. The outer filter is dropped with the pairs already added, so a
        // partly built filter is never returned.
        if (!first || !second || ZFLGetNext(second)) {
            drop(outer);
            LS_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgFilterIdentity, nullptr);
            return -1;
        }
        std::u16string path = literal_of(first, nullptr, 0), pattern = literal_of(second, nullptr, 0);
        VQSObject member = VQSObject_AllocateObjectW(u"com.vexo.security.DataPathFilter", 0x01000300u, 0, 0);
        // The steps run only while `st` is 0, so a failed allocation skips the rest and reaches
        // the common clean-up below.
        int32_t st = member ? DataPathFilter_SetType(member, kFilterExpression) : -1;
        if (st == 0) st = DataPathFilter_SetExpressionW(member, path.c_str(), kOperatorMatches, pattern.c_str());
        if (st == 0) st = DataPathFilter_AddFilter(outer, member);
        // Our own reference to the member goes here on success and failure alike, before the
        // status is looked at, so no exit has to remember it.
        drop(member);
        if (st != 0) {
            drop(outer);
            LS_CALL(loc, st);
            return -1;
        }
    }
    *filter = outer;
    return 0;
}

// Gathers certificates from the engine's default store locations into `all`, which owns one
// reference to each until they move to the result array. No engine, or no certificate left after
// filtering, gives status 0 with a null list.
int32_t get_certificate_list(VQSObject node, const char16_t *nameFilter, uint32_t *code, VQSObject **certificates,
                             int32_t *count, int32_t location) {
    if (code) *code = 0;
    if (certificates) *certificates = nullptr;
    if (count) *count = 0;
    if (!node || !certificates || !count) {
        LS_INVALID(location);
        return -1;
    }
    VQSObject engine = nullptr;
    if (int32_t st = parse_sign_format(node, kOpListCertificates, nullptr, &engine, nullptr, nullptr, 0); st != 0) {
        LS_CALL(location, st);
        return st;
    }
    if (!engine) return 0;
    std::vector<VQSObject> all;
    // Releases what has been gathered and the engine, then reports. It may be used only while
    // `engine` is still held; after the loop the engine is gone and calling this would release it
    // twice.
    auto fail = [&](int32_t st) {
        for (VQSObject c : all) drop(c);
        drop(engine);
        LS_CALL(location, st);
        return st;
    };
    TBWChar **locations = nullptr;
    int32_t nLocations = 0;
    if (int32_t st = SecurityEngine_GetDefaultStoreLocationListW(engine, &locations, &nLocations); st != 0)
        return fail(st);
    // Frees the location names on every return from here on, including those inside the loop.
    struct Locations {
        TBWChar **p;
        int32_t n;
        ~Locations() {
            if (p) cp_freelistW(&p, n);
        }
    } keep{locations, nLocations};
    for (int32_t i = 0; i < nLocations; ++i) {
        VQSObject store = nullptr, filter = nullptr;
        if (int32_t st = SecurityEngine_GetStoreW(engine, locations[i], &store); st != 0) return fail(st);
        // A new filter is built for each store and released right after the query. On failure the
        // clean-up is written out instead of calling `fail`, which would report the same error a
        // second time.
        if (int32_t st = build_identity_filter(node, &filter); st != 0) {
            drop(store);
            for (VQSObject c : all) drop(c);
            drop(engine);
            return st; // reported by the filter (3890 or its callee)
        }
        uint32_t word = 0;
        VQSObject *found = nullptr;
        int32_t n = 0;
        int32_t st = Store_GetFilteredCertificates(store, 0, filter, &word, &found, &n);
        drop(filter);
        drop(store);
        if (st != 0) {
            release_list(found, n);
            return fail(st);
        }
        // One such store ends the whole listing: if the first store gave two certificates and the
        // second returns a word, those two are released as well. The status is still 0, so a
        // caller that ignores `code` sees just an empty list.
        if (word != 0) {
            // A store that cannot list: no certificates, and its status word to the caller.
            release_list(found, n);
            for (VQSObject c : all) drop(c);
            drop(engine);
            if (code) *code = word;
            return 0;
        }
        // The references move into `all`, so only the array itself is freed below; release_list
        // would also release the certificates still in use.
        for (int32_t k = 0; k < n; ++k) all.push_back(found[k]);
        if (found) std::free(found);
    }
    drop(engine);
    if (nameFilter) {
        std::vector<VQSObject> kept;
        for (VQSObject c : all) {
            char16_t *name = nullptr;
            // The status is not needed: a certificate whose name fails or is empty leaves `name`
            // null and is dropped. The search is a case-sensitive substring test on the prefixed
            // name, so an empty filter keeps every certificate that has a name.
            build_old_style_subject_name(c, true, nullptr, &name);
            bool keep = name && std::u16string_view(name).find(nameFilter) != std::u16string_view::npos;
            if (name) cp_freeW(name);
            if (keep)
                kept.push_back(c);
            else
                drop(c);
        }
        all.swap(kept);
    }
    if (all.empty()) return 0;
    // The array comes from malloc and takes over the references in `all`; on failure they are
    // still ours and must be released one by one.
    auto *out = static_cast<VQSObject *>(std::malloc(all.size() * sizeof(VQSObject)));
    if (!out) {
        for (VQSObject c : all) drop(c);
        LS_NO_MEMORY(location);
        return -1;
    }
    for (size_t k = 0; k < all.size(); ++k) out[k] = all[k];
    *certificates = out;
    *count = static_cast<int32_t>(all.size());
    return 0;
}

// Names the listed certificates in their order. Certificates without a name are left out, so three
// certificates may give two names, and a position here need not match the position in
// get_certificate_list.
int32_t get_identity_list(VQSObject node, const char16_t *nameFilter, char16_t ***names, int32_t *count,
                          int32_t location) {
    if (names) *names = nullptr;
    if (count) *count = 0;
    if (!node || !names || !count) {
        LS_INVALID(location);
        return -1;
    }
    uint32_t word = 0;
    VQSObject *certs = nullptr;
    int32_t n = 0;
    if (int32_t st = get_certificate_list(node, nameFilter, &word, &certs, &n, location); st != 0) return st;
    // The status word stops here: a store that could not list looks the same to the caller as no
    // identity at all.
    if (word != 0 || n == 0) {
        release_list(certs, n);
        return 0;
    }
    std::vector<char16_t *> list;
    for (int32_t i = 0; i < n; ++i) {
        char16_t *name = nullptr;
        build_old_style_subject_name(certs[i], true, nullptr, &name);
        if (name) list.push_back(name);
    }
    release_list(certs, n);
    if (list.empty()) return 0;
    auto *out = static_cast<char16_t **>(std::malloc(list.size() * sizeof(char16_t *)));
    if (!out) {
        for (char16_t *s : list) cp_freeW(s);
        LS_NO_MEMORY(location);
        return -1;
    }
    for (size_t k = 0; k < list.size(); ++k) out[k] = list[k];
    *names = out;
    *count = static_cast<int32_t>(list.size());
    return 0;
}

// Builds the full list only to count it, then frees it. A certificate without a usable name does
// not count as a signer.
int32_t does_signer_exist(VQSObject node, const char16_t *nameFilter, int16_t *exists, int32_t location) {
    if (exists) *exists = -1;
    if (!node || !exists) {
        LS_INVALID(location);
        return -1;
    }
    char16_t **names = nullptr;
    int32_t n = 0;
    if (int32_t st = get_identity_list(node, nameFilter, &names, &n, location); st != 0) return st;
    if (names) cp_freelistW(&names, n);
    *exists = n > 0 ? 0 : -1;
    return 0;
}

// Verifies the signature and formats its state, signer and details into one text. `message` is
// optional; `text` is the caller's to free.
int32_t get_signature_demographics(VQSObject form, VQSObject item, int16_t report, int16_t *message,
                                   char16_t **text, int32_t location) {
    if (text) *text = nullptr;
    if (message) *message = -1;
    if (!form || !item || !text) {
        LS_INVALID(location);
        return -1;
    }
    std::u16string signer = literal_of(item, nullptr, kCodeSigner);
    uint32_t state = 1;
    int16_t msg = 0;
    VQSObject signature = nullptr;
    // `report` follows the yes/no convention, so 0 turns reporting on and -1 leaves it off.
    uint32_t flags = kVerifyImage | (report == 0 ? kVerifyReport : 0u);
    if (int32_t st = verify_and_lock(form, item, flags, &state, &msg, nullptr, nullptr, &signature, nullptr);
        st != 0) {
        LS_CALL(location, st);
        return st;
    }
    std::u16string info;
    if (signature) {
        Text t;
        if (Signature_GetInfoW(signature, 1, &t.p) == 0) info = t.str();
        // For state 16 the approver goes in front of the details, so their leading blank lines are
        // cut first. The full subject is preferred and the CN is the fallback; with neither, the
        // details stay as they are.
        if (state == 16) {
            if (info.compare(0, 4, u"\r\n\r\n") == 0) info.erase(0, 4);
            Text approver;
            int32_t flag = 0;
            Signature_GetDataByPathW(signature, u"Approver:SigningCert:Subject:All", -1, &flag, &approver.p);
            if (approver.str().empty()) {
                Text cn;
                Signature_GetDataByPathW(signature, u"Approver:SigningCert:Subject:CN", -1, &flag, &cn.p);
                // Swapping only the pointers keeps one owner for each string, so each is freed
                // once when its Text ends.
                std::swap(approver.p, cn.p);
            }
            if (!approver.str().empty()) {
                TBWChar *approved = cp_csmprintfW(kMsgApprovedBy, approver.p, info.c_str());
                if (approved) {
                    info = approved;
                    cp_freeW(approved);
                }
            }
        }
        drop(signature);
    }
    // Picks the number passed as the first argument of message 352: state 2 gives 350, while state
    // 1, the starting value, and any state not listed give 351.
    int32_t word = 351;
    switch (state) {
    case 0: word = 349; break;
    case 2: word = 350; break;
    case 4: word = 1241; break;
    case 16: word = 12067; break;
    default: break;
    }
    TBWChar *out = cp_csmprintfW(kMsgDemographics, static_cast<int32_t>(word), signer.c_str(), info.c_str());
    if (!out) {
        LS_NO_MEMORY(location);
        return -1;
    }
    *text = out;
    if (message) *message = msg;
    return 0;
}

// Finds the signature item first: a button of type "signature" names it in its signature option,
// and a signature node is the item itself. Bad arguments are reported at `location`, everything
// later at the worker's own id.
int32_t get_signature(VQSObject node, VQSObject *signature, int32_t location) {
    if (signature) *signature = nullptr;
    if (!node || !signature) {
        LS_INVALID(location);
        return -1;
    }
    constexpr int32_t loc = kLocGetSignatureWorker;
    TBWChar *type = nullptr;
    if (int16_t st = ZFLGetInfoW(node, &type, nullptr, nullptr, nullptr); st != 0) {
        LS_CALL(loc, st);
        return st;
    }
    // A kept string: the node owns it.
    std::u16string kind = type ? std::u16string(type) : std::u16string();
    VQSObject item = nullptr;
    if (kind == u"button") {
        if (literal_of(node, nullptr, kCodeType) != u"signature") {
            LS_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNotSignatureButton, nullptr);
            return -1;
        }
        std::u16string name = literal_of(node, nullptr, kCodeSignature);
        if (name.empty()) {
            LS_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNoSignatureOption, nullptr);
            return -1;
        }
        item = ZFLDereferenceW(node, name.c_str(), 0, kItemFlag);
        if (!item) {
            LS_CALL(loc, 0);
            return -1;
        }
    } else if (kind == u"signature") {
        item = node;
    } else {
        LS_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNotSignatureButton, nullptr);
        return -1;
    }
    if (int32_t st = parse_sign_format(item, kOpVerify, nullptr, nullptr, nullptr, signature, 0); st != 0) {
        LS_CALL(loc, st);
        return st;
    }
    return 0;
}

// Asks only for the engine; `location` serves the argument check, and a status from
// parse_sign_format goes back without a further report here. The caller releases the engine.
int32_t get_security_engine(VQSObject node, uint32_t operation, VQSObject *engine, int32_t location) {
    if (engine) *engine = nullptr;
    if (!node || !engine) {
        LS_INVALID(location);
        return -1;
    }
    return parse_sign_format(node, static_cast<int32_t>(operation), nullptr, engine, nullptr, nullptr, 0);
}

int32_t get_security_engine_name(VQSObject node, uint32_t operation, char16_t **name, int32_t location) {
    if (name) *name = nullptr;
    if (!node || !name) {
        LS_INVALID(location);
        return -1;
    }
    return parse_sign_format(node, static_cast<int32_t>(operation), nullptr, nullptr, name, nullptr, 0);
}

// Takes a signformat string instead of a node and treats a factory name as proof of an engine.
// Without one, status is 0 and `available` stays -1.
int32_t digital_signature_engine_available(const char16_t *signformat, char16_t **name, int16_t *available,
                                           int32_t location) {
    if (available) *available = -1;
    if (name) *name = nullptr;
    if (!available) {
        LS_INVALID(location);
        return -1;
    }
    char16_t *found = nullptr;
    if (int32_t st = parse_sign_format_string(nullptr, kOpAvailability, signformat, nullptr, nullptr, &found, nullptr, 0);
        st != 0) {
        LS_CALL(location, st);
        return st;
    }
    if (!found) return 0;
    *available = 0;
    // The name has to be fetched even when the caller does not want it, and is then freed here.
    if (name)
        *name = found;
    else
        cp_freeW(found);
    return 0;
}

} // namespace tb::nodecompat::digisign

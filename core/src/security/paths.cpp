// The data-path evaluator, the keyword tables of certificates, signatures,
// distinguished names and engines, the tables of paths each kind answers, and
// the distinguished-name class ("com.vexo.security.DistinguishedName": ten
// ordered lists of texts, one per part).
#define TB_SOURCE "src/security/paths"

#include "security/paths.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Certificate.h"
#include "DistinguishedName_impl.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "Signature.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "security/common.h"
#include "tamberly/cp_string.h"

namespace tb::core::security {
namespace {

// Answers textual data paths such as "Subject: CN" against certificates, signatures, distinguished
// names and engines, and implements the distinguished-name class. evaluate_data_path strips
// blanks, splits the path at its first colon and hands both halves to the keyword function for the
// object's kind. That function either produces text or names another object, which is then asked
// for the remainder through its own GetDataByPath call, so paths can chain through several
// objects. An unknown keyword or a missing value is success with a null answer, not an error.
// data_path_info separately lists known paths from static tables, which the evaluator does not
// consult.
constexpr int32_t kLocEvaluator = 480;
constexpr int32_t kLocCertificateKeywords = 481;
constexpr int32_t kLocSignatureKeywords = 482;
constexpr int32_t kLocNameKeywords = 483;
constexpr int32_t kLocEngineKeywords = 484;
constexpr int32_t kLocPathInfo = 489;
constexpr int32_t kMsgInvalidObjectKind = 488;

// What a keyword gives: a text, another object (a reference of ours; null ends
// the evaluation with no answer) or nothing.
struct KeywordAnswer {
    // Takes precedence over a named object when the evaluator picks the answer. Left unset, it
    // means there is no text, which differs from a text that is present but empty.
    std::optional<std::u16string> text;
    bool named = false;
    PathObject namedKind = PathObject::Certificate;
    // Released together with the KeywordAnswer, so the nested object lives until the evaluator has
    // finished asking it, and is also let go on the error returns.
    Ref object;
};

// With keyword "CN" and value "a" this gives "CN=a", or just "a" when valueOnly is nonzero.
std::u16string labelled(const std::u16string &keyword, const std::u16string &value, int32_t valueOnly) {
    return valueOnly ? value : keyword + u"=" + value;
}

// The rest as an index: empty is every entry (nullopt in *index, true), decimal
// digits one entry, anything else nothing (false).
bool read_index(const std::u16string &rest, std::optional<int64_t> *index) {
    index->reset();
    if (rest.empty()) return true;
    int64_t n = 0;
    for (char16_t c : rest) {
        if (c < u'0' || c > u'9') return false;
        n = n * 10 + (c - u'0');
        // Tested after each digit, so n is at most INT32_MAX before the next multiplication and
        // cannot overflow 64 bits. "2147483647" is accepted, "2147483648" refused. The limit also
        // makes the later cast to int32_t lossless.
        if (n > INT32_MAX) return false; // no list holds that many entries
    }
    *index = n;
    return true;
}

// Runs the call that fills `raw`, then takes the text it gave (freed here) into
// *out.
template <class Call>
TBStatus take_text(Call call, TBWChar *&raw, std::optional<std::u16string> *out, int32_t location) {
    TBStatus st = call();
    // Taken over before the status is tested, so a text handed back alongside a failure is freed
    // too.
    Owned text(raw);
    if (st != 0) return call_failed(location, st);
    if (text.get()) *out = std::u16string(text.get());
    return 0;
}

// ---- keyword tables ----

TBStatus certificate_keyword(VQSObject o, const std::u16string &keyword, const std::u16string &rest, int32_t valueOnly,
                             KeywordAnswer *a) {
    constexpr int32_t loc = kLocCertificateKeywords;
    uint32_t code = 0;
    // Runs the getter that fills `got`, then keeps what it named.
    VQSObject got = nullptr;
    // `got` is captured by reference and read only after call() has filled it. The object goes
    // into the answer before the status is examined, so a reference returned together with an
    // error is still released.
    auto name_object = [&](PathObject kind, auto call) {
        TBStatus st = call();
        a->named = true;
        a->namedKind = kind;
        a->object.reset(got);
        return st != 0 ? call_failed(loc, st) : 0;
    };
    // The object keywords are tested before the check for an empty rest, because the rest belongs
    // to the object they name: "IssuerCert: Subject: CN" passes "Subject:CN" on to the issuer's
    // certificate.
    if (keyword == u"Subject")
        return name_object(PathObject::DistinguishedName,
                           [&] { return Certificate_GetDistinguishedName(o, 0, &code, &got); });
    if (keyword == u"Issuer")
        return name_object(PathObject::DistinguishedName,
                           [&] { return Certificate_GetDistinguishedName(o, 1, &code, &got); });
    if (keyword == u"IssuerCert")
        return name_object(PathObject::Certificate, [&] { return Certificate_GetIssuer(o, &code, &got); });
    if (keyword == u"Engine") return name_object(PathObject::Engine, [&] { return Certificate_GetEngine(o, &got); });
    // The keywords below are plain values and take nothing after the colon, so "Version: 1" has no
    // answer.
    if (!rest.empty()) return 0;
    // The position in this array is the kind number passed to Certificate_GetInfoW: "Version" asks
    // for 0, "Serial" for 3. Reordering or inserting entries changes which value a keyword
    // returns.
    static const char16_t *const kInfo[] = {u"Version",      u"BeginDate", u"EndDate",     u"Serial",
                                            u"SignatureAlg", u"PublicKey", u"FriendlyName"};
    for (uint32_t kind = 0; kind < std::size(kInfo); ++kind) {
        if (keyword != kInfo[kind]) continue;
        TBWChar *raw = nullptr;
        std::optional<std::u16string> value;
        if (TBStatus st = take_text([&] { return Certificate_GetInfoW(o, kind, &raw); }, raw, &value, loc); st != 0)
            return st;
        if (value) a->text = labelled(keyword, *value, valueOnly);
        return 0;
    }
    return 0;
}

TBStatus signature_keyword(VQSObject o, const std::u16string &keyword, const std::u16string &rest, int32_t valueOnly,
                           KeywordAnswer *a) {
    constexpr int32_t loc = kLocSignatureKeywords;
    // Runs the getter that fills `got`, then keeps what it named.
    VQSObject got = nullptr;
    // Works like its counterpart in certificate_keyword: the getter runs first, and the reference
    // is owned before its status decides the result.
    auto name_object = [&](PathObject kind, auto call) {
        TBStatus st = call();
        a->named = true;
        a->namedKind = kind;
        a->object.reset(got);
        return st != 0 ? call_failed(loc, st) : 0;
    };
    if (keyword == u"Engine") return name_object(PathObject::Engine, [&] { return Signature_GetEngine(o, &got); });
    if (keyword == u"SigningCert")
        return name_object(PathObject::Certificate, [&] { return Signature_GetSigningCert(o, &got); });
    if (keyword == u"Approver")
        return name_object(PathObject::Signature, [&] { return Signature_GetApprovingSignature(o, &got); });
    // HashAlg is recognised here but deliberately yields no answer, the same result as an unknown
    // keyword.
    if (!rest.empty() || keyword == u"HashAlg") return 0;
    if (keyword == u"CreateDate" || keyword == u"Demographics") {
        TBWChar *raw = nullptr;
        std::optional<std::u16string> value;
        if (TBStatus st = take_text([&] { return Signature_GetInfoW(o, keyword == u"CreateDate" ? 0 : 1, &raw); }, raw,
                                    &value, loc);
            st != 0)
            return st;
        if (value) a->text = labelled(keyword, *value, valueOnly);
        return 0;
    }
    if (keyword == u"LastVerificationStatus") {
        uint32_t status = 0;
        if (TBStatus st = Signature_GetStatus(o, &status); st != 0) return call_failed(loc, st);
        char digits[16];
        // Always eight lowercase hexadecimal digits with leading zeros, so status 0x1F reads
        // "0000001f". The buffer needs nine characters with the terminator, and exactly eight are
        // widened below.
        std::snprintf(digits, sizeof digits, "%08" PRIx32, status);
        a->text = labelled(keyword, std::u16string(digits, digits + 8), valueOnly);
    }
    return 0;
}

// Reads entries of a name's part: one (index given) or all in order until one
// is missing, joined with ", ", each with the keyword prefix unless value-only
// (or `prefix` is off).
TBStatus name_entries(VQSObject o, uint32_t part, const std::optional<int64_t> &index, const std::u16string &keyword,
                      int32_t valueOnly, bool prefix, KeywordAnswer *a) {
    std::u16string joined;
    bool any = false;
    for (int64_t i = index ? *index : 0;; ++i) {
        TBWChar *raw = nullptr;
        std::optional<std::u16string> value;
        if (TBStatus st = take_text([&] { return DistinguishedName_GetW(o, part, static_cast<int32_t>(i), &raw); }, raw,
                                    &value, kLocNameKeywords);
            st != 0)
            return st;
        if (!value) break;
        if (any) joined += u", ";
        joined += prefix ? labelled(keyword, *value, valueOnly) : *value;
        any = true;
        if (index) break;
    }
    // With no entry found the answer stays unset, so the caller sees a null text and not an empty
    // one.
    if (any) a->text = std::move(joined);
    return 0;
}

TBStatus name_keyword(VQSObject o, const std::u16string &keyword, const std::u16string &rest, int32_t valueOnly,
                      KeywordAnswer *a) {
    std::optional<int64_t> index;
    if (!read_index(rest, &index)) return 0;
    if (keyword == u"All") {
        // "All" is a whole-name text, not a list to pick from, so an index after it has no answer.
        if (index) return 0;
        // Part 0 holds the whole name for labelled output and part 1 the one for value-only
        // output. Both are returned as stored, without an "All=" prefix. They are lists of their
        // own: setting CN or another part does not update them.
        return name_entries(o, valueOnly ? 1 : 0, index, keyword, valueOnly, false, a);
    }
    static const char16_t *const kParts[] = {u"CN", u"E", u"T", u"O", u"OU", u"C", u"L", u"ST"};
    // Parts 2 to 9 follow the order of kParts, so "CN" is part 2 and "ST" is part 9. The array
    // must keep this order and stay within kPartCount.
    for (uint32_t i = 0; i < std::size(kParts); ++i)
        if (keyword == kParts[i]) return name_entries(o, i + 2, index, keyword, valueOnly, true, a);
    return 0;
}

TBStatus engine_keyword(VQSObject o, const std::u16string &keyword, const std::u16string &rest, int32_t valueOnly,
                        KeywordAnswer *a) {
    constexpr int32_t loc = kLocEngineKeywords;
    // Everything after the first colon is the key, further colons included, and the key itself
    // becomes the label: "Init: k" with value "v" answers "k=v", not "Init=v". Without a key there
    // is nothing to look up.
    if (keyword == u"Init") {
        if (rest.empty()) return 0;
        TBWChar *raw = nullptr;
        std::optional<std::u16string> value;
        if (TBStatus st = take_text([&] { return SecurityEngine_GetDataW(o, rest.c_str(), &raw); }, raw, &value, loc);
            st != 0)
            return st;
        if (value) a->text = labelled(rest, *value, valueOnly);
        return 0;
    }
    if (keyword == u"HashAlg") {
        std::optional<int64_t> index;
        if (!read_index(rest, &index)) return 0;
        TBWChar **names = nullptr;
        int32_t count = 0;
        TBStatus st = SecurityEngine_GetHashAlgorithmsW(o, &names, &count);
        std::u16string joined;
        bool any = false;
        if (st == 0 && names) {
            for (int32_t i = 0; i < count; ++i) {
                // The index counts positions in the engine's list, null names included, so
                // "HashAlg: 1" means names[1] even if names[0] is null. Without an index, entries
                // A and B give "HashAlg=A, HashAlg=B", or "A, B" when value-only.
                if (index && *index != i) continue;
                if (!names[i]) continue;
                if (any) joined += u", ";
                joined += labelled(keyword, names[i], valueOnly);
                any = true;
            }
        }
        // Freed before the status is returned, so a list that came with an error is released as
        // well.
        if (names) cp_freelistW(&names, count);
        if (st != 0) return call_failed(loc, st);
        if (any) a->text = std::move(joined);
        return 0;
    }
    if (!rest.empty()) return 0;
    if (keyword == u"Name" || keyword == u"Help") {
        Ref factory;
        VQSObject got = nullptr;
        TBStatus st = SecurityEngine_GetSecurityEngineFactory(o, &got);
        // Owned at once, ahead of the status check, and kept until the end of the block because
        // the information call below needs the factory alive.
        factory.reset(got);
        if (st != 0) return call_failed(loc, st);
        if (!factory) return 0;
        TBWChar *raw = nullptr;
        std::optional<std::u16string> value;
        if ((st = take_text(
                 [&] { return SecurityEngineFactory_GetInfoW(factory.get(), keyword == u"Name" ? 0 : 1, &raw); }, raw,
                 &value, loc)) != 0)
            return st;
        if (value) a->text = labelled(keyword, *value, valueOnly);
    }
    return 0;
}

// Carries the evaluation one step further, with the rest of the path as the nested object's whole
// path. valueOnly and flag pass through unchanged, so the innermost object decides labels and
// flag. The default branch serves engines.
TBStatus ask_named(PathObject kind, VQSObject o, const TBWChar *rest, int32_t valueOnly, int32_t *flag,
                   TBWChar **answer) {
    switch (kind) {
    case PathObject::Certificate: return Certificate_GetDataByPathW(o, rest, valueOnly, flag, answer);
    case PathObject::Signature: return Signature_GetDataByPathW(o, rest, valueOnly, flag, answer);
    case PathObject::DistinguishedName: return DistinguishedName_GetDataByPathW(o, rest, valueOnly, flag, answer);
    default: return SecurityEngine_GetDataByPathW(o, rest, valueOnly, flag, answer);
    }
}

// Only these four characters are dropped from paths. Other Unicode blanks, such as a no-break
// space, remain part of the keyword or rest.
bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// ---- path tables ----

struct PathEntry {
    const char16_t *path;
    // The values are bits: D carries both, V only the second, N neither. A mask of 1 therefore
    // selects D entries, 2 selects D and V, and N entries appear only when the mask is 0.
    uint32_t flags; // 1 default path, 2 valid path
};
constexpr uint32_t D = 3, V = 2, N = 0;
const PathEntry kEnginePaths[] = {{u"Name", D}, {u"Help", N}, {u"HashAlg", N}};
const PathEntry kCertificatePaths[] = {
    {u"Subject: CN", D}, {u"Subject: E", V}, {u"Subject: T", V},  {u"Subject: O", V},   {u"Subject: OU", V},
    {u"Subject: C", V},  {u"Subject: L", V}, {u"Subject: ST", V}, {u"Subject: All", V}, {u"Issuer: CN", V},
    {u"Issuer: E", V},   {u"Issuer: T", V},  {u"Issuer: O", V},   {u"Issuer: OU", V},   {u"Issuer: C", V},
    {u"Issuer: L", V},   {u"Issuer: ST", V}, {u"Issuer: All", V}, {u"Engine: Name", V}, {u"Version", N},
    {u"BeginDate", V},   {u"EndDate", D},    {u"Serial", V},      {u"SignatureAlg", N}, {u"PublicKey", N},
    {u"FriendlyName", V}};
const PathEntry kSignaturePaths[] = {{u"CreateDate", V}, {u"Demographics", D}};
const PathEntry kNamePaths[] = {{u"CN", D}, {u"E", V}, {u"T", V},  {u"O", V},  {u"OU", V},
                                {u"C", V},  {u"L", V}, {u"ST", V}, {u"All", V}};
const PathEntry kCRLPaths[] = {{u"Issuer: CN", D},  {u"Issuer: E", V},    {u"Issuer: T", V}, {u"Issuer: O", V},
                               {u"Issuer: OU", V},  {u"Issuer: C", V},    {u"Issuer: L", V}, {u"Issuer: ST", V},
                               {u"Issuer: All", V}, {u"Engine: Name", V}, {u"Version", N},   {u"BeginDate", V},
                               {u"EndDate", D},     {u"SignatureAlg", N}};

// ---- distinguished name ----

constexpr int32_t kPartCount = 10;
// The longest list a part keeps: an index beyond it is refused, so a stray
// index cannot make the object allocate without bound.
constexpr int32_t kMaxEntries = 4096;

struct NameRecord {
    std::array<std::vector<std::u16string>, kPartCount> parts;
};

constexpr int32_t kNameBase = DistinguishedName_BASE_ID;
constexpr int32_t nloc(int32_t slot) { return impl_location(kNameBase, slot); }

NameRecord *name_of(VQSObject o) {
    return static_cast<NameRecord *>(record_of(o, kDistinguishedNameClass, DistinguishedName_LEVEL));
}

TBStatus name_created(VQSObject o) {
    return attach_record<NameRecord>(o, DistinguishedName_LEVEL, 13463);
}

// Counterpart of name_created: detaching hands the record back, and deleting it frees all ten
// lists. Deleting null is harmless if no record was attached.
TBStatus name_destroyed(VQSObject o) {
    delete detach_record<NameRecord>(o, DistinguishedName_LEVEL);
    return 0;
}

int32_t name_get(VQSObject o, uint32_t part, int32_t index, TBWChar **out) {
    // Cleared before any check, so every early return, failing or not, leaves the caller with null
    // instead of a stale pointer.
    if (out) *out = nullptr;
    NameRecord *r = name_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(nloc(0));
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Read, nloc(0));
    if (lock.status() != 0) return lock.status();
    if (part >= static_cast<uint32_t>(kPartCount)) return 0;
    const auto &list = r->parts[part];
    // An empty entry is reported just like one past the end. Such entries arise when name_set
    // fills a gap or stores a null text, and this is what ends the walk in name_entries.
    if (index < 0 || static_cast<size_t>(index) >= list.size() || list[static_cast<size_t>(index)].empty()) return 0;
    return copy_out(list[static_cast<size_t>(index)], out, nloc(0)) ? 0 : -1;
}

int32_t name_set(VQSObject o, uint32_t part, int32_t index, const TBWChar *text) try {
    NameRecord *r = name_of(o);
    if (!r || index < 0 || index >= kMaxEntries) {
        TB_CORE_INVALID(nloc(1));
        return -1;
    }
    if (part >= static_cast<uint32_t>(kPartCount)) return 0;
    // Copied before the lock is taken, which keeps this allocation out of the locked section. A
    // null text becomes an empty string, so setting null effectively removes the entry for readers
    // while the list keeps its length.
    std::u16string copy = text ? std::u16string(text) : std::u16string();
    ObjectLock lock(o, ObjectLock::Write, nloc(1));
    if (lock.status() != 0) return lock.status();
    auto &list = r->parts[part];
    // Setting index 3 in an empty list creates blank entries 0 to 2 as well. If growing throws,
    // the list stays as it was, since the new text has not been stored yet.
    if (list.size() <= static_cast<size_t>(index)) list.resize(static_cast<size_t>(index) + 1);
    // The old text moves into `copy`, which was declared before the lock and is therefore
    // destroyed after the lock is released.
    list[static_cast<size_t>(index)].swap(copy);
    return 0;
}
TB_CORE_C_BOUNDARY(nloc(1), -1)

int32_t name_get_data_by_path(VQSObject o, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **answer) {
    return evaluate_data_path(o, PathObject::DistinguishedName, path, valueOnly, flag, answer, 477);
}

} // namespace

TBStatus evaluate_data_path(VQSObject object, PathObject kind, const TBWChar *path, int32_t valueOnly, int32_t *flag,
                            TBWChar **answer, int32_t location) try {
    if (answer) *answer = nullptr;
    // Stays -1 when the text is produced at this level. Only a nested object's call, which
    // receives the same pointer, can change it.
    if (flag) *flag = -1;
    if (!object || !answer) {
        TB_CORE_INVALID(location);
        return -1;
    }
    if (!path) return 0;
    // Blanks go everywhere, not just around the colon, so "Subject : C N" equals "Subject:CN".
    // Keys after "Init:" lose theirs too.
    std::u16string compact;
    for (const TBWChar *p = path; *p; ++p)
        if (!is_space(*p)) compact += *p;
    size_t colon = compact.find(u':');
    // Without a colon, npos makes substr take the whole text as keyword and leaves the rest empty.
    // With several, only the first splits: "Subject:CN:0" becomes "Subject" and "CN:0", and the
    // name splits the latter again.
    std::u16string keyword = compact.substr(0, colon);
    std::u16string rest = colon == std::u16string::npos ? std::u16string() : compact.substr(colon + 1);

    KeywordAnswer a;
    TBStatus st = 0;
    switch (kind) {
    case PathObject::Certificate: st = certificate_keyword(object, keyword, rest, valueOnly, &a); break;
    case PathObject::Signature: st = signature_keyword(object, keyword, rest, valueOnly, &a); break;
    case PathObject::DistinguishedName: st = name_keyword(object, keyword, rest, valueOnly, &a); break;
    case PathObject::Engine: st = engine_keyword(object, keyword, rest, valueOnly, &a); break;
    default: TB_CORE_INVALID(location); return -1;
    }
    if (st != 0) return st;
    if (a.text) return copy_out(*a.text, answer, kLocEvaluator) ? 0 : -1;
    // A named object that turned out null, such as a signature without an approver, ends here with
    // status 0 and a null answer.
    if (!a.named || !a.object) return 0;
    if ((st = ask_named(a.namedKind, a.object.get(), rest.c_str(), valueOnly, flag, answer)) != 0) {
        // Any text delivered along with the failure is freed and cleared, so a failing call does
        // not leave the caller a text to release.
        if (*answer) {
            cp_freeW(*answer);
            *answer = nullptr;
        }
        return call_failed(kLocEvaluator, st);
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocEvaluator, -1)

int32_t engine_data_by_path(VQSObject engine, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **answer) {
    return evaluate_data_path(engine, PathObject::Engine, path, valueOnly, flag, answer, 476);
}

// On success the caller receives two parallel lists of equal length, each with its own array and
// texts. The descriptions are all empty strings. The outputs are written only once both lists are
// complete.
TBStatus data_path_info(int32_t kind, uint32_t mask, TBWChar ***paths, int32_t *pathCount, TBWChar ***descriptions,
                        int32_t *descriptionCount) {
    if (!paths || !pathCount || !descriptions || !descriptionCount) {
        TB_CORE_INVALID(kLocPathInfo);
        return -1;
    }
    const PathEntry *table = nullptr;
    size_t size = 0;
    switch (kind) {
    case 0: table = kEnginePaths, size = std::size(kEnginePaths); break;
    case 1: table = kCertificatePaths, size = std::size(kCertificatePaths); break;
    case 2: table = kSignaturePaths, size = std::size(kSignaturePaths); break;
    case 3: table = kNamePaths, size = std::size(kNamePaths); break;
    case 4: table = kCRLPaths, size = std::size(kCRLPaths); break;
    default: TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocPathInfo, kMsgInvalidObjectKind, nullptr); return -1;
    }
    std::vector<const char16_t *> chosen;
    for (size_t i = 0; i < size; ++i)
        if (mask == 0 || (table[i].flags & mask) != 0) chosen.push_back(table[i].path);
    // Reached when the mask shares no bit with any entry, for example mask 4. The four outputs are
    // not written, so the caller still sees the values it passed in.
    if (chosen.empty()) return 0;
    const int32_t n = static_cast<int32_t>(chosen.size());
    // Zeroed arrays matter for the cleanup below: if copying stops partway, the slots not yet
    // filled are null rather than garbage when the lists are freed with the full count n.
    auto *p = static_cast<TBWChar **>(std::calloc(chosen.size(), sizeof(TBWChar *)));
    auto *d = static_cast<TBWChar **>(std::calloc(chosen.size(), sizeof(TBWChar *)));
    bool ok = p && d;
    for (int32_t i = 0; ok && i < n; ++i) {
        p[i] = dup_wide(chosen[static_cast<size_t>(i)]);
        d[i] = dup_wide(u"");
        ok = p[i] && d[i];
    }
    if (!ok) {
        if (p) cp_freelistW(&p, n);
        if (d) cp_freelistW(&d, n);
        TB_CORE_NO_MEMORY(kLocPathInfo);
        return -1;
    }
    *paths = p;
    *pathCount = n;
    *descriptions = d;
    *descriptionCount = n;
    return 0;
}

// A repeated call returns 0 early once the class is registered. InitTable prepares the method
// table first and the three methods are set on top of it; in the other order it could overwrite
// them.
TBStatus VQS_DistinguishedName_RegisterClass() {
    if (class_registered(kDistinguishedNameClass, DistinguishedName_VERSION)) return 0;
    DistinguishedName_EPV t{};
    DistinguishedName_InitTable(as_epv(t), DistinguishedName_VERSION);
    t.Get = wide_slot<DistinguishedName_Get_SlotA, DistinguishedName_Get_SlotW>(&name_get);
    t.Set = wide_slot<DistinguishedName_Set_SlotA, DistinguishedName_Set_SlotW>(&name_set);
    t.GetDataByPath =
        wide_slot<DistinguishedName_GetDataByPath_SlotA, DistinguishedName_GetDataByPath_SlotW>(&name_get_data_by_path);
    // The method-name map names Get and Set only.
    static const ::TBMethodName kMap[] = {{"Get", 0}, {"Set", 1}};
    return register_security_class(kDistinguishedNameClass, DistinguishedName_VERSION, DistinguishedName_MIN_VERSION,
                                   kRootClassName, kRootVersion, {nullptr, as_epv(t)}, kMap,
                                   static_cast<int32_t>(std::size(kMap)), &name_created, &name_destroyed, 104851);
}

} // namespace tb::core::security

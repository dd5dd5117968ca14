// Form-node methods: literals. The literal of a node is the value of its element; these
// methods read and write it as text, as a node-kept string for legacy callers, on a node
// found by a reference, or as binary data carried in the text under the content encoding
// that the element's XFDL attribute "encoding" names ("xml", "base64", "base64-gzip",
// "asc-gzip").
#include <cstring>

#include "DataPool.h"
#include "DataPoolFilter.h"
#include "DataPoolManager.h"
#include "Element.h"
#include "VQX.h"
#include "formNodeP.h"
#include "formnode/direct_calls.h"
#include "formnode/node.h"
#include "formnode/pool_filters.h"
#include "formnode/scoped.h"
#include "formnode/slot_check.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "platform/utf.h"
#include "platform/xml_chars.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

constexpr int32_t kLocGetLiteralByRef = 1958;
constexpr int32_t kLocGetLiteral = 2036;
constexpr int32_t kLocGetBin = 2143;
constexpr int32_t kLocSetBin = 2144;
constexpr int32_t kLocGetWithEncoding = 2166;
constexpr int32_t kLocSetWithEncoding = 2167;
constexpr int32_t kLocGetLiteralEx = 2848;
constexpr int32_t kLocGetLiteralByRefEx = 2849;
constexpr int32_t kLocSetLiteralByRefEx = 3597;
constexpr int32_t kLocSetLiteralEx = 3598;
// The DOM methods whose location a detached node is reported under.
constexpr int32_t kLocDomGetValue = 115583;
constexpr int32_t kLocDomSetValue = 115586;

constexpr int32_t kMsgNoReference = 12309;
constexpr int32_t kMsgNoFilter = 12486;

constexpr uint32_t kFindOnly = 0x10000u;
constexpr uint32_t kFindOrCreate = 0x10001u;
constexpr int16_t kCodeMimedata = 0x401F;
constexpr uint32_t kVersion600 = 0x06000300u;

constexpr const char16_t *kKeepLiteral = u"DOMformNodeP_ZFLGetLiteral_return";
constexpr const char16_t *kKeepWithEncoding = u"DOMformNodeP_ZFLGetLiteralWithEncoding_theLiteralPtr";
// The byte count of the kept ZFLGetLiteralWithEncoding result (a number, nothing to free).
constexpr const char16_t *kKeepWithEncodingSize = u"DOMformNodeP_ZFLGetLiteralWithEncoding_theLiteralSize";
constexpr const char16_t *kKeepBin = u"ZFLGetBinMemLiteralByRef_theBinPtr";
constexpr const char16_t *kKeepBinSize = u"ZFLGetBinMemLiteralByRef_theBinSizePtr";
constexpr const char16_t *kKeepSetBin = u"ZFLSetBinMemLiteralByRef_theBin";

// A byte buffer of the library's heap, freed when it goes out of scope unless taken.
struct Bytes {
    uint8_t *p = nullptr;
    int32_t n = 0;
    Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { zt_free(p); }
    uint8_t *take() {
        uint8_t *r = p;
        p = nullptr;
        return r;
    }
};

// The error seed before a value-returning call: the call failed when the seed moved and
// the thread's last record is an error.
struct Seed {
    int32_t before = ZEGetErrorSeedW();
    bool failed() const { return ZEGetErrorSeedW() != before && ZEIsErrorW() == 0; }
};

// Refuses, for the function of `location`, a text (`argument` names the argument that
// brought it) holding a unit XML cannot carry: for a change of several steps, judged before
// its first (a node made, an attribute changed). True when refused.
bool refuse_unwritable(const char16_t *text, int32_t location, const char *argument) {
    const size_t at = text ? xml_chars::first_unwritable(text) : xml_chars::npos;
    if (at == xml_chars::npos) return false;
    NC_REFUSE(location, (std::string(argument) + ": " + xml_chars::refusal(text[at])).c_str());
    return true;
}

// The element's XFDL attribute "encoding" through the node's method ("xml" when absent or
// empty), as a new string.
int32_t encoding_of(VQSObject node, WText *encoding, int32_t location) {
    int32_t st = ZFLGetXFDLAttributeW(node, u"encoding", &encoding->p);
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!encoding->p || !*encoding->p) {
        cp_freeW(encoding->p);
        encoding->p = cp_strdupW(u"xml");
        if (!encoding->p) {
            NC_NO_MEMORY(location);
            return -1;
        }
    }
    return 0;
}

// Keeps `fresh` (`count` bytes and a terminating zero, owned by the caller until kept) on
// `node` under `name`, its count under `sizeName`, and answers the buffer handed out:
// the kept one when it holds the same bytes (then `fresh` is freed), else `fresh`. The new
// buffer is stored before the old one is freed, so a failed store keeps the old.
int32_t keep_bytes(VQSObject node, const char16_t *name, const char16_t *sizeName, Bytes &fresh, uint8_t **out,
                   int32_t location) {
    *out = nullptr;
    void *old = nullptr, *oldSize = nullptr;
    int32_t st = VQSObject_GetDataW(node, name, &old);
    if (st == 150) old = nullptr, st = 0;
    if (st == 0 && old) {
        // A count of 0 may be stored as no data at all.
        st = VQSObject_GetDataW(node, sizeName, &oldSize);
        if (st == 150) oldSize = nullptr, st = 0;
    }
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    auto *kept = static_cast<uint8_t *>(old);
    if (kept && reinterpret_cast<intptr_t>(oldSize) == fresh.n && zt_memcmp(kept, fresh.p, fresh.n) == 0) {
        *out = kept;
        return 0;
    }
    if ((st = VQSObject_SetDataW(node, name, fresh.p)) != 0 ||
        (st = VQSObject_SetDataW(node, sizeName, reinterpret_cast<void *>(static_cast<intptr_t>(fresh.n)))) != 0) {
        // Put the old buffer back under its name so that nothing is lost or freed twice.
        VQSObject_SetDataW(node, name, kept);
        NC_CALL(location, st);
        return st;
    }
    zt_free(kept);
    *out = fresh.take();
    return 0;
}

// ---- binary codecs ----

// Whether bytes can be carried as the text of an element and come back unchanged: UTF-8
// without a zero byte or another control character that XML text cannot hold.
bool usable_as_xml_text(const uint8_t *bytes, int32_t count) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t i = 0; i < n;) {
        // XML text carries no control character but tab, line feed and carriage return.
        if (s[i] < 0x20 && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return false;
        const size_t start = i;
        char32_t cp = platform::utf8_decode(s, n, i);
        // U+FFFD stands for an ill-formed sequence unless the bytes spelled it themselves.
        if (cp == platform::kReplacement &&
            !(i - start == 3 && s[start] == 0xEF && s[start + 1] == 0xBF && s[start + 2] == 0xBD))
            return false;
    }
    return true;
}

int32_t find_encoding_filter(const char16_t *encoding, VQSObject *filter, int16_t *match) {
    *filter = nullptr;
    *match = 3;
    const char16_t *criteria[] = {u"content-encoding", encoding};
    VQSObject registry = VQSGetGlobalVQXW();
    if (!registry) return -1;
    int32_t st = VQXLookupInterfaceW(registry, u"com.vexo.io.DataPoolFilter", 0x01000300u, 0, criteria, 2, match,
                                     filter);
    if (st != 0) {
        release(*filter);
        *filter = nullptr;
        return st;
    }
    if (!*filter) *match = 3;
    return 0;
}

// ---- text literals ----

int32_t get_literal_ex(VQSObject node, const TBWChar *charSet, TBWChar **literal) {
    if (!node || !literal || charSet) {
        if (literal) *literal = nullptr;
        NC_INVALID(kLocGetLiteralEx);
        return -1;
    }
    *literal = nullptr;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocGetLiteralEx, kLocDomGetValue); st != 0) return st;
    if (int32_t st = direct::xfdl_value(element, literal); st != 0) {
        NC_CALL(kLocGetLiteralEx, st);
        return st;
    }
    return 0;
}

// Sets the literal for the function of `location` (ZFLSetLiteralEx, ZFLSetLiteral), whose
// name a refusal of the DOM carries.
int32_t set_literal_at(VQSObject node, const TBWChar *charSet, const TBWChar *literal, int32_t location) {
    if (!node || charSet) {
        NC_REFUSE(location, node ? "the charSet (its second argument) is not null: no character set is taken"
                                 : "the node (its first argument) is null");
        return -1;
    }
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, location, kLocDomSetValue); st != 0) return st;
    // A literal set by hand replaces the node's compute. A literal the DOM refuses for its
    // characters (one XML cannot carry) leaves the compute too: the refused call changes
    // nothing.
    Held compute;
    int32_t st = Element_GetXFDLAttributeNodeW(element, u"compute", &compute.p);
    if (st == 0 && compute.p && xml_chars::first_unwritable(literal) == xml_chars::npos) {
        Held removed;
        st = Element_RemoveAttributeNode(element, compute.p, &removed.p);
    }
    if (st == 0) st = Element_SetXFDLValueW(element, literal);
    if (st != 0) NC_PASS(location, st);
    return st;
}

int32_t set_literal_ex(VQSObject node, const TBWChar *charSet, const TBWChar *literal) {
    return set_literal_at(node, charSet, literal, kLocSetLiteralEx);
}

int32_t set_literal(VQSObject node, const TBWChar *literal) {
    return set_literal_at(node, nullptr, literal, NC_LOC(ZFLSetLiteral)) ? -1 : 0;
}

int32_t get_literal(VQSObject node, TBWChar **literal) {
    if (!literal) {
        NC_INVALID(kLocGetLiteral);
        return -1;
    }
    *literal = nullptr;
    DOMformNodePData *data = nullptr;
    if (int32_t st = get_node_data(node, &data, kLocGetLiteral); st != 0) return st;
    data->cacheMask |= kCacheLiteral;
    char16_t *fresh = nullptr;
    if (direct::literal_ex(node, nullptr, &fresh) != 0) {
        NC_CALL(kLocGetLiteral, -1);
        return -1;
    }
    return cache_result_string(node, kKeepLiteral, fresh, literal, kLocGetLiteral);
}

int32_t get_literal_by_ref(VQSObject node, const TBWChar *reference, int16_t code, TBWChar **literal) {
    if (!literal) {
        NC_INVALID(kLocGetLiteralByRef);
        return -1;
    }
    *literal = nullptr;
    Seed seed;
    VQSObject found = ZFLDereferenceW(node, reference, code, kFindOnly);
    if (!found) {
        if (!seed.failed()) return 0;
        NC_CALL(kLocGetLiteralByRef, 0);
        return -1;
    }
    if (int32_t st = ZFLGetLiteralW(found, literal); st != 0) {
        NC_CALL(kLocGetLiteralByRef, st);
        return -1;
    }
    return 0;
}

int32_t get_literal_by_ref_ex(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                              const TBWChar *charSet, VQSObject relative, TBWChar **literal) {
    if (!literal) {
        NC_INVALID(kLocGetLiteralByRefEx);
        return -1;
    }
    *literal = nullptr;
    Seed seed;
    VQSObject found = ZFLDereferenceExW(node, scheme, reference, code, kFindOnly, relative);
    if (!found) {
        if (!seed.failed()) return 0;
        NC_CALL(kLocGetLiteralByRefEx, 0);
        return -1;
    }
    if (int32_t st = ZFLGetLiteralExW(found, charSet, literal); st != 0) {
        NC_CALL(kLocGetLiteralByRefEx, st);
        return -1;
    }
    return 0;
}

// Sets the literal of the node the reference names, made when it is missing, for the
// function of `location` (ZFLSetLiteralByRefEx, ZFLSetLiteralByRef), whose arguments
// `charSetArgument` and `literalArgument` name. What the literal's setting would refuse (a
// character set, a text XML cannot carry) is refused before the node is made, so that a
// refused call leaves no new node behind.
int32_t set_by_ref(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                   const TBWChar *charSet, VQSObject relative, const TBWChar *literal, int32_t location,
                   const char *charSetArgument, const char *literalArgument) {
    if (charSet) {
        NC_REFUSE(location, (std::string(charSetArgument) + " is not null: no character set is taken").c_str());
        return -1;
    }
    if (refuse_unwritable(literal, location, literalArgument)) return -1;
    Seed seed;
    VQSObject found = ZFLDereferenceExW(node, scheme, reference, code, kFindOrCreate, relative);
    if (!found) {
        if (seed.failed())
            NC_CALL(location, 0);
        else
            NC_REPORT(TB_ERRKIND_CALL, 0, location, kMsgNoReference, reference);
        return -1;
    }
    if (int32_t st = ZFLSetLiteralExW(found, nullptr, literal); st != 0) {
        NC_PASS(location, st);
        return -1;
    }
    return 0;
}

int32_t set_literal_by_ref_ex(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                              const TBWChar *charSet, VQSObject relative, const TBWChar *literal) {
    return set_by_ref(node, scheme, reference, code, charSet, relative, literal, kLocSetLiteralByRefEx,
                      "the charSet (its fifth argument)", "the literal (its seventh argument)");
}

int32_t set_literal_by_ref(VQSObject node, const TBWChar *reference, int16_t code, const TBWChar *literal) {
    // A node of a destroyed form is refused here, by the function called, not by a step of it.
    VQSObject element = nullptr;
    if (element_of(node, &element, NC_LOC(ZFLSetLiteralByRef), NC_LOC(ZFLSetLiteralByRef)) != 0) return -1;
    return set_by_ref(node, nullptr, reference, code, nullptr, nullptr, literal, NC_LOC(ZFLSetLiteralByRef), "",
                      "the literal (its fourth argument)")
               ? -1
               : 0;
}

// ---- binary literals ----

// The bytes that `value` (the element's text) carries under `encoding`.
int32_t decode_value(const char16_t *encoding, const char16_t *value, Bytes &out, int32_t location) {
    AText narrow;
    if (int32_t st = cp_convertWToA(value ? value : u"", &narrow.p); st != 0 || !narrow.p) {
        NC_NO_MEMORY(location);
        return -1;
    }
    if (same(encoding, u"xml")) {
        out.n = static_cast<int32_t>(std::strlen(narrow.p));
        out.p = reinterpret_cast<uint8_t *>(narrow.p);
        narrow.p = nullptr;
        return 0;
    }
    if (same(encoding, u"base64")) {
        if (int32_t st = B64DecodeFromMemoryW(value ? value : u"", -1, &out.p, &out.n); st != 0) {
            NC_CALL(location, st);
            return -1;
        }
        return 0;
    }
    if (same(encoding, u"base64-gzip") || same(encoding, u"asc-gzip")) {
        Held filter;
        int16_t match = 3;
        int32_t st = find_encoding_filter(encoding, &filter.p, &match);
        if (st == 0 && (match != 2 || !filter.p)) st = -1;
        if (st == 0) st = decode_through_filter(filter.p, narrow.p, &out.p, &out.n);
        if (st != 0) {
            NC_REPORT(TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED, encoding);
            return -1;
        }
        return 0;
    }
    NC_REPORT(TB_ERRKIND_CALL, 0, location, TB_MSG_CALL_FAILED, encoding);
    return -1;
}

// The text that carries `bytes` under `encoding`, as a new wide string.
int32_t encode_value(const char16_t *encoding, const uint8_t *bytes, int32_t count, WText &out, int32_t location) {
    if (same(encoding, u"xml")) {
        // Plain text must come back byte for byte: a zero byte would cut it and bytes
        // that are not text would be replaced, so such data is refused.
        if (!usable_as_xml_text(bytes, count)) {
            NC_REFUSE(location, "the data (its fourth argument) holds a zero byte, a control character or bytes that "
                                "are no UTF-8, which a value of plain text (\"encoding\" \"xml\") cannot carry");
            return -1;
        }
        AText narrow;
        narrow.p = static_cast<char *>(zt_malloc(count + 1));
        if (!narrow.p) {
            NC_NO_MEMORY(location);
            return -1;
        }
        if (count > 0) std::memcpy(narrow.p, bytes, count);
        narrow.p[count] = 0;
        if (int32_t st = cp_convertAToW(narrow.p, &out.p); st != 0 || !out.p) {
            NC_NO_MEMORY(location);
            return -1;
        }
        // Text of a character XML cannot carry (U+FFFE, U+FFFF) is refused before the
        // node changes.
        if (refuse_unwritable(out.p, location, "the data (its fourth argument)")) return -1;
        return 0;
    }
    if (same(encoding, u"base64")) {
        if (int32_t st = B64EncodeFromMemoryW(bytes, count, &out.p, nullptr); st != 0) {
            NC_CALL(location, st);
            return -1;
        }
        return 0;
    }
    if (same(encoding, u"base64-gzip") || same(encoding, u"asc-gzip")) {
        Held filter;
        int16_t match = 3;
        AText narrow;
        int32_t st = find_encoding_filter(encoding, &filter.p, &match);
        if (st == 0 && (match != 2 || !filter.p)) st = -1;
        if (st == 0) st = encode_through_filter(filter.p, bytes, count, &narrow.p);
        if (st == 0 && (cp_convertAToW(narrow.p, &out.p) != 0 || !out.p)) st = -1;
        if (st != 0) {
            NC_REPORT(TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED, encoding);
            return -1;
        }
        return 0;
    }
    NC_REPORT(TB_ERRKIND_CALL, 0, location, TB_MSG_CALL_FAILED, encoding);
    return -1;
}

int32_t get_bin_by_ref(VQSObject node, const TBWChar *reference, int16_t code, uint8_t **bytes, int32_t *count) {
    if (bytes) *bytes = nullptr;
    if (count) *count = 0;
    Seed seed;
    VQSObject found = ZFLDereferenceW(node, reference, code, kFindOnly);
    if (!found) {
        if (!seed.failed()) return 0;
        NC_CALL(kLocGetBin, 0);
        return -1;
    }
    WText encoding, value;
    if (int32_t st = encoding_of(found, &encoding, kLocGetBin); st != 0) return -1;
    DOMformNodePData *data = nullptr;
    if (get_node_data(found, &data, kLocGetBin) != 0) return -1;
    data->cacheMask |= kCacheBinaryGet;
    VQSObject element = nullptr;
    if (element_of(found, &element, kLocGetBin, kLocDomGetValue) != 0) return -1;
    if (int32_t st = Element_GetXFDLValueW(element, &value.p); st != 0) {
        NC_CALL(kLocGetBin, st);
        return -1;
    }
    Bytes decoded;
    if (decode_value(encoding.p, value.p, decoded, kLocGetBin) != 0) return -1;
    // A terminating zero after the bytes, as every kept buffer has.
    Bytes result;
    result.n = decoded.n;
    if (!(result.p = static_cast<uint8_t *>(zt_malloc(decoded.n + 1)))) {
        NC_NO_MEMORY(kLocGetBin);
        return -1;
    }
    if (decoded.n > 0) std::memcpy(result.p, decoded.p, decoded.n);
    result.p[result.n] = 0;
    if (count) *count = result.n;
    if (!bytes) return 0;
    if (keep_bytes(found, kKeepBin, kKeepBinSize, result, bytes, kLocGetBin) != 0) {
        if (count) *count = 0;
        return -1;
    }
    return 0;
}

int32_t set_bin_by_ref(VQSObject node, const TBWChar *reference, int16_t code, const uint8_t *bytes, int32_t count) {
    if (count < 0 || (!bytes && count > 0)) {
        NC_REFUSE(kLocSetBin, count < 0 ? "the dataCount (its fifth argument) is negative"
                                        : "the data (its fourth argument) is null with a count above 0");
        return -1;
    }
    // The whole change is judged before any part of it is made: the node is looked for
    // first, the text its bytes become is made, and only then is a missing node made and
    // its "encoding" set.
    Seed seed;
    VQSObject found = ZFLDereferenceW(node, reference, code, kFindOnly);
    if (!found && seed.failed()) {
        NC_CALL(kLocSetBin, 0);
        return -1;
    }
    WText encoding;
    if (found) {
        if (int32_t st = ZFLGetXFDLAttributeW(found, u"encoding", &encoding.p); st != 0) {
            NC_CALL(kLocSetBin, st);
            return -1;
        }
    }
    const char16_t *chosen = nullptr; // the encoding a node without one is given
    if (!encoding.p || !*encoding.p) {
        uint32_t version = ZFLGetFormVersion(node);
        if (version == 0) {
            NC_CALL(kLocSetBin, 0);
            return -1;
        }
        chosen = version >= kVersion600 ? u"base64-gzip" : u"base64";
        cp_freeW(encoding.p);
        if (!(encoding.p = cp_strdupW(chosen))) {
            NC_NO_MEMORY(kLocSetBin);
            return -1;
        }
    }
    WText text;
    if (encode_value(encoding.p, bytes, count, text, kLocSetBin) != 0) return -1;
    if (!found) {
        Seed made;
        found = ZFLDereferenceW(node, reference, code, kFindOrCreate);
        if (!found) {
            // Nothing was written: that is a failure, and the buffer stays the caller's.
            if (made.failed())
                NC_CALL(kLocSetBin, 0);
            else
                NC_REPORT(TB_ERRKIND_CALL, 0, kLocSetBin, kMsgNoReference, reference);
            return -1;
        }
    }
    if (chosen) {
        if (int32_t st = ZFLSetXFDLAttributeW(found, u"encoding", chosen); st != 0) {
            NC_PASS(kLocSetBin, st);
            return -1;
        }
    }
    VQSObject element = nullptr;
    if (element_of(found, &element, kLocSetBin, kLocDomSetValue) != 0) return -1;
    if (int32_t st = Element_SetXFDLValueW(element, text.p); st != 0) {
        NC_PASS(kLocSetBin, st);
        return -1;
    }
    // The node takes the caller's buffer once the literal holds its bytes; until then a
    // failure leaves the buffer with the caller.
    DOMformNodePData *data = nullptr;
    if (get_node_data(found, &data, kLocSetBin) != 0) return -1;
    data->cacheMask |= kCacheBinarySet;
    void *old = nullptr;
    int32_t st = VQSObject_GetDataW(found, kKeepSetBin, &old);
    if (st == 150) old = nullptr, st = 0;
    if (st == 0 && old != bytes) st = VQSObject_SetDataW(found, kKeepSetBin, const_cast<uint8_t *>(bytes));
    if (st != 0) {
        NC_CALL(kLocSetBin, st);
        return -1;
    }
    if (old != bytes) zt_free(old);
    return 0;
}

int32_t get_literal_with_encoding(VQSObject node, int16_t mode, uint8_t **bytes, int32_t *count) {
    if (bytes) *bytes = nullptr;
    if (count) *count = 0;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, kLocGetWithEncoding) != 0) return -1;
    data->cacheMask |= kCacheLiteralWithEncoding;
    WText literal, encoding;
    if (ZFLGetLiteralExW(node, nullptr, &literal.p) != 0) {
        NC_CALL(kLocGetWithEncoding, -1);
        return -1;
    }
    AText narrow;
    if (cp_convertWToA(literal.p ? literal.p : u"", &narrow.p) != 0 || !narrow.p) {
        NC_NO_MEMORY(kLocGetWithEncoding);
        return -1;
    }
    if (encoding_of(node, &encoding, kLocGetWithEncoding) != 0) return -1;
    Bytes plain;
    if (same(encoding.p, u"xml")) {
        plain.n = static_cast<int32_t>(std::strlen(narrow.p));
        plain.p = reinterpret_cast<uint8_t *>(narrow.p);
        narrow.p = nullptr;
    } else {
        Held filter;
        int16_t match = 3;
        int32_t st = find_encoding_filter(encoding.p, &filter.p, &match);
        if (st == 0 && !filter.p) {
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocGetWithEncoding, kMsgNoFilter, encoding.p);
            return -1;
        }
        if (st == 0) st = decode_through_filter(filter.p, narrow.p, &plain.p, &plain.n);
        if (st != 0) {
            NC_CALL(kLocGetWithEncoding, st);
            return -1;
        }
    }
    Bytes result;
    if (mode == 1) {
        Held filter;
        int16_t match = 3;
        int32_t st = find_encoding_filter(u"base64", &filter.p, &match);
        if (st == 0 && !filter.p) {
            NC_REPORT(TB_ERRKIND_NEW, 0, kLocGetWithEncoding, kMsgNoFilter, u"base64");
            return -1;
        }
        char *text = nullptr;
        if (st == 0) st = encode_through_filter(filter.p, plain.p, plain.n, &text);
        if (st != 0) {
            NC_CALL(kLocGetWithEncoding, st);
            return -1;
        }
        result.p = reinterpret_cast<uint8_t *>(text);
        result.n = static_cast<int32_t>(std::strlen(text));
    } else {
        // Room for the terminating zero.
        result.n = plain.n;
        result.p = static_cast<uint8_t *>(zt_malloc(plain.n + 1));
        if (!result.p) {
            NC_NO_MEMORY(kLocGetWithEncoding);
            return -1;
        }
        if (plain.n > 0) std::memcpy(result.p, plain.p, plain.n);
        result.p[result.n] = 0;
    }
    uint8_t *kept = nullptr;
    if (keep_bytes(node, kKeepWithEncoding, kKeepWithEncodingSize, result, &kept, kLocGetWithEncoding) != 0)
        return -1;
    if (bytes) *bytes = kept;
    if (count) *count = result.n;
    return 0;
}

int32_t set_literal_with_encoding(VQSObject node, int16_t mode, const uint8_t *bytes, int32_t count) {
    if (!node || count < 0 || (!bytes && count > 0)) {
        NC_REFUSE(kLocSetWithEncoding, !node      ? "the node (its first argument) is null"
                                       : count < 0 ? "the bytesCount (its fourth argument) is negative"
                                                   : "the bytes (its third argument) are null with a count above 0");
        return -1;
    }
    // The bytes are text in the encoding the attribute ends up naming; one terminating
    // zero may come with them. Any other zero byte, or bytes that are not text, would be
    // cut or replaced: such data is refused.
    int32_t length = count;
    if (length > 0 && bytes[length - 1] == 0) --length;
    if (!usable_as_xml_text(bytes, length)) {
        NC_REFUSE(kLocSetWithEncoding, "the bytes (its third argument) hold a zero byte before their last, a control "
                                       "character or bytes that are no UTF-8, which a value cannot carry");
        return -1;
    }
    VQSObject element = nullptr;
    if (element_of(node, &element, kLocSetWithEncoding, kLocDomSetValue) != 0) return -1;
    AText narrow;
    narrow.p = static_cast<char *>(zt_malloc(length + 1));
    if (!narrow.p) {
        NC_NO_MEMORY(kLocSetWithEncoding);
        return -1;
    }
    if (length > 0) std::memcpy(narrow.p, bytes, length);
    narrow.p[length] = 0;
    WText text;
    if (cp_convertAToW(narrow.p, &text.p) != 0 || !text.p) {
        NC_NO_MEMORY(kLocSetWithEncoding);
        return -1;
    }
    // The value is taken away and "encoding" set before the text goes in: a text the value
    // could not take (U+FFFE, U+FFFF) is refused before either.
    if (refuse_unwritable(text.p, kLocSetWithEncoding, "the bytes (its third argument)")) return -1;
    // The "encoding" the literal ends up under: a "mimedata" option by the form version,
    // any other node plain text.
    const char16_t *encoding = u"xml";
    if (ZFLGetRefCode(node) == kCodeMimedata) {
        uint32_t version = ZFLGetFormVersion(node);
        if (version == 0) {
            NC_CALL(kLocSetWithEncoding, 0);
            return -1;
        }
        if (version >= kVersion600)
            encoding = u"base64-gzip";
        else if (mode == 0 || mode == 1)
            encoding = u"base64";
    }
    // The value is cleared before "encoding" changes and set after it, so that the change
    // re-encodes nothing: the text is stored as the caller gave it.
    int32_t st = Element_SetXFDLValueW(element, nullptr);
    if (st == 0) st = Element_SetXFDLAttributeW(element, u"encoding", encoding);
    if (st == 0) st = Element_SetXFDLValueW(element, text.p);
    if (st != 0) {
        NC_PASS(kLocSetWithEncoding, st);
        return -1;
    }
    return 0;
}

} // namespace

void fill_literal_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLGetLiteralByRef, get_literal_by_ref);
    NC_SLOT(table, ZFLSetLiteralByRef, set_literal_by_ref);
    NC_SLOT(table, ZFLSetLiteral, set_literal);
    NC_SLOT(table, ZFLGetLiteral, get_literal);
    NC_SLOT(table, ZFLGetBinMemLiteralByRef, get_bin_by_ref);
    NC_SLOT(table, ZFLSetBinMemLiteralByRef, set_bin_by_ref);
    NC_SLOT(table, ZFLGetLiteralWithEncoding, get_literal_with_encoding);
    NC_SLOT(table, ZFLSetLiteralWithEncoding, set_literal_with_encoding);
    NC_SLOT(table, ZFLGetLiteralByRefEx, get_literal_by_ref_ex);
    NC_SLOT(table, ZFLGetLiteralEx, get_literal_ex);
    NC_SLOT(table, ZFLSetLiteralByRefEx, set_literal_by_ref_ex);
    NC_SLOT(table, ZFLSetLiteralEx, set_literal_ex);
}

} // namespace tb::nodecompat

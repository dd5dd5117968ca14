// The node locks of a signature (the document work "ApplySignatureLocks" and the
// signature's active bit), the signatures that cover or are covered by another (the work
// "SignatureSubset"), the constructs in the covered nodes that two documents could share
// signed bytes through (the work "SignedContentCheck"), and the removal of a signature
// item after a failed signing.
#include <string>
#include <vector>

#include "Document.h"
#include "MIMEManager.h"
#include "Node.h"
#include "OMUtils.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "signatures/signatures.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

// Carries out signature work on the form by running named document works and by changing the
// signature's entry in the form's table. The subset, content and layout calls go through
// document_work, which finds the owner document and packs the arguments; apply_signature_locks
// makes the same call itself, between its table lookups. Arguments are positional typed values, so
// their order must match what each work expects. The functions release the result lists themselves
// and hand on only copied data, text or node references. The table and index come from
// get_sig_info and must be looked up again after work that can change the table.
#define NC_SOURCE u"digisign_locks"

namespace tb::nodecompat::digisign {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Option codes for lookups on the signature item itself, used with a null reference.
constexpr int16_t kOptionSignformat = 0x404C;
constexpr int16_t kOptionLayoutinfo = 0x4064;

VQSObject typed_value() { return VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0); }

// The argument list of one document work. It owns a reference to each value, so it must outlive
// the call and must not be copied, as both copies would release the same values.
struct Values {
    std::vector<VQSObject> items;
    ~Values() {
        for (VQSObject v : items) release(v);
    }
    bool add_long(int32_t value) {
        VQSObject v = typed_value();
        if (!v) return false;
        // The value is stored before it is set, so the destructor releases it even when setting it
        // fails.
        items.push_back(v);
        return VQUDSetLong(v, value) == 0;
    }
    bool add_node(VQSObject node) {
        VQSObject v = typed_value();
        if (!v) return false;
        items.push_back(v);
        return VQUDSetInterface(v, node) == 0;
    }
};

// Whether the item's signformat has "cval" = "off".
int32_t cval_off(VQSObject item, bool *off) {
    *off = false;
    // The literal is kept by the node: copied, never freed.
    TBWChar *kept = nullptr;
    // A lookup failure is returned, unlike a missing literal, so the caller does not lock with a
    // guessed setting.
    if (int16_t st = ZFLGetLiteralByRefW(item, nullptr, kOptionSignformat, &kept); st != 0) return st;
    if (!kept) return 0;
    const std::u16string signformat(kept);
    OwnedRef mime;
    int32_t st = MIMEManager_GetSingleton(mime.out());
    if (st == 0 && !mime) st = -1;
    OwnedText value;
    if (st == 0) st = MIMEManager_GetParamW(mime, signformat.c_str(), u"cval", value.out());
    if (st == 0) *off = value.p && cp_strcmpW(value.p, u"off") == 0;
    return st;
}

// Runs the document work `work` on the document of `node` with the values `fill` adds to
// its arguments (false when one could not be made: 108). The caller releases the results.
template <class Fill>
int32_t document_work(VQSObject node, const char16_t *work, Fill fill, VQSObject **results, int32_t *count) {
    // A null document with status 0 is turned into -1, as the work cannot run without one. On any
    // early failure `results` and `count` are not written, so callers must set them to null and 0
    // first.
    OwnedRef document;
    int32_t st = Node_GetOwnerDocument(node, document.out());
    if (st == 0 && !document) st = -1;
    Values args;
    if (st == 0 && !fill(args)) st = 108;
    if (st == 0)
        st = Document_PerformWorkW(document, work, args.items.data(), static_cast<int32_t>(args.items.size()), results,
                                   count);
    return st;
}

} // namespace

// Locks or unlocks the covered nodes, changes the signature's active bit, or does both in one
// call. The document work runs first and the bit is set last, so a failed work leaves the bit as
// this function found it.
int32_t apply_signature_locks(VQSObject item, uint32_t flags) {
    constexpr int32_t loc = kLocApplySignatureLocks;
    if (!item) {
        NC_INVALID(loc);
        return 107;
    }
    OwnedRef element;
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    int32_t st = get_sig_info(item, element.out(), &table, &index);
    if (st != 0 || !table || index < 0) {
        NC_CALL(loc, st);
        return st != 0 ? st : -1;
    }
    const bool nodes = (flags & LOCK_NODES) != 0;
    const bool activation = (flags & LOCK_ACTIVATION) != 0;
    const bool activeOn = (flags & LOCK_ACTIVE_ON) != 0;
    // Switching off a signature that is already inactive needs no document work; set_active below
    // is still called for it.
    const bool work = nodes || (activation && activeOn) || (activation && !activeOn && is_active(*table, index));
    if (work) {
        bool off = false;
        if ((st = cval_off(item, &off)) != 0) {
            NC_CALL(loc, st);
            return st;
        }
        // Bit 0x4 asks for activation, 0x2 for node locks, and 0x1 says on. Activating alone gives
        // 5 and locking nodes alone gives 3. When both are asked for, 0x1 follows LOCK_NODES_ON,
        // so activating while unlocking nodes gives 6.
        int32_t mode = (activation ? 0x4 : 0) | (nodes ? 0x2 : 0);
        if (nodes ? (flags & LOCK_NODES_ON) != 0 : activation && activeOn) mode |= 0x1;
        Values args;
        // The order is fixed: element, mode, the "cval" answer as -1 for off and 0 otherwise, then
        // the table index.
        if (!args.add_node(element) || !args.add_long(mode) || !args.add_long(off ? -1 : 0) || !args.add_long(index)) {
            NC_NO_MEMORY(loc);
            return 108;
        }
        OwnedRef document;
        st = Node_GetOwnerDocument(element, document.out());
        if (st == 0 && !document) st = -1;
        VQSObject *results = nullptr;
        int32_t count = 0;
        if (st == 0)
            st = Document_PerformWorkW(document, u"ApplySignatureLocks", args.items.data(),
                                       static_cast<int32_t>(args.items.size()), &results, &count);
        if (results) VQSObject_ReleaseRefList(results, count);
        if (st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        // The work may have run computes that changed the table: find the entry again.
        if ((st = get_sig_info(item, nullptr, &table, &index)) != 0 || !table || index < 0) {
            NC_CALL(loc, st);
            return st != 0 ? st : -1;
        }
    }
    if (activation && (st = set_active(*table, index, activeOn)) != 0) {
        NC_CALL(loc, st);
        return st;
    }
    return 0;
}

// Returns the signature indexes the work reports for `index` and `mode` as an array from
// zt_malloc, owned by the caller. Status 0 with a null array means there was no usable answer.
int32_t determine_signature_subset(VQSObject item, int32_t index, int32_t mode, int32_t **indexes, int32_t *count) {
    constexpr int32_t loc = kLocDetermineSignatureSubset;
    if (indexes) *indexes = nullptr;
    if (count) *count = 0;
    if (!item || !indexes || !count) {
        NC_INVALID(loc);
        return 107;
    }
    OwnedRef element;
    TBFormGlobals *table = nullptr;
    int32_t st = get_sig_info(item, element.out(), &table, nullptr);
    VQSObject *results = nullptr;
    int32_t resultCount = 0;
    if (st == 0)
        st = document_work(
            element, u"SignatureSubset", [&](Values &args) { return args.add_long(index) && args.add_long(mode); },
            &results, &resultCount);
    if (st != 0) {
        if (results) VQSObject_ReleaseRefList(results, resultCount);
        NC_CALL(loc, st);
        return st;
    }
    uint8_t *data = nullptr;
    int32_t length = 0;
    if (results && resultCount >= 1 && results[0]) st = VQUDGetOctetList(results[0], 0, &data, &length); // 0: a copy of our own
    // The octets are our own copy, so the results can go before the data is read and before the
    // status is checked.
    if (results) VQSObject_ReleaseRefList(results, resultCount);
    if (st != 0) {
        zt_free(data);
        NC_CALL(loc, st);
        return st;
    }
    // A length that is no whole number of indexes gives no answer.
    if (!data || length <= 0 || length % 4 != 0) {
        zt_free(data);
        return 0;
    }
    const int32_t n = length / 4;
    // Decoded into a separate array because the bytes are a packed list, four to an index with the
    // lowest first: 01 02 00 00 reads as 1 + 2 * 256 = 513 on any byte order. Eight bytes give two
    // indexes.
    auto *out = static_cast<int32_t *>(zt_malloc(static_cast<ptrdiff_t>(n) * 4));
    if (!out) {
        zt_free(data);
        NC_NO_MEMORY(loc);
        return 108;
    }
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(data[4 * i]) | static_cast<uint32_t>(data[4 * i + 1]) << 8 |
                                      static_cast<uint32_t>(data[4 * i + 2]) << 16 |
                                      static_cast<uint32_t>(data[4 * i + 3]) << 24);
    zt_free(data);
    *indexes = out;
    *count = n;
    return 0;
}

// Passes back the text the work returns, or null with status 0 when it returns none. The caller
// frees it with cp_freeW.
int32_t find_signed_construct(VQSObject element, int32_t index, bool oldLayout, int32_t location, char16_t **found) {
    const int32_t loc = location;
    *found = nullptr;
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = document_work(
        element, u"SignedContentCheck",
        [&](Values &args) { return args.add_long(index) && args.add_long(oldLayout ? 1 : 0); }, &results, &count);
    TBWChar *text = nullptr;
    // Only the first result is read, and the text is used after the results are released below, so
    // it must be a string of our own.
    if (st == 0 && results && count >= 1 && results[0]) st = VQUDGetStringW(results[0], &text);
    if (results) VQSObject_ReleaseRefList(results, count);
    if (st != 0) {
        if (text) cp_freeW(text);
        NC_CALL(loc, st);
        return st;
    }
    *found = text;
    return 0;
}

// Reads a list whose first result holds one byte per element and whose other results are the
// elements. Each entry in `out` carries a node reference the caller must release; on failure the
// list comes back empty.
int32_t signed_content_to_normalize(VQSObject element, int32_t index, bool oldLayout, int32_t location,
                                    std::vector<ToNormalize> *out) {
    out->clear();
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = document_work(
        element, u"SignedContentToNormalize",
        [&](Values &args) { return args.add_long(index) && args.add_long(oldLayout ? 1 : 0); }, &results, &count);
    uint8_t *what = nullptr;
    int32_t length = 0;
    // With three results the first must hold two bytes, one each for results 1 and 2. This check
    // is what keeps `what[i - 1]` in the loop inside the buffer.
    if (st == 0 && results && count >= 1 && results[0]) st = VQUDGetOctetList(results[0], 0, &what, &length);
    // One byte for each element that follows it.
    if (st == 0 && count > 0 && (!what || length != count - 1)) st = -1;
    for (int32_t i = 1; st == 0 && i < count; ++i) {
        VQSObject node = nullptr;
        if (results[i]) st = VQUDGetInterface(results[i], &node);
        if (st == 0 && !node) st = -1;
        if (st == 0) out->push_back({node, what[i - 1]});
    }
    zt_free(what);
    if (results) VQSObject_ReleaseRefList(results, count);
    if (st != 0) {
        // Entries gathered before the failure hold references, so they are released before the
        // list is cleared; clearing alone would leak them.
        for (const ToNormalize &t : *out) VQSObject_ReleaseRef(t.element);
        out->clear();
        NC_CALL(location, st);
    }
    return st;
}

// Only the status matters here, so any results are released unread. The element serves twice: it
// leads to the document and is the second argument.
int32_t lay_out_signed_targets(VQSObject element, int32_t index, int32_t location) {
    VQSObject *results = nullptr;
    int32_t count = 0;
    int32_t st = document_work(
        element, u"LayOutSignedTargets", [&](Values &args) { return args.add_long(index) && args.add_node(element); },
        &results, &count);
    if (results) VQSObject_ReleaseRefList(results, count);
    if (st != 0) NC_CALL(location, st);
    return st;
}

// Starts from the form item, so it is first converted to the node that document_work needs.
// `refused` reaches the work as 1 or 0, not in the 0 and -1 form used elsewhere.
int32_t end_signed_layout(VQSObject item, bool refused, int32_t location) {
    OwnedRef element;
    int32_t st = OMUtils_ConvertToNode(item, element.out());
    if (st == 0 && !element) st = -1;
    VQSObject *results = nullptr;
    int32_t count = 0;
    if (st == 0)
        st = document_work(
            element, u"EndSignedLayout", [&](Values &args) { return args.add_long(refused ? 1 : 0); }, &results,
            &count);
    if (results) VQSObject_ReleaseRefList(results, count);
    if (st != 0) NC_CALL(location, st);
    return st;
}

// Clears the signature's table entry, then removes the item or strips it. `kept` must be 0 or -1:
// 0 destroys the item, while -1 spares it if it has a "layoutinfo" option and destroys it
// otherwise.
int32_t destroy_signature_item(VQSObject item, int32_t kept) {
    constexpr int32_t loc = kLocDestroySignatureItem;
    if (!item || (kept != 0 && kept != -1)) {
        NC_INVALID(loc);
        return 107;
    }
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    // The entry is found through the item, so it has to be cleared while the item still exists.
    int32_t st = get_sig_info(item, nullptr, &table, &index);
    if (st == 0 && table) st = clear_signature_entry(table, index);
    if (st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    VQSObject layout = kept == 0 ? nullptr : ZFLDereferenceW(item, nullptr, kOptionLayoutinfo, 0x00010000u);
    if (!layout) {
        if (int16_t d = ZFLDestroy(item); d != 0) {
            NC_CALL(loc, d);
            return d;
        }
        return 0;
    }
    // An item that existed before keeps its "layoutinfo" and its controlled options.
    VQSObject child = ZFLGetChildren(item);
    while (child) {
        // The next sibling is read first because the child may be destroyed in this round.
        VQSObject next = ZFLGetNext(child);
        // A result of 0 from ZFLIsControlled means yes, so the nonzero test picks the options that
        // are not controlled. A failure part way through leaves the earlier children destroyed and
        // the table entry cleared.
        if (child != layout && ZFLIsControlled(child) != 0) {
            if (int16_t d = ZFLDestroy(child); d != 0) {
                NC_CALL(loc, d);
                return d;
            }
        }
        child = next;
    }
    return 0;
}

} // namespace tb::nodecompat::digisign

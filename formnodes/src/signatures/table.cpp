// The signature table of a form: finding a node's entry, entering and emptying entries,
// the active-lock bits, and the signformat parameter list.
#include <cstring>

#include "Node.h"
#include "formnode/node.h"
#include "signatures/signatures.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

#define NC_SOURCE u"digisign_table"

namespace tb::nodecompat::digisign {

// Frees the strings, then both arrays, and leaves the struct empty with a count of 0, so a second
// call finds no strings to free. Pointers that first_param returned from these params are dead
// afterwards.
int32_t cleanup_parameters(SignParams *params) {
    if (!params) {
        NC_INVALID(kLocCleanupParameters);
        return 107;
    }
    for (int32_t i = 0; i < params->count; ++i) {
        if (params->names) cp_freeW(params->names[i]);
        if (params->values) cp_freeW(params->values[i]);
    }
    zt_free(params->names);
    zt_free(params->values);
    params->names = nullptr;
    params->values = nullptr;
    params->count = 0;
    return 0;
}

// When a name occurs twice, the first one wins. The result points into `params` and must not be
// freed. Null means either that the name is absent or that it has no value.
const char16_t *first_param(const SignParams &params, const char16_t *name) {
    for (int32_t i = 0; i < params.count; ++i)
        if (params.names && params.names[i] && cp_strcmpW(params.names[i], name) == 0)
            return params.values ? params.values[i] : nullptr;
    return nullptr;
}

// Forms below kVersion65 ignore the parameter, whatever it says. From that version on, only a
// first "lock" of exactly "off" counts.
bool is_lock_off(const SignParams &params, uint32_t formVersion) {
    if (formVersion < kVersion65) return false;
    const char16_t *lock = first_param(params, u"lock");
    return lock && cp_strcmpW(lock, u"off") == 0;
}

// Finds the entry by comparing the node's reference string with those in the table. `table` is
// required, `domNode` and `index` are optional. Success does not promise an entry or even a table:
// `*index` stays -1 when nothing matches and `*table` may be null, so callers check both.
int32_t get_sig_info(VQSObject node, VQSObject *domNode, TBFormGlobals **table, int32_t *index) {
    if (domNode) *domNode = nullptr;
    if (table) *table = nullptr;
    if (index) *index = -1;
    if (!node || !table) {
        NC_INVALID(kLocGetSigInfo);
        return 107;
    }
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, kLocGetSigInfo, kLocGetSigInfo); st != 0) return st;
    VQSObject document = nullptr;
    int32_t st = Node_GetOwnerDocument(element, &document);
    void *raw = nullptr;
    if (st == 0 && document) st = FormModel_GetGlobals(document, &raw);
    release(document);
    if (st != 0) {
        NC_CALL(kLocGetSigInfo, st);
        return st;
    }
    *table = static_cast<TBFormGlobals *>(raw);
    // The reference is built only for callers that want the index; the others just get the table.
    if (index && *table) {
        TBWChar *reference = nullptr;
        st = Node_GetReferenceW(element, nullptr, nullptr, nullptr, -1, &reference);
        if (st != 0) {
            *table = nullptr;
            NC_CALL(kLocGetSigInfo, st);
            return st;
        }
        const TBFormGlobals &g = **table;
        for (int32_t i = 0; reference && g.signatures && i < g.signatureCount; ++i)
            if (g.signatures[i].reference && cp_strcmpW(g.signatures[i].reference, reference) == 0) {
                *index = i;
                break;
            }
        cp_freeW(reference);
    }
    if (domNode) {
        // The caller gets its own reference to the element and must release it.
        add_ref(element);
        *domNode = element;
    }
    return 0;
}

namespace {

// The lowest free entry, growing the array (8 first, then doubling) when all are in use.
int32_t free_entry(TBFormGlobals &g, int32_t *index) {
    // An entry without a reference is a hole left by clear_signature_entry, which has already
    // reset its state and approver.
    for (int32_t i = 0; i < g.signatureCount; ++i)
        if (!g.signatures[i].reference) {
            *index = i;
            return 0;
        }
    if (g.signatureCount == g.signatureCapacity) {
        int32_t grown = g.signatureCapacity == 0 ? SIG_TABLE_FIRST_CAPACITY : g.signatureCapacity * 2;
        void *block = g.signatures;
        const auto entry = static_cast<ptrdiff_t>(sizeof(SignatureEntry));
        // Growing may move the array, so a SignatureEntry pointer or reference taken before this
        // call must be fetched again by index.
        if (zt_resize(&block, grown * entry, g.signatureCapacity * entry) != 0) {
            NC_NO_MEMORY(kLocAddSignatureToFormGlobals);
            return 108;
        }
        g.signatures = static_cast<SignatureEntry *>(block);
        // Only the new tail is zeroed: growing from 8 to 16 clears entries 8 to 15 and keeps 0 to
        // 7.
        std::memset(g.signatures + g.signatureCapacity, 0,
                    static_cast<size_t>(grown - g.signatureCapacity) * sizeof(SignatureEntry));
        g.signatureCapacity = grown;
    }
    *index = g.signatureCount++;
    g.signatures[*index] = SignatureEntry{};
    // 0 is a valid entry index, so "approved by none" has to be -1.
    g.signatures[*index].approver = -1;
    g.signatures[*index].state = SIG_STATE_NOT_VERIFIED;
    return 0;
}

} // namespace

// Enters the item's signature, or updates the entry it already has. A null `signature` keeps the
// object held so far, while `state` is overwritten either way.
int32_t add_signature_to_form_globals(VQSObject signature, VQSObject item, uint32_t state) {
    if (!item) {
        NC_INVALID(kLocAddSignatureToFormGlobals);
        return 107;
    }
    VQSObject element = nullptr;
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    if (int32_t st = get_sig_info(item, &element, &table, &index); st != 0) {
        NC_CALL(kLocAddSignatureToFormGlobals, st);
        return st;
    }
    if (!table) {
        release(element);
        NC_INVALID(kLocAddSignatureToFormGlobals);
        return 107;
    }
    if (index < 0) {
        TBWChar *reference = nullptr;
        int32_t st = Node_GetReferenceW(element, nullptr, nullptr, nullptr, -1, &reference);
        // An entry without a reference would read as free, so a missing one is a failure even when
        // the call succeeded.
        if (st == 0 && !reference) st = -1;
        if (st == 0) st = free_entry(*table, &index);
        if (st != 0) {
            cp_freeW(reference);
            release(element);
            NC_CALL(kLocAddSignatureToFormGlobals, st);
            return st;
        }
        // The table owns the string from here on; clear_signature_entry frees it.
        table->signatures[index].reference = reference;
    }
    release(element);
    SignatureEntry &e = table->signatures[index];
    if (signature && signature != e.signature) {
        // The entry holds its own reference to the signature, taken before the old object is let
        // go.
        add_ref(signature);
        release(e.signature);
        e.signature = signature;
    }
    e.state = state;
    return 0;
}

// Empties the entry in place. Later entries do not move, because approvers and the active-lock
// bits refer to entries by index.
int32_t clear_signature_entry(TBFormGlobals *table, int32_t index) {
    // A negative index is get_sig_info's "no entry", so there is nothing to clear.
    if (index < 0) return 0;
    if (!table || index >= table->signatureCount) {
        NC_INVALID(kLocClearSignatureEntry);
        return 107;
    }
    SignatureEntry &e = table->signatures[index];
    cp_freeW(e.reference);
    e.reference = nullptr;
    VQSObject signature = e.signature;
    e.signature = nullptr;
    release(signature);
    e.flags = 0;
    e.approver = -1;
    e.state = SIG_STATE_NOT_VERIFIED;
    // Trims empty entries off the end only. With 5 entries and 3 already empty, clearing 4 lowers
    // the count to 3; clearing 1 instead would leave a hole for free_entry. Loops that clear
    // entries must therefore read the count afresh.
    while (table->signatureCount > 0 && !table->signatures[table->signatureCount - 1].reference)
        --table->signatureCount;
    return 0;
}

// Indexes 0 to 31 live in `activeLocks`, higher ones in `activeLocksExtra`, whose element 0 holds
// the number of words after it. Index 40 is bit 8 of word 1.
bool is_active(const TBFormGlobals &table, int32_t index) {
    if (index < 0) return false;
    const uint32_t bit = 1u << (static_cast<uint32_t>(index) % 32u);
    if (index < 32) return (table.activeLocks & bit) != 0;
    const auto word = static_cast<uint32_t>(index) / 32u;
    // Bits beyond the stored words read as off: index 70 needs word 2, so a count of 1 gives
    // false.
    if (!table.activeLocksExtra || table.activeLocksExtra[0] < word) return false;
    return (table.activeLocksExtra[word] & bit) != 0;
}

int32_t set_active(TBFormGlobals &table, int32_t index, bool on) {
    if (index < 0) return 107;
    const uint32_t bit = 1u << (static_cast<uint32_t>(index) % 32u);
    if (index < 32) {
        if (on)
            table.activeLocks |= bit;
        else
            table.activeLocks &= ~bit;
        return 0;
    }
    const auto word = static_cast<uint32_t>(index) / 32u;
    const uint32_t have = table.activeLocksExtra ? table.activeLocksExtra[0] : 0;
    if (have < word) {
        if (!on) return 0; // a missing word reads as 0 already
        void *block = table.activeLocksExtra;
        const auto size = static_cast<ptrdiff_t>(sizeof(uint32_t));
        // Sizes include the count element: going from 1 word to 3 resizes from 2 elements to 4.
        if (zt_resize(&block, (word + 1) * size, table.activeLocksExtra ? (have + 1) * size : 0) != 0) {
            NC_NO_MEMORY(kLocApplySignatureLocks);
            return 108;
        }
        auto *words = static_cast<uint32_t *>(block);
        // A new array is cleared from element 0, a grown one only past its old words, so bits
        // already set survive. The old pointer is still needed for this test, so it is replaced
        // only afterwards.
        for (uint32_t k = table.activeLocksExtra ? have + 1 : 0; k <= word; ++k) words[k] = 0;
        words[0] = word;
        table.activeLocksExtra = words;
    }
    if (on)
        table.activeLocksExtra[word] |= bit;
    else
        table.activeLocksExtra[word] &= ~bit;
    return 0;
}

} // namespace tb::nodecompat::digisign

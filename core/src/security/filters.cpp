// Object filters: "com.vexo.security.DSOMFilter" (Filter keeps the objects its
// Accept lets pass; its own Accept is not implemented) and
// "com.vexo.security.DataPathFilter", which decides by comparing the datum at a
// data path with a value, or combines child filters with AND, OR and NOT.
#define TB_SOURCE "src/security/filters"

#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Certificate.h"
#include "DSOMFilter_impl.h"
#include "DataPathFilter_impl.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "Signature.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "security/common.h"
#include "security/paths.h"
#include "tamberly/cp_string.h"
#include "util/util_string.h"

namespace tb::core::security {
namespace {

// Version of the parent class that DataPathFilter names when it registers, whereas the parent's
// own registration goes by DSOMFilter_VERSION.
constexpr uint32_t kFilterVersion = 0x01000300u;

constexpr int32_t kLocAccept = 979;
constexpr int32_t kLocCreate = 980;
constexpr int32_t kLocDestroy = 981;
constexpr int32_t kMsgTypeFixed = 982;
constexpr int32_t kMsgNoChildrenHere = 983;
constexpr int32_t kMsgNotTakesOne = 984;
constexpr int32_t kMsgExpressionNeedsExpr = 985;
constexpr int32_t kMsgNotInitialized = 986;

// set_type stores the caller's number unchanged, so these values are part of the interface and
// cannot be renumbered. A record without a type holds -1, which lies outside this range.
constexpr int32_t kExpr = 0, kAnd = 1, kOr = 2, kNot = 3;
// kMatches is the highest comparison that accept_expression evaluates. set_expression takes
// numbers up to 6, and the numbers 3 to 6 are answered as unimplemented when an object is judged.
constexpr int32_t kEquals = 0, kDiffers = 1, kMatches = 2;

// The slot number must be that of the method that reports, since the location is computed from it:
// in this class 0 stands for Accept and 1 for Filter.
int32_t dsom_loc(int32_t slot) { return impl_location(DSOMFilter_BASE_ID, slot); }
int32_t dpf_loc(int32_t slot) { return impl_location(DataPathFilter_BASE_ID, slot); }

void report(int32_t location, int32_t message) { TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, message, nullptr); }

// ---- DSOMFilter ----

int32_t dsom_accept(VQSObject o, VQSObject, uint32_t *code, int32_t *rejected) {
    // Both outputs get their values before the arguments are checked, so every failing return
    // leaves the object rejected and the word at 0.
    if (rejected) *rejected = -1;
    if (code) *code = 0;
    if (!o || !rejected) {
        TB_CORE_INVALID(dsom_loc(0));
        return -1;
    }
    report_unimplemented(dsom_loc(0));
    return -1;
}

// Asks Accept for each item through the interface call, not through dsom_accept, so the Accept of
// a derived class decides while this loop is inherited unchanged. The kept objects come back in a
// malloc'ed array that carries one reference for each entry, both for the caller to release.
int32_t dsom_filter(VQSObject o, const VQSObject *items, int32_t count, uint32_t *code, VQSObject **kept,
                    int32_t *keptCount) try {
    if (code) *code = 0;
    if (kept) *kept = nullptr;
    if (keptCount) *keptCount = 0;
    // A null item list is accepted when the count is 0; the outputs are then null and 0, with
    // success.
    if (!o || !kept || !keptCount || count < 0 || (count > 0 && !items)) {
        TB_CORE_INVALID(dsom_loc(1));
        return -1;
    }
    if (count == 0) return 0;
    std::vector<VQSObject> passed;
    // The vector holds bare pointers and releases nothing itself, so the early exits after the
    // first Accept must call this to give back the references taken so far.
    auto release_passed = [&] {
        for (VQSObject p : passed) drop(p);
        passed.clear();
    };
    for (int32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        int32_t rejected = -1;
        if (TBStatus st = DSOMFilter_Accept(o, items[i], &word, &rejected); st != 0) {
            release_passed();
            return call_failed(dsom_loc(1), st);
        }
        // A word other than 0 stops the whole run: the caller gets the word, success as the status
        // and no objects, even if some had passed. With three items where the second sets the word
        // to 5, the result is code 5, a null array and count 0, and the third item is never asked.
        if (word != 0) {
            if (code) *code = word;
            release_passed();
            return 0;
        }
        if (!rejected) {
            // Room is made before the reference is taken, so push_back cannot throw between hold
            // and the moment the list owns the reference.
            passed.reserve(passed.size() + 1);
            hold(items[i]);
            passed.push_back(items[i]);
        }
    }
    // When nothing passes, the caller gets a null array with count 0 and has no empty allocation
    // to free.
    if (passed.empty()) return 0;
    // The references move with the pointers: the array takes them over, and the vector's
    // destructor leaves them alone.
    auto *array = static_cast<VQSObject *>(std::malloc(passed.size() * sizeof(VQSObject)));
    if (!array) {
        release_passed();
        TB_CORE_NO_MEMORY(dsom_loc(1));
        return -1;
    }
    for (size_t i = 0; i < passed.size(); ++i) array[i] = passed[i];
    *kept = array;
    *keptCount = static_cast<int32_t>(passed.size());
    return 0;
}
TB_CORE_C_BOUNDARY(dsom_loc(1), -1)

// ---- DataPathFilter ----

struct FilterRecord {
    // -1 means that SetType has not been called; filter_accept refuses such a filter.
    int32_t type = -1;
    std::u16string path;
    // -1 until SetExpression succeeds; it has a meaning for the expression type only.
    int32_t op = -1;
    std::u16string value;
    std::vector<VQSObject> children; // one reference each
};

FilterRecord *filter_of(VQSObject o) {
    return static_cast<FilterRecord *>(record_of(o, kDataPathFilterClass, DataPathFilter_LEVEL));
}

TBStatus filter_created(VQSObject o) {
    return attach_record<FilterRecord>(o, DataPathFilter_LEVEL, kLocCreate);
}

TBStatus filter_destroyed(VQSObject o) {
    auto *r = detach_record<FilterRecord>(o, DataPathFilter_LEVEL);
    // The children are bare pointers, so deleting the record would not release them; their
    // references have to go first.
    if (r)
        for (VQSObject c : r->children) drop(c);
    delete r;
    (void)kLocDestroy;
    return 0;
}

int32_t set_type(VQSObject o, uint32_t type) {
    FilterRecord *r = filter_of(o);
    // The type is unsigned, so a negative number from the caller arrives as a large one and fails
    // this test too.
    if (!r || type > 3) {
        TB_CORE_INVALID(dpf_loc(0));
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Write, dpf_loc(0));
    if (lock.status() != 0) return lock.status();
    // The type can be set once, and even the same value is refused a second time. The stored
    // expression or children therefore always belong to the type that filter_accept branches on.
    if (r->type != -1) {
        report(dpf_loc(0), kMsgTypeFixed);
        return -1;
    }
    r->type = static_cast<int32_t>(type);
    return 0;
}

int32_t add_filter(VQSObject o, VQSObject child) try {
    FilterRecord *r = filter_of(o);
    // VQSObject_IsInstanceOf answers 0 for a match. Any class derived from DSOMFilter may be a
    // child, so DataPathFilters can be nested to build larger expressions.
    if (!r || !child || VQSObject_IsInstanceOf(child, kDSOMFilterClass) != 0) {
        TB_CORE_INVALID(dpf_loc(1));
        return -1;
    }
    ObjectLock lock(o, ObjectLock::Write, dpf_loc(1));
    if (lock.status() != 0) return lock.status();
    // SetType has to come first: a filter whose type is still -1 takes no children, just like an
    // expression filter.
    if (r->type != kAnd && r->type != kOr && r->type != kNot) {
        report(dpf_loc(1), kMsgNoChildrenHere);
        return -1;
    }
    // filter_accept returns after the first child of a NOT filter, so a second one would never be
    // asked.
    if (r->type == kNot && !r->children.empty()) {
        report(dpf_loc(1), kMsgNotTakesOne);
        return -1;
    }
    // Reserving first keeps a failed allocation from happening after the reference is taken, which
    // would leave a reference that no list entry owns.
    r->children.reserve(r->children.size() + 1);
    hold(child);
    r->children.push_back(child);
    return 0;
}
TB_CORE_C_BOUNDARY(dpf_loc(1), -1)

int32_t set_expression(VQSObject o, const TBWChar *path, uint32_t op, const TBWChar *value) try {
    FilterRecord *r = filter_of(o);
    if (!r || op > 6) {
        TB_CORE_INVALID(dpf_loc(2));
        return -1;
    }
    // Null texts count as empty. The copies are made before the lock and before any change, so
    // running out of memory leaves the old expression whole.
    std::u16string p = path ? path : u"", v = value ? value : u"";
    ObjectLock lock(o, ObjectLock::Write, dpf_loc(2));
    if (lock.status() != 0) return lock.status();
    if (r->type != kExpr) {
        report(dpf_loc(2), kMsgExpressionNeedsExpr);
        return -1;
    }
    // Swapping cannot throw, so path, value and comparison change together under the lock; the old
    // texts are freed when the local strings go.
    r->path.swap(p);
    r->value.swap(v);
    r->op = static_cast<int32_t>(op);
    return 0;
}
TB_CORE_C_BOUNDARY(dpf_loc(2), -1)

// The datum at `path` of the object (value only); none when the object is of no
// kind that answers data paths.
TBStatus datum_at(VQSObject item, PathObject kind, bool known, const std::u16string &path,
                  std::optional<std::u16string> *datum) {
    // Cleared first, because the loop in accept_expression passes the same variable again and
    // takes an empty one as the end of the values.
    datum->reset();
    if (!known) return 0;
    TBWChar *raw = nullptr;
    TBStatus st = 0;
    switch (kind) {
    case PathObject::Certificate: st = Certificate_GetDataByPathW(item, path.c_str(), -1, nullptr, &raw); break;
    case PathObject::DistinguishedName:
        st = DistinguishedName_GetDataByPathW(item, path.c_str(), -1, nullptr, &raw);
        break;
    case PathObject::Engine: st = SecurityEngine_GetDataByPathW(item, path.c_str(), -1, nullptr, &raw); break;
    default: st = Signature_GetDataByPathW(item, path.c_str(), -1, nullptr, &raw); break;
    }
    // The text gets its owner before the status is looked at, so the failing path needs no release
    // of its own.
    Owned answer(raw);
    if (st != 0) return call_failed(kLocAccept, st);
    // A null answer leaves the datum absent, which differs from an empty text: only an absent
    // datum ends the enumeration of values.
    if (answer.get()) *datum = std::u16string(answer.get());
    return 0;
}

// True when the datum lets the object pass the comparison.
bool passes(int32_t op, const std::optional<std::u16string> &datum, const std::u16string &value) {
    switch (op) {
    // An absent datum compares as empty text: "equals" with an empty value passes, and "differs"
    // from "abc" passes as well.
    case kEquals: return datum.value_or(u"") == value;
    case kDiffers: return datum.value_or(u"") != value;
    default: {
        // An absent datum matches the empty pattern only, so the pattern "*" rejects an object
        // that has no such datum.
        if (!datum) return value.empty();
        std::string pattern = platform::utf16_to_utf8(value), text = platform::utf16_to_utf8(*datum);
        // Only a result above 0 is a match; 0 and negative results both reject the object.
        return ZUCSMatchWildcards(pattern.c_str(), text.c_str()) > 0;
    }
    }
}

TBStatus accept_expression(const FilterRecord &r, VQSObject item, int32_t *rejected) {
    if (r.op > kMatches) {
        report_unimplemented(kLocAccept);
        return -1;
    }
    // The class checks below run in order and the first match decides. Signature is the preset
    // kind, so its check only has to clear `known` for objects of no supported class. A null item
    // is also unknown and is judged as having no datum.
    PathObject kind = PathObject::Signature;
    bool known = true;
    if (!item)
        known = false;
    else if (VQSObject_IsInstanceOf(item, kCertificateClass) == 0)
        kind = PathObject::Certificate;
    else if (VQSObject_IsInstanceOf(item, kDistinguishedNameClass) == 0)
        kind = PathObject::DistinguishedName;
    else if (VQSObject_IsInstanceOf(item, kSecurityEngineClass) == 0)
        kind = PathObject::Engine;
    else if (VQSObject_IsInstanceOf(item, kSignatureClass) != 0)
        known = false;

    std::optional<std::u16string> datum;
    // Probes for a list of values. For the path "X" it asks for "X: 1"; without an answer the
    // plain "X" is read once and compared, otherwise the loop below reads "X: 0", "X: 1" and so
    // on.
    if (TBStatus st = datum_at(item, kind, known, r.path + u": 1", &datum); st != 0) return st;
    if (!datum) {
        if (TBStatus st = datum_at(item, kind, known, r.path, &datum); st != 0) return st;
        *rejected = passes(r.op, datum, r.value) ? 0 : -1;
        return 0;
    }
    // Several values: "equals" and "matches" pass when one value does; "differs"
    // passes only when every value differs (one equal value rejects the object).
    bool all = r.op == kDiffers;
    // The result when no value settles the matter: true for "differs", false for "equals" and
    // "matches". The loop leaves early as soon as one value turns it round.
    bool result = all;
    for (int32_t i = 0;; ++i) {
        if (TBStatus st =
                datum_at(item, kind, known, r.path + u": " + platform::utf8_to_utf16(std::to_string(i)), &datum);
            st != 0)
            return st;
        // The first index without a datum ends the list; no count is asked for beforehand.
        if (!datum) break;
        bool ok = passes(r.op, datum, r.value);
        // With the values "a" and "b", "differs" from "b" passes index 0 and fails at index 1, so
        // the object is rejected without reading further.
        if (all && !ok) {
            result = false;
            break;
        }
        if (!all && ok) {
            result = true;
            break;
        }
    }
    *rejected = result ? 0 : -1;
    return 0;
}

int32_t filter_accept(VQSObject o, VQSObject item, uint32_t *code, int32_t *rejected) try {
    if (rejected) *rejected = -1;
    if (code) *code = 0;
    FilterRecord *r = filter_of(o);
    if (!r || !rejected) {
        TB_CORE_INVALID(kLocAccept);
        return -1;
    }
    // The read lock stays held while the children are asked, so the type, expression and child
    // list cannot change during one decision.
    ObjectLock lock(o, ObjectLock::Read, kLocAccept);
    if (lock.status() != 0) return lock.status();
    // Three states cannot be judged: no type, an expression type without an expression, and a
    // combining type without children.
    if (r->type == -1 || (r->type == kExpr && r->op == -1) || (r->type != kExpr && r->children.empty())) {
        report(kLocAccept, kMsgNotInitialized);
        return -1;
    }
    if (r->type == kExpr) return accept_expression(*r, item, rejected);
    // Children are asked in the order they were added, and only until the answer is certain. If
    // the loop runs out, AND passes because no child rejected, and OR rejects because none passed.
    for (VQSObject child : r->children) {
        uint32_t word = 0;
        int32_t childRejected = -1;
        if (TBStatus st = DSOMFilter_Accept(child, item, &word, &childRejected); st != 0)
            return call_failed(kLocAccept, st);
        // A child's word outranks the combination: it goes up unchanged with the object rejected,
        // and a Filter run above stops on it.
        if (word != 0) {
            if (code) *code = word;
            *rejected = -1;
            return 0;
        }
        if (r->type == kNot) {
            *rejected = childRejected ? 0 : -1;
            return 0;
        }
        // Nothing is assigned here because *rejected has been -1 since the start of the call.
        if (r->type == kAnd && childRejected) return 0;
        if (r->type == kOr && !childRejected) {
            *rejected = 0;
            return 0;
        }
    }
    *rejected = r->type == kAnd ? 0 : -1;
    return 0;
}
TB_CORE_C_BOUNDARY(kLocAccept, -1)

} // namespace

TBStatus VQS_DSOMFilter_RegisterClass() {
    if (class_registered(kDSOMFilterClass, DSOMFilter_VERSION)) return 0;
    DSOMFilter_EPV t{};
    DSOMFilter_InitTable(as_epv(t), DSOMFilter_VERSION);
    t.Accept = &dsom_accept;
    t.Filter = &dsom_filter;
    // The table list has one entry for each class level; null stands for the root class, whose
    // methods stay as they are.
    return register_security_class(kDSOMFilterClass, DSOMFilter_VERSION, DSOMFilter_MIN_VERSION, kRootClassName,
                                   kRootVersion, {nullptr, as_epv(t)}, DSOMFilter_MethodNames,
                                   static_cast<int32_t>(std::size(DSOMFilter_MethodNames)), nullptr, nullptr, 104871);
}

TBStatus VQS_DataPathFilter_RegisterClass() {
    if (class_registered(kDataPathFilterClass, DataPathFilter_VERSION)) return 0;
    // The parent has to exist before the class that names it; this call returns at once when it is
    // registered already.
    if (TBStatus st = VQS_DSOMFilter_RegisterClass(); st != 0) return st;
    DSOMFilter_EPV base{};
    DSOMFilter_InitTable(as_epv(base), DSOMFilter_VERSION);
    // The inherited Filter reaches this function because it calls Accept through the object's
    // table.
    base.Accept = &filter_accept; // Filter comes from DSOMFilter
    DataPathFilter_EPV own{};
    DataPathFilter_InitTable(as_epv(own), DataPathFilter_VERSION);
    own.SetType = &set_type;
    own.AddFilter = &add_filter;
    own.SetExpression =
        wide_slot<DataPathFilter_SetExpression_SlotA, DataPathFilter_SetExpression_SlotW>(&set_expression);
    return register_security_class(
        kDataPathFilterClass, DataPathFilter_VERSION, DataPathFilter_MIN_VERSION, kDSOMFilterClass, kFilterVersion,
        {nullptr, as_epv(base), as_epv(own)}, DataPathFilter_MethodNames,
        static_cast<int32_t>(std::size(DataPathFilter_MethodNames)), &filter_created, &filter_destroyed, 106901);
}

} // namespace tb::core::security

// The class com.Tamberly.xmlutils.XFDLReference: its registration, its record, the methods
// of the Reference and XFDLReference levels, validation against the context node, the
// eight properties and the rebuild of the text after a property write.
#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "Element.h"
#include "Reference_impl.h"
#include "VQSUserData.h"
#include "XFDLReference_impl.h"
#include "compute_classes.h"
#include "modulekit/classes.h"
#include "reference/direct_calls.h"
#include "reference/reference.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "xfdlcodes/codes.h"

#define CP_SOURCE u"src/compute/XFDLReference"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocGetString = 3117;
constexpr int32_t kLocSetString = 3118;
constexpr int32_t kLocGetContext = 3119;
constexpr int32_t kLocSetContext = 3120;
constexpr int32_t kLocGetNS = 3608;
constexpr int32_t kLocSetNS = 3609;
constexpr int32_t kLocValidate = 3123;
constexpr int32_t kLocOnCreation = 3124;
constexpr int32_t kLocUpdateString = 3126;
constexpr int32_t kLocVerify = 3128;
constexpr int32_t kLocParseSegments = 3129;
constexpr int32_t kLocGetProperty = 3931;
constexpr int32_t kLocRebuild = 3932;
constexpr int32_t kLocGetCode = 117710;
constexpr int32_t kLocSetCode = 117713;
constexpr int32_t kLocGetType = 117716;
constexpr int32_t kLocSetType = 117719;
constexpr int32_t kLocInitialize = 117722;
constexpr int32_t kLocRegister = 117701;

constexpr int32_t kMsgInvalidType = 3147;     // "The XFDL reference type associated with this reference is invalid."
constexpr int32_t kMsgNoContext = 3148;       // "The reference has no context node associated with it."
constexpr int32_t kMsgInvalidReference = 12308; // "An invalid reference was detected."

// Property access modes and typed-value kinds of the property system.
constexpr int32_t kModeRead = -1;
constexpr int32_t kValueString = 1;
constexpr int32_t kValueLong = 4;

modulekit::ClassGuard g_guard;
int32_t g_dataToken = 0;
bool g_propertiesDone = false;

// The instance data holds the record itself, made in place by the start-up listener and
// ended by the delete listener, and a pointer to it while it lives: the record shares the
// object's one block, so a reference costs no allocation of its own for it.
struct Holder {
    ReferenceRecord *record;
    alignas(ReferenceRecord) unsigned char room[sizeof(ReferenceRecord)];
};
// The object system places instance data at pointer alignment.
static_assert(alignof(ReferenceRecord) <= alignof(void *));

Holder *holder_of(VQSObject reference) {
    void *raw = nullptr;
    // A copy of this code beside the loaded module (the tests link one) has no token of its
    // own: it finds the data by the class's name.
    int32_t st = g_dataToken ? VQSObject_GetDataByToken(reference, g_dataToken, &raw)
                             : VQSObject_GetDataW(reference, kXFDLReferenceClass, &raw);
    return st == 0 ? static_cast<Holder *>(raw) : nullptr;
}

// The holder's address lies in the XFDLReference level's word of the object header from the
// start-up listener to the delete listener, so that the methods and the end find the record
// without a look-up of the class's data (which still answers by token and by the class's
// name). The word is believed only when it names a holder in the object's own block (after
// its header, before its instance record) whose pointer names the room beside it, as the
// start-up listener leaves it; an object whose word says anything else is looked up.
Holder *holder_in_word(VQSObject reference) {
    const VEPV *set = reference->vepv;
    if (!set || set->levelCount <= XFDLReference_LEVEL) return nullptr;
    auto *h = reinterpret_cast<Holder *>(reference->levelWords[XFDLReference_LEVEL]);
    const auto *at = reinterpret_cast<const char *>(h);
    if (at <= reinterpret_cast<const char *>(reference) || at >= reinterpret_cast<const char *>(reference->instance))
        return nullptr;
    return h->record == reinterpret_cast<ReferenceRecord *>(h->room) ? h : nullptr;
}

TBStatus on_creation(VQSObject reference) {
    Holder *h = holder_of(reference);
    if (!h) {
        CP_CALL(kLocOnCreation, -1);
        return -1;
    }
    h->record = new (h->room) ReferenceRecord();
    if (const VEPV *set = reference->vepv; set && set->levelCount > XFDLReference_LEVEL)
        reference->levelWords[XFDLReference_LEVEL] = reinterpret_cast<uintptr_t>(h);
    return 0;
}

TBStatus on_destruction(VQSObject reference) {
    Holder *h = holder_in_word(reference);
    if (h) reference->levelWords[XFDLReference_LEVEL] = 0;
    else h = holder_of(reference);
    if (h && h->record) {
        h->record->~ReferenceRecord();
        h->record = nullptr;
    }
    return 0;
}

// The record for a method: null with 107 at the method's location when there is none.
ReferenceRecord *record_for(VQSObject self, int32_t location) {
    ReferenceRecord *r = self ? ReferenceRecordOf(self, location) : nullptr;
    if (!r) CP_INVALID(location);
    return r;
}

// Replaces the stored string with a copy; on failure the reference has no string.
int32_t update_string(ReferenceRecord *r, const char16_t *text) {
    r->text.reset();
    if (!text) return 0;
    try {
        r->text.emplace(text);
    } catch (const std::bad_alloc &) {
        CP_NO_MEMORY(kLocUpdateString);
        return -1;
    }
    return 0;
}

int32_t add_ref_out(VQSObject node, VQSObject *out) {
    *out = node;
    return node ? VQSObject_AddRef(node) : 0;
}

// ---- the Reference level ----

int32_t get_reference_string(VQSObject self, TBWChar **out) {
    if (out) *out = nullptr;
    ReferenceRecord *r = record_for(self, kLocGetString);
    if (!r || !out) {
        if (r) CP_INVALID(kLocGetString);
        return -1;
    }
    if (!r->text) return 0;
    *out = cp_strdupW(r->text->c_str());
    if (!*out) {
        CP_NO_MEMORY(kLocGetString);
        return -1;
    }
    return 0;
}

int32_t set_reference_string(VQSObject self, const TBWChar *text) {
    ReferenceRecord *r = record_for(self, kLocSetString);
    if (!r) return -1;
    r->state &= ~(kRefValidated | kRefParsed);
    r->resolved = {};
    if (int32_t st = update_string(r, text); st != 0) {
        CP_CALL(kLocSetString, st);
        return st;
    }
    return 0;
}

int32_t get_context_node(VQSObject self, VQSObject *out) {
    if (out) *out = nullptr;
    ReferenceRecord *r = record_for(self, kLocGetContext);
    if (!r || !out) {
        if (r) CP_INVALID(kLocGetContext);
        return -1;
    }
    return add_ref_out(r->context, out);
}

int32_t set_context_node(VQSObject self, VQSObject node) {
    ReferenceRecord *r = record_for(self, kLocSetContext);
    if (!r) return -1;
    r->context = node;
    r->state &= ~kRefValidated;
    r->resolved = {};
    return 0;
}

int32_t get_ns_node(VQSObject self, VQSObject *out) {
    if (out) *out = nullptr;
    ReferenceRecord *r = record_for(self, kLocGetNS);
    if (!r || !out) {
        if (r) CP_INVALID(kLocGetNS);
        return -1;
    }
    return add_ref_out(r->nsNode, out);
}

int32_t set_ns_node(VQSObject self, VQSObject node) {
    ReferenceRecord *r = record_for(self, kLocSetNS);
    if (!r) return -1;
    r->nsNode = node;
    r->state &= ~kRefValidated;
    r->resolved = {};
    return 0;
}

int32_t validate(VQSObject self) {
    ReferenceRecord *r = record_for(self, kLocValidate);
    if (!r) return -1;
    if (int32_t st = XFDLReference_VerifyReference(self, r); st != 0) {
        CP_CALL(kLocValidate, st);
        return st;
    }
    return 0;
}

// ---- the XFDLReference level ----

int32_t get_reference_code(VQSObject self, uint32_t *out) {
    if (out) *out = 0;
    ReferenceRecord *r = record_for(self, kLocGetCode);
    if (!r || !out) {
        if (r) CP_INVALID(kLocGetCode);
        return -1;
    }
    *out = r->code;
    return 0;
}

int32_t set_reference_code(VQSObject self, uint32_t code) {
    ReferenceRecord *r = record_for(self, kLocSetCode);
    if (!r) return -1;
    r->code = code;
    r->state &= ~(kRefValidated | kRefParsed);
    r->resolved = {};
    return 0;
}

int32_t get_reference_type(VQSObject self, uint32_t *out) {
    if (out) *out = 0;
    ReferenceRecord *r = record_for(self, kLocGetType);
    if (!r || !out) {
        if (r) CP_INVALID(kLocGetType);
        return -1;
    }
    *out = r->type;
    return 0;
}

int32_t set_reference_type(VQSObject self, uint32_t type) {
    ReferenceRecord *r = record_for(self, kLocSetType);
    if (!r) return -1;
    r->type = type;
    r->state &= ~(kRefValidated | kRefParsed);
    r->resolved = {};
    return 0;
}

int32_t initialize(VQSObject self, const TBWChar *text, VQSObject context, VQSObject nsNode, uint32_t code,
                   uint32_t type) {
    ReferenceRecord *r = record_for(self, kLocInitialize);
    if (!r) return -1;
    r->state &= ~(kRefValidated | kRefParsed);
    r->resolved = {};
    if (int32_t st = update_string(r, text); st != 0) {
        CP_CALL(kLocInitialize, st);
        return st;
    }
    r->context = context;
    r->nsNode = nsNode;
    r->code = code;
    r->type = type;
    return 0;
}

// ---- properties ----

// The segment named by the access context ("%ld" of its index), or null.
ReferenceSegment *segment_of(ReferenceRecord *r, TBWChar **context) {
    if (!context || !*context) return nullptr;
    long index = -1;
    const TBWChar *p = *context;
    if (!*p) return nullptr;
    long v = 0;
    for (; *p; ++p) {
        if (*p < u'0' || *p > u'9' || v > 100000000L) return nullptr;
        v = v * 10 + (*p - u'0');
    }
    index = v;
    if (index < 0 || static_cast<size_t>(index) >= r->segments.size()) return nullptr;
    return &r->segments[static_cast<size_t>(index)];
}

void clear_context(TBWChar **context) {
    if (context && *context) {
        cp_freeW(*context);
        *context = nullptr;
    }
}

bool in_range(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

int16_t read_property(ReferenceRecord *r, VQSObject self, std::u16string_view name, int32_t index, VQSObject value,
                      TBWChar **context) {
    if (name == u"reference_string") {
        return r->text ? VQUDSetStringW(value, r->text->c_str()) : 0;
    }
    if (name == u"segment_list_size") return VQUDSetLong(value, static_cast<int32_t>(r->segments.size()));
    if (name == u"segment_list") {
        if (!in_range(index, r->segments.size()) || !context) return 0;
        char digits[24];
        std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(index));
        TBWChar wide[24] = {};
        for (size_t i = 0; digits[i]; ++i) wide[i] = static_cast<TBWChar>(digits[i]);
        TBWChar *copy = cp_strdupW(wide);
        if (!copy) {
            CP_NO_MEMORY(kLocGetProperty);
            return -1;
        }
        clear_context(context);
        *context = copy;
        return VQUDSetInterface(value, self);
    }
    ReferenceSegment *seg = segment_of(r, context);
    clear_context(context);
    if (!seg) return 0;
    if (name == u"move_up_count") return VQUDSetLong(value, seg->moveUps);
    if (name == u"ID_list_size") return VQUDSetLong(value, static_cast<int32_t>(seg->ids.size()));
    if (name == u"bracket_list_size") return VQUDSetLong(value, static_cast<int32_t>(seg->brackets.size()));
    if (name == u"ID_list") return in_range(index, seg->ids.size()) ? VQUDSetStringW(value, seg->ids[index].c_str()) : 0;
    if (name == u"bracket_list") {
        if (!in_range(index, seg->brackets.size())) return 0;
        const BracketEntry &b = seg->brackets[static_cast<size_t>(index)];
        return b.isName ? VQUDSetStringW(value, b.name.c_str()) : VQUDSetLong(value, b.number);
    }
    return 0;
}

// The text of a typed value (null when it holds none), owned by the caller.
TBWChar *string_of(VQSObject value) {
    TBWChar *text = nullptr;
    if (VQUDGetStringW(value, &text) != 0) return nullptr;
    return text;
}

int32_t rebuild(ReferenceRecord *r);

int16_t write_property(ReferenceRecord *r, std::u16string_view name, int32_t index, VQSObject value,
                       TBWChar **context) {
    const bool editable = name == u"ID_list" || name == u"bracket_list" || name == u"move_up_count";
    if (!editable) {
        CP_CALL(kLocGetProperty, -1);
        return -1;
    }
    ReferenceSegment *seg = segment_of(r, context);
    clear_context(context);
    if (!seg) return 0;
    bool changed = false;
    try {
        if (name == u"move_up_count") {
            int32_t v = 0;
            if (VQUDGetLong(value, &v) != 0) {
                CP_CALL(kLocGetProperty, -1);
                return -1;
            }
            // A count outside 16 bits would be cut; refused like any other bad value.
            if (v < 0 || v > 0xFFFF) {
                CP_INVALID(kLocGetProperty);
                return -1;
            }
            seg->moveUps = static_cast<uint16_t>(v);
            changed = true;
        } else if (name == u"ID_list") {
            if (!in_range(index, seg->ids.size())) return 0;
            TBWChar *text = string_of(value);
            seg->ids[static_cast<size_t>(index)] = text ? std::u16string(text) : std::u16string();
            cp_freeW(text);
            changed = true;
        } else {
            if (!in_range(index, seg->brackets.size())) return 0;
            BracketEntry &b = seg->brackets[static_cast<size_t>(index)];
            int32_t type = 0;
            VQUDGetType(value, &type);
            if (type == kValueLong) {
                int32_t v = 0;
                VQUDGetLong(value, &v);
                b.isName = false;
                b.name.clear();
                b.number = v;
            } else if (type == kValueString) {
                TBWChar *text = string_of(value);
                if (text && ZUStrNumericW(text) != 0 && text[0]) {
                    // A numeric text is read in decimal; too long a number is refused.
                    int64_t v = 0;
                    bool ok = true;
                    for (const TBWChar *p = text; *p; ++p) {
                        if (*p < u'0' || *p > u'9' || (v = v * 10 + (*p - u'0')) > 0x7FFFFFFF) {
                            ok = false;
                            break;
                        }
                    }
                    if (ok) {
                        b.isName = false;
                        b.name.clear();
                        b.number = static_cast<int32_t>(v);
                    } else {
                        b.isName = true;
                        b.name = text;
                    }
                } else {
                    b.isName = true;
                    b.name = text ? std::u16string(text) : std::u16string();
                }
                cp_freeW(text);
            } else {
                return 0;
            }
            changed = true;
        }
    } catch (const std::bad_alloc &) {
        CP_NO_MEMORY(kLocGetProperty);
        return -1;
    }
    if (changed) {
        if (int32_t st = rebuild(r); st != 0) {
            CP_CALL(kLocGetProperty, st);
            return -1;
        }
    }
    return 0;
}

int16_t VQS_XFDLReference_GetPropertyData(VQSObject self, const TBWChar *name, int32_t index, VQSObject,
                                          int32_t mode, VQSObject value, TBWChar **context) {
    ReferenceRecord *r = self ? ReferenceRecordOf(self, kLocGetProperty) : nullptr;
    if (!r || !name || !value) {
        CP_INVALID(kLocGetProperty);
        return -1;
    }
    if (mode == kModeRead) {
        VQUDClear(value);
        return read_property(r, self, name, index, value, context);
    }
    // A written property changes what the reference names.
    r->resolved = {};
    return write_property(r, name, index, value, context);
}

int32_t rebuild(ReferenceRecord *r) {
    try {
        std::u16string text = ComposeReferenceText(r->segments);
        r->text = std::move(text);
    } catch (const std::bad_alloc &) {
        CP_NO_MEMORY(kLocRebuild);
        return -1;
    }
    r->code = 0;
    return 0;
}

int32_t register_properties() {
    if (g_propertiesDone) return 0;
    struct Row {
        const char16_t *name;
        int32_t content;
    };
    static const Row rows[] = {
        {u"reference_string", 0}, {u"move_up_count", 1}, {u"segment_list_size", 1}, {u"segment_list", 4},
        {u"ID_list_size", 1},     {u"ID_list", 4},       {u"bracket_list_size", 1}, {u"bracket_list", 4},
    };
    VQSPropertyTableEntry table[8] = {};
    for (size_t i = 0; i < 8; ++i) {
        VQSPropertyTableEntry &e = table[i];
        e.name = rows[i].name;
        e.className = kXFDLReferenceClass;
        e.classVersion = kComputeVersion;
        e.contentType = rows[i].content;
        e.bindingKind = 2; // an access function
        e.accessFunction = &VQS_XFDLReference_GetPropertyData;
    }
    if (int32_t st = PropertyManager_BulkRegisterProperties(kComputeVersion, table, 8); st != 0) return st;
    g_propertiesDone = true;
    return 0;
}

// ---- references made as the compute manager makes them ----

// The class's token, looked up once the class is registered, and the stamp of the compute
// manager's schemes under which the manager answered that its CreateReference would make
// this class for "XFDL" and do nothing else. Both name what the running object system
// holds: its end forgets them, and a later start looks them up again.
std::atomic<VQSClassToken> g_referenceToken{nullptr};
std::atomic<uint64_t> g_schemeStamp{0};

void forget_reference_token() {
    g_referenceToken.store(nullptr, std::memory_order_release);
    g_schemeStamp.store(0, std::memory_order_release);
}

VQSClassToken reference_token() {
    VQSClassToken k = g_referenceToken.load(std::memory_order_acquire);
    if (k) return k;
    VQSClassToken found = nullptr;
    if (VQSObject_GetClassTokenW(kXFDLReferenceClass, kComputeVersion, &found) != 0 || !found) return nullptr;
    modulekit::on_object_system_end(&forget_reference_token);
    g_referenceToken.store(found, std::memory_order_release);
    return found;
}

constexpr modulekit::FrameMethod kSetReferenceString = TB_FRAME_METHOD(Reference, SetReferenceString);
constexpr modulekit::FrameMethod kSetContextNode = TB_FRAME_METHOD(Reference, SetContextNode);
constexpr modulekit::FrameMethod kSetNSNode = TB_FRAME_METHOD(Reference, SetNSNode);

template <class F> bool runs_own(VQSObject object, const modulekit::FrameMethod &m, F own) {
    return modulekit::plain_slot<VQSProc>(object, m) == reinterpret_cast<VQSProc>(own);
}

} // namespace

bool XFDLReference_NewAsManager(VQSObject manager, const char16_t *text, VQSObject contextNode, VQSObject nsNode,
                                VQSObject *out) {
    *out = nullptr;
    // A copy of this code beside the loaded module finds the module's objects answering
    // with the module's setters, not its own: it leaves the making to the manager.
    if (!g_dataToken) return false;
    VQSClassToken token = reference_token();
    if (!token) return false;
    const uint64_t known = g_schemeStamp.load(std::memory_order_acquire);
    const uint64_t stamp =
        VQSObject_ComputeManagerSchemeStamp(manager, u"XFDL", kXFDLReferenceClass, kComputeVersion, known);
    if (stamp == 0) return false;
    if (stamp != known) g_schemeStamp.store(stamp, std::memory_order_release);
    // The manager's own allocation by name, by the class's token: mode 0, no extra room.
    VQSObject made = VQSObject_AllocateObjectByTokenW(token, 0, 0, 0, nullptr);
    if (!made) return false;
    // The setters the manager calls next, done here when the object answers with this
    // class's own (no hook, nothing replaced). Otherwise the object goes again and the
    // manager makes the reference, calling whatever the setters now are, once each.
    ReferenceRecord *r = nullptr;
    if (runs_own(made, kSetReferenceString, &set_reference_string) && runs_own(made, kSetContextNode, &set_context_node) &&
        runs_own(made, kSetNSNode, &set_ns_node))
        r = ReferenceRecordOf(made, kLocSetString);
    if (!r) {
        modulekit::release(made);
        return false;
    }
    // A copy that cannot be made leaves the making to the manager too, which reports it.
    try {
        if (text) r->text.emplace(text);
    } catch (const std::bad_alloc &) {
        modulekit::release(made);
        return false;
    }
    r->context = contextNode;
    r->nsNode = nsNode ? nsNode : contextNode;
    r->state &= ~(kRefValidated | kRefParsed);
    r->resolved = {};
    *out = made;
    return true;
}

ReferenceRecord *ReferenceRecordOf(VQSObject reference, int32_t location) {
    if (Holder *h = reference ? holder_in_word(reference) : nullptr) return h->record;
    Holder *h = holder_of(reference);
    if (!h || !h->record) {
        CP_CALL(location, -1);
        return nullptr;
    }
    return h->record;
}

int32_t XFDLReference_VerifyReference(VQSObject, ReferenceRecord *r) {
    if (r->state & kRefValidated) return 0;
    if (!r->context) {
        CP_REPORT(TB_ERRKIND_NEW, 0, kLocVerify, kMsgNoContext, nullptr);
        return -1;
    }
    r->kind = r->type & kRefKindMask;
    r->flags = r->type & ~kRefKindMask;
    // The record shows the reference; one without text says so, since an empty record would
    // not tell which argument was refused.
    const char16_t *shown = r->text ? r->text->c_str()
                                    : u"the reference is null: a reference without text names no node (give the "
                                      u"reference's text, or a reference code that names an item type or option)";
    if (!(r->state & kRefParsed)) {
        r->segments.clear();
        // A reference without text names nothing: it is refused like a malformed one.
        bool loose = r->kind == kRefGroupSearch || r->kind == kRefDatagroupSearch;
        int32_t st = -1;
        try {
            if (r->text) st = ParseReferenceText(*r->text, loose, r->segments);
            if (st == 0 && r->code != 0) {
                const char16_t *keyword = r->code <= 0xFFFF ? CDFindTypeNameW(static_cast<uint16_t>(r->code)) : nullptr;
                if (!keyword) {
                    r->segments.clear();
                    CP_CALL(kLocParseSegments, -1);
                    CP_CALL(kLocVerify, -1);
                    return -1;
                }
                r->segments.back().ids.emplace_back(keyword);
            }
        } catch (const std::bad_alloc &) {
            r->segments.clear();
            CP_NO_MEMORY(kLocParseSegments);
            CP_CALL(kLocVerify, -1);
            return -1;
        }
        if (st != 0) {
            CP_REPORT(TB_ERRKIND_NEW, 0, kLocVerify, kMsgInvalidReference, shown);
            return -1;
        }
        r->state |= kRefParsed;
    }
    uint32_t level = 6;
    if (int32_t st = direct::xfdl_type(r->context, &level); st != 0) {
        CP_CALL(kLocVerify, st);
        return st;
    }
    uint32_t flags = r->flags;
    int32_t rule = CheckReferenceRule(r->kind, flags, r->code != 0, level, r->segments);
    if (rule == 2) {
        CP_REPORT(TB_ERRKIND_NEW, 0, kLocVerify, kMsgInvalidType, nullptr);
        return -1;
    }
    if (rule != 0) {
        CP_REPORT(TB_ERRKIND_NEW, 0, kLocVerify, kMsgInvalidReference, shown);
        return -1;
    }
    r->flags = flags;
    r->state |= kRefValidated;
    return 0;
}

// Resolution's methods live in resolve.cpp.
int32_t XFDLReference_SingleResolve(VQSObject self, VQSObject *node);

int32_t VQS_XFDLReference_RegisterClass() {
    if (g_guard.done == 0) {
        if (!g_propertiesDone && register_properties() != 0) {
            CP_CALL(kLocRegister, -1);
            return -1;
        }
        return 0;
    }
    // The class registers afresh (an object system started again): so do its properties.
    g_propertiesDone = false;
    static modulekit::Table<Reference_SlotCount> reference;
    reference.version = kComputeVersion;
    reference.set(Reference_Slot_GetReferenceString, &get_reference_string);
    reference.set(Reference_Slot_SetReferenceString, &set_reference_string);
    reference.set(Reference_Slot_GetContextNode, &get_context_node);
    reference.set(Reference_Slot_SetContextNode, &set_context_node);
    reference.set(Reference_Slot_GetNSNode, &get_ns_node);
    reference.set(Reference_Slot_SetNSNode, &set_ns_node);
    reference.set(Reference_Slot_Resolve, &XFDLReference_Resolve);
    reference.set(Reference_Slot_SingleResolve, &XFDLReference_SingleResolve);
    reference.set(Reference_Slot_BuildReferences, &XFDLReference_BuildReferences);
    reference.set(Reference_Slot_Validate, &validate);
    static modulekit::Table<XFDLReference_SlotCount> own;
    own.version = kComputeVersion;
    own.set(XFDLReference_Slot_GetReferenceCode, &get_reference_code);
    own.set(XFDLReference_Slot_SetReferenceCode, &set_reference_code);
    own.set(XFDLReference_Slot_GetReferenceType, &get_reference_type);
    own.set(XFDLReference_Slot_SetReferenceType, &set_reference_type);
    own.set(XFDLReference_Slot_Initialize, &initialize);
    static const char16_t *const names[] = {u"GetReferenceCode", u"SetReferenceCode", u"GetReferenceType",
                                            u"SetReferenceType", u"Initialize"};
    modulekit::ClassDefinition def{};
    def.name = kXFDLReferenceClass;
    def.version = kComputeVersion;
    def.base = kReferenceInterface;
    def.baseVersion = kComputeVersion;
    // Counted objects with wide-string methods and no lock of their own: a reference is
    // used by the one compute or lookup that holds it.
    def.flags = VQS_CLASS_NO_LOCKING | VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;
    def.location = kLocRegister;
    def.source = CP_SOURCE;
    def.levelCount = XFDLReference_LEVEL + 1;
    def.levels[Reference_LEVEL] = {reference.epv(), nullptr};
    def.levels[XFDLReference_LEVEL] = {own.epv(), nullptr};
    def.functionNames = names;
    def.functionCount = 5;
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.dataSize = sizeof(Holder);
    def.dataToken = &g_dataToken;
    if (int32_t st = modulekit::register_class(def, g_guard); st != 0) return st;
    if (int32_t st = register_properties(); st != 0) {
        CP_CALL(kLocRegister, st);
        return st;
    }
    return 0;
}

} // namespace tb::compute

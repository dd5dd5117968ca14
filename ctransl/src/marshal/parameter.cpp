// The marshal parameter ("com.vexo.marshal.MarshalParameter"): one argument or result of a
// call between bindings. A parameter takes one typed value in its life: every typed setter
// sets the type id of its MarshalType first, which refuses a second id. Texts and bytes the
// record owns (secrets among them) are wiped before they are freed.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "MarshalParameter_impl.h"
#include "MarshalType.h"
#include "marshal/marshal_classes.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::ctransl {
namespace {

using namespace tb::marshal;

// Holds the slot functions of the marshal parameter, the listeners that make and free its private
// record, and the registration that ties them to the class. The record sits in the object's level
// word, and the type id kept by its type object says which member of the value is live. Typed
// setters therefore claim the id before they store, typed getters compare it before they read, and
// destruction chooses by it what to wipe, release or free. A sequence is kept as one packed array:
// set_sequence packs element parameters into it, and get_sequence builds new element parameters
// from it.
constexpr const char16_t *kSrc = u"src/translators/c/MarshalParameter";
constexpr int32_t kLocRegister = 101911;
constexpr int32_t kLocCreated = 14044;
constexpr int32_t kLocDeleted = 14045;
// This location and the next two belong to calls on a type object; they are reported here when
// that object is null and the call cannot be made.
constexpr int32_t kLocSetTypeID = 102914;
constexpr int32_t kLocGetTypeID = 102911;
constexpr int32_t kLocAddRef = 756;
constexpr uint32_t kTypeVersion = 0x01000300u;
// The error location of a slot: slot 4 reports at the base id + 22, slot 14 at the base id + 52.
constexpr int32_t loc(int32_t slot) { return MarshalParameter_BASE_ID + 10 + 3 * slot; }

// Null gives false, so callers need no null test of their own before they take or release a
// reference.
bool counted(VQSObject o) { return o && (o->flags & VQS_OBJ_COUNTED) != 0; }

void wipe_text(char *text) {
    if (!text) return;
    // The volatile writes keep the compiler from dropping the wipe as dead stores ahead of the
    // free.
    volatile char *p = text;
    while (*p) *p++ = 0;
    cp_freeA(text);
}
// Bytes have no terminator, so the caller must pass the length they were allocated with; a zero
// length only frees.
void wipe_bytes(void *data, int32_t length) {
    if (!data) return;
    volatile unsigned char *p = static_cast<unsigned char *>(data);
    for (int32_t i = 0; i < length; ++i) p[i] = 0;
    zt_free(data);
}

// The type id of the record's type (0 without a type object).
int32_t type_id(const MarshalParameterRecord *r, uint32_t *id) {
    *id = 0;
    return r->type ? MarshalType_GetTypeID(r->type, id) : 0;
}

// The first step of every typed setter: the parameter's type takes `code`.
int32_t take_type(MarshalParameterRecord *r, uint32_t code, int32_t location) {
    // Two reports: the missing type at the type call's location, then the failed call at the
    // slot's, as a failing nested call is reported.
    if (!r->type) {
        VK_INVALID(kSrc, kLocSetTypeID);
        VK_CALL(kSrc, location, -1);
        return -1;
    }
    // Since a second id is refused here, a setter never meets an earlier typed value and has none
    // to free before it stores its own.
    int32_t st = MarshalType_SetTypeID(r->type, code);
    if (st != 0) VK_CALL(kSrc, location, st);
    return st;
}

// The first steps of every typed getter: the parameter must hold a value of `code`.
int32_t check_type(MarshalParameterRecord *r, uint32_t code, int32_t location) {
    if (!r->type) {
        VK_INVALID(kSrc, kLocGetTypeID);
        VK_CALL(kSrc, location, -1);
        return -1;
    }
    uint32_t id = 0;
    int32_t st = MarshalType_GetTypeID(r->type, &id);
    if (st != 0) {
        VK_CALL(kSrc, location, st);
        return st;
    }
    // The match is exact and nothing is converted: a parameter set as kShort fails when it is read
    // as kLong.
    if (id != code) {
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return 0;
}

// Resolves a slot's object to its record and reports a failure at that slot's location, so callers
// only have to return -1.
MarshalParameterRecord *checked(VQSObject p, int32_t location) {
    MarshalParameterRecord *r = parameter_record(p);
    if (!r) VK_INVALID(kSrc, location);
    return r;
}

// ---- scalars ----

template <uint32_t Code, int32_t Slot, class T, T MarshalValue::*Field>
int32_t set_scalar(VQSObject p, T value) {
    MarshalParameterRecord *r = checked(p, loc(Slot));
    if (!r) return -1;
    // The value is written only after the type is accepted, so a refused call leaves the stored
    // value as it was.
    int32_t st = take_type(r, Code, loc(Slot));
    if (st != 0) return st;
    r->value.*Field = value;
    return 0;
}

// The preset is an integer (every preset is a whole number): floating-point template
// arguments are not taken by every compiler the project builds with.
template <uint32_t Code, int32_t Slot, class T, T MarshalValue::*Field, long long Preset = 0>
int32_t get_scalar(VQSObject p, T *out) {
    // Without an output there is nothing to do, and the call succeeds before the object is even
    // looked at.
    if (!out) return 0;
    *out = static_cast<T>(Preset);
    // From here a failure leaves the preset in the output: -1 from GetShortValue, 0 from
    // GetLongValue.
    MarshalParameterRecord *r = checked(p, loc(Slot));
    if (!r) return -1;
    int32_t st = check_type(r, Code, loc(Slot));
    if (st != 0) return st;
    *out = r->value.*Field;
    return 0;
}

// ---- flags and name ----

int32_t get_flags(VQSObject p, uint32_t *flags) {
    // Flags and name stand apart from the typed value: they need no type id and can be set again
    // and again.
    MarshalParameterRecord *r = checked(p, loc(0));
    if (!r) return -1;
    if (flags) *flags = r->flags;
    return 0;
}
int32_t set_flags(VQSObject p, uint32_t flags) {
    MarshalParameterRecord *r = checked(p, loc(1));
    if (!r) return -1;
    r->flags = flags;
    return 0;
}
int32_t get_name(VQSObject p, char **name) {
    if (!name) return 0;
    *name = nullptr;
    MarshalParameterRecord *r = checked(p, loc(2));
    if (!r) return -1;
    // A parameter without a name is no error: the call succeeds and the output stays null.
    // Otherwise the caller gets a copy of its own.
    if (!r->name) return 0;
    *name = cp_strdupA(r->name);
    if (!*name) {
        VK_NO_MEMORY(kSrc, loc(2));
        return -1;
    }
    return 0;
}
int32_t set_name(VQSObject p, const char *name) {
    MarshalParameterRecord *r = checked(p, loc(3));
    if (!r) return -1;
    // The copy is made before the old name goes, so running out of memory keeps the old name, and
    // the record's own name may be passed in. A null name clears it.
    char *copy = nullptr;
    if (name && !(copy = cp_strdupA(name))) {
        VK_NO_MEMORY(kSrc, loc(3));
        return -1;
    }
    cp_freeA(r->name);
    r->name = copy;
    return 0;
}

// ---- strings, objects, octets ----

int32_t set_any(VQSObject p, VQSObject value) {
    MarshalParameterRecord *r = checked(p, loc(4));
    if (!r) return -1;
    int32_t st = take_type(r, kAny, loc(4));
    if (st != 0) return st;
    // An any value takes a reference on every object but null, without asking for the counted
    // flag; get_any and on_destruction use the same test. Interfaces differ, see set_interface.
    if (value && (st = VQSObject_AddRef(value)) != 0) {
        VK_CALL(kSrc, loc(4), st);
        return st;
    }
    r->value.objectValue = value;
    return 0;
}
int32_t set_string(VQSObject p, const char *value) {
    MarshalParameterRecord *r = checked(p, loc(5));
    if (!r) return -1;
    // The copy comes before the type: if memory runs out, the parameter has not taken its one type
    // yet and the call can be made again.
    char *copy = nullptr;
    if (value && !(copy = cp_strdupA(value))) {
        VK_NO_MEMORY(kSrc, loc(5));
        return -1;
    }
    int32_t st = take_type(r, kString, loc(5));
    if (st != 0) {
        // The copy never reached the record, so it is wiped and freed here; destruction would not
        // find it.
        wipe_text(copy);
        return st;
    }
    r->value.stringValue = copy;
    return 0;
}
int32_t set_interface(VQSObject p, VQSObject value) {
    MarshalParameterRecord *r = checked(p, loc(15));
    if (!r) return -1;
    int32_t st = take_type(r, kInterface, loc(15));
    if (st != 0) return st;
    // The flags are remembered beside the pointer, so that a later release can be decided without
    // reading the object. An uncounted object is not held by this parameter and may have ended by
    // then.
    int32_t flags = value ? static_cast<int16_t>(value->flags) : 0;
    if (counted(value) && (st = VQSObject_AddRef(value)) != 0) {
        VK_CALL(kSrc, loc(15), st);
        return st;
    }
    r->value.objectValue = value;
    // Stored only once the reference is taken: after a failed AddRef the flags still say
    // uncounted, and destruction releases nothing.
    r->heldObjectFlags = flags;
    return 0;
}
int32_t get_any(VQSObject p, VQSObject *out) {
    if (!out) return 0;
    *out = nullptr;
    MarshalParameterRecord *r = checked(p, loc(16));
    if (!r) return -1;
    int32_t st = check_type(r, kAny, loc(16));
    if (st != 0) return st;
    VQSObject v = r->value.objectValue;
    // The caller gets a reference of its own; the output is written only after it is taken and
    // stays null on failure.
    if (v && (st = VQSObject_AddRef(v)) != 0) {
        VK_CALL(kSrc, loc(16), st);
        return st;
    }
    *out = v;
    return 0;
}
int32_t get_string(VQSObject p, char **out) {
    if (!out) return 0;
    *out = nullptr;
    MarshalParameterRecord *r = checked(p, loc(17));
    if (!r) return -1;
    int32_t st = check_type(r, kString, loc(17));
    if (st != 0) return st;
    if (!r->value.stringValue) return 0;
    *out = cp_strdupA(r->value.stringValue);
    if (!*out) {
        VK_NO_MEMORY(kSrc, loc(17));
        return -1;
    }
    return 0;
}
int32_t get_interface(VQSObject p, VQSObject *out) {
    if (!out) return 0;
    *out = nullptr;
    MarshalParameterRecord *r = checked(p, loc(27));
    if (!r) return -1;
    int32_t st = check_type(r, kInterface, loc(27));
    if (st != 0) return st;
    VQSObject v = r->value.objectValue;
    // The remembered flags decide here too: a counted object comes with a new reference, an
    // uncounted one as the bare pointer.
    if (v && (r->heldObjectFlags & VQS_OBJ_COUNTED) && (st = VQSObject_AddRef(v)) != 0) {
        VK_CALL(kSrc, loc(27), st);
        return st;
    }
    *out = v;
    return 0;
}
int32_t get_octets(VQSObject p, uint8_t **bytes, int32_t *count) {
    // Either output may be null. With only the count given, the length is returned and no copy is
    // made.
    if (!bytes && !count) return 0;
    if (bytes) *bytes = nullptr;
    if (count) *count = 0;
    MarshalParameterRecord *r = checked(p, loc(28));
    if (!r) return -1;
    int32_t st = check_type(r, kOctets, loc(28));
    if (st != 0) return st;
    const int32_t n = r->value.sequence.length;
    // An empty sequence yields success with a null pointer and count 0, not an allocation of no
    // bytes.
    if (bytes && n > 0 && r->value.sequence.data) {
        auto *copy = static_cast<uint8_t *>(zt_malloc(n));
        if (!copy) {
            VK_NO_MEMORY(kSrc, loc(28));
            return -1;
        }
        std::memcpy(copy, r->value.sequence.data, static_cast<size_t>(n));
        *bytes = copy;
    }
    // The count is written last, so a failed allocation leaves the pair at null and 0.
    if (count) *count = n;
    return 0;
}
int32_t set_octets(VQSObject p, const uint8_t *bytes, int32_t count) {
    MarshalParameterRecord *r = checked(p, loc(29));
    if (!r) return -1;
    // Only a positive count needs bytes. A count of -3 with a null pointer passes and is stored as
    // an empty sequence of length 0.
    if (count > 0 && !bytes) {
        VK_INVALID(kSrc, loc(29));
        return -1;
    }
    void *copy = nullptr;
    if (count > 0) {
        copy = zt_malloc(count);
        if (!copy) {
            VK_NO_MEMORY(kSrc, loc(29));
            return -1;
        }
        std::memcpy(copy, bytes, static_cast<size_t>(count));
    }
    // The type is claimed after the copy for the same reason as in set_string; a refusal wipes the
    // copy, and with no copy the wipe does nothing.
    int32_t st = take_type(r, kOctets, loc(29));
    if (st != 0) {
        wipe_bytes(copy, count);
        return st;
    }
    r->value.sequence = SequenceForm{1, count > 0 ? count : 0, copy};
    return 0;
}

// ---- sequences ----

// Copies one packed element from an element parameter's value (`to` is its slot).
int32_t pack_element(uint32_t code, const MarshalParameterRecord *e, char *to, int32_t location) {
    // Members of one width share their storage in the value, so one of them stands for all: a
    // float's four bytes are copied through ulongValue. The widths must agree with element_size,
    // which sets the distance between packed elements: three kShort elements lie at offsets 0, 2
    // and 4.
    switch (code) {
    case kUShort: case kShort: std::memcpy(to, &e->value.ushortValue, 2); return 0;
    case kChar: case kOctet: std::memcpy(to, &e->value.octetValue, 1); return 0;
    case kDouble: case kLongLong: case kULongLong: std::memcpy(to, &e->value.ulongLongValue, 8); return 0;
    case kULong: case kLong: case kBoolean: case kFloat: std::memcpy(to, &e->value.ulongValue, 4); return 0;
    case kString: {
        char *copy = nullptr;
        if (e->value.stringValue && !(copy = cp_strdupA(e->value.stringValue))) {
            VK_NO_MEMORY(kSrc, location);
            return -1;
        }
        // The array owns this copy, so the element parameter can end without taking the text
        // along.
        std::memcpy(to, &copy, sizeof copy);
        return 0;
    }
    case kInterface: case kAny: {
        VQSObject o = e->value.objectValue;
        // The array takes a reference of its own. For an interface the element's remembered flags
        // decide; they are 0 for null, so null is never referenced.
        bool hold = code == kAny ? o != nullptr : (e->heldObjectFlags & VQS_OBJ_COUNTED) != 0;
        if (hold) {
            int32_t st = VQSObject_AddRef(o);
            if (st != 0) {
                VK_CALL(kSrc, location, st);
                return st;
            }
        }
        std::memcpy(to, &o, sizeof o);
        return 0;
    }
    default: // a nested sequence or an octet sequence has no packed form
        VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
}

// Frees what a packed array of `count` elements of `code` holds, then the array.
void free_packed(uint32_t code, void *data, int32_t count) {
    // The array itself does not say what it holds, so code and count must be those it was packed
    // with. For a code that is neither text nor object only the array is freed.
    if (!data) return;
    const size_t size = element_size(code);
    for (int32_t i = 0; i < count; ++i) {
        char *slot = static_cast<char *>(data) + i * size;
        if (code == kString) {
            char *text = nullptr;
            // Slots are read with memcpy because the array is raw bytes; a null text in a slot is
            // skipped by wipe_text.
            std::memcpy(&text, slot, sizeof text);
            wipe_text(text);
        }
    }
    if (code == kInterface || code == kAny) {
        for (int32_t i = 0; i < count; ++i) {
            VQSObject o = nullptr;
            std::memcpy(&o, static_cast<char *>(data) + i * size, sizeof o);
            if (counted(o)) VQSObject_ReleaseRef(o);
        }
    }
    zt_free(data);
}

int32_t set_sequence(VQSObject p, const VQSObject *elements, int32_t count) {
    MarshalParameterRecord *r = checked(p, loc(14));
    if (!r) return -1;
    if (count > 0 && !elements) {
        VK_INVALID(kSrc, loc(14));
        return -1;
    }
    // The type is claimed before the elements are looked at, unlike in set_string, so a call that
    // fails later has still used up the parameter's one type.
    int32_t st = take_type(r, kSequence, loc(14));
    if (st != 0) return st;
    r->value.sequence.value = 1;
    r->value.sequence.length = count > 0 ? count : 0;
    if (count < 1) return 0;
    // The id cannot be taken back, so a failed call leaves an empty sequence: length 0 agrees with
    // the data pointer, which has not been set yet.
    auto fail = [r](int32_t status) {
        r->value.sequence.length = 0;
        return status;
    };
    // Every element must be a parameter of one type, the type of the first.
    uint32_t code = 0;
    std::vector<MarshalParameterRecord *> records(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        records[i] = parameter_record(elements[i]);
        uint32_t id = 0;
        if (!records[i] || (st = type_id(records[i], &id)) != 0) {
            // A null or foreign element fails with st still 0, so -1 stands in for it; otherwise
            // the type call's own status is passed on.
            VK_CALL(kSrc, loc(14), st ? st : -1);
            return fail(st ? st : -1);
        }
        if (i == 0) code = id;
        // With elements of kLong, kLong and kString the first sets the code and the third is
        // refused. A size of 0 marks a type that cannot be packed, which the first element already
        // reveals.
        if (id != code || element_size(code) == 0) {
            VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, loc(14), TB_MSG_CALL_FAILED, nullptr);
            return fail(-1);
        }
    }
    const size_t size = element_size(code);
    // Three kDouble elements, for example, take 3 * 8 = 24 bytes.
    void *data = zt_malloc(static_cast<ptrdiff_t>(size * count));
    if (!data) {
        VK_NO_MEMORY(kSrc, loc(14));
        return fail(-1);
    }
    std::memset(data, 0, size * count);
    for (int32_t i = 0; i < count; ++i) {
        st = pack_element(code, records[i], static_cast<char *>(data) + i * size, loc(14));
        if (st != 0) {
            // Only the i elements already packed are given back; the one that failed stored
            // nothing in its slot.
            free_packed(code, data, i);
            return fail(st);
        }
    }
    // The record gets the array only when it is complete, so destruction never sees a half-filled
    // one.
    r->value.sequence.data = data;
    return 0;
}

// The element type of a sequence parameter (a new reference) and its code.
int32_t element_type(MarshalParameterRecord *r, VQSObject *type, uint32_t *code, int32_t location) {
    *type = nullptr;
    *code = 0;
    int32_t st = MarshalType_GetSequenceType(r->type, type);
    // Success without an element type counts as a failure here, so callers can use the type
    // without a null test.
    if (st == 0 && !*type) {
        VK_INVALID(kSrc, kLocGetTypeID);
        st = -1;
    }
    if (st == 0) st = MarshalType_GetTypeID(*type, code);
    if (st != 0) {
        VK_CALL(kSrc, location, st);
        // The reference is dropped on failure, so the caller owes a release only when 0 is
        // returned.
        if (*type) VQSObject_ReleaseRef(*type);
        *type = nullptr;
    }
    return st;
}

int32_t get_sequence(VQSObject p, VQSObject **out, int32_t *count) {
    if (!out && !count) return 0;
    if (out) *out = nullptr;
    if (count) *count = 0;
    MarshalParameterRecord *r = checked(p, loc(26));
    if (!r) return -1;
    int32_t st = check_type(r, kSequence, loc(26));
    if (st != 0) return st;
    VQSObject etype = nullptr;
    uint32_t code = 0;
    st = element_type(r, &etype, &code, loc(26));
    if (st != 0) return st;
    const int32_t n = r->value.sequence.length;
    VQSObject *made = nullptr;
    // With only the count asked for, no element parameters are built.
    if (n > 0 && out) {
        made = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject) * n)));
        if (!made) {
            VK_NO_MEMORY(kSrc, loc(26));
            VQSObject_ReleaseRef(etype);
            return -1;
        }
        // Cleared so that the failure path below can tell the elements that were made from those
        // that were not.
        std::memset(made, 0, sizeof(VQSObject) * n);
        const size_t size = element_size(code);
        for (int32_t i = 0; i < n && st == 0; ++i) {
            VQSObject e = VQSObject_AllocateObjectW(u"" MarshalParameter_CLASS_NAME, MarshalParameter_VERSION, 0, 0);
            MarshalParameterRecord *er = parameter_record(e);
            // This also catches a failed allocation, since parameter_record gives null for null.
            if (!er) {
                VK_CALL(kSrc, loc(26), 0);
                st = -1;
                break;
            }
            // Entered in the array at once, so that a failure further on releases this element
            // with the others.
            made[i] = e;
            // The element shares the sequence's element type.
            VQSObject fresh = er->type;
            // The type pointer is swapped directly and the value below is written straight into
            // the record. The shared type already has its id, so the typed setters, which claim an
            // id first, are not used. The new reference is taken before the element's own fresh
            // type is released.
            VQSObject_AddRef(etype);
            er->type = etype;
            if (fresh) VQSObject_ReleaseRef(fresh);
            const char *from = static_cast<const char *>(r->value.sequence.data) + i * size;
            // With no data the element is handed out typed but with its initial empty value.
            if (!r->value.sequence.data || size == 0) continue;
            switch (code) {
            case kString: {
                const char *text = nullptr;
                std::memcpy(&text, from, sizeof text);
                // Each element owns its text, which its own destruction wipes; a null text stays
                // null and is no failure.
                if (text && !(er->value.stringValue = cp_strdupA(text))) {
                    VK_NO_MEMORY(kSrc, loc(26));
                    st = -1;
                }
                break;
            }
            case kInterface: case kAny: {
                VQSObject o = nullptr;
                std::memcpy(&o, from, sizeof o);
                // The flags come from the object as it is now, since the packed array holds only
                // pointers; the element's getter and destruction rely on them.
                er->heldObjectFlags = o ? static_cast<int16_t>(o->flags) : 0;
                bool hold = code == kAny ? o != nullptr : counted(o);
                if (hold && VQSObject_AddRef(o) != 0) {
                    st = -1;
                    // This leaves only the switch; the test of st in the loop condition ends the
                    // loop.
                    break;
                }
                er->value.objectValue = o;
                break;
            }
            // The reverse of pack_element: the members start at the same address, so copying size
            // bytes to the front of the value fills the right one.
            default: std::memcpy(&er->value, from, size); break;
            }
        }
        // Releasing an element runs its destruction, which gives back its text or object and its
        // hold on the shared type. Then the array and the local type reference go.
        if (st != 0) {
            for (int32_t i = 0; i < n; ++i)
                if (made[i]) VQSObject_ReleaseRef(made[i]);
            zt_free(made);
            VQSObject_ReleaseRef(etype);
            return st;
        }
    }
    // Every element made holds its own reference to the type, so the local one can go.
    VQSObject_ReleaseRef(etype);
    if (out) *out = made;
    if (count) *count = n;
    return 0;
}

// ---- type ----

int32_t get_type(VQSObject p, VQSObject *out) {
    if (!out) return 0;
    *out = nullptr;
    MarshalParameterRecord *r = checked(p, loc(30));
    if (!r) return -1;
    if (!r->type) {
        VK_INVALID(kSrc, kLocAddRef);
        VK_CALL(kSrc, loc(30), -1);
        return -1;
    }
    // The caller gets the live type object, not a copy: an id set on it is this parameter's id as
    // well.
    int32_t st = VQSObject_AddRef(r->type);
    if (st != 0) {
        VK_CALL(kSrc, loc(30), st);
        return st;
    }
    *out = r->type;
    return 0;
}

int32_t set_type(VQSObject p, VQSObject type) {
    MarshalParameterRecord *r = parameter_record(p);
    if (!r || !type) {
        VK_INVALID(kSrc, loc(31));
        return -1;
    }
    // A parameter that holds a typed value keeps its type: another type would make the
    // value be read (and freed) as something else.
    uint32_t id = 0;
    int32_t st = type_id(r, &id);
    if (st != 0 || id != kUntyped) {
        VK_REPORT(kSrc, TB_ERRKIND_NEW, st, loc(31), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    st = VQSObject_AddRef(type); // the new type is held before the old one goes
    if (st != 0) {
        VK_CALL(kSrc, loc(31), st);
        return st;
    }
    VQSObject old = r->type;
    r->type = type;
    // The new type is already in place here. A failing release is returned as an error, yet the
    // parameter keeps the new type.
    if (old && (st = VQSObject_ReleaseRef(old)) != 0) {
        VK_CALL(kSrc, loc(31), st);
        return st;
    }
    return 0;
}

// ---- life ----

// The object's own level is this class's table (not a table of a class built on it).
bool own_table(VQSObject p) {
    // The level count is tested first, as a shorter table set has no entry at this level to read.
    if (!p || !p->vepv || p->vepv->levelCount <= MarshalParameter_LEVEL) return false;
    const EPV *own = p->vepv->levels[MarshalParameter_LEVEL];
    // get_flags is private to this source, so its address in the GetFlags slot marks the table
    // registered below. The slot count is checked before the slot is read. Replacing or wrapping
    // that one slot would make every parameter look foreign to parameter_record.
    return own && own->slotCount >= MarshalParameter_SlotCount &&
           own->slots[MarshalParameter_Slot_GetFlags] == reinterpret_cast<VQSProc>(&get_flags);
}

int16_t on_creation(VQSObject p) {
    if (!p) {
        VK_INVALID(kSrc, kLocCreated);
        return -1;
    }
    // An object of a class built on this one with tables of its own (a proxy over the
    // interface) holds no parameter record: its ending could not find one to free.
    if (!own_table(p)) return 0;
    // The nothrow form turns a lack of memory into a status, so no exception passes through the
    // object system that calls this listener. The braces start the record without name, type or
    // value.
    auto *r = new (std::nothrow) MarshalParameterRecord{};
    if (!r) {
        VK_NO_MEMORY(kSrc, kLocCreated);
        return -1;
    }
    r->type = VQSObject_AllocateObjectW(u"com.vexo.marshal.MarshalType", kTypeVersion, 0, 0);
    if (!r->type) {
        VK_CALL(kSrc, kLocCreated, 0);
        delete r;
        return -1;
    }
    // Stored last, so a failed creation never leaves the word pointing at a deleted record.
    p->levelWords[MarshalParameter_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

int16_t on_destruction(VQSObject p) {
    if (!p) {
        VK_INVALID(kSrc, kLocDeleted);
        return -1;
    }
    MarshalParameterRecord *r = parameter_record(p);
    // Objects that on_creation left without a record end here with success.
    if (!r) return 0;
    wipe_text(r->name);
    r->name = nullptr;
    uint32_t id = 0;
    int32_t st = type_id(r, &id);
    if (st != 0) {
        VK_CALL(kSrc, kLocDeleted, st);
        return -1;
    }
    // The id picks the one member that owns something; scalars own nothing and fall to the
    // default.
    switch (id) {
    case kString: wipe_text(r->value.stringValue); break;
    case kInterface:
        // The remembered flags are asked, not the object, which may be gone if it was never held.
        if (r->heldObjectFlags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(r->value.objectValue);
        break;
    case kAny:
        if (r->value.objectValue) VQSObject_ReleaseRef(r->value.objectValue);
        break;
    case kOctets: wipe_bytes(r->value.sequence.data, r->value.sequence.length); break;
    case kSequence:
        if (r->value.sequence.data) {
            VQSObject etype = nullptr;
            uint32_t code = 0;
            // Only the type object knows what the packed array holds, which is why r->type is
            // released after this switch and not before.
            if (MarshalType_GetSequenceType(r->type, &etype) == 0 && etype) {
                MarshalType_GetTypeID(etype, &code);
                VQSObject_ReleaseRef(etype);
            }
            free_packed(code, r->value.sequence.data, r->value.sequence.length);
        }
        break;
    default: break;
    }
    r->value = MarshalValue{};
    if (r->type) VQSObject_ReleaseRef(r->type);
    // The word is cleared before the record goes, so a later parameter_record on this object gives
    // null, not a dangling pointer.
    p->levelWords[MarshalParameter_LEVEL] = 0;
    delete r;
    return 0;
}

// Remembers the registration between calls; register_marshal_class tests it under its lock.
modulekit::ClassGuard g_guard;

} // namespace

MarshalParameterRecord *parameter_record(VQSObject p) {
    // Only an object whose own level is this class's table holds a parameter record.
    if (!own_table(p)) return nullptr;
    return reinterpret_cast<MarshalParameterRecord *>(p->levelWords[MarshalParameter_LEVEL]);
}

int32_t VQS_MarshalParameter_RegisterClass() {
    // Static because the class definition points at this table; it is built once, on the first
    // call, even when threads race.
    static MarshalParameter_EPV own = [] {
        MarshalParameter_EPV t{};
        // Runs before the slots are assigned, so that nothing it writes into the table can replace
        // them.
        MarshalParameter_InitTable(reinterpret_cast<EPV *>(&t), MarshalParameter_VERSION);
        t.GetFlags = &get_flags;
        t.SetFlags = &set_flags;
        t.GetName = &get_name;
        t.SetName = &set_name;
        t.SetAnyValue = &set_any;
        t.SetStringValue = &set_string;
        // The number in the template repeats the slot's index and serves only the error location:
        // a short set in slot 6 reports at the base id + 28. It must follow the slot if the order
        // ever changes.
        t.SetShortValue = &set_scalar<kShort, 6, int16_t, &MarshalValue::shortValue>;
        t.SetUnsignedShortValue = &set_scalar<kUShort, 7, uint16_t, &MarshalValue::ushortValue>;
        t.SetLongValue = &set_scalar<kLong, 8, int32_t, &MarshalValue::longValue>;
        t.SetUnsignedLongValue = &set_scalar<kULong, 9, uint32_t, &MarshalValue::ulongValue>;
        t.SetBooleanValue = &set_scalar<kBoolean, 10, int32_t, &MarshalValue::booleanValue>;
        t.SetCharValue = &set_scalar<kChar, 11, char, &MarshalValue::charValue>;
        t.SetFloatValue = &set_scalar<kFloat, 12, float, &MarshalValue::floatValue>;
        t.SetDoubleValue = &set_scalar<kDouble, 13, double, &MarshalValue::doubleValue>;
        t.SetSequenceValue = &set_sequence;
        t.SetInterfaceValue = &set_interface;
        t.GetAnyValue = &get_any;
        t.GetStringValue = &get_string;
        t.GetShortValue = &get_scalar<kShort, 18, int16_t, &MarshalValue::shortValue, -1>;
        t.GetUnsignedShortValue = &get_scalar<kUShort, 19, uint16_t, &MarshalValue::ushortValue>;
        t.GetLongValue = &get_scalar<kLong, 20, int32_t, &MarshalValue::longValue>;
        t.GetUnsignedLongValue = &get_scalar<kULong, 21, uint32_t, &MarshalValue::ulongValue>;
        // The -1 preset lets a caller tell a failed read from a stored false, which is 0.
        t.GetBooleanValue = &get_scalar<kBoolean, 22, int32_t, &MarshalValue::booleanValue, -1>;
        t.GetCharValue = &get_scalar<kChar, 23, char, &MarshalValue::charValue>;
        t.GetFloatValue = &get_scalar<kFloat, 24, float, &MarshalValue::floatValue>;
        t.GetDoubleValue = &get_scalar<kDouble, 25, double, &MarshalValue::doubleValue>;
        t.GetSequenceValue = &get_sequence;
        t.GetInterfaceValue = &get_interface;
        t.GetOctetSequenceValue = &get_octets;
        t.SetOctetSequenceValue = &set_octets;
        t.GetType = &get_type;
        t.SetType = &set_type;
        t.SetLongLongValue = &set_scalar<kLongLong, 32, int64_t, &MarshalValue::longLongValue>;
        t.SetUnsignedLongLongValue = &set_scalar<kULongLong, 33, uint64_t, &MarshalValue::ulongLongValue>;
        t.GetLongLongValue = &get_scalar<kLongLong, 34, int64_t, &MarshalValue::longLongValue>;
        t.GetUnsignedLongLongValue = &get_scalar<kULongLong, 35, uint64_t, &MarshalValue::ulongLongValue>;
        t.GetOctetValue = &get_scalar<kOctet, 36, uint8_t, &MarshalValue::octetValue>;
        t.SetOctetValue = &set_scalar<kOctet, 37, uint8_t, &MarshalValue::octetValue>;
        return t;
    }();
    // The count comes from the generated name map, so names and count cannot drift apart.
    return register_marshal_class(u"" MarshalParameter_CLASS_NAME, MarshalParameter_VERSION,
                                  MarshalParameter_MIN_VERSION, reinterpret_cast<EPV *>(&own),
                                  MarshalParameter_MethodNames,
                                  static_cast<int32_t>(std::size(MarshalParameter_MethodNames)), &on_creation,
                                  &on_destruction, kLocRegister, g_guard);
}

void free_sequence_data(uint32_t code, void *data, int32_t count) { free_packed(code, data, count); }

} // namespace tb::ctransl

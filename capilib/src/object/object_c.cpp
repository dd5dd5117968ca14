// C functions of the base object operations: they reach an object's root method table
// directly, test its version, and turn every failure into an error record.
#define TB_SOURCE "src/stubs/VQSObject_stub"

#include <cstdio>

#include "capiruntime/frame/seam.h"
#include "capiruntime/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace {

// Lowest root-table versions at which each method is called.
constexpr uint32_t kQueryVersion = 0x02000000u;
constexpr uint32_t kBaseVersion = 0x02000300u;
constexpr uint32_t kRefCountVersion = 0x02010300u;
constexpr uint32_t kRelationVersion = 0x02011300u;

// The look-ups and the call below run on every reference given back (a Java native's
// receiver among them): inline in each function, not calls of their own.
// An object of an earlier start (kept across ShutdownVQS) has no table to read: its class
// records are gone.
[[gnu::always_inline]] inline EPV *root_table(VQSObject object) {
    if (tb::frame::of_earlier_start(object)) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    return v && v->levelCount > 0 ? v->levels[0] : nullptr;
}

[[gnu::always_inline]] inline uint32_t root_version(VQSObject object) {
    EPV *t = root_table(object);
    return t ? t->version : 0;
}

[[gnu::always_inline]] inline VQSProc root_slot(VQSObject object, int slot) {
    EPV *t = root_table(object);
    return t && slot < t->slotCount ? __atomic_load_n(&t->slots[slot], __ATOMIC_ACQUIRE) : nullptr;
}

// The name of the function of an id, for the texts of its refusals.
const char *name_of(int32_t id) {
    static constexpr struct {
        int32_t id;
        const char *name;
    } kNames[] = {{VQS_ID_QUERY_INTERFACE, "VQSObject_QueryInterface"}, {VQS_ID_ADD_REF, "VQSObject_AddRef"},
                  {VQS_ID_RELEASE_REF, "VQSObject_ReleaseRef"}, {VQS_ID_LOCK_FOR_WRITE, "VQSObject_LockForWrite"},
                  {VQS_ID_LOCK_FOR_READ, "VQSObject_LockForRead"},
                  {VQS_ID_RELEASE_WRITE_LOCK, "VQSObject_ReleaseWriteLock"},
                  {VQS_ID_RELEASE_READ_LOCK, "VQSObject_ReleaseReadLock"},
                  {VQS_ID_PRE_FUNCTION, "VQSObject_PreFunction"}, {VQS_ID_GET_REF_COUNT, "VQSObject_GetRefCount"},
                  {VQS_ID_EQUALS, "VQSObject_Equals"}, {VQS_ID_ADD_RELATIONSHIP, "VQSObject_AddRelationship"},
                  {VQS_ID_REMOVE_RELATIONSHIP, "VQSObject_RemoveRelationship"},
                  {VQS_ID_LIST_RELATIONSHIPS, "VQSObject_ListRelationships"}};
    for (const auto &n : kNames)
        if (n.id == id) return n.name;
    return "the function";
}

// A refused argument: 107 under the function's id, with a text that names the function
// and what was wrong ("VQSObject_AddRef: the object (its first argument) is null").
void refuse(int32_t id, const char *what) {
    char text[224];
    std::snprintf(text, sizeof text, "%s: %s", name_of(id), what);
    TB_REPORT_MESSAGE(id, TB_MSG_INVALID_PARAMETERS, text);
}

// An object argument of an earlier start: refused (107) naming the function and the
// argument, without reading the object.
bool ended_argument(VQSObject argument, int32_t id, const char *which) {
    if (!argument || !tb::frame::of_earlier_start(argument)) return false;
    char what[192];
    std::snprintf(what, sizeof what, "the %s %s", which, tb::frame::kEarlierStartText);
    refuse(id, what);
    return true;
}

// The object itself (the first argument) of an earlier start.
bool refused_as_ended(VQSObject object, int32_t id) {
    return ended_argument(object, id, "object (its first argument)");
}

// Whether the QueryInterface slot takes wide strings: flag 4, or flag 0x20 with the
// slot marked wide in the set's kind array.
bool query_slot_wide(VQSObject object) {
    uint16_t flags = __atomic_load_n(&object->flags, __ATOMIC_ACQUIRE);
    if (flags & VQS_OBJ_ALL_WIDE) return true;
    if (!(flags & VQS_OBJ_PER_SLOT_KINDS)) return false;
    EPV *t = root_table(object);
    int32_t **holder = t ? __atomic_load_n(&t->kindHolder, __ATOMIC_ACQUIRE) : nullptr;
    return holder && *holder && VQS_ROOT_QUERY_INTERFACE < t->slotCount &&
           (*holder)[VQS_ROOT_QUERY_INTERFACE] == VQS_KIND_WIDE;
}

// The pre-function veto: 0 lets the call go on; otherwise a record is registered and
// the function fails.
bool vetoed(VQSObject object, int32_t id) {
    if (root_version(object) < kBaseVersion) return false;
    auto hook = reinterpret_cast<VQSPreFunctionProc>(root_slot(object, VQS_ROOT_PRE_FUNCTION));
    if (!hook) return false;
    TBStatus st = hook(object, id);
    if (st == 0) return false;
    TB_REPORT_CALL(id, static_cast<int32_t>(st));
    return true;
}

// Calls a QueryInterface procedure, converting the name between the two kinds.
TBStatus call_query(VQSObject object, VQSProc proc, bool callerWide, bool procWide, const void *name,
                    VQSObject *out) {
    auto fn = reinterpret_cast<VQSQueryInterfaceProc>(proc);
    TBStatus st;
    if (callerWide == procWide) {
        st = fn(object, name, out);
    } else if (procWide) {
        TBWChar *wide = nullptr;
        int32_t cs = cp_convertAToW(static_cast<const char *>(name), &wide);
        if (cs != 0) {
            TB_REPORT_CALL(VQS_ID_QUERY_INTERFACE, cs);
            return -1;
        }
        st = fn(object, wide, out);
        cp_freeW(wide);
    } else {
        char *narrow = nullptr;
        int32_t cs = cp_convertWToA(static_cast<const TBWChar *>(name), &narrow);
        if (cs != 0) {
            TB_REPORT_CALL(VQS_ID_QUERY_INTERFACE, cs);
            return -1;
        }
        st = fn(object, narrow, out);
        cp_freeA(narrow);
    }
    if (st != 0) {
        // An argument the implementation refused under this function's name stays the
        // newest record.
        if (!tb::frame::refused_by("VQSObject_QueryInterface")) TB_REPORT_CALL(VQS_ID_QUERY_INTERFACE, st);
        return -1;
    }
    return 0;
}

// The arguments every form of QueryInterface needs, each refusal naming it. Nothing is
// changed when one is refused. A null name is handed on to the implementation.
bool query_refused(VQSObject object, const void *, VQSObject *out) {
    if (!object) refuse(VQS_ID_QUERY_INTERFACE, "the object (its first argument) is null");
    else if (!out) refuse(VQS_ID_QUERY_INTERFACE, "the out object (its third argument) is null");
    else return false;
    return true;
}

TBStatus query(VQSObject object, const void *name, VQSObject *out, bool callerWide) {
    if (query_refused(object, name, out)) return -1;
    *out = nullptr;
    if (refused_as_ended(object, VQS_ID_QUERY_INTERFACE)) return -1;
    if (vetoed(object, VQS_ID_QUERY_INTERFACE)) return -1;
    if (root_version(object) < kQueryVersion) return 0;
    VQSProc slot = root_slot(object, VQS_ROOT_QUERY_INTERFACE);
    if (!slot) return 0;
    return call_query(object, slot, callerWide, query_slot_wide(object), name, out);
}

// A 16-bit method without strings: version test, call, record.
template <class Fn, class... Args>
[[gnu::always_inline]] inline TBStatus call16(VQSObject object, VQSProc proc, int32_t id, uint32_t version,
                                              bool tooOldFails, Args... args) {
    if (refused_as_ended(object, id)) return -1;
    if (root_version(object) < version) {
        if (!tooOldFails) return 0;
        TB_REPORT_MESSAGE(id, 749, nullptr);
        return -1;
    }
    if (!proc) return 0; // an empty slot has nothing to do
    TBStatus st = reinterpret_cast<Fn>(proc)(object, args...);
    if (st != 0) {
        TB_REPORT_CALL(id, st);
        return -1;
    }
    return 0;
}

// A 32-bit method: a failing implementation's own code comes back.
template <class Fn, class... Args>
int32_t call32(VQSObject object, VQSProc proc, int32_t id, uint32_t version, Args... args) {
    if (refused_as_ended(object, id)) return -1;
    if (root_version(object) < version || !proc) return 0;
    int32_t st = reinterpret_cast<Fn>(proc)(object, args...);
    if (st != 0) TB_REPORT_CALL(id, st);
    return st;
}

bool null_args(VQSObject object, int32_t id) {
    if (object) return false;
    refuse(id, "the object (its first argument) is null");
    return true;
}

bool null_args(VQSObject object, VQSProc proc, int32_t id) {
    if (null_args(object, id)) return true;
    if (proc) return false;
    refuse(id, "the procedure to call (its second argument) is null");
    return true;
}

} // namespace

extern "C" {

TBStatus VQSObject_QueryInterface(VQSObject object, const char *name, VQSObject *out) {
    return query(object, name, out, false);
}

TBStatus VQSObject_QueryInterfaceW(VQSObject object, const TBWChar *name, VQSObject *out) {
    return query(object, name, out, true);
}

TBStatus VQSObject_QueryInterfaceByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                        int32_t procKind, const void *name, VQSObject *out) {
    if (null_args(object, proc, VQS_ID_QUERY_INTERFACE)) return -1;
    if (!out) {
        refuse(VQS_ID_QUERY_INTERFACE, "the out object (its sixth argument) is null");
        return -1;
    }
    *out = nullptr;
    if (refused_as_ended(object, VQS_ID_QUERY_INTERFACE)) return -1;
    auto valid = [](int32_t k) { return k == VQS_KIND_NARROW || k == VQS_KIND_WIDE; };
    if (!valid(callerKind) || !valid(procKind)) {
        char what[96];
        std::snprintf(what, sizeof what, "a kind flag is %d, neither -1 (narrow) nor 0 (wide)",
                      static_cast<int>(valid(callerKind) ? procKind : callerKind));
        refuse(VQS_ID_QUERY_INTERFACE, what);
        return -1;
    }
    if (vetoed(object, VQS_ID_QUERY_INTERFACE)) return -1;
    if (root_version(object) < kQueryVersion) return 0;
    return call_query(object, proc, callerKind == VQS_KIND_WIDE, procKind == VQS_KIND_WIDE, name, out);
}

TBStatus VQSObject_AddRef(VQSObject object) {
    if (null_args(object, VQS_ID_ADD_REF)) return -1;
    return call16<VQSRefProc>(object, root_slot(object, VQS_ROOT_ADD_REF), VQS_ID_ADD_REF, kBaseVersion, false);
}

TBStatus VQSObject_AddRefByProc(VQSObject object, VQSProc proc, int32_t, int32_t) {
    if (null_args(object, proc, VQS_ID_ADD_REF)) return -1;
    return call16<VQSRefProc>(object, proc, VQS_ID_ADD_REF, kBaseVersion, false);
}

TBStatus VQSObject_ReleaseRef(VQSObject object) {
    if (!object) return 0;
    return call16<VQSRefProc>(object, root_slot(object, VQS_ROOT_RELEASE_REF), VQS_ID_RELEASE_REF,
                              kBaseVersion, false);
}

TBStatus VQSObject_ReleaseRefByProc(VQSObject object, VQSProc proc, int32_t, int32_t) {
    if (null_args(object, proc, VQS_ID_RELEASE_REF)) return -1;
    return call16<VQSRefProc>(object, proc, VQS_ID_RELEASE_REF, kBaseVersion, false);
}

TBStatus VQSObject_LockForWrite(VQSObject object, int32_t timeout) {
    if (null_args(object, VQS_ID_LOCK_FOR_WRITE)) return -1;
    return call16<VQSLockProc>(object, root_slot(object, VQS_ROOT_LOCK_FOR_WRITE), VQS_ID_LOCK_FOR_WRITE,
                               kBaseVersion, true, timeout);
}

TBStatus VQSObject_LockForWriteByProc(VQSObject object, VQSProc proc, int32_t, int32_t, int32_t timeout) {
    if (null_args(object, proc, VQS_ID_LOCK_FOR_WRITE)) return -1;
    return call16<VQSLockProc>(object, proc, VQS_ID_LOCK_FOR_WRITE, kBaseVersion, true, timeout);
}

TBStatus VQSObject_LockForRead(VQSObject object, int32_t timeout) {
    if (null_args(object, VQS_ID_LOCK_FOR_READ)) return -1;
    return call16<VQSLockProc>(object, root_slot(object, VQS_ROOT_LOCK_FOR_READ), VQS_ID_LOCK_FOR_READ,
                               kBaseVersion, true, timeout);
}

TBStatus VQSObject_LockForReadByProc(VQSObject object, VQSProc proc, int32_t, int32_t, int32_t timeout) {
    if (null_args(object, proc, VQS_ID_LOCK_FOR_READ)) return -1;
    return call16<VQSLockProc>(object, proc, VQS_ID_LOCK_FOR_READ, kBaseVersion, true, timeout);
}

TBStatus VQSObject_ReleaseWriteLock(VQSObject object) {
    if (null_args(object, VQS_ID_RELEASE_WRITE_LOCK)) return -1;
    return call16<VQSRefProc>(object, root_slot(object, VQS_ROOT_RELEASE_WRITE_LOCK),
                              VQS_ID_RELEASE_WRITE_LOCK, kBaseVersion, true);
}

TBStatus VQSObject_ReleaseWriteLockByProc(VQSObject object, VQSProc proc, int32_t, int32_t) {
    if (null_args(object, proc, VQS_ID_RELEASE_WRITE_LOCK)) return -1;
    return call16<VQSRefProc>(object, proc, VQS_ID_RELEASE_WRITE_LOCK, kBaseVersion, true);
}

TBStatus VQSObject_ReleaseReadLock(VQSObject object) {
    if (null_args(object, VQS_ID_RELEASE_READ_LOCK)) return -1;
    return call16<VQSRefProc>(object, root_slot(object, VQS_ROOT_RELEASE_READ_LOCK),
                              VQS_ID_RELEASE_READ_LOCK, kBaseVersion, true);
}

TBStatus VQSObject_ReleaseReadLockByProc(VQSObject object, VQSProc proc, int32_t, int32_t) {
    if (null_args(object, proc, VQS_ID_RELEASE_READ_LOCK)) return -1;
    return call16<VQSRefProc>(object, proc, VQS_ID_RELEASE_READ_LOCK, kBaseVersion, true);
}

TBStatus VQSObject_PreFunction(VQSObject object, int32_t methodId) {
    if (null_args(object, VQS_ID_PRE_FUNCTION)) return -1;
    return call16<VQSPreFunctionProc>(object, root_slot(object, VQS_ROOT_PRE_FUNCTION), VQS_ID_PRE_FUNCTION,
                                      kBaseVersion, false, methodId);
}

TBStatus VQSObject_PreFunctionByProc(VQSObject object, VQSProc proc, int32_t, int32_t, int32_t methodId) {
    if (null_args(object, proc, VQS_ID_PRE_FUNCTION) || refused_as_ended(object, VQS_ID_PRE_FUNCTION)) return -1;
    // Only an object that has a hook of its own has it replaced by the given one.
    if (!root_slot(object, VQS_ROOT_PRE_FUNCTION)) return 0;
    return call16<VQSPreFunctionProc>(object, proc, VQS_ID_PRE_FUNCTION, kBaseVersion, false, methodId);
}

int32_t VQSObject_GetRefCount(VQSObject object, int32_t *count) {
    if (null_args(object, VQS_ID_GET_REF_COUNT)) return -1;
    return call32<VQSGetRefCountProc>(object, root_slot(object, VQS_ROOT_GET_REF_COUNT), VQS_ID_GET_REF_COUNT,
                                      kRefCountVersion, count);
}

int32_t VQSObject_GetRefCountByProc(VQSObject object, VQSProc proc, int32_t, int32_t, int32_t *count) {
    if (null_args(object, proc, VQS_ID_GET_REF_COUNT)) return -1;
    return call32<VQSGetRefCountProc>(object, proc, VQS_ID_GET_REF_COUNT, kRefCountVersion, count);
}

int32_t VQSObject_Equals(VQSObject object, VQSObject other, int32_t *result) {
    if (null_args(object, VQS_ID_EQUALS)) return -1;
    if (ended_argument(other, VQS_ID_EQUALS, "other object (its second argument)")) return -1;
    return call32<VQSEqualsProc>(object, root_slot(object, VQS_ROOT_EQUALS), VQS_ID_EQUALS, kRelationVersion,
                                 other, result);
}

int32_t VQSObject_AddRelationship(VQSObject object, VQSObject other, int32_t flags) {
    if (null_args(object, VQS_ID_ADD_RELATIONSHIP)) return -1;
    if (ended_argument(other, VQS_ID_ADD_RELATIONSHIP, "other object (its second argument)")) return -1;
    return call32<VQSAddRelationshipProc>(object, root_slot(object, VQS_ROOT_ADD_RELATIONSHIP),
                                          VQS_ID_ADD_RELATIONSHIP, kRelationVersion, other, flags);
}

int32_t VQSObject_RemoveRelationship(VQSObject object, VQSObject other) {
    if (null_args(object, VQS_ID_REMOVE_RELATIONSHIP)) return -1;
    if (ended_argument(other, VQS_ID_REMOVE_RELATIONSHIP, "other object (its second argument)")) return -1;
    return call32<VQSRemoveRelationshipProc>(object, root_slot(object, VQS_ROOT_REMOVE_RELATIONSHIP),
                                             VQS_ID_REMOVE_RELATIONSHIP, kRelationVersion, other);
}

int32_t VQSObject_ListRelationships(VQSObject object, VQSObject **out, int32_t *count) {
    if (null_args(object, VQS_ID_LIST_RELATIONSHIPS)) return -1;
    return call32<VQSListRelationshipsProc>(object, root_slot(object, VQS_ROOT_LIST_RELATIONSHIPS),
                                            VQS_ID_LIST_RELATIONSHIPS, kRelationVersion, out, count);
}

// No component calls these four; they refuse every call, saying so (an object of an
// earlier start is refused as such first, as every other form refuses it).
int32_t VQSObject_EqualsByProc(VQSObject object, VQSProc, int32_t, int32_t, VQSObject other, int32_t *) {
    if (refused_as_ended(object, VQS_ID_EQUALS) || ended_argument(other, VQS_ID_EQUALS, "other object (its second argument)"))
        return -1;
    refuse(VQS_ID_EQUALS, "its by-procedure form is not served: call the plain function");
    return -1;
}
int32_t VQSObject_AddRelationshipByProc(VQSObject object, VQSProc, int32_t, int32_t, VQSObject other, int32_t) {
    if (refused_as_ended(object, VQS_ID_ADD_RELATIONSHIP) ||
        ended_argument(other, VQS_ID_ADD_RELATIONSHIP, "other object (its second argument)"))
        return -1;
    refuse(VQS_ID_ADD_RELATIONSHIP, "its by-procedure form is not served: call the plain function");
    return -1;
}
int32_t VQSObject_RemoveRelationshipByProc(VQSObject object, VQSProc, int32_t, int32_t, VQSObject other) {
    if (refused_as_ended(object, VQS_ID_REMOVE_RELATIONSHIP) ||
        ended_argument(other, VQS_ID_REMOVE_RELATIONSHIP, "other object (its second argument)"))
        return -1;
    refuse(VQS_ID_REMOVE_RELATIONSHIP, "its by-procedure form is not served: call the plain function");
    return -1;
}
int32_t VQSObject_ListRelationshipsByProc(VQSObject object, VQSProc, int32_t, int32_t, VQSObject **, int32_t *) {
    if (refused_as_ended(object, VQS_ID_LIST_RELATIONSHIPS)) return -1;
    refuse(VQS_ID_LIST_RELATIONSHIPS, "its by-procedure form is not served: call the plain function");
    return -1;
}

} // extern "C"

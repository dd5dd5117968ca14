/* The object ABI: the object header, method tables and method-table sets that every
 * generated C function and every class implementation reads directly.
 *
 * Every word that can hold a pointer is pointer-sized (uintptr_t / a pointer type);
 * counts and versions keep their 32-bit width. */
#ifndef TAMBERLY_VQS_OBJECT_H
#define TAMBERLY_VQS_OBJECT_H

#include "tb_export.h"

TB_BEGIN_DECLS

typedef struct VQSObjectHeader VQSObjectHeader;
typedef VQSObjectHeader *VQSObject;
typedef struct VQSInstanceRecord VQSInstanceRecord; /* private to the core */

/* Any method slot; each caller casts it to the exact prototype of its method. */
typedef void (*VQSProc)(void);

/* String kinds of a method slot or procedure id. */
enum { VQS_KIND_NARROW = -1, VQS_KIND_WIDE = 0 };

/* One method table (one inheritance level). The slots follow the header words. */
typedef struct EPV {
    int32_t **kindHolder;  /* null until the core records per-slot string kinds; then a
                              cell pointing to one kind (-1 narrow, 0 wide) per slot */
    int32_t slotCount;
    uint32_t version;      /* version of the interface whose methods the table holds */
    VQSProc slots[];       /* slotCount entries; null = not implemented at this level */
} EPV;

/* The method-table set of a class (or an object's private copy). */
typedef struct VEPV {
    int32_t levelCount;
    char *className;       /* narrow class name, for trace lines */
    EPV *levels[];         /* levelCount entries, level 0 (the root) first */
} VEPV;

/* Object flags (the 16-bit flags word of the header). */
enum {
    VQS_OBJ_COUNTED = 0x0002,
    VQS_OBJ_ALL_WIDE = 0x0004,
    VQS_OBJ_PER_SLOT_KINDS = 0x0020,
    VQS_OBJ_REF_TRACE = 0x0100,
    VQS_OBJ_LOCK_TRACE = 0x0200,
    VQS_OBJ_POOLABLE = 0x0800,
    VQS_OBJ_NO_LOCKING = 0x4000,
    VQS_OBJ_POOLED = 0x8000
};

/* The object header. `levelWords` holds one word per inheritance level, then the
 * caller's extra area and the data-token areas follow. */
struct VQSObjectHeader {
    VQSInstanceRecord *instance;
    VEPV *vepv;
    uint16_t flags;
    uintptr_t levelWords[];
};

/* Slots of the root method table (level 0 of every set), version 0x02011300. */
enum {
    VQS_ROOT_CLONE = 0,
    VQS_ROOT_QUERY_INTERFACE = 1,
    VQS_ROOT_ADD_REF = 2,
    VQS_ROOT_RELEASE_REF = 3,
    VQS_ROOT_LOCK_FOR_WRITE = 4,
    VQS_ROOT_LOCK_FOR_READ = 5,
    VQS_ROOT_RELEASE_WRITE_LOCK = 6,
    VQS_ROOT_RELEASE_READ_LOCK = 7,
    VQS_ROOT_PRE_FUNCTION = 8,
    VQS_ROOT_GET_REF_COUNT = 9,
    VQS_ROOT_EQUALS = 10,
    VQS_ROOT_ADD_RELATIONSHIP = 11,
    VQS_ROOT_REMOVE_RELATIONSHIP = 12,
    VQS_ROOT_LIST_RELATIONSHIPS = 13,
    VQS_ROOT_SLOT_COUNT = 14
};
#define VQS_ROOT_VERSION 0x02011300u


/* What a class registers: one method table per inheritance level, root level first;
 * a null table for a level whose methods the class does not implement itself. The
 * registry copies the descriptor and its tables. */
typedef struct VQSClassDescriptor {
    int32_t levelCount;
    char *name;            /* narrow name, copied and otherwise unused; may be null */
    EPV *levels[];
} VQSClassDescriptor;

/* Class flags given at registration (the registry sets 0x0004, 0x0020, 0x8000). */
enum {
    VQS_CLASS_COUNTED = 0x0002,
    VQS_CLASS_ALL_WIDE = 0x0004,
    VQS_CLASS_INTERFACE = 0x0008,
    VQS_CLASS_IMPL_ONLY = 0x0010,
    VQS_CLASS_MIXED_KINDS = 0x0020,
    VQS_CLASS_REF_TRACE = 0x0100,
    VQS_CLASS_LOCK_TRACE = 0x0200,
    VQS_CLASS_OWN_WIDE = 0x0400,
    VQS_CLASS_POOLED = 0x0800,
    VQS_CLASS_NO_LOCKING = 0x4000,
    VQS_CLASS_HAS_OBJECTS = 0x8000
};

/* Exact prototypes of the root slots; callers cast the stored VQSProc to these. */
typedef TBStatus (*VQSCloneProc)(VQSObject object, VQSObject *clone);
typedef TBStatus (*VQSQueryInterfaceProc)(VQSObject object, const void *name, VQSObject *out);
typedef TBStatus (*VQSRefProc)(VQSObject object);
typedef TBStatus (*VQSLockProc)(VQSObject object, int32_t timeout);
typedef TBStatus (*VQSPreFunctionProc)(VQSObject object, int32_t methodId);
typedef int32_t (*VQSGetRefCountProc)(VQSObject object, int32_t *count);
typedef int32_t (*VQSEqualsProc)(VQSObject object, VQSObject other, int32_t *result);
typedef int32_t (*VQSAddRelationshipProc)(VQSObject object, VQSObject other, int32_t flags);
typedef int32_t (*VQSRemoveRelationshipProc)(VQSObject object, VQSObject other);
typedef int32_t (*VQSListRelationshipsProc)(VQSObject object, VQSObject **out, int32_t *count);

/* Lock time-outs in milliseconds: 0 tries once; these two are special. */
#define VQS_TIMEOUT_DEFAULT (-1)
#define VQS_TIMEOUT_INFINITE (-2)
/* Status of a lock not had within its time-out. */
#define VQS_STATUS_LOCK_TIMEOUT 1897

/* Method ids of the base C functions (also their error locations). */
enum {
    VQS_ID_QUERY_INTERFACE = 755,
    VQS_ID_ADD_REF = 756,
    VQS_ID_RELEASE_REF = 757,
    VQS_ID_LOCK_FOR_WRITE = 761,
    VQS_ID_LOCK_FOR_READ = 762,
    VQS_ID_RELEASE_WRITE_LOCK = 763,
    VQS_ID_RELEASE_READ_LOCK = 764,
    VQS_ID_PRE_FUNCTION = 774,
    VQS_ID_GET_REF_COUNT = 840,
    VQS_ID_EQUALS = 842,
    VQS_ID_ADD_RELATIONSHIP = 6088,
    VQS_ID_REMOVE_RELATIONSHIP = 6089,
    VQS_ID_LIST_RELATIONSHIPS = 6090,
    VQS_ID_CLONE = 722
};

/* The base C functions. Each calls the object's root slot of its method. A null object
 * registers message 107 and gives -1 (ReleaseRef: 0, nothing registered). A root table
 * older than the method's version gives 0 without a call, except for the four lock
 * functions, which register message 749 and give -1. A failing slot registers message
 * 118 with its status as cause: 16-bit functions then give -1, 32-bit ones the slot's
 * own result. The ByProc forms call the given procedure in place of the slot; a null
 * procedure registers 107 and gives -1. */

/* Answers the object that implements the interface (narrow name), one reference added
 * for the caller; *out is null when none does. Runs the object's PreFunction first. */
TB_API TBStatus VQSObject_QueryInterface(VQSObject object, const char *name, VQSObject *out);
/* The same with a wide interface name. */
TB_API TBStatus VQSObject_QueryInterfaceW(VQSObject object, const TBWChar *name, VQSObject *out);
/* Calls `proc` as the QueryInterface; the kinds (-1 narrow, 0 wide) say which string
 * `name` is and which `proc` takes; another kind value calls nothing and gives 0. */
TB_API TBStatus VQSObject_QueryInterfaceByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                               int32_t procKind, const void *name, VQSObject *out);
/* Adds one reference. */
TB_API TBStatus VQSObject_AddRef(VQSObject object);
TB_API TBStatus VQSObject_AddRefByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                       int32_t procKind);
/* Drops one reference; a counted object ends at 0. */
TB_API TBStatus VQSObject_ReleaseRef(VQSObject object);
TB_API TBStatus VQSObject_ReleaseRefByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                           int32_t procKind);
/* Takes the write (exclusive) or read (shared) lock within the time-out in ms (-1 the
 * default, -2 no limit); a lock not had in time registers 118 with cause 1897, -1. */
TB_API TBStatus VQSObject_LockForWrite(VQSObject object, int32_t timeout);
TB_API TBStatus VQSObject_LockForWriteByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                             int32_t procKind, int32_t timeout);
TB_API TBStatus VQSObject_LockForRead(VQSObject object, int32_t timeout);
TB_API TBStatus VQSObject_LockForReadByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                            int32_t procKind, int32_t timeout);
/* Gives back one write or read lock of the calling thread. */
TB_API TBStatus VQSObject_ReleaseWriteLock(VQSObject object);
TB_API TBStatus VQSObject_ReleaseWriteLockByProc(VQSObject object, VQSProc proc,
                                                 int32_t callerKind, int32_t procKind);
TB_API TBStatus VQSObject_ReleaseReadLock(VQSObject object);
TB_API TBStatus VQSObject_ReleaseReadLockByProc(VQSObject object, VQSProc proc,
                                                int32_t callerKind, int32_t procKind);
/* Runs the object's pre-function hook for a method id; an empty hook gives 0. */
TB_API TBStatus VQSObject_PreFunction(VQSObject object, int32_t methodId);
TB_API TBStatus VQSObject_PreFunctionByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                            int32_t procKind, int32_t methodId);
/* The current reference count; -1 for an object that is not counted. */
TB_API int32_t VQSObject_GetRefCount(VQSObject object, int32_t *count);
TB_API int32_t VQSObject_GetRefCountByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                           int32_t procKind, int32_t *count);
/* *result is 0 when `other` is the same object, else -1. */
TB_API int32_t VQSObject_Equals(VQSObject object, VQSObject other, int32_t *result);
/* Relates two objects into one relationship group (flags must be 0). */
TB_API int32_t VQSObject_AddRelationship(VQSObject object, VQSObject other, int32_t flags);
/* Separates two related objects. */
TB_API int32_t VQSObject_RemoveRelationship(VQSObject object, VQSObject other);
/* A new array of the related objects, each with one reference for the caller; give it
 * back with VQSObject_ReleaseRefList. */
TB_API int32_t VQSObject_ListRelationships(VQSObject object, VQSObject **out, int32_t *count);
/* These four exist for completeness and call nothing: they register 107 and give -1. */
TB_API int32_t VQSObject_EqualsByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                      int32_t procKind, VQSObject other, int32_t *result);
TB_API int32_t VQSObject_AddRelationshipByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                               int32_t procKind, VQSObject other, int32_t flags);
TB_API int32_t VQSObject_RemoveRelationshipByProc(VQSObject object, VQSProc proc,
                                                  int32_t callerKind, int32_t procKind,
                                                  VQSObject other);
TB_API int32_t VQSObject_ListRelationshipsByProc(VQSObject object, VQSProc proc,
                                                 int32_t callerKind, int32_t procKind,
                                                 VQSObject **out, int32_t *count);

TB_END_DECLS

#endif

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
    int8_t **kindHolder;   /* null until the core records per-slot string kinds */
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

/* Adds a reference through the object's own AddRef slot (base table version
 * 0x2000300 or later; older tables: nothing). 0 on success; a null object registers
 * message 107 and gives -1; a failing slot registers message 118 and gives -1. */
TB_API TBStatus VQSObject_AddRef(VQSObject object);

/* Releases one reference through the object's ReleaseRef slot under the same version
 * rule. Null does nothing and gives 0; a failing slot registers message 118, -1. */
TB_API TBStatus VQSObject_ReleaseRef(VQSObject object);

TB_END_DECLS

#endif

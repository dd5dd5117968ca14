/* The per-document record of the forms object model (the form globals): one record on
 * every form document read or created through the object model manager, kept in the
 * document's user data under "com.Tamberly.formmodel.ObjectModelManager" as the raw
 * address of a typed value. The forms object model makes and frees it; the core's
 * FormModel_GetGlobals and FormModel_SetComputeSystemState, the DOM module, the form-node
 * layer and the XML data model read it by address, so its layout is fixed here. */
#ifndef TAMBERLY_FORM_GLOBALS_H
#define TAMBERLY_FORM_GLOBALS_H

#include <stdint.h>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compute states of a form document. */
#define TB_COMPUTE_STARTING 1
#define TB_COMPUTE_RUNNING 2
#define TB_COMPUTE_SUSPENDED 3
#define TB_COMPUTE_OFF 4

/* Bits of SignatureEntry.flags. */
#define SIG_VERIFYING 0x1u   /* a verification of this signature is under way; never an approver */
#define SIG_STATE_KNOWN 0x2u /* `state` is current and is reused instead of verifying again */
#define SIG_LOCK_OFF 0x4u    /* the signature does not lock the nodes it covers */

/* Bits of TBFormGlobals.signatureFlags. SIG_READ_PASS: the reader is verifying the
 * signatures of a form it has just read. SIG_ITEM_WITHOUT_DATA: an entry was emptied
 * because its signature item held no signature; verifying all signatures then looks for
 * such items in the form. SIG_READ_SETUP: the reader is setting up a form it has just
 * read (its upgrade, controlled options, signatures and first computes); the options made
 * meanwhile are placed as every release places them, since the bytes the form's
 * signatures cover are those the read makes. */
#define SIG_READ_PASS 0x1u
#define SIG_ITEM_WITHOUT_DATA 0x2u
#define SIG_READ_SETUP 0x4u

/* Signature states. */
#define SIG_STATE_VALID 0u
#define SIG_STATE_INVALID 1u
#define SIG_STATE_UNVERIFIABLE 2u
#define SIG_STATE_NOT_AUTHENTICATED 4u
#define SIG_STATE_VALID_BY_APPROVAL 16u
#define SIG_STATE_NOT_VERIFIED 32u

/* First allocation of the signature table; it doubles after that. */
#define SIG_TABLE_FIRST_CAPACITY 8

/* One signature of the form. The entry's index in the table is the signature's bit
 * number in every node lock set. A null reference marks a free entry. */
typedef struct SignatureEntry {
    uint32_t flags;      /* SIG_VERIFYING, SIG_STATE_KNOWN, SIG_LOCK_OFF */
    TBWChar *reference;  /* the signature item's reference (own copy) or null when free */
    uint32_t state;      /* SIG_STATE_*; a new entry starts at SIG_STATE_NOT_VERIFIED */
    int32_t approver;    /* index of the entry whose signature approves this one, -1 for none */
    VQSObject signature; /* the signature object (held) or null */
} SignatureEntry;

typedef struct TBFormGlobals {
    VQSObject parser;          /* the form parser that read the document (held) */
    VQSObject computeSystem;   /* the document's compute system (held) or null */
    int32_t computeState;      /* TB_COMPUTE_*; TB_COMPUTE_OFF when the record is made */
    TBWChar *headerLine;       /* first line of the outermost content encoding, or null */
    uint32_t readFlags;        /* the read flags of the read */
    uint32_t activeLocks;       /* bit i: the locks of signature i (i < 32) are active */
    uint32_t *activeLocksExtra; /* {n, active bits of signatures 32-63, ...} or null; freed with the record */
    uint32_t signatureFlags;    /* SIG_READ_PASS, SIG_ITEM_WITHOUT_DATA, SIG_READ_SETUP */
    int32_t signatureCapacity;  /* allocated entries of `signatures` */
    int32_t signatureCount;     /* one past the highest entry in use */
    SignatureEntry *signatures; /* the signature table */
    TBWChar *readMIMEType;     /* the MIME type the form was read as (own copy), or null */
    int32_t computesFailed;    /* 1 when the last run of every compute (the compute system's
                                  start) failed: the other computes ran, a failing one kept its
                                  value; 0 when it succeeded */
} TBFormGlobals;

#ifdef __cplusplus
}
#endif

#endif

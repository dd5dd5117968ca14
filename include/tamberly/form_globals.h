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

/* One signature item of the form, in walk order. */
typedef struct TBFormSignature {
    uint32_t flags;      /* state bits of the signature handling */
    TBWChar *reference;  /* the signature item's reference string (own copy) */
    uint32_t status;     /* signature status (0 when listed) */
    int32_t link;        /* index of a linked entry, -1 for none */
    VQSObject object;    /* held reference or null, released with the record */
} TBFormSignature;

typedef struct TBFormGlobals {
    VQSObject parser;          /* the form parser that read the document (held) */
    VQSObject computeSystem;   /* the document's compute system (held) or null */
    int32_t computeState;      /* TB_COMPUTE_*; TB_COMPUTE_OFF when the record is made */
    TBWChar *headerLine;       /* first line of the outermost content encoding, or null */
    uint32_t readFlags;        /* the read flags of the read */
    uint32_t lockMask;         /* active-signature mask of signatures 0-31 (zero at set-up) */
    uint32_t *extraLockMasks;  /* {n, masks of signatures 32-63, ...} or null; freed with the record */
    uint32_t signatureState;   /* bit 0x1: signature verification of the read began */
    int32_t signatureCapacity; /* allocated entries of `signatures` */
    int32_t signatureCount;    /* used entries */
    TBFormSignature *signatures;
    TBWChar *readMIMEType;     /* the MIME type the form was read as (own copy), or null */
} TBFormGlobals;

#ifdef __cplusplus
}
#endif

#endif

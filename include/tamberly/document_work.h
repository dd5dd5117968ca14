/* Providers of the named whole-form document works that Document_PerformWork runs
 * ("MarkTransmitFlags", "DuplicateForm", ...). A module offers a work by registering, in
 * the interface registry (VQXRegisterInterface), a typed value (com.vexo.VQSUserData)
 * whose raw value is a TBDocumentWorkProc, under the interface name
 * TB_DOCUMENT_WORK_INTERFACE and version TB_DOCUMENT_WORK_VERSION with the criteria pair
 * ("work", <work name>). The DOM module looks the provider up by that pair whenever no
 * work service of its own is installed; a work without a provider fails. */
#ifndef TAMBERLY_DOCUMENT_WORK_H
#define TAMBERLY_DOCUMENT_WORK_H

#include <stdint.h>

#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TB_DOCUMENT_WORK_INTERFACE u"com.Tamberly.dom.DocumentWork"
#define TB_DOCUMENT_WORK_VERSION 0x01000300u
#define TB_DOCUMENT_WORK_CRITERION u"work"

/* Runs `work` on `document` with its typed-value parameters. Results, when the work gives
 * any, are a new array of new references (zt_malloc) that the caller releases with
 * VQSObject_ReleaseRefListW; "DuplicateForm" gives the new document itself, which the DOM
 * hands on in a typed value. 0 or a status; the provider registers its own error records. */
typedef int32_t (*TBDocumentWorkProc)(VQSObject document, const TBWChar *work, const VQSObject *params,
                                      int32_t count, VQSObject **results, int32_t *resultCount);

#ifdef __cplusplus
}
#endif

#endif

/* Debug dumps: while the debug log is on, a document (or the part of it around a node) is
 * written in the canonical XFDL 6.0 form, and at the sign-message level every message about
 * to be signed, each to a new numbered file of the per-user log folder:
 * "document-<program>-<n>.xml" and "signmessage-<program>-<n>.xml". Each file is created
 * new with mode 0600, never through a symlink; a name that is taken is skipped for the
 * next number. What they do is told in the log; they report nothing to the caller and
 * leave the caller's error state alone. Descriptions and extra options may be null. */
#ifndef TAMBERLY_DEBUGDUMP_H
#define TAMBERLY_DEBUGDUMP_H

#include <stdint.h>

#include "tb_export.h"
#include "vqs_object.h"

TB_BEGIN_DECLS

/* Dumps the element of a DOM node: the node itself, an attribute's owner element, a
 * document's root element, or the parent of a text-like node. Level 1 or 1000. */
TB_API void ActualOnDebugFormNode(const char *description, const char *extraOptions, VQSObject node);
TB_API void ActualOnDebugFormNodeW(const TBWChar *description, const TBWChar *extraOptions, VQSObject node);
/* The same for a legacy form node, turned into its DOM node first. */
TB_API void ActualOnDebugFormNodeP(const char *description, const char *extraOptions, void *formNode);
TB_API void ActualOnDebugFormNodePW(const TBWChar *description, const TBWChar *extraOptions, void *formNode);
/* Dumps `length` bytes of a message about to be signed; only at level 1000 (the
 * sign-message level of the user's own switch file), each dump announced by a warning
 * line in the log. */
TB_API void ActualOnDebugSignMessage(const char *description, const void *bytes, int32_t length);
TB_API void ActualOnDebugSignMessageW(const TBWChar *description, const void *bytes, int32_t length);

TB_END_DECLS

#endif

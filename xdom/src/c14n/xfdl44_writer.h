// The canonical form of forms older than XFDL 6.0: a DOM subtree written in the text
// layout of the 4.x and 5.x forms (no prefixes or namespace declarations, computes as
// child elements, "content" markers, the global page and items unwrapped, CR LF line ends
// and tab indentation, mime data in short lines). Signatures of those forms cover these
// bytes, so every byte below is part of the signature format.
#pragma once

#include "c14n/write_flags.h"

#include <cstddef>
#include <cstdint>

#include <xercesc/dom/DOMNode.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom::c14n {

// Caller's write flags read by the writer: 0x200 switches "remove_cval" on; 0x20 (a write
// for a signature) "ufl_sign_filter" and attribute values as they stand (options given
// in the method URI override the first two); other writes escape attribute values.

// Receives the bytes in blocks of at most 8192; false refuses them (the write fails).
using Xfdl44Sink = bool (*)(void *context, const uint8_t *bytes, size_t length);

// Writes `node`'s subtree (the whole document when its parent is the document) into
// `pool` in the old layout, configured by the options after "?" in `methodUri` (may be
// null: no options). 0, or -1 after an error record; bytes already handed to the pool
// stay there.
TBStatus write_xfdl44(xercesc::DOMNode *node, VQSObject pool, const char16_t *methodUri, uint32_t flags);
// The same into `sink` (tests and tools that hold no data pool).
TBStatus write_xfdl44_to(xercesc::DOMNode *node, const char16_t *methodUri, uint32_t flags, Xfdl44Sink sink,
                         void *context);

} // namespace tb::xdom::c14n

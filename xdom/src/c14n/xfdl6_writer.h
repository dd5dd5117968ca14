// The canonical byte form of an XFDL 6 form (versions 6.0, 6.1 and 6.2 and later) and of
// W3C Canonical XML 1.0: the bytes a signature covers. One writer serves the three
// canonicalizer classes; a per-version table says where 6.0 and 6.1 write otherwise.
//
// Under the XFDL method URIs the bytes are those that signed forms were made over, so
// they keep every rule of that form, also where it differs from W3C Canonical XML (see
// docs/decisions.md). Under the W3C identifiers the writer gives exactly W3C Canonical
// XML 1.0; the system's own options (encoding, comments, remove_cval, the transmit
// marks) still apply there.
#pragma once

#include "c14n/write_flags.h"

#include <cstdint>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"
#include "c14n/variants.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom::c14n {

// The reporting operations of a writer; each class reports under its own block of ids
// (location(variant, op)): 6.0 from 14600, 6.1 from 14620, 6.2 from 14640.
enum class Op : int32_t {
    WriteDOM = 0,
    WriteString = 1,
    WriteTextString = 2,
    WriteAttrString = 3,
    WriteNode = 4,
    WriteDocument = 5,
    WriteElement = 6,
    WriteAttributeData = 7,
    WriteText = 8,
    WriteCDATA = 9,
    WriteComment = 10,
    WriteProcessingInstruction = 11,
    AddInheritedNamespace = 12,
};
inline constexpr int32_t kLocXfdl60Base = 14600;
inline constexpr int32_t kLocXfdl61Base = 14620;
inline constexpr int32_t kLocXfdl62Base = 14640;
constexpr int32_t location(Xfdl6Variant variant, Op op) {
    return (variant == Xfdl6Variant::k60   ? kLocXfdl60Base
            : variant == Xfdl6Variant::k61 ? kLocXfdl61Base
                                           : kLocXfdl62Base) +
           static_cast<int32_t>(op);
}

// Writes the canonical form of the subtree of `node` (a DOM node object) into `pool`
// with the options of `methodUri` (after "?") and the write flags (0x200: remove_cval).
// The caller (the canonicalizer's WriteDOM) has checked its own object and sets the out
// content type on success. 0, or -1 after an error record (107 for a missing node or
// pool, 118, 3584 for a control character, 3920 for an unsupported encoding); bytes
// already handed to the pool stay there.
TBStatus write_xfdl6(Xfdl6Variant variant, VQSObject node, VQSObject pool, const char16_t *methodUri,
                     uint32_t flags);

// ---- the writer over a Xerces node, without objects (tests, benchmark) ----

// Receives the bytes in blocks of at most 65536; false refuses them (the write fails with
// 118, the error number the sink leaves in errno as cause).
using ByteSink = bool (*)(void *context, const uint8_t *bytes, size_t length);

// Writes the subtree of `node` as write_xfdl6 does, to `sink`. `inherited` holds the
// namespace declarations the start node inherits (pairs of prefix, empty for the default
// namespace, and URI), as the object-level entry computes them; 6.0 ignores them.
TBStatus write_xfdl6_to(Xfdl6Variant variant, const xercesc::DOMNode *node, const char16_t *methodUri,
                        uint32_t flags, const std::vector<std::pair<std::u16string, std::u16string>> &inherited,
                        ByteSink sink, void *context);

} // namespace tb::xdom::c14n

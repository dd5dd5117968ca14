// The layout a form is written in: the version whose canonicalizer the form writer asks
// for.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// The version whose canonicalizer writes `element` (a node of a form of `version`) as the
// media type `type`/`subtype` for a write with `flags`.
//
// A form before 6.0 is held in the 6.0 layout with its own XFDL namespace, and that is how
// it is written as an XFDL form: the read takes it back as it took the form first, with
// every element and attribute in its namespace and its version in the namespace. The old
// layout of those versions (no namespace, the global page and items unwrapped, computes as
// child elements) stays for the bytes that signatures cover: a signature's write, and the
// save of a form that holds signatures and whose root names its version in a "version"
// attribute the read knows, as every such form was written before (the read takes it back,
// and every byte of it that means something is one its signatures cover). Every other write
// keeps the form's own version.
uint32_t layout_version(VQSObject element, uint32_t flags, uint32_t version, const std::u16string &type,
                        const std::u16string &subtype);

} // namespace tb::nodecompat

// The layout a form is written in: the version whose canonicalizer the form writer asks
// for.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

struct Layout {
    uint32_t version = 0;        // whose canonicalizer writes the form
    bool onlyIfCarried = false;  // the old layout, declined for a tree it cannot carry
};

// The layout of `element` (a node of a form of `version`) written as the media type
// `type`/`subtype` for a write with `flags`.
//
// A form before 6.0 is held in the 6.0 layout with its own XFDL namespace. Its old layout
// (no namespace, the global page and items unwrapped, computes as child elements) is what
// its signatures cover and what every such form was written in before, and it stays
// wherever it gives the form back: a signature's write always, and every other write as an
// XFDL form whose root names, in a "version" attribute, a version the read knows with the
// form's own namespace, as long as the old layout carries the whole tree (else the
// canonicalizer declines and the form is written in the 6.0 layout). A form whose root
// names no such version is written in the 6.0 layout at once: the old layout would give it
// no namespace and no version. Every other write keeps the form's own version.
Layout layout_version(VQSObject element, uint32_t flags, uint32_t version, const std::u16string &type,
                      const std::u16string &subtype);

} // namespace tb::nodecompat

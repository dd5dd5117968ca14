// What the instance and submission units share: the XFDL namespaces of the data-model
// elements and the node factories that turn those elements into objects.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::bindmodel::inst {

// "<base>/XFDL/": the XFDL namespaces are this followed by the version text.
inline constexpr const char16_t *kXfdlNamespaceBase = u"" TB_NAMESPACE_BASE_URI "/XFDL/";
// The XFDL versions that carry a data model.
inline constexpr uint32_t kXfdl6First = 0x06000300u;
inline constexpr uint32_t kXfdl6Last = 0x06050300u;

// The XFDL 6.0 namespace.
const char16_t *xfdl60_namespace();

// An instance's read from a pool, on the instance element itself: the pool is parsed by the
// DOM module's builder, the reference (when given) resolved from the instance element, the
// new root imported; only then is the old content (the instance's whole content, or the
// referenced element) replaced, or the new root appended to the referenced element when
// `append` is nonzero. A failure leaves the form as it was.
int32_t read_into(VQSObject instanceNode, VQSObject pool, const TBWChar *scheme, const TBWChar *reference,
                  VQSObject context, int32_t append);

} // namespace tb::bindmodel::inst

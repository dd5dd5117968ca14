// The certificate's display name in the old style, which the certificate lists and the
// verification (the signer it checks) both read. It is kept by the lists (lists.cpp);
// this header lets the verification use it without the lists' other services.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat::digisign {

// The certificate's display name in the old style: "CN, e-mail", or the one that exists,
// or none (null); with the prefix, the certificate's signing name and ": " come first.
// A status word of the certificate's distinguished name goes to `code` (when given) and
// leaves the name null without failing. The caller frees the name with cp_freeW.
int32_t build_old_style_subject_name(VQSObject certificate, bool withPrefix, uint32_t *code, char16_t **name);

} // namespace tb::nodecompat::digisign

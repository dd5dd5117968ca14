// Routines of the signature layer whose bodies are still being written: each answers
// "The function is currently unimplemented." so that callers fail closed.
#include "digisign/digisign.h"
#include "formnode/node.h"

#define NC_SOURCE u"digisign_pending"

namespace tb::nodecompat::digisign {

int32_t create_signature_internal(VQSObject, VQSObject, const char16_t *, VQSObject, VQSObject, const SignParams &,
                                  VQSObject, int32_t *status, VQSObject *signature) {
    if (status) *status = 0;
    if (signature) *signature = nullptr;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocCreateSignatureInternal);
    return 144;
}

} // namespace tb::nodecompat::digisign

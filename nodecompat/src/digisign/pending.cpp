// Routines of the signature layer whose bodies are still being written: each answers
// "The function is currently unimplemented." so that callers fail closed.
#include "digisign/digisign.h"
#include "formnode/node.h"

#define NC_SOURCE u"digisign_pending"

namespace tb::nodecompat::digisign {

int32_t parse_sign_format_string(VQSObject, int32_t, const char16_t *, SignParams *params, VQSObject *engine,
                                 char16_t **engineName, VQSObject *signature, int32_t) {
    if (params) *params = SignParams{};
    if (engine) *engine = nullptr;
    if (engineName) *engineName = nullptr;
    if (signature) *signature = nullptr;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocParseSignFormatString);
    return 144;
}

int32_t parse_sign_format(VQSObject node, int32_t operation, SignParams *params, VQSObject *engine,
                          char16_t **engineName, VQSObject *signature, int32_t reportLocation) {
    return parse_sign_format_string(node, operation, nullptr, params, engine, engineName, signature, reportLocation);
}

int32_t generate_signature_message(VQSObject, VQSObject, const SignParams &, uint8_t **bytes, int32_t *length) {
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocGenerateSignatureMessage);
    return 144;
}

int32_t generate_signature_message_to_pool(VQSObject, VQSObject, const SignParams &, VQSObject) {
    VK_UNIMPLEMENTED(NC_SOURCE, kLocGenerateSignatureMessage);
    return 144;
}

int32_t check_signed_content(VQSObject, char16_t **found) {
    if (found) *found = nullptr;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocCheckSignedContent);
    return 144;
}

int32_t apply_signature_locks(VQSObject, uint32_t) {
    VK_UNIMPLEMENTED(NC_SOURCE, kLocApplySignatureLocks);
    return 144;
}

int32_t determine_signature_subset(VQSObject, int32_t, int32_t, int32_t **indexes, int32_t *count) {
    if (indexes) *indexes = nullptr;
    if (count) *count = 0;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocDetermineSignatureSubset);
    return 144;
}

int32_t destroy_signature_item(VQSObject, int32_t) {
    VK_UNIMPLEMENTED(NC_SOURCE, kLocDestroySignatureItem);
    return 144;
}

int32_t create_signature_internal(VQSObject, VQSObject, const char16_t *, VQSObject, VQSObject, const SignParams &,
                                  VQSObject, int32_t *status, VQSObject *signature) {
    if (status) *status = 0;
    if (signature) *signature = nullptr;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocCreateSignatureInternal);
    return 144;
}

} // namespace tb::nodecompat::digisign

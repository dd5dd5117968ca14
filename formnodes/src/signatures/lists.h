// The read-only services of the signature layer: the certificates and identities a
// signature button may be signed with, whether a signer exists, a signature's
// demographics, the signature object and engine behind a signature item, and whether any
// engine serves a signformat. Strings are wide; statuses 16-bit, 0 for success; yes/no
// values 0 for yes and -1 for no.
#pragma once

#include <cstdint>

#include "signatures/subject_name.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat::digisign {

// Location ids of the internal routines.
inline constexpr int32_t kLocBuildFilter = 1136;
inline constexpr int32_t kLocBuildSubjectName = 973;
inline constexpr int32_t kLocGetSignatureWorker = 854;


// The identity filter of a button's "signdetails[filteridentity]": null when it names no
// pair (every certificate passes). A pair without exactly two arguments is refused (3890).
int32_t build_identity_filter(VQSObject node, VQSObject *filter);

// ZFLGetCertificateList: certificates (counted references the caller releases with
// VQSObject_ReleaseRefListW) of the engine the node's signformat selects for listing,
// that pass the identity filter and, with a name filter, whose prefixed legacy name
// contains it. A store's status word goes to `code` with an empty list.
int32_t get_certificate_list(VQSObject node, const char16_t *nameFilter, uint32_t *code, VQSObject **certificates,
                             int32_t *count, int32_t location);

// ZFLGetIdentityList: the prefixed legacy names of the listed certificates (cp_freelistW).
int32_t get_identity_list(VQSObject node, const char16_t *nameFilter, char16_t ***names, int32_t *count,
                          int32_t location);

// ZFLDoesSignerExist: `exists` 0 when the identity list for the filter is not empty.
int32_t does_signer_exist(VQSObject node, const char16_t *nameFilter, int16_t *exists, int32_t location);

// ZFLGetSignatureDemographics: verifies the item's signature and formats message 352.
int32_t get_signature_demographics(VQSObject form, VQSObject item, int16_t report, int16_t *message,
                                   char16_t **text, int32_t location);

// ZFLGetSignature: the signature object behind a signature button or item (a counted
// reference, null when the item holds no signature).
int32_t get_signature(VQSObject node, VQSObject *signature, int32_t location);

// ZFLGetSecurityEngine / ZFLGetSecurityEngineName: the engine the node's signformat finds
// for `operation`, or its factory's name; null without one.
int32_t get_security_engine(VQSObject node, uint32_t operation, VQSObject *engine, int32_t location);
int32_t get_security_engine_name(VQSObject node, uint32_t operation, char16_t **name, int32_t location);

// ZFLDigitalSignatureEngineAvailable: `available` 0 when an engine serves the signformat;
// its factory's name goes to `name` when given.
int32_t digital_signature_engine_available(const char16_t *signformat, char16_t **name, int16_t *available,
                                           int32_t location);

} // namespace tb::nodecompat::digisign

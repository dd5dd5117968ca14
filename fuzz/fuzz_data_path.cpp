// The data-path evaluator of the security objects: the input, read as UTF-8, is the path
// that a form's compute hands to getDataByPath. It is evaluated on a signature whose
// signing certificate has a subject, an issuer and dates, so that every keyword can hand
// the rest of the path on to another object. An answer is a string or nothing.
#include <cstdint>
#include <string>

#include "DefaultCertificate.h"
#include "DefaultSignature.h"
#include "DistinguishedName.h"
#include "Signature.h"
#include "fuzz_system.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "security/defaults.h"
#include "security/paths.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"

namespace {

using tb::fuzz::require;

VQSObject make(const char16_t *cls, uint32_t version) {
    return tb::core::VQSObject_AllocateObjectImpl(cls, version, 0, 0);
}

// The signature every input is evaluated on; it lives as long as the process.
VQSObject signature_with_certificate() {
    if (!tb::fuzz::start_core_system()) return nullptr;
    namespace sec = tb::core::security;
    VQSObject subject = make(sec::kDistinguishedNameClass, 0x01010300u);
    VQSObject issuer = make(sec::kDistinguishedNameClass, 0x01010300u);
    VQSObject certificate = make(sec::kDefaultCertificateClass, 0x01000300u);
    VQSObject signature = make(sec::kDefaultSignatureClass, 0x01010300u);
    if (!subject || !issuer || !certificate || !signature) return nullptr;
    bool ok = DistinguishedName_SetW(subject, 2, 0, u"A") == 0 && DistinguishedName_SetW(subject, 2, 1, u"B") == 0 &&
              DistinguishedName_SetW(subject, 6, 0, u"Unit") == 0 &&
              DistinguishedName_SetW(subject, 0, 0, u"CN=A, CN=B, OU=Unit") == 0 &&
              DistinguishedName_SetW(issuer, 2, 0, u"Root") == 0 &&
              DefaultCertificate_SetDistinguishedName(certificate, 0, subject) == 0 &&
              DefaultCertificate_SetDistinguishedName(certificate, 1, issuer) == 0 &&
              DefaultCertificate_SetInfoW(certificate, 2, u"20301231") == 0 &&
              DefaultCertificate_SetInfoW(certificate, 3, u"7F") == 0 &&
              DefaultSignature_SetSigningCert(signature, certificate) == 0 &&
              DefaultSignature_SetInfoW(signature, 0, u"2026-12-15") == 0;
    VQSObject_ReleaseRef(subject);
    VQSObject_ReleaseRef(issuer);
    VQSObject_ReleaseRef(certificate);
    return ok ? signature : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static VQSObject signature = signature_with_certificate();
    require(signature != nullptr);
    const std::u16string path =
        tb::platform::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data), size));
    for (int32_t valueOnly : {0, -1}) {
        int32_t flag = 0;
        TBWChar *answer = nullptr;
        (void)Signature_GetDataByPathW(signature, path.c_str(), valueOnly, &flag, &answer);
        if (answer) {
            volatile size_t length = std::char_traits<char16_t>::length(answer);
            (void)length;
            cp_freeW(answer);
        }
        ZEClearError(0);
    }
    return 0;
}

// Location ids of the security family's C functions: the names that error records show,
// as the interfaces' member tables give them (the singleton lookup and its listener, the
// installers, the methods' functions and implementations, the class registrations at
// B+1, the DS and SC functions named without their interface).
#include <gtest/gtest.h>

#include "location_names.h"
#include "security_locations.h"

namespace {

using frametest::Named;
using tb::gen::security::location_name;

TEST(LocationsSecurity, IdsNameTheirFunctions) {
    const Named cases[] = {
        // The security manager: a singleton that takes its object, B = 104300.
        {104300, "SecurityManager_Marshal"},
        {104301, "VQS_SecurityManager_RegisterClass"},
        {104302, "SecurityManager_GetSingleton"},
        {104303, "SecurityManager_OnSingletonDestruction"},
        {104304, "SecurityManager_SetObjectProc"},
        {104305, "SecurityManager_SetObjectProcW"},
        {104311, "SecurityManager_RegisterSecurityEngineFactory"},
        {104347, "SecurityManager_GetSignatureState"},
        {104356, "SecurityManager_GetCertificateVerifiers"},
        {104312, nullptr}, // between two methods' ids
        // Certificates, engines, factories and signatures.
        {104617, "Certificate_GetInfo"},
        {104616, "VQS_Certificate_GetInfo"},
        {104665, "Certificate_GetCRL"},
        {104926, "SecurityEngineFactory_GetStatus"},
        {104941, "SecurityEngineFactory_GetImageByType"},
        {104982, "DefaultSecurityEngineFactory_VoteOnOperationalUse"},
        {104450, "SecurityEngine_GetDataByPath"},
        {105320, "DefaultSecurityEngine_PerformSignatureVerification"},
        {111402, "DefaultCertificate_SetObjectProc"},
        {111426, "DefaultCertificate_SetIssuer"},
        {104541, "DefaultStore_SetEngine"},
        {104759, "Signature_SetApprovingSignature"},
        {105373, "DefaultSignature_SetStatus"},
        // The older digital-signature interface and one of its engine-specific ones.
        {100302, "DigitalSignature_SetObjectProc"},
        {100311, "DSSignMessage"},
        {100353, "DSGetSignatureImageByType"},
        {100312, nullptr},
        {113910, "DSDevorAzev_Marshal"},
        {113911, "VQS_DSDevorAzev_RegisterClass"},
        {113912, "DSDevorAzev_SetObjectProc"},
        {113913, "DSDevorAzev_SetObjectProcW"},
        {103761, "VQS_DSRozUr_RegisterClass"},
        // The signing ceremony: bare SC names, installers under the interface's name.
        {102802, "SigningCeremony_SetObjectProc"},
        {102811, "SCExecute"},
        {102832, "SCGetCertificate"},
        // Verifiers, hashes, names, revocation lists, the pad callback and the filters.
        {104840, "CertificateVerifier_GetParamCount"},
        {104591, "DefaultHash_SetEngine"},
        {104867, "DistinguishedName_GetDataByPath"},
        {120029, "CRL_VerifyRevocation"},
        {104811, "CRLChecker_VerifyCertificate"},
        {140111, "PacketCallback_PacketExtents"},
        {140114, "PacketCallback_PacketReceived"},
        {104881, "DSOMFilter_Accept"},
        {106917, "DataPathFilter_SetExpression"},
        {106916, "VQS_DataPathFilter_SetExpression"},
        // Stores and signature tablets.
        {104503, "Store_SetObjectProcW"},
        {104529, "Store_GetCertificateEx"},
        {104528, "VQS_Store_GetCertificateEx"},
        {140214, "TabletCaptureData_GetImage"},
        {140029, "TabletHardware_WindowsMessage"},
        {140001, "VQS_TabletHardware_RegisterClass"},
    };
    frametest::expect_location_names(cases, location_name);
}

// Every interface registers its class at B+1, as VQS_<Interface>_RegisterClass.
TEST(LocationsSecurity, ClassRegistrationsSitAboveTheirBases) {
    const Named cases[] = {
        {104301, "VQS_SecurityManager_RegisterClass"},
        {104901, "VQS_SecurityEngineFactory_RegisterClass"},
        {104951, "VQS_DefaultSecurityEngineFactory_RegisterClass"},
        {104401, "VQS_SecurityEngine_RegisterClass"},
        {105301, "VQS_DefaultSecurityEngine_RegisterClass"},
        {104601, "VQS_Certificate_RegisterClass"},
        {111401, "VQS_DefaultCertificate_RegisterClass"},
        {104531, "VQS_DefaultStore_RegisterClass"},
        {104701, "VQS_Signature_RegisterClass"},
        {105351, "VQS_DefaultSignature_RegisterClass"},
        {100301, "VQS_DigitalSignature_RegisterClass"},
        {103751, "VQS_DSCryptoAPI_RegisterClass"},
        {103761, "VQS_DSRozUr_RegisterClass"},
        {103771, "VQS_DSNetscape_RegisterClass"},
        {103781, "VQS_DSGenericRSA_RegisterClass"},
        {103791, "VQS_DSEntrust_RegisterClass"},
        {113911, "VQS_DSDevorAzev_RegisterClass"},
        {102801, "VQS_SigningCeremony_RegisterClass"},
        {104821, "VQS_CertificateVerifier_RegisterClass"},
        {104551, "VQS_Hash_RegisterClass"},
        {104581, "VQS_DefaultHash_RegisterClass"},
        {104851, "VQS_DistinguishedName_RegisterClass"},
        {120001, "VQS_CRL_RegisterClass"},
        {104801, "VQS_CRLChecker_RegisterClass"},
        {140101, "VQS_PacketCallback_RegisterClass"},
        {104871, "VQS_DSOMFilter_RegisterClass"},
        {106901, "VQS_DataPathFilter_RegisterClass"},
        {104501, "VQS_Store_RegisterClass"},
        {140201, "VQS_TabletCaptureData_RegisterClass"},
        {140001, "VQS_TabletHardware_RegisterClass"},
    };
    frametest::expect_location_names(cases, location_name);
}

} // namespace

// The click-wrap engines: a signature is the record of a consent (the texts shown, the
// answers given, the click time) with a digest of the signed data and a digest of the
// record itself; the keyed variant adds an HMAC of that digest keyed with secret answers.
// A module describes itself with a Flavour and hands its start-up to `start_module`.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::clickwrap {

// The reporting locations of the 44 methods and helpers, in this order from `base`.
enum Method : int32_t {
    kGetStore, kGetSignatureFromBlob, kEngineRegister, kEngineCreated, kEngineDestroyed,
    kFactoryRegister, kFactoryCreated, kFactoryDestroyed, kCertRegister, kCertCreated, kCertDestroyed,
    kSignStart, kSignNext, kSignEnd, kStoreRegister, kStoreCreated, kStoreDestroyed,
    kStoreGetCertificates, kStoreGetCertificate, kSigRegister, kSigCreated, kSigDestroyed,
    kVerifyStart, kVerifyNext, kVerifyEnd, kSha1Register, kSha1Start, kSha1Next, kSha1End,
    kMd5Register, kMd5Start, kMd5Next, kMd5End, kPopulate, kRequestDeleted, kPrimarySize,
    kEncodePrimary, kEncodeRecord, kHashStateDeleted, kVerifyStateDeleted, kClearRecord,
    kDecodeRecord, kBuildString, kListener, kMethodCount
};

struct Flavour {
    bool keyed = false;                // the HMAC variant
    const char16_t *source = nullptr;  // the unit named by error records
    const char *logLine = nullptr;     // "<module>.vqx version %s"
    const char *factoryName = nullptr;
    uint32_t factoryInfo = 0;          // message id of the factory's description
    // Classes: certificate, SHA-1 hash, MD5 hash, store, signature, engine, factory.
    const char16_t *certificateClass, *sha1Class, *md5Class, *storeClass, *signatureClass, *engineClass,
        *factoryClass;
    int32_t base = 0;                  // location of the first method
    int32_t locGetDataByPath = 0, locSetInfo = 0, locPathHelper = 0, locPathInfo = 0;
    int32_t locDecodeFailed = 0;       // where an undecodable record is reported
    int32_t msgEncodeFailed = 0, msgDecodeFailed = 0;
    int32_t msgDemographics = 0;       // 362 (plain) or 1646 (keyed)
    int32_t msgBadObjectKind = 0;      // an unknown data-path kind
    int32_t labelBase = 0;             // label of the click time; +1 hash, +2 main prompt ...
    int32_t labelTitle = 0;
    int32_t locModuleStart = 507;
};

// The module's start: hands the registry to the API library, logs the version line,
// registers the classes and the listener that registers the factory at the end of the
// system's start-up. 0 on success, -1 (or the failing status) otherwise.
int32_t start_module(const Flavour &flavour, VQSObject registry);

} // namespace tb::clickwrap

// The security framework of the core: the default classes of the security interfaces
// (certificates, verifiers, revocation lists, hashes, tablets, engines, factories,
// signatures, stores), the security manager singleton, the default engine factory, the
// default engine and the digests over OpenSSL. Engine modules derive from these classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::core {

// Class names and versions of the core's own security classes.
inline constexpr const char16_t *kSecurityManagerClass = u"com.vexo.security.SecurityManager";
inline constexpr uint32_t kSecurityManagerVersion = 0x01010300u;
inline constexpr uint32_t kSecurityManagerMinVersion = 0x01000300u;
inline constexpr uint32_t kSecurityManagerImplVersion = 0x01000300u;

// The vote group in which the engine factories' voting members take part.
inline constexpr const char16_t *kSecurityVoteGroup = u"SecurityManager_Voting_Description";

// Events the manager raises after a factory was registered or deregistered.
inline constexpr uint32_t kEventFactoryRegistered = 24118;
inline constexpr uint32_t kEventFactoryDeregistered = 24119;

// The profile key that limits which engines the manager hands out: a comma-separated list
// of factory names; absent or empty allows every engine.
inline constexpr const char16_t *kAllowedEnginesKey = u"AllowedEngines";

// Registers the default classes of the eleven security interfaces (every method reports
// itself unimplemented). Once per process: later calls return 0. The first failing
// registration's status is returned.
TBStatus register_security_interface_classes();

inline constexpr const char16_t *kDefaultFactoryClass = u"com.vexo.security.DefaultSecurityEngineFactory";
inline constexpr uint32_t kDefaultFactoryVersion = 0x01000300u;
inline constexpr const char16_t *kDefaultEngineClass = u"com.vexo.security.DefaultSecurityEngine";
inline constexpr uint32_t kDefaultEngineVersion = 0x01010300u;
inline constexpr const char16_t *kDefaultHashClass = u"com.vexo.security.DefaultHash";
inline constexpr uint32_t kDefaultHashVersion = 0x01000300u;

// The digests over OpenSSL, on the default hash; engines register them under the names
// "md5", "sha1", "sha256", "sha384" and "sha512".
inline constexpr uint32_t kDigestVersion = 0x01000300u;
inline constexpr const char16_t *kDigestMD5Class = u"com.Tamberly.security.DigestMD5";
inline constexpr const char16_t *kDigestSHA1Class = u"com.Tamberly.security.DigestSHA1";
inline constexpr const char16_t *kDigestSHA256Class = u"com.Tamberly.security.DigestSHA256";
inline constexpr const char16_t *kDigestSHA384Class = u"com.Tamberly.security.DigestSHA384";
inline constexpr const char16_t *kDigestSHA512Class = u"com.Tamberly.security.DigestSHA512";

// Registers the default hash's class, then the five digest classes on it.
TBStatus VQS_DefaultHash_RegisterClass();
TBStatus register_digest_classes();
// Both, in that order.
TBStatus register_default_hash_classes();

// Registers the default engine's class (on the engine interface's default class).
TBStatus VQS_DefaultSecurityEngine_RegisterClass();

// The digest that a new signature uses: the init data's "hashalg" when it names SHA-256,
// SHA-384 or SHA-512, else "sha256". Every engine that signs asks this and stores the name
// it used; weaker digests ("sha1", "md5") are only read from stored signatures.
std::u16string signing_digest_name(VQSObject initData);

// Registers the default engine factory's class (on the factory interface's default class).
TBStatus VQS_DefaultSecurityEngineFactory_RegisterClass();

// The data paths of one kind of security object (`kind`: bits 0 to 15 of a data-path
// request) in one mode (0 all, 1 the default paths, 2 the valid paths): their names and
// descriptions, two lists of one length. False on a failure already reported.
bool data_path_table(uint32_t kind, uint32_t mode, std::vector<std::u16string> *names,
                     std::vector<std::u16string> *texts);

// Registers the security manager's class.
TBStatus VQS_SecurityManager_RegisterClass();

// Makes the security manager and publishes it in the global interface registry (which
// keeps the only reference).
TBStatus security_manager_start(VQSObject registry);

// The published manager with a reference for the caller; null before it is published.
VQSObject security_manager();

} // namespace tb::core

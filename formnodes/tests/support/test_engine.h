// A signing engine for the tests, registered from the test program (it is no module of
// the system folder). It sits on the core's default engine factory, engine, certificate,
// signature and store classes:
// - a signature's bytes (its blob) are the SHA-256 digest of the bytes streamed into the
//   certificate's signing; verification recomputes the digest over the streamed bytes and
//   answers 0 when they match and 0x1 (invalid) when they do not;
// - every status word of a step can be forced (certificate status, signing start and end,
//   subject name, store, certificate lookup, verification);
// - the engine records the init data it was made with and the bytes it signed or verified;
// - its one store ("TestStore") lists the configured certificates; a certificate's legacy
//   name is "CN, e-mail" and its signing name is the factory's name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace sigtest {

struct TestCertificate {
    std::u16string commonName = u"Ada Lovelace";
    std::u16string email = u"ada@example.org";
    std::u16string fullName = u"CN=Ada Lovelace, E=ada@example.org, O=Tests";
    uint32_t statusWord = 0;     // GetStatus's status word
    uint32_t information = 0x1;  // GetStatus's information flags (0x1: private key present)
    uint32_t signStartWord = 0;  // SignMessageStart's status word
    uint32_t signEndWord = 0;    // SignMessageEnd's status word
    uint32_t subjectWord = 0;    // GetSubjectDistinguishedName's status word
    bool emptySignature = false; // SignMessageEnd yields no bytes
};

struct TestEngineConfig {
    std::u16string name = u"TestEngine"; // the factory's name (the signformat's "engine")
    uint32_t factoryStatus = 0;          // the factory's status (bit 0x1: signers by certificate)
    std::vector<TestCertificate> certificates{TestCertificate{}};
    uint32_t storeWord = 0;    // status word of every store listing and lookup
    uint32_t byNameWord = 0;   // status word of GetCertificateByZTName (before the store's)
    uint32_t verifyWord = 0;   // ORed into every verification's status
    uint32_t verifyStartWord = 0;
    int32_t signingCertificate = 0; // index of the certificate that signatures name (-1: none)
};

// Registers the classes (once) and a factory with the security manager for the
// configuration. A factory of the same name is replaced. 0 on success.
int32_t install(const TestEngineConfig &config);
// Deregisters the named factory (nothing when it is not registered).
void uninstall(const std::u16string &name = u"TestEngine");

// While it lives, the system has no engine factory of its own: every factory registered
// when it is made (the engine modules' "CryptoAPI", "Generic RSA" and the others) is
// deregistered, and registered again when it ends. For tests of a system without engines.
class WithoutSystemEngines {
  public:
    WithoutSystemEngines();
    ~WithoutSystemEngines();
    WithoutSystemEngines(const WithoutSystemEngines &) = delete;
    WithoutSystemEngines &operator=(const WithoutSystemEngines &) = delete;

  private:
    std::vector<VQSObject> factories_;
};

// Changes the configuration of an installed engine in place (engines already made see
// the change).
void configure(const TestEngineConfig &config);
TestEngineConfig configuration(const std::u16string &name = u"TestEngine");

// The init data of the last engine the factory made, as key and value.
std::map<std::u16string, std::u16string> last_init_data(const std::u16string &name = u"TestEngine");
// The bytes of the last signing and of the last verification.
std::vector<uint8_t> last_signed_bytes(const std::u16string &name = u"TestEngine");
std::vector<uint8_t> last_verified_bytes(const std::u16string &name = u"TestEngine");

// The SHA-256 digest of the bytes.
std::vector<uint8_t> sha256(const uint8_t *data, size_t length);

// A certificate's legacy name ("CN, e-mail", or the one that exists).
std::u16string legacy_name(const TestCertificate &certificate);

} // namespace sigtest

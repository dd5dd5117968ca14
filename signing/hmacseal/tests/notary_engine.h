// A stand-in for the "Generic RSA" engine in the notarization tests, registered by the
// test program: its certificate "signs" by writing the status a verification shall give
// and the SHA-1 of the signed bytes; its signatures verify by recomputing that digest
// (a mismatch reads 1, otherwise the status written) and answer the signer's name
// "CN=<name>" for "SigningCert: Subject: All".
#pragma once

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Certificate_impl.h"
#include "DefaultCertificate.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "SecurityEngine_impl.h"
#include "Signature_impl.h"
#include "sealkit/classes.h"
#include "sealkit/state.h"
#include "signing/clickwrap/tests/engine_fixture.h"

namespace notary {

// Gives 40 lowercase hex digits, which contain no semicolon; the parsing of the blob relies on
// that.
inline std::string sha1_hex(const std::string &data) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(data.data()), data.size(), d);
    return cwtest::hex(cwtest::Bytes(d, d + sizeof d));
}

// What a notary certificate writes: set by the test before it signs.
inline uint32_t g_status = 0;
// Read when signing ends, so a change between start and end still counts.
inline std::string g_name = "Notary One";

// Collects the message between the start and end calls of one signing or verification.
struct Buffer {
    std::string bytes;
};
// The deleter given to hold_state. It takes the buffer out of its holder and deletes it, so the
// end functions must not delete it themselves.
inline int16_t buffer_deleted(VQSObject holder) {
    delete static_cast<Buffer *>(tb::sealkit::take_state(holder));
    return 0;
}
// Each run gets a buffer of its own, so the bytes of two runs don't mix. The parameters are
// ignored.
inline int32_t start(VQSObject, VQSObject, uint32_t *code, VQSObject *state) {
    if (code) *code = 0;
    *state = tb::sealkit::hold_state(new Buffer, &buffer_deleted);
    return 0;
}
// Does the same as start; it is separate because the verifying slot has no parameter object in its
// signature.
inline int32_t verify_start(VQSObject, uint32_t *code, VQSObject *state) {
    if (code) *code = 0;
    *state = tb::sealkit::hold_state(new Buffer, &buffer_deleted);
    return 0;
}
// Serves both the signing and the verifying slot. The pieces are joined in call order, so the
// digest doesn't depend on how the message was divided.
inline int32_t next(VQSObject, VQSObject state, const uint8_t *data, int32_t n) {
    tb::sealkit::state_as<Buffer>(state)->bytes.append(reinterpret_cast<const char *>(data), static_cast<size_t>(n));
    return 0;
}
// Writes status, name and digest, parted by semicolons. Status 0 and "Notary One" give
// "00000000;Notary One;" and 40 digits, 60 bytes in all.
inline int32_t sign_end(VQSObject, VQSObject state, uint32_t *code, uint8_t **blob, int32_t *length) {
    if (code) *code = 0;
    // Leaves room for a name of up to 205 bytes: 255 characters less 8 status digits, 2 semicolons
    // and 40 digest digits.
    char text[256];
    std::snprintf(text, sizeof text, "%08x;%s;%s", g_status, g_name.c_str(),
                  sha1_hex(tb::sealkit::state_as<Buffer>(state)->bytes).c_str());
    *length = static_cast<int32_t>(std::strlen(text));
    *blob = static_cast<uint8_t *>(zt_malloc(*length));
    // The terminator is not copied; readers must use the length.
    std::memcpy(*blob, text, static_cast<size_t>(*length));
    return 0;
}
// Expects a blob in the layout sign_end writes, reads the status, name and digest back from it and
// recomputes the digest over the collected bytes.
inline int32_t verify_end(VQSObject sig, VQSObject state, uint32_t *code, uint32_t *result) {
    if (code) *code = 0;
    uint8_t *blob = nullptr;
    int32_t n = 0;
    Signature_GetBlob(sig, &blob, &n);
    std::string text(reinterpret_cast<char *>(blob), static_cast<size_t>(n));
    zt_free(blob);
    // Stays 1, the value for a mismatch, if the blob doesn't begin with a hex number.
    unsigned status = 1;
    std::sscanf(text.c_str(), "%08x", &status);
    // The last semicolon is the right one to search for, since the name may contain some but the
    // digest can't. The written status counts only when the digests agree; otherwise the result is
    // 1.
    std::string digest = text.substr(text.rfind(';') + 1);
    *result = digest == sha1_hex(tb::sealkit::state_as<Buffer>(state)->bytes) ? status : 1u;
    // Position 9 is past the 8 status digits and their semicolon. With "Notary One" the last
    // semicolon is at 19, so 19 - 9 = 10 characters are taken.
    std::string name = text.substr(9, text.rfind(';') - 9);
    DefaultSignature_SetInfo(sig, 1, ("Notarized by " + name).c_str());
    DefaultSignature_SetStatus(sig, *result);
    return 0;
}
// An unknown path is no error: the status is 0 and the value null, which has_path reads as
// missing.
inline int32_t data_by_path(VQSObject sig, const char *path, int32_t, int32_t *, char **value) {
    *value = nullptr;
    // The comparison is exact, including case and blanks.
    if (std::string(path) != "SigningCert: Subject: All") return 0;
    uint8_t *blob = nullptr;
    int32_t n = 0;
    Signature_GetBlob(sig, &blob, &n);
    std::string text(reinterpret_cast<char *>(blob), static_cast<size_t>(n));
    zt_free(blob);
    *value = cp_strdupA(("CN=" + text.substr(9, text.rfind(';') - 9)).c_str());
    return 0;
}
// Stores the blob without parsing it, so its layout first matters when the signature is verified
// or asked for the signer's name. The caller owns the new signature.
inline int32_t from_blob(VQSObject engine, const uint8_t *blob, int32_t n, VQSObject *out) {
    VQSObject s = VQSObject_AllocateObjectW(u"test.notary.Signature", 0x01010300u, 0, 0);
    DefaultSignature_SetBlob(s, blob, n);
    DefaultSignature_SetEngine(s, engine);
    *out = s;
    return 0;
}

// Registers the classes and the factory "Generic RSA" (once per process).
inline void install() {
    using tb::sealkit::fill;
    // Set before the registration starts, so a first run that fails is not repeated by a later
    // call.
    static bool done = false;
    if (done) return;
    done = true;
    // The class rows hold only pointers to these slot tables. Static storage keeps them valid
    // after the function returns.
    static const tb::sealkit::SlotFill cert[] = {fill(Certificate_Slot_SignMessageStart, &start),
                                                 fill(Certificate_Slot_SignMessageNext, &next),
                                                 fill(Certificate_Slot_SignMessageEnd, &sign_end)};
    static const tb::sealkit::SlotFill sig[] = {fill(Signature_Slot_VerifyStart, &verify_start),
                                                fill(Signature_Slot_VerifyNext, &next),
                                                fill(Signature_Slot_VerifyEnd, &verify_end),
                                                fill(Signature_Slot_GetDataByPath, &data_by_path)};
    static const tb::sealkit::SlotFill engine[] = {fill(SecurityEngine_Slot_GetSignatureFromBlob, &from_blob)};
    // Uses one version for both the class and its base. The count passed last must equal the
    // number of entries in the slot table: 3, 4 and 1 below.
    auto row = [](const char16_t *name, uint32_t version, const char16_t *base, uint32_t iface, int32_t slots,
                  const tb::sealkit::SlotFill *fills, int32_t count) {
        tb::sealkit::EngineClass r;
        r.name = name, r.version = version, r.base = base, r.baseVersion = version;
        r.interfaceVersion = iface, r.interfaceSlots = slots, r.fills = fills, r.fillCount = count;
        r.source = u"tests/notary";
        return r;
    };
    static tb::vqxkit::ClassGuard guards[3];
    const tb::sealkit::EngineClass rows[] = {
        row(u"test.notary.Certificate", 0x01000300u, u"com.vexo.security.DefaultCertificate", Certificate_VERSION,
            Certificate_SlotCount, cert, 3),
        row(u"test.notary.Signature", 0x01010300u, u"com.vexo.security.DefaultSignature", Signature_VERSION,
            Signature_SlotCount, sig, 4),
        row(u"test.notary.Engine", 0x01010300u, u"com.vexo.security.DefaultSecurityEngine", SecurityEngine_VERSION,
            SecurityEngine_SlotCount, engine, 1)};
    // The classes are registered before the factory, which refers to the engine class by name and
    // version. A failed ASSERT returns from the function at once, so the later steps don't run.
    ASSERT_EQ(tb::sealkit::register_engine_classes(rows, guards, 3), 0);
    cwtest::Obj factory(
        VQSObject_AllocateObjectW(u"com.vexo.security.DefaultSecurityEngineFactory", 0x01000300u, 0, 0));
    ASSERT_NE(factory.o, nullptr);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetName(factory.o, "Generic RSA"), 0);
    ASSERT_EQ(DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory.o, u"test.notary.Engine", 0x01010300u), 0);
    cwtest::Obj manager;
    ASSERT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
    ASSERT_EQ(SecurityManager_RegisterSecurityEngineFactory(manager.o, factory.o), 0);
}

// A notary certificate on a "Generic RSA" engine.
inline VQSObject certificate() {
    // install must have run before this, since it registers the certificate class allocated below.
    // The caller owns the certificate.
    cwtest::Obj engine(cwtest::engine("Generic RSA", {}));
    VQSObject cert = VQSObject_AllocateObjectW(u"test.notary.Certificate", 0x01000300u, 0, 0);
    EXPECT_EQ(DefaultCertificate_SetEngine(cert, engine.o), 0);
    return cert;
}

} // namespace notary

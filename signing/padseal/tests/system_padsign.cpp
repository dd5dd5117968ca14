// The signature-pad engine through the security framework's C functions: a test pad in this
// program (elected by the vote "TabletHardwareVote"), the scripted capture window, signing
// "abc", verifying, tampering, the secret, data paths and the image.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "Certificate.h"
#include "Config.h"
#include "ConfigManager.h"
#include "DictionaryManager.h"
#include "Hash.h"
#include "SecurityEngineFactory.h"
#include "ObjectDictionary.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "sealui/capture.h"
#include "sealui/scripted.h"
#include "started_system.h"
#include "tamberly/cp_string.h"
#include "capiruntime/legacy/legacy_rt.h"

namespace {

// An object released when the holder ends.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject object) : o(object) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { reset(); }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
    VQSObject *out() {
        reset();
        return &o;
    }
};

// Loads testpad.vqx, the test pads, into the started system.
void load_test_pad() {
    void *module = dlopen(TB_TESTPAD, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = int16_t (*)(VQSObject, VQSObject);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "C_ExtensionInit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(nullptr, VQSGetGlobalVQXW()), 0);
}

VQSObject string_dictionary(const std::vector<std::pair<std::u16string, std::u16string>> &items) {
    Obj dm;
    VQSObject dict = nullptr;
    if (DictionaryManager_GetSingleton(dm.out()) != 0) return nullptr;
    if (DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", &dict) != 0) return nullptr;
    for (const auto &[k, v] : items) StringDictionary_SetStringItemW(dict, k.c_str(), v.c_str());
    return dict;
}

// Verification data with a secret text.
VQSObject secret_data(const std::u16string &secret) {
    Obj dm;
    VQSObject dict = nullptr;
    if (DictionaryManager_GetSingleton(dm.out()) != 0) return nullptr;
    if (DictionaryManager_CreateW(dm.o, u"application/x-objectdictionary", &dict) != 0) return nullptr;
    Obj value(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
    VQUDSetStringW(value.o, secret.c_str());
    ObjectDictionary_SetItemW(dict, u"secret", value.o);
    return dict;
}

std::u16string take(TBWChar *s) {
    std::u16string out = s ? s : u"";
    if (s) cp_freeW(s);
    return out;
}

class PadSigning : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { load_test_pad(); }
    void SetUp() override {
        backend.captureScript = [this](tb::sealui::CaptureDialog &d, tb::sealui::WindowHandle window) {
            return script(d, window);
        };
        tb::sealui::set_backend(&backend);
        xdomtest::clear_errors();
    }
    void TearDown() override { tb::sealui::set_backend(nullptr); }

    // The signer answers, captures, ends the capture and accepts (or rejects).
    int script(tb::sealui::CaptureDialog &d, tb::sealui::WindowHandle window) {
        for (int i = 0; i < d.question_count(); ++i) {
            if (!d.has_question(i)) continue;
            const std::u16string answer = i == 0 ? u"Rex" : u"s3cr3t";
            d.set_text(tb::sealui::Field::Answer, i, answer);
            if (d.has_confirm(i)) d.set_text(tb::sealui::Field::Confirm, i, answer);
        }
        if (d.click_capture(window) != 0) return tb::sealui::kDialogFailed;
        if (d.click_capture(window) != 0) return tb::sealui::kDialogFailed;
        if (reject) return tb::sealui::kDialogRejected;
        return d.accept(1700000000, nullptr, nullptr) ? tb::sealui::kDialogAccepted : tb::sealui::kDialogRejected;
    }

    // The engine for the parameters, its store's certificates.
    void engine_for(const std::vector<std::pair<std::u16string, std::u16string>> &params) {
        Obj manager;
        ASSERT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
        Obj init(string_dictionary(params));
        ASSERT_NE(init.o, nullptr);
        ASSERT_EQ(SecurityManager_GetSecurityEngineW(manager.o, u"SignaturePad", init.o, engine.out()), 0);
        ASSERT_NE(engine.o, nullptr);
    }

    std::vector<VQSObject> certificates() {
        Obj store;
        EXPECT_EQ(SecurityEngine_GetStoreW(engine.o, nullptr, store.out()), 0);
        VQSObject *list = nullptr;
        int32_t count = 0;
        uint32_t status = 0;
        EXPECT_EQ(Store_GetCertificatesEx(store.o, 0, &status, &list, &count), 0);
        std::vector<VQSObject> out(list, list + count);
        if (list) zt_free(list);
        return out;
    }

    // Signs the bytes with the first certificate; the blob (empty when none came).
    std::vector<uint8_t> sign(const std::string &data, uint32_t *code = nullptr) {
        auto certs = certificates();
        EXPECT_EQ(certs.size(), 1u);
        if (certs.empty()) return {};
        Obj certificate(certs[0]);
        uint8_t *blob = nullptr;
        int32_t length = 0;
        uint32_t c = 0;
        EXPECT_EQ(Certificate_SignMessage(certificate.o, reinterpret_cast<const uint8_t *>(data.data()),
                                          static_cast<int32_t>(data.size()), nullptr, &c, &blob, &length),
                  0);
        if (code) *code = c;
        std::vector<uint8_t> out(blob, blob + length);
        if (blob) zt_free(blob);
        return out;
    }

    uint32_t verify(const std::vector<uint8_t> &blob, const std::string &data, VQSObject with) {
        Obj signature;
        EXPECT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, blob.data(), static_cast<int32_t>(blob.size()),
                                                      signature.out()),
                  0);
        if (!signature.o) return 0xFFFFFFFFu;
        uint32_t code = 0, status = 0xFFFFFFFFu;
        EXPECT_EQ(Signature_VerifyWithData(signature.o, reinterpret_cast<const uint8_t *>(data.data()),
                                           static_cast<int32_t>(data.size()), with, &code, &status),
                  0);
        EXPECT_EQ(code, 0u);
        return status;
    }

    tb::sealui::ScriptedBackend backend;
    Obj engine;
    bool reject = false;
};

const std::vector<std::pair<std::u16string, std::u16string>> kSecretForm = {
    {u"question1Text", u"Name?"}, {u"question2Text", u"PIN?"}, {u"HMACSigner", u"answer1"},
    {u"HMACSecret", u"answer2"}, {u"penColor", u"#ff0000"}, {u"tsp", u"testpad"}};

} // namespace

TEST_F(PadSigning, SignVerifyAndTamper) {
    ASSERT_NO_FATAL_FAILURE(engine_for(kSecretForm));
    const std::vector<uint8_t> blob = sign("abc");
    ASSERT_FALSE(blob.empty());
    Obj right(secret_data(u"s3cr3t")), wrong(secret_data(u"guess"));
    struct Case {
        const char *what;
        std::string data;
        VQSObject with;
        uint32_t status;
    } cases[] = {
        {"unchanged, secret", "abc", right.o, 0},
        {"changed, secret", "abd", right.o, 0x1},
        {"unchanged, wrong secret", "abc", wrong.o, 0x400000},
        {"unchanged, no secret", "abc", nullptr, 0x20000},
        {"changed, no secret", "abC", nullptr, 0x20001},
    };
    for (const Case &c : cases) EXPECT_EQ(verify(blob, c.data, c.with), c.status) << c.what;

    // A flipped byte makes the blob altered.
    std::vector<uint8_t> flipped = blob;
    flipped[flipped.size() / 2] ^= 0x40;
    Obj signature;
    xdomtest::clear_errors();
    EXPECT_NE(SecurityEngine_GetSignatureFromBlob(engine.o, flipped.data(), static_cast<int32_t>(flipped.size()),
                                                  signature.out()),
              0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 11754), nullptr);
    // The demographic text of a verified signature: time in UTC, answers, secret hidden.
    Obj verified;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, blob.data(), static_cast<int32_t>(blob.size()),
                                                  verified.out()),
              0);
    uint32_t code = 0, status = 0;
    ASSERT_EQ(Signature_VerifyWithData(verified.o, reinterpret_cast<const uint8_t *>("abc"), 3, right.o, &code, &status),
              0);
    TBWChar *info = nullptr;
    ASSERT_EQ(Signature_GetInfoW(verified.o, 1, &info), 0);
    const std::u16string text = take(info);
    for (const char16_t *part : {u"Hash Algorithm: sha1", u"Click Sign Time: 20231114T221320", u"Name?\r\nRex",
                                 u"PIN?\r\n** Secret **"})
        EXPECT_NE(text.find(part), std::u16string::npos) << std::string(part, part + 4);
    EXPECT_EQ(text.find(u"s3cr3t"), std::u16string::npos);
    TBWChar *count = nullptr;
    int32_t flag = 0;
    ASSERT_EQ(Signature_GetDataByPathW(verified.o, u"Notarization:Count", 0, &flag, &count), 0);
    EXPECT_EQ(take(count), u"Notarization=0");
    // Two signings of the same content differ (fresh salts).
    EXPECT_NE(sign("abc"), blob);
}

TEST_F(PadSigning, DataPathsAndImage) {
    ASSERT_NO_FATAL_FAILURE(engine_for(kSecretForm));
    const std::vector<uint8_t> blob = sign("abc");
    ASSERT_FALSE(blob.empty());
    Obj signature;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, blob.data(), static_cast<int32_t>(blob.size()),
                                                  signature.out()),
              0);
    struct Case {
        const char16_t *path;
        int32_t valueOnly;
        const char16_t *value;
    } cases[] = {
        {u"Packet:1:x", 0, u"x=900"},         {u"Packet", 0, u"Packet=4"},
        {u"PenColor", 0, u"PenColor=#FF0000"}, {u"HMACSecret", -1, u"answer2"},
        {u"Answer1Text", -1, u"Rex"},          {u"Question2Text", 0, u"Question2Text=PIN?"},
        {u"isHMAC", -1, u"1"},                 {u"Answer2Text", -1, u""},
    };
    for (const Case &c : cases) {
        TBWChar *value = nullptr;
        int32_t flag = 0;
        EXPECT_EQ(Signature_GetDataByPathW(signature.o, c.path, c.valueOnly, &flag, &value), 0);
        EXPECT_EQ(take(value), c.value) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    uint8_t *image = nullptr;
    int32_t length = 0;
    TBWChar *mime = nullptr;
    uint32_t value = 7;
    ASSERT_EQ(Signature_GetImageW(signature.o, 0, 0, &mime, &value, &image, &length), 0);
    EXPECT_EQ(take(mime), u"image/bmp");
    EXPECT_EQ(length, 21078);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image[0], 'B');
    zt_free(image);
    // The signing certificate's subject is the signer's answer.
    Obj certificate;
    ASSERT_EQ(Signature_GetSigningCert(signature.o, certificate.out()), 0);
    TBWChar *subject = nullptr;
    int32_t flag = 0;
    ASSERT_EQ(Certificate_GetDataByPathW(certificate.o, u"Subject: CN", -1, &flag, &subject), 0);
    EXPECT_EQ(take(subject), u"Rex");
}

TEST_F(PadSigning, RejectNoPadAndNoWindow) {
    ASSERT_NO_FATAL_FAILURE(engine_for({{u"question1Text", u"Name?"}}));
    reject = true;
    uint32_t code = 0;
    EXPECT_TRUE(sign("abc", &code).empty());
    EXPECT_EQ(code, 1u);
    reject = false;

    // Without a window to own the capture window, signing fails with 13564.
    backend.activeWindow = 0;
    xdomtest::clear_errors();
    auto certs = certificates();
    ASSERT_EQ(certs.size(), 1u);
    Obj certificate(certs[0]);
    VQSObject state = nullptr;
    EXPECT_NE(Certificate_SignMessageStart(certificate.o, nullptr, &code, &state), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 13564), nullptr);

    // Without a pad the store offers nothing, and the engine explains why.
    ASSERT_NO_FATAL_FAILURE(engine_for({{u"question1Text", u"Name?"}, {u"tsp", u"nosuchpad"}}));
    EXPECT_TRUE(certificates().empty());
    TBWChar *title = nullptr;
    int32_t flag = 0;
    ASSERT_EQ(SecurityEngine_GetDataByPathW(engine.o, u"NoCertsTitle", 0, &flag, &title), 0);
    EXPECT_EQ(take(title), u"SIGNATURE PAD NOT AVAILABLE");
}

TEST_F(PadSigning, FactoryStoreAndHashes) {
    ASSERT_NO_FATAL_FAILURE(engine_for({{u"question1Text", u"Name?"}}));
    Obj factory;
    ASSERT_EQ(SecurityEngine_GetSecurityEngineFactory(engine.o, factory.out()), 0);
    // The engine's 27 parameters come first, in their order.
    for (auto [index, key] : {std::pair<int32_t, const char16_t *>{0, u"hashalg"}, {1, u"tsp"}, {26, u"backgroundColor"}}) {
        TBWChar *name = nullptr, *display = nullptr, *description = nullptr, *def = nullptr, **allowed = nullptr;
        uint32_t kind = 0, flags = 0;
        int32_t allowedCount = 0;
        ASSERT_EQ(SecurityEngineFactory_GetParamInfoW(factory.o, index, &name, &display, &description, &kind, &allowed,
                                                      &allowedCount, &def, &flags),
                  0);
        EXPECT_EQ(take(name), key);
        take(display);
        take(description);
        take(def);
        for (int32_t i = 0; i < allowedCount; ++i) cp_freeW(allowed[i]);
        if (allowed) zt_free(allowed);
        if (index == 0) {
            EXPECT_EQ(allowedCount, 2);
        }
    }

    // Data path names: kind 2 gains the twenty signature paths unless the filter byte is 1;
    // kind 1 has none; kind 4 is refused.
    bool sawAnswer = false;
    auto path_count = [&](uint32_t which, int32_t *count) {
        TBWChar **paths = nullptr, **texts = nullptr;
        int32_t n = 0, m = 0;
        sawAnswer = false;
        const int32_t st = SecurityEngineFactory_GetDataPathInfoW(factory.o, which, &paths, &n, &texts, &m);
        for (int32_t i = 0; i < n; ++i) sawAnswer = sawAnswer || std::u16string(paths[i]) == u"Answer1Text";
        for (int32_t i = 0; i < n; ++i) cp_freeW(paths[i]);
        for (int32_t i = 0; i < m; ++i) cp_freeW(texts[i]);
        if (paths) zt_free(paths);
        if (texts) zt_free(texts);
        *count = n;
        return st;
    };
    int32_t plain = 0, extended = 0, filtered = 0, certificatePaths = -1, bad = 0;
    ASSERT_EQ(path_count(0x010002u, &filtered), 0);
    EXPECT_FALSE(sawAnswer);
    ASSERT_EQ(path_count(2, &extended), 0);
    EXPECT_TRUE(sawAnswer);
    EXPECT_GE(extended, 20);
    ASSERT_EQ(path_count(1, &certificatePaths), 0);
    EXPECT_EQ(certificatePaths, 0);
    ASSERT_EQ(path_count(0, &plain), 0);
    xdomtest::clear_errors();
    EXPECT_NE(path_count(4, &bad), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 886), nullptr);

    // Validation of signing parameters gives the first broken rule's text.
    struct Case {
        std::vector<std::pair<std::u16string, std::u16string>> params;
        const char16_t *message; // null: valid
    } cases[] = {
        {{{u"question1Text", u"Q"}}, nullptr},
        {{{u"question1Text", u"Q"}, {u"HMACSecret", u"answer1"}},
         u"The HMACSigner parameter must be given because the HMACSecret parameter is present."},
        {{{u"question1Text", u"Q"}, {u"HMACSigner", u"answer2"}}, u"The referenced answer in the HMACSigner is invalid."},
    };
    for (const Case &c : cases) {
        Obj data(string_dictionary(c.params));
        TBWChar *message = nullptr;
        ASSERT_EQ(SecurityEngineFactory_ValidateInitDataW(factory.o, data.o, &message), 0);
        if (c.message)
            EXPECT_EQ(take(message), c.message);
        else
            EXPECT_EQ(message, nullptr);
    }
    Obj broken(string_dictionary({{u"penColor", u"255,0"}}));
    TBWChar *message = nullptr;
    xdomtest::clear_errors();
    EXPECT_NE(SecurityEngineFactory_ValidateInitDataW(factory.o, broken.o, &message), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 11718), nullptr);

    // The engine's store location and its texts for a missing pad.
    TBWChar **locations = nullptr;
    int32_t locationCount = 0;
    ASSERT_EQ(SecurityEngine_GetDefaultStoreLocationListW(engine.o, &locations, &locationCount), 0);
    ASSERT_EQ(locationCount, 1);
    EXPECT_EQ(take(locations[0]), u"DefaultStore");
    zt_free(locations);
    TBWChar *text = nullptr;
    int32_t textFlag = 0;
    ASSERT_EQ(SecurityEngine_GetDataByPathW(engine.o, u"NoCertsMessage", 0, &textFlag, &text), 0);
    EXPECT_EQ(take(text).rfind(u"The Viewer cannot locate a valid signature pad.", 0), 0u);
    EXPECT_EQ(textFlag, -1);
    TBWChar **names = nullptr;
    int32_t nameCount = 0;
    ASSERT_EQ(SecurityEngine_GetHashAlgorithmsW(engine.o, &names, &nameCount), 0);
    ASSERT_EQ(nameCount, 2);
    EXPECT_EQ(take(names[0]), u"sha1");
    EXPECT_EQ(take(names[1]), u"md5");
    zt_free(names);

    // Hashes by exact name; the store's certificate; a filter gives nothing.
    Obj hash;
    ASSERT_EQ(SecurityEngine_GetHashW(engine.o, u"SHA1", hash.out()), 0);
    EXPECT_EQ(hash.o, nullptr);
    ASSERT_EQ(SecurityEngine_GetHashW(engine.o, u"md5", hash.out()), 0);
    ASSERT_NE(hash.o, nullptr);
    uint8_t *digest = nullptr;
    int32_t length = 0;
    ASSERT_EQ(Hash_Hash(hash.o, reinterpret_cast<const uint8_t *>("abc"), 3, &digest, &length), 0);
    ASSERT_EQ(length, 16);
    EXPECT_EQ(digest[0], 0x90); // 900150983cd24fb0d6963f7d28e17f72
    zt_free(digest);
    EXPECT_EQ(VQSObject_IsInstanceOfW(hash.o, u"com.Tamberly.signengines.Tablet.TabletHash"), 0);
    ASSERT_EQ(SecurityEngine_GetHashW(engine.o, u"sha1", hash.out()), 0);
    ASSERT_NE(hash.o, nullptr);
    ASSERT_EQ(Hash_Hash(hash.o, reinterpret_cast<const uint8_t *>("abc"), 3, &digest, &length), 0);
    ASSERT_EQ(length, 20);
    EXPECT_EQ(digest[0], 0xa9); // a9993e364706816aba3e25717850c26c9cd0d89d
    EXPECT_EQ(digest[19], 0x9d);
    zt_free(digest);
    auto certs = certificates();
    ASSERT_EQ(certs.size(), 1u);
    Obj certificate(certs[0]);
    uint32_t code = 0, status = 0;
    ASSERT_EQ(Certificate_GetStatus(certificate.o, &code, &status), 0);
    EXPECT_EQ(status, 1u);
    TBWChar *subject = nullptr;
    int32_t flag = 0;
    ASSERT_EQ(Certificate_GetDataByPathW(certificate.o, u"Subject: CN", -1, &flag, &subject), 0);
    EXPECT_EQ(take(subject), u"Accepted");
    Obj store;
    ASSERT_EQ(SecurityEngine_GetStoreW(engine.o, nullptr, store.out()), 0);
    VQSObject *list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(Store_GetCertificatesEx(store.o, 1, &status, &list, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(PadSigning, OneStepPadCaptureData) {
    ASSERT_NO_FATAL_FAILURE(engine_for({{u"question1Text", u"Name?"}, {u"tsp", u"testpad-onestep"}}));
    const std::vector<uint8_t> blob = sign("abc");
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(verify(blob, "abc", nullptr), 0u);
    EXPECT_EQ(verify(blob, "abd", nullptr), 1u);
    // The signature's image comes from the pad's capture data, rebuilt from the record.
    Obj signature;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, blob.data(), static_cast<int32_t>(blob.size()),
                                                  signature.out()),
              0);
    uint8_t *image = nullptr;
    int32_t length = 0;
    ASSERT_EQ(Signature_GetImageW(signature.o, 200, 100, nullptr, nullptr, &image, &length), 0);
    EXPECT_EQ(length, 21078);
    if (image) zt_free(image);
    TBWChar *value = nullptr;
    int32_t flag = 0;
    ASSERT_EQ(Signature_GetDataByPathW(signature.o, u"Packet", 0, &flag, &value), 0);
    EXPECT_EQ(value, nullptr); // packets are the pad's own in this kind
}

namespace {

// Sets a value of the current configuration.
void set_config(const char16_t *key, const std::u16string &value) {
    Obj manager, current;
    ASSERT_EQ(ConfigManager_GetSingleton(manager.out()), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager.o, current.out()), 0);
    ASSERT_EQ(Config_SetW(current.o, key, value.c_str()), 0);
}

std::string hex(const std::vector<uint8_t> &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

// Opens a blob with the password as python3 does it (hashlib's PBKDF2, the counter blocks
// through `openssl enc -aes-256-ecb -nopad`, hmac, struct) and checks the record inside.
const char *kOpenBlob = R"PY(
import hashlib, hmac, struct, subprocess, sys
pw = bytes.fromhex(sys.argv[1]); blob = bytes.fromhex(sys.argv[2])
salt, verifier, enc, code, version = blob[:16], blob[16:18], blob[18:-11], blob[-11:-1], blob[-1]
k = hashlib.pbkdf2_hmac('sha1', pw, salt, 1000, 66)
assert version == 1 and verifier == k[64:66], 'verifier'
assert hmac.new(k[32:64], enc, hashlib.sha1).digest()[:10] == code, 'code'
n = (len(enc) + 15) // 16
blocks = b''.join(struct.pack('<Q', i + 1) + bytes(8) for i in range(n))
stream = subprocess.run(['openssl', 'enc', '-aes-256-ecb', '-nopad', '-K', k[:32].hex()], input=blocks,
                        stdout=subprocess.PIPE, check=True).stdout
plain = bytes(a ^ b for a, b in zip(enc, stream))
assert plain[0] == 1, 'record version'
length = struct.unpack('<I', plain[1:5])[0]
record = plain[:length]
(mdlen,) = struct.unpack('<I', record[5:9])
assert record[9:9 + mdlen] == hashlib.sha1(b'abc').digest(), 'message digest'
rest = plain[length:]
(ilen,) = struct.unpack('<I', rest[:4]); info = rest[4:4 + ilen]
(hlen,) = struct.unpack('<I', rest[4 + ilen:8 + ilen]); mac = rest[8 + ilen:8 + ilen + hlen]
assert 8 + ilen + hlen == len(rest), 'trailing bytes'
assert info == hashlib.sha1(record).digest(), 'info digest'
key = hashlib.sha1('s3cr3t'.encode('utf-16-le')).digest()
assert mac == hmac.new(key, info, hashlib.sha1).digest(), 'hmac'
assert 's3cr3t'.encode('utf-16-le') not in plain, 'secret in the record'
print('ok')
)PY";

std::string run_python(const std::string &program, const std::string &args) {
    char path[] = "/tmp/padsign_py_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    if (write(fd, program.data(), program.size()) != static_cast<ssize_t>(program.size())) ADD_FAILURE();
    close(fd);
    std::string out;
    if (FILE *p = popen(("python3 " + std::string(path) + " " + args + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    unlink(path);
    return out;
}

} // namespace

TEST_F(PadSigning, RecordPasswordFromTheSetting) {
    ASSERT_NO_FATAL_FAILURE(engine_for(kSecretForm));
    std::u16string password;
    std::string passwordHex;
    for (int i = 0; i < 64; ++i) {
        static const char *d = "0123456789abcdef";
        const int v = (i * 37 + 11) & 0xFF;
        passwordHex += {d[v >> 4], d[v & 15]};
    }
    password.assign(passwordHex.begin(), passwordHex.end());
    ASSERT_NO_FATAL_FAILURE(set_config(u"signaturePadRecordPassword", password));
    const std::vector<uint8_t> blob = sign("abc");
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(run_python(kOpenBlob, passwordHex + " " + hex(blob)), "ok\n");
    Obj right(secret_data(u"s3cr3t"));
    EXPECT_EQ(verify(blob, "abc", right.o), 0u);

    // Another installation's password does not open it.
    ASSERT_NO_FATAL_FAILURE(set_config(u"signaturePadRecordPassword", u""));
    Obj signature;
    xdomtest::clear_errors();
    EXPECT_NE(SecurityEngine_GetSignatureFromBlob(engine.o, blob.data(), static_cast<int32_t>(blob.size()),
                                                  signature.out()),
              0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 11754), nullptr);

    // A malformed setting is refused rather than replaced by the built-in password.
    ASSERT_NO_FATAL_FAILURE(set_config(u"signaturePadRecordPassword", u"abc"));
    xdomtest::clear_errors();
    auto certs = certificates();
    ASSERT_EQ(certs.size(), 1u);
    Obj certificate(certs[0]);
    uint8_t *out = nullptr;
    int32_t length = 0;
    uint32_t code = 0;
    EXPECT_NE(Certificate_SignMessage(certificate.o, reinterpret_cast<const uint8_t *>("abc"), 3, nullptr, &code, &out,
                                      &length),
              0);
    EXPECT_EQ(out, nullptr);
    ASSERT_NO_FATAL_FAILURE(set_config(u"signaturePadRecordPassword", u""));
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

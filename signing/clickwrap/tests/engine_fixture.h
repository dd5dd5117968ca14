// Helpers of the click-wrap engines' system tests: engines by name with initialisation
// data, signing and verifying through the security framework's C functions, the scripted
// dialog backend, records built by tests/clickrecord.py, and the error records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "ObjectDictionary.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "LocalizationManager.h"
#include "Store.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "sealui/backend.h"
#include "sealui/scripted.h"
#include "started_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace cwtest {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<uint8_t>;

// Owns one reference to a framework object and releases it on destruction. The constructor takes
// over the caller's reference without adding one, so pass in only a reference you own. Copying is
// deleted because two owners would release the same reference twice; moving empties the source.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject x) : o(x) {}
    ~Obj() { reset(); }
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    Obj(Obj &&other) noexcept : o(other.o) { other.o = nullptr; }
    // For out-parameters. It releases what is held first, so one Obj can take several results in
    // turn without leaking the earlier ones.
    VQSObject *out() {
        reset();
        return &o;
    }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
};

// Copies the text and frees the original with cp_freeA, so the pointer is dead afterwards. Null
// becomes "", which makes null and empty text look alike to the caller.
inline std::string take(char *s) {
    std::string out = s ? s : "";
    if (s) cp_freeA(s);
    return out;
}

// The caller owns the dictionary returned and normally wraps it in an Obj.
inline VQSObject string_dictionary(const Pairs &items) {
    Obj manager;
    EXPECT_EQ(DictionaryManager_GetSingleton(manager.out()), 0);
    VQSObject d = nullptr;
    EXPECT_EQ(DictionaryManager_Create(manager.o, "application/x-stringdictionary", &d), 0);
    for (auto &[k, v] : items) EXPECT_EQ(StringDictionary_SetStringItem(d, k.c_str(), v.c_str()), 0);
    return d;
}

// The caller owns the engine. The EXPECT checks record a failure and go on, so a test that needs
// the engine should assert that the result isn't null.
inline VQSObject engine(const char *name, const Pairs &initData) {
    Obj manager, data(string_dictionary(initData));
    EXPECT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
    VQSObject e = nullptr;
    EXPECT_EQ(SecurityManager_GetSecurityEngine(manager.o, name, data.o, &e), 0);
    return e;
}

// Expects the default store to hold exactly one certificate. The reference in the first entry
// passes to the caller, further entries are released here, and the array itself is freed
// separately.
inline VQSObject certificate(VQSObject engine) {
    Obj store;
    EXPECT_EQ(SecurityEngine_GetStore(engine, "DefaultStore", store.out()), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    // Starts at a value other than the expected 0, so the check below shows that the call wrote
    // it.
    uint32_t status = 7;
    EXPECT_EQ(Store_GetCertificatesEx(store.o, 0, &status, &list, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(status, 0u);
    VQSObject cert = count > 0 ? list[0] : nullptr;
    for (int32_t i = 1; i < count; ++i) VQSObject_ReleaseRef(list[i]);
    zt_free(list);
    return cert;
}

// Signs the bytes; the blob as text ("" when none) and the status word.
inline std::string sign(VQSObject cert, const std::string &data, const Pairs &parameters, int32_t *result = nullptr,
                        uint32_t *code = nullptr) {
    // Empty parameters become a null dictionary, not an empty one.
    Obj params(parameters.empty() ? nullptr : string_dictionary(parameters));
    uint8_t *blob = nullptr;
    int32_t length = 0;
    uint32_t c = 0;
    int32_t st = Certificate_SignMessage(cert, reinterpret_cast<const uint8_t *>(data.data()),
                                         static_cast<int32_t>(data.size()), params.o, &c, &blob, &length);
    // The status is handed back without a check, so that tests can also expect signing to fail.
    if (result) *result = st;
    if (code) *code = c;
    // The length counts only when there is a blob. The text is built from pointer and length, so
    // no terminator is needed.
    std::string text(reinterpret_cast<const char *>(blob ? blob : reinterpret_cast<const uint8_t *>("")),
                     blob ? static_cast<size_t>(length) : 0);
    zt_free(blob);
    return text;
}

inline VQSObject signature(VQSObject engine, const std::string &blob) {
    VQSObject s = nullptr;
    EXPECT_EQ(SecurityEngine_GetSignatureFromBlob(engine, reinterpret_cast<const uint8_t *>(blob.data()),
                                                  static_cast<int32_t>(blob.size()), &s),
              0);
    return s;
}

// Verifies; the call's status, the result word through `result`.
inline int32_t verify(VQSObject sig, const std::string &data, uint32_t *result, VQSObject verificationData = nullptr) {
    // The result word is preset to all ones, so a call that leaves it unwritten can't pass for
    // result 0. Null verification data selects the plain call; a dictionary, even an empty one,
    // selects the one with data.
    uint32_t code = 0;
    *result = 0xFFFFFFFF;
    if (!verificationData)
        return Signature_Verify(sig, reinterpret_cast<const uint8_t *>(data.data()), static_cast<int32_t>(data.size()),
                                &code, result);
    return Signature_VerifyWithData(sig, reinterpret_cast<const uint8_t *>(data.data()),
                                    static_cast<int32_t>(data.size()), verificationData, &code, result);
}

// A path without a value reads as "" here; has_path tells a missing value from an empty one.
inline std::string path(VQSObject sig, const char *p) {
    char *value = nullptr;
    int32_t flag = 0;
    EXPECT_EQ(Signature_GetDataByPath(sig, p, 0, &flag, &value), 0) << p;
    return take(value);
}

// Ignores the call's status and goes by the pointer alone, before take turns null into "". The
// second take is there to free the value.
inline bool has_path(VQSObject sig, const char *p) {
    char *value = nullptr;
    int32_t flag = 0;
    Signature_GetDataByPath(sig, p, 0, &flag, &value);
    bool has = value != nullptr;
    take(value);
    return has;
}

inline std::string info(VQSObject sig, uint32_t which) {
    char *text = nullptr;
    EXPECT_EQ(Signature_GetInfo(sig, which, &text), 0) << which;
    return take(text);
}

// A null result gives an empty vector, because the range then has length 0 whatever n says.
inline Bytes decode64(const std::string &text) {
    uint8_t *bytes = nullptr;
    int32_t n = 0;
    EXPECT_EQ(ZFLDecodeFromMemory(text.c_str(), static_cast<int32_t>(text.size()), &bytes, &n), 0);
    Bytes out(bytes, bytes + (bytes ? n : 0));
    zt_free(bytes);
    return out;
}

inline std::string encode64(const Bytes &bytes) {
    char *text = nullptr;
    int32_t n = 0;
    EXPECT_EQ(ZFLEncodeFromMemory(bytes.data(), static_cast<int32_t>(bytes.size()), &text, &n), 0);
    return take(text);
}

inline std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    // The high four bits come first: 0xab gives index 10, "a", then index 11, "b".
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

// Reverses hex: "616263" gives the bytes 0x61, 0x62, 0x63. The input must be hex digits, since
// std::stoi throws when it finds no number.
inline Bytes unhex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// A record built independently by Python (hand-made DER, hashlib, hmac).
inline std::string python_record(const std::string &kind, const std::string &json) {
    std::string script = std::string(TB_SOURCE_DIR) + "/signing/sealkit/tests/clickrecord.py";
    std::string quoted;
    // The JSON goes to the shell in single quotes. A single quote inside it closes the quoting,
    // adds an escaped quote and opens it again, so the script receives the text unchanged.
    for (char c : json) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string out;
    FILE *p = popen(("python3 " + script + " " + kind + " '" + quoted + "'").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the exit state of the command, so a script that fails also fails the test. The
    // line ends printed after the record are then cut off, so that it compares equal to hex text.
    EXPECT_EQ(pclose(p), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline bool has_error(int32_t message, int32_t location = 0) {
    return xdomtest::find_error(xdomtest::thread_errors(), message, location) != nullptr;
}

// The scripted backend set for one test.
class Scripted {
  public:
    // The framework gets a pointer to the member, so this object must live as long as dialogs may
    // run. Use one at a time: the end of either of two would leave no backend set.
    Scripted() { tb::sealui::set_backend(&backend); }
    // Runs before the member is destroyed, so the pointer is withdrawn while the backend still
    // exists.
    ~Scripted() { tb::sealui::set_backend(nullptr); }
    tb::sealui::ScriptedBackend backend;
};

} // namespace cwtest

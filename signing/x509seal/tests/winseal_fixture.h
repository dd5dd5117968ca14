// The engine's tests: a system started with the user's stores in a temporary application
// data folder that make_test_pki.py fills, and helpers over the security C functions and
// the openssl command.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "started_system.h"
#include "tamberly/cp_string.h"

namespace wstest {

struct Places {
    std::string root, work, appdata, windows;
};
inline Places &places() {
    static Places p;
    return p;
}

// Runs a shell command; its standard output, and its exit status in *status.
inline std::string sh(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

class EngineSystem : public xdomtest::StartedSystem {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/winseal_test_XXXXXX";
        if (!mkdtemp(tmpl)) std::exit(1);
        Places &p = places();
        p.root = tmpl;
        p.work = p.root + "/work";
        p.appdata = p.root + "/appdata";
        p.windows = p.root + "/windows";
        ::mkdir(p.windows.c_str(), 0700);
        int st = 0;
        sh("python3 " + shell_quoted(std::string(TB_SOURCE_DIR) + "/signing/x509seal/tests/make_test_pki.py") + " " +
               shell_quoted(p.work) + " " + shell_quoted(p.appdata),
           &st);
        if (st != 0) {
            std::fprintf(stderr, "make_test_pki.py failed\n");
            std::exit(1);
        }
        setenv("TAMBERLY_APPDATA_DIR", p.appdata.c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", p.windows.c_str(), 1);
        StartedSystem::SetUp();
    }
    void TearDown() override {
        StartedSystem::TearDown();
        sh("rm -rf " + shell_quoted(places().root));
    }
};

// A counted reference released at the end of the holder.
struct Ref {
    VQSObject o = nullptr;
    Ref() = default;
    explicit Ref(VQSObject x) : o(x) {}
    ~Ref() {
        if (o) VQSObject_ReleaseRef(o);
    }
    Ref(Ref &&other) noexcept : o(other.o) { other.o = nullptr; }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    VQSObject *out() { return &o; }
};

inline std::u16string take(TBWChar *p) {
    std::u16string s = p ? std::u16string(p) : std::u16string();
    cp_freeW(p);
    return s;
}
inline std::string utf8(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}
inline std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// An engine of the "CryptoAPI" factory with the given initialisation data.
inline Ref engine(const std::vector<std::pair<std::u16string, std::u16string>> &data = {}) {
    Ref manager, dm, dict, e;
    EXPECT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
    EXPECT_EQ(DictionaryManager_GetSingleton(dm.out()), 0);
    EXPECT_EQ(DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", dict.out()), 0);
    for (auto &[k, v] : data) EXPECT_EQ(StringDictionary_SetStringItemW(dict.o, k.c_str(), v.c_str()), 0);
    EXPECT_EQ(SecurityManager_GetSecurityEngineW(manager.o, u"CryptoAPI", dict.o, e.out()), 0);
    EXPECT_NE(e.o, nullptr);
    return e;
}

inline std::u16string common_name(VQSObject cert) {
    Ref dn;
    uint32_t code = 0;
    if (Certificate_GetDistinguishedName(cert, 0, &code, dn.out()) != 0 || !dn.o) return {};
    TBWChar *t = nullptr;
    DistinguishedName_GetW(dn.o, 2, 0, &t);
    return take(t);
}

// The certificates of a store object's kind, by common name.
inline std::vector<std::u16string> listed_in(VQSObject store, uint32_t kind) {
    VQSObject *list = nullptr;
    int32_t n = 0;
    uint32_t aborted = 7;
    EXPECT_EQ(Store_GetCertificatesEx(store, kind, &aborted, &list, &n), 0);
    EXPECT_EQ(aborted, 0u);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < n; ++i) names.push_back(common_name(list[i]));
    if (list) VQSObject_ReleaseRefList(list, n);
    return names;
}

// The certificates of a store kind of a store fetched afresh, by common name.
inline std::vector<std::u16string> listed(VQSObject e, uint32_t kind) {
    Ref store;
    EXPECT_EQ(SecurityEngine_GetStoreW(e, nullptr, store.out()), 0);
    return listed_in(store.o, kind);
}

// The certificate of a store kind with the common name (null when absent).
inline Ref certificate(VQSObject e, uint32_t kind, const std::u16string &cn) {
    Ref store;
    EXPECT_EQ(SecurityEngine_GetStoreW(e, nullptr, store.out()), 0);
    VQSObject *list = nullptr;
    int32_t n = 0;
    uint32_t aborted = 0;
    EXPECT_EQ(Store_GetCertificatesEx(store.o, kind, &aborted, &list, &n), 0);
    Ref found;
    for (int32_t i = 0; i < n; ++i)
        if (!found.o && common_name(list[i]) == cn) {
            VQSObject_AddRef(list[i]);
            found.o = list[i];
        }
    if (list) VQSObject_ReleaseRefList(list, n);
    return found;
}

inline std::string sign(VQSObject cert, const std::string &data) {
    uint8_t *blob = nullptr;
    int32_t n = 0;
    uint32_t code = 0;
    EXPECT_EQ(Certificate_SignMessage(cert, reinterpret_cast<const uint8_t *>(data.data()),
                                      static_cast<int32_t>(data.size()), nullptr, &code, &blob, &n),
              0);
    EXPECT_EQ(code, 0u);
    std::string out(reinterpret_cast<char *>(blob), static_cast<size_t>(n));
    zt_free(blob);
    return out;
}

inline Ref signature(VQSObject e, const std::string &blob) {
    Ref sig;
    EXPECT_EQ(SecurityEngine_GetSignatureFromBlob(e, reinterpret_cast<const uint8_t *>(blob.data()),
                                                  static_cast<int32_t>(blob.size()), sig.out()),
              0);
    return sig;
}

// The status word of verifying the blob over the data (0xFFFFFFFF when it failed).
inline uint32_t verify(VQSObject e, const std::string &blob, const std::string &data) {
    Ref sig = signature(e, blob);
    if (!sig.o) return 0xFFFFFFFFu;
    uint32_t code = 0, status = 0xFFFFFFFFu;
    EXPECT_EQ(Signature_Verify(sig.o, reinterpret_cast<const uint8_t *>(data.data()),
                               static_cast<int32_t>(data.size()), &code, &status),
              0);
    return status;
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}
inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace wstest

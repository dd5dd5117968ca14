// The notaries of the notarization tests: real certificates of the "CryptoAPI" engine,
// reached through the "Generic RSA" engine that checks notarizations. The system starts
// with the user's stores in a temporary application data folder, filled by the engine
// tests' make_test_pki.py (root, intermediate and their signers) and make_notaries.py
// (notaries issued by the trusted intermediate, and notaries of a root no store holds).
// That folder is the notarizing server's. A second folder, the later verifier's, holds
// the same stores without the notaries: a certificate whose key is in the user's own
// store counts as trusted there, so a notary of an untrusted root only reads untrusted
// on another machine.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "signing/clickwrap/tests/engine_fixture.h"

namespace notary {

// Notaries in the user's MY store by common name.
constexpr const char16_t *kTrusted = u"Notary One";
constexpr const char16_t *kTrustedTwo = u"Notary Two";
constexpr const char16_t *kUntrusted = u"Stray Notary";
constexpr const char16_t *kUntrustedTwo = u"Lost Notary";

inline std::string shell_word(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool run(const std::string &command) {
    int st = std::system(command.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

inline std::string &server_dir() {
    static std::string dir;
    return dir;
}
inline std::string &verifier_dir() {
    static std::string dir;
    return dir;
}

// A started system whose user's stores hold the test PKI and the notaries.
class PkiSystem : public xdomtest::StartedSystem {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/notary_test_XXXXXX";
        if (!mkdtemp(tmpl)) std::exit(1);
        root_ = tmpl;
        const std::string work = root_ + "/work", appdata = root_ + "/appdata", windows = root_ + "/windows";
        ::mkdir(windows.c_str(), 0700);
        const std::string tests = std::string(TB_SOURCE_DIR) + "/signing";
        verifier_dir() = root_ + "/verifier";
        server_dir() = appdata;
        if (!run("python3 " + shell_word(tests + "/x509seal/tests/make_test_pki.py") + " " + shell_word(work) + " " +
                 shell_word(appdata)) ||
            !run("cp -a " + shell_word(appdata) + " " + shell_word(verifier_dir())) ||
            !run("python3 " + shell_word(tests + "/hmacseal/tests/make_notaries.py") + " " + shell_word(work) + " " +
                 shell_word(appdata))) {
            std::fprintf(stderr, "the test PKI could not be made\n");
            run("rm -rf " + shell_word(root_));
            std::exit(1);
        }
        setenv("TAMBERLY_APPDATA_DIR", appdata.c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", windows.c_str(), 1);
        StartedSystem::SetUp();
    }
    void TearDown() override {
        StartedSystem::TearDown();
        run("rm -rf " + shell_word(root_));
    }

  private:
    std::string root_;
};

// While it lives, the user's stores are the later verifier's (without the notaries).
class VerifierStores {
  public:
    VerifierStores() { setenv("TAMBERLY_APPDATA_DIR", verifier_dir().c_str(), 1); }
    ~VerifierStores() { setenv("TAMBERLY_APPDATA_DIR", server_dir().c_str(), 1); }
    VerifierStores(const VerifierStores &) = delete;
    VerifierStores &operator=(const VerifierStores &) = delete;
};

inline std::u16string common_name(VQSObject cert) {
    cwtest::Obj dn;
    uint32_t code = 0;
    if (Certificate_GetDistinguishedName(cert, 0, &code, dn.out()) != 0 || !dn.o) return {};
    TBWChar *text = nullptr;
    DistinguishedName_GetW(dn.o, 2, 0, &text);
    std::u16string name = text ? std::u16string(text) : std::u16string();
    cp_freeW(text);
    return name;
}

// The notary's certificate with the common name, from the user's MY store as the
// "Generic RSA" engine reaches it (null when absent).
inline VQSObject certificate(const std::u16string &name) {
    cwtest::Obj engine(cwtest::engine("Generic RSA", {})), store;
    EXPECT_NE(engine.o, nullptr);
    if (!engine.o) return nullptr;
    EXPECT_EQ(SecurityEngine_GetStoreW(engine.o, u"CryptoAPI:DefaultStore", store.out()), 0);
    if (!store.o) return nullptr;
    VQSObject *list = nullptr;
    int32_t count = 0;
    uint32_t aborted = 0;
    EXPECT_EQ(Store_GetCertificatesEx(store.o, 0, &aborted, &list, &count), 0);
    VQSObject found = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (!found && common_name(list[i]) == name) {
            found = list[i];
            VQSObject_AddRef(found);
        }
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    EXPECT_NE(found, nullptr) << "no notary certificate of that name";
    return found;
}

} // namespace notary

// The "CryptoAPI" engine's signatures against the user's stores as they change: a
// signature verified again sees a certificate taken from or put back into the stores
// since its last verification, also while verifications run on several threads.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "winseal_fixture.h"

namespace {

using namespace wstest;

std::string store_file(const std::string &store, const std::string &name) {
    return places().appdata + "/tamberly/certificates/" + store + "/" + name;
}

// The files that make the leaf "Test Signer" trusted: the root in "ROOT", and the leaf
// with its key in "MY" (a certificate of the user's own counts as trusted). Moved out of
// the stores' folders (a store takes every file in its folder by content, whatever its
// name) and back; back at the end of the holder in any case.
class TrustFiles {
  public:
    TrustFiles()
        : files_{{store_file("ROOT", "root.crt"), places().work + "/away-root.crt"},
                 {store_file("MY", "leaf.p12"), places().work + "/away-leaf.p12"}} {}
    ~TrustFiles() { put_back(); }
    TrustFiles(const TrustFiles &) = delete;
    TrustFiles &operator=(const TrustFiles &) = delete;
    void take_out() {
        for (const auto &[in, away] : files_) EXPECT_EQ(std::rename(in.c_str(), away.c_str()), 0) << in;
        out_ = true;
    }
    void put_back() {
        if (!out_) return;
        for (const auto &[in, away] : files_) EXPECT_EQ(std::rename(away.c_str(), in.c_str()), 0) << in;
        out_ = false;
    }

  private:
    std::vector<std::pair<std::string, std::string>> files_;
    bool out_ = false;
};

// The status word of a verification of the signature object over the data.
uint32_t verify_again(VQSObject sig, const std::string &data) {
    uint32_t code = 0, status = 0xFFFFFFFFu;
    EXPECT_EQ(Signature_Verify(sig, reinterpret_cast<const uint8_t *>(data.data()), static_cast<int32_t>(data.size()),
                               &code, &status),
              0);
    return status;
}

// What the named certificate of "MY" signs over the data, as the engine makes it, and a
// signature object read from it; the parts that could not be made are left empty, a
// failure recorded.
struct Signed {
    std::string blob;
    Ref sig;
};
Signed signed_by(VQSObject engine, const char16_t *name, const std::string &data) {
    Ref cert = certificate(engine, 0, name);
    if (!cert.o) {
        ADD_FAILURE() << "no certificate of that name";
        return {};
    }
    std::string blob = sign(cert.o, data);
    if (blob.empty()) {
        ADD_FAILURE() << "the certificate signed nothing";
        return {};
    }
    Ref sig = signature(engine, blob);
    if (!sig.o) ADD_FAILURE() << "the signature could not be read";
    return Signed{std::move(blob), std::move(sig)};
}

// What a leaf whose root is gone may read: issuer not found or not trusted.
constexpr uint32_t kUntrusted = 0x8u | 0x80u;

TEST(CryptoAPIStores, ASignatureVerifiedAgainSeesTheStoresAsTheyAreNow) {
    Ref e = engine();
    const std::string data = "<form>signed while the stores change</form>\n";
    auto [blob, sig] = signed_by(e.o, u"Test Signer", data);
    ASSERT_NE(sig.o, nullptr);
    EXPECT_EQ(verify_again(sig.o, data), 0u);
    TrustFiles files;
    files.take_out();
    const uint32_t without = verify_again(sig.o, data);
    EXPECT_NE(without & kUntrusted, 0u) << std::hex << without;
    EXPECT_EQ(without & ~kUntrusted, 0u) << std::hex << without;
    // A signature object made now reads the same.
    EXPECT_EQ(verify(e.o, blob, data), without);
    files.put_back();
    EXPECT_EQ(verify_again(sig.o, data), 0u);
    // A changed byte is still caught with the stores read again.
    EXPECT_EQ(verify_again(sig.o, data + "!") & 0x1u, 0x1u);
}

// A signer's path validation is not repeated while nothing it reads changes, but time is
// among what it reads: a signature verified valid moments before its certificate ends
// reads expired once it has ended, the stores untouched in between.
TEST(CryptoAPIStores, ACertificateThatEndsReadsExpiredAtTheNextVerification) {
    // A leaf of the test CA that ends six seconds from now, with its key in "MY".
    const std::string work = places().work;
    const std::string target = places().appdata + "/tamberly/certificates/MY/brief.p12";
    const time_t ends = std::time(nullptr) + 6;
    struct tm at {};
    gmtime_r(&ends, &at);
    char end[32];
    std::strftime(end, sizeof end, "%Y%m%d%H%M%SZ", &at);
    int st = -1;
    sh("cd " + shell_quoted(work) +
           " && openssl req -new -newkey rsa:2048 -nodes -keyout brief.key -out brief.csr -subj '/CN=Test Brief/OU=Test Unit' "
           "2>/dev/null && openssl ca -config ca.cnf -batch -notext -in brief.csr -keyfile inter.key -cert inter.pem "
           "-enddate " + std::string(end) + " -extfile ext.cnf -extensions leaf -out brief.pem 2>/dev/null && "
           "openssl pkcs12 -export -in brief.pem -inkey brief.key -passout pass: -name 'Test Brief' -out " +
           shell_quoted(target) + " && chmod 600 " + shell_quoted(target),
       &st);
    ASSERT_EQ(st, 0) << "the short-lived leaf could not be made";
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{target};
    Ref e = engine();
    const std::string data = "<form>signed by a certificate about to end</form>\n";
    auto [blob, sig] = signed_by(e.o, u"Test Brief", data);
    ASSERT_NE(sig.o, nullptr);
    ASSERT_LT(std::time(nullptr), ends) << "the leaf ended before its first verification";
    EXPECT_EQ(verify_again(sig.o, data), 0u);
    EXPECT_EQ(verify(e.o, blob, data), 0u); // a second signature object over the same stores
    while (std::time(nullptr) <= ends + 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t after = verify_again(sig.o, data);
    EXPECT_EQ(after & 0x40u, 0x40u) << std::hex << after;
    EXPECT_EQ(verify(e.o, blob, data) & 0x40u, 0x40u);
}

TEST(CryptoAPIStoresThreads, VerificationsOnSeveralThreadsWhileTheStoresChange) {
    Ref e = engine();
    const std::string data = "<form>verified on several threads</form>\n";
    // Each thread verifies a signature object of its own and one that all of them share.
    Signed made = signed_by(e.o, u"Test Signer", data);
    const std::string &blob = made.blob;
    Ref &shared = made.sig;
    ASSERT_NE(shared.o, nullptr);
    constexpr int kThreads = 4, kRounds = 12;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<Ref> own;
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(signature(e.o, blob));
        ASSERT_NE(own.back().o, nullptr);
    }
    TrustFiles files;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    seen[t].push_back(verify_again(own[t].o, data));
                    seen[t].push_back(verify_again(shared.o, data));
                }
            });
        for (int i = 0; i < kRounds; ++i) {
            files.take_out();
            std::this_thread::yield();
            files.put_back();
        }
        for (std::thread &t : threads) t.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(2 * kRounds));
        for (uint32_t status : seen[t]) EXPECT_EQ(status & ~kUntrusted, 0u) << std::hex << status;
        // The stores are whole again: every signature reads valid.
        EXPECT_EQ(verify_again(own[t].o, data), 0u);
    }
    EXPECT_EQ(verify_again(shared.o, data), 0u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new wstest::EngineSystem);
    return RUN_ALL_TESTS();
}

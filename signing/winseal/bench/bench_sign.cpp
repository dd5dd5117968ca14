// Signing and verifying a form of about 1 MB with the "CryptoAPI" engine (RSA-2048,
// SHA-256, a detached PKCS #7 blob, the bytes streamed in 64 KiB pieces) against the
// openssl command line on the same bytes: `xmllint --c14n` piped to `openssl dgst -sha256
// -sign` and `-verify`. The engine's side starts from the canonical bytes that xmllint
// wrote once (the canonical writer itself is measured by xdom_bench_c14n), the command
// line's side runs xmllint every time, as a signing program would. Prints the ratios
// after the runs; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "form_generator.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

// Times two ways of signing and verifying the same form and keeps the seconds per iteration in
// globals, which main turns into ratios. The benchmarks share one Setup, built by the first call
// of setup(): a temporary directory with keys, the form and its canonical bytes, plus an engine
// and a certificate. The order of registration matters: the engine's signature goes into
// Setup::blob for the engine's verification, and the command line's signing leaves cli.sig for the
// command line's verification. main ends by releasing the objects, shutting the library down and
// deleting the directory.
constexpr int kItems = 4800; // about 1 MB
// Upper bound of one streamed piece; the last piece carries the remainder. 1,000,000 bytes go out
// as 15 pieces of 65,536 and one of 16,960.
constexpr size_t kPiece = 64 * 1024;

// State shared by the benchmarks and by the cleanup in main. engine and cert hold references that
// main releases, and root names the directory it deletes. ok turns true only when every step of
// the setup worked and the certificate was found; the other members may be filled although ok is
// false.
struct Setup {
    std::string root, work, form, canonical, bytes;
    VQSObject engine = nullptr, cert = nullptr;
    std::string blob;
    bool ok = false;
};

// Goes through the shell, so pipes and redirections work in the commands; 0 means success. Callers
// put paths in single quotes to keep each one a single argument.
int run(const std::string &command) { return std::system(command.c_str()); }

// Binary mode keeps the bytes exactly as written, which matters because they are what gets signed.
// A file that can't be opened gives an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Gives an empty string when the name can't be read, so such a certificate simply fails the
// comparison in setup().
std::u16string common_name(VQSObject cert) {
    VQSObject dn = nullptr;
    uint32_t code = 0;
    std::u16string out;
    if (Certificate_GetDistinguishedName(cert, 0, &code, &dn) == 0 && dn) {
        TBWChar *t = nullptr;
        DistinguishedName_GetW(dn, 2, 0, &t);
        // The text is copied before cp_freeW gives the buffer back; the null test is needed
        // because a u16string can't be built from a null pointer.
        if (t) out = t;
        cp_freeW(t);
        VQSObject_ReleaseRef(dn);
    }
    return out;
}

// The static is initialised by a lambda, so the work runs once, on the first call, and later calls
// return the same object. A failing step returns early with ok still false, and what was made so
// far stays in the result for main to clean up.
Setup &setup() {
    static Setup s = [] {
        Setup r;
        char tmpl[] = "/tmp/winseal_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return r;
        // Stored as soon as the directory exists, so that main can delete it even when a later
        // step fails.
        r.root = tmpl;
        r.work = r.root + "/work";
        std::string appdata = r.root + "/appdata", windows = r.root + "/windows";
        ::mkdir(windows.c_str(), 0700);
        // Creates the test keys and certificates; the files leaf.key and, further down, leaf.pub
        // in the work directory serve the command line's side.
        if (run("python3 '" TB_SOURCE_DIR "/signing/winseal/tests/make_test_pki.py' '" + r.work + "' '" + appdata +
                "'") != 0)
            return r;
        r.form = r.work + "/form.xfdl";
        r.canonical = r.work + "/form.c14n";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before xmllint reads it.
        std::ofstream(r.form, std::ios::binary) << xdomtest::generate_form(kItems);
        if (run("xmllint --c14n '" + r.form + "' > '" + r.canonical + "'") != 0) return r;
        // openssl dgst -verify takes a public key, so it is extracted from the private one here,
        // outside the timed loops.
        if (run("openssl pkey -in '" + r.work + "/leaf.key' -pubout -out '" + r.work + "/leaf.pub'") != 0) return r;
        r.bytes = read_file(r.canonical);
        // The environment is set before VQSInitialize, so the start-up already runs with the
        // temporary directories and the test settings.
        setenv("TAMBERLY_APPDATA_DIR", appdata.c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", windows.c_str(), 1);
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("winseal_bench", "6.5.0", "6.5") != 0) return r;
        VQSObject manager = nullptr, store = nullptr;
        SecurityManager_GetSingleton(&manager);
        if (!manager || SecurityManager_GetSecurityEngineW(manager, u"CryptoAPI", nullptr, &r.engine) != 0) return r;
        VQSObject_ReleaseRef(manager);
        if (SecurityEngine_GetStoreW(r.engine, nullptr, &store) != 0) return r;
        VQSObject *list = nullptr;
        int32_t n = 0;
        uint32_t aborted = 0;
        Store_GetCertificatesEx(store, 0, &aborted, &list, &n);
        for (int32_t i = 0; i < n; ++i)
            if (!r.cert && common_name(list[i]) == u"Test Signer") {
                // The chosen certificate gets a reference of its own, because the list is released
                // right after the loop while r.cert is used until main ends. The test of r.cert
                // keeps the first match and prevents a second reference.
                VQSObject_AddRef(list[i]);
                r.cert = list[i];
            }
        if (list) VQSObject_ReleaseRefList(list, n);
        VQSObject_ReleaseRef(store);
        r.ok = r.cert != nullptr;
        return r;
    }();
    return s;
}

// Signs all bytes in one start, next, end sequence. The blob is written only after the end call
// succeeded, so a failed run leaves the earlier signature in place.
bool engine_sign(Setup &s, std::string *blob) {
    VQSObject state = nullptr;
    uint32_t aborted = 0;
    if (Certificate_SignMessageStart(s.cert, nullptr, &aborted, &state) != 0 || !state) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < s.bytes.size(); at += kPiece) {
        // The last piece is cut to what is left, so the read never passes the end of the bytes.
        size_t n = std::min(kPiece, s.bytes.size() - at);
        ok = Certificate_SignMessageNext(s.cert, state, reinterpret_cast<const uint8_t *>(s.bytes.data() + at),
                                         static_cast<int32_t>(n)) == 0;
    }
    uint8_t *out = nullptr;
    int32_t length = 0;
    // The && chain skips the end call once a piece has failed; the releases below run in both
    // cases.
    ok = ok && Certificate_SignMessageEnd(s.cert, state, &aborted, &out, &length) == 0 && out;
    if (ok) blob->assign(reinterpret_cast<char *>(out), static_cast<size_t>(length));
    zt_free(out);
    VQSObject_ReleaseRef(state);
    return ok;
}

// Checks s.blob against the same canonical bytes, so a signature must have been made before.
bool engine_verify(Setup &s) {
    VQSObject sig = nullptr, state = nullptr;
    if (SecurityEngine_GetSignatureFromBlob(s.engine, reinterpret_cast<const uint8_t *>(s.blob.data()),
                                            static_cast<int32_t>(s.blob.size()), &sig) != 0)
        return false;
    // status starts as a failure value, so an end call that leaves it untouched doesn't count as
    // verified.
    uint32_t code = 0, status = 1;
    bool ok = Signature_VerifyStart(sig, &code, &state) == 0 && state;
    for (size_t at = 0; ok && at < s.bytes.size(); at += kPiece) {
        size_t n = std::min(kPiece, s.bytes.size() - at);
        ok = Signature_VerifyNext(sig, state, reinterpret_cast<const uint8_t *>(s.bytes.data() + at),
                                  static_cast<int32_t>(n)) == 0;
    }
    // Two answers are needed: the call itself must succeed and the status it reports must be 0.
    ok = ok && Signature_VerifyEnd(sig, state, &code, &status) == 0 && status == 0;
    if (state) VQSObject_ReleaseRef(state);
    VQSObject_ReleaseRef(sig);
    return ok;
}

// Seconds per iteration of each benchmark; 0 means that it didn't complete. A benchmark function
// may be called several times with growing iteration counts, and each completed call overwrites
// the value, so the last one stays.
double g_engineSign = 0, g_engineVerify = 0, g_cliSign = 0, g_cliVerify = 0;

// Without iterations the result is 0, which avoids a division by zero.
double per_iteration(const benchmark::State &state, double seconds) {
    return state.iterations() ? seconds / static_cast<double>(state.iterations()) : 0;
}

void BM_EngineSign(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no engine or certificate");
        return;
    }
    // Wall-clock time is taken because the command line's work happens in child processes, whose
    // CPU time isn't counted as this process's own. The clock starts after setup(), which keeps
    // the preparation out of the figure.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!engine_sign(s, &s.blob)) {
            state.SkipWithError("signing failed");
            return;
        }
    g_engineSign = per_iteration(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_EngineSign)->Unit(benchmark::kMillisecond);

void BM_EngineVerify(benchmark::State &state) {
    Setup &s = setup();
    // If the signing benchmark was filtered out, a signature is made here, before the clock
    // starts, so it isn't part of the verification time.
    if (!s.ok || (s.blob.empty() && !engine_sign(s, &s.blob))) {
        state.SkipWithError("no signature");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!engine_verify(s)) {
            state.SkipWithError("verification failed");
            return;
        }
    g_engineVerify =
        per_iteration(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_EngineVerify)->Unit(benchmark::kMillisecond);

void BM_XmllintOpensslSign(benchmark::State &state) {
    Setup &s = setup();
    // The command is built once, outside the loop. The shell reports the status of the last
    // program in the pipe, so the loop's test sees openssl's result.
    std::string command = "xmllint --c14n '" + s.form + "' | openssl dgst -sha256 -sign '" + s.work +
                          "/leaf.key' -out '" + s.work + "/cli.sig'";
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (run(command) != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
    g_cliSign = per_iteration(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
BENCHMARK(BM_XmllintOpensslSign)->Unit(benchmark::kMillisecond);

void BM_XmllintOpensslVerify(benchmark::State &state) {
    Setup &s = setup();
    // Reads the cli.sig that BM_XmllintOpensslSign wrote; without that file openssl fails and the
    // benchmark is skipped with an error.
    std::string command = "xmllint --c14n '" + s.form + "' | openssl dgst -sha256 -verify '" + s.work +
                          "/leaf.pub' -signature '" + s.work + "/cli.sig' > /dev/null";
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (run(command) != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
    g_cliVerify = per_iteration(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
BENCHMARK(BM_XmllintOpensslVerify)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both command line times are divisors, so the line is printed only when both were measured.
    // An engine time of 30 ms against 20 ms prints 1.50.
    if (g_cliSign > 0 && g_cliVerify > 0)
        std::printf("engine / command line: signing %.2f, verifying %.2f (goal: at most 2)\n", g_engineSign / g_cliSign,
                    g_engineVerify / g_cliVerify);
    // Returns the Setup the benchmarks used; if none of them ran, this call does the preparation
    // itself.
    Setup &s = setup();
    if (s.cert) VQSObject_ReleaseRef(s.cert);
    if (s.engine) VQSObject_ReleaseRef(s.engine);
    // Comes after the object references are released, as they belong to the library being shut
    // down; the directory its settings point into is deleted last.
    if (s.ok || s.engine) ShutdownVQS();
    if (!s.root.empty()) run("rm -rf '" + s.root + "'");
    return 0;
}

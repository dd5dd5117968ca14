// Signing and verifying a form of about 1 MB with the "CryptoAPI" engine (RSA-2048,
// SHA-256, a detached PKCS #7 blob, the bytes streamed in 64 KiB pieces) against the
// openssl command line on the same form: `xmllint --c14n` piped to `openssl dgst -sha256
// -sign` and `-verify`. Both sides canonicalize the form every time: the engine's side
// writes the canonical bytes (W3C Canonical XML with comments, as xmllint --c14n) of the
// form the system read once before the runs, then signs or verifies them; the command
// line's side runs xmllint on the form's file, which parses it as well. The times
// compared are CPU times: the process's own for the engine's side, the children's (the
// shell, xmllint and openssl) for the command line's side, each per iteration. Prints the
// ratios after the runs; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Canonicalizer.h"
#include "Certificate.h"
#include "Node.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "bench_support.h"
#include "form_generator.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/vqs_startup.h"

namespace {

constexpr int kItems = 4800; // about 1 MB
constexpr size_t kPiece = 64 * 1024;

struct Setup {
    std::string root, work, form, canonical, bytes;
    VQSObject engine = nullptr, cert = nullptr, document = nullptr, canonicalizer = nullptr;
    std::string blob;
    bool ok = false;
};

int run(const std::string &command) { return std::system(command.c_str()); }

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::u16string common_name(VQSObject cert) {
    VQSObject dn = nullptr;
    uint32_t code = 0;
    std::u16string out;
    if (Certificate_GetDistinguishedName(cert, 0, &code, &dn) == 0 && dn) {
        TBWChar *t = nullptr;
        DistinguishedName_GetW(dn, 2, 0, &t);
        if (t) out = t;
        cp_freeW(t);
        VQSObject_ReleaseRef(dn);
    }
    return out;
}

Setup &setup() {
    static Setup s = [] {
        Setup r;
        char tmpl[] = "/tmp/winseal_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return r;
        r.root = tmpl;
        r.work = r.root + "/work";
        std::string appdata = r.root + "/appdata", windows = r.root + "/windows";
        ::mkdir(windows.c_str(), 0700);
        if (run("python3 '" TB_SOURCE_DIR "/signing/x509seal/tests/make_test_pki.py' '" + r.work + "' '" + appdata +
                "'") != 0)
            return r;
        r.form = r.work + "/form.xfdl";
        r.canonical = r.work + "/form.c14n";
        std::ofstream(r.form, std::ios::binary) << benchsupport::readable_form(xdomtest::generate_form(kItems));
        if (run("xmllint --c14n '" + r.form + "' > '" + r.canonical + "'") != 0) return r;
        if (run("openssl pkey -in '" + r.work + "/leaf.key' -pubout -out '" + r.work + "/leaf.pub'") != 0) return r;
        r.bytes = read_file(r.canonical);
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
                VQSObject_AddRef(list[i]);
                r.cert = list[i];
            }
        if (list) VQSObject_ReleaseRefList(list, n);
        VQSObject_ReleaseRef(store);
        // The form as the system reads it, and the canonicalizer of its signatures.
        VQSObject om = nullptr;
        if (ObjectModelManager_GetSingleton(&om) == 0 && om) {
            VQSObject pool = benchsupport::form_pool(read_file(r.form));
            VQSObject root = pool ? benchsupport::read_root(om, pool, 0) : nullptr;
            if (root) {
                Node_GetOwnerDocument(root, &r.document);
                VQSObject_ReleaseRef(root);
            }
            if (pool) DPClose(&pool);
            VQSObject_ReleaseRef(om);
        }
        r.canonicalizer = VQSObject_AllocateObjectW(u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer", 0x01000300u, -1, 0);
        r.ok = r.cert && r.document && r.canonicalizer;
        return r;
    }();
    return s;
}

// The W3C canonical bytes (with comments) of the read form into s.bytes.
bool canonicalize(Setup &s) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    bool ok = pool && Canonicalizer_WriteDOMW(s.canonicalizer, s.document, pool,
                                              u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
                                              nullptr, 0, nullptr) == 0;
    const int32_t length = ok ? DPTell(pool) : 0;
    if (pool) DPClose(&pool);
    ok = ok && length > 0;
    if (ok) s.bytes.assign(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    return ok;
}

bool engine_sign(Setup &s, std::string *blob) {
    if (!canonicalize(s)) return false;
    VQSObject state = nullptr;
    uint32_t aborted = 0;
    if (Certificate_SignMessageStart(s.cert, nullptr, &aborted, &state) != 0 || !state) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < s.bytes.size(); at += kPiece) {
        size_t n = std::min(kPiece, s.bytes.size() - at);
        ok = Certificate_SignMessageNext(s.cert, state, reinterpret_cast<const uint8_t *>(s.bytes.data() + at),
                                         static_cast<int32_t>(n)) == 0;
    }
    uint8_t *out = nullptr;
    int32_t length = 0;
    ok = ok && Certificate_SignMessageEnd(s.cert, state, &aborted, &out, &length) == 0 && out;
    if (ok) blob->assign(reinterpret_cast<char *>(out), static_cast<size_t>(length));
    zt_free(out);
    VQSObject_ReleaseRef(state);
    return ok;
}

bool engine_verify(Setup &s) {
    if (!canonicalize(s)) return false;
    VQSObject sig = nullptr, state = nullptr;
    if (SecurityEngine_GetSignatureFromBlob(s.engine, reinterpret_cast<const uint8_t *>(s.blob.data()),
                                            static_cast<int32_t>(s.blob.size()), &sig) != 0)
        return false;
    uint32_t code = 0, status = 1;
    bool ok = Signature_VerifyStart(sig, &code, &state) == 0 && state;
    for (size_t at = 0; ok && at < s.bytes.size(); at += kPiece) {
        size_t n = std::min(kPiece, s.bytes.size() - at);
        ok = Signature_VerifyNext(sig, state, reinterpret_cast<const uint8_t *>(s.bytes.data() + at),
                                  static_cast<int32_t>(n)) == 0;
    }
    ok = ok && Signature_VerifyEnd(sig, state, &code, &status) == 0 && status == 0;
    if (state) VQSObject_ReleaseRef(state);
    VQSObject_ReleaseRef(sig);
    return ok;
}

double g_engineSign = 0, g_engineVerify = 0, g_cliSign = 0, g_cliVerify = 0;

// CPU seconds of this process (all its threads).
double own_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of the children this process waited for.
double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval &v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Runs `once` per iteration with the iteration's CPU time (own, or own and children's)
// as the benchmark's time; the CPU time per iteration goes to *perIteration.
template <class Once>
void run_cpu_timed(benchmark::State &state, bool children, double *perIteration, Once once) {
    double total = 0;
    for (auto _ : state) {
        const double own0 = own_cpu(), child0 = children ? children_cpu() : 0;
        if (!once()) {
            state.SkipWithError("the step failed");
            return;
        }
        const double t = own_cpu() - own0 + (children ? children_cpu() - child0 : 0);
        state.SetIterationTime(t);
        total += t;
    }
    *perIteration = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
}

void BM_EngineSign(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no engine, certificate or read form");
        return;
    }
    run_cpu_timed(state, false, &g_engineSign, [&] { return engine_sign(s, &s.blob); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_EngineSign)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EngineVerify(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok || (s.blob.empty() && !engine_sign(s, &s.blob))) {
        state.SkipWithError("no signature");
        return;
    }
    run_cpu_timed(state, false, &g_engineVerify, [&] { return engine_verify(s); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_EngineVerify)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_XmllintOpensslSign(benchmark::State &state) {
    Setup &s = setup();
    std::string command = "xmllint --c14n '" + s.form + "' | openssl dgst -sha256 -sign '" + s.work +
                          "/leaf.key' -out '" + s.work + "/cli.sig'";
    run_cpu_timed(state, true, &g_cliSign, [&] { return run(command) == 0; });
}
BENCHMARK(BM_XmllintOpensslSign)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_XmllintOpensslVerify(benchmark::State &state) {
    Setup &s = setup();
    std::string command = "xmllint --c14n '" + s.form + "' | openssl dgst -sha256 -verify '" + s.work +
                          "/leaf.pub' -signature '" + s.work + "/cli.sig' > /dev/null";
    run_cpu_timed(state, true, &g_cliVerify, [&] { return run(command) == 0; });
}
BENCHMARK(BM_XmllintOpensslVerify)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_cliSign > 0 && g_cliVerify > 0)
        std::printf("engine / command line (CPU time): signing %.2f, verifying %.2f (goal: at most 2)\n", g_engineSign / g_cliSign,
                    g_engineVerify / g_cliVerify);
    Setup &s = setup();
    if (s.canonicalizer) VQSObject_ReleaseRef(s.canonicalizer);
    if (s.document) VQSObject_ReleaseRef(s.document);
    if (s.cert) VQSObject_ReleaseRef(s.cert);
    if (s.engine) VQSObject_ReleaseRef(s.engine);
    if (s.ok || s.engine) ShutdownVQS();
    if (!s.root.empty()) run("rm -rf '" + s.root + "'");
    return 0;
}

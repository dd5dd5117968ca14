// Verifying the signatures of a form against writing the bytes they sign: a form of one
// page with 400 fields and n signature buttons, every button signing the whole form but
// the signature items and the buttons' "signer" options (formnodes/tests/support/
// many_signatures.h), read once before the runs. Two engines sign it: the tests' signing
// engine, whose signature is the SHA-256 digest of the signed bytes (BM_Sig_*: the cost of
// the signature layer alone), and the "CryptoAPI" engine with a certificate of the user's
// store as a user signs (BM_Store_*: RSA-2048 and SHA-256, the store that
// examples/signing_store.py makes, the signer's key in a PKCS #12 file of "MY" and the root
// in "ROOT", in a temporary application-data folder):
//   - BM_Sig_VerifyAll/<n>, BM_Store_VerifyAll/<n>: a fresh verification of every signature
//     (ZFLVerifyAllSignatures with the report off after each entry's known state is
//     forgotten, outside the timed region), what a read of the form does and what a
//     program asks for after a change;
//   - BM_Sig_SignedWrites/<n>: the n writes of the signed bytes, one for each signature
//     item (ZFLWriteDocumentPoolW with the item and flag WRITE_FOR_SIGNATURE, into memory),
//     which every verification has to make: the floor of the verification;
//     BM_Store_SignedWritesDigest/<n> the same writes and the SHA-256 digest of the bytes
//     of each (OpenSSL's EVP_Digest): the floor of a verification with the real engine;
//   - BM_Sig_Read/<n>, BM_Store_Read/<n>: a read of the signed form, which verifies every
//     signature as the form is set up: what opening the form costs;
//     BM_Store_ReadTampered/<n> the read of a copy whose first field's value was changed
//     after the signing, so that every signature reads invalid;
//   - BM_Store_OpenSigned/<n> / BM_Store_OpenUnsigned/<n>: what verifying the signatures
//     costs a user who opens the form: ZFLReadForm of the signed form's file (read flags
//     0x8), which verifies every signature, against the same of the same form written
//     before any button was signed; one read a process (scripts/bench.sh runs each side in
//     processes of its own, in turn), the file written and the form ended outside the
//     timed read.
// 20 and 80 signatures always; with TB_BENCH_LARGE set also 400 (a form of 459 KB,
// whose signing before the runs takes a minute or more).
// Every iteration's work is one noinline function that counts its calls, for callgrind's
// per-call count. Run with --benchmark_enable_random_interleaving=true and repetitions,
// the two sides of a pair alternate in the process.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "form_file.h"
#include "real_form.h"
#include "formNodeP.h"
#include "signatures/signatures.h"
#include "support/many_signatures.h"
#include "support/test_engine.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

namespace {

using benchsupport::InstructionCount;
using benchsupport::RatioReporter;
using formsbench::FormFile;

constexpr int kFields = 400;
constexpr uint32_t kWriteForSignature = 0x20;

// The user's store that examples/signing_store.py makes, in a temporary folder removed at
// the program's end; the system reads it from there (set before the system starts).
struct UserStore {
    std::string root;
    bool ok = false;
    UserStore() {
        char tmpl[] = "/tmp/tb_bench_store_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        const std::string command = "python3 '" TB_SOURCE_DIR "/examples/signing_store.py' '" + root + "/s' > /dev/null";
        if (std::system(command.c_str()) != 0) return;
        setenv("TAMBERLY_APPDATA_DIR", (root + "/s/appdata").c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", (root + "/s/windows").c_str(), 1);
        ok = true;
    }
    ~UserStore() {
        if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
    }
};

bool engine_ready() {
    static UserStore store;
    static const bool ready = [] {
        if (!store.ok || !benchsupport::system_started("tb_bench_signatures")) return false;
        const sigtest::TestEngineConfig config;
        return sigtest::install(config) == 0;
    }();
    return ready;
}

enum class Engine { tests, store };

// The store's signing identity by its legacy name ("CryptoAPI: ..."), as a program finds
// it: the first "CryptoAPI" identity the button may sign with.
std::u16string store_identity() { return sigtest::first_identity("CryptoAPI"); }

const std::string &signed_bytes(int signatures, Engine engine = Engine::tests) {
    static std::map<std::pair<int, Engine>, std::string> made;
    std::string &f = made[{signatures, engine}];
    if (f.empty()) {
        if (engine == Engine::tests) {
            f = sigtest::signed_many_signatures_form(kFields, signatures);
        } else {
            const std::u16string signer = store_identity();
            if (!signer.empty()) f = sigtest::signed_many_signatures_form(kFields, signatures, -1, signer, "CryptoAPI");
        }
    }
    return f;
}

// The signed form with the first field's value changed: every signature covers it.
const std::string &tampered_bytes(int signatures) {
    static std::map<int, std::string> made;
    std::string &f = made[signatures];
    if (f.empty()) {
        f = signed_bytes(signatures, Engine::store);
        const size_t at = f.find("Value of field 0<");
        if (at == std::string::npos) f.clear();
        else f.replace(at, 16, "Value of field X");
    }
    return f;
}

// The form read with its signatures verified, and its signature items.
struct SignedForm {
    VQSObject form = nullptr;
    std::vector<VQSObject> items;
    explicit SignedForm(benchmark::State &state, Engine engine = Engine::tests) {
        if (!engine_ready()) {
            state.SkipWithError("the system or the signing engine did not start");
            return;
        }
        const int n = static_cast<int>(state.range(0));
        const std::string &bytes = signed_bytes(n, engine);
        form = bytes.empty() ? nullptr : sigtest::read_many_signatures_form(bytes);
        if (!form) {
            state.SkipWithError("the form could not be signed or read");
            return;
        }
        for (int i = 0; i < n; ++i) {
            const std::string ref = "PAGE1.S" + std::to_string(i);
            const std::u16string wide(ref.begin(), ref.end());
            if (VQSObject item = ZFLDereferenceW(form, wide.c_str(), 0, 0x20000)) items.push_back(item);
        }
        if (static_cast<int>(items.size()) != n) state.SkipWithError("a signature item is missing");
    }
    ~SignedForm() {
        if (form) ZFLDestroy(form);
    }
    SignedForm(const SignedForm &) = delete;
    SignedForm &operator=(const SignedForm &) = delete;
    // Every entry verifies afresh next time.
    void forget_states() const {
        TBFormGlobals *table = nullptr;
        if (tb::nodecompat::digisign::get_sig_info(form, nullptr, &table, nullptr) != 0 || !table) return;
        for (int32_t i = 0; i < table->signatureCount; ++i) table->signatures[i].flags &= ~SIG_STATE_KNOWN;
    }
};

__attribute__((noinline)) int16_t sig_verify_all_once(VQSObject form) {
    TB_BENCH_COUNT_CALL();
    int16_t summary = 7;
    const int16_t st = ZFLVerifyAllSignatures(form, -1, &summary);
    return st == 0 ? summary : -100;
}

__attribute__((noinline)) int16_t store_verify_all_once(VQSObject form) {
    TB_BENCH_COUNT_CALL();
    int16_t summary = 7;
    const int16_t st = ZFLVerifyAllSignatures(form, -1, &summary);
    return st == 0 ? summary : -100;
}

void verify_all(benchmark::State &state, Engine engine) {
    SignedForm f(state, engine);
    if (!f.form) return;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            count.pause();
            f.forget_states();
            count.resume();
            if ((engine == Engine::tests ? sig_verify_all_once(f.form) : store_verify_all_once(f.form)) != 0) {
                state.SkipWithError("a signature did not verify");
                break;
            }
        }
    }
}

void BM_Sig_VerifyAll(benchmark::State &state) { verify_all(state, Engine::tests); }
void BM_Store_VerifyAll(benchmark::State &state) { verify_all(state, Engine::store); }

// The n signed writes; with `digest`, each write's bytes digested with SHA-256 as well.
int64_t signed_writes(VQSObject form, const std::vector<VQSObject> &items, bool digest) {
    int64_t total = 0;
    for (VQSObject item : items) {
        void *buffer = nullptr;
        VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
        TBWChar *written = nullptr;
        int16_t st = out ? ZFLWriteDocumentPoolW(form, out, item, kWriteForSignature, nullptr, &written) : -1;
        if (written) cp_freeW(written);
        const int32_t length = out && st == 0 ? DPTell(out) : -1;
        total += length;
        if (out) DPClose(&out);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLength = 0;
        if (digest && length > 0 && EVP_Digest(buffer, static_cast<size_t>(length), md, &mdLength, EVP_sha256(), nullptr) != 1)
            st = -1;
        zt_free(buffer);
        if (st != 0) return -1;
    }
    return total;
}

__attribute__((noinline)) int64_t sig_signed_writes_once(VQSObject form, const std::vector<VQSObject> &items) {
    TB_BENCH_COUNT_CALL();
    return signed_writes(form, items, false);
}

__attribute__((noinline)) int64_t store_signed_writes_digest_once(VQSObject form, const std::vector<VQSObject> &items) {
    TB_BENCH_COUNT_CALL();
    return signed_writes(form, items, true);
}

void writes(benchmark::State &state, Engine engine) {
    SignedForm f(state, engine);
    if (!f.form) return;
    int64_t bytes = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            bytes = engine == Engine::tests ? sig_signed_writes_once(f.form, f.items)
                                            : store_signed_writes_digest_once(f.form, f.items);
            if (bytes < 0) {
                state.SkipWithError("a write failed");
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Sig_SignedWrites(benchmark::State &state) { writes(state, Engine::tests); }
void BM_Store_SignedWritesDigest(benchmark::State &state) { writes(state, Engine::store); }

__attribute__((noinline)) int64_t sig_read_once(const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    VQSObject form = sigtest::read_many_signatures_form(bytes);
    if (!form) return -1;
    ZFLDestroy(form);
    return static_cast<int64_t>(bytes.size());
}

__attribute__((noinline)) int64_t store_read_once(const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    return sig_read_once(bytes);
}

__attribute__((noinline)) int64_t store_read_tampered_once(const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    return sig_read_once(bytes);
}

enum class Reading { tests, store, tampered };

void read(benchmark::State &state, Reading what) {
    if (!engine_ready()) {
        state.SkipWithError("the system or the signing engine did not start");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const std::string &bytes = what == Reading::tests ? signed_bytes(n)
                               : what == Reading::store ? signed_bytes(n, Engine::store)
                                                        : tampered_bytes(n);
    if (bytes.empty()) {
        state.SkipWithError("the form could not be signed");
        return;
    }
    {
        InstructionCount count(state);
        for (auto _ : state) {
            const int64_t got = what == Reading::tests   ? sig_read_once(bytes)
                                : what == Reading::store ? store_read_once(bytes)
                                                         : store_read_tampered_once(bytes);
            if (got < 0) {
                state.SkipWithError("the form could not be read");
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The form with none of its buttons signed, written as the signed one is.
const std::string &unsigned_bytes(int signatures) {
    static std::map<int, std::string> made;
    std::string &f = made[signatures];
    if (f.empty()) {
        const std::u16string signer = store_identity();
        if (!signer.empty()) f = sigtest::signed_many_signatures_form(kFields, signatures, 0, signer, "CryptoAPI");
    }
    return f;
}

__attribute__((noinline)) VQSObject store_open_signed_once(const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLReadForm(path.c_str(), 0x8);
}
__attribute__((noinline)) VQSObject store_open_unsigned_once(const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLReadForm(path.c_str(), 0x8);
}

void open(benchmark::State &state, bool isSigned) {
    if (!engine_ready()) {
        state.SkipWithError("the system or the signing engine did not start");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const std::string &bytes = isSigned ? signed_bytes(n, Engine::store) : unsigned_bytes(n);
    FormFile file(bytes);
    if (bytes.empty() || !file.ok()) {
        state.SkipWithError("the form could not be signed or written");
        return;
    }
    {
        InstructionCount count(state);
        for (auto _ : state) {
            VQSObject form = isSigned ? store_open_signed_once(file.in()) : store_open_unsigned_once(file.in());
            count.pause();
            if (form) ZFLDestroy(form);
            count.resume();
            if (!form) {
                state.SkipWithError("the form could not be read");
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// A user's signing: ZFLCreateSignature of the buttons of a form of n fields and s buttons,
// each covering the whole form, with the "CryptoAPI" engine and the store's certificate
// (RSA-2048 with a key of the user's store in a file), the s buttons signed in turn. Each
// iteration reads the unsigned form afresh outside the time; every signing is one call.
__attribute__((noinline)) int32_t store_create_signature_once(VQSObject form, VQSObject button,
                                                              const std::u16string &signer) {
    TB_BENCH_COUNT_CALL();
    return ZFLCreateSignatureW(form, button, signer.c_str());
}

void BM_Store_CreateSignature(benchmark::State &state) {
    if (!engine_ready()) {
        state.SkipWithError("the system or the signing engine did not start");
        return;
    }
    const int fields = static_cast<int>(state.range(0));
    const int signatures = static_cast<int>(state.range(1));
    const std::u16string signer = store_identity();
    const std::string bytes = sigtest::many_signatures_form(fields, signatures, "CryptoAPI");
    for (auto _ : state) {
        state.PauseTiming();
        VQSObject form = signer.empty() ? nullptr : sigtest::read_many_signatures_form(bytes);
        std::vector<VQSObject> buttons;
        for (int i = 0; form && i < signatures; ++i) {
            const std::u16string ref = u"PAGE1.B" + [](int v) {
                const std::string t = std::to_string(v);
                return std::u16string(t.begin(), t.end());
            }(i);
            if (VQSObject b = ZFLDereferenceW(form, ref.c_str(), 0, 0x20000)) buttons.push_back(b);
        }
        state.ResumeTiming();
        bool ok = form && static_cast<int>(buttons.size()) == signatures;
        for (VQSObject b : buttons) ok = ok && store_create_signature_once(form, b, signer) == 0;
        state.PauseTiming();
        if (form) ZFLDestroy(form);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the form could not be read or a signing failed");
            break;
        }
    }
}

// The same signing of a form copied in memory: the unsigned form read, copied whole
// (ZFLDuplicate with PLACE_NONE) and the source ended outside the time, the copy's button
// signed (BM_Store_CreateSignatureOfCopy/fields:<n>); and of the read form after the value
// of every field was set to a new text outside the time, more changes than the record of
// changes since the read keeps (BM_Store_CreateSignatureAfterChanges/fields:<n>, from
// 100,000 fields). One button, one call a signing.
__attribute__((noinline)) int32_t store_sign_copy_once(VQSObject form, VQSObject button, const std::u16string &signer) {
    TB_BENCH_COUNT_CALL();
    return ZFLCreateSignatureW(form, button, signer.c_str());
}

__attribute__((noinline)) int32_t store_sign_changed_once(VQSObject form, VQSObject button,
                                                          const std::u16string &signer) {
    TB_BENCH_COUNT_CALL();
    return ZFLCreateSignatureW(form, button, signer.c_str());
}

std::u16string wide_text(const std::string &t) { return std::u16string(t.begin(), t.end()); }

// The form to sign: read and copied, or read and changed field by field.
VQSObject prepared_form(const std::string &bytes, bool copy, int fields) {
    VQSObject form = sigtest::read_many_signatures_form(bytes);
    if (!form) return nullptr;
    if (copy) {
        VQSObject made = ZFLDuplicateW(form, nullptr, PLACE_NONE, nullptr);
        ZFLDestroy(form);
        return made;
    }
    for (int i = 0; i < fields; ++i) {
        const std::u16string ref = u"PAGE1.F" + wide_text(std::to_string(i)) + u".value";
        VQSObject value = ZFLDereferenceW(form, ref.c_str(), 0, ZFL_REFERENCE_OPTION);
        const std::u16string text = u"Changed field " + wide_text(std::to_string(i));
        if (!value || ZFLSetLiteralW(value, text.c_str()) != 0) {
            ZFLDestroy(form);
            return nullptr;
        }
    }
    return form;
}

void sign_prepared(benchmark::State &state, bool copy) {
    if (!engine_ready()) {
        state.SkipWithError("the system or the signing engine did not start");
        return;
    }
    const int fields = static_cast<int>(state.range(0));
    const std::u16string signer = store_identity();
    const std::string bytes = sigtest::many_signatures_form(fields, 1, "CryptoAPI");
    for (auto _ : state) {
        state.PauseTiming();
        VQSObject form = signer.empty() ? nullptr : prepared_form(bytes, copy, fields);
        VQSObject button = form ? ZFLDereferenceW(form, u"PAGE1.B0", 0, ZFL_REFERENCE_ITEM) : nullptr;
        state.ResumeTiming();
        const bool ok = button && (copy ? store_sign_copy_once(form, button, signer)
                                        : store_sign_changed_once(form, button, signer)) == 0;
        state.PauseTiming();
        if (form) ZFLDestroy(form);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the form could not be read, copied or changed, or the signing failed");
            break;
        }
    }
}

void BM_Store_CreateSignatureOfCopy(benchmark::State &state) { sign_prepared(state, true); }
void BM_Store_CreateSignatureAfterChanges(benchmark::State &state) { sign_prepared(state, false); }

void BM_Sig_Read(benchmark::State &state) { read(state, Reading::tests); }
void BM_Store_OpenSigned(benchmark::State &state) { open(state, true); }
void BM_Store_OpenUnsigned(benchmark::State &state) { open(state, false); }
void BM_Store_Read(benchmark::State &state) { read(state, Reading::store); }
void BM_Store_ReadTampered(benchmark::State &state) { read(state, Reading::tampered); }

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(20)->Arg(80);
    if (benchforms::real_form_large()) b->Arg(400);
}

} // namespace

BENCHMARK(BM_Sig_VerifyAll)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sig_SignedWrites)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sig_Read)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_VerifyAll)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_SignedWritesDigest)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_Read)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_ReadTampered)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_CreateSignature)
    ->ArgsProduct({{1000, 10000, 100000}, {1, 20}})
    ->ArgNames({"fields", "signatures"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_CreateSignatureOfCopy)
    ->ArgsProduct({{1000, 10000, 100000}})
    ->ArgNames({"fields"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_CreateSignatureAfterChanges)
    ->ArgsProduct({{100000}})
    ->ArgNames({"fields"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_OpenSigned)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_OpenUnsigned)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<std::string> counts{"20", "80"};
    if (benchforms::real_form_large()) counts.push_back("400");
    for (const std::string &s : counts) {
        reporter.print_ratio("verify all / signed writes, " + s, ("BM_Sig_VerifyAll/" + s).c_str(),
                             ("BM_Sig_SignedWrites/" + s).c_str());
        reporter.print_ratio("user's store: verify all / signed writes and their SHA-256, " + s,
                             ("BM_Store_VerifyAll/" + s).c_str(), ("BM_Store_SignedWritesDigest/" + s).c_str());
        reporter.print_ratio("user's store: tampered read / valid read, " + s, ("BM_Store_ReadTampered/" + s).c_str(),
                             ("BM_Store_Read/" + s).c_str());
        reporter.print_ratio("user's store: the signed form's file read / the same form unsigned, " + s,
                             ("BM_Store_OpenSigned/" + s).c_str(), ("BM_Store_OpenUnsigned/" + s).c_str());
    }
    benchmark::Shutdown();
    return 0;
}

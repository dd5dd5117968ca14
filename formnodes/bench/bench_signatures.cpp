// Verifying the signatures of a form against writing the bytes they sign: a form of one
// page with 400 fields and n signature buttons, every button signing the whole form but
// the signature items and the buttons' "signer" options (formnodes/tests/support/
// many_signatures.h; signed with the tests' signing engine, whose signature is the
// SHA-256 digest of the signed bytes), read once before the runs:
//   - BM_Sig_VerifyAll/<n>: a fresh verification of every signature (ZFLVerifyAllSignatures
//     after each entry's known state is forgotten, outside the timed region), what a
//     read of the form does and what a program asks for after a change;
//   - BM_Sig_SignedWrites/<n>: the n writes of the signed bytes, one for each signature
//     item (ZFLWriteDocumentPoolW with the item and flag WRITE_FOR_SIGNATURE, into memory),
//     which every verification has to make: the floor of the verification;
//   - BM_Sig_Read/<n>: a read of the signed form, which verifies every signature as the
//     form is set up: what opening the form costs.
// 20 and 80 signatures always; with TB_BENCH_LARGE set also 400 (a form of 459 KB,
// whose signing before the runs takes a minute or more).
// Every iteration's work is one noinline function that counts its calls, for callgrind's
// per-call count. Run with --benchmark_enable_random_interleaving=true and repetitions,
// the two sides of a pair alternate in the process.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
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

constexpr int kFields = 400;
constexpr uint32_t kWriteForSignature = 0x20;

bool engine_ready() {
    static const bool ready = [] {
        if (!benchsupport::system_started("tb_bench_signatures")) return false;
        const sigtest::TestEngineConfig config;
        return sigtest::install(config) == 0;
    }();
    return ready;
}

const std::string &signed_bytes(int signatures) {
    static std::map<int, std::string> made;
    std::string &f = made[signatures];
    if (f.empty()) f = sigtest::signed_many_signatures_form(kFields, signatures);
    return f;
}

// The form read with its signatures verified, and its signature items.
struct SignedForm {
    VQSObject form = nullptr;
    std::vector<VQSObject> items;
    explicit SignedForm(benchmark::State &state) {
        if (!engine_ready()) {
            state.SkipWithError("the system or the signing engine did not start");
            return;
        }
        const int n = static_cast<int>(state.range(0));
        const std::string &bytes = signed_bytes(n);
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

void BM_Sig_VerifyAll(benchmark::State &state) {
    SignedForm f(state);
    if (!f.form) return;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            count.pause();
            f.forget_states();
            count.resume();
            if (sig_verify_all_once(f.form) != 0) {
                state.SkipWithError("a signature did not verify");
                break;
            }
        }
    }
}

__attribute__((noinline)) int64_t sig_signed_writes_once(VQSObject form, const std::vector<VQSObject> &items) {
    TB_BENCH_COUNT_CALL();
    int64_t total = 0;
    for (VQSObject item : items) {
        void *buffer = nullptr;
        VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
        TBWChar *written = nullptr;
        const int16_t st = out ? ZFLWriteDocumentPoolW(form, out, item, kWriteForSignature, nullptr, &written) : -1;
        if (written) cp_freeW(written);
        total += out && st == 0 ? DPTell(out) : -1;
        if (out) DPClose(&out);
        zt_free(buffer);
        if (st != 0) return -1;
    }
    return total;
}

void BM_Sig_SignedWrites(benchmark::State &state) {
    SignedForm f(state);
    if (!f.form) return;
    int64_t bytes = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            bytes = sig_signed_writes_once(f.form, f.items);
            if (bytes < 0) {
                state.SkipWithError("a write failed");
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

__attribute__((noinline)) int64_t sig_read_once(const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    VQSObject form = sigtest::read_many_signatures_form(bytes);
    if (!form) return -1;
    ZFLDestroy(form);
    return static_cast<int64_t>(bytes.size());
}

void BM_Sig_Read(benchmark::State &state) {
    if (!engine_ready()) {
        state.SkipWithError("the system or the signing engine did not start");
        return;
    }
    const std::string &bytes = signed_bytes(static_cast<int>(state.range(0)));
    if (bytes.empty()) {
        state.SkipWithError("the form could not be signed");
        return;
    }
    {
        InstructionCount count(state);
        for (auto _ : state) {
            if (sig_read_once(bytes) < 0) {
                state.SkipWithError("the form could not be read");
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(20)->Arg(80);
    if (benchforms::real_form_large()) b->Arg(400);
}

} // namespace

BENCHMARK(BM_Sig_VerifyAll)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sig_SignedWrites)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sig_Read)->Apply(sizes)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<std::string> counts{"20", "80"};
    if (benchforms::real_form_large()) counts.push_back("400");
    for (const std::string &s : counts) {
        reporter.print_ratio("verify all / signed writes, " + s, ("BM_Sig_VerifyAll/" + s).c_str(),
                             ("BM_Sig_SignedWrites/" + s).c_str());
    }
    benchmark::Shutdown();
    return 0;
}

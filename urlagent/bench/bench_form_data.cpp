// The form-data translator on bodies of 1,000, 8,000, 16,000 (about 200 KB, the size of a
// large CGI post) and 50,000 pairs (the translator's own limit), in three shapes: names
// that go to "html_data_map", distinct plain names (one option each) and one name
// repeated (one option's list). Each pair is appended where it goes, so the time grows
// with the pairs; a translator that finds each place by walking the form again, or an
// insertion that reads every child of the item, takes minutes here.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "XFDL.h"
#include "cgi/cgi_module.h"
#include "formNodeP.h"
#include "framework/framework.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "bench_ratio.h"

namespace {

namespace fs = std::filesystem;
using namespace tb::urlagent;

std::string g_folder;

// The body of the shape: "f.N=value+N" (the map), "fN=value+N" (options) or "f=value+N"
// (one list), joined by "&".
std::string body_of(int shape, int pairs) {
    std::string body;
    for (int i = 0; i < pairs; ++i) {
        if (i) body += '&';
        body += shape == 0 ? "f." + std::to_string(i) : shape == 1 ? "f" + std::to_string(i) : std::string("f");
        body += "=value+" + std::to_string(i);
    }
    return body;
}

// One translation of the body at `path` (a noinline function of its own, so that callgrind
// can collect inside it alone: docs/performance.md "Method"). The form, or null.
__attribute__((noinline)) VQSObject translate_once(SarvekEnvironment *env, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    VQSObject pool = DPOpenFile(path.c_str(), "rb");
    VQSObject form = nullptr;
    const int16_t r = ZMCGITranslateHTMLEncodedToForm(env, pool, "application/x-www-form-urlencoded", &form);
    DPClose(&pool);
    return r == 0 ? form : nullptr;
}

void BM_TranslateFormData(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0));
    const int pairs = static_cast<int>(state.range(1));
    const std::string path = g_folder + "/body" + std::to_string(shape) + "_" + std::to_string(pairs);
    std::ofstream(path, std::ios::binary) << body_of(shape, pairs);
    SarvekEnvironment *env = ZMCreateInitRecord(0, nullptr);
    for (auto _ : state) {
        VQSObject form = translate_once(env, path);
        if (!form) {
            state.SkipWithError("the body was not translated");
            ZEClearError(0);
            break;
        }
        state.PauseTiming();
        ZFLDestroy(form);
        state.ResumeTiming();
    }
    ZMFreeInitRecord(&env);
    state.SetItemsProcessed(state.iterations() * pairs);
    state.SetLabel(shape == 0 ? "html_data_map pairs" : shape == 1 ? "distinct options" : "one option's list");
}
BENCHMARK(BM_TranslateFormData)
    ->ArgsProduct({{0, 1, 2}, {1000, 8000, 16000, 50000}})
    ->ArgNames({"shape", "pairs"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    char pattern[] = "/tmp/urlagent_bench_form_XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string home = pattern;
    for (const char *d : {"/run", "/share", "/config", "/state", "/tmp"}) fs::create_directories(home + d);
    fs::permissions(home + "/run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    ::setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    ::setenv("TAMBERLY_INI", TB_STAGE_BIN "/TamberlyAPI.ini", 1);
    g_folder = home + "/tmp";
    int status = 1;
    if (VQSInitialize("urlagent_bench", "6.5.0", "6.5.0") == 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        ShutdownVQS();
        status = 0;
    } else {
        std::fprintf(stderr, "set-up failed: the API did not start\n");
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}

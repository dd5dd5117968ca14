// Speed of the SHA-256 digest class against OpenSSL's EVP called directly on the same
// bytes: Hash_Hash over 64 MiB in one call beside EVP_Digest, and the digest fed in
// 64 KiB chunks (HashStart, HashNext, HashEnd) beside EVP_DigestUpdate with the same
// chunks. Compare each digest row with its EVP row (bytes per second).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <string>

#include "Hash.h"
#include "core_report.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "capiruntime/legacy/routes.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "security/security.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

namespace {

namespace core = tb::core;
// 64u << 20 is 67,108,864 bytes, which fits the int32_t length that Hash_Hash is given; a size of
// 2 GiB or more would not survive that cast.
constexpr size_t kSize = 64u << 20;
// Must divide kSize exactly, because the chunk loops pass a full kChunk at each step and have no
// short last piece: 64 MiB / 64 KiB gives 1024 updates per digest.
constexpr size_t kChunk = 64u << 10;

void quiet(const core::ErrorRecordArgs &) {}

const std::string &data() {
    // Filled once, on the first call. The fixed seed gives the same bytes in each run, so rows
    // from different runs stay comparable.
    static const std::string bytes = [] {
        std::mt19937 gen(64);
        std::string b(kSize, '\0');
        for (auto &c : b) c = static_cast<char>(gen() & 0xff);
        return b;
    }();
    return bytes;
}

// Brings up the object system that the Hash_ calls need and holds the one digest object that both
// Hash_ rows share. The global object must exist before it is passed to VQSSetGlobalVQX, and the
// start-up calls come before the digest object is allocated.
struct System {
    VQSObject hash = nullptr;
    System() {
        core::set_error_sink(&quiet);
        core::ZGInitialize();
        core::VQXInitialize(0);
        VQSSetGlobalVQX(core::VQXGetGlobalVQX());
        tb::legacy::install_routes();
        hash = core::VQSObject_AllocateObjectImpl(core::kDigestSHA256Class, core::kDigestVersion, 0, 0);
        data(); // made before any timing
    }
};
System &system_once() {
    static System s;
    return s;
}

const uint8_t *bytes() { return reinterpret_cast<const uint8_t *>(data().data()); }

void BM_HashHash_SHA256(benchmark::State &state) {
    // Taken before the loop, so start-up and the making of the data stay out of the measured time.
    VQSObject hash = system_once().hash;
    for (auto _ : state) {
        uint8_t *digest = nullptr;
        int32_t n = 0;
        if (Hash_Hash(hash, bytes(), static_cast<int32_t>(kSize), &digest, &n) != 0) state.SkipWithError("Hash_Hash");
        benchmark::DoNotOptimize(digest);
        // Each call hands back a digest buffer that the caller frees, so this row's time includes
        // that buffer's release; the EVP row writes to the stack instead.
        zt_free(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_HashHash_SHA256)->Unit(benchmark::kMillisecond);

void BM_EVPDigest_SHA256(benchmark::State &state) {
    system_once();
    for (auto _ : state) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes(), kSize, md, &n, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_EVPDigest_SHA256)->Unit(benchmark::kMillisecond);

void BM_HashChunks_SHA256_64KiB(benchmark::State &state) {
    VQSObject hash = system_once().hash;
    for (auto _ : state) {
        // A context serves one digest: it is started, fed, ended and released within the
        // iteration, as the EVP row makes and frees its EVP_MD_CTX in each pass.
        VQSObject context = nullptr;
        Hash_HashStart(hash, &context);
        for (size_t at = 0; at < kSize; at += kChunk) Hash_HashNext(hash, context, bytes() + at, kChunk);
        uint8_t *digest = nullptr;
        int32_t n = 0;
        if (Hash_HashEnd(hash, context, &digest, &n) != 0) state.SkipWithError("Hash_HashEnd");
        benchmark::DoNotOptimize(digest);
        zt_free(digest);
        VQSObject_ReleaseRef(context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_HashChunks_SHA256_64KiB)->Unit(benchmark::kMillisecond);

void BM_EVPChunks_SHA256_64KiB(benchmark::State &state) {
    system_once();
    for (auto _ : state) {
        // Allocated inside the loop on purpose of comparison: the chunked digest row also pays for
        // a new context per digest.
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        for (size_t at = 0; at < kSize; at += kChunk) EVP_DigestUpdate(ctx, bytes() + at, kChunk);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_EVPChunks_SHA256_64KiB)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();

// Speed of the data pools' content encodings on 8 MiB in memory pools, each beside its
// peer on the same bytes: the base64 pool functions against OpenSSL's EVP_EncodeBlock /
// EVP_DecodeBlock, and the "gzip2" filter writing and reading against zlib's deflate /
// inflate and crc32 called directly with the same settings (level 6, raw window of
// 32 KB, memory level 8). Compare each pool row with its peer row.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace {

namespace core = tb::core;
// 8,388,608 bytes, which fits the int32_t, int and uInt that the pool, OpenSSL and zlib calls
// take, so the narrowing casts below lose nothing. It is not a multiple of 3 (remainder 2), so the
// base64 text ends in one padding character.
constexpr size_t kSize = 8u << 20;

// Drops each error record, so reporting adds no output to a run.
void quiet(const core::ErrorRecordArgs &) {}

// The sink is set first, so a record raised by the later start-up steps already goes to quiet.
struct System {
    System() {
        core::set_error_sink(&quiet);
        core::VQSObject_Initialize();
        core::register_registry_classes();
        core::VQXInitialize();
        core::DPInitialize();
    }
};
// Starts the object system at the first call and only then. The pool and filter benchmarks call it
// before their loops, which keeps start-up out of their times; the OpenSSL and zlib peers do
// without it.
System &system_once() {
    static System s;
    return s;
}

// The fixed seed gives the same bytes on every run, and the static keeps one copy that both
// encoders read.
const std::string &random_data() {
    static const std::string data = [] {
        std::mt19937 gen(11);
        std::string b(kSize, '\0');
        for (auto &c : b) c = static_cast<char>(gen() & 0xff);
        return b;
    }();
    return data;
}

// Form-like text that compresses as enclosures do.
const std::string &text_data() {
    static const std::string data = [] {
        std::mt19937 gen(5);
        std::string b;
        while (b.size() < kSize) b += "<field sid=\"F" + std::to_string(gen() % 5000) + "\"><value>" + std::to_string(gen()) + "</value></field>\n";
        // The loop stops at the first record that reaches kSize, so the text may overshoot; the
        // cut makes it exact and can leave the last record incomplete.
        b.resize(kSize);
        return b;
    }();
    return data;
}

// A memory pool "rb" over the bytes (the variable must outlive the pool).
VQSObject read_pool(void **var, const std::string &bytes) {
    *var = const_cast<char *>(bytes.data());
    return core::DPOpenMem(var, static_cast<int32_t>(bytes.size()), "rb");
}

// Closes the pool while the variable it was opened on still holds the buffer, then frees that
// buffer, which belongs to the caller. Reversing the two would leave an open pool over freed
// memory.
void close_write_pool(VQSObject pool, void **var) {
    core::dp_close(&pool);
    zt_free(*var);
    *var = nullptr;
}

std::string base64_text() {
    // Four characters for each started group of three bytes: (8,388,608 + 2) / 3 = 2,796,203
    // groups, so 11,184,812 characters, plus one for the NUL that EVP_EncodeBlock appends.
    std::string text(4 * ((kSize + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                            reinterpret_cast<const unsigned char *>(random_data().data()), static_cast<int>(kSize));
    // The returned count leaves out the NUL, so this trims it and the decoders get base64
    // characters only.
    text.resize(static_cast<size_t>(n));
    return text;
}

void BM_B64EncodePools(benchmark::State &state) {
    system_once();
    void *src = nullptr;
    VQSObject in = read_pool(&src, random_data());
    for (auto _ : state) {
        // The previous pass left the source read through, so each pass starts again from its
        // beginning.
        core::dp_seek(in, 0, 0);
        void *out = nullptr;
        // Starts from a null buffer of size 0, so the growth of the output is part of the timed
        // work, unlike in the OpenSSL peer, which reuses one vector.
        VQSObject dst = core::DPOpenMem(&out, 0, "wb");
        int32_t written = 0;
        core::B64EncodeFromPoolToPoolEx(in, -1, dst, &written, -1, -1);
        benchmark::DoNotOptimize(written);
        close_write_pool(dst, &out);
    }
    core::dp_close(&in);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_B64EncodePools)->Unit(benchmark::kMillisecond);

void BM_B64EncodeOpenSSL(benchmark::State &state) {
    std::vector<unsigned char> out(4 * ((kSize + 2) / 3) + 1);
    for (auto _ : state) {
        int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(random_data().data()),
                                static_cast<int>(kSize));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_B64EncodeOpenSSL)->Unit(benchmark::kMillisecond);

void BM_B64DecodePools(benchmark::State &state) {
    system_once();
    const std::string text = base64_text();
    void *src = nullptr;
    VQSObject in = read_pool(&src, text);
    for (auto _ : state) {
        core::dp_seek(in, 0, 0);
        void *out = nullptr;
        VQSObject dst = core::DPOpenMem(&out, 0, "wb");
        int32_t written = 0;
        core::B64DecodeFromPoolToPool(in, -1, dst, &written);
        benchmark::DoNotOptimize(written);
        close_write_pool(dst, &out);
    }
    core::dp_close(&in);
    // Counts decoded bytes, not the longer base64 text, so the decoding rates are on the same
    // basis as the encoding ones.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_B64DecodePools)->Unit(benchmark::kMillisecond);

void BM_B64DecodeOpenSSL(benchmark::State &state) {
    const std::string text = base64_text();
    // EVP_DecodeBlock writes three bytes for every four characters, padding included: 2,796,203 *
    // 3 = 8,388,609, one more than kSize, hence the spare room.
    std::vector<unsigned char> out(kSize + 3);
    for (auto _ : state) {
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_B64DecodeOpenSSL)->Unit(benchmark::kMillisecond);

// The member that zlib makes directly: deflate data and CRC, in a preallocated buffer.
size_t zlib_member(const std::string &plain, std::vector<unsigned char> &out) {
    // Zeroing the stream leaves zalloc, zfree and opaque null, which makes zlib use its own
    // allocator.
    z_stream z{};
    // Negative window bits ask for raw deflate data with no wrapper, so this function lays out the
    // space around it.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    // Leaves 10 bytes at the front for a gzip header, which is not written here; the 18 taken off
    // below are those 10 and 8 at the end. The caller must size the buffer with compressBound so
    // that one Z_FINISH call can complete.
    z.next_out = out.data() + 10;
    z.avail_out = static_cast<uInt>(out.size() - 18);
    deflate(&z, Z_FINISH);
    // The CRC covers the plain bytes, not the compressed ones; the inner call supplies the
    // starting value.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(plain.data()), static_cast<uInt>(plain.size()));
    size_t n = 10 + z.total_out;
    deflateEnd(&z);
    // Copies the first four bytes of crc, which are its low ones on a little-endian machine.
    std::memcpy(out.data() + n, &crc, 4);
    return n + 8;
}

void BM_Gzip2WriteFilter(benchmark::State &state) {
    system_once();
    const std::string &plain = text_data();
    for (auto _ : state) {
        void *out = nullptr;
        VQSObject dst = core::DPOpenMem(&out, 0, "wb");
        VQSObject f = nullptr;
        core::dp_open_filter("gzip2", dst, "wb", &f, 1);
        core::dp_big_write(f, plain.data(), static_cast<int32_t>(plain.size()));
        // The filter sits on dst, so it is closed first, while dst is still open to take its
        // output.
        core::dp_close(&f);
        benchmark::DoNotOptimize(out);
        close_write_pool(dst, &out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_Gzip2WriteFilter)->Unit(benchmark::kMillisecond);

void BM_Gzip2WriteZlib(benchmark::State &state) {
    const std::string &plain = text_data();
    // Allocated once outside the loop, so the peer's time holds compression and CRC but no buffer
    // growth.
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(kSize)) + 32);
    for (auto _ : state) benchmark::DoNotOptimize(zlib_member(plain, out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_Gzip2WriteZlib)->Unit(benchmark::kMillisecond);

void BM_Gzip2ReadFilter(benchmark::State &state) {
    system_once();
    std::vector<unsigned char> buffer(compressBound(static_cast<uLong>(kSize)) + 32);
    buffer.resize(zlib_member(text_data(), buffer));
    const std::string member(reinterpret_cast<const char *>(buffer.data()), buffer.size());
    std::string fixed = member;
    // Fills the 10 bytes that zlib_member left blank: the gzip signature, method 8 for deflate,
    // and flags of 0, so no optional fields follow and the data starts at byte 10.
    const unsigned char head[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0x0b};
    std::memcpy(fixed.data(), head, 10);
    for (auto _ : state) {
        void *src = nullptr;
        // A new pool is opened over the same bytes in each pass, so no seek is needed; fixed
        // outlives them all.
        VQSObject in = read_pool(&src, fixed);
        VQSObject f = nullptr;
        core::dp_open_filter("gzip2", in, "rb", &f, 1);
        benchmark::DoNotOptimize(f);
        core::dp_close(&f);
        core::dp_close(&in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_Gzip2ReadFilter)->Unit(benchmark::kMillisecond);

void BM_Gzip2ReadZlib(benchmark::State &state) {
    std::vector<unsigned char> member(compressBound(static_cast<uLong>(kSize)) + 32);
    member.resize(zlib_member(text_data(), member));
    std::vector<unsigned char> out(kSize);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = member.data() + 10;
        // Still counts the 8 trailing bytes; raw inflate stops at the end of the last block and
        // leaves them unread.
        z.avail_in = static_cast<uInt>(member.size() - 10);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        // Computed over the output so that the peer does the checksum work too; the value is kept
        // from being optimised away but not compared.
        uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(z.total_out));
        inflateEnd(&z);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_Gzip2ReadZlib)->Unit(benchmark::kMillisecond);

} // namespace

// Stands outside the unnamed namespace because it defines main, which must be at global scope.
BENCHMARK_MAIN();

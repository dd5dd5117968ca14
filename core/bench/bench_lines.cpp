// Line reads and base64 decoding through the data pools' C functions, as a program calls
// them: BM_Lines/<caller>/<buffer> reads a 10 MB file pool line by line with DPGets (caller
// 0, narrow) or DPGetsW (caller 1, wide) into a buffer of 16 or 4,096 characters, to its end;
// BM_B64Decode/<to> decodes 1 MB of data from its base64 text in a memory pool into memory
// (B64DecodeFromPool, to 0) or into another pool (B64DecodeFromPoolToPool, to 1). Run with
// TAMBERLY_INI and LD_LIBRARY_PATH naming another tree's staged installation, it times that
// tree's functions.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "bench_ratio.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/vqs_startup.h"

namespace {

constexpr size_t kFileBytes = 10u << 20;
constexpr size_t kDataBytes = 1u << 20;

bool started() {
    static const bool ok = VQSInitialize("tb_bench_lines", "6.5.0", "6.5") == 0;
    return ok;
}

// Lines of form text: words of letters, now and then a character of two or three bytes,
// lines of 20 to 120 bytes ended with LF (one in eight with CR LF).
const std::string &file_path() {
    static const std::string path = [] {
        std::mt19937 gen(7);
        std::string text;
        text.reserve(kFileBytes + 200);
        while (text.size() < kFileBytes) {
            const size_t length = 20 + gen() % 100;
            const size_t start = text.size();
            while (text.size() - start < length) {
                const unsigned pick = gen() % 40;
                if (pick == 0) text += "\xC3\xA9";
                else if (pick == 1) text += "\xE2\x82\xAC";
                else if (pick < 6) text += ' ';
                else text += static_cast<char>('a' + gen() % 26);
            }
            text += gen() % 8 == 0 ? "\r\n" : "\n";
        }
        char name[] = "/tmp/tb_bench_lines_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return std::string();
        const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (!ok) return std::string();
        std::atexit([] { std::remove(file_path().c_str()); });
        return std::string(name);
    }();
    return path;
}

// One read of the whole file, line by line; the lines read.
__attribute__((noinline)) long lines_read_once(const char *path, int wide, int32_t size) {
    TB_BENCH_COUNT_CALL();
    VQSObject pool = DPOpenFile(path, "rb");
    if (!pool) return -1;
    long lines = 0;
    if (wide) {
        std::vector<TBWChar> buffer(static_cast<size_t>(size));
        while (DPGetsW(buffer.data(), size, pool)) ++lines;
    } else {
        std::vector<char> buffer(static_cast<size_t>(size));
        while (DPGets(buffer.data(), size, pool)) ++lines;
    }
    DPClose(&pool);
    return lines;
}

void BM_Lines(benchmark::State &state) {
    if (!started() || file_path().empty()) {
        state.SkipWithError("the system did not start, or the file was not written");
        return;
    }
    long lines = 0;
    for (auto _ : state) {
        lines = lines_read_once(file_path().c_str(), static_cast<int>(state.range(0)),
                                static_cast<int32_t>(state.range(1)));
        if (lines < 0) {
            state.SkipWithError("the pool did not open");
            break;
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
}

const std::string &base64_text() {
    static const std::string text = [] {
        std::mt19937 gen(11);
        std::string data(kDataBytes, '\0');
        for (char &c : data) c = static_cast<char>(gen() & 0xff);
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        int column = 0;
        for (size_t i = 0; i < data.size(); i += 3) {
            const unsigned b0 = static_cast<unsigned char>(data[i]);
            const unsigned b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
            const unsigned b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
            out += kAlphabet[b0 >> 2];
            out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
            out += i + 1 < data.size() ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
            out += i + 2 < data.size() ? kAlphabet[b2 & 63] : '=';
            if (++column == 19) out += "\r\n", column = 0;
        }
        return out;
    }();
    return text;
}

// One decoding of the text: into memory, or into a new memory pool; the bytes decoded.
__attribute__((noinline)) int32_t b64_decode_once(int toPool) {
    TB_BENCH_COUNT_CALL();
    void *in = zt_malloc(static_cast<ptrdiff_t>(base64_text().size()));
    if (!in) return -1;
    std::memcpy(in, base64_text().data(), base64_text().size());
    VQSObject source = DPOpenMem(&in, static_cast<int32_t>(base64_text().size()), "rb");
    int32_t decoded = -1;
    if (toPool) {
        void *out = nullptr;
        VQSObject destination = DPOpenMem(&out, 0, "wb");
        int32_t written = 0;
        if (source && destination && B64DecodeFromPoolToPool(source, -1, destination, &written) == 0) decoded = written;
        DPClose(&destination);
        zt_free(out);
    } else {
        int32_t bytes = -1, length = 0;
        uint8_t *buffer = nullptr;
        if (source && B64DecodeFromPool(source, &bytes, &buffer, &length, -1) == 0) decoded = length;
        zt_free(buffer);
    }
    DPClose(&source);
    zt_free(in);
    return decoded;
}

void BM_B64Decode(benchmark::State &state) {
    if (!started()) {
        state.SkipWithError("the system did not start");
        return;
    }
    base64_text(); // made once, before the timed calls
    for (auto _ : state)
        if (b64_decode_once(static_cast<int>(state.range(0))) != static_cast<int32_t>(kDataBytes)) {
            state.SkipWithError("the decoding failed");
            break;
        }
}

} // namespace

BENCHMARK(BM_Lines)->Args({0, 16})->Args({0, 4096})->Args({1, 16})->Args({1, 4096})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

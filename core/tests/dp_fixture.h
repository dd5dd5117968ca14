// Shared fixture of the data pool tests: a fresh object system and registry with the
// data pools started, a private temporary folder, captured error records, and a helper
// that asks Python's standard library (and gzip / base64 tools) for reference answers.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace dptest {

namespace fs = std::filesystem;
namespace core = tb::core;
using Bytes = std::string;

struct Rec {
    int32_t kind, cause, location, message;
    std::string extra;
};
inline std::vector<Rec> g_records;
inline void sink(const core::ErrorRecordArgs &r) {
    g_records.push_back({r.kind, r.cause, r.location, r.message, r.extra ? r.extra : ""});
}
inline bool has_message(int32_t message) {
    for (auto &r : g_records)
        if (r.message == message) return true;
    return false;
}

inline Bytes read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
inline void write_file(const fs::path &p, const Bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

inline Bytes random_bytes(size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    Bytes b(n, '\0');
    for (auto &c : b) c = static_cast<char>(gen() & 0xff);
    return b;
}
// Text-like bytes that compress.
inline Bytes text_bytes(size_t n) {
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) b += "line " + std::to_string(i * 7919 % 1000) + " of the form data\n";
    b.resize(n);
    return b;
}

class DataPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        core::set_error_sink(&sink);
        ASSERT_EQ(core::VQSObject_Initialize(), 0);
        ASSERT_EQ(core::register_registry_classes(), 0);
        ASSERT_EQ(core::VQXInitialize(), 0);
        ASSERT_EQ(core::DPInitialize(), 0);
        dir = fs::temp_directory_path() / ("dp_test_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        const char *old = std::getenv("TMPDIR");
        oldTmp = old ? old : "";
        hadTmp = old != nullptr;
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp) ::setenv("TMPDIR", oldTmp.c_str(), 1);
        else ::unsetenv("TMPDIR");
        ::unsetenv("TAMBERLY_DECOMPRESS_LIMIT");
        core::VQSObject_PurgeCache();
        core::VQXShutdown();
        core::set_error_sink(nullptr);
        fs::remove_all(dir);
    }

    // Files left in the private temporary folder.
    size_t temp_files() const {
        size_t n = 0;
        for ([[maybe_unused]] auto &e : fs::directory_iterator(dir / "tmp")) ++n;
        return n;
    }

    // A memory pool opened "wb" over a variable of the fixture; content() reads it.
    VQSObject write_pool() {
        buf = nullptr;
        VQSObject p = core::DPOpenMem(&buf, 0, "wb");
        EXPECT_NE(p, nullptr);
        return p;
    }
    // A memory pool "rb" over a copy of the bytes (kept by the fixture).
    VQSObject read_pool(const Bytes &b) {
        void *copy = zt_malloc(static_cast<ptrdiff_t>(b.size() + 1));
        std::memcpy(copy, b.data(), b.size());
        vars.push_back(std::make_unique<void *>(copy));
        VQSObject p = core::DPOpenMem(vars.back().get(), static_cast<int32_t>(b.size()), "rb");
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The whole content of a pool from its start; the position is left at the end.
    static Bytes content(VQSObject pool) {
        EXPECT_EQ(core::dp_seek(pool, 0, 2), 0);
        int32_t n = core::dp_tell(pool);
        EXPECT_EQ(core::dp_seek(pool, 0, 0), 0);
        Bytes b(static_cast<size_t>(n), '\0');
        if (n > 0) {
            EXPECT_EQ(core::dp_big_read(pool, b.data(), n), 0);
        }
        return b;
    }
    // Closes a pool and answers what the "wb" variable holds.
    Bytes close_and_take(VQSObject pool) {
        int32_t n = 0;
        if (core::dp_seek(pool, 0, 2) == 0) n = core::dp_tell(pool);
        EXPECT_EQ(core::dp_close(&pool), 0);
        Bytes b(static_cast<const char *>(buf ? buf : ""), static_cast<size_t>(n));
        zt_free(buf);
        buf = nullptr;
        return b;
    }

    // Runs the Python reference over the bytes; false when it fails (the test then fails).
    bool python(const std::string &cmd, const Bytes &in, Bytes *out, const std::string &arg = "") {
        fs::path script = fs::path(TB_SOURCE_DIR "/core/tests") / "dp_reference.py";
        fs::path i = dir / "py_in", o = dir / "py_out";
        write_file(i, in);
        // The system interpreter starts faster than a version manager's shim.
        const char *py = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::string line = std::string(py) + " '" + script.string() + "' " + cmd + " '" + i.string() + "' '" + o.string() + "' " + arg;
        if (std::system(line.c_str()) != 0) return false;
        *out = read_file(o);
        return true;
    }
    // Runs a shell pipeline with the bytes as its input file ($IN) and answers its output.
    bool shell(const std::string &pipeline, const Bytes &in, Bytes *out) {
        fs::path i = dir / "sh_in", o = dir / "sh_out";
        write_file(i, in);
        std::string line = "IN='" + i.string() + "'; (" + pipeline + ") > '" + o.string() + "' 2>/dev/null";
        if (std::system(line.c_str()) != 0) return false;
        *out = read_file(o);
        return true;
    }

    ~DataPoolTest() override {
        for (auto &v : vars) zt_free(*v);
    }

    fs::path dir;
    std::string oldTmp;
    bool hadTmp = false;
    void *buf = nullptr;
    std::vector<std::unique_ptr<void *>> vars;
};

} // namespace dptest

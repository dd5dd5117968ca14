// Globals table and string tables: statuses of the globals, the lookup order of user,
// static and file tables, file-table parsing, life cycle and concurrent use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core_report.h"
#include "mime/mime.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"

using namespace tb::core;

namespace {

struct Rec {
    int32_t kind, location, message;
    std::string extra;
};
std::vector<Rec> g_records;
void sink(const ErrorRecordArgs &r) {
    g_records.push_back({r.kind, r.location, r.message, r.extra ? r.extra : ""});
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        set_error_sink(sink);
        ZGShutdown();
        ASSERT_EQ(ZGInitialize(), 0);
        char tmpl[] = "/tmp/tb_globals_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        ZGShutdown();
        set_error_sink(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string write_file(const char *name, const std::string &content) {
        std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }
    // The string for an id, or "<status>" when there is none.
    static std::string lookup(uint32_t id) {
        char *s = nullptr;
        int16_t st = ZGLookUpString(nullptr, id, &s);
        if (st != 0) {
            EXPECT_EQ(s, nullptr);
            return "<" + std::to_string(st) + ">";
        }
        std::string out = s;
        cp_freeA(s);
        return out;
    }
    std::string dir_;
};

} // namespace

TEST_F(Store, GlobalsRegisterLookUpAndDeregister) {
    static char first[] = "first", second[] = "second";
    intptr_t v = -1;
    EXPECT_EQ(ZGLookUpGlobal(nullptr, ZG_PROGRAM_NAME, &v), 111);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ZGIsValidGlobal(nullptr, ZG_PROGRAM_NAME), -1);
    ASSERT_EQ(ZGRegisterGlobal(nullptr, ZG_PROGRAM_NAME, reinterpret_cast<intptr_t>(first)), 0);
    ASSERT_EQ(ZGRegisterGlobal(nullptr, ZG_PROGRAM_NAME, reinterpret_cast<intptr_t>(second)), 0);
    ASSERT_EQ(ZGLookUpGlobal(nullptr, ZG_PROGRAM_NAME, &v), 0);
    EXPECT_EQ(v, reinterpret_cast<intptr_t>(second)) << "a second registration replaces the value";
    EXPECT_EQ(ZGIsValidGlobal(nullptr, ZG_PROGRAM_NAME), 0);

    // Ids compare as unsigned 32-bit numbers; removal keeps every other pair.
    const uint32_t ids[] = {303, 0xFFFFFFFFu, 1900, 12051, 0x80000000u};
    for (uint32_t id : ids) ASSERT_EQ(ZGRegisterGlobal(nullptr, id, static_cast<intptr_t>(id) + 1), 0);
    ASSERT_EQ(ZGDeRegisterGlobal(nullptr, 303), 0);
    EXPECT_EQ(ZGDeRegisterGlobal(nullptr, 303), 111);
    EXPECT_EQ(ZGLookUpGlobal(nullptr, 303, &v), 111);
    for (uint32_t id : ids) {
        if (id == 303) continue;
        ASSERT_EQ(ZGLookUpGlobal(nullptr, id, &v), 0) << id;
        EXPECT_EQ(v, static_cast<intptr_t>(id) + 1);
    }
    ASSERT_EQ(ZGLookUpGlobal(nullptr, ZG_PROGRAM_NAME, &v), 0);

    struct Case {
        const char *what;
        int16_t got;
    } invalid[] = {
        {"register id 0", ZGRegisterGlobal(nullptr, 0, 1)},
        {"look up id 0", ZGLookUpGlobal(nullptr, 0, &v)},
        {"look up null out", ZGLookUpGlobal(nullptr, 1002, nullptr)},
        {"deregister id 0", ZGDeRegisterGlobal(nullptr, 0)},
        {"valid id 0", ZGIsValidGlobal(nullptr, 0)},
    };
    for (const auto &c : invalid) EXPECT_EQ(c.got, 107) << c.what;
    EXPECT_TRUE(g_records.empty()) << "the store's own statuses come without records";
}

TEST_F(Store, EveryOperationAnswers107WithoutAStore) {
    static const ZGStaticEntry table[] = {{1, "one"}};
    ASSERT_EQ(ZGRegisterGlobal(nullptr, 1002, 5), 0);
    ASSERT_EQ(ZGShutdown(), 0);
    EXPECT_EQ(ZGIsInitialized(), -1);
    intptr_t v = 9;
    char *s = nullptr;
    void *data = nullptr;
    intptr_t handle = 0;
    std::string path = write_file("t.txt", "a\t1\tx\n");
    struct Case {
        const char *what;
        int16_t got, want;
    } cases[] = {
        {"reset", ZGResetGlobals(), 107},
        {"register", ZGRegisterGlobal(nullptr, 1002, 1), 107},
        {"look up", ZGLookUpGlobal(nullptr, 1002, &v), 107},
        {"deregister", ZGDeRegisterGlobal(nullptr, 1002), 107},
        {"valid", ZGIsValidGlobal(nullptr, 1002), 107},
        {"static table", ZGRegisterStaticTable(nullptr, table, 1), 107},
        {"file table", ZGRegisterFileTable(nullptr, path.c_str()), 107},
        {"user table", ZGRegisterUserTable(nullptr, "1", [](void *, uint32_t, char **) -> int16_t { return 1; }), 107},
        {"string", ZGLookUpString(nullptr, 1, &s), 107},
        {"load resource", ZGLoadResource(nullptr, nullptr, 1, &data, &handle), -1},
        {"release resource", ZGReleaseResource(nullptr, &data, &handle), -1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    ASSERT_EQ(g_records.size(), 3u) << "only the user table and the resources register";
    EXPECT_EQ(g_records[0].location, 104);
    EXPECT_EQ(g_records[1].location, 146);
    EXPECT_EQ(g_records[2].location, 147);

    ASSERT_EQ(ZGInitialize(), 0);
    EXPECT_EQ(ZGIsInitialized(), 0);
    EXPECT_EQ(ZGLookUpGlobal(nullptr, 1002, &v), 111) << "a new store starts empty";
    EXPECT_EQ(ZGResetGlobals(), 0);
}

namespace {
std::vector<uint32_t> g_asked;
void *g_store_seen = nullptr;
int16_t answer_even(void *store, uint32_t id, char **out) {
    g_asked.push_back(id);
    g_store_seen = store;
    if (id % 2) return 1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "user %u", id);
    *out = static_cast<char *>(zt_malloc(static_cast<ptrdiff_t>(std::strlen(buf) + 1)));
    std::strcpy(*out, buf);
    return 0;
}
int16_t answer_second(void *, uint32_t id, char **out) {
    g_asked.push_back(1000 + id);
    *out = static_cast<char *>(zt_malloc(7));
    std::strcpy(*out, "second");
    return 0;
}
} // namespace

// User tables first (ranges in registration order), then static tables, then file tables.
TEST_F(Store, StringLookupOrderAndRanges) {
    g_asked.clear();
    static const ZGStaticEntry first[] = {{5, "static 5"}, {6, nullptr}, {6, "static 6"}, {9, "beyond count"}};
    static const ZGStaticEntry second[] = {{5, "shadowed"}, {7, "static 7"}, {8, "static 8"}};
    ASSERT_EQ(ZGRegisterStaticTable(nullptr, first, 3), 0);
    ASSERT_EQ(ZGRegisterStaticTable(nullptr, second, 3), 0);
    EXPECT_EQ(ZGRegisterStaticTable(nullptr, second, 0), 107);
    EXPECT_EQ(ZGRegisterStaticTable(nullptr, nullptr, 1), 107);
    ASSERT_EQ(ZGRegisterFileTable(nullptr, write_file("f.txt", "n\t7\tfile 7\nn\t11\tfile 11\n").c_str()), 0);

    // Three items: 10-5 is the range 5..10, 7 is 7..7, abc is reported and matches nothing.
    ASSERT_EQ(ZGRegisterUserTable(nullptr, "10-5,7,abc", answer_even), 0);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].kind, 2);
    EXPECT_EQ(g_records[0].message, 138);
    EXPECT_EQ(g_records[0].location, 104);
    EXPECT_EQ(g_records[0].extra, "abc");
    ASSERT_EQ(ZGRegisterUserTable(nullptr, "8", answer_second), 0);

    struct Case {
        uint32_t id;
        const char *want;
        std::vector<uint32_t> asked;
    } cases[] = {
        {6, "user 6", {6}},
        {5, "static 5", {5}},           // the function declines: static table
        {7, "static 7", {7, 7}},        // in two ranges of the declining function
        {8, "user 8", {8}},             // the first range that answers wins
        {9, "<110>", {9}},              // beyond the table's count
        {11, "file 11", {}},            // outside every range
        {4, "<110>", {}},
        {0, "<107>", {}},
    };
    for (const auto &c : cases) {
        g_asked.clear();
        EXPECT_EQ(lookup(c.id), c.want) << c.id;
        EXPECT_EQ(g_asked, c.asked) << c.id;
    }
    lookup(6);
    EXPECT_NE(g_store_seen, nullptr);
    EXPECT_EQ(ZGRegisterUserTable(nullptr, nullptr, answer_even), 107);
}

TEST_F(Store, UserTableRangesAreInclusiveAndUnsigned) {
    ASSERT_EQ(ZGRegisterUserTable(nullptr, "4000000000-4000000002, 20 - 30 ,,-2", answer_even), 0);
    EXPECT_EQ(g_records.size(), 1u) << "the empty item is reported";
    struct Case {
        uint32_t id;
        bool asked;
    } cases[] = {{3999999999u, false}, {4000000000u, true}, {4000000002u, true}, {4000000003u, false},
                 {19, false}, {20, true}, {30, true}, {31, false}, {0xFFFFFFFEu, true}};
    for (const auto &c : cases) {
        g_asked.clear();
        lookup(c.id);
        EXPECT_EQ(!g_asked.empty(), c.asked) << c.id;
    }
}

TEST_F(Store, FileTableLinesAndLimits) {
    std::string longText(ZG_MAX_FILE_LINE + 10, 'x');
    std::string content = "# comment\tline\t1\n"
                          "name\t42\ttext\twith a tab\r\n"
                          "\n"
                          "zero\t0\tnever\n"
                          "one tab\t43\n"
                          "nothing before\t\t44\n"
                          "\t 45\tleading blank id\r"
                          "long\t46\t" + longText + "\n"
                          "short\t47\tafter the long one\n"
                          "last\t48\tno line end";
    ASSERT_EQ(ZGRegisterFileTable(nullptr, write_file("t.txt", content).c_str()), 0);
    struct Case {
        uint32_t id;
        const char *want;
    } cases[] = {
        {42, "text\twith a tab"}, {1, "<110>"}, {43, "<110>"}, {44, "<110>"}, {45, "leading blank id"},
        {46, "<110>"}, {47, "after the long one"}, {48, "no line end"},
    };
    for (const auto &c : cases) EXPECT_EQ(lookup(c.id), c.want) << c.id;

    // A second file adds to the first; the first entry with an id wins.
    ASSERT_EQ(ZGRegisterFileTable(nullptr, write_file("u.txt", "a\t42\tlater\na\t49\tmore\n").c_str()), 0);
    EXPECT_EQ(lookup(42), "text\twith a tab");
    EXPECT_EQ(lookup(49), "more");

    // Only a regular file that opens is a file table; a pipe must not block the caller.
    std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &bad : {dir_ + "/missing", dir_, fifo})
        EXPECT_EQ(ZGRegisterFileTable(nullptr, bad.c_str()), 109) << bad;
    EXPECT_EQ(ZGRegisterFileTable(nullptr, nullptr), 107);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Store, ResourcesAreNotFoundWithoutFailing) {
    void *data = reinterpret_cast<void *>(1);
    intptr_t handle = 77;
    EXPECT_EQ(ZGLoadResource(nullptr, nullptr, 1068, &data, &handle), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(handle, 77) << "the handle is left as it was when nothing is found";
    EXPECT_EQ(ZGReleaseResource(nullptr, &data, &handle), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(ZGLoadResource(nullptr, nullptr, 1, nullptr, &handle), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 107);
    EXPECT_EQ(ZUMIMEInitialize(), 0);
}

// Readers on several threads while a writer registers, replaces and removes globals and
// adds string tables: every answer is one that was stored.
TEST_F(Store, ConcurrentReadersAndWriterSeeConsistentValues) {
    static const ZGStaticEntry table[] = {{500, "five hundred"}};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (uint32_t id = 1; id <= 64; ++id) {
                    intptr_t v = 0;
                    int16_t st = ZGLookUpGlobal(nullptr, id, &v);
                    if (!((st == 0 && v == static_cast<intptr_t>(id) * 3) || (st == 111 && v == 0))) ++bad;
                }
                char *s = nullptr;
                if (ZGLookUpString(nullptr, 500, &s) == 0 && std::strcmp(s, "five hundred") != 0) ++bad;
                cp_freeA(s);
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        for (uint32_t id = 1; id <= 64; ++id) ZGRegisterGlobal(nullptr, id, static_cast<intptr_t>(id) * 3);
        for (uint32_t id = 1; id <= 64; id += 2) ZGDeRegisterGlobal(nullptr, id);
        ZGRegisterStaticTable(nullptr, table, 1);
    }
    stop = true;
    for (auto &r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}


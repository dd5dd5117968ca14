// Saving at a thread's end, as a program does: a form kept in a thread's specific data and
// written by the key's destructor, written by an exit handler, written by the destructor of
// a thread-local object of the program. By then the thread's C++ thread-locals have ended
// (the C library ends them before the thread-specific data destructors and, on the first
// thread, before the exit handlers), so whatever the library keeps per thread must serve
// then as at any other time, and free what it holds. Every door that writes a form (the
// writing functions of the installed header, each row read from it) or bytes into a pool,
// with and without an earlier write on the same thread.
#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formnodes_fixture.h"
#include "platform/tests/in_child.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "platform/instrumented.h"

namespace {

using tb::testing::in_child;

constexpr bool kHeapTells = tb::platform::kHeapInUseTells;

bool start() {
    setenv("TAMBERLY_INI", TB_TEST_INI, 1);
    return VQSInitialize("tb_thread_end_writes", "6.5.0", "6.5") == 0;
}

// A file of this process's own in the test's temporary folder.
std::string temp_path(const std::string &stem) {
    const char *dir = std::getenv("TMPDIR");
    static std::atomic<int> serial{0};
    return std::string(dir && *dir ? dir : "/tmp") + "/tb-thread-end-" + std::to_string(::getpid()) + "-" + stem + "-" +
           std::to_string(serial.fetch_add(1)) + ".xfdl";
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string memory_bytes(VQSObject pool, void *&buffer) {
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    std::string out = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : std::string();
    zt_free(buffer);
    buffer = nullptr;
    return out;
}

const std::string &form_text() {
    static const std::string text = nctest::sample_form();
    return text;
}

// A door: writes `form` somewhere and gives back the bytes written ("" when it failed).
using Door = std::function<std::string(VQSObject form)>;
struct Row {
    const char *name;
    Door write;
};

std::string to_file(const char *stem, const std::function<int16_t(const std::string &)> &write) {
    const std::string path = temp_path(stem);
    const int16_t st = write(path);
    std::string bytes = st == 0 ? file_bytes(path) : std::string();
    ::unlink(path.c_str());
    return bytes;
}

std::string to_memory(const std::function<int16_t(VQSObject)> &write) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool) return "";
    const int16_t st = write(pool);
    std::string bytes = memory_bytes(pool, buffer);
    return st == 0 ? bytes : std::string();
}

std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The writing functions of a form, by their names in the installed header.
const std::vector<Row> &form_doors() {
    static const std::vector<Row> rows = {
        {"ZFLWriteForm",
         [](VQSObject f) { return to_file("form", [f](const std::string &p) { return ZFLWriteForm(f, p.c_str(), nullptr, 0); }); }},
        {"ZFLWriteFormW",
         [](VQSObject f) {
             return to_file("formw", [f](const std::string &p) { return ZFLWriteFormW(f, wide(p).c_str(), nullptr, 0); });
         }},
        {"ZFLWriteFormPool",
         [](VQSObject f) { return to_memory([f](VQSObject pool) { return ZFLWriteFormPool(f, pool, nullptr, 0); }); }},
        {"ZFLWriteFormToString",
         [](VQSObject f) {
             char *text = nullptr;
             const int16_t st = ZFLWriteFormToString(f, &text, nullptr, 0);
             std::string out = st == 0 && text ? std::string(text) : std::string();
             cp_freeA(text);
             return out;
         }},
        {"ZFLWriteFormToStringW",
         [](VQSObject f) {
             TBWChar *text = nullptr;
             const int16_t st = ZFLWriteFormToStringW(f, &text, nullptr, 0);
             std::string out;
             if (st == 0 && text)
                 for (const TBWChar *c = text; *c; ++c) out.push_back(static_cast<char>(*c));
             cp_freeW(text);
             return out;
         }},
        {"ZFLWriteDocument",
         [](VQSObject f) {
             return to_file("doc", [f](const std::string &p) {
                 return ZFLWriteDocument(f, p.c_str(), nullptr, 0, nullptr, nullptr);
             });
         }},
        {"ZFLWriteDocumentW",
         [](VQSObject f) {
             return to_file("docw", [f](const std::string &p) {
                 return ZFLWriteDocumentW(f, wide(p).c_str(), nullptr, 0, nullptr, nullptr);
             });
         }},
        {"ZFLWriteDocumentPool",
         [](VQSObject f) {
             return to_memory([f](VQSObject pool) { return ZFLWriteDocumentPool(f, pool, nullptr, 0, nullptr, nullptr); });
         }},
        {"ZFLWriteDocumentPoolW",
         [](VQSObject f) {
             return to_memory([f](VQSObject pool) { return ZFLWriteDocumentPoolW(f, pool, nullptr, 0, nullptr, nullptr); });
         }},
    };
    return rows;
}

// Bytes into a pool: into memory, into a file, and a pool copied into a file.
const std::vector<Row> &pool_doors() {
    static const std::vector<Row> rows = {
        {"DPWrite to memory",
         [](VQSObject) {
             const std::string &t = form_text();
             return to_memory([&t](VQSObject pool) {
                 return static_cast<int16_t>(DPWrite(t.data(), 1, static_cast<int32_t>(t.size()), pool) ==
                                                     static_cast<int32_t>(t.size())
                                                 ? 0
                                                 : -1);
             });
         }},
        {"DPWrite to a file",
         [](VQSObject) {
             const std::string &t = form_text();
             return to_file("dpwrite", [&t](const std::string &p) -> int16_t {
                 VQSObject pool = DPOpenFile(p.c_str(), "wb");
                 if (!pool) return -1;
                 const bool all = DPWrite(t.data(), 1, static_cast<int32_t>(t.size()), pool) == static_cast<int32_t>(t.size());
                 return DPClose(&pool) == 0 && all ? 0 : -1;
             });
         }},
        {"DPCopyFile from memory to a file",
         [](VQSObject) {
             const std::string &t = form_text();
             return to_file("dpcopy", [&t](const std::string &p) -> int16_t {
                 std::string copy = t;
                 void *buffer = copy.data();
                 VQSObject source = DPOpenMemW(&buffer, static_cast<int32_t>(copy.size()), u"rb");
                 VQSObject target = DPOpenFile(p.c_str(), "wb");
                 if (!source || !target) {
                     if (source) DPClose(&source);
                     if (target) DPClose(&target);
                     return -1;
                 }
                 return DPCopyFile(source, target, 1);
             });
         }},
    };
    return rows;
}

std::vector<Row> all_doors() {
    std::vector<Row> all = form_doors();
    for (const Row &r : pool_doors()) all.push_back(r);
    return all;
}

// What a door's write must give: the form's own items (a pool door writes the text itself).
std::string judged(const char *door, const std::string &bytes) {
    if (bytes.empty()) return std::string(door) + ": the write failed\n";
    if (bytes.find("Request for leave") == std::string::npos || bytes.find("</XFDL>") == std::string::npos)
        return std::string(door) + ": wrote " + std::to_string(bytes.size()) + " bytes without the form\n";
    return "";
}

std::mutex g_lock;
std::string g_wrong;
void note(const std::string &w) {
    if (w.empty()) return;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_wrong.size() < 2000) g_wrong += w;
}

// What a thread's end writes: the form the thread read, by one door, then destroyed.
struct Ending {
    const Row *door = nullptr;
    VQSObject form = nullptr;
};
void write_and_destroy(Ending *e) {
    if (!e || !e->form) return;
    note(judged(e->door->name, e->door->write(e->form)));
    ZFLDestroy(e->form);
    e->form = nullptr;
}

// The thread's start: the form read, and written once before when asked.
bool begin(Ending &e, bool earlier) {
    e.form = ZFLReadFormFromString(form_text().c_str(), 0);
    if (!e.form) {
        note(std::string(e.door->name) + ": the read failed\n");
        return false;
    }
    if (earlier) note(judged(e.door->name, e.door->write(e.form)));
    return true;
}

pthread_key_t g_key;
void key_ends(void *p) {
    auto *e = static_cast<Ending *>(p);
    write_and_destroy(e);
    delete e;
}

// A thread-local object of the program, made before the thread's first call of the library
// so that it ends after whatever the library made for the thread.
struct LaterWrite {
    Ending ending;
    ~LaterWrite() { write_and_destroy(&ending); }
};
thread_local LaterWrite t_later;

enum class Place { SpecificData, ThreadLocal };

void run_thread(Place place, const Row &door, bool earlier) {
    std::thread([&] {
        if (place == Place::SpecificData) {
            auto *e = new Ending{&door, nullptr};
            if (begin(*e, earlier)) pthread_setspecific(g_key, e);
            else delete e;
        } else {
            t_later.ending.door = &door; // made here, first
            begin(t_later.ending, earlier);
        }
    }).join();
}

size_t heap_in_use() { return tb::platform::heap_in_use(); }

// Every door, with and without an earlier write, from the given place on threads that end:
// each write gives the form, and the heap of the process stays as it was after a few such
// threads (what a thread's end made is freed with it).
std::string writes_at_thread_ends(Place place) {
    if (!start()) return "start failed\n";
    if (pthread_key_create(&g_key, &key_ends) != 0) return "no key\n";
    std::string wrong;
    for (const Row &door : all_doors())
        for (bool earlier : {false, true}) {
            constexpr int kWarm = 3, kThreads = 12;
            for (int i = 0; i < kWarm; ++i) run_thread(place, door, earlier);
            malloc_trim(0);
            const size_t before = heap_in_use();
            for (int i = 0; i < kThreads; ++i) run_thread(place, door, earlier);
            malloc_trim(0);
            const size_t after = heap_in_use();
            // A thread's end that kept 64 KiB or more would show as 768 KiB over these threads.
            if (kHeapTells && after > before + 256 * 1024)
                wrong += std::string(door.name) + (earlier ? " after an earlier write" : "") + ": the heap grew by " +
                         std::to_string((after - before) / 1024) + " KiB over " + std::to_string(kThreads) + " threads\n";
        }
    ShutdownVQS();
    std::lock_guard<std::mutex> g(g_lock);
    return g_wrong + wrong + "done\n";
}

// The exit handler's write: the first thread's form, by one door. A failure ends the
// process with status 7 (the handler cannot return text).
Ending g_atExit;
void exit_handler() {
    write_and_destroy(&g_atExit);
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_wrong.empty()) {
        std::fputs(g_wrong.c_str(), stderr);
        _exit(7);
    }
}

// The writing functions the installed header declares (their ByProc forms go through the
// same writers).
std::set<std::string> declared_doors() {
    std::set<std::string> names;
    std::ifstream in(TB_GEN_HEADERS "/formNodeP.h");
    const std::regex decl(R"(^TB_API\s+\w+\s+(ZFLWrite(?:Form|Document)\w*)\s*\()");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, decl) && m[1].str().find("ByProc") == std::string::npos) names.insert(m[1]);
    return names;
}

} // namespace

// The rows are the header's writing functions, every one of them.
TEST(ThreadEndWrites, EveryWritingFunctionOfTheHeaderHasARow) {
    const std::set<std::string> declared = declared_doors();
    ASSERT_FALSE(declared.empty()) << "no writing function read from " << TB_GEN_HEADERS "/formNodeP.h";
    std::set<std::string> rows;
    for (const Row &r : form_doors()) rows.insert(r.name);
    for (const std::string &d : declared) EXPECT_EQ(rows.count(d), 1u) << d << " has no row";
    for (const std::string &r : rows) EXPECT_EQ(declared.count(r), 1u) << r << " is not declared";
}

TEST(ThreadEndWrites, FromAThreadSpecificDataDestructor) {
    EXPECT_EQ(in_child([] { return writes_at_thread_ends(Place::SpecificData); }), "done\n");
}

TEST(ThreadEndWrites, FromAThreadLocalDestructorOfTheProgram) {
    EXPECT_EQ(in_child([] { return writes_at_thread_ends(Place::ThreadLocal); }), "done\n");
}

// The first thread reads a form, writes it once or not, and leaves it to an exit handler,
// which runs after the thread's thread-locals ended and before the system's automatic
// shutdown.
TEST(ThreadEndWrites, FromAnExitHandler) {
    for (const Row &door : all_doors())
        for (bool earlier : {false, true}) {
            const std::string label = std::string(door.name) + (earlier ? " after an earlier write" : "");
            const std::string t = in_child([&] {
                if (!start()) return std::string("start failed\n");
                g_atExit.door = &door;
                if (!begin(g_atExit, earlier)) return g_wrong;
                std::atexit(&exit_handler);
                return g_wrong + "done\n";
            });
            EXPECT_EQ(t, "done\n") << label;
        }
}

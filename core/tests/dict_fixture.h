// Shared fixture of the dictionary tests: a whole start-up of the core on a private API
// folder (so event 24003 has created the dictionary manager and registered the core's
// types), every error record captured (the core's and the C functions'), small helpers
// for wide strings, string items and pools, a test constraint class and a fake form
// engine for Map.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "DictionaryConstraint.h"
#include "DictionaryConstraint_impl.h"
#include "DictionaryManager.h"
#include "MapDictionary.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "StringDictionaryIterator.h"
#include "core_report.h"
#include "dictionary/dictionary.h"
#include "entry/entry.h"
#include "capiruntime/frame/seam.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/dictionary_functions.h"
#include "values/typed_value.h"

namespace dicttest {

namespace fs = std::filesystem;
namespace core = tb::core;

struct Rec {
    int32_t kind, cause, location, message;
    std::string extra;
};
inline std::mutex g_lock;
inline std::vector<Rec> g_records;
inline void core_sink(const core::ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> g(g_lock);
    g_records.push_back({r.kind, r.cause, r.location, r.message, r.extra ? r.extra : ""});
}
inline const tb::frame::Services *g_started_services = nullptr;
inline void frame_sink(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
                       int32_t message, const char *extra) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_records.push_back({kind, cause, location, message, extra ? extra : ""});
    }
    if (g_started_services && g_started_services->register_error)
        g_started_services->register_error(source, line, kind, cause, location, message, extra);
}
inline tb::frame::Services g_services{};

inline bool has(int32_t location, int32_t message) {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto &r : g_records)
        if (r.location == location && r.message == message) return true;
    return false;
}
inline bool has_message(int32_t message, std::string *extra = nullptr) {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto &r : g_records)
        if (r.message == message) {
            if (extra) *extra = r.extra;
            return true;
        }
    return false;
}
inline std::string records_text() {
    std::lock_guard<std::mutex> g(g_lock);
    std::string s;
    for (auto &r : g_records)
        s += "[" + std::to_string(r.location) + " " + std::to_string(r.message) + " kind " + std::to_string(r.kind) +
             " cause " + std::to_string(r.cause) + " " + r.extra + "]";
    return s;
}
inline void clear_records() {
    std::lock_guard<std::mutex> g(g_lock);
    g_records.clear();
}

inline std::u16string u(const std::string &s) { return tb::platform::utf8_to_utf16(s); }
inline std::string a(const char16_t *s) { return s ? tb::platform::utf16_to_utf8(s) : std::string("<null>"); }

inline void release(VQSObject o) {
    if (o && (o->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(o);
}

// The value of a string item, "<null>" for none, "<absent>" for no item, "<error>".
inline std::string item_text(VQSObject d, const std::string &key) {
    int32_t exists = -1;
    if (ObjectDictionary_ItemExists(d, key.c_str(), &exists) != 0) return "<error>";
    if (exists != 0) return "<absent>";
    char *v = nullptr;
    if (StringDictionary_GetStringItem(d, key.c_str(), &v) != 0) return "<error>";
    std::string s = v ? v : "<null>";
    cp_freeA(v);
    return s;
}

// The keys (and values) of a string dictionary in walk order: "k=v,k=v".
inline std::string walk(VQSObject d) {
    VQSObject it = nullptr;
    if (StringDictionary_GetForwardStringIterator(d, &it) != 0) return "<error>";
    std::string out;
    for (;;) {
        char *k = nullptr, *v = nullptr;
        if (StringDictionaryIterator_GetNextString(it, &k, &v) != 0) {
            out += "<error>";
            break;
        }
        if (!k) break;
        if (!out.empty()) out += ",";
        out += std::string(k) + "=" + (v ? v : "<null>");
        cp_freeA(k);
        cp_freeA(v);
    }
    release(it);
    return out;
}

// ---- a constraint class: violated when the item is missing or its text is "bad" ----
inline constexpr const char16_t *kRejectClass = u"test.RejectBadConstraint";
inline std::atomic<int> g_verify_calls{0};
inline int32_t reject_verify(VQSObject, VQSObject, const char16_t *key, VQSObject item, int32_t, char16_t **message,
                             int32_t *violated) {
    ++g_verify_calls;
    *violated = 0;
    char16_t *text = nullptr;
    if (item) core::VQUDGetString(item, &text);
    bool bad = !item || (text && std::u16string_view(text) == u"bad");
    cp_freeW(text);
    if (bad) {
        *violated = -1;
        if (message) *message = cp_strdupW((u"bad " + std::u16string(key)).c_str());
    }
    return 0;
}
inline void register_reject_class() {
    int16_t known = -1;
    if (core::VQSObject_IsClassRegistered(kRejectClass, 0x01000300u, &known) == 0 && known == 0) return;
    DictionaryConstraint_EPV t{};
    DictionaryConstraint_InitTable(core::as_epv(t), DictionaryConstraint_VERSION);
    t.VerifyConstraint = core::wide_slot<decltype(DictionaryConstraint_EPV::VerifyConstraint)>(&reject_verify);
    ASSERT_EQ(core::register_generated_class(kRejectClass, 0x01000300u, 0x01000300u, core::kDictionaryConstraintClass,
                                             0x01000300u, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                             {nullptr, core::as_epv(t)}, DictionaryConstraint_MethodNames,
                                             static_cast<int32_t>(std::size(DictionaryConstraint_MethodNames))),
              0);
}

// ---- a fake form engine: literals, quoted texts, numbers and references to other names ----
struct FakeForm {
    std::vector<std::u16string> names;
    std::map<std::u16string, std::u16string> computations, literals;
};
inline std::u16string fake_eval(FakeForm *f, const std::u16string &name, int depth) {
    auto l = f->literals.find(name);
    if (l != f->literals.end()) return l->second;
    auto c = f->computations.find(name);
    if (c == f->computations.end() || depth > 16) return u"";
    const std::u16string &e = c->second;
    if (e.size() >= 2 && e.front() == u'"' && e.back() == u'"') return e.substr(1, e.size() - 2);
    if (f->computations.count(e) || f->literals.count(e)) return fake_eval(f, e, depth + 1);
    return e;
}
inline std::atomic<int> g_forms_alive{0};
inline const core::MapFormEngine kFakeEngine{
    [](const char16_t *version, const char16_t *page, void **form) -> int32_t {
        if (std::u16string_view(version) != u"6.0.0" || std::u16string_view(page) != u"theMappingPage") return -1;
        *form = new FakeForm;
        ++g_forms_alive;
        return 0;
    },
    [](void *form, const char16_t *name) -> void * {
        auto *f = static_cast<FakeForm *>(form);
        f->names.emplace_back(name);
        return &f->names.back();
    },
    [](void *form, void *option, const char16_t *expression) -> int32_t {
        static_cast<FakeForm *>(form)->computations[*static_cast<std::u16string *>(option)] = expression;
        return 0;
    },
    [](void *form, const char16_t *name, const char16_t *value) -> int32_t {
        static_cast<FakeForm *>(form)->literals[name] = value;
        return 0;
    },
    [](void *form, const char16_t *name, char16_t **value) -> int32_t {
        *value = cp_strdupW(fake_eval(static_cast<FakeForm *>(form), name, 0).c_str());
        return 0;
    },
    [](void *form) {
        delete static_cast<FakeForm *>(form);
        --g_forms_alive;
    },
};

class DictTest : public ::testing::Test {
  protected:
    fs::path root;
    VQSObject manager = nullptr;

    void SetUp() override {
        umask(022);
        char tmpl[] = "/tmp/tb_dict_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        fs::create_directories(root / "api" / "system");
        std::u16string api = u((root / "api").string());
        ASSERT_EQ(VQSQuickInit3(api.c_str(), api.c_str(), nullptr, u"dicttest", u"1.0", u"6.5", nullptr, 0), 0);
        clear_records();
        core::set_error_sink(&core_sink);
        g_started_services = tb::frame::services();
        if (g_started_services) g_services = *g_started_services;
        g_services.register_error = &frame_sink;
        // What the API library's binder gives the generated functions after a start-up.
        g_services.highest_class_version = [](const char16_t *name, uint32_t *version) -> int16_t {
            return core::VQSObject_LookupHighestClassVersion(name, version);
        };
        g_services.lookup_interface = [](const char16_t *name, uint32_t version, int16_t *status,
                                         VQSObject *out) -> int16_t {
            return core::VQXLookupInterface(core::VQXGetGlobalVQX(), name, version, 0, nullptr, 0, status, out);
        };
        g_services.register_delete_listener = [](VQSObject o, tb::frame::DeleteListener l, int16_t after,
                                                 int32_t priority) -> int16_t {
            return core::VQSObject_RegisterDeleteListener(o, l, after, priority);
        };
        g_services.set_function_kind = [](VQSObject o, int32_t level, int32_t slot, int32_t kind) -> int32_t {
            return core::VQSObject_SetFunctionMultibyte(o, level, slot, kind);
        };
        g_services.root_set_object_proc = [](VQSObject o, VQSProc proc, int32_t id, bool wide) -> int16_t {
            return wide ? core::VQSObject_SetObjectProcW(o, proc, id) : core::VQSObject_SetObjectProc(o, proc, id);
        };
        tb::frame::set_services(&g_services);
        ASSERT_EQ(DictionaryManager_GetSingleton(&manager), 0) << records_text();
        ASSERT_NE(manager, nullptr);
        core::set_map_form_engine(nullptr);
    }
    void TearDown() override {
        core::set_map_form_engine(nullptr);
        release(manager);
        tb::frame::set_services(g_started_services);
        g_started_services = nullptr;
        core::ShutdownVQS();
        fs::remove_all(root);
    }

    VQSObject create(const char16_t *type) {
        VQSObject d = nullptr;
        EXPECT_EQ(DictionaryManager_CreateW(manager, type, &d), 0);
        return d;
    }
    VQSObject strings() { return create(core::kTypeStringDictionary); }
    VQSObject map() { return create(core::kTypeMapDictionary); }

    fs::path write(const std::string &name, const std::string &content) {
        fs::path p = root / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Reads text into a new map dictionary through the manager's Read; the status.
    int32_t read_map(const std::string &text, VQSObject *out) {
        fs::path p = write("map.txt", text);
        VQSObject pool = DPOpenFile(p.c_str(), "rb");
        EXPECT_NE(pool, nullptr);
        int32_t st = DictionaryManager_ReadW(manager, core::kTypeMapDictionary, pool, out);
        DPClose(&pool);
        return st;
    }
    // Reads text into an existing map dictionary.
    int32_t read_into(VQSObject d, const std::string &text) {
        fs::path p = write("map.txt", text);
        VQSObject pool = DPOpenFile(p.c_str(), "rb");
        EXPECT_NE(pool, nullptr);
        int32_t st = ObjectDictionary_Read(d, pool);
        DPClose(&pool);
        return st;
    }
    static std::string section_of(VQSObject m) {
        char *s = nullptr;
        if (MapDictionary_GetSection(m, &s) != 0) return "<error>";
        std::string r = s ? s : "<null>";
        cp_freeA(s);
        return r;
    }
};

} // namespace dicttest

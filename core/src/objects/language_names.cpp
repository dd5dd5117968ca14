// Class names in other languages (language 2: the compact names of the language
// bridge), their translation in both directions, and the per-binding class stubs.
#define TB_SOURCE "src/vqx/VQSObject"

#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core_report.h"
#include "objects/object_system.h"
#include "platform/utf.h"

namespace tb::core {

namespace {

// Language numbers and binding indexes are small; a larger one is a caller's mistake
// and must not make the registry allocate an array of its size.
constexpr int32_t kMaxLanguage = 4096;
constexpr int32_t kMaxStubIndex = 4096;

constexpr std::u16string_view kTamberlyPrefix = u"com.Tamberly.";
constexpr std::u16string_view kVexoPrefix = u"com.vexo.";

// What one foreign name of one version stands for: entry L is the object-system class
// (name and version) that the name denotes in language L.
struct LanguageNode {
    uint32_t version = 0;
    std::vector<std::u16string> names;
    std::vector<uint32_t> versions;
};

// Foreign name → its nodes, the highest version first.
struct LanguageTable {
    std::mutex m;
    std::unordered_map<std::u16string, std::vector<LanguageNode>> names;
};

LanguageTable &table() {
    static LanguageTable *t = new LanguageTable; // lives for the process; emptied at shutdown
    return *t;
}

struct Translation {
    bool found = false;
    std::u16string name;
    uint32_t version = 0;
};

// The class's entry for the language, or its own name and version when it has none.
Translation entry_of(ClassRecord *cls, int32_t language) {
    Translation t;
    t.found = true;
    std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
    if (language >= 0 && static_cast<size_t>(language) < cls->langNames.size() &&
        !cls->langNames[static_cast<size_t>(language)].empty()) {
        t.name = cls->langNames[static_cast<size_t>(language)];
        t.version = cls->langVersions[static_cast<size_t>(language)];
    } else {
        t.name = cls->name;
        t.version = cls->version;
    }
    return t;
}

// Translates an object-system class name. A name that is not registered is found under
// the other company prefix (the class registry's lookup accepts either); a result found
// that way is handed back with the prefix asked for when it carries the other one.
Translation from_object_system(const std::u16string &name, uint32_t version, int32_t to) {
    ClassRecord *cls = nullptr;
    VQSObject_FindClass(name.c_str(), version, &cls, -1);
    if (!cls) return {};
    Translation t = entry_of(cls, to);
    if (cls->name != name) {
        const bool askedTamberly = name.compare(0, kTamberlyPrefix.size(), kTamberlyPrefix) == 0;
        const std::u16string_view other = askedTamberly ? kVexoPrefix : kTamberlyPrefix;
        if (t.name.compare(0, other.size(), other) == 0)
            if (std::u16string back = aliased_class_name(t.name); !back.empty()) t.name = std::move(back);
    }
    return t;
}

std::string narrow(const char16_t *s) { return tb::platform::utf16_to_utf8(s ? s : u""); }

} // namespace

TBStatus VQSObject_RegisterLanguageClassImpl(int32_t fromLanguage, const char16_t *className,
                                             uint32_t classVersion, int32_t language,
                                             const char16_t *name, uint32_t version) {
    if (fromLanguage != kLanguageObjectSystem || !className || !classVersion || !name ||
        language < 0 || language > kMaxLanguage) {
        TB_CORE_INVALID(6415);
        return -1;
    }
    // The record may be made here: a language name may come before the class itself.
    ClassRecord *cls = nullptr;
    TBStatus st = VQSObject_FindClass(className, classVersion, &cls, 0);
    if (st != 0 || !cls) {
        TB_CORE_CALL(6415, st ? st : -1);
        return st ? st : -1;
    }
    const auto at = static_cast<size_t>(language);
    try {
        {
            std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
            if (cls->langNames.size() <= at) {
                cls->langNames.resize(at + 1);
                cls->langVersions.resize(at + 1, 0);
            }
            cls->langNames[at] = name;
            cls->langVersions[at] = version;
        }
        LanguageTable &t = table();
        std::lock_guard<std::mutex> g(t.m);
        std::vector<LanguageNode> &chain = t.names[name];
        LanguageNode *node = nullptr;
        for (LanguageNode &n : chain)
            if (n.version == version) node = &n;
        if (!node) {
            // The highest version stays first; the others follow in no particular order.
            auto pos = chain.empty() || version > chain.front().version ? chain.begin() : chain.begin() + 1;
            node = &*chain.insert(pos, LanguageNode{version, {}, {}});
        }
        if (node->names.size() <= at) {
            node->names.resize(at + 1);
            node->versions.resize(at + 1, 0);
        }
        node->names[at] = className;
        node->versions[at] = classVersion;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(6415);
        return -1;
    }
    return 0;
}

TBStatus VQSObject_LookupLanguageClassImpl(int32_t fromLanguage, const char16_t *name, uint32_t version,
                                           int32_t toLanguage, char16_t **outName, uint32_t *outVersion) {
    if (!name || !outName) {
        TB_CORE_INVALID(6416);
        return -1;
    }
    *outName = nullptr;
    if (outVersion) *outVersion = 0;
    Translation result;
    try {
        if (fromLanguage == kLanguageObjectSystem) {
            result = from_object_system(name, version, toLanguage);
        } else {
            bool known = false;
            Translation own; // the object-system class that the foreign name denotes
            {
                LanguageTable &t = table();
                std::lock_guard<std::mutex> g(t.m);
                auto it = t.names.find(name);
                if (it != t.names.end()) {
                    known = true;
                    const LanguageNode *node = nullptr;
                    if (version == 0) {
                        if (!it->second.empty()) node = &it->second.front();
                    } else {
                        for (const LanguageNode &n : it->second)
                            if (n.version == version) node = &n;
                    }
                    if (node && fromLanguage >= 0 && static_cast<size_t>(fromLanguage) < node->names.size() &&
                        !node->names[static_cast<size_t>(fromLanguage)].empty()) {
                        own.found = true;
                        own.name = node->names[static_cast<size_t>(fromLanguage)];
                        own.version = node->versions[static_cast<size_t>(fromLanguage)];
                    }
                }
            }
            if (!known) result = from_object_system(name, version, toLanguage);
            else if (own.found && toLanguage == kLanguageObjectSystem) result = own;
            else if (own.found) result = from_object_system(own.name, own.version, toLanguage);
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(6416);
        return -1;
    }
    if (!result.found) return 0;
    if (!(*outName = dup_wide(result.name))) {
        TB_CORE_NO_MEMORY(6416);
        return -1;
    }
    if (outVersion) *outVersion = result.version;
    return 0;
}

TBStatus VQSObject_RegisterCompactClass(const char16_t *compactName, uint32_t compactVersion,
                                        const char16_t *className, uint32_t classVersion) {
    return VQSObject_RegisterLanguageClassImpl(kLanguageObjectSystem, className, classVersion,
                                               kLanguageCompact, compactName, compactVersion);
}

TBStatus VQSObject_LookupFullClass(const char16_t *compactName, uint32_t compactVersion,
                                   char16_t **className, uint32_t *classVersion) {
    return VQSObject_LookupLanguageClassImpl(kLanguageCompact, compactName, compactVersion,
                                             kLanguageObjectSystem, className, classVersion);
}

TBStatus VQSObject_LookupCompactClass(const char16_t *className, uint32_t classVersion,
                                      char16_t **compactName, uint32_t *compactVersion) {
    TBStatus st = VQSObject_LookupLanguageClassImpl(kLanguageObjectSystem, className, classVersion,
                                                    kLanguageCompact, compactName, compactVersion);
    if (st != 0) return st;
    if (!*compactName) {
        TB_CORE_ERROR(8, 0, 846, 713, narrow(className).c_str());
        return -1;
    }
    return 0;
}

TBStatus VQSObject_GetClassStub(const char16_t *className, uint32_t classVersion, int32_t index,
                                void **stub) {
    if (!className || !stub) {
        TB_CORE_INVALID(835);
        return -1;
    }
    *stub = nullptr;
    ClassRecord *cls = nullptr;
    VQSObject_FindClass(className, classVersion, &cls, -1);
    if (!cls) {
        TB_CORE_ERROR(8, 0, 835, 713, narrow(className).c_str());
        return -1;
    }
    std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
    if (index < 0 || static_cast<size_t>(index) >= cls->stubs.size()) {
        TB_CORE_ERROR(8, 0, 835, 118, narrow(className).c_str());
        return -1;
    }
    *stub = cls->stubs[static_cast<size_t>(index)];
    return 0;
}

TBStatus VQSObject_SetClassStub(const char16_t *className, uint32_t classVersion, int32_t index,
                                void *stub) {
    if (!className || index < 0 || index > kMaxStubIndex) {
        TB_CORE_INVALID(834);
        return -1;
    }
    ClassRecord *cls = nullptr;
    VQSObject_FindClass(className, classVersion, &cls, -1);
    if (!cls) return 0; // nothing to attach to
    try {
        std::lock_guard<std::recursive_timed_mutex> g(cls->mutex);
        if (cls->stubs.size() <= static_cast<size_t>(index)) cls->stubs.resize(static_cast<size_t>(index) + 1, nullptr);
        cls->stubs[static_cast<size_t>(index)] = stub;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(834);
        return -1;
    }
    return 0;
}

void shutdown_language() {
    LanguageTable &t = table();
    std::lock_guard<std::mutex> g(t.m);
    t.names.clear();
}

} // namespace tb::core

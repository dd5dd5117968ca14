// The schema manager: splits schema lists, turns "#id" and "xsf:path" references into
// schemas (the file schemas kept in a cache), tells a reference's target namespace,
// finds a schema by target namespace and lists the valid schemas a form can use.
#define FM_SOURCE u"src/formmodel/schema/SchemaManager"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "BindModel.h"
#include "Config.h"
#include "ConfigManager.h"
#include "Container.h"
#include "ModelSchema.h"
#include "ModelSchemas.h"
#include "Schema.h"
#include "SchemaManager.h"
#include "SchemaManager_impl.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/classes.h"
#include "schema/schema_folder.h"
#include "schema/schema_paths.h"
#include "support/classes.h"
#include "support/parse_util.h"
#include "support/private_record.h"
#include "support/report.h"
#include "tamberly/argsmap.h"
#include "tamberly/legacy_util.h"

using namespace tb::formmodel;
namespace fs = std::filesystem;

namespace {

constexpr const char16_t *kClassName = u"com.Tamberly.schema.SchemaManager";
constexpr const char16_t *kFileSchemaClass = u"com.Tamberly.schema.FileSchema";
constexpr const char16_t *kBindModel = u"com.Tamberly.bindmodel.BindModel";
// Used for registering the class, for registering the manager at startup and for allocating file
// schemas, so a change here moves all three together.
constexpr uint32_t kVersion = 0x01000300u;
constexpr uint32_t kGenericVersion = 0x01010300u;

constexpr int32_t kLocRegister = 128801;
constexpr int32_t kLocParseSchemaList = 128810;
constexpr int32_t kLocGetTargetNamespace = 128813;
constexpr int32_t kLocGetSchemaByTargetNS = 128816;
constexpr int32_t kLocGetSchemaByFilename = 128819;
constexpr int32_t kLocGetValidSchemas = 128822;
constexpr int32_t kLocInScope = 6461;
constexpr int32_t kLocResolve = 6463;
constexpr int32_t kLocStartup = 6149;
constexpr int32_t kLocModelSchemaGetSchema = 130211;
// A message number, unlike the location codes above; resolve reports it with the offending path as
// its argument.
constexpr int32_t kMsgInvalidLocation = 6142;

// The file schemas made so far, by reference ("xsf:" + relative path), each holding one
// reference. The lock is held only to look up, add and remove entries.
struct ManagerRecord {
    std::mutex lock;
    // Keyed by the reference exactly as the caller wrote it, so two spellings of one path make two
    // entries. The pointers are raw: an entry must be released by hand before it is erased.
    std::map<std::u16string, VQSObject> cache;
    // Starts as an empty path, so the first file lookup sees a different folder, clears a cache
    // that is still empty and stores the real one.
    std::filesystem::path cacheFolder; // the schema folder the cached schemas belong to
};

ClassGuard g_classGuard;

ManagerRecord *record_of(VQSObject manager) { return tb::formmodel::record_of<ManagerRecord>(manager, kClassName); }

TBStatus on_creation(VQSObject manager) {
    return attach_record<ManagerRecord>(manager, kClassName, {FM_SOURCE, kLocInScope});
}

TBStatus on_destruction(VQSObject manager) {
    // Detaching hands the record to this function, which frees it on return. The map holds raw
    // pointers, so its own destructor would leave the cached references unreleased.
    std::unique_ptr<ManagerRecord> rec = detach_record<ManagerRecord>(manager, kClassName);
    if (rec)
        for (auto &entry : rec->cache) VQSObject_ReleaseRef(entry.second);
    return 0;
}

} // namespace

namespace tb::formmodel {

int32_t schema_folder(int32_t location, fs::path *folder) {
    OwnedRef configs, config;
    OwnedText value;
    // Failing to reach the configuration is an error, but a manager without a current
    // configuration is not: config then stays empty and the default folder is used.
    int32_t st = ConfigManager_GetSingleton(configs.out());
    if (st == 0 && configs) st = ConfigManager_GetCurrentConfig(configs, config.out());
    if (st == 0 && config) {
        // An absent key is no failure: the default folder serves.
        if (Config_GetW(config, u"schemaFolder", value.out()) != 0 && value.p) {
            // A text left behind by a failed read is dropped, so that the value.empty() test below
            // picks the default.
            cp_freeW(value.p);
            value.p = nullptr;
        }
    }
    if (st != 0) {
        FM_REPORT(TB_ERRKIND_NEW, st, location, TB_MSG_CALL_FAILED, nullptr);
        return st;
    }
    fs::path chosen;
    if (!value.empty()) {
        chosen = fs::path(std::u16string(value.p));
    } else {
        OwnedText self;
        // A call that succeeds but yields no path becomes -1, otherwise the caller would read
        // status 0 with no folder set.
        if ((st = ZUGetPathOfSelfW(self.out())) != 0 || !self.p) {
            FM_REPORT(TB_ERRKIND_NEW, st, location, TB_MSG_CALL_FAILED, nullptr);
            return st ? st : -1;
        }
        // With the program at /opt/app/bin/server, the default is /opt/app/bin/schemas.
        chosen = fs::path(std::u16string(self.p)).parent_path() / "schemas";
    }
    // The error_code overloads report trouble without throwing. weakly_canonical accepts a path
    // whose tail does not exist, so a missing folder is not a failure here; if resolving fails,
    // the path is only normalized as text and the call still succeeds.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(chosen, ec), ec);
    *folder = ec ? chosen.lexically_normal() : resolved;
    return 0;
}

} // namespace tb::formmodel

namespace {

// The model schema container of a form's XML data model (a new reference), or none.
VQSObject model_schemas(VQSObject document) {
    // Failures are not reported: both callers treat a null result as a form that has no schemas.
    // The caller must release the container.
    OwnedRef model, container;
    if (VQSObject_QueryInterfaceW(document, kBindModel, model.out()) != 0 || !model) return nullptr;
    if (BindModel_GetSchemas(model, container.out()) != 0) return nullptr;
    return container.release();
}

// The two outcomes must be kept apart: a nonzero status is a failure, while 0 with a null schema
// means the reference names nothing. A schema that is returned carries a reference the caller
// owns.
int32_t resolve(VQSObject manager, VQSObject document, const TBWChar *reference, VQSObject *schema) {
    if (schema) *schema = nullptr;
    ManagerRecord *rec = record_of(manager);
    if (!manager || !reference || !schema || !rec) {
        FM_INVALID(kLocResolve);
        return -1;
    }
    // For "#S1" the ID looked up is "S1". A missing document, model or ID ends in 0 with no
    // schema; only a member that cannot hand over its schema is an error.
    if (reference[0] == u'#') {
        if (!document) return 0;
        OwnedRef container(model_schemas(document)), modelSchema;
        if (!container) return 0;
        if (ModelSchemas_GetSchemaByIDW(container, reference + 1, modelSchema.out()) != 0 || !modelSchema) return 0;
        int32_t st = ModelSchema_GetSchema(modelSchema, schema);
        if (st != 0) FM_CALL(kLocResolve, st);
        return st;
    }
    // A reference of neither form is not an error; it simply finds nothing.
    if (!std::u16string_view(reference).starts_with(kFileSchemePrefix)) return 0;
    fs::path folder, full;
    // Done before the lock is taken, so configuration calls never run while other callers wait for
    // the cache.
    int32_t st = schema_folder(kLocResolve, &folder);
    if (st != 0) return st;
    std::u16string key = reference;
    {
        std::lock_guard<std::mutex> g(rec->lock);
        // The cached schemas are the files of one folder: when the configured folder
        // changes, the same reference names another file.
        if (folder != rec->cacheFolder) {
            // Only the cache's own references are dropped; schemas already handed out stay alive
            // through the references their callers hold.
            for (auto &entry : rec->cache) VQSObject_ReleaseRef(entry.second);
            rec->cache.clear();
            rec->cacheFolder = folder;
        }
        auto it = rec->cache.find(key);
        if (it != rec->cache.end()) {
            // Must happen under the lock: once it is free, a purge or a folder change on another
            // thread could release the last reference before the caller has one.
            VQSObject_AddRef(it->second);
            *schema = it->second;
            return 0;
        }
    }
    // "xsf:po/order.xsd" passes on "po/order.xsd", which must resolve to a place inside the
    // folder.
    if (!resolve_inside(folder, std::u16string_view(reference).substr(kFileSchemePrefix.size()), &full)) {
        FM_REPORT(TB_ERRKIND_NEW, 0, kLocResolve, kMsgInvalidLocation, full.u16string().c_str());
        return -1;
    }
    // The argument map is given a raw pointer into this string, so it has to stay alive until the
    // object has been allocated.
    std::u16string fileName = full.u16string();
    AMArgsMap *args = AM_New(2);
    if (args && !AM_Set(args, u"reference", AM_CLASS_WSTRING, reinterpret_cast<intptr_t>(reference))) args = nullptr;
    if (args && !AM_Set(args, u"fileName", AM_CLASS_WSTRING, reinterpret_cast<intptr_t>(fileName.c_str())))
        args = nullptr;
    // Runs without the lock, so building one schema does not block lookups of others. Two threads
    // can therefore build the same one at once; the emplace below settles which is kept.
    VQSObject made = args ? VQSObject_AllocateObjectWithArgsW(kFileSchemaClass, kVersion, 0, 0, args) : nullptr;
    // Covers both an argument map that could not be filled and an allocation that failed.
    if (!made) {
        FM_CALL(kLocResolve, 0);
        return -1;
    }
    std::lock_guard<std::mutex> g(rec->lock);
    // The reference from the allocation becomes the cache's own; the AddRef below adds the
    // caller's, so a new schema leaves here with two.
    auto [it, added] = rec->cache.emplace(key, made);
    if (!added) {
        // Another caller made it meanwhile: theirs is the one kept.
        VQSObject_ReleaseRef(made);
        made = it->second;
    }
    VQSObject_AddRef(made);
    *schema = made;
    return 0;
}

// The caller owns the array and each text in it. A list without entries gives 0 with a null array
// and a count of 0.
int32_t parse_schema_list(VQSObject manager, const TBWChar *list, TBWChar ***references, int32_t *count) {
    if (references) *references = nullptr;
    if (count) *count = 0;
    if (!manager || !list || !references || !count) {
        FM_INVALID(kLocParseSchemaList);
        return -1;
    }
    std::vector<std::u16string> parts = split_schema_list(list);
    if (parts.empty()) return 0;
    auto **out = static_cast<TBWChar **>(std::calloc(parts.size(), sizeof(TBWChar *)));
    if (!out) {
        FM_NO_MEMORY(kLocParseSchemaList);
        return -1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!(out[i] = new_text(parts[i]))) {
            // Only the texts made so far are passed on: if the third copy fails, i is 2.
            cp_freelistW(&out, static_cast<int32_t>(i));
            FM_NO_MEMORY(kLocParseSchemaList);
            return -1;
        }
    }
    *references = out;
    *count = static_cast<int32_t>(parts.size());
    return 0;
}

int32_t get_target_namespace(VQSObject manager, const TBWChar *reference, VQSObject document, TBWChar **ns) {
    if (ns) *ns = nullptr;
    if (!manager || !reference || !ns) {
        FM_INVALID(kLocGetTargetNamespace);
        return -1;
    }
    OwnedRef schema;
    int32_t st = resolve(manager, document, reference, schema.out());
    // A namespace cannot be told for a schema that was not found, so resolve's "nothing found"
    // becomes a failure here, unlike in get_schema_by_filename, which passes it on as 0 with a
    // null schema.
    if (st == 0 && !schema) st = -1;
    if (st == 0) st = Schema_GetTargetNamespaceW(schema, ns);
    if (st != 0) FM_CALL(kLocGetTargetNamespace, st);
    return st;
}

int32_t get_schema_by_filename(VQSObject manager, const TBWChar *reference, VQSObject document, VQSObject *schema) {
    if (schema) *schema = nullptr;
    if (!manager || !reference || !schema) {
        FM_INVALID(kLocGetSchemaByFilename);
        return -1;
    }
    int32_t st = resolve(manager, document, reference, schema);
    if (st != 0) FM_CALL(kLocGetSchemaByFilename, st);
    return st;
}

// Appends one owned reference to a growing array.
int32_t append(std::vector<VQSObject> &list, VQSObject schema) {
    // Takes over the reference in either case: on failure it is released here, so the caller must
    // not release it again and only has to clean up the list.
    try {
        list.push_back(schema);
        return 0;
    } catch (...) {
        VQSObject_ReleaseRef(schema);
        FM_NO_MEMORY(kLocGetValidSchemas);
        return -1;
    }
}

void release_all(std::vector<VQSObject> &list) {
    for (VQSObject o : list) VQSObject_ReleaseRef(o);
    list.clear();
}

// Whether a schema verifies without complaint. A schema whose verification cannot run
// counts as invalid: one unreadable file must not hide the others.
bool verifies(VQSObject schema) {
    OwnedText text;
    int32_t st = Schema_VerifyW(schema, text.out());
    return st == 0 && text.empty();
}

// The form's own schemas come first, without being verified, then the files that verify. A form
// schema that cannot be fetched fails the whole call, while a bad file is just left out. The
// caller owns the array and one reference per element.
int32_t get_valid_schemas(VQSObject manager, VQSObject document, VQSObject **schemas, int32_t *count) {
    if (schemas) *schemas = nullptr;
    if (count) *count = 0;
    ManagerRecord *rec = record_of(manager);
    if (!manager || !schemas || !count || !rec) {
        FM_INVALID(kLocGetValidSchemas);
        return -1;
    }
    std::vector<VQSObject> found;
    if (document) {
        OwnedRef container(model_schemas(document));
        VQSObject *members = nullptr;
        int32_t n = 0;
        // No container, or a list that cannot be read, counts as a form without schemas.
        if (container && Container_GetElementsByListNameW(container, u"Schemas", &members, &n) == 0) {
            int32_t st = 0;
            for (int32_t i = 0; i < n && st == 0; ++i) {
                VQSObject schema = nullptr;
                if (!members[i]) {
                    FM_INVALID(kLocModelSchemaGetSchema);
                    st = -1;
                } else if ((st = ModelSchema_GetSchema(members[i], &schema)) == 0 && schema) {
                    st = append(found, schema);
                }
            }
            // Drops the member list only; the schemas in found hold references of their own.
            if (members) VQSObject_ReleaseRefListW(members, n);
            if (st != 0) {
                release_all(found);
                FM_CALL(kLocGetValidSchemas, st);
                return st;
            }
        }
    }
    fs::path folder;
    int32_t st = schema_folder(kLocGetValidSchemas, &folder);
    if (st != 0) {
        release_all(found);
        return st;
    }
    // Verifying goes through resolve, so each listed file that can be made ends up in the cache,
    // and the purge below then removes those that failed.
    std::vector<std::u16string> names = list_schema_files(folder);
    std::vector<std::u16string> kept;
    for (const std::u16string &name : names) {
        std::u16string key = std::u16string(kFileSchemePrefix) + name;
        OwnedRef schema;
        if (resolve(manager, nullptr, key.c_str(), schema.out()) != 0 || !schema) continue;
        if (!verifies(schema)) continue;
        kept.push_back(name);
        if ((st = append(found, schema.release())) != 0) {
            release_all(found);
            return st;
        }
    }
    // Purge: the entries of files that vanished or no longer verify.
    {
        std::lock_guard<std::mutex> g(rec->lock);
        // With only "a.xsd" kept, "xsf:a.xsd" stays and "xsf:b.xsd" is released and erased. The
        // view into the key is not used after the erase, which returns the next entry, so the
        // iterator advances only in the other branch.
        for (auto it = rec->cache.begin(); it != rec->cache.end();) {
            std::u16string_view rest = std::u16string_view(it->first).substr(kFileSchemePrefix.size());
            bool listed = false;
            for (const std::u16string &k : kept)
                if (k == rest) listed = true;
            if (listed) {
                ++it;
            } else {
                VQSObject_ReleaseRef(it->second);
                it = rec->cache.erase(it);
            }
        }
    }
    if (found.empty()) return 0;
    auto **out = static_cast<VQSObject *>(std::malloc(found.size() * sizeof(VQSObject)));
    if (!out) {
        release_all(found);
        FM_NO_MEMORY(kLocGetValidSchemas);
        return -1;
    }
    // Ownership moves to the array; the vector holds plain pointers and releases nothing when it
    // goes.
    for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
    *schemas = out;
    *count = static_cast<int32_t>(found.size());
    return 0;
}

int32_t get_schema_by_target_ns(VQSObject manager, const TBWChar *ns, VQSObject document, VQSObject *schema) {
    if (schema) *schema = nullptr;
    if (!manager || !ns || !schema) {
        FM_INVALID(kLocGetSchemaByTargetNS);
        return -1;
    }
    VQSObject *list = nullptr;
    int32_t count = 0;
    // The search follows the order of this list, so where a form schema and a file share a
    // namespace, the form's schema is returned.
    int32_t st = SchemaManager_GetValidSchemas(manager, document, &list, &count);
    if (st != 0) {
        FM_CALL(kLocGetSchemaByTargetNS, st);
        return st;
    }
    for (int32_t i = 0; i < count; ++i) {
        OwnedText candidate;
        // One schema that cannot tell its namespace ends the search with its error, even if a
        // later one would match.
        if ((st = Schema_GetTargetNamespaceW(list[i], candidate.out())) != 0) {
            FM_CALL(kLocGetSchemaByTargetNS, st);
            break;
        }
        if (candidate.p && cp_strcmpW(candidate.p, ns) == 0) {
            *schema = list[i];
            // Clearing the slot passes its reference to the caller; the release loop below skips
            // it. Without a match the result is 0 and a null schema.
            list[i] = nullptr;
            break;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        if (list[i]) VQSObject_ReleaseRef(list[i]);
    std::free(list);
    if (st != 0 && *schema) {
        VQSObject_ReleaseRef(*schema);
        *schema = nullptr;
    }
    return st;
}

// Static because the class definition keeps a pointer to it.
SchemaManager_EPV g_table{};

// The cast switches off the compiler's check of the signature, so a method whose parameters change
// must be matched to its slot type by hand.
template <typename Slot, typename Proc> Slot slot(Proc p) { return reinterpret_cast<Slot>(p); }

} // namespace

int32_t VQS_SchemaManager_RegisterClass() {
    if (g_classGuard.done == 0) return 0;
    // Fills the table first; the five assignments that follow then put this class's methods in
    // their slots.
    SchemaManager_InitTable(reinterpret_cast<EPV *>(&g_table), kVersion);
    g_table.ParseSchemaList = slot<SchemaManager_ParseSchemaList_SlotA>(&parse_schema_list);
    g_table.GetTargetNamespace = slot<SchemaManager_GetTargetNamespace_SlotA>(&get_target_namespace);
    g_table.GetSchemaByTargetNS = slot<SchemaManager_GetSchemaByTargetNS_SlotA>(&get_schema_by_target_ns);
    g_table.GetSchemaByFilename = slot<SchemaManager_GetSchemaByFilename_SlotA>(&get_schema_by_filename);
    g_table.GetValidSchemas = slot<SchemaManager_GetValidSchemas_SlotA>(&get_valid_schemas);
    // Listed in the same order as the slots above; functionCount must match the number of names.
    static const TBWChar *const kNames[] = {u"ParseSchemaList", u"GetTargetNamespace", u"GetSchemaByTargetNS",
                                           u"GetSchemaByFilename", u"GetValidSchemas"};
    ClassDefinition def{};
    def.name = kClassName;
    def.version = kVersion;
    def.interfaceName = u"com.vexo.GenericInterface";
    def.interfaceVersion = kGenericVersion;
    // Level 0 stays zeroed by the initializer, level 1 is the generic interface and level 2 holds
    // this class's own table.
    def.levelCount = 3;
    def.levels[1] = {nullptr, u"com.vexo.GenericInterface", kGenericVersion};
    def.levels[2] = {reinterpret_cast<EPV *>(&g_table), nullptr};
    def.functionNames = kNames;
    def.functionCount = 5;
    def.onCreation = &on_creation;
    def.onDestruction = &on_destruction;
    def.location = kLocRegister;
    def.source = FM_SOURCE;
    return register_class(def, g_classGuard);
}

int32_t VQS_SchemaManager_RunOnStartup() {
    // Needs the class to be registered already, since the object is allocated by class name.
    // OwnedRef drops this function's reference on each return path.
    OwnedRef manager(VQSObject_AllocateObjectW(kClassName, kVersion, 0, 0));
    if (!manager) {
        FM_CALL(kLocStartup, 0);
        return -1;
    }
    int32_t st = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), manager, kClassName, kVersion, kVersion, kVersion, 0,
                                       nullptr, 0, nullptr);
    if (st != 0) FM_CALL(kLocStartup, st);
    return st;
}

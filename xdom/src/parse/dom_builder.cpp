// The DOM builder object: reads a data pool (or an input source's pool) into a document
// object with its validity errors attached.
#define XDOM_SOURCE "xdom/parse/dom_builder"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "DOMBuilder_impl.h"
#include "DOMInputSource.h"
#include "Document.h"
#include "VQSUserData.h"
#include "bridge/bridge.h"
#include "bridge/instance_data.h"
#include "module/registration.h"
#include "nodes/node_table.h"
#include "parse/parse_classes.h"
#include "parse/pool_input.h"
#include "support/report.h"
#include "tamberly/datapool_functions.h"
#include "works/filters.h"

namespace tb::xdom {

namespace {

enum : int32_t {
    kLocRegister = 2475,
    kLocCreation = 2476,
    kLocDestruction = 2477,
    kLocParse = 2483,
    kLocGetConfig = 6086,
    kLocInit = 6087,
    kLocAddRef = 756,
    kLocSetValidationErrors = 115122,
    kLocGetDataPool = 122541
};

// Releases each object of a list once.
void release_all(std::vector<VQSObject> &objects) {
    for (VQSObject o : objects)
        if (o) VQSObject_ReleaseRef(o);
    objects.clear();
}

int32_t get_config(VQSObject builder, VQSObject *out) {
    if (!builder || !out) {
        XDOM_INVALID(kLocGetConfig);
        return -1;
    }
    *out = nullptr;
    auto *rec = get_record<BuilderRecord>(builder, kBuilderClass, kLocGetConfig);
    if (!rec) return -1;
    if (!rec->config) {
        XDOM_INVALID(kLocAddRef);
        XDOM_CALL(kLocGetConfig, -1);
        return -1;
    }
    TBStatus st = VQSObject_AddRef(rec->config);
    if (st != 0) {
        XDOM_CALL(kLocGetConfig, st);
        return -1;
    }
    *out = rec->config;
    return 0;
}

// Whether the builder's "report-progress" property is true (0); unset means no.
TBStatus progress_wanted(VQSObject builder, bool *wanted) {
    *wanted = false;
    VQSObject value = nullptr;
    int16_t st = VQSObject_GetPropertyW(builder, u"report-progress", &value);
    if (st != 0 && st != kStatusNoData) {
        XDOM_CALL(kLocParsePool, st);
        return -1;
    }
    if (!value) return 0;
    int16_t flag = -1;
    st = VQUDGetBoolean(value, &flag);
    TBStatus released = VQSObject_ReleaseRef(value);
    if (st != 0 || released != 0) {
        XDOM_CALL(kLocParsePool, st != 0 ? st : released);
        return -1;
    }
    *wanted = flag == 0;
    return 0;
}

int32_t parse_pool(VQSObject builder, VQSObject pool, VQSObject *out) {
    if (!builder || !out) {
        XDOM_INVALID(kLocParsePool);
        return -1;
    }
    *out = nullptr;
    auto *rec = get_record<BuilderRecord>(builder, kBuilderClass, kLocParsePool);
    if (!rec) return -1;
    if (!rec->builder) {
        XDOM_CALL(kLocParsePool, 0);
        return -1;
    }
    bool progress = false;
    if (progress_wanted(builder, &progress) != 0) return -1;

    // The parse: its input, handler and resolver end with it, whatever happens.
    ParseOutcome outcome;
    TBStatus st = guarded(kLocParsePool, [&] {
        auto input = make_pool_input(pool, progress);
        outcome = run_parse(*rec->builder, *input, nullptr, kLocParsePool);
        return outcome.status;
    });
    if (st != 0 || !outcome.document) {
        if (outcome.document) outcome.document->release();
        return -1;
    }

    // From here the document belongs to its wrapper.
    VQSObject document = nullptr;
    st = Xerces_ConvertToTamberly(outcome.document, &document);
    if (st != 0 || !document) {
        XDOM_CALL(kLocParsePool, st);
        if (!document) outcome.document->release();
        else VQSObject_ReleaseRef(document);
        return -1;
    }
    // How deep the parsed tree is, for its release (a document read as a form has its node
    // table from the start).
    // The document is handed out as its wrapper alone: no program holds a Xerces-C node of it
    // (Xerces_ConvertToXerces would give every link its user data), so its elements' wrapper
    // links are kept in its table alone.
    if (NodeTable *t = NodeTable::of_document(outcome.document, true)) {
        t->set_tree_facts({true, outcome.deepest, outcome.treeChanges});
        t->set_links_in_table(true);
        // A clearing of the marks finds nothing to do yet when nothing parsed can be
        // controlled.
        works::note_parsed_marks(outcome.document, outcome.controlledNames);
        // No element of the file can be an option that the save leaves out: the read's
        // options, placed next, leave every item as the signing's layout step lays it out.
        if (!outcome.controlledNames) t->set_layout_watch(NodeTable::LayoutWatch::kParsed);
    }
    if (!outcome.errors.empty()) {
        std::vector<VQSObject> errors;
        try {
            errors.reserve(outcome.errors.size());
        } catch (const std::bad_alloc &) {
            XDOM_ERROR(TB_ERRKIND_NEW, ENOMEM, kLocParsePool, TB_MSG_OUT_OF_MEMORY, nullptr);
            VQSObject_ReleaseRef(document);
            return -1;
        }
        for (auto &copy : outcome.errors) {
            VQSObject error = nullptr;
            st = Xerces_ConvertDOMErrorToTamberly(copy.release(), &error);
            if (st != 0) {
                XDOM_CALL(kLocParsePool, st);
                release_all(errors);
                VQSObject_ReleaseRef(document);
                return -1;
            }
            errors.push_back(error);
        }
        // Through the document's own table, so that an installed procedure answers.
        st = Document_SetValidationErrors(document, errors.data(), static_cast<int32_t>(errors.size()));
        release_all(errors);
        if (st != 0) {
            XDOM_CALL(kLocParsePool, st);
            VQSObject_ReleaseRef(document);
            return -1;
        }
    }
    // The document's listeners were installed when its wrapper was made.
    *out = document;
    return 0;
}

int32_t parse(VQSObject builder, VQSObject input, VQSObject *out) {
    if (!builder || !out) {
        XDOM_INVALID(kLocParse);
        return -1;
    }
    *out = nullptr;
    if (!input) {
        XDOM_INVALID(kLocGetDataPool);
        XDOM_CALL(kLocParse, 0);
        return -1;
    }
    VQSObject pool = nullptr;
    int32_t st = DOMInputSource_GetDataPool(input, &pool);
    if (st != 0) {
        XDOM_CALL(kLocParse, st);
        return st;
    }
    // Through the builder's own table, so that a derived class's ParsePool is used.
    VQSObject document = nullptr;
    st = DOMBuilder_ParsePool(builder, pool, &document);
    int16_t closed = pool ? DPClose(&pool) : 0;
    if (st != 0) {
        XDOM_CALL(kLocParse, st);
        return st;
    }
    if (closed != 0) {
        // A failure is never returned beside a document the caller would not release.
        XDOM_CALL(kLocParse, closed);
        VQSObject_ReleaseRef(document);
        return closed;
    }
    *out = document;
    return 0;
}

TBStatus on_creation(VQSObject object) {
    TBStatus st = create_record<BuilderRecord>(object, kBuilderClass, kLocCreation);
    if (st != 0) return st;
    auto *rec = get_record<BuilderRecord>(object, kBuilderClass, kLocCreation);
    if (!rec) return -1;
    rec->config = VQSObject_AllocateObjectW(kConfigurationClass, kClassVersion, -1, 0);
    if (!rec->config) {
        XDOM_CALL(kLocCreation, -1);
        TBStatus ignored = 0;
        std::free(record_for_deletion<BuilderRecord>(object, kBuilderClass, kLocCreation, &ignored));
        return -1;
    }
    return 0;
}

TBStatus on_destruction(VQSObject object) {
    TBStatus st = 0;
    auto *rec = record_for_deletion<BuilderRecord>(object, kBuilderClass, kLocDestruction, &st);
    if (!rec) return st;
    TBStatus result = 0;
    if (rec->config) {
        TBStatus released = VQSObject_ReleaseRef(rec->config);
        if (released != 0) {
            XDOM_CALL(kLocDestruction, released);
            result = -1;
        }
    }
    if (rec->builder) {
        TamberlyDOMBuilder *builder = rec->builder;
        if (guarded(kLocDestruction, [&] {
                builder->release();
                return TBStatus(0);
            }) != 0)
            result = -1;
    }
    std::free(rec);
    return result;
}

} // namespace

TBStatus _XercesDOMBuilder_Init(VQSObject builder) {
    auto *rec = get_record<BuilderRecord>(builder, kBuilderClass, kLocInit);
    if (!rec) return -1;
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(rec->config, kConfigurationClass, &data);
    if (st == kStatusNoData) return 0;
    if (st != 0 || !data) {
        XDOM_CALL(kLocInit, st);
        return -1;
    }
    static_cast<ConfigurationRecord *>(data)->builder = rec->builder;
    return 0;
}

TBStatus VQS_XercesDOMBuilder_RegisterClass() {
    static MethodTable<DOMBuilder_SlotCount> table{nullptr, DOMBuilder_SlotCount, kInterfaceVersion, {}};
    table.slots[DOMBuilder_Slot_GetConfig] = slot_proc(&get_config);
    table.slots[DOMBuilder_Slot_Parse] = slot_proc(&parse);
    table.slots[DOMBuilder_Slot_ParsePool] = slot_proc(&parse_pool);
    static ClassGuard guard;
    return register_one_level_class(kBuilderClass, u"" DOMBuilder_CLASS_NAME, reinterpret_cast<EPV *>(&table),
                                    kLocRegister, &on_creation, &on_destruction, guard);
}

} // namespace tb::xdom

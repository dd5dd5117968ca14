// Form-node methods that reach the services the forms object model and the XML data model
// attach to a form's document: schema validation of a node, the validation errors the
// document collected, the requirements of a form, a rebuild of the data model and the
// saving of data fragments. Each service is found by asking the owner document for its
// interface; a document without the service answers quietly.
#include <string>
#include <utility>
#include <vector>

#include "BindModel.h"
#include "DOMError.h"
#include "DataFragments.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "Requirements.h"
#include "SchemaManager.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "formnode/scoped.h"
#include "formnode/slot_check.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

// Each method reports under its implementation id.
constexpr int32_t kLocBindModelUpdate = NC_LOC(ZFLBindModelUpdate);
constexpr int32_t kLocSchemaValidate = NC_LOC(ZFLSchemaValidate);
constexpr int32_t kLocGetValidationErrors = NC_LOC(ZFLGetValidationErrors);
constexpr int32_t kLocSaveDataFragments = NC_LOC(ZFLSaveDataFragments);
constexpr int32_t kLocProcessRequirements = NC_LOC(ZFLProcessRequirements);
constexpr int32_t kLocDomOwner = 114444;

constexpr const char16_t *kBindModel = u"com.Tamberly.bindmodel.BindModel";
constexpr const char16_t *kRequirements = u"com.Tamberly.formmodel.Requirements";

// The node's element (not counted) and its owner document (a new reference).
int32_t element_and_document(VQSObject node, VQSObject *element, VQSObject *document, int32_t location) {
    *document = nullptr;
    if (int32_t st = element_of(node, element, location, kLocDomOwner); st != 0) return st;
    if (int32_t st = Node_GetOwnerDocument(*element, document); st != 0 || !*document) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    return 0;
}

// The document's service `name` (a new reference, null when it has none).
int32_t service_of(VQSObject node, const char16_t *name, VQSObject *service, int32_t location) {
    *service = nullptr;
    VQSObject element = nullptr;
    Held document;
    if (int32_t st = element_and_document(node, &element, &document.p, location); st != 0) return st;
    if (int32_t st = VQSObject_QueryInterfaceW(document.p, name, service); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// The schemas a validation uses: one without target namespace and one per target
// namespace, the last one named for each counting; the namespaces keep the order in which
// they first came.
struct SchemaChoice {
    std::u16string withoutNamespace;
    std::vector<std::pair<std::u16string, std::u16string>> byNamespace;

    void add(const char16_t *schema, const char16_t *ns) {
        if (!ns || !*ns) {
            withoutNamespace = schema;
            return;
        }
        for (auto &entry : byNamespace) {
            if (entry.first == ns) {
                entry.second = schema;
                return;
            }
        }
        byNamespace.emplace_back(ns, schema);
    }

    // "null %s " for the schema without namespace, then "%s %s " per namespace.
    std::u16string location() const {
        std::u16string s;
        if (!withoutNamespace.empty()) s += u"null " + withoutNamespace + u" ";
        for (const auto &entry : byNamespace) s += entry.first + u" " + entry.second + u" ";
        return s;
    }
};

// Whether a schema name that a form gives is one the schema manager resolves in its own
// folder (a "xsf:" name inside it, or a "#id" of the data model). A form's text never
// makes the validator open a path or fetch a URL.
bool resolvable_name(VQSObject manager, VQSObject document, const char16_t *name) {
    const std::u16string_view s(name);
    if (s.size() > 1 && s[0] == u'#') return true;
    if (s.rfind(u"xsf:", 0) == 0) {
        Held schema;
        if (SchemaManager_GetSchemaByFilenameW(manager, name, document, &schema.p) == 0 && schema.p) return true;
    }
    ActualOnDebugStringfW(u"ZFLSchemaValidate: the schema \"%s\" named by the form is not in the schema folder; "
                          u"it is left out",
                          name);
    return false;
}

// Files the schemas of a list under their target namespaces. Names from a form are
// filtered first; the caller's are taken as they are.
int32_t file_schemas(VQSObject manager, VQSObject document, const char16_t *list, bool fromForm,
                     SchemaChoice &choice) {
    TBWChar **names = nullptr;
    int32_t count = 0;
    if (int32_t st = SchemaManager_ParseSchemaListW(manager, list, &names, &count); st != 0) {
        NC_CALL(kLocSchemaValidate, st);
        return st;
    }
    int32_t st = 0;
    for (int32_t i = 0; i < count && st == 0; ++i) {
        if (!names[i] || (fromForm && !resolvable_name(manager, document, names[i]))) continue;
        WText ns;
        if ((st = SchemaManager_GetTargetNamespaceW(manager, names[i], document, &ns.p)) != 0) {
            NC_CALL(kLocSchemaValidate, st);
            break;
        }
        choice.add(names[i], ns.p);
    }
    if (names) cp_freelistW(&names, count);
    return st;
}

int32_t schema_validate(VQSObject node, int32_t flag, const TBWChar *schemas, const TBWChar *attributeNamespace,
                        const TBWChar *attributeName, TBWChar **errors) {
    if (!node || !errors) {
        if (errors) *errors = nullptr;
        NC_INVALID(kLocSchemaValidate);
        return -1;
    }
    *errors = nullptr;
    VQSObject element = nullptr;
    Held document, manager;
    if (int32_t st = element_and_document(node, &element, &document.p, kLocSchemaValidate); st != 0) return st;
    if (int32_t st = SchemaManager_GetSingleton(&manager.p); st != 0 || !manager.p) {
        NC_CALL(kLocSchemaValidate, st);
        return -1;
    }
    SchemaChoice choice;
    if (attributeNamespace && attributeName) {
        WText named;
        if (int32_t st = Element_GetAttributeByNameW(element, attributeNamespace, attributeName, &named.p); st != 0) {
            NC_CALL(kLocSchemaValidate, st);
            return -1;
        }
        if (named.p && *named.p && file_schemas(manager.p, document.p, named.p, true, choice) != 0) return -1;
    }
    if (schemas && file_schemas(manager.p, document.p, schemas, false, choice) != 0) return -1;
    release(manager.p);
    manager.p = nullptr;
    const std::u16string location = choice.location();
    WText text;
    if (int32_t st = Element_SchemaValidateW(element, flag, location.c_str(), nullptr, nullptr, &text.p); st != 0) {
        NC_CALL(kLocSchemaValidate, st);
        return -1;
    }
    Held root;
    if (int32_t st = Document_GetDocumentElement(document.p, &root.p); st != 0) {
        NC_CALL(kLocSchemaValidate, st);
        return -1;
    }
    int32_t isRoot = -1;
    if (root.p && VQSObject_Equals(element, root.p, &isRoot) != 0) isRoot = -1;
    if (isRoot == 0) {
        Held model;
        if (int32_t st = VQSObject_QueryInterfaceW(document.p, kBindModel, &model.p); st != 0) {
            NC_CALL(kLocSchemaValidate, st);
            return -1;
        }
        if (model.p) {
            WText more;
            if (int32_t st = BindModel_SchemaValidateW(model.p, flag, schemas, &more.p); st != 0) {
                NC_CALL(kLocSchemaValidate, st);
                return -1;
            }
            if (more.p && *more.p) {
                std::u16string joined = text.p ? text.p : u"";
                joined += more.p;
                cp_freeW(text.p);
                if (!(text.p = cp_strdupW(joined.c_str()))) {
                    NC_NO_MEMORY(kLocSchemaValidate);
                    return -1;
                }
            }
        }
    }
    *errors = text.p;
    text.p = nullptr;
    return 0;
}

int32_t get_validation_errors(VQSObject node, TBWChar **errors) {
    if (!node || !errors) {
        if (errors) *errors = nullptr;
        NC_INVALID(kLocGetValidationErrors);
        return -1;
    }
    *errors = nullptr;
    VQSObject element = nullptr;
    Held document;
    if (int32_t st = element_and_document(node, &element, &document.p, kLocGetValidationErrors); st != 0) return st;
    VQSObject *list = nullptr;
    int32_t count = 0;
    if (int32_t st = Document_GetValidationErrors(document.p, &list, &count); st != 0) {
        NC_CALL(kLocGetValidationErrors, st);
        return -1;
    }
    std::u16string text;
    int32_t st = 0;
    for (int32_t i = 0; i < count && st == 0; ++i) {
        WText one;
        if ((st = DOMError_GetErrorTextW(list[i], &one.p)) == 0 && one.p) text += one.p;
    }
    if (list) VQSObject_ReleaseRefListW(list, count);
    if (st != 0) {
        NC_CALL(kLocGetValidationErrors, st);
        return -1;
    }
    if (text.empty()) return 0;
    if (!(*errors = cp_strdupW(text.c_str()))) {
        NC_NO_MEMORY(kLocGetValidationErrors);
        return -1;
    }
    return 0;
}

int32_t process_requirements(VQSObject node, int32_t flag, TBWChar **messages, int32_t *answer) {
    if (messages) *messages = nullptr;
    if (!node || !answer) {
        NC_INVALID(kLocProcessRequirements);
        return -1;
    }
    *answer = -1;
    VQSObject requirements = nullptr;
    if (int32_t st = service_of(node, kRequirements, &requirements, kLocProcessRequirements); st != 0) return st;
    if (!requirements) {
        *answer = 0;
        return 0;
    }
    int32_t st = Requirements_ProcessAllW(requirements, flag, messages, answer);
    if (st != 0) NC_CALL(kLocProcessRequirements, st);
    if (int32_t rs = release(requirements); rs != 0) {
        if (messages) {
            cp_freeW(*messages);
            *messages = nullptr;
        }
        *answer = -1;
        NC_CALL(kLocProcessRequirements, rs);
        return -1;
    }
    return st ? -1 : 0;
}

int32_t bind_model_update(VQSObject node) {
    Held model;
    if (int32_t st = service_of(node, kBindModel, &model.p, kLocBindModelUpdate); st != 0) return st;
    if (!model.p) return 0;
    if (int32_t st = BindModel_HandleBindModelRebuild(model.p); st != 0) {
        NC_CALL(kLocBindModelUpdate, st);
        return -1;
    }
    return 0;
}

int32_t save_data_fragments(VQSObject node) {
    Held model, fragments;
    if (int32_t st = service_of(node, kBindModel, &model.p, kLocSaveDataFragments); st != 0) return st;
    if (!model.p) return 0;
    if (int32_t st = BindModel_GetDataFragments(model.p, &fragments.p); st != 0) {
        NC_CALL(kLocSaveDataFragments, st);
        return -1;
    }
    if (!fragments.p) return 0;
    if (int32_t st = DataFragments_Save(fragments.p); st != 0) {
        NC_CALL(kLocSaveDataFragments, st);
        return -1;
    }
    return 0;
}

} // namespace

void fill_validation_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLBindModelUpdate, bind_model_update);
    NC_SLOT(table, ZFLSchemaValidate, schema_validate);
    NC_SLOT(table, ZFLGetValidationErrors, get_validation_errors);
    NC_SLOT(table, ZFLSaveDataFragments, save_data_fragments);
    NC_SLOT(table, ZFLProcessRequirements, process_requirements);
}

} // namespace tb::nodecompat

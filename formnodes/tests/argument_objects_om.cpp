// The makers of the om family's objects for the argument tables' calls (argument_objects.h):
// each makes its object as a program would, from what the base objects give.
//
// The data model's objects (the model, its instances, bindings, submissions, data fragments
// and model schemas) and the form's requirements come from one small XFDL 6.5 form read
// through the object model manager: its global item carries a data model and a
// requirement. The pipeline's components (the parsers, canonicalizers and
// transformers) are the ones the manager elects or lists; a node factory and a stream
// translator are objects of the system's own classes, which a program may make by name.
#include "argument_objects.h"

#include <string>

#include "BindModel.h"
#include "Container.h"
#include "ModelSchema.h"
#include "ModelSchemas.h"
#include "NodeFactory.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "Requirement.h"
#include "Submissions.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

namespace argtest {

namespace {

constexpr uint32_t kComponentVersion = 0x01000300u;

#define OM_XFDL65 TB_NAMESPACE_BASE_URI "/XFDL/6.5"

// The form: a data model with one instance "data", a binding of its element "a" to the
// field NAME's value, a submission "S1" of the instance, a data fragment over "a" and a
// model schema "s1"; and a requirement of a class the system has, with a message.
std::string model_form() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"" OM_XFDL65 "\" xmlns:xfdl=\"" OM_XFDL65 "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\">\n"
           "<bindmodel>\n"
           "<instances><instance id=\"data\"><data xmlns=\"\"><a>1</a></data></instance></instances>\n"
           "<bindings><bind><instanceid>data</instanceid><ref>[0][a]</ref>"
           "<boundoption>PAGE1.NAME.value</boundoption></bind></bindings>\n"
           "<submissions><submission id=\"S1\" action=\"http://localhost/\"><instanceid>data</instanceid>"
           "</submission></submissions>\n"
           "<datafragments><datafragment><name>one</name><package>acme</package><instanceid>data</instanceid>"
           "<ref>[0][a]</ref></datafragment></datafragments>\n"
           "<schemas><schema id=\"s1\"><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
           "<xs:element name=\"a\" type=\"xs:int\"/></xs:schema></schema></schemas>\n"
           "</bindmodel>\n"
           "<requirements><requirement><component><class><name>com.Tamberly.formmodel.StandardOMNode</name>"
           "<minversion>1.0.0</minversion></class></component><actions><message>m</message></actions>"
           "</requirement></requirements>\n"
           "</global></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/><field sid=\"NAME\"><value>Ada</value></field></page>\n"
           "</XFDL>\n";
}

// The key of the form's root element among the row's objects: no row asks for it by class.
constexpr const char *kModelForm = "om.tests.FormWithModel";

// The form's root element, read through the manager; releasing it ends the form.
VQSObject make_model_form(Objects &o) {
    VQSObject m = o.singleton(&ObjectModelManager_GetSingleton);
    VQSObject pool = m ? nctest::make_pool(model_form()) : nullptr;
    if (!pool) return nullptr;
    VQSObject root = nullptr;
    const int32_t st = ObjectModelManager_ReadDOMForm(m, pool, "application/vnd.xfdl", 0x2, &root);
    DPClose(&pool);
    return st == 0 ? o.keep(root) : nullptr;
}

// The object of the interface `name` that `x` answers for (a new reference, kept), or null.
VQSObject as(Objects &o, VQSObject x, const char *name) {
    VQSObject out = nullptr;
    if (!x || VQSObject_QueryInterface(x, name, &out) != 0) return nullptr;
    return o.keep(out);
}

// The entry `index` of a container's list (kept), or null.
VQSObject entry_of(Objects &o, VQSObject container, const char *list, int32_t index = 0) {
    VQSObject out = nullptr;
    if (!container || Container_GetElementByIndex(container, list, index, &out) != 0) return nullptr;
    return o.keep(out);
}

// An object handed out by a getter of `from` (kept), or null.
template <class Get> VQSObject got(Objects &o, VQSObject from, Get get) {
    VQSObject out = nullptr;
    if (!from || get(from, &out) != 0) return nullptr;
    return o.keep(out);
}

VQSObject make_bind_model(Objects &o) {
    return as(o, o.of(kModelForm), "com.Tamberly.bindmodel.BindModel");
}

// The root element seen through the data model's element view.
VQSObject make_bind_model_element(Objects &o) {
    return as(o, o.of(kModelForm), "com.Tamberly.bindmodel.BindModelElement");
}

VQSObject make_instances(Objects &o) { return got(o, o.of("bindmodel.BindModel"), &BindModel_GetInstances); }

VQSObject make_instance(Objects &o) {
    return got(o, o.of("bindmodel.BindModel"),
               [](VQSObject m, VQSObject *out) { return BindModel_GetInstanceByID(m, "data", out); });
}

VQSObject make_bindings(Objects &o) { return got(o, o.of("bindmodel.BindModel"), &BindModel_GetBindings); }

VQSObject make_binding(Objects &o) { return entry_of(o, o.of("bindmodel.Bindings"), "Bindings"); }

VQSObject make_submissions(Objects &o) { return got(o, o.of("bindmodel.BindModel"), &BindModel_GetSubmissions); }

VQSObject make_submission(Objects &o) {
    return got(o, o.of("bindmodel.Submissions"),
               [](VQSObject s, VQSObject *out) { return Submissions_GetSubmissionByID(s, "S1", out); });
}

VQSObject make_data_fragments(Objects &o) {
    return got(o, o.of("bindmodel.BindModel"), &BindModel_GetDataFragments);
}

VQSObject make_data_fragment(Objects &o) { return entry_of(o, o.of("bindmodel.DataFragments"), "DataFragments"); }

VQSObject make_model_schemas(Objects &o) { return got(o, o.of("bindmodel.BindModel"), &BindModel_GetSchemas); }

VQSObject make_model_schema(Objects &o) {
    return got(o, o.of("bindmodel.ModelSchemas"),
               [](VQSObject s, VQSObject *out) { return ModelSchemas_GetSchemaByID(s, "s1", out); });
}

VQSObject make_schema(Objects &o) { return got(o, o.of("bindmodel.ModelSchema"), &ModelSchema_GetSchema); }

// A container and an object-model node: the model's container of bindings and its binding.
VQSObject make_container(Objects &o) { return o.of("bindmodel.Bindings"); }
VQSObject make_om_node(Objects &o) { return o.of("bindmodel.Binding"); }

// The form's requirements, which its document answers for.
VQSObject make_requirements(Objects &o) {
    VQSObject root = o.of(kModelForm);
    VQSObject document = root ? got(o, root, &Node_GetOwnerDocument) : nullptr;
    return as(o, document, "com.Tamberly.formmodel.Requirements");
}

VQSObject make_requirement(Objects &o) { return entry_of(o, o.of("formmodel.Requirements"), "Requirements"); }

VQSObject make_requirement_component(Objects &o) {
    return got(o, o.of("formmodel.Requirement"), &Requirement_GetComponent);
}

VQSObject make_requirement_action(Objects &o) { return entry_of(o, o.of("formmodel.Requirement"), "Actions"); }

// The canonicalizer the manager elects for the 6.5 form's canonical form.
VQSObject make_canonicalizer(Objects &o) {
    return got(o, o.singleton(&ObjectModelManager_GetSingleton), [](VQSObject m, VQSObject *out) {
        return ObjectModelManager_LookupCanonicalizer(m, TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/6.5",
                                                      out);
    });
}

// The transformer the manager elects for the upgrade to 6.5.
VQSObject make_form_transformer(Objects &o) {
    return got(o, o.singleton(&ObjectModelManager_GetSingleton), [](VQSObject m, VQSObject *out) {
        return ObjectModelManager_LookupTransformer(m, TB_NAMESPACE_BASE_URI "/XFDL/Upgrade/6.5", out);
    });
}

// The first form parser the manager lists.
VQSObject make_form_parser(Objects &o) {
    VQSObject m = o.singleton(&ObjectModelManager_GetSingleton);
    VQSObject *parsers = nullptr;
    int32_t count = 0;
    if (!m || ObjectModelManager_GetFormParserList(m, &parsers, &count) != 0) return nullptr;
    VQSObject first = count > 0 ? parsers[0] : nullptr;
    if (first) VQSObject_AddRef(first);
    if (parsers) VQSObject_ReleaseRefList(parsers, count);
    return o.keep(first);
}

// A node factory of the system's own class, making nodes of its standard node class, as a
// program makes one to register (the registered ones are shared by every form read).
VQSObject make_node_factory(Objects &o) {
    VQSObject factory =
        o.keep(VQSObject_AllocateObject("com.Tamberly.formmodel.StandardNodeFactory", kComponentVersion, 0, 0));
    if (!factory || NodeFactory_SetNodeClass(factory, "com.Tamberly.formmodel.StandardOMNode", kComponentVersion) != 0)
        return nullptr;
    return factory;
}

// A stream translator of the system's own class.
VQSObject make_stream_translator(Objects &o) {
    return o.keep(
        VQSObject_AllocateObject("com.Tamberly.formmodel.DataPoolFilterStreamTranslator", kComponentVersion, 0, 0));
}

} // namespace

void add_om_makers(Makers &m) {
    m[kModelForm] = make_model_form;
    m["bindmodel.BindModel"] = make_bind_model;
    m["bindmodel.BindModelElement"] = make_bind_model_element;
    m["bindmodel.Instances"] = make_instances;
    m["bindmodel.Instance"] = make_instance;
    m["bindmodel.Bindings"] = make_bindings;
    m["bindmodel.Binding"] = make_binding;
    m["bindmodel.Submissions"] = make_submissions;
    m["bindmodel.Submission"] = make_submission;
    m["bindmodel.DataFragments"] = make_data_fragments;
    m["bindmodel.DataFragment"] = make_data_fragment;
    m["bindmodel.ModelSchemas"] = make_model_schemas;
    m["bindmodel.ModelSchema"] = make_model_schema;
    m["schema.Schema"] = make_schema;
    m["formmodel.Container"] = make_container;
    m["formmodel.OMNode"] = make_om_node;
    m["formmodel.Requirements"] = make_requirements;
    m["formmodel.Requirement"] = make_requirement;
    m["formmodel.RequirementComponent"] = make_requirement_component;
    m["formmodel.RequirementAction"] = make_requirement_action;
    m["formmodel.Canonicalizer"] = make_canonicalizer;
    m["formmodel.FormTransformer"] = make_form_transformer;
    m["formmodel.FormParser"] = make_form_parser;
    m["formmodel.NodeFactory"] = make_node_factory;
    m["formmodel.StreamTranslator"] = make_stream_translator;
}

} // namespace argtest

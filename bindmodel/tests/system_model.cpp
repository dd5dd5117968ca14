// The model object of a form: which class the form's version gets, its accessors and
// methods, the converter that answers any node of the form, and the rebuild with the
// form's computes paused.
#include "BindModel.h"
#include "ComputeSystem.h"
#include "Container.h"
#include "OMNode.h"
#include "model/model60.h"
#include "model_forms.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

using namespace bmtest;

namespace {

// A model element without instances, bindings or submissions.
const std::string kEmptyModel = "<bindmodel></bindmodel>";

// A model with two instances and one submission, and one with a bindings element as well.
const std::string kInstancesAndSubmission =
    "<instances>"
    "<instance id=\"first\"><data xmlns=\"\"><name>Ada</name></data></instance>"
    "<instance id=\"second\"><other xmlns=\"\"/></instance>"
    "</instances>"
    "<submissions><submission id=\"send\" action=\"http://localhost/\"><instanceid>first</instanceid>"
    "</submission></submissions>";
// Both model texts are pasted together from kInstancesAndSubmission when the program starts, so
// that constant has to stay above them: namespace-scope strings of one source are initialised in
// the order they are written.
const std::string kUnboundModel = "<bindmodel>" + kInstancesAndSubmission + "</bindmodel>";
// The bindings element without bindings: its container is made and replaced like any
// other (bindings themselves follow their nodes with trackers, tested with the bindings).
const std::string kFullModel = "<bindmodel>" + kInstancesAndSubmission + "<bindings></bindings></bindmodel>";

// The local name of an object-model node's DOM element.
std::string element_name_of(VQSObject node) {
    // The element handed out is a reference of its own, so the path that reads the name ends with
    // a release. Failure and a missing element both give an empty string, which no comparison with
    // a real element name accepts.
    VQSObject element = nullptr;
    if (OMNode_GetDOMNode(node, &element) != 0 || !element) return "";
    TBWChar *name = nullptr;
    Node_GetLocalNameW(element, &name);
    std::string out = narrow(name);
    cp_freeW(name);
    VQSObject_ReleaseRef(element);
    return out;
}

// The "id" attribute of an instance's element.
std::string instance_id_of(VQSObject instance) {
    VQSObject element = nullptr;
    if (!instance || OMNode_GetDOMNode(instance, &element) != 0 || !element) return "<none>";
    TBWChar *id = nullptr;
    Element_GetAttributeW(element, u"id", &id);
    std::string out = narrow(id);
    cp_freeW(id);
    VQSObject_ReleaseRef(element);
    return out;
}

// The pairing is not one class per version: 6.1 and 6.5 share the 6.1 class, and 6.0 has its own.
// A fresh form is read for each version, and the model is compared by its class name.
TEST(BindModelObject, VersionOfTheFormChoosesTheModelClass) {
    struct Case {
        const char *version;
        const char *modelClass; // "" when the form gets no model
    } const cases[] = {
        {"6.0", "com.Tamberly.bindmodel.XFDL60BindModel"},
        {"6.1", "com.Tamberly.bindmodel.XFDL61BindModel"},
        {"6.5", "com.Tamberly.bindmodel.XFDL61BindModel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Form form;
        // A failed ASSERT returns from the whole test, so the versions after it are not tried. The
        // trace above tells which version was being read.
        ASSERT_TRUE(read_form(model_form(c.version, kEmptyModel), form));
        VQSObject model = model_of(form);
        EXPECT_EQ(class_of(model), c.modelClass);
        ASSERT_NE(record_of(form), nullptr);
        // Pointer equality: the record has to hold the very object that model_of answers with, not
        // a second model of the same class.
        EXPECT_EQ(record_of(form)->model, model);
        EXPECT_NE(record_of(form)->group, 0);
        if (model) VQSObject_ReleaseRef(model);
    }
}

// The record and its group exist even when there is no model, so code that finds a record must
// still check its model for null. Removing an existing model element is different: there the
// record goes as well.
TEST(BindModelObject, FormWithoutModelOptionHasRecordButNoModel) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.5", ""), form));
    EXPECT_EQ(model_of(form), nullptr);
    ASSERT_NE(record_of(form), nullptr);
    EXPECT_EQ(record_of(form)->model, nullptr);
    EXPECT_NE(record_of(form)->group, 0);
}

TEST(BindModelObject, ReadFlag0x80LeavesTheModelUnbuiltUntilConstructIsDispatched) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form, 0x2 | kSkipIdentifierCheck | 0x80));
    ASSERT_NE(record_of(form), nullptr);
    EXPECT_EQ(record_of(form)->model, nullptr);
    // Asking for the model does not make up for the skipped construction; the request answers null
    // until the event has been dispatched.
    EXPECT_EQ(model_of(form), nullptr);
    // The construct listener stays in place for a later dispatch.
    VQSObject element = model_element(form);
    ASSERT_NE(element, nullptr);
    // The event goes to the model's element, since no model object exists yet that could be
    // called. Once it has run, the same model_of that answered null finds the model.
    EXPECT_EQ(tb::bindmodel::dispatch_model_event(element, u"bindmodel-construct"), 0);
    VQSObject model = model_of(form);
    EXPECT_EQ(class_of(model), "com.Tamberly.bindmodel.XFDL60BindModel");
    if (model) VQSObject_ReleaseRef(model);
    VQSObject_ReleaseRef(element);
}

TEST(BindModelObject, EveryNodeOfTheFormAnswersWithTheSameModel) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.5", kEmptyModel), form));
    VQSObject fromRoot = model_of(form);
    ASSERT_NE(fromRoot, nullptr);
    VQSObject document = document_of(form);
    VQSObject field = element_by_sid(form.root, u"NAME");
    // The two nodes come from different levels, the document above the root and a field on a page.
    // Neither is the model's own element, so the answer has to be found through the form they
    // belong to.
    for (VQSObject node : {document, field}) {
        VQSObject model = nullptr;
        EXPECT_EQ(VQSObject_QueryInterfaceW(node, u"com.Tamberly.bindmodel.BindModel", &model), 0);
        // Identity matters here: a converter that built a new model per request would return
        // success and the right interface, yet fail this comparison.
        EXPECT_EQ(model, fromRoot);
        if (model) VQSObject_ReleaseRef(model);
    }
    VQSObject_ReleaseRef(field);
    VQSObject_ReleaseRef(document);
    VQSObject_ReleaseRef(fromRoot);
}

TEST(BindModelObject, ModelWithoutChildrenHasNoContainers) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form));
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    using Getter = int32_t (*)(VQSObject, VQSObject *);
    for (Getter get : {Getter(&BindModel_GetInstances), Getter(&BindModel_GetBindings),
                       Getter(&BindModel_GetSubmissions), Getter(&BindModel_GetDataFragments),
                       Getter(&BindModel_GetSchemas)}) {
        // The output starts as a non-null pointer on purpose. A getter that returned 0 without
        // writing its result would leave the model in it, and the null check would catch that.
        VQSObject out = model;
        EXPECT_EQ(get(model, &out), 0);
        EXPECT_EQ(out, nullptr);
    }
    VQSObject instance = model;
    // A null id asks for the first instance. With no instances at all this is still a success with
    // a null result, not an error.
    EXPECT_EQ(BindModel_GetInstanceByIDW(model, nullptr, &instance), 0);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(BindModel_HandleBindModelRecalculate(model), 0);
    EXPECT_EQ(BindModel_HandleBindModelRevalidate(model), 0);
    VQSObject_ReleaseRef(model);
}

TEST(BindModelObject, ConstructBuildsTheContainersUnderTheModel) {
    for (const char *version : {"6.0", "6.5"}) {
        SCOPED_TRACE(version);
        Form form;
        ASSERT_TRUE(read_form(model_form(version, kUnboundModel), form));
        VQSObject model = model_of(form);
        ASSERT_NE(model, nullptr);
        struct Case {
            int32_t (*get)(VQSObject, VQSObject *);
            const char *element;
            const char16_t *list;
            int32_t count;
        } const cases[] = {
            {&BindModel_GetInstances, "instances", u"Instances", 2},
            {&BindModel_GetSubmissions, "submissions", nullptr, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.element);
            VQSObject container = nullptr;
            ASSERT_EQ(c.get(model, &container), 0);
            ASSERT_NE(container, nullptr);
            EXPECT_EQ(element_name_of(container), c.element);
            VQSObject parent = nullptr;
            EXPECT_EQ(OMNode_GetParent(container, &parent), 0);
            // The parent link is checked by identity, so the container must hang directly under
            // this model object. OMNode_GetParent hands out a reference, released on the next
            // line.
            EXPECT_EQ(parent, model);
            if (parent) VQSObject_ReleaseRef(parent);
            // A null list name skips the count, so for submissions the test checks the container,
            // its element and its parent, but not how many entries it has.
            if (c.list) {
                VQSObject *items = nullptr;
                int32_t count = 0;
                EXPECT_EQ(Container_GetElementsByListNameW(container, c.list, &items, &count), 0);
                EXPECT_EQ(count, c.count);
                if (items) VQSObject_ReleaseRefListW(items, count);
            }
            VQSObject_ReleaseRef(container);
        }
        VQSObject_ReleaseRef(model);
    }
}

TEST(BindModelObject, InstanceByIdFollowsTheContainersRule) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kUnboundModel), form));
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    struct Case {
        const char16_t *id;
        const char *found;
    } const cases[] = {
        {nullptr, "first"}, // no id: the first instance
        {u"second", "second"},
        {u"first", "first"},
        {u"none", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.found);
        // Preset to the model so that the case for the unknown id proves something: the call has
        // to return 0 and also overwrite the pointer with null.
        VQSObject instance = model;
        EXPECT_EQ(BindModel_GetInstanceByIDW(model, c.id, &instance), 0);
        EXPECT_EQ(instance_id_of(instance), c.found);
        if (instance) VQSObject_ReleaseRef(instance);
    }
    VQSObject_ReleaseRef(model);
}

TEST(BindModelObject, RebuildReplacesTheBindingsAndKeepsTheOtherContainers) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kFullModel), form, kSkipIdentifierCheck));
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    // These three references are held until after the comparisons. They keep the old containers
    // alive, so a container made by the rebuild cannot land on a freed one's address and pass for
    // the same object.
    VQSObject instances = nullptr, bindings = nullptr, submissions = nullptr;
    ASSERT_EQ(BindModel_GetInstances(model, &instances), 0);
    ASSERT_EQ(BindModel_GetBindings(model, &bindings), 0);
    ASSERT_EQ(BindModel_GetSubmissions(model, &submissions), 0);
    EXPECT_EQ(BindModel_HandleBindModelRebuild(model), 0);
    struct Case {
        int32_t (*get)(VQSObject, VQSObject *);
        VQSObject before;
        bool same;
    } const cases[] = {
        {&BindModel_GetInstances, instances, true},
        {&BindModel_GetSubmissions, submissions, true},
        {&BindModel_GetBindings, bindings, false},
    };
    for (const Case &c : cases) {
        VQSObject now = nullptr;
        EXPECT_EQ(c.get(model, &now), 0);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now == c.before, c.same);
        // The replaced bindings container must stand for an element of the same name as the old
        // one, so a new object is expected over "bindings", not a different kind of container.
        EXPECT_EQ(element_name_of(now), element_name_of(c.before));
        VQSObject parent = nullptr;
        EXPECT_EQ(OMNode_GetParent(now, &parent), 0);
        EXPECT_EQ(parent, model);
        if (parent) VQSObject_ReleaseRef(parent);
        VQSObject_ReleaseRef(now);
    }
    for (VQSObject o : {instances, bindings, submissions}) VQSObject_ReleaseRef(o);
    VQSObject_ReleaseRef(model);
}

TEST(BindModelObject, UnimplementedMethodsReportTheirLocation) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form));
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    struct Case {
        const char *name;
        // The lambdas bring methods with different parameters into one shape. They capture
        // nothing, which is what lets them convert to this plain function pointer.
        int32_t (*call)(VQSObject);
        int32_t message, location;
    } const cases[] = {
        {"IsEnabled",
         [](VQSObject m) {
             // Starts at 0 so that the -1 written by the failing call can be seen. If the output
             // is not set to -1, the lambda returns 99 and the check for status -1 fails.
             int32_t enabled = 0;
             int32_t st = BindModel_IsEnabled(m, &enabled);
             return enabled == -1 ? st : 99;
         },
         144, 3513},
        {"SetEnabled", [](VQSObject m) { return BindModel_SetEnabled(m, 0); }, 144, 3514},
        {"Reset", [](VQSObject m) { return BindModel_HandleBindModelReset(m); }, 144, 3690},
        {"Destruct", [](VQSObject m) { return BindModel_HandleBindModelDestruct(m); }, 144, 3691},
        {"IsEnabled without result", [](VQSObject m) { return BindModel_IsEnabled(m, nullptr); }, 107, 0},
        {"SchemaValidate of the 6.0 model",
         [](VQSObject m) {
             TBWChar *messages = nullptr;
             return BindModel_SchemaValidateW(m, 0, nullptr, &messages);
         },
         749, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before every call, so an entry found afterwards was reported by this case and
        // not left over from an earlier one.
        xdomtest::clear_errors();
        EXPECT_EQ(c.call(model), -1);
        EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), c.message, c.location), nullptr);
    }
    VQSObject_ReleaseRef(model);
}

TEST(BindModelObject, RemovedModelElementEndsTheRecord) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form));
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    // The test lets go of its model before the element is removed, so its own reference plays no
    // part in what happens to the record.
    VQSObject_ReleaseRef(model);
    VQSObject element = model_element(form);
    ASSERT_NE(element, nullptr);
    VQSObject parent = nullptr, removed = nullptr;
    ASSERT_EQ(Node_GetParentNode(element, &parent), 0);
    ASSERT_EQ(Node_RemoveChild(parent, element, &removed), 0);
    EXPECT_EQ(model_of(form), nullptr);
    EXPECT_EQ(record_of(form), nullptr);
    // Without record and without model element a later request builds nothing.
    EXPECT_EQ(model_of(form), nullptr);
    EXPECT_EQ(record_of(form), nullptr);
    VQSObject_ReleaseRef(removed);
    VQSObject_ReleaseRef(parent);
    VQSObject_ReleaseRef(element);
}

// The value of the compute system's option "active" of the form's document.
std::string active_of(const Form &form, VQSObject *system) {
    // Returns the option's text and also hands the compute system to the caller. That pointer is
    // borrowed: no reference is added, callers do not release it, and the form has to outlive its
    // use.
    VQSObject document = document_of(form);
    void *raw = nullptr;
    FormModel_GetGlobals(document, &raw);
    VQSObject_ReleaseRef(document);
    *system = raw ? static_cast<TBFormGlobals *>(raw)->computeSystem : nullptr;
    // The placeholder differs from both "on" and "off". Callers assert on the returned text first,
    // so they stop before passing a null system to ComputeSystem_SetOptionW.
    if (!*system) return "<no compute system>";
    TBWChar *value = nullptr;
    ComputeSystem_GetOptionW(*system, u"active", &value);
    std::string out = narrow(value);
    cp_freeW(value);
    return out;
}

// Both starting states are needed. A rebuild that simply switched the computes on at its end would
// pass with "on" and fail with "off".
TEST(BindModelObject, RebuildLeavesTheComputesAsItFoundThem) {
    for (const char *before : {"on", "off"}) {
        SCOPED_TRACE(before);
        Form form;
        ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form, kSkipIdentifierCheck));
        VQSObject system = nullptr;
        ASSERT_EQ(active_of(form, &system), "on");
        // The second letter tells the two words apart: 'n' in "on", 'f' in "off".
        const std::u16string wide = before[1] == 'n' ? u"on" : u"off";
        ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", wide.c_str()), 0);
        VQSObject model = model_of(form);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(BindModel_HandleBindModelRebuild(model), 0);
        EXPECT_EQ(active_of(form, &system), before);
        VQSObject_ReleaseRef(model);
    }
}

TEST(BindModelObject, FailingRebuildStillResumesTheComputes) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form, kSkipIdentifierCheck));
    VQSObject system = nullptr;
    ASSERT_EQ(active_of(form, &system), "on");
    VQSObject model = model_of(form);
    ASSERT_NE(model, nullptr);
    // A bindings "container" that is no object-model node: the rebuild fails on it after
    // it has paused the computes.
    auto *data = tb::bindmodel::model60::data_of(model, 0);
    ASSERT_NE(data, nullptr);
    // The new object's reference is stored straight in the model's data, and the test does not
    // release it. The form was read with the empty model, so the field held no container that this
    // assignment could lose.
    data->bindings = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    ASSERT_NE(data->bindings, nullptr);
    // Any non-zero status will do. What counts is the next check: the early exit must still pass
    // through the step that sets the computes back to "on".
    EXPECT_NE(BindModel_HandleBindModelRebuild(model), 0);
    EXPECT_EQ(active_of(form, &system), "on");
    VQSObject_ReleaseRef(model);
}

} // namespace

// The environment has to be registered before RUN_ALL_TESTS, which sets it up ahead of the first
// test and tears it down after the last. GoogleTest takes ownership of the object, so it is not
// deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

// The module's start-up and read listeners and the document's model record: which events
// are heard, what a form's read leaves on its document, how model events reach the model,
// and what the record's end releases.
#include "Event.h"
#include "VQXEvent.h"
#include "model_forms.h"
#include "module/entry.h"

using namespace bmtest;

namespace {

const std::string kEmptyModel = "<bindmodel></bindmodel>";

// A registry event of the given type (a new reference).
VQSObject registry_event(uint32_t type) {
    VQSObject event = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXEvent", 0x01000300u, -1, 0);
    if (event) VQXSetEventType(event, type);
    return event;
}

TEST(BindModelEvents, ListenersIgnoreOtherEventsAndRefuseMissingArguments) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    ASSERT_NE(listener, nullptr);
    struct Case {
        const char *name;
        int16_t (*handler)(VQSObject, VQSObject);
        uint32_t type;
        bool withListener;
        int16_t result;
        int32_t location; // of the 107 record, 0 when none is expected
    } const cases[] = {
        {"start-up listener, other event", &BindModel_ListenerOnStartup, 3885, true, 0, 0},
        {"read listener, start-up event", &VQS_BindModel_HandleReadEvent, 24003, true, 0, 0},
        {"read listener, another parser event", &VQS_BindModel_HandleReadEvent, 3451, true, 0, 0},
        {"start-up listener without listener", &BindModel_ListenerOnStartup, 24003, false, -1, 3697},
        {"read listener without listener", &VQS_BindModel_HandleReadEvent, 3885, false, -1, 3698},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VQSObject event = registry_event(c.type);
        ASSERT_NE(event, nullptr);
        xdomtest::clear_errors();
        EXPECT_EQ(c.handler(c.withListener ? listener : nullptr, event), c.result);
        const auto *record = xdomtest::find_error(xdomtest::thread_errors(), 107, c.location);
        if (c.location) {
            EXPECT_NE(record, nullptr);
        } else {
            EXPECT_EQ(xdomtest::thread_errors().size(), 0u);
        }
        VQSObject_ReleaseRef(event);
    }
    VQSObject_ReleaseRef(listener);
}

// Dispatches a model event on the node in the XFDL 6.0 namespace and gives the error
// records it left.
std::vector<xdomtest::ErrorRec> dispatch(VQSObject node, const char16_t *type,
                                         const char16_t *ns = tb::bindmodel::kXfdl60Namespace) {
    xdomtest::clear_errors();
    Node_DispatchEventHelperW(node, ns, type, -1, -1, nullptr);
    return xdomtest::thread_errors();
}

TEST(BindModelEvents, ModelEventsReachTheModel) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form));
    VQSObject element = model_element(form);
    ASSERT_NE(element, nullptr);
    struct Case {
        const char16_t *type;
        bool onDocumentElement;
        int32_t message, location; // the record the model's method leaves; 0: none at all
    } const cases[] = {
        {u"bindmodel-reset", false, 144, 3690},
        {u"bindmodel-destruct", false, 144, 3691},
        {u"bindmodel-rebuild", false, 0, 0},
        {u"bindmodel-recalculate", false, 0, 0},
        {u"bindmodel-revalidate", false, 0, 0},
        {u"bindmodel-some-other-event", false, 0, 0},
        {u"mark-transmit-flags-after", true, 0, 0},
        {u"mark-transmit-flags-after-cval-off", true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.type));
        auto records = dispatch(c.onDocumentElement ? form.root : element, c.type);
        if (c.message) {
            EXPECT_NE(xdomtest::find_error(records, c.message, c.location), nullptr);
        } else {
            EXPECT_EQ(records.size(), 0u);
        }
    }
    // The 6.0 model has no data fragments: the form-drawn event finds nothing to load.
    EXPECT_EQ(dispatch(form.root, u"DOM_EVENT_AFTER_FORM_DRAWN", tb::bindmodel::kXfdl61Namespace).size(), 0u);
    VQSObject_ReleaseRef(element);
}

TEST(BindModelEvents, ModelEventWithoutModelNamesTheMethod) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form));
    VQSObject element = model_element(form);
    ASSERT_NE(element, nullptr);
    BindModelGlobals *globals = record_of(form);
    ASSERT_NE(globals, nullptr);
    VQSObject model = globals->model;
    globals->model = nullptr;
    struct Case {
        const char16_t *type;
        int32_t location;
    } const cases[] = {
        {u"bindmodel-reset", 120444}, {u"bindmodel-rebuild", 120435}, {u"bindmodel-revalidate", 120441},
        {u"bindmodel-initialize", 120432}, {u"bindmodel-destruct", 120447}, {u"bindmodel-recalculate", 120438},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.type));
        EXPECT_NE(xdomtest::find_error(dispatch(element, c.type), 107, c.location), nullptr);
    }
    EXPECT_NE(xdomtest::find_error(dispatch(form.root, u"mark-transmit-flags-after"), 107, 120450), nullptr);
    globals->model = model;
    VQSObject_ReleaseRef(element);
}

TEST(BindModelEvents, ConstructOfAnElementWithoutFactoryLeavesNoModel) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form, 0x2 | kSkipIdentifierCheck | 0x80));
    VQSObject element = model_element(form);
    ASSERT_NE(element, nullptr);
    // An element of the form for which no node factory is registered: the field's value.
    VQSObject value = value_element(form.root, u"NAME");
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(tb::bindmodel::add_listener(value, tb::bindmodel::kXfdl60Namespace, u"bindmodel-construct",
                                          reinterpret_cast<VQSProc>(&VQS_BindModel_InitialHandleConstruct),
                                          record_of(form)->group),
              0);
    EXPECT_NE(xdomtest::find_error(dispatch(value, u"bindmodel-construct"), 107, 120429), nullptr);
    EXPECT_EQ(record_of(form)->model, nullptr);
    VQSObject_ReleaseRef(value);
    VQSObject_ReleaseRef(element);
}

TEST(BindModelEvents, RecordEndReleasesTheModelOnceAndRemovesTheListeners) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", kEmptyModel), form));
    VQSObject element = model_element(form);
    VQSObject model = model_of(form);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(model, nullptr);
    const int32_t before = refs(model);
    EXPECT_NE(xdomtest::find_error(dispatch(element, u"bindmodel-reset"), 144, 3690), nullptr);
    VQSObject document = document_of(form);
    EXPECT_EQ(BindModel_CleanupDocument(document), 0);
    EXPECT_EQ(record_of(form), nullptr);
    EXPECT_EQ(refs(model), before - 1);
    // Ending it again finds no record and releases nothing more.
    EXPECT_EQ(BindModel_CleanupDocument(document), 0);
    EXPECT_EQ(refs(model), before - 1);
    // The listeners of the group are gone with the record.
    EXPECT_EQ(dispatch(element, u"bindmodel-reset").size(), 0u);
    VQSObject_ReleaseRef(document);
    VQSObject_ReleaseRef(model);
    VQSObject_ReleaseRef(element);
}

TEST(BindModelEvents, DeletedDocumentReleasesTheModelExactlyOnce) {
    VQSObject model = nullptr;
    {
        Form form;
        ASSERT_TRUE(read_form(model_form("6.5", kEmptyModel), form));
        model = model_of(form);
        ASSERT_NE(model, nullptr);
    }
    // The record's reference and the model element's went with the document: this test's
    // own reference is the last.
    EXPECT_EQ(refs(model), 1);
    VQSObject_ReleaseRef(model);
}

TEST(BindModelEvents, SetupRefusesAMissingGroup) {
    Form form;
    ASSERT_TRUE(read_form(model_form("6.0", ""), form));
    VQSObject document = document_of(form);
    xdomtest::clear_errors();
    EXPECT_EQ(BindModel_SetupGlobals(document, 0), -1);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 107, 3699), nullptr);
    BindModelGlobals *globals = nullptr;
    EXPECT_EQ(BindModel_GetGlobals(nullptr, &globals), -1);
    VQSObject_ReleaseRef(document);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

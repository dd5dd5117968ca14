// The object-model interface classes with the system started: each registered by the
// module, and an object of each, with no implementation of its own, answers a call
// through the API library's C functions from its interface class's defaults.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ActionEvent.h"
#include "ActionListener.h"
#include "Canonicalizer.h"
#include "Container.h"
#include "ContainerEvent.h"
#include "ContainerListener.h"
#include "DataPoolManager.h"
#include "EventObject.h"
#include "FormParser.h"
#include "FormTransformer.h"
#include "NodeFactory.h"
#include "ObjectModelManager.h"
#include "OMNode.h"
#include "PropertyChangeEvent.h"
#include "PropertyChangeListener.h"
#include "Requirement.h"
#include "RequirementAction.h"
#include "RequirementComponent.h"
#include "Requirements.h"
#include "Schema.h"
#include "StreamTranslator.h"
#include "started_system.h"
#include "tamberly/datapool_functions.h"

using namespace xdomtest;

namespace {

// Used both to allocate the objects and as the highest version that each class must be registered
// with.
constexpr uint32_t kVersion = 0x01000300u;

// Keeps the low byte of each unit, which is enough for the ASCII class names used here. The text
// must not be null.
std::string narrow(const char16_t *s) {
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

// An object of the class, released at the end of the scope.
struct Allocated {
    VQSObject object;
    // A failed allocation leaves the object null. The tests assert on that before using it, and
    // the destructor then has nothing to release.
    explicit Allocated(const char16_t *cls) : object(VQSObject_AllocateObjectW(cls, kVersion, -1, 0)) {}
    ~Allocated() {
        if (object) VQSObject_ReleaseRef(object);
    }
};

// One method stands for each interface class. The class is looked up, an object is allocated and
// the call is made; it must then fail in the default, with the error records naming both the
// default and the C function that called it.
TEST(InterfaceClasses, EachAnswersThroughItsCFunctionsFromItsDefaults) {
    // A node and a pool for the arguments that the functions refuse when null.
    VQSObject manager = nullptr, form = nullptr, pool = nullptr;
    ASSERT_EQ(ObjectModelManager_GetSingleton(&manager), 0);
    ASSERT_EQ(ObjectModelManager_CreateBlankDOMFormWithVersion(manager, "6.5.0", &form), 0);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(DPOpenTemporaryW(u"wb", &pool), 0);
    // Result variables shared by all rows. They start out null or 0, so a text pointer that is
    // still null at the end of a case shows that no default has handed one out.
    VQSObject anyObject = nullptr;
    TBWChar *anyText = nullptr;
    char *anyNarrow = nullptr;
    int32_t anyFlag = 0;
    struct Case {
        const char16_t *cls;
        // For example, with B = 109100, k = 5 gives the 109125 of Container_GetElementByNameW, and
        // k = 0 gives the 109110 that the last test expects. The C function's own record follows
        // at this number plus one.
        int32_t location; // the default's: B + 10 + 3k
        // A std::function and not a function pointer, because the lambdas capture the locals above
        // by reference. Those must stay valid until the loop is done.
        std::function<int32_t(VQSObject)> call;
    };
    const Case cases[] = {
        {u"com.Tamberly.event.EventObject", 107022, [&](VQSObject o) { return EventObject_GetConsumed(o, &anyFlag); }},
        {u"com.Tamberly.event.PropertyChangeEvent", 107122,
         [&](VQSObject o) { return PropertyChangeEvent_GetPropertyNameW(o, &anyText); }},
        {u"com.Tamberly.event.PropertyChangeListener", 107210,
         [&](VQSObject o) { return PropertyChangeListener_propertyChanged(o, nullptr); }},
        {u"com.Tamberly.event.ContainerEvent", 107310, [&](VQSObject o) { return ContainerEvent_GetChild(o, &anyObject); }},
        {u"com.Tamberly.event.ContainerListener", 107410,
         [&](VQSObject o) { return ContainerListener_componentChanged(o, nullptr); }},
        // A narrow caller of a wide class: the default answers into the C function's temporary.
        {u"com.Tamberly.event.ActionEvent", 107510, [&](VQSObject o) { return ActionEvent_GetCommand(o, &anyNarrow); }},
        {u"com.Tamberly.event.ActionListener", 107610,
         [&](VQSObject o) { return ActionListener_actionPerformed(o, nullptr); }},
        {u"com.Tamberly.formmodel.StreamTranslator", 108210,
         [&](VQSObject o) { return StreamTranslator_GetVotingMember(o, &anyObject); }},
        {u"com.Tamberly.formmodel.FormParser", 108316,
         [&](VQSObject o) { return FormParser_CreateDOMBlankFormW(o, u"urn:forms", &anyObject); }},
        {u"com.Tamberly.formmodel.FormTransformer", 108413,
         [&](VQSObject o) { return FormTransformer_TranslateFormW(o, form, u"urn:upgrade", nullptr, &anyObject); }},
        {u"com.Tamberly.formmodel.NodeFactory", 108513,
         [&](VQSObject o) { return NodeFactory_CreateNodeW(o, u"urn:x", u"page", nullptr, &anyObject); }},
        {u"com.Tamberly.formmodel.OMNode", 109013, [&](VQSObject o) { return OMNode_GetParent(o, &anyObject); }},
        {u"com.Tamberly.formmodel.Container", 109125,
         [&](VQSObject o) { return Container_GetElementByNameW(o, u"pages", u"PAGE1", &anyObject); }},
        {u"com.Tamberly.formmodel.Canonicalizer", 114313,
         [&](VQSObject o) { return Canonicalizer_WriteDOM(o, form, pool, "urn:c14n", nullptr, 0, nullptr); }},
        {u"com.Tamberly.schema.Schema", 128922, [&](VQSObject o) { return Schema_VerifyW(o, &anyText); }},
        {u"com.Tamberly.formmodel.Requirements", 129010,
         [&](VQSObject o) { return Requirements_ProcessAllW(o, 0, nullptr, &anyFlag); }},
        {u"com.Tamberly.formmodel.RequirementComponent", 129110,
         [&](VQSObject o) { return RequirementComponent_Process(o, &anyFlag); }},
        {u"com.Tamberly.formmodel.RequirementAction", 129210,
         [&](VQSObject o) { return RequirementAction_ProcessW(o, 0, nullptr); }},
        {u"com.Tamberly.formmodel.Requirement", 129310,
         [&](VQSObject o) { return Requirement_GetComponent(o, &anyObject); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.cls));
        uint32_t highest = 0;
        // Finding a version at all shows that the class was registered, and the comparison shows
        // that no higher one is present.
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(c.cls, &highest), 0);
        EXPECT_EQ(highest, kVersion);
        Allocated a(c.cls);
        ASSERT_NE(a.object, nullptr);
        // Cleared after the lookup and the allocation, so that the records below come from the
        // call alone.
        clear_errors();
        EXPECT_EQ(c.call(a.object), -1);
        auto errors = thread_errors();
        // The innermost record: the default reports itself as unimplemented. For EventObject this
        // is at 107022, and the C function's record is then at 107023.
        const ErrorRec *unimplemented = find_error(errors, 144, c.location);
        ASSERT_NE(unimplemented, nullptr);
        EXPECT_EQ(unimplemented->kind, 8);
        const ErrorRec *failed = find_error(errors, 118, c.location + 1);
        ASSERT_NE(failed, nullptr);
        // The cause is the status the default returned, which shows that the C function did reach
        // it.
        EXPECT_EQ(failed->cause, -1);
        EXPECT_EQ(anyText, nullptr);
        // Matters for the narrow call on ActionEvent: when the default fails, the caller's pointer
        // stays null.
        EXPECT_EQ(anyNarrow, nullptr);
    }
    // Released only after the loop, since the rows for FormTransformer and Canonicalizer use the
    // form and the pool.
    DPClose(&pool);
    VQSObject_ReleaseRef(form);
    VQSObject_ReleaseRef(manager);
}

TEST(InterfaceClasses, AnActionEventLeavesConsumedFalse) {
    // A class based on EventObject: its EventObject level comes from the interface class.
    Allocated event(u"com.Tamberly.event.ActionEvent");
    ASSERT_NE(event.object, nullptr);
    clear_errors();
    // Starts at 0 so that the -1 expected below can only have been written by the call.
    int32_t consumed = 0;
    EXPECT_EQ(EventObject_GetConsumed(event.object, &consumed), -1);
    EXPECT_EQ(consumed, -1);
    auto errors = thread_errors();
    // The same location as in the EventObject row of the table above, although the object is an
    // ActionEvent: the inherited level runs the same default.
    EXPECT_NE(find_error(errors, 144, 107022), nullptr);
}

TEST(InterfaceClasses, TheDefaultRefusesAListWithoutItsCount) {
    Allocated container(u"com.Tamberly.formmodel.Container");
    ASSERT_NE(container.object, nullptr);
    clear_errors();
    VQSObject *elements = nullptr;
    // The count is passed as null while the list pointer is valid, so the refusal can be due only
    // to the count.
    EXPECT_EQ(Container_GetElementsByListNameW(container.object, u"pages", &elements, nullptr), -1);
    EXPECT_EQ(elements, nullptr);
    // Refused by the function, naming the count, before the default is reached.
    auto errors = thread_errors();
    // Searched by message alone, because the text checked below already tells which function and
    // which argument are meant.
    const ErrorRec *refused = find_error(errors, 107);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text, u"Container_GetElementsByListName: the elementsCount (its fourth argument) is null");
    EXPECT_EQ(find_error(errors, 144), nullptr);
    // With both results: cleared, then unimplemented.
    clear_errors();
    // Starts at 5 so that the clearing to 0 can be seen.
    int32_t count = 5;
    EXPECT_EQ(Container_GetElementsByListNameW(container.object, u"pages", &elements, &count), -1);
    EXPECT_EQ(elements, nullptr);
    EXPECT_EQ(count, 0);
    // The records can be a temporary here, since the pointer is only compared with null within the
    // same expression.
    EXPECT_NE(find_error(thread_errors(), 144, 109110), nullptr);
}

} // namespace

// The environment has to be registered before RUN_ALL_TESTS, which starts the system ahead of the
// first test. GoogleTest takes ownership of it, so nothing is deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    // The result becomes the exit status, which is nonzero when a test has failed.
    return RUN_ALL_TESTS();
}

// The translator module in a started system (loaded from the staged system folder): its
// classes are registered, the marshaller's requests for C are its requests, and a request
// on a core object reports an unknown operation with its text, and an interface without
// an installed class stub, through the thread's error records. Every served interface has
// its class stub and proxy classes after start-up; a method runs by name on a C-implemented
// ActionEvent, and the C function called on a proxy reaches the proxy's request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ActionEvent_impl.h"
#include "CharacterData.h"
#include "DOMBuilder.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "tamberly/datapool_functions.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "Node.h"
#include "EventObject_impl.h"
#include "IdentifierFactory_impl.h"
#include "MarshalRequest_impl.h"
#include "MarshalType.h"
#include "VQSUserData_impl.h"
#include "MarshalParameter.h"
#include "MarshalRequest.h"
#include "Marshaller.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

// Records are copied out by value, so they stay usable after thread_errors releases the list they
// came from. The kind is the error type and the cause is the error code.
struct Rec {
    int32_t kind = 0, cause = 0, location = 0, message = 0;
    std::string text;
};

// The calling thread's error records, oldest first.
std::vector<Rec> thread_errors() {
    std::vector<Rec> out;
    VQSObject manager = nullptr, system = nullptr;
    // Without a manager, or without an error system below, the result is an empty vector. A test
    // that searches for a record then fails on its own found flag instead of on a null object.
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    // The manager is needed only to reach the thread's error system. Its reference goes back
    // before the null test, so both ways out of the function have released it.
    VQSObject_ReleaseRef(manager);
    if (!system) return out;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    for (int32_t i = 0; i < count; ++i) {
        Rec r;
        uint32_t type = 0;
        VQSError_GetErrorType(list[i], &type);
        r.kind = static_cast<int32_t>(type);
        VQSError_GetErrorCode(list[i], &r.cause);
        VQSError_GetErrorLocation(list[i], &r.location);
        VQSError_GetErrorMessage(list[i], &r.message);
        // The pointer starts as null for each record, because a null char pointer must not be
        // assigned to a std::string. The text is copied into the record, so the buffer can be
        // freed before the next round.
        char *text = nullptr;
        VQSError_GetErrorString(list[i], &text);
        if (text) r.text = text;
        cp_freeA(text);
        out.push_back(r);
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return out;
}

// GoogleTest runs this environment once around all the tests, so they share one started system.
// Class registrations, class stubs and language bindings made by one test are still there for the
// next, which is why the tests put back what they change.
class System : public ::testing::Environment {
  public:
    void SetUp() override {
        // Set before VQSInitialize so that the variable is in place during start-up. The final 1
        // replaces a value inherited from the shell.
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        // The tests need a running system, so a non-zero status ends the process with exit code 1
        // before the first of them runs.
        if (VQSInitialize("tb_ctransl_test", "6.5.0", "6.5") == 0) return;
        std::fprintf(stderr, "the system did not start\n");
        std::exit(1);
    }
    void TearDown() override { ShutdownVQS(); }
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so there is no matching delete.
const auto *g_system = ::testing::AddGlobalTestEnvironment(new System);

// Each test starts with its own request, aimed at the identifier factory singleton with the
// operation IDFGetUUID. A test changes just the part it is about, such as the operation or the
// installed class stub.
class Translator : public ::testing::Test {
  protected:
    VQSObject m = nullptr, request = nullptr, factory = nullptr;
    void SetUp() override {
        // Cleared before the other calls, so that records left by an earlier test cannot satisfy a
        // search through thread_errors.
        ZEClearError(0);
        ASSERT_EQ(Marshaller_GetSingleton(&m), 0);
        ASSERT_EQ(IdentifierFactory_GetSingleton(&factory), 0);
        ASSERT_EQ(Marshaller_CreateRequest(m, factory, IdentifierFactory_CLASS_NAME, "IDFGetUUID", &request), 0);
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT in SetUp has failed, so members that were not reached
        // are still null and are skipped. The request is released before the factory and the
        // marshaller it was made from.
        for (VQSObject o : {request, factory, m})
            if (o) VQSObject_ReleaseRef(o);
        ZEClearError(0);
    }
};

TEST_F(Translator, TheModulesClassesAreRegistered) {
    char *name = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(VQSObject_GetObjectClass(request, &name, &version), 0);
    EXPECT_STREQ(name, "com.vexo.marshal.MarshalRequest");
    EXPECT_EQ(version, 0x01000300u);
    cp_freeA(name);
    VQSObject parameter = nullptr;
    ASSERT_EQ(MarshalRequest_NewArg(request, &parameter), 0);
    ASSERT_EQ(VQSObject_GetObjectClass(parameter, &name, &version), 0);
    EXPECT_STREQ(name, "com.vexo.marshal.MarshalParameter");
    EXPECT_EQ(version, 0x01020300u);
    cp_freeA(name);
    VQSObject_ReleaseRef(parameter);
    for (const char *proxy : {"com.vexo.VQSObjectProxy", "com.Tamberly.VQSObjectProxy"}) {
        // 0x02011300 is the version under which register_root_proxy registers both classes, so an
        // object of each name shows that C_From_Init completed both registrations during start-up.
        VQSObject o = VQSObject_AllocateObject(proxy, 0x02011300u, 0, 0);
        EXPECT_NE(o, nullptr) << proxy;
        if (o) VQSObject_ReleaseRef(o);
    }
}

TEST_F(Translator, AnUnknownOperationNamesClassVersionAndOperation) {
    ASSERT_EQ(MarshalRequest_SetOperation(request, "NoSuchOperation"), 0);
    EXPECT_EQ(MarshalRequest_RunOperation(request, 0), -1);
    char *name = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(VQSObject_GetObjectClass(factory, &name, &version), 0);
    char expect[256];
    // Class name and version are read from the target itself, so the expected text follows the
    // factory's real class. The version is padded to eight digits: 0x01000300 would appear as
    // 01000300. The cast is needed because %lx reads an unsigned long, which can be wider than
    // uint32_t.
    std::snprintf(expect, sizeof expect, "%1$s %2$08lx %3$s", name, static_cast<unsigned long>(version),
                  "NoSuchOperation");
    cp_freeA(name);
    // The flag separates a missing record from one with the wrong text. The loop does not rely on
    // the record's position, and the text is searched for the expected part because a record may
    // carry more around it.
    bool found = false;
    for (const Rec &r : thread_errors())
        if (r.location == 102066 && r.kind == 32 && r.message == 118) {
            found = true;
            EXPECT_NE(r.text.find(expect), std::string::npos) << r.text << " / " << expect;
        }
    EXPECT_TRUE(found);
}

TEST_F(Translator, AnInterfaceWithoutAClassStubFails) {
    // The installed stub is taken away for the case and put back after it.
    void *stub = nullptr;
    // The stub is looked up under the same key that install_class_stubs uses: class name, version
    // and binding 1. The pointer is kept so that exactly this stub can be put back.
    ASSERT_EQ(VQSObject_GetClassStub(IdentifierFactory_CLASS_NAME, IdentifierFactory_VERSION, 1, &stub), 0);
    ASSERT_NE(stub, nullptr);
    ASSERT_EQ(VQSObject_SetClassStub(IdentifierFactory_CLASS_NAME, IdentifierFactory_VERSION, 1, nullptr), 0);
    // From here until the stub is put back the checks must be EXPECT. A failing ASSERT would leave
    // the test at once, and later tests in the process would find the identifier factory without
    // its stub.
    EXPECT_EQ(MarshalRequest_RunOperation(request, 0), -1);
    EXPECT_EQ(VQSObject_SetClassStub(IdentifierFactory_CLASS_NAME, IdentifierFactory_VERSION, 1, stub), 0);
    bool found = false;
    for (const Rec &r : thread_errors()) found = found || (r.location == 102066 && r.message == 118);
    EXPECT_TRUE(found);
    // The value starts as a non-null dummy, so the null check below proves that GetReturnValue
    // wrote the result. After a failed run the call itself still succeeds and hands out null.
    VQSObject value = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(MarshalRequest_GetReturnValue(request, &value), 0);
    EXPECT_EQ(value, nullptr);
}

// ---- every served interface after start-up ----

struct Row {
    const char *name, *className;
    uint32_t version;
    // An empty name means that the interface has no proxy of that set, and the test passes over
    // it. The pointers must not be null, because the first character is read without a check.
    const char *oldProxy, *newProxy;
};
// The included rows fill Row by position. Changing the order of the fields without changing the
// rows would still compile where both are strings, and would look up the wrong names.
const Row kRows[] = {
#include "ctransl_transl_rows.inc"
};

// Interfaces that no module of this system registers yet: a class stub for an unregistered
// class is ignored, and a proxy over it makes no objects.
const char *const kUnregistered[] = {"ImageObject", "SpellChecker", "XFDLDefaultProvider", "Zidad",
                                     // Declared interfaces no module of this system implements:
                                     // the web-service interfaces and a few DOM and security ones.
                                     "CRLChecker", "DOMImplementationList", "KeyboardEvent", "QName",
                                     "SAXInputSource", "TypeInfo", "WSDLBinding", "WSDLBindingFault",
                                     "WSDLBindingInput", "WSDLBindingOperation", "WSDLBindingOutput",
                                     "WSDLDefinition", "WSDLExtensibilityElement",
                                     "WSDLExtensionDeserializer", "WSDLExtensionRegistry",
                                     "WSDLExtensionSerializer", "WSDLFactory", "WSDLFault", "WSDLImport",
                                     "WSDLInput", "WSDLLocator", "WSDLManager", "WSDLMessage",
                                     "WSDLOperation", "WSDLOperationType", "WSDLOutput", "WSDLPart",
                                     "WSDLPort", "WSDLPortType", "WSDLReader", "WSDLService", "WSDLTypes",
                                     "WSDLWriter", "WSIFCorrelationId", "WSIFMessage", "WSIFOperation",
                                     "WSIFPort", "WSIFResponseHandler", "WSIFService",
                                     "WSIFServiceFactory"};

// Gives up an object: counted ones by their reference, the others (proxy classes registered
// with class flags 1) by deleting them.
void drop(VQSObject o) {
    // The object's own flag decides, so callers need not know how its class was registered. The
    // pointer is dereferenced here, so callers test for null first.
    if (o->flags & VQS_OBJ_COUNTED) {
        VQSObject_ReleaseRef(o);
    } else {
        VQSObject_DeleteObject(o);
    }
}

TEST_F(Translator, EveryInterfaceHasItsStubAndProxiesAfterStartUp) {
    // The count is fixed so that a row lost from or added to the table is noticed. It has to be
    // changed together with the set of interfaces.
    ASSERT_EQ(std::size(kRows), 261u);
    // Gaps are collected as text and compared with the empty string at the end, so a single run
    // lists all of them instead of stopping at the first.
    std::string missing, present;
    for (const Row &r : kRows) {
        bool waits = false;
        for (const char *n : kUnregistered) waits = waits || std::strcmp(n, r.name) == 0;
        if (waits) {
            void *stub = nullptr;
            // For a waiting interface the check is reversed: a stub or a proxy object means that
            // it is registered by now. The status is ignored, since the pointer preset to null
            // gives the answer.
            VQSObject_GetClassStub(r.className, r.version, 1, &stub);
            VQSObject o = VQSObject_AllocateObject(r.newProxy, r.version, 0, 0);
            if (stub || o) present += std::string(" ") + r.name;
            if (o) drop(o);
            continue;
        }
        void *stub = nullptr;
        // A successful status with a null stub counts as missing too.
        if (VQSObject_GetClassStub(r.className, r.version, 1, &stub) != 0 || !stub)
            missing += std::string(" stub:") + r.name;
        for (const char *proxy : {r.oldProxy, r.newProxy}) {
            if (!*proxy) continue;
            VQSObject o = VQSObject_AllocateObject(proxy, r.version, 0, 0);
            if (!o) {
                missing += std::string(" proxy:") + proxy;
            } else {
                drop(o);
            }
        }
    }
    EXPECT_EQ(missing, "");
    EXPECT_EQ(present, "") << "registered now: take them off the list of waiting interfaces";
}

// ---- a C-implemented ActionEvent, run by name ----

int32_t get_command(VQSObject, char **command) {
    *command = cp_strdupA("command from C");
    return 0;
}

// The test plays the part of a class written in C: it derives from ActionEvent, supplies one
// method and is called through a request by the method's name. The string has to come back as the
// request's return value.
TEST_F(Translator, GetCommandRunsByNameOnACImplementedActionEvent) {
    static EPV *levels[3];
    // A method table built by hand: three header fields, then one slot for each ActionEvent
    // method. It is cast to EPV below, so the order and types of the fields must match the
    // runtime's table. Slots that are not assigned stay null.
    static struct {
        int32_t **kindHolder;
        int32_t slotCount;
        uint32_t version;
        VQSProc slots[ActionEvent_SlotCount];
    } own = {nullptr, ActionEvent_SlotCount, ActionEvent_VERSION, {}};
    own.slots[ActionEvent_Slot_GetCommand] = reinterpret_cast<VQSProc>(&get_command);
    // The descriptor ends in an array of level pointers, so the buffer adds room for three of
    // them, 24 bytes with 8-byte pointers. A plain byte array has no suitable alignment of its
    // own, hence the alignas.
    alignas(VQSClassDescriptor) static unsigned char buffer[sizeof(VQSClassDescriptor) + 3 * sizeof(EPV *)];
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(buffer);
    desc->levelCount = 3;
    // Only the last level, ActionEvent's own, gets a table. Levels 0 and 1 stay null, so the class
    // supplies no methods for the levels beneath it.
    levels[2] = reinterpret_cast<EPV *>(&own);
    for (int i = 0; i < 3; ++i) desc->levels[i] = levels[i];
    static bool registered = false;
    // The class is registered once per process, also when the test is repeated in the same run. A
    // failed ASSERT leaves before the flag is set, so a repeat tries again.
    if (!registered) {
        ASSERT_EQ(VQSObject_RegisterClass("test.ctransl.CommandEvent", 0x01000300u, 0x01000300u,
                                          ActionEvent_CLASS_NAME, ActionEvent_VERSION, VQS_CLASS_COUNTED, desc),
                  0);
    }
    registered = true;
    VQSObject event = VQSObject_AllocateObject("test.ctransl.CommandEvent", 0x01000300u, 0, 0);
    ASSERT_NE(event, nullptr);
    VQSObject run = nullptr, type = nullptr, result = nullptr;
    ASSERT_EQ(Marshaller_CreateRequestByID(m, 1, 1, &run), 0);
    ASSERT_EQ(Marshaller_CreateType(m, &type), 0);
    // 5 is the type code of a string result here, the same code the recorder sees for "%rs"
    // further down. The result is accordingly read with GetStringValue.
    ASSERT_EQ(MarshalType_SetTypeID(type, 5), 0);
    ASSERT_EQ(MarshalRequest_SetReturnType(run, type), 0);
    ASSERT_EQ(MarshalRequest_SetTarget(run, event), 0);
    ASSERT_EQ(MarshalRequest_SetOperation(run, "GetCommand"), 0);
    ASSERT_EQ(MarshalRequest_RunOperation(run, 0), 0);
    ASSERT_EQ(MarshalRequest_GetReturnValue(run, &result), 0);
    char *text = nullptr;
    ASSERT_EQ(MarshalParameter_GetStringValue(result, &text), 0);
    EXPECT_STREQ(text, "command from C");
    cp_freeA(text);
    for (VQSObject o : {result, type, run, event}) VQSObject_ReleaseRef(o);
}

// ---- ActionEvent_GetCommand on an object of another binding ----

struct Seen {
    std::string className, operation;
    uint32_t flags = 0, returnCode = 0;
    // The argument count starts at -1, so a recorded 0 proves that SetArgList was called with an
    // empty list and was not just left out.
    int32_t args = -1, runs = 0;
};
// The recorder's functions receive no context of their own, so what they see goes into this one
// global. A test must reset it just before the call it observes, or the run count includes earlier
// calls.
Seen g_seen;

// The comma operator stores the name and then returns 0 for success. A null name becomes an empty
// string, because std::string cannot be assigned from a null pointer.
int32_t rq_set_class(VQSObject, const char *name) { return g_seen.className = name ? name : "", 0; }
int32_t rq_set_operation(VQSObject, const char *name) { return g_seen.operation = name ? name : "", 0; }
int32_t rq_set_target(VQSObject, VQSObject) { return 0; }
int32_t rq_set_args(VQSObject, const VQSObject *, int32_t count) { return g_seen.args = count, 0; }
int32_t rq_get_args(VQSObject, VQSObject **list, int32_t *count) {
    *list = nullptr;
    *count = 0;
    return 0;
}
int32_t rq_set_return_type(VQSObject, VQSObject type) {
    // The type code is read at once and the object is not kept, so the record does not depend on
    // how long the caller holds the type.
    if (type) MarshalType_GetTypeID(type, &g_seen.returnCode);
    return 0;
}
int32_t rq_run(VQSObject, uint32_t flags) {
    g_seen.flags = flags;
    ++g_seen.runs;
    return 0;
}
// Supplies the result of a run that never called a real method: a new MarshalParameter with a
// fixed string, at the version that TheModulesClassesAreRegistered checks. If the allocation
// fails, the caller gets null and -1.
int32_t rq_get_return(VQSObject, VQSObject *value) {
    *value = VQSObject_AllocateObject("com.vexo.marshal.MarshalParameter", 0x01020300u, 0, 0);
    return *value ? MarshalParameter_SetStringValue(*value, "command from the binding") : -1;
}

// The recording request class bound to language 9, once per process.
void bind_recorder(VQSObject m) {
    static MarshalRequest_EPV table{};
    // The table is initialized before the recording functions are assigned, so the initialization
    // cannot overwrite them.
    MarshalRequest_InitTable(reinterpret_cast<EPV *>(&table), MarshalRequest_VERSION);
    table.SetClassName = &rq_set_class;
    table.SetOperation = &rq_set_operation;
    table.SetTarget = &rq_set_target;
    table.SetArgList = &rq_set_args;
    table.GetArgList = &rq_get_args;
    table.SetReturnType = &rq_set_return_type;
    table.GetReturnValue = &rq_get_return;
    table.RunOperation = &rq_run;
    alignas(VQSClassDescriptor) static unsigned char buffer[sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *)];
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(buffer);
    // Two levels: the root, which is left null, and the request's own table above it. The class is
    // registered directly under com.vexo.VQSObject, so it takes nothing from the module's own
    // request class.
    desc->levelCount = 2;
    desc->levels[0] = nullptr;
    desc->levels[1] = reinterpret_cast<EPV *>(&table);
    static bool registered = false;
    if (!registered) {
        ASSERT_EQ(VQSObject_RegisterClass("test.ctransl.Recorder", MarshalRequest_VERSION, MarshalRequest_VERSION,
                                          "com.vexo.VQSObject", 0x02011300u, VQS_CLASS_COUNTED, desc),
                  0);
    }
    registered = true;
    // This stays outside the registration guard. The tests remove the binding when they finish, so
    // it has to be made anew on each call, while the class remains registered.
    ASSERT_EQ(Marshaller_SetLanguageBinding(m, 1, 9, "test.ctransl.Recorder", MarshalRequest_VERSION), 0);
}

// An object of a proxy class whose calls go to language 9.
VQSObject bound_proxy(const char *proxyClass, uint32_t version) {
    VQSObject proxy = VQSObject_AllocateObject(proxyClass, version, 0, 0);
    if (!proxy) return nullptr;
    VQSObject language = VQSObject_AllocateObject("com.vexo.VQSUserData", VQSUserData_VERSION, 0, 0);
    // The number must equal the language given to Marshaller_SetLanguageBinding in bind_recorder.
    // With another value the proxy's calls would not arrive at the recorder.
    VQUDSetUnsignedLong(language, 9);
    VQSObject_SetProperty(proxy, "ProxyLanguageID", language);
    VQSObject_ReleaseRef(language);
    return proxy;
}

// The C function goes through the proxy's method slot, which builds a request for the object's
// language. The recorder notes what the request was given, and its fixed string travels back to
// the caller as the command.
TEST_F(Translator, GetCommandOnAProxyReachesItsRequest) {
    bind_recorder(m);
    VQSObject proxy = bound_proxy("com.Tamberly.event.ActionEventProxy", ActionEvent_VERSION);
    ASSERT_NE(proxy, nullptr);
    g_seen = Seen{};
    char *command = nullptr;
    ASSERT_EQ(ActionEvent_GetCommand(proxy, &command), 0);
    EXPECT_STREQ(command, "command from the binding");
    cp_freeA(command);
    EXPECT_EQ(g_seen.runs, 1);
    EXPECT_EQ(g_seen.className, "com.Tamberly.event.ActionEvent");
    // A proxy sends the declared name, with a small first letter, to the other binding. A request
    // run on a C object uses the C name GetCommand instead.
    EXPECT_EQ(g_seen.operation, "getCommand");
    EXPECT_EQ(g_seen.flags, 2u); // an interface of the newer set only
    EXPECT_EQ(g_seen.args, 0);   // "%rs": no argument, a string result
    EXPECT_EQ(g_seen.returnCode, 5u);
    VQSObject_ReleaseRef(proxy);
    // A null class name takes the binding away again, so that the recorder does not stay behind in
    // the marshaller that the tests share.
    Marshaller_SetLanguageBinding(m, 1, 9, nullptr, 0);
}

// C code reads a Text and a CDATA section of another binding through the C functions of
// their base interfaces: the proxies' inherited accessor slots hold the bases' proxy
// methods, so the calls reach the binding under the bases' class and method names.
TEST_F(Translator, InheritedDomAccessorsOnProxiesReachTheirBinding) {
    bind_recorder(m);
    struct Case {
        const char *proxyClass;
        bool data; // CharacterData_GetData, else Node_GetNodeName
        const char *className, *operation;
    };
    const Case cases[] = {
        {"com.Tamberly.dom.TextProxy", false, "com.Tamberly.dom.Node", "getNodeName"},
        {"com.Tamberly.dom.TextProxy", true, "com.Tamberly.dom.CharacterData", "getData"},
        {"com.Tamberly.dom.CDATASectionProxy", false, "com.Tamberly.dom.Node", "getNodeName"},
        {"com.Tamberly.dom.CDATASectionProxy", true, "com.Tamberly.dom.CharacterData", "getData"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.proxyClass) + " " + c.operation);
        VQSObject o = bound_proxy(c.proxyClass, 0x01000300u);
        ASSERT_NE(o, nullptr);
        // Reset for each case, so the run count of 1 below belongs to this call alone.
        g_seen = Seen{};
        char *out = nullptr;
        // The function of the base interface is called on the derived proxy on purpose. For
        // TextProxy with data set, CharacterData_GetData must record the class
        // com.Tamberly.dom.CharacterData and not the Text class.
        EXPECT_EQ(c.data ? CharacterData_GetData(o, &out) : Node_GetNodeName(o, &out), 0);
        EXPECT_STREQ(out, "command from the binding");
        cp_freeA(out);
        EXPECT_EQ(g_seen.runs, 1);
        EXPECT_EQ(g_seen.className, c.className);
        EXPECT_EQ(g_seen.operation, c.operation);
        EXPECT_EQ(g_seen.flags, 2u); // only the newer set declares the DOM
        EXPECT_EQ(g_seen.returnCode, 5u);
        VQSObject_ReleaseRef(o);
    }
    Marshaller_SetLanguageBinding(m, 1, 9, nullptr, 0);
}

// A document the DOM module read: another binding runs the element's methods by name.
TEST_F(Translator, ElementMethodsRunByNameOnADocumentTheDomRead) {
    const std::string xml = "<order kind=\"urgent\"><item/></order>";
    VQSObject pool = nullptr;
    ASSERT_EQ(DPOpenTemporaryW(u"wb", &pool), 0);
    ASSERT_NE(pool, nullptr);
    // Written as 36 items of one byte, without the terminating zero, which is not part of the
    // document.
    DPWrite(xml.data(), 1, static_cast<int32_t>(xml.size()), pool);
    DPChangeAccessModeW(pool, u"rb");
    // Writing leaves the position at the end, so the pool is rewound after the switch to reading
    // and the parser starts at the first byte.
    DPSeek(pool, 0, 0);
    VQSObject registry = nullptr, impl = nullptr, ls = nullptr, builder = nullptr, doc = nullptr, root = nullptr;
    // Each object is obtained from the one before: registry, implementation, load feature,
    // builder, document, root element. Status and pointer are both checked where the next step
    // would otherwise work on null.
    ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&registry), 0);
    ASSERT_EQ(DOMImplementationRegistry_GetDOMImplementation(registry, "LS", &impl), 0);
    ASSERT_NE(impl, nullptr);
    ASSERT_EQ(DOMImplementation_GetFeature(impl, "LS-Load", "3.0", &ls), 0);
    ASSERT_NE(ls, nullptr);
    ASSERT_EQ(DOMImplementationLS_CreateDOMBuilder(ls, 1, nullptr, &builder), 0);
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(DOMBuilder_ParsePool(builder, pool, &doc), 0);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(Document_GetDocumentElement(doc, &root), 0);
    ASSERT_NE(root, nullptr);
    struct Case {
        const char *operation;
        const char *argument; // a string argument, or none
        // The status expected from RunOperation. The result is compared only when it is 0, so a
        // row that expects -1 leaves its result null.
        int32_t status;
        const char *result;
    };
    const Case cases[] = {
        {"GetTagName", nullptr, 0, "order"},
        {"GetAttribute", "kind", 0, "urgent"},
        {"GetAttribute", "missing", 0, ""},
        {"getTagName", nullptr, -1, nullptr}, // a declared name is not a C name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + (c.argument ? c.argument : ""));
        ZEClearError(0);
        VQSObject run = nullptr, type = nullptr, arg = nullptr, result = nullptr;
        // Each case gets a new request, so the argument of one row cannot reach the next.
        ASSERT_EQ(Marshaller_CreateRequestByID(m, 1, 1, &run), 0);
        ASSERT_EQ(Marshaller_CreateType(m, &type), 0);
        ASSERT_EQ(MarshalType_SetTypeID(type, 5), 0);
        ASSERT_EQ(MarshalRequest_SetReturnType(run, type), 0);
        ASSERT_EQ(MarshalRequest_SetTarget(run, root), 0);
        ASSERT_EQ(MarshalRequest_SetOperation(run, c.operation), 0);
        if (c.argument) {
            ASSERT_EQ(MarshalRequest_NewArg2(run, "name", 1, &arg), 0);
            ASSERT_EQ(MarshalParameter_SetStringValue(arg, c.argument), 0);
            ASSERT_EQ(MarshalRequest_SetArgList(run, &arg, 1), 0);
        }
        EXPECT_EQ(MarshalRequest_RunOperation(run, 0), c.status);
        if (c.status == 0) {
            ASSERT_EQ(MarshalRequest_GetReturnValue(run, &result), 0);
            char *text = nullptr;
            ASSERT_EQ(MarshalParameter_GetStringValue(result, &text), 0);
            // EXPECT_STREQ treats null and an empty string as different, so a null text is turned
            // into an empty one first. The row for the missing attribute therefore passes with
            // either.
            EXPECT_STREQ(text ? text : "", c.result);
            cp_freeA(text);
        }
        // Null is normal here: rows without an argument never set arg, and a failed run never sets
        // result. In the getTagName row both are null.
        for (VQSObject o : {result, arg, type, run})
            if (o) VQSObject_ReleaseRef(o);
    }
    for (VQSObject o : {root, doc, builder, ls, impl, registry})
        if (o) VQSObject_ReleaseRef(o);
    // The pool is closed last, after the document that was parsed from it has been released.
    DPClose(&pool);
}

} // namespace

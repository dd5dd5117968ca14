// The translator module in a started system (loaded from the staged system folder): its
// classes are registered, the marshaller's requests for C are its requests, and a request
// on a core object reports an unknown operation with its text, and an interface without
// an installed class stub, through the thread's error records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IdentifierFactory_impl.h"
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

struct Rec {
    int32_t kind = 0, cause = 0, location = 0, message = 0;
    std::string text;
};

// The calling thread's error records, oldest first.
std::vector<Rec> thread_errors() {
    std::vector<Rec> out;
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return out;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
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

class System : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("tb_ctransl_test", "6.5.0", "6.5") == 0) return;
        std::fprintf(stderr, "the system did not start\n");
        std::exit(1);
    }
    void TearDown() override { ShutdownVQS(); }
};
const auto *g_system = ::testing::AddGlobalTestEnvironment(new System);

class Translator : public ::testing::Test {
  protected:
    VQSObject m = nullptr, request = nullptr, factory = nullptr;
    void SetUp() override {
        ZEClearError(0);
        ASSERT_EQ(Marshaller_GetSingleton(&m), 0);
        ASSERT_EQ(IdentifierFactory_GetSingleton(&factory), 0);
        ASSERT_EQ(Marshaller_CreateRequest(m, factory, IdentifierFactory_CLASS_NAME, "IDFGetUUID", &request), 0);
    }
    void TearDown() override {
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
    std::snprintf(expect, sizeof expect, "%1$s %2$08lx %3$s", name, static_cast<unsigned long>(version),
                  "NoSuchOperation");
    cp_freeA(name);
    bool found = false;
    for (const Rec &r : thread_errors())
        if (r.location == 102066 && r.kind == 32 && r.message == 118) {
            found = true;
            EXPECT_NE(r.text.find(expect), std::string::npos) << r.text << " / " << expect;
        }
    EXPECT_TRUE(found);
}

TEST_F(Translator, AnInterfaceWithoutAClassStubFails) {
    // The class-stub table is not generated yet: no interface has a stub for C.
    EXPECT_EQ(MarshalRequest_RunOperation(request, 0), -1);
    bool found = false;
    for (const Rec &r : thread_errors()) found = found || (r.location == 102066 && r.message == 118);
    EXPECT_TRUE(found);
    VQSObject value = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(MarshalRequest_GetReturnValue(request, &value), 0);
    EXPECT_EQ(value, nullptr);
}

} // namespace

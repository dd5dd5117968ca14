// The procedure table behind the legacy functions: its three methods, the entries as
// built from the legacy tables, and the refusal of the object kept for old modules.
#include <gtest/gtest.h>

#include <vector>

#include "core_report.h"
#include "errors/err_flat_handlers.h"
#include "errors/error_form.h"
#include "errors/errors.h"
#include "java/java_marshal_natives.h"
#include "java/java_natives.h"
#include "marshal/marshal.h"
#include "startup/procedure_table.h"
#include "util/globals.h"
#include "util/util_string.h"

namespace {

using namespace tb::core;

std::vector<ErrorRecordArgs> g_records;
void sink(const ErrorRecordArgs &r) { g_records.push_back(r); }

class ProcedureTable : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        set_error_sink(&sink);
    }
    void TearDown() override { set_error_sink(nullptr); }
    // Any non-null object stands for the interface: the methods read only the table.
    VQSObject api = reinterpret_cast<VQSObject>(&dummy);
    int dummy = 0;
};

TEST_F(ProcedureTable, BuiltEntriesCarryTheCoreFunctionsAndKinds) {
    struct Case {
        int32_t id;
        VQSProc proc; // null: no function
        int32_t kind;
    } cases[] = {
        {277, reinterpret_cast<VQSProc>(&ZEIsError), -1},
        {280, reinterpret_cast<VQSProc>(&ZERegisterStrErrorEx), -1},
        {658, reinterpret_cast<VQSProc>(&ZEVRegisterErrorExW), 0},
        {291, reinterpret_cast<VQSProc>(&ZGLookUpGlobal), -1},
        {657, reinterpret_cast<VQSProc>(&ZEVRegisterErrorW), 0},
        {618, reinterpret_cast<VQSProc>(&ZUStrcmpW), 0}, // a wide id of the utility family
        {93, reinterpret_cast<VQSProc>(&ZUStrcmp), -1},
        {225, reinterpret_cast<VQSProc>(&FEGetErrorForm), -1},
        {404, reinterpret_cast<VQSProc>(&tb::core::C_VProxyHandlerImpl), -1},
        {744, reinterpret_cast<VQSProc>(&tb::core::C_VProxyHandlerExWImpl), 0},
        {481, reinterpret_cast<VQSProc>(&tb::core::Java_com_vexo_vod_getInstanceImpl), -1},
        {550, reinterpret_cast<VQSProc>(&tb::core::Java_com_vexo_vod_VQSGetVODVersionImpl), -1},
        // No JNI entry point: the core's function is reached by its id alone.
        {674, reinterpret_cast<VQSProc>(&tb::core::Java_com_vexo_marshal_MarshallerProxy_SetLanguageBindingImpl), -1},
        {0, nullptr, -1},   // an id of no function
    };
    register_procedure_table(); // fills the table; the registry part fails without a start-up
    g_records.clear();
    for (const Case &c : cases) {
        intptr_t p = 1;
        int32_t kind = 7;
        EXPECT_EQ(VQSCoreGetProcedureMultibyte(api, c.id, &kind), 0) << c.id;
        EXPECT_EQ(kind, c.kind) << c.id;
        EXPECT_EQ(VQSCoreGetProcedure(api, c.id, &p), c.proc ? 0 : -1) << c.id;
        EXPECT_EQ(p, reinterpret_cast<intptr_t>(c.proc)) << c.id;
    }
    EXPECT_TRUE(g_records.empty()); // an empty id is the caller's to report
}

TEST_F(ProcedureTable, ArgumentChecks) {
    intptr_t p = 1;
    int32_t kind = 7;
    struct Case {
        const char *name;
        int32_t result;
        int32_t location; // 0: nothing registered
    } cases[] = {
        {"get, null object", VQSCoreGetProcedure(nullptr, 1, &p), 100260},
        {"get, null out", VQSCoreGetProcedure(api, 1, nullptr), 100260},
        {"get, id 818", VQSCoreGetProcedure(api, 818, &p), 0},
        {"get, id -1", VQSCoreGetProcedure(api, -1, &p), 0},
        {"kind, null object", VQSCoreGetProcedureMultibyte(nullptr, 1, &kind), 100263},
        {"kind, id 818", VQSCoreGetProcedureMultibyte(api, 818, &kind), 0},
        {"set, null procedure", VQSCoreSetProcedure(api, 757, 0, 0), 100266},
        {"set, null object", VQSCoreSetProcedure(nullptr, 757, 1, 0), 100266},
        {"set, id 818", VQSCoreSetProcedure(api, 818, 1, 0), 0},
    };
    size_t seen = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, -1) << c.name;
        if (c.location) {
            ASSERT_GT(g_records.size(), seen) << c.name;
            EXPECT_EQ(g_records[seen].location, c.location) << c.name;
            EXPECT_EQ(g_records[seen].message, 107) << c.name;
            ++seen;
        }
    }
    EXPECT_EQ(g_records.size(), seen);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(kind, -1);
}

int16_t probe() { return 5; }

TEST_F(ProcedureTable, SetProcedureReachesLaterFetches) {
    ASSERT_EQ(VQSCoreSetProcedure(api, 757, reinterpret_cast<intptr_t>(&probe), 0), 0);
    intptr_t p = 0;
    int32_t kind = -1;
    EXPECT_EQ(VQSCoreGetProcedure(api, 757, &p), 0);
    EXPECT_EQ(p, reinterpret_cast<intptr_t>(&probe));
    EXPECT_EQ(VQSCoreGetProcedureMultibyte(api, 757, &kind), 0);
    EXPECT_EQ(kind, 0);
    // A kind other than 0 is stored as narrow: the table holds no other value.
    ASSERT_EQ(VQSCoreSetProcedure(api, 758, reinterpret_cast<intptr_t>(&probe), 3), 0);
    EXPECT_EQ(VQSCoreGetProcedureMultibyte(api, 758, &kind), 0);
    EXPECT_EQ(kind, -1);
}

TEST_F(ProcedureTable, OldModulesAreRefusedWithoutEndingTheProcess) {
    intptr_t p = 1;
    EXPECT_EQ(VQS_VQS_API_OldCoreGetProcedure(api, 277, &p), -1);
    EXPECT_EQ(p, 0);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].location, 848);
    EXPECT_EQ(g_records[0].message, 849);
}

} // namespace

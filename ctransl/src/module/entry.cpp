// The module entry of ctransl.vqx. C_ExtensionInit registers the marshal request and
// marshal parameter classes, a listener for event 24003 (order 20000, after the other
// modules' start-up listeners have registered the interface classes) that installs the
// class stubs for binding 1 (C), the two root proxy classes and the generated proxy
// classes (MatrixTable).
//
// The class-stub table and the matrix table are generated from the interface definitions
// (ctransl_transl.h).
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "ctransl_transl.h"
#include "marshal/marshal_classes.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "module/entry.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_varargs.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::ctransl {
namespace {

constexpr const char16_t *kSrc = u"src/translators/c/ctransl_ext";
constexpr const char16_t *kSrcTo = u"src/translators/c/to/c_to_ext";
constexpr const char16_t *kSrcFrom = u"src/translators/c/from/c_from_ext";
constexpr const char16_t *kSrcProxy = u"src/translators/c/from/VQSObject_cp";
constexpr int32_t kLocInit = 14050;
constexpr int32_t kLocStartup = 14049;
constexpr int32_t kLocFromInit = 14051;
constexpr int32_t kLocEquals = 14067;
constexpr int32_t kLocProxyRegister = 14068;
constexpr uint32_t kEventStartupComplete = 24003;
constexpr int32_t kListenerOrder = 20000;
constexpr int32_t kHandleEventId = 658;
constexpr uint32_t kListenerVersion = 0x01000300u;
constexpr int32_t kBindingC = 1;
constexpr uint32_t kRootVersion = 0x02011300u;
constexpr uint32_t kRootMinVersion = 0x01000300u;
constexpr int32_t kRootSlots = 14;
constexpr int32_t kEqualsSlot = 10;

// ---- the "to" side ----

const ClassStubRow *g_stubRows = gen::kClassStubTable;
int32_t g_stubCount = gen::kClassStubCount;

// ---- the root proxies ----

int32_t equals_old(VQSObject object, VQSObject other, int32_t *result) {
    int32_t st = C_ProxyHandler(object, "com.vexo.VQSObject", "VQSObject_Equals", "%io__com.vexo.VQSObject%rb",
                                other, result);
    if (st != 0) {
        VK_CALL(kSrcProxy, kLocEquals, st);
        return -1;
    }
    return 0;
}
int32_t equals_new(VQSObject object, VQSObject other, int32_t *result) {
    int32_t st = C_ProxyHandlerEx(object, "com.Tamberly.VQSObject", "equals",
                                  reinterpret_cast<const void *>(uintptr_t{3}), "%io__com.Tamberly.VQSObject%rb",
                                  other, result);
    if (st != 0) {
        VK_CALL(kSrcProxy, kLocEquals, st);
        return -1;
    }
    return 0;
}

// Registers one root proxy class once: the guard is set only after a registration that
// succeeded, so a failed one is tried again by the next call.
int32_t register_root_proxy(const char *name, VQSProc equals, std::atomic<bool> &guard) {
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    if (guard.load(std::memory_order_acquire)) return 0;
    static modulekit::Table<kRootSlots> tables[2];
    modulekit::Table<kRootSlots> &table = tables[equals == reinterpret_cast<VQSProc>(&equals_old) ? 0 : 1];
    table.version = kRootVersion;
    table.slots[kEqualsSlot] = equals;
    // The descriptor: one level, no name, the one table.
    alignas(VQSClassDescriptor) unsigned char buffer[sizeof(VQSClassDescriptor) + sizeof(EPV *)] = {};
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(buffer);
    desc->levelCount = 1;
    desc->levels[0] = table.epv();
    int16_t st = VQSObject_RegisterClass(name, kRootVersion, kRootMinVersion, "com.vexo.VQSObject", kRootVersion,
                                         VQS_CLASS_COUNTED, desc);
    if (st != 0) {
        VK_CALL(kSrcProxy, kLocProxyRegister, st);
        return st;
    }
    guard.store(true, std::memory_order_release);
    return 0;
}

std::atomic<bool> g_oldProxy{false}, g_newProxy{false};

} // namespace

VQSProc root_equals(int side) {
    return side == 0 ? reinterpret_cast<VQSProc>(&equals_old) : reinterpret_cast<VQSProc>(&equals_new);
}

void set_class_stub_table_for_tests(const ClassStubRow *rows, int32_t count) {
    if (!rows) {
        g_stubRows = gen::kClassStubTable;
        g_stubCount = gen::kClassStubCount;
        return;
    }
    g_stubRows = rows;
    g_stubCount = count;
}

int32_t install_class_stubs() {
    // Every row is installed; the first failure is reported and returned.
    int32_t first = 0;
    for (int32_t i = 0; i < g_stubCount; ++i) {
        const ClassStubRow &row = g_stubRows[i];
        int16_t st = VQSObject_SetClassStub(row.className, row.version, kBindingC, row.stub);
        if (st != 0 && first == 0) {
            VK_CALL(kSrcTo, kLocStartup, st);
            first = st;
        }
    }
    return first;
}

int16_t C_To_ListenerOnStartup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        VK_INVALID(kSrcTo, kLocStartup);
        return -1;
    }
    uint32_t type = 0;
    if (int16_t st = VQXGetEventType(event, &type); st != 0) {
        VK_CALL(kSrcTo, kLocStartup, st);
        return -1;
    }
    if (type != kEventStartupComplete) return 0;
    return install_class_stubs() == 0 ? 0 : -1;
}

int32_t C_To_Init() {
    VQSObject listener = VQSObject_AllocateObject("com.vexo.vqx.VQXListener", kListenerVersion, -1, 0);
    if (!listener) {
        VK_CALL(kSrcTo, kLocInit, -1);
        return -1;
    }
    int32_t st = VQXListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&C_To_ListenerOnStartup), kHandleEventId);
    if (st == 0) st = VQXRegisterListener(VQSGetGlobalVQX(), listener, kEventStartupComplete, kListenerOrder);
    VQSObject_ReleaseRef(listener); // the registry holds the only reference
    if (st != 0) VK_CALL(kSrcTo, kLocInit, st);
    return st;
}

int32_t VQS_VQSObjectProxy_RegisterClass() {
    return register_root_proxy("com.vexo.VQSObjectProxy", reinterpret_cast<VQSProc>(&equals_old), g_oldProxy);
}
int32_t VQS_VQSObjectProxy2_RegisterClass() {
    return register_root_proxy("com.Tamberly.VQSObjectProxy", reinterpret_cast<VQSProc>(&equals_new), g_newProxy);
}

int32_t MatrixTable() {
    // The generated proxy classes' registrations, in their fixed order: every one runs,
    // the first failure is returned.
    int32_t first = 0;
    for (int32_t i = 0; i < gen::kMatrixCount; ++i) {
        int32_t st = gen::kMatrixTable[i]();
        if (st != 0 && first == 0) {
            VK_CALL(kSrcFrom, kLocFromInit, st);
            first = st;
        }
    }
    return first;
}

int32_t C_From_Init() {
    int32_t st = VQS_VQSObjectProxy_RegisterClass();
    if (st == 0) st = VQS_VQSObjectProxy2_RegisterClass();
    if (st == 0) st = MatrixTable();
    if (st != 0) VK_CALL(kSrcFrom, kLocFromInit, st);
    return st;
}

int32_t CTransl_Init(VQSObject registry) {
    ActualOnDebugStringf("ctransl.vqx version %s", TB_VERSION_TEXT);
    if (!registry) {
        VK_INVALID(kSrc, kLocInit);
        return -1;
    }
    int32_t st = VQS_MarshalRequest_RegisterClass();
    if (st == 0) st = VQS_MarshalParameter_RegisterClass();
    if (st == 0) st = C_To_Init();
    if (st == 0) st = C_From_Init();
    if (st != 0) {
        VK_CALL(kSrc, kLocInit, st);
        return -1;
    }
    return 0;
}

} // namespace tb::ctransl

extern "C" TB_API int16_t C_ExtensionInit(VQSObject /*extension*/, VQSObject vqx) {
    VQSSetGlobalVQX(vqx);
    return static_cast<int16_t>(tb::ctransl::CTransl_Init(vqx));
}

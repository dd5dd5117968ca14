// The bridge's start: the construction callback of "sjava:" names, the marshal request
// class for Java targets and its language bindings in the marshaller.
#define TB_SOURCE "src/java/java_bridge_start"
#include <mutex>

#include "Marshaller.h"
#include "Marshaller_impl.h"
#include "core_report.h"
#include "java/java_bridge.h"
#include "java/java_request.h"
#include "generic/global_vqx.h"
#include "objects/object_system.h"
#include "registry/registry.h"

namespace tb::core::java {

namespace {
constexpr int32_t kLocBridgeStart = 5747;
constexpr uint32_t kLanguageAny = 0, kLanguageC = 1, kLanguageJava = 2;
} // namespace

TBStatus bridge_start() {
    // Every step may run again (each object system, after a shutdown, starts anew).
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    forget_proxy_recipes();
    TBStatus st = register_class_name_constructor();
    if (st == 0) st = register_java_request_class();
    if (st != 0) return st;
    // Requests for a Java target, from C and from any caller; a system without a
    // marshaller (a core started for its own tests) has nothing to bind.
    VQSObject marshaller = nullptr;
    int16_t match = 0;
    if (VQXLookupInterface(VQXGetGlobalVQX(), u"com.vexo.marshal.Marshaller", Marshaller_VERSION, 0, nullptr, 0, &match,
                           &marshaller) != 0 ||
        !marshaller)
        return 0;
    int32_t bound = 0;
    for (uint32_t caller : {kLanguageC, kLanguageAny})
        if (bound == 0)
            bound = Marshaller_SetLanguageBinding(marshaller, caller, kLanguageJava, kJavaRequestClassNarrow,
                                                  kJavaRequestVersion);
    if (object_flags(marshaller) & 2) VQS_VQSObject_ReleaseRef(marshaller);
    if (bound != 0) {
        TB_CORE_CALL(kLocBridgeStart, bound);
        return -1;
    }
    return 0;
}

} // namespace tb::core::java

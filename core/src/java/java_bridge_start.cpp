// The bridge's start: the construction callback of "sjava:" names, the marshal request
// class for Java targets and its language bindings in the marshaller.
#define TB_SOURCE "src/java/java_bridge_start"
#include <mutex>

#include "Marshaller.h"
#include "core_report.h"
#include "java/java_bridge.h"
#include "java/java_request.h"
#include "objects/object_system.h"

namespace tb::core::java {

namespace {
constexpr int32_t kLocBridgeStart = 5747;
constexpr uint32_t kLanguageAny = 0, kLanguageC = 1, kLanguageJava = 2;
} // namespace

TBStatus bridge_start() {
    static std::mutex lock;
    static bool started = false;
    std::lock_guard<std::mutex> g(lock);
    if (started) return 0;
    TBStatus st = register_class_name_constructor();
    if (st == 0) st = register_java_request_class();
    if (st != 0) return st;
    // Requests for a Java target, from C and from any caller.
    VQSObject marshaller = nullptr;
    int32_t bound = Marshaller_GetSingleton(&marshaller);
    if (bound == 0 && marshaller)
        for (uint32_t caller : {kLanguageC, kLanguageAny})
            if (bound == 0)
                bound = Marshaller_SetLanguageBinding(marshaller, caller, kLanguageJava, kJavaRequestClassNarrow,
                                                      kJavaRequestVersion);
    if (marshaller) VQS_VQSObject_ReleaseRef(marshaller);
    if (bound != 0 || !marshaller) {
        TB_CORE_CALL(kLocBridgeStart, bound ? bound : -1);
        return -1;
    }
    started = true;
    return 0;
}

} // namespace tb::core::java

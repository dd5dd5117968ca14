// The tests' function package "probe.seen": it notes the document's compute-suppression
// count while a compute of a fixture form runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FunctionCall.h"
#include "FunctionCallManager.h"
#include "FunctionCall_impl.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "document/document_state.h"
#include "formNodeP.h"
#include "page/page_view.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_objects.h"

namespace tb::viewer::test {

// A function package of the tests, "probe.seen": a compute of a fixture form calls it with
// the option the test writes (a button's activated state, a date picked into a combo box),
// so it runs while that option is written. It notes the document's suppression count at
// that moment and asks the page for a change pass there, as a compute that reaches the
// viewer would.
struct ProbeState {
    ComputeSuppression *document = nullptr;
    PageViewWidget *view = nullptr;
    std::vector<std::string> seen; // "<argument>@<count>"
};
inline ProbeState g_probe;

inline int16_t probe_evaluate(VQSObject, const TBWChar *, const TBWChar *, uint32_t, intptr_t, int16_t reason,
                              VQSObject, VQSObject, VQSObject *, VQSObject *, const VQSObject *arguments,
                              int32_t count, VQSObject result) {
    if (reason != 1) return 0;
    char *argument = nullptr;
    if (count > 0) ZFLGetLiteral(arguments[0], &argument); // kept by the node
    const std::string text = argument ? argument : "";
    if (g_probe.view) {
        g_probe.seen.push_back(text + "@" + std::to_string(g_probe.document ? g_probe.document->count() : -1));
        static_cast<PageHost *>(g_probe.view)->apply_form_changes();
    }
    return result ? static_cast<int16_t>(ZFLSetLiteral(result, text.c_str())) : 0;
}

struct ProbePackage {
    VQSObject object = nullptr;
    ProbePackage() {
        constexpr uint32_t kVersion = 0x01010300u;
        object = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FunctionCall", kVersion, -1, 0);
        if (!object) return;
        FunctionCall_SetObjectProcW(object, reinterpret_cast<VQSProc>(&probe_evaluate),
                                    FunctionCall_ID_FunctionCallEvaluate);
        VQSObject handler = FCMGetDefaultListener();
        registered = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), object, u"com.vexo.xfdl.FunctionCall", kVersion,
                                           0x01000300u, kVersion, 0, nullptr, 0, handler) == 0 &&
                     FCMRegisterFunctionCallW(object, u"probe", u"seen", 7, 0, u"S", 0x01000300u,
                                              u"Notes the suppression count while it runs.") == 0;
        if (handler) VQSObject_ReleaseRef(handler);
    }
    ~ProbePackage() {
        if (object) VQXDeregisterInterface(VQSGetGlobalVQXW(), object);
    }
    bool registered = false;
};

} // namespace tb::viewer::test

// The C functions of com.vexo.editchecking.FTManager that depart from the generated
// pattern: FTSetInputStringByNode hands its narrow input over unconverted; the field
// template by node is a copy for the caller; the message and the output string by node are
// kept on the manager (by-object forms: on the object named), so the caller never frees
// them. The singleton forms ask FTManager_GetSingleton on every call and give its reference
// back on return: they keep no pointer of their own that could outlive the manager.
#include <cstdint>

#include "FTManager.h"
#include "FTManager_impl.h"
#include "formNodeP_impl.h"
#include "capiruntime/frame/frame.h"
#include "stubs/text_getter.h"
#include "tamberly/edit_check_functions.h"

namespace {

namespace fr = tb::frame;
namespace st = tb::stubs;

constexpr const char *kSource = "gen_c/stubs/FTManager_stub";

constexpr fr::Interface kInterface = TB_FRAME_INTERFACE(FTManager_CLASS_NAME);
constexpr fr::Interface kFormNode = TB_FRAME_INTERFACE(formNodeP_CLASS_NAME);

constexpr fr::Method method(int32_t slot, int32_t id, fr::Result result, bool text, const char *function) {
    // The implementations' statuses are 32 bits wide, judged on their low 16 bits.
    return fr::named(fr::Method{kSource, FTManager_LEVEL, slot, 0x01000300u, id, id + 1, result, 16,
                                fr::Missing::Error, true, text, fr::TextlessKinds::Caller, /*multiOut*/ false,
                                /*listCount*/ false, /*lowBits*/ result == fr::Result::Status},
                     function, &kInterface);
}

constexpr fr::Method kM_SetInput = method(FTManager_Slot_FTSetInputStringByNode, FTManager_ID_FTSetInputStringByNode,
                                          fr::Result::Status, false, "FTSetInputStringByNode");
constexpr fr::Method kM_Template = method(FTManager_Slot_FTGetFieldTemplateByNode,
                                          FTManager_ID_FTGetFieldTemplateByNode, fr::Result::Value, true,
                                          "FTGetFieldTemplateByNode");
constexpr fr::Method kM_Message = method(FTManager_Slot_FTGetMessageByNode, FTManager_ID_FTGetMessageByNode,
                                         fr::Result::Value, true, "FTGetMessageByNode");
constexpr fr::Method kM_Output = method(FTManager_Slot_FTGetOutputStringByNode, FTManager_ID_FTGetOutputStringByNode,
                                        fr::Result::Value, true, "FTGetOutputStringByNode");

constexpr const char16_t *kKeepMessageA = u"FTGetMessageByNode_returnPtrA";
constexpr const char16_t *kKeepMessageW = u"FTGetMessageByNode_returnPtrW";
constexpr const char16_t *kKeepOutputA = u"FTGetOutputStringByNode_returnPtrA";
constexpr const char16_t *kKeepOutputW = u"FTGetOutputStringByNode_returnPtrW";

using SetInputSlot = FTManager_FTSetInputStringByNode_SlotA;

// Runs `f` on the manager that FTManager_GetSingleton finds, with the reference it gave for
// the duration of the call; without a manager: a record at the method id and `failure`.
template <class R, class F> R on_manager(const fr::Method &m, R failure, F f) {
    VQSObject manager = nullptr;
    if (FTManager_GetSingleton(&manager) != 0 || !manager) {
        TB_FRAME_REPORT(m, fr::kKindCallee, 0, m.id, fr::kMsgCallFailed);
        return failure;
    }
    R r = f(manager);
    if (manager->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(manager);
    return r;
}

// A node of an earlier start is refused before the manager is looked for. Every form names
// it as the plain function numbers it (its first argument), as the generated functions do.
bool node_refused(const fr::Method &m, int32_t loc, VQSObject node) {
    // A node of another interface (a DOM element) is refused under this function's name,
    // before the form-node function that finds its check record would refuse it under its own.
    return fr::earlier_refused(m, loc, node, "node (its first argument)") ||
           fr::argument_interface_refused(m, loc, node, kFormNode, "node (its first argument)");
}

int16_t set_input(VQSObject manager, int32_t loc, VQSProc proc, int32_t callerKind, int32_t procKind,
                  bool byProc, VQSObject node, const char *input) {
    // The by-object form's manager is the program's: an earlier start of it is refused first.
    if ((loc == kM_SetInput.objectId && fr::first_earlier_refused(kM_SetInput, loc, manager)) ||
        node_refused(kM_SetInput, loc, node))
        return -1;
    if (byProc)
        return fr::call_by_proc<int16_t, SetInputSlot, SetInputSlot>(kM_SetInput, manager, proc, callerKind, procKind,
                                                                     fr::Plain<VQSObject>(node),
                                                                     fr::Plain<const char *>(input));
    if (loc == kM_SetInput.objectId)
        return fr::call_by_object<int16_t, SetInputSlot, SetInputSlot>(kM_SetInput, manager, fr::kNarrow,
                                                                       fr::Plain<VQSObject>(node),
                                                                       fr::Plain<const char *>(input));
    return fr::call<int16_t, SetInputSlot, SetInputSlot>(kM_SetInput, manager, fr::kNarrow, fr::Plain<VQSObject>(node),
                                                         fr::Plain<const char *>(input));
}

template <class C>
C *singleton_text(const fr::Method &m, VQSObject node, const char16_t *keyA, const char16_t *keyW) {
    if (node_refused(m, m.id, node)) return nullptr;
    return on_manager<C *>(m, nullptr, [&](VQSObject manager) {
        return st::text_plain<C>(m, manager, m.id, keyA, keyW, node);
    });
}
char *singleton_text_by_proc(const fr::Method &m, VQSProc proc, int32_t callerKind, int32_t procKind,
                             VQSObject node, const char16_t *keyA, const char16_t *keyW) {
    if (node_refused(m, m.id, node)) return nullptr;
    if (!proc) {
        TB_FRAME_REFUSE(m, m.id, "the procedure to call is null");
        return nullptr;
    }
    return on_manager<char *>(m, nullptr, [&](VQSObject manager) {
        return st::text_by_proc(m, manager, proc, callerKind, procKind, keyA, keyW, node);
    });
}

} // namespace

extern "C" {

// FTManager.FTSetInputStringByNode id 100888: the narrow input reaches every implementation as it is.
int16_t FTSetInputStringByNode(VQSObject node, const char *input) {
    return on_manager<int16_t>(kM_SetInput, -1, [&](VQSObject manager) {
        return set_input(manager, kM_SetInput.id, nullptr, 0, 0, false, node, input);
    });
}
int16_t FTSetInputStringByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node,
                                     const char *input) {
    if (node_refused(kM_SetInput, kM_SetInput.id, node)) return -1;
    if (!proc) {
        TB_FRAME_REFUSE(kM_SetInput, kM_SetInput.id, "the procedure to call is null");
        return -1;
    }
    return on_manager<int16_t>(kM_SetInput, -1, [&](VQSObject manager) {
        return set_input(manager, kM_SetInput.id, proc, callerKind, procKind, true, node, input);
    });
}
// FTManager.FTSetInputStringByNode id 100889
int16_t FTSetInputStringByNodeByObject(VQSObject object, VQSObject node, const char *input) {
    return set_input(object, kM_SetInput.objectId, nullptr, 0, 0, false, node, input);
}

// FTManager.FTGetFieldTemplateByNode id 100894: a copy that the caller frees.
char *FTGetFieldTemplateByNode(VQSObject node) { return singleton_text<char>(kM_Template, node, nullptr, nullptr); }
TBWChar *FTGetFieldTemplateByNodeW(VQSObject node) {
    return singleton_text<char16_t>(kM_Template, node, nullptr, nullptr);
}
char *FTGetFieldTemplateByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node) {
    return singleton_text_by_proc(kM_Template, proc, callerKind, procKind, node, nullptr, nullptr);
}
// FTManager.FTGetFieldTemplateByNode id 100895
char *FTGetFieldTemplateByNodeByObject(VQSObject object, VQSObject node) {
    if (fr::first_earlier_refused(kM_Template, kM_Template.objectId, object) ||
        node_refused(kM_Template, kM_Template.objectId, node)) return nullptr;
    return st::text_plain<char>(kM_Template, object, kM_Template.objectId, nullptr, nullptr, node);
}
TBWChar *FTGetFieldTemplateByNodeWByObject(VQSObject object, VQSObject node) {
    if (fr::first_earlier_refused(kM_Template, kM_Template.objectId, object) ||
        node_refused(kM_Template, kM_Template.objectId, node)) return nullptr;
    return st::text_plain<char16_t>(kM_Template, object, kM_Template.objectId, nullptr, nullptr, node);
}

// FTManager.FTGetMessageByNode id 100906: kept on the manager.
char *FTGetMessageByNode(VQSObject node) { return singleton_text<char>(kM_Message, node, kKeepMessageA, kKeepMessageW); }
TBWChar *FTGetMessageByNodeW(VQSObject node) {
    return singleton_text<char16_t>(kM_Message, node, kKeepMessageA, kKeepMessageW);
}
char *FTGetMessageByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node) {
    return singleton_text_by_proc(kM_Message, proc, callerKind, procKind, node, kKeepMessageA, kKeepMessageW);
}
// FTManager.FTGetMessageByNode id 100907: kept on the object named.
char *FTGetMessageByNodeByObject(VQSObject object, VQSObject node) {
    if (fr::first_earlier_refused(kM_Message, kM_Message.objectId, object) ||
        node_refused(kM_Message, kM_Message.objectId, node)) return nullptr;
    return st::text_plain<char>(kM_Message, object, kM_Message.objectId, kKeepMessageA, kKeepMessageW, node);
}
TBWChar *FTGetMessageByNodeWByObject(VQSObject object, VQSObject node) {
    if (fr::first_earlier_refused(kM_Message, kM_Message.objectId, object) ||
        node_refused(kM_Message, kM_Message.objectId, node)) return nullptr;
    return st::text_plain<char16_t>(kM_Message, object, kM_Message.objectId, kKeepMessageA, kKeepMessageW, node);
}

// FTManager.FTGetOutputStringByNode id 100909: kept on the manager.
char *FTGetOutputStringByNode(VQSObject node) {
    return singleton_text<char>(kM_Output, node, kKeepOutputA, kKeepOutputW);
}
TBWChar *FTGetOutputStringByNodeW(VQSObject node) {
    return singleton_text<char16_t>(kM_Output, node, kKeepOutputA, kKeepOutputW);
}
char *FTGetOutputStringByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node) {
    return singleton_text_by_proc(kM_Output, proc, callerKind, procKind, node, kKeepOutputA, kKeepOutputW);
}
// FTManager.FTGetOutputStringByNode id 100910: kept on the object named.
char *FTGetOutputStringByNodeByObject(VQSObject object, VQSObject node) {
    if (fr::first_earlier_refused(kM_Output, kM_Output.objectId, object) ||
        node_refused(kM_Output, kM_Output.objectId, node)) return nullptr;
    return st::text_plain<char>(kM_Output, object, kM_Output.objectId, kKeepOutputA, kKeepOutputW, node);
}
TBWChar *FTGetOutputStringByNodeWByObject(VQSObject object, VQSObject node) {
    if (fr::first_earlier_refused(kM_Output, kM_Output.objectId, object) ||
        node_refused(kM_Output, kM_Output.objectId, node)) return nullptr;
    return st::text_plain<char16_t>(kM_Output, object, kM_Output.objectId, kKeepOutputA, kKeepOutputW, node);
}

} // extern "C"

// The C functions of com.vexo.xfdl.FormTraverser: the visit needs its user-data object, so a
// null one is refused (107, naming it), before anything is called; the form node
// may be null. The method carries no text: the by-procedure form reads the caller's flag only.
#include <cstdint>

#include "FormTraverser.h"
#include "FormTraverser_impl.h"
#include "formNodeP_impl.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/edit_check_functions.h"

namespace {

namespace fr = tb::frame;

constexpr fr::Interface kInterface = TB_FRAME_INTERFACE(FormTraverser_CLASS_NAME);
constexpr fr::Interface kFormNode = TB_FRAME_INTERFACE(formNodeP_CLASS_NAME);
constexpr fr::Method kM_ZFLTraverseFormNode = fr::named(fr::Method{
    "gen_c/stubs/FormTraverser_stub", FormTraverser_LEVEL, FormTraverser_Slot_ZFLTraverseFormNode, 0x01000300u,
    FormTraverser_ID_ZFLTraverseFormNode, FormTraverser_ID_ZFLTraverseFormNode + 1, fr::Result::Status, 16,
    fr::Missing::Error, true, false, fr::TextlessKinds::Caller, /*multiOut*/ false, /*listCount*/ false,
    /*lowBits*/ true}, "ZFLTraverseFormNode", &kInterface);

// The arguments in their order, each refused naming itself before anything is called, as
// the generated functions refuse theirs: first a null (the traverser, the node the walk
// starts at, the user data every visit is given), then an object of an earlier start, then
// a node of another interface. No out is reset and nothing is called.
bool arguments_refused(VQSObject object, VQSObject node, VQSObject userData) {
    const fr::Method &m = kM_ZFLTraverseFormNode;
    return fr::null_refused(m, m.id, object, "object (its first argument)") ||
           fr::null_refused(m, m.id, node, "node (its second argument)") ||
           fr::null_refused(m, m.id, userData, "userData (its third argument)") ||
           fr::first_earlier_refused(m, m.id, object) ||
           fr::earlier_refused(m, m.id, node, "node (its second argument)") ||
           fr::earlier_refused(m, m.id, userData, "userData (its third argument)") ||
           fr::argument_interface_refused(m, m.id, node, kFormNode, "node (its second argument)");
}

using SlotA = FormTraverser_ZFLTraverseFormNode_SlotA;
using SlotW = FormTraverser_ZFLTraverseFormNode_SlotW;

} // namespace

extern "C" {

// FormTraverser.ZFLTraverseFormNode id 101511
int16_t ZFLTraverseFormNode(VQSObject object, VQSObject node, VQSObject userData) {
    if (arguments_refused(object, node, userData)) return -1;
    return fr::call<int16_t, SlotA, SlotW>(kM_ZFLTraverseFormNode, object, fr::kNarrow, fr::Plain<VQSObject>(node),
                                           fr::Plain<VQSObject>(userData));
}
int16_t ZFLTraverseFormNodeByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                  VQSObject node, VQSObject userData) {
    if (arguments_refused(object, node, userData)) return -1;
    return fr::call_by_proc<int16_t, SlotA, SlotW>(kM_ZFLTraverseFormNode, object, proc, callerKind, procKind,
                                                   fr::Plain<VQSObject>(node), fr::Plain<VQSObject>(userData));
}

} // extern "C"

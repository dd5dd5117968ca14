// The C functions of com.vexo.editchecking.FTCheckRec that depart from the generated
// pattern: FTDestroy takes the address of the caller's record variable and empties it once
// the record is released; FTSetInputString hands its narrow string over unconverted,
// whatever kind the implementation declares; the three getters of the record's strings keep
// a converted string on the record (the caller never frees it); the Ex getters return a copy
// that belongs to the caller. Each runs the frame's steps through the generated typedefs.
#include <cstdint>

#include "FTCheckRec.h"
#include "FTCheckRec_impl.h"
#include "capiruntime/frame/frame.h"
#include "stubs/text_getter.h"
#include "tamberly/edit_check_functions.h"

namespace {

namespace fr = tb::frame;
namespace st = tb::stubs;

// Exports the plain, wide and by-procedure C entry points of one check record, each a thin forward
// that holds no state here. A compile-time descriptor per method gives the slot, the id to report
// under and whether the result is a status or a value; an entry point pairs it with the caller's
// arguments and hands both to the frame or to the shared text getters. The by-procedure forms also
// pass on the caller's procedure with the two kinds. Only destroying has logic of its own, in one
// helper behind both of its entry points.
constexpr const char *kSource = "gen_c/stubs/FTCheckRec_stub";

constexpr fr::Interface kInterface = TB_FRAME_INTERFACE(FTCheckRec_CLASS_NAME);

// Fills in what the eight descriptors share, so that each names only what differs. The id is
// followed by its successor, which is the descriptor's objectId: 100988 gives 100988 and 100989.
// lowBits is derived from result: true for Status, false for Value, because a getter's value is a
// pointer and judging it on 16 bits would lose the rest of the address.
constexpr fr::Method method(int32_t slot, int32_t id, uint32_t version, fr::Result result, bool text,
                            const char *function) {
    // The implementations' statuses are 32 bits wide, judged on their low 16 bits.
    return fr::named(fr::Method{kSource, FTCheckRec_LEVEL, slot, version, id, id + 1, result, 16,
                                fr::Missing::Error, true, text, fr::TextlessKinds::Caller, /*multiOut*/ false,
                                /*listCount*/ false, /*lowBits*/ result == fr::Result::Status},
                     function, &kInterface);
}
constexpr uint32_t kV10 = 0x01000300u;
// Carried by the three Ex getters; the other five descriptors carry kV10.
constexpr uint32_t kV11 = 0x01010300u;

constexpr fr::Method kM_FTDestroy = method(FTCheckRec_Slot_FTDestroy, FTCheckRec_ID_FTDestroy, kV10,
                                           fr::Result::Status, false, "FTDestroy");
// text is false although the method takes a string: the input is passed on as plain bytes, so
// there is nothing to convert between narrow and wide.
constexpr fr::Method kM_FTSetInputString = method(FTCheckRec_Slot_FTSetInputString, FTCheckRec_ID_FTSetInputString,
                                                  kV10, fr::Result::Status, false, "FTSetInputString");
// Value with text set: the string pointer is itself the result, and the C signature has no status
// beside it.
constexpr fr::Method kM_FTGetFieldTemplate = method(FTCheckRec_Slot_FTGetFieldTemplate,
                                                    FTCheckRec_ID_FTGetFieldTemplate, kV10, fr::Result::Value, true, "FTGetFieldTemplate");
constexpr fr::Method kM_FTGetMessage = method(FTCheckRec_Slot_FTGetMessage, FTCheckRec_ID_FTGetMessage, kV10,
                                              fr::Result::Value, true, "FTGetMessage");
constexpr fr::Method kM_FTGetOutputString = method(FTCheckRec_Slot_FTGetOutputString,
                                                   FTCheckRec_ID_FTGetOutputString, kV10, fr::Result::Value, true, "FTGetOutputString");
constexpr fr::Method kM_FTGetOutputStringEx = method(FTCheckRec_Slot_FTGetOutputStringEx,
                                                     FTCheckRec_ID_FTGetOutputStringEx, kV11, fr::Result::Value, true, "FTGetOutputStringEx");
constexpr fr::Method kM_FTGetMessageEx = method(FTCheckRec_Slot_FTGetMessageEx, FTCheckRec_ID_FTGetMessageEx, kV11,
                                                fr::Result::Value, true, "FTGetMessageEx");
constexpr fr::Method kM_FTGetFieldTemplateEx = method(FTCheckRec_Slot_FTGetFieldTemplateEx,
                                                      FTCheckRec_ID_FTGetFieldTemplateEx, kV11, fr::Result::Value,
                                                      true, "FTGetFieldTemplateEx");

// Keys for the strings kept on the record, an A and a W key for each getter. No two getters share
// a key, so keeping a message does not disturb a kept template or output string. Give any further
// getter that keeps its string a pair of its own.
constexpr const char16_t *kKeepTemplateA = u"FTGetFieldTemplate_returnPtrA";
constexpr const char16_t *kKeepTemplateW = u"FTGetFieldTemplate_returnPtrW";
constexpr const char16_t *kKeepMessageA = u"FTGetMessage_returnPtrA";
constexpr const char16_t *kKeepMessageW = u"FTGetMessage_returnPtrW";
constexpr const char16_t *kKeepOutputA = u"FTGetOutputString_returnPtrA";
constexpr const char16_t *kKeepOutputW = u"FTGetOutputString_returnPtrW";

// Shared body of both destroy forms. It works on the address of the caller's variable, not on the
// record alone, because it has to clear that variable afterwards. byProc is passed separately from
// proc so that a null procedure is an error in the by-procedure form and simply unused in the
// plain one.
int16_t destroy_variable(VQSObject *checkRec, VQSProc proc, int32_t callerKind, int32_t procKind, bool byProc) {
    if (!checkRec || (byProc && !proc)) {
        // If both pointers are null, the record variable is the one named. The test of the
        // procedure comes before the look into the variable, so a null procedure gives -1 even
        // when the variable is already empty.
        TB_FRAME_REFUSE(kM_FTDestroy, kM_FTDestroy.id, "%s is null",
                        checkRec ? "the procedure to call" : "the address of the record variable (its first argument)");
        return -1;
    }
    // An empty variable counts as success and nothing is called. Together with the clearing below,
    // this makes a second destroy through the same variable return 0 after a first that succeeded.
    if (!*checkRec) return 0;
    int16_t r = byProc
                    ? fr::call_by_proc<int16_t, FTCheckRec_FTDestroy_SlotA, FTCheckRec_FTDestroy_SlotW>(
                          kM_FTDestroy, *checkRec, proc, callerKind, procKind)
                    : fr::call<int16_t, FTCheckRec_FTDestroy_SlotA, FTCheckRec_FTDestroy_SlotW>(kM_FTDestroy,
                                                                                             *checkRec, fr::kNarrow);
    // Cleared on 0 only: after any other status the caller still has its pointer and can use it
    // again. Other copies of the pointer are not touched, so after a success they must not be
    // used.
    if (r == 0) *checkRec = nullptr;
    return r;
}

} // namespace

extern "C" {

// FTCheckRec.FTDestroy id 100961
int16_t FTDestroy(VQSObject *checkRec) { return destroy_variable(checkRec, nullptr, 0, 0, false); }
// Passes true for byProc, which is what turns a null proc into a refusal.
int16_t FTDestroyByProc(VQSObject *checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    return destroy_variable(checkRec, proc, callerKind, procKind, true);
}

// FTCheckRec.FTSetInputString id 100982: the narrow input reaches every implementation as it is.
int16_t FTSetInputString(VQSObject checkRec, const char *input) {
    // SlotA stands in both places, where FTDestroy names SlotA and SlotW. Whichever kind the
    // implementation declares, the call is made with a const char * parameter; naming SlotW in the
    // second place would give wide implementations another signature.
    return fr::call<int16_t, FTCheckRec_FTSetInputString_SlotA, FTCheckRec_FTSetInputString_SlotA>(
        kM_FTSetInputString, checkRec, fr::kNarrow, fr::Plain<const char *>(input));
}
int16_t FTSetInputStringByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind,
                               const char *input) {
    // The same holds for a procedure given by the caller: whatever procKind says, it is called
    // through the SlotA type and must accept const char *.
    return fr::call_by_proc<int16_t, FTCheckRec_FTSetInputString_SlotA, FTCheckRec_FTSetInputString_SlotA>(
        kM_FTSetInputString, checkRec, proc, callerKind, procKind, fr::Plain<const char *>(input));
}

// FTCheckRec.FTGetFieldTemplate id 100988
char *FTGetFieldTemplate(VQSObject checkRec) {
    // The id is passed beside the descriptor because text_plain also serves by-object forms, which
    // report under objectId. Both keys go along in the order A, W, although this form returns
    // narrow text.
    return st::text_plain<char>(kM_FTGetFieldTemplate, checkRec, kM_FTGetFieldTemplate.id, kKeepTemplateA,
                                kKeepTemplateW);
}
TBWChar *FTGetFieldTemplateW(VQSObject checkRec) {
    // Differs from the narrow form in the template argument alone; the keys stay the same pair in
    // the same order.
    return st::text_plain<char16_t>(kM_FTGetFieldTemplate, checkRec, kM_FTGetFieldTemplate.id, kKeepTemplateA,
                                    kKeepTemplateW);
}
char *FTGetFieldTemplateByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    // Unlike text_plain, this helper takes no id and no character type; the caller's text kind
    // reaches it only as callerKind.
    return st::text_by_proc(kM_FTGetFieldTemplate, checkRec, proc, callerKind, procKind, kKeepTemplateA,
                            kKeepTemplateW);
}

// FTCheckRec.FTGetMessage id 100997
char *FTGetMessage(VQSObject checkRec) {
    // The pointer belongs to the record: do not free it, and copy the text if it must outlive the
    // record.
    return st::text_plain<char>(kM_FTGetMessage, checkRec, kM_FTGetMessage.id, kKeepMessageA, kKeepMessageW);
}
TBWChar *FTGetMessageW(VQSObject checkRec) {
    return st::text_plain<char16_t>(kM_FTGetMessage, checkRec, kM_FTGetMessage.id, kKeepMessageA, kKeepMessageW);
}
char *FTGetMessageByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    return st::text_by_proc(kM_FTGetMessage, checkRec, proc, callerKind, procKind, kKeepMessageA, kKeepMessageW);
}

// FTCheckRec.FTGetOutputString id 101000
char *FTGetOutputString(VQSObject checkRec) {
    // The keys must be the output string's own pair; another getter's pair would compile just as
    // well, since all six have the same type.
    return st::text_plain<char>(kM_FTGetOutputString, checkRec, kM_FTGetOutputString.id, kKeepOutputA,
                                kKeepOutputW);
}
TBWChar *FTGetOutputStringW(VQSObject checkRec) {
    return st::text_plain<char16_t>(kM_FTGetOutputString, checkRec, kM_FTGetOutputString.id, kKeepOutputA,
                                    kKeepOutputW);
}
char *FTGetOutputStringByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    return st::text_by_proc(kM_FTGetOutputString, checkRec, proc, callerKind, procKind, kKeepOutputA,
                            kKeepOutputW);
}

// FTCheckRec.FTGetOutputStringEx id 101006
char *FTGetOutputStringEx(VQSObject checkRec) {
    // Null keys mean that nothing is kept on the record, so the caller owns the result and has to
    // free it. Exchanging a call of FTGetOutputString for this one therefore adds a duty to free,
    // and the reverse exchange has to drop it.
    return st::text_plain<char>(kM_FTGetOutputStringEx, checkRec, kM_FTGetOutputStringEx.id, nullptr, nullptr);
}
TBWChar *FTGetOutputStringExW(VQSObject checkRec) {
    return st::text_plain<char16_t>(kM_FTGetOutputStringEx, checkRec, kM_FTGetOutputStringEx.id, nullptr, nullptr);
}
char *FTGetOutputStringExByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    return st::text_by_proc(kM_FTGetOutputStringEx, checkRec, proc, callerKind, procKind, nullptr, nullptr);
}

// FTCheckRec.FTGetMessageEx id 101009
char *FTGetMessageEx(VQSObject checkRec) {
    return st::text_plain<char>(kM_FTGetMessageEx, checkRec, kM_FTGetMessageEx.id, nullptr, nullptr);
}
TBWChar *FTGetMessageExW(VQSObject checkRec) {
    return st::text_plain<char16_t>(kM_FTGetMessageEx, checkRec, kM_FTGetMessageEx.id, nullptr, nullptr);
}
char *FTGetMessageExByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    // The null keys hold for the by-procedure form too, so ownership does not depend on which form
    // was called.
    return st::text_by_proc(kM_FTGetMessageEx, checkRec, proc, callerKind, procKind, nullptr, nullptr);
}

// FTCheckRec.FTGetFieldTemplateEx id 123903
char *FTGetFieldTemplateEx(VQSObject checkRec) {
    // Same ownership as the other two Ex getters: the template is the caller's copy, while
    // FTGetFieldTemplate returns one kept on the record.
    return st::text_plain<char>(kM_FTGetFieldTemplateEx, checkRec, kM_FTGetFieldTemplateEx.id, nullptr, nullptr);
}
TBWChar *FTGetFieldTemplateExW(VQSObject checkRec) {
    return st::text_plain<char16_t>(kM_FTGetFieldTemplateEx, checkRec, kM_FTGetFieldTemplateEx.id, nullptr,
                                    nullptr);
}
char *FTGetFieldTemplateExByProc(VQSObject checkRec, VQSProc proc, int32_t callerKind, int32_t procKind) {
    return st::text_by_proc(kM_FTGetFieldTemplateEx, checkRec, proc, callerKind, procKind, nullptr, nullptr);
}

} // extern "C"

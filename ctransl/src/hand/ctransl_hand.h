// Class-stub cases and proxy slots written by hand: methods whose C function takes arguments the
// signature cannot spell (a buffer with its element size and count, a line buffer). The
// generated stub hands them its target and records unchanged; each checks its own records
// (107 at the interface's location, as the generated cases do) before anything is called.
#pragma once

#include <cstdint>

#include "capiruntime/marshal/parameter_record.h"
#include "gen/ctransl_gen_rt.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"

namespace tb::ctransl::hand {

using Rec = tb::marshal::MarshalParameterRecord;

// DataPool: the buffer is argument 0's own octets (or string for DPGets); size × count
// (DPRead, DPWrite) and the line count (DPGets) must fit in what the record holds.
int32_t DataPool_DPRead(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t DataPool_DPWrite(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t DataPool_DPGets(VQSObject target, Rec **a, int32_t n, Rec *ret);

// formNodeP: the change lists. The C functions store a 16-bit count; the class stub stores
// the node array and its count in the return record's sequence. The proxy slots pass the
// handler a 32-bit count of their own (the handler writes 32 bits) and hand the caller's
// 16-bit count only a count that fits.
int32_t formNodeP_ZFLGetChangeList(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t formNodeP_ZFLGetFormatChangeList(VQSObject target, Rec **a, int32_t n, Rec *ret);
VQSObject *formNodeP_ZFLGetChangeList_Slot(const rt::ProxyCall &call, VQSObject object, uint16_t *count);
VQSObject *formNodeP_ZFLGetFormatChangeList_Slot(const rt::ProxyCall &call, VQSObject object, uint16_t *count);

// DataPool, the buffers with their byte counts: DPBigRead and DPBigWrite move argument 0's
// own octets, DPReadAvailableIntoBuffer fills them and counts what it read.
int32_t DataPool_DPBigRead(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t DataPool_DPBigWrite(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t DataPool_DPReadAvailableIntoBuffer(VQSObject target, Rec **a, int32_t n, Rec *ret);
// Their proxy slots never hand the handler the caller's own buffer to free or replace: the
// bytes travel through a buffer of the slot's own and come back only where they fit.
int32_t DataPool_DPRead_Slot(const rt::ProxyCall &call, VQSObject object, void **buffer, int32_t zero, int32_t size,
                             int32_t count);
int32_t DataPool_DPWrite_Slot(const rt::ProxyCall &call, VQSObject object, const void *buffer, int32_t bytes,
                              int32_t size, int32_t count);
char *DataPool_DPGets_Slot(const rt::ProxyCall &call, VQSObject object, char **buffer, int32_t size);
int16_t DataPool_DPBigRead_Slot(const rt::ProxyCall &call, VQSObject object, void **buffer, int32_t *count);
int16_t DataPool_DPBigWrite_Slot(const rt::ProxyCall &call, VQSObject object, const void *buffer, int32_t count);
int16_t DataPool_DPReadAvailableIntoBuffer_Slot(const rt::ProxyCall &call, VQSObject object, uint8_t *buffer,
                                                int32_t size, int32_t *count);

// InputDataStream: ReadChars hands out a counted character array, which goes into the return
// record's sequence.
int32_t InputDataStream_ReadChars(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t InputDataStream_ReadChars_Slot(const rt::ProxyCall &call, VQSObject object, int32_t count, char **chars,
                                       int32_t *length);

// Text results through the error seed (the edit checks, the XFDL library, the form nodes):
// a string the callee keeps is copied into the return record, any other goes in as it is.
int32_t FTCheckRec_FTGetFieldTemplate(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTCheckRec_FTGetMessage(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTCheckRec_FTGetOutputString(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTCheckRec_FTGetOutputStringEx(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTCheckRec_FTGetMessageEx(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTCheckRec_FTGetFieldTemplateEx(VQSObject target, Rec **a, int32_t n, Rec *ret);
char *FTCheckRec_FTGetFieldTemplate_Slot(const rt::ProxyCall &call, VQSObject object);
char *FTCheckRec_FTGetMessage_Slot(const rt::ProxyCall &call, VQSObject object);
char *FTCheckRec_FTGetOutputString_Slot(const rt::ProxyCall &call, VQSObject object);
char *FTCheckRec_FTGetOutputStringEx_Slot(const rt::ProxyCall &call, VQSObject object);
char *FTCheckRec_FTGetMessageEx_Slot(const rt::ProxyCall &call, VQSObject object);
char *FTCheckRec_FTGetFieldTemplateEx_Slot(const rt::ProxyCall &call, VQSObject object);

int32_t FTManager_FTSetInputStringByNode(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTManager_FTGetFieldTemplateByNode(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTManager_FTGetMessageByNode(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTManager_FTGetOutputStringByNode(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t FTManager_FTSetInputStringByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node,
                                              const char *input);
char *FTManager_FTGetFieldTemplateByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node);
char *FTManager_FTGetMessageByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node);
char *FTManager_FTGetOutputStringByNode_Slot(const rt::ProxyCall &call, VQSObject object, VQSObject node);

int32_t XFDL_ZFLGetLibVersion(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t XFDL_ZFLFindNameByCode(VQSObject target, Rec **a, int32_t n, Rec *ret);
char *XFDL_ZFLGetLibVersion_Slot(const rt::ProxyCall &call, VQSObject object);
char *XFDL_ZFLFindNameByCode_Slot(const rt::ProxyCall &call, VQSObject object, int32_t code);

int32_t formNodeP_ZFLGenerateUniqueName(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t formNodeP_ZFLBuildTabbedList(VQSObject target, Rec **a, int32_t n, Rec *ret);
int32_t formNodeP_ZFLNodeDebug(VQSObject target, Rec **a, int32_t n, Rec *ret);
char *formNodeP_ZFLGenerateUniqueName_Slot(const rt::ProxyCall &call, VQSObject object, const char *baseName);
char *formNodeP_ZFLBuildTabbedList_Slot(const rt::ProxyCall &call, VQSObject object);
char *formNodeP_ZFLNodeDebug_Slot(const rt::ProxyCall &call, VQSObject object, int16_t level);

// What the hand-written cases share.
// A string result through the error seed: the value is stored, then judged. A string the
// callee keeps owning (`borrowed`) is replaced by a copy after a success and nulled after a
// failure, so that the record never frees what the callee holds.
template <class Call> int32_t text_result(Rec *ret, bool borrowed, int32_t location, Call call) {
    int32_t seed = rt::seed();
    char *v = call();
    ret->value.stringValue = v;
    if (rt::seed_failed(seed, location)) {
        if (borrowed) ret->value.stringValue = nullptr;
        return -1;
    }
    if (borrowed && rt::dup_borrowed(ret->value.stringValue, location) != 0) return -1;
    return 0;
}
// Hands a proxy slot's call to the handler of its side (the arguments as the signature
// reads them); a failing handler is (32, status, the slot's location, 118).
template <class... A> int32_t handle(const rt::ProxyCall &call, VQSObject object, const char *signature, A... args) {
    int32_t st = call.side == 0 ? C_ProxyHandler(object, call.className, call.method, signature, args...)
                                : C_ProxyHandlerEx(object, call.className, call.method, rt::flag(call.flag),
                                                   signature, args...);
    if (st != 0) rt::proxy_failed(st, call.location);
    return st;
}
// A proxy slot whose result is a string: the handler's string, or null after its failure.
template <class... A> char *text_slot(const rt::ProxyCall &call, VQSObject object, const char *signature, A... args) {
    char *r = nullptr;
    if (handle(call, object, signature, args..., &r) != 0) {
        cp_freeA(r);
        return nullptr;
    }
    return r;
}

// Keeps `fresh` (taken over) on a proxy object as the string of `method` and answers it: a
// later string of the same method frees it, and so does the object's ending. Null after a
// failure to watch the object's ending (`fresh` freed).
char *keep_text(VQSObject object, const char *method, char *fresh);
// The same for octets (freed as strings are).
inline uint8_t *keep_octets(VQSObject object, const char *method, uint8_t *fresh) {
    return reinterpret_cast<uint8_t *>(keep_text(object, method, reinterpret_cast<char *>(fresh)));
}

// FTCheckRec: FTSetInputString calls the record's slot with the input in the kind the
// implementation declares (UTF-16 for a wide one), after the veto and the table test.
int32_t FTCheckRec_FTSetInputString(VQSObject target, Rec **a, int32_t n, Rec *ret);
// The proxy classes' slots are narrow: the C function hands them the caller's narrow text,
// which they pass on as it is ("%is"); the handler converts it for the other binding.
int32_t FTCheckRec_FTSetInputString_Slot(const rt::ProxyCall &call, VQSObject object, const char *input);

} // namespace tb::ctransl::hand

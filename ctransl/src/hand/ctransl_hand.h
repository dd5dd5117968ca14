// Class-stub cases and proxy slots written by hand: methods whose C function takes arguments the
// signature cannot spell (a buffer with its element size and count, a line buffer). The
// generated stub hands them its target and records unchanged; each checks its own records
// (107 at the interface's location, as the generated cases do) before anything is called.
#pragma once

#include <cstdint>

#include "capiruntime/marshal/parameter_record.h"
#include "gen/ctransl_gen_rt.h"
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

// FTCheckRec: FTSetInputString calls the record's slot with the input in the kind the
// implementation declares (UTF-16 for a wide one), after the veto and the table test.
int32_t FTCheckRec_FTSetInputString(VQSObject target, Rec **a, int32_t n, Rec *ret);

} // namespace tb::ctransl::hand

// The form nodes' change lists, run by name and reached through proxies. The C functions
// and slots count the nodes in 16 bits; marshal records and the proxy handler count in 32.
#include <string>

#include "hand/ctransl_hand.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_varargs.h"

namespace tb::ctransl::hand {
namespace {

constexpr int32_t kLocation = 101200; // formNodeP_Marshal

using ListFn = VQSObject *(*)(VQSObject, uint16_t *);

// The value result through the error seed; the count through a 16-bit temporary. The
// record's previous list, if any, is released once it is replaced.
int32_t run_list(ListFn fn, VQSObject target, Rec **a, int32_t n, Rec *ret) {
    if (!rt::records_ok(a, n, nullptr, 0, ret, 12, kLocation)) return -1;
    uint16_t count = 0;
    int32_t seed = rt::seed();
    VQSObject *list = fn(target, &count);
    if (rt::seed_failed(seed, kLocation)) {
        if (list) VQSObject_ReleaseRefList(list, count); // the record keeps its own list
        return -1;
    }
    void *old = ret->value.sequence.data;
    int32_t oldCount = ret->value.sequence.length;
    ret->value.sequence.data = list;
    ret->value.sequence.length = list ? count : 0;
    ret->value.sequence.value = 1;
    if (old && old != list) VQSObject_ReleaseRefList(static_cast<VQSObject *>(old), oldCount);
    return 0;
}

// The handler writes the array and a 32-bit count; a count that a 16-bit caller cannot
// hold is refused rather than cut (the nodes beyond it would never be released).
VQSObject *slot_list(const rt::ProxyCall &call, VQSObject object, uint16_t *count) {
    std::string sig = std::string("%rao__") + call.className;
    VQSObject *list = nullptr;
    int32_t got = 0;
    int32_t st = call.side == 0
                     ? C_ProxyHandler(object, call.className, call.method, sig.c_str(), &list, &got)
                     : C_ProxyHandlerEx(object, call.className, call.method, rt::flag(call.flag), sig.c_str(), &list,
                                        &got);
    if (st != 0) {
        rt::proxy_failed(st, call.location);
        return nullptr;
    }
    if (got < 0 || got > 0xFFFF) {
        if (list) VQSObject_ReleaseRefList(list, got < 0 ? 0 : got);
        rt::proxy_failed(-1, call.location);
        return nullptr;
    }
    if (count) *count = static_cast<uint16_t>(got);
    return list;
}

} // namespace

int32_t formNodeP_ZFLGetChangeList(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return run_list(&ZFLGetChangeList, target, a, n, ret);
}
int32_t formNodeP_ZFLGetFormatChangeList(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    return run_list(&ZFLGetFormatChangeList, target, a, n, ret);
}
VQSObject *formNodeP_ZFLGetChangeList_Slot(const rt::ProxyCall &call, VQSObject object, uint16_t *count) {
    return slot_list(call, object, count);
}
VQSObject *formNodeP_ZFLGetFormatChangeList_Slot(const rt::ProxyCall &call, VQSObject object, uint16_t *count) {
    return slot_list(call, object, count);
}

// The form nodes' text results: a unique name from a base name, the tabbed list of the
// node's contents and its debug text, each a new string that belongs to the caller.
int32_t formNodeP_ZFLGenerateUniqueName(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {5};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 5, kLocation)) return -1;
    const char *base = a[0]->value.stringValue;
    return text_result(ret, false, kLocation, [&] { return ZFLGenerateUniqueName(target, base); });
}
int32_t formNodeP_ZFLBuildTabbedList(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    if (!rt::records_ok(a, n, nullptr, 0, ret, 5, kLocation)) return -1;
    return text_result(ret, false, kLocation, [&] { return ZFLBuildTabbedList(target); });
}
int32_t formNodeP_ZFLNodeDebug(VQSObject target, Rec **a, int32_t n, Rec *ret) {
    static constexpr uint8_t kCodes[] = {4};
    if (!rt::records_ok(a, n, kCodes, 1, ret, 5, kLocation)) return -1;
    int16_t level = a[0]->value.shortValue;
    return text_result(ret, false, kLocation, [&] { return ZFLNodeDebug(target, level); });
}
char *formNodeP_ZFLGenerateUniqueName_Slot(const rt::ProxyCall &call, VQSObject object, const char *baseName) {
    return text_slot(call, object, "%is%rs", baseName);
}
char *formNodeP_ZFLBuildTabbedList_Slot(const rt::ProxyCall &call, VQSObject object) {
    return text_slot(call, object, "%rs");
}
char *formNodeP_ZFLNodeDebug_Slot(const rt::ProxyCall &call, VQSObject object, int16_t level) {
    return text_slot(call, object, "%ihs%rs", static_cast<int>(level));
}

} // namespace tb::ctransl::hand

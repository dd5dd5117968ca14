// Form-node methods: transmit marking. The marks themselves are set by the document work
// "MarkTransmitFlags" on the form's document; the methods pack their arguments for it and
// tell the form's DOM listeners before and after.
#include <string>
#include <utility>

#include "Document.h"
#include "Node.h"
#include "OMUtils.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "formnode/write_options.h"
#include "formnode/writing.h"
#include "platform/utf.h"
#include "formmodel/owned.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;

constexpr int32_t kLocMarkTransmitFlagsEx = 3929;
constexpr int32_t kLocGetOwnerDocument = 114444;
constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;
constexpr int32_t kWorkValueCount = 5;
// The fifth value of the work: a run asked by the API, one a plain write may leave to its
// walk, or the clearing such a write left owed.
enum : uint32_t { kRunNow = 0, kRunMayDefer = 1, kRunOwed = 2 };

// The typed values of the work, released together.
struct WorkValues {
    VQSObject values[kWorkValueCount] = {};
    WorkValues() = default;
    WorkValues(const WorkValues &) = delete;
    WorkValues &operator=(const WorkValues &) = delete;
    ~WorkValues() { static_cast<void>(release_all()); }
    int32_t release_all() {
        int32_t result = 0;
        for (VQSObject &v : values) {
            if (v && VQSObject_ReleaseRef(v) != 0) result = -1;
            v = nullptr;
        }
        return result;
    }
};

int32_t dispatch(VQSObject target, const char16_t *type) {
    static const std::u16string ns = platform::utf8_to_utf16(TB_NAMESPACE_BASE_URI "/XFDL/6.0");
    int32_t ignored = 0;
    return Node_DispatchEventHelperW(target, ns.c_str(), type, 0, -1, &ignored);
}

// Packs the request for the work and, but for the owed clearing, tells the listeners
// before and after.
int32_t run_marking(VQSObject node, VQSObject trigger, uint32_t flags, const TBWChar *mimeType, uint32_t mode) {
    constexpr int32_t loc = kLocMarkTransmitFlagsEx;
    if (!node) {
        NC_INVALID(loc);
        return -1;
    }
    int32_t st = 0;
    OwnedRef triggerElement;
    if (trigger && ((st = OMUtils_ConvertToNode(trigger, triggerElement.out())) != 0 || !triggerElement)) {
        NC_CALL(loc, st);
        return -1;
    }
    WorkValues work;
    for (VQSObject &v : work.values) {
        v = VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, -1, 0);
        if (!v) {
            NC_CALL(loc, 0);
            return -1;
        }
    }
    st = VQUDSetInterface(work.values[0], triggerElement);
    if (st == 0) st = VQUDSetUnsignedLong(work.values[1], flags);
    if (st == 0) st = VQUDSetStringW(work.values[2], mimeType);
    if (st == 0) st = VQUDSetUnsignedLong(work.values[3], ZFLGetFormVersion(node));
    if (st == 0) st = VQUDSetUnsignedLong(work.values[4], mode);
    if (st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    VQSObject element = nullptr;
    if (element_of(node, &element, loc, kLocGetOwnerDocument) != 0) return -1;
    // The events go to the trigger's element when there is one, else to the node's own.
    VQSObject target = triggerElement ? triggerElement.get() : element;
    const bool cvalOff = (flags & kWriteRemoveCval) != 0;
    const bool events = mode != kRunOwed;
    if (events &&
        (st = dispatch(target, cvalOff ? u"mark-transmit-flags-before-cval-off" : u"mark-transmit-flags-before")) !=
            0) {
        NC_CALL(loc, st);
        return -1;
    }
    OwnedRef document;
    st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && !document) {
        NC_INVALID(kLocGetOwnerDocument);
        st = -1;
    }
    if (st == 0) st = Document_PerformWorkW(document, u"MarkTransmitFlags", work.values, kWorkValueCount, nullptr, nullptr);
    if (st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    if (work.release_all() != 0) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    if (events &&
        (st = dispatch(target, cvalOff ? u"mark-transmit-flags-after-cval-off" : u"mark-transmit-flags-after")) != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return 0;
}

// Set by a plain write around its call of ZFLMarkTransmitFlagsEx (through the C function,
// so its frame and checks stay): the method's run may be left to the write's walk.
thread_local bool t_plainWrite = false;

int32_t mark_transmit_flags_ex(VQSObject node, VQSObject trigger, uint32_t flags, const TBWChar *mimeType) {
    const bool plain = std::exchange(t_plainWrite, false);
    return run_marking(node, trigger, flags, mimeType, plain && !mimeType ? kRunMayDefer : kRunNow);
}

// The older form: the code and name lists are not used.
int32_t mark_transmit_flags(VQSObject node, VQSObject trigger, uint32_t flags, const int16_t *, int32_t,
                            const TBWChar *const *, int32_t) {
    return ZFLMarkTransmitFlagsExW(node, trigger, flags, nullptr) == 0 ? 0 : -1;
}

} // namespace

int32_t mark_for_plain_write(VQSObject node, VQSObject trigger, uint32_t flags) {
    // Only this class's own method defers: a class that replaces it may read the marks
    // after its run.
    const EPV *level = node && node->vepv && node->vepv->levelCount > formNodeP_LEVEL
                           ? node->vepv->levels[formNodeP_LEVEL]
                           : nullptr;
    t_plainWrite = level && level->slotCount > formNodeP_Slot_ZFLMarkTransmitFlagsEx &&
                   level->slots[formNodeP_Slot_ZFLMarkTransmitFlagsEx] ==
                       reinterpret_cast<VQSProc>(&mark_transmit_flags_ex);
    const int32_t st = ZFLMarkTransmitFlagsExW(node, trigger, flags, nullptr);
    t_plainWrite = false;
    return st;
}

int32_t settle_marking(VQSObject node, VQSObject trigger, uint32_t flags) {
    return run_marking(node, trigger, flags, nullptr, kRunOwed);
}

void fill_transmit_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLMarkTransmitFlagsEx, mark_transmit_flags_ex);
    NC_SLOT(table, ZFLMarkTransmitFlags, mark_transmit_flags);
}

} // namespace tb::nodecompat

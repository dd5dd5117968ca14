// The root-object holder class and its two flat functions.
#define TB_SOURCE "src/vqx/RootObjectHolder"

#include "rootobject/root_holder.h"

#include <atomic>
#include <iterator>
#include <new>
#include <type_traits>

#include "RootObjectHolder_impl.h"
#include "core_report.h"
#include "objects/object_record.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

// Registers a counted class whose objects each carry a HolderData record with a language code and
// a root object pointer. The in-scope listener attaches the record, the out-of-scope listener
// deletes it, and the accessors find it through holder_data, reporting invalid parameters when it
// is missing. Both fields are atomics, so the accessors take no lock.
constexpr int32_t kHolderBase = 128410;
constexpr int32_t kLocRegister = 128411;
constexpr int32_t kLocInScope = 6446;
constexpr int32_t kLocOutOfScope = 6447;
constexpr int32_t kLocGetRoot = 6448;
constexpr int32_t kLocSetRoot = 6449;
constexpr int32_t kLocGetLanguage = impl_location(kHolderBase, 0);
constexpr int32_t kLocSetLanguage = impl_location(kHolderBase, 1);

// The class name, version and base number are written out again by hand here and in root_holder.h;
// this stops the build when they differ from RootObjectHolder_impl.h.
static_assert(same_name(kRootObjectHolderClass, RootObjectHolder_CLASS_NAME) &&
              kRootObjectHolderVersion == RootObjectHolder_VERSION && kHolderBase == RootObjectHolder_BASE_ID);
static_assert(std::is_same_v<RootObjectHolder_GetSourceLanguage_SlotW,
                             decltype(&VQS_RootObjectHolder_GetSourceLanguage)>);
static_assert(std::is_same_v<RootObjectHolder_SetSourceLanguage_SlotW,
                             decltype(&VQS_RootObjectHolder_SetSourceLanguage)>);

// One per holder object, owned by it and reached only through holder_data.
struct HolderData {
    // 0 until set; set once, so two threads setting it at once cannot both succeed.
    std::atomic<int32_t> language{0};
    // A bare pointer with no reference behind it: whoever stores the root must keep it alive for
    // as long as somebody may read it here.
    std::atomic<VQSObject> root{nullptr};
};

HolderData *holder_data(VQSObject holder) { return object_record<HolderData>(holder, kRootObjectHolderClass); }

int32_t in_scope(VQSObject object, uintptr_t, AMArgsMap *) {
    if (holder_data(object)) return 0; // an object coming back from a pool keeps its record
    return TB_ATTACH_RECORD(HolderData, object, kRootObjectHolderClass, kLocInScope);
}

int32_t out_of_scope(VQSObject object, uintptr_t) {
    HolderData *d = holder_data(object);
    if (!d) return 0;
    delete d;
    return TB_DETACH_RECORD(object, kRootObjectHolderClass, kLocOutOfScope);
}

} // namespace

TBStatus VQS_RootObjectHolder_RegisterClass() {
    // Stays -1 if the query does not write it, so registration then goes ahead; only an answer of
    // 0 means the class is there.
    int16_t known = -1;
    VQSObject_IsClassRegistered(kRootObjectHolderClass, kRootObjectHolderVersion, &known);
    if (known == 0) return 0;
    RootObjectHolder_EPV own{};
    RootObjectHolder_InitTable(as_epv(own), RootObjectHolder_VERSION);
    own.GetSourceLanguage = &VQS_RootObjectHolder_GetSourceLanguage;
    own.SetSourceLanguage = &VQS_RootObjectHolder_SetSourceLanguage;
    TBStatus st = register_generated_class(kRootObjectHolderClass, RootObjectHolder_VERSION,
                                           RootObjectHolder_MIN_VERSION, kRootClassName, kRootVersion,
                                           VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE, {nullptr, as_epv(own)},
                                           RootObjectHolder_MethodNames,
                                           static_cast<int32_t>(std::size(RootObjectHolder_MethodNames)));
    // Without this listener a holder would have no record and its four accessors would all fail.
    if (st == 0)
        st = VQSObject_RegisterClassInScopeListenerImpl(kRootObjectHolderClass, kRootObjectHolderVersion, &in_scope,
                                                        0);
    if (st == 0)
        st = VQSObject_RegisterClassOutOfScopeListenerImpl(kRootObjectHolderClass, kRootObjectHolderVersion,
                                                           &out_of_scope, 0);
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    return st;
}

int32_t VQS_RootObjectHolder_GetSourceLanguage(VQSObject holder, int32_t *language) {
    HolderData *d = holder_data(holder);
    if (!d || !language) {
        TB_CORE_INVALID(kLocGetLanguage);
        return -1;
    }
    *language = d->language.load();
    return 0;
}

// The first valid call wins. After setting 2, a later call with 4, or with 2 again, finds 2
// instead of 0, reports message 6450 and leaves 2 in place.
int32_t VQS_RootObjectHolder_SetSourceLanguage(VQSObject holder, int32_t language) {
    HolderData *d = holder_data(holder);
    if (!d || (language != kSourceLanguageC && language != kSourceLanguageJava)) {
        TB_CORE_INVALID(kLocSetLanguage);
        return -1;
    }
    int32_t unset = 0;
    if (!d->language.compare_exchange_strong(unset, language)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocSetLanguage, kMsgSourceLanguageSet, nullptr);
        return -1;
    }
    return 0;
}

// Before a root is set this gives null and 0, so null with success means none.
int32_t RootObjectHolder_GetRootObjectImpl(VQSObject holder, VQSObject *root) {
    if (root) *root = nullptr;
    HolderData *d = holder_data(holder);
    if (!d || !root) {
        TB_CORE_INVALID(kLocGetRoot);
        return -1;
    }
    *root = d->root.load();
    return 0;
}

int32_t RootObjectHolder_SetRootObjectImpl(VQSObject holder, VQSObject root) {
    HolderData *d = holder_data(holder);
    if (!d) {
        TB_CORE_INVALID(kLocSetRoot);
        return -1;
    }
    // Unlike the language, the root may be replaced any number of times, and null clears it.
    d->root.store(root);
    return 0;
}

} // namespace tb::core

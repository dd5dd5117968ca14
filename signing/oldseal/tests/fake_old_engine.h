// An older signing engine made for the tests: an implementation of
// "com.vexo.security.DigitalSignature" whose answers the test sets and whose calls it
// records. Signing gives the blob "signed:" followed by the signer and the data;
// verification reports 0 when the blob is that of the data, else 0x1.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace fakeold {

namespace modulekit = tb::modulekit;

inline constexpr const char16_t *kInterface = u"com.vexo.security.DigitalSignature";
inline constexpr uint32_t kInterfaceVersion = 0x01020300u;
inline constexpr const char16_t *kClass = u"com.Tamberly.test.FakeOldEngine";

// One State serves all fake engines of the process, so an answer set for one holds for all.
// Nothing here resets it, so what a test sets or records stays for the next one.
struct State {
    std::mutex lock;
    std::u16string name = u"FakeOld";
    std::vector<std::u16string> identities;
    int16_t updateResult = 0;
    std::u16string updatedSigner; // empty: none
    std::u16string lastSigner;    // what signing and verification were given
    std::u16string lastNames;     // the name list of the last call, joined by ","
    std::u16string verifyText = u"checked";
};
inline State &state() {
    static State s;
    return s;
}

inline std::u16string joined(const TBWChar *const *names, int32_t count) {
    std::u16string out;
    // A null name still takes its place as an empty text: "a", null, "b" gives "a,,b".
    for (int32_t i = 0; i < count; ++i) out += (i ? u"," : u"") + std::u16string(names[i] ? names[i] : u"");
    return out;
}

// Cuts each unit down to a char, so only ASCII text survives unchanged. Signing and verification
// both use it and therefore still agree with each other.
inline std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

inline int32_t ds_sign(VQSObject, VQSObject node, const uint8_t *data, int32_t length, const TBWChar *signer,
                       const TBWChar *const *names, int32_t nameCount, const TBWChar *const *, int32_t,
                       uint8_t **blob, int32_t *blobLength) {
    std::lock_guard<std::mutex> g(state().lock);
    // Refusing a null node makes a test fail when the caller does not supply a form.
    if (!node) return -1;
    state().lastSigner = signer ? signer : u"";
    state().lastNames = joined(names, nameCount);
    // Signer "Ann" and data "abc" give "signed:Ann:abc", 14 bytes.
    std::string out = "signed:" + narrow(state().lastSigner) + ":" +
                      std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    *blob = reinterpret_cast<uint8_t *>(cp_malloc(static_cast<int32_t>(out.size())));
    // No terminating zero is added; blobLength alone tells where the blob ends. The caller owns
    // the blob, which comes from cp_malloc.
    std::copy(out.begin(), out.end(), *blob);
    *blobLength = static_cast<int32_t>(out.size());
    return 0;
}
// Ignores the node and the lists: "Ann" gives "Full Ann", and a null signer gives "Full " with
// nothing after it.
inline int32_t ds_full_name(VQSObject, VQSObject, const TBWChar *signer, const TBWChar *const *, int32_t,
                            const TBWChar *const *, int32_t, TBWChar **full) {
    *full = cp_strdupW((u"Full " + std::u16string(signer ? signer : u"")).c_str());
    return 0;
}
// Rebuilds the blob that ds_sign would make for this signer and data and compares it whole. A blob
// signed for "Ann" but verified for "Bob" therefore fails just like changed data.
inline int32_t ds_verify(VQSObject, VQSObject node, const uint8_t *data, int32_t length, const TBWChar *signer,
                         const uint8_t *blob, int32_t blobLength, const TBWChar *const *, int32_t,
                         const TBWChar *const *, int32_t, TBWChar **text, int32_t *status) {
    std::lock_guard<std::mutex> g(state().lock);
    if (!node) return -1;
    state().lastSigner = signer ? signer : u"";
    std::string expected =
        "signed:" + narrow(state().lastSigner) + ":" + std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    // A mismatch is an answer, not a failed call: the function still returns 0 and the verdict is
    // in status alone.
    std::string got(reinterpret_cast<const char *>(blob), static_cast<size_t>(blobLength));
    *status = got == expected ? 0 : 0x1;
    // The same text is given for a match and for a mismatch, so it says nothing about the verdict.
    if (text) *text = cp_strdupW(state().verifyText.c_str());
    return 0;
}
// Returns the whole list whatever filter text is passed. The array and each of its entries are
// separate allocations that the caller has to free.
inline int32_t ds_identities(VQSObject, VQSObject, const TBWChar *, const TBWChar *const *, int32_t,
                             const TBWChar *const *, int32_t, TBWChar ***ids, int32_t *count) {
    std::lock_guard<std::mutex> g(state().lock);
    const auto &list = state().identities;
    *ids = nullptr;
    *count = static_cast<int32_t>(list.size());
    // No identities is a success with a null array and a count of 0.
    if (list.empty()) return 0;
    *ids = reinterpret_cast<TBWChar **>(cp_malloc(static_cast<int32_t>(sizeof(TBWChar *) * list.size())));
    for (size_t i = 0; i < list.size(); ++i) (*ids)[i] = cp_strdupW(list[i].c_str());
    return 0;
}
// A null text gives "Demographics: none", while an empty one gives "Demographics: " alone, so a
// test can tell the two apart.
inline int32_t ds_demographics(VQSObject, VQSObject, const TBWChar *text, const TBWChar *const *, int32_t,
                               const TBWChar *const *, int32_t, TBWChar **out) {
    *out = cp_strdupW((u"Demographics: " + std::u16string(text ? text : u"none")).c_str());
    return 0;
}
// The result and the updated signer are set independently, so a test can combine any result with
// or without a new signer. The result pointer may be null, the one for the signer may not.
inline int32_t ds_update(VQSObject, VQSObject, const TBWChar *, const TBWChar *const *, int32_t,
                         const TBWChar *const *, int32_t, int16_t *result, TBWChar **updated) {
    std::lock_guard<std::mutex> g(state().lock);
    if (result) *result = state().updateResult;
    *updated = state().updatedSigner.empty() ? nullptr : cp_strdupW(state().updatedSigner.c_str());
    return 0;
}
// The count of 3 must match the tables in ds_param, because adapt_old_engine asks for the indexes
// 0 to 2. Flags 1 has bit 0 set, which makes it give the factory status 3. The name is optional
// since the adapter passes null for it.
inline int32_t ds_info(VQSObject, TBWChar **name, TBWChar **description, int32_t *count, uint32_t *flags) {
    if (name) *name = cp_strdupW(state().name.c_str());
    if (description) *description = cp_strdupW(u"An engine of the tests");
    *count = 3;
    *flags = 1;
    return 0;
}
inline int32_t ds_param(VQSObject, int32_t index, TBWChar **name, TBWChar **description, int32_t *type,
                        TBWChar ***values, int32_t *valueCount, TBWChar **def, uint32_t *flags) {
    static const char16_t *kNames[] = {u"Alpha", u"Beta", u"Gamma"};
    // The kinds cover both ends of the mapped range and a value outside it: mapped_param_kind
    // turns 1, 4 and 0 into 0, 3 and 0.
    static const uint32_t kKinds[] = {1, 4, 0};
    // An index past the announced count fails, so a caller that runs too far is noticed.
    if (index < 0 || index > 2) return -1;
    if (name) *name = cp_strdupW(kNames[index]);
    if (description) *description = cp_strdupW(u"a parameter");
    if (type) *type = 1;
    if (values) *values = nullptr;
    if (valueCount) *valueCount = 0;
    if (def) *def = cp_strdupW(u"");
    *flags = kKinds[index];
    return 0;
}
// An empty name in the state comes back as null, which lets a test reach the case where the
// adapter makes no factory.
inline int32_t ds_engine(VQSObject, const TBWChar *, TBWChar **name) {
    std::lock_guard<std::mutex> g(state().lock);
    *name = state().name.empty() ? nullptr : cp_strdupW(state().name.c_str());
    return 0;
}

// Registers the interface's class when no module did, then the fake's class.
inline void register_classes() {
    // The classes stay registered, so later calls have nothing to do.
    static bool done = false;
    if (done) return;
    done = true;
    uint32_t have = 0;
    // The fake's class names the interface as its base, so the interface has to be known first. If
    // a module has already registered it, that class is kept; otherwise one with an empty method
    // table stands in.
    if (VQSObject_LookupHighestClassVersionW(kInterface, &have) != 0 || have == 0) {
        // Static like the table below, because the registered class goes on using it after this
        // function returns.
        static modulekit::Table<DigitalSignature_SlotCount> empty;
        empty.version = kInterfaceVersion;
        modulekit::ClassDefinition i{};
        i.name = kInterface;
        i.version = kInterfaceVersion;
        i.minVersion = 0x01000300u;
        i.base = u"com.vexo.GenericInterface";
        i.baseVersion = 0x01010300u;
        i.levelCount = 3;
        // Only the last of the three levels gets a table here; the two base levels keep their
        // defaults.
        i.levels[2] = {empty.epv()};
        modulekit::register_class_now(i);
    }
    static modulekit::Table<DigitalSignature_SlotCount> t;
    t.version = kInterfaceVersion;
    // Slots that are not set here have no implementation in the fake.
    t.set(DigitalSignature_Slot_DSSignMessage, &ds_sign);
    t.set(DigitalSignature_Slot_DSGetSignerFullName, &ds_full_name);
    t.set(DigitalSignature_Slot_DSVerifySignature, &ds_verify);
    t.set(DigitalSignature_Slot_DSGetIdentityList, &ds_identities);
    t.set(DigitalSignature_Slot_DSGetSignatureDemographics, &ds_demographics);
    t.set(DigitalSignature_Slot_DSUpdateSigner, &ds_update);
    t.set(DigitalSignature_Slot_DSGetInfo, &ds_info);
    t.set(DigitalSignature_Slot_DSGetParamInfo, &ds_param);
    t.set(DigitalSignature_Slot_DSGetSigningEngine, &ds_engine);
    modulekit::ClassDefinition c{};
    c.name = kClass;
    c.version = kInterfaceVersion;
    c.minVersion = 0x01000300u;
    c.base = kInterface;
    c.baseVersion = kInterfaceVersion;
    c.levelCount = 3;
    c.levels[2] = {t.epv()};
    modulekit::register_class_now(c);
}

// Makes an old engine under the current name and registers it as an implementation of
// the interface; the registry tells the adapter.
inline VQSObject register_old_engine(const char16_t *criterion) {
    // Set state().name before this call: the adapter asks for the name when it hears of the
    // registration, and a later change does not rename its factory.
    register_classes();
    VQSObject o = VQSObject_AllocateObjectW(kClass, kInterfaceVersion, -1, 0);
    if (!o) return nullptr;
    const TBWChar *criteria[] = {criterion};
    // Needs the global VQX to be set already, as C_ExtensionInit does.
    if (VQXRegisterInterfaceW(VQSGetGlobalVQXW(), o, kInterface, kInterfaceVersion, 0x01000300u, 0x01000300u, 0,
                              criteria, 1, nullptr) != 0) {
        // The new object is of no use unregistered, so its reference is dropped here. On success
        // that reference passes to the caller, who has to release it.
        VQSObject_ReleaseRef(o);
        return nullptr;
    }
    return o;
}

} // namespace fakeold

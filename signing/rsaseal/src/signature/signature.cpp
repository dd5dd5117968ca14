// The "Generic RSA" signature: one concrete signature per concrete engine, all read from
// the same blob. Verification runs every one of them and reduces their verdicts to one;
// the engine that the form prefers ("signengine") is asked first.
#include <new>
#include <string>
#include <vector>

#include "DefaultSignature.h"
#include "DefaultSignature_impl.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "Signature.h"
#include "Signature_impl.h"
#include "VQSUserData.h"
#include "modulekit/classes.h"
#include "rsaseal.h"
#include "support/support.h"
#include "support/verdict.h"
#include "tamberly/cp_printf.h"

namespace tb::rsaseal {
namespace {

constexpr const char16_t *kSrc = kSrcSignature;
constexpr int32_t kLocSetList = 13971;
constexpr int32_t kLocVerifyStart = 13960;
constexpr int32_t kLocVerifyNext = 13965;
constexpr int32_t kLocVerifyEnd = 13966;
constexpr int32_t kLocVerify = 466;
constexpr int32_t kLocSigningCert = 1478;
constexpr int32_t kLocDataByPath = 498;
constexpr int32_t kLocImage = 13961;
constexpr int32_t kLocApproving = 104759;
constexpr int32_t kLocRegister = 13544;

constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";
constexpr uint32_t kUserDataVersion = 0x01030300u;
constexpr int32_t kMsgVerifyEngine = 441;
constexpr uint32_t kInfoDemographics = 1;

// The two lists are parallel: names[i] belongs to signatures[i]. They are filled together in
// SetSignatureList and emptied together in clear, and the order chosen for verification relies on
// that.
struct SignatureRecord {
    std::vector<VQSObject> signatures; // one reference each
    std::vector<std::u16string> names;  // the engine name of each
};

// The verification state handed to the caller as the raw value of a typed value.
struct VerifyState {
    VQSObject named = nullptr; // one reference
    // Position of the preferred engine's signature, or -1 if there is none. It is fixed when
    // verification starts, so the later steps use one order even if the form changes.
    int32_t namedIndex = -1;
    // states[i] is the context that signatures[i] returned from its VerifyStart. An entry is null
    // until that call has succeeded.
    std::vector<VQSObject> states; // one per concrete signature
};

int32_t g_token = 0;
modulekit::ClassGuard g_guard;

SignatureRecord *record_of(VQSObject o) { return record_at<SignatureRecord>(o, g_token); }

// Releases the references and empties both lists. The caller holds the write lock, except in
// `destroyed`, where the record has already been taken from the object.
void clear(SignatureRecord *r) {
    for (VQSObject s : r->signatures)
        if (s) VQSObject_ReleaseRef(s);
    r->signatures.clear();
    r->names.clear();
}

int16_t created(VQSObject o) { return make_record<SignatureRecord>(o, g_token, kSrc, kLocRegister); }

int16_t destroyed(VQSObject o) {
    if (auto r = take_record<SignatureRecord>(o, g_token)) clear(r.get());
    return 0;
}

// Delete listener of the user data object that carries a VerifyState, and the place where an
// attached state is freed. A raw value of 0 means that no state was attached. The value is set to
// 0 before freeing, so the object no longer refers to the state. Null entries, left by a
// verification that did not start completely, are skipped.
int16_t state_deleted(VQSObject ud) {
    intptr_t raw = 0;
    if (VQUDGetRaw(ud, &raw) != 0 || !raw) return 0;
    VQUDSetRaw(ud, 0);
    auto *s = reinterpret_cast<VerifyState *>(raw);
    if (s->named) VQSObject_ReleaseRef(s->named);
    for (VQSObject st : s->states)
        if (st) VQSObject_ReleaseRef(st);
    delete s;
    return 0;
}

// Gives null for a missing context, an unreadable one or one without a state; the callers report
// all three as invalid input.
VerifyState *state_of(VQSObject ud) {
    intptr_t raw = 0;
    if (!ud || VQUDGetRaw(ud, &raw) != 0) return nullptr;
    return reinterpret_cast<VerifyState *>(raw);
}

// The engine name the form prefers: the item "signengine" of the engine's init data.
std::u16string preferred_engine(VQSObject signature) {
    Ref engine;
    // An engine that cannot be obtained means no preference rather than an error, so the
    // signatures are asked in list order.
    if (Signature_GetEngine(signature, engine.out()) != 0 || !engine) return {};
    return init_item(engine.get(), u"signengine");
}

// The delegation order: the named position first (when any), then the others in order.
std::vector<size_t> delegation_order(size_t count, int32_t named) {
    std::vector<size_t> order;
    // Example with three signatures: named 1 gives 1, 0, 2, while -1 or 5 gives 0, 1, 2. Each
    // position occurs exactly once, so no signature is skipped or asked twice.
    if (named >= 0 && static_cast<size_t>(named) < count) order.push_back(static_cast<size_t>(named));
    for (size_t i = 0; i < count; ++i)
        if (static_cast<int32_t>(i) != named) order.push_back(i);
    return order;
}

// Gives the first match when several signatures share an engine name. It reads r->names, so the
// caller must hold the lock.
int32_t named_index(const SignatureRecord *r, const std::u16string &preferred) {
    if (preferred.empty()) return -1;
    for (size_t i = 0; i < r->names.size(); ++i)
        if (r->names[i] == preferred) return static_cast<int32_t>(i);
    return -1;
}

// Starts a verification on each concrete signature and collects their contexts in a VerifyState,
// which travels to the caller inside a user data object. The caller passes that object to
// verify_next and verify_end and releases it at the end, which frees the state.
int32_t verify_start(VQSObject o, uint32_t *code, VQSObject *context) {
    SignatureRecord *r = record_of(o);
    if (!r || !context) {
        RSA_INVALID(kSrc, kLocVerifyStart);
        return -1;
    }
    *context = nullptr;
    Ref ud(VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0));
    if (!ud) return call_failed(kSrc, kLocVerifyStart, -1);
    // Registered before the state is attached, so that from then on each early return cleans up by
    // dropping `ud`.
    int32_t st = VQSObject_RegisterDeleteListenerW(ud.get(), &state_deleted, 0, 0);
    if (st != 0) return call_failed(kSrc, kLocVerifyStart, st);
    auto *state = new (std::nothrow) VerifyState;
    if (!state) {
        RSA_NO_MEMORY(kSrc, kLocVerifyStart);
        return -1;
    }
    if ((st = VQUDSetRaw(ud.get(), reinterpret_cast<intptr_t>(state))) != 0) {
        // The state was not attached, so the delete listener cannot see it and it has to be freed
        // here.
        delete state;
        return call_failed(kSrc, kLocVerifyStart, st);
    }
    std::u16string preferred = preferred_engine(o);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocVerifyStart, lock.status());
    // Sized before the loop, so that each context can be written straight to its own position and
    // those already started are released if a later one fails.
    state->states.assign(r->signatures.size(), nullptr);
    for (size_t i = 0; i < r->signatures.size(); ++i) {
        VQSObject s = r->signatures[i];
        if (!s) {
            RSA_INVALID(kSrc, kLocVerifyStart);
            return -1;
        }
        // The test of namedIndex keeps the first match, as named_index does. The state takes its
        // own reference to that signature, which state_deleted releases.
        if (!preferred.empty() && state->namedIndex < 0 && r->names[i] == preferred) {
            if ((st = VQSObject_AddRef(s)) != 0) return call_failed(kSrc, kLocVerifyStart, st);
            state->named = s;
            state->namedIndex = static_cast<int32_t>(i);
        }
        if ((st = Signature_VerifyStart(s, code, &state->states[i])) != 0)
            return call_failed(kSrc, kLocVerifyStart, st);
    }
    *context = ud.release();
    return 0;
}

// Passes the same block of data to each concrete signature. Null data is accepted when the length
// is 0. The first signature that reports an error ends the call, and those after it do not receive
// the block.
int32_t verify_next(VQSObject o, VQSObject context, const uint8_t *data, int32_t length) {
    SignatureRecord *r = record_of(o);
    VerifyState *state = state_of(context);
    if (!r || !state || (length > 0 && !data)) {
        RSA_INVALID(kSrc, kLocVerifyNext);
        return -1;
    }
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocVerifyNext, lock.status());
    // Contexts and signatures are matched by position, so a list whose length has changed since
    // verify_start is refused before anything is indexed.
    if (state->states.size() != r->signatures.size()) {
        RSA_INVALID(kSrc, kLocVerifyNext);
        return -1;
    }
    for (size_t i : delegation_order(r->signatures.size(), state->namedIndex)) {
        int32_t st = Signature_VerifyNext(r->signatures[i], state->states[i], data, length);
        if (st != 0) return call_failed(kSrc, kLocVerifyNext, st);
    }
    return 0;
}

// Ends the verification on each concrete signature, reduces the statuses to one with
// choose_verdict, and stores the result and the name of the deciding engine in this signature.
int32_t verify_end(VQSObject o, VQSObject context, uint32_t *code, uint32_t *status) {
    SignatureRecord *r = record_of(o);
    VerifyState *state = state_of(context);
    if (!r || !state || !status) {
        RSA_INVALID(kSrc, kLocVerifyEnd);
        return -1;
    }
    std::vector<uint32_t> statuses;
    std::vector<size_t> order;
    std::u16string chosenName, chosenText;
    Verdict verdict;
    {
        Lock lock(o, Lock::Read);
        if (lock.status() != 0) return call_failed(kSrc, kLocVerifyEnd, lock.status());
        if (state->states.size() != r->signatures.size()) {
            RSA_INVALID(kSrc, kLocVerifyEnd);
            return -1;
        }
        order = delegation_order(r->signatures.size(), state->namedIndex);
        for (size_t i : order) {
            uint32_t s = 0;
            // A rejected signature is an ordinary status in `s` and goes into the choice. A
            // non-zero return means that the check could not be completed and fails the whole
            // call.
            int32_t st = Signature_VerifyEnd(r->signatures[i], state->states[i], code, &s);
            if (st != 0) return call_failed(kSrc, kLocVerifyEnd, st);
            statuses.push_back(s);
        }
        verdict = choose_verdict(statuses);
        if (verdict.position >= 0) {
            // verdict.position counts in delegation order, not in list order, and must be
            // translated. Example: with three signatures and the preferred one at 1, the order is
            // 1, 0, 2; position 1 then means signatures[0] and names[0].
            size_t i = order[static_cast<size_t>(verdict.position)];
            chosenName = r->names[i];
            WText text;
            Signature_GetInfoW(r->signatures[i], kInfoDemographics, text.out());
            chosenText = text.str();
        }
    }
    // The name and text were copied under the lock, which is no longer held here. With a negative
    // position no engine decided, so the info text is left alone, but the status below is still
    // stored.
    if (verdict.position >= 0) {
        std::u16string info;
        // The label comes from the message table. If no string is returned, the fixed English
        // label is used, so the engine name is still recorded. An engine named A gives "Verify
        // Engine:   A", an empty line and then that signature's own text.
        if (TBWChar *label = cp_smprintfW(u"%#s", kMsgVerifyEngine)) {
            info = std::u16string(label) + u"   " + chosenName + u"\r\n\r\n" + chosenText;
            cp_freeW(label);
        } else {
            info = u"Verify Engine:   " + chosenName + u"\r\n\r\n" + chosenText;
        }
        int32_t st = DefaultSignature_SetInfoW(o, kInfoDemographics, info.c_str());
        if (st != 0) return call_failed(kSrc, kLocVerifyEnd, st);
    }
    // Stores the combined status in the base object as well as returning it, so it is kept after
    // this call.
    int32_t st = DefaultSignature_SetStatus(o, verdict.status);
    if (st != 0) return call_failed(kSrc, kLocVerifyEnd, st);
    *status = verdict.status;
    return 0;
}

int32_t verify(VQSObject o, const uint8_t *data, int32_t length, uint32_t *code, uint32_t *status) {
    if (!status || (length > 0 && !data)) {
        RSA_INVALID(kSrc, kLocVerify);
        return -1;
    }
    // Owns the context across all three steps, so the state is freed however the call ends. If one
    // step fails, the following ones are not run.
    Ref context;
    int32_t st = verify_start(o, code, context.out());
    if (st == 0) st = verify_next(o, context.get(), data, length);
    if (st == 0) st = verify_end(o, context.get(), code, status);
    return st != 0 ? call_failed(kSrc, kLocVerify, st) : 0;
}

int32_t get_signing_cert(VQSObject o, VQSObject *certificate) {
    SignatureRecord *r = record_of(o);
    if (!r || !certificate) {
        RSA_INVALID(kSrc, kLocSigningCert);
        return -1;
    }
    *certificate = nullptr;
    // The preference is read from the engine before this object's lock is taken.
    std::u16string preferred = preferred_engine(o);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocSigningCert, lock.status());
    // The order is worked out from the current init data on each call, unlike in a verification,
    // where it is fixed at the start.
    for (size_t i : delegation_order(r->signatures.size(), named_index(r, preferred))) {
        VQSObject c = nullptr;
        int32_t st = Signature_GetSigningCert(r->signatures[i], &c);
        if (st != 0) return call_failed(kSrc, kLocSigningCert, st);
        // The first signature that has a certificate decides, and its reference passes to the
        // caller. A signature without one is passed over, but an error ends the search. If none
        // has a certificate, the call succeeds with null.
        if (c) {
            *certificate = c;
            return 0;
        }
    }
    return 0;
}

int32_t get_data_by_path(VQSObject o, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **value) {
    SignatureRecord *r = record_of(o);
    if (!r || !path || !value) {
        RSA_INVALID(kSrc, kLocDataByPath);
        return -1;
    }
    *value = nullptr;
    if (flag) *flag = -1;
    std::u16string preferred = preferred_engine(o);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocDataByPath, lock.status());
    // Searches as get_signing_cert does: the preferred engine's signature first, then the others
    // in list order.
    for (size_t i : delegation_order(r->signatures.size(), named_index(r, preferred))) {
        int32_t f = -1;
        TBWChar *text = nullptr;
        int32_t st = Signature_GetDataByPathW(r->signatures[i], path, valueOnly, &f, &text);
        if (st != 0) return call_failed(kSrc, kLocDataByPath, st);
        // A null text means that this signature has no value for the path, so the next one is
        // asked. The text found is handed to the caller, who then owns it. If no signature knows
        // the path, the result is null with success.
        if (text) {
            *value = text;
            return 0;
        }
    }
    return 0;
}

// Reports success with no image, after clearing the outputs. The MIME type and value pointers may
// be null; the image and its count are required.
int32_t get_image(VQSObject o, uint32_t, uint32_t, TBWChar **mimeType, uint32_t *value, uint8_t **image,
                  int32_t *imageCount) {
    if (!o || !image || !imageCount) {
        RSA_INVALID(kSrc, kLocImage);
        return -1;
    }
    if (mimeType) *mimeType = nullptr;
    if (value) *value = 0;
    *image = nullptr;
    *imageCount = 0;
    return 0;
}

int32_t set_approving_signature(VQSObject o, VQSObject approver) {
    SignatureRecord *r = record_of(o);
    if (!r) {
        RSA_INVALID(kSrc, kLocApproving);
        return -1;
    }
    int32_t kind = 0;
    VQSProc proc = VQSObject_LookupSuperClassFunctionAndMultibyteW(o, u"Signature_SetApprovingSignature", &kind,
                                                                   kSignatureClass, kSignatureVersion);
    // The base procedure is called directly, since the public function would dispatch back to this
    // override. It runs first, so this signature records the approver before the concrete ones are
    // told.
    int32_t st = proc ? Signature_SetApprovingSignatureByProc(o, proc, 0, kind, approver) : -1;
    if (st != 0) return call_failed(kSrc, kLocApproving, st);
    Lock lock(o, Lock::Read);
    if (lock.status() != 0) return call_failed(kSrc, kLocApproving, lock.status());
    // Each concrete signature receives the same approver. The loop ends at the first one that
    // reports an error.
    for (VQSObject s : r->signatures)
        if ((st = Signature_SetApprovingSignature(s, approver)) != 0) return call_failed(kSrc, kLocApproving, st);
    return 0;
}

} // namespace

// Appends to `out` without clearing it, and the caller must release each entry added. A signature
// whose reference cannot be taken is left out. The result only tells whether the object belongs to
// this module, so true may come with nothing appended.
bool concrete_signatures(VQSObject signature, std::vector<VQSObject> &out) {
    if (!signature || VQSObject_IsInstanceOfW(signature, kSignatureClass) != 0) return false;
    SignatureRecord *r = record_of(signature);
    if (!r) return false;
    Lock lock(signature, Lock::Read);
    if (lock.status() != 0) return true; // a list being replaced: none to tell
    for (VQSObject s : r->signatures)
        if (s && VQSObject_AddRef(s) == 0) out.push_back(s);
    return true;
}

int32_t register_signature_class() {
    // Static, because the definition refers to its entry point vector and must not be left with a
    // table that ended with this call.
    static modulekit::Table<Signature_SlotCount> face;
    face.version = Signature_VERSION;
    face.set(Signature_Slot_GetSigningCert, &get_signing_cert);
    face.set(Signature_Slot_Verify, &verify);
    face.set(Signature_Slot_VerifyStart, &verify_start);
    face.set(Signature_Slot_VerifyNext, &verify_next);
    face.set(Signature_Slot_VerifyEnd, &verify_end);
    face.set(Signature_Slot_GetImage, &get_image);
    face.set(Signature_Slot_GetDataByPath, &get_data_by_path);
    face.set(Signature_Slot_SetApprovingSignature, &set_approving_signature);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kSignatureClass;
    def.version = kSignatureVersion;
    def.minVersion = kMinVersion;
    def.base = u"com.vexo.security.DefaultSignature";
    def.baseVersion = DefaultSignature_VERSION;
    def.location = kLocRegister;
    def.source = kSrc;
    def.levelCount = 3;
    // The overrides all belong to the Signature interface at level 1. Level 2, the
    // DefaultSignature level, gets no table here although it is counted.
    def.levels[1] = {face.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    def.onCreation = &created;
    def.onDestruction = &destroyed;
    def.dataSize = sizeof(SignatureRecord *);
    def.dataToken = &g_token;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::rsaseal

using namespace tb::rsaseal;

// Works in two phases. The engine names are first read from all new signatures without the lock;
// then the old list is replaced under the write lock. An invalid entry or a failed query in the
// first phase leaves the old list as it was. A count of 0 empties the list.
extern "C" int32_t VQS_SERSASignature_SetSignatureList(VQSObject signature, const VQSObject *signatures,
                                                       int32_t count) {
    SignatureRecord *r = record_of(signature);
    if (!r || count < 0 || (count > 0 && !signatures)) {
        RSA_INVALID(kSrc, kLocSetList);
        return -1;
    }
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < count; ++i) {
        if (!signatures[i]) {
            RSA_INVALID(kSrc, kLocSetList);
            return -1;
        }
        Ref engine, factory;
        WText name;
        int32_t st = Signature_GetEngine(signatures[i], engine.out());
        // A signature without an engine, or an engine without a factory, is accepted with an empty
        // name. Such an entry is never the preferred one, because an empty preference is not
        // compared with the names.
        if (st == 0 && engine) st = SecurityEngine_GetSecurityEngineFactory(engine.get(), factory.out());
        if (st == 0 && factory) st = SecurityEngineFactory_GetNameW(factory.get(), name.out());
        if (st != 0) return call_failed(kSrc, kLocSetList, st);
        names.push_back(name.str());
    }
    Lock lock(signature, Lock::Write);
    if (lock.status() != 0) return call_failed(kSrc, kLocSetList, lock.status());
    clear(r);
    for (int32_t i = 0; i < count; ++i) {
        int32_t st = VQSObject_AddRef(signatures[i]);
        if (st != 0) {
            // The old list is already gone at this point, so the new entries are dropped as well,
            // leaving an empty list rather than a partial one.
            clear(r);
            return call_failed(kSrc, kLocSetList, st);
        }
        // Added only after AddRef has succeeded, and together with its name, so clear releases
        // exactly what was taken and both lists keep the same length.
        r->signatures.push_back(signatures[i]);
        r->names.push_back(names[static_cast<size_t>(i)]);
    }
    return 0;
}

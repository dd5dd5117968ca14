// Start-up of a click-wrap module: its seven classes, the listener that registers the
// factory at the end of the system's start-up, and the factory, engine, store and
// certificate methods.
#include <cstring>
#include <iterator>

#include "Certificate.h"
#include "Certificate_impl.h"
#include "DefaultCertificate.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "LocalizationManager.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityEngine_impl.h"
#include "SecurityManager.h"
#include "Signature_impl.h"
#include "Store.h"
#include "Store_impl.h"
#include "StringDictionary.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "common.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/report.h"
#include "sealkit/classes.h"
#include "sealkit/digests.h"
#include "sealkit/paths.h"
#include "sealkit/state.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_version.h"

namespace tb::clickwrap {
namespace {

using tb::sealkit::with_path_lists;

// start_module fills this before it registers a class. The report helpers and the methods below
// read it through flavour(), so class names, locations and message ids come from one place.
Flavour g_flavour;

// Used twice on purpose: start_module subscribes the listener with it, and on_event compares the
// incoming type with it before acting.
constexpr uint32_t kEventStarted = 24003;
constexpr int32_t kListenerOrder = 10000;
constexpr int32_t kHandleEventId = 658;
constexpr uint32_t kDefaultVersion = 0x01000300u;
// The class row in register_classes and the allocation in engine_signature_from_blob share this
// value. Change it here so that the version asked for stays the version registered.
constexpr uint32_t kSignatureVersion = 0x01010300u;
// Shared in the same way by the engine's class row and by factory_created, which tells the factory
// which engine class and version to use.
constexpr uint32_t kEngineVersion = 0x01010300u;

using sealkit::Ref;

// ---- factory

struct Param {
    // When choices is set, the parameter is offered the two digest names with "sha1" as its
    // default; otherwise it gets a null list, a count of 0 and an empty default.
    const char *key, *display, *description;
    uint32_t flags;
    bool choices;
};
// Row order is visible outside: factory_created numbers the parameters as it walks the tables.
// These 14 rows take indexes 0 to 13 in both flavours, so a row inserted here shifts the ones
// after it.
const Param kCommonParams[] = {
    {"hashalg", "Hash Algorithm", "Identifies the hash algorithm to use", 1, true},
    {"titleText", "Title Text", "Identifies the title text", 3, false},
    {"mainPrompt", "Main Prompt", "Identifies the main prompt to the user", 0, false},
    {"mainText", "Main Text", "Identifies the text after the main prompt", 0, false},
    {"question1Text", "Question 1 Text", "Identifies the text for the first question", 3, false},
    {"answer1Text", "Answer 1 Text", "Identifies the answer to question 1", 3, false},
    {"question2Text", "Question 2 Text", "Identifies the text for the second question", 3, false},
    {"answer2Text", "Answer 2 Text", "Identifies the answer to question 2", 3, false},
    {"question3Text", "Question 3 Text", "Identifies the text for the third question", 3, false},
    {"answer3Text", "Answer 3 Text", "Identifies the answer to question 3", 3, false},
    {"question4Text", "Question 4 Text", "Identifies the text for the fourth question", 3, false},
    {"answer4Text", "Answer 4 Text", "Identifies the answer to question 4", 3, false},
    {"question5Text", "Question 5 Text", "Identifies the text for the fifth question", 3, false},
    {"answer5Text", "Answer 5 Text", "Identifies the answer to question 5", 3, false},
};
// Added only for the keyed flavour, at indexes 14 to 16. The keys must match those that field_of
// accepts, or the values would be ignored when signing.
const Param kKeyedParams[] = {
    {"HMACSigner", "HMAC Signer", "Identifies the HMAC Signer", 3, false},
    {"HMACSecret", "HMAC Secret", "Identifies the HMAC Secret", 3, false},
    {"readonly", "Readonly Answers", "Identifies the HMAC Secret readonly fields", 0, false},
};
// Comes last in both flavours, so its first index depends on the flavour: 14 when plain, which
// makes 19 parameters in all, and 17 when keyed, which makes 22.
const Param kTailParams[] = {
    {"echoPrompt", "Echo Prompt", "Identifies the user prompt for the echo section of the signing ceremony", 0, false},
    {"echoText", "Echo Text", "Identifies the text to echo in the echo section of the signing ceremony", 0, false},
    {"buttonPrompt", "Button Prompt", "Identifies the user prompt before the two buttons", 0, false},
    {"acceptText", "Accept Text", "Identifies the accept button text", 3, false},
    {"rejectText", "Reject Text", "Identifies the reject button text", 3, false},
};

// Runs as the creation callback of the factory class. Each step is taken only while st is 0, so
// the first failure skips the rest and is the one reported.
int16_t factory_created(VQSObject factory) {
    const Flavour &f = flavour();
    const int32_t where = loc(kFactoryCreated);
    int32_t st = DefaultSecurityEngineFactory_SetName(factory, f.factoryName);
    // The string from message_text is a temporary that lives until the end of this full
    // expression, so its c_str() is valid for the call but must not be kept in a pointer of its
    // own.
    if (st == 0) st = DefaultSecurityEngineFactory_SetInfo(factory, 1, message_text(f.factoryInfo).c_str());
    if (st == 0) st = DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory, f.engineClass, kEngineVersion);
    if (st == 0) st = DefaultSecurityEngineFactory_SetStatus(factory, 2);
    int32_t index = 0;
    // Once a call has failed, further calls return at once. That lets the loops below run to their
    // ends without checks and keeps the first error in st.
    auto add = [&](const Param &p) {
        if (st != 0) return;
        static const char *const kChoices[] = {"sha1", "md5"};
        st = DefaultSecurityEngineFactory_SetParamInfo(factory, index++, p.key, p.display, p.description, p.flags,
                                                       p.choices ? kChoices : nullptr, p.choices ? 2 : 0,
                                                       p.choices ? "sha1" : "", 2);
    };
    for (const Param &p : kCommonParams) add(p);
    if (f.keyed)
        for (const Param &p : kKeyedParams) add(p);
    for (const Param &p : kTailParams) add(p);
    if (st != 0) return static_cast<int16_t>(CW_FAILED(where, st));
    return 0;
}

// The two keyed names must stay at the end. factory_path_info takes the first 18 entries for the
// plain flavour and all 20 for the keyed one, so a new common name goes before "HMACSigner" and
// both counts go up.
const char *const kPathNames[] = {"Answer1Text",   "Answer2Text",   "Answer3Text",  "Answer4Text",  "Answer5Text",
                                  "Question1Text", "Question2Text", "Question3Text", "Question4Text", "Question5Text",
                                  "TitleText",     "MainPrompt",    "MainText",     "EchoPrompt",   "EchoText",
                                  "ButtonPrompt",  "AcceptText",    "RejectText",   "HMACSigner",   "HMACSecret"};

// Releases count strings and then the array itself. The array and its strings come from different
// allocators, hence the two release calls. A null list is accepted, whatever the count.
void free_list(char **list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; ++i) cp_freeA(list[i]);
    zt_free(list);
}

// Gets the base class's path lists and, for one kind of object, appends the click-wrap names with
// empty texts. The lists handed back belong to the caller; on failure after the base call
// succeeded they are freed, and the pointers and counts are reset.
int32_t factory_path_info(VQSObject factory, uint32_t which, char ***names, int32_t *nameCount, char ***texts,
                          int32_t *textCount) {
    // A null list pointer sends the call through with_path_lists, which is given this same
    // function and the list release. The code below therefore works with both list pointers set.
    if (!names || !texts)
        return with_path_lists<char>(&factory_path_info, factory, which, names, nameCount, texts, textCount, &cp_freelistA);
    const int32_t where = flavour().locPathInfo;
    if (!factory || !names || !nameCount || !texts || !textCount) {
        CW_INVALID(where);
        return -1;
    }
    *names = *texts = nullptr;
    *nameCount = *textCount = 0;
    // The low 16 bits hold the kind and bits 16 to 23 the mode. For example, 0x00010002 splits
    // into kind 2 and mode 1, which returns the base lists with nothing added.
    uint32_t kind = which & 0xFFFF, mode = (which >> 16) & 0xFF;
    if (kind >= 4) {
        report_message(TB_ERRKIND_NEW, 0, where, flavour().msgBadObjectKind, {}, __LINE__);
        return -1;
    }
    if (kind == 1) return 0; // a click-wrap certificate offers no data paths
    int32_t kindOfProc = 0;
    // The lookup starts from this module's own factory class, so it finds the superclass's
    // implementation and not this function again. kindOfProc carries what the lookup learned about
    // that procedure to the call below.
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(
        factory, u"SecurityEngineFactory_GetDataPathInfo", &kindOfProc, flavour().factoryClass, kDefaultVersion);
    if (!base) return CW_FAILED(where, -1);
    int32_t st = SecurityEngineFactory_GetDataPathInfoByProc(factory, base, VQS_KIND_NARROW, kindOfProc, which, names,
                                                             nameCount, texts, textCount);
    if (st != 0) return CW_FAILED(where, st);
    // Only kind 2 gets the extra names, and only when the mode is not 1. Other accepted kinds
    // return just what the base class gave.
    if (kind != 2 || mode == 1) return 0;
    int32_t extra = flavour().keyed ? 20 : 18;
    // Room for the base entries and the extra ones together. With 3 base names the plain flavour
    // needs 21 pointers and the keyed one 23.
    size_t total = static_cast<size_t>(*nameCount + extra);
    auto **n = static_cast<char **>(zt_realloc(*names, static_cast<ptrdiff_t>(total * sizeof(char *)),
                                               static_cast<ptrdiff_t>(*nameCount * sizeof(char *))));
    // After a failed reallocation *names still holds the old array, so it can be released together
    // with its strings.
    if (!n) {
        free_list(*names, *nameCount);
        free_list(*texts, *textCount);
        *names = *texts = nullptr;
        *nameCount = *textCount = 0;
        return CW_FAILED(where, -1);
    }
    *names = n;
    // *names already points to the grown array at this point. That order matters, because the old
    // address may be gone and the failure branch below frees through *names.
    auto **t = static_cast<char **>(zt_realloc(*texts, static_cast<ptrdiff_t>(total * sizeof(char *)),
                                               static_cast<ptrdiff_t>(*textCount * sizeof(char *))));
    if (!t) {
        free_list(*names, *nameCount);
        free_list(*texts, *textCount);
        *names = *texts = nullptr;
        *nameCount = *textCount = 0;
        return CW_FAILED(where, -1);
    }
    *texts = t;
    // The counts go up only after both strings of a pair exist. If a copy fails in the middle,
    // free_list therefore touches just the filled entries and not the unset pointers behind them.
    for (int32_t i = 0; i < extra; ++i) {
        char *name = cp_strdupA(kPathNames[i]);
        // Each added name is paired with an empty text so that the two lists stay parallel, index
        // by index.
        char *text = cp_strdupA("");
        if (!name || !text) {
            cp_freeA(name);
            cp_freeA(text);
            free_list(*names, *nameCount);
            free_list(*texts, *textCount);
            *names = *texts = nullptr;
            *nameCount = *textCount = 0;
            return CW_FAILED(where, -1);
        }
        (*names)[(*nameCount)++] = name;
        (*texts)[(*textCount)++] = text;
    }
    return 0;
}

// ---- engine

int16_t engine_created(VQSObject engine) {
    // Runs as the creation callback of the engine class, so a new engine starts with two digests,
    // one store location and sha1 as its algorithm.
    const Flavour &f = flavour();
    const int32_t where = loc(kEngineCreated);
    int32_t st = DefaultSecurityEngine_RegisterHashAlgorithmW(engine, u"md5", f.md5Class, kDefaultVersion);
    if (st == 0) st = DefaultSecurityEngine_RegisterHashAlgorithmW(engine, u"sha1", f.sha1Class, kDefaultVersion);
    const char *const stores[] = {"DefaultStore"};
    if (st == 0) st = DefaultSecurityEngine_SetDefaultStoreLocationList(engine, stores, 1);
    // Goes through the engine's initialisation data: set_hash_algorithm gives it a dictionary with
    // a "hashalg" entry, which populate later reads when a signature is started.
    if (st == 0) st = set_hash_algorithm(engine, "sha1");
    if (st != 0) return static_cast<int16_t>(CW_FAILED(where, st));
    return 0;
}

// The location text is ignored: each successful call makes a new store object bound to this
// engine, and the caller owns the reference.
int32_t engine_get_store(VQSObject engine, const char *, VQSObject *store) {
    const int32_t where = loc(kGetStore);
    if (!engine || !store) {
        CW_INVALID(where);
        return -1;
    }
    *store = nullptr;
    Ref made(VQSObject_AllocateObjectW(flavour().storeClass, kDefaultVersion, 0, 0));
    if (!made) return CW_FAILED(where, -1);
    // The engine must be set before the store is handed out, because new_certificate asks the
    // store for it. If this fails, made releases the store and *store stays null.
    if (int32_t st = DefaultStore_SetEngine(made.get(), engine); st != 0) return CW_FAILED(where, st);
    *store = made.release();
    return 0;
}

int32_t engine_signature_from_blob(VQSObject engine, const uint8_t *blob, int32_t length, VQSObject *signature) {
    const int32_t where = loc(kGetSignatureFromBlob);
    // A null blob is accepted only with length 0, which gives a signature over an empty blob. A
    // negative length is refused.
    if (!engine || !signature || length < 0 || (!blob && length > 0)) {
        CW_INVALID(where);
        return -1;
    }
    *signature = nullptr;
    Ref made(VQSObject_AllocateObjectW(flavour().signatureClass, kSignatureVersion, 0, 0));
    if (!made) return CW_FAILED(where, -1);
    // The blob is set first and the engine second. The object is handed over only when both calls
    // succeed; until then made owns it.
    int32_t st = DefaultSignature_SetBlob(made.get(), blob, length);
    if (st == 0) st = DefaultSignature_SetEngine(made.get(), engine);
    if (st != 0) return CW_FAILED(where, st);
    *signature = made.release();
    return 0;
}

// ---- store

int32_t store_certificates(VQSObject store, uint32_t, uint32_t *status, VQSObject **list, int32_t *count) {
    // The list is made on the spot and holds exactly one new certificate, so two calls return two
    // different objects. The filter argument is ignored, and status may be null.
    const int32_t where = loc(kStoreGetCertificates);
    if (!store || !list || !count) {
        CW_INVALID(where);
        return -1;
    }
    *list = nullptr;
    *count = 0;
    if (status) *status = 0;
    Ref cert(new_certificate(store, where));
    // new_certificate has already reported the failure under this method's location, so a second
    // report would only repeat it.
    if (!cert) return -1;
    // The array has its own allocation, separate from the certificate. If it fails, cert still
    // owns the certificate and releases it on return.
    auto **out = static_cast<VQSObject *>(zt_malloc(sizeof(VQSObject)));
    if (!out) {
        CW_NO_MEMORY(where);
        return -1;
    }
    // Ownership moves into the array here, after the last step that can fail.
    out[0] = cert.release();
    *list = out;
    *count = 1;
    return 0;
}

int32_t store_certificate(VQSObject store, const char *, uint32_t *status, VQSObject *certificate) {
    // The requested name plays no part in the result: the caller gets a new certificate just like
    // the one store_certificates would list.
    const int32_t where = loc(kStoreGetCertificate);
    if (!store || !certificate) {
        CW_INVALID(where);
        return -1;
    }
    *certificate = nullptr;
    if (status) *status = 0;
    *certificate = new_certificate(store, where);
    return *certificate ? 0 : -1;
}

// ---- certificate

int16_t certificate_created(VQSObject certificate) {
    // Gives each new certificate the name "Accepted". In the keyed flavour sign_start later writes
    // the signer's name with the same two selector values, 2 and 0, so both places must use the
    // same pair.
    const int32_t where = loc(kCertCreated);
    Ref name(VQSObject_AllocateObjectW(u"com.vexo.security.DistinguishedName", 0x01010300u, 0, 0));
    if (!name) return static_cast<int16_t>(CW_FAILED(where, -1));
    int32_t st = DistinguishedName_Set(name.get(), 2, 0, "Accepted");
    if (st == 0) st = DefaultCertificate_SetDistinguishedName(certificate, 0, name.get());
    if (st != 0) return static_cast<int16_t>(CW_FAILED(where, st));
    return 0;
}

// ---- listener

int16_t on_event(VQSObject, VQSObject event) {
    const int32_t where = loc(kListener);
    uint32_t type = 0;
    // Other events, a null event and an event whose type cannot be read are answered with 0, so
    // they are not treated as failures of this listener.
    if (!event || VQXGetEventType(event, &type) != 0 || type != kEventStarted) return 0;
    Ref manager;
    int32_t st = SecurityManager_GetSingleton(manager.out());
    // A call that succeeds but yields no manager is also a failure, since the registration below
    // needs the object.
    if (st != 0 || !manager) return static_cast<int16_t>(CW_FAILED(where, st));
    // Works only after register_classes, as the factory is allocated by its registered class name.
    // Its creation callback, factory_created, fills in the parameters before the factory is
    // registered with the manager.
    Ref factory(VQSObject_AllocateObjectW(flavour().factoryClass, kDefaultVersion, 0, 0));
    if (!factory) return static_cast<int16_t>(CW_FAILED(where, -1));
    st = SecurityManager_RegisterSecurityEngineFactory(manager.get(), factory.get());
    if (st != 0) return static_cast<int16_t>(CW_FAILED(where, st));
    return 0;
}

// Stands in for the creation or destruction callback of classes that keep no state of their own
// per object.
int16_t no_record(VQSObject) { return 0; }

// One guard for each row built in register_classes. The array size, the number of rows and the
// count passed with them must change together.
modulekit::ClassGuard g_markers[7];

} // namespace

// Hands out a reference to the global, not a copy, so a caller that keeps it sees what a later
// set_flavour stores.
const Flavour &flavour() { return g_flavour; }
void set_flavour(const Flavour &f) { g_flavour = f; }

// Shared by both store methods. The caller passes its own location, so a report names the method
// that was asked and not this helper. Returns an owned reference, or null after a report.
VQSObject new_certificate(VQSObject store, int32_t where) {
    Ref cert(VQSObject_AllocateObjectW(flavour().certificateClass, kDefaultVersion, 0, 0));
    if (!cert) {
        CW_FAILED(where, -1);
        return nullptr;
    }
    Ref engine;
    // Relies on the store already having its engine, which engine_get_store sets. The certificate
    // is then linked to both, so that signing can reach the engine from the certificate alone.
    int32_t st = Store_GetEngine(store, engine.out());
    if (st == 0) st = DefaultCertificate_SetEngine(cert.get(), engine.get());
    if (st == 0) st = DefaultCertificate_SetStore(cert.get(), store);
    if (st == 0)
        st = DefaultCertificate_SetInfo(cert.get(), 6, "Default DevorAzev Certificate");
    if (st == 0) st = DefaultCertificate_SetStatus(cert.get(), 1);
    // On any failed step cert still owns the half-filled certificate and releases it on return, so
    // callers never receive one with part of its links set.
    if (st != 0) {
        CW_FAILED(where, st);
        return nullptr;
    }
    return cert.release();
}

int32_t register_classes() {
    const Flavour &f = flavour();
    using sealkit::fill;
    // Static because the class rows carry pointers to these tables; as locals they would be gone
    // once this function returned.
    static sealkit::SlotFill certFills[3], storeFills[2], sigFills[6], engineFills[2], factoryFills[2];
    // Guarded ties a method to its report location at compile time. The fill counts given in the
    // rows below must match the entries set here.
    certFills[0] = fill(Certificate_Slot_SignMessageStart, &Guarded<&sign_start, kSignStart>::call);
    certFills[1] = fill(Certificate_Slot_SignMessageNext, &Guarded<&sign_next, kSignNext>::call);
    certFills[2] = fill(Certificate_Slot_SignMessageEnd, &Guarded<&sign_end, kSignEnd>::call);
    storeFills[0] = fill(Store_Slot_GetCertificatesEx, &Guarded<&store_certificates, kStoreGetCertificates>::call);
    storeFills[1] = fill(Store_Slot_GetCertificateEx, &Guarded<&store_certificate, kStoreGetCertificate>::call);
    // Counted while filling because the flavour chooses the entry for starting a verification.
    // Either way five of the six places are used, and sigCount tells the row how many are set.
    int32_t sigCount = 0;
    sigFills[sigCount++] = fill(Signature_Slot_GetInfo, &Guarded<&signature_get_info, kWhereDataByPath>::call);
    if (f.keyed)
        sigFills[sigCount++] = fill(Signature_Slot_VerifyStartWithData, &Guarded<&verify_start_with_data, -1261>::call);
    else
        sigFills[sigCount++] = fill(Signature_Slot_VerifyStart, &Guarded<&verify_start, kVerifyStart>::call);
    sigFills[sigCount++] = fill(Signature_Slot_VerifyNext, &Guarded<&verify_next, kVerifyNext>::call);
    sigFills[sigCount++] = fill(Signature_Slot_VerifyEnd, &Guarded<&verify_end, kVerifyEnd>::call);
    sigFills[sigCount++] = fill(Signature_Slot_GetDataByPath, &Guarded<&signature_data_by_path, kWhereDataByPath>::call);
    engineFills[0] = fill(SecurityEngine_Slot_GetStore, &Guarded<&engine_get_store, kGetStore>::call);
    engineFills[1] = fill(SecurityEngine_Slot_GetSignatureFromBlob, &Guarded<&engine_signature_from_blob, kGetSignatureFromBlob>::call);
    int32_t factoryCount = 0;
    factoryFills[factoryCount++] = fill(SecurityEngineFactory_Slot_GetDataPathInfo, &Guarded<&factory_path_info, kWherePathInfo>::call);
    // The list rules exist only for the keyed flavour, so the plain factory fills one slot and the
    // keyed one two.
    if (f.keyed) factoryFills[factoryCount++] = fill(SecurityEngineFactory_Slot_ValidateInitData, &Guarded<&validate_init_data, -1248>::call);

    sealkit::DigestLocations where;
    where.md5Start = loc(kMd5Start), where.md5Next = loc(kMd5Next), where.md5End = loc(kMd5End);
    where.sha1Start = loc(kSha1Start), where.sha1Next = loc(kSha1Next), where.sha1End = loc(kSha1End);
    where.stateDeleted = loc(kHashStateDeleted);
    where.source = f.source;
    // The two digest classes come from sealkit, so their methods have no location of their own in
    // this module. They are given this module's numbers and source name before the classes are
    // registered.
    sealkit::set_digest_locations(where);

    auto row = [&](const char16_t *name, uint32_t version, const char16_t *base, uint32_t ifaceVersion,
                   int32_t slots, const sealkit::SlotFill *fills, int32_t fillCount, VQSDeleteListenerProc created,
                   VQSDeleteListenerProc destroyed, Method registerLoc) {
        sealkit::EngineClass r;
        r.name = name;
        r.version = version;
        r.base = base;
        // The base class is requested at the same version as the class itself; the signature and
        // engine rows therefore ask for a newer base than the others.
        r.baseVersion = version;
        r.interfaceVersion = ifaceVersion;
        r.interfaceSlots = slots;
        r.fills = fills;
        r.fillCount = fillCount;
        r.onCreation = created;
        r.onDestruction = destroyed;
        r.location = loc(registerLoc);
        r.source = f.source;
        return r;
    };
    const sealkit::EngineClass rows[] = {
        row(f.certificateClass, kDefaultVersion, u"com.vexo.security.DefaultCertificate", Certificate_VERSION,
            Certificate_SlotCount, certFills, 3, &Guarded<&certificate_created, kCertCreated>::call, &no_record, kCertRegister),
        sealkit::sha1_hash_class(f.sha1Class, loc(kSha1Register), f.source),
        sealkit::md5_hash_class(f.md5Class, loc(kMd5Register), f.source),
        row(f.storeClass, kDefaultVersion, u"com.vexo.security.DefaultStore", Store_VERSION, Store_SlotCount,
            storeFills, 2, &no_record, &no_record, kStoreRegister),
        row(f.signatureClass, kSignatureVersion, u"com.vexo.security.DefaultSignature", Signature_VERSION,
            Signature_SlotCount, sigFills, sigCount, &Guarded<&signature_created, kSigCreated>::call, &Guarded<&signature_destroyed, kSigDestroyed>::call, kSigRegister),
        row(f.engineClass, kEngineVersion, u"com.vexo.security.DefaultSecurityEngine", SecurityEngine_VERSION,
            SecurityEngine_SlotCount, engineFills, 2, &Guarded<&engine_created, kEngineCreated>::call, &no_record, kEngineRegister),
        row(f.factoryClass, kDefaultVersion, u"com.vexo.security.DefaultSecurityEngineFactory",
            SecurityEngineFactory_VERSION, SecurityEngineFactory_SlotCount, factoryFills, factoryCount,
            &Guarded<&factory_created, kFactoryCreated>::call, &no_record, kFactoryRegister),
    };
    // The count covers both arrays, so it has to equal the number of rows above and the size of
    // g_markers.
    return sealkit::register_engine_classes(rows, g_markers, 7);
}

// Order matters here: the flavour first, then the classes, then the listener. The factory itself
// is not made yet; on_event does that when the start event arrives. Returns 0, or -1 after a
// report.
int32_t start_module(const Flavour &f, VQSObject registry) {
    // Comes before the first check because even the report for a null registry reads the source
    // name from the flavour.
    set_flavour(f);
    VQSSetGlobalVQXW(registry);
    ActualOnDebugStringf(f.logLine, TB_VERSION_TEXT);
    if (!registry) {
        CW_INVALID(f.locModuleStart);
        return -1;
    }
    // Must succeed before the listener is registered, since the event handler allocates the
    // factory from one of these classes.
    if (int32_t st = register_classes(); st != 0) {
        CW_FAILED(f.locModuleStart, st);
        return -1;
    }
    // Mode -1: an object whose method table can be set per object.
    Ref listener(VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", kDefaultVersion, -1, 0));
    if (!listener) {
        CW_FAILED(f.locModuleStart, -1);
        return -1;
    }
    // The handler is attached before the listener is registered, so that an event delivered
    // straight after registration finds it.
    int32_t st = VQXListener_SetObjectProcW(listener.get(), reinterpret_cast<VQSProc>(&Guarded<&on_event, kListener>::call), kHandleEventId);
    if (st == 0) st = VQXRegisterListener(registry, listener.get(), kEventStarted, kListenerOrder);
    if (st != 0) {
        CW_FAILED(f.locModuleStart, st);
        return -1;
    }
    return 0;
}

// ---- shared helpers

void report_invalid(int32_t location, int32_t line) {
    modulekit::report(flavour().source, line, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
}
void report_no_memory(int32_t location, int32_t line) {
    modulekit::report(flavour().source, line, TB_ERRKIND_NEW, 0, location, TB_MSG_OUT_OF_MEMORY);
}
int32_t report_failed(int32_t location, int32_t status, int32_t line) {
    modulekit::report(flavour().source, line, TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED);
    // A status of 0 becomes -1. Callers also use this when a call succeeded but gave no object,
    // and returning 0 would then look like success.
    return status ? status : -1;
}
void report_message(int32_t kind, int32_t cause, int32_t location, int32_t message, const std::string &extra,
                    int32_t line) {
    // Kept in a named variable so that the pointer passed below stays valid during the call. An
    // empty extra is passed as null, not as an empty string.
    std::u16string wideExtra = sealkit::wide(extra.c_str());
    modulekit::report(flavour().source, line, kind, cause, location, message,
                   extra.empty() ? nullptr : wideExtra.c_str());
}

void report_exception(int32_t where, bool noMemory) {
    if (noMemory)
        report_no_memory(where, __LINE__);
    else
        report_failed(where, -1, __LINE__);
}

// Takes ownership: copies the text and frees the original, so the caller must not use the
// pointer's target afterwards. Null becomes an empty string, which makes it usable straight after
// a failed getter.
std::string take_text(char *s) {
    std::string out = s ? s : "";
    if (s) cp_freeA(s);
    return out;
}

std::string message_text(int32_t id) {
    char *text = nullptr;
    // A failed lookup gives an empty string without a report. populate depends on this, as it
    // treats an empty default text as an error.
    if (LocalizationManager_GetString(nullptr, static_cast<uint32_t>(id), &text) != 0) return {};
    return take_text(text);
}

// Replaces each %s with the next argument and %% with a single percent sign. "%s of 100%%" with
// "5" gives "5 of 100%". Inserted text is not scanned again, so a percent sign in an argument
// stays as it is.
std::string format_texts(const std::string &format, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                // With too few arguments the %s is dropped and nothing takes its place; surplus
                // arguments are ignored.
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        // Ordinary characters land here, and so do a percent sign at the very end and one followed
        // by another letter, both of which are copied unchanged.
        out += format[i];
    }
    return out;
}

// Turns a list of names into flags by answer index. A list naming answer2 and answer5 gives false,
// true, false, false, true. Unknown names are ignored, repeats change nothing, and the order of
// the list is lost.
std::array<bool, 5> answers_named(const std::string &list) {
    std::array<bool, 5> named{};
    for (const std::u16string &name : sealkit::name_list(sealkit::wide(list.c_str())))
        for (int i = 0; i < 5; ++i)
            if (name == u"answer" + std::u16string(1, static_cast<char16_t>(u'1' + i))) named[i] = true;
    return named;
}

VQSObject form_node_of(VQSObject engine) {
    Ref holder;
    // A missing engine, a failed lookup and an absent value all give null without a report,
    // because callers treat a missing form as a normal case.
    if (!engine || SecurityEngine_GetObjectData(engine, "formNodeP", holder.out()) != 0 || !holder) return nullptr;
    VQSObject node = nullptr;
    if (VQUDGetInterface(holder.get(), &node) != 0) return nullptr;
    // The typed value holds the node; the engine holds the typed value.
    if (node && (node->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(node);
    // The pointer is borrowed: callers must not release it, and may use it only while the engine
    // keeps the value.
    return node;
}

Request::~Request() {
    // Answers may hold secrets, so they are overwritten before their memory is returned. Being in
    // the destructor, this covers the early exits of sign_start as well as the normal end through
    // request_deleted.
    for (std::string &a : answer) sealkit::wipe(a);
}

} // namespace tb::clickwrap

// Registration of the signature-pad engine's classes, and the factory's, engine's and
// store's methods.
#include "engine/engine.h"

// The code gives the object system six classes for signing with a pad, each built on a default
// class with some of its slots replaced by functions of this engine. register_engine fills one row
// per class, registers them and hands a factory object to the security manager. From there control
// runs from factory to engine, then to a store that offers at most one certificate, or to a
// signature made from a blob. Certificates and signatures carry a private record, set up when they
// are made and dropped in their destruction handlers. New objects stay in a Ref until they are
// complete, so a failing step releases them and leaves the caller's result null.
#define SK_SOURCE u"src/padseal/engine/engine"

#include <cstring>
#include <new>

#include "Certificate.h"
#include "DefaultCertificate.h"
#include "DefaultHash.h"
#include "Hash_impl.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityEngineFactory_impl.h"
#include "SecurityEngine_impl.h"
#include "SecurityManager.h"
#include "Certificate_impl.h"
#include "DefaultSignature_impl.h"
#include "Signature_impl.h"
#include "Store.h"
#include "Store_impl.h"
#include "engine/glue.h"
#include "engine/pad.h"
#include "sealkit/classes.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "tablet/params.h"
#include "tablet/record.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "sealkit/paths.h"

namespace tb::padseal {

namespace {

using tb::sealkit::with_path_lists;

constexpr char16_t kDistinguishedNameClass[] = u"com.vexo.security.DistinguishedName";
constexpr uint32_t kDistinguishedNameVersion = 0x01010300u;
// Shared by new_certificate and update_subject_name, so the second overwrites the name the first
// has set.
constexpr uint32_t kCommonName = 2;

// --- Lists for callers --------------------------------------------------------------------

bool list_out(const std::vector<std::u16string> &items, TBWChar ***out, int32_t *count, int32_t location) {
    *out = nullptr;
    *count = 0;
    // An empty list is a success with null and 0, so callers must tell it from a failure by the
    // return value.
    if (items.empty()) return true;
    auto **list = static_cast<TBWChar **>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(TBWChar *) * items.size())));
    if (!list) {
        SK_NO_MEMORY(location);
        return false;
    }
    // If a text can't be copied, the ones before it are freed along with the array: a failure at
    // the third frees texts 0 and 1. The outputs are written after the loop, so they remain null
    // and 0 on failure.
    for (size_t i = 0; i < items.size(); ++i) {
        list[i] = text_out(items[i]);
        if (!list[i]) {
            for (size_t j = 0; j < i; ++j) cp_freeW(list[j]);
            zt_free(list);
            SK_NO_MEMORY(location);
            return false;
        }
    }
    *out = list;
    *count = static_cast<int32_t>(items.size());
    return true;
}

// Takes over the list: each text and then the array are freed, so the caller must forget its
// pointers. A null list with count 0 gives an empty vector.
std::vector<std::u16string> take_list(TBWChar **list, int32_t count) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(take_text(list[i]));
    if (list) zt_free(list);
    return out;
}

// --- Certificate ----------------------------------------------------------------------------

int16_t certificate_gone(VQSObject certificate) {
    // The record is the pad, on which new_certificate took a reference; the temporary Ref adopts
    // that reference and gives it up.
    sealkit::Ref(static_cast<VQSObject>(sealkit::take_own_record(certificate))).reset();
    return 0;
}

// --- Signature --------------------------------------------------------------------------------

int16_t signature_created(VQSObject signature) {
    // Allocated without exceptions, so that running out of memory becomes the -1 of a failed
    // creation.
    auto *data = new (std::nothrow) SignatureData;
    if (!data) return -1;
    sealkit::set_own_record(signature, data);
    return 0;
}

// Counterpart of signature_created. The record is detached from the object first, then the
// references it holds on notarizations are released, then it is deleted.
int16_t signature_gone(VQSObject signature) {
    auto *data = static_cast<SignatureData *>(sealkit::take_own_record(signature));
    if (data) {
        for (VQSObject n : data->notarizations) sealkit::Ref(n).reset();
        delete data;
    }
    return 0;
}

// --- Engine -------------------------------------------------------------------------------------

int16_t engine_created(VQSObject engine) {
    // The name serves for listing; engine_get_store ignores the location it is given.
    const TBWChar *locations[] = {u"DefaultStore"};
    DefaultSecurityEngine_SetDefaultStoreLocationListW(engine, locations, 1);
    return 0;
}

int32_t engine_hash_algorithms(VQSObject engine, TBWChar ***names, int32_t *count) {
    // The names may be left out, but a list without a count is refused, as its length would be
    // lost.
    if (!engine || (names && !count)) {
        SK_INVALID(104432);
        return -1;
    }
    // A list left null is not written; a count given beside it stays 0.
    if (!names) {
        if (count) *count = 0;
        return 0;
    }
    // The same two names that engine_get_hash accepts and that factory_created offers as choices
    // for hashalg; a new algorithm has to be added in all three places.
    return list_out({u"sha1", u"md5"}, names, count, 104432) ? 0 : -1;
}

int32_t engine_get_hash(VQSObject engine, const TBWChar *name, VQSObject *hash) {
    if (!engine || !hash) {
        SK_INVALID(104435);
        return -1;
    }
    *hash = nullptr;
    // A missing name, like an unknown one, is no error: the result is 0 and the hash stays null,
    // so callers have to check the pointer as well.
    if (!name) return 0;
    const std::u16string_view n(name);
    // 0 stands for "not known here". The comparison is exact, so "SHA1" in capitals finds nothing.
    const int32_t algorithm = n == u"sha1" ? 2 : n == u"md5" ? 1 : 0;
    if (!algorithm) return 0;
    sealkit::Ref made(VQSObject_AllocateObjectW(kHashClass, kClassVersion, 0, 0));
    if (!made) {
        SK_NO_MEMORY(104435);
        return -1;
    }
    // The number chosen above tells the hash object which algorithm to run; the engine is linked
    // after that, and only a hash with both is handed out.
    int32_t st = set_hash_number(made.get(), algorithm);
    if (st == 0) st = DefaultHash_SetEngine(made.get(), engine);
    if (st != 0) return SK_FAILED(104435, st);
    *hash = made.release();
    return 0;
}

// Makes a new store on each call, whatever location is asked for. The store needs its engine link,
// because store_certificate reads the pad type through it.
int32_t engine_get_store(VQSObject engine, const TBWChar *, VQSObject *store) {
    if (!engine || !store) {
        SK_INVALID(104438);
        return -1;
    }
    *store = nullptr;
    sealkit::Ref made(VQSObject_AllocateObjectW(kStoreClass, kClassVersion, 0, 0));
    if (!made) {
        SK_NO_MEMORY(104438);
        return -1;
    }
    if (int32_t st = DefaultStore_SetEngine(made.get(), engine); st != 0) return SK_FAILED(104438, st);
    *store = made.release();
    return 0;
}

int32_t engine_signature_from_blob(VQSObject engine, const uint8_t *blob, int32_t length, VQSObject *signature) {
    if (!engine || !signature) {
        SK_INVALID(104447);
        return -1;
    }
    *signature = nullptr;
    sealkit::Ref made(VQSObject_AllocateObjectW(kSignatureClass, kClassVersion, 0, 0));
    if (!made) {
        SK_NO_MEMORY(104447);
        return -1;
    }
    // This call reaches signature_set_blob, which register_engine puts into the default class's
    // table. The blob is set before the engine, so that function runs on a signature that has no
    // engine yet.
    int32_t st = DefaultSignature_SetBlob(made.get(), blob, length);
    if (st == 0) st = DefaultSignature_SetEngine(made.get(), engine);
    if (st != 0) return SK_FAILED(104447, st);
    *signature = made.release();
    return 0;
}

// Answers two paths with message texts of this engine and passes the others on to the class it is
// built on.
int32_t engine_data_by_path(VQSObject engine, const TBWChar *path, int32_t valueOnly, int32_t *flag, TBWChar **value) {
    if (!engine || !value) {
        SK_INVALID(104450);
        return -1;
    }
    *value = nullptr;
    const std::u16string_view p = path ? path : u"";
    // A null path compares as empty here and so matches neither name; the base class still
    // receives the original null.
    const int32_t message = p == u"NoCertsTitle" ? 11726 : p == u"NoCertsMessage" ? 11727 : 0;
    if (message) {
        auto text = message_text(message);
        if (!text) return SK_FAILED(104450, -1);
        // The flag is written here just for the two paths answered locally; for the others it is
        // left to the base class.
        if (flag) *flag = -1;
        *value = text_out(*text);
        // text_out can fail to copy the text, and then the null value is turned into a failure.
        return *value ? 0 : -1;
    }
    int32_t kind = 0;
    // The lookup gives the base class's procedure together with its kind, which has to go along
    // into the call. The casts fit the narrow parameter types; the texts behind them remain wide.
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(engine, u"SecurityEngine_GetDataByPath", &kind,
                                                                   kEngineClass, kClassVersion);
    if (!base) return SK_FAILED(104450, -1);
    return SecurityEngine_GetDataByPathByProc(engine, base, 0, kind, reinterpret_cast<const char *>(path), valueOnly,
                                              flag, reinterpret_cast<char **>(value));
}

// --- Store ----------------------------------------------------------------------------------------

int32_t store_certificate(VQSObject store, const TBWChar *, uint32_t *status, VQSObject *certificate) {
    // The status may be left out, but without a place for the certificate there is nothing to do.
    // The name parameter has no name because it isn't used: a lookup gives the pad's certificate
    // whatever was asked for.
    if (!store || !certificate) {
        SK_INVALID(104529);
        return -1;
    }
    *certificate = nullptr;
    if (status) *status = 0;
    sealkit::Ref engine;
    int32_t st = Store_GetEngine(store, engine.out());
    if (st != 0) return SK_FAILED(104529, st);
    Text padType;
    if (engine) {
        TBWChar *tsp = nullptr;
        // A failed or empty lookup of "tsp" isn't an error; padType then keeps its initial value
        // and find_pad decides with that.
        if (SecurityEngine_GetDataW(engine.get(), u"tsp", &tsp) == 0 && tsp) padType = take_text(tsp);
    }
    sealkit::Ref pad;
    if ((st = find_pad(padType, pad.out())) != 0) return SK_FAILED(104529, st);
    // No pad: the store offers no certificate, which is no failure.
    if (!pad) return 0;
    // The certificate gets status 1 and links to pad, engine and store.
    if ((st = new_certificate(pad.get(), engine.get(), store, 1, certificate)) != 0) return SK_FAILED(104529, st);
    return 0;
}

int32_t store_certificates(VQSObject store, uint32_t selector, uint32_t *status, VQSObject **list, int32_t *count) {
    if (!store || !list || !count) {
        SK_INVALID(104526);
        return -1;
    }
    *list = nullptr;
    *count = 0;
    if (status) *status = 0;
    // Selectors other than 0 have nothing to list, which counts as success with an empty list.
    if (selector != 0) return 0;
    // The list is built from the single certificate that store_certificate gives, so it has one
    // entry or none. The certificate's reference moves into the array and then belongs to the
    // caller.
    VQSObject certificate = nullptr;
    if (int32_t st = store_certificate(store, nullptr, status, &certificate); st != 0) return SK_FAILED(104526, st);
    if (!certificate) return 0;
    auto **out = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(sizeof(VQSObject))));
    if (!out) {
        // Without the array nobody could release the certificate, so it is given up here.
        sealkit::Ref(certificate).reset();
        SK_NO_MEMORY(104526);
        return -1;
    }
    out[0] = certificate;
    *list = out;
    *count = 1;
    return 0;
}

// --- Factory ---------------------------------------------------------------------------------------

struct Param {
    const char16_t *key, *display, *description;
    uint32_t flags;
};
// The position in this table is the parameter's index at the factory. hashalg has to stay first,
// because factory_created gives its choices and default to index 0.
const Param kParams[] = {
    {u"hashalg", u"Hash Algorithm", u"Identifies the hash algorithm to use", 1},
    {u"tsp", u"Pad Type", u"Identifies the type of signature pad that is to be used", 3},
    {u"titleText", u"Title Text", u"Identifies the title text", 3},
    {u"mainPrompt", u"Main Prompt", u"Identifies the main prompt to the user", 0},
    {u"mainText", u"Main Text", u"Identifies the text after the main prompt", 0},
    {u"question1Text", u"Question 1 Text", u"Identifies the text for the first question", 3},
    {u"answer1Text", u"Answer 1 Text", u"Identifies the answer to question 1", 3},
    {u"question2Text", u"Question 2 Text", u"Identifies the text for the second question", 3},
    {u"answer2Text", u"Answer 2 Text", u"Identifies the answer to question 2", 3},
    {u"question3Text", u"Question 3 Text", u"Identifies the text for the third question", 3},
    {u"answer3Text", u"Answer 3 Text", u"Identifies the answer to question 3", 3},
    {u"question4Text", u"Question 4 Text", u"Identifies the text for the fourth question", 3},
    {u"answer4Text", u"Answer 4 Text", u"Identifies the answer to question 4", 3},
    {u"question5Text", u"Question 5 Text", u"Identifies the text for the fifth question", 3},
    {u"answer5Text", u"Answer 5 Text", u"Identifies the answer to question 5", 3},
    {u"HMACSigner", u"HMAC Signer", u"Identifies the HMAC Signer", 3},
    {u"HMACSecret", u"HMAC Secret", u"Identifies the HMAC Secret", 3},
    {u"readonly", u"Readonly Answers", u"Identifies the HMAC Secret readonly fields", 0},
    {u"echoPrompt", u"Echo Prompt", u"Identifies the user prompt for the echo section of the signing ceremony", 0},
    {u"echoText", u"Echo Text", u"Identifies the text to echo in the echo section of the signing ceremony", 0},
    {u"buttonPrompt", u"Button Prompt", u"Identifies the user prompt before the two buttons", 0},
    {u"acceptText", u"Accept Text", u"Identifies the accept button text", 3},
    {u"rejectText", u"Reject Text", u"Identifies the reject button text", 3},
    {u"startText", u"Start Capture Text", u"Identifies the text on the Start Capture button", 3},
    {u"endText", u"End Capture Text", u"Identifies the text on the End Capture button", 3},
    {u"penColor", u"Image Pen Color", u"Identifies the pen color to use when creating the image of the signature", 3},
    {u"backgroundColor", u"Background Color",
     u"Identifies the background color to use when creating the image of the signature", 3},
};

// Runs for each new factory. The steps are chained through st: after the first failure the later
// ones are skipped, and a nonzero status ends as -1.
int16_t factory_created(VQSObject factory) {
    int32_t st = DefaultSecurityEngineFactory_SetNameW(factory, u"SignaturePad");
    auto info = message_text(11722);
    // A message text that can't be found leaves the info unset but doesn't stop the creation.
    if (st == 0 && info) st = DefaultSecurityEngineFactory_SetInfoW(factory, 1, info->c_str());
    // Names the class by which the factory makes its engines, so it has to match the name and
    // version registered for the engine.
    if (st == 0) st = DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory, kEngineClass, kClassVersion);
    const TBWChar *hashes[] = {u"sha1", u"md5"};
    for (int32_t i = 0; st == 0 && i < static_cast<int32_t>(std::size(kParams)); ++i) {
        const Param &p = kParams[i];
        // Index 0 gets the two hash names as choices and "sha1" as default; the rest get no
        // choices and an empty default.
        st = DefaultSecurityEngineFactory_SetParamInfoW(factory, i, p.key, p.display, p.description, p.flags,
                                                        i == 0 ? hashes : nullptr, i == 0 ? 2 : 0,
                                                        i == 0 ? u"sha1" : u"", 2);
    }
    return st == 0 ? 0 : -1;
}

int32_t factory_path_info(VQSObject factory, uint32_t which, TBWChar ***paths, int32_t *pathCount, TBWChar ***texts,
                          int32_t *textCount) {
    // The code below needs both lists. When a caller leaves one out, the helper gets this
    // function's address, the original arguments and the function that frees a list.
    if (!paths || !texts)
        return with_path_lists<TBWChar>(&factory_path_info, factory, which, paths, pathCount, texts, textCount, &cp_freelistW);
    if (!factory || !paths || !pathCount || !texts || !textCount) {
        SK_INVALID(kLocGetDataPathInfo);
        return -1;
    }
    *paths = *texts = nullptr;
    *pathCount = *textCount = 0;
    // The low 16 bits are the kind, the byte above them a modifier. For 0x00010002 the kind is 2
    // and the modifier 1.
    const uint32_t kind = which & 0xFFFFu;
    if (kind > 3) {
        SK_REPORT(TB_ERRKIND_NEW, 0, kLocGetDataPathInfo, kMsgBadObjectType, nullptr);
        return -1;
    }
    // Kind 1 has no paths: the lists stay null, the counts 0, and the base class isn't asked.
    if (kind == 1) return 0;
    int32_t procKind = 0;
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(factory, u"SecurityEngineFactory_GetDataPathInfo",
                                                                   &procKind, kFactoryClass, kClassVersion);
    if (!base) return SK_FAILED(kLocGetDataPathInfo, -1);
    int32_t st = SecurityEngineFactory_GetDataPathInfoByProc(factory, base, 0, procKind, which,
                                                             reinterpret_cast<char ***>(paths), pathCount,
                                                             reinterpret_cast<char ***>(texts), textCount);
    if (st != 0) return SK_FAILED(kLocGetDataPathInfo, st);
    // Only kind 2 gets the extra names below, and not when the modifier is 1; otherwise the base
    // class's lists go out as they are. So 2 is extended and 0x00010002 is not.
    if (kind != 2 || ((which >> 16) & 0xFFu) == 1) return 0;
    // The base class's lists are copied and freed here, hence the outputs are cleared before new
    // lists are built; a failure in between then leaves no pointer to freed memory.
    std::vector<std::u16string> names = take_list(*paths, *pathCount);
    std::vector<std::u16string> descriptions = take_list(*texts, *textCount);
    *paths = *texts = nullptr;
    *pathCount = *textCount = 0;
    for (const char16_t *n : {u"Answer1Text", u"Answer2Text", u"Answer3Text", u"Answer4Text", u"Answer5Text",
                              u"Question1Text", u"Question2Text", u"Question3Text", u"Question4Text", u"Question5Text",
                              u"TitleText", u"MainPrompt", u"MainText", u"EchoPrompt", u"EchoText", u"ButtonPrompt",
                              u"AcceptText", u"RejectText", u"HMACSigner", u"HMACSecret"}) {
        names.emplace_back(n);
        // An empty description for each name adds the same number to both lists. With 3 paths and
        // 3 descriptions from the base class, both end with 23 entries.
        descriptions.emplace_back();
    }
    if (!list_out(names, paths, pathCount, kLocGetDataPathInfo)) return -1;
    if (!list_out(descriptions, texts, textCount, kLocGetDataPathInfo)) {
        // The caller gets both lists or neither, so the finished first list is taken apart when
        // the second fails.
        for (int32_t i = 0; i < *pathCount; ++i) cp_freeW((*paths)[i]);
        zt_free(*paths);
        *paths = nullptr;
        *pathCount = 0;
        return -1;
    }
    return 0;
}

// The return value tells whether the check could be made, the message whether the data pass: 0
// with a null message means valid, 0 with a text means that the text says what is wrong.
int32_t factory_validate(VQSObject factory, VQSObject data, TBWChar **message) {
    if (!factory || !message) {
        SK_INVALID(kLocValidateInitData);
        return -1;
    }
    *message = nullptr;
    TabletInfo info;
    // The location is passed in, and the status goes back as it is, without a further report from
    // here.
    if (int32_t st = fill_from_parameters(data, info, kLocValidateInitData); st != 0) return st;
    // validate gives a message number, with 0 for no complaint.
    if (int32_t id = validate(info)) {
        auto text = message_text(id);
        if (!text) return SK_FAILED(kLocVerifyTabletInfo, -1);
        *message = text_out(*text);
    }
    return 0;
}

// --- The class table -----------------------------------------------------------------------------

const sealkit::SlotFill kCertificateFills[] = {
    sealkit::fill(Certificate_Slot_SignMessageStart, &Guarded<kLocSignMessageStart, &sign_start>::call),
    sealkit::fill(Certificate_Slot_SignMessageNext, &Guarded<kLocSignMessageNext, &sign_next>::call),
    sealkit::fill(Certificate_Slot_SignMessageEnd, &Guarded<kLocSignMessageEnd, &sign_end>::call),
};
// The number in each Guarded row is the location under which errors are reported. Where the
// function is in this file, it is the same one the function uses itself, and the two should be
// kept equal.
const sealkit::SlotFill kHashFills[] = {
    sealkit::fill(Hash_Slot_HashStart, &Guarded<104567, &hash_start>::call),
    sealkit::fill(Hash_Slot_HashNext, &Guarded<104570, &hash_next>::call),
    sealkit::fill(Hash_Slot_HashEnd, &Guarded<104573, &hash_end>::call),
};
const sealkit::SlotFill kStoreFills[] = {
    sealkit::fill(Store_Slot_GetCertificatesEx, &Guarded<104526, &store_certificates>::call),
    sealkit::fill(Store_Slot_GetCertificateEx, &Guarded<104529, &store_certificate>::call),
};
// The lengths of these tables are written as plain numbers in register_engine. A fill added here
// takes effect only when the count there is raised too, 5 in this case.
const sealkit::SlotFill kEngineFills[] = {
    sealkit::fill(SecurityEngine_Slot_GetHashAlgorithms, &Guarded<104432, &engine_hash_algorithms>::call),
    sealkit::fill(SecurityEngine_Slot_GetHash, &Guarded<104435, &engine_get_hash>::call),
    sealkit::fill(SecurityEngine_Slot_GetStore, &Guarded<104438, &engine_get_store>::call),
    sealkit::fill(SecurityEngine_Slot_GetSignatureFromBlob, &Guarded<104447, &engine_signature_from_blob>::call),
    sealkit::fill(SecurityEngine_Slot_GetDataByPath, &Guarded<104450, &engine_data_by_path>::call),
};
const sealkit::SlotFill kFactoryFills[] = {
    sealkit::fill(SecurityEngineFactory_Slot_GetDataPathInfo, &Guarded<kLocGetDataPathInfo, &factory_path_info>::call),
    sealkit::fill(SecurityEngineFactory_Slot_ValidateInitData, &Guarded<kLocValidateInitData, &factory_validate>::call),
};
// SetBlob is missing here because it belongs to the default class's own table, which
// register_engine fills separately.
const sealkit::SlotFill kSignatureFills[] = {
    sealkit::fill(Signature_Slot_VerifyNext, &Guarded<kLocVerifyNext, &signature_verify_next>::call),
    sealkit::fill(Signature_Slot_VerifyEnd, &Guarded<kLocVerifyEnd, &signature_verify_end>::call),
    sealkit::fill(Signature_Slot_GetImage, &Guarded<kLocGetImage, &signature_get_image>::call),
    sealkit::fill(Signature_Slot_GetDataByPath, &Guarded<kLocSignatureGetDataByPath, &signature_get_data_by_path>::call),
    sealkit::fill(Signature_Slot_VerifyStartWithData, &Guarded<kLocVerifyStartWithData, &signature_verify_start>::call),
    sealkit::fill(Signature_Slot_GetImageByType, &Guarded<kLocGetImageByType, &signature_get_image_by_type>::call),
};

// Gathers what differs between the classes; name and version are the class's own, base and
// baseVersion those of the default class it builds on. The creation and destruction handlers
// aren't set here, so register_engine adds them where a class needs them.
sealkit::EngineClass row(const char16_t *name, const char16_t *base, uint32_t baseVersion, uint32_t faceVersion,
                         int32_t slots, const sealkit::SlotFill *fills, int32_t count, int32_t location) {
    sealkit::EngineClass r;
    r.name = name;
    r.version = kClassVersion;
    r.base = base;
    r.baseVersion = baseVersion;
    r.interfaceVersion = faceVersion;
    r.interfaceSlots = slots;
    r.fills = fills;
    r.fillCount = count;
    r.location = location;
    r.source = SK_SOURCE;
    return r;
}

// The engine's classes take and give wide texts, so they are registered here with the
// wide flag (the kit's rows register narrow procedures); the signature's row also fills
// slot 2 (SetBlob) of its default class's own table.
int32_t register_wide_class(const sealkit::EngineClass &r, modulekit::ClassGuard &marker, EPV *defaults = nullptr) {
    // -1 means not yet registered. With another value the class is left as it is and the call
    // counts as a success.
    if (marker.done != -1) return 0;
    // One table without slots serves all the classes, since none adds methods of its own; each
    // call writes the same values into it.
    static modulekit::Table<1> own;
    own.slotCount = 0;
    own.version = kClassVersion;
    // The object system copies the tables when the class registers.
    modulekit::Table<20> face;
    // The table has room for 20 slots and the largest row, the certificate's, uses 19. A class
    // with more than 20 needs a larger table.
    face.slotCount = r.interfaceSlots;
    face.version = r.interfaceVersion;
    // Only the slots named in the fills are written, each at its own number, so the order of a
    // fill table doesn't matter.
    for (int32_t i = 0; i < r.fillCount; ++i) face.slots[r.fills[i].slot] = r.fills[i].proc;
    modulekit::ClassDefinition def;
    def.name = r.name;
    def.version = r.version;
    def.minVersion = sealkit::kMinClassVersion;
    def.base = r.base;
    def.baseVersion = r.baseVersion;
    def.flags = sealkit::kEngineClassFlags | VQS_CLASS_OWN_WIDE;
    def.location = r.location;
    def.source = SK_SOURCE;
    def.levelCount = 4;
    // Level 1 is the interface, level 2 the default class, level 3 the class itself. The middle
    // table is null except for the signature, which replaces SetBlob there.
    def.levels[1] = {face.epv(), nullptr, 0};
    def.levels[2] = {defaults, nullptr, 0};
    def.levels[3] = {own.epv(), nullptr, 0};
    def.onCreation = r.onCreation;
    def.onDestruction = r.onDestruction;
    return modulekit::register_class(def, marker);
}

// One marker for each class. If two classes shared an index, the second would be taken for
// registered and skipped.
modulekit::ClassGuard g_markers[6];

} // namespace

// Gives the record made in signature_created. It stands outside the unnamed namespace, so the
// engine's other sources can use it.
SignatureData *signature_data(VQSObject signature) {
    return sealkit::own_record_as<SignatureData>(signature, kSignatureClass);
}

// Makes a certificate in one go or none at all. Pad, engine and store may each be null, and then
// that link is left out.
int32_t new_certificate(VQSObject pad, VQSObject engine, VQSObject store, uint32_t status, VQSObject *certificate) {
    *certificate = nullptr;
    sealkit::Ref made(VQSObject_AllocateObjectW(kCertificateClass, kClassVersion, 0, 0));
    if (!made) {
        SK_NO_MEMORY(kLocNewCertificate);
        return -1;
    }
    if (pad) {
        // The certificate keeps its own reference, so the caller's remains the caller's. If a
        // later step fails, releasing the certificate runs certificate_gone, which drops this one
        // again.
        VQSObject_AddRef(pad);
        sealkit::set_own_record(made.get(), pad);
    }
    sealkit::Ref name(VQSObject_AllocateObjectW(kDistinguishedNameClass, kDistinguishedNameVersion, 0, 0));
    if (!name) {
        SK_NO_MEMORY(kLocNewCertificate);
        return -1;
    }
    // A name to start with; update_subject_name replaces it once an HMAC signer is known.
    int32_t st = DistinguishedName_SetW(name.get(), kCommonName, 0, u"Accepted");
    if (st == 0) st = DefaultCertificate_SetDistinguishedName(made.get(), 0, name.get());
    if (st == 0 && engine) st = DefaultCertificate_SetEngine(made.get(), engine);
    if (st == 0 && store) st = DefaultCertificate_SetStore(made.get(), store);
    if (st == 0) st = DefaultCertificate_SetInfoW(made.get(), 6, u"Tablet Signing Certificate");
    if (st == 0) st = DefaultCertificate_SetStatus(made.get(), status);
    if (st != 0) return SK_FAILED(kLocNewCertificate, st);
    *certificate = made.release();
    return 0;
}

int32_t update_subject_name(VQSObject certificate, const TabletInfo &info) {
    // Without a signer the certificate keeps the name it has.
    if (!info.hmacSigner) return 0;
    const std::u16string text = hmac_string(info, info.hmacSigner, true);
    sealkit::Ref name;
    uint32_t code = 0;
    int32_t st = Certificate_GetDistinguishedName(certificate, 0, &code, name.out());
    // The new text is set on the object the getter returned and nothing is stored back, so this
    // relies on that object being the certificate's own name. A certificate without a name is left
    // unchanged, with result 0.
    if (st == 0 && name) st = DistinguishedName_SetW(name.get(), kCommonName, 0, text.c_str());
    if (st != 0) return SK_FAILED(kLocUpdateSubjectName, st);
    return 0;
}

int32_t register_engine() {
    // In each row the two versions are those of the default class and of the interface, then come
    // the interface's slot count, the fills and their number.
    sealkit::EngineClass certificate =
        row(kCertificateClass, u"com.vexo.security.DefaultCertificate", kClassVersion, 0x01020300u, 19,
            kCertificateFills, 3, kLocCertificateRegisterClass);
    // Handlers go through Guarded like the slots do. A certificate needs just the destruction one,
    // because new_certificate sets its record.
    certificate.onDestruction = &Guarded<kLocCertificateRegisterClass, &certificate_gone>::call;
    sealkit::EngineClass hash = row(kHashClass, u"com.vexo.security.DefaultHash", kClassVersion, kClassVersion, 5,
                                    kHashFills, 3, kLocHashRegisterClass);
    sealkit::EngineClass store = row(kStoreClass, u"com.vexo.security.DefaultStore", kClassVersion, 0x01010300u, 7,
                                     kStoreFills, 2, kLocStoreRegisterClass);
    sealkit::EngineClass engine = row(kEngineClass, u"com.vexo.security.DefaultSecurityEngine", 0x01010300u,
                                      0x01010300u, 14, kEngineFills, 5, kLocEngineRegisterClass);
    engine.onCreation = &Guarded<kLocEngineRegisterClass, &engine_created>::call;
    sealkit::EngineClass factory = row(kFactoryClass, u"com.vexo.security.DefaultSecurityEngineFactory",
                                       kClassVersion, 0x01020300u, 11, kFactoryFills, 2, kLocFactoryRegisterClass);
    factory.onCreation = &Guarded<kLocFactoryRegisterClass, &factory_created>::call;

    sealkit::EngineClass signature = row(kSignatureClass, u"com.vexo.security.DefaultSignature", 0x01010300u,
                                         0x01020300u, 17, kSignatureFills, 6, kLocSignatureRegisterClass);
    // The record is made and deleted with the signature, so the two handlers have to stay a pair.
    signature.onCreation = &Guarded<kLocSignatureRegisterClass, &signature_created>::call;
    signature.onDestruction = &Guarded<kLocSignatureRegisterClass, &signature_gone>::call;
    // Holds the one replaced slot of the default signature class. Its version equals the base
    // version given in the signature's row.
    static modulekit::Table<5> signatureDefaults;
    signatureDefaults.version = 0x01010300u;
    signatureDefaults.set(DefaultSignature_Slot_SetBlob, &Guarded<kLocSetBlob, &signature_set_blob>::call);

    // Each step runs only if the ones before it succeeded, and the factory's class comes last. A
    // failure returns before the security manager is asked for.
    int32_t st = register_wide_class(certificate, g_markers[0]);
    if (st == 0) st = register_wide_class(hash, g_markers[1]);
    if (st == 0) st = register_wide_class(store, g_markers[2]);
    if (st == 0) st = register_wide_class(signature, g_markers[3], signatureDefaults.epv());
    if (st == 0) st = register_wide_class(engine, g_markers[4]);
    if (st == 0) st = register_wide_class(factory, g_markers[5]);
    if (st != 0) return SK_FAILED(kLocExtensionInit, st);

    sealkit::Ref manager;
    if (SecurityManager_GetSingleton(manager.out()) != 0 || !manager) {
        SK_INVALID(kLocRegisterFactory);
        return -1;
    }
    // Allocating by class name needs the registrations above; it also runs factory_created, so the
    // factory has its name and parameters before the manager gets it.
    sealkit::Ref made(VQSObject_AllocateObjectW(kFactoryClass, kClassVersion, 0, 0));
    if (!made) return SK_FAILED(kLocExtensionInit, -1);
    if ((st = SecurityManager_RegisterSecurityEngineFactory(manager.get(), made.get())) != 0)
        return SK_FAILED(kLocExtensionInit, st);
    return 0;
}

} // namespace tb::padseal

// Signing: the request filled from the engine's initialisation data and the signing
// parameters, the consent, and the record that becomes the signature blob. The keyed
// engine also validates its answer lists, names the signer from the signer answers and
// keys an HMAC of the record's digest with the secret answers, which it never records.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "Hash.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "StringDictionary.h"
#include "tamberly/dictionary_functions.h"
#include "XFDL.h"
#include "Signature.h"
#include "Store.h"
#include "common.h"
#include "tamberly/tb_messages.h"
#include "formNodeP.h"
#include "platform/ascii.h"
#include "sealkit/clickrecord.h"
#include "sealkit/digests.h"
#include "sealkit/paths.h"
#include "sealkit/state.h"
#include "sealui/backend.h"
#include "sealui/consent.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace tb::clickwrap {
namespace {

using sealkit::Ref;

constexpr int32_t kMsgNoWindow = 13564;
constexpr int32_t kMsgBadSignformat = 1266;
constexpr int32_t kMsgBadVersion = 1493;
constexpr int32_t kLocHashHash = 104564;
constexpr int32_t kLocValidate = 1248;
constexpr int32_t kLocVersionCheck = 1492;
constexpr int32_t kLocComputeHmac = 1254;
constexpr int32_t kLocSetHashAlgorithm = 11780;
constexpr int32_t kFormDataWindow = 12050;
// The lowest form version the keyed flavour accepts. Versions are compared as plain numbers, and
// one equal to this passes.
constexpr uint32_t kFormVersion50 = 0x05000000u;

// Called when the state holder goes away. It takes the request out of the holder and deletes it,
// which also wipes the answers.
int16_t request_deleted(VQSObject holder) {
    delete static_cast<Request *>(sealkit::take_state(holder));
    return 0;
}

// The field of the request a key of the initialisation data names (letter case ignored).
std::string *field_of(Request &r, const std::string &key) {
    struct Row {
        const char *key;
        std::string Request::*field;
    };
    // Maps each key to a member of the request, so a new text needs one row here and one in the
    // factory's parameter table.
    static const Row rows[] = {{"titleText", &Request::title},         {"mainPrompt", &Request::mainPrompt},
                               {"mainText", &Request::mainText},       {"echoPrompt", &Request::echoPrompt},
                               {"echoText", &Request::echoText},       {"buttonPrompt", &Request::buttonPrompt},
                               {"acceptText", &Request::acceptText},   {"rejectText", &Request::rejectText},
                               {"hashalg", &Request::hashAlg}};
    for (const Row &row : rows)
        if (platform::same_ignoring_case(key, row.key)) return &(r.*row.field);
    // Builds the numbered keys from the index: i = 2 gives "question3Text" and "answer3Text",
    // which belong to element 2 of the arrays.
    for (int i = 0; i < 5; ++i) {
        std::string q = "question" + std::to_string(i + 1) + "Text", a = "answer" + std::to_string(i + 1) + "Text";
        if (platform::same_ignoring_case(key, q.c_str())) return &r.question[i];
        if (platform::same_ignoring_case(key, a.c_str())) return &r.answer[i];
    }
    // In the plain flavour these keys fall through to null, and populate skips them as it does any
    // unknown key.
    if (flavour().keyed) {
        if (platform::same_ignoring_case(key, "HMACSigner")) return &r.signerList;
        if (platform::same_ignoring_case(key, "HMACSecret")) return &r.secretList;
        if (platform::same_ignoring_case(key, "readonly")) return &r.readonlyList;
    }
    return nullptr;
}

// The status is returned apart from the text because an empty string alone cannot tell an absent
// item from a failed read.
std::string string_item(VQSObject dictionary, const char *key, int32_t *status) {
    char *value = nullptr;
    *status = StringDictionary_GetStringItem(dictionary, key, &value);
    return take_text(value);
}

// Fills the request: the initialisation data's texts, the defaults, then what the signing
// parameters give ("SignTime", "Answer1Text" to "Answer5Text" and, read by the caller,
// "SkipDialog" come only from the parameters).
int32_t populate(Request &r, VQSObject initData, VQSObject parameters) {
    const int32_t where = loc(kPopulate);
    if (initData) {
        Ref iterator;
        int32_t st = StringDictionary_GetForwardStringIterator(initData, iterator.out());
        if (st != 0) return CW_FAILED(where, st);
        while (true) {
            char *key = nullptr, *value = nullptr;
            st = StringDictionaryIterator_GetNextString(iterator.get(), &key, &value);
            // Both strings are taken over before the status is looked at, so neither is leaked on
            // the error path.
            std::string k = take_text(key), v = take_text(value);
            if (st != 0) return CW_FAILED(where, st);
            // A null key marks the end of the iteration. Only the pointer's value is tested here;
            // the text behind it has already been freed.
            if (!key) break;
            // An empty value counts as not given, which leaves the field open for the defaults
            // below.
            if (v.empty()) continue;
            if (std::string *field = field_of(r, k)) *field = v;
        }
    }
    struct Default {
        std::string Request::*field;
        int32_t message;
    };
    // Only these four texts have defaults; the other prompts and texts may stay empty.
    for (const Default &d : {Default{&Request::title, 394}, Default{&Request::buttonPrompt, 395},
                             Default{&Request::acceptText, 396}, Default{&Request::rejectText, 398}}) {
        if (!(r.*d.field).empty()) continue;
        r.*d.field = message_text(d.message);
        // message_text returns an empty string when the lookup fails, so a default that is still
        // empty stops the signing here.
        if ((r.*d.field).empty()) {
            CW_NO_MEMORY(where);
            return -1;
        }
    }
    if (r.hashAlg.empty()) r.hashAlg = "sha1";
    if (parameters) {
        int32_t st = 0;
        std::string time = string_item(parameters, "SignTime", &st);
        if (st != 0) return CW_FAILED(loc(kSignStart), st);
        if (!time.empty()) {
            // Any year: the text is read as a 64-bit count of seconds.
            char *end = nullptr;
            // Read as decimal seconds. Without a "SignTime" item the request keeps the time it
            // had, and an accepted dialog later replaces either one.
            long long seconds = std::strtoll(time.c_str(), &end, 10);
            r.clickTime = seconds;
        }
        for (int i = 0; i < 5; ++i) {
            std::string key = "Answer" + std::to_string(i + 1) + "Text";
            std::string answer = string_item(parameters, key.c_str(), &st);
            if (st != 0) return CW_FAILED(loc(kSignStart), st);
            // An answer from the parameters overrides the one from the initialisation data, while
            // an empty or absent item leaves that one in place.
            if (!answer.empty()) r.answer[i] = answer;
        }
    }
    if (flavour().keyed) {
        // The name lists become flags once, after the lists are final. run_consent uses both sets,
        // and sign_end uses the secret flags to decide what to leave out of the record.
        r.secret = answers_named(r.secretList);
        r.readOnly = answers_named(r.readonlyList);
    }
    return 0;
}

bool skip_dialog(VQSObject parameters) {
    if (!parameters) return false;
    int32_t st = 0;
    std::string skip = string_item(parameters, "SkipDialog", &st);
    // The match is exact: "yes", "true" and "on" skip the dialog, while "Yes" or "1" do not. A
    // failed read also leads to the dialog, so consent is asked for when in doubt.
    return st == 0 && (skip == "yes" || skip == "true" || skip == "on");
}

// The consent through the process's dialog backend; false after a report.
bool run_consent(VQSObject certificate, Request &r) {
    const int32_t where = loc(kSignStart);
    sealui::Backend *backend = sealui::backend();
    sealui::WindowHandle owner = backend ? backend->active_window() : 0;
    // With no active window, the window stored with the engine's form is tried as owner. A missing
    // engine or form just leaves owner at 0 for the check below.
    if (!owner) {
        Ref engine;
        if (Certificate_GetEngine(certificate, engine.out()) == 0) {
            if (VQSObject node = form_node_of(engine.get())) {
                void *window = nullptr;
                int16_t st = ZFLGetFormData(node, kFormDataWindow, &window);
                if (st == 0 || st == 150) owner = reinterpret_cast<sealui::WindowHandle>(window);
            }
        }
    }
    // Without a window to own the dialog the signing fails; it does not go on without consent.
    if (!owner || !backend) {
        report_message(TB_ERRKIND_NEW, 0, where, kMsgNoWindow, {}, __LINE__);
        return false;
    }
    sealui::ConsentRequest c;
    c.title = r.title, c.mainPrompt = r.mainPrompt, c.mainText = r.mainText;
    // This makes a second copy of the answers, possibly secret ones, which is why both exits after
    // the dialog wipe c.questions.
    for (int i = 0; i < 5; ++i) {
        c.questions[i].question = r.question[i];
        c.questions[i].answer = r.answer[i];
        c.questions[i].secret = r.secret[i];
        c.questions[i].readOnly = r.readOnly[i];
    }
    c.echoPrompt = r.echoPrompt, c.echoText = r.echoText, c.buttonPrompt = r.buttonPrompt;
    c.acceptText = r.acceptText, c.rejectText = r.rejectText;
    sealui::ConsentTexts texts;
    texts.caption = message_text(388);
    texts.buttonPrompt = message_text(389);
    texts.accept = message_text(390);
    texts.reject = message_text(391);
    texts.errorCaption = message_text(392);
    texts.echoMismatch = message_text(393);
    texts.confirmMismatch = message_text(1259);
    texts.confirmPrompt = message_text(1267);
    sealui::ConsentDialog dialog(c, texts, flavour().keyed);
    // The outcome comes back in c: the rejection flag, the edited answers and the click time are
    // read from there and not from the result code.
    int result = backend->run_consent(dialog, owner);
    // Zero or less means the dialog itself failed. A user's refusal is a positive result with
    // c.rejected set, and is not an error.
    if (result <= 0) {
        CW_FAILED(where, -1);
        for (auto &q : c.questions) sealkit::wipe(q.answer);
        return false;
    }
    r.rejected = c.rejected;
    // After a rejection the request keeps its old answers and time, as sign_start discards it
    // anyway.
    if (!r.rejected) {
        for (int i = 0; i < 5; ++i) r.answer[i] = c.questions[i].answer;
        r.clickTime = static_cast<int64_t>(c.clickTime);
    }
    for (auto &q : c.questions) sealkit::wipe(q.answer);
    // True means that the dialog ran, not that the user agreed; the caller has to look at
    // r.rejected.
    return true;
}

// The signer's name: the signer answers in answer order, joined by ", ".
std::string signer_name(const Request &r) {
    // Because the list is turned into flags, the order in which it names the answers does not
    // matter. If it names answer3 and answer1, with the texts "C" and "A", the result is "A, C".
    std::array<bool, 5> named = answers_named(r.signerList);
    std::string name;
    for (int i = 0; i < 5; ++i) {
        if (!named[i]) continue;
        if (!name.empty()) name += ", ";
        name += r.answer[i];
    }
    return name;
}

// The keyed engine's list rules for its initialisation data; the message names each
// fault on a line of its own, empty when the data is valid.
std::string validation_message(VQSObject data) {
    int32_t st = 0;
    std::string signer = string_item(data, "HMACSigner", &st);
    std::string secret = string_item(data, "HMACSecret", &st);
    std::string message;
    auto add = [&](int32_t id) { message += message_text(id) + "\n"; };
    // Both lists are required. Without them the other rules have nothing to check, so this message
    // stands alone. A failed read leaves the text empty and ends here too.
    if (signer.empty() || secret.empty()) {
        add(1249);
        return message;
    }
    std::vector<std::u16string> signers = sealkit::name_list(sealkit::wide(signer.c_str()));
    std::vector<std::u16string> secrets = sealkit::name_list(sealkit::wide(secret.c_str()));
    // A flag, so that the message appears once however many names the two lists share.
    bool overlap = false;
    for (const auto &a : signers)
        for (const auto &b : secrets) overlap |= a == b;
    if (overlap) add(1250);
    // A name is valid only if it is one of answer1 to answer5 and the matching question has a
    // text: answer4 needs a non-empty "question4Text".
    auto valid = [&](const std::u16string &name) {
        for (int i = 0; i < 5; ++i) {
            if (name != u"answer" + std::u16string(1, static_cast<char16_t>(u'1' + i))) continue;
            int32_t s = 0;
            std::string question = string_item(data, ("question" + std::to_string(i + 1) + "Text").c_str(), &s);
            return !question.empty();
        }
        return false;
    };
    for (const auto &name : signers)
        if (!valid(name)) {
            add(1251);
            // One line for each list is enough, so the search stops at the first bad name; the
            // secret list is still checked after a fault in the signer list.
            break;
        }
    for (const auto &name : secrets)
        if (!valid(name)) {
            add(1252);
            break;
        }
    // This list is optional. Each match with a secret name adds its own line, so two secret
    // answers marked read-only give the message twice.
    std::string readonly = string_item(data, "readonly", &st);
    for (const auto &name : sealkit::name_list(sealkit::wide(readonly.c_str())))
        for (const auto &s : secrets)
            if (name == s) add(1472);
    return message;
}

} // namespace

// A digest with the engine's hash of the algorithm; false after a report.
bool engine_digest(VQSObject engine, const std::string &algorithm, const Bytes &data, Bytes *out, int32_t where) {
    Ref hash;
    int32_t st = SecurityEngine_GetHash(engine, algorithm.c_str(), hash.out());
    if (st != 0) {
        CW_FAILED(where, st);
        return false;
    }
    // A lookup can succeed and still give no hash object. That case is reported under a location
    // of its own, which tells it apart from a failed call.
    if (!hash) {
        CW_INVALID(kLocHashHash);
        return false;
    }
    uint8_t *digest = nullptr;
    int32_t length = 0;
    st = Hash_Hash(hash.get(), data.data(), static_cast<int32_t>(data.size()), &digest, &length);
    if (st != 0) {
        CW_FAILED(where, st);
        return false;
    }
    // The digest is copied into out and the library's buffer is freed. On the failure paths above,
    // out is left unchanged.
    out->assign(digest, digest + length);
    zt_free(digest);
    return true;
}

// Faulty data is not a failed call: the result is 0 and *message holds the text, which the caller
// must free. Valid data gives 0 and a null message. -1 is kept for bad arguments and lack of
// memory.
int32_t validate_init_data(VQSObject factory, VQSObject data, char **message) {
    if (!factory || !data || !message) {
        CW_INVALID(kLocValidate);
        return -1;
    }
    *message = nullptr;
    std::string text = validation_message(data);
    if (text.empty()) return 0;
    *message = cp_strdupA(text.c_str());
    if (!*message) {
        CW_NO_MEMORY(kLocValidate);
        return -1;
    }
    return 0;
}

int32_t form_version_check(VQSObject engine) {
    VQSObject node = form_node_of(engine);
    // A program that signs bytes has no form: there is no version to refuse.
    if (!node) return 0;
    // A form older than the limit is refused and reported here, so the caller passes the status on
    // without a second report.
    if (ZFLGetFormVersion(node) < kFormVersion50) {
        report_message(TB_ERRKIND_NEW, 0, kLocVersionCheck, kMsgBadVersion, {}, __LINE__);
        return -1;
    }
    return 0;
}

// Accepts an engine, or a store, certificate or signature from which the engine is fetched. A
// result of 0 from the instance test is taken as a match.
int32_t set_hash_algorithm(VQSObject object, const char *name) {
    Ref engine;
    if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.SecurityEngine") == 0) {
        // The object is the caller's, but engine releases what it holds when it goes out of scope.
        // The extra reference balances that release.
        VQSObject_AddRef(object);
        engine.reset(object);
    } else if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.Store") == 0) {
        Store_GetEngine(object, engine.out());
    } else if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.Certificate") == 0) {
        Certificate_GetEngine(object, engine.out());
    } else if (VQSObject_IsInstanceOfW(object, u"com.vexo.security.Signature") == 0) {
        Signature_GetEngine(object, engine.out());
    }
    // Reached with an object of none of the four classes, and also when a getter above gave no
    // engine, since their statuses are not looked at separately.
    if (!engine) return CW_FAILED(kLocSetHashAlgorithm, -1);
    Ref manager, dictionary;
    int32_t st = DictionaryManager_GetSingleton(manager.out());
    if (st == 0) st = DictionaryManager_Create(manager.get(), "application/x-stringdictionary", dictionary.out());
    // A null name selects sha1, the same default that populate uses.
    if (st == 0) st = StringDictionary_SetStringItem(dictionary.get(), "hashalg", name ? name : "sha1");
    if (st == 0) st = SecurityEngine_SetInitData(engine.get(), dictionary.get());
    if (st != 0) return CW_FAILED(kLocSetHashAlgorithm, st);
    return 0;
}

// Turns the engine's settings, the parameters and the user's consent into a Request held by
// *state. sign_next adds data to it and sign_end makes the blob. *state stays null on failure and
// on rejection.
int32_t sign_start(VQSObject certificate, VQSObject parameters, uint32_t *status, VQSObject *state) {
    const int32_t where = loc(kSignStart);
    if (!certificate || !state) {
        CW_INVALID(where);
        return -1;
    }
    *state = nullptr;
    if (status) *status = 0;
    Ref engine, initData;
    int32_t st = Certificate_GetEngine(certificate, engine.out());
    if (st == 0) st = SecurityEngine_GetInitData(engine.get(), initData.out());
    if (st != 0) return CW_FAILED(where, st);
    // The keyed checks come before the request is built, so the user is not shown a dialog for a
    // form or a set of lists that would be refused.
    if (flavour().keyed) {
        if ((st = form_version_check(engine.get())) != 0) return st;
        Ref factory;
        if ((st = SecurityEngine_GetSecurityEngineFactory(engine.get(), factory.out())) != 0)
            return CW_FAILED(where, st);
        // Starts out as the message for missing lists, so an engine without initialisation data is
        // refused with it. When there is data, the validator's answer replaces it, and an empty
        // text means valid.
        std::string text = message_text(1249) + "\n";
        if (initData) {
            char *message = nullptr;
            if ((st = SecurityEngineFactory_ValidateInitData(factory.get(), initData.get(), &message)) != 0)
                return CW_FAILED(where, st);
            text = take_text(message);
        }
        if (!text.empty()) {
            report_message(TB_ERRKIND_NEW, 0, where, kMsgBadSignformat, text, __LINE__);
            return -1;
        }
    }
    engine.reset();
    // The request is a plain pointer until hold_state takes it, so each early return from here on
    // has to delete it. The nothrow form makes the null check below meaningful.
    auto *request = new (std::nothrow) Request;
    if (!request) {
        CW_NO_MEMORY(where);
        return -1;
    }
    if ((st = populate(*request, initData.get(), parameters)) != 0) {
        delete request;
        return st;
    }
    initData.reset();
    // When the dialog is skipped, the answers and time from the initialisation data and the
    // parameters stand as they are.
    if (!skip_dialog(parameters)) {
        if (!run_consent(certificate, *request)) {
            delete request;
            return -1;
        }
        if (request->rejected) {
            delete request;
            // A rejection is a successful call: the result is 0, the optional status is 1 and
            // *state is null. Callers must check for this before they go on to sign_next.
            if (status) *status = 1;
            return 0;
        }
    }
    if (flavour().keyed) {
        // The certificate names the signer from now on.
        Ref name;
        st = Certificate_GetDistinguishedName(certificate, 0, nullptr, name.out());
        // Has to follow the consent, because the dialog may have changed the answers that make up
        // the name. It writes over the "Accepted" set when the certificate was created.
        if (st == 0 && name) st = DistinguishedName_Set(name.get(), 2, 0, signer_name(*request).c_str());
        if (st != 0) {
            delete request;
            return CW_FAILED(where, st);
        }
    }
    // On success the holder owns the request and request_deleted will free it. If no holder comes
    // back, the request is still owned here and is deleted below.
    VQSObject holder = sealkit::hold_state(request, &request_deleted);
    if (!holder) {
        delete request;
        return CW_FAILED(where, -1);
    }
    *state = holder;
    return 0;
}

int32_t sign_next(VQSObject certificate, VQSObject state, const uint8_t *data, int32_t length) {
    const int32_t where = loc(kSignNext);
    auto *r = sealkit::state_as<Request>(state);
    // Null data is accepted when there is nothing to read; the next check then returns 0 without
    // touching the request.
    if (!certificate || !r || (length > 0 && !data)) {
        CW_INVALID(where);
        return -1;
    }
    if (length < 1) return 0;
    try {
        // Appends to what earlier calls brought. The bytes are kept whole and hashed once in
        // sign_end, so memory use grows with the signed data.
        r->data.insert(r->data.end(), data, data + length);
    } catch (const std::bad_alloc &) {
        CW_NO_MEMORY(where);
        return -1;
    }
    return 0;
}

// The HMAC of the message keyed with the digest of the secret text (or the hashed secret
// as given); a key longer than the block is hashed first (RFC 2104).
int32_t compute_hmac(VQSObject hashEngine, const std::string &algorithm, const std::string &secret,
                     const Bytes &hashedSecret, const Bytes &message, Bytes *out) {
    sealkit::DigestKind kind;
    // An empty message is refused, and so is a call with neither form of the secret. The algorithm
    // name must also be one that sealkit knows, as the HMAC is computed there and not by the
    // engine's hash.
    if (!hashEngine || message.empty() || (secret.empty() && hashedSecret.empty()) || !out ||
        !sealkit::digest_kind_of(sealkit::wide(algorithm.c_str()).c_str(), &kind)) {
        CW_INVALID(kLocComputeHmac);
        return -1;
    }
    Bytes key;
    // If both are given, the secret text wins and hashedSecret is ignored.
    if (!secret.empty()) {
        Bytes text(secret.begin(), secret.end());
        bool ok = engine_digest(hashEngine, algorithm, text, &key, kLocComputeHmac);
        // Wiped before the result is checked, so the copy is cleared on the failure path too.
        sealkit::wipe(text);
        if (!ok) return -1;
    } else {
        key = hashedSecret;
    }
    *out = sealkit::hmac(kind, key.data(), key.size(), message.data(), message.size());
    sealkit::wipe(key);
    // An empty HMAC is treated as a failed computation and not passed on as a value.
    if (out->empty()) return CW_FAILED(kLocComputeHmac, -1);
    return 0;
}

// Builds the blob in a fixed order: digest of the data, primary part of the record, digest of that
// part, HMAC in the keyed flavour, then the whole record as text. Each step uses the result of the
// one before.
int32_t sign_end(VQSObject certificate, VQSObject state, uint32_t *status, uint8_t **blob, int32_t *length) {
    const int32_t where = loc(kSignEnd);
    auto *r = sealkit::state_as<Request>(state);
    if (!certificate || !r || !blob || !length) {
        CW_INVALID(where);
        return -1;
    }
    *blob = nullptr;
    *length = 0;
    if (status) *status = 0;
    const bool keyed = flavour().keyed;
    const sealkit::RecordKind kind = keyed ? sealkit::RecordKind::Hmac : sealkit::RecordKind::Plain;
    Ref engine;
    int32_t st = Certificate_GetEngine(certificate, engine.out());
    if (st != 0) return CW_FAILED(where, st);
    sealkit::ClickRecord record;
    // Covers the bytes gathered by sign_next. The digest goes into the record before the primary
    // part is encoded below.
    if (!engine_digest(engine.get(), r->hashAlg, r->data, &record.dataDigest, where)) return -1;
    record.clickTime = sealkit::click_time_text(r->clickTime);
    record.hashAlg = r->hashAlg;
    record.title = r->title, record.mainPrompt = r->mainPrompt, record.mainText = r->mainText;
    for (int i = 0; i < 5; ++i) {
        record.question[i] = r->question[i];
        // A secret answer is recorded as an empty string at its own index. If answer 2 is secret,
        // element 1 is empty while its question is still recorded and the other answers keep their
        // places.
        record.answer[i] = keyed && r->secret[i] ? std::string() : r->answer[i];
    }
    record.echoPrompt = r->echoPrompt, record.echoText = r->echoText, record.buttonPrompt = r->buttonPrompt;
    record.acceptText = r->acceptText, record.rejectText = r->rejectText;
    if (keyed) record.signerList = r->signerList, record.secretList = r->secretList;
    // Encoded while the primary digest and the HMAC are still unset, as both are derived from
    // these bytes.
    Bytes primary = sealkit::encode_primary(record, kind);
    if (!engine_digest(engine.get(), r->hashAlg, primary, &record.primaryDigest, where)) return -1;
    if (keyed) {
        // The secret answers are joined in answer order with nothing between them: "ab" and "cd"
        // give "abcd". A check of the HMAC has to build its key text in the same way.
        std::string secret;
        for (int i = 0; i < 5; ++i)
            if (r->secret[i]) secret += r->answer[i];
        st = compute_hmac(engine.get(), r->hashAlg, secret, {}, record.primaryDigest, &record.hmac);
        // Comes before the status check so that the joined text is cleared whether or not the HMAC
        // was made.
        sealkit::wipe(secret);
        if (st != 0) return CW_FAILED(where, st);
    }
    // Encodes the record again, now that the primary digest and, when keyed, the HMAC are filled
    // in.
    Bytes encoded = sealkit::encode_record(record, kind);
    char *text = nullptr;
    int32_t textLength = 0;
    st = ZFLEncodeFromMemory(encoded.data(), static_cast<int32_t>(encoded.size()), &text, &textLength);
    // The blob is the encoder's text itself, handed to the caller without a copy. The outputs are
    // set only after this check, so they stay null and 0 on failure.
    if (st != 0 || !text) return CW_FAILED(where, st);
    *blob = reinterpret_cast<uint8_t *>(text);
    *length = textLength;
    return 0;
}

} // namespace tb::clickwrap

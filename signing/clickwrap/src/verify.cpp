// Verification: the record decoded from the blob, both digests recomputed, the recorded
// texts kept on the signature; the keyed engine also authenticates with the secret (or its
// digest) and checks or adds server notarizations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Certificate.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSignature.h"
#include "ObjectDictionary.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "common.h"
#include "tamberly/tb_messages.h"
#include "formNodeP.h"
#include "sealkit/classes.h"
#include "sealkit/clickrecord.h"
#include "sealkit/digests.h"
#include "sealkit/paths.h"
#include "sealkit/state.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_objects.h"

namespace tb::clickwrap {
namespace {

using sealkit::Lock;
using sealkit::Ref;

// These are result bits of a keyed verification. It starts as not authenticated, and a wrong
// secret or a rejecting notarization brings in kWrongSecret. kOverridden goes to the signature's
// status, not to the result, when the engine's hook overrides the outcome.
constexpr uint32_t kOverridden = 0x10000;
constexpr uint32_t kNotAuthenticated = 0x20000;
constexpr uint32_t kWrongSecret = 0x400000;
// Chain-trust bits of a notarizing signature's status (untrusted root, missing issuer,
// expired, revoked): such a notarization neither authenticates nor rejects.
constexpr uint32_t kTrustOnly = 0x8184E8;
constexpr int32_t kLocNotarySet = 1482;
constexpr int32_t kLocNotaryVerify = 1481;
constexpr int32_t kLocVerifyStartWithData = 1261;
constexpr int32_t kMsgNotaryKey = 955;
constexpr int32_t kMsgUnknownHash = 13415;
constexpr const char *kNotaryOption = "excludedmetadata[servernotarizations]";

// Lives from a start call to the deletion of its holder and collects what verify_next and the
// start call supply. The destructor wipes both forms of the secret before their memory goes back,
// so every way of deleting a state must run it.
struct VerifyState {
    Bytes data;
    std::string secret;
    Bytes hashedSecret;
    VQSObject certificate = nullptr; // one reference
    ~VerifyState() {
        sealkit::wipe(secret);
        sealkit::wipe(hashedSecret);
        if (certificate) VQSObject_ReleaseRef(certificate);
    }
};

// Runs when the holder goes away. take_state hands over the pointer, and the delete then wipes the
// secrets and drops the certificate reference through the destructor.
int16_t verify_state_deleted(VQSObject holder) {
    delete static_cast<VerifyState *>(sealkit::take_state(holder));
    return 0;
}

// Yields the record attached by signature_created; callers test for null before they use it.
SignatureInfo *info_of(VQSObject signature) {
    return sealkit::own_record_as<SignatureInfo>(signature, flavour().signatureClass);
}

// The type indexes the text and present arrays directly, so the range test must come before any
// access. An empty text is stored as not present, which readers later report as a null value with
// status 0 and not as an empty string.
int32_t set_info(VQSObject signature, int type, const std::string &text) {
    const int32_t where = flavour().locSetInfo;
    SignatureInfo *info = info_of(signature);
    if (!info || type < kFirstInfo || type > kLastInfo) return CW_FAILED(where, -1);
    Lock lock(signature, Lock::Write);
    if (lock.status() != 0) return CW_FAILED(where, lock.status());
    info->text[type] = text;
    info->present[type] = !text.empty();
    return 0;
}

// Takes ownership of the state whatever happens: on success the holder owns it, on failure it is
// deleted here. Callers must not touch or delete it after the call.
int32_t new_state(VerifyState *state, VQSObject *out, int32_t where) {
    VQSObject holder = sealkit::hold_state(state, &verify_state_deleted);
    if (!holder) {
        delete state;
        return CW_FAILED(where, -1);
    }
    *out = holder;
    return 0;
}

// The recorded texts by information type.
std::string recorded(const sealkit::ClickRecord &r, int type) {
    // Types 3 to 7 are the answers and 8 to 12 the questions, both counted from 0 in the record:
    // type 5 gives answer[2] and type 10 gives question[2]. This numbering must agree with the
    // name table in signature_data_by_path.
    if (type >= 3 && type <= 7) return r.answer[type - 3];
    if (type >= 8 && type <= 12) return r.question[type - 8];
    switch (type) {
    case 13: return r.title;
    case 14: return r.mainPrompt;
    case 15: return r.mainText;
    case 16: return r.echoPrompt;
    case 17: return r.echoText;
    case 18: return r.buttonPrompt;
    case 19: return r.acceptText;
    case 20: return r.rejectText;
    case 21: return r.signerList;
    case 22: return r.secretList;
    default: return {};
    }
}

// The demographics text of a record: each non-empty field with its label.
std::string demographics(const sealkit::ClickRecord &r) {
    const Flavour &f = flavour();
    std::string out;
    // Empty values leave out their label as well, so the text shows just the fields that the
    // record holds.
    auto add = [&](int32_t label, const std::string &value) {
        if (!value.empty()) out += message_text(label) + " " + value + "\r\n\r\n";
    };
    add(f.labelBase, r.clickTime);
    add(f.labelBase + 1, r.hashAlg);
    add(f.labelTitle, r.title);
    add(f.labelBase + 2, r.mainPrompt);
    add(f.labelBase + 3, r.mainText);
    // In the plain flavour labels run in pairs, question then answer: i = 2 uses labelBase + 8 and
    // + 9, and i = 4 ends at + 13, right before the echo prompt at + 14. In the keyed flavour the
    // question itself serves as the heading, and an empty answer to an existing question is shown
    // as a secret, so the reader can tell it was asked.
    for (int i = 0; i < 5; ++i) {
        if (!f.keyed) {
            add(f.labelBase + 4 + 2 * i, r.question[i]);
            add(f.labelBase + 5 + 2 * i, r.answer[i]);
        } else if (!r.question[i].empty()) {
            out += r.question[i] + "\r\n" + (r.answer[i].empty() ? std::string("** Secret **") : r.answer[i]) +
                   "\r\n\r\n";
        }
    }
    add(f.labelBase + 14, r.echoPrompt);
    add(f.labelBase + 15, r.echoText);
    add(f.labelBase + 16, r.buttonPrompt);
    add(f.labelBase + 17, r.acceptText);
    add(f.labelBase + 18, r.rejectText);
    return out;
}

// ---- notarizations

int32_t notary_count(VQSObject node, int32_t *count) {
    *count = 0;
    // A null node or a form without the option counts as zero notarizations, not as an error.
    VQSObject option = node ? ZFLDereference(node, kNotaryOption, 0, 0x10000) : nullptr;
    if (!option) return 0;
    // Counting stops at the first child without text. The total therefore doubles as the index at
    // which add_notarization writes the next entry.
    for (VQSObject child = ZFLGetChildren(option); child; child = ZFLGetNext(child)) {
        char *literal = nullptr;
        if (ZFLGetLiteral(child, &literal) != 0 || !literal || !*literal) break;
        ++*count;
    }
    return 0;
}

// Signs the notarized bytes with the certificate and stores the base64 text, without
// white space, as the next notarization; a certificate that cannot sign is reported and
// adds nothing.
void add_notarization(VQSObject certificate, VQSObject node, const Bytes &bytes, int32_t index) {
    set_hash_algorithm(certificate, nullptr);
    uint8_t *blob = nullptr;
    int32_t length = 0;
    uint32_t code = 0;
    int32_t st = Certificate_SignMessage(certificate, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr,
                                         &code, &blob, &length);
    // Success needs all four: a zero return, a zero code, a blob and a positive length. The blob
    // is freed on this path too, since it may have been set although another condition failed. The
    // function returns nothing, so a failure here leaves the verification result as it was.
    if (st != 0 || code != 0 || !blob || length <= 0) {
        zt_free(blob);
        report_message(TB_ERRKIND_CALL, st, kLocNotarySet, kMsgNotaryKey, {}, __LINE__);
        return;
    }
    char *text = nullptr;
    int32_t textLength = 0;
    st = ZFLEncodeFromMemory(blob, length, &text, &textLength);
    zt_free(blob);
    if (st != 0 || !text) {
        CW_FAILED(kLocNotarySet, st);
        return;
    }
    // The encoded text may contain line breaks; they are dropped so that the stored literal is one
    // unbroken run of base64.
    std::string compact;
    for (int32_t i = 0; i < textLength; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) compact += text[i];
    cp_freeA(text);
    char reference[96];
    // The index is the number of entries already there: with two present, [0] and [1], the new one
    // goes to [2].
    std::snprintf(reference, sizeof reference, "excludedmetadata[servernotarizations][%d]", index);
    if ((st = ZFLSetLiteralByRef(node, reference, 0, compact.c_str())) != 0) CW_FAILED(kLocNotarySet, st);
}

// Checks the form's notarizations over the bytes with the "Generic RSA" engine: status 0
// authenticates (the first such decides, with its signer and demographics), a status made
// only of chain-trust bits decides nothing, any other status rejects.
int32_t check_notarizations(VQSObject engine, VQSObject signature, VQSObject node, const Bytes &bytes,
                            std::string *signer, std::string *notaryText, uint32_t *result) {
    Ref manager, initData, rsa;
    // Each step runs only if the one before succeeded, so a single test below covers the chain.
    // The init data of the signature's own engine is used to obtain the RSA engine.
    int32_t st = SecurityManager_GetSingleton(manager.out());
    if (st == 0) st = SecurityEngine_GetInitData(engine, initData.out());
    if (st == 0) st = SecurityManager_GetSecurityEngine(manager.get(), "Generic RSA", initData.get(), rsa.out());
    if (st != 0 || !rsa) return CW_FAILED(kLocNotaryVerify, st);
    set_hash_algorithm(rsa.get(), "sha1");
    VQSObject option = ZFLDereference(node, kNotaryOption, 0, 0x10000);
    // Returning 0 here leaves the result untouched, so a signature that was not authenticated
    // stays so.
    if (!option) {
        CW_FAILED(kLocNotaryVerify, -1);
        return 0;
    }
    SignatureInfo *info = info_of(signature);
    // A repeated verification replaces the notarizations kept by an earlier one. The list holds
    // raw pointers with one reference each, so these must be given back before it is cleared.
    if (info) {
        Lock lock(signature, Lock::Write);
        for (VQSObject n : info->notarizations) VQSObject_ReleaseRef(n);
        info->notarizations.clear();
    }
    bool decided = false;
    // The loop goes on after a decision so that every notarization is verified and kept for the
    // data paths. A failing call or an entry without text still fails the whole check, even after
    // an earlier entry has authenticated.
    for (VQSObject child = ZFLGetChildren(option); child; child = ZFLGetNext(child)) {
        char *literal = nullptr;
        if (ZFLGetLiteral(child, &literal) != 0 || !literal || !*literal) return CW_FAILED(kLocNotaryVerify, -1);
        uint8_t *blob = nullptr;
        int32_t length = 0;
        if ((st = ZFLDecodeFromMemory(literal, static_cast<int32_t>(std::strlen(literal)), &blob, &length)) != 0)
            return CW_FAILED(kLocNotaryVerify, st);
        Ref notary;
        st = SecurityEngine_GetSignatureFromBlob(rsa.get(), blob, length, notary.out());
        zt_free(blob);
        if (st != 0 || !notary) return CW_FAILED(kLocNotaryVerify, st);
        uint32_t code = 0, status = 0;
        st = Signature_Verify(notary.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &code, &status);
        if (st != 0) return CW_FAILED(kLocNotaryVerify, st);
        // The list needs a reference of its own, because the local one ends with this pass of the
        // loop. The entry is kept before its code is examined, so one that fails the next test is
        // still in the list.
        if (info) {
            Lock lock(signature, Lock::Write);
            VQSObject_AddRef(notary.get());
            info->notarizations.push_back(notary.get());
        }
        if (code != 0) return CW_FAILED(kLocNotaryVerify, -1);
        // From here on only the first deciding notarization counts; later ones can neither undo a
        // rejection nor withdraw an authentication.
        if (decided) continue;
        // Three outcomes, by status: 0 authenticates; 0x8 lies wholly within kTrustOnly and leaves
        // the question to the next entry; 0x9 has the extra bit 0x1, so it rejects and the result
        // becomes 0x400009.
        if (status == 0) {
            char *name = nullptr, *text = nullptr;
            int32_t flag = 0;
            Signature_GetDataByPath(notary.get(), "SigningCert: Subject: All", 0, &flag, &name);
            Signature_GetInfo(notary.get(), 1, &text);
            *signer = take_text(name);
            *notaryText = take_text(text);
            // An authentication must be able to name its signer and show its text. If either is
            // missing the call fails before the result is set to 0.
            if (signer->empty() || notaryText->empty()) return CW_FAILED(kLocNotaryVerify, -1);
            *result = 0;
            decided = true;
        } else if ((status & ~kTrustOnly) != 0) {
            *result = status | kWrongSecret;
            decided = true;
        }
    }
    return 0;
}

// Notarization data paths: "Notarization[:index][:sub-path]".
int32_t notarization_path(VQSObject signature, std::string rest, int32_t valueOnly, int32_t *flag, char **value) {
    SignatureInfo *info = info_of(signature);
    if (!info) return 0;
    // Splits the rest of the path into an optional index and a sub-path. "2" is index 2 with no
    // sub-path, "2:Foo" is index 2 with "Foo", and "Foo:Bar" has no index, so "Foo" is put back in
    // front and the sub-path is "Foo:Bar". An empty rest has neither.
    std::string indexText = rest, sub;
    size_t colon = rest.find(':');
    if (colon != std::string::npos) indexText = rest.substr(0, colon), sub = rest.substr(colon + 1);
    else sub.clear();
    bool hasIndex = !indexText.empty() && indexText.find_first_not_of("0123456789") == std::string::npos;
    if (!hasIndex && !indexText.empty() && indexText != "Notarization")
        sub = sub.empty() ? indexText : indexText + ":" + sub;
    // The list is copied under the read lock with a reference on each entry, because the calls
    // below run without the lock while check_notarizations could clear and release the original.
    // Each way out after this must call release.
    std::vector<VQSObject> list;
    {
        Lock lock(signature, Lock::Read);
        list = info->notarizations;
        for (VQSObject n : list) VQSObject_AddRef(n);
    }
    auto release = [&] {
        for (VQSObject n : list) VQSObject_ReleaseRef(n);
    };
    VQSObject chosen = nullptr;
    std::string statusText;
    // At most nine digits, so no more than 999999999, reach std::stoul, which would throw on a
    // number too large for its type. The size test must stay to the left of the conversion.
    if (hasIndex) {
        // Bounded: an index too long or past the list gives no value.
        if (indexText.size() > 9 || std::stoul(indexText) >= list.size()) return release(), 0;
        chosen = list[std::stoul(indexText)];
        uint32_t status = 0;
        Signature_GetStatus(chosen, &status);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%08lx", static_cast<unsigned long>(status));
        statusText = buffer;
    } else {
        // Without an index the search follows the rule of check_notarizations: the first entry
        // with status 0 is chosen, entries with only chain-trust bits are passed over, and any
        // other status ends the search with nothing chosen, which gives a null value and status 0.
        for (VQSObject n : list) {
            uint32_t status = 0;
            Signature_GetStatus(n, &status);
            if (status == 0) {
                chosen = n;
                statusText = "00000000";
                break;
            }
            if ((status & ~kTrustOnly) != 0) break;
        }
    }
    int32_t st = 0;
    // Without a sub-path the value is the status as eight hex digits, for example 00000020 for
    // status 0x20. Any other sub-path is answered by the chosen notarization itself.
    if (chosen) {
        if (sub.empty() || sub == "LastVerificationStatus")
            *value = cp_strdupA(statusText.c_str());
        else
            st = Signature_GetDataByPath(chosen, sub.c_str(), valueOnly, flag, value);
    }
    release();
    return st;
}

} // namespace

int16_t signature_created(VQSObject signature) {
    auto *info = new (std::nothrow) SignatureInfo;
    if (!info) {
        CW_NO_MEMORY(loc(kSigCreated));
        return -1;
    }
    // Ownership passes to the signature here; signature_destroyed takes the record back and
    // deletes it.
    sealkit::set_own_record(signature, info);
    return 0;
}

int16_t signature_destroyed(VQSObject signature) {
    auto *info = static_cast<SignatureInfo *>(sealkit::take_own_record(signature));
    // There is nothing to undo for a signature that carries no record, as when signature_created
    // ran out of memory.
    if (!info) return 0;
    // Deleting the record frees just the list of pointers, so the references taken in
    // check_notarizations must be released first.
    for (VQSObject n : info->notarizations) VQSObject_ReleaseRef(n);
    delete info;
    return 0;
}

int32_t verify_start(VQSObject signature, uint32_t *status, VQSObject *state) {
    const int32_t where = loc(kVerifyStart);
    if (!signature || !state) {
        CW_INVALID(where);
        return -1;
    }
    *state = nullptr;
    if (status) *status = 0;
    auto *s = new (std::nothrow) VerifyState;
    if (!s) {
        CW_NO_MEMORY(where);
        return -1;
    }
    return new_state(s, state, where);
}

// Does the work of verify_start and also takes the secret, its digest and a certificate from a
// dictionary. A null dictionary is accepted and leaves all three empty, so a keyed signature can
// then be authenticated only by a notarization.
int32_t verify_start_with_data(VQSObject signature, VQSObject data, uint32_t *status, VQSObject *state) {
    const int32_t where = kLocVerifyStartWithData;
    if (!signature || !state) {
        CW_INVALID(where);
        return -1;
    }
    *state = nullptr;
    if (status) *status = 0;
    {
        Ref engine;
        int32_t st = Signature_GetEngine(signature, engine.out());
        if (st != 0) return CW_FAILED(where, st);
        // The form's version is checked before any state exists, so a refusal has nothing to clean
        // up.
        if ((st = form_version_check(engine.get())) != 0) return st;
    }
    auto *s = new (std::nothrow) VerifyState;
    if (!s) {
        CW_NO_MEMORY(where);
        return -1;
    }
    if (data) {
        auto item = [&](const char *key, VQSObject *out) {
            // Zero means that the item exists. Starting from -1 makes an answer that was not
            // filled in count as absent.
            int32_t exists = -1;
            if (ObjectDictionary_ItemExists(data, key, &exists) != 0 || exists != 0) return false;
            return ObjectDictionary_GetItem(data, key, out) == 0 && *out;
        };
        Ref value;
        if (item("secret", value.out())) {
            char *text = nullptr;
            if (VQUDGetString(value.get(), &text) == 0) s->secret = take_text(text);
        }
        // The digest is read only when no secret text was obtained, so the state never holds both.
        if (s->secret.empty() && item("hashedSecret", value.out())) {
            uint8_t *bytes = nullptr;
            int32_t length = 0;
            // (Flag 0: the typed value hands out a copy of its own, which is cleared and freed.)
            if (VQUDGetOctetList(value.get(), 0, &bytes, &length) == 0 && bytes) {
                if (length > 0) s->hashedSecret.assign(bytes, bytes + length);
                // A negative length must become 0 before the cast, or it would turn into a huge
                // size.
                sealkit::wipe(bytes, static_cast<size_t>(length > 0 ? length : 0));
                std::free(bytes);
            }
        }
        // release passes the reference from the local holder to the state, whose destructor gives
        // it back.
        if (item("certificate", value.out())) s->certificate = value.release();
    }
    return new_state(s, state, where);
}

// May be called any number of times between start and end. The pieces are simply joined, and
// verify_end digests the whole, so where the caller cuts the data makes no difference.
int32_t verify_next(VQSObject signature, VQSObject state, const uint8_t *data, int32_t length) {
    const int32_t where = loc(kVerifyNext);
    auto *s = sealkit::state_as<VerifyState>(state);
    if (!signature || !s || (length > 0 && !data)) {
        CW_INVALID(where);
        return -1;
    }
    // An empty piece is accepted and changes nothing, even with a null pointer.
    if (length < 1) return 0;
    try {
        s->data.insert(s->data.end(), data, data + length);
    } catch (const std::bad_alloc &) {
        CW_NO_MEMORY(where);
        return -1;
    }
    return 0;
}

// The result changes in a fixed order: digests, then the secret, then the engine's hook, then
// notarizations. A keyed signature starts as not authenticated and must earn its 0, while a plain
// one starts at 0 and can lose it. The return value tells whether verification could be carried
// out; a changed document still returns 0 and is reported through the result.
int32_t verify_end(VQSObject signature, VQSObject state, uint32_t *status, uint32_t *result) {
    const Flavour &f = flavour();
    const int32_t where = loc(kVerifyEnd);
    auto *s = sealkit::state_as<VerifyState>(state);
    if (!signature || !result || !s) {
        CW_INVALID(where);
        return -1;
    }
    *result = f.keyed ? kNotAuthenticated : 0;
    if (status) *status = 0;
    const sealkit::RecordKind kind = f.keyed ? sealkit::RecordKind::Hmac : sealkit::RecordKind::Plain;

    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    int32_t st = Signature_GetBlob(signature, &blob, &blobLength);
    if (st != 0) return CW_FAILED(where, st);
    // The blob is copied into a string so that it can be freed at once and is null-terminated for
    // decoding. A missing blob becomes an empty string, which fails as undecodable below.
    std::string text(reinterpret_cast<const char *>(blob ? blob : reinterpret_cast<const uint8_t *>("")),
                     static_cast<size_t>(blob ? blobLength : 0));
    zt_free(blob);
    uint8_t *der = nullptr;
    int32_t derLength = 0;
    sealkit::ClickRecord record;
    bool decoded = !text.empty() &&
                   ZFLDecodeFromMemory(text.c_str(), static_cast<int32_t>(text.size()), &der, &derLength) == 0 &&
                   der && sealkit::decode_record(der, static_cast<size_t>(derLength), kind, &record);
    // Freed before the outcome is examined, so both paths are covered; the record is what the rest
    // of the function uses.
    zt_free(der);
    if (!decoded) {
        report_message(TB_ERRKIND_NEW, 0, f.locDecodeFailed, f.msgDecodeFailed, {}, __LINE__);
        return -1;
    }
    Ref engine;
    if ((st = Signature_GetEngine(signature, engine.out())) != 0) return CW_FAILED(where, st);
    {
        Ref hash;
        // The hash object is fetched just to find out whether the engine knows the recorded
        // algorithm. The digests below ask for it again by name.
        st = SecurityEngine_GetHash(engine.get(), record.hashAlg.c_str(), hash.out());
        if (st != 0) return CW_FAILED(where, st);
        if (!hash) {
            if (f.keyed)
                report_message(TB_ERRKIND_NEW, 0, where, kMsgUnknownHash, record.hashAlg, __LINE__);
            else
                CW_INVALID(104564);
            return -1;
        }
    }
    Bytes dataDigest, primaryDigest;
    if (!engine_digest(engine.get(), record.hashAlg, s->data, &dataDigest, where)) return -1;
    // A mismatch is noted and the work goes on, so the recorded texts still reach the signature
    // and a changed document can be inspected.
    if (!sealkit::same_bytes(dataDigest.data(), dataDigest.size(), record.dataDigest.data(),
                             record.dataDigest.size()))
        *result = 1;
    // The record is encoded again from its decoded fields and digested, then compared with the
    // digest stored in it. This shows a change in the record itself, where the test above shows
    // one in the signed data.
    Bytes primary = sealkit::encode_primary(record, kind);
    if (!engine_digest(engine.get(), record.hashAlg, primary, &primaryDigest, where)) return -1;
    if (!sealkit::same_bytes(primaryDigest.data(), primaryDigest.size(), record.primaryDigest.data(),
                             record.primaryDigest.size()))
        *result = 1;

    std::string authenticatedBy, notaryText;
    if (f.keyed) {
        // The code is computed over the recorded primary digest, which the step above has compared
        // with the actual record. A match turns "not authenticated" into 0 but leaves 1 alone, so
        // the right secret does not make a changed document valid. With neither form of the secret
        // the step is skipped.
        if (!s->secret.empty() || !s->hashedSecret.empty()) {
            Bytes mac;
            if ((st = compute_hmac(engine.get(), record.hashAlg, s->secret, s->hashedSecret, record.primaryDigest,
                                   &mac)) != 0)
                return CW_FAILED(where, st);
            // A changed document stays reported as changed (1): a wrong secret must not
            // hide that the data or the record no longer match.
            if (!sealkit::same_bytes(mac.data(), mac.size(), record.hmac.data(), record.hmac.size())) {
                if (*result != 1) *result = kWrongSecret;
            }
            else if (*result == kNotAuthenticated)
                *result = 0;
        }
    }
    // The hook gets the result so far and a pointer to it, so the steps below must read the result
    // again. An override ends the verification here: the caller gets the override in status, and
    // the information texts are not updated.
    uint32_t override = 0;
    if ((st = DefaultSecurityEngine_PerformSignatureVerification(engine.get(), signature, 2, *result, &override,
                                                                   result)) != 0)
        return CW_FAILED(where, st);
    if (override != 0) {
        if (status) *status = override;
        DefaultSignature_SetStatus(signature, kOverridden);
        return 0;
    }
    // A result of 1 or kWrongSecret matches neither test, so a changed document or a wrong secret
    // gets its notarizations neither checked nor added.
    if (f.keyed && (*result == 0 || (*result & kNotAuthenticated))) {
        VQSObject node = form_node_of(engine.get());
        int32_t count = 0;
        if (node) notary_count(node, &count);
        // The notarized bytes are the recorded primary digest followed by the recorded
        // authentication code. Signing and checking share this buffer; another order or content
        // would make the existing notarizations fail.
        Bytes notarized = record.primaryDigest;
        notarized.insert(notarized.end(), record.hmac.begin(), record.hmac.end());
        // Existing notarizations are consulted only when no secret has settled the matter and no
        // certificate was given. A new one is added only after the result has reached 0, so a
        // certificate alone cannot notarize an unauthenticated signature.
        if ((*result & kNotAuthenticated) && !s->certificate && count > 0) {
            std::string signer;
            if ((st = check_notarizations(engine.get(), signature, node, notarized, &signer, &notaryText, result)) !=
                0)
                return CW_FAILED(where, st);
            if (!signer.empty()) authenticatedBy = format_texts(message_text(1480), {signer});
        } else if (*result == 0 && s->certificate && node) {
            add_notarization(s->certificate, node, notarized, count);
        }
    }
    // The texts fill the message by position: four for the keyed flavour, where signer and notary
    // text stay empty unless a notarization authenticated, and two for the plain one.
    std::string info1 = f.keyed ? format_texts(message_text(f.msgDemographics),
                                               {record.hashAlg, authenticatedBy, demographics(record), notaryText})
                                : format_texts(message_text(f.msgDemographics), {record.hashAlg, demographics(record)});
    // Type 1 goes to the base signature, and the types from kFirstInfo on go to the own record
    // below. signature_get_info divides its reads in the same way.
    if ((st = DefaultSignature_SetInfo(signature, 1, info1.c_str())) != 0) return CW_FAILED(where, st);
    if ((st = DefaultSignature_SetStatus(signature, *result)) != 0) return CW_FAILED(where, st);
    // Types 21 and 22, the signer and secret lists, are kept for the keyed flavour only.
    const int last = f.keyed ? 22 : 20;
    for (int type = kFirstInfo; type <= last; ++type)
        if ((st = set_info(signature, type, recorded(record, type))) != 0) return st;
    return 0;
}

int32_t signature_get_info(VQSObject signature, uint32_t which, char **out) {
    if (out) *out = nullptr;
    // Types 0 and 1 are answered by the superclass function. Type 2 belongs to neither range and
    // is refused below as invalid.
    if (which <= 1) {
        int32_t kind = 0;
        VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(signature, u"Signature_GetInfo", &kind,
                                                                       flavour().signatureClass, 0x01000300u);
        if (!base) return CW_FAILED(flavour().locGetDataByPath, -1);
        return Signature_GetInfoByProc(signature, base, VQS_KIND_NARROW, kind, which, out);
    }
    SignatureInfo *info = info_of(signature);
    if (!info || !out || which > static_cast<uint32_t>(flavour().keyed ? 22 : 20) || which < kFirstInfo) {
        CW_INVALID(flavour().locGetDataByPath);
        return -1;
    }
    Lock lock(signature, Lock::Read);
    if (lock.status() != 0) return CW_FAILED(flavour().locGetDataByPath, lock.status());
    // A text that was empty or not yet recorded gives status 0 with a null output, so callers must
    // test the pointer as well as the status.
    if (!info->present[which]) return 0;
    *out = cp_strdupA(info->text[which].c_str());
    if (!*out) {
        CW_NO_MEMORY(flavour().locGetDataByPath);
        return -1;
    }
    return 0;
}

int32_t signature_data_by_path(VQSObject signature, const char *path, int32_t valueOnly, int32_t *flag,
                               char **value) {
    const Flavour &f = flavour();
    if (!signature || !value) {
        CW_INVALID(f.locGetDataByPath);
        return -1;
    }
    *value = nullptr;
    int32_t kind = 0;
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(signature, u"Signature_GetDataByPath", &kind,
                                                                   f.signatureClass, 0x01000300u);
    if (!base) return CW_FAILED(f.locGetDataByPath, -1);
    int32_t st = Signature_GetDataByPathByProc(signature, base, VQS_KIND_NARROW, kind, path, valueOnly, flag, value);
    if (st != 0) return CW_FAILED(f.locGetDataByPath, st);
    // The superclass answers first and its value wins; the names below are tried only when it
    // succeeded without a value. The null test on the path must precede the string built from it.
    if (*value || !path) return 0;

    // The engine's own paths.
    std::string name;
    std::string whole = path;
    if (!f.keyed) {
        name = sealkit::narrow(sealkit::last_segment(sealkit::wide(path)).c_str());
    } else {
        // Just the part before the first colon is cut off: "X:TitleText" looks up "TitleText", but
        // "A:B:TitleText" looks up "B:TitleText" and finds nothing. With the prefix "Notarization"
        // the remainder goes on whole, so "Notarization:0:Foo" passes "0:Foo".
        size_t colon = whole.find(':');
        if (colon == std::string::npos) {
            name = whole;
        } else {
            std::string prefix = sealkit::narrow(sealkit::strip_blanks(sealkit::wide(whole.substr(0, colon).c_str())).c_str());
            if (prefix == "Notarization") {
                st = notarization_path(signature, whole.substr(colon + 1), valueOnly, flag, value);
                return st != 0 ? CW_FAILED(f.locPathHelper, st) : 0;
            }
            name = whole.substr(colon + 1);
        }
        if (name == "isHMAC") {
            *value = cp_strdupA("1");
            return 0;
        }
        // Without an index or sub-path this yields the status of the first authenticating
        // notarization.
        if (name == "Notarization") return notarization_path(signature, "", valueOnly, flag, value);
    }
    static const char *const kNames[] = {"Answer1Text",   "Answer2Text",   "Answer3Text",   "Answer4Text",
                                         "Answer5Text",   "Question1Text", "Question2Text", "Question3Text",
                                         "Question4Text", "Question5Text", "TitleText",     "MainPrompt",
                                         "MainText",      "EchoPrompt",    "EchoText",      "ButtonPrompt",
                                         "AcceptText",    "RejectText",    "HMACSigner",    "HMACSecret"};
    // The two HMAC names stand last in the table so that the plain flavour can leave them out by a
    // shorter count.
    const int count = f.keyed ? 20 : 18;
    for (int i = 0; i < count; ++i) {
        if (name != kNames[i]) continue;
        SignatureInfo *info = info_of(signature);
        if (!info) return 0;
        Lock lock(signature, Lock::Read);
        if (lock.status() != 0) return CW_FAILED(f.locPathHelper, lock.status());
        // The table's order is the type numbering: "TitleText" at index 10 is type 13 in
        // recorded(), counting from 3. A name inserted in the middle would shift every later one
        // to the wrong text.
        int type = kFirstInfo + i;
        if (info->present[type]) *value = cp_strdupA(info->text[type].c_str());
        return 0;
    }
    // An unknown name is not an error: the value stays null and the status is 0.
    return 0;
}

} // namespace tb::clickwrap

// The signature-pad signature: opening a blob, verifying it against the signed data and
// the signer's secret, its demographic text, its image and its data paths.
#include "engine/engine.h"

#define SK_SOURCE u"src/padseal/engine/signature"

#include <cstdio>
#include <initializer_list>
#include <ctime>
#include <memory>
#include <new>

#include <openssl/evp.h>

#include "DefaultSecurityEngine.h"
#include "DefaultSignature.h"
#include "ObjectDictionary.h"
#include "Signature.h"
#include "VQSUserData.h"
#include "engine/glue.h"
#include "engine/notary.h"
#include "engine/pad.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "sealkit/state.h"
#include "sealui/ink.h"
#include "tablet/protect.h"
#include "tablet/record.h"
#include "TabletHardware.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace tb::padseal {

namespace {

constexpr uint32_t kChanged = 0x1;
constexpr uint32_t kNoSecret = 0x20000;
constexpr uint32_t kWrongSecret = 0x400000;
constexpr uint32_t kFrameworkFlagged = 0x10000;

// A verification run.
struct VerifyState {
    Bytes secret;       // UTF-16LE code units
    Bytes hashedSecret;
    bool haveSecret = false, haveHashed = false;
    VQSObject certificate = nullptr; // the verifier's, for a new notarization (one reference)
    EVP_MD_CTX *digest = nullptr;
    ~VerifyState() {
        EVP_MD_CTX_free(digest);
        if (certificate) VQSObject_ReleaseRef(certificate);
        cleanse(secret);
        cleanse(hashedSecret);
    }
};

int16_t verify_state_gone(VQSObject holder) {
    delete static_cast<VerifyState *>(sealkit::take_state(holder));
    return 0;
}

// Rebuilds a pad's capture data from its blob with the pad of that name.
int32_t rebuild_capture(const Text &padName, const Bytes &blob, VQSObject *captureData) {
    *captureData = nullptr;
    sealkit::Ref pad;
    if (int32_t st = find_pad(padName, pad.out()); st != 0) return st;
    if (!pad) return 0;
    return TabletHardware_GetCaptureData(pad.get(), blob.data(), static_cast<int32_t>(blob.size()), captureData);
}

std::u16string label(int32_t id, const char16_t *fallback) { return message_text(id).value_or(fallback); }

// The message with each "%s" replaced by the next text, in order.
std::u16string fill_in(const std::u16string &message, std::initializer_list<std::u16string> texts) {
    std::u16string out;
    auto next = texts.begin();
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == u'%' && i + 1 < message.size() && message[i + 1] == u's') {
            if (next != texts.end()) out += *next++;
            ++i;
        } else {
            out.push_back(message[i]);
        }
    }
    return out;
}

std::u16string wide_ascii(const char *s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// The text the signature shows: the sign time, the dialog's texts, the questions and
// answers (secret ones hidden) and the hash algorithm.
std::u16string demographic_text(const TabletInfo &info, const std::u16string &subject,
                                const std::u16string &notaryInformation) {
    std::u16string body;
    char when[32] = "";
    const time_t t = static_cast<time_t>(info.signTime);
    struct tm parts {};
    if (gmtime_r(&t, &parts)) std::strftime(when, sizeof when, "%Y%m%dT%H%M%S", &parts);
    body += label(861, u"Click Sign Time:") + u" " + wide_ascii(when) + u"\r\n\r\n";
    auto add = [&](const Text &value, int32_t id, const char16_t *fallback) {
        if (value) body += label(id, fallback) + u" " + *value + u"\r\n\r\n";
    };
    add(info.titleText, 880, u"Title Text:");
    add(info.mainPrompt, 863, u"Main Prompt:");
    add(info.mainText, 864, u"Main Text:");
    for (int32_t i = 0; i < info.questionCount(); ++i) {
        const Text &q = info.questions[static_cast<size_t>(i)];
        if (!q) continue;
        const bool secret = (info.hmacSecret >> i) & 1u;
        const Text &a = info.answers[static_cast<size_t>(i)];
        body += *q + u"\r\n" + (secret ? std::u16string(u"** Secret **") : a.value_or(u"")) + u"\r\n\r\n";
    }
    add(info.echoPrompt, 875, u"Echo Prompt:");
    add(info.echoText, 876, u"Echo Text:");
    add(info.buttonPrompt, 877, u"Button Prompt:");
    add(info.acceptText, 878, u"Accept Text:");
    add(info.rejectText, 879, u"Reject Text:");
    std::u16string authenticated;
    if (!subject.empty())
        authenticated = fill_in(label(1480, u"\r\n\r\nAuthenticated by: %s"), {subject});
    return fill_in(label(1646, u"\r\n\r\nHash Algorithm: %s\r\n\r\nAdditional Information:%s\r\n\r\n%s%s"),
                   {info.hashAlg.value_or(u""), authenticated, body, notaryInformation});
}

std::u16string decimal(int64_t v) { return wide_ascii(std::to_string(v).c_str()); }

std::u16string mask_text(uint32_t mask) {
    std::u16string out;
    for (int i = 0; i < 32; ++i) {
        if (!((mask >> i) & 1u)) continue;
        if (!out.empty()) out += u",";
        out += u"answer" + decimal(i + 1);
    }
    return out;
}

std::u16string colour_text(uint32_t colour) {
    char buf[16];
    const uint32_t rgb = (colour & 0xFFu) << 16 | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
    std::snprintf(buf, sizeof buf, "#%06X", rgb);
    return wide_ascii(buf);
}

bool digits_only(const std::u16string &s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// "Notarization[:index][:sub-path]": 1 when the path is another one.
int32_t notarization_path(VQSObject signature, SignatureData &sig, const std::u16string &raw, int32_t valueOnly,
                          int32_t *flag, TBWChar **value) {
    std::u16string path;
    for (char16_t c : raw)
        if (c != u'\t' && c != u'\r' && c != u'\n' && c != u' ') path.push_back(c);
    static constexpr std::u16string_view kName = u"Notarization";
    if (path.compare(0, kName.size(), kName) != 0 || (path.size() > kName.size() && path[kName.size()] != u':'))
        return 1;
    std::u16string rest = path.size() > kName.size() ? path.substr(kName.size() + 1) : u"";
    int64_t index = -1;
    size_t d = 0;
    while (d < rest.size() && rest[d] >= u'0' && rest[d] <= u'9') ++d;
    std::u16string sub = rest;
    if (d > 0 && (d == rest.size() || rest[d] == u':')) {
        index = d <= 9 ? std::stoll(std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(d))) : INT64_MAX;
        sub = d < rest.size() ? rest.substr(d + 1) : u"";
    }
    sealkit::Lock lock(signature, sealkit::Lock::Read);
    if (lock.status() != 0) return SK_FAILED(kLocSignatureGetDataByPath, lock.status());
    auto give = [&](const std::u16string &name, const std::u16string &text) {
        *value = text_out(valueOnly ? text : name + u"=" + text);
        return *value ? 0 : -1;
    };
    if (index < 0 && sub == u"Count") return give(std::u16string(kName), decimal(static_cast<int64_t>(sig.notarizations.size())));
    VQSObject chosen = nullptr;
    if (index >= 0) {
        // The index is bounded by the notarizations the last verification recorded.
        if (static_cast<uint64_t>(index) < sig.notarizations.size()) chosen = sig.notarizations[static_cast<size_t>(index)];
    } else {
        for (VQSObject n : sig.notarizations) {
            uint32_t status = 0;
            if (Signature_GetStatus(n, &status) == 0 && (status & kTrustOnly) == 0) {
                chosen = n;
                break;
            }
        }
    }
    if (!chosen) return 0;
    if (!sub.empty() && sub != u"LastVerificationStatus") {
        // The notarization's own path as written (its engine reads its own blanks).
        std::u16string own = raw.substr(raw.find(u':') + 1);
        if (index >= 0) own = own.substr(own.find(u':') + 1);
        const size_t first = own.find_first_not_of(u" \t\r\n");
        own = first == std::u16string::npos ? std::u16string() : own.substr(first);
        return Signature_GetDataByPathW(chosen, own.c_str(), valueOnly, flag, value);
    }
    uint32_t status = 0;
    Signature_GetStatus(chosen, &status);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(status));
    return give(u"LastVerificationStatus", wide_ascii(buf));
}

} // namespace

std::optional<PathValue> signature_path_value(const TabletInfo &info, const std::u16string &raw) {
    std::u16string path;
    for (char16_t c : raw)
        if (c != u'\t' && c != u'\r' && c != u'\n' && c != u' ') path.push_back(c);
    std::u16string name = path, sub;
    int64_t index = -1;
    bool hasRest = false;
    if (size_t colon = path.find(u':'); colon != std::u16string::npos) {
        name = path.substr(0, colon);
        std::u16string rest = path.substr(colon + 1);
        hasRest = true;
        size_t d = 0;
        while (d < rest.size() && rest[d] >= u'0' && rest[d] <= u'9') ++d;
        if (d > 0 && d <= 9 && (d == rest.size() || rest[d] == u':')) {
            index = std::stoll(std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(d)));
            if (d < rest.size()) sub = rest.substr(d + 1);
        } else {
            sub = rest;
        }
    }
    const bool plain = index < 0 && sub.empty();
    struct TextPath {
        const char16_t *name;
        Text TabletInfo::*field;
    };
    static const TextPath kTexts[] = {
        {u"TitleText", &TabletInfo::titleText},     {u"MainPrompt", &TabletInfo::mainPrompt},
        {u"MainText", &TabletInfo::mainText},       {u"EchoPrompt", &TabletInfo::echoPrompt},
        {u"EchoText", &TabletInfo::echoText},       {u"ButtonPrompt", &TabletInfo::buttonPrompt},
        {u"AcceptText", &TabletInfo::acceptText},   {u"RejectText", &TabletInfo::rejectText},
        {u"StartText", &TabletInfo::startText},     {u"EndText", &TabletInfo::endText},
    };
    for (const TextPath &t : kTexts) {
        if (name != t.name) continue;
        const Text &v = info.*(t.field);
        if (!plain || !v) return std::nullopt;
        return PathValue{name, *v};
    }
    for (const char16_t *prefix : {u"Question", u"Answer"}) {
        const std::u16string p(prefix);
        if (name.size() > p.size() + 4 && name.compare(0, p.size(), p) == 0 &&
            name.compare(name.size() - 4, 4, u"Text") == 0) {
            const std::u16string digits = name.substr(p.size(), name.size() - p.size() - 4);
            if (!digits_only(digits) || digits.size() > 2 || !plain) return std::nullopt;
            const int n = std::stoi(std::string(digits.begin(), digits.end()));
            if (n < 1 || n > kMaxQuestions || n > info.questionCount()) return std::nullopt;
            const Text &v = p == u"Question" ? info.questions[static_cast<size_t>(n - 1)]
                                             : info.answers[static_cast<size_t>(n - 1)];
            if (!v) return std::nullopt;
            return PathValue{name, *v};
        }
    }
    if (name == u"HMACSigner" || name == u"HMACSecret" || name == u"ReadOnly") {
        const uint32_t mask = name == u"HMACSigner" ? info.hmacSigner : name == u"HMACSecret" ? info.hmacSecret
                                                                                              : info.readOnly;
        if (!mask) return std::nullopt;
        return PathValue{name, mask_text(mask)};
    }
    if (name == u"PenColor") return PathValue{name, colour_text(info.penColor)};
    if (name == u"BackgroundColor") return PathValue{name, colour_text(info.backgroundColor)};
    if (name == u"isHMAC") return info.hmacSecret ? std::optional<PathValue>(PathValue{name, u"1"}) : std::nullopt;
    if (name == u"Packet" && info.captureKind == 0) {
        if (index < 0) {
            if (sub.empty() || sub == u"Count")
                return PathValue{sub.empty() ? name : sub, decimal(static_cast<int64_t>(info.packets.size()))};
            if (sub == u"xExtent") return PathValue{sub, decimal(info.xExtent)};
            if (sub == u"yExtent") return PathValue{sub, decimal(info.yExtent)};
            return std::nullopt;
        }
        if (static_cast<size_t>(index) >= info.packets.size()) return std::nullopt;
        const TabletPacket &p = info.packets[static_cast<size_t>(index)];
        if (sub == u"x") return PathValue{sub, decimal(p.x)};
        if (sub == u"y") return PathValue{sub, decimal(p.y)};
        if (sub == u"pressure") return PathValue{sub, decimal(p.pressure)};
        if (sub == u"timestamp") return PathValue{sub, decimal(p.timestamp)};
        if (sub == u"buttonStatus") return PathValue{sub, decimal(static_cast<int32_t>(p.buttonStatus))};
        return std::nullopt;
    }
    (void)hasRest;
    return std::nullopt;
}

Bytes signature_image(const TabletInfo &info, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) width = 200, height = 100;
    if (width > static_cast<uint32_t>(sealui::kMaxImageSide) || height > static_cast<uint32_t>(sealui::kMaxImageSide))
        return {};
    if (info.captureKind == 1)
        return capture_image(info.captureData, static_cast<int>(width), static_cast<int>(height), info.penColor,
                             info.backgroundColor);
    if (info.captureKind != 0) return {};
    auto pic = sealui::render_ink(info.packets, {info.xExtent, info.yExtent, info.extent3, info.extent4},
                                  static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (!pic) return {};
    return sealui::bmp_of(*pic, info.penColor, info.backgroundColor);
}

int32_t signature_set_blob(VQSObject signature, const uint8_t *blob, int32_t length) {
    SignatureData *data = signature_data(signature);
    if (!data || (!blob && length > 0) || length < 0) {
        SK_INVALID(kLocSetBlob);
        return -1;
    }
    int32_t kind = 0;
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(signature, u"DefaultSignature_SetBlob", &kind,
                                                                   kSignatureClass, kClassVersion);
    if (!base) return SK_FAILED(kLocSetBlob, -1);
    int32_t st = DefaultSignature_SetBlobByProc(signature, base, 0, kind, blob, length);
    if (st != 0) return SK_FAILED(kLocSetBlob, st);
    TabletInfo &info = data->info;
    info.clear();
    auto password = record_password(kLocDecryptBlob);
    if (!password) return SK_FAILED(kLocSetBlob, -1);
    Bytes plain;
    const Bytes sealed(blob, blob + length);
    int32_t rebuilt = 0;
    const bool opened = decrypt_blob(sealed, *password, plain) && decode_plaintext(plain, info, rebuild_capture, rebuilt);
    cleanse(plain);
    if (rebuilt != 0) {
        info.clear();
        return SK_FAILED(kLocSetBlob, rebuilt);
    }
    if (!opened) {
        info.clear();
        SK_REPORT(TB_ERRKIND_NEW, 0, kLocSetBlob, kMsgAltered, nullptr);
        return -1;
    }
    sealkit::Ref engine;
    Signature_GetEngine(signature, engine.out());
    sealkit::Ref certificate;
    if ((st = new_certificate(nullptr, engine.get(), nullptr, 0, certificate.out())) != 0) return SK_FAILED(kLocSetBlob, st);
    if ((st = update_subject_name(certificate.get(), info)) != 0) return SK_FAILED(kLocSetBlob, st);
    if ((st = DefaultSignature_SetSigningCert(signature, certificate.get())) != 0) return SK_FAILED(kLocSetBlob, st);
    return 0;
}

int32_t signature_verify_start(VQSObject signature, VQSObject data, uint32_t *code, VQSObject *state) {
    if (!state) {
        SK_INVALID(kLocVerifyStartWithData);
        return -1;
    }
    *state = nullptr;
    if (code) *code = 0;
    SignatureData *sig = signature_data(signature);
    if (!sig) {
        SK_INVALID(kLocVerifyStartWithData);
        return -1;
    }
    auto run = std::unique_ptr<VerifyState>(new (std::nothrow) VerifyState);
    if (!run) {
        SK_NO_MEMORY(kLocVerifyStartWithData);
        return -1;
    }
    if (data) {
        int32_t exists = -1;
        sealkit::Ref item;
        if (ObjectDictionary_ItemExistsW(data, u"secret", &exists) == 0 && exists == 0 &&
            ObjectDictionary_GetItemW(data, u"secret", item.out()) == 0 && item) {
            TBWChar *text = nullptr;
            if (VQUDGetStringW(item.get(), &text) == 0 && text) {
                std::u16string secret = take_text(text);
                run->secret = encode_secret(secret);
                run->haveSecret = true;
                cleanse(secret);
            }
        } else if (ObjectDictionary_ItemExistsW(data, u"hashedSecret", &exists) == 0 && exists == 0 &&
                   ObjectDictionary_GetItemW(data, u"hashedSecret", item.out()) == 0 && item) {
            uint8_t *octets = nullptr;
            int32_t count = 0;
            // The holder's own bytes (not a copy), read while the item is held.
            if (VQUDGetOctetList(item.get(), -1, &octets, &count) == 0 && octets && count > 0) {
                run->hashedSecret.assign(octets, octets + count);
                run->haveHashed = true;
            }
        }
    }
    if (data) {
        int32_t exists = -1;
        if (ObjectDictionary_ItemExistsW(data, u"certificate", &exists) == 0 && exists == 0)
            ObjectDictionary_GetItemW(data, u"certificate", &run->certificate);
    }
    run->digest = EVP_MD_CTX_new();
    const EVP_MD *md = hash_number(sig->info.hashAlg) == 1 ? EVP_md5() : EVP_sha1();
    if (!run->digest || EVP_DigestInit_ex(run->digest, md, nullptr) != 1) {
        SK_NO_MEMORY(kLocVerifyStartWithData);
        return -1;
    }
    VQSObject holder = sealkit::hold_state(run.get(), &verify_state_gone);
    if (!holder) {
        SK_NO_MEMORY(kLocVerifyStateDeleteListener);
        return -1;
    }
    run.release();
    *state = holder;
    return 0;
}

int32_t signature_verify_next(VQSObject signature, VQSObject state, const uint8_t *data, int32_t length) {
    if (length < 1) return 0;
    auto *run = sealkit::state_as<VerifyState>(state);
    if (!signature || !run || !data) {
        SK_INVALID(kLocVerifyNext);
        return -1;
    }
    if (EVP_DigestUpdate(run->digest, data, static_cast<size_t>(length)) != 1) return SK_FAILED(kLocVerifyNext, -1);
    return 0;
}

int32_t signature_verify_end(VQSObject signature, VQSObject state, uint32_t *code, uint32_t *status) {
    auto *run = sealkit::state_as<VerifyState>(state);
    SignatureData *sig = signature_data(signature);
    if (!run || !sig || !status) {
        SK_INVALID(kLocVerifyEnd);
        return -1;
    }
    if (code) *code = 0;
    *status = 0;
    TabletInfo &info = sig->info;
    const int32_t algorithm = hash_number(info.hashAlg) == 1 ? 1 : 2;
    uint32_t result = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(run->digest, md, &n) != 1) return SK_FAILED(kLocVerifyEnd, -1);
    if (!same_bytes(Bytes(md, md + n), info.messageDigest)) result |= kChanged;
    const Bytes record = encode_info(info);
    if (!same_bytes(digest(algorithm, record.data(), record.size()), info.infoDigest)) result |= kChanged;
    if (info.hmacSecret) {
        if (run->haveSecret || run->haveHashed) {
            const Bytes mac = compute_hmac(algorithm, run->secret, run->hashedSecret, info.infoDigest);
            if (!same_bytes(mac, info.hmac)) result |= kWrongSecret;
        } else {
            result |= kNoSecret;
        }
    }
    sealkit::Ref engine;
    Signature_GetEngine(signature, engine.out());
    if (!engine) {
        SK_INVALID(kLocPerformSignatureVerification);
        return -1;
    }
    uint32_t frameworkCode = 0, checked = result;
    int32_t st = DefaultSecurityEngine_PerformSignatureVerification(engine.get(), signature, 2, result, &frameworkCode,
                                                                    &checked);
    if (st != 0) return SK_FAILED(kLocVerifyEnd, st);
    if (frameworkCode != 0) {
        if (code) *code = frameworkCode;
        DefaultSignature_SetStatus(signature, kFrameworkFlagged);
        return 0;
    }
    result = checked;
    // Signatures with secret answers: a verifier without the secret may be answered by the
    // form's notarizations; one who proved the secret may add a notarization.
    std::u16string subject, notaryInformation;
    if (info.hmacSecret) {
        sealkit::Ref node(form_node_of(engine.get()));
        Bytes notarized = info.infoDigest;
        notarized.insert(notarized.end(), info.hmac.begin(), info.hmac.end());
        const int32_t count = notarization_count(node.get());
        if (result == kNoSecret && !run->certificate && count > 0) {
            if ((st = verify_notarizations(engine.get(), signature, node.get(), notarized, &result, &subject,
                                           &notaryInformation)) != 0)
                return SK_FAILED(kLocVerifyEnd, st);
        } else if (result == 0 && run->certificate && node) {
            if ((st = create_notarization(run->certificate, node.get(), notarized, count)) != 0)
                return SK_FAILED(kLocVerifyEnd, st);
        }
    }
    const std::u16string text = demographic_text(info, subject, notaryInformation);
    DefaultSignature_SetInfoW(signature, 1, text.c_str());
    DefaultSignature_SetStatus(signature, result);
    *status = result;
    return 0;
}

int32_t signature_get_image(VQSObject signature, uint32_t width, uint32_t height, TBWChar **mimeType, uint32_t *value,
                            uint8_t **image, int32_t *length) {
    if (value) *value = 0;
    if (image) *image = nullptr;
    if (length) *length = 0;
    SignatureData *sig = signature_data(signature);
    if (!sig || !image || !length) {
        SK_INVALID(kLocGetImage);
        return -1;
    }
    if (mimeType) *mimeType = text_out(u"image/bmp");
    const Bytes bmp = signature_image(sig->info, width, height);
    if (bmp.empty()) return 0;
    *image = bytes_out(bmp);
    if (!*image) {
        SK_NO_MEMORY(kLocGetImage);
        return -1;
    }
    *length = static_cast<int32_t>(bmp.size());
    return 0;
}

int32_t signature_get_image_by_type(VQSObject signature, uint32_t, uint32_t width, uint32_t height, TBWChar **mimeType,
                                    uint32_t *value, uint8_t **image, int32_t *length) {
    const int32_t st = signature_get_image(signature, width, height, mimeType, nullptr, image, length);
    if (value) *value = static_cast<uint32_t>(-1);
    return st;
}

int32_t signature_get_data_by_path(VQSObject signature, const TBWChar *path, int32_t valueOnly, int32_t *flag,
                                   TBWChar **value) {
    SignatureData *sig = signature_data(signature);
    if (!sig || !value) {
        SK_INVALID(kLocSignatureGetDataByPath);
        return -1;
    }
    *value = nullptr;
    int32_t kind = 0;
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyteW(signature, u"Signature_GetDataByPath", &kind,
                                                                   kSignatureClass, kClassVersion);
    if (base) {
        int32_t st = Signature_GetDataByPathByProc(signature, base, 0, kind, reinterpret_cast<const char *>(path),
                                                   valueOnly, flag, reinterpret_cast<char **>(value));
        if (st == 0 && *value) return 0;
        if (*value) cp_freeW(*value);
        *value = nullptr;
    }
    if (flag) *flag = -1;
    if (int32_t st = notarization_path(signature, *sig, path ? path : u"", valueOnly, flag, value); st != 1) return st;
    auto found = signature_path_value(sig->info, path ? path : u"");
    if (!found) return 0;
    *value = text_out(valueOnly ? found->value : found->name + u"=" + found->value);
    return *value ? 0 : -1;
}

} // namespace tb::padseal

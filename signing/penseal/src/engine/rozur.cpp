// The RozUr engine's class: signing captures a handwritten signature bound to a digest of
// the signed bytes and keeps the library's token as the blob; verification restores the
// token and checks it against the bytes, the signer and the expected capture text.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "engine/imaging.h"
#include "library/binding.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "internal/signing_hooks.h"
#include "tamberly/tb_export.h"
#include "penseal.h"
#include "platform/utf.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace tb::penseal {
namespace {

// Passed as the source name with each error report and with the class registration.
constexpr const char16_t *kSrc = u"src/digisign/penseal";

constexpr int32_t kLocSign = 13576, kLocFullName = 13577, kLocVerify = 13578, kLocExists = 13579,
                  kLocIdentities = 13580, kLocDemographics = 13581, kLocImage = 13582, kLocUpdate = 13587,
                  kLocInfo = 13857, kLocParamInfo = 13861, kLocEngine = 13884, kLocCRL = 13912,
                  kLocRegister = 103761;

// Message numbers are used in two ways: most go to fail() as the reason of an error, while 353,
// 355, 356, 385, 386 and 387 are looked up by message_text() as wording for the caller.
constexpr int32_t kMsgInvalid = 107, kMsgNoMemory = 108, kMsgUnimplemented = 144, kMsgNoWindow = 13564,
                  kMsgBadToken = 13565, kMsgBadClaimedId = 13566, kMsgBadPrompt = 13567, kMsgNoTimers = 13568,
                  kMsgUnexpected = 13569, kMsgNoPen = 13571, kMsgNoCaptureWindow = 13572, kMsgSaveToken = 13573,
                  kMsgRestoreToken = 13574, kMsgNoImage = 13583, kMsgCannotRender = 13584,
                  kMsgBadMapping = 13585, kMsgVerifyText = 353, kMsgDemographics = 355,
                  kMsgNoDemographics = 356, kMsgUnknownUser = 385, kMsgDescription = 386, kMsgAsPerForm = 387;

// These are separate bits that ds_verify joins with OR, so one result can carry several findings.
// A changed document with another signer gives 0x100 | 0x4 = 0x104. kStatusNotAuthenticated is the
// exception: it is set only when no other bit is.
constexpr uint32_t kStatusFailed = 0x1, kStatusWrongSigner = 0x4, kStatusMismatch = 0x100,
                   kStatusUnreadable = 0x200, kStatusNotAuthenticated = 0x20000;
// ds_update hands this out through its result argument when the user gives no name; the call
// itself still returns 0.
constexpr int16_t kNotConfirmed = 10;

// The fixed description of this integration that the library binds into each token.
constexpr char kDescription[] = "Tamberly forms RozUr handwritten signature";

modulekit::ClassGuard g_guard;
// Set from outside through DSRozUr_SetIdentityPrompter and read by ds_update, hence atomic. While
// it is null, ds_update cannot ask for a name and reports an error.
std::atomic<RozUrIdentityPrompter> g_prompter{nullptr};

// Only files the report; the caller still has to return -1 itself.
void fail(int32_t location, int32_t message) { VK_REPORT(kSrc, TB_ERRKIND_NEW, 0, location, message, nullptr); }

// Looks up a message by its number through the "%#s" conversion of cp_smprintfW. When that returns
// null the result is an empty string, with no error reported, so callers go on with empty text.
std::u16string message_text(int32_t id) {
    std::u16string out;
    if (TBWChar *t = cp_smprintfW(u"%#s", id)) {
        out = t;
        cp_freeW(t);
    }
    return out;
}

// Fills the "%s" and "%d" conversions of a message text in order.
std::u16string fill(const std::u16string &format, const std::vector<std::u16string> &args) {
    // Arguments are appended to the output and not scanned again, so a "%s" inside the capture
    // text stays as typed. With the format "%s: %d" and the arguments "a" and "7" the result is
    // "a: 7".
    std::u16string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u's' || format[i + 1] == u'd')) {
            // A conversion without an argument left is dropped from the output; surplus arguments
            // are ignored.
            if (next < args.size()) out += args[next++];
            // Steps over the conversion letter, which would otherwise be copied as ordinary text.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Null becomes an empty string in both directions, so text from the library or a caller can be
// compared and passed on without a null check.
std::string utf8(const TBWChar *s) { return s ? tb::platform::utf16_to_utf8(s) : std::string(); }
std::u16string wide(const char *s) { return s ? tb::platform::utf8_to_utf16(s) : std::u16string(); }

// Gives the caller a copy made by cp_strdupW, which the caller then owns. On failure the error is
// already reported and *out is null, so callers only return -1. The out pointer itself must not be
// null.
bool out_text(const std::u16string &text, TBWChar **out, int32_t location) {
    *out = cp_strdupW(text.c_str());
    if (!*out) fail(location, kMsgNoMemory);
    return *out != nullptr;
}

// The defaults matter: without a SignatureType parameter, sign stays false and most slots refuse
// the call.
struct Params {
    bool sign = false;
    std::u16string captureText;
    std::u16string identityPrompt;
    bool hasPrompt = false;
};

// The engine's parameters from the name/value arrays (the first match of each name).
Params read_params(const TBWChar *const *names, int32_t count, const TBWChar *const *values) {
    Params p;
    // These flags record that a name was seen, whatever its value. A first SignatureType of
    // "Other" followed by a second of "Sign" therefore leaves sign false.
    bool type = false, text = false;
    for (int32_t i = 0; i < count; ++i) {
        // A null name or value inside the arrays counts as empty text; arrays_ok checks only the
        // arrays themselves.
        std::u16string n = names[i] ? names[i] : u"", v = values[i] ? values[i] : u"";
        if (n == u"SignatureType" && !type) {
            type = true;
            // The comparison is exact, including case: "sign" does not count.
            p.sign = v == u"Sign";
        } else if (n == u"SignatureText" && !text) {
            text = true;
            p.captureText = v;
        } else if (n == u"IdentityPrompt" && !p.hasPrompt) {
            p.hasPrompt = true;
            p.identityPrompt = v;
        }
    }
    // The default applies only when the parameter is absent; a SignatureText given as empty stays
    // empty. Signing and verification both get their text here, so a signature made with the
    // default is later compared with the same message, and rewording that message changes the
    // comparison.
    if (!text) p.captureText = message_text(kMsgAsPerForm);
    return p;
}

// Null arrays are accepted when both counts are 0. With any other count both arrays must be
// present and equally long, because read_params indexes them in step.
bool arrays_ok(const TBWChar *const *names, int32_t nameCount, const TBWChar *const *values, int32_t valueCount) {
    return nameCount == valueCount && nameCount >= 0 && (nameCount == 0 || (names && values));
}

// Returns null when there is no form or the form data call leaves the variable alone. ds_sign and
// ds_update both treat null as an error, since their dialogs need an owner window.
void *owner_window(VQSObject form) {
    void *window = nullptr;
    if (form) ZFLGetFormDataW(form, kWindowDataItem, &window);
    return window;
}

// The library's token and digest for one call, destroyed on every path.
struct Token {
    const RozUrLibrary *lib;
    void *p;
    // Creation may yield null, so each user tests p before passing it to the library. The lib
    // pointer is borrowed from library() and must outlive this object.
    explicit Token(const RozUrLibrary *l) : lib(l), p(l->btoken_create()) {}
    ~Token() {
        if (p) lib->btoken_destroy(p);
    }
    // A copy would destroy the same token twice.
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;
};
// Hashes the whole document at construction and owns the library's digest object. As with Token, p
// must be tested for null before use.
struct Digest {
    const RozUrLibrary *lib;
    void *p;
    Digest(const RozUrLibrary *l, const uint8_t *data, int32_t length) : lib(l), p(l->doc_integrity_create()) {
        // Empty data feeds nothing, so the digest stays as the library created it.
        if (p && length > 0) lib->doc_integrity_eat(p, data, length);
    }
    ~Digest() {
        if (p) lib->doc_integrity_destroy(p);
    }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;
};

// A length below 1 means the data is text ending in a zero byte, and its length is measured: "abc"
// with length 0 gives 3. The callers check data for null first. Signing and verification both
// apply this rule, so they hash the same bytes for the same arguments.
int32_t data_length(const uint8_t *data, int32_t length) {
    return length < 1 ? static_cast<int32_t>(std::strlen(reinterpret_cast<const char *>(data))) : length;
}

// Maps failures of the capture call only. ds_sign deals with 0 (success) and 1 (cancelled) before
// it gets here; values without a case, such as 7, become kMsgUnexpected.
int32_t capture_message(int32_t result) {
    switch (result) {
    case 2: return kMsgBadToken;
    case 3: return kMsgBadClaimedId;
    case 4: return kMsgBadPrompt;
    case 5: return kMsgNoMemory;
    case 6: return kMsgNoTimers;
    case 9: return kMsgNoPen;
    case 10: return kMsgNoCaptureWindow;
    default: return kMsgUnexpected;
    }
}

// The rendering call numbers its failures differently from the capture call: 2 means no image here
// but a bad token there, so the two functions are not interchangeable.
int32_t render_message(int32_t result) {
    switch (result) {
    case 1: return kMsgBadToken;
    case 2: return kMsgNoImage;
    case 3: return kMsgCannotRender;
    case 4: return kMsgBadMapping;
    default: return kMsgUnexpected;
    }
}

// Fetches the library table and reports kMsgUnimplemented when none is bound. Slots that call the
// library go through here and return -1 on null.
const RozUrLibrary *bound(int32_t location) {
    const RozUrLibrary *lib = library();
    if (!lib) fail(location, kMsgUnimplemented);
    return lib;
}

// ---- slots

int32_t ds_sign(VQSObject o, VQSObject form, const uint8_t *data, int32_t length, const TBWChar *signer,
                const TBWChar *const *names, int32_t nameCount, const TBWChar *const *values, int32_t valueCount,
                uint8_t **blob, int32_t *blobLength) {
    // The outputs are cleared before anything is checked, so a failed or cancelled call leaves a
    // null blob of length 0.
    if (blob) *blob = nullptr;
    if (blobLength) *blobLength = 0;
    if (!o || !form || !data || !signer || !blob || !blobLength || !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocSign, kMsgInvalid);
        return -1;
    }
    const RozUrLibrary *lib = bound(kLocSign);
    if (!lib) return -1;
    length = data_length(data, length);
    void *window = owner_window(form);
    if (!window) {
        fail(kLocSign, kMsgNoWindow);
        return -1;
    }
    Params p = read_params(names, nameCount, values);
    // Capture is offered only for the type "Sign"; a missing type is refused as well.
    if (!p.sign) {
        fail(kLocSign, kMsgUnimplemented);
        return -1;
    }
    // The digest is complete before the capture window opens, because the capture call binds it to
    // the signature.
    Digest digest(lib, data, length);
    Token token(lib);
    if (!digest.p || !token.p) {
        fail(kLocSign, kMsgNoMemory);
        return -1;
    }
    // The temporary UTF-8 strings live until the end of this statement, which covers the whole
    // capture call. The description is passed without its terminator, 42 of the array's 43 bytes,
    // and ds_verify must pass exactly the same bytes.
    int32_t result = lib->win_btoken_capture2(token.p, utf8(signer).c_str(), utf8(p.captureText.c_str()).c_str(), 1,
                                              window, kDescription, static_cast<int32_t>(sizeof kDescription - 1),
                                              digest.p);
    if (result == 1) return 0; // the user cancelled: success without a signature
    if (result != 0) {
        fail(kLocSign, capture_message(result));
        return -1;
    }
    int32_t size = lib->btoken_size(token.p);
    // The blob passes to the caller, so it is allocated with cp_malloc and not held in a C++
    // container. A size of 0 or less skips the allocation and is reported as a token that cannot
    // be saved, not as lack of memory.
    auto *buffer = size > 0 ? reinterpret_cast<uint8_t *>(cp_malloc(size)) : nullptr;
    if (!buffer) {
        fail(kLocSign, size > 0 ? kMsgNoMemory : kMsgSaveToken);
        return -1;
    }
    // Here 0 means failure, the opposite of the capture call above.
    if (lib->btoken_put(token.p, buffer) == 0) {
        cp_freeW(buffer);
        fail(kLocSign, kMsgSaveToken);
        return -1;
    }
    *blob = buffer;
    *blobLength = size;
    return 0;
}

// There is no directory to ask for a full name, so the signer's name is returned unchanged as a
// new string that the caller owns.
int32_t ds_full_name(VQSObject o, VQSObject form, const TBWChar *signer, const TBWChar *const *names,
                     int32_t nameCount, const TBWChar *const *values, int32_t valueCount, TBWChar **full) {
    if (full) *full = nullptr;
    if (!o || !form || !signer || !full || !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocFullName, kMsgInvalid);
        return -1;
    }
    if (!read_params(names, nameCount, values).sign) {
        fail(kLocFullName, kMsgUnimplemented);
        return -1;
    }
    return out_text(signer, full, kLocFullName) ? 0 : -1;
}

// Returns 0 whenever a verdict could be reached, even a bad one; the verdict is in *status. A
// return of -1 means that the check itself could not be done, and *status is then left unwritten.
int32_t ds_verify(VQSObject o, VQSObject form, const uint8_t *data, int32_t length, const TBWChar *signer,
                  const uint8_t *blob, int32_t blobLength, const TBWChar *const *names, int32_t nameCount,
                  const TBWChar *const *values, int32_t valueCount, TBWChar **text, int32_t *status) {
    if (text) *text = nullptr;
    if (!o || !form || !data || !signer || !blob || blobLength <= 0 || !status ||
        !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocVerify, kMsgInvalid);
        return -1;
    }
    const RozUrLibrary *lib = bound(kLocVerify);
    if (!lib) return -1;
    length = data_length(data, length);
    Params p = read_params(names, nameCount, values);
    // Unlike ds_sign, this does not refuse other signature types. The flag has the same value as
    // kStatusFailed, so a type other than "Sign" ends up as a failed signature.
    const uint32_t typeFlag = p.sign ? 0 : 1;
    Token token(lib);
    if (!token.p) {
        fail(kLocVerify, kMsgNoMemory);
        return -1;
    }
    // As with btoken_put, 0 means failure.
    if (lib->btoken_get(token.p, blob, blobLength) == 0) {
        fail(kLocVerify, kMsgRestoreToken);
        return -1;
    }
    // A token that fails its own integrity check ends the verification here: the remaining fields
    // are not read, and the text stays null although the call returns 0.
    if (lib->btoken_verify_integrity(token.p, kDescription, static_cast<int32_t>(sizeof kDescription - 1)) != 0) {
        *status = static_cast<int32_t>(kStatusUnreadable);
        return 0;
    }
    // From here findings add up. A token that holds no capture is marked unreadable, yet the
    // document, text and signer checks still run.
    uint32_t s = lib->btoken_is_captured(token.p) ? typeFlag : kStatusUnreadable;
    {
        Digest digest(lib, data, length);
        if (!digest.p) {
            fail(kLocVerify, kMsgNoMemory);
            return -1;
        }
        // The result 0 means the document matches, 1 is unreadable and 3 failed; other values
        // count as a changed document.
        int32_t doc = lib->btoken_verify_document(token.p, digest.p);
        if (doc == 1)
            s |= kStatusUnreadable;
        else if (doc == 3)
            s |= kStatusFailed;
        else if (doc != 0)
            s |= kStatusMismatch;
    }
    // The text shown at signing must equal the text expected now, character for character. A null
    // from the library is compared as empty text.
    if (wide(lib->btoken_gravity_prompt(token.p)) != p.captureText) s |= kStatusFailed;
    if (wide(lib->btoken_claimed_id(token.p)) != std::u16string(signer)) s |= kStatusWrongSigner;
    // The signer's name is whatever was typed at signing: a signature without findings is
    // verified, but nothing vouches for who signed.
    if (s == 0) s = kStatusNotAuthenticated;
    std::time_t when = static_cast<std::time_t>(lib->btoken_time_signed(token.p));
    int32_t complexity = lib->btoken_complexity(token.p);
    if (text) {
        std::u16string time = wide(long_time_text(when).c_str());
        // fill() uses arguments purely by position, so this list has to follow the order of the
        // conversions in the message. The line breaks are arguments too, and the complexity is
        // turned into text first because fill() takes only strings. The capture text shown is the
        // expected one, even when the token holds another.
        std::u16string filled = fill(message_text(kMsgVerifyText),
                                     {time, u"\r\n\r\n", u"\r\n\r\n", p.captureText, u"\r\n\r\n",
                                      wide(std::to_string(complexity).c_str()), u"\r\n\r\n"});
        if (!out_text(filled, text, kLocVerify)) return -1;
    }
    *status = static_cast<int32_t>(s);
    return 0;
}

// A valid call for the type "Sign" answers 0 for each signer, since no list of signers is
// consulted.
int32_t ds_exists(VQSObject o, VQSObject form, const TBWChar *signer, const TBWChar *const *names, int32_t nameCount,
                  const TBWChar *const *values, int32_t valueCount, int16_t *exists) {
    if (!o || !form || !signer || !exists || !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocExists, kMsgInvalid);
        return -1;
    }
    if (!read_params(names, nameCount, values).sign) {
        fail(kLocExists, kMsgUnimplemented);
        return -1;
    }
    *exists = 0;
    return 0;
}

// Offers a single identity, the placeholder from kMsgUnknownUser. ds_update recognises it by
// comparing with the same message and then asks for the real name, so both must keep using that
// message.
int32_t ds_identities(VQSObject o, VQSObject form, const TBWChar *, const TBWChar *const *names, int32_t nameCount,
                      const TBWChar *const *values, int32_t valueCount, TBWChar ***ids, int32_t *count) {
    if (ids) *ids = nullptr;
    if (count) *count = 0;
    if (!o || !form || !ids || !count || !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocIdentities, kMsgInvalid);
        return -1;
    }
    if (!read_params(names, nameCount, values).sign) {
        fail(kLocIdentities, kMsgUnimplemented);
        return -1;
    }
    auto **list = reinterpret_cast<TBWChar **>(cp_malloc(static_cast<int32_t>(sizeof(TBWChar *))));
    // If only the string allocation fails, the list already exists and is released before the
    // error is reported. On success the caller owns both the list and its string.
    if (!list || !(list[0] = cp_strdupW(message_text(kMsgUnknownUser).c_str()))) {
        cp_freeW(list);
        fail(kLocIdentities, kMsgNoMemory);
        return -1;
    }
    *ids = list;
    *count = 1;
    return 0;
}

// Wraps the text of an earlier verification in the demographics message. Missing or empty
// verification text is replaced by the kMsgNoDemographics wording and is not an error.
int32_t ds_demographics(VQSObject o, VQSObject form, const TBWChar *verification, const TBWChar *const *names,
                        int32_t nameCount, const TBWChar *const *values, int32_t valueCount, TBWChar **text) {
    if (text) *text = nullptr;
    if (!o || !form || !text || !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocDemographics, kMsgInvalid);
        return -1;
    }
    std::u16string inner = verification && verification[0] ? std::u16string(verification)
                                                            : message_text(kMsgNoDemographics);
    return out_text(fill(message_text(kMsgDemographics), {inner}), text, kLocDemographics) ? 0 : -1;
}

int32_t ds_image(VQSObject o, VQSObject form, const uint8_t *blob, int32_t blobLength, int32_t width, int32_t height,
                 const TBWChar *const *names, int32_t nameCount, const TBWChar *const *values, int32_t valueCount,
                 uint8_t **image, int32_t *size) {
    if (image) *image = nullptr;
    if (size) *size = 0;
    // The form is not required here, unlike in the other slots that take one, because drawing
    // needs no window.
    if (!o || !blob || blobLength <= 0 || !image || !size || width < 0 || height < 0 ||
        !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocImage, kMsgInvalid);
        return -1;
    }
    (void)form;
    const RozUrLibrary *lib = bound(kLocImage);
    if (!lib) return -1;
    Token token(lib);
    if (!token.p) {
        fail(kLocImage, kMsgNoMemory);
        return -1;
    }
    if (lib->btoken_get(token.p, blob, blobLength) == 0) {
        fail(kLocImage, kMsgRestoreToken);
        return -1;
    }
    if (!lib->btoken_has_image(token.p)) {
        fail(kLocImage, kMsgNoImage);
        return -1;
    }
    // If either side is 0, both are replaced by the size stored in the token: a request for 300 by
    // 0 does not keep the 300.
    if (width == 0 || height == 0) {
        int32_t w = 0, h = 0;
        lib->btoken_extent(token.p, &w, &h);
        width = pixels_for_extent(w);
        height = pixels_for_extent(h);
    }
    constexpr int32_t kMaxSide = 16384; // a drawing larger than this is refused, not allocated
    // Checked after the token's own size has been applied, so the limit covers that as well. At
    // one byte per pixel the largest drawing takes 16384 * 16384 = 268,435,456 bytes.
    if (width > kMaxSide || height > kMaxSide) {
        fail(kLocImage, kMsgInvalid);
        return -1;
    }
    // The buffer starts out grey, so whatever the library does not draw on shows as background.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), kGreyIndex);
    // The stride equals the width, so rows follow each other without padding, and the buffer above
    // is exactly height rows long. The canvas only borrows the pixels, which must stay alive
    // through the rendering call.
    RozUrCanvas canvas{width, height, width, pixels.data(), kBlackIndex, kWhiteIndex, kGreyIndex};
    RozUrRect rect{0, 0, width, height};
    int32_t result = lib->win_btoken_render2(token.p, &canvas, &rect, 1, 100, 0);
    if (result != 0) {
        fail(kLocImage, render_message(result));
        return -1;
    }
    std::vector<uint8_t> file = write_bmp8(width, height, pixels);
    // An empty file from write_bmp8 is reported as lack of memory, just like a failed allocation.
    auto *out = file.empty() ? nullptr : reinterpret_cast<uint8_t *>(cp_malloc(static_cast<int32_t>(file.size())));
    if (!out) {
        fail(kLocImage, kMsgNoMemory);
        return -1;
    }
    std::memcpy(out, file.data(), file.size());
    *image = out;
    *size = static_cast<int32_t>(file.size());
    return 0;
}

int32_t ds_update(VQSObject o, VQSObject form, const TBWChar *signer, const TBWChar *const *names, int32_t nameCount,
                  const TBWChar *const *values, int32_t valueCount, int16_t *result, TBWChar **updated) {
    if (updated) *updated = nullptr;
    if (result) *result = 0;
    if (!o || !form || !updated || !arrays_ok(names, nameCount, values, valueCount)) {
        fail(kLocUpdate, kMsgInvalid);
        return -1;
    }
    // Only the placeholder identity is replaced by a typed name.
    if (!signer || std::u16string(signer) != message_text(kMsgUnknownUser)) return 0;
    void *window = owner_window(form);
    // Loaded once, so the pointer tested is the one called even if another prompter is installed
    // meanwhile.
    RozUrIdentityPrompter prompter = g_prompter.load();
    if (!window || !prompter) {
        fail(kLocUpdate, kMsgNoWindow);
        return -1;
    }
    Params p = read_params(names, nameCount, values);
    // Room for 255 bytes of UTF-8 and a terminator; names with letters outside ASCII hold fewer
    // than 255 characters.
    char typed[256] = {};
    std::string label = utf8(p.identityPrompt.c_str());
    // An absent or empty prompt text is passed as null, so the prompter sees one form of "no
    // label".
    int32_t answer = prompter(window, p.hasPrompt && !label.empty() ? label.c_str() : nullptr, typed, 255);
    // Guarantees a terminator before the buffer is read as a string, whatever the prompter wrote.
    typed[255] = '\0';
    if (answer > 0 && typed[0]) {
        if (!out_text(wide(typed), updated, kLocUpdate)) return -1;
        return 0;
    }
    // Reached when the prompt was not confirmed or the name was left empty; a confirmed empty name
    // does not count as an answer.
    if (result) *result = kNotConfirmed;
    return 0;
}

int32_t ds_info(VQSObject o, TBWChar **name, TBWChar **description, int32_t *count, uint32_t *flags) {
    if (name) *name = nullptr;
    if (description) *description = nullptr;
    if (!o) {
        fail(kLocInfo, kMsgInvalid);
        return -1;
    }
    if (name && !out_text(kEngineName, name, kLocInfo)) return -1;
    // If the description cannot be made, the name made just before is freed and cleared, so a
    // failed call leaves the caller nothing to release.
    if (description && !out_text(message_text(kMsgDescription), description, kLocInfo)) {
        if (name) {
            cp_freeW(*name);
            *name = nullptr;
        }
        return -1;
    }
    // Must equal the number of rows in kParams, and ds_param accepts the indexes 0 to 2 to match.
    if (count) *count = 3;
    if (flags) *flags = 0;
    return 0;
}

// A row needs either a defaultMessage or a non-null defaultValue, because ds_param builds a string
// from defaultValue whenever defaultMessage is 0.
struct ParamRow {
    const char16_t *name, *description;
    int32_t type;
    const char16_t *allowed; // null: none
    const char16_t *defaultValue;
    int32_t defaultMessage; // a message that gives the default, 0: none
    uint32_t kind;
};
// A parameter's index is its position here. The names must match those that read_params looks for.
constexpr ParamRow kParams[] = {
    {u"SignatureType", u"Determines if a Signature Book is involved", 2, u"Sign", u"Sign", 0, 1},
    {u"SignatureText", u"The text that gets displayed in the signature capture window", 1, nullptr, nullptr,
     kMsgAsPerForm, 0},
    {u"IdentityPrompt", u"The text that gets displayed if the user is queried for their identity", 1, nullptr, u"",
     0, 1},
};

int32_t ds_param(VQSObject o, int32_t index, TBWChar **name, TBWChar **description, int32_t *type,
                 TBWChar ***values, int32_t *valueCount, TBWChar **def, uint32_t *kind) {
    // Clearing the outputs first lets the cleanup below free exactly the strings this call made.
    if (name) *name = nullptr;
    if (description) *description = nullptr;
    if (values) *values = nullptr;
    if (valueCount) *valueCount = 0;
    if (def) *def = nullptr;
    if (!o || index < 0 || index > 2) {
        fail(kLocParamInfo, kMsgInvalid);
        return -1;
    }
    const ParamRow &r = kParams[index];
    std::u16string defaultText = r.defaultMessage ? message_text(r.defaultMessage) : std::u16string(r.defaultValue);
    // The chain stops at the first failed copy; outputs the caller did not ask for count as done.
    bool ok = (!name || out_text(r.name, name, kLocParamInfo)) &&
              (!description || out_text(r.description, description, kLocParamInfo)) &&
              (!def || out_text(defaultText, def, kLocParamInfo));
    // Only rows with an allowed value get a list; for the others values stays null and the count
    // 0.
    if (ok && values && r.allowed) {
        auto **list = reinterpret_cast<TBWChar **>(cp_malloc(static_cast<int32_t>(sizeof(TBWChar *))));
        if (list && (list[0] = cp_strdupW(r.allowed))) {
            *values = list;
            if (valueCount) *valueCount = 1;
        } else {
            cp_freeW(list);
            fail(kLocParamInfo, kMsgNoMemory);
            ok = false;
        }
    }
    if (!ok) {
        // The values list needs no cleanup here: it is handed out only once complete, and nothing
        // can fail after that.
        for (TBWChar **s : {name, description, def})
            if (s && *s) {
                cp_freeW(*s);
                *s = nullptr;
            }
        return -1;
    }
    if (type) *type = r.type;
    if (kind) *kind = r.kind;
    return 0;
}

int32_t ds_engine(VQSObject o, const TBWChar *, TBWChar **name) {
    if (name) *name = nullptr;
    if (!o || !name) {
        fail(kLocEngine, kMsgInvalid);
        return -1;
    }
    return out_text(kEngineName, name, kLocEngine) ? 0 : -1;
}

int32_t ds_install_crl(VQSObject, const uint8_t *, int32_t) {
    fail(kLocCRL, kMsgUnimplemented);
    return -1;
}

} // namespace

int32_t register_rozur_class() {
    // Static, because the class definition refers to the table beyond this call.
    static modulekit::Table<DigitalSignature_SlotCount> t;
    t.version = kInterfaceVersion;
    t.set(DigitalSignature_Slot_DSSignMessage, &ds_sign);
    t.set(DigitalSignature_Slot_DSGetSignerFullName, &ds_full_name);
    t.set(DigitalSignature_Slot_DSVerifySignature, &ds_verify);
    t.set(DigitalSignature_Slot_DSSignerExists, &ds_exists);
    t.set(DigitalSignature_Slot_DSGetIdentityList, &ds_identities);
    t.set(DigitalSignature_Slot_DSGetSignatureDemographics, &ds_demographics);
    t.set(DigitalSignature_Slot_DSGetSignatureImage, &ds_image);
    t.set(DigitalSignature_Slot_DSUpdateSigner, &ds_update);
    t.set(DigitalSignature_Slot_DSGetInfo, &ds_info);
    t.set(DigitalSignature_Slot_DSGetParamInfo, &ds_param);
    t.set(DigitalSignature_Slot_DSGetSigningEngine, &ds_engine);
    t.set(DigitalSignature_Slot_DSInstallCRL, &ds_install_crl);
    static const char16_t *const kNoFunctions[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = kClass;
    def.version = kClassVersion;
    def.minVersion = 0x01000300u;
    def.base = kInterface;
    def.baseVersion = kInterfaceVersion;
    def.location = kLocRegister;
    def.source = kSrc;
    // Of the three levels only the last, this interface's own, is filled in here; the first two
    // stay empty.
    def.levelCount = 3;
    def.levels[2] = {t.epv()};
    def.functionNames = kNoFunctions;
    def.functionCount = 1;
    return modulekit::register_class(def, g_guard);
}

} // namespace tb::penseal

// May be called again to replace the prompter; null removes it, after which ds_update reports an
// error for the placeholder identity.
extern "C" void DSRozUr_SetIdentityPrompter(RozUrIdentityPrompter prompter) {
    tb::penseal::g_prompter.store(prompter);
}

// The program's identity question comes through the module's one installation entry.
extern "C" TB_API void tb_penseal_install_prompter(TbIdentityPrompter prompter) {
    DSRozUr_SetIdentityPrompter(prompter);
}

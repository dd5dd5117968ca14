// Signing with the pad: the capture window, then the record, its digest and HMAC, and the
// protected blob.
#include "engine/engine.h"

#define SK_SOURCE u"src/padseal/engine/sign"

#include <ctime>
#include <memory>
#include <new>

#include <openssl/evp.h>

#include "Certificate.h"
#include "SecurityEngine.h"
#include "VQSUserData.h"
#include "engine/glue.h"
#include "engine/pad.h"
#include "sealkit/classes.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "sealkit/state.h"
#include "sealui/backend.h"
#include "sealui/capture.h"
#include "tablet/params.h"
#include "tablet/protect.h"
#include "tablet/record.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace tb::padseal {

namespace {

// A signing run: the record and the running digest of the signed data.
struct SignState {
    TabletInfo info;
    EVP_MD_CTX *digest = nullptr;
    ~SignState() { EVP_MD_CTX_free(digest); }
};

int16_t sign_state_gone(VQSObject holder) {
    delete static_cast<SignState *>(sealkit::take_state(holder));
    return 0;
}

// The window that owns the capture window: the process's active window, otherwise the
// application window the form node carries (form data 12050).
sealui::WindowHandle owner_window(sealui::Backend *backend, VQSObject engine) {
    if (sealui::WindowHandle w = backend->active_window()) return w;
    if (!engine) return 0;
    sealkit::Ref holder;
    if (SecurityEngine_GetObjectDataW(engine, u"formNodeP", holder.out()) != 0 || !holder) return 0;
    sealkit::Ref node;
    if (VQUDGetInterface(holder.get(), node.out()) != 0 || !node) return 0;
    void *data = nullptr;
    const int16_t st = ZFLGetFormDataW(node.get(), 12050, &data);
    if (st != 0 && st != 150) return 0;
    return reinterpret_cast<sealui::WindowHandle>(data);
}

const EVP_MD *md_for(const Text &name) { return hash_number(name) == 1 ? EVP_md5() : EVP_sha1(); }

// The window's request from the record, and the answers, ink and time back into it.
sealui::CaptureRequest request_of(const TabletInfo &info) {
    sealui::CaptureRequest r;
    r.title = info.titleText;
    r.mainPrompt = info.mainPrompt;
    r.mainText = info.mainText;
    r.echoPrompt = info.echoPrompt;
    r.echoText = info.echoText;
    r.buttonPrompt = info.buttonPrompt;
    r.acceptText = info.acceptText.value_or(u"");
    r.rejectText = info.rejectText.value_or(u"");
    r.startText = info.startText.value_or(u"");
    r.endText = info.endText.value_or(u"");
    r.captureKind = info.captureKind;
    for (int32_t i = 0; i < info.questionCount(); ++i) {
        sealui::CaptureQuestion q;
        q.question = info.questions[static_cast<size_t>(i)];
        q.answer = info.answers[static_cast<size_t>(i)];
        q.secret = (info.hmacSecret >> i) & 1u;
        q.readOnly = (info.readOnly >> i) & 1u;
        r.questions.push_back(std::move(q));
    }
    return r;
}

void take_outcome(sealui::CaptureRequest &r, TabletInfo &info) {
    for (size_t i = 0; i < r.questions.size() && i < info.answers.size(); ++i) {
        if (info.questions[i]) info.answers[i] = r.questions[i].answer;
        if (r.questions[i].answer) cleanse(*r.questions[i].answer);
    }
    info.packets = std::move(r.packets);
    info.xExtent = r.extents.x;
    info.yExtent = r.extents.y;
    info.extent3 = r.extents.third;
    info.extent4 = r.extents.fourth;
    info.signTime = static_cast<int64_t>(r.signTime);
}

// The texts of the window from the message bundle.
sealui::CaptureTexts window_texts() {
    sealui::CaptureTexts t;
    if (auto s = message_text(392)) t.errorCaption = *s;
    if (auto s = message_text(1259)) t.confirmMismatch = *s;
    if (auto s = message_text(1267)) t.confirmPrompt = *s;
    return t;
}

} // namespace

int32_t sign_start(VQSObject certificate, VQSObject, uint32_t *code, VQSObject *state) {
    if (!certificate || !state) {
        SK_INVALID(kLocSignMessageStart);
        return -1;
    }
    *state = nullptr;
    if (code) *code = 0;
    sealkit::Ref engine;
    int32_t st = Certificate_GetEngine(certificate, engine.out());
    if (st != 0) return SK_FAILED(kLocSignMessageStart, st);
    sealui::Backend *backend = sealui::backend();
    const sealui::WindowHandle owner = backend ? owner_window(backend, engine.get()) : 0;
    if (!owner) {
        SK_REPORT(TB_ERRKIND_NEW, 0, kLocSignMessageStart, kMsgNoWindow, nullptr);
        return -1;
    }
    auto run = std::unique_ptr<SignState>(new (std::nothrow) SignState);
    if (!run) {
        SK_NO_MEMORY(kLocSignMessageStart);
        return -1;
    }
    TabletInfo &info = run->info;
    {
        sealkit::Ref initData;
        if (engine && (st = SecurityEngine_GetInitData(engine.get(), initData.out())) != 0)
            return SK_FAILED(kLocSignMessageStart, st);
        if ((st = fill_from_parameters(initData.get(), info, kLocSignMessageStart)) != 0) return st;
    }
    if (int32_t id = validate(info)) {
        auto text = message_text(id);
        SK_REPORT(TB_ERRKIND_NEW, 0, kLocSignMessageStart, kMsgBadSignFormat, text ? text->c_str() : nullptr);
        return -1;
    }
    if (hash_number(info.hashAlg) == 0) {
        SK_INVALID(104567);
        return -1;
    }

    // The capture window with the certificate's pad.
    VQSObject pad = static_cast<VQSObject>(sealkit::own_record(certificate, kCertificateClass));
    if (!pad) {
        SK_INVALID(140014);
        return -1;
    }
    uint32_t flags = 0;
    if ((st = read_pad(pad, info, flags)) != 0) return SK_FAILED(kLocSignDialog, st);
    sealui::CaptureRequest request = request_of(info);
    int result = 0;
    {
        HardwarePad hardware(pad, info);
        sealui::CaptureDialog dialog(request, hardware, window_texts());
        result = backend->run_capture(dialog, owner);
    }
    if (result == sealui::kDialogRejected) {
        if (code) *code = 1;
        return 0;
    }
    if (result != sealui::kDialogAccepted || !request.accepted) {
        SK_REPORT(TB_ERRKIND_NEW, 0, kLocSignDialog, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    take_outcome(request, info);

    if ((st = update_subject_name(certificate, info)) != 0) return SK_FAILED(kLocSignMessageStart, st);
    run->digest = EVP_MD_CTX_new();
    if (!run->digest || EVP_DigestInit_ex(run->digest, md_for(info.hashAlg), nullptr) != 1) {
        SK_NO_MEMORY(104567);
        return -1;
    }
    VQSObject holder = sealkit::hold_state(run.get(), &sign_state_gone);
    if (!holder) {
        SK_NO_MEMORY(kLocInfoDeleteListener);
        return -1;
    }
    run.release();
    *state = holder;
    return 0;
}

int32_t sign_next(VQSObject certificate, VQSObject state, const uint8_t *data, int32_t length) {
    if (length < 1) return 0;
    auto *run = sealkit::state_as<SignState>(state);
    if (!certificate || !run || !run->digest || !data) {
        SK_INVALID(kLocSignMessageNext);
        return -1;
    }
    if (EVP_DigestUpdate(run->digest, data, static_cast<size_t>(length)) != 1) return SK_FAILED(104570, -1);
    return 0;
}

int32_t sign_end(VQSObject certificate, VQSObject state, uint32_t *code, uint8_t **blob, int32_t *length) {
    if (blob) *blob = nullptr;
    if (length) *length = 0;
    if (code) *code = 0;
    auto *run = sealkit::state_as<SignState>(state);
    if (!certificate || !run || !run->digest || !blob || !length) {
        SK_INVALID(kLocSignMessageEnd);
        return -1;
    }
    TabletInfo &info = run->info;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(run->digest, md, &n) != 1) return SK_FAILED(104573, -1);
    info.messageDigest.assign(md, md + n);
    const int32_t algorithm = hash_number(info.hashAlg);
    Bytes plain = plaintext_of(info, algorithm, info.infoDigest, info.hmac);
    auto password = record_password(kLocEncryptBlob);
    if (!password) {
        cleanse(plain);
        return SK_FAILED(kLocSignMessageEnd, -1);
    }
    Bytes sealed;
    const bool ok = encrypt_blob(plain, *password, sealed);
    cleanse(plain);
    if (!ok) return SK_FAILED(kLocEncryptBlob, -1);
    *blob = bytes_out(sealed);
    if (!*blob) {
        SK_NO_MEMORY(kLocSignMessageEnd);
        return -1;
    }
    *length = static_cast<int32_t>(sealed.size());
    return 0;
}

} // namespace tb::padseal

// The verifying half of the signature layer: see verify.h.
#include "signatures/verify.h"

#include <openssl/crypto.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "Element.h"
#include "Node.h"
#include "ObjectDictionary.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formnode/node.h"
#include "modulekit/report.h"
#include "signatures/pass.h"
#include "signatures/subject_name.h"
#include "signatures/signatures.h"
#include "signatures/verify_pool.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

#define VF_SOURCE u"src/nodecompat/digisign/verify"
#define VF_INVALID(loc) VK_INVALID(VF_SOURCE, loc)
#define VF_CALL(loc, cause) VK_CALL(VF_SOURCE, loc, cause)
#define VF_REPORT(kind, cause, loc, message, extra) VK_REPORT(VF_SOURCE, kind, cause, loc, message, extra)

namespace tb::nodecompat::digisign {

const VerifyStatusRow kVerifyStatusTable[27] = {
    {0x00000001, 13527, false}, {0x00000002, 13528, false}, {0x00000004, 13529, false},
    {0x00000008, 13552, false}, {0x00000010, 13553, false}, {0x00000400, 13845, false},
    {0x00000800, 13846, false}, {0x00000020, 13554, false}, {0x00000040, 13531, false},
    {0x00001000, 13847, false}, {0x00002000, 13848, false}, {0x00004000, 13849, false},
    {0x00000080, 13530, false}, {0x00000200, 13588, false}, {0x00000100, 13589, false},
    {0x00008000, 13590, true},  {0x00020000, 1240, true},   {0x00010000, 859, false},
    {0x00040000, 1242, false},  {0x00080000, 1243, false},  {0x00100000, 1244, false},
    {0x00200000, 1245, false},  {0x00400000, 1272, false},  {0x00800000, 1645, false},
    {0x01000000, 3465, false},  {0x02000000, 3466, false},  {0x04000000, 3467, false},
};

int16_t message_for_status(uint32_t status) {
    for (const VerifyStatusRow &row : kVerifyStatusTable)
        if ((row.mask & status) != 0 && row.message != 0) return row.message;
    return 0;
}

namespace {

constexpr int16_t kMsgNoSignature = 13526;
constexpr int16_t kMsgUnverifiable = 859;
constexpr int32_t kMsgNotBrowserStore = 1669;
constexpr int32_t kMsgItemSigned = 13524;
constexpr int32_t kMsgOptionLocked = 13557;
constexpr int32_t kMsgTriggerSigned = 13512;
constexpr uint32_t kStatusNoEngine = 0x8000;
constexpr uint32_t kStatusSignerMismatch = 0x4;
constexpr uint32_t kStatusUnverifiable = 0x10000;
constexpr uint32_t kItemFlag = 0x20000;
constexpr uint32_t kOptionFlag = 0x10000;
constexpr uint32_t kWriteForSignature = 0x20;
constexpr int16_t kCodeSigner = 0x4046;
constexpr int16_t kCodeSignature = 0x4044;
constexpr int16_t kCodeMimedata = 0x401F;
constexpr int16_t kCodeMimetype = 0x4020;
constexpr int16_t kCodeItemlocation = 0x4011;
constexpr int16_t kCodeSignatureImage = 0x405D;
constexpr int16_t kCodeLayoutinfo = 0x4064;
constexpr int16_t kCodeDataItem = 0x2006;
constexpr int16_t kCodeSignatureItem = 0x2014;
// The factory status bit of engines that identify signers by certificate (the stores an
// HMAC notarisation certificate must come from).
constexpr uint32_t kFactoryCertificateStores = 0x1;

void drop(VQSObject o) {
    if (o) VQSObject_ReleaseRef(o);
}

std::u16string literal_of(VQSObject node, const char16_t *reference, int16_t code) {
    TBWChar *kept = nullptr;
    if (ZFLGetLiteralByRefW(node, reference, code, &kept) != 0 || !kept) return {};
    return std::u16string(kept);
}

SignatureEntry *entry_at(TBFormGlobals *table, int32_t index) {
    return (table && index >= 0 && index < table->signatureCount) ? &table->signatures[index] : nullptr;
}

// The signature item that an entry's reference names in the form, or null.
VQSObject item_of(VQSObject form, const SignatureEntry *e) {
    if (!e || !e->reference) return nullptr;
    return ZFLDereferenceW(form, e->reference, 0, kItemFlag);
}

// A verification that could not finish leaves no usable state behind: the entry reads
// "not yet verified" and is verified again next time.
void record_unfinished(TBFormGlobals *table, int32_t index) {
    if (SignatureEntry *e = entry_at(table, index)) {
        e->state = SIG_STATE_NOT_VERIFIED;
        e->flags &= ~(SIG_STATE_KNOWN | SIG_VERIFYING);
    }
}

// The "signer" the item names must be the signing certificate's legacy name: a signature
// whose item shows another name reads as tampered with.
bool signer_matches(VQSObject signature, const std::u16string &signer) {
    VQSObject cert = nullptr;
    if (Signature_GetSigningCert(signature, &cert) != 0 || !cert) {
        drop(cert);
        return true; // no certificate: nothing to compare the name with
    }
    char16_t *name = nullptr;
    uint32_t code = 0;
    int32_t st = build_old_style_subject_name(cert, false, &code, &name);
    drop(cert);
    bool same = st == 0 && code == 0 && (name ? std::u16string(name) : std::u16string()) == signer;
    if (name) cp_freeW(name);
    return same;
}

// Whether the button the item names has a "signer" option to write.
bool button_has_signer(VQSObject item) {
    const std::u16string button = literal_of(item, nullptr, kCodeSignature);
    if (button.empty()) return false;
    VQSObject trigger = ZFLDereferenceW(item, button.c_str(), 0, kItemFlag);
    return trigger && ZFLDereferenceW(trigger, nullptr, kCodeSigner, kOptionFlag) != nullptr;
}

// Calls `visit` for every signature item of the form that has lost its signature data: it
// still names its button, holds no "mimedata" and, as the engine search empties the entry
// of an item without a signature, has no entry in the table.
template <class Visit>
void for_each_item_without_data(VQSObject form, Visit visit) {
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            if (ZFLGetRefCode(item) != kCodeSignatureItem) continue;
            if (literal_of(item, nullptr, kCodeSignature).empty() || !literal_of(item, nullptr, kCodeMimedata).empty())
                continue;
            TBFormGlobals *table = nullptr;
            int32_t index = -1;
            if (get_sig_info(item, nullptr, &table, &index) == 0 && index < 0) visit(item);
        }
    }
}

} // namespace

int32_t verify_and_lock(VQSObject form, VQSObject item, uint32_t flags, uint32_t *state, int16_t *message,
                        VQSObject verifyData, VQSObject *engineOut, VQSObject *signatureOut, uint32_t *indicatorOut) {
    constexpr int32_t loc = kLocVerifyAndLock;
    if (state) *state = SIG_STATE_INVALID;
    if (message) *message = 0;
    if (engineOut) *engineOut = nullptr;
    if (signatureOut) *signatureOut = nullptr;
    if (indicatorOut) *indicatorOut = 0;
    if (!form || !item || !message) {
        VF_INVALID(loc);
        return -1;
    }
    // This verification and those it leads to (approvals, re-checks) are one pass, or
    // part of the pass of the operation that asked for it.
    VerificationPass pass;
    uint32_t version = 0;
    ZFLGetVersion(item, &version);
    const std::u16string signer = literal_of(item, nullptr, kCodeSigner);

    SignParams params{};
    VQSObject engine = nullptr, signature = nullptr;
    if (int32_t st = parse_sign_format(item, kOpVerify, &params, &engine, nullptr, &signature, 0); st != 0) {
        VF_CALL(loc, st);
        return st;
    }
    if (!signature) {
        drop(engine);
        cleanup_parameters(&params);
        *message = kMsgNoSignature;
        // An item that names its button but holds no signature signs nothing: the button
        // must not go on naming the signer whose signature is gone.
        if (button_has_signer(item)) update_signer_in_button(item, signer.c_str(), SIG_STATE_INVALID);
        return 0;
    }
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    auto fail = [&](int32_t st) {
        record_unfinished(table, index);
        drop(engine);
        drop(signature);
        cleanup_parameters(&params);
        VF_CALL(loc, st);
        return st == 0 ? -1 : st;
    };
    if (int32_t st = get_sig_info(item, nullptr, &table, &index); st != 0) return fail(st);
    if (!entry_at(table, index)) {
        drop(engine);
        drop(signature);
        cleanup_parameters(&params);
        VF_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    SignatureEntry *e = entry_at(table, index);
    if ((flags & kVerifyAfresh) != 0 || e->state == SIG_STATE_NOT_VERIFIED) e->flags &= ~SIG_STATE_KNOWN;

    uint32_t status = 0, indicator = 0, st32 = 0, newState = SIG_STATE_INVALID;
    bool nodesLocked = false; // the content check wrote the signature's bits on the marks of its bytes
    if ((e->flags & SIG_STATE_KNOWN) != 0) {
        if (int32_t st = Signature_GetStatus(signature, &status); st != 0) return fail(st);
        if (e->approver >= 0) status = 0;
        newState = e->state;
    } else {
        if (is_lock_off(params, version))
            e->flags |= SIG_LOCK_OFF;
        else
            e->flags &= ~SIG_LOCK_OFF;
        // A rating that the engine's answer alone must not give: 0 keeps the engine's.
        uint32_t forced = 0;
        if (!engine) {
            status = kStatusNoEngine;
            indicator = 0;
            if (int16_t st = ZFLMarkTransmitFlagsEx(form, item, kWriteForSignature, nullptr); st != 0) return fail(st);
        } else {
            VQSObject context = nullptr;
            EngineInPass inPass(engine);
            int32_t st = verifyData ? Signature_VerifyStartWithData(signature, verifyData, &indicator, &context)
                                    : Signature_VerifyStart(signature, &indicator, &context);
            if (st != 0) {
                drop(context);
                return fail(st);
            }
            if (indicator == 0) {
                VQSObject pool = new_verify_pool(signature, context, loc);
                if (!pool) {
                    drop(context);
                    return fail(-1);
                }
                st = generate_signature_message_to_pool(form, item, params, pool);
                // A pool that failed keeps its bytes to itself and stays for us to release.
                int16_t closed = DPClose(&pool);
                if (pool) drop(pool);
                if (st == 0 && closed != 0) st = closed;
                if (st != 0) {
                    drop(context);
                    return fail(st);
                }
                uint32_t endIndicator = 0;
                st = Signature_VerifyEnd(signature, context, &endIndicator, &status);
                drop(context);
                if (st != 0) return fail(st);
                indicator = endIndicator;
                ActualOnDebugStringf("Signature_VerifyXXX returned a verify status of %08" PRIx32, status);
                if (indicator == 0) {
                    // Content that another document could share bytes with is not proof of
                    // this one: the signature cannot be verified.
                    char16_t *construct = nullptr;
                    if (int32_t a = check_signed_content(item, kLocVerifyAndLock, &construct, true); a != 0) return fail(a);
                    nodesLocked = true;
                    if (construct) {
                        cp_freeW(construct);
                        status |= kStatusUnverifiable;
                        forced = SIG_STATE_UNVERIFIABLE;
                    }
                    if (!signer_matches(signature, signer)) {
                        status |= kStatusSignerMismatch;
                        forced = SIG_STATE_INVALID;
                    }
                }
            } else {
                drop(context);
            }
            if (indicatorOut) *indicatorOut = indicator;
        }
        // The node lock sets; the locks become active only for a locking signature. After the
        // content check the sets already hold the signature's bit (on the same marks): only
        // the activation is left.
        bool activate = (flags & kVerifyLock) != 0 && (e->flags & SIG_LOCK_OFF) == 0;
        uint32_t lockFlags = (nodesLocked ? 0u : (LOCK_NODES | LOCK_NODES_ON)) |
                             (activate ? (LOCK_ACTIVATION | LOCK_ACTIVE_ON) : 0u);
        if (lockFlags != 0)
            if (int32_t s = apply_signature_locks(item, lockFlags); s != 0) return fail(s);
        e = entry_at(table, index);
        e->flags |= SIG_VERIFYING;
        e->approver = -1;
        if (int32_t s = Signature_SetApprovingSignature(signature, nullptr); s != 0) return fail(s);

        if (indicator != 0) {
            newState = SIG_STATE_UNVERIFIABLE;
            *message = kMsgUnverifiable;
            status = 0;
        } else if (forced != 0) {
            newState = forced;
        } else {
            VQSObject manager = nullptr;
            int32_t s = SecurityManager_GetSingleton(&manager);
            if (s == 0) s = SecurityManager_GetSignatureState(manager, signature, &newState);
            drop(manager);
            if (s != 0) return fail(s);
        }
        const uint32_t firstState = newState;

        // Approval: a later valid signature that covers a broken lock-off one approves it.
        // A rating forced here (tampered signer, shared bytes) is never approved away.
        if (firstState == SIG_STATE_INVALID && forced == 0 && (flags & kVerifyNoApproval) == 0 &&
            (e->flags & SIG_LOCK_OFF) != 0) {
            int32_t *covering = nullptr, n = 0;
            if (int32_t s = determine_signature_subset(item, index, -1, &covering, &n); s != 0) return fail(s);
            for (int32_t k = 0; k < n && entry_at(table, index)->approver < 0; ++k) {
                SignatureEntry *other = entry_at(table, covering[k]);
                if (!other || covering[k] == index || (other->flags & SIG_VERIFYING) != 0) continue;
                VQSObject otherItem = item_of(form, other);
                if (!otherItem) continue;
                uint32_t otherState = SIG_STATE_INVALID, otherIndicator = 0;
                int16_t otherMessage = 0;
                VQSObject otherSignature = nullptr;
                int32_t s = verify_and_lock(form, otherItem, flags & kVerifyImage, &otherState, &otherMessage, nullptr,
                                            nullptr, &otherSignature, &otherIndicator);
                if (s != 0) {
                    drop(otherSignature);
                    continue; // that signature cannot approve; the others still may
                }
                if (otherIndicator == 0 && otherSignature &&
                    (otherState == SIG_STATE_VALID || otherState == SIG_STATE_VALID_BY_APPROVAL)) {
                    VQSObject approving = otherSignature;
                    bool held = false;
                    if (otherState == SIG_STATE_VALID_BY_APPROVAL) {
                        VQSObject inner = nullptr;
                        if (Signature_GetApprovingSignature(otherSignature, &inner) == 0 && inner) {
                            approving = inner;
                            held = true;
                        }
                    }
                    if (Signature_SetApprovingSignature(signature, approving) == 0) {
                        entry_at(table, index)->approver = covering[k];
                        status = 0;
                    }
                    if (held) drop(approving);
                }
                drop(otherSignature);
            }
            if (covering) std::free(covering);
            VQSObject manager = nullptr;
            int32_t s = SecurityManager_GetSingleton(&manager);
            if (s == 0) s = SecurityManager_GetSignatureState(manager, signature, &newState);
            drop(manager);
            if (s != 0) return fail(s);
        }

        e = entry_at(table, index);
        const uint32_t previous = e->state;
        e->state = newState;
        e->flags &= ~SIG_VERIFYING;
        e->flags |= SIG_STATE_KNOWN;
        if (firstState == SIG_STATE_INVALID && (flags & kVerifyNoApproval) == 0) {
            // The signatures this one approved lose their approval and are rated again.
            for (int32_t k = 0; k < table->signatureCount; ++k) {
                SignatureEntry *other = entry_at(table, k);
                if (k == index || !other->reference || other->approver != index) continue;
                other->approver = -1;
                if (other->signature) Signature_SetApprovingSignature(other->signature, nullptr);
                if (VQSObject otherItem = item_of(form, other)) {
                    uint32_t ignored = 0;
                    int16_t m = 0;
                    verify_and_lock(form, otherItem, (flags & kVerifyImage) | kVerifyAfresh, &ignored, &m, nullptr,
                                    nullptr, nullptr, nullptr);
                }
            }
        }
        e = entry_at(table, index);
        if (newState == SIG_STATE_VALID) {
            if (previous != SIG_STATE_VALID && (flags & kVerifyNoApproval) == 0)
                validate_existing_signatures(table, index, form, item);
            update_signer_in_button(item, signer.c_str(), newState);
        } else if (newState == SIG_STATE_INVALID) {
            apply_signature_locks(item, LOCK_ACTIVATION);
            if (!((flags & kVerifyNoApproval) != 0 && (e->flags & SIG_LOCK_OFF) != 0))
                update_signer_in_button(item, signer.c_str(), newState);
        } else {
            update_signer_in_button(item, signer.c_str(), newState);
        }
        if ((flags & kVerifyImage) != 0) update_signature_image(item);
    }
    (void)st32;

    if ((flags & kVerifyForget) != 0)
        if (SignatureEntry *f = entry_at(table, index)) f->flags &= ~SIG_STATE_KNOWN;
    cleanup_parameters(&params);
    if (status != 0) {
        for (const VerifyStatusRow &row : kVerifyStatusTable) {
            if ((row.mask & status) == 0 || row.message == 0) continue;
            if (*message == 0) *message = row.message;
            if ((flags & kVerifyReport) != 0 && !row.quiet)
                VF_REPORT(TB_ERRKIND_NEW, 0, loc, row.message, signer.c_str());
        }
    }
    if (state) *state = newState;
    if (engineOut)
        *engineOut = engine;
    else
        drop(engine);
    if (signatureOut)
        *signatureOut = signature;
    else
        drop(signature);
    return 0;
}

int32_t validate_existing_signatures(TBFormGlobals *table, int32_t index, VQSObject form, VQSObject item) {
    constexpr int32_t loc = kLocValidateExisting;
    if (!table || !form || !item) {
        VF_INVALID(loc);
        return -1;
    }
    auto broken_lock_off = [&](int32_t k) {
        const SignatureEntry *e = entry_at(table, k);
        return e && k != index && e->reference && (e->flags & SIG_LOCK_OFF) != 0 &&
               (e->flags & SIG_VERIFYING) == 0 &&
               (e->state == SIG_STATE_INVALID || e->state == SIG_STATE_NOT_VERIFIED);
    };
    bool any = false;
    for (int32_t k = 0; k < table->signatureCount && !any; ++k) any = broken_lock_off(k);
    if (!any) return 0;
    int32_t *covered = nullptr, n = 0;
    if (int32_t st = determine_signature_subset(item, index, 0, &covered, &n); st != 0) {
        VF_CALL(loc, st);
        return st;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (!broken_lock_off(covered[k])) continue;
        if (VQSObject other = item_of(form, entry_at(table, covered[k]))) {
            uint32_t ignored = 0;
            int16_t m = 0;
            verify_and_lock(form, other, kVerifyImage | kVerifyAfresh, &ignored, &m, nullptr, nullptr, nullptr,
                            nullptr);
        }
    }
    if (covered) std::free(covered);
    return 0;
}

int32_t update_signer_in_button(VQSObject item, const char16_t *signer, uint32_t state) {
    constexpr int32_t loc = kLocVerifyAndLock;
    if (!item) {
        VF_INVALID(loc);
        return -1;
    }
    VQSObject element = nullptr;
    if (int32_t st = element_of(item, &element, loc, loc); st != 0) return st;
    TBWChar *name = nullptr;
    if (int32_t st = Element_GetXFDLByReferenceW(element, u"XFDL", u"signature", 0, nullptr, &name); st != 0) {
        VF_CALL(loc, st);
        return st;
    }
    std::u16string button = name ? std::u16string(name) : std::u16string();
    if (name) cp_freeW(name);
    if (button.empty()) return 0;
    VQSObject buttonElement = nullptr, signerOption = nullptr;
    int32_t st = Element_GetSingleByReferenceW(element, u"XFDL", button.c_str(), 0x10000, nullptr, &buttonElement);
    if (st == 0 && buttonElement)
        st = Element_GetSingleByReferenceW(buttonElement, u"XFDL", u"signer", 1, nullptr, &signerOption);
    drop(buttonElement);
    if (st != 0) {
        drop(signerOption);
        VF_CALL(loc, st);
        return st;
    }
    if (!signerOption) {
        VF_INVALID(loc);
        return -1;
    }
    int32_t transient = -1;
    Element_IsTransient(signerOption, &transient);
    if (transient == 0) {
        // The value the option had before a signature wrote into it, kept once.
        VQSObject kept = nullptr;
        Node_GetUserDataW(signerOption, u"TransientValue", &kept);
        if (!kept) {
            TBWChar *current = nullptr;
            Node_GetTextContentW(signerOption, &current);
            VQSObject value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
            if (value && VQUDSetStringW(value, current ? current : u"") == 0)
                Node_SetUserDataW(signerOption, u"TransientValue", value, nullptr);
            drop(value);
            if (current) cp_freeW(current);
        }
        drop(kept);
    }
    st = Node_SetTextContentW(signerOption, state == SIG_STATE_INVALID ? u"INVALID" : (signer ? signer : u""));
    drop(signerOption);
    if (st != 0) {
        VF_CALL(loc, st);
        return st;
    }
    return 0;
}

namespace {

// Width and height of the button's "extent" entry of "itemlocation" (0 × 0 without one).
void extent_of(VQSObject button, int32_t *width, int32_t *height) {
    *width = *height = 0;
    VQSObject location = ZFLDereferenceW(button, nullptr, kCodeItemlocation, kOptionFlag);
    if (!location) return;
    for (VQSObject entry = ZFLGetChildren(location); entry; entry = ZFLGetNext(entry)) {
        VQSObject first = ZFLGetChildren(entry);
        if (!first || literal_of(first, nullptr, 0) != u"extent") continue;
        VQSObject w = ZFLGetNext(first);
        VQSObject h = w ? ZFLGetNext(w) : nullptr;
        std::u16string ws = w ? literal_of(w, nullptr, 0) : std::u16string();
        std::u16string hs = h ? literal_of(h, nullptr, 0) : std::u16string();
        auto number = [](const std::u16string &s) {
            long v = 0;
            for (char16_t c : s) {
                if (c < u'0' || c > u'9') break;
                v = v * 10 + (c - u'0');
                if (v > 0xFFFF) break;
            }
            return static_cast<int32_t>(v);
        };
        *width = number(ws);
        *height = number(hs);
        return;
    }
}

} // namespace

int32_t update_signature_image(VQSObject item) {
    constexpr int32_t loc = kLocUpdateSignatureImage;
    if (!item) {
        VF_INVALID(loc);
        return -1;
    }
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    if (int32_t st = get_sig_info(item, nullptr, &table, &index); st != 0) {
        VF_CALL(loc, st);
        return st;
    }
    SignatureEntry *e = entry_at(table, index);
    if (!e || !e->signature) return 0;
    std::u16string target = literal_of(item, nullptr, kCodeSignatureImage);
    if (target.empty()) return 0;
    VQSObject data = ZFLDereferenceW(item, target.c_str(), 0, kItemFlag);
    if (!data || ZFLGetRefCode(data) != kCodeDataItem) return 0;
    for (int16_t code : {kCodeMimetype, kCodeMimedata}) {
        if (VQSObject option = ZFLDereferenceW(data, nullptr, code, kOptionFlag)) {
            int32_t isSigned = -1;
            if (ZFLIsSigned(option, -1, &isSigned) == 0 && isSigned == 0) return 0;
        }
    }
    int32_t width = 0, height = 0;
    std::u16string buttonName = literal_of(item, nullptr, kCodeSignature);
    if (VQSObject button = buttonName.empty() ? nullptr : ZFLDereferenceW(item, buttonName.c_str(), 0, kItemFlag))
        extent_of(button, &width, &height);
    int16_t w = static_cast<int16_t>(width - 5), h = static_cast<int16_t>(height - 5);
    if (w <= 0 || h <= 0) w = h = 0;
    TBWChar *mime = nullptr;
    uint32_t value = 0;
    uint8_t *image = nullptr;
    int32_t n = 0;
    int32_t st = Signature_GetImageByTypeW(e->signature, e->state, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                           &mime, &value, &image, &n);
    if (st == 0 && image && n > 0) {
        st = ZFLSetLiteralByRefW(data, nullptr, kCodeMimetype, mime ? mime : u"");
        if (st == 0) st = ZFLSetBinMemLiteralByRefW(data, nullptr, kCodeMimedata, image, n);
    }
    if (mime) cp_freeW(mime);
    if (image) std::free(image);
    if (st != 0) {
        VF_CALL(loc, st);
        return st;
    }
    return 0;
}

int32_t verify_signature(VQSObject form, VQSObject item, int16_t report, int16_t *message, int32_t location) {
    uint32_t state = 0;
    return verify_signature_and_lock(form, item, report, -1, &state, message, location);
}

int32_t verify_signature_and_lock(VQSObject form, VQSObject item, int16_t report, int16_t lock, uint32_t *state,
                                  int16_t *message, int32_t location) {
    if (!form || !item || !message) {
        VF_INVALID(location);
        return -1;
    }
    uint32_t flags = kVerifyImage | (report == 0 ? kVerifyReport : 0u) | (lock == 0 ? kVerifyLock : 0u);
    return verify_and_lock(form, item, flags, state, message, nullptr, nullptr, nullptr, nullptr);
}

int32_t verify_all_signatures_and_lock(VQSObject node, int16_t report, int16_t lock, int16_t *summary,
                                       int32_t location) {
    auto yes_or_no = [](int16_t v) { return v == 0 || v == -1; };
    if (!node || !summary) {
        VF_INVALID(location);
        return -1;
    }
    // A flag of another value is the caller's argument refused, under the function's name.
    if (!yes_or_no(report) || !yes_or_no(lock)) {
        const bool first = !yes_or_no(report);
        char what[96];
        std::snprintf(what, sizeof what, "the %s (its %s argument) is %d, neither 0 nor -1",
                      first ? "report flag" : "lock flag", first ? "second" : "third", first ? report : lock);
        refuse_argument(VF_SOURCE, __LINE__, location, NC_LOC(ZFLVerifyAllSignaturesAndLock), what);
        return -1;
    }
    *summary = 0;
    // Every signature of the form is verified in one pass.
    VerificationPass pass;
    TBFormGlobals *table = nullptr;
    VQSObject element = nullptr;
    if (int32_t st = element_of(node, &element, location, location); st != 0) return st;
    if (int32_t st = get_sig_info(node, nullptr, &table, nullptr); st != 0) {
        VF_CALL(location, st);
        return st;
    }
    if (!table) return 0;
    VQSObject form = ZFLGetTopNode(node);
    uint32_t flags = (report == 0 ? kVerifyReport : 0u) | (lock == 0 ? kVerifyLock : 0u);
    const bool readPass = (table->signatureFlags & SIG_READ_PASS) != 0;
    if (readPass) flags |= kVerifyNoApproval;
    // Whether an entry's reference still names a node of the form.
    auto resolves = [&](const SignatureEntry *e) {
        VQSObject found = nullptr;
        int32_t st = Element_GetSingleByReferenceW(element, u"XFDL", e->reference, 0x10000, nullptr, &found);
        bool ok = st == 0 && found;
        drop(found);
        return ok;
    };
    // The signatures about to be verified are named to the pass first, so that what their
    // engines wait for on the network (revocation lists) is asked for all of them at once,
    // whatever records the thread holds already (a program's earlier failure it has not
    // cleared). A signature that cannot be had here is not named; its verification says why
    // (the records of that failure are dropped again where the thread held none before).
    {
        const bool clean = ZEIsError() != 0;
        std::vector<VQSObject> named;
        for (int32_t i = 0; i < table->signatureCount; ++i) {
            SignatureEntry *e = entry_at(table, i);
            if (!e || !e->reference || !resolves(e)) continue;
            VQSObject signature = nullptr;
            if (e->signature) {
                signature = e->signature;
                VQSObject_AddRef(signature);
            } else {
                VQSObject item = item_of(form, e);
                if (item && parse_sign_format(item, kOpVerify, nullptr, nullptr, nullptr, &signature, 0) != 0) {
                    signature = nullptr;
                    if (clean && ZEIsError() == 0) ZEClearError(0);
                }
                // The engine may have moved the table.
                TBFormGlobals *now = nullptr;
                if (get_sig_info(node, nullptr, &now, nullptr) == 0 && now)
                    table = now;
                else if (clean && ZEIsError() == 0)
                    ZEClearError(0);
            }
            if (signature) named.push_back(signature);
        }
        UndecodableSignatureData::seen() = false;
        pass.name_signatures(named);
        for (VQSObject o : named) drop(o);
    }
    // A verification that fails rates its signature not yet verified. The first one that
    // failed because a signature's data could not be decoded (the form is damaged) is passed
    // on once every signature is rated, so that the reader refuses the form naming the file
    // and the item; an engine that cannot read or verify its signature fails nothing more.
    // With the report off, what a verification finds is told by the rating and the summary
    // alone: the records of a failure that is not passed on (an engine that cannot read or
    // verify its signature) are dropped again, when the thread held none before it, so that
    // a program that checks a form quietly is left no records (shown at its end) and a read
    // of the form does not fail by them.
    int32_t failed = 0;
    auto verified_state = [&](VQSObject item, uint32_t verifyFlags) {
        uint32_t state = SIG_STATE_INVALID;
        int16_t m = 0;
        const bool quiet = report != 0 && ZEIsError() != 0;
        UndecodableSignatureData::seen() = false;
        int32_t st = item ? verify_and_lock(form, item, verifyFlags, &state, &m, nullptr, nullptr, nullptr, nullptr)
                          : -1;
        const bool undecodable = std::exchange(UndecodableSignatureData::seen(), false);
        if (item && st != 0 && undecodable && failed == 0) {
            failed = st;
            return SIG_STATE_NOT_VERIFIED;
        }
        if (quiet && ZEIsError() == 0) ZEClearError(0);
        if (st == 0) return state;
        return SIG_STATE_NOT_VERIFIED; // not proven: never counts as valid
    };
    // A signature whose data was removed is broken, not absent: it rates 1 and its button
    // no longer names the signer. Each pass counts such items first (the form is searched
    // for them only once an entry was emptied for want of a signature).
    auto items_without_data = [&](uint32_t verifyFlags) {
        uint32_t rated = 0;
        if ((table->signatureFlags & SIG_ITEM_WITHOUT_DATA) != 0)
            for_each_item_without_data(form, [&](VQSObject item) { rated |= verified_state(item, verifyFlags); });
        return rated;
    };
    uint32_t all = items_without_data(flags);
    for (int32_t i = 0; i < table->signatureCount; ++i) {
        SignatureEntry *e = entry_at(table, i);
        if (!e->reference) continue;
        if (!resolves(e)) {
            clear_signature_entry(table, i);
            continue;
        }
        all |= verified_state(item_of(form, e), flags);
    }
    if (readPass && (all & SIG_STATE_INVALID) != 0) {
        flags &= ~kVerifyNoApproval;
        all = items_without_data(flags);
        for (int32_t i = 0; i < table->signatureCount; ++i) {
            SignatureEntry *e = entry_at(table, i);
            if (!e->reference) continue;
            if ((e->flags & SIG_LOCK_OFF) != 0 && e->state == SIG_STATE_INVALID) {
                all |= verified_state(item_of(form, e), flags | kVerifyAfresh);
            } else {
                all |= e->state;
            }
        }
    }
    if (readPass) table->signatureFlags &= ~SIG_READ_PASS;
    // A signature not yet verified counts as invalid.
    if ((all & (SIG_STATE_INVALID | SIG_STATE_NOT_VERIFIED)) != 0)
        *summary = -1;
    else if ((all & SIG_STATE_UNVERIFIABLE) != 0)
        *summary = -2;
    else if ((all & SIG_STATE_NOT_AUTHENTICATED) != 0)
        *summary = -3;
    for (int32_t i = 0; i < table->signatureCount; ++i) {
        SignatureEntry *e = entry_at(table, i);
        if (!e->reference) continue;
        if (!resolves(e)) {
            clear_signature_entry(table, i);
            continue;
        }
        if (VQSObject item = item_of(form, e)) update_signature_image(item);
    }
    if (failed != 0) {
        VF_CALL(location, failed);
        return failed;
    }
    return 0;
}

namespace {

// Verification with the HMAC data: the secret (or hashed secret) lives in a typed value
// in an object dictionary for the length of the call only.
int32_t validate_hmac(VQSObject item, VQSObject secretValue, const char16_t *key, VQSObject certificate,
                      uint32_t *indicator, int16_t *message, int32_t location) {
    VQSObject manager = nullptr, dictionary = nullptr;
    int32_t st = DictionaryManager_GetSingleton(&manager);
    if (st == 0) st = DictionaryManager_CreateW(manager, u"application/x-objectdictionary", &dictionary);
    drop(manager);
    if (st == 0 && !dictionary) st = -1;
    if (st == 0) st = ObjectDictionary_SetItemW(dictionary, key, secretValue);
    if (st == 0 && certificate) st = ObjectDictionary_SetItemW(dictionary, u"certificate", certificate);
    if (st != 0) {
        drop(dictionary);
        VF_CALL(location, st);
        return st;
    }
    VQSObject form = ZFLGetTopNode(item);
    uint32_t state = 0;
    int16_t m = 0;
    st = verify_and_lock(form, item, kVerifyImage | kVerifyAfresh | kVerifyForget, &state, &m, dictionary, nullptr,
                         nullptr, indicator);
    ObjectDictionary_RemoveItemW(dictionary, key);
    drop(dictionary);
    if (st != 0) {
        VF_CALL(location, st);
        return st;
    }
    *message = m;
    return 0;
}

// Refuses a certificate whose engine does not identify signers by certificate.
bool from_certificate_store(VQSObject certificate, int32_t location) {
    VQSObject engine = nullptr, factory = nullptr;
    uint32_t status = 0;
    int32_t st = Certificate_GetEngine(certificate, &engine);
    if (st == 0 && engine) st = SecurityEngine_GetSecurityEngineFactory(engine, &factory);
    if (st == 0 && factory) st = SecurityEngineFactory_GetStatus(factory, &status);
    drop(factory);
    drop(engine);
    if (st == 0 && (status & kFactoryCertificateStores) != 0) return true;
    VF_REPORT(TB_ERRKIND_NEW, 0, location, kMsgNotBrowserStore, nullptr);
    return false;
}

} // namespace

int32_t validate_hmac_with_secret(VQSObject item, const char16_t *secret, VQSObject certificate,
                                  uint32_t *indicator, int16_t *message, int32_t location) {
    if (message) *message = -1;
    if (indicator) *indicator = 0;
    if (!item || !secret || !message) {
        VF_INVALID(location);
        return -1;
    }
    if (certificate && !from_certificate_store(certificate, location)) return -1;
    VQSObject value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    if (!value || VQUDSetStringW(value, secret) != 0) {
        drop(value);
        VF_CALL(location, 0);
        return -1;
    }
    int32_t st = validate_hmac(item, value, u"secret", certificate, indicator, message, location);
    // The typed value's copy of the secret is wiped before it is let go.
    intptr_t raw = 0;
    if (VQUDGetRaw(value, &raw) == 0 && raw) {
        auto *held = reinterpret_cast<char16_t *>(raw);
        OPENSSL_cleanse(held, std::char_traits<char16_t>::length(held) * sizeof(char16_t));
    }
    drop(value);
    return st;
}

int32_t validate_hmac_with_hashed_secret(VQSObject item, const uint8_t *hashed, int32_t length,
                                         VQSObject certificate, uint32_t *indicator, int16_t *message,
                                         int32_t location) {
    if (message) *message = -1;
    if (indicator) *indicator = 0;
    // A null secret of no bytes is the empty secret, as an empty array is.
    if (!item || (!hashed && length > 0) || length < 0 || !message) {
        VF_INVALID(location);
        return -1;
    }
    // Our own copy, held by the typed value without its own copy, wiped when the call ends.
    auto *copy = static_cast<uint8_t *>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (!copy) {
        VK_NO_MEMORY(VF_SOURCE, location);
        return -1;
    }
    if (length > 0) std::memcpy(copy, hashed, static_cast<size_t>(length));
    VQSObject value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    int32_t st = -1;
    if (value && VQUDSetOctetList(value, -1, copy, length) == 0)
        st = validate_hmac(item, value, u"hashedSecret", certificate, indicator, message, location);
    else
        VF_CALL(location, 0);
    if (value) VQUDClear(value);
    drop(value);
    OPENSSL_cleanse(copy, static_cast<size_t>(length));
    std::free(copy);
    return st;
}

int32_t delete_signature(VQSObject form, VQSObject item, int32_t location) {
    if (!form || !item) {
        VF_INVALID(location);
        return -1;
    }
    // A node that a signature other than `ignored`'s locks refuses the removal with
    // `message`; 0 when it is free.
    auto refuse_if_locked = [location](VQSObject node, VQSObject ignored, int32_t message) -> int32_t {
        int32_t locked = -1;
        if (int32_t st = ZFLCheckSignatureStatus(node, 0, ignored, 0, &locked); st != 0) {
            VF_CALL(location, st);
            return st;
        }
        if (locked == 0) {
            VF_REPORT(TB_ERRKIND_NEW, 0, location, message, nullptr);
            return -1;
        }
        return 0;
    };
    if (int32_t st = refuse_if_locked(item, nullptr, kMsgItemSigned); st != 0) return st;
    for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option))
        if (int32_t st = refuse_if_locked(option, item, kMsgOptionLocked); st != 0) return st;
    VQSObject button = nullptr;
    std::u16string buttonName = literal_of(item, nullptr, kCodeSignature);
    if (!buttonName.empty()) button = ZFLDereferenceW(form, buttonName.c_str(), 0, kItemFlag);
    if (button && button != item) {
        if (VQSObject signerOption = ZFLDereferenceW(button, nullptr, kCodeSigner, kOptionFlag)) {
            int32_t transient = -1;
            is_transient(signerOption, &transient);
            if (transient != 0) {
                if (int32_t st = refuse_if_locked(signerOption, item, kMsgTriggerSigned); st != 0) return st;
            }
        }
    } else {
        button = nullptr;
    }
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    if (int32_t st = get_sig_info(item, nullptr, &table, &index); st != 0) {
        VF_CALL(location, st);
        return st;
    }
    // Every signature this one approves must be one the layer can rate again; checked
    // before anything changes, so that a refusal leaves the form as it was.
    if (table && index >= 0) {
        for (int32_t k = 0; k < table->signatureCount; ++k) {
            const SignatureEntry *other = entry_at(table, k);
            if (k != index && other->reference && other->approver == index && !other->signature) {
                VF_INVALID(location);
                return -1;
            }
        }
    }
    if (int16_t st = ZFLMarkTransmitFlagsEx(form, item, kWriteForSignature, nullptr); st != 0) {
        VF_CALL(location, st);
        return st;
    }
    if (index >= 0) {
        if (int32_t st = apply_signature_locks(item, LOCK_NODES | LOCK_ACTIVATION); st != 0) {
            VF_CALL(location, st);
            return st;
        }
        clear_signature_entry(table, index);
        for (int32_t k = 0; table && k < table->signatureCount; ++k) {
            SignatureEntry *other = entry_at(table, k);
            if (!other->reference || other->approver != index) continue;
            other->approver = -1;
            Signature_SetApprovingSignature(other->signature, nullptr);
            if (VQSObject otherItem = item_of(form, other)) {
                uint32_t ignored = 0;
                int16_t m = 0;
                verify_and_lock(form, otherItem, kVerifyImage | kVerifyAfresh, &ignored, &m, nullptr, nullptr,
                                nullptr, nullptr);
            }
        }
    }
    if (ZFLDereferenceW(item, nullptr, kCodeLayoutinfo, kOptionFlag)) {
        // The item keeps its layout: every other option that no compute controls goes.
        bool removed = true;
        while (removed) {
            removed = false;
            for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option)) {
                if (ZFLGetRefCode(option) == kCodeLayoutinfo || ZFLIsControlled(option) == 0) continue;
                if (int16_t st = ZFLDestroy(option); st != 0) {
                    VF_CALL(location, st);
                    return st;
                }
                removed = true;
                break;
            }
        }
    } else if (int16_t st = ZFLDestroy(item); st != 0) {
        VF_CALL(location, st);
        return st;
    }
    if (button) ZFLSetLiteralByRefW(button, nullptr, kCodeSigner, u"");
    return 0;
}

} // namespace tb::nodecompat::digisign

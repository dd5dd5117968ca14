// What the ceremony asks of forms, signatures and engines, in one place: the form-node and
// security functions it relies on. The system's own routines implement it; tests give
// their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::sealstage {

// XFDL option codes the ceremony reads.
inline constexpr int16_t kOptSignFormat = 0x404C;
inline constexpr int16_t kOptSignature = 0x4044;
inline constexpr int16_t kOptSigner = 0x4046;
inline constexpr int16_t kOptLayoutInfo = 0x4064;

class FormOps {
  public:
    virtual ~FormOps() = default;
    // The literal of an option of the node; empty when absent.
    virtual std::u16string option(VQSObject node, int16_t code) = 0;
    // The item the button's `signature` option names, null when it is empty or does not
    // resolve (no reference is handed out).
    virtual VQSObject signature_item(VQSObject button) = 0;
    // True when the signature item holds a signature: a child that is not a controlled
    // option, nor "layoutinfo" nor "colorinfo".
    virtual bool item_signed(VQSObject item) = 0;
    // The demographic text of the signature of the item; nonzero after a failure.
    virtual int32_t demographics(VQSObject form, VQSObject item, bool verify, std::u16string *text) = 0;
    // The value `ZFLIsLockedBySignature` gives for the button.
    virtual int32_t locked_value(VQSObject button) = 0;
    // The XFDL version of the node's form.
    virtual uint32_t version(VQSObject node) = 0;
    // The security manager's state of the button's signature (2 when it cannot be had) and
    // whether it is an HMAC signature.
    virtual uint32_t signature_state(VQSObject button, bool *hmac) = 0;
    // The certificates the button's engine offers for the filter; `handled` when a store
    // dealt with the request itself. The list holds references for the caller.
    virtual int32_t certificates(VQSObject button, const std::u16string &filter, bool *handled,
                                 std::vector<VQSObject> *list) = 0;
    virtual int32_t identities(VQSObject button, const std::u16string &filter, std::vector<std::u16string> *list) = 0;
    // Signs; `status` is nonzero when the certificate's status prevented signing.
    virtual int32_t sign(VQSObject button, VQSObject certificate, uint32_t *status) = 0;
    virtual int32_t delete_signature(VQSObject form, VQSObject item) = 0;
    // The signature's ownership facts: the name of the engine that signed, its factory's
    // status, the signer's common name ("SigningCert: Subject: CN"); false when they
    // cannot be had.
    virtual bool signature_owner(VQSObject button, std::u16string *engine, uint32_t *factoryStatus,
                                 std::u16string *commonName) = 0;
    // True when an identity of the user matches the signer.
    virtual bool signer_exists(VQSObject button, const std::u16string &signer) = 0;
    // The engine's own texts for "no certificates" (both empty when it has none).
    virtual void no_certificate_texts(VQSObject button, std::u16string *text, std::u16string *title) = 0;
    // The signed text of the form for the signature item.
    virtual int32_t signed_text(VQSObject form, VQSObject item, uint32_t flags, std::u16string *text) = 0;
    // The certificate data paths of "signdetails[dialogcolumns]" (none when absent).
    virtual std::vector<std::u16string> dialog_columns(VQSObject button) = 0;
    // A certificate's value for a data path (empty when none).
    virtual std::u16string certificate_value(VQSObject certificate, const std::u16string &path) = 0;
    // The window the form names (data item 12050), 0 when none.
    virtual uintptr_t form_window(VQSObject form) = 0;
    // A parameter of a `signformat` value; empty when absent.
    virtual std::u16string format_param(const std::u16string &signformat, const char16_t *key) = 0;
};

// The system's own routines.
FormOps &system_form_ops();

} // namespace tb::sealstage

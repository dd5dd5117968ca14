// The form-node layer's signature routines: the signature table of a form, the search for
// the engine a signature button's "signformat" asks for, the bytes a signature covers, and
// the node locks of a signature. Signing, verification and the signature queries are built
// on these. Every routine returns a status (0 success) and registers its own error records
// under the location id given beside it; strings are UTF-16.
//
// The routines reach form nodes, engines and document works through the C functions only,
// so whatever implementation is registered for an interface serves them.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tamberly/form_globals.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {
struct OwnedRef;
}

namespace tb::nodecompat::digisign {

// The first element among `node` and its following siblings (`node` itself counts when
// `self`), or none: the start of the loops that walk a subtree's elements.
formmodel::OwnedRef element_from(VQSObject node, bool self);

// Location ids of the routines.
inline constexpr int32_t kLocParseSignFormat = 13561;
inline constexpr int32_t kLocParseSignFormatString = 13852;
inline constexpr int32_t kLocApplySignatureLocks = 3965;
inline constexpr int32_t kLocDestroySignatureItem = 13519;
inline constexpr int32_t kLocCleanupParameters = 13518;
inline constexpr int32_t kLocGenerateSignatureMessage = 3611;
inline constexpr int32_t kLocGetSigInfo = 12070;
inline constexpr int32_t kLocAddSignatureToFormGlobals = 12071;
inline constexpr int32_t kLocClearSignatureEntry = 12072;
inline constexpr int32_t kLocDetermineSignatureSubset = 12074;
inline constexpr int32_t kLocCreateSignatureInternal = 13517;
inline constexpr int32_t kLocStripComputes = 12069;
inline constexpr int32_t kLocCalculateMissingNamespaces = 11679;
inline constexpr int32_t kLocApplyNamespaces = 11680;

// Engine operations handed to the security manager's engine search.
inline constexpr int32_t kOpAvailability = 0;
inline constexpr int32_t kOpSign = 1;
inline constexpr int32_t kOpVerify = 2;
inline constexpr int32_t kOpListCertificates = 4;

// Lock flags of apply_signature_locks.
inline constexpr uint32_t LOCK_NODES = 0x1u;      // run the lock work and write the node lock sets
inline constexpr uint32_t LOCK_NODES_ON = 0x2u;   // with LOCK_NODES: set the bit rather than clear it
inline constexpr uint32_t LOCK_ACTIVATION = 0x4u; // tell computes and change the active bit
inline constexpr uint32_t LOCK_ACTIVE_ON = 0x8u;  // set the active bit rather than clear it

// Form versions the layer decides on.
inline constexpr uint32_t kVersion50 = 0x05000000u;  // "TruncateCertChain" below this
inline constexpr uint32_t kVersion52 = 0x05020000u;  // "verifier" from this on
inline constexpr uint32_t kVersion44Copy = 0x00000300u;
inline constexpr uint32_t kVersion62 = 0x06020300u;  // deep filter copies, "apiversion"
inline constexpr uint32_t kVersion65 = 0x06050300u;  // "lock" = "off"

// A signformat's parameters: parallel arrays of names and values (own copies).
struct SignParams {
    char16_t **names = nullptr;
    char16_t **values = nullptr;
    int32_t count = 0;
};

// Frees every name and value and both arrays; the count becomes 0. A null list is invalid.
int32_t cleanup_parameters(SignParams *params);

// The value of the first parameter named `name`, or null (the list keeps ownership).
const char16_t *first_param(const SignParams &params, const char16_t *name);

// Yes when the form version is 6.5.0 or later and the first "lock" parameter is "off".
bool is_lock_off(const SignParams &params, uint32_t formVersion);

// Set on this thread when a signature item's data could not be decoded (its "mimedata" is
// no valid encoding): the form itself is damaged, unlike a signature its engine cannot
// read or verify. A check of all signatures passes such a failure on and rates the rest.
struct UndecodableSignatureData {
    static bool &seen() {
        static thread_local bool flag = false;
        return flag;
    }
};

// The engine search of a signature. `node` is the signature button or the signature item
// (null when only a signformat string is asked about); `operation` one of kOp*. Every
// output that is given is preset to null; `engine` and `signature` come back held,
// `engineName` belongs to the caller (cp_freeW), `params` to the caller
// (cleanup_parameters). Without an engine and with a report location (non-zero) 13590 is
// registered there and the call succeeds with no outputs.
int32_t parse_sign_format_string(VQSObject node, int32_t operation, const char16_t *signformat, SignParams *params,
                                 VQSObject *engine, char16_t **engineName, VQSObject *signature,
                                 int32_t reportLocation);

// The same on the node's own "signformat".
int32_t parse_sign_format(VQSObject node, int32_t operation, SignParams *params, VQSObject *engine,
                          char16_t **engineName, VQSObject *signature, int32_t reportLocation);

// The signed bytes of the signature item, written by the form writer in signing mode.
// `bytes` is the caller's (zt_free). The debug log gets their length and SHA-256 only.
int32_t generate_signature_message(VQSObject form, VQSObject item, const SignParams &params, uint8_t **bytes,
                                   int32_t *length);
// The same into the caller's data pool.
int32_t generate_signature_message_to_pool(VQSObject form, VQSObject item, const SignParams &params,
                                           VQSObject pool);

// Checks the nodes the signature item covers for content that two different documents
// could share signed bytes through (see docs/decisions.md). `found` is null when there is
// none, else a short description of the first construct found (caller frees, cp_freeW).
// The covered nodes are found through their lock sets: the call writes the signature's
// bit into them (LOCK_NODES|LOCK_NODES_ON), which changes nothing while the signature is
// not active. Failures are registered under `location`. `marksWritten`: the item's signed
// bytes were the form's last write (a verification streams them just before), so the
// marks the lock work follows are current and need no write of their own.
int32_t check_signed_content(VQSObject item, int32_t location, char16_t **found, bool marksWritten = false);

// Normalises, in the covered nodes, what the signed bytes ignore: edge white space of
// attribute values, and white space inside mime data in forms below 6.0.
int32_t normalize_signed_content(VQSObject item, int32_t location);

// The elements whose values normalize_signed_content changes, found by the document work
// "SignedContentToNormalize" for the signature of index `index` (`oldLayout`: a form
// below 6.0), in document order: each a new reference (the caller releases it) and what
// it needs (kTrimAttributes, kPackMimeData).
inline constexpr uint8_t kTrimAttributes = 1, kPackMimeData = 2;
struct ToNormalize {
    VQSObject element;
    uint8_t what;
};
int32_t signed_content_to_normalize(VQSObject element, int32_t index, bool oldLayout, int32_t location,
                                    std::vector<ToNormalize> *out);

// Gives the items and other targets of the run-time options that the signature of index
// `index` covers (its lock bits written) the layout the read of a saved form gives their
// last child (the document work "LayOutSignedTargets"), so that the bytes signed are the
// bytes every reader of the saved form reads. `element`: the signature item's element, which
// is left as it is (its signature's data goes into it after the signing).
int32_t lay_out_signed_targets(VQSObject element, int32_t index, int32_t location);

// Ends the layout step of the signing of `item` (a form node of the form signed): a refused
// signing puts back what the step changed (the document work "EndSignedLayout"), an
// accepted one keeps it. Nothing to end is no failure.
int32_t end_signed_layout(VQSObject item, bool refused, int32_t location);

// The first construct that `check_signed_content` looks for in the nodes whose lock sets
// hold signature `index`'s bit, in the form of `element` (the document work
// "SignedContentCheck"): `found` is null when there is none, else its description (caller
// frees, cp_freeW). `oldLayout`: the form is below 6.0. Failures are registered under
// `location`.
int32_t find_signed_construct(VQSObject element, int32_t index, bool oldLayout, int32_t location, char16_t **found);

// Runs the lock work of the signature item and changes its active bit (LOCK_* flags).
int32_t apply_signature_locks(VQSObject item, uint32_t lockFlags);

// Mode -1: the other signatures that cover this one; mode 0: the ones this one covers.
// `indexes` is the caller's (zt_free), null with count 0 when none.
int32_t determine_signature_subset(VQSObject item, int32_t index, int32_t mode, int32_t **indexes, int32_t *count);

// The signature table of the node's form and the node's entry index (-1 for none).
// `domNode` (held) is the node's DOM element when asked for. A document outside the object
// model has no table: `table` is null then.
int32_t get_sig_info(VQSObject node, VQSObject *domNode, TBFormGlobals **table, int32_t *index);

// Enters the signature item in the table (or updates its entry) with the signature object
// (held by the entry; null keeps the entry's) and the state.
int32_t add_signature_to_form_globals(VQSObject signature, VQSObject item, uint32_t state);

// Empties an entry: frees its reference, releases its signature, clears its flags, sets
// the approver to -1 and lowers the count while the last entry is free. index < 0 does
// nothing.
int32_t clear_signature_entry(TBFormGlobals *table, int32_t index);

// Removes the signature item after a failed signing: kept 0 for an item the signing made
// (destroyed), -1 for one that existed (stripped of its uncontrolled options but
// "layoutinfo", or destroyed when it has no "layoutinfo").
int32_t destroy_signature_item(VQSObject item, int32_t kept);

// Active bit of a signature in the table.
bool is_active(const TBFormGlobals &table, int32_t index);
// Sets or clears it; grows activeLocksExtra as needed.
int32_t set_active(TBFormGlobals &table, int32_t index, bool on);

// Signing (creates or reuses the signature item, signs, stores, locks).
// `form` is any node of the form; `status` receives the certificate's status word.
int32_t create_signature_internal(VQSObject form, VQSObject trigger, const char16_t *signerName, VQSObject engine,
                                  VQSObject certificate, const SignParams &params, VQSObject data,
                                  int32_t *status, VQSObject *signature);

// ZFLCreateSignature: signs the trigger with the engine's certificate of that signer name.
// Nothing signed (no certificate of the name, or a status word of the certificate) fails
// with 13521, the status word as cause. Records are registered under `location`.
int32_t create_signature(VQSObject form, VQSObject trigger, const char16_t *signerName, int32_t location);

// ZFLSignForm: signs the trigger with the certificate; a status word goes to `status`.
int32_t sign_form(VQSObject trigger, VQSObject certificate, VQSObject data, uint32_t *status, VQSObject *signature,
                  int32_t location);

// Helpers of signing: the XFDL "compute" and "transient" attributes removed throughout an
// element; the namespace declarations in scope at `trigger` that `item` lacks; the
// declarations set on an element that lacks them.
int32_t strip_computes(VQSObject element, const std::u16string &xfdlUri);
std::vector<std::pair<std::u16string, std::u16string>> missing_namespaces(VQSObject trigger, VQSObject item);
int32_t apply_namespaces(VQSObject element, const std::vector<std::pair<std::u16string, std::u16string>> &pairs);

} // namespace tb::nodecompat::digisign

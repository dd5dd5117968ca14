// Form-node methods that verify, remove and list signatures: each checks its arguments,
// presets its outputs and hands the work to the signature layer (signatures/verify.h,
// signatures/lists.h). "Wrapped" methods register a failure of the layer again under their
// own id (118) and answer -1; the others pass the layer's status on.
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "signatures/lists.h"
#include "signatures/verify.h"

// Turns calls on a form node into calls of the signature layer and keeps no state of its own.
// fill_verification_slots stores the methods in the node's table, so a call passes the slot's
// guard first, then the method, then the layer. A method with outputs sets them to neutral values
// before it checks its pointers, so even a call it refuses leaves them defined. Only a null object
// or a null required output is refused here, with -1; items, filters, secrets and flags go on as
// they came.
#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

namespace ds = digisign;

// Each method reports under its own location id (given beside it).

int32_t wrapped(int32_t st, int32_t location) {
    // Zero passes through without registering anything. For a failure the layer's status goes into
    // the registered error and the caller sees just -1, so the detail has to be looked up there
    // and not in the return value.
    if (st == 0) return 0;
    NC_CALL(location, st);
    return -1;
}

// Only the node is checked; a null item goes on to the layer, which has to judge it.
int32_t delete_signature(VQSObject object, VQSObject item) {
    constexpr int32_t loc = 2049; // ZFLDeleteSignature
    if (!object) {
        NC_INVALID(loc);
        return -1;
    }
    return wrapped(ds::delete_signature(object, item, loc), loc);
}

int32_t verify_signature(VQSObject object, VQSObject item, TBWChar **text, int16_t report, int16_t *message) {
    constexpr int32_t loc = 2062; // ZFLVerifySignature
    if (message) *message = -1;
    if (text) *text = nullptr;
    // The verdict comes back through message, so a call without it is refused. The return value
    // tells only whether the call itself succeeded.
    if (!object || !message) {
        NC_INVALID(loc);
        return -1;
    }
    return wrapped(ds::verify_signature(object, item, report, message, loc), loc);
}

int32_t verify_all_signatures(VQSObject object, int16_t report, int16_t *summary) {
    constexpr int32_t loc = 2063; // ZFLVerifyAllSignatures
    if (summary) *summary = -1;
    if (!object || !summary) {
        NC_INVALID(loc);
        return -1;
    }
    // Goes through the C function, not straight to the layer: for a node with this table that ends
    // in verify_all_signatures_and_lock below, with lock at -1. A failure there carries location
    // 2172 and is then registered once more under 2063.
    return wrapped(ZFLVerifyAllSignaturesAndLock(object, report, -1, summary), loc);
}

int32_t get_identity_list(VQSObject object, const TBWChar *filter, TBWChar ***names, int32_t *count) {
    constexpr int32_t loc = 2107; // ZFLGetIdentityList
    // The preset is an empty list: null with count 0, so a loop over count runs zero times after a
    // refused call.
    if (names) *names = nullptr;
    if (count) *count = 0;
    if (!object || !names || !count) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::get_identity_list(object, filter, names, count, loc);
}

int32_t get_demographics(VQSObject object, VQSObject item, int16_t report, int16_t *message, TBWChar **text) {
    constexpr int32_t loc = 2108; // ZFLGetSignatureDemographics
    if (text) *text = nullptr;
    if (message) *message = -1;
    // Unlike in the verify methods, the text is the required output here. message may be null and
    // is handed on that way.
    if (!object || !text) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::get_signature_demographics(object, item, report, message, text, loc);
}

int32_t verify_signature_and_lock(VQSObject object, VQSObject item, TBWChar **text, int16_t report, int16_t lock,
                                  uint32_t *state, int16_t *message) {
    constexpr int32_t loc = 2171; // ZFLVerifySignatureAndLock
    if (message) *message = -1;
    if (text) *text = nullptr;
    if (state) *state = 0;
    if (!object || !message) {
        NC_INVALID(loc);
        return -1;
    }
    // The layer writes into a local, so it gets a valid pointer even when the caller passes no
    // state. The copy below is made whatever the status, so after a failed call state holds what
    // the layer had set by then, or 0.
    uint32_t got = 0;
    int32_t st = ds::verify_signature_and_lock(object, item, report, lock, &got, message, loc);
    if (state) *state = got;
    return st;
}

int32_t verify_all_signatures_and_lock(VQSObject object, int16_t report, int16_t lock, int16_t *summary) {
    constexpr int32_t loc = 2172; // ZFLVerifyAllSignaturesAndLock
    if (summary) *summary = -1;
    if (!object || !summary) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::verify_all_signatures_and_lock(object, report, lock, summary, loc);
}

int32_t does_signer_exist(VQSObject object, const TBWChar *filter, int16_t *exists) {
    constexpr int32_t loc = 2173; // ZFLDoesSignerExist
    // The preset is -1 and not 0, because 0 is the "yes" of the form-node answers.
    if (exists) *exists = -1;
    if (!object || !exists) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::does_signer_exist(object, filter, exists, loc);
}

int32_t get_certificate_list(VQSObject object, const TBWChar *filter, uint32_t *status, VQSObject **list,
                             int32_t *count) {
    constexpr int32_t loc = 2188; // ZFLGetCertificateList
    if (status) *status = 0;
    if (list) *list = nullptr;
    if (count) *count = 0;
    // list and count are required together, since the count is what tells the length of the list.
    // status may be null and then reaches the layer as null.
    if (!object || !list || !count) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::get_certificate_list(object, filter, status, list, count, loc);
}

int32_t get_security_engine(VQSObject object, uint32_t operation, VQSObject *engine) {
    constexpr int32_t loc = 2189; // ZFLGetSecurityEngine
    if (engine) *engine = nullptr;
    if (!object || !engine) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::get_security_engine(object, operation, engine, loc);
}

int32_t get_signature(VQSObject object, VQSObject *signature) {
    constexpr int32_t loc = 2190; // ZFLGetSignature
    if (signature) *signature = nullptr;
    if (!object || !signature) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::get_signature(object, signature, loc);
}

int32_t validate_hmac_with_secret(VQSObject object, const TBWChar *secret, VQSObject certificate,
                                  uint32_t *indicator, int16_t *message) {
    constexpr int32_t loc = 2191; // ZFLValidateHMACWithSecret
    if (message) *message = -1;
    if (indicator) *indicator = 0;
    // indicator is optional and is passed on unchanged, null included; without message the call is
    // refused.
    if (!object || !message) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::validate_hmac_with_secret(object, secret, certificate, indicator, message, loc);
}

// The hashed secret is a run of bytes with its length, not a terminated text as in the method
// above; the pair goes to the layer as given.
int32_t validate_hmac_with_hashed_secret(VQSObject object, const uint8_t *hashed, int32_t length,
                                         VQSObject certificate, uint32_t *indicator, int16_t *message) {
    constexpr int32_t loc = 2192; // ZFLValidateHMACWithHashedSecret
    if (message) *message = -1;
    if (indicator) *indicator = 0;
    if (!object || !message) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::validate_hmac_with_hashed_secret(object, hashed, length, certificate, indicator, message, loc);
}

int32_t get_security_engine_name(VQSObject object, uint32_t operation, TBWChar **name) {
    constexpr int32_t loc = 2193; // ZFLGetSecurityEngineName
    if (name) *name = nullptr;
    if (!object || !name) {
        NC_INVALID(loc);
        return -1;
    }
    return ds::get_security_engine_name(object, operation, name, loc);
}

} // namespace

// Binds each method to the slot of its C function. The macro casts to the slot's prototype, so a
// changed parameter list here stops the build. The guard in the slot runs before the method: for a
// node of a destroyed form the call returns -1 and the presets above are not reached, so the
// outputs keep the caller's values.
void fill_verification_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLDeleteSignature, delete_signature);
    NC_SLOT(table, ZFLVerifySignature, verify_signature);
    NC_SLOT(table, ZFLVerifyAllSignatures, verify_all_signatures);
    NC_SLOT(table, ZFLGetIdentityList, get_identity_list);
    NC_SLOT(table, ZFLGetSignatureDemographics, get_demographics);
    NC_SLOT(table, ZFLVerifySignatureAndLock, verify_signature_and_lock);
    NC_SLOT(table, ZFLVerifyAllSignaturesAndLock, verify_all_signatures_and_lock);
    NC_SLOT(table, ZFLDoesSignerExist, does_signer_exist);
    NC_SLOT(table, ZFLGetCertificateList, get_certificate_list);
    NC_SLOT(table, ZFLGetSecurityEngine, get_security_engine);
    NC_SLOT(table, ZFLGetSignature, get_signature);
    NC_SLOT(table, ZFLValidateHMACWithSecret, validate_hmac_with_secret);
    NC_SLOT(table, ZFLValidateHMACWithHashedSecret, validate_hmac_with_hashed_secret);
    NC_SLOT(table, ZFLGetSecurityEngineName, get_security_engine_name);
}

} // namespace tb::nodecompat

// Form-node methods: signing and the lock queries. Signing hands its work to the
// signature layer (signatures/signatures.h); verifying, removing and listing signatures are in
// signature_forwards.cpp. Whether a node is signed, locked or writeable is answered from
// the lock sets that the signature work writes into the DOM nodes.
#include "Document.h"
#include "Node.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "signatures/signatures.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

// Answers whether signatures cover, lock or leave writeable a node, rates the signatures of a
// whole form, and passes signing on to the signature layer. The signed, locked and writeable
// queries share signed_test, which picks the nodes that stand for an item and asks
// ZFLCheckSignatureStatus about them. The lock count methods turn the node into its DOM element
// and work on that. The form's rating is built from the signature table in the form globals, which
// a verification run may update in between. Yes/no values are 0 for yes and -1 for no throughout.
#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {


// Shared by read_literal, sub_signed and signed_test, so a failure inside the test is registered
// here first and then under the public method that started it.
constexpr int32_t kLocSignedTest = 12066;
constexpr int32_t kLocCreateSignature = 2048;
constexpr int32_t kLocGetSigLockCount = 2064;
constexpr int32_t kLocGetVerificationStatus = 2065;
constexpr int32_t kLocIsLockedBySignature = 2179;
constexpr int32_t kLocSignForm = 2187;
constexpr int32_t kLocSetVerificationStatus = 2672;
constexpr int32_t kLocChangeSigLockCount = 2673;
constexpr int32_t kLocClearSigLockCount = 2674;
constexpr int32_t kLocIsWriteable = 11669;
constexpr int32_t kLocIsSigned = 106731;
constexpr int32_t kLocCheckSignatureStatus = 12068;
constexpr int32_t kLocDomCheckSignatureStatus = 12079;

// Test flags of the signed test.
constexpr uint32_t kExcludeOwnSignature = 0x1;
// Asks ZFLCheckSignatureStatus with scope 0 instead of 1; the lock queries set it, is_signed does
// not.
constexpr uint32_t kActiveOnly = 0x2;
// Makes an item be tested as a plain node. signed_test adds it when it calls itself on the same
// item; without it that call would enter the item branch again and never end.
constexpr uint32_t kTestNodeItself = 0x4;
// Skips the is_transient question, so that a transient node is tested too instead of being
// answered "no".
constexpr uint32_t kTestTransient = 0x8;

constexpr int16_t kItemButton = 0x2002;
constexpr int16_t kOptImage = 0x4010;
constexpr int16_t kOptCoordinates = 0x4005;
constexpr int16_t kOptType = 0x4033;
constexpr int16_t kOptSignature = 0x4044;
constexpr int16_t kOptSigner = 0x4046;
constexpr int16_t kOptValue = 0x4036;
constexpr int16_t kOptTexttype = 0x407A;
constexpr int16_t kOptRtf = 0x407B;
// kOptionFlag goes with an option code and a null name, kItemFlag with an item name and code 0.
constexpr uint32_t kOptionFlag = 0x00010000u;
constexpr uint32_t kItemFlag = 0x00020000u;

// Other values are refused, so a C-style 1 for "true" is an invalid argument and not a yes.
bool yes_or_no(int32_t flag) { return flag == 0 || flag == -1; }

// Reads an option's text into a copy. An option without a literal gives an empty string and status
// 0, so callers can compare the text without a null test.
int32_t read_literal(VQSObject node, int16_t code, std::u16string *out) {
    TBWChar *kept = nullptr; // kept by the node: copied, never freed
    int16_t st = ZFLGetLiteralByRefW(node, nullptr, code, &kept);
    if (st != 0) {
        NC_CALL(kLocSignedTest, st);
        return st;
    }
    *out = kept ? kept : u"";
    return 0;
}

// Declared ahead because sub_signed and signed_test call each other.
int32_t signed_test(VQSObject node, uint32_t flags, VQSObject excluded, int32_t *answer);

// The test of a node that stands for an item; a failing recursion is registered and the
// answer so far kept.
bool sub_signed(VQSObject node, uint32_t flags, VQSObject excluded) {
    int32_t answer = -1;
    if (signed_test(node, flags, excluded, &answer) != 0) {
        NC_CALL(kLocSignedTest, 0);
        return false;
    }
    return answer == 0;
}

// Whether a signature covers the node: `answer` 0 yes, -1 no.
int32_t signed_test(VQSObject node, uint32_t flags, VQSObject excluded, int32_t *answer) {
    *answer = -1;
    // No node means "not covered", not an error.
    if (!node) return 0;
    // An item is at depth 2. It is not asked about directly: the options that carry its content
    // stand for it, and which ones depends on the item's kind.
    if (ZFLGetDepth(node) == 2 && !(flags & kTestNodeItself)) {
        std::u16string type;
        if (int32_t st = read_literal(node, kOptTexttype, &type); st != 0) return st;
        // For rich text the RTF option is tried first. A hit settles the answer; a miss or a
        // failed test falls through to the tests below. The excluded signature is not passed on
        // here.
        if (type == u"text/rtf")
            if (VQSObject rtf = ZFLDereferenceW(node, nullptr, kOptRtf, kOptionFlag))
                if (sub_signed(rtf, flags, nullptr)) {
                    *answer = 0;
                    return 0;
                }
        if (ZFLGetRefCode(node) == kItemButton) {
            std::u16string buttonType;
            if (int32_t st = read_literal(node, kOptType, &buttonType); st != 0) return st;
            // A signature button can ignore the signature it creates. If its signature option
            // names SIG1, the item SIG1 becomes the excluded one and replaces what the caller
            // passed, so a lock that comes only from SIG1 does not count.
            if ((flags & kExcludeOwnSignature) && buttonType == u"signature") {
                std::u16string name;
                if (int32_t st = read_literal(node, kOptSignature, &name); st != 0) return st;
                if (!name.empty()) excluded = ZFLDereferenceW(node, name.c_str(), 0, kItemFlag);
            }
            // A button with both an image and coordinates is covered if the coordinates option or
            // one of its first two children is. The loop ends at the first hit: if the first child
            // is covered, the second is not tested. Without a hit the button's type decides below.
            if (ZFLDereferenceW(node, nullptr, kOptImage, kOptionFlag)) {
                if (VQSObject coordinates = ZFLDereferenceW(node, nullptr, kOptCoordinates, kOptionFlag)) {
                    bool any = sub_signed(coordinates, flags, excluded);
                    VQSObject argument = ZFLGetChildren(coordinates);
                    for (int i = 0; i < 2 && argument && !any; ++i, argument = ZFLGetNext(argument))
                        any = sub_signed(argument, flags, excluded);
                    if (any) {
                        *answer = 0;
                        return 0;
                    }
                }
            }
            if (buttonType == u"enclose" || buttonType == u"remove")
                return signed_test(node, flags | kTestNodeItself, excluded, answer);
            // Buttons of the remaining types end here with the preset -1, so they count as covered
            // only through the image test above.
            if (buttonType != u"signature") return 0;
            // The signer option stands for a signature button, and it is tested even if transient.
            // A button without that option is tested itself.
            if (VQSObject signer = ZFLDereferenceW(node, nullptr, kOptSigner, kOptionFlag))
                return signed_test(signer, flags | kTestTransient, excluded, answer);
            return signed_test(node, flags | kTestNodeItself, excluded, answer);
        }
        // Items other than buttons are represented by their value option, or by themselves if they
        // have none. Both calls drop the excluded signature.
        if (VQSObject value = ZFLDereferenceW(node, nullptr, kOptValue, kOptionFlag))
            return signed_test(value, flags, nullptr, answer);
        return signed_test(node, flags | kTestNodeItself, nullptr, answer);
    }
    if (!(flags & kTestTransient)) {
        int32_t transient = -1;
        if (int32_t st = is_transient(node, &transient); st != 0) {
            NC_CALL(kLocSignedTest, st);
            return st;
        }
        // A transient node is reported as not covered, without looking at its locks.
        if (transient == 0) return 0;
    }
    // The one place where the answer is really looked up; the branches above only choose the node.
    // On this class the call arrives at check_signature_status below.
    int32_t st = ZFLCheckSignatureStatus(node, (flags & kActiveOnly) ? 0u : 1u, excluded, 0, answer);
    if (st != 0) {
        NC_CALL(kLocSignedTest, st);
        return st;
    }
    return 0;
}

// Counts signatures that are no longer active too, as kActiveOnly is not set. A flag of 0 leaves
// out a signature button's own signature. Failures of the test are returned as -1, with their
// status in the registered error.
int32_t is_signed(VQSObject node, int32_t flag, int32_t *result) {
    constexpr int32_t loc = kLocIsSigned;
    if (result) *result = -1;
    if (!node || !result || !yes_or_no(flag)) {
        NC_INVALID(loc);
        return -1;
    }
    if (int32_t st = signed_test(node, flag == 0 ? kExcludeOwnSignature : 0, nullptr, result); st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return 0;
}

// Common body of is_locked_by_signature and is_writeable; loc makes errors appear under the method
// that was called. A refused argument returns before result is written, so a caller that wants a
// defined value presets it.
int32_t locked_test(VQSObject node, int32_t flag, int32_t *result, int32_t loc) {
    if (!node || !result || !yes_or_no(flag)) {
        NC_INVALID(loc);
        return -1;
    }
    const uint32_t flags = kActiveOnly | (flag == 0 ? kExcludeOwnSignature : 0);
    if (int32_t st = signed_test(node, flags, nullptr, result); st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return 0;
}

int32_t is_locked_by_signature(VQSObject node, int32_t flag, int32_t *result) {
    if (result) *result = -1;
    return locked_test(node, flag, result, kLocIsLockedBySignature);
}

// Yes (0) when no active signature lock forbids changing the node.
int32_t is_writeable(VQSObject node, int32_t flag, int32_t *result) {
    // The lock test answers into a local and the answer is then turned round: locked 0 gives -1,
    // locked -1 gives 0. If the test fails, the caller's result is not written.
    int32_t locked = -1;
    int32_t st = locked_test(node, flag, &locked, kLocIsWriteable);
    if (st == 0 && result) *result = locked == 0 ? -1 : 0;
    return st;
}

int32_t check_signature_status(VQSObject node, uint32_t scope, VQSObject other, int32_t selector, int32_t *result) {
    constexpr int32_t loc = kLocCheckSignatureStatus;
    if (result) *result = -1;
    if (!node || !result) {
        NC_INVALID(loc);
        return -1;
    }
    // Both nodes are translated to DOM elements first. The second is optional: a null other stays
    // a null element, which is what signed_test passes when nothing is excluded.
    VQSObject element = nullptr, otherElement = nullptr;
    if (int32_t st = element_of(node, &element, loc, kLocDomCheckSignatureStatus); st != 0) return st;
    if (other)
        if (int32_t st = element_of(other, &otherElement, loc, kLocDomCheckSignatureStatus); st != 0) return st;
    if (int32_t st = Node_CheckSignatureStatus(element, scope, otherElement, selector, result); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    return 0;
}

// The count is the return value itself, so failures of any kind are reported as -1 and their
// status is found only in the registered error.
int16_t get_sig_lock_count(VQSObject node) {
    constexpr int32_t loc = kLocGetSigLockCount;
    VQSObject element = nullptr;
    if (!node) {
        NC_INVALID(loc);
        return -1;
    }
    if (element_of(node, &element, loc, loc) != 0) return -1;
    int16_t count = 0;
    if (int32_t st = Node_GetSigLockCount(element, &count); st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return count;
}

// The form's summary: 0 valid, -1 invalid, -2 unverifiable, -3 not authenticated.
int32_t get_signature_verification_status(VQSObject node, int16_t *summary) {
    constexpr int32_t loc = kLocGetVerificationStatus;
    if (summary) *summary = -1;
    if (!node || !summary) {
        NC_INVALID(loc);
        return -1;
    }
    TBFormGlobals *table = nullptr;
    if (int32_t st = digisign::get_sig_info(node, nullptr, &table, nullptr); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    // Combines the state bits of the table's entries that have a reference and notes whether there
    // was one. It fetches the table anew on each call, because a verification run in between may
    // have changed it; the shared table pointer is refreshed as well.
    auto states = [&] {
        uint32_t all = 0;
        bool any = false;
        digisign::get_sig_info(node, nullptr, &table, nullptr);
        for (int32_t i = 0; table && i < table->signatureCount; ++i)
            if (table->signatures[i].reference) {
                all |= table->signatures[i].state;
                any = true;
            }
        return std::make_pair(all, any);
    };
    auto [all, any] = states();
    int16_t available = -1;
    // available follows the yes/no rule: 0 means an engine is there.
    if (int16_t st = ZFLIsDigitalSignaturesAvailable(&available); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    // Without an engine nothing can be verified: a form with signatures is unverifiable,
    // never valid.
    if (available != 0) {
        *summary = any ? -2 : 0;
        return 0;
    }
    // A signature item that lost its data has no entry left: only the check of all
    // signatures, which looks for such items, rates the form.
    if (table && (table->signatureFlags & SIG_ITEM_WITHOUT_DATA) != 0) {
        if (int16_t st = ZFLVerifyAllSignatures(node, -1, summary); st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        return 0;
    }
    // Verification runs only if an entry is invalid or not yet verified; otherwise the stored
    // states are enough. Its own summary is ignored and the states are read again. If one of the
    // two bits remains, the form is -1. Otherwise the worse rating wins: with one unverifiable and
    // one not authenticated signature the result is -2, not -3.
    if (all & (SIG_STATE_INVALID | SIG_STATE_NOT_VERIFIED)) {
        int16_t ignored = -1;
        if (int16_t st = ZFLVerifyAllSignatures(node, -1, &ignored); st != 0) {
            NC_CALL(loc, st);
            return st;
        }
        all = states().first;
        if (all & (SIG_STATE_INVALID | SIG_STATE_NOT_VERIFIED)) {
            *summary = -1;
            return 0;
        }
    }
    *summary = (all & SIG_STATE_UNVERIFIABLE) ? -2 : (all & SIG_STATE_NOT_AUTHENTICATED) ? -3 : 0;
    return 0;
}

int32_t set_signature_verification_status(VQSObject, int16_t) {
    VK_UNIMPLEMENTED(NC_SOURCE, kLocSetVerificationStatus);
    return -1;
}

// A node that cannot be turned into an element gives -1, while a failure of the DOM call returns
// that call's own status.
int32_t change_sig_lock_count(VQSObject node, int16_t delta, int32_t first, int32_t second) {
    constexpr int32_t loc = kLocChangeSigLockCount;
    VQSObject element = nullptr;
    if (!node) {
        NC_INVALID(loc);
        return -1;
    }
    if (element_of(node, &element, loc, loc) != 0) return -1;
    if (int32_t st = Node_ChangeSigLockCount(element, delta, first, second); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    return 0;
}

int32_t clear_sig_lock_count(VQSObject node, int32_t flag) {
    constexpr int32_t loc = kLocClearSigLockCount;
    VQSObject element = nullptr;
    if (!node) {
        NC_INVALID(loc);
        return -1;
    }
    if (element_of(node, &element, loc, loc) != 0) return -1;
    if (int32_t st = Node_ClearSigLockCount(element, flag); st != 0) {
        NC_CALL(loc, st);
        return st;
    }
    return 0;
}

int32_t create_signature(VQSObject node, VQSObject trigger, const TBWChar *signerName) {
    constexpr int32_t loc = kLocCreateSignature;
    // The arguments are not checked here but left to the layer, which gets this method's location.
    // Whatever status it fails with, -1 is registered and returned.
    if (digisign::create_signature(node, trigger, signerName, loc) != 0) {
        NC_CALL(loc, -1);
        return -1;
    }
    return 0;
}

// The layer's status is returned as it is and nothing is registered here, unlike in
// create_signature.
int32_t sign_form(VQSObject trigger, VQSObject certificate, VQSObject data, uint32_t *status, VQSObject *signature) {
    return digisign::sign_form(trigger, certificate, data, status, signature, kLocSignForm);
}

} // namespace

// Makes the methods reachable through the node's table. The slot's guard looks at the first
// argument, which for sign_form is the trigger and not the form.
void fill_signature_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLCreateSignature, create_signature);
    NC_SLOT(table, ZFLSignForm, sign_form);
    NC_SLOT(table, ZFLGetSigLockCount, get_sig_lock_count);
    NC_SLOT(table, ZFLGetSignatureVerificationStatus, get_signature_verification_status);
    NC_SLOT(table, ZFLIsLockedBySignature, is_locked_by_signature);
    NC_SLOT(table, ZFLSetSignatureVerificationStatus, set_signature_verification_status);
    NC_SLOT(table, ZFLChangeSigLockCount, change_sig_lock_count);
    NC_SLOT(table, ZFLClearSigLockCount, clear_sig_lock_count);
    NC_SLOT(table, ZFLIsWriteable, is_writeable);
    NC_SLOT(table, ZFLIsSigned, is_signed);
    NC_SLOT(table, ZFLCheckSignatureStatus, check_signature_status);
}

} // namespace tb::nodecompat

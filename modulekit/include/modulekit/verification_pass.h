// What the form layer tells a signature's engine about the pass of verifications it runs
// (all the signatures of a form, as a read or the form's verification checks them): while
// it verifies a signature within a pass it keeps, in the engine's object data under this
// key, a typed value ("com.vexo.VQSUserData") made for the pass, the same for every
// signature of the pass, and takes it out again after the verification. An engine may
// attach to it what it wants to have only once a pass (the "CryptoAPI" engine: each
// revocation list named by URL, asked for once, and the pass's wait for them), as the
// typed value's raw value with a delete listener; the value ends with the pass. Outside a
// pass the key holds nothing.
//
// A pass that verifies all the signatures of a form names them before it verifies the
// first: it tells one engine of each factory among them, once, by keeping in its object
// data (beside the pass's value, and taken out again with it) under
// kVerificationPassSignaturesKey a typed value whose object list is every signature object
// the pass is about to verify (of whatever engine). An engine may keep from it in the pass's
// value (which every engine of the pass shares), as the key is set, what it wants to start
// for all of them at once rather than wait for one signature after another (the
// "CryptoAPI" engine: the revocation lists of every signer's chain, so that a server that
// never answers costs the pass one wait and keeps no other list from being asked). An
// engine that wraps others ("Generic RSA") passes the key on with its own signatures
// replaced by those it holds of the engines it wraps, so that each engine learns of the
// signatures it will verify in its own terms.
#pragma once

namespace tb::modulekit {

inline constexpr char16_t kVerificationPassKey[] = u"VerificationPass";
inline constexpr char16_t kVerificationPassSignaturesKey[] = u"VerificationPassSignatures";

} // namespace tb::modulekit

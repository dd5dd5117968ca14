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
// first: while an engine verifies within such a pass, its object data also holds, under
// kVerificationPassSignaturesKey, a typed value whose object list is every signature
// object the pass is about to verify (of whatever engine), the same for the whole pass and
// taken out with the pass's value. An engine may start at once for all of them what it would
// otherwise wait for one signature after another (the "CryptoAPI" engine: the revocation
// lists of every signer's chain, so that a server that never answers costs the pass one
// wait and keeps no other list from being asked).
#pragma once

namespace tb::modulekit {

inline constexpr char16_t kVerificationPassKey[] = u"VerificationPass";
inline constexpr char16_t kVerificationPassSignaturesKey[] = u"VerificationPassSignatures";

} // namespace tb::modulekit

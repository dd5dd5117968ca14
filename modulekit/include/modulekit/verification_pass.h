// What the form layer tells a signature's engine about the pass of verifications it runs
// (all the signatures of a form, as a read or the form's verification checks them): while
// it verifies a signature within a pass it keeps, in the engine's object data under this
// key, a typed value ("com.vexo.VQSUserData") made for the pass, the same for every
// signature of the pass, and takes it out again after the verification. An engine may
// attach to it what it wants to have only once a pass (the "CryptoAPI" engine: each
// revocation list named by URL, asked for once, and the pass's wait for them), as the
// typed value's raw value with a delete listener; the value ends with the pass. Outside a
// pass the key holds nothing.
#pragma once

namespace tb::modulekit {

inline constexpr char16_t kVerificationPassKey[] = u"VerificationPass";

} // namespace tb::modulekit

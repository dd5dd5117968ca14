// The caller's write flags that the canonical writers read.
#pragma once

#include <cstdint>

namespace tb::xdom::c14n {

// A write for a signature (signing or verifying): the bytes are the ones signatures cover,
// departures from well-formed XML included; every other write (a save, a submission)
// gives well-formed XML.
inline constexpr uint32_t kForSignatureFlag = 0x20;
// "remove_cval" on: elements carrying a compute are written without their value.
inline constexpr uint32_t kRemoveCvalFlag = 0x200;
// The whole form written for a save or a submission: the writer refuses a form whose names
// the read refuses (names::WriteCheck). The form nodes' writer sets it; a signature's
// write never does.
inline constexpr uint32_t kCheckNamesFlag = 0x01000000;

} // namespace tb::xdom::c14n

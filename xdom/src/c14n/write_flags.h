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
// The old layout written only when it carries the whole tree: the bytes are held until the
// end, and a node or character the layout cannot give back as it stands (an element or
// attribute of another namespace, a character beyond the first plane of Unicode, a value
// the layout trims, a compute over elements) ends the write with
// kOldLayoutDeclines before any byte reaches the pool. Never set for a signature's write.
inline constexpr uint32_t kOldLayoutOnlyIfCarriedFlag = 0x40000000;
// The pool is a new file that is thrown away when the write is refused (the form nodes'
// save to a file sets it): a checked write hands its bytes to the pool as it encodes them,
// without holding the whole form until its names are judged.
inline constexpr uint32_t kStreamedFlag = 0x20000000;
// The writer's status of a write that the old layout declines (no error record is made);
// the canonicalizer answers it with status 0 and the written type kOldLayoutDeclined.
inline constexpr int32_t kOldLayoutDeclines = 2;
inline constexpr const char16_t *kOldLayoutDeclined = u"x-old-layout-declined";

} // namespace tb::xdom::c14n

// How the verdicts of the concrete signatures behind one Generic RSA signature reduce to
// one status word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::rsaseal {

// Status bits the reduction treats specially.
inline constexpr uint32_t kStatusNotVerified = 0x8000u;
inline constexpr uint32_t kStatusOverride = 0x800000u;
inline constexpr uint32_t kStatusRevoked = 0x20u;

// The rank of a status word: 4 hard failures, 3 revocation and signature faults, 2 a clean
// result (exactly 0), 1 trust and issuer warnings, 0 "not verified" and anything else.
int32_t status_rank(uint32_t status);

struct Verdict {
    uint32_t status = kStatusNotVerified;
    int32_t position = -1; // the chosen index into the statuses, -1 when none was chosen
};

// Chooses among the statuses, given in delegation order: a higher rank replaces the best
// so far (ties keep the earlier one); a status with bit 0x800000 displaces anything but
// ranks 3 and 4, and a clean result cannot displace it. A revocation any engine found is
// kept in the result even when another engine's verdict was chosen.
Verdict choose_verdict(const std::vector<uint32_t> &statuses);

} // namespace tb::rsaseal

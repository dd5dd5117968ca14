/*
 * Ranks each status word by a mask table and reduces a list of them in one pass to the winner's
 * status and index. The best rank starts at 0, so a rank 0 status never wins and an empty list
 * leaves index -1.
 */
#include "support/verdict.h"

namespace tb::rsaseal {

int32_t status_rank(uint32_t status) {
    struct Row {
        uint32_t mask;
        int32_t rank;
    };
    // The first matching row wins, so 0x60 ranks 4 through 0x40. The zero mask matches only a
    // status of exactly 0.
    static constexpr Row kRows[] = {{0x063C0247u, 4}, {0x4830u, 3}, {0u, 2}, {0x01823588u, 1}, {0x8000u, 0}};
    for (const Row &row : kRows)
        if (status == row.mask || (status & row.mask) != 0) return row.rank;
    return 0;
}

Verdict choose_verdict(const std::vector<uint32_t> &statuses) {
    Verdict best;
    int32_t bestRank = 0;
    bool revoked = false;
    for (size_t i = 0; i < statuses.size(); ++i) {
        uint32_t status = statuses[i];
        int32_t rank = status_rank(status);
        if (status & kStatusRevoked) revoked = true;
        bool replaces = rank > bestRank || (status & kStatusOverride) != 0;
        if (rank == 2 && (best.status & kStatusOverride)) replaces = false;
        if (bestRank > 2 && (status & kStatusOverride)) replaces = false;
        if (!replaces) continue;
        best.status = status;
        best.position = static_cast<int32_t>(i);
        bestRank = rank;
    }
    // One engine's expiry verdict must not hide another engine's finding that the
    // certificate was revoked.
    if (revoked && best.position >= 0) best.status |= kStatusRevoked;
    return best;
}

} // namespace tb::rsaseal

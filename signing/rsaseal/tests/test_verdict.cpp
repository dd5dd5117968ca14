// The reduction of concrete verdicts to one status word.
#include <gtest/gtest.h>

#include "support/verdict.h"

namespace {

using tb::rsaseal::choose_verdict;
using tb::rsaseal::status_rank;

TEST(Verdict, RanksOfSingleFindings) {
    struct Case {
        uint32_t status;
        int32_t rank;
    } cases[] = {
        {0x1, 4},      {0x40, 4},      {0x200, 4},     {0x04000000, 4}, // hard failures
        {0x10, 3},     {0x20, 3},      {0x4000, 3},                     // signature faults, revocation
        {0x0, 2},                                                        // clean
        {0x8, 1},      {0x80, 1},      {0x400, 1},     {0x800000, 1},   // issuer and trust warnings
        {0x8000, 0},   {0x10000, 0},                                     // not verified, unknown
        {0x41, 4},     {0x90, 3},                                        // the highest row that matches
    };
    for (const auto &c : cases) EXPECT_EQ(status_rank(c.status), c.rank) << std::hex << c.status;
}

TEST(Verdict, ChoiceAmongStatusesInDelegationOrder) {
    struct Case {
        std::vector<uint32_t> statuses;
        uint32_t status;
        int32_t position;
    } cases[] = {
        {{}, 0x8000, -1},
        {{0x8000, 0x8000}, 0x8000, -1},
        {{0x0}, 0x0, 0},
        {{0x0, 0x40}, 0x40, 1},
        {{0x80, 0x0}, 0x0, 1},
        {{0x80, 0x80}, 0x80, 0},
        {{0x1, 0x10}, 0x1, 0},
        {{0x10, 0x1}, 0x1, 1},
        {{0x0, 0x800000}, 0x800000, 1},  // the special bit displaces a clean result
        {{0x800000, 0x0}, 0x800000, 0},  // ... which cannot displace it
        {{0x40, 0x800000}, 0x40, 0},     // ... but it never displaces a hard failure
        {{0x20, 0x40}, 0x60, 1},         // a revocation is kept under an expiry
        {{0x40, 0x20}, 0x60, 0},
        {{0x20, 0x8000}, 0x20, 0},
    };
    for (const auto &c : cases) {
        auto v = choose_verdict(c.statuses);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.position, c.position);
    }
}

} // namespace

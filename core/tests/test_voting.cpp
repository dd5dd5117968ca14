// The voting manager and voting members: who is elected, who is told otherwise, the
// vote ids, and the failures of a vote.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "VotingManager.h"
#include "VotingMember.h"
#include "media_fixture.h"
#include "objects/object_system.h"
#include "values/typed_value.h"
#include "voting/voting.h"

namespace {

using mediatest::MediaTest;
namespace core = tb::core;

constexpr int32_t kCastVoteId = 2040;
constexpr int32_t kNotElectedId = 101640;

// What the test members do: their scores, and the vote ids they were told they lost.
std::mutex g_lock;
std::map<VQSObject, int32_t> g_scores;
std::map<VQSObject, std::vector<uint32_t>> g_lost;
std::vector<uint32_t> g_ids;

int16_t scored_vote(VQSObject member, uint32_t voteId, const char *, const VQSObject *, int32_t, int32_t *vote) {
    std::lock_guard<std::mutex> g(g_lock);
    g_ids.push_back(voteId);
    *vote = g_scores[member];
    return 0;
}

int16_t note_not_elected(VQSObject member, uint32_t voteId) {
    std::lock_guard<std::mutex> g(g_lock);
    g_lost[member].push_back(voteId);
    return 0;
}

class VotingTest : public MediaTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MediaTest::SetUp());
        g_scores.clear();
        g_lost.clear();
        g_ids.clear();
        ASSERT_EQ(VotingManager_GetSingleton(&manager_), 0);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        for (auto &[m, e] : members_) {
            VQSObject_ReleaseRef(m);
            VQSObject_ReleaseRef(e);
        }
        members_.clear();
        if (manager_) VQSObject_ReleaseRef(manager_);
        MediaTest::TearDown();
    }
    // A member scoring `score` in group `group`, whose electable object is a new typed value.
    VQSObject member(const char *group, int32_t score, bool withVote = true) {
        VQSObject m = core::VQSObject_AllocateObjectImpl(core::kVotingMemberClass, core::kVotingMemberVersion, 0, 0);
        EXPECT_NE(m, nullptr);
        if (withVote) {
            EXPECT_EQ(VotingMember_SetObjectProc(m, reinterpret_cast<VQSProc>(&scored_vote), kCastVoteId), 0);
        }
        EXPECT_EQ(VotingMember_SetObjectProc(m, reinterpret_cast<VQSProc>(&note_not_elected), kNotElectedId), 0);
        VQSObject electable = core::new_typed_value();
        EXPECT_EQ(VMSetElectableObject(m, electable), 0);
        EXPECT_EQ(VMRegisterVotingMember(manager_, m, group), 0);
        g_scores[m] = score;
        members_.emplace_back(m, electable);
        return m;
    }
    VQSObject electable_of(VQSObject m) {
        for (auto &[mm, e] : members_)
            if (mm == m) return e;
        return nullptr;
    }
    VQSObject manager_ = nullptr;
    std::vector<std::pair<VQSObject, VQSObject>> members_;
};

TEST_F(VotingTest, TheFirstOfTheHighestScoresIsElectedAndTheOthersAreTold) {
    VQSObject a = member("g", 3), b = member("g", 5), c = member("g", 5);
    VQSObject elected = nullptr;
    ASSERT_EQ(VMVote(manager_, "g", nullptr, 0, &elected), 0);
    EXPECT_EQ(elected, electable_of(b));
    ASSERT_EQ(g_ids.size(), 3u);
    const uint32_t id = g_ids[0];
    EXPECT_EQ(g_lost[a], std::vector<uint32_t>{id});
    EXPECT_EQ(g_lost[c], std::vector<uint32_t>{id});
    EXPECT_TRUE(g_lost[b].empty());
    VQSObject_ReleaseRef(elected);
}

TEST_F(VotingTest, ScoresOfZeroOrLessElectNobodyAndEveryoneIsTold) {
    VQSObject a = member("g", 0), b = member("g", -4), c = member("g", 0);
    VQSObject elected = reinterpret_cast<VQSObject>(1);
    ASSERT_EQ(VMVote(manager_, "g", nullptr, 0, &elected), 0);
    EXPECT_EQ(elected, nullptr);
    for (VQSObject m : {a, b, c}) EXPECT_EQ(g_lost[m].size(), 1u);
}

TEST_F(VotingTest, AGroupNobodyJoinedElectsNobodyWithoutError) {
    VQSObject elected = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(VMVote(manager_, "nobody here", nullptr, 0, &elected), 0);
    EXPECT_EQ(elected, nullptr);
    EXPECT_TRUE(mediatest::g_records.empty());
}

TEST_F(VotingTest, AMemberWithoutAVoteProcedureFailsTheVote) {
    member("g", 7);
    member("g", 9, false);
    VQSObject elected = reinterpret_cast<VQSObject>(1);
    EXPECT_NE(VMVote(manager_, "g", nullptr, 0, &elected), 0);
    EXPECT_EQ(elected, nullptr);
    EXPECT_TRUE(mediatest::has_record(101630, 144));
    // Members asked before the failure are not told they lost.
    for (auto &[m, ids] : g_lost) EXPECT_TRUE(ids.empty());
}

TEST_F(VotingTest, ConsecutiveVotesTakeConsecutiveIds) {
    member("g", 1);
    VQSObject elected = nullptr;
    ASSERT_EQ(VMVote(manager_, "g", nullptr, 0, &elected), 0);
    VQSObject_ReleaseRef(elected);
    ASSERT_EQ(VMVote(manager_, "g", nullptr, 0, &elected), 0);
    VQSObject_ReleaseRef(elected);
    ASSERT_EQ(g_ids.size(), 2u);
    EXPECT_EQ(g_ids[1], g_ids[0] + 1);
}

TEST_F(VotingTest, SimultaneousVotesNeverShareAnId) {
    constexpr int kThreads = 8, kVotes = 200;
    std::vector<std::string> groups;
    for (int t = 0; t < kThreads; ++t) {
        groups.push_back("group" + std::to_string(t));
        member(groups.back().c_str(), 1);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, &groups, t] {
            for (int i = 0; i < kVotes; ++i) {
                VQSObject elected = nullptr;
                if (VMVote(manager_, groups[static_cast<size_t>(t)].c_str(), nullptr, 0, &elected) == 0 && elected)
                    VQSObject_ReleaseRef(elected);
            }
        });
    for (auto &th : threads) th.join();
    ASSERT_EQ(g_ids.size(), static_cast<size_t>(kThreads * kVotes));
    const std::set<uint32_t> distinct(g_ids.begin(), g_ids.end());
    EXPECT_EQ(distinct.size(), g_ids.size());
    EXPECT_EQ(*distinct.rbegin() - *distinct.begin() + 1, distinct.size()); // consecutive, no gaps
}

TEST_F(VotingTest, DeregisteringLeavesTheGroupAndAnAbsentMemberIsNoFailure) {
    VQSObject a = member("g", 4), b = member("g", 2);
    EXPECT_EQ(VMDeregisterVotingMember(manager_, a, "g"), 0);
    EXPECT_EQ(VMDeregisterVotingMember(manager_, a, "g"), 0);
    EXPECT_EQ(VMDeregisterVotingMember(manager_, a, "no such group"), 0);
    VQSObject elected = nullptr;
    ASSERT_EQ(VMVote(manager_, "g", nullptr, 0, &elected), 0);
    EXPECT_EQ(elected, electable_of(b));
    VQSObject_ReleaseRef(elected);
}

TEST_F(VotingTest, MissingArgumentsAreRefused) {
    VQSObject elected = nullptr;
    EXPECT_NE(VMVote(manager_, nullptr, nullptr, 0, &elected), 0);
    EXPECT_NE(VMRegisterVotingMember(manager_, nullptr, "g"), 0);
    // Both are refused by the C functions before the manager is reached: it records nothing.
    EXPECT_FALSE(mediatest::has_message(107));
}

TEST_F(VotingTest, TheElectableObjectIsHandedOutWithAReference) {
    VQSObject m = member("g", 1);
    VQSObject e = nullptr;
    ASSERT_EQ(VMGetElectableObject(m, &e), 0);
    EXPECT_EQ(e, electable_of(m));
    int32_t count = 0;
    core::VQS_VQSObject_GetRefCount(e, &count);
    EXPECT_GE(count, 3); // the test's, the member's and this one
    VQSObject_ReleaseRef(e);
}

} // namespace

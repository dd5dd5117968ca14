// Typed values: each kind, the kind checks of the getters, the free-value flag and the
// ownership of held objects, strings, lists and buffers; equality.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_report.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "registry_fixture.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

using namespace tb::core;
using namespace vqxtest;

namespace {

class TypedValueTest : public VqxTest {
  protected:
    void SetUp() override {
        VqxTest::SetUp();
        if (HasFatalFailure()) return;
        ud = new_typed_value();
        ASSERT_NE(ud, nullptr);
    }
    void TearDown() override {
        VQS_VQSObject_ReleaseRef(ud);
        VqxTest::TearDown();
    }
    // An object that is not reference counted and counts its deletion.
    static VQSObject owned_object() {
        VQSObject o = VQSObject_AllocateObjectImpl(kGenericInterfaceClass, kGenericInterfaceVersion, 0, 0);
        object_flags_clear(o, VQS_OBJ_COUNTED);
        VQSObject_RegisterDeleteListener(o, &count_delete, 0, 0);
        return o;
    }
    // The value's object list is the model, entry for entry (`step` names the check).
    // `compare`: also a list of the model's entries compares equal to it (entries whose
    // Equals finds themselves equal).
    void expect_list_is(const std::vector<VQSObject> &model, int step, bool compare = false) {
        VQSObject *list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(VQUDGetObjectList(ud, &list, &count), 0);
        std::vector<VQSObject> got(list, list + count);
        VQSObject_ReleaseRefList(list, count);
        ASSERT_EQ(got, model) << "step " << step;
        if (!compare) return;
        // A list of the same entries compares equal, either way round, whatever the list's
        // history left in its buffer.
        VQSObject same = new_typed_value();
        ASSERT_EQ(VQUDSetObjectList(same, model.data(), static_cast<int32_t>(model.size())), 0);
        int32_t equal = -1, back = -1;
        EXPECT_EQ(VQSObject_Equals(ud, same, &equal), 0);
        EXPECT_EQ(VQSObject_Equals(same, ud, &back), 0);
        EXPECT_EQ(equal, 0) << "step " << step;
        EXPECT_EQ(back, 0) << "step " << step;
        VQS_VQSObject_ReleaseRef(same);
    }
    // A fixed sequence of choices below n: a linear congruential generator read at a shift.
    struct Choices {
        uint32_t seed;
        int shift;
        uint32_t operator()(uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> shift) % n;
        }
    };
    static int32_t refs(VQSObject o) {
        int32_t n = 0;
        VQS_VQSObject_GetRefCount(o, &n);
        return n;
    }
    int32_t kind() const {
        int32_t k = -5;
        VQUDGetType(ud, &k);
        return k;
    }
    VQSObject ud = nullptr;
};

} // namespace

TEST_F(TypedValueTest, ScalarKindsKeepTheirWidthAndSign) {
    struct Case {
        const char *what;
        TBStatus (*set)(VQSObject);
        int32_t kind;
        intptr_t raw;
    } cases[] = {
        {"short -2", [](VQSObject u) { return VQUDSetShort(u, -2); }, kUDShort, -2},
        {"ushort 65535", [](VQSObject u) { return VQUDSetUnsignedShort(u, 65535); }, kUDUnsignedShort, 65535},
        {"long min", [](VQSObject u) { return VQUDSetLong(u, INT32_MIN); }, kUDLong, INT32_MIN},
        {"ulong max", [](VQSObject u) { return VQUDSetUnsignedLong(u, 0xFFFFFFFFu); }, kUDUnsignedLong, 0xFFFFFFFF},
        {"boolean false", [](VQSObject u) { return VQUDSetBoolean(u, -1); }, kUDBoolean, -1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.set(ud), 0) << c.what;
        EXPECT_EQ(kind(), c.kind) << c.what;
        intptr_t raw = 0;
        EXPECT_EQ(VQUDGetRaw(ud, &raw), 0);
        EXPECT_EQ(raw, c.raw) << c.what;
    }
    int16_t s = 0;
    ASSERT_EQ(VQUDSetShort(ud, -2), 0);
    EXPECT_EQ(VQUDGetShort(ud, &s), 0);
    EXPECT_EQ(s, -2);
    uint32_t ul = 0;
    ASSERT_EQ(VQUDSetUnsignedLong(ud, 0xFFFFFFFEu), 0);
    EXPECT_EQ(VQUDGetUnsignedLong(ud, &ul), 0);
    EXPECT_EQ(ul, 0xFFFFFFFEu);
}

TEST_F(TypedValueTest, GetterOfAnotherKindFailsAndResetsTheOutValue) {
    ASSERT_EQ(VQUDSetShort(ud, 7), 0);
    int32_t l = 99;
    EXPECT_EQ(VQUDGetLong(ud, &l), -1);
    EXPECT_EQ(l, 0);
    EXPECT_TRUE(has_record(100190, kMsgUserDataWrongKind));
    int16_t b = 0;
    EXPECT_EQ(VQUDGetBoolean(ud, &b), -1);
    EXPECT_EQ(b, -1); // booleans reset to false
    EXPECT_EQ(VQUDSetFreeValueFlag(ud, 1), -1);
    EXPECT_TRUE(has_record(100166, 107));
}

// Numbers are read and written without the lock record the object's first lock makes
// (kept for the object's life); while another thread holds the value's write lock, a
// number written waits for its release, and a value that was locked once keeps its lock's
// way. A number written over a text gives the text back as before.
TEST_F(TypedValueTest, NumbersNeedNoLockRecordAndStillWaitForAHeldLock) {
    ASSERT_EQ(VQUDSetLong(ud, 5), 0);
    int32_t got = 0;
    ASSERT_EQ(VQUDGetLong(ud, &got), 0);
    EXPECT_EQ(got, 5);
    ASSERT_EQ(VQUDSetBoolean(ud, -1), 0);
    int16_t b = 0;
    ASSERT_EQ(VQUDGetBoolean(ud, &b), 0);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(ud->instance->lock.load(), nullptr) << "no lock record for numbers";
    EXPECT_EQ(VQUDGetLong(ud, &got), -1) << "a number of another kind";
    EXPECT_EQ(got, 0);

    std::atomic<bool> released{false}, locked{false};
    std::thread holder([&] {
        EXPECT_EQ(VQS_VQSObject_LockForWrite(ud, -1), 0);
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        EXPECT_EQ(VQS_VQSObject_ReleaseWriteLock(ud), 0);
    });
    while (!locked) std::this_thread::yield();
    ASSERT_EQ(VQUDSetLong(ud, 6), 0);
    EXPECT_TRUE(released.load()) << "the write waited for the lock's release";
    holder.join();
    ASSERT_EQ(VQUDGetLong(ud, &got), 0);
    EXPECT_EQ(got, 6);

    ASSERT_EQ(VQUDSetString(ud, u"a text"), 0);
    ASSERT_EQ(VQUDSetLong(ud, 7), 0);
    ASSERT_EQ(VQUDGetLong(ud, &got), 0);
    EXPECT_EQ(got, 7);

    // Threads writing and reading a fresh value's number while one of them takes the
    // value's write lock part-way: every read gives a number some thread wrote.
    VQSObject fresh = new_typed_value();
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(VQUDSetLong(fresh, 0), 0);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t == 0 && i == 1000) {
                    if (VQS_VQSObject_LockForWrite(fresh, -1) != 0 || VQUDSetLong(fresh, 1) != 0 ||
                        VQS_VQSObject_ReleaseWriteLock(fresh) != 0)
                        ++bad;
                }
                int32_t n = -1;
                if (VQUDSetLong(fresh, t * 10000 + i) != 0 || VQUDGetLong(fresh, &n) != 0 || n < 0 || n >= 40000) ++bad;
            }
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_NE(fresh->instance->lock.load(), nullptr) << "locked once, it keeps its lock's way";
    VQS_VQSObject_ReleaseRef(fresh);
}

TEST_F(TypedValueTest, StringsAreCopiedBothWays) {
    char16_t text[] = u"h\u00e9llo";
    ASSERT_EQ(VQUDSetString(ud, text), 0);
    text[0] = u'X';
    char16_t *got = nullptr;
    ASSERT_EQ(VQUDGetString(ud, &got), 0);
    EXPECT_EQ(std::u16string(got), u"h\u00e9llo");
    std::free(got);
    ASSERT_EQ(VQUDSetStringA(ud, "h\xC3\xA9"), 0);
    ASSERT_EQ(VQUDGetString(ud, &got), 0);
    EXPECT_EQ(std::u16string(got), u"h\u00e9");
    std::free(got);
    ASSERT_EQ(VQUDSetString(ud, nullptr), 0);
    EXPECT_EQ(kind(), kUDString);
    got = reinterpret_cast<char16_t *>(1);
    EXPECT_EQ(VQUDGetString(ud, &got), 0);
    EXPECT_EQ(got, nullptr);
}

TEST_F(TypedValueTest, FreeValueFlagDecidesWhoOwnsAnUncountedObject) {
    struct Case { int16_t flag; int deleted; } cases[] = {{0, 1}, {-1, 0}};
    for (auto c : cases) {
        g_deleted = 0;
        VQSObject o = owned_object();
        ASSERT_EQ(VQUDSetFreeValueFlag(ud, c.flag), 0);
        ASSERT_EQ(VQUDSetInterface(ud, o), 0);
        ASSERT_EQ(VQUDClear(ud), 0);
        EXPECT_EQ(kind(), kUDEmpty);
        EXPECT_EQ(g_deleted, c.deleted) << c.flag;
        if (c.deleted == 0) VQSObject_DeleteObject(o);
    }
    VQUDSetFreeValueFlag(ud, 0);
}

TEST_F(TypedValueTest, CountedObjectIsReferencedAndSettingItAgainKeepsIt) {
    VQSObject o = new_typed_value();
    ASSERT_EQ(VQUDSetInterface(ud, o), 0);
    EXPECT_EQ(refs(o), 2);
    VQS_VQSObject_ReleaseRef(o); // only the typed value holds it now
    ASSERT_EQ(VQUDSetInterface(ud, o), 0);
    EXPECT_EQ(refs(o), 1);
    VQSObject got = nullptr;
    ASSERT_EQ(VQUDGetInterface(ud, &got), 0);
    EXPECT_EQ(got, o);
    EXPECT_EQ(refs(o), 2);
    VQS_VQSObject_ReleaseRef(got);
    ASSERT_EQ(VQUDSetLong(ud, 1), 0); // releases the object: its last reference
}

TEST_F(TypedValueTest, OctetListWithoutCopyStaysTheCallers) {
    unsigned char mine[3] = {1, 2, 3};
    ASSERT_EQ(VQUDSetOctetList(ud, -1, mine, 3), 0);
    int16_t flag = 0;
    VQUDGetFreeValueFlag(ud, &flag);
    EXPECT_EQ(flag, -1);
    unsigned char *got = nullptr;
    int32_t len = 0;
    ASSERT_EQ(VQUDGetOctetList(ud, -1, &got, &len), 0);
    EXPECT_EQ(got, mine);
    EXPECT_EQ(len, 3);
    ASSERT_EQ(VQUDSetOctetList(ud, 0, mine, 3), 0); // a copy: owned again
    ASSERT_EQ(VQUDGetOctetList(ud, 0, &got, &len), 0);
    ASSERT_NE(got, mine);
    EXPECT_EQ(got[2], 3);
    std::free(got);
    VQUDGetFreeValueFlag(ud, &flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(TypedValueTest, ObjectListAddsOnceAndRemovesByIdentity) {
    VQSObject a = new_typed_value(), b = new_typed_value();
    ASSERT_EQ(VQUDSetObjectList(ud, &a, 1), 0);
    EXPECT_EQ(refs(a), 2);
    int16_t added = 7;
    EXPECT_EQ(VQUDAddToObjectList(ud, b, -1, 1, &added), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(VQUDAddToObjectList(ud, b, -1, 1, &added), 0);
    EXPECT_EQ(added, -1);
    EXPECT_EQ(VQUDRemoveFromObjectList(ud, reinterpret_cast<VQSObject>(&added), 1), 0); // absent
    EXPECT_EQ(VQUDRemoveFromObjectList(ud, a, 1), 0);
    EXPECT_EQ(refs(a), 1);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VQUDGetObjectList(ud, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], b);
    VQSObject_ReleaseRefList(list, count);
    EXPECT_EQ(refs(b), 2);
    VQUDClear(ud);
    EXPECT_EQ(refs(b), 1);
    VQS_VQSObject_ReleaseRef(a);
    VQS_VQSObject_ReleaseRef(b);
}

// A long list (past the length where its entries are counted for the membership tests)
// under additions with and without the duplicate test, removals of present and absent
// objects, and a replacement of the whole list: after every step it holds what a plain
// list with first-occurrence removal holds.
TEST_F(TypedValueTest, LongObjectListsFollowAPlainList) {
    std::vector<VQSObject> pool(60);
    for (VQSObject &o : pool) o = new_typed_value();
    std::vector<VQSObject> model;
    auto same_as_model = [&](int step) { expect_list_is(model, step, true); };
    Choices next{12345, 16};
    ASSERT_EQ(VQUDSetObjectList(ud, nullptr, 0), 0);
    for (int step = 0; step < 3000; ++step) {
        VQSObject o = pool[next(static_cast<uint32_t>(pool.size()))];
        const uint32_t op = next(10);
        int16_t added = 7;
        if (op < 4) { // added once
            ASSERT_EQ(VQUDAddToObjectList(ud, o, -1, 1, &added), 0);
            const bool present = std::find(model.begin(), model.end(), o) != model.end();
            EXPECT_EQ(added, present ? -1 : 0);
            if (!present) model.push_back(o);
        } else if (op < 6) { // duplicates allowed
            ASSERT_EQ(VQUDAddToObjectList(ud, o, 0, 1, &added), 0);
            EXPECT_EQ(added, 0);
            model.push_back(o);
        } else if (op < 9) {
            ASSERT_EQ(VQUDRemoveFromObjectList(ud, o, 1), 0);
            auto it = std::find(model.begin(), model.end(), o);
            if (it != model.end()) model.erase(it);
        } else if (step % 500 == 9) { // the whole list replaced by its second half
            std::vector<VQSObject> half(model.begin() + static_cast<std::ptrdiff_t>(model.size() / 2), model.end());
            ASSERT_EQ(VQUDSetObjectList(ud, half.data(), static_cast<int32_t>(half.size())), 0);
            model = half;
        }
        same_as_model(step);
        if (HasFatalFailure()) break;
    }
    EXPECT_GT(model.size(), 32u); // the list was long at the end
    VQUDClear(ud);
    for (VQSObject o : pool) {
        EXPECT_EQ(refs(o), 1);
        VQS_VQSObject_ReleaseRef(o);
    }
}

// Lists whose counted members run into hundreds and thousands, null among them: the table of
// counts grows several times and loses members in every order, and each addition's answer,
// each removal and the list itself stay those of a plain list with first-occurrence
// removal. The list is compared whole every few steps and at the end.
TEST_F(TypedValueTest, LongObjectListsOfManyMembersFollowAPlainList) {
    struct Case {
        size_t members;
        int steps;
    } cases[] = {{60, 100000}, {150, 20000}, {2500, 30000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        // Member 0 is null.
        std::vector<VQSObject> pool(c.members);
        for (size_t i = 1; i < pool.size(); ++i) pool[i] = new_typed_value();
        std::vector<VQSObject> model;
        auto same_as_model = [&](int step) { expect_list_is(model, step, true); };
        Choices next{777, 8};
        ASSERT_EQ(VQUDSetObjectList(ud, nullptr, 0), 0);
        for (int step = 0; step < c.steps; ++step) {
            // The list fills during the first half and mostly empties during the second.
            const bool filling = step < c.steps / 2;
            VQSObject o = pool[next(static_cast<uint32_t>(pool.size()))];
            const uint32_t op = next(10);
            int16_t added = 7;
            if (op < (filling ? 5u : 2u)) {
                ASSERT_EQ(VQUDAddToObjectList(ud, o, -1, 1, &added), 0);
                const bool present = std::find(model.begin(), model.end(), o) != model.end();
                ASSERT_EQ(added, present ? -1 : 0) << "step " << step;
                if (!present) model.push_back(o);
            } else if (op < (filling ? 7u : 3u)) {
                ASSERT_EQ(VQUDAddToObjectList(ud, o, 0, 1, &added), 0);
                model.push_back(o);
            } else {
                // Mostly an object that is listed, from anywhere in the list.
                if (!model.empty() && op != 9) o = model[next(static_cast<uint32_t>(model.size()))];
                ASSERT_EQ(VQUDRemoveFromObjectList(ud, o, 1), 0);
                auto it = std::find(model.begin(), model.end(), o);
                if (it != model.end()) model.erase(it);
            }
            if (step % 101 == 0) same_as_model(step);
            if (HasFatalFailure()) break;
        }
        same_as_model(c.steps);
        VQUDClear(ud);
        for (VQSObject o : pool) {
            if (!o) continue;
            EXPECT_EQ(refs(o), 1);
            VQS_VQSObject_ReleaseRef(o);
        }
    }
}

// The duplicate test of an addition, on short and long lists (past the length where the
// entries are counted), for an entry at the front, in the middle and at the end: the
// listed object is refused, another value holding the same number is added. A refused
// addition leaves the list as it was; an added one stands last. Duplicates allowed,
// everything is added.
TEST_F(TypedValueTest, AnAdditionRefusesWhatItsComparisonFindsListed) {
    enum class Offered { TheListedObject, AnEqualValue, AValueEqualToNone };
    struct Case {
        const char *what;
        Offered offered;
        int16_t duplicates, byIdentity;
        bool refused;
    } cases[] = {
        {"the object, by identity", Offered::TheListedObject, -1, 1, true},
        {"the object, by Equals", Offered::TheListedObject, -1, 0, true},
        {"an equal value, by identity", Offered::AnEqualValue, -1, 1, false},
        {"an equal value, by Equals", Offered::AnEqualValue, -1, 0, true},
        {"a value equal to none, by identity", Offered::AValueEqualToNone, -1, 1, false},
        {"a value equal to none, by Equals", Offered::AValueEqualToNone, -1, 0, false},
        {"the object, duplicates allowed", Offered::TheListedObject, 0, 1, false},
        {"an equal value, duplicates allowed", Offered::AnEqualValue, 0, 0, false},
    };
    for (int32_t length : {5, 40, 3000}) {
        // Entry i holds the number i.
        std::vector<VQSObject> entries(static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i) {
            entries[static_cast<size_t>(i)] = new_typed_value();
            ASSERT_EQ(VQUDSetLong(entries[static_cast<size_t>(i)], i), 0);
        }
        for (const Case &c : cases)
            for (int32_t at : {0, length / 2, length - 1}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << length << " entries, at " << at);
                ASSERT_EQ(VQUDSetObjectList(ud, entries.data(), length), 0);
                VQSObject offered = entries[static_cast<size_t>(at)];
                if (c.offered != Offered::TheListedObject) {
                    offered = new_typed_value();
                    ASSERT_EQ(VQUDSetLong(offered, c.offered == Offered::AnEqualValue ? at : length + 1), 0);
                }
                // Searched once before, so that a long list has counted its entries.
                ASSERT_EQ(VQUDAddToObjectList(ud, entries[0], -1, 1, nullptr), 0);
                int16_t added = 7;
                ASSERT_EQ(VQUDAddToObjectList(ud, offered, c.duplicates, c.byIdentity, &added), 0);
                EXPECT_EQ(added, c.refused ? -1 : 0);
                std::vector<VQSObject> model = entries;
                if (!c.refused) model.push_back(offered);
                expect_list_is(model, at);
                VQUDClear(ud);
                if (offered != entries[static_cast<size_t>(at)]) {
                    EXPECT_EQ(refs(offered), 1);
                    VQS_VQSObject_ReleaseRef(offered);
                }
            }
        for (VQSObject e : entries) {
            EXPECT_EQ(refs(e), 1);
            VQS_VQSObject_ReleaseRef(e);
        }
    }
}

// A list filled one entry at a time and emptied again, from either end, then filled anew:
// its buffer's room grows and shrinks in steps, and the entries read back are those added,
// in order, each holding one reference while listed.
TEST_F(TypedValueTest, ObjectListKeepsItsEntriesThroughGrowthAndShrinking) {
    std::vector<VQSObject> pool(300);
    for (VQSObject &o : pool) o = new_typed_value();
    auto listed = [&]() {
        VQSObject *list = nullptr;
        int32_t count = 0;
        EXPECT_EQ(VQUDGetObjectList(ud, &list, &count), 0);
        std::vector<VQSObject> got(list, list + count);
        VQSObject_ReleaseRefList(list, count);
        return got;
    };
    struct Case {
        const char *what;
        bool fromFront;
    } cases[] = {{"emptied from the front", true}, {"emptied from the back", false}};
    ASSERT_EQ(VQUDSetObjectList(ud, nullptr, 0), 0);
    for (const Case &c : cases) {
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < pool.size(); ++i) {
                int16_t added = 7;
                ASSERT_EQ(VQUDAddToObjectList(ud, pool[i], -1, 1, &added), 0);
                ASSERT_EQ(added, 0) << c.what << " entry " << i;
                ASSERT_EQ(refs(pool[i]), 2);
            }
            ASSERT_EQ(listed(), pool) << c.what;
            std::vector<VQSObject> model = pool;
            while (!model.empty()) {
                VQSObject gone = c.fromFront ? model.front() : model.back();
                ASSERT_EQ(VQUDRemoveFromObjectList(ud, gone, 1), 0);
                model.erase(c.fromFront ? model.begin() : model.end() - 1);
                EXPECT_EQ(refs(gone), 1);
                if (model.size() % 37 == 0) {
                    ASSERT_EQ(listed(), model) << c.what << " at " << model.size();
                }
            }
            ASSERT_TRUE(listed().empty()) << c.what;
        }
    }
    for (VQSObject o : pool) VQS_VQSObject_ReleaseRef(o);
}

// A list that loses its first entries and then grows again, or is cleared or replaced while
// entries are gone from its front: the entries read back are the model's, each listed one
// holds one reference, and (under the sanitizers) no buffer is freed from its middle. With
// the free-value flag set the list holds no references and frees only its buffer.
TEST_F(TypedValueTest, ObjectListEmptiedFromItsFrontGrowsAndEndsWhole) {
    std::vector<VQSObject> pool(200);
    for (VQSObject &o : pool) o = new_typed_value();
    for (int16_t freeFlag : {int16_t(0), int16_t(-1)}) {
        SCOPED_TRACE(freeFlag);
        const int32_t held = freeFlag == 0 ? 2 : 1;
        for (const char *end : {"cleared", "replaced", "deleted"}) {
            SCOPED_TRACE(end);
            VQSObject list = new_typed_value();
            ASSERT_EQ(VQUDSetFreeValueFlag(list, freeFlag), 0);
            // The list references what it is given; with the flag set, its holder gives those
            // references back at once (as the form model does with its lists).
            auto unheld = [&](size_t from, size_t to) {
                if (freeFlag != 0)
                    for (size_t i = from; i < to; ++i) VQS_VQSObject_ReleaseRef(pool[i]);
            };
            ASSERT_EQ(VQUDSetObjectList(list, pool.data(), 100), 0);
            unheld(0, 100);
            std::vector<VQSObject> model(pool.begin(), pool.begin() + 100);
            // 70 from the front, then 100 more at the end (past the room left), 20 more from
            // the front.
            for (int i = 0; i < 70; ++i) ASSERT_EQ(VQUDRemoveFromObjectList(list, pool[static_cast<size_t>(i)], 1), 0);
            model.erase(model.begin(), model.begin() + 70);
            for (size_t i = 100; i < 200; ++i) {
                ASSERT_EQ(VQUDAddToObjectList(list, pool[i], 0, 1, nullptr), 0);
                unheld(i, i + 1);
                model.push_back(pool[i]);
            }
            for (int i = 70; i < 90; ++i) ASSERT_EQ(VQUDRemoveFromObjectList(list, pool[static_cast<size_t>(i)], 1), 0);
            model.erase(model.begin(), model.begin() + 20);
            VQSObject *items = nullptr;
            int32_t count = 0;
            ASSERT_EQ(VQUDGetObjectList(list, &items, &count), 0);
            EXPECT_EQ(std::vector<VQSObject>(items, items + count), model);
            VQSObject_ReleaseRefList(items, count);
            for (size_t i = 0; i < pool.size(); ++i)
                EXPECT_EQ(refs(pool[i]), i < 90 ? 1 : held) << i;
            if (std::string(end) == "cleared") {
                EXPECT_EQ(VQUDClear(list), 0);
            }
            if (std::string(end) == "replaced") {
                EXPECT_EQ(VQUDSetObjectList(list, pool.data(), 1), 0);
                unheld(0, 1);
            }
            EXPECT_EQ(VQS_VQSObject_ReleaseRef(list), 0);
            for (size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(refs(pool[i]), 1) << i;
        }
    }
    for (VQSObject o : pool) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(TypedValueTest, EqualsComparesKindAndValue) {
    VQSObject other = new_typed_value();
    struct Case {
        const char *what;
        TBStatus (*left)(VQSObject);
        TBStatus (*right)(VQSObject);
        int32_t equal;
    } cases[] = {
        {"empty", [](VQSObject) { return TBStatus(0); }, [](VQSObject) { return TBStatus(0); }, 0},
        {"strings", [](VQSObject u) { return VQUDSetString(u, u"x"); }, [](VQSObject u) { return VQUDSetString(u, u"x"); }, 0},
        {"strings differ", [](VQSObject u) { return VQUDSetString(u, u"x"); }, [](VQSObject u) { return VQUDSetString(u, u"y"); }, -1},
        {"short vs long", [](VQSObject u) { return VQUDSetShort(u, 1); }, [](VQSObject u) { return VQUDSetLong(u, 1); }, -1},
        {"ushort low bits", [](VQSObject u) { return VQUDSetUnsignedShort(u, 5); }, [](VQSObject u) { return VQUDSetUnsignedShort(u, 5); }, 0},
        {"null objects", [](VQSObject u) { return VQUDSetInterface(u, nullptr); }, [](VQSObject u) { return VQUDSetInterface(u, nullptr); }, 0},
    };
    for (const Case &c : cases) {
        VQUDClear(ud);
        VQUDClear(other);
        ASSERT_EQ(c.left(ud), 0);
        ASSERT_EQ(c.right(other), 0);
        int32_t r = 9;
        EXPECT_EQ(VQS_VQSUserData_Equals(ud, other, &r), 0);
        EXPECT_EQ(r, c.equal) << c.what;
    }
    VQSObject held = new_typed_value();
    VQUDSetInterface(ud, held);
    VQUDSetInterface(other, held);
    int32_t r = 9;
    EXPECT_EQ(VQS_VQSUserData_Equals(ud, other, &r), 0);
    EXPECT_EQ(r, 0);
    VQUDClear(ud);
    VQUDClear(other);
    VQS_VQSObject_ReleaseRef(held);
    VQS_VQSObject_ReleaseRef(other);
}

// Values holding objects compare them by the objects' own Equals: two values holding two
// distinct typed values of one number are equal, as are two lists of such values, and a
// removal by Equals takes out the first equal entry. Lists that hold each other are
// refused once their nesting passes the bound, rather than followed for ever.
TEST_F(TypedValueTest, HeldObjectsCompareByTheirOwnEquals) {
    VQSObject other = new_typed_value(), five = new_typed_value(), alsoFive = new_typed_value();
    ASSERT_EQ(VQUDSetLong(five, 5), 0);
    ASSERT_EQ(VQUDSetLong(alsoFive, 5), 0);
    int32_t r = 9;
    ASSERT_EQ(VQUDSetInterface(ud, five), 0);
    ASSERT_EQ(VQUDSetInterface(other, alsoFive), 0);
    EXPECT_EQ(VQS_VQSUserData_Equals(ud, other, &r), 0);
    EXPECT_EQ(r, 0) << "two values holding equal values";
    ASSERT_EQ(VQUDSetObjectList(ud, &five, 1), 0);
    ASSERT_EQ(VQUDSetObjectList(other, &alsoFive, 1), 0);
    r = 9;
    EXPECT_EQ(VQS_VQSUserData_Equals(ud, other, &r), 0);
    EXPECT_EQ(r, 0) << "two lists of equal values";
    ASSERT_EQ(VQUDRemoveFromObjectList(ud, alsoFive, 0), 0);
    VQSObject *items = nullptr;
    int32_t count = -1;
    ASSERT_EQ(VQUDGetObjectList(ud, &items, &count), 0);
    EXPECT_EQ(count, 0) << "removed by Equals";
    VQSObject_ReleaseRefList(items, count);
    // Each list holds the other.
    ASSERT_EQ(VQUDSetObjectList(ud, &other, 1), 0);
    ASSERT_EQ(VQUDSetObjectList(other, &ud, 1), 0);
    r = 9;
    EXPECT_NE(VQS_VQSUserData_Equals(ud, other, &r), 0);
    EXPECT_NE(r, 0);
    VQUDClear(other); // lets go of ud, so that the fixture's release ends it
    VQUDClear(ud);
    VQS_VQSObject_ReleaseRef(five);
    VQS_VQSObject_ReleaseRef(alsoFive);
    VQS_VQSObject_ReleaseRef(other);
}

namespace {
struct AfterEnd {
    bool ran = false;
    TBStatus byName = 0;
    uintptr_t levelWord = 1;
};
AfterEnd g_afterEnd;
TBStatus note_after_end(VQSObject o) {
    g_afterEnd.ran = true;
    void *area = nullptr;
    g_afterEnd.byName = VQSObject_GetData(o, kUserDataClass, &area);
    g_afterEnd.levelWord = o->levelWords[kUserDataLevel];
    return 0;
}
} // namespace

// The value record lies in the object's own block, past the caller's room (a change-list
// watch keeps its node and list there), and the class's name reaches it while it lives.
TEST_F(TypedValueTest, TheValueRecordLiesInTheBlockPastTheCallersRoom) {
    for (int32_t extra : {0, 5, 16, 40}) {
        SCOPED_TRACE(extra);
        VQSObject v = VQSObject_AllocateObjectImpl(kUserDataClass, kUserDataVersion, 0, extra);
        ASSERT_NE(v, nullptr);
        auto *room = reinterpret_cast<unsigned char *>(&v->levelWords[v->vepv->levelCount]);
        std::memset(room, 0xA5, static_cast<size_t>(extra));
        const uintptr_t record = v->levelWords[kUserDataLevel];
        ASSERT_NE(record, 0u);
        EXPECT_GE(record, reinterpret_cast<uintptr_t>(room + extra));
        EXPECT_EQ(record % alignof(void *), 0u);
        void *area = nullptr;
        ASSERT_EQ(VQSObject_GetData(v, kUserDataClass, &area), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area), record);
        int other = 0;
        g_records.clear();
        EXPECT_NE(VQSObject_SetData(v, kUserDataClass, &other), 0);
        EXPECT_EQ(g_records.size(), 1u);
        EXPECT_EQ(VQSObject_SetData(v, u"another name", &other), 0);

        // Each kind of value, a long object list among them, leaves the caller's room alone.
        ASSERT_EQ(VQUDSetString(v, u"a text"), 0);
        char16_t *text = nullptr;
        ASSERT_EQ(VQUDGetString(v, &text), 0);
        EXPECT_EQ(std::u16string(text), u"a text");
        cp_freeW(text);
        ASSERT_EQ(VQUDSetLong(v, -7), 0);
        int32_t n = 0;
        ASSERT_EQ(VQUDGetLong(v, &n), 0);
        EXPECT_EQ(n, -7);
        ASSERT_EQ(VQUDSetObjectList(v, nullptr, 0), 0);
        std::vector<VQSObject> items;
        for (int i = 0; i < 40; ++i) {
            items.push_back(new_typed_value());
            ASSERT_EQ(VQUDAddToObjectList(v, items.back(), -1, 1, nullptr), 0);
        }
        for (VQSObject item : items) EXPECT_EQ(refs(item), 2);
        for (int i = 0; i < extra; ++i) EXPECT_EQ(room[i], 0xA5) << i;

        // The end releases what the value holds and leaves no record to be found by name.
        g_afterEnd = AfterEnd{};
        ASSERT_EQ(VQSObject_RegisterDeleteListener(v, &note_after_end, 1, 0), 0);
        ASSERT_EQ(VQS_VQSObject_ReleaseRef(v), 0);
        EXPECT_TRUE(g_afterEnd.ran);
        EXPECT_EQ(g_afterEnd.byName, kStatusNoEntry);
        EXPECT_EQ(g_afterEnd.levelWord, 0u);
        for (VQSObject item : items) {
            EXPECT_EQ(refs(item), 1);
            VQS_VQSObject_ReleaseRef(item);
        }
    }
}

namespace {
// Equals procedures of objects with tables of their own: one finds every object equal to it,
// the other none.
int32_t equal_to_all(VQSObject, VQSObject, int32_t *result) {
    *result = 0;
    return 0;
}
int32_t equal_to_none(VQSObject, VQSObject, int32_t *result) {
    *result = -1;
    return 0;
}
} // namespace

// An addition and a removal by Equals ask the offered object's Equals, not the listed one's:
// where the two classes answer otherwise, the offered object's answer decides, both ways.
TEST_F(TypedValueTest, AnObjectListAsksTheOfferedObjectsEqualsFirst) {
    const auto object_with = [](VQSEqualsProc equals) {
        VQSObject o = VQSObject_AllocateObjectImpl(kGenericInterfaceClass, kGenericInterfaceVersion, 0, 0);
        EXPECT_NE(o, nullptr);
        EXPECT_EQ(make_vepv_private(o), 0);
        o->vepv->levels[0]->slots[VQS_ROOT_EQUALS] = reinterpret_cast<VQSProc>(equals);
        return o;
    };
    VQSObject all = object_with(&equal_to_all), none = object_with(&equal_to_none);
    const struct Case {
        const char *what;
        VQSObject listed, offered;
        bool found; // by the offered object's Equals
    } cases[] = {
        {"the offered finds the listed equal, the listed would not", none, all, true},
        {"the offered finds the listed unequal, the listed would find it equal", all, none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An addition that refuses what Equals finds listed.
        ASSERT_EQ(VQUDSetObjectList(ud, &c.listed, 1), 0);
        int16_t added = 7;
        ASSERT_EQ(VQUDAddToObjectList(ud, c.offered, -1, 0, &added), 0);
        EXPECT_EQ(added, c.found ? -1 : 0);
        expect_list_is(c.found ? std::vector<VQSObject>{c.listed} : std::vector<VQSObject>{c.listed, c.offered}, 0);
        // A removal by Equals takes out what the offered object finds equal.
        ASSERT_EQ(VQUDSetObjectList(ud, &c.listed, 1), 0);
        ASSERT_EQ(VQUDRemoveFromObjectList(ud, c.offered, 0), 0);
        expect_list_is(c.found ? std::vector<VQSObject>{} : std::vector<VQSObject>{c.listed}, 1);
        VQUDClear(ud);
    }
    VQS_VQSObject_ReleaseRef(all);
    VQS_VQSObject_ReleaseRef(none);
}

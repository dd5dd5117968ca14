// Kept converted strings: a getter whose implementation keeps its string hands a caller of
// the other kind a converted copy kept on the object. Identity while the text is unchanged,
// per caller kind and per method, replacement after a change, a failed store keeping the
// old entry, and the copies freed when the object dies (AddressSanitizer finds any leak).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "GenKept.h"
#include "GenKept_impl.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/kept.h"
#include "capiruntime/frame/seam.h"

#include "../tests/fake_frame.h"

namespace {

using frametest::g_listener;
using frametest::g_listenerStatus;
using frametest::g_records;

// What the implementations hand out: strings they keep themselves.
struct Impl {
    std::string narrow = "Gr\xc3\xbc\xc3\x9f" "e";
    std::u16string wide = u"Gr\u00fc\u00dfe";
    std::string type = "field";
    std::u16string typeW = u"field";
} g_impl;

int16_t literalA(VQSObject, char **out) {
    *out = g_impl.narrow.data();
    return 0;
}
int16_t literalW(VQSObject, TBWChar **out) {
    *out = g_impl.wide.data();
    return 0;
}
int16_t infoW(VQSObject, TBWChar **type, TBWChar **literal) {
    if (type) *type = g_impl.typeW.data();
    if (literal) *literal = g_impl.wide.data();
    return 0;
}

// Object data through the frame's own table, with a store that can be made to fail.
std::atomic<int32_t> g_setStatus{0};
int32_t failing_set(VQSObject o, const char16_t *name, void *value) {
    if (value && g_setStatus != 0) return g_setStatus;
    return tb::frame::detail::default_set_data(o, name, value);
}
const tb::frame::Services kServices = [] {
    tb::frame::Services s = frametest::kServices;
    s.set_function_kind = nullptr;
    s.root_set_object_proc = nullptr;
    s.set_data = &failing_set;
    return s;
}();

// A GenKept object (root and level 1), its slots wide or narrow.
struct KeptObject : frametest::FakeObject<2, 16> {
    explicit KeptObject(bool wide)
        : FakeObject(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenKept_SlotCount, GenKept_VERSION}},
                     wide ? VQS_OBJ_ALL_WIDE : 0) {
        if (wide) {
            fill(1, GenKept_Slot_KGetLiteral, literalW);
            fill(1, GenKept_Slot_KGetInfo, infoW);
        } else {
            fill(1, GenKept_Slot_KGetLiteral, literalA);
        }
    }
    // The object dies: its delete listener runs.
    ~KeptObject() { tb::frame::release_kept_strings(get()); }
};

class Kept : public frametest::FrameTest {
protected:
    Kept() : FrameTest(kServices) {}
    void SetUp() override {
        FrameTest::SetUp();
        g_impl = Impl{};
        g_setStatus = 0;
    }
    void *kept(VQSObject o, const char16_t *key) {
        void *p = nullptr;
        return tb::frame::get_data(o, key, &p) == 0 ? p : nullptr;
    }
};

TEST_F(Kept, SameCopyWhileTheTextIsUnchangedForBothKinds) {
    struct Case {
        const char *name;
        bool implWide;
    } cases[] = {{"narrow caller, wide implementation", true}, {"wide caller, narrow implementation", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        KeptObject o(c.implWide);
        auto get = [&](void **out) -> int16_t {
            if (c.implWide) return GenKept_KGetLiteral(o.get(), reinterpret_cast<char **>(out));
            return GenKept_KGetLiteralW(o.get(), reinterpret_cast<TBWChar **>(out));
        };
        auto text = [&](void *p) {
            return c.implWide ? std::string(static_cast<char *>(p))
                              : std::string(reinterpret_cast<const char *>(static_cast<char16_t *>(p)),
                                            std::char_traits<char16_t>::length(static_cast<char16_t *>(p)) * 2);
        };
        void *first = nullptr, *second = nullptr, *third = nullptr;
        ASSERT_EQ(get(&first), 0);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, c.implWide ? static_cast<void *>(g_impl.wide.data()) : g_impl.narrow.data());
        const std::string firstText = text(first);
        ASSERT_EQ(get(&second), 0);
        EXPECT_EQ(second, first) << "an unchanged text gives the kept copy again";
        EXPECT_EQ(kept(o.get(), c.implWide ? u"KGetLiteral_returnPtrA" : u"KGetLiteral_returnPtrW"), first);

        g_impl.narrow = "other";
        g_impl.wide = u"other";
        ASSERT_EQ(get(&third), 0);
        EXPECT_NE(text(third), firstText);
        EXPECT_EQ(kept(o.get(), c.implWide ? u"KGetLiteral_returnPtrA" : u"KGetLiteral_returnPtrW"), third);
        EXPECT_TRUE(g_records.empty());
    }
}

TEST_F(Kept, ACallerOfTheImplementationsKindGetsItsOwnStringAndNothingIsKept) {
    KeptObject o(true);
    TBWChar *out = nullptr;
    ASSERT_EQ(GenKept_KGetLiteralW(o.get(), &out), 0);
    EXPECT_EQ(out, g_impl.wide.data());
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrW"), nullptr);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), nullptr);
}

TEST_F(Kept, ByProcedureCallersOfEitherKindKeepTheirOwnCopies) {
    KeptObject o(true);
    char *narrow = nullptr;
    ASSERT_EQ(GenKept_KGetLiteralByProc(o.get(), VQSProc(literalA), tb::frame::kWide, tb::frame::kNarrow, &narrow), 0);
    // A wide caller of a narrow procedure: the wide copy.
    auto *wide = reinterpret_cast<TBWChar *>(narrow);
    EXPECT_EQ(std::u16string(wide), g_impl.wide);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrW"), wide);
    char *again = nullptr;
    ASSERT_EQ(GenKept_KGetLiteralByProc(o.get(), VQSProc(literalW), tb::frame::kNarrow, tb::frame::kWide, &again), 0);
    EXPECT_EQ(std::string(again), g_impl.narrow);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), again);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrW"), wide) << "each kind keeps its own copy";
}

TEST_F(Kept, EachOutOfAMethodKeepsItsOwnCopyAndOnlyWhenAskedFor) {
    KeptObject o(true);
    char *type = nullptr, *literal = nullptr;
    ASSERT_EQ(GenKept_KGetInfo(o.get(), &type, nullptr), 0);
    EXPECT_EQ(std::string(type), "field");
    EXPECT_EQ(kept(o.get(), u"KGetInfo_theLiteralPtrA"), nullptr);
    char *type2 = nullptr;
    ASSERT_EQ(GenKept_KGetInfo(o.get(), &type2, &literal), 0);
    EXPECT_EQ(type2, type);
    EXPECT_EQ(std::string(literal), g_impl.narrow);
    EXPECT_EQ(kept(o.get(), u"KGetInfo_theTypePtrA"), type);
    EXPECT_EQ(kept(o.get(), u"KGetInfo_theLiteralPtrA"), literal);
}

// An empty text equals the absent copy: the caller finds null and nothing is kept.
TEST_F(Kept, AnEmptyTextKeepsNothing) {
    KeptObject o(true);
    g_impl.wide = u"";
    char *out = reinterpret_cast<char *>(1);
    ASSERT_EQ(GenKept_KGetLiteral(o.get(), &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), nullptr);
}

// The new copy is stored before the old one is freed: a failed store leaves the old entry
// (still readable), fails the call with the store's status and hands the caller nothing.
TEST_F(Kept, AFailedStoreKeepsTheOldEntry) {
    KeptObject o(true);
    char *first = nullptr;
    ASSERT_EQ(GenKept_KGetLiteral(o.get(), &first), 0);
    g_impl.wide = u"changed";
    g_setStatus = 108;
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(GenKept_KGetLiteral(o.get(), &out), -1);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0], (frametest::Record{32, 108, 901311, 118, ""}));
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), first);
    EXPECT_EQ(std::string(first), "Gr\xc3\xbc\xc3\x9f" "e");
    g_setStatus = 0;
    char *now = nullptr;
    ASSERT_EQ(GenKept_KGetLiteral(o.get(), &now), 0);
    EXPECT_EQ(std::string(now), "changed");
}

// The copies die with the object: its delete listener frees them and forgets the entries.
TEST_F(Kept, TheObjectsDeleteListenerFreesItsCopies) {
    const int32_t before = tb::frame::kept_string_objects();
    {
        KeptObject o(true);
        char *out = nullptr;
        ASSERT_EQ(GenKept_KGetLiteral(o.get(), &out), 0);
        ASSERT_EQ(frametest::g_listeners, 1);
        ASSERT_NE(g_listener, nullptr);
        EXPECT_EQ(tb::frame::kept_string_objects(), before + 1);
        ASSERT_EQ(g_listener(o.get()), 0);
        EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), nullptr);
        EXPECT_EQ(tb::frame::kept_string_objects(), before);
        // A later call on a living object at the same place starts afresh.
        ASSERT_EQ(GenKept_KGetLiteral(o.get(), &out), 0);
        EXPECT_EQ(std::string(out), g_impl.narrow);
    }
    EXPECT_EQ(tb::frame::kept_string_objects(), before);
}

TEST_F(Kept, NoListenerNoCopy) {
    KeptObject o(true);
    g_listenerStatus = -1;
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(GenKept_KGetLiteral(o.get(), &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), nullptr);
}

// Read, compare and replace run under the object's lock: callers on several threads all
// receive the one kept copy.
TEST_F(Kept, ThreadsShareTheOneCopy) {
    KeptObject o(true);
    constexpr int kThreads = 4;
    std::vector<char *> got(kThreads, nullptr);
    // The fake listener registration records into plain variables: register it first.
    char *first = nullptr;
    ASSERT_EQ(GenKept_KGetLiteral(o.get(), &first), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) GenKept_KGetLiteral(o.get(), &got[t]);
        });
    for (auto &th : threads) th.join();
    for (char *p : got) EXPECT_EQ(p, first);
    EXPECT_EQ(kept(o.get(), u"KGetLiteral_returnPtrA"), first);
}

} // namespace

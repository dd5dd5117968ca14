// The stand-alone form node (com.vexo.xfdl.FCIFormNodeP) with the system started: its six
// methods reached through the form-node C functions, the text it keeps for its getter,
// passivation into the class's pool and deletion. Run under AddressSanitizer, the deletion
// tests also show that every kept text is freed exactly once.
#include "formnodes_fixture.h"

#include <functional>
#include <set>
#include <vector>

#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "tamberly/tb_messages.h"

using namespace nctest;

namespace {

constexpr const char16_t *kClass = u"com.vexo.xfdl.FCIFormNodeP";
constexpr uint32_t kVersion = 0x01000300u;

// A node the test ends itself (ZFLDestroy); mode 0 asks for a node from the class's pool.
VQSObject new_node(int16_t mode) { return VQSObject_AllocateObjectW(kClass, kVersion, mode, 0); }

std::set<VQSObject> g_deleted;
TBStatus note_deleted(VQSObject object) {
    g_deleted.insert(object);
    return 0;
}

// What is stored under a data name: null for a missing entry too.
void *data_named(VQSObject node, const char16_t *name) {
    void *value = nullptr;
    int32_t st = VQSObject_GetDataW(node, name, &value);
    return st == 0 ? value : nullptr;
}

const char16_t *const kKeptNames[] = {u"FCIFormNodeP_ZFLGetLiteral_return", u"ZFLGetLiteral_returnPtrW",
                                      u"ZFLGetLiteral_returnPtrA"};

TEST(StandaloneNode, TheGetterKeepsItsTextAndHandsOutTheSamePointerWhileUnchanged) {
    VQSObject node = new_node(-1);
    ASSERT_NE(node, nullptr);
    TBWChar *first = reinterpret_cast<TBWChar *>(1);
    ASSERT_EQ(ZFLGetLiteralW(node, &first), 0);
    EXPECT_EQ(first, nullptr) << "a new node has no literal";

    ASSERT_EQ(ZFLSetLiteralW(node, u"one"), 0);
    ASSERT_EQ(ZFLGetLiteralW(node, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"one");
    TBWChar *again = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &again), 0);
    EXPECT_EQ(again, first) << "an unchanged literal comes back as the very same text";
    EXPECT_EQ(data_named(node, kKeptNames[0]), first) << "the node keeps what it handed out";

    // Set to the same text again: still the same pointer (the texts are compared).
    ASSERT_EQ(ZFLSetLiteralW(node, u"one"), 0);
    ASSERT_EQ(ZFLGetLiteralW(node, &again), 0);
    EXPECT_EQ(again, first);

    ASSERT_EQ(ZFLSetLiteralW(node, u"two"), 0);
    TBWChar *second = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &second), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::u16string(second), u"two");
    EXPECT_EQ(data_named(node, kKeptNames[0]), second) << "the new text took the old one's place";

    // A null text removes the literal.
    ASSERT_EQ(ZFLSetLiteralW(node, nullptr), 0);
    ASSERT_EQ(ZFLGetLiteralW(node, &second), 0);
    EXPECT_EQ(second, nullptr);

    // A narrow caller gets its own converted copy, kept by the C function on the node.
    ASSERT_EQ(ZFLSetLiteral(node, "caf\xc3\xa9"), 0);
    char *narrowText = nullptr;
    ASSERT_EQ(ZFLGetLiteral(node, &narrowText), 0);
    EXPECT_STREQ(narrowText, "caf\xc3\xa9");
    EXPECT_EQ(ZFLDestroy(node), 0);
}

TEST(StandaloneNode, TheCopyingGetterHandsOutAFreshCopyTheCallerFrees) {
    VQSObject node = new_node(-1);
    ASSERT_NE(node, nullptr);
    TBWChar *copy = reinterpret_cast<TBWChar *>(1);
    ASSERT_EQ(ZFLGetLiteralExW(node, nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(ZFLSetLiteralExW(node, nullptr, u"text"), 0);
    TBWChar *kept = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &kept), 0);
    ASSERT_EQ(ZFLGetLiteralExW(node, nullptr, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"text");
    EXPECT_NE(copy, kept) << "a copy, not the node's kept text";
    cp_freeW(copy);
    ASSERT_EQ(ZFLSetLiteralExW(node, nullptr, nullptr), 0);
    ASSERT_EQ(ZFLGetLiteralExW(node, nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(ZFLDestroy(node), 0);
}

// What is refused, where it is recorded, and that nothing changed.
TEST(StandaloneNode, RefusalsAreRecordedUnderTheMethodsLocations) {
    VQSObject node = new_node(-1);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(ZFLSetLiteralW(node, u"kept"), 0);
    TBWChar *out = nullptr;
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t location;
    };
    const Case cases[] = {
        {"copying getter with a reserved argument", [&] { return ZFLGetLiteralExW(node, u"UTF-8", &out); }, 3960},
        // A null result is refused by the C function itself, under its own id.
        {"copying getter without a result", [&] { return ZFLGetLiteralExW(node, nullptr, nullptr); },
         formNodeP_ID_ZFLGetLiteralEx},
        {"setter with a reserved argument", [&] { return ZFLSetLiteralExW(node, u"UTF-8", u"other"); }, 3961},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_errors();
        EXPECT_EQ(c.call(), -1);
        std::vector<ErrorRec> errors = thread_errors();
        const ErrorRec *rec = find_error(errors, 107, c.location);
        EXPECT_NE(rec, nullptr);
    }
    clear_errors();
    TBWChar *literal = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &literal), 0);
    EXPECT_EQ(std::u16string(literal), u"kept") << "a refused setter changes nothing";
    EXPECT_EQ(ZFLDestroy(node), 0);
}

// No children, so the manager's argument check takes it as a text, never as an array; any
// method other than its six answers with the interface's default.
TEST(StandaloneNode, ItHasNoChildrenAndEveryOtherMethodIsUnimplemented) {
    VQSObject node = new_node(-1);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(ZFLSetLiteralW(node, u"x"), 0);
    clear_errors();
    EXPECT_EQ(ZFLGetChildren(node), nullptr);
    EXPECT_TRUE(thread_errors().empty()) << "having no children is no error";
    EXPECT_EQ(ZFLGetParent(node), nullptr);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_UNIMPLEMENTED), nullptr);
    clear_errors();
    EXPECT_EQ(ZFLDestroy(node), 0);
}

// Destroyed with an extra reference held and every kept text present: deleted at once,
// each text freed once (AddressSanitizer reports a double free or a leak otherwise).
TEST(StandaloneNode, DestroyDeletesAtOnceWhateverTheReferenceCount) {
    VQSObject node = new_node(-1);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(VQSObject_AddRef(node), 0);
    ASSERT_EQ(VQSObject_RegisterDeleteListenerW(node, &note_deleted, 0, 0), 0);
    ASSERT_EQ(ZFLSetLiteralW(node, u"caf\u00e9"), 0);
    TBWChar *wide = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &wide), 0);
    char *narrowText = nullptr;
    ASSERT_EQ(ZFLGetLiteral(node, &narrowText), 0);
    ASSERT_NE(data_named(node, kKeptNames[2]), nullptr) << "the narrow caller's copy is kept on the node";
    g_deleted.clear();
    EXPECT_EQ(ZFLDestroy(node), 0);
    EXPECT_EQ(g_deleted.count(node), 1u);
}

// A node from the pool is passivated when destroyed: it keeps no text, and the pool hands
// it out again empty.
TEST(StandaloneNode, APooledNodeIsPassivatedAndComesBackEmpty) {
    VQSObject node = new_node(0);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(ZFLSetLiteralW(node, u"first call"), 0);
    TBWChar *wide = nullptr;
    ASSERT_EQ(ZFLGetLiteralW(node, &wide), 0);
    char *narrowText = nullptr;
    ASSERT_EQ(ZFLGetLiteral(node, &narrowText), 0);
    ASSERT_EQ(VQSObject_SetDataW(node, kKeptNames[1], cp_strdupW(u"first call")), 0);
    EXPECT_EQ(ZFLDestroy(node), 0);
    for (const char16_t *name : kKeptNames) EXPECT_EQ(data_named(node, name), nullptr) << narrow(name);

    VQSObject reused = new_node(0);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused, node) << "the pool hands the passivated node out again";
    ASSERT_EQ(ZFLGetLiteralW(reused, &wide), 0);
    EXPECT_EQ(wide, nullptr) << "a reused node starts without a literal";
    ASSERT_EQ(ZFLSetLiteralW(reused, u"second call"), 0);
    ASSERT_EQ(ZFLGetLiteral(reused, &narrowText), 0);
    EXPECT_STREQ(narrowText, "second call");
    EXPECT_EQ(ZFLDestroy(reused), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

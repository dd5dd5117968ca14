// The object model's C functions over hand-built objects: the installer chains of the
// member tables (down to GenericInterface, the container, the node and the root), the
// singletons of both kinds, the schema manager's text list and the optional outs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Container.h"
#include "EventObject.h"
#include "FormParser.h"
#include "FormTransformer.h"
#include "OMNode.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "PropertyChangeEvent.h"
#include "PropertyChangeListener.h"
#include "Requirement.h"
#include "RequirementAction.h"
#include "SchemaManager.h"
#include "StreamTranslator.h"
#include "capiruntime/frame/frame.h"
#include "fake_frame.h"
#include "tamberly/cp_string.h"

namespace {

using namespace frametest;
using Call = RootCall;

// Root and three more levels of 16 slots each, every table of version 1.0.0, able to mark.
constexpr int kLevels = 4;
struct Object : FakeObject<kLevels, 16> {
    explicit Object(int levels = kLevels, uint16_t flags = 0) : FakeObject(levels, 0x01000300u, flags) {}
};
using Table = Object::Table;

int32_t anyProc() { return 0; }

// The kinds go to the tables' own marks.
class OmFrame : public FrameTest {
protected:
    OmFrame() : FrameTest(kServicesOwnMarks) {}
    void TearDown() override {
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

// Where an installer puts each id: its own level, a base's, or the root; the kind it
// records follows the installer's own kind all the way down.
TEST_F(OmFrame, InstallerChainsFollowTheMemberTables) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    struct Case {
        const char *name;
        Installer install;
        bool wide;
        int32_t id;
        int level, slot; // -1: nowhere (the root was asked)
    };
    const Case cases[] = {
        {"ObjectModelManager: own slot 13", ObjectModelManager_SetObjectProcW, true, 108650, 1, 13},
        {"ObjectModelManager: narrow, own slot 13", ObjectModelManager_SetObjectProc, false, 108650, 1, 13},
        {"ObjectModelManager: foreign id to the root", ObjectModelManager_SetObjectProc, false, 108612, -1, -1},
        {"FormParser: own slot 3", FormParser_SetObjectProc, false, 108320, 2, 3},
        {"FormParser: GenericInterface's slot 1", FormParser_SetObjectProc, false, 100114, 1, 1},
        {"FormParser: wide, GenericInterface's slot 0", FormParser_SetObjectProcW, true, 100111, 1, 0},
        {"SchemaManager: own slot 4", SchemaManager_SetObjectProc, false, 128823, 2, 4},
        {"SchemaManager: GenericInterface's slot 4", SchemaManager_SetObjectProcW, true, 100123, 1, 4},
        {"OMUtils: a by-object id is foreign", OMUtils_SetObjectProc, false, 108812, -1, -1},
        {"OMUtils: own slot 3", OMUtils_SetObjectProcW, true, 108820, 1, 3},
        {"PropertyChangeEvent: EventObject's slot 1", PropertyChangeEvent_SetObjectProc, false, 107014, 1, 1},
        {"PropertyChangeEvent: wide, EventObject's slot 1", PropertyChangeEvent_SetObjectProcW, true, 107014, 1, 1},
        {"PropertyChangeListener: 107212 is foreign", PropertyChangeListener_SetObjectProcW, true, 107212, -1, -1},
        {"Requirement: own slot 2", Requirement_SetObjectProc, false, 129317, 3, 2},
        {"Requirement: the container's slot 0", Requirement_SetObjectProc, false, 109111, 2, 0},
        {"Requirement: OMNode's Parse", Requirement_SetObjectProc, false, 109020, 1, 3},
        {"Requirement: wide, OMNode's Parse", Requirement_SetObjectProcW, true, 109020, 1, 3},
        {"RequirementAction: a Requirement id is foreign", RequirementAction_SetObjectProcW, true, 129311, -1, -1},
        {"OMNode: another interface's id is foreign", OMNode_SetObjectProc, false, 107011, -1, -1},
        {"Container: the root's clone", Container_SetObjectProc, false, 722, -1, -1},
    };
    for (uint16_t flags : {uint16_t(0), uint16_t(VQS_OBJ_PER_SLOT_KINDS)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", per-slot object" : ""));
            Object o(kLevels, flags);
            g_records.clear();
            g_rootCalls.clear();
            EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
            EXPECT_TRUE(g_records.empty());
            if (c.level < 0) {
                EXPECT_EQ(g_rootCalls, (std::vector<Call>{{c.id, c.wide}}));
                for (const Table &t : o.tables)
                    for (VQSProc p : t.slots) EXPECT_EQ(p, nullptr);
                continue;
            }
            EXPECT_TRUE(g_rootCalls.empty());
            EXPECT_EQ(o.tables[c.level].slots[c.slot], VQSProc(anyProc));
            // The wide installer marks the slot wide; the narrow one marks it narrow
            // where the object's kinds are asked per slot, else leaves it narrow.
            EXPECT_EQ(o.mark(c.level, c.slot), c.wide ? 0 : flags ? -1 : 1);
        }
    }
}

// A failure down the chain is recorded at every installer it passes and returned.
TEST_F(OmFrame, AFailingBaseInstallerIsRecordedAlongTheChain) {
    Object o;
    o.tables[1].kindHolder = nullptr; // OMNode's level cannot record a kind
    EXPECT_EQ(Requirement_SetObjectProcW(o.get(), VQSProc(anyProc), 109020), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, -1, 109003, 118, ""},
                                              {32, -1, 109103, 118, ""},
                                              {32, -1, 129303, 118, ""}}));
}

int32_t parseW(VQSObject, const TBWChar *list, TBWChar ***out, int32_t *n) {
    std::vector<std::u16string> words;
    std::u16string cur;
    for (const TBWChar *p = list; *p; ++p) {
        if (*p == u' ') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) words.push_back(cur);
    *n = static_cast<int32_t>(words.size());
    if (words.empty()) return 0;
    auto **arr = reinterpret_cast<TBWChar **>(cp_mallocA(static_cast<int32_t>(sizeof(TBWChar *) * words.size())));
    for (size_t i = 0; i < words.size(); ++i) {
        arr[i] = cp_mallocW(static_cast<int32_t>(words[i].size() + 1));
        std::memcpy(arr[i], words[i].c_str(), (words[i].size() + 1) * sizeof(char16_t));
    }
    *out = arr;
    return 0;
}

TEST_F(OmFrame, SchemaListsComeBackInTheCallersKind) {
    Object o(kLevels, VQS_OBJ_ALL_WIDE);
    o.tables[2].slots[0] = VQSProc(parseW);
    char **list = nullptr;
    int32_t n = -1;
    ASSERT_EQ(SchemaManager_ParseSchemaList(o.get(), "xsf:a.xsd  #model", &list, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0], "xsf:a.xsd");
    EXPECT_STREQ(list[1], "#model");
    cp_freelistA(&list, n);
    EXPECT_EQ(list, nullptr);
    // Blanks only: no entries, no list, success.
    ASSERT_EQ(SchemaManager_ParseSchemaList(o.get(), "   ", &list, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    // No count address: refused before anything else, in every form.
    const std::function<int32_t()> calls[] = {
        [&] { return SchemaManager_ParseSchemaList(o.get(), "a", &list, nullptr); },
        [&] { TBWChar **w = nullptr; return SchemaManager_ParseSchemaListW(o.get(), u"a", &w, nullptr); },
        [&] { return SchemaManager_ParseSchemaListByProc(o.get(), VQSProc(parseW), -1, 0, "a", &list, nullptr); },
        [&] { return SchemaManager_ParseSchemaList(nullptr, "a", &list, &n); },
    };
    for (const auto &call : calls) {
        g_records.clear();
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 128811, 107, ""}}));
    }
    EXPECT_EQ(g_lookups, 0); // the explicit-object singleton never looks itself up
}

int32_t parseNode(VQSObject, VQSObject element, VQSObject *node) {
    *node = element;
    return 0;
}

TEST_F(OmFrame, TheUtilitySingletonIsFoundByItsPlainFormsOnly) {
    VQSObject node = nullptr;
    Object element(1);
    // Nothing registered: 550 with the class name, then 118 at the method id.
    EXPECT_EQ(OMUtils_ParseNode(element.get(), &node), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 108802, 550, "com.Tamberly.formmodel.OMUtils"},
                                              {32, 0, 108820, 118, ""}}));
    // The element is required: a null one is refused before the singleton is looked up.
    g_records.clear();
    EXPECT_EQ(OMUtils_ParseNode(nullptr, &node), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 108820, 107, ""}}));
    Object utils(2);
    utils.tables[1].slots[3] = VQSProc(parseNode);
    // The by-object form calls its object's slot without a lookup.
    g_records.clear();
    int lookups = g_lookups;
    EXPECT_EQ(OMUtils_ParseNodeByObject(utils.get(), element.get(), &node), 0);
    EXPECT_EQ(node, element.get());
    EXPECT_EQ(g_lookups, lookups);
    EXPECT_EQ(OMUtils_ParseNodeByObject(nullptr, element.get(), &node), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 108821, 107, ""}}));
    // A null procedure is refused before any lookup.
    g_records.clear();
    int32_t version = 5;
    EXPECT_EQ(OMUtils_GetXFDLVersionByProc(nullptr, -1, -1, "u", &version), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 108811, 107, ""}}));
    EXPECT_EQ(g_lookups, lookups);
    // Registered: the plain form finds it once and keeps it.
    g_registered = utils.get();
    node = nullptr;
    EXPECT_EQ(OMUtils_ParseNode(element.get(), &node), 0);
    EXPECT_EQ(OMUtils_ParseNode(element.get(), &node), 0);
    EXPECT_EQ(node, element.get());
    EXPECT_EQ(g_lookups, lookups + 1);
    // The manager's GetSingleton: a different class name, and its plain forms take the object.
    g_registered = nullptr;
    VQSObject manager = nullptr;
    g_records.clear();
    EXPECT_EQ(ObjectModelManager_GetSingleton(&manager), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 108602, 550, "com.Tamberly.formmodel.ObjectModelManager"}}));
}

struct Seen {
    bool before = false, after = false, report = false;
};
Seen g_seen;
int32_t setupA(VQSObject, VQSObject pool, const char *, char **before, char **after, VQSObject *translated) {
    g_seen.before = before != nullptr;
    g_seen.after = after != nullptr;
    if (after) {
        *after = cp_mallocA(5);
        std::memcpy(*after, "text", 5);
    }
    *translated = pool;
    return 0;
}
int32_t translateW(VQSObject, VQSObject doc, const TBWChar *, TBWChar **report, VQSObject *result) {
    g_seen.report = report != nullptr;
    *result = doc;
    return 0;
}

TEST_F(OmFrame, OptionalTextOutsReachTheImplementationOnlyWhenGiven) {
    Object t(2);
    t.tables[1].slots[1] = VQSProc(setupA);
    Object pool(1);
    TBWChar *after = nullptr;
    VQSObject translated = nullptr;
    ASSERT_EQ(StreamTranslator_SetupTranslationW(t.get(), pool.get(), u"text/xml", nullptr, &after, &translated), 0);
    EXPECT_FALSE(g_seen.before);
    EXPECT_TRUE(g_seen.after);
    EXPECT_EQ(std::u16string(after), u"text");
    EXPECT_EQ(translated, pool.get());
    cp_freeW(after);
    ASSERT_EQ(StreamTranslator_SetupTranslation(t.get(), pool.get(), nullptr, nullptr, nullptr, &translated), 0);
    EXPECT_FALSE(g_seen.after);

    Object f(2, VQS_OBJ_ALL_WIDE);
    f.tables[1].slots[1] = VQSProc(translateW);
    VQSObject result = nullptr;
    ASSERT_EQ(FormTransformer_TranslateForm(f.get(), pool.get(), "urn:upgrade", nullptr, &result), 0);
    EXPECT_FALSE(g_seen.report);
    EXPECT_EQ(result, pool.get());
}

} // namespace

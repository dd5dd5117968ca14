// The dictionary manager: the types registered at start-up, duplicate names, the order
// after a removal, exact names, unknown types, constraint types, reading by type, and
// the singleton's lookup.
#include <algorithm>

#include "dict_fixture.h"

namespace dicttest {
namespace {

// Reads one of the manager's two registries into C++ strings, so that the C array can be freed
// before returning. The order of the list is kept, and the removal test relies on it.
std::vector<std::string> type_list(VQSObject manager, bool constraints = false) {
    char **list = nullptr;
    int32_t count = -1;
    int32_t st = constraints ? DictionaryManager_GetConstraintTypeList(manager, &list, &count)
                             : DictionaryManager_GetMIMETypeList(manager, &list, &count);
    EXPECT_EQ(st, 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) out.emplace_back(list[i]);
    cp_freelistA(&list, count);
    return out;
}

// Gives an object's class name as narrow text, or "<error>" when the class cannot be read. The
// name is allocated for the caller and is released here with std::free.
std::string class_of(VQSObject o) {
    char16_t *name = nullptr;
    uint32_t version = 0;
    if (core::VQSObject_GetObjectClass(o, &name, &version) != 0) return "<error>";
    std::string s = a(name);
    std::free(name);
    return s;
}

using DictionaryManagerTest = DictTest;

TEST_F(DictionaryManagerTest, TheFourCoreTypesAreRegisteredAtStartUp) {
    auto list = type_list(manager);
    // Both sides are compared in sorted order, so the test fixes which types exist but not the
    // order in which they were registered.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"application/vnd.ConstraintDictionary", "application/x-mapdictionary",
                                              "application/x-objectdictionary", "application/x-stringdictionary"}));
    struct Case {
        const char16_t *type;
        const char *cls;
    } cases[] = {{u"application/x-objectdictionary", "com.vexo.ObjectDictionary"},
                 {u"application/x-stringdictionary", "com.vexo.StringDictionary"},
                 {u"application/vnd.ConstraintDictionary", "com.vexo.ConstraintDictionary"},
                 {u"application/x-mapdictionary", "com.vexo.MapDictionary"}};
    for (auto &c : cases) {
        // Listing a name is not enough: creating an object by each type shows that the entry leads
        // to the class it should.
        VQSObject d = create(c.type);
        EXPECT_EQ(class_of(d), c.cls) << a(c.type);
        release(d);
    }
}

TEST_F(DictionaryManagerTest, TheSingletonIsOneObjectWithAReferencePerCall) {
    VQSObject again = nullptr;
    ASSERT_EQ(DictionaryManager_GetSingleton(&again), 0);
    EXPECT_EQ(again, manager);
    // The call added a reference to the shared manager. Giving back exactly this one leaves the
    // fixture's own reference untouched.
    release(again);
    EXPECT_EQ(DictionaryManager_GetSingleton(nullptr), -1);
}

// What the core's own components do: the manager from the registry, then only the wide C
// functions of string dictionaries.
TEST_F(DictionaryManagerTest, CoreCodeReachesStringDictionariesThroughTheCFunctions) {
    VQSObject m = core::dictionary_manager();
    ASSERT_EQ(m, manager);
    VQSObject d = nullptr;
    ASSERT_EQ(DictionaryManager_CreateW(m, u"application/x-stringdictionary", &d), 0);
    // The manager's reference is given back as soon as the dictionary exists. The steps below use
    // the dictionary without it.
    release(m);
    ASSERT_EQ(StringDictionary_SetStringItemW(d, u"Viewer Zoom", u"100"), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(d, u"Theme", u"dark"), 0);
    TBWChar *v = nullptr;
    ASSERT_EQ(StringDictionary_GetStringItemW(d, u"Theme", &v), 0);
    EXPECT_EQ(a(v), "dark");
    cp_freeW(v);
    VQSObject it = nullptr;
    ASSERT_EQ(StringDictionary_GetForwardStringIterator(d, &it), 0);
    std::string seen;
    for (;;) {
        TBWChar *k = nullptr;
        ASSERT_EQ(StringDictionaryIterator_GetNextStringW(it, &k, &v), 0);
        // The end of the walk is a success with a null key, not an error status, so the key has to
        // be tested in each pass before the pair is used and freed.
        if (!k) break;
        seen += a(k) + "=" + a(v) + ";";
        cp_freeW(k);
        cp_freeW(v);
    }
    // The pairs come back in the order they were stored, and the space inside the first key is
    // kept.
    EXPECT_EQ(seen, "Viewer Zoom=100;Theme=dark;");
    release(it);
    release(d);
}

TEST_F(DictionaryManagerTest, ASecondEntryOfANameIsReachedOnlyAfterTheFirstIsRemoved) {
    ASSERT_EQ(DictionaryManager_RegisterDictionaryMIMEType(manager, "text/plain", "com.vexo.StringDictionary",
                                                           0x01010300u),
              0);
    // Registering a name that is already there succeeds and adds a further entry. It neither
    // replaces the first one nor reports a conflict.
    ASSERT_EQ(DictionaryManager_RegisterDictionaryMIMEType(manager, "text/plain", "com.vexo.ObjectDictionary",
                                                           0x01010300u),
              0);
    VQSObject d = create(u"text/plain");
    EXPECT_EQ(class_of(d), "com.vexo.StringDictionary");
    release(d);
    // One call removes one entry, the first with that name. The second then answers for the same
    // name, so the next dictionary has the other class.
    ASSERT_EQ(DictionaryManager_DeRegisterDictionaryMIMEType(manager, "text/plain"), 0);
    d = create(u"text/plain");
    EXPECT_EQ(class_of(d), "com.vexo.ObjectDictionary");
    release(d);
}

TEST_F(DictionaryManagerTest, RemovingAnEntryMovesTheLastIntoItsPlace) {
    // The new entries are located relative to the size found here, so the test does not depend on
    // how many types the manager starts with.
    const size_t before = type_list(manager).size();
    for (const char *t : {"x/first", "x/second", "x/third"})
        ASSERT_EQ(DictionaryManager_RegisterDictionaryMIMEType(manager, t, "com.vexo.StringDictionary", 0x01010300u), 0);
    ASSERT_EQ(DictionaryManager_DeRegisterDictionaryMIMEType(manager, "x/first"), 0);
    auto list = type_list(manager);
    ASSERT_EQ(list.size(), before + 2);
    // The list was first, second, third behind the earlier entries. Removing "x/first" moves
    // "x/third" into the gap and shortens the list by one, which gives third, second. The order of
    // registration therefore does not survive a removal.
    EXPECT_EQ(list[before], "x/third");
    EXPECT_EQ(list[before + 1], "x/second");
    // An unknown name is no error and changes nothing.
    EXPECT_EQ(DictionaryManager_DeRegisterDictionaryMIMEType(manager, "x/never"), 0);
    EXPECT_EQ(type_list(manager), list);
}

TEST_F(DictionaryManagerTest, NamesCompareExactly) {
    VQSObject d = reinterpret_cast<VQSObject>(1);
    // The name differs from a registered one only in case and is still unknown. The failure clears
    // the out and leaves two records: one with the reason, and a general one saying that the call
    // failed.
    EXPECT_EQ(DictionaryManager_Create(manager, "APPLICATION/X-STRINGDICTIONARY", &d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(has(103372, core::kMsgTypeNotRegistered));
    EXPECT_TRUE(has(103373, TB_MSG_CALL_FAILED));
    clear_records();
    VQSObject c = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(DictionaryManager_CreateConstraint(manager, "mandatory", &c), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(has_message(core::kMsgTypeNotRegistered));
}

TEST_F(DictionaryManagerTest, ConstraintTypesHaveTheirOwnRegistry) {
    register_reject_class();
    // Registering the class does not yet make a constraint type. The list stays empty until a name
    // is tied to the class by the call below.
    EXPECT_TRUE(type_list(manager, true).empty());
    ASSERT_EQ(DictionaryManager_RegisterConstraintTypeW(manager, u"reject", kRejectClass, 0x01000300u), 0);
    EXPECT_EQ(type_list(manager, true), std::vector<std::string>{"reject"});
    VQSObject c = nullptr;
    ASSERT_EQ(DictionaryManager_CreateConstraint(manager, "reject", &c), 0);
    EXPECT_EQ(class_of(c), "test.RejectBadConstraint");
    release(c);
    // A constraint type is no dictionary type.
    VQSObject d = nullptr;
    // The name was registered for constraints only, and looking up a dictionary type does not
    // search that registry.
    EXPECT_EQ(DictionaryManager_Create(manager, "reject", &d), -1);
    // The list and its count address are required: refused before anything is written, the
    // list is left alone.
    char **list = reinterpret_cast<char **>(1);
    EXPECT_EQ(DictionaryManager_GetConstraintTypeList(manager, &list, nullptr), -1);
    EXPECT_EQ(list, reinterpret_cast<char **>(1));
}

TEST_F(DictionaryManagerTest, ReadingByTypeRunsTheClasssOwnRead) {
    fs::path p = write("data.txt", "x = 1\n");
    for (const char16_t *type : {core::kTypeObjectDictionary, core::kTypeStringDictionary}) {
        // Both passes expect the same record, so the records are cleared first; otherwise the one
        // from the object dictionary would also satisfy the check for the string dictionary.
        clear_records();
        VQSObject pool = DPOpenFile(p.c_str(), "rb");
        VQSObject d = reinterpret_cast<VQSObject>(1);
        // Object and string dictionaries have no text format of their own. Their read reports
        // itself as unimplemented, and the manager hands out null, not an empty dictionary.
        EXPECT_EQ(DictionaryManager_ReadW(manager, type, pool, &d), -1);
        EXPECT_EQ(d, nullptr);
        EXPECT_TRUE(has(103234, TB_MSG_UNIMPLEMENTED)) << a(type);
        DPClose(&pool);
    }
    VQSObject pool = DPOpenFile(p.c_str(), "rb");
    VQSObject m = nullptr;
    ASSERT_EQ(DictionaryManager_ReadW(manager, core::kTypeMapDictionary, pool, &m), 0);
    // The file is closed before the item is looked up: the text has been read into items by then,
    // and the lookup no longer needs it.
    DPClose(&pool);
    EXPECT_EQ(item_text(m, "x"), "1");
    release(m);
}

TEST_F(DictionaryManagerTest, WriteReportsUnimplemented) {
    VQSObject d = strings();
    fs::path p = write("out.txt", "");
    VQSObject pool = DPOpenFile(p.c_str(), "wb");
    char *type = reinterpret_cast<char *>(1);
    // Without a Write procedure of its own the string dictionary fails here. The type is cleared
    // as well, so a caller has nothing to free after the failure.
    EXPECT_EQ(ObjectDictionary_Write(d, pool, &type), -1);
    EXPECT_EQ(type, nullptr);
    EXPECT_TRUE(has(103237, TB_MSG_UNIMPLEMENTED));
    DPClose(&pool);
    release(d);
}

} // namespace
} // namespace dicttest

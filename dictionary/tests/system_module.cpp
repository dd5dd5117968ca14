// The dictionary module in a started system: its types reach the manager, the "mandatory"
// and "editCheck" constraints, and the filter map dictionary over a map dictionary whose
// Map is a test stand-in (it copies items, adding or removing a "doc_" prefix).
#include <string>
#include <vector>

#include "DictionaryConstraint.h"
#include "FilterMapDictionary.h"
#include "MapDictionary.h"
#include "VQSUserData.h"
#include "VQXEvent.h"
#include "dict_fixture.h"
#include "module/entry.h"
#include "modulekit/classes.h"

using namespace dicttest;

namespace {

// A plain linear search. Only presence counts, so the manager may list further types, in whatever
// order, without failing the tests that use it.
bool listed(const std::vector<std::u16string> &list, const std::u16string &name) {
    for (const auto &n : list)
        if (n == name) return true;
    return false;
}

// Works for both list getters, since they share one signature: an array of strings and its count.
// A missing manager or a failing getter gives an empty vector, so a caller sees the expected names
// as not listed rather than a separate error.
std::vector<std::u16string> names(int32_t (*get)(VQSObject, TBWChar ***, int32_t *)) {
    Obj manager(dictionary_manager());
    TBWChar **list = nullptr;
    int32_t count = 0;
    std::vector<std::u16string> out;
    if (!manager.o || get(manager.o, &list, &count) != 0) return out;
    for (int32_t i = 0; i < count; ++i) {
        // A null entry becomes an empty string, because building a u16string from a null pointer
        // is undefined. The text is copied before the next line frees it.
        out.emplace_back(list[i] ? list[i] : u"");
        cp_freeW(list[i]);
    }
    // The array is an allocation of its own, freed after its strings; freeing it first would leave
    // list[i] unreadable.
    cp_freeW(list);
    return out;
}

TEST(DictionaryModule, RegistersItsTypesWithTheManager) {
    const auto types = names(&DictionaryManager_GetMIMETypeListW);
    for (const char16_t *t : {u"application/x-filtermapdictionary", u"text/xml", u"text/html", u"x-www-form-urlencoded",
                              u"x-www-form-encoded", u"application/x-www-form-urlencoded",
                              u"application/x-www-form-encoded", u"application/x-templatestringdictionary"})
        EXPECT_TRUE(listed(types, t)) << u8(t);
    // Constraint types sit in a list apart from the MIME types, so they are fetched with their own
    // getter.
    const auto constraints = names(&DictionaryManager_GetConstraintTypeListW);
    EXPECT_TRUE(listed(constraints, u"mandatory"));
    EXPECT_TRUE(listed(constraints, u"editCheck"));
    // The XFDL dictionary is made by its class name.
    Obj x(VQSObject_AllocateObjectW(u"com.vexo.XFDLStringDictionary", 0x01010300u, -1, 0));
    // Allocation by class name answers null on failure, so a handle that is not null is the whole
    // proof that the class is registered.
    EXPECT_NE(x.o, nullptr);
}

TEST(DictionaryModule, TheListenerIgnoresOtherEvents) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    VQSObject event = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXEvent", 0x01000300u, -1, 0);
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(event, nullptr);
    // The type is set before the handler sees the event. With 24002 the handler must answer 0 and
    // register nothing.
    ASSERT_EQ(VQXSetEventType(event, 24002), 0);
    // The list is copied before and after the call and compared whole, so an added, lost, repeated
    // or reordered name would show.
    const auto before = names(&DictionaryManager_GetMIMETypeListW);
    EXPECT_EQ(tb::dictionary::dictionary_on_startup(listener, event), 0);
    EXPECT_EQ(names(&DictionaryManager_GetMIMETypeListW), before);
    clear_errors();
    // Here the event is the same and only the listener is null: the call fails with -1 and leaves
    // an error record. The errors are cleared just before, so the record found must come from this
    // call.
    EXPECT_EQ(tb::dictionary::dictionary_on_startup(nullptr, event), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 1439), nullptr);
    // Both handles are plain VQSObject values and not Obj, so their references are given back by
    // hand.
    VQSObject_ReleaseRef(event);
    VQSObject_ReleaseRef(listener);
}

// ---- constraints ----

VQSObject constraint(const char16_t *type) {
    // Gives null both when there is no manager and when the type cannot be created. The callers
    // put the result in an Obj, which then holds the reference.
    Obj manager(dictionary_manager());
    VQSObject c = nullptr;
    if (!manager.o || DictionaryManager_CreateConstraintW(manager.o, type, &c) != 0) return nullptr;
    return c;
}

VQSObject user_data() { return VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0); }

TEST(DictionaryModule, MandatoryConstraint) {
    Obj mandatory(constraint(u"mandatory"));
    ASSERT_NE(mandatory.o, nullptr);
    Obj dictionary(create(u"application/x-stringdictionary"));
    // Three values of different kinds: a string that is set but empty, a string with text, and a
    // number. Only the empty one counts as missing for the constraint.
    Obj empty(user_data()), text(user_data()), number(user_data());
    ASSERT_EQ(VQUDSetStringW(empty.o, u""), 0);
    ASSERT_EQ(VQUDSetStringW(text.o, u"x"), 0);
    ASSERT_EQ(VQUDSetLong(number.o, 5), 0);
    // In each case presenceOnly is -1 for yes and 0 for no. The dictionary object serves as a
    // value too, to show that an object that is no typed value still counts as present. With
    // presenceOnly set, neither a null value nor an empty string is a violation.
    struct Case {
        const char *name;
        VQSObject value;
        int32_t presenceOnly;
        bool violation;
    } cases[] = {
        {"no value", nullptr, 0, true},
        {"empty string", empty.o, 0, true},
        {"non-empty string", text.o, 0, false},
        {"number", number.o, 0, false},
        {"object that is no typed value", dictionary.o, 0, false},
        {"no value, presence only", nullptr, -1, false},
        {"empty string, presence only", empty.o, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBWChar *message = nullptr;
        // 7 is neither of the two answers, 0 and -1, so a call that forgets to write the flag
        // fails the comparison below.
        int32_t violated = 7;
        ASSERT_EQ(DictionaryConstraint_VerifyConstraintW(mandatory.o, dictionary.o, u"NAME", c.value, c.presenceOnly,
                                                         &message, &violated),
                  0);
        EXPECT_EQ(violated, c.violation ? -1 : 0);
        if (c.violation) {
            // The text carries the key that was passed in, here NAME, so this also checks that the
            // key reaches the message.
            EXPECT_EQ(u8(message), "The key NAME is a mandatory tag for this dictionary.");
        } else {
            EXPECT_EQ(message, nullptr);
        }
        // Runs for both outcomes: it frees the message of a violation and is handed null for the
        // rest.
        cp_freeW(message);
    }
}

TEST(DictionaryModule, ConstraintsWorkOnAttachedDictionaries) {
    Obj mandatory(constraint(u"mandatory"));
    Obj d(create(u"application/x-stringdictionary"));
    // The constraint is attached to the key NAME while the dictionary has no such item, so
    // attaching does not itself demand a value. The check comes only with the verify call.
    ASSERT_EQ(ObjectDictionary_AttachContraintW(d.o, u"NAME", mandatory.o), 0);
    TBWChar *message = nullptr;
    int32_t valid = 0;
    // Despite its name, the flag valid is nonzero when the constraint is violated. It is nonzero
    // here, with NAME missing, and 0 after NAME is set to "Ann".
    ASSERT_EQ(ObjectDictionary_VerifyConstraintsW(d.o, u"NAME", 0, &message, &valid), 0);
    EXPECT_NE(valid, 0);
    cp_freeW(message);
    // The pointer is reset after the free. If the second call left it untouched, the last cp_freeW
    // would otherwise free the same string twice.
    message = nullptr;
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"NAME", u"Ann"), 0);
    ASSERT_EQ(ObjectDictionary_VerifyConstraintsW(d.o, u"NAME", 0, &message, &valid), 0);
    EXPECT_EQ(valid, 0);
    cp_freeW(message);
}

// The message's address may be left null: the verdict is the same as with it, unsatisfied
// or satisfied, for one key and for all, in either string kind.
TEST(DictionaryModule, ConstraintsAnswerWithoutTheMessage) {
    Obj mandatory(constraint(u"mandatory"));
    Obj d(create(u"application/x-stringdictionary"));
    ASSERT_EQ(ObjectDictionary_AttachContraintW(d.o, u"NAME", mandatory.o), 0);
    // Each call answers its status; `message` tells whether a message was handed out.
    using Verify = int32_t (*)(VQSObject, bool withMessage, bool *message, int32_t *valid);
    // Wraps four entry points in one signature, so that a single loop can check them all. The
    // lambdas capture nothing, which is what lets them convert to the plain function pointer
    // Verify.
    const struct Call {
        const char *name;
        Verify verify;
    } calls[] = {
        {"one key, narrow",
         [](VQSObject o, bool with, bool *message, int32_t *v) {
             // The string stays inside the lambda and is freed there with the function for its
             // kind, cp_freeA for char and cp_freeW for TBWChar. Only the fact that there was one
             // goes out.
             char *m = nullptr;
             const int32_t st = ObjectDictionary_VerifyConstraints(o, "NAME", 0, with ? &m : nullptr, v);
             *message = m != nullptr;
             cp_freeA(m);
             return st;
         }},
        {"one key, wide",
         [](VQSObject o, bool with, bool *message, int32_t *v) {
             TBWChar *m = nullptr;
             const int32_t st = ObjectDictionary_VerifyConstraintsW(o, u"NAME", 0, with ? &m : nullptr, v);
             *message = m != nullptr;
             cp_freeW(m);
             return st;
         }},
        {"every key, narrow",
         [](VQSObject o, bool with, bool *message, int32_t *v) {
             char *m = nullptr;
             const int32_t st = ObjectDictionary_VerifyAllConstraints(o, 0, with ? &m : nullptr, v);
             *message = m != nullptr;
             cp_freeA(m);
             return st;
         }},
        {"every key, wide",
         [](VQSObject o, bool with, bool *message, int32_t *v) {
             TBWChar *m = nullptr;
             const int32_t st = ObjectDictionary_VerifyAllConstraintsW(o, 0, with ? &m : nullptr, v);
             *message = m != nullptr;
             cp_freeW(m);
             return st;
         }},
    };
    // The order matters: the dictionary starts without NAME, and the item set in the second round
    // stays. With true first, the round that expects a violation would find "Ann" and fail.
    for (const bool satisfied : {false, true}) {
        if (satisfied) ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"NAME", u"Ann"), 0);
        for (const Call &c : calls) {
            SCOPED_TRACE(std::string(c.name) + (satisfied ? ", satisfied" : ", not satisfied"));
            bool message = false;
            // Both flags start at 7, outside the answers 0 and -1. Two calls that wrote nothing
            // would then fail the check against the expected verdict instead of merely agreeing
            // with each other.
            int32_t withMessage = 7, without = 7;
            ASSERT_EQ(c.verify(d.o, true, &message, &withMessage), 0);
            EXPECT_EQ(withMessage, satisfied ? 0 : -1);
            // When its address is given, a message comes back exactly when the constraint is
            // violated.
            EXPECT_EQ(message, !satisfied);
            // The same call with a null message address. It must still succeed, and its verdict is
            // compared with the one just checked.
            ASSERT_EQ(c.verify(d.o, false, &message, &without), 0);
            EXPECT_EQ(without, withMessage);
        }
    }
}

TEST(DictionaryModule, EditCheckIsNotImplemented) {
    Obj check(constraint(u"editCheck"));
    ASSERT_NE(check.o, nullptr);
    clear_errors();
    // The pointer starts as a dummy that is not null, so finding null afterwards proves that the
    // call cleared it. It points to no real string and must not be freed or read.
    TBWChar *message = reinterpret_cast<TBWChar *>(1);
    int32_t violated = 0;
    // The call fails, yet still writes its outputs: the flag moves from 0 to -1 and the message to
    // null. A caller that looks only at the flag therefore sees a violation, not a pass.
    EXPECT_NE(DictionaryConstraint_VerifyConstraintW(check.o, nullptr, u"k", nullptr, 0, &message, &violated), 0);
    EXPECT_EQ(violated, -1);
    EXPECT_EQ(message, nullptr);
    EXPECT_TRUE(has_message(144));
    Pool pool(out_pool());
    // Cleared before each of the next calls too, so that message 144 is proved for Read and Write
    // separately and is not left over from the verify call.
    clear_errors();
    EXPECT_NE(DictionaryConstraint_Read(check.o, pool.p), 0);
    EXPECT_TRUE(has_message(144));
    clear_errors();
    EXPECT_NE(DictionaryConstraint_Write(check.o, pool.p), 0);
    EXPECT_TRUE(has_message(144));
}

// ---- filter map ----

// The stand-in Map: copies every item of the input into the output (made when none is
// given), "output" adding the prefix "doc_" to each key and "input" removing it.
int32_t fake_map(VQSObject, VQSObject input, VQSObject output, const TBWChar *section, VQSObject *result) {
    *result = nullptr;
    // A null input or output is refused with -1. *result was set to null first, so a refusal hands
    // out no object.
    if (!input || !output) return -1;
    const bool out = std::u16string(section) == u"output";
    VQSObject it = nullptr;
    if (StringDictionary_GetForwardStringIterator(input, &it) != 0) return -1;
    for (;;) {
        TBWChar *key = nullptr, *value = nullptr;
        // The end of the walk is a null key with a success status; a failing status ends the loop
        // as well.
        if (StringDictionaryIterator_GetNextStringW(it, &key, &value) != 0 || !key) break;
        std::u16string k(key);
        // rfind with position 0 is a prefix test. For "output", "name" becomes "doc_name".
        // Otherwise "doc_city" becomes "city", since substr(4) drops the four characters of the
        // prefix, and a key without the prefix passes unchanged.
        std::u16string mapped = out ? u"doc_" + k : (k.rfind(u"doc_", 0) == 0 ? k.substr(4) : k);
        // Items are set one at a time and nothing is removed first, so what the output already
        // holds under other keys stays.
        StringDictionary_SetStringItemW(output, mapped.c_str(), value);
        cp_freeW(key);
        cp_freeW(value);
    }
    VQSObject_ReleaseRef(it);
    // The result is the output object itself, not a copy, so it gets a reference of its own for
    // the caller to release.
    VQSObject_AddRef(output);
    *result = output;
    return 0;
}

VQSObject fake_map_dictionary() {
    // The class is registered on the first call only. If that fails, registered stays false and
    // the next call tries again. The table is static as well, because the class is registered with
    // a pointer into it that has to outlive this call.
    static bool registered = false;
    static tb::modulekit::Table<4> table;
    if (!registered) {
        table.version = 0x01000300u;
        table.set(0, &fake_map);
        tb::modulekit::ClassDefinition def{};
        def.name = u"test.FakeMapDictionary";
        def.base = u"com.vexo.MapDictionary";
        def.baseVersion = 0x01000300u;
        def.levelCount = 4;
        // Of the four levels only the last gets a table, the one with fake_map in slot 0. def{}
        // leaves the others zeroed.
        def.levels[3] = {table.epv(), nullptr};
        registered = tb::modulekit::register_class_now(def) == 0;
    }
    return VQSObject_AllocateObjectW(u"test.FakeMapDictionary", 0x01000300u, -1, 0);
}

TEST(FilterMap, HoldsItsMapAndDocument) {
    Obj filter(create(u"application/x-filtermapdictionary"));
    ASSERT_NE(filter.o, nullptr);
    Obj got;
    // On a new filter both getters succeed and hand out null: having no map or document is a
    // state, not an error.
    ASSERT_EQ(FilterMapDictionary_GetMap(filter.o, got.out()), 0);
    EXPECT_EQ(got.o, nullptr);
    ASSERT_EQ(FilterMapDictionary_GetDocument(filter.o, got.out()), 0);
    EXPECT_EQ(got.o, nullptr);

    Obj map(fake_map_dictionary());
    ASSERT_NE(map.o, nullptr);
    Obj document(create(u"application/x-stringdictionary"));
    // The keyset is set to 0 beforehand so that the 2 found below can only come from SetDocument.
    // Keyset 0 is also what a URL-encoded read leaves, where a new key is refused; the output
    // mapping has to add keys to the document.
    ASSERT_EQ(ObjectDictionary_SetKeysetType(document.o, 0), 0);
    ASSERT_EQ(FilterMapDictionary_SetDocument(filter.o, document.o), 0);
    uint32_t keyset = 9;
    ASSERT_EQ(ObjectDictionary_GetKeysetType(document.o, &keyset), 0);
    EXPECT_EQ(keyset, 2u);
    ASSERT_EQ(FilterMapDictionary_SetMap(filter.o, map.o), 0);
    ASSERT_EQ(FilterMapDictionary_GetMap(filter.o, got.out()), 0);
    // The pointers are compared, so the filter must hand back the very object it was given and not
    // a copy.
    EXPECT_EQ(got.o, map.o);
    ASSERT_EQ(FilterMapDictionary_GetDocument(filter.o, got.out()), 0);
    EXPECT_EQ(got.o, document.o);
    got.out();

    // Setting null gives the map back.
    int32_t before = 0, after = 0;
    // Only the difference between the two counts is tested, as the absolute number depends on who
    // else holds the map. One less afterwards means that the filter held exactly one reference.
    VQSObject_GetRefCount(map.o, &before);
    ASSERT_EQ(FilterMapDictionary_SetMap(filter.o, nullptr), 0);
    VQSObject_GetRefCount(map.o, &after);
    EXPECT_EQ(after, before - 1);
    ASSERT_EQ(FilterMapDictionary_GetMap(filter.o, got.out()), 0);
    EXPECT_EQ(got.o, nullptr);
}

TEST(FilterMap, MapsInputAndOutputAndWritesTheDocument) {
    Obj filter(create(u"application/x-filtermapdictionary"));
    Obj map(fake_map_dictionary());
    Obj document(create(u"application/x-www-form-urlencoded"));
    ASSERT_EQ(ObjectDictionary_SetWriteMIMETypeW(document.o, u"application/x-www-form-urlencoded"), 0);
    ASSERT_EQ(FilterMapDictionary_SetDocument(filter.o, document.o), 0);
    ASSERT_EQ(FilterMapDictionary_SetMap(filter.o, map.o), 0);

    // The item goes into the document under its prefixed key. MapInput runs the map from the
    // document to the filter, so "doc_city" shows up there as "city".
    ASSERT_EQ(StringDictionary_SetStringItemW(document.o, u"doc_city", u"Oslo"), 0);
    ASSERT_EQ(FilterMapDictionary_MapInput(filter.o), 0);
    EXPECT_EQ(item(filter.o, "city"), "Oslo");

    // Set on the filter only. It reaches the document through the write, which maps the filter's
    // items out before the document is written.
    ASSERT_EQ(StringDictionary_SetStringItemW(filter.o, u"name", u"Ann Lee"), 0);
    Pool pool(out_pool());
    TBWChar *type = nullptr;
    ASSERT_EQ(ObjectDictionary_WriteW(filter.o, pool.p, &type), 0);
    // The document's own write type, and its text after the output mapping.
    EXPECT_EQ(u8(type), "application/x-www-form-urlencoded");
    cp_freeW(type);
    EXPECT_EQ(item(document.o, "doc_name"), "Ann Lee");
    // "doc_city" comes first because the document held it before the write, and "doc_name" was
    // added behind it. The space of "Ann Lee" is written as "+".
    EXPECT_EQ(pool_bytes(pool.p), "doc_city=Oslo&doc_name=Ann+Lee");
}

TEST(FilterMap, WriteNeedsAMapAndADocumentAndReadIsNotSupported) {
    // Each round leaves out one half: the first sets only the document, the second only the map.
    // Everything is made anew, so nothing carries over.
    for (bool withMap : {false, true}) {
        SCOPED_TRACE(withMap ? "no document" : "no map");
        Obj filter(create(u"application/x-filtermapdictionary"));
        Obj map(fake_map_dictionary());
        Obj document(create(u"application/x-www-form-urlencoded"));
        if (withMap) {
            ASSERT_EQ(FilterMapDictionary_SetMap(filter.o, map.o), 0);
        } else {
            ASSERT_EQ(FilterMapDictionary_SetDocument(filter.o, document.o), 0);
        }
        // With an item in the filter there is something to write, so the empty pool below shows a
        // refusal and not an empty dictionary.
        ASSERT_EQ(StringDictionary_SetStringItemW(filter.o, u"a", u"1"), 0);
        Pool pool(out_pool());
        // A dummy that is not null, so the check below proves that the failing write cleared the
        // type.
        TBWChar *type = reinterpret_cast<TBWChar *>(1);
        EXPECT_NE(ObjectDictionary_WriteW(filter.o, pool.p, &type), 0);
        EXPECT_EQ(type, nullptr);
        EXPECT_EQ(pool_bytes(pool.p), "");
    }
    Obj filter(create(u"application/x-filtermapdictionary"));
    // The text is well-formed URL-encoded input, so the failure comes from reading as such and not
    // from the data.
    Pool pool(make_pool("a=1"));
    clear_errors();
    EXPECT_NE(ObjectDictionary_Read(filter.o, pool.p), 0);
    EXPECT_TRUE(has_message(144));
}

} // namespace

// googletest takes ownership of the environment, sets it up once before the first test and tears
// it down after the last. The tests therefore share one started system, and the environment has to
// be added before RUN_ALL_TESTS.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

// The updates that the change listeners run: the form's version moved by its version
// option (checked with Python's minidom), an option's value re-encoded when its
// "encoding" changes (checked against Python's base64), the document's change list, and
// the order and kinds of the listeners that the registration attaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Document.h"
#include "VQSUserData_impl.h"
#include "tamberly/format_tree.h"
#include "options_fixture.h"

using namespace optionstest;

namespace {

std::string hex(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

const ErrorRec *error_with(const std::vector<ErrorRec> &records, int32_t message, const std::u16string &text) {
    for (const ErrorRec &r : records)
        if (r.message == message && r.text.find(text) != std::u16string::npos) return &r;
    return nullptr;
}

const char *kBody = "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"><value>one</value></field>"
                    "<field sid=\"G\"><value>two</value></field></page>";

} // namespace

// ---- the form's version ----

class Version : public FormTest {};

// Prints the namespaces of all elements, the root's declarations and its "version"
// attribute as minidom reads the written form.
const char *kVersionCheck = R"PY(
import sys, xml.dom.minidom as md
for path in sys.argv[1:]:
    doc = md.parse(path)
    root = doc.documentElement
    spaces = sorted({e.namespaceURI for e in doc.getElementsByTagName('*')})
    version = [a.value for a in root.attributes.values() if a.localName == 'version']
    print('|'.join(spaces), root.getAttribute('xmlns'), root.getAttribute('xmlns:xfdl'), version[0] if version else '-')
)PY";

TEST_F(Version, TheVersionOptionMovesTheWholeForm) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    struct Step {
        const char16_t *value;
        int32_t status;    // of the value change
        const char *space; // namespace of every element afterwards
        const char *attribute;
    } steps[] = {
        {u"6.0", 0, "6.0", "-"},
        {u"5.0", 0, "5.0", "5.0"},
        {u"6.5", 0, "6.5", "-"},
        // Unknown versions change nothing at all.
        {u"6.3", -1, "6.5", "-"},
        {u"3.1", -1, "6.5", "-"},
    };
    std::vector<std::string> forms;
    std::string expected;
    for (const Step &s : steps) {
        SCOPED_TRACE(xdomtest::a(s.value));
        Ref version(option(u"global", u"global", u"version"));
        ASSERT_NE(version.o, nullptr);
        clear_errors();
        const int32_t st = Element_SetXFDLValueW(version, s.value);
        EXPECT_EQ(st == 0, s.status == 0) << st;
        if (s.status != 0) {
            EXPECT_NE(error_with(thread_errors(), 118, s.value), nullptr);
        }
        const std::string ns = ns_of(s.space);
        forms.push_back(written());
        expected += (expected.empty() ? "" : "\n") + ns + " " + ns + " " + ns + " " + s.attribute;
    }
    EXPECT_EQ(python_on_all(forms, kVersionCheck), expected);
}

// A version option inserted into the form global item applies its value at once and is
// followed from then on.
TEST_F(Version, AnInsertedVersionOptionTakesEffect) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Ref globalPage(by_sid(root, u"global")), formGlobal(by_sid(globalPage, u"global"));
    Ref old(option(u"global", u"global", u"version")), gone;
    ASSERT_EQ(Node_RemoveChild(formGlobal, old, gone.out()), 0);
    Ref fresh(element("version", "", ns_of("6.5"))), text, withText, inserted;
    ASSERT_EQ(Document_CreateTextNodeW(parsed.document, u"6.0", text.out()), 0);
    ASSERT_EQ(Node_AppendChild(fresh, text, withText.out()), 0);
    ASSERT_EQ(Node_AppendChild(formGlobal, fresh, inserted.out()), 0);
    std::vector<std::string> forms{written()};
    ASSERT_EQ(Element_SetXFDLValueW(fresh, u"5.2"), 0);
    forms.push_back(written());
    const std::string six = ns_of("6.0"), five = ns_of("5.2");
    EXPECT_EQ(python_on_all(forms, kVersionCheck),
              six + " " + six + " " + six + " -\n" + five + " " + five + " " + five + " 5.2");
}

// Only "version" of the form global item moves the form; one in an ordinary item is an
// option like any other.
TEST_F(Version, AVersionOptionOfAnItemMovesNothing) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Ref page(by_sid(root, u"P")), field(by_sid(page, u"F"));
    Ref stray(element("version", "", ns_of("6.5"))), added;
    ASSERT_EQ(Node_AppendChild(field, stray, added.out()), 0);
    ASSERT_EQ(Element_SetXFDLValueW(stray, u"6.0"), 0);
    const std::string ns = ns_of("6.5");
    EXPECT_EQ(python_on(written(), kVersionCheck), ns + " " + ns + " " + ns + " -");
}

// ---- encodings ----

class Encoding : public FormTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(load(form_text(
            "6.5", "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"><value encoding=\"\">" + plain +
                       "</value></field></page>")));
        Ref page(by_sid(root, u"P")), field(by_sid(page, u"F"));
        value.o = nullptr;
        Element_GetSingleByReferenceW(field, u"XFDL", u"value", 0, nullptr, value.out());
        ASSERT_NE(value.o, nullptr);
    }
    std::string encoding() {
        TBWChar *e = nullptr;
        Element_GetXFDLAttributeW(value, u"encoding", &e);
        return take(e);
    }
    const std::string plain = "Grüße, wörld &amp; more\nsecond line";
    const std::string plainBytes = "Grüße, wörld & more\nsecond line";
    Ref value;
};

TEST_F(Encoding, Base64AndBackAgreeWithPython) {
    ASSERT_EQ(Element_SetXFDLAttributeW(value, u"encoding", u"base64"), 0);
    const std::string encoded = value_of(value);
    EXPECT_EQ(python_on(encoded, "import sys, base64\nprint(base64.b64decode(open(sys.argv[1], 'rb').read()).hex())"),
              hex(plainBytes));
    EXPECT_EQ(python_on(encoded, "import sys, base64, re\nprint(re.sub(rb'\\s', b'', open(sys.argv[1], 'rb').read()) "
                                 "== base64.b64encode(bytes.fromhex('" + hex(plainBytes) + "')))"),
              "True");
    // Back to plain text: exactly the bytes, nothing after them.
    ASSERT_EQ(Element_SetXFDLAttributeW(value, u"encoding", u"xml"), 0);
    EXPECT_EQ(value_of(value), plainBytes);
}

// A conversion that cannot be made leaves the value and puts the attribute back, so the
// label always names the encoding that the bytes are in.
TEST_F(Encoding, AFailedConversionKeepsValueAndLabel) {
    struct Case {
        const char16_t *from, *to;
        std::string start;
        int32_t message;
        std::u16string text;
    } cases[] = {
        {u"xml", u"no-such-encoding", "plain", 12486, u"no-such-encoding"},
        // Decodes to bytes that are no UTF-8 text.
        {u"base64", u"xml", "//79AA==", 118, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xdomtest::a(c.to));
        Element_SetXFDLAttributeW(value, u"encoding", c.from);
        ASSERT_EQ(Element_SetXFDLValueW(value, w(c.start).c_str()), 0);
        clear_errors();
        EXPECT_NE(Element_SetXFDLAttributeW(value, u"encoding", c.to), 0);
        EXPECT_NE(error_with(thread_errors(), c.message, c.text), nullptr);
        EXPECT_EQ(value_of(value), c.start);
        EXPECT_EQ(encoding(), xdomtest::a(c.from));
    }
}

TEST_F(Encoding, AddingOrRemovingTheAttributeConvertsNothing) {
    ASSERT_EQ(Element_RemoveAttributeNSW(value, nullptr, u"encoding"), 0);
    EXPECT_EQ(value_of(value), plainBytes);
    ASSERT_EQ(Element_SetXFDLAttributeW(value, u"encoding", u"base64"), 0);
    EXPECT_EQ(value_of(value), plainBytes);
}

// ---- the change list ----

class ChangeList : public FormTest {
  protected:
    // Whether the list holds the node (by identity: a node keeps its wrapper while in the tree).
    bool holds(VQSObject node) {
        Ref list;
        Node_GetUserDataW(parsed.document, u"0-20", list.out());
        VQSObject *items = nullptr;
        int32_t count = 0;
        if (list) VQUDGetObjectList(list, &items, &count);
        bool found = false;
        for (int32_t i = 0; i < count; ++i) found = found || items[i] == node;
        VQSObject_ReleaseRefListW(items, count);
        return found;
    }
    int32_t listed() {
        Ref list;
        Node_GetUserDataW(parsed.document, u"0-20", list.out());
        if (!list) return -1;
        VQSObject *items = nullptr;
        int32_t count = 0;
        VQUDGetObjectList(list, &items, &count);
        VQSObject_ReleaseRefListW(items, count);
        return count;
    }
    VQSObject value_of_item(const char16_t *sid) { return option(u"P", sid, u"value"); }
    // The document's change list (a new reference; null: none).
    VQSObject change_list() {
        VQSObject list = nullptr;
        Node_GetUserDataW(parsed.document, u"0-20", &list);
        return list;
    }
    // The key of a list's watch objects: a prefix and the list's address in lower-case
    // hexadecimal (as printf's "%zx" prints it).
    static std::u16string watch_key(VQSObject list) {
        char hex[2 * sizeof(uintptr_t) + 1];
        std::snprintf(hex, sizeof hex, "%zx", static_cast<size_t>(reinterpret_cast<uintptr_t>(list)));
        std::u16string key = u"com.Tamberly.formmodel.Listed.";
        for (const char *p = hex; *p; ++p) key += static_cast<char16_t>(*p);
        return key;
    }
    // Gives the DOM module's watch of the option's end to another watcher (as a second list
    // would take it), so that listing the option makes a watch object of its own.
    static void ignore_end(VQSObject, void *) {}
    void take_end_watch(VQSObject option) {
        VQSObject *results = nullptr;
        int32_t count = 0;
        intptr_t raw = 0;
        ASSERT_EQ(Document_PerformWorkW(parsed.document, u"FormatValueRead", nullptr, 0, &results, &count), 0);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(VQUDGetRaw(results[0], &raw), 0);
        VQSObject_ReleaseRefListW(results, count);
        auto calls = reinterpret_cast<const TBFormatValueCalls *>(raw);
        ASSERT_TRUE(calls);
        static int otherWatcher;
        ASSERT_EQ(calls->watch_end(option, &ignore_end, &otherWatcher), 1);
    }
    void TearDown() override {
        g_failRemovedForComputes = false;
        FormTest::TearDown();
    }
};

TEST_F(ChangeList, ListsEachChangedOptionOnceAndForgetsRemovedItems) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    {
        Ref f(value_of_item(u"F")), g(value_of_item(u"G"));
        ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
        ASSERT_EQ(Element_SetXFDLValueW(f, u"b"), 0);
        ASSERT_EQ(Element_SetXFDLValueW(g, u"c"), 0);
    }
    EXPECT_EQ(listed(), 2);
    Ref f(value_of_item(u"F")), g(value_of_item(u"G"));
    Ref page(by_sid(root, u"P")), field(by_sid(page, u"F")), removed;
    ASSERT_EQ(Node_RemoveChild(page, field, removed.out()), 0);
    EXPECT_FALSE(holds(f));
    EXPECT_TRUE(holds(g));
}

// A listed option's watch is kept by the DOM module, without an object: the option carries
// nothing under the list's key. One whose end another watcher took carries a watch object
// under the list's key instead; a second write of it keeps its one watch.
TEST_F(ChangeList, AnOptionWatchedElsewhereCarriesItsWatchUnderTheListsKey) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Ref f(value_of_item(u"F")), g(value_of_item(u"G"));
    ASSERT_NO_FATAL_FAILURE(take_end_watch(f));
    ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
    ASSERT_EQ(Element_SetXFDLValueW(g, u"a"), 0);
    Ref list(change_list());
    ASSERT_TRUE(list);
    const std::u16string key = watch_key(list);
    Ref watchF, watchG;
    ASSERT_EQ(Node_GetUserDataW(f, key.c_str(), watchF.out()), 0);
    ASSERT_EQ(Node_GetUserDataW(g, key.c_str(), watchG.out()), 0);
    EXPECT_TRUE(watchF);
    EXPECT_FALSE(watchG);
    ASSERT_EQ(Element_SetXFDLValueW(f, u"b"), 0);
    Ref again;
    ASSERT_EQ(Node_GetUserDataW(f, key.c_str(), again.out()), 0);
    EXPECT_EQ(again.o, watchF.o);
    EXPECT_EQ(listed(), 2);
}

TEST_F(ChangeList, ReadFlag100KeepsNoList) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody), 0x100));
    Ref f(value_of_item(u"F"));
    ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
    EXPECT_EQ(listed(), -1);
}

// A listed option whose item goes without the removal handler reaching the lists (here a
// failing step before it) leaves the list when its node is freed.
TEST_F(ChangeList, AFreedNodeLeavesTheList) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    {
        Ref g(value_of_item(u"G"));
        ASSERT_EQ(Element_SetXFDLValueW(g, u"changed"), 0);
    }
    ASSERT_EQ(listed(), 1);
    g_failRemovedForComputes = true;
    int32_t before = 0;
    {
        Ref page(by_sid(root, u"P")), field(by_sid(page, u"G")), removed;
        EXPECT_NE(Node_RemoveChild(page, field, removed.out()), 0);
        Ref g;
        Element_GetSingleByReferenceW(field, u"XFDL", u"value", 0, nullptr, g.out());
        EXPECT_TRUE(holds(g)) << "the failing handler does not reach the list";
        before = listed();
    }
    // The removed item and its options are gone now.
    EXPECT_EQ(listed(), before - 1);
}

// Whichever way its watch is kept, a listed option whose node is freed without the removal
// handler reaching the list takes itself (and no other) out of the list. A watch object is
// a typed value like any other to a program that reads it under the list's key: empty, and
// a program may store its own values in it without changing what it does.
TEST_F(ChangeList, EachWatchTakesOnlyItsOwnOptionOut) {
    struct Case {
        const char16_t *freed, *kept;
    } cases[] = {{u"F", u"G"}, {u"G", u"F"}};
    for (const bool ownObjects : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(ownObjects ? "watch objects" : "watched by the DOM module");
            SCOPED_TRACE(xdomtest::a(c.freed));
            ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
            {
                Ref f(value_of_item(u"F")), g(value_of_item(u"G"));
                if (ownObjects) {
                    ASSERT_NO_FATAL_FAILURE(take_end_watch(f));
                    ASSERT_NO_FATAL_FAILURE(take_end_watch(g));
                }
                ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
                ASSERT_EQ(Element_SetXFDLValueW(g, u"b"), 0);
            }
            ASSERT_EQ(listed(), 2);
            if (ownObjects) {
                Ref list(change_list()), freed(value_of_item(c.freed)), kept(value_of_item(c.kept));
                const std::u16string key = watch_key(list);
                for (VQSObject option : {freed.o, kept.o}) {
                    Ref watch;
                    ASSERT_EQ(Node_GetUserDataW(option, key.c_str(), watch.out()), 0);
                    ASSERT_TRUE(watch);
                    int32_t type = -1;
                    ASSERT_EQ(VQUDGetType(watch, &type), 0);
                    EXPECT_EQ(type, 0) << "a watch holds no value of its own";
                    ASSERT_EQ(VQUDSetStringW(watch, u"the program's own text"), 0);
                    TBWChar *text = nullptr;
                    ASSERT_EQ(VQUDGetStringW(watch, &text), 0);
                    EXPECT_EQ(take(text), "the program's own text");
                    ASSERT_EQ(VQUDSetLong(watch, -7), 0);
                    int32_t number = 0;
                    ASSERT_EQ(VQUDGetLong(watch, &number), 0);
                    EXPECT_EQ(number, -7);
                }
            }
            g_failRemovedForComputes = true;
            int32_t before = 0;
            {
                Ref page(by_sid(root, u"P")), field(by_sid(page, c.freed)), removed, freed;
                EXPECT_NE(Node_RemoveChild(page, field, removed.out()), 0);
                Element_GetSingleByReferenceW(field, u"XFDL", u"value", 0, nullptr, freed.out());
                EXPECT_TRUE(holds(freed)) << "the failing handler does not reach the list";
                before = listed();
            }
            g_failRemovedForComputes = false;
            // The removed item's options are freed now, and their watches with them: the
            // freed value option leaves the list, the other one stays.
            EXPECT_EQ(listed(), before - 1);
            Ref kept(value_of_item(c.kept));
            EXPECT_TRUE(holds(kept));
        }
}

// At the document's end the listed options' wrappers end after the document's store gave
// back its reference on the list. A program that still holds the list sees each option
// gone from it by the time the option's watch has ended (it never names a freed node); a
// program that holds none but listens for the list's deletion finds it empty then (its
// count read inside the delete listener, before the list's value is freed).
namespace {
int32_t g_countAtListDeletion = -2;
VQSObject g_heldList = nullptr, g_watchedOption = nullptr;
int32_t g_optionListedAtWatchEnd = -2;
int32_t list_items(VQSObject list, std::vector<VQSObject> *out) {
    VQSObject *items = nullptr;
    int32_t count = -1;
    if (VQUDGetObjectList(list, &items, &count) != 0) return -1;
    if (out) out->assign(items, items + count);
    VQSObject_ReleaseRefListW(items, count);
    return count;
}
int16_t note_list_deletion(VQSObject list) {
    g_countAtListDeletion = list_items(list, nullptr);
    return 0;
}
int16_t note_watch_end(VQSObject) {
    std::vector<VQSObject> items;
    if (list_items(g_heldList, &items) >= 0)
        g_optionListedAtWatchEnd = std::count(items.begin(), items.end(), g_watchedOption) ? 1 : 0;
    return 0;
}
} // namespace

TEST_F(ChangeList, TheListIsEmptiedOfItsNodesAsTheDocumentEnds) {
    for (const bool ownObjects : {false, true})
        for (const bool programHoldsList : {true, false}) {
            SCOPED_TRACE(ownObjects ? "watch objects" : "watched by the DOM module");
            SCOPED_TRACE(programHoldsList ? "the program holds the list" : "only the watches hold the list");
            ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
            Ref list;
            g_countAtListDeletion = g_optionListedAtWatchEnd = -2;
            {
                Ref f(value_of_item(u"F")), g(value_of_item(u"G"));
                if (ownObjects) ASSERT_NO_FATAL_FAILURE(take_end_watch(f));
                ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
                ASSERT_EQ(Element_SetXFDLValueW(g, u"b"), 0);
                list.o = change_list();
                ASSERT_EQ(list_items(list, nullptr), 2);
                if (ownObjects) {
                    // A listener of F's watch's end, heard after the model's own.
                    Ref watch;
                    ASSERT_EQ(Node_GetUserDataW(f, watch_key(list).c_str(), watch.out()), 0);
                    ASSERT_TRUE(watch);
                    ASSERT_EQ(VQSObject_RegisterDeleteListenerW(watch, &note_watch_end, -1, 0), 0);
                    g_watchedOption = f.o;
                }
            }
            g_heldList = list.o;
            ASSERT_EQ(VQSObject_RegisterDeleteListenerW(list, &note_list_deletion, 0, 0), 0);
            if (!programHoldsList) {
                VQSObject_ReleaseRef(list.o);
                list.o = g_heldList = nullptr;
            }
            VQSObject_ReleaseRef(root.o);
            root.o = nullptr;
            VQSObject_ReleaseRef(parsed.document.o);
            parsed.document.o = nullptr;
            if (programHoldsList) {
                if (ownObjects) EXPECT_EQ(g_optionListedAtWatchEnd, 0) << "F is out of the list once its watch has ended";
                EXPECT_EQ(list_items(list, nullptr), 0);
                EXPECT_EQ(g_countAtListDeletion, -2) << "the program's reference keeps the list";
                VQSObject_ReleaseRef(list.o);
                list.o = g_heldList = nullptr;
            }
            EXPECT_EQ(g_countAtListDeletion, 0);
        }
}

// The list's additions and removals are asked of the list as it holds its methods: a method
// replaced on the list hears each write of a listed option (also of one already listed) and
// each watch's end at the document's end, a pre-function hook on the list hears the
// addition, and a failing addition is recorded first as its C function records it.
namespace {
using ListCalls = std::vector<std::pair<char, VQSObject>>;
ListCalls g_listCalls;
VQSProc g_listAdd = nullptr, g_listRemove = nullptr;
int16_t heard_add(VQSObject list, VQSObject item, int16_t duplicates, int16_t byEquals, int16_t *added) {
    g_listCalls.emplace_back('+', item);
    return reinterpret_cast<VQSUserData_VQUDAddToObjectList_SlotW>(g_listAdd)(list, item, duplicates, byEquals,
                                                                               added);
}
int16_t heard_remove(VQSObject list, VQSObject item, int16_t byEquals) {
    g_listCalls.emplace_back('-', item);
    return reinterpret_cast<VQSUserData_VQUDRemoveFromObjectList_SlotW>(g_listRemove)(list, item, byEquals);
}
int16_t failing_add(VQSObject, VQSObject, int16_t, int16_t, int16_t *) { return 77; }
std::vector<int32_t> g_listHook;
int16_t list_hook(VQSObject, int32_t methodId) {
    g_listHook.push_back(methodId);
    return 0;
}
} // namespace

TEST_F(ChangeList, TheListsAdditionsAndRemovalsAreAskedAsTheListHoldsThem) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Ref list, f(value_of_item(u"F")), g(value_of_item(u"G"));
    ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
    ASSERT_EQ(Node_GetUserDataW(parsed.document, u"0-20", list.out()), 0);
    ASSERT_TRUE(list);
    EPV *table = list.o->vepv->levels[VQSUserData_LEVEL];
    g_listAdd = table->slots[VQSUserData_Slot_VQUDAddToObjectList];
    g_listRemove = table->slots[VQSUserData_Slot_VQUDRemoveFromObjectList];
    ASSERT_EQ(VQSUserData_SetObjectProcW(list, reinterpret_cast<VQSProc>(&heard_add),
                                         VQSUserData_ID_VQUDAddToObjectList),
              0);
    ASSERT_EQ(VQSUserData_SetObjectProcW(list, reinterpret_cast<VQSProc>(&heard_remove),
                                         VQSUserData_ID_VQUDRemoveFromObjectList),
              0);
    g_listCalls.clear();
    ASSERT_EQ(Element_SetXFDLValueW(g, u"b"), 0);
    ASSERT_EQ(Element_SetXFDLValueW(f, u"c"), 0);
    EXPECT_EQ(g_listCalls, (ListCalls{{'+', g.o}, {'+', f.o}}));
    EXPECT_EQ(listed(), 2);

    // The replacement gave the list tables of its own, where a hook is set as a class sets it.
    EPV *root0 = list.o->vepv->levels[0];
    ASSERT_GT(root0->slotCount, VQS_ROOT_PRE_FUNCTION);
    ASSERT_EQ(root0->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
    root0->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&list_hook);
    g_listHook.clear();
    g_listCalls.clear();
    ASSERT_EQ(Element_SetXFDLValueW(g, u"d"), 0);
    root0->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
    EXPECT_EQ(g_listHook, (std::vector<int32_t>{VQSUserData_ID_VQUDAddToObjectList}));
    EXPECT_EQ(g_listCalls, (ListCalls{{'+', g.o}}));

    // A failing addition: the record of its C function's failure comes first.
    ASSERT_EQ(VQSUserData_SetObjectProcW(list, reinterpret_cast<VQSProc>(&failing_add),
                                         VQSUserData_ID_VQUDAddToObjectList),
              0);
    clear_errors();
    int16_t added = 0;
    EXPECT_NE(VQUDAddToObjectList(list, g, -1, -1, &added), 0);
    const std::vector<ErrorRec> ofFunction = thread_errors();
    clear_errors();
    Element_SetXFDLValueW(g, u"e");
    const std::vector<ErrorRec> ofWrite = thread_errors();
    ASSERT_EQ(ofFunction.size(), 1u);
    ASSERT_GE(ofWrite.size(), 1u);
    const ErrorRec &a = ofWrite[0], &b = ofFunction[0];
    EXPECT_TRUE(a.kind == b.kind && a.cause == b.cause && a.location == b.location && a.message == b.message)
        << a.kind << " " << a.cause << " " << a.location << " " << a.message;
    EXPECT_EQ(b.cause, 77);
    clear_errors();
    ASSERT_EQ(VQSUserData_SetObjectProcW(list, reinterpret_cast<VQSProc>(&heard_add),
                                         VQSUserData_ID_VQUDAddToObjectList),
              0);

    // The document's end: each watch's end takes its option out through the replaced method.
    const VQSObject fo = f.o, go = g.o;
    VQSObject_ReleaseRef(f.o);
    VQSObject_ReleaseRef(g.o);
    f.o = g.o = nullptr;
    g_listCalls.clear();
    VQSObject_ReleaseRef(root.o);
    root.o = nullptr;
    VQSObject_ReleaseRef(parsed.document.o);
    parsed.document.o = nullptr;
    std::sort(g_listCalls.begin(), g_listCalls.end());
    ListCalls ends{{'-', fo}, {'-', go}};
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(g_listCalls, ends);
    EXPECT_EQ(list_items(list, nullptr), 0);
}

// The value listener answers with the record it was registered with, only for its own
// document and only until its listener object ends or the record is freed: documents made
// and released in turn (their wrappers and listeners often at the addresses of the ones
// before) each get their own record's answer (here: a change list or none).
TEST_F(ChangeList, TheValueListenerAnswersWithItsOwnDocumentsRecord) {
    constexpr int kDocuments = 8;
    std::vector<TBFormGlobals> records(kDocuments);
    auto install = [&](TBFormGlobals &record) {
        Ref value(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        ASSERT_EQ(VQUDSetRaw(value, reinterpret_cast<intptr_t>(&record)), 0);
        ASSERT_EQ(Node_SetUserDataW(parsed.document, u"com.Tamberly.formmodel.ObjectModelManager", value, nullptr), 0);
    };
    for (int i = 0; i < kDocuments; ++i) {
        SCOPED_TRACE(i);
        records[i].computeState = TB_COMPUTE_OFF;
        records[i].readFlags = (i % 2) ? 0x100u : 0u;
        ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody), 0, false));
        ASSERT_NO_FATAL_FAILURE(install(records[i]));
        ASSERT_NO_FATAL_FAILURE(attach());
        {
            Ref f(value_of_item(u"F"));
            ASSERT_EQ(Element_SetXFDLValueW(f, u"changed"), 0);
        }
        EXPECT_EQ(listed(), (i % 2) ? -1 : 1);
        root.o ? (void)VQSObject_ReleaseRef(root.o) : (void)0;
        root.o = nullptr;
        VQSObject_ReleaseRef(parsed.document.o);
        parsed.document.o = nullptr;
    }
    // A record freed is no listener's answer any more: the document's user data is asked.
    TBFormGlobals first{}, second{};
    first.computeState = second.computeState = TB_COMPUTE_OFF;
    second.readFlags = 0x100u;
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody), 0, false));
    ASSERT_NO_FATAL_FAILURE(install(first));
    ASSERT_NO_FATAL_FAILURE(attach());
    ASSERT_NO_FATAL_FAILURE(install(second));
    {
        Ref f(value_of_item(u"F"));
        ASSERT_EQ(Element_SetXFDLValueW(f, u"a"), 0);
    }
    EXPECT_EQ(listed(), 1) << "the record the listener was registered with";
    tb::formmodel::options::forget_value_listener_record(&first);
    {
        Ref g(value_of_item(u"G"));
        ASSERT_EQ(Element_SetXFDLValueW(g, u"b"), 0);
    }
    EXPECT_EQ(listed(), 1) << "the document's own record now: no change lists";
}

// ---- signature state ----

class SignatureState : public FormTest {
  protected:
    // Three entries: two with a reference, one without; all with flag bits 0x2 and 0x4.
    void list_signatures() {
        globals.signatures = static_cast<SignatureEntry *>(std::calloc(3, sizeof(SignatureEntry)));
        globals.signatureCount = globals.signatureCapacity = 3;
        static TBWChar first[] = u"P.SIG1", second[] = u"P.SIG2";
        TBWChar *references[] = {first, second, nullptr};
        for (int i = 0; i < 3; ++i) globals.signatures[i] = SignatureEntry{0x6u, references[i], 0, -1, nullptr};
    }
    std::vector<uint32_t> flags() const {
        std::vector<uint32_t> out;
        for (int i = 0; i < globals.signatureCount; ++i) out.push_back(globals.signatures[i].flags);
        return out;
    }
    void TearDown() override {
        // The references are the test's own.
        for (int i = 0; i < globals.signatureCount; ++i) globals.signatures[i].reference = nullptr;
        FormTest::TearDown();
    }
};

// Inserting or removing an element clears bit 0x2 of every entry with a reference and
// marks nothing; a controlled option arriving (the ring's upkeep) counts for nothing.
TEST_F(SignatureState, InsertionsAndRemovalsClearTheCheckedBit) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    list_signatures();
    Ref page(by_sid(root, u"P")), field(by_sid(page, u"F"));
    Ref controlled(element("itemnext", "", ns_of("6.5"))), placed;
    ASSERT_EQ(Node_AppendChild(field, controlled, placed.out()), 0);
    EXPECT_EQ(flags(), (std::vector<uint32_t>{0x6u, 0x6u, 0x6u}));
    Ref custom(element("custom", "", ns_of("6.5"))), added, removed;
    ASSERT_EQ(Node_AppendChild(field, custom, added.out()), 0);
    EXPECT_EQ(flags(), (std::vector<uint32_t>{0x4u, 0x4u, 0x6u}));
    for (int i = 0; i < 3; ++i) globals.signatures[i].flags = 0x6u;
    ASSERT_EQ(Node_RemoveChild(field, custom, removed.out()), 0);
    EXPECT_EQ(flags(), (std::vector<uint32_t>{0x4u, 0x4u, 0x6u}));
    for (const SignatureEntry *e = globals.signatures; e != globals.signatures + 3; ++e) EXPECT_EQ(e->state, 0u);
}

// ---- registration ----

namespace {
std::vector<std::string> g_calls;
int32_t record_a(VQSObject, VQSObject) {
    g_calls.push_back("A");
    return 0;
}
int32_t record_b(VQSObject, VQSObject) {
    g_calls.push_back("B");
    return 0;
}
int32_t record_c(VQSObject, VQSObject) {
    g_calls.push_back("C");
    return 0;
}
int32_t record_type(VQSObject, VQSObject event) {
    TBWChar *type = nullptr;
    Event_GetTypeW(event, &type);
    g_calls.push_back(take(type));
    return 0;
}
} // namespace

class Registration : public FormTest {};

TEST_F(Registration, OrderKeysThenNewestFirst) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Ref f(option(u"P", u"F", u"value"));
    auto reg = [&](auto proc, int32_t order) {
        return FormModel_RegisterListener(f, xfdl60(), u"DOMXFDLValueChanged", reinterpret_cast<VQSProc>(proc), order,
                                          0, nullptr, nullptr);
    };
    ASSERT_EQ(reg(&record_a, 10200), 0);
    ASSERT_EQ(reg(&record_b, 10100), 0);
    ASSERT_EQ(reg(&record_c, 10100), 0);
    g_calls.clear();
    ASSERT_EQ(Element_SetXFDLValueW(f, u"new"), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(Registration, WithoutATypeTheFourMutationsAreHeard) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Ref page(by_sid(root, u"P")), field(by_sid(page, u"F"));
    ASSERT_EQ(FormModel_RegisterListener(field, u"urn:ignored", nullptr, reinterpret_cast<VQSProc>(&record_type),
                                         10100, 0, nullptr, nullptr),
              0);
    g_calls.clear();
    Ref extra(element("custom", "", ns_of("6.5"))), added, removed, text, textAdded;
    ASSERT_EQ(Node_AppendChild(field, extra, added.out()), 0);
    ASSERT_EQ(Document_CreateTextNodeW(parsed.document, u"x", text.out()), 0);
    ASSERT_EQ(Node_AppendChild(extra, text, textAdded.out()), 0);
    ASSERT_EQ(Node_SetNodeValueW(text, u"y"), 0);
    ASSERT_EQ(Element_SetAttributeNSW(field, nullptr, u"sid", u"F"), 0);
    ASSERT_EQ(Node_RemoveChild(field, extra, removed.out()), 0);
    for (const char *type : {"DOMNodeInserted", "DOMCharacterDataModified", "DOMAttrModified", "DOMNodeRemovedAfter"})
        EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), type), g_calls.end()) << type;
}

TEST_F(Registration, ADocumentWithoutRecordGetsNoListener) {
    ASSERT_NO_FATAL_FAILURE(load(form_text("6.5", kBody)));
    Result other;
    parse_with(builder, form_text("6.5", kBody), other);
    ASSERT_EQ(other.status, 0);
    Ref otherRoot;
    ASSERT_EQ(Document_GetDocumentElement(other.document, otherRoot.out()), 0);
    clear_errors();
    EXPECT_NE(FormModel_RegisterListener(otherRoot, xfdl60(), u"DOMXFDLValueChanged",
                                         reinterpret_cast<VQSProc>(&record_a), 10100, 0, nullptr, nullptr),
              0);
    EXPECT_NE(find_error(thread_errors(), 118, 3439), nullptr);
    g_calls.clear();
    Ref page(by_sid(otherRoot, u"P")), field(by_sid(page, u"F")), v;
    ASSERT_EQ(Element_GetSingleByReferenceW(field, u"XFDL", u"value", 0, nullptr, v.out()), 0);
    ASSERT_EQ(Element_SetXFDLValueW(v, u"z"), 0);
    EXPECT_TRUE(g_calls.empty());
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}

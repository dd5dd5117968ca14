// Formats, flags and properties of form nodes: version checks, the form flags as the
// interface shows them (and the read-time bits they must not lose), node flags and the
// transmit test, properties, change lists handed out in 16-bit counts, the read MIME type
// and the item-level checks that refuse pages and forms.
#include "literals_fixture.h"

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "Document.h"
#include "FTCheckRec.h"
#include "FTManager.h"
#include "Element_impl.h"
#include "Node_impl.h"
#include "VQSUserData.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

TBFormGlobals *globals_of(const Form &form) {
    VQSObject document = nullptr;
    Node_GetOwnerDocument(form.root, &document);
    void *g = nullptr;
    if (document) {
        FormModel_GetGlobals(document, &g);
        VQSObject_ReleaseRef(document);
    }
    return static_cast<TBFormGlobals *>(g);
}

// A form of one page holding `items` (lines of XFDL items), in the 6.5 namespace.
std::string page_form(const std::string &items) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\">\n"
           "   <globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>\n"
           "   <page sid=\"PAGE1\"><global sid=\"global\"></global>\n" +
           items + "   </page>\n</XFDL>\n";
}

TEST(NodeCompatFormats, VersionChecksCompareMajorMinorAndPatch) {
    struct Case {
        const char *form;
        const char16_t *given;
        int16_t expected;
    } cases[] = {
        {"6.5", u"6.0.0", -2}, {"6.5", u"5.9.9", -3}, {"6.5", u"6.5.0", 0}, {"6.5", u"7.0.0", 0},
        {"6.5", u"6.6", 0},    {"5.0", u"4.6", -3},   {"5.0", u"5.0.0", 0}, {"5.0", u"6.0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.form) + " against " + narrow(c.given));
        Form form;
        ASSERT_TRUE(read_form(literal_form(c.form), form));
        EXPECT_EQ(ZFLVersionCheckW(form.node, c.given), c.expected);
        clear_errors();
    }
    Form form;
    ASSERT_TRUE(read_form(literal_form("5.2"), form));
    // A text without a version fails the check (the C function shows the failure).
    clear_errors();
    EXPECT_LT(ZFLVersionCheckW(form.node, u"not a version"), 0);
    EXPECT_NE(find_error(thread_errors(), 118), nullptr);
    clear_errors();
    EXPECT_EQ(ZFLGetFormVersion(form.node), 0x05020300u);
    EXPECT_EQ(ZFLGetFormVersion(node_at(form, u"PAGE1.NAME.value")), 0x05020300u);
}

// The forms here are read without a compute system (interface bit 0x8), which every set
// keeps: without it the set would start one.
TEST(NodeCompatFormats, FormFlagsComeBackAsSet) {
    const uint32_t kNoCompute = 0x00000008u;
    struct Case {
        uint32_t set, get;
    } cases[] = {
        {kNoCompute, kNoCompute},
        {kNoCompute | 0x00010000u, 0x00010000u},  // no compute system at all absorbs 0x8
        {kNoCompute | 0x00000400u, kNoCompute | 0x00000400u},
        {kNoCompute | 0x00000800u, kNoCompute | 0x00000800u},
        {kNoCompute | 0x00001000u, kNoCompute | 0x00001000u},
        {kNoCompute | 0x00002000u, kNoCompute | 0x00002000u},
        {kNoCompute | 0x00004000u, kNoCompute | 0x00004000u},
        {kNoCompute | 0x00008000u, kNoCompute | 0x00008000u},
        {kNoCompute | 0x00020000u, kNoCompute | 0x00020000u},
        {kNoCompute | 0x00400000u, kNoCompute | 0x00400000u},
        {kNoCompute | 0x00200000u, kNoCompute},  // progress is shown, never taken over by a set
        {kNoCompute | 0x80000000u, kNoCompute},  // bits outside the table are dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        Form form;
        ASSERT_TRUE(read_form(literal_form(), form, 0x2));
        uint32_t flags = 0;
        ASSERT_EQ(ZFLGetFormFlags(form.node, &flags), 0);
        EXPECT_EQ(flags, kNoCompute);
        ASSERT_EQ(ZFLSetFormFlags(form.node, c.set), 0);
        ASSERT_EQ(ZFLGetFormFlags(form.node, &flags), 0);
        EXPECT_EQ(flags, c.get);
    }
}

// Reading records schema validation and requirements in bits that have no interface bit;
// setting the form flags replaces the word but must keep them.
TEST(NodeCompatFormats, SettingFormFlagsKeepsTheReadTimeBits) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    TBFormGlobals *g = globals_of(form);
    ASSERT_NE(g, nullptr);
    g->readFlags |= 0x0400u | 0x0800u | 0x1000u;
    ASSERT_EQ(ZFLSetFormFlags(form.node, 0x00001008u), 0);
    EXPECT_EQ(g->readFlags & 0x1C00u, 0x1C00u);
    EXPECT_EQ(g->readFlags & 0x0010u, 0x0010u) << "no format records";
    uint32_t flags = 0;
    ASSERT_EQ(ZFLGetFormFlags(form.node, &flags), 0);
    EXPECT_EQ(flags, 0x00001008u) << "the read-time bits are not reported";
}

TEST(NodeCompatFormats, TransientsCannotChangeAndAnInactiveComputeSystemStays) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    TBFormGlobals *g = globals_of(form);
    ASSERT_NE(g, nullptr);
    const uint32_t before = g->readFlags;
    clear_errors();
    EXPECT_EQ(ZFLSetFormFlags(form.node, 0x00800000u | 0x00000808u), -1);
    EXPECT_NE(find_error(thread_errors(), 11668), nullptr);
    EXPECT_EQ(g->readFlags, before) << "nothing changes";
    clear_errors();

    g->computeState = TB_COMPUTE_SUSPENDED;
    ASSERT_EQ(ZFLSetFormFlags(form.node, 0), 0);
    EXPECT_EQ(g->computeState, TB_COMPUTE_SUSPENDED);
    g->computeState = TB_COMPUTE_OFF;
}

TEST(NodeCompatFormats, NodeFlagsAndTheTransmitMark) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME.value");
    ASSERT_NE(name, nullptr);
    struct Case {
        uint32_t flags;
        int16_t ok;
    } cases[] = {{0x0u, 0}, {0x1u, -1}, {0x80000000u, 0}, {0x80000001u, -1}};
    for (const Case &c : cases) {
        ASSERT_EQ(ZFLSetFlags(name, c.flags), 0);
        EXPECT_EQ(ZFLGetFlags(name), c.flags);
        EXPECT_EQ(ZFLOKToTransmit(name), c.ok);
    }
    int32_t permitted = 0;
    ASSERT_EQ(ZFLFilterPermitsNode(form.node, 0x2, node_at(form, u"PAGE1.SEND"), &permitted), 0);
    EXPECT_EQ(permitted, -1) << "the form itself is never permitted";
    ASSERT_EQ(ZFLFilterPermitsNode(name, 0x2, nullptr, &permitted), 0);
    EXPECT_EQ(permitted, 0) << "no filter permits everything";
}

// Testing a node against a filter marks the page on trial; the marks the form carried
// before are back afterwards.
TEST(NodeCompatFormats, AFilterTestLeavesTheTransmitMarksAsTheyWere) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME.value"), days = node_at(form, u"PAGE1.DAYS");
    ASSERT_TRUE(name && days);
    clear_errors();
    int32_t permitted = 0;
    int32_t st = ZFLFilterPermitsNode(name, 0x2, node_at(form, u"PAGE1.SEND"), &permitted);
    EXPECT_EQ(find_error(thread_errors(), 144), nullptr) << "transmit marking is not joined";
    ASSERT_EQ(st, 0);
    ASSERT_EQ(ZFLSetFlags(days, 0x1u), 0);
    ASSERT_EQ(ZFLSetFlags(name, 0x0u), 0);
    ASSERT_EQ(ZFLFilterPermitsNode(name, 0x2, node_at(form, u"PAGE1.SEND"), &permitted), 0);
    EXPECT_EQ(ZFLGetFlags(days) & 0x1u, 0x1u);
    EXPECT_EQ(ZFLGetFlags(name) & 0x1u, 0x0u);
}

TEST(NodeCompatFormats, PropertiesAreKeptOnTheNode) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME");
    VQSObject value = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(ZFLGetProperty(name, 7, 42, &value), 150);
    EXPECT_EQ(value, nullptr);
    VQSObject typed = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    ASSERT_NE(typed, nullptr);
    ASSERT_EQ(VQUDSetLong(typed, 99), 0);
    ASSERT_EQ(ZFLSetProperty(name, 7, 42, typed), 0);
    EXPECT_EQ(ZFLGetProperty(name, 7, 42, &value), 0);
    EXPECT_EQ(value, typed);
    VQSObject element = element_at(form, u"PAGE1.NAME"), stored = nullptr;
    ASSERT_EQ(Node_GetUserDataW(element, u"7-42", &stored), 0) << "kept under the key \"7-42\"";
    EXPECT_EQ(stored, typed);
    VQSObject_ReleaseRef(stored);
    VQSObject_ReleaseRef(element);
    VQSObject_ReleaseRef(typed);
    EXPECT_EQ(ZFLGetProperty(name, 7, 42, nullptr), -1);
}

TEST(NodeCompatFormats, ChangedOptionsAreHandedOutOnce) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME.value");
    ASSERT_EQ(ZFLSetLiteralW(name, u"Grace"), 0);
    uint16_t count = 0;
    VQSObject *changed = ZFLGetChangeList(form.node, &count);
    bool listed = false;
    for (uint16_t i = 0; i < count; ++i) listed = listed || changed[i] == name;
    EXPECT_TRUE(listed);
    zt_free(changed);
    changed = ZFLGetChangeList(form.node, &count);
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(count, 0);
}

// A list longer than a 16-bit count: 65,535 nodes now, the rest on the next call.
TEST(NodeCompatFormats, LongChangeListsAreHandedOutInPieces) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject element = element_at(form, u"PAGE1.NAME");
    VQSObject expected = node_at(form, u"PAGE1.NAME");
    VQSObject document = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, &document), 0);
    const int32_t total = 70000;
    std::vector<VQSObject> items(total, element);
    VQSObject list = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(VQUDSetFreeValueFlag(list, -1), 0);
    ASSERT_EQ(VQUDSetObjectList(list, items.data(), total), 0);
    // The list holds its nodes without references, as the object model keeps it.
    for (int32_t i = 0; i < total; ++i) VQSObject_ReleaseRef(element);
    ASSERT_EQ(Node_SetUserDataW(document, u"0-10", list, nullptr), 0);

    const uint16_t pieces[] = {65535, 4465, 0};
    for (uint16_t want : pieces) {
        uint16_t count = 1;
        VQSObject *nodes = ZFLGetFormatChangeList(form.node, &count);
        EXPECT_EQ(count, want);
        EXPECT_EQ(nodes == nullptr, want == 0);
        for (uint16_t i = 0; i < count; ++i)
            if (nodes[i] != expected) {
                ADD_FAILURE() << "entry " << i;
                break;
            }
        zt_free(nodes);
    }
    Node_SetUserDataW(document, u"0-10", nullptr, nullptr);
    VQSObject_ReleaseRef(list);
    VQSObject_ReleaseRef(document);
    VQSObject_ReleaseRef(element);
}

TEST(NodeCompatFormats, TheReadMIMETypeDefaultsToTheFormType) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    VQSObject name = node_at(form, u"PAGE1.NAME");
    const char16_t *sets[] = {nullptr, u"application/x-test; charset=UTF-8", nullptr};
    const char *gets[] = {"application/vnd.xfdl", "application/x-test; charset=UTF-8", "application/vnd.xfdl"};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            ASSERT_EQ(ZFLSetReadMIMETypeW(form.node, sets[i]), 0);
        }
        TBWChar *type = nullptr;
        ASSERT_EQ(ZFLGetReadMIMETypeW(name, &type), 0);
        EXPECT_EQ(narrow(type), gets[i]);
        cp_freeW(type);
    }
}

TEST(NodeCompatFormats, ItemChecksRefusePagesAndTheForm) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    struct Case {
        VQSObject node;
        int32_t message;
    } cases[] = {{form.node, 12319}, {node_at(form, u"PAGE1"), 12320}};
    for (const Case &c : cases) {
        clear_errors();
        EXPECT_EQ(ZFLGetFormatResult(c.node), -1);
        EXPECT_NE(find_error(thread_errors(), c.message), nullptr);
        clear_errors();
        VQSObject record = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(ZFLGetCheckRec(c.node, &record), -1);
        EXPECT_EQ(record, nullptr);
        EXPECT_NE(find_error(thread_errors(), c.message), nullptr);
        clear_errors();
        int32_t valid = 0;
        EXPECT_EQ(ZFLIsValidFormatW(c.node, u"x", &valid), -1);
        EXPECT_NE(find_error(thread_errors(), 12347), nullptr);
        clear_errors();
    }
    // An item without results and without a format passes.
    VQSObject name = node_at(form, u"PAGE1.NAME.value");
    EXPECT_EQ(ZFLGetFormatResult(name), 0) << "an option answers for its item";
}

// Items without a "format" option pass any value, and a form of such items has nothing
// that fails its format.
TEST(NodeCompatFormats, ItemsWithoutAFormatPassEveryValue) {
    Form form;
    ASSERT_TRUE(read_form(literal_form(), form));
    const char16_t *values[] = {u"", u"anything", u"31/12/1999"};
    for (const char16_t *v : values) {
        int32_t valid = 1;
        ASSERT_EQ(ZFLIsValidFormatW(node_at(form, u"PAGE1.NAME"), v, &valid), 0);
        EXPECT_EQ(valid, 0);
    }
    VQSObject *failing = reinterpret_cast<VQSObject *>(1);
    int32_t count = -1;
    ASSERT_EQ(ZFLCheckValidFormats(node_at(form, u"PAGE1.NAME.value"), &failing, &count), 0);
    EXPECT_EQ(failing, nullptr);
    EXPECT_EQ(count, 0);
}

// Formatted items are checked by the form types' records that the object model keeps on
// them: the record answers through the item's form node, the value of a formatted item is
// checked against the format, and the form lists its items whose values fail.
TEST(NodeCompatFormats, FormattedItemsAreCheckedByTheirRecords) {
    const std::string text =
        page_form("      <field sid=\"AMOUNT\"><format><datatype>integer</datatype><comma_delimit></comma_delimit>"
                  "</format><value>1234567</value></field>\n"
                  "      <field sid=\"BAD\"><format><datatype>integer</datatype></format><value>12a</value></field>\n"
                  "      <field sid=\"NAME\"><value>Ada</value></field>\n");
    Form form;
    ASSERT_TRUE(read_form(text, form));
    VQSObject amount = node_at(form, u"PAGE1.AMOUNT");
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(FTGetCheckTypeByNode(amount), 1);
    EXPECT_EQ(FTCheckFinalValueByNode(amount), 0);
    TBWChar *output = FTGetOutputStringByNodeW(amount);
    EXPECT_EQ(output ? std::u16string(output) : u"<null>", u"1,234,567");
    struct Case {
        const char16_t *value;
        int32_t valid;
    };
    for (const Case &c : {Case{u"42", 0}, Case{u"4,2", 0}, Case{u"12x", -1}, Case{u"2147483648", -1}, Case{u"", 0}}) {
        int32_t valid = 1;
        ASSERT_EQ(ZFLIsValidFormatW(amount, c.value, &valid), 0);
        EXPECT_EQ(valid, c.valid) << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
    }
    VQSObject *failing = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZFLCheckValidFormats(form.node, &failing, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(failing[0], node_at(form, u"PAGE1.BAD"));
    cp_freeW(failing);
}

// A formatted value is checked, and written back in the format's presentation, however it
// is written: through the DOM, through its form node, and by reference from the form; a
// value that fails is left as written and its item fails its format. The form's format
// listeners hear the format option too: a changed argument builds the record anew, and a
// removed format option takes the record and the checks with it.
TEST(NodeCompatFormats, FormattedValuesAreCheckedHoweverTheyAreWritten) {
    const std::string text =
        page_form("      <field sid=\"AMOUNT\"><format><datatype>integer</datatype><comma_delimit></comma_delimit>"
                  "</format><value>1234567</value></field>\n"
                  "      <field sid=\"NAME\"><value>Ada</value></field>\n");
    Form form;
    ASSERT_TRUE(read_form(text, form));
    VQSObject amount = node_at(form, u"PAGE1.AMOUNT");
    VQSObject value = element_at(form, u"PAGE1.AMOUNT.value");
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value_of(value), "1,234,567");
    struct Route {
        const char *name;
        std::function<int32_t(const char16_t *)> write;
    };
    const Route routes[] = {
        {"DOM", [&](const char16_t *v) { return Element_SetXFDLValueW(value, v); }},
        {"form node",
         [&](const char16_t *v) { return int32_t{ZFLSetLiteralExW(node_at(form, u"PAGE1.AMOUNT.value"), nullptr, v)}; }},
        {"reference",
         [&](const char16_t *v) {
             return int32_t{ZFLSetLiteralByRefExW(form.node, nullptr, u"PAGE1.AMOUNT.value", 0, nullptr, nullptr, v)};
         }},
    };
    for (const Route &r : routes) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.write(u"9876"), 0);
        EXPECT_EQ(value_of(value), "9,876");
        EXPECT_EQ(ZFLGetFormatResult(amount), 0);
        ASSERT_EQ(r.write(u"98x"), 0);
        EXPECT_EQ(value_of(value), "98x");
        EXPECT_EQ(ZFLGetFormatResult(amount), -1);
        ASSERT_EQ(r.write(u"5555"), 0);
        EXPECT_EQ(value_of(value), "5,555");
        EXPECT_EQ(ZFLGetFormatResult(amount), 0);
    }
    // A value without a format is written as it is.
    VQSObject name = element_at(form, u"PAGE1.NAME.value");
    ASSERT_EQ(Element_SetXFDLValueW(name, u"12345"), 0);
    EXPECT_EQ(value_of(name), "12345");
    VQSObject_ReleaseRef(name);

    // A changed argument: the record is built anew and the value checked against it.
    VQSObject datatype = element_at(form, u"PAGE1.AMOUNT.format.datatype");
    ASSERT_NE(datatype, nullptr);
    ASSERT_EQ(Element_SetXFDLValueW(datatype, u"float"), 0);
    VQSObject_ReleaseRef(datatype);
    EXPECT_EQ(FTGetCheckTypeByNode(amount), 4);
    ASSERT_EQ(Element_SetXFDLValueW(value, u".5"), 0);
    EXPECT_EQ(value_of(value), "0.5");

    // The format option removed: no record, and values are no longer checked.
    VQSObject item = element_at(form, u"PAGE1.AMOUNT"), format = element_at(form, u"PAGE1.AMOUNT.format");
    VQSObject removed = nullptr;
    ASSERT_EQ(Node_RemoveChild(item, format, &removed), 0);
    VQSObject record = reinterpret_cast<VQSObject>(1);
    ASSERT_EQ(ZFLGetCheckRec(amount, &record), 0);
    EXPECT_EQ(record, nullptr);
    ASSERT_EQ(Element_SetXFDLValueW(value, u"1234"), 0);
    EXPECT_EQ(value_of(value), "1234");
    for (VQSObject o : {removed, format, item, value}) VQSObject_ReleaseRef(o);
}

// The format change list's items, handed out (and so taken off the list).
std::vector<VQSObject> take_format_changes(const Form &form) {
    uint16_t count = 0;
    VQSObject *nodes = ZFLGetFormatChangeList(form.node, &count);
    std::vector<VQSObject> out(nodes, nodes + count);
    zt_free(nodes);
    return out;
}

// A value already in its format's presentation is read and watched by the read without an
// object of its own. Written afterwards, through an object made then, by reference from
// its item without one, or through its form node, it is checked and written back, its
// item's record and check state follow it and the format change list is told.
TEST(NodeCompatFormats, AValueReadWithoutItsObjectIsCheckedWhenWrittenLater) {
    std::string items;
    for (const char *sid : {"BYDOM", "BYITEM", "BYNODE", "BYREF"})
        items += std::string("      <field sid=\"") + sid +
                 "\"><format><datatype>integer</datatype><comma_delimit></comma_delimit></format>"
                 "<value>1,234</value></field>\n";
    Form form;
    ASSERT_TRUE(read_form(page_form(items), form));
    EXPECT_EQ(take_format_changes(form).size(), 4u); // every first check is a change
    struct Route {
        const char16_t *item, *value;
        std::function<int32_t(const char16_t *)> write;
    };
    const Route routes[] = {
        {u"PAGE1.BYDOM", u"PAGE1.BYDOM.value",
         [&](const char16_t *v) {
             VQSObject value = element_at(form, u"PAGE1.BYDOM.value");
             const int32_t st = Element_SetXFDLValueW(value, v);
             VQSObject_ReleaseRef(value);
             return st;
         }},
        {u"PAGE1.BYITEM", u"PAGE1.BYITEM.value",
         [&](const char16_t *v) {
             VQSObject item = element_at(form, u"PAGE1.BYITEM");
             const int32_t st = Element_SetXFDLByReferenceW(item, u"xfdl", u"value", 0, v, item);
             VQSObject_ReleaseRef(item);
             return st;
         }},
        {u"PAGE1.BYNODE", u"PAGE1.BYNODE.value",
         [&](const char16_t *v) { return int32_t{ZFLSetLiteralExW(node_at(form, u"PAGE1.BYNODE.value"), nullptr, v)}; }},
        {u"PAGE1.BYREF", u"PAGE1.BYREF.value",
         [&](const char16_t *v) {
             return int32_t{ZFLSetLiteralByRefExW(form.node, nullptr, u"PAGE1.BYREF.value", 0, nullptr, nullptr, v)};
         }},
    };
    for (const Route &r : routes) {
        SCOPED_TRACE(narrow(r.item));
        VQSObject item = node_at(form, r.item);
        ASSERT_NE(item, nullptr);
        take_format_changes(form);
        ASSERT_EQ(r.write(u"9876"), 0);
        VQSObject value = element_at(form, r.value);
        EXPECT_EQ(value_of(value), "9,876");
        EXPECT_EQ(ZFLGetFormatResult(item), 0);
        EXPECT_TRUE(take_format_changes(form).empty()); // still valid: no change of state
        ASSERT_EQ(r.write(u"98x"), 0);
        EXPECT_EQ(value_of(value), "98x");
        EXPECT_EQ(ZFLGetFormatResult(item), -1);
        EXPECT_EQ(take_format_changes(form), std::vector<VQSObject>{item});
        ASSERT_EQ(r.write(u"12"), 0);
        EXPECT_EQ(value_of(value), "12");
        EXPECT_EQ(ZFLGetFormatResult(item), 0);
        VQSObject_ReleaseRef(value);
    }
}

// A value's watch goes with its node when the node is released. Here the item is taken out
// of the form, so that the form hears nothing of what follows: its format option and its
// watched value are taken out of it, the value is let go of (and released), and a new value
// option (which the DOM may build in the released one's memory) is put in the item, which
// goes back into the form without a format. The new value is nobody's watched value: it is
// left as written, though the item still holds the record it had.
TEST(NodeCompatFormats, AValueInTheMemoryOfAReleasedWatchedOneIsNotWatched) {
    Form form;
    ASSERT_TRUE(read_form(
        page_form("      <field sid=\"AMOUNT\"><format><datatype>integer</datatype><comma_delimit></comma_delimit>"
                  "</format><value>1,234</value></field>\n"),
        form));
    VQSObject page = element_at(form, u"PAGE1"), item = element_at(form, u"PAGE1.AMOUNT");
    VQSObject format = element_at(form, u"PAGE1.AMOUNT.format"), value = element_at(form, u"PAGE1.AMOUNT.value");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(format, nullptr);
    VQSObject removed = nullptr;
    ASSERT_EQ(Node_RemoveChild(page, item, &removed), 0);
    VQSObject_ReleaseRef(removed);
    for (VQSObject option : {format, value}) {
        ASSERT_EQ(Node_RemoveChild(item, option, &removed), 0);
        VQSObject_ReleaseRef(removed);
        VQSObject_ReleaseRef(option);
    }
    VQSObject document = nullptr, fresh = nullptr, appended = nullptr, inserted = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(item, &document), 0);
    ASSERT_EQ(Document_CreateElementNS(document, kXfdl65, "value", &fresh), 0);
    ASSERT_EQ(Node_AppendChild(item, fresh, &appended), 0);
    ASSERT_EQ(Node_AppendChild(page, item, &inserted), 0);
    VQSObject record = nullptr;
    ASSERT_EQ(ZFLGetCheckRec(node_at(form, u"PAGE1.AMOUNT"), &record), 0);
    EXPECT_NE(record, nullptr) << "the item kept its record";
    ASSERT_EQ(Element_SetXFDLValueW(fresh, u"9876"), 0);
    EXPECT_EQ(value_of(fresh), "9876");
    for (VQSObject o : {inserted, appended, fresh, document, item, page}) VQSObject_ReleaseRef(o);
}

// The XFDL form of a format's constraints: grouped in "constraints", bounds as "min" and
// "max" (in either order), flags as "on" and "off". A broken range, length or mandatory
// value is flagged, a value within them passes, and a form that writes the same keywords
// directly in the format is read as before.
TEST(NodeCompatFormats, ConstraintsGroupedTheXfdlWayAreChecked) {
    auto field = [](const char *sid, const char *type, const std::string &format, const char *value) {
        return std::string("      <field sid=\"") + sid + "\"><format><datatype>" + type + "</datatype>" + format +
               "</format><value>" + value + "</value></field>\n";
    };
    const std::string range = "<constraints><range><min>1</min><max>10</max></range></constraints>";
    const std::string swapped = "<constraints><range><max>10</max><min>1</min></range></constraints>";
    const std::string length = "<constraints><length><min>1</min><max>3</max></length></constraints>";
    const std::string mandatory = "<constraints><mandatory>on</mandatory></constraints>";
    const std::string optional = "<constraints><mandatory>off</mandatory></constraints>";
    const std::string text = page_form(
        field("RANGEBAD", "integer", range, "50") + field("RANGEOK", "integer", range, "5") +
        field("SWAPPEDBAD", "integer", swapped, "0") + field("LENGTHBAD", "string", length, "abcdef") +
        field("LENGTHOK", "string", length, "abc") + field("MANDATORYBAD", "string", mandatory, "") +
        field("OPTIONALOK", "string", optional, "") +
        field("FLATBAD", "integer", "<range><ae>1</ae><ae>10</ae></range>", "11"));
    Form form;
    ASSERT_TRUE(read_form(text, form));
    struct Case {
        const char16_t *item;
        bool valid;
    };
    const Case cases[] = {{u"PAGE1.RANGEBAD", false},  {u"PAGE1.RANGEOK", true},      {u"PAGE1.SWAPPEDBAD", false},
                          {u"PAGE1.LENGTHBAD", false}, {u"PAGE1.LENGTHOK", true},     {u"PAGE1.MANDATORYBAD", false},
                          {u"PAGE1.OPTIONALOK", true}, {u"PAGE1.FLATBAD", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.item));
        VQSObject item = node_at(form, c.item);
        ASSERT_NE(item, nullptr);
        VQSObject record = nullptr;
        ASSERT_EQ(ZFLGetCheckRec(item, &record), 0);
        ASSERT_NE(record, nullptr) << "the format was read";
        EXPECT_EQ(FTCheckFinalValueByNode(item) == 0, c.valid);
    }
    VQSObject *failing = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZFLCheckValidFormats(form.node, &failing, &count), 0);
    EXPECT_EQ(count, 5);
    cp_freeW(failing);
}

// A format is read from its option's elements as the form nodes of those elements answer:
// arguments written as "ae" give their values as keywords, the first element names the
// type whatever its own name, an element of another namespace is named with its prefix
// (so a keyword's name there is no keyword), and an empty keyword element has no value. After the read the format's form nodes are there for
// a program that asks for them, with their elements' names and values, and a change made
// through one of them builds the item's record anew.
TEST(NodeCompatFormats, FormatsAreReadFromTheirElementsAsTheirFormNodesAnswer) {
    struct Case {
        const char *sid;
        const char *format;
        const char *value;
        const char *expected; // the value after the read
        int16_t type;         // the record's type, -1 for no record
    };
    const Case cases[] = {
        {"ARGUMENTS", "<ae>integer</ae><ae>comma_delimit</ae>", "1234567", "1,234,567", 1},
        {"EMPTYKEYWORD", "<datatype>integer</datatype><comma_delimit></comma_delimit>", "7654321", "7,654,321", 1},
        {"FOREIGNKEYWORD", "<datatype>integer</datatype><x:comma_delimit></x:comma_delimit>", "1234567", "1234567",
         -1},
        {"FOREIGNTYPE", "<x:datatype>integer</x:datatype><comma_delimit></comma_delimit>", "1234567", "1,234,567", 1},
        {"FOREIGNINRANGE", "<datatype>integer</datatype><range><ae>1</ae><x:note>99</x:note><ae>10</ae></range>", "5",
         "5", 1},
        {"UNKNOWN", "<datatype>integer</datatype><comma_delimit></comma_delimit><bogus></bogus>", "1234567",
         "1234567", -1},
        {"LISTED", "<datatype>integer</datatype><x:note>n</x:note><comma_delimit></comma_delimit>", "1234567",
         "1234567", -1},
    };
    std::string items;
    for (const Case &c : cases)
        items += std::string("      <field sid=\"") + c.sid + "\"><format>" + c.format + "</format><value>" + c.value +
                 "</value></field>\n";
    std::string text = page_form(items);
    text.replace(text.find("<XFDL "), 6, "<XFDL xmlns:x=\"urn:example:notes\" ");
    Form form;
    ASSERT_TRUE(read_form(text, form));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sid);
        const std::u16string sid = u"PAGE1." + std::u16string(c.sid, c.sid + std::strlen(c.sid));
        VQSObject item = node_at(form, sid.c_str());
        VQSObject value = element_at(form, (sid + u".value").c_str());
        ASSERT_NE(item, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value_of(value), c.expected);
        VQSObject_ReleaseRef(value);
        VQSObject record = reinterpret_cast<VQSObject>(1);
        ASSERT_EQ(ZFLGetCheckRec(item, &record), 0);
        EXPECT_EQ(record != nullptr, c.type >= 0);
        if (c.type >= 0) {
            EXPECT_EQ(FTGetCheckTypeByNode(item), c.type);
        }
    }
    // The range's bounds are its first two arguments, whatever their names.
    for (auto [v, valid] : {std::pair{u"50", 0}, std::pair{u"100", -1}, std::pair{u"0", -1}}) {
        int32_t answer = 1;
        ASSERT_EQ(ZFLIsValidFormatW(node_at(form, u"PAGE1.FOREIGNINRANGE"), v, &answer), 0);
        EXPECT_EQ(answer, valid) << narrow(v);
    }

    // The format's form nodes, asked for after the read: the type, then the keywords, each
    // with its element's name and value.
    VQSObject format = node_at(form, u"PAGE1.LISTED.format");
    ASSERT_NE(format, nullptr);
    std::vector<std::pair<std::u16string, std::u16string>> seen;
    for (VQSObject child = ZFLGetChildren(format); child; child = ZFLGetNext(child)) {
        TBWChar *type = nullptr, *literal = nullptr, *compute = nullptr, *identifier = nullptr;
        ASSERT_EQ(ZFLGetInfoExW(child, &type, &literal, &compute, &identifier, nullptr), 0);
        seen.emplace_back(identifier ? identifier : u"<none>", literal ? literal : u"<none>");
        for (TBWChar *t : {type, literal, compute, identifier}) cp_freeW(t);
    }
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"datatype", u"integer"}, {u"x:note", u"n"}, {u"comma_delimit", u"<none>"}};
    EXPECT_EQ(seen, expected);
    // A keyword's form node that a program holds: the format changed through it reads anew.
    VQSObject emptyFormat = node_at(form, u"PAGE1.EMPTYKEYWORD.format");
    ASSERT_NE(emptyFormat, nullptr);
    VQSObject datatype = ZFLGetChildren(emptyFormat);
    ASSERT_NE(datatype, nullptr);
    ASSERT_EQ(ZFLSetLiteralExW(datatype, nullptr, u"string"), 0);
    EXPECT_EQ(FTGetCheckTypeByNode(node_at(form, u"PAGE1.EMPTYKEYWORD")), 2);
    VQSObject value = element_at(form, u"PAGE1.EMPTYKEYWORD.value");
    ASSERT_EQ(Element_SetXFDLValueW(value, u"1234"), 0);
    EXPECT_EQ(value_of(value), "1234") << "a string takes no delimiters";
    VQSObject_ReleaseRef(value);
}

namespace {
// Methods a program installs on one element: the option's first child heard and passed on,
// an argument's value answered as "string".
int g_firstChildCalls = 0;
VQSProc g_firstChild = nullptr;
int32_t heard_first_child(VQSObject o, int16_t type, VQSObject *out) {
    ++g_firstChildCalls;
    return reinterpret_cast<Node_GetFirstChildByType_SlotW>(g_firstChild)(o, type, out);
}
int32_t string_value(VQSObject, TBWChar **out) {
    *out = cp_strdupW(u"string");
    return *out ? 0 : -1;
}
} // namespace

// A format read again after the read (a keyword removed) is read through the methods a
// program installed on the format option's element or on an argument's element, as the
// read through the elements' methods called them: the option's first child is heard, an
// argument's replaced value names the type. Where nothing was installed the same format
// reads the same record without them.
TEST(NodeCompatFormats, AFormatIsReadThroughTheMethodsAProgramInstalledOnItsElements) {
    enum class Installed { Nothing, OnTheOption, OnAnArgument };
    struct Case {
        Installed installed;
        int16_t type;          // the record's type after the argument's removal
        const char *written;   // "7654321" as it reads after its write
    };
    const Case cases[] = {
        {Installed::Nothing, 1, "7,654,321"},
        {Installed::OnTheOption, 1, "7,654,321"},
        {Installed::OnAnArgument, 2, "7654321"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.installed));
        Form form;
        ASSERT_TRUE(read_form(page_form("      <field sid=\"F\"><format><datatype>integer</datatype>"
                                        "<comma_delimit></comma_delimit><mandatory>on</mandatory></format>"
                                        "<value>1234567</value></field>\n"),
                              form));
        VQSObject value = element_at(form, u"PAGE1.F.value");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value_of(value), "1,234,567");
        VQSObject format = element_at(form, u"PAGE1.F.format");
        ASSERT_NE(format, nullptr);
        VQSObject datatype = nullptr;
        if (c.installed == Installed::OnTheOption) {
            g_firstChild = format->vepv->levels[Node_LEVEL]->slots[Node_Slot_GetFirstChildByType];
            ASSERT_EQ(Node_SetObjectProcW(format, reinterpret_cast<VQSProc>(&heard_first_child),
                                          Node_ID_GetFirstChildByType),
                      0);
        } else if (c.installed == Installed::OnAnArgument) {
            ASSERT_EQ(Node_GetFirstChildByType(format, 1, &datatype), 0);
            ASSERT_NE(datatype, nullptr);
            ASSERT_EQ(Element_SetObjectProcW(datatype, reinterpret_cast<VQSProc>(&string_value),
                                             Element_ID_GetXFDLValue),
                      0);
        }
        g_firstChildCalls = 0;
        // The last keyword's removal reads the format again.
        VQSObject last = nullptr, removed = nullptr;
        ASSERT_EQ(Node_GetLastChild(format, &last), 0);
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(Node_RemoveChild(format, last, &removed), 0);
        EXPECT_EQ(g_firstChildCalls > 0, c.installed == Installed::OnTheOption);
        VQSObject item = node_at(form, u"PAGE1.F");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(FTGetCheckTypeByNode(item), c.type);
        ASSERT_EQ(Element_SetXFDLValueW(value, u"7654321"), 0);
        EXPECT_EQ(value_of(value), c.written);
        for (VQSObject o : {value, format, datatype, last, removed})
            if (o) VQSObject_ReleaseRef(o);
    }
}

// Each read takes the configuration's date order as it stands at that read, for every
// date of the form: an ambiguous date is read day first or month first accordingly.
TEST(NodeCompatFormats, EachReadTakesTheDateOrderOfTheConfigurationThen) {
    VQSObject manager = nullptr, config = nullptr;
    ASSERT_EQ(ConfigManager_GetSingleton(&manager), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, &config), 0);
    ASSERT_NE(config, nullptr);
    const std::string text =
        page_form("      <field sid=\"FIRST\"><format><datatype>date</datatype></format><value>01/02/2026</value>"
                  "</field>\n"
                  "      <field sid=\"SECOND\"><format><datatype>date</datatype></format><value>03/04/2026</value>"
                  "</field>\n");
    struct Case {
        const char16_t *setting;
        const char *first, *second;
    };
    const Case cases[] = {{u"DayMonthYear", "1 Feb 2026", "3 Apr 2026"},
                          {u"MonthDayYear", "2 Jan 2026", "4 Mar 2026"},
                          {u"DayMonthYear", "1 Feb 2026", "3 Apr 2026"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.setting));
        ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", c.setting), 0);
        Form form;
        ASSERT_TRUE(read_form(text, form));
        for (auto [sid, expected] : {std::pair{u"PAGE1.FIRST.value", c.first}, std::pair{u"PAGE1.SECOND.value", c.second}}) {
            VQSObject value = element_at(form, sid);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value_of(value), expected) << narrow(sid);
            VQSObject_ReleaseRef(value);
        }
    }
    ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", u""), 0);
    VQSObject_ReleaseRef(config);
    VQSObject_ReleaseRef(manager);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

// A formatted field that goes first: the read's question whether a form holds formats at
// all (the document work "FirstFormatCandidate") makes the first format option's object,
// and an option with an object is reached through it, so the fields after this one are
// the ones whose options the read reaches without an object.
const std::string kFirstFormatted =
    "      <field sid=\"FIRST\"><format><datatype>integer</datatype></format><value>1</value></field>\n";

// The read's records answer the same whichever way the records' walk reached the format
// option: an item's one format option (read by the DOM module from the item, no object
// made for the option) or an item with two (read through the option's form node, the
// later option's record kept). Asked for after the read by the item's node and by the
// format option's node (made then), each record gives the same type, check and changed
// flag, the value reads in its presentation, and the option's form node, asked
// for then, gives the format's keywords.
TEST(NodeCompatFormats, RecordsAskedForAfterTheReadAnswerByTheOptionsNodeAsByTheItems) {
    struct Case {
        const char *sid;
        const char *formats; // the item's format options
        const char *value;
        const char *expected;   // the value after the read
        int16_t type;           // the record's type
        int32_t valid;          // ZFLGetFormatResult
        const char16_t *first;  // the (last) format option's first keyword's value
    };
    const Case cases[] = {
        {"SOLE", "<format><datatype>integer</datatype><comma_delimit></comma_delimit></format>", "1234567",
         "1,234,567", 1, 0, u"integer"},
        {"SOLEBAD", "<format><datatype>integer</datatype><range><ae>1</ae><ae>10</ae></range></format>", "50", "50", 1,
         -1, u"integer"},
        {"DOLLAR", "<format><datatype>dollar</datatype></format>", "12", "12.00", 3, 0, u"dollar"},
        {"TWO",
         "<format><datatype>integer</datatype></format><format><datatype>string</datatype><mandatory>on</mandatory>"
         "</format>",
         "", "", 2, -1, u"string"},
    };
    // The read's question whether the form holds formats at all makes the first format
    // option's object: the cases follow a field that takes it.
    std::string items = kFirstFormatted;
    for (const Case &c : cases)
        items += std::string("      <field sid=\"") + c.sid + "\">" + c.formats + "<value>" + c.value +
                 "</value></field>\n";
    Form form;
    ASSERT_TRUE(read_form(page_form(items), form));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sid);
        const std::u16string sid = u"PAGE1." + std::u16string(c.sid, c.sid + std::strlen(c.sid));
        VQSObject item = node_at(form, sid.c_str());
        ASSERT_NE(item, nullptr);
        // The last format option's form node, through the item's form node's children.
        VQSObject option = nullptr;
        for (VQSObject child = ZFLGetChildren(item); child; child = ZFLGetNext(child)) {
            TBWChar *type = nullptr, *literal = nullptr, *compute = nullptr, *identifier = nullptr;
            ASSERT_EQ(ZFLGetInfoExW(child, &type, &literal, &compute, &identifier, nullptr), 0);
            if (identifier && std::u16string(identifier) == u"format") option = child;
            for (TBWChar *t : {type, literal, compute, identifier}) cp_freeW(t);
        }
        ASSERT_NE(option, nullptr);
        VQSObject byItem = nullptr, byOption = nullptr;
        ASSERT_EQ(ZFLGetCheckRec(item, &byItem), 0);
        ASSERT_EQ(ZFLGetCheckRec(option, &byOption), 0);
        ASSERT_NE(byItem, nullptr);
        EXPECT_EQ(byOption, byItem);
        for (VQSObject node : {item, option}) {
            EXPECT_EQ(FTGetCheckTypeByNode(node), c.type);
            EXPECT_EQ(ZFLGetFormatResult(node), c.valid);
            // The read's last check of each value (a written-back value's own change
            // re-checks it) left the output as it found it.
            EXPECT_EQ(FTGetChangedFlagByNode(node), -100);
        }
        VQSObject value = element_at(form, (sid + u".value").c_str());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value_of(value), c.expected);
        VQSObject_ReleaseRef(value);
        VQSObject keyword = ZFLGetChildren(option);
        ASSERT_NE(keyword, nullptr);
        TBWChar *literal = nullptr;
        ASSERT_EQ(ZFLGetLiteralExW(keyword, nullptr, &literal), 0);
        EXPECT_EQ(literal ? std::u16string(literal) : u"<none>", c.first);
        cp_freeW(literal);
    }
}

// A format option the read reached without an object is still heard when a program makes
// its object (or its form node) afterwards: a keyword changed through either builds the
// record anew, and a value then written through a fresh object is checked against the new
// record, written back in its presentation and its item's record follows it; the option
// removed takes the record and the checks with it.
TEST(NodeCompatFormats, AFormatOptionReachedWithoutItsObjectIsHeardThroughOneMadeLater) {
    struct Route {
        const char *name;
        std::function<int32_t(const Form &, const char16_t *)> setType;
    };
    const Route routes[] = {
        {"the DOM",
         [](const Form &form, const char16_t *type) {
             VQSObject datatype = element_at(form, u"PAGE1.F.format.datatype");
             const int32_t st = datatype ? Element_SetXFDLValueW(datatype, type) : -1;
             if (datatype) VQSObject_ReleaseRef(datatype);
             return st;
         }},
        {"the form node",
         [](const Form &form, const char16_t *type) {
             VQSObject format = node_at(form, u"PAGE1.F.format");
             VQSObject datatype = format ? ZFLGetChildren(format) : nullptr;
             return datatype ? int32_t{ZFLSetLiteralExW(datatype, nullptr, type)} : -1;
         }},
    };
    for (const Route &r : routes) {
        SCOPED_TRACE(r.name);
        Form form;
        ASSERT_TRUE(read_form(page_form(kFirstFormatted +
                                        "      <field sid=\"F\"><format><datatype>integer</datatype>"
                                        "<comma_delimit></comma_delimit></format><value>1234</value></field>\n"),
                              form));
        VQSObject item = node_at(form, u"PAGE1.F");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(FTGetCheckTypeByNode(item), 1);
        ASSERT_EQ(r.setType(form, u"dollar"), 0);
        EXPECT_EQ(FTGetCheckTypeByNode(item), 3);
        VQSObject value = element_at(form, u"PAGE1.F.value");
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(Element_SetXFDLValueW(value, u"5"), 0);
        EXPECT_EQ(value_of(value), "5.00");
        EXPECT_EQ(ZFLGetFormatResult(item), 0);
        EXPECT_EQ(FTGetChangedFlagByNode(item), -100); // the written-back value re-checked
        ASSERT_EQ(Element_SetXFDLValueW(value, u"5x"), 0);
        EXPECT_EQ(value_of(value), "5x");
        EXPECT_EQ(ZFLGetFormatResult(item), -1);
        VQSObject element = element_at(form, u"PAGE1.F"), format = element_at(form, u"PAGE1.F.format");
        ASSERT_NE(format, nullptr);
        VQSObject removed = nullptr;
        ASSERT_EQ(Node_RemoveChild(element, format, &removed), 0);
        VQSObject record = reinterpret_cast<VQSObject>(1);
        ASSERT_EQ(ZFLGetCheckRec(item, &record), 0);
        EXPECT_EQ(record, nullptr);
        ASSERT_EQ(Element_SetXFDLValueW(value, u"1234"), 0);
        EXPECT_EQ(value_of(value), "1234");
        for (VQSObject o : {removed, format, element, value}) VQSObject_ReleaseRef(o);
    }
}

// The format change list after the read holds every formatted item once (each first check
// is a change), in document order, whichever way its format option was reached: valid and
// failing values, an item with two format options, items on a second page.
TEST(NodeCompatFormats, TheReadsFormatChangeListHoldsTheItemsInDocumentOrder) {
    std::string text = page_form(
        "      <field sid=\"A\"><format><datatype>integer</datatype></format><value>1</value></field>\n"
        "      <field sid=\"PLAIN\"><value>x</value></field>\n"
        "      <field sid=\"B\"><format><datatype>integer</datatype></format><value>1x</value></field>\n"
        "      <field sid=\"C\"><format><datatype>integer</datatype></format><format><datatype>string</datatype>"
        "</format><value>c</value></field>\n"
        "      <field sid=\"D\"><format><datatype>dollar</datatype></format><value>4</value></field>\n");
    text.replace(text.find("   </page>\n</XFDL>"), 0,
                 "   </page>\n   <page sid=\"PAGE2\"><global sid=\"global\"></global>\n"
                 "      <field sid=\"E\"><format><datatype>string</datatype><mandatory>on</mandatory></format>"
                 "<value></value></field>\n");
    Form form;
    ASSERT_TRUE(read_form(text, form));
    std::vector<VQSObject> expected;
    for (const char16_t *sid : {u"PAGE1.A", u"PAGE1.B", u"PAGE1.C", u"PAGE1.D", u"PAGE2.E"}) {
        VQSObject element = element_at(form, sid);
        ASSERT_NE(element, nullptr) << narrow(sid);
        expected.push_back(element);
        VQSObject_ReleaseRef(element); // the form keeps it
    }
    std::vector<VQSObject> listed;
    for (VQSObject node : take_format_changes(form)) {
        VQSObject element = nullptr;
        ASSERT_EQ(OMUtils_ConvertToNode(node, &element), 0);
        listed.push_back(element);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(take_format_changes(form).empty());
}

// An item's element given to FTLoadNode loads the item's format option, as that option's
// form node does, whether or not a program holds the option's object; an element with no
// format option is refused with an invalid-parameter record (before, it was read through
// form-node methods it does not have).
TEST(NodeCompatFormats, AnItemsElementLoadsItsFormatOptionsRecord) {
    std::string items;
    for (const char *sid : {"F", "G", "H"})
        items += std::string("      <field sid=\"") + sid +
                 "\"><format><datatype>integer</datatype><comma_delimit></comma_delimit></format>"
                 "<value>1234</value></field>\n";
    Form form;
    ASSERT_TRUE(read_form(page_form(items + "      <field sid=\"PLAIN\"><value>x</value></field>\n"), form));
    VQSObject heldOption = element_at(form, u"PAGE1.G.format");
    ASSERT_NE(heldOption, nullptr);
    struct Case {
        const char *name;
        VQSObject node;
    } cases[] = {
        {"an item", element_at(form, u"PAGE1.H")},
        {"an item whose option's object is held", element_at(form, u"PAGE1.G")},
        {"the option's form node", node_at(form, u"PAGE1.F.format")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.node, nullptr);
        VQSObject record = FTNewRec();
        ASSERT_EQ(FTLoadNode(record, c.node), 0);
        EXPECT_EQ(FTGetCheckType(record), 1);
        ASSERT_EQ(FTSetInputStringExW(record, u"98765"), 0);
        EXPECT_EQ(FTCheckFinalValue(record), 0);
        TBWChar *output = FTGetOutputStringExW(record);
        EXPECT_EQ(output ? std::u16string(output) : u"<null>", u"98,765");
        cp_freeW(output);
        VQSObject_ReleaseRef(record);
    }
    for (int i = 0; i < 2; ++i) VQSObject_ReleaseRef(cases[i].node);
    VQSObject plain = element_at(form, u"PAGE1.PLAIN"), record = FTNewRec();
    ASSERT_NE(plain, nullptr);
    clear_errors();
    EXPECT_NE(FTLoadNode(record, plain), 0);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    for (VQSObject o : {record, plain, heldOption}) VQSObject_ReleaseRef(o);
}

// The XFDL string dictionary over a small form: the fields as items, keys that cannot
// name an item, adding a field, removing a value, typed values and the iterator's walk.
#include <string>
#include <vector>

#include "DictionaryIterator.h"
#include "StringDictionaryIterator.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "dict_fixture.h"

using namespace dicttest;

namespace {

// The sids of the fields differ across the two pages, so a bare sid is enough to name one. The
// form also holds items that the iterator must leave out: TITLE, a label with a value, and SEND, a
// button without one.
std::string form_text() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" + kXfdl65 + "\">\n"
           "   <globalpage sid=\"global\">\n"
           "      <global sid=\"global\">\n"
           "         <formid><title>Order</title></formid>\n"
           "      </global>\n"
           "   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n"
           "      <label sid=\"TITLE\"><value>Order form</value></label>\n"
           "      <field sid=\"NAME\"><value>Ada</value></field>\n"
           "      <check sid=\"RUSH\"><value>on</value></check>\n"
           "      <button sid=\"SEND\"><type>submit</type><url>http://localhost/</url></button>\n"
           "   </page>\n"
           "   <page sid=\"PAGE2\">\n"
           "      <global sid=\"global\"><label>Page 2</label></global>\n"
           "      <field sid=\"NOTE\"><value>fragile</value></field>\n"
           "      <combobox sid=\"SIZE\"><value>L</value></combobox>\n"
           "   </page>\n"
           "</XFDL>\n";
}

// Whether the form nodes of this build answer the signature status that a read asks for.
bool signature_status_available() {
    // The lambda runs on the first call only, and the static keeps its answer for later tests. It
    // reads the form without the dictionary, so it tests the form nodes alone.
    static const bool available = [] {
        Pool pool(make_pool(form_text()));
        VQSObject form = ZFLReadFormPool(pool.p, 0x8);
        int16_t status = 0;
        const bool ok = form && ZFLGetSignatureVerificationStatus(form, &status) == 0;
        if (form) ZFLDestroy(form);
        // The probe may leave error records behind, which must not be found by a later search for
        // a message.
        clear_errors();
        return ok;
    }();
    return available;
}

class XfdlDictionary : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. Without the signature status
        // the dictionary's read could not work, so this reports the cause in place of a string of
        // later failures.
        ASSERT_TRUE(signature_status_available()) << "the form nodes do not answer their signature status";
    }
};

VQSObject xfdl_dictionary(const std::string &text = form_text()) {
    VQSObject d = VQSObject_AllocateObjectW(u"com.vexo.XFDLStringDictionary", 0x01010300u, -1, 0);
    if (!d) return nullptr;
    Pool pool(make_pool(text));
    // The object is handed out only after a successful read. On failure its reference is given
    // back here, and the caller sees null, as for a failed allocation.
    if (ObjectDictionary_Read(d, pool.p) != 0) {
        VQSObject_ReleaseRef(d);
        return nullptr;
    }
    return d;
}

std::string written(VQSObject d, std::string *type = nullptr) {
    Pool out(out_pool());
    char *t = nullptr;
    // A failing write gives "<failed>", which is no form text, so searching or reading the result
    // fails visibly. The type is optional, and a null one becomes an empty string.
    if (ObjectDictionary_Write(d, out.p, &t) != 0) return "<failed>";
    if (type) *type = t ? t : "";
    cp_freeA(t);
    return pool_bytes(out.p);
}

int32_t exists(VQSObject d, const char *key) {
    // The flag is -1 for an item that is missing and 0 for one that exists, so it must not be read
    // as a plain yes or no. The start value 5 is neither, which exposes a call that writes
    // nothing.
    int32_t flag = 5;
    EXPECT_EQ(ObjectDictionary_ItemExists(d, key, &flag), 0);
    return flag;
}

TEST_F(XfdlDictionary, ItemsAreTheValuesOfTheFormsItems) {
    Obj d(xfdl_dictionary());
    ASSERT_NE(d.o, nullptr);
    EXPECT_EQ(item(d.o, "NAME"), "Ada");
    EXPECT_EQ(item(d.o, "NOTE"), "fragile");
    EXPECT_EQ(item(d.o, "TITLE"), "Order form");
    EXPECT_EQ(exists(d.o, "NAME"), 0);
    EXPECT_EQ(exists(d.o, "NOBODY"), -1);
    // A lookup of an identifier that no item has adds nothing.
    const std::string before = written(d.o);
    // "<null>" stands for no value. The form is written before and after this lookup, and the
    // equal texts show that only setting an unknown key adds a field, not asking for it.
    EXPECT_EQ(item(d.o, "NOBODY"), "<null>");
    EXPECT_EQ(written(d.o), before);
    std::string type;
    written(d.o, &type);
    EXPECT_FALSE(type.empty());
}

TEST_F(XfdlDictionary, SettingAnUnknownIdentifierAddsAField) {
    Obj d(xfdl_dictionary());
    // The first key names an existing field, whose value is replaced; the second names none, so a
    // field is made for it.
    ASSERT_EQ(StringDictionary_SetStringItem(d.o, "NAME", "Grace"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(d.o, "NEWFIELD", "added"), 0);
    EXPECT_EQ(item(d.o, "NAME"), "Grace");
    EXPECT_EQ(item(d.o, "NEWFIELD"), "added");
    // The new field sits on the first page after the global page.
    Obj again(xfdl_dictionary(written(d.o)));
    // Reading the written form into a second dictionary shows that both changes are in the form
    // itself and not just in the first dictionary's memory.
    ASSERT_NE(again.o, nullptr);
    EXPECT_EQ(item(again.o, "NEWFIELD"), "added");
    EXPECT_EQ(item(again.o, "NAME"), "Grace");
    VQSObject form = nullptr;
    {
        Pool pool(make_pool(written(d.o)));
        form = ZFLReadFormPool(pool.p, 0x8);
    }
    ASSERT_NE(form, nullptr);
    // The form is looked into directly, because a dictionary key does not say on which page an
    // item sits. The field must be on PAGE1 and nowhere on PAGE2.
    EXPECT_NE(ZFLDereference(form, "PAGE1.NEWFIELD", 0, 0x20000), nullptr);
    EXPECT_EQ(ZFLDereference(form, "PAGE2.NEWFIELD", 0, 0x20000), nullptr);
    ZFLDestroy(form);
}

TEST_F(XfdlDictionary, KeysThatAreNoIdentifiersNameNoItem) {
    Obj d(xfdl_dictionary());
    const std::string before = written(d.o);
    // Two of these, "PAGE1.NAME" and "PAGE2.NOTE.value", point at things the form does contain,
    // yet they are no keys: a key is a bare identifier, without dots, brackets or a page. The
    // empty string is none either. Getting answers no value, while setting fails with message 107.
    for (const char *key : {"PAGE1.NAME", "NAME[0]", "a.b", "value[x]", "PAGE2.NOTE.value", ""}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(item(d.o, key), "<null>");
        EXPECT_EQ(exists(d.o, key), -1);
        clear_errors();
        EXPECT_NE(StringDictionary_SetStringItem(d.o, key, "x"), 0);
        EXPECT_TRUE(has_message(107));
    }
    // The failed settings must leave no trace, such as a field added before the key was checked.
    EXPECT_EQ(written(d.o), before);
}

TEST_F(XfdlDictionary, RemovingEmptiesTheValueOnlyWhenTheKeysetAllowsIt) {
    Obj d(xfdl_dictionary());
    // Keyset 1 refuses the removal with message 2111 and leaves "Ada" in place; keyset 2 allows
    // it.
    ASSERT_EQ(ObjectDictionary_SetKeysetType(d.o, 1), 0);
    clear_errors();
    EXPECT_NE(ObjectDictionary_RemoveItem(d.o, "NAME"), 0);
    EXPECT_TRUE(has_message(2111));
    EXPECT_EQ(item(d.o, "NAME"), "Ada");
    ASSERT_EQ(ObjectDictionary_SetKeysetType(d.o, 2), 0);
    ASSERT_EQ(ObjectDictionary_RemoveItem(d.o, "NAME"), 0);
    EXPECT_EQ(item(d.o, "NAME"), "<null>");
    // Existence goes by the value and not by the field: once emptied, NAME counts as missing
    // although its element is still in the form.
    EXPECT_EQ(exists(d.o, "NAME"), -1);
    // The field itself stays.
    EXPECT_NE(written(d.o).find("sid=\"NAME\""), std::string::npos);
}

TEST_F(XfdlDictionary, TypedValues) {
    Obj d(xfdl_dictionary());
    Obj value;
    ASSERT_EQ(ObjectDictionary_GetItem(d.o, "NAME", value.out()), 0);
    ASSERT_NE(value.o, nullptr);
    char *text = nullptr;
    // The item comes wrapped in a typed value, and the string taken out of it is the caller's to
    // free.
    ASSERT_EQ(VQUDGetString(value.o, &text), 0);
    EXPECT_STREQ(text, "Ada");
    cp_freeA(text);

    Obj set(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    ASSERT_EQ(VQUDSetString(set.o, "Lovelace"), 0);
    ASSERT_EQ(ObjectDictionary_SetItem(d.o, "NAME", set.o), 0);
    EXPECT_EQ(item(d.o, "NAME"), "Lovelace");

    // An object that is no typed value changes nothing.
    Obj other(create(u"application/x-stringdictionary"));
    // The refused object must not clear the field on the way: "Lovelace", set just before, stays.
    EXPECT_NE(ObjectDictionary_SetItem(d.o, "NAME", other.o), 0);
    EXPECT_EQ(item(d.o, "NAME"), "Lovelace");

    clear_errors();
    // Removing everything is refused with message 144, unlike the removal of a single item.
    EXPECT_NE(ObjectDictionary_RemoveAll(d.o), 0);
    EXPECT_TRUE(has_message(144));
}

TEST_F(XfdlDictionary, TheIteratorReportsEachValueBearingItemOnceInFormOrder) {
    Obj d(xfdl_dictionary());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "string iterator" : "object iterator");
        Obj it;
        std::vector<std::string> seen;
        if (pass == 0) {
            ASSERT_EQ(StringDictionary_GetForwardStringIterator(d.o, it.out()), 0);
            // The limit of 20 lies well above the four expected items. An iterator that does not
            // end, or starts over, then fails the comparison instead of hanging the test.
            for (int guard = 0; guard < 20; ++guard) {
                char *k = nullptr, *v = nullptr;
                ASSERT_EQ(StringDictionaryIterator_GetNextString(it.o, &k, &v), 0);
                // The end is a successful call without a value, so the value and not the status
                // ends the loop.
                if (!v) break;
                seen.push_back(std::string(k ? k : "") + "=" + v);
                cp_freeA(k);
                cp_freeA(v);
            }
        } else {
            ASSERT_EQ(ObjectDictionary_GetForwardIterator(d.o, it.out()), 0);
            for (int guard = 0; guard < 20; ++guard) {
                char *k = nullptr;
                Obj v;
                // The object iterator gives each value as a typed object, so the text is taken out
                // of it to build the same "key=value" form as in the first pass.
                ASSERT_EQ(DictionaryIterator_GetNext(it.o, &k, v.out()), 0);
                if (!v.o) break;
                char *text = nullptr;
                ASSERT_EQ(VQUDGetString(v.o, &text), 0);
                seen.push_back(std::string(k ? k : "") + "=" + (text ? text : ""));
                cp_freeA(k);
                cp_freeA(text);
            }
        }
        // PAGE1 comes before PAGE2, and the items follow in the order of the form. TITLE is
        // missing although a lookup by key finds its value, so the iterator covers fewer items
        // than the keys do. SEND has no value to report.
        EXPECT_EQ(seen, (std::vector<std::string>{"NAME=Ada", "RUSH=on", "NOTE=fragile", "SIZE=L"}));
    }
}

} // namespace

// As the tests allocate their objects by class name, the system has to be started before they run;
// the environment sees to that.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

// Standard property access: the path grammar as a table, reading and writing through
// access functions and variables, typed values as text (numbers checked against
// Python's "%d"), and one access object per object that ends with its object.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PropertyAccess.h"
#include "platform/utf.h"
#include "property_fixture.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace core = tb::core;
using proptest::kBase;
using proptest::kDerived;
using proptest::kTestVersion;

namespace {

// ---- the grammar ----

struct PathCase {
    const char16_t *path;
    // 0 for a path that splits, otherwise the message number of the refusal; the fields below are
    // compared only when this is 0.
    int32_t status;
    const char16_t *name;
    // -1 stands for "no index". It cannot be mistaken for a parsed one, since "x:-2" shows that a
    // signed number is not taken as an index but left in the rest.
    int32_t index;
    const char16_t *rest;
};

// Only the first step of each path is split off. For "segment_list:3:ID_list:2" the name is 12
// characters long, the index is 3 and the rest starts at offset 15. Digits count as an index only
// when a colon or the end follows them, so "p:12x" leaves "12x" as the rest.
TEST(PropertyPath, SplitsAsTheGrammarSays) {
    const PathCase cases[] = {
        {u"p", 0, u"p", -1, u""},
        {u"p:12", 0, u"p", 12, u""},
        {u"p:12x", 0, u"p", -1, u"12x"},
        {u"a::c", 0, u"a", -1, u"c"},
        {u"a:b:c", 0, u"a", -1, u"b:c"},
        {u"a:b", 0, u"a", -1, u"b"},
        {u"x:-2", 0, u"x", -1, u"-2"},
        {u"a:", 0, u"a", -1, u""},
        {u":x", 0, u"", -1, u"x"},
        {u"p:007", 0, u"p", 7, u""},
        {u"segment_list:3:ID_list:2", 0, u"segment_list", 3, u"ID_list:2"},
        {u"p:3:", 0, u"p", 3, u""},
        {u"p:2147483647:q", 0, u"p", INT32_MAX, u"q"},
        // An index that 32 bits cannot hold is refused, not wrapped ("4294967297" is not 1).
        {u"p:2147483648", 107, nullptr, 0, nullptr},
        {u"p:4294967297:q", 107, nullptr, 0, nullptr},
        {u"p:99999999999999999999999", 107, nullptr, 0, nullptr},
    };
    for (const PathCase &c : cases) {
        std::u16string path(c.path);
        core::PathStep s = core::split_property_path(path.data(), path.size());
        std::string shown = tb::platform::utf16_to_utf8(path);
        ASSERT_EQ(s.status, c.status) << shown;
        // The refused rows hold null for name and rest, which must not reach the string
        // comparisons below.
        if (c.status != 0) continue;
        EXPECT_EQ(path.substr(0, s.nameLength), c.name) << shown;
        EXPECT_EQ(s.hasIndex ? s.index : -1, c.index) << shown;
        // The offset may equal the path's length, which gives an empty rest (4 for "p:12"); a
        // larger one would make substr throw.
        EXPECT_EQ(path.substr(s.restOffset), c.rest) << shown;
    }
}

// ---- reading and writing ----

struct Record {
    // Puts text at a nonzero offset, so a variable binding that ignored its offset would miss the
    // field.
    int32_t before;
    // A copy made by the write through the "text" property; the record owns it and TearDown frees
    // it.
    TBWChar *text;
};

struct Call {
    std::u16string name;
    int32_t index;
    int32_t mode;
};
// The access function is a plain function pointer without a context argument, so what it sees and
// what it answers go through globals. Calls are kept in the order they arrive.
std::vector<Call> g_calls;
std::u16string g_written;
int32_t g_long = 0;
// SetUp resets g_long but not this value or the three below; a test that reads them sets them
// first.
uint32_t g_ulong = 0;
int16_t g_short = 0;
uint16_t g_ushort = 0;
int16_t g_bool = 0;
// Holds the reference of the test that sets it; that test releases it and puts null back.
VQSObject g_child = nullptr;

// Answers by property name; writes keep the text they were given.
int16_t access_fn(VQSObject, const TBWChar *name, int32_t index, VQSObject, int32_t mode, VQSObject value,
                  TBWChar **) {
    std::u16string n(name);
    g_calls.push_back({n, index, mode});
    // Mode 0 is a write and value carries the text; any other mode is answered as a read by
    // filling value.
    if (mode == 0) {
        TBWChar *text = nullptr;
        // The text handed out here belongs to this function, which frees it once g_written has its
        // own copy.
        core::VQUDGetString(value, &text);
        g_written = text ? text : u"";
        cp_freeW(text);
        return 0;
    }
    if (n == u"num") return core::VQUDSetLong(value, g_long);
    if (n == u"unum") return core::VQUDSetUnsignedLong(value, g_ulong);
    if (n == u"short") return core::VQUDSetShort(value, g_short);
    if (n == u"ushort") return core::VQUDSetUnsignedShort(value, g_ushort);
    if (n == u"flag") return core::VQUDSetBoolean(value, g_bool);
    if (n == u"child") return core::VQUDSetInterface(value, g_child);
    // A kind that has no text form: reading it as a string gives null.
    if (n == u"raw") return core::VQUDSetRaw(value, 5);
    // Names without a branch of their own, such as p and seg, answer "seen", so a test can tell
    // that the function was reached.
    return core::VQUDSetString(value, u"seen");
}

class PropertyAccessTest : public proptest::PropertyTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the wrapper stops
        // this one too.
        ASSERT_NO_FATAL_FAILURE(PropertyTest::SetUp());
        g_calls.clear();
        g_written.clear();
        g_long = 0;
        for (const char16_t *n : {u"num", u"unum", u"short", u"ushort", u"flag", u"child", u"raw", u"p", u"seg"})
            bind_function(n, kDerived);
        VQSObject text = add(u"text", kDerived, true);
        // Binding 1 is storage in a variable: the property reads and writes the pointer at this
        // offset in the object's Record, without calling access_fn.
        ASSERT_EQ(core::Property_SetVariable(text, 1, static_cast<int32_t>(offsetof(Record, text))), 0);
        // Drops the reference that add gave; the property stays registered and can still be found
        // by name.
        VQSObject_ReleaseRef(text);
        object = new_object();
        ASSERT_EQ(VQSObject_QueryInterfaceW(object, core::kPropertyAccessInterface, &access), 0);
        ASSERT_NE(access, nullptr);
    }
    void TearDown() override {
        // Either pointer can be null here, because SetUp stopped early or because a test released
        // it and cleared the pointer.
        if (access) VQSObject_ReleaseRef(access);
        if (object) VQSObject_ReleaseRef(object);
        cp_freeW(record.text);
        PropertyTest::TearDown();
    }
    void bind_function(const char16_t *name, const char16_t *cls) {
        VQSObject p = add(name, cls, true);
        ASSERT_EQ(core::Property_SetFunctionW(p, &access_fn), 0);
        VQSObject_ReleaseRef(p);
    }
    // The caller owns the returned reference. All objects made here share the fixture's one
    // record, so a write through any of them shows up in record.
    VQSObject new_object() {
        VQSObject o = core::VQSObject_AllocateObjectImpl(kDerived, kTestVersion, 0, 0);
        EXPECT_NE(o, nullptr);
        EXPECT_EQ(core::VQSObject_SetData(o, u"test.Record", &record), 0);
        return o;
    }
    std::u16string read(const char16_t *path, int32_t expected = 0) { return read_with(access, path, expected); }
    // Null comes back as "<null>", which keeps it apart from an empty string. The text read
    // belongs to the caller and is freed after copying.
    std::u16string read_with(VQSObject accessObject, const char16_t *path, int32_t expected = 0) {
        TBWChar *out = nullptr;
        EXPECT_EQ(PropertyAccess_GetStringDataByPathW(accessObject, path, &out), expected);
        std::u16string s = out ? out : u"<null>";
        cp_freeW(out);
        return s;
    }
    Record record{0, nullptr};
    VQSObject object = nullptr;
    VQSObject access = nullptr;
};

TEST_F(PropertyAccessTest, IndexIsPassedOnOrStartsTheRest) {
    EXPECT_EQ(read(u"p:12"), u"seen");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].index, 12);
    g_calls.clear();
    // "12x" is no index: p is read with -1, then "12x" names no property and empties the value.
    EXPECT_EQ(read(u"p:12x"), u"<null>");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].index, -1);
}

TEST_F(PropertyAccessTest, BlanksAnywhereAreIgnored) {
    // Without its blanks this is "seg:3": space, tab, carriage return and line feed go, even from
    // inside the name.
    EXPECT_EQ(read(u" s\te g :\r\n3 "), u"seen");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, u"seg");
    EXPECT_EQ(g_calls[0].index, 3);
}

TEST_F(PropertyAccessTest, UnknownNameAnswersNullWithStatusZero) {
    EXPECT_EQ(read(u"nothing"), u"<null>");
    // The walk ends at the unknown first step, so p is not called although it is registered.
    EXPECT_EQ(read(u"nothing:1:p"), u"<null>");
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PropertyAccessTest, IndexAboveInt32IsRefused) {
    // Cut to 32 bits, 4294967297 would be 1 and p would be read with a wrong index; instead the
    // call fails before access_fn is reached.
    EXPECT_EQ(read(u"p:4294967297", -1), u"<null>");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(proptest::has(proptest::g_core, 4222, 107));
}

TEST_F(PropertyAccessTest, PathsNavigateThroughObjects) {
    g_child = new_object();
    // The first step gets the object from access_fn, the second reads num on that object; "0" is
    // g_long as SetUp left it.
    EXPECT_EQ(read(u"child:0:num"), u"0");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].name, u"child");
    EXPECT_EQ(g_calls[1].name, u"num");
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(access, u"child:p", u"new"), 0);
    // The two calls of the read above are still in the list, so those of the write start at
    // position 2.
    EXPECT_EQ(g_calls[2].mode, -1); // the step that finds the child
    EXPECT_EQ(g_calls[3].mode, 0);  // the write
    EXPECT_EQ(g_written, u"new");
    VQSObject_ReleaseRef(g_child);
    g_child = nullptr;
}

TEST_F(PropertyAccessTest, BooleansReadYesForZeroAndOtherKindsNull) {
    g_bool = 0;
    EXPECT_EQ(read(u"flag"), u"yes");
    g_bool = -1;
    EXPECT_EQ(read(u"flag"), u"no");
    // Any nonzero value reads "no", not just -1.
    g_bool = 7;
    EXPECT_EQ(read(u"flag"), u"no");
    EXPECT_EQ(read(u"raw"), u"<null>");
}

// Returns one line for each value, in the order given. The values are plain integers, so they need
// no shell quoting. If the command cannot be started the list is empty and the caller's comparison
// fails.
std::vector<std::string> python_d(const std::vector<long long> &values) {
    std::string cmd = "python3 -c \"import sys; print('\\n'.join('%d' % int(v) for v in sys.argv[1:]))\"";
    for (long long v : values) cmd += " " + std::to_string(v);
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    // Holds a whole line: a long long takes at most 20 characters, plus line end and terminator.
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    // Waits for the command and checks its exit status, so a missing python3 is reported as such
    // and not just as a difference in the lists.
    EXPECT_EQ(pclose(p), 0) << "python3 failed";
    return lines;
}

TEST_F(PropertyAccessTest, NumbersReadAsPythonFormatsThem) {
    const std::vector<long long> longs = {0, 1, -1, 42, -42, 1000000, INT32_MAX, INT32_MIN};
    // The two large values lie above INT32_MAX; formatted as signed they would read -1 and
    // -2147483648.
    const std::vector<long long> ulongs = {0, 1, 4294967295LL, 2147483648LL};
    const std::vector<long long> shorts = {0, -1, 32767, -32768};
    const std::vector<long long> ushorts = {0, 65535, 32768};
    std::vector<long long> all;
    std::vector<std::string> ours;
    for (long long v : longs) {
        g_long = static_cast<int32_t>(v);
        ours.push_back(tb::platform::utf16_to_utf8(read(u"num")));
    }
    for (long long v : ulongs) {
        g_ulong = static_cast<uint32_t>(v);
        ours.push_back(tb::platform::utf16_to_utf8(read(u"unum")));
    }
    for (long long v : shorts) {
        g_short = static_cast<int16_t>(v);
        ours.push_back(tb::platform::utf16_to_utf8(read(u"short")));
    }
    for (long long v : ushorts) {
        g_ushort = static_cast<uint16_t>(v);
        ours.push_back(tb::platform::utf16_to_utf8(read(u"ushort")));
    }
    // Must follow the order of the four loops above, since the lists are compared position by
    // position.
    for (auto *list : {&longs, &ulongs, &shorts, &ushorts}) all.insert(all.end(), list->begin(), list->end());
    EXPECT_EQ(ours, python_d(all));
}

TEST_F(PropertyAccessTest, WritingAVariableStoresACopy) {
    TBWChar text[] = u"first";
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(access, u"text", text), 0);
    ASSERT_NE(record.text, nullptr);
    EXPECT_NE(record.text, text);
    EXPECT_EQ(std::u16string(record.text), u"first");
    // Changing the caller's buffer after the write must not change the stored text.
    text[0] = u'F';
    EXPECT_EQ(read(u"text"), u"first");
    // A second write replaces (and frees) the first copy.
    ASSERT_EQ(PropertyAccess_SetStringDataByPath(access, "text", "second"), 0);
    EXPECT_EQ(read(u"text"), u"second");
}

TEST_F(PropertyAccessTest, AClassOwnPropertyWinsOverItsAncestors) {
    // An object of the base class sees the base's property only.
    bind_function(u"shadow", kBase);
    // Same name as the base's property but bound to a variable, so the result shows which of the
    // two was found: a call in g_calls or a text in record.
    VQSObject p = add(u"shadow", kDerived, true);
    ASSERT_EQ(core::Property_SetVariable(p, 1, static_cast<int32_t>(offsetof(Record, text))), 0);
    VQSObject_ReleaseRef(p);
    VQSObject other = new_object();
    VQSObject otherAccess = nullptr;
    ASSERT_EQ(VQSObject_QueryInterfaceW(other, core::kPropertyAccessInterface, &otherAccess), 0);
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(otherAccess, u"shadow", u"own"), 0);
    EXPECT_TRUE(g_calls.empty()); // the derived class's variable, not the base's function
    EXPECT_EQ(std::u16string(record.text), u"own");
    VQSObject_ReleaseRef(otherAccess);
    VQSObject_ReleaseRef(other);
}

// Deletions of access objects, counted by a class delete listener.
int g_accessEnded = 0;
TBStatus count_access_end(VQSObject) {
    ++g_accessEnded;
    return 0;
}

TEST_F(PropertyAccessTest, OneAccessObjectPerObjectEndingWithIt) {
    ASSERT_EQ(core::VQSObject_RegisterDeleteListener(access, &count_access_end, 0, 0), 0);
    // Counting starts here; the listener stays registered on the access object.
    g_accessEnded = 0;
    VQSObject again = nullptr;
    ASSERT_EQ(VQSObject_QueryInterfaceW(object, core::kPropertyAccessInterface, &again), 0);
    EXPECT_EQ(again, access);
    VQSObject_ReleaseRef(again);
    // Unreferenced, the access object lets go of its object but stays its one access object.
    VQSObject_ReleaseRef(access);
    // Keeps TearDown from releasing the reference a second time.
    access = nullptr;
    ASSERT_EQ(VQSObject_QueryInterfaceW(object, core::kPropertyAccessInterface, &again), 0);
    EXPECT_NE(again, nullptr);
    // The access object works again after its last reference went, so the query has tied it back
    // to its object.
    EXPECT_EQ(read_with(again, u"p"), u"seen");
    VQSObject_ReleaseRef(again);
    EXPECT_EQ(g_accessEnded, 0);
    // The object's end ends its access object (which would otherwise dangle).
    VQSObject_ReleaseRef(object);
    object = nullptr;
    EXPECT_EQ(g_accessEnded, 1);
    VQSObject fresh = new_object();
    VQSObject freshAccess = nullptr;
    ASSERT_EQ(VQSObject_QueryInterfaceW(fresh, core::kPropertyAccessInterface, &freshAccess), 0);
    ASSERT_EQ(core::VQSObject_RegisterDeleteListener(freshAccess, &count_access_end, 0, 0), 0);
    EXPECT_EQ(read_with(freshAccess, u"p"), u"seen");
    VQSObject_ReleaseRef(freshAccess);
    VQSObject_ReleaseRef(fresh);
    // One more than before: the end of fresh ended its access object exactly once.
    EXPECT_EQ(g_accessEnded, 2);
}

} // namespace

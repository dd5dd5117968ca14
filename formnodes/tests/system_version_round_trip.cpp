// A form of every XFDL version the read knows, read and written through every door of the
// writer, reads back to the same tree. The versions are the rows of the version table the
// read itself looks versions up in (tamberly/xfdl_namespace.h), each in the shapes the read
// takes them: with the version's namespace, and below 6.0 with a "version" attribute alone;
// each in UTF-8 (with a character beyond the first plane) and in ISO-8859-1. The doors: a
// file, a save through each content encoding of "saveformat", a pool, gzip by flag, a
// transmission as the form's own type, and the string.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Document.h"
#include "NamedNodeMap.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "support/write_doors.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"

using namespace nctest;

namespace {

struct VersionRow {
    uint32_t number;
    const char *text;
};
#define NC_TEST_ROW(number, text) {number, text},
constexpr VersionRow kVersions[] = {TB_XFDL_VERSION_ROWS(NC_TEST_ROW)};
#undef NC_TEST_ROW

constexpr uint32_t kVersion30 = 0x03000000u;
constexpr uint32_t kVersion60 = 0x06000300u;
// Message 12330's text (a program without the message texts names the number).
constexpr const char *kNeedsUfdl30 = "This function or operation requires at least a 3.0.0 UFDL form.";
constexpr uint32_t kReadFlags = ZFL_READ_NO_COMPUTES;

struct Obj {
    VQSObject o = nullptr;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

std::string take(TBWChar *text) {
    std::string s = narrow(text);
    cp_freeW(text);
    return s;
}

// The options the system keeps for the viewer: no write gives them, the read makes them
// again after the options the form has.
bool kept_for_viewer(const std::string &name) {
    for (const char *n : {"version", "itemfirst", "itemlast", "itemnext", "itemprevious", "pagefirst", "pagelast",
                          "pagenext", "pageprevious", "activated", "focused", "mouseover", "dirtyflag", "keypress",
                          "focuseditem"})
        if (name == n) return true;
    return false;
}

std::string trimmed(const std::string &v) {
    const size_t a = v.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return v.substr(a, v.find_last_not_of(" \t\r\n") - a + 1);
}

// How two trees are compared: as they stand, or as the same form in the old layout of the
// versions before 6.0, which gives every form back with the markers of that layout (the
// "content" attributes "array" and "compute"), its computes without their XFDL namespace
// and with the layout's white space around them, and the options kept for the viewer
// made again after the form's own.
enum class Compare { kAsTheyStand, kAsTheSameForm };

// The elements as a reader of the XML sees them: each element's namespace URI and local
// name, its attributes (namespace URI, local name, value; declarations are not
// attributes), sorted, and its own text when that is more than white space.
void dump_tree(VQSObject element, int depth, std::string &out, Compare compare = Compare::kAsTheyStand) {
    const bool form = compare == Compare::kAsTheSameForm;
    TBWChar *ns = nullptr, *local = nullptr;
    Node_GetNamespaceURIW(element, &ns);
    Node_GetLocalNameW(element, &local);
    const std::string nsText = take(ns), localName = take(local);
    if (form && depth == 3 && kept_for_viewer(localName)) return;
    out += std::string(depth, ' ') + "{" + nsText + "}" + localName + "\n";
    std::vector<std::string> attrs;
    Obj attributes;
    if (Node_GetAttributes(element, attributes.out()) == 0 && attributes) {
        uint32_t n = 0;
        NamedNodeMap_GetLength(attributes, &n);
        for (uint32_t i = 0; i < n; ++i) {
            Obj a;
            NamedNodeMap_Item(attributes, i, a.out());
            TBWChar *ans = nullptr, *alocal = nullptr, *avalue = nullptr;
            Node_GetNamespaceURIW(a, &ans);
            Node_GetLocalNameW(a, &alocal);
            Node_GetNodeValueW(a, &avalue);
            std::string ansText = take(ans);
            std::string name = take(alocal), value = take(avalue);
            if (ansText == "http://www.w3.org/2000/xmlns/") continue;
            if (form && ansText.empty() && name == "content" && (value == "array" || value == "compute")) continue;
            if (form && name == "compute" && (ansText.empty() || ansText == nsText)) {
                ansText.clear();
                value = trimmed(value);
            }
            attrs.push_back("{" + ansText + "}" + name + "=" + value);
        }
    }
    std::sort(attrs.begin(), attrs.end());
    for (const std::string &a : attrs) out += std::string(depth, ' ') + " @" + a + "\n";
    std::string text;
    Obj child;
    Node_GetFirstChild(element, child.out());
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == 3 || type == 4) {
            TBWChar *v = nullptr;
            Node_GetNodeValueW(child, &v);
            text += take(v);
        } else if (type == 1) {
            dump_tree(child, depth + 1, out, compare);
        }
        Obj next;
        Node_GetNextSibling(child, next.out());
        std::swap(child.o, next.o);
    }
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) out += std::string(depth, ' ') + " #" + text + "\n";
}

// The tree of a form node's document and the form's version.
struct Seen {
    std::string tree;
    uint32_t version = 0;
};

Seen seen(VQSObject form, Compare compare = Compare::kAsTheyStand) {
    Seen s;
    Obj element;
    if (OMUtils_ConvertToNode(form, element.out()) != 0 || !element) return s;
    dump_tree(element, 0, s.tree, compare);
    s.version = ZFLGetFormVersion(form);
    return s;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::string example_form() {
    std::ifstream in(source_path("examples/forms/sample.xfdl"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string version_text(uint32_t number) {
    char *text = nullptr;
    ZUConvertVersionNumberToString(number, &text);
    std::string s = text ? text : "";
    cp_freeA(text);
    return s;
}

struct Shape {
    std::string what;
    std::string bytes;
};

// The example form in the shapes of one row of the table: its namespace (with the
// row's text as its "version" attribute, as a person edits it, and with the full version
// number's text) and, below 6.0, the "version" attribute alone; in UTF-8 and in ISO-8859-1.
std::vector<Shape> shapes_of(const VersionRow &row) {
    const std::string base = TB_NAMESPACE_BASE_URI "/XFDL/";
    std::string form = example_form();
    form = replaced(form, base + "6.5\"", base + row.text + "\"");
    std::vector<Shape> out;
    auto with_version = [&](const std::string &f, const std::string &version) {
        return replaced(f, "version=\"6.5\">", "version=\"" + version + "\">");
    };
    std::vector<Shape> plain = {
        {"namespace, version " + std::string(row.text), with_version(form, row.text)},
        {"namespace, version " + version_text(row.number), with_version(form, version_text(row.number))},
    };
    if (row.number < kVersion60) {
        // Without the default namespace: the elements carry none, the "xfdl" prefix of the
        // compute attributes stays declared.
        std::string bare = replaced(form, "<XFDL xmlns=\"" + base + row.text + "\" ", "<XFDL ");
        plain.push_back({"version attribute " + std::string(row.text), with_version(bare, row.text)});
        plain.push_back({"version attribute " + version_text(row.number), with_version(bare, version_text(row.number))});
    }
    for (const Shape &s : plain) {
        const std::string value = "Records &amp; Archives";
        out.push_back({s.what + ", UTF-8", replaced(s.bytes, value, value + " \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x81")});
        std::string latin = replaced(s.bytes, value, value + " \xE9t\xE9");
        latin = replaced(latin, "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
        out.push_back({s.what + ", ISO-8859-1", latin});
    }
    return out;
}

// The form's global item given a "saveformat" (none for an empty type).
std::string with_saveformat(const std::string &form, const std::string &type) {
    if (type.empty()) return form;
    const std::string at = "<custom:department>";
    std::string out = form;
    out.insert(out.find(at), "<saveformat>" + replaced(type, "\"", "&quot;") + "</saveformat>\n         ");
    return out;
}

std::pair<int32_t, std::string> last_error() {
    char *text = nullptr;
    int32_t message = 0;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    std::string out = text ? text : "";
    cp_freeA(text);
    ZEClearError(0);
    return {message, out};
}

class VersionRoundTrip : public ::testing::Test {
  protected:
    TempFolder folder;

    // Reads the file, or refuses with the reason.
    VQSObject read_file(const std::string &path, std::string *why) {
        VQSObject form = ZFLReadForm(path.c_str(), kReadFlags);
        if (!form) *why = last_error().second;
        return form;
    }
};

struct Door {
    const char *name;
    std::string saveformat; // the form's "saveformat", or none
    // Writes the form; the form read back, or null with the reason. A door may refuse a
    // form (then `refused` is set and its message given).
    std::function<VQSObject(VQSObject form, const std::string &path, std::string *why, int32_t *refused)> write;
};

VQSObject read_path(const std::string &path, std::string *why) {
    VQSObject back = ZFLReadForm(path.c_str(), kReadFlags);
    if (!back) *why = last_error().second;
    return back;
}

Door file_door(const char *name, const std::string &saveformat, uint32_t flags) {
    return {name, saveformat, [flags](VQSObject form, const std::string &path, std::string *why, int32_t *) -> VQSObject {
                if (ZFLWriteForm(form, path.c_str(), nullptr, flags) != 0) {
                    *why = "write failed: " + last_error().second;
                    return nullptr;
                }
                return read_path(path, why);
            }};
}

// The doors of the writer: a file as it stands, with gzip and for transmission, a pool,
// the string; and, when `saveformats` is set, a save under each "saveformat" of both XFDL
// types and every content encoding the read decodes (else one save under the form's own).
std::vector<Door> writer_doors(bool saveformats) {
    std::vector<Door> doors = {
        file_door("file", "", 0),
        file_door("file, gzip", "", WRITE_GZIP),
        file_door("file, for transmission", "", WRITE_FOR_TRANSMIT),
        {"pool", "",
         [](VQSObject form, const std::string &path, std::string *why, int32_t *) -> VQSObject {
             VQSObject pool = DPOpenFileW(tb::platform::utf8_to_utf16(path).c_str(), u"wb");
             if (!pool) {
                 *why = "no pool";
                 return nullptr;
             }
             const int32_t st = ZFLWriteFormPool(form, pool, nullptr, 0);
             DPClose(&pool);
             if (st != 0) {
                 *why = "write failed: " + last_error().second;
                 return nullptr;
             }
             return read_path(path, why);
         }},
        {"string", "",
         [](VQSObject form, const std::string &, std::string *why, int32_t *refused) -> VQSObject {
             TBWChar *text = nullptr;
             if (ZFLWriteFormToStringW(form, &text, nullptr, 0) != 0) {
                 const auto [message, reason] = last_error();
                 *refused = message;
                 *why = "write failed: " + reason;
                 return nullptr;
             }
             VQSObject back = ZFLReadFormFromStringW(text, kReadFlags);
             cp_freeW(text);
             if (!back) *why = last_error().second;
             return back;
         }},
    };
    if (!saveformats) {
        doors.push_back(file_door("save", "", WRITE_FOR_SAVE));
        return doors;
    }
    for (const char *encoding : {"", "gzip", "base64-gzip", "asc-gzip"}) {
        for (const char *type : {"application/vnd.xfdl", "application/x-xfdl"}) {
            const std::string mime = *encoding ? std::string(type) + ";content-encoding=\"" + encoding + "\"" : type;
            doors.push_back(file_door("save", mime, WRITE_FOR_SAVE));
        }
    }
    return doors;
}

// Each version of the read's table is a test of its own (a process each, so that a slow
// build, under the sanitizers, runs them side by side): every shape of the row that no row
// before it gives, through every door of the writer.
class VersionRoundTripRows : public VersionRoundTrip, public ::testing::WithParamInterface<size_t> {};

TEST_P(VersionRoundTripRows, EveryVersionTheReadKnowsReadsBackThroughEveryDoorOfTheWriter) {
    const std::vector<Door> doors = writer_doors(true);
    const VersionRow &row = kVersions[GetParam()];
    // Rows that share a namespace give some shapes twice: each is read by the first row that
    // gives it.
    std::set<std::string> tried;
    for (size_t i = 0; i < GetParam(); ++i)
        for (const Shape &shape : shapes_of(kVersions[i])) tried.insert(shape.bytes);
    for (const Shape &shape : shapes_of(row)) {
        if (!tried.insert(shape.bytes).second) continue;
        for (const Door &door : doors) {
            SCOPED_TRACE(std::string(row.text) + " (" + shape.what + "), " + door.name + " " + door.saveformat);
            const std::string source = folder.write("source.xfdl", with_saveformat(shape.bytes, door.saveformat));
            std::string why;
            VQSObject form = read_file(source, &why);
            ASSERT_NE(form, nullptr) << "the read refuses the form it knows: " << why;
            const Seen before = seen(form);
            ASSERT_FALSE(before.tree.empty());
            const std::string out = (folder.path / "written.xfdl").string();
            std::remove(out.c_str());
            int32_t refused = 0;
            VQSObject back = door.write(form, out, &why, &refused);
            if (!back && refused) {
                // Only the string door refuses, and only a form before 3.0.
                EXPECT_EQ(std::string(door.name), "string");
                EXPECT_LT(before.version, kVersion30);
                EXPECT_TRUE(why.find(kNeedsUfdl30) != std::string::npos || why.find("12330") != std::string::npos)
                    << why;
                ZFLDestroy(form);
                continue;
            }
            EXPECT_NE(back, nullptr) << "the written form is refused: " << why;
            if (back) {
                const Seen after = seen(back);
                EXPECT_EQ(after.version, before.version);
                EXPECT_EQ(after.tree, before.tree);
                ZFLDestroy(back);
            }
            ZFLDestroy(form);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, VersionRoundTripRows, ::testing::Range<size_t>(0, std::size(kVersions)));

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes a door writes of a form: the file, or the string as UTF-8.
std::string written_by(const Door &door, VQSObject form, const std::string &path, VQSObject *back, std::string *why) {
    int32_t refused = 0;
    *back = door.write(form, path, why, &refused);
    if (std::string(door.name) != "string") return *back ? file_bytes(path) : std::string();
    TBWChar *text = nullptr;
    if (!*back || ZFLWriteFormToStringW(form, &text, nullptr, 0) != 0) return {};
    return take(text);
}

class SavedAgainRows : public VersionRoundTrip, public ::testing::WithParamInterface<size_t> {};

// A form read and saved, read again and saved again unchanged, gives the same bytes: the
// read's own options (which no write gives) come back with their layout, and the layout
// goes with them at the next write; at every door, in every shape of every version.
TEST_P(SavedAgainRows, AFormSavedAgainUnchangedIsSavedAsItWas) {
    const std::vector<Door> doors = writer_doors(true);
    const VersionRow &row = kVersions[GetParam()];
    std::set<std::string> tried;
    for (size_t i = 0; i < GetParam(); ++i)
        for (const Shape &shape : shapes_of(kVersions[i])) tried.insert(shape.bytes);
    for (const Shape &shape : shapes_of(row)) {
        if (!tried.insert(shape.bytes).second) continue;
        for (const Door &door : doors) {
            SCOPED_TRACE(std::string(row.text) + " (" + shape.what + "), " + door.name + " " + door.saveformat);
            std::string why;
            VQSObject form = read_file(folder.write("source.xfdl", with_saveformat(shape.bytes, door.saveformat)), &why);
            ASSERT_NE(form, nullptr) << why;
            const std::string first = (folder.path / "first.xfdl").string(), again = (folder.path / "again.xfdl").string();
            VQSObject back = nullptr, backAgain = nullptr;
            const std::string once = written_by(door, form, first, &back, &why);
            ZFLDestroy(form);
            if (!back) {
                // The string door refuses a form before 3.0 (the round trip above says so).
                EXPECT_EQ(std::string(door.name), "string") << why;
                continue;
            }
            const std::string twice = written_by(door, back, again, &backAgain, &why);
            ZFLDestroy(back);
            ASSERT_NE(backAgain, nullptr) << why;
            ZFLDestroy(backAgain);
            EXPECT_FALSE(once.empty());
            EXPECT_EQ(twice.size(), once.size());
            EXPECT_TRUE(twice == once) << "first:\n" << once << "\nagain:\n" << twice;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, SavedAgainRows, ::testing::Range<size_t>(0, std::size(kVersions)));

// The example form of XFDL 5.0, which names no version on its root and so is written in the
// 6.0 layout, saved again unchanged through every door is saved as it was.
TEST_F(VersionRoundTrip, TheOlderExampleFormSavedAgainIsSavedAsItWas) {
    for (const Door &door : writer_doors(false)) {
        SCOPED_TRACE(door.name);
        std::string why;
        VQSObject form = read_file(source_path("examples/forms/leave-5.0.xfdl"), &why);
        ASSERT_NE(form, nullptr) << why;
        VQSObject back = nullptr, backAgain = nullptr;
        const std::string once = written_by(door, form, (folder.path / "first.xfdl").string(), &back, &why);
        ZFLDestroy(form);
        ASSERT_NE(back, nullptr) << why;
        const std::string twice = written_by(door, back, (folder.path / "again.xfdl").string(), &backAgain, &why);
        ZFLDestroy(back);
        ASSERT_NE(backAgain, nullptr) << why;
        ZFLDestroy(backAgain);
        EXPECT_FALSE(once.empty());
        EXPECT_TRUE(twice == once) << "first:\n" << once << "\nagain:\n" << twice;
    }
}

// A form of each version of the read's table whose option holds an element that undeclares
// the default namespace (<data xmlns="">, the shape of a 5.x "bindmodel" instance), alone, with
// a character beyond the first plane in a field, with an element of another namespace inside
// it, and with both: the read leaves every element and its declarations in agreement, so every
// door of the writer writes the tree the read made (a form before 6.0 that the old layout
// cannot carry goes to the 6.0 layout) and the form reads back to the same tree.
std::string undeclaring_form(const VersionRow &row, bool beyondBmp, bool foreign) {
    const std::string ns = TB_NAMESPACE_BASE_URI "/XFDL/" + std::string(row.text);
    const std::string inside = foreign ? "<n>1</n><q:extra xmlns:q=\"urn:tamberly:q\">2</q:extra>" : "<n>1</n>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns +
           "\" version=\"" + version_text(row.number) + "\">\n"
           "   <globalpage sid=\"global\">\n      <global sid=\"global\">\n"
           "         <bindmodel><instances><instance id=\"a\"><data xmlns=\"\">" + inside +
           "</data></instance></instances></bindmodel>\n"
           "      </global>\n   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n      <global sid=\"global\"><label>Page</label></global>\n"
           "      <field sid=\"NAME\"><value>Ada" + std::string(beyondBmp ? " \xF0\x9F\x93\x81" : "") +
           "</value></field>\n   </page>\n</XFDL>\n";
}

class UndeclaredDefaultRows : public VersionRoundTrip, public ::testing::WithParamInterface<size_t> {};

TEST_P(UndeclaredDefaultRows, AnElementThatUndeclaresTheDefaultNamespaceIsWrittenThroughEveryDoorAndReadsBack) {
    const VersionRow &row = kVersions[GetParam()];
    for (const bool beyondBmp : {false, true}) {
        for (const bool foreign : {false, true}) {
            const std::string source = folder.write("source.xfdl", undeclaring_form(row, beyondBmp, foreign));
            for (const write_doors::Door &door : write_doors::kWriteDoors) {
                SCOPED_TRACE(std::string(row.text) + " (" + version_text(row.number) + ")" +
                             (beyondBmp ? ", beyond the first plane" : "") + (foreign ? ", another namespace" : "") +
                             ", " + door.what);
                std::string why;
                VQSObject form = read_file(source, &why);
                ASSERT_NE(form, nullptr) << "the read refuses the form it knows: " << why;
                // The tree as the read made it, compared as the same form: the old layout's
                // markers and the options kept for the viewer aside.
                const Seen before = seen(form, Compare::kAsTheSameForm);
                const std::string out = (folder.path / "written.xfdl").string();
                std::remove(out.c_str());
                ZEClearError(0);
                const bool written = door.write(form, out);
                const auto [message, reason] = last_error();
                ZFLDestroy(form);
                if (!written && std::string(door.what) == "ZFLWriteFormToString" && before.version < kVersion30) {
                    // The string refuses a form before 3.0, whatever it holds.
                    EXPECT_TRUE(reason.find(kNeedsUfdl30) != std::string::npos || message == 12330) << reason;
                    continue;
                }
                ASSERT_TRUE(written) << "the tree the read made is not written: " << reason;
                VQSObject back = read_path(out, &why);
                ASSERT_NE(back, nullptr) << "the written form is refused: " << why;
                const Seen after = seen(back, Compare::kAsTheSameForm);
                EXPECT_EQ(after.version, before.version);
                EXPECT_EQ(after.tree, before.tree);
                ZFLDestroy(back);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, UndeclaredDefaultRows, ::testing::Range<size_t>(0, std::size(kVersions)));

// Every number the table names for a namespace of its own is the version of a form of one of
// the table's shapes, as the read gives it.
TEST_F(VersionRoundTrip, EveryNumberOfTheTableIsReadFromOneOfItsShapes) {
    std::set<uint32_t> seenNumbers;
    std::set<std::string> tried;
    for (const VersionRow &row : kVersions) {
        for (const Shape &shape : shapes_of(row)) {
            if (!tried.insert(shape.bytes).second) continue;
            SCOPED_TRACE(std::string(row.text) + " (" + shape.what + ")");
            std::string why;
            VQSObject form = read_file(folder.write("source.xfdl", shape.bytes), &why);
            ASSERT_NE(form, nullptr) << "the read refuses the form it knows: " << why;
            seenNumbers.insert(seen(form).version);
            ZFLDestroy(form);
        }
    }
    for (const VersionRow &row : kVersions) {
        const bool first = std::find_if(std::begin(kVersions), std::end(kVersions), [&](const VersionRow &r) {
                               return std::string(r.text) == row.text;
                           })->number == row.number;
        if (first) {
            EXPECT_TRUE(seenNumbers.count(row.number)) << row.text;
        }
    }
}

// The example form of XFDL 5.0 (its global page and items written out, no "version"
// attribute, its "saveformat" asc-gzip), read and written through every door, reads back.
TEST_F(VersionRoundTrip, TheOlderExampleFormReadsBackThroughEveryDoorOfTheWriter) {
    const std::string source = source_path("examples/forms/leave-5.0.xfdl");
    for (const Door &door : writer_doors(false)) {
        SCOPED_TRACE(door.name);
        std::string why;
        VQSObject form = read_file(source, &why);
        ASSERT_NE(form, nullptr) << why;
        const Seen before = seen(form);
        EXPECT_EQ(before.version, 0x05000300u);
        const std::string out = (folder.path / "written.xfdl").string();
        std::remove(out.c_str());
        int32_t refused = 0;
        VQSObject back = door.write(form, out, &why, &refused);
        EXPECT_NE(back, nullptr) << "the written form is refused: " << why;
        if (back) {
            // The form global's "version" is a run-time option: the writer leaves it out in
            // every version and the read makes it again, after the form's own options.
            auto without_version = [](std::string tree) {
                return replaced(tree, "   {" TB_NAMESPACE_BASE_URI "/XFDL/5.0}version\n    #5.0.0\n", "");
            };
            const Seen after = seen(back);
            EXPECT_EQ(after.version, before.version);
            EXPECT_NE(after.tree.find("}version\n    #5.0.0\n"), std::string::npos);
            EXPECT_EQ(without_version(after.tree), without_version(before.tree));
            ZFLDestroy(back);
        }
        ZFLDestroy(form);
    }
}

// A small form of XFDL 5.0 whose root names its version.
std::string small_older_form() {
    const std::string ns = TB_NAMESPACE_BASE_URI "/XFDL/5.0";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns +
           "\" xmlns:custom=\"urn:tamberly:test\" version=\"5.0.0\">\n"
           "   <globalpage sid=\"global\"><global sid=\"global\">"
           "<formid><title>Leave</title></formid></global></globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n"
           "      <!-- days asked -->\n"
           "      <field sid=\"NAME\"><value>Ada</value></field>\n"
           "      <field sid=\"DAYS\"><value xfdl:compute=\"'1' + '2'\">3</value>"
           "<format><datatype>integer</datatype><presentation>999</presentation></format></field>\n"
           "   </page>\n"
           "</XFDL>\n";
}

// A form before 6.0 whose root names its version is written in the old layout, as every
// such form was written before, unless the tree holds what that layout cannot give back:
// then in the 6.0 layout. Either way it reads back. Each row changes a small 5.0 form.
TEST_F(VersionRoundTrip, AnOlderFormIsWrittenInTheOldLayoutUnlessItHoldsWhatThatLayoutCannotCarry) {
    const std::string ns = TB_NAMESPACE_BASE_URI "/XFDL/5.0";
    const std::string base = small_older_form();
    const std::string beyond = "\xF0\x9F\x93\x81"; // U+1F4C1, beyond the first plane
    // U+30080: both halves of its pair (U+D880 U+DC80) are units the old layout escapes one
    // by one, so that only the look for a surrogate in the whole text finds it.
    const std::string escapedHalves = "\xF0\xB0\x82\x80";
    struct Row {
        const char *what;
        std::string form;
        bool oldLayout; // written in the old layout (no namespace declared)
        uint32_t version;
    } rows[] = {
        {"nothing the old layout cannot carry", base, true, 0x05000300u},
        {"version text of major and minor", replaced(base, "version=\"5.0.0\"", "version=\"5.0\""), true,
         0x05000300u},
        {"no namespace, the version attribute alone",
         replaced(base, "<XFDL xmlns=\"" + ns + "\" ", "<XFDL "), true, 0x05000300u},
        {"an option of another namespace",
         replaced(base, "<value>Ada</value>", "<value>Ada</value><custom:department>Records</custom:department>"),
         false, 0x05000300u},
        {"an attribute of another namespace",
         replaced(base, "<field sid=\"NAME\">", "<field sid=\"NAME\" custom:note=\"kept\">"), false, 0x05000300u},
        {"a value beyond the first plane", replaced(base, "<value>Ada</value>", "<value>Ada " + beyond + "</value>"),
         false, 0x05000300u},
        {"an escaped value beyond the first plane",
         replaced(base, "<value>Ada</value>", "<value>Ad\xC3\xA9 " + beyond + "</value>"), false, 0x05000300u},
        {"a value beyond the first plane whose halves are both escaped",
         replaced(base, "<value>Ada</value>", "<value>Ada " + escapedHalves + "</value>"), false, 0x05000300u},
        {"a compute beyond the first plane",
         replaced(base, "xfdl:compute=\"'1' + '2'\"", "xfdl:compute=\"'1' + '" + beyond + "'\""), false,
         0x05000300u},
        {"a comment beyond the first plane", replaced(base, "days asked", "days " + beyond), false, 0x05000300u},
        {"no namespace, a value beyond the first plane",
         replaced(replaced(base, "<XFDL xmlns=\"" + ns + "\" ", "<XFDL "), "<value>Ada</value>",
                  "<value>Ada " + beyond + "</value>"),
         false, 0x05000300u},
        {"a version attribute of another version than the namespace",
         replaced(base, "version=\"5.0.0\"", "version=\"5.1.0\""), false, 0x05000300u},
        {"no version attribute", replaced(base, " version=\"5.0.0\"", ""), false, 0x05000300u},
    };
    for (const Row &row : rows) {
        for (const Door &door : writer_doors(false)) {
            SCOPED_TRACE(std::string(row.what) + ", " + door.name);
            const std::string source = folder.write("source.xfdl", row.form);
            std::string why;
            VQSObject form = read_file(source, &why);
            ASSERT_NE(form, nullptr) << why;
            ASSERT_EQ(ZFLGetFormVersion(form), row.version);
            const Compare compare = row.oldLayout ? Compare::kAsTheSameForm : Compare::kAsTheyStand;
            const Seen before = seen(form, Compare::kAsTheSameForm), strict = seen(form);
            const std::string out = (folder.path / "written.xfdl").string();
            std::remove(out.c_str());
            int32_t refused = 0;
            VQSObject back = door.write(form, out, &why, &refused);
            EXPECT_NE(back, nullptr) << "the written form is refused: " << why;
            if (back) {
                EXPECT_EQ(ZFLGetFormVersion(back), row.version);
                // Every row reads back as the same form; a row in the 6.0 layout as it stood,
                // but for the options kept for the viewer, which the read makes again.
                EXPECT_EQ(seen(back, Compare::kAsTheSameForm).tree, before.tree);
                if (compare == Compare::kAsTheyStand) {
                    auto without_kept = [](const std::string &tree) {
                        std::string outTree;
                        std::istringstream lines(tree);
                        bool skipping = false;
                        for (std::string line; std::getline(lines, line);) {
                            const size_t indent = line.find_first_not_of(' ');
                            if (indent == 3) {
                                const size_t close = line.find('}');
                                skipping = close != std::string::npos && kept_for_viewer(line.substr(close + 1));
                            } else if (indent < 3) {
                                skipping = false;
                            }
                            if (!skipping) outTree += line + "\n";
                        }
                        return outTree;
                    };
                    EXPECT_EQ(without_kept(seen(back).tree), without_kept(strict.tree));
                }
                ZFLDestroy(back);
            }
            if (std::string(door.name) == "file") {
                std::ifstream in(out, std::ios::binary);
                const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(written.find("xmlns") == std::string::npos, row.oldLayout) << written;
            }
            ZFLDestroy(form);
        }
    }
}

// The same through the DOM, after the read: what the old layout trims or drops sends the
// form to the 6.0 layout, and it reads back as it stood.
TEST_F(VersionRoundTrip, AnOlderFormChangedThroughTheDomIsWrittenInTheLayoutThatCarriesIt) {
    const std::string ns = TB_NAMESPACE_BASE_URI "/XFDL/5.0";
    const std::u16string ns16(ns.begin(), ns.end());
    // The first element child of the element of that "sid" (itself when `child` is false).
    auto element_of = [](VQSObject form, const char16_t *sid, bool child) {
        Obj root, found;
        OMUtils_ConvertToNode(form, root.out());
        found.o = element_by_sid(root, sid);
        VQSObject out = nullptr;
        if (!found) return out;
        if (!child) {
            std::swap(out, found.o);
            return out;
        }
        Node_GetFirstChildByType(found, 1, &out);
        return out;
    };
    struct Change {
        const char *what;
        std::function<bool(VQSObject form)> make;
        bool oldLayout;
    } changes[] = {
        {"nothing", [](VQSObject) { return true; }, true},
        {"an attribute whose value has white space at its ends",
         [&](VQSObject form) {
             Obj field;
             field.o = element_of(form, u"NAME", false);
             return field && Element_SetAttributeNSW(field, nullptr, u"note", u" kept ") == 0;
         },
         // The form writer's options keep attribute values as they stand.
         true},
        {"an attribute of the page's global item beside its identifier",
         [&](VQSObject form) {
             Obj global;
             global.o = element_of(form, u"PAGE1", true);
             return global && Element_SetAttributeNSW(global, nullptr, u"note", u"kept") == 0;
         },
         false},
        {"an element in a computed value",
         [&](VQSObject form) {
             Obj value, document, part, appended;
             value.o = element_of(form, u"DAYS", true);
             return value && Node_GetOwnerDocument(value, document.out()) == 0 &&
                    Document_CreateElementNSW(document, ns16.c_str(), u"ae", part.out()) == 0 &&
                    Node_AppendChild(value, part, appended.out()) == 0;
         },
         false},
    };
    const std::string source = folder.write("source.xfdl", small_older_form());
    for (const Change &change : changes) {
        for (const Door &door : writer_doors(false)) {
            SCOPED_TRACE(std::string(change.what) + ", " + door.name);
            std::string why;
            VQSObject form = read_file(source, &why);
            ASSERT_NE(form, nullptr) << why;
            ASSERT_TRUE(change.make(form)) << last_error().second;
            const Seen before = seen(form, Compare::kAsTheSameForm);
            const std::string out = (folder.path / "written.xfdl").string();
            std::remove(out.c_str());
            int32_t refused = 0;
            VQSObject back = door.write(form, out, &why, &refused);
            EXPECT_NE(back, nullptr) << "the written form is refused: " << why;
            if (back) {
                EXPECT_EQ(ZFLGetFormVersion(back), 0x05000300u);
                EXPECT_EQ(seen(back, Compare::kAsTheSameForm).tree, before.tree);
                ZFLDestroy(back);
            }
            if (std::string(door.name) == "file") {
                std::ifstream in(out, std::ios::binary);
                const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(written.find("xmlns") == std::string::npos, change.oldLayout) << written;
            }
            ZFLDestroy(form);
        }
    }
}

// The older forms of the repository's folders (found by the version the read gives them),
// written through every door, give the bytes the tree before gave wherever the form read
// those bytes back as the same form: the golden files of formnodes/tests/golden/older,
// made from that tree by make_goldens.cpp, whose MANIFEST names every form and door. The
// bytes a signature covers are the same for every one of them.
TEST_F(VersionRoundTrip, TheOlderFormsOfTheRepositoryAreWrittenByteForByteAsBefore) {
    const std::string goldens = source_path("formnodes/tests/golden/older");
    std::map<std::pair<std::string, std::string>, std::string> manifest;
    std::set<std::string> listed;
    {
        std::ifstream in(goldens + "/MANIFEST");
        for (std::string name, door, status; in >> name >> door >> status;) {
            manifest[{name, door}] = status;
            listed.insert(name);
        }
    }
    ASSERT_FALSE(manifest.empty());
    struct DoorOf {
        const char *name;
        int kind; // 0 a file, 1 the string, 2 a pool
        uint32_t flags;
    } doors[] = {{"file", 0, 0},   {"save", 0, WRITE_FOR_SAVE}, {"transmit", 0, WRITE_FOR_TRANSMIT},
                 {"string", 1, 0}, {"pool", 2, 0},              {"signature", 0, WRITE_FOR_SIGNATURE}};
    std::set<std::string> found;
    int same = 0;
    for (const char *where :
         {"examples/forms", "formnodes/tests/forms", "viewer/tests/forms", "msgs/resources/forms", "viewmsgs/resources/forms"}) {
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(source_path(where)))
            if (entry.is_regular_file() && entry.path().extension() == ".xfdl") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            VQSObject probe = ZFLReadForm(file.c_str(), kReadFlags);
            if (!probe) {
                last_error();
                continue;
            }
            const uint32_t version = ZFLGetFormVersion(probe);
            ZFLDestroy(probe);
            if (version >= kVersion60) continue;
            const std::string name = std::string(where) + "/" + file.filename().string();
            found.insert(name);
            std::string flat = name;
            std::replace(flat.begin(), flat.end(), '/', '_');
            for (const DoorOf &d : doors) {
                SCOPED_TRACE(name + ", " + d.name);
                const auto status = manifest.find({name, d.name});
                ASSERT_NE(status, manifest.end()) << "no golden: make them again with make_goldens.cpp";
                VQSObject form = ZFLReadForm(file.c_str(), kReadFlags);
                ASSERT_NE(form, nullptr);
                const Seen before = seen(form, Compare::kAsTheSameForm);
                const std::string out = (folder.path / "written.xfdl").string();
                std::remove(out.c_str());
                int32_t st = 0;
                std::string bytes;
                if (d.kind == 0) {
                    st = ZFLWriteForm(form, out.c_str(), nullptr, d.flags);
                } else if (d.kind == 1) {
                    TBWChar *text = nullptr;
                    st = ZFLWriteFormToStringW(form, &text, nullptr, 0);
                    bytes = narrow(text);
                    cp_freeW(text);
                } else {
                    VQSObject pool = DPOpenFileW(tb::platform::utf8_to_utf16(out).c_str(), u"wb");
                    st = pool ? ZFLWriteFormPool(form, pool, nullptr, 0) : -1;
                    DPClose(&pool);
                }
                ZFLDestroy(form);
                ASSERT_EQ(st, 0) << last_error().second;
                if (d.kind != 1) {
                    std::ifstream in(out, std::ios::binary);
                    bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                } else {
                    folder.write("written.xfdl", bytes);
                }
                if (status->second == "same" || status->second == "signed") {
                    std::ifstream in(goldens + "/" + flat + "." + d.name, std::ios::binary);
                    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    ASSERT_FALSE(golden.empty());
                    EXPECT_EQ(bytes, golden);
                    same += status->second == "same";
                }
                if (d.flags == WRITE_FOR_SIGNATURE) continue;
                // Every other door reads back as the same form, golden or not.
                std::string why;
                VQSObject back = read_path(out, &why);
                EXPECT_NE(back, nullptr) << why;
                if (back) {
                    EXPECT_EQ(seen(back, Compare::kAsTheSameForm).tree, before.tree);
                    ZFLDestroy(back);
                }
            }
        }
    }
    // Every older form has its goldens, every golden names an older form, and some bytes of
    // the tree before are compared.
    EXPECT_EQ(found, listed);
    EXPECT_GT(same, 0);
}
} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

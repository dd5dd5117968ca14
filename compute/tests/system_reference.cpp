// Form references with the system started: the class behind the scheme "XFDL", its
// accessors, validation against context nodes of every level, and resolution on small
// hand-written forms (compared with Python's xml.etree where the answer is a plain path).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ComputeManager.h"
#include "Config.h"
#include "Document.h"
#include "ConfigManager.h"
#include "Element.h"
#include "Element_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "NodeList.h"
#include "PropertyAccess.h"
#include "Reference.h"
#include "VQSUserData.h"
#include "XFDLReference.h"
#include "formnodes_fixture.h"
#include "modulekit/dom_calls.h"
#include "reference/reference.h"
#include "signature_lock.h"
#include "system_dom.h"
#include "xfdlcodes/codes.h"

using namespace nctest;
using namespace tb::compute;
using Obj = xdomtest::Ref; // a counted reference released at scope end

namespace {

VQSObject make_reference(const char16_t *text, VQSObject context, const char16_t *scheme = u"XFDL") {
    Obj m;
    if (ComputeManager_GetSingleton(m.out()) != 0 || !m) return nullptr;
    VQSObject ref = nullptr;
    if (ComputeManager_CreateReferenceW(m, scheme, text, context, nullptr, &ref) != 0) return nullptr;
    return ref;
}

std::string string_of(VQSObject ref) {
    TBWChar *s = nullptr;
    if (Reference_GetReferenceStringW(ref, &s) != 0) return "<failed>";
    std::string out = s ? narrow(s) : "<none>";
    cp_freeW(s);
    return out;
}

TEST(XFDLReferenceClass, SchemesCreateObjectsWithTheirString) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    for (const char16_t *scheme : {u"XFDL", u"xfdl"}) {
        Obj ref(make_reference(u"global.global.version", form.root, scheme));
        ASSERT_NE(ref.o, nullptr);
        EXPECT_EQ(string_of(ref), "global.global.version");
        Obj context, ns;
        EXPECT_EQ(Reference_GetContextNode(ref, context.out()), 0);
        EXPECT_EQ(context.o, form.root);
        // The manager stands the context node in for a missing namespace node.
        EXPECT_EQ(Reference_GetNSNode(ref, ns.out()), 0);
        EXPECT_EQ(ns.o, form.root);
        uint32_t code = 1, type = 1;
        EXPECT_EQ(XFDLReference_GetReferenceCode(ref, &code), 0);
        EXPECT_EQ(XFDLReference_GetReferenceType(ref, &type), 0);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(type, 0u);
        EXPECT_EQ(XFDLReference_SetReferenceCode(ref, 0x4001), 0);
        EXPECT_EQ(XFDLReference_GetReferenceCode(ref, &code), 0);
        EXPECT_EQ(code, 0x4001u);
        EXPECT_EQ(Reference_Validate(ref), 0);
    }
}

TEST(XFDLReferenceClass, InitializeStoresEverythingAndMissingArgumentsAreRefused) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Obj ref(make_reference(u"x", form.root));
    ASSERT_NE(ref.o, nullptr);
    Obj page(element_by_sid(form.root, u"PAGE1"));
    ASSERT_EQ(XFDLReference_InitializeW(ref, u"NAME.value", page, form.root, 0, 0x10000), 0);
    EXPECT_EQ(string_of(ref), "NAME.value");
    uint32_t type = 0;
    EXPECT_EQ(XFDLReference_GetReferenceType(ref, &type), 0);
    EXPECT_EQ(type, 0x10000u);
    Obj context;
    EXPECT_EQ(Reference_GetContextNode(ref, context.out()), 0);
    EXPECT_EQ(context.o, page.o);
    // The outs are required: refused by the C functions, under their own ids, before the
    // reference is reached.
    clear_errors();
    EXPECT_EQ(Reference_GetReferenceStringW(ref, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 117111), nullptr);
    EXPECT_EQ(find_error(thread_errors(), 107, 3117), nullptr);
    clear_errors();
    EXPECT_EQ(XFDLReference_GetReferenceType(ref, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 117717), nullptr);
    EXPECT_EQ(find_error(thread_errors(), 107, 117716), nullptr);
    clear_errors();
}


TEST(XFDLReferenceClass, ValidationFollowsTheSettersAndReportsItsReasons) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    Obj page(element_by_sid(form.root, u"PAGE1"));
    Obj ref(make_reference(u"NAME.value", page));
    ASSERT_NE(ref.o, nullptr);
    EXPECT_EQ(Reference_Validate(ref), 0);
    // A new context validates again: two identifiers need a page or below.
    clear_errors();
    ASSERT_EQ(Reference_SetContextNode(ref, form.root), 0);
    EXPECT_EQ(Reference_Validate(ref), -1);
    const auto records = thread_errors();
    const ErrorRec *invalid = find_error(records, 12308, 3128);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->text, u"NAME.value");
    ASSERT_EQ(Reference_SetContextNode(ref, page), 0);
    EXPECT_EQ(Reference_Validate(ref), 0);
    // A new type parses again: "g-1" is a loose identifier only.
    ASSERT_EQ(Reference_SetReferenceStringW(ref, u"g-1"), 0);
    ASSERT_EQ(XFDLReference_SetReferenceType(ref, 0x20000), 0);
    EXPECT_EQ(Reference_Validate(ref), 0);
    clear_errors();
    ASSERT_EQ(XFDLReference_SetReferenceType(ref, 0x10000), 0);
    EXPECT_EQ(Reference_Validate(ref), -1);
    EXPECT_NE(find_error(thread_errors(), 12308, 3128), nullptr);
    // Unknown kind, missing context, missing text.
    clear_errors();
    ASSERT_EQ(Reference_SetReferenceStringW(ref, u"NAME.value"), 0);
    ASSERT_EQ(XFDLReference_SetReferenceType(ref, 0x90000), 0);
    EXPECT_EQ(Reference_Validate(ref), -1);
    EXPECT_NE(find_error(thread_errors(), 3147, 3128), nullptr);
    clear_errors();
    ASSERT_EQ(XFDLReference_InitializeW(ref, u"value", nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(Reference_Validate(ref), -1);
    EXPECT_NE(find_error(thread_errors(), 3148, 3128), nullptr);
    clear_errors();
    ASSERT_EQ(XFDLReference_InitializeW(ref, nullptr, page, nullptr, 0, 0), 0);
    EXPECT_EQ(string_of(ref), "<none>");
    EXPECT_EQ(Reference_Validate(ref), -1);
    const auto textlessRecords = thread_errors();
    const ErrorRec *textless = find_error(textlessRecords, 12308, 3128);
    ASSERT_NE(textless, nullptr);
    EXPECT_EQ(textless->text.rfind(u"the reference is null: ", 0), 0u) << "the record says what was refused";
    clear_errors();
    // A code without a keyword.
    ASSERT_EQ(XFDLReference_InitializeW(ref, u"NAME", page, nullptr, 0x4FFF, 0), 0);
    EXPECT_EQ(Reference_Validate(ref), -1);
    EXPECT_NE(find_error(thread_errors(), 118, 3128), nullptr);
    clear_errors();
    // Resolution passes a failed validation on under its own location.
    VQSObject node = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(Reference_SingleResolve(ref, &node), -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_NE(find_error(thread_errors(), 118, 3362), nullptr);
    clear_errors();
}

// ---- resolution, compared with Python's xml.etree ----

const char *kNs = "http://www.tamberly.example/XFDL/6.5";

std::string resolution_form() {
    return std::string("<?xml version=\"1.0\"?>\n<XFDL xmlns=\"") + kNs + "\" xmlns:xfdl=\"" + kNs +
           "\" xmlns:custom=\"urn:example:custom\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><version>1</version></formid></global>"
           "</globalpage>\n"
           "<page sid=\"PAGE1\">\n"
           "<global sid=\"global\"><label>P1</label></global>\n"
           "<field sid=\"NAME\"><value>Ada</value><size><ae>10</ae><ae>1</ae></size><custom:note>n</custom:note>"
           "<format><datatype>string</datatype><constraints><mandatory>on</mandatory></constraints></format>"
           "<mixed><first>1</first><ae>2</ae></mixed></field>\n"
           "<field sid=\"PTR\"><value>OTHER</value></field>\n"
           "<field sid=\"PTR2\"><value>PAGE2.DEEP</value></field>\n"
           "<field sid=\"BAD3\"><value>a.b.c</value></field>\n"
           "<field sid=\"BADX\"><value>OTHER[1]</value></field>\n"
           "<field sid=\"EMPTY\"><value></value></field>\n"
           "<field sid=\"OTHER\"><value>o</value><label>lab</label></field>\n"
           "<label sid=\"ATTR\" custom:flag=\"f\"><value>l</value></label>\n"
           "</page>\n"
           "<page sid=\"PAGE2\">\n"
           "<global sid=\"global\"/>\n"
           "<field sid=\"DEEP\"><value>d</value></field>\n"
           "<field sid=\"ONLY2\"><value>x</value></field>\n"
           "</page>\n"
           "<custom:top><custom:x/></custom:top>\n"
           "</XFDL>\n";
}

// Where an element lies, as local names with their position among same-named siblings
// from the root ("XFDL[0]/page[1]/field[0]/value[0]"). The reader adds run-time options
// after the form's own, so the positions of the form's own elements do not change.
std::string element_path(VQSObject node) {
    std::string path;
    VQSObject cur = node;
    VQSObject_AddRef(cur);
    while (cur) {
        uint16_t type = 0;
        Node_GetNodeType(cur, &type);
        if (type != 1) {
            VQSObject_ReleaseRef(cur);
            break;
        }
        TBWChar *local = nullptr;
        Node_GetLocalNameW(cur, &local);
        const std::string name = narrow(local);
        cp_freeW(local);
        int32_t k = 0;
        VQSObject prev = nullptr;
        Node_GetPreviousSibling(cur, &prev);
        while (prev) {
            uint16_t t = 0;
            Node_GetNodeType(prev, &t);
            if (t == 1) {
                TBWChar *l = nullptr;
                Node_GetLocalNameW(prev, &l);
                if (narrow(l) == name) ++k;
                cp_freeW(l);
            }
            VQSObject p2 = nullptr;
            Node_GetPreviousSibling(prev, &p2);
            VQSObject_ReleaseRef(prev);
            prev = p2;
        }
        path = name + "[" + std::to_string(k) + "]" + (path.empty() ? "" : "/") + path;
        VQSObject parent = nullptr;
        Node_GetParentNode(cur, &parent);
        VQSObject_ReleaseRef(cur);
        cur = parent;
    }
    return path;
}

// Python's answer for each ElementTree path (relative to the root; "" for the root
// itself, "-" for none): the element's path as `element_path` writes it, or "-".
std::vector<std::string> etree_paths(const std::string &form, const std::vector<std::string> &paths) {
    char name[] = "/tmp/compute_ref_form_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_EQ(write(fd, form.data(), form.size()), static_cast<ssize_t>(form.size()));
    close(fd);
    std::string program =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "parent = {c: p for p in root.iter() for c in p}\n"
        "local = lambda e: e.tag.split('}')[-1]\n"
        "def where(e):\n"
        "    steps = []\n"
        "    while e is not None:\n"
        "        p = parent.get(e)\n"
        "        k = 0 if p is None else [c for c in p if local(c) == local(e)].index(e)\n"
        "        steps.append('%s[%d]' % (local(e), k))\n"
        "        e = p\n"
        "    return '/'.join(reversed(steps))\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    if line == '-': print('-'); continue\n"
        "    found = root if line == '' else root.find(line)\n"
        "    print('-' if found is None else where(found))\n";
    char prog[] = "/tmp/compute_ref_py_XXXXXX";
    int pfd = mkstemp(prog);
    EXPECT_EQ(write(pfd, program.data(), program.size()), static_cast<ssize_t>(program.size()));
    close(pfd);
    char input[] = "/tmp/compute_ref_in_XXXXXX";
    int ifd = mkstemp(input);
    std::string lines;
    for (const std::string &p : paths) lines += p + "\n";
    EXPECT_EQ(write(ifd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(ifd);
    std::string out;
    FILE *p = popen(("python3 " + std::string(prog) + " " + name + " < " + input).c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0);
    }
    std::remove(name);
    std::remove(prog);
    std::remove(input);
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        result.push_back(out.substr(start, nl - start));
    return result;
}

// The node a reference of `type` resolves to from `context` (a new reference), or null;
// `status` receives the status of SingleResolve.
VQSObject resolve(VQSObject context, const char16_t *text, uint32_t type, int32_t *status = nullptr) {
    Obj ref(make_reference(text, context));
    if (!ref) return nullptr;
    XFDLReference_SetReferenceType(ref, type);
    VQSObject node = nullptr;
    int32_t st = Reference_SingleResolve(ref, &node);
    if (status) *status = st;
    return node;
}

// A node below the root by sids and then local names: {"PAGE1", "NAME", "size", "ae"}.
VQSObject node_at(VQSObject root, const std::vector<const char16_t *> &path) {
    VQSObject cur = root;
    VQSObject_AddRef(cur);
    for (const char16_t *step : path) {
        VQSObject next = nullptr;
        Element_GetElementBySIDW(cur, step, &next);
        if (!next) Element_GetSingleElementByQualifiedNameW(cur, step, cur, -1, &next);
        VQSObject_ReleaseRef(cur);
        cur = next;
        if (!cur) return nullptr;
    }
    return cur;
}

TEST(XFDLReferenceResolution, WalksMatchElementTreePaths) {
    Form form;
    const std::string xml = resolution_form();
    ASSERT_TRUE(read_form(xml, form));
    const std::string n = std::string("{") + kNs + "}";
    const std::string page1 = "./" + n + "page[@sid='PAGE1']/";
    const std::string page2 = "./" + n + "page[@sid='PAGE2']/";
    const std::string name = page1 + "*[@sid='NAME']/";
    struct Case {
        std::vector<const char16_t *> context;
        const char16_t *text;
        uint32_t type;
        std::string path;
    };
    const std::vector<Case> cases = {
        {{}, u"global.global.formid", 0, "./" + n + "globalpage[@sid='global']/*[@sid='global']/" + n + "formid"},
        {{u"PAGE1", u"NAME"}, u"global.global.formid", 0,
         "./" + n + "globalpage[@sid='global']/*[@sid='global']/" + n + "formid"},
        {{u"PAGE1", u"NAME"}, u"value", 0, name + n + "value"},
        {{u"PAGE1", u"NAME", u"size", u"ae"}, u"value", 0, name + n + "value"},
        {{u"PAGE1", u"NAME"}, u"OTHER.value", 0, page1 + "*[@sid='OTHER']/" + n + "value"},
        {{u"PAGE1"}, u"OTHER.label", 0, page1 + "*[@sid='OTHER']/" + n + "label"},
        {{u"PAGE1", u"NAME"}, u"PAGE2.DEEP.value", 0, page2 + "*[@sid='DEEP']/" + n + "value"},
        {{u"PAGE1", u"NAME"}, u"MISSING.value", 0, "-"},
        {{u"PAGE1", u"NAME"}, u"nothing", 0, "-"},
        {{u"PAGE1", u"NAME"}, u"size[1]", 0, name + n + "size/" + n + "ae[2]"},
        {{u"PAGE1", u"NAME"}, u"size[2]", 0, "-"},
        // a bracket number counts every child element, whatever its name
        {{u"PAGE1", u"NAME"}, u"mixed[1]", 0, name + n + "mixed/" + n + "ae"},
        {{u"PAGE1", u"NAME"}, u"mixed[0]", 0, name + n + "mixed/" + n + "first"},
        {{u"PAGE1", u"NAME"}, u"format[constraints][mandatory]", 0,
         name + n + "format/" + n + "constraints/" + n + "mandatory"},
        {{u"PAGE1", u"NAME"}, u"custom:note", 0, name + "{urn:example:custom}note"},
        // dereferences
        {{u"PAGE1", u"NAME"}, u"PTR.value->value", 0, page1 + "*[@sid='OTHER']/" + n + "value"},
        {{u"PAGE1", u"NAME"}, u"PTR2.value->value", 0, page2 + "*[@sid='DEEP']/" + n + "value"},
        {{u"PAGE1", u"NAME"}, u"BAD3.value->value", 0, "-"},
        {{u"PAGE1", u"NAME"}, u"BADX.value->value", 0, "-"},
        {{u"PAGE1", u"NAME"}, u"EMPTY.value->value", 0, "-"},
        // wildcards: depth first, in document order
        {{u"PAGE1", u"NAME"}, u"*.ONLY2.value", 0, page2 + "*[@sid='ONLY2']/" + n + "value"},
        {{u"PAGE1", u"NAME"}, u"*.global.label", 0, page1 + "*[@sid='global']/" + n + "label"},
        {{u"PAGE1", u"NAME"}, u"*.global.formid", 0,
         "./" + n + "globalpage[@sid='global']/*[@sid='global']/" + n + "formid"},
        {{u"PAGE1", u"NAME"}, u"PAGE1.*.label", 0, page1 + "*[@sid='global']/" + n + "label"},
        {{u"PAGE1", u"NAME"}, u"*.*.nosuch", 0, "-"},
        // other kinds
        {{u"PAGE1", u"NAME"}, u"OTHER", kRefItem, page1 + "*[@sid='OTHER']"},
        {{u"PAGE1", u"NAME"}, u"PAGE2.DEEP", kRefItem, page2 + "*[@sid='DEEP']"},
        {{u"PAGE1", u"NAME"}, u"PTR.value->", kRefItem, page1 + "*[@sid='OTHER']"},
        {{u"PAGE1", u"NAME"}, u"", kRefItem, page1 + "*[@sid='NAME']"},
        {{u"PAGE1", u"NAME"}, u"PAGE2", kRefPage, "./" + n + "page[@sid='PAGE2']"},
        {{u"PAGE1", u"NAME"}, u"", kRefPage, "./" + n + "page[@sid='PAGE1']"},
        {{u"PAGE1", u"NAME"}, u"", kRefFormRooted, ""},
        {{u"PAGE1", u"NAME"}, u"PAGE2.DEEP.value", kRefFormRooted, page2 + "*[@sid='DEEP']/" + n + "value"},
        {{u"PAGE1", u"NAME", u"size", u"ae"}, u"[0]", kRefElement, "-"},
        {{u"PAGE1", u"NAME", u"size", u"ae"}, u"..[1]", kRefElement, name + n + "size/" + n + "ae[2]"},
        {{u"PAGE1", u"NAME", u"size", u"ae"}, u"..[1]", 0, name + n + "size/" + n + "ae[2]"},
        {{u"PAGE1", u"NAME", u"format", u"constraints"}, u"..[datatype]", kRefElement,
         name + n + "format/" + n + "datatype"},
        {{u"PAGE1", u"NAME"}, u"size[0]", kRefElement, name + n + "size/" + n + "ae"},
    };
    std::vector<std::string> paths;
    for (const Case &c : cases) paths.push_back(c.path);
    std::vector<std::string> expected = etree_paths(xml, paths);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Obj context(node_at(form.root, c.context));
        ASSERT_NE(context.o, nullptr) << i << " " << narrow(c.text);
        int32_t st = -1;
        Obj node(resolve(context, c.text, c.type, &st));
        EXPECT_EQ(st, 0) << narrow(c.text);
        EXPECT_EQ(node.o ? element_path(node) : "-", expected[i])
            << i << " " << narrow(c.text) << " type " << std::hex << c.type << " expected " << c.path;
        clear_errors();
    }
}

TEST(XFDLReferenceResolution, AttributesAndFailedMoves) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj item(node_at(form.root, {u"PAGE1", u"ATTR"}));
    Obj attr(resolve(item, u"ATTR@custom:flag", kRefItem));
    ASSERT_NE(attr.o, nullptr);
    TBWChar *value = nullptr;
    ASSERT_EQ(Node_GetNodeValueW(attr, &value), 0);
    EXPECT_EQ(narrow(value), "f");
    cp_freeW(value);
    Obj none(resolve(item, u"ATTR@custom:missing", kRefItem));
    EXPECT_EQ(none.o, nullptr);
    // One move up from an array element reaches its option; two reach the item and fail.
    Obj ae(node_at(form.root, {u"PAGE1", u"NAME", u"size", u"ae"}));
    clear_errors();
    int32_t st = 0;
    Obj bad(resolve(ae, u"....[0]", kRefElement, &st));
    EXPECT_EQ(st, -1);
    EXPECT_NE(find_error(thread_errors(), 3953, 3134), nullptr);
    clear_errors();
    // A move up that leaves the form's root for the document fails the same way.
    Obj top(node_at(form.root, {u"custom:top"}));
    ASSERT_NE(top.o, nullptr);
    Obj outside(resolve(top, u"....[0]", kRefElement, &st));
    EXPECT_EQ(st, -1);
    EXPECT_NE(find_error(thread_errors(), 3953, 3134), nullptr);
    clear_errors();
    Obj fromTop(resolve(top, u"..[0]", kRefElement, &st));
    EXPECT_EQ(st, -1) << "the form's root is not an option";
    clear_errors();
    // Moves up from above the array-element level fail validation.
    Obj option(node_at(form.root, {u"PAGE1", u"NAME", u"size"}));
    Obj bad2(resolve(option, u"..[0]", kRefElement, &st));
    EXPECT_EQ(st, -1);
    EXPECT_NE(find_error(thread_errors(), 12308, 3128), nullptr);
    clear_errors();
}

std::string local_names_below(VQSObject node) {
    std::string out;
    VQSObject child = nullptr;
    Node_GetFirstChildByType(node, 1, &child);
    while (child) {
        TBWChar *local = nullptr;
        Node_GetLocalNameW(child, &local);
        out += (out.empty() ? "" : ",") + narrow(local);
        cp_freeW(local);
        VQSObject next = nullptr;
        Node_GetNextSiblingByType(child, 1, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return out;
}

TEST(XFDLReferenceResolution, CreationOnlyWithTheFlagAndOnlyBelowItems) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj other(node_at(form.root, {u"PAGE1", u"OTHER"}));
    const std::string before = local_names_below(other);
    // Without the flag nothing changes.
    Obj none(resolve(other, u"OTHER.fresh", 0));
    EXPECT_EQ(none.o, nullptr);
    EXPECT_EQ(local_names_below(other), before);
    // Pages and items are never created.
    Obj noItem(resolve(other, u"NOSUCH.value", kRefFlagCreate));
    EXPECT_EQ(noItem.o, nullptr);
    Obj noPage(resolve(other, u"NOPAGE.X.value", kRefFlagCreate));
    EXPECT_EQ(noPage.o, nullptr);
    // With it, the option is appended and found again by the next resolution.
    Obj made(resolve(other, u"OTHER.fresh", kRefFlagCreate));
    ASSERT_NE(made.o, nullptr);
    EXPECT_EQ(local_names_below(other), before + ",fresh");
    Obj again(resolve(other, u"OTHER.fresh", kRefFlagCreate));
    int32_t same = -1;
    EXPECT_EQ(Node_IsSameNode(made, again, &same), 0);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(local_names_below(other), before + ",fresh");
    // Array elements: position 3 on an option with one child appends three "ae".
    Obj size(resolve(other, u"OTHER.label", 0));
    ASSERT_NE(size.o, nullptr);
    Obj arr(resolve(other, u"OTHER.fresh[3]", 0));
    EXPECT_EQ(arr.o, nullptr);
    Obj arr2(resolve(other, u"OTHER.fresh[3]", kRefFlagCreate));
    ASSERT_NE(arr2.o, nullptr);
    EXPECT_EQ(local_names_below(made), "ae,ae,ae,ae");
    EXPECT_EQ(element_path(arr2), element_path(made) + "/ae[3]");
    // Far positions are never created: the form would grow without bound.
    Obj far(resolve(other, u"OTHER.fresh[999999999]", kRefFlagCreate));
    EXPECT_EQ(far.o, nullptr);
    Obj far2(resolve(other, u"OTHER.fresh[65536]", kRefFlagCreate));
    EXPECT_EQ(far2.o, nullptr);
    EXPECT_EQ(local_names_below(made), "ae,ae,ae,ae");
    // Attributes are created on the element the last segment names.
    Obj at(resolve(other, u"OTHER.fresh@custom:made", kRefFlagCreate));
    ASSERT_NE(at.o, nullptr);
    TBWChar *uri = nullptr;
    Node_GetNamespaceURIW(at, &uri);
    EXPECT_EQ(narrow(uri), "urn:example:custom");
    cp_freeW(uri);
    // A named element in another namespace keeps its prefix.
    Obj custom(resolve(other, u"OTHER.custom:extra", kRefFlagCreate));
    ASSERT_NE(custom.o, nullptr);
    Node_GetNamespaceURIW(custom, &uri);
    EXPECT_EQ(narrow(uri), "urn:example:custom");
    cp_freeW(uri);
}

// Nothing is created inside an element that a signature locks: no option, no array
// element, no attribute; what exists there is still found.
TEST(XFDLReferenceResolution, NothingIsCreatedInsideAnElementASignatureLocks) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj other(node_at(form.root, {u"PAGE1", u"OTHER"}));
    Obj label(node_at(form.root, {u"PAGE1", u"OTHER", u"label"}));
    ASSERT_NE(label.o, nullptr);
    ASSERT_NO_FATAL_FAILURE(lock_by_first_signature(other));
    ASSERT_NO_FATAL_FAILURE(lock_by_first_signature(label));
    const std::string item = local_names_below(other), option = local_names_below(label);
    for (const char16_t *text : {u"OTHER.fresh", u"OTHER.custom:extra", u"OTHER.label[2]", u"OTHER.label@custom:made",
                                 u"OTHER@custom:made"}) {
        SCOPED_TRACE(narrow(text));
        Obj made(resolve(other, text, kRefFlagCreate));
        EXPECT_EQ(made.o, nullptr);
    }
    EXPECT_EQ(local_names_below(other), item);
    EXPECT_EQ(local_names_below(label), option);
    for (const char16_t *name : {u"made", u"flag"}) {
        int32_t has = -1;
        EXPECT_EQ(Element_HasAttributeNSW(label, u"urn:example:custom", name, &has), 0);
        EXPECT_NE(has, 0) << narrow(name);
        EXPECT_EQ(Element_HasAttributeNSW(other, u"urn:example:custom", name, &has), 0);
        EXPECT_NE(has, 0) << narrow(name);
    }
    Obj found(resolve(other, u"OTHER.label", kRefFlagCreate));
    EXPECT_NE(found.o, nullptr);
    clear_errors();
}

TEST(XFDLReferenceResolution, BuildReferencesListsTargetsDereferencesAndVisits) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj name(node_at(form.root, {u"PAGE1", u"NAME"}));
    struct Case {
        const char16_t *text;
        int32_t targets, dereferenced, resolved;
    };
    const Case cases[] = {
        {u"PTR.value->value", 1, 1, -1},
        {u"EMPTY.value->value", -1, 1, 0},
        {u"BAD3.value->value", -1, -1, 0},
        {u"value", 1, -1, -1},
        {u"MISSING.value", -1, -1, 0},
        {u"prefs.a.LOCALE.b", -1, -1, -1},
    };
    for (const Case &c : cases) {
        Obj ref(make_reference(c.text, name));
        Obj targets, earlier, visited;
        int32_t resolved = 5;
        ASSERT_EQ(Reference_BuildReferences(ref, targets.out(), earlier.out(), visited.out(), &resolved), 0);
        auto length = [](VQSObject list) {
            int32_t n = -1;
            if (list) NodeList_GetLength(list, &n);
            return n;
        };
        EXPECT_EQ(length(targets), c.targets) << narrow(c.text);
        EXPECT_EQ(length(earlier), c.dereferenced) << narrow(c.text);
        EXPECT_EQ(resolved, c.resolved) << narrow(c.text);
        EXPECT_NE(visited.o, nullptr);
    }
    // The visited list holds the start and every node made current, abandoned wildcard
    // candidates included.
    Obj ref(make_reference(u"*.ONLY2.value", name));
    Obj visited;
    ASSERT_EQ(Reference_BuildReferences(ref, nullptr, nullptr, visited.out(), nullptr), 0);
    int32_t count = 0;
    NodeList_GetLength(visited, &count);
    // form, globalpage, PAGE1, PAGE2, ONLY2, value
    EXPECT_EQ(count, 6);
}


// A walk holds no count of its own past its answer: resolving again, and collecting the
// references as the compute system does, leaves the context's count as it was and gives the
// caller exactly one count on the node found (the walk from the context without a count,
// the reached node's count handed over). Walks of one segment, with a dereference, a
// wildcard, a bracket, a move up, and one that creates what it names.
TEST(XFDLReferenceResolution, AWalkLeavesTheCallerOneCountAndTheContextItsOwn) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    auto count_of = [](VQSObject o) {
        int32_t n = -1;
        VQSObject_GetRefCount(o, &n);
        return n;
    };
    struct Case {
        std::vector<const char16_t *> context;
        const char16_t *text;
        uint32_t type;
    };
    const Case cases[] = {
        {{u"PAGE1", u"NAME"}, u"value", 0},
        {{u"PAGE1", u"NAME"}, u"OTHER.value", 0},
        {{u"PAGE1", u"NAME"}, u"PTR.value->value", 0},
        {{u"PAGE1", u"NAME"}, u"*.ONLY2.value", 0},
        {{u"PAGE1", u"NAME"}, u"size[1]", 0},
        {{u"PAGE1", u"NAME", u"size", u"ae"}, u"..[1]", kRefElement},
        {{u"PAGE1", u"OTHER"}, u"OTHER.counted", kRefFlagCreate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.text));
        Obj context(node_at(form.root, c.context));
        ASSERT_NE(context.o, nullptr);
        Obj ref(make_reference(c.text, context));
        ASSERT_NE(ref.o, nullptr);
        ASSERT_EQ(XFDLReference_SetReferenceType(ref, c.type), 0);
        Obj first;
        ASSERT_EQ(Reference_SingleResolve(ref, first.out()), 0);
        ASSERT_NE(first.o, nullptr);
        const int32_t contextCount = count_of(context), nodeCount = count_of(first);
        {
            Obj again;
            ASSERT_EQ(Reference_SingleResolve(ref, again.out()), 0);
            EXPECT_EQ(again.o, first.o);
            EXPECT_EQ(count_of(first), nodeCount + 1);
            EXPECT_EQ(count_of(context), contextCount);
        }
        EXPECT_EQ(count_of(first), nodeCount);
        std::vector<VQSObject> targets, earlier;
        int32_t resolved = 5;
        ASSERT_EQ(XFDLReference_CollectReferences(ref, targets, earlier, &resolved), 0);
        EXPECT_EQ(resolved, -1);
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(targets[0], first.o);
        EXPECT_EQ(count_of(first), nodeCount + 1);
        EXPECT_EQ(count_of(context), contextCount);
        for (VQSObject n : targets) VQSObject_ReleaseRef(n);
        for (VQSObject n : earlier) VQSObject_ReleaseRef(n);
        EXPECT_EQ(count_of(first), nodeCount);
        EXPECT_EQ(count_of(context), contextCount);
    }
}

// A text may hold any number of dereferences: a long chain through an option whose value
// names its own item walks without growing the stack.
TEST(XFDLReferenceResolution, LongDereferenceChainsWalkInALoop) {
    Form form;
    const std::string xml = std::string("<?xml version=\"1.0\"?>\n<XFDL xmlns=\"") + kNs +
                            "\">\n<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
                            "<page sid=\"PAGE1\">\n<global sid=\"global\"/>\n<field sid=\"LOOP\"><value>LOOP</value></field>\n"
                            "</page>\n</XFDL>\n";
    ASSERT_TRUE(read_form(xml, form));
    Obj item(node_at(form.root, {u"PAGE1", u"LOOP"}));
    Obj value(node_at(form.root, {u"PAGE1", u"LOOP", u"value"}));
    std::u16string text = u"value";
    for (int i = 0; i < 100000; ++i) text += u"->value";
    int32_t st = -1;
    Obj node(resolve(item, text.c_str(), 0, &st));
    EXPECT_EQ(st, 0);
    ASSERT_NE(node.o, nullptr);
    int32_t same = -1;
    EXPECT_EQ(Node_IsSameNode(node, value, &same), 0);
    EXPECT_EQ(same, 0);
}

// ---- searches ----

std::string search_form() {
    return std::string("<?xml version=\"1.0\"?>\n<XFDL xmlns=\"") + kNs + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\">\n"
           "<global sid=\"global\"/>\n"
           "<radio sid=\"R1\"><group>G</group></radio>\n"
           "<field sid=\"F1\"><value>v</value></field>\n"
           "<radio sid=\"R2\"><group>PAGE2.G</group></radio>\n"
           "<cell sid=\"C1\"><group>G</group></cell>\n"
           "<radio sid=\"R3\"><group>PAGE1.G</group></radio>\n"
           "<data sid=\"D1\"><datagroup><ae>DG</ae></datagroup></data>\n"
           "<data sid=\"D2\"><datagroup><ae>X</ae><ae>PAGE1.DG</ae></datagroup></data>\n"
           "<data sid=\"D3\"><datagroup><ae>PAGE2.DG</ae></datagroup></data>\n"
           "</page>\n"
           "<page sid=\"PAGE2\">\n"
           "<global sid=\"global\"/>\n"
           "<radio sid=\"R4\"><group>G</group></radio>\n"
           "</page>\n"
           "</XFDL>\n";
}

std::string sid_of(VQSObject node) {
    if (!node) return "-";
    TBWChar *sid = nullptr;
    Element_GetAttributeW(node, u"sid", &sid);
    std::string out = narrow(sid);
    cp_freeW(sid);
    return out;
}

// The items a search finds when it is run again from each result: "C1,R3".
std::string step_through(VQSObject start, const char16_t *text, uint32_t type, uint32_t code = 0) {
    std::string out;
    Obj cur(start);
    VQSObject_AddRef(start);
    for (int guard = 0; guard < 20; ++guard) {
        Obj ref(make_reference(text, cur));
        if (!ref) return "<no reference>";
        XFDLReference_SetReferenceType(ref, type);
        XFDLReference_SetReferenceCode(ref, code);
        VQSObject next = nullptr;
        if (Reference_SingleResolve(ref, &next) != 0) return out + "<failed>";
        if (!next) return out;
        out += (out.empty() ? "" : ",") + sid_of(next);
        // Only searches from an item step on; from a page the first result is the answer.
        uint32_t level = 0;
        Element_GetXFDLType(cur, &level);
        VQSObject_ReleaseRef(cur.o);
        cur.o = next;
        if (level != 3 || (type & kRefFlagCreate)) return out;
    }
    return out + "<loop>";
}

TEST(XFDLReferenceSearches, GroupDatagroupAndItemTypeSearches) {
    Form form;
    ASSERT_TRUE(read_form(search_form(), form));
    Obj r1(node_at(form.root, {u"PAGE1", u"R1"}));
    Obj f1(node_at(form.root, {u"PAGE1", u"F1"}));
    Obj d1(node_at(form.root, {u"PAGE1", u"D1"}));
    Obj d2(node_at(form.root, {u"PAGE1", u"D2"}));
    Obj page1(node_at(form.root, {u"PAGE1"}));
    const uint16_t cellCode = CDFindItemTypeCodeW(u"cell");
    ASSERT_NE(cellCode, 0x3FFF);
    struct Case {
        VQSObject start;
        const char16_t *text;
        uint32_t type;
        uint32_t code;
        const char *expected;
    };
    const Case cases[] = {
        // after the context item, stepping through the page's members; another page's
        // sid before the group name leaves R2 out
        {r1, u"G", kRefGroupSearch, 0, "C1,R3"},
        // from the page's start
        {r1, u"G", kRefGroupSearch | kRefFlagCreate, 0, "R1"},
        {page1, u"G", kRefGroupSearch, 0, "R1"},
        {form.root, u"PAGE2.G", kRefGroupSearch, 0, "R4"},
        {form.root, u"G", kRefGroupSearch, 0, "<failed>"},
        // item filters: cells only, any item, none
        {r1, u"G", kRefGroupSearch | kRefFlagCreate | 0x2, 0, "C1"},
        {r1, u"G", kRefGroupSearch | kRefFlagCreate | 0x6, 0, ""},
        {r1, u"G", kRefGroupSearch, cellCode, "C1"},
        // old-style matching: the first group element's whole value
        {r1, u"G", kRefGroupSearch | kRefFlagOldStyle, 0, "C1"},
        {f1, u"PAGE2.G", kRefGroupSearch | kRefFlagOldStyle, 0, "C1"},
        // datagroups
        {page1, u"DG", kRefDatagroupSearch, 0, "D1"},
        {d1, u"DG", kRefDatagroupSearch, 0, "D2"},
        {d2, u"DG", kRefDatagroupSearch | kRefFlagOldStyle, 0, "D3"},
        // item types
        {f1, u"radio", kRefItemTypeSearch, 0, "R2,R3"},
        {page1, u"radio", kRefItemTypeSearch, 0, "R1"},
        {f1, u"nothing", kRefItemTypeSearch, 0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(step_through(c.start, c.text, c.type, c.code), c.expected)
            << narrow(c.text) << " type " << std::hex << c.type;
        clear_errors();
    }
}

// An item type search passes over elements of another namespace with the type's name,
// comments and text, and takes an XFDL element whatever its prefix.
TEST(XFDLReferenceSearches, ItemTypeSearchesTakeXFDLElementsOnly) {
    Form form;
    ASSERT_TRUE(read_form(std::string("<?xml version=\"1.0\"?>\n<XFDL xmlns=\"") + kNs + "\" xmlns:x=\"" + kNs +
                              "\" xmlns:o=\"urn:other\">\n"
                              "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
                              "<page sid=\"PAGE1\">\n<global sid=\"global\"/>\n"
                              "<o:radio sid=\"O1\"/>\n<field sid=\"F1\"><value>v</value></field>\n<!-- radio -->\n"
                              "<o:radio sid=\"O2\"/>\n<x:radio sid=\"R1\"/>\n<field sid=\"F2\"/>\n"
                              "<radio sid=\"R2\"/>\n<o:radio sid=\"O3\"/>\n</page>\n</XFDL>\n",
                          form));
    Obj f1(node_at(form.root, {u"PAGE1", u"F1"}));
    Obj f2(node_at(form.root, {u"PAGE1", u"F2"}));
    Obj r2(node_at(form.root, {u"PAGE1", u"R2"}));
    Obj page1(node_at(form.root, {u"PAGE1"}));
    ASSERT_TRUE(f1.o && f2.o && r2.o && page1.o);
    EXPECT_EQ(step_through(f1, u"radio", kRefItemTypeSearch, 0), "R1,R2");
    EXPECT_EQ(step_through(f2, u"radio", kRefItemTypeSearch, 0), "R2");
    EXPECT_EQ(step_through(r2, u"radio", kRefItemTypeSearch, 0), "");
    EXPECT_EQ(step_through(page1, u"radio", kRefItemTypeSearch, 0), "R1");
    EXPECT_EQ(step_through(f1, u"radio", kRefItemTypeSearch | kRefFlagCreate, 0), "R1");
    EXPECT_EQ(step_through(f1, u"field", kRefItemTypeSearch, 0), "F2");
    EXPECT_EQ(step_through(page1, u"field", kRefItemTypeSearch, 0), "F1");
    clear_errors();
}

// ---- preferences ----

TEST(XFDLReferencePreferences, MappedFieldsReadTheirKeysAndRadiosCompare) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj manager, config;
    ASSERT_EQ(ConfigManager_GetSingleton(manager.out()), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, config.out()), 0);
    ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", u"DayMonthYear"), 0);
    ASSERT_EQ(Config_SetW(config, u"locale", u"fr_CA"), 0);
    ASSERT_EQ(Config_SetW(config, u"secretKey", u"hidden"), 0);
    Obj item(node_at(form.root, {u"PAGE1", u"NAME"}));
    auto value_of = [&](const char16_t *text) -> std::string {
        int32_t st = -1;
        Obj node(resolve(item, text, 0, &st));
        if (st != 0) return "<failed>";
        if (!node) return "<none>";
        // A detached element that carries the value.
        Obj parent;
        Node_GetParentNode(node, parent.out());
        if (parent) return "<attached>";
        TBWChar *v = nullptr;
        Element_GetXFDLValueW(node, &v);
        std::string out = narrow(v);
        cp_freeW(v);
        return out;
    };
    EXPECT_EQ(value_of(u"prefs.dialog.DDMMYY_RADIO.value"), "on");
    EXPECT_EQ(value_of(u"prefs.dialog.MMDDYY_RADIO.value"), "off");
    EXPECT_EQ(value_of(u"prefs.dialog.LOCALE.value"), "fr_CA");
    EXPECT_EQ(value_of(u"other.dialog.LOCALE.value"), "<none>");
    // A name outside the dialog's map reads nothing, whatever the configuration holds.
    EXPECT_EQ(value_of(u"prefs.dialog.secretKey.value"), "<none>");
    ASSERT_EQ(Config_SetW(config, u"defaultDateFormat", u"MonthDayYear"), 0);
    EXPECT_EQ(value_of(u"prefs.dialog.DDMMYY_RADIO.value"), "off");
    EXPECT_EQ(value_of(u"prefs.dialog.MMDDYY_RADIO.value"), "on");
}

// ---- the parsed form through the properties ----

TEST(XFDLReferenceProperties, ReadAndEditTheSegments) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj item(node_at(form.root, {u"PAGE1", u"NAME"}));
    Obj ref(make_reference(u"global.global", item));
    ASSERT_EQ(XFDLReference_SetReferenceCode(ref, CDFindOptionTypeCodeW(u"formid")), 0);
    ASSERT_EQ(Reference_Validate(ref), 0);
    // The code's keyword is the last identifier; the text is unchanged until a write.
    EXPECT_EQ(string_of(ref), "global.global");
    Obj access;
    ASSERT_EQ(VQSObject_QueryInterfaceW(ref, u"com.Tamberly.PropertyAccess", access.out()), 0);
    ASSERT_NE(access.o, nullptr);
    auto read = [&](const char16_t *path) {
        TBWChar *out = nullptr;
        if (PropertyAccess_GetStringDataByPathW(access, path, &out) != 0) return std::string("<failed>");
        std::string s = out ? narrow(out) : "<null>";
        cp_freeW(out);
        return s;
    };
    EXPECT_EQ(read(u"segment_list_size"), "1");
    EXPECT_EQ(read(u"segment_list:0:ID_list_size"), "3");
    EXPECT_EQ(read(u"segment_list:0:ID_list:2"), "formid");
    EXPECT_EQ(read(u"segment_list:0:ID_list:3"), "<null>");
    EXPECT_EQ(read(u"reference_string"), "global.global");
    // Writing an identifier rebuilds the text and drops the code into it.
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(access, u"segment_list:0:ID_list:2", u"formid"), 0);
    EXPECT_EQ(string_of(ref), "global.global.formid");
    uint32_t code = 1;
    XFDLReference_GetReferenceCode(ref, &code);
    EXPECT_EQ(code, 0u);
    clear_errors();
    EXPECT_EQ(PropertyAccess_SetStringDataByPathW(access, u"segment_list_size", u"4"), -1);
    EXPECT_NE(find_error(thread_errors(), 118, 3931), nullptr);
    clear_errors();

    // Brackets: a numeric text becomes a number, any other a name.
    Obj arr(make_reference(u"size[1][x]", item));
    ASSERT_EQ(Reference_Validate(arr), 0);
    Obj access2;
    ASSERT_EQ(VQSObject_QueryInterfaceW(arr, u"com.Tamberly.PropertyAccess", access2.out()), 0);
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(access2, u"segment_list:0:bracket_list:1", u"007"), 0);
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(access2, u"segment_list:0:bracket_list:0", u"name"), 0);
    EXPECT_EQ(string_of(arr), "size[name][7]");
    // An index out of range changes nothing.
    ASSERT_EQ(PropertyAccess_SetStringDataByPathW(access2, u"segment_list:0:bracket_list:5", u"9"), 0);
    EXPECT_EQ(string_of(arr), "size[name][7]");
}

// Resolving a reference asks the ancestor, the search by sid and the child by qualified name
// as the objects' tables hold them: methods replaced on the objects answer, a failing method
// is recorded as its C function records it (the same kind, cause, location and message), and
// a pre-function hook hears every method as it hears the C functions.
VQSObject g_answer = nullptr;
int32_t answering_ancestor(VQSObject, uint32_t, VQSObject *out) {
    VQSObject_AddRef(g_answer);
    *out = g_answer;
    return 0;
}
int32_t answering_sid(VQSObject, const TBWChar *, VQSObject *out) {
    VQSObject_AddRef(g_answer);
    *out = g_answer;
    return 0;
}
int32_t answering_child(VQSObject, const TBWChar *, VQSObject, int32_t, VQSObject *out) {
    VQSObject_AddRef(g_answer);
    *out = g_answer;
    return 0;
}
int32_t failing_sid(VQSObject, const TBWChar *, VQSObject *) { return 77; }
std::vector<int32_t> g_heard;
int16_t hearing_hook(VQSObject, int32_t methodId) {
    g_heard.push_back(methodId);
    return 0;
}

TEST(XFDLReferenceResolution, ResolutionAsksTheMethodsTheObjectsHold) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj name(node_at(form.root, {u"PAGE1", u"NAME"}));
    Obj page1(node_at(form.root, {u"PAGE1"}));
    Obj other(node_at(form.root, {u"PAGE1", u"OTHER"}));
    Obj page2(node_at(form.root, {u"PAGE2"}));
    Obj deep(node_at(form.root, {u"PAGE2", u"DEEP"}));
    Obj otherLabel(node_at(form.root, {u"PAGE1", u"OTHER", u"label"}));
    ASSERT_TRUE(name.o && page1.o && other.o && page2.o && deep.o && otherLabel.o);
    auto reached = [&](const char16_t *text) {
        int32_t st = -1;
        Obj node(resolve(name, text, 0, &st));
        clear_errors();
        return st != 0 ? std::string("<failed>") : node.o ? element_path(node) : std::string("-");
    };
    const std::string otherValue = reached(u"OTHER.value");
    ASSERT_NE(otherValue, "-");
    ASSERT_NE(otherValue, "<failed>");
    ASSERT_EQ(reached(u"DEEP.value"), "-");

    struct Case {
        const char *what;
        VQSObject object;
        int32_t level, slot, id;
        VQSProc replacement;
        VQSObject answer;
        const char16_t *text;
        std::string expected, unchanged;
    };
    Obj deepValue(node_at(form.root, {u"PAGE2", u"DEEP", u"value"}));
    const Case cases[] = {
        {"the ancestor", name, Element_LEVEL, Element_Slot_GetAncestorByType, Element_ID_GetAncestorByType,
         reinterpret_cast<VQSProc>(&answering_ancestor), page2, u"DEEP.value", element_path(deepValue), "-"},
        {"the search by sid", page1, Element_LEVEL, Element_Slot_GetElementBySID, Element_ID_GetElementBySID,
         reinterpret_cast<VQSProc>(&answering_sid), deep, u"OTHER.value", element_path(deepValue), otherValue},
        {"the child by qualified name", other, Element_LEVEL, Element_Slot_GetSingleElementByQualifiedName,
         Element_ID_GetSingleElementByQualifiedName, reinterpret_cast<VQSProc>(&answering_child), otherLabel,
         u"OTHER.value", element_path(otherLabel), otherValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSProc original = c.object->vepv->levels[c.level]->slots[c.slot];
        g_answer = c.answer;
        ASSERT_EQ(Element_SetObjectProcW(c.object, c.replacement, c.id), 0);
        EXPECT_EQ(reached(c.text), c.expected);
        ASSERT_EQ(Element_SetObjectProcW(c.object, original, c.id), 0);
        EXPECT_EQ(reached(c.text), c.unchanged);
    }
    g_answer = nullptr;

    // A failing search: the records of the C function's own failure come first.
    VQSProc originalSid = page1.o->vepv->levels[Element_LEVEL]->slots[Element_Slot_GetElementBySID];
    ASSERT_EQ(Element_SetObjectProcW(page1, reinterpret_cast<VQSProc>(&failing_sid), Element_ID_GetElementBySID), 0);
    clear_errors();
    Obj none;
    EXPECT_NE(Element_GetElementBySIDW(page1, u"OTHER", none.out()), 0);
    const std::vector<ErrorRec> ofFunction = thread_errors();
    clear_errors();
    int32_t st = 0;
    Obj failed(resolve(name, u"OTHER.value", 0, &st));
    const std::vector<ErrorRec> ofResolution = thread_errors();
    clear_errors();
    EXPECT_NE(st, 0);
    EXPECT_EQ(failed.o, nullptr);
    ASSERT_EQ(ofFunction.size(), 1u);
    ASSERT_GT(ofResolution.size(), 1u);
    const ErrorRec &a = ofResolution[0], &b = ofFunction[0];
    EXPECT_TRUE(a.kind == b.kind && a.cause == b.cause && a.location == b.location && a.message == b.message)
        << a.kind << " " << a.cause << " " << a.location << " " << a.message;
    EXPECT_EQ(b.cause, 77);
    EXPECT_EQ(b.location, Element_ID_GetElementBySID);
    ASSERT_EQ(Element_SetObjectProcW(page1, originalSid, Element_ID_GetElementBySID), 0);

    // Pre-function hooks on the three objects hear what they hear when the C functions are
    // called. The replacements above gave each object tables of its own, where the hook is
    // set as a class sets it.
    const std::vector<int32_t> asked = {Element_ID_GetAncestorByType, Element_ID_GetElementBySID,
                                        Element_ID_GetSingleElementByQualifiedName};
    std::vector<EPV *> roots;
    for (VQSObject o : {name.o, page1.o, other.o}) {
        EPV *root = o->vepv->levels[0];
        ASSERT_GE(root->version, 0x02000300u) << "a table that old is never asked for its hook";
        ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
        ASSERT_EQ(root->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
        for (EPV *seen : roots) ASSERT_NE(seen, root) << "the objects share a root table";
        roots.push_back(root);
    }
    for (EPV *root : roots) root->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&hearing_hook);
    g_heard.clear();
    Obj ancestor, found, child;
    EXPECT_EQ(Element_GetAncestorByType(name, 2, ancestor.out()), 0);
    EXPECT_EQ(Element_GetElementBySIDW(page1, u"OTHER", found.out()), 0);
    EXPECT_EQ(Element_GetSingleElementByQualifiedNameW(other, u"value", other, -1, child.out()), 0);
    const std::vector<int32_t> ofFunctions = g_heard;
    EXPECT_EQ(ofFunctions, asked);
    g_heard.clear();
    EXPECT_EQ(reached(u"OTHER.value"), otherValue);
    std::vector<int32_t> ofResolve;
    for (int32_t id : g_heard)
        if (std::find(asked.begin(), asked.end(), id) != asked.end()) ofResolve.push_back(id);
    EXPECT_EQ(ofResolve, asked);
    for (EPV *root : roots) root->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
}

// The DOM module's walk of plain references ("ReferenceWalk"), which collecting a
// compute's references takes while the computes start: a raw value held by the document's
// work, read as the compute system reads it.
TBReferenceWalkProc dom_walk(VQSObject node) {
    Obj document;
    if (Node_GetOwnerDocument(node, document.out()) != 0 || !document.o) return nullptr;
    VQSObject *results = nullptr;
    int32_t count = 0;
    intptr_t raw = 0;
    if (Document_PerformWorkW(document, u"ReferenceWalk", nullptr, 0, &results, &count) != 0 || count != 1 ||
        VQUDGetRaw(results[0], &raw) != 0)
        raw = 0;
    if (results) VQSObject_ReleaseRefListW(results, count);
    return reinterpret_cast<TBReferenceWalkProc>(raw);
}

// The node a reference's collection names, as the compute system collects it while the
// computes start, with the DOM module's walk (`walk`) or without it: its element path, "-"
// for none, "<failed>".
std::string collected(VQSObject context, const char16_t *text, TBReferenceWalkProc walk) {
    Obj ref(make_reference(text, context));
    if (!ref.o) return "<no reference>";
    static std::atomic<uint64_t> changes{0};
    ResolutionMemos memos;
    memos.changes = &changes;
    memos.walk = walk;
    std::vector<VQSObject> targets, earlier;
    int32_t resolved = 5;
    const int32_t st = XFDLReference_CollectReferences(ref, targets, earlier, &resolved, &memos);
    clear_errors();
    std::string out = st != 0 ? "<failed>" : targets.empty() ? "-" : element_path(targets[0]);
    if (st == 0 && (resolved == 0) != targets.empty()) out += " <resolved " + std::to_string(resolved) + ">";
    for (VQSObject n : targets) VQSObject_ReleaseRef(n);
    for (VQSObject n : earlier) VQSObject_ReleaseRef(n);
    memos.clear();
    return out;
}

// The DOM module's walk finds what the separate steps find, for names found and missing at
// each step, prefixed names and the three lengths of a plain reference; it takes the steps
// only through objects that exist (an item nobody holds is left to the steps), and gives
// way to a method replaced on an object, a pre-function hook and a traced object, which
// then hear and answer as with the steps.
TEST(XFDLReferenceResolution, TheDOMModulesWalkFindsWhatTheStepsFindAndGivesWayToWhatTheObjectsHold) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj name(node_at(form.root, {u"PAGE1", u"NAME"}));
    Obj page1(node_at(form.root, {u"PAGE1"}));
    Obj other(node_at(form.root, {u"PAGE1", u"OTHER"}));
    Obj page2(node_at(form.root, {u"PAGE2"}));
    Obj deep(node_at(form.root, {u"PAGE2", u"DEEP"}));
    Obj otherLabel(node_at(form.root, {u"PAGE1", u"OTHER", u"label"}));
    ASSERT_TRUE(name.o && page1.o && other.o && page2.o && deep.o && otherLabel.o);
    const TBReferenceWalkProc walk = dom_walk(form.root);
    ASSERT_NE(walk, nullptr);

    // Walked directly (every object on the way is held) and by the steps: the same node.
    const char16_t *const texts[] = {u"value",         u"custom:note",   u"nothing",        u"OTHER.value",
                                     u"OTHER.label",   u"OTHER.nothing", u"MISSING.value",  u"PAGE2.DEEP.value",
                                     u"PAGE2.NONE.value", u"NONE.DEEP.value", u"global.label", u"null:value"};
    for (const char16_t *text : texts) {
        SCOPED_TRACE(narrow(text));
        const std::string bySteps = collected(name, text, nullptr);
        EXPECT_EQ(collected(name, text, walk), bySteps);
    }
    EXPECT_EQ(collected(name, u"OTHER.value", walk), element_path(Obj(node_at(form.root, {u"PAGE1", u"OTHER", u"value"}))));

    // The walk itself: it walks where every object exists, and leaves an item that has no
    // object yet (ONLY2 is held by nobody) to the steps.
    auto walked = [&](const char16_t *sid, const char16_t *child) {
        const char16_t *sids[] = {sid};
        int32_t did = -1;
        Obj out;
        EXPECT_EQ(walk(name, name, 2, sids, 1, child, &tb::modulekit::dom::reference_walk_slot, &did, out.out()), 0);
        if (!did) {
            EXPECT_EQ(out.o, nullptr);
        }
        return did;
    };
    EXPECT_EQ(walked(u"OTHER", u"value"), 1);
    EXPECT_EQ(walked(u"MISSING", u"value"), 1);
    {
        const char16_t *sids[] = {u"PAGE2", u"ONLY2"};
        int32_t did = -1;
        Obj out;
        EXPECT_EQ(walk(name, name, 1, sids, 2, u"value", &tb::modulekit::dom::reference_walk_slot, &did, out.out()), 0);
        EXPECT_EQ(did, 0);
        EXPECT_EQ(out.o, nullptr);
    }

    // A method replaced on the context, the page or the item answers, as with the steps.
    Obj deepValue(node_at(form.root, {u"PAGE2", u"DEEP", u"value"}));
    struct Case {
        const char *what;
        VQSObject object;
        int32_t level, slot, id;
        VQSProc replacement;
        VQSObject answer;
        const char16_t *text;
        std::string expected;
    };
    const Case cases[] = {
        {"the ancestor", name, Element_LEVEL, Element_Slot_GetAncestorByType, Element_ID_GetAncestorByType,
         reinterpret_cast<VQSProc>(&answering_ancestor), page2, u"DEEP.value", element_path(deepValue)},
        {"the search by sid", page1, Element_LEVEL, Element_Slot_GetElementBySID, Element_ID_GetElementBySID,
         reinterpret_cast<VQSProc>(&answering_sid), deep, u"OTHER.value", element_path(deepValue)},
        {"the child by qualified name", other, Element_LEVEL, Element_Slot_GetSingleElementByQualifiedName,
         Element_ID_GetSingleElementByQualifiedName, reinterpret_cast<VQSProc>(&answering_child), otherLabel,
         u"OTHER.value", element_path(otherLabel)},
    };
    const std::string otherValue = collected(name, u"OTHER.value", walk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSProc original = c.object->vepv->levels[c.level]->slots[c.slot];
        g_answer = c.answer;
        ASSERT_EQ(Element_SetObjectProcW(c.object, c.replacement, c.id), 0);
        EXPECT_EQ(collected(name, c.text, walk), c.expected);
        ASSERT_EQ(Element_SetObjectProcW(c.object, original, c.id), 0);
        EXPECT_EQ(collected(name, c.text, walk), collected(name, c.text, nullptr));
    }
    g_answer = nullptr;
    EXPECT_EQ(collected(name, u"OTHER.value", walk), otherValue);

    // Pre-function hooks on the three objects hear the three methods.
    const std::vector<int32_t> asked = {Element_ID_GetAncestorByType, Element_ID_GetElementBySID,
                                        Element_ID_GetSingleElementByQualifiedName};
    std::vector<EPV *> roots;
    for (VQSObject o : {name.o, page1.o, other.o}) {
        EPV *root = o->vepv->levels[0];
        ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
        ASSERT_EQ(root->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
        roots.push_back(root);
    }
    for (size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE(i);
        roots[i]->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&hearing_hook);
        g_heard.clear();
        EXPECT_EQ(collected(name, u"OTHER.value", walk), otherValue);
        EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), asked[i]), g_heard.end());
        roots[i]->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
    }

    // A traced page or item: the walk leaves the counts the steps take and give back to them.
    for (VQSObject o : {page1.o, other.o}) {
        const uint16_t flags = o->flags;
        o->flags = static_cast<uint16_t>(flags | VQS_OBJ_REF_TRACE);
        const char16_t *sids[] = {u"OTHER"};
        int32_t did = -1;
        Obj out;
        EXPECT_EQ(walk(name, name, 2, sids, 1, u"value", &tb::modulekit::dom::reference_walk_slot, &did, out.out()), 0);
        o->flags = flags;
        EXPECT_EQ(did, 0);
        EXPECT_EQ(out.o, nullptr);
    }
}

// While the computes start, the memos keep the node a plain reference found with the count
// the collection holds on it, handed over when the compute system is done with the node
// (ResolutionMemos::hand_over), where no counting method would hear the difference; a node
// whose counts are traced is counted by the memos as before. Either way the node keeps
// exactly one count more while kept, the memos keep the nodes in the order found, and a
// count owed that does not come lets every memo go.
TEST(XFDLReferenceResolution, TheMemosTakeTheCollectionsCountWhereNobodyHearsCounts) {
    Form form;
    ASSERT_TRUE(read_form(resolution_form(), form));
    Obj name(node_at(form.root, {u"PAGE1", u"NAME"}));
    Obj otherValue(node_at(form.root, {u"PAGE1", u"OTHER", u"value"}));
    Obj nameValue(node_at(form.root, {u"PAGE1", u"NAME", u"value"}));
    ASSERT_TRUE(name.o && otherValue.o && nameValue.o);
    auto count_of = [](VQSObject o) {
        int32_t n = -1;
        VQSObject_GetRefCount(o, &n);
        return n;
    };
    const int32_t otherCount = count_of(otherValue), nameCount = count_of(nameValue);
    Obj toOther(make_reference(u"OTHER.value", name));
    Obj toName(make_reference(u"value", name));
    ASSERT_TRUE(toOther.o && toName.o);
    static std::atomic<uint64_t> changes{0};
    struct Case {
        const char *what;
        TBReferenceWalkProc walk;
        bool traceName;  // the second node's counts traced
        bool handOver;   // the collection's nodes handed to the memos
    };
    const Case cases[] = {
        {"the DOM module's walk", dom_walk(form.root), false, true},
        {"the separate steps", nullptr, false, true},
        {"a traced second node", dom_walk(form.root), true, true},
        {"no hand-over", dom_walk(form.root), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResolutionMemos memos;
        memos.changes = &changes;
        memos.walk = c.walk;
        const uint16_t flags = nameValue.o->flags;
        if (c.traceName) nameValue.o->flags = static_cast<uint16_t>(flags | VQS_OBJ_REF_TRACE);
        std::vector<VQSObject> targets, earlier;
        int32_t resolved = 5;
        ASSERT_EQ(XFDLReference_CollectReferences(toOther, targets, earlier, &resolved, &memos), 0);
        ASSERT_EQ(XFDLReference_CollectReferences(toName, targets, earlier, &resolved, &memos), 0);
        ASSERT_EQ(targets, (std::vector<VQSObject>{otherValue.o, nameValue.o}));
        EXPECT_TRUE(earlier.empty());
        // The collection's count on each; the traced node's own count of the memos besides.
        EXPECT_EQ(count_of(otherValue), otherCount + 1);
        EXPECT_EQ(count_of(nameValue), nameCount + (c.traceName ? 2 : 1));
        const uint64_t epoch = ResolutionMemos::epoch();
        if (c.handOver) {
            memos.hand_over(targets);
            EXPECT_EQ(memos.held, (std::vector<VQSObject>{otherValue.o, nameValue.o}));
            EXPECT_TRUE(memos.waiting.empty());
            EXPECT_EQ(targets, (std::vector<VQSObject>{nullptr, c.traceName ? nameValue.o : nullptr}));
        } else {
            std::vector<VQSObject> none;
            memos.hand_over(none);
            EXPECT_TRUE(memos.held.empty());
            EXPECT_TRUE(memos.waiting.empty());
            EXPECT_NE(ResolutionMemos::epoch(), epoch);
        }
        for (VQSObject n : targets) VQSObject_ReleaseRef(n);
        nameValue.o->flags = flags;
        EXPECT_EQ(count_of(otherValue), otherCount + (c.handOver ? 1 : 0));
        EXPECT_EQ(count_of(nameValue), nameCount + (c.handOver ? 1 : 0));
        {
            // The next resolution finds the same node and gives the caller its own count.
            Obj again;
            ASSERT_EQ(Reference_SingleResolve(toOther, again.out()), 0);
            EXPECT_EQ(again.o, otherValue.o);
            EXPECT_EQ(count_of(otherValue), otherCount + (c.handOver ? 2 : 1));
        }
        memos.clear();
        EXPECT_EQ(count_of(otherValue), otherCount);
        EXPECT_EQ(count_of(nameValue), nameCount);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

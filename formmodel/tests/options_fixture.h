// Helpers of the tests of the model's upkeep: a form document read by the started system's
// DOM, given its per-document record and the model listeners as the form set-up attaches
// them; the form written back as XML; Python run on it; and stand-ins for the other areas'
// functions that the handlers call (each records its calls and can be made to fail).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Element.h"
#include "Event.h"
#include "NamedNodeMap.h"
#include "tamberly/cp_convert.h"
#include "options/options_internal.h"
#include "system_dom.h"
#include "tamberly/xfdl_namespace.h"

// ---- stand-ins of the other areas (their calls counted; a failure on request) ----
namespace optionstest {
inline int g_removedForComputes = 0;
inline bool g_failRemovedForComputes = false;
inline int g_registerListenersCalls = 0;
} // namespace optionstest

int32_t ObjectModelManager_RegisterListeners(VQSObject, VQSObject, TBFormGlobals *, int32_t) {
    ++optionstest::g_registerListenersCalls;
    return 0;
}
int32_t FormModel_CreateFormatRecords(VQSObject, int32_t, VQSObject, TBFormGlobals *) { return 0; }
// The form's format listeners: the registration compares handlers by address only.
TBStatus FormModel_HandleFormatChangesInForm(VQSObject, VQSObject) { return 0; }
TBStatus FormModel_FormatValueChangesInForm(VQSObject, VQSObject) { return 0; }
TBStatus FormModel_FormatChangedInForm(VQSObject, VQSObject, VQSObject, uint32_t) { return 0; }
TBStatus FormModel_FormatValueChangedInForm(VQSObject, VQSObject, VQSObject, uint32_t) { return 0; }
int32_t FormModel_HandleComputes(VQSObject, int32_t, VQSObject, TBFormGlobals *) { return 0; }
int32_t FormModel_HandleSingleCompute(VQSObject, int32_t, VQSObject, TBFormGlobals *, VQSObject, const TBWChar *) {
    return 0;
}
int32_t FormModel_HandleNewNodeForComputes(VQSObject, VQSObject, TBFormGlobals *) { return 0; }
int32_t FormModel_HandleRemovedNodeForComputes(VQSObject, VQSObject, TBFormGlobals *) {
    ++optionstest::g_removedForComputes;
    return optionstest::g_failRemovedForComputes ? -1 : 0;
}

namespace optionstest {

using namespace xdomtest;
using tb::formmodel::options::xfdl60;

inline std::string ns_of(const char *version) { return std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/" + version; }

inline std::u16string w(const std::string &s) {
    std::u16string out;
    TBWChar *wide = nullptr;
    if (cp_convertAToW(s.c_str(), &wide) == 0 && wide) out = wide;
    cp_freeW(wide);
    return out;
}

// A form of the version (namespace "<base>/XFDL/<version>") with the global page and the
// given page bodies.
inline std::string form_text(const char *version, const std::string &pages, const std::string &globalOptions = "") {
    std::string ns = ns_of(version);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns +
           "\"><globalpage sid=\"global\"><global sid=\"global\"><version>" + version + "</version>" +
           globalOptions + "</global></globalpage>" + pages + "</XFDL>";
}

// Writes a node as XML: element and attribute names as the DOM holds them (declarations
// included, nothing fixed up), text escaped; comments and instructions left out.
inline void write_node(VQSObject node, std::string &out) {
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    auto escape = [](const std::string &s, bool attribute) {
        std::string r;
        for (char c : s) {
            if (c == '&') r += "&amp;";
            else if (c == '<') r += "&lt;";
            else if (c == '>') r += "&gt;";
            else if (attribute && c == '"') r += "&quot;";
            else r += c;
        }
        return r;
    };
    if (type == 3 || type == 4) {
        TBWChar *value = nullptr;
        Node_GetNodeValueW(node, &value);
        out += escape(take(value), false);
        return;
    }
    if (type != 1) return;
    TBWChar *name = nullptr;
    Node_GetNodeNameW(node, &name);
    std::string qname = take(name);
    out += "<" + qname;
    each_attribute(node, [&](VQSObject attribute) {
        TBWChar *an = nullptr, *av = nullptr;
        Node_GetNodeNameW(attribute, &an);
        Node_GetNodeValueW(attribute, &av);
        out += " " + take(an) + "=\"" + escape(take(av), true) + "\"";
    });
    out += ">";
    each_child(node, [&](VQSObject child) {
        write_node(child, out);
    });
    out += "</" + qname + ">";
}

// Runs a Python script on written forms, each in a file whose path is one of its
// arguments; its standard output (the script prints what it finds wrong, or "ok").
inline std::string python_on_all(const std::vector<std::string> &xmls, const std::string &script) {
    std::vector<std::string> paths;
    std::string args;
    for (const std::string &xml : xmls) {
        char path[] = "/tmp/tb_options_formXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return "no temporary file";
        close(fd);
        std::ofstream(path, std::ios::binary) << xml;
        paths.push_back(path);
        args += " " + paths.back();
    }
    char scriptPath[] = "/tmp/tb_options_scriptXXXXXX";
    int fd = mkstemp(scriptPath);
    if (fd < 0) return "no temporary file";
    close(fd);
    std::ofstream(scriptPath) << script;
    std::string out;
    if (FILE *p = popen(("python3 " + std::string(scriptPath) + args + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    for (const std::string &path : paths) std::remove(path.c_str());
    std::remove(scriptPath);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}
inline std::string python_on(const std::string &xml, const std::string &script) {
    return python_on_all({xml}, script);
}

// An option's value ("" for an empty one, "<none>" for a missing option).
inline std::string value_of(VQSObject element) {
    if (!element) return "<none>";
    TBWChar *value = nullptr;
    Element_GetXFDLValueW(element, &value);
    return value ? take(value) : "";
}

// The child of an element with a sid (a new reference), or none.
inline VQSObject by_sid(VQSObject parent, const char16_t *sid) {
    VQSObject out = nullptr;
    Element_GetElementBySIDW(parent, sid, &out);
    return out;
}

// A form document of the started system with its record and the model listeners.
class FormTest : public ::testing::Test {
  protected:
    // Without `listeners` the document has none of the model's listeners.
    void load(const std::string &text, uint32_t readFlags = 0, bool listeners = true) {
        NEED_DOM();
        unload();
        if (builder.o) VQSObject_ReleaseRef(builder.o);
        builder.o = new_builder();
        ASSERT_NE(builder.o, nullptr);
        parse_with(builder, text, parsed);
        ASSERT_EQ(parsed.status, 0);
        ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
        globals.readFlags = readFlags;
        globals.computeState = TB_COMPUTE_OFF;
        Ref record(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        ASSERT_EQ(VQUDSetRaw(record, reinterpret_cast<intptr_t>(&globals)), 0);
        ASSERT_EQ(Node_SetUserDataW(parsed.document, u"com.Tamberly.formmodel.ObjectModelManager", record, nullptr), 0);
        if (!(readFlags & 0x8)) {
            ASSERT_EQ(create_controlled_options(), 0);
        }
        if (listeners) attach();
    }
    // The document's work "CreateControlledOptions" run as the form set-up runs it.
    int32_t create_controlled_options() {
        return Document_PerformWorkW(parsed.document, u"CreateControlledOptions", nullptr, 0, nullptr, nullptr);
    }
    // The listeners of the form set-up, in its order, with the model's order key.
    void attach() {
        const char16_t *x = xfdl60();
        auto on = [&](VQSObject target, const char16_t *ns, const char16_t *type, auto handler) {
            ASSERT_EQ(FormModel_RegisterListener(target, ns, type, reinterpret_cast<VQSProc>(handler), 10100, 0,
                                                 nullptr, nullptr),
                      0);
        };
        on(parsed.document, x, u"DOMElementInserted", &FormModelListener_HandleElementInsertedAtRoot);
        on(root, x, u"DOMElementInserted", &FormModelListener_HandleInsertedNodes);
        on(root, x, u"DOMElementRemoved", &FormModelListener_HandleRemovedNodesAfterRemoval);
        on(root, nullptr, u"DOMAttrModified", &FormModelListener_HandleComputeChanges);
        on(root, x, u"DOMXFDLValueChanged", &FormModelListener_HandleDataChanges);
        Ref version(option(u"global", u"global", u"version"));
        if (version) on(version, x, u"DOMXFDLValueChanged", &FormModelListener_HandleVersionChanges);
    }
    // The option `name` of item `item` of page `page` (a new reference), or none.
    VQSObject option(const char16_t *page, const char16_t *item, const char16_t *name) {
        Ref p(by_sid(root, page));
        Ref i(p ? by_sid(p, item) : nullptr);
        if (!i) return nullptr;
        VQSObject found = nullptr;
        Element_GetSingleByReferenceW(i, u"XFDL", name, 0, nullptr, &found);
        return found;
    }
    std::string written() {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        write_node(root, out);
        return out;
    }
    // A new element of the form's namespace with a sid (none for an empty sid).
    VQSObject element(const std::string &name, const std::string &sid, const std::string &ns) {
        VQSObject e = nullptr;
        Document_CreateElementNSW(parsed.document, w(ns).c_str(), w(name).c_str(), &e);
        if (e && !sid.empty()) Element_SetAttributeNSW(e, nullptr, u"sid", w(sid).c_str());
        return e;
    }
    // Lets go of the loaded form, if any: a test may load one form after another.
    void unload() {
        root.o ? (void)VQSObject_ReleaseRef(root.o) : (void)0;
        root.o = nullptr;
        parsed.document.o ? (void)VQSObject_ReleaseRef(parsed.document.o) : (void)0;
        parsed.document.o = nullptr;
        std::free(globals.signatures);
        globals.signatures = nullptr;
    }
    void TearDown() override { unload(); }
    Ref builder, root;
    Result parsed;
    TBFormGlobals globals{};
};

} // namespace optionstest

// Helpers of the document-work tests with the system started: a form read by the DOM
// builder, a work run through the C function Document_PerformWorkW with typed-value
// arguments, the document written back as XML, and the outside judges (xmllint's
// canonical form, Python scripts).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "NamedNodeMap.h"
#include "system_dom.h"

namespace workssys {

using namespace xdomtest;

// Owned typed values, handed to a work as its arguments.
struct Args {
    std::vector<VQSObject> values;
    Args() = default;
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    ~Args() {
        for (VQSObject v : values) VQSObject_ReleaseRef(v);
    }
    VQSObject add() {
        values.push_back(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
        EXPECT_NE(values.back(), nullptr);
        return values.back();
    }
    Args &ulong(uint32_t v) {
        EXPECT_EQ(VQUDSetUnsignedLong(add(), v), 0);
        return *this;
    }
    // Work booleans: -1 yes, 0 no.
    Args &boolean(bool v) {
        EXPECT_EQ(VQUDSetBoolean(add(), v ? -1 : 0), 0);
        return *this;
    }
    // A node value (null: a value holding no object).
    Args &node(VQSObject n) {
        EXPECT_EQ(VQUDSetInterface(add(), n), 0);
        return *this;
    }
    // A string value (null: a value holding no string).
    Args &string(const char16_t *s) {
        EXPECT_EQ(VQUDSetStringW(add(), s), 0);
        return *this;
    }
};

struct Ran {
    int32_t status = -2;
    std::vector<ErrorRec> records;
};

inline Ran run(VQSObject document, const char16_t *work, Args &args) {
    Ran r;
    clear_errors();
    VQSObject *results = nullptr;
    int32_t count = 0;
    r.status = Document_PerformWorkW(document, work, args.values.empty() ? nullptr : args.values.data(),
                                     static_cast<int32_t>(args.values.size()), &results, &count);
    r.records = thread_errors();
    EXPECT_EQ(results, nullptr);
    if (results) VQSObject_ReleaseRefListW(results, count);
    return r;
}

inline std::string escape(const std::string &s, bool attribute) {
    std::string r;
    for (char c : s) {
        if (c == '&') r += "&amp;";
        else if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else if (attribute && c == '"') r += "&quot;";
        else if (attribute && c == '\n') r += "&#10;";
        else if (attribute && c == '\t') r += "&#9;";
        else r += c;
    }
    return r;
}

// Writes a node as XML with names, declarations and white space as the DOM holds them.
inline void write_node(VQSObject node, std::string &out) {
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    TBWChar *name = nullptr, *value = nullptr;
    Node_GetNodeNameW(node, &name);
    Node_GetNodeValueW(node, &value);
    const std::string n = take(name), v = value ? take(value) : std::string();
    switch (type) {
    case 3: out += escape(v, false); return;
    case 4: out += "<![CDATA[" + v + "]]>"; return;
    case 7: out += "<?" + n + (v.empty() ? "" : " " + v) + "?>"; return;
    case 8: out += "<!--" + v + "-->"; return;
    case 1: break;
    default: return;
    }
    out += "<" + n;
    each_attribute(node, [&](VQSObject attribute) {
        TBWChar *an = nullptr, *av = nullptr;
        Node_GetNodeNameW(attribute, &an);
        Node_GetNodeValueW(attribute, &av);
        out += " " + take(an) + "=\"" + escape(av ? take(av) : std::string(), true) + "\"";
    });
    out += ">";
    each_child(node, [&](VQSObject child) {
        write_node(child, out);
    });
    out += "</" + n + ">";
}

// The whole document: its declared encoding, then every top-level node, one a line.
inline std::string written(VQSObject document) {
    TBWChar *encoding = nullptr;
    Document_GetEncodingW(document, &encoding);
    std::string out = "<?xml version=\"1.0\" encoding=\"" + (encoding ? take(encoding) : std::string("none")) + "\"?>";
    each_child(document, [&](VQSObject child) {
        out += "\n";
        write_node(child, out);
    });
    return out + "\n";
}

// The standard output of a command (its trailing line ends cut).
inline std::string output_of(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// xmllint's W3C canonical form of the bytes ("<refused>" when it cannot read them).
inline std::string c14n(const std::string &xml) {
    TempFile file(xml);
    std::string out = output_of("xmllint --c14n --nonet " + file.path.string() + " 2>/dev/null || echo '<refused>'");
    return out;
}

// Runs a Python script (its own file) on the written forms given as its arguments; its
// standard output and error.
inline std::string python_on(const std::string &script, const std::vector<std::string> &forms) {
    TempFile code(script, ".py");
    std::vector<std::unique_ptr<TempFile>> files;
    std::string args;
    for (const std::string &f : forms) {
        files.push_back(std::make_unique<TempFile>(f));
        args += " " + files.back()->path.string();
    }
    return output_of("python3 " + code.path.string() + args + " 2>&1");
}

// A form read by the system's DOM builder.
struct Form {
    Ref builder{new_builder()};
    Result parsed;
    explicit Form(const std::string &text) {
        EXPECT_NE(builder.o, nullptr);
        if (builder.o) parse_with(builder, text, parsed);
        EXPECT_EQ(parsed.status, 0) << text;
    }
    VQSObject document() const { return parsed.document.o; }
};

} // namespace workssys

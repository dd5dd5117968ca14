// The literal and format tests' shared pieces: a small form in any XFDL version with two
// fields (one computed) and two enclosures, the form node at a reference, Python run as
// the independent answer for base64 and gzip, and a guard for tests that need methods of
// the class's other areas.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Node.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "python_codecs.h"

namespace nctest {

// A form of XFDL version `version` ("6.5", "5.0", ...): page PAGE1 with the fields NAME
// and DAYS (computed), the data items DATA1 (an empty "mimedata"), DATA2 (a "mimedata" in
// plain text) and DATA3 (in the data groups A and B), and the button SEND.
inline std::string literal_form(const std::string &version = "6.5") {
    const std::string ns = std::string("http://www.tamberly.example/XFDL/") + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">\n"
           "   <globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"></global>\n"
           "      <field sid=\"NAME\"><value>Ada</value></field>\n"
           "      <field sid=\"DAYS\"><value xfdl:compute=\"'1' + '2'\">3</value></field>\n"
           "      <data sid=\"DATA1\"><mimedata></mimedata></data>\n"
           "      <data sid=\"DATA2\"><mimedata xfdl:encoding=\"xml\">plain</mimedata></data>\n"
           "      <data sid=\"DATA3\"><datagroup><ae>A</ae><ae>B</ae></datagroup>"
           "<filename>a.txt</filename></data>\n"
           "      <button sid=\"SEND\"><type>done</type></button>\n"
           "   </page>\n"
           "</XFDL>\n";
}

// The element at `reference` from the form's root (a counted reference), or null. The
// reference is walked through the DOM ("PAGE1.NAME.value": page and item by "sid", then
// options by name), so that it needs nothing of the reference engine.
inline VQSObject element_at(const Form &form, const char16_t *reference) {
    std::u16string rest = reference;
    VQSObject current = form.root;
    VQSObject_AddRef(current);
    int depth = 0;
    while (current && !rest.empty()) {
        size_t dot = rest.find(u'.');
        const std::u16string part = rest.substr(0, dot);
        rest = dot == std::u16string::npos ? std::u16string() : rest.substr(dot + 1);
        VQSObject child = nullptr, found = nullptr;
        Node_GetFirstChildByType(current, 1, &child);
        while (child && !found) {
            TBWChar *name = nullptr;
            if (depth < 2)
                Element_GetAttributeW(child, u"sid", &name);
            else
                Node_GetLocalNameW(child, &name);
            if (name && part == name) {
                found = child;
            } else {
                VQSObject next = nullptr;
                Node_GetNextSiblingByType(child, 1, &next);
                VQSObject_ReleaseRef(child);
                child = next;
            }
            cp_freeW(name);
        }
        VQSObject_ReleaseRef(current);
        current = found;
        ++depth;
    }
    return current;
}

// The form node of the element at `reference` (no reference of its own), or null.
inline VQSObject node_at(const Form &form, const char16_t *reference) {
    VQSObject element = element_at(form, reference);
    VQSObject node = nullptr;
    if (element) {
        OMUtils_ConvertToFormNodeP(element, &node);
        VQSObject_ReleaseRef(element);
    }
    return node;
}

// The element's value as UTF-8.
inline std::string value_of(VQSObject element) {
    TBWChar *value = nullptr;
    Element_GetXFDLValueW(element, &value);
    std::string s = narrow(value);
    cp_freeW(value);
    return s;
}

// The element's XFDL attribute as UTF-8 ("" when absent).
inline std::string xfdl_attribute(VQSObject element, const char16_t *name) {
    TBWChar *value = nullptr;
    Element_GetXFDLAttributeW(element, name, &value);
    std::string s = narrow(value);
    cp_freeW(value);
    return s;
}

// The Python interpreter itself, found once (a launcher in front of it may cost more time
// than the work asked of it).
inline const std::string &python_program() {
    static const std::string program = [] {
        std::string path;
        if (FILE *p = ::popen("python3 -c 'import sys; sys.stdout.write(sys.executable)'", "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) path.append(buf, n);
            ::pclose(p);
        }
        return path.empty() ? std::string("python3") : path;
    }();
    return program;
}

// Python's answer: `script` runs with the path of a file holding `input` as sys.argv[1]
// and writes the hex of its result; the bytes come back. A failing Python fails the test.
inline std::string python_bytes(const std::string &script, const std::string &input) {
    char path[] = "/tmp/tb_nc_lit_XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    bool written = ::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(fd);
    std::string out;
    if (written) {
        std::string cmd = python_program() + " -c '" + script + "' " + path;
        FILE *p = ::popen(cmd.c_str(), "r");
        if (p) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            if (::pclose(p) != 0) ADD_FAILURE() << "python3 failed: " << script;
        } else {
            ADD_FAILURE() << "python3 could not be run";
        }
    }
    ::unlink(path);
    return pycodecs::unhex(out);
}

// Python decoders and encoders of the literal encodings, on hex in and out.
inline constexpr const char *kPyPrelude =
    "import sys, base64, gzip, zlib\n"
    "x = open(sys.argv[1], \"rb\").read()\n";
// The bytes a literal text carries under `encoding`.
inline std::string py_decode(const std::string &encoding, const std::string &text) {
    std::string body;
    if (encoding == "base64") body = "r = base64.b64decode(x)\n";
    else if (encoding == "base64-gzip") body = "r = gzip.decompress(base64.b64decode(x))\n";
    else if (encoding == "asc-gzip")
        body = "b = base64.b64decode(x); r = bytes(); i = 0\n"
               "while i < len(b):\n"
               "    c = (b[i] << 8) | b[i + 1]; n = (b[i + 2] << 8) | b[i + 3]\n"
               "    d = zlib.decompress(b[i + 4:i + 4 + c]); assert len(d) == n; r += d; i += 4 + c\n";
    else body = "r = x\n";
    return python_bytes(std::string(kPyPrelude) + body + "sys.stdout.write(r.hex())\n", text);
}

// The literal text that carries `bytes` under `encoding`.
inline std::string py_encode(const std::string &encoding, const std::string &bytes) {
    std::string body;
    if (encoding == "base64") body = "r = base64.b64encode(x)\n";
    else if (encoding == "base64-gzip") body = "r = base64.b64encode(gzip.compress(x))\n";
    else body = "r = x\n";
    return python_bytes(std::string(kPyPrelude) + body + "sys.stdout.write(r.hex())\n", bytes);
}

// True when a method that these tests reach through other areas of the class (reading
// an XFDL attribute, dereferencing) answers "unimplemented": those tests then fail.
inline bool other_areas_missing(VQSObject node) {
    clear_errors();
    TBWChar *value = nullptr;
    ZFLGetXFDLAttributeW(node, u"encoding", &value);
    cp_freeW(value);
    ZFLDereferenceW(node, nullptr, 0, 0x10000);
    bool missing = find_error(thread_errors(), 144) != nullptr;
    clear_errors();
    return missing;
}

} // namespace nctest

// Makes the golden files of the older forms' writing (formnodes/tests/
// system_older_bytes.cpp): built against a staged installation of the tree whose bytes
// the goldens hold, it reads every form of the folders given whose version is below 6.0
// and writes it through each door; where the written form reads back to the same tree,
// the bytes go into OUT/<folder>__<file>.<door>, and every case goes into OUT/MANIFEST
// ("<folder>/<file> <door> same" or "... differs", "... unread", "... refused"; the bytes
// of the signature's door are kept as they are: "... signed").
//
//   c++ -std=c++20 -I STAGE/include/tamberly -I STAGE/include make_goldens.cpp \
//       -L STAGE/lib -lcapilib -Wl,-rpath,STAGE/lib -o make_goldens
//   TAMBERLY_INI=STAGE/bin/TamberlyAPI.ini ./make_goldens OUT ROOT folder...
//
// The goldens of this folder were made from the tree before older forms were written in
// the 6.0 layout.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NamedNodeMap.h"
#include "Node.h"
#include "OMUtils.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "DataPoolManager.h"
#include "XFDL.h"

namespace fs = std::filesystem;

static std::string narrow(const TBWChar *t) {
    std::string s;
    if (!t) return s;
    // UTF-16 to UTF-8.
    for (size_t i = 0; t[i]; ++i) {
        uint32_t c = t[i];
        if (c >= 0xD800 && c < 0xDC00 && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) s += char(c);
        else if (c < 0x800) s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
        else
            s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F)),
                s += char(0x80 | (c & 0x3F));
    }
    return s;
}
static std::string take(TBWChar *t) {
    std::string s = narrow(t);
    cp_freeW(t);
    return s;
}

// The options the system keeps for the viewer, which no write gives and the read makes.
static bool kept_for_viewer(const std::string &name) {
    for (const char *n : {"version", "itemfirst", "itemlast", "itemnext", "itemprevious", "pagefirst", "pagelast",
                          "pagenext", "pageprevious", "activated", "focused", "mouseover", "dirtyflag", "keypress",
                          "focuseditem"})
        if (name == n) return true;
    return false;
}

static std::string trimmed(const std::string &v) {
    const size_t a = v.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return v.substr(a, v.find_last_not_of(" \t\r\n") - a + 1);
}

// The same view of the tree as the test's: names with namespaces, attributes sorted
// (declarations and the old layout's "content" markers left out, a compute without the
// white space around it and without the XFDL namespace, which the read of the old layout
// does not give it), text of more than white space; the options kept for the viewer
// left out below the page level.
static void dump(VQSObject element, int depth, std::string &out) {
    TBWChar *ns = nullptr, *local = nullptr;
    Node_GetNamespaceURIW(element, &ns);
    Node_GetLocalNameW(element, &local);
    const std::string localName = take(local);
    if (depth == 3 && kept_for_viewer(localName)) {
        cp_freeW(ns);
        return;
    }
    out += std::string(depth, ' ') + "{" + take(ns) + "}" + localName + "\n";
    std::vector<std::string> attrs;
    VQSObject map = nullptr;
    if (Node_GetAttributes(element, &map) == 0 && map) {
        uint32_t n = 0;
        NamedNodeMap_GetLength(map, &n);
        for (uint32_t i = 0; i < n; ++i) {
            VQSObject a = nullptr;
            NamedNodeMap_Item(map, i, &a);
            TBWChar *ans = nullptr, *al = nullptr, *av = nullptr;
            Node_GetNamespaceURIW(a, &ans);
            Node_GetLocalNameW(a, &al);
            Node_GetNodeValueW(a, &av);
            std::string an = take(ans), aln = take(al), avs = take(av);
            if (a) VQSObject_ReleaseRef(a);
            if (an == "http://www.w3.org/2000/xmlns/") continue;
            if (an.empty() && aln == "content" && (avs == "array" || avs == "compute")) continue;
            if (aln == "compute" && (an.empty() || an.find("/XFDL/") != std::string::npos)) {
                an.clear();
                avs = trimmed(avs);
            }
            attrs.push_back("{" + an + "}" + aln + "=" + avs);
        }
        VQSObject_ReleaseRef(map);
    }
    std::sort(attrs.begin(), attrs.end());
    for (auto &a : attrs) out += std::string(depth, ' ') + " @" + a + "\n";
    std::string text;
    VQSObject child = nullptr;
    Node_GetFirstChild(element, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == 3 || type == 4) {
            TBWChar *v = nullptr;
            Node_GetNodeValueW(child, &v);
            text += take(v);
        } else if (type == 1) {
            dump(child, depth + 1, out);
        }
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) out += std::string(depth, ' ') + " #" + text + "\n";
}

static std::string tree(VQSObject form) {
    VQSObject e = nullptr;
    std::string out;
    if (OMUtils_ConvertToNode(form, &e) != 0 || !e) return out;
    dump(e, 0, out);
    VQSObject_ReleaseRef(e);
    return out + "version " + std::to_string(ZFLGetFormVersion(form)) + "\n";
}

static std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

static std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    const fs::path out = argv[1], root = argv[2];
    if (VQSInitialize("tb_make_goldens", "6.5.0", "6.5") != 0) return 1;
    fs::create_directories(out);
    std::ofstream manifest(out / "MANIFEST");
    const uint32_t readFlags = ZFL_READ_NO_COMPUTES;
    for (int i = 3; i < argc; ++i) {
        std::vector<fs::path> files;
        for (auto &e : fs::directory_iterator(root / argv[i]))
            if (e.is_regular_file() && e.path().extension() == ".xfdl") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            VQSObject form = ZFLReadForm(file.c_str(), readFlags);
            if (!form) {
                ZEClearError(0);
                continue;
            }
            const uint32_t version = ZFLGetFormVersion(form);
            ZFLDestroy(form);
            if (version >= 0x06000300u) continue;
            const std::string name = std::string(argv[i]) + "/" + file.filename().string();
            std::string flat = name;
            std::replace(flat.begin(), flat.end(), '/', '_');
            struct Door {
                const char *name;
                int kind; // 0 file, 1 string, 2 pool
                uint32_t flags;
            } doors[] = {{"file", 0, 0}, {"save", 0, WRITE_FOR_SAVE}, {"transmit", 0, WRITE_FOR_TRANSMIT},
                         {"string", 1, 0}, {"pool", 2, 0}, {"signature", 0, WRITE_FOR_SIGNATURE}};
            for (const Door &d : doors) {
                VQSObject f = ZFLReadForm(file.c_str(), readFlags);
                const std::string before = tree(f);
                const fs::path written = out / (flat + "." + d.name + ".tmp");
                std::string bytes;
                int32_t st = 0;
                if (d.kind == 0) {
                    st = ZFLWriteForm(f, written.c_str(), nullptr, d.flags);
                    if (st == 0) bytes = slurp(written);
                } else if (d.kind == 1) {
                    TBWChar *text = nullptr;
                    st = ZFLWriteFormToStringW(f, &text, nullptr, 0);
                    if (st == 0) bytes = narrow(text);
                    cp_freeW(text);
                } else {
                    VQSObject pool = DPOpenFileW(wide(written.string()).c_str(), u"wb");
                    st = pool ? ZFLWriteFormPool(f, pool, nullptr, 0) : -1;
                    DPClose(&pool);
                    if (st == 0) bytes = slurp(written);
                }
                ZFLDestroy(f);
                fs::remove(written);
                if (st == 0 && d.flags == WRITE_FOR_SIGNATURE) {
                    // The bytes a signature covers, kept whatever they read as.
                    std::ofstream(out / (flat + "." + d.name), std::ios::binary) << bytes;
                    manifest << name << " " << d.name << " signed\n";
                    continue;
                }
                if (st != 0) {
                    if (getenv("SHOW_DIFF")) {
                        char *text = nullptr;
                        int32_t message = 0;
                        ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
                        fprintf(stderr, "%s %s: %d %s\n", name.c_str(), d.name, message, text ? text : "");
                        cp_freeA(text);
                    }
                    ZEClearError(0);
                    manifest << name << " " << d.name << " refused\n";
                    continue;
                }
                {
                    std::ofstream w(written, std::ios::binary);
                    w << bytes;
                }
                VQSObject back = ZFLReadForm(written.c_str(), readFlags);
                const std::string after = back ? tree(back) : std::string();
                if (back) ZFLDestroy(back);
                else ZEClearError(0);
                if (back && after == before) {
                    fs::rename(written, out / (flat + "." + d.name));
                    manifest << name << " " << d.name << " same\n";
                } else {
                    fs::remove(written);
                    manifest << name << " " << d.name << (back ? " differs\n" : " unread\n");
                    if (back && getenv("SHOW_DIFF")) {
                        std::ofstream(out / (flat + "." + d.name + ".before")) << before;
                        std::ofstream(out / (flat + "." + d.name + ".after")) << after;
                    }
                }
            }
        }
    }
    manifest.close();
    ShutdownVQS();
    return 0;
}

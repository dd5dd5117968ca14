// The form-node tests with the system started from the staged installation: forms read
// from bytes into a tree of form nodes (through the object model, so that the tests do
// not depend on the form service), and small helpers over the form-node C functions.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "parse_helpers.h"
#include "platform/utf.h"
#include "started_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "XFDL.h"
#include "formNodeP.h"

namespace nctest {

using namespace xdomtest;

inline constexpr const char *kXfdl65 = "http://www.tamberly.example/XFDL/6.5";

// A small XFDL 6.5 form: one page with a label, two fields (one with a compute) and a
// button; the global page and page global items as a form has them.
inline std::string sample_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" + kXfdl65 + "\">\n"
           "   <globalpage sid=\"global\">\n"
           "      <global sid=\"global\">\n"
           "         <formid><title>Leave</title></formid>\n"
           "      </global>\n"
           "   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n"
           "      <label sid=\"TITLE\"><value>Request for leave</value></label>\n"
           "      <field sid=\"NAME\"><value>Ada</value></field>\n"
           "      <field sid=\"DAYS\"><value xfdl:compute=\"'1' + '2'\">3</value></field>\n"
           "      <button sid=\"SUBMIT\"><type>submit</type><url>http://localhost/</url></button>\n"
           "   </page>\n"
           "</XFDL>\n";
}

// The object model manager's singleton (a reference the caller releases).
inline VQSObject manager() {
    VQSObject m = nullptr;
    ObjectModelManager_GetSingleton(&m);
    return m;
}

// A form read from bytes: the root element (a counted reference, which keeps the
// document alive) and the form node of the root element.
struct Form {
    VQSObject root = nullptr;
    VQSObject node = nullptr;
    Form() = default;
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;
    ~Form() {
        if (root) VQSObject_ReleaseRef(root);
    }
};

// Read flag 0x20: the read leaves out the identifier check of the form's upgrade, which
// refuses a form without its global page and global items; most forms of the tests are
// fragments that test other things.
inline constexpr uint32_t kSkipIdentifierCheck = 0x20;

// Reads `bytes` into a DOM form through the object model (read flags `flags`) and fills
// `form`; false on failure.
inline bool read_form(const std::string &bytes, Form &form, uint32_t flags = 0x2 | kSkipIdentifierCheck) {
    VQSObject m = manager();
    VQSObject pool = make_pool(bytes);
    int32_t st = m && pool ? ObjectModelManager_ReadDOMFormW(m, pool, u"application/vnd.xfdl", flags, &form.root) : -1;
    if (pool) DPClose(&pool);
    if (m) VQSObject_ReleaseRef(m);
    if (st != 0 || !form.root) return false;
    return OMUtils_ConvertToFormNodeP(form.root, &form.node) == 0 && form.node;
}

// Reads `bytes` into a tree of form nodes through the form service (ZFLReadFormPool with
// read flags `flags`; by default without starting the compute system): the root node, or
// null. The caller ends the tree with ZFLDestroy.
inline VQSObject read_form_node(const std::string &bytes, uint32_t flags = 0x8) {
    VQSObject pool = make_pool(bytes);
    if (!pool) return nullptr;
    VQSObject root = ZFLReadFormPool(pool, flags);
    DPClose(&pool);
    return root;
}

// A form read from a file with ZFLReadForm (read flags `flags`), destroyed with the object.
struct ReadForm {
    VQSObject root = nullptr;
    explicit ReadForm(const std::string &file, uint32_t flags = 0) : root(ZFLReadForm(file.c_str(), flags)) {}
    ReadForm(const ReadForm &) = delete;
    ReadForm &operator=(const ReadForm &) = delete;
    ~ReadForm() {
        if (root) ZFLDestroy(root);
    }
};

// A folder of its own under /tmp for a test's files, removed with all it holds when the
// test ends.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/nctest_files_XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    // Writes `bytes` to the file `name` in the folder: its path.
    std::string write(const std::string &name, const std::string &bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
};

// Runs a Python 3 program with the given (shell-quoted) arguments and gives what it
// printed; a Python that cannot run or fails is a test failure and answers "".
inline std::string run_python(const std::string &program, const std::string &args) {
    char path[] = "/tmp/nctest_py_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file for python3";
        return {};
    }
    {
        std::ofstream f(path);
        f << program;
    }
    close(fd);
    std::string out;
    FILE *p = popen(("python3 " + std::string(path) + " " + args).c_str(), "r");
    if (p) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) {
            ADD_FAILURE() << "python3 failed";
            out.clear();
        }
    } else {
        ADD_FAILURE() << "python3 could not be run";
    }
    std::remove(path);
    return out;
}

// A path in the source tree, from the repository root.
inline std::string source_path(const std::string &relative) {
    return std::string(TB_SOURCE_DIR "/") + relative;
}

// The first element below `from`, in document order, that `matches` (a new reference), or
// null: a DOM walk.
template <typename Matches> VQSObject first_element_below(VQSObject from, const Matches &matches) {
    VQSObject child = nullptr;
    Node_GetFirstChild(from, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == 1) {
            if (matches(child)) return child;
            if (VQSObject found = first_element_below(child, matches)) {
                VQSObject_ReleaseRef(child);
                return found;
            }
        }
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return nullptr;
}

// The element with that "sid" below `from` (a new reference), or null.
inline VQSObject element_by_sid(VQSObject from, const std::u16string &sid) {
    return first_element_below(from, [&](VQSObject e) {
        TBWChar *value = nullptr;
        Element_GetAttributeW(e, u"sid", &value);
        const bool match = value && sid == value;
        cp_freeW(value);
        return match;
    });
}

// The sample form's first page, for a program whose tests make and end nodes on one form:
// read at its first use, destroyed when the program's environments are torn down (added
// after the started system's, it ends first).
class SampleFormPage : public ::testing::Environment {
  public:
    static VQSObject page() {
        if (!form_) {
            const std::string sample = source_path("examples/forms/sample.xfdl");
            form_ = ZFLReadForm(sample.c_str(), 0);
            if (!form_) return nullptr;
            page_ = ZFLDereference(form_, "PAGE1", 0, ZFL_REFERENCE_PAGE);
        }
        return page_;
    }
    void TearDown() override {
        if (form_) ZFLDestroy(form_);
        form_ = page_ = nullptr;
    }

  private:
    static inline VQSObject form_ = nullptr, page_ = nullptr;
};

// UTF-8 of a wide string (empty for null).
inline std::string narrow(const char16_t *text) {
    return text ? tb::platform::utf16_to_utf8(text) : std::string();
}

// The value element of the item with that sid (a new reference), or null.
inline VQSObject value_element(VQSObject root, const char16_t *sid) {
    VQSObject item = element_by_sid(root, sid);
    VQSObject value = nullptr;
    if (item) Element_GetSingleByReferenceW(item, u"xfdl", u"value", 0, item, &value);
    if (item) VQSObject_ReleaseRef(item);
    return value;
}

// The XFDL value of the item with that sid, "<none>" when it has no value element.
inline std::string value_of(VQSObject root, const char16_t *sid) {
    VQSObject v = value_element(root, sid);
    if (!v) return "<none>";
    TBWChar *text = nullptr;
    Element_GetXFDLValueW(v, &text);
    VQSObject_ReleaseRef(v);
    std::string out = narrow(text);
    cp_freeW(text);
    return out;
}

// Sets the XFDL value of the item with that sid; -1 when it has no value element.
inline int32_t set_value(VQSObject root, const char16_t *sid, const char16_t *text) {
    VQSObject v = value_element(root, sid);
    if (!v) return -1;
    int32_t st = Element_SetXFDLValueW(v, text);
    VQSObject_ReleaseRef(v);
    return st;
}

// The record a caller reads last (ZERetrieveError's message number and text) and the
// error stack, read and then cleared.
struct LastError {
    int32_t message = 0;
    std::string text, stack;
};

inline LastError last_error() {
    LastError last;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &last.message, &text);
    if (text) last.text = text;
    cp_freeA(text);
    const char *stack = ZEGetErrorStack(0); // kept by the library
    if (stack) last.stack = stack;
    ZEClearError(0);
    return last;
}

} // namespace nctest

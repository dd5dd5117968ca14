// The document works reached from C with the system started: the registry's contract
// (unknown names, argument counts, missing values, results), transmit marking of a
// URL-encoded submission (item types told by the system's XFDL library), and explicit
// marks with their optional argument. The program runs with the debug log switched on in
// a folder of its own, so that the line naming an unknown work can be read back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Element.h"
#include "NamedNodeMap.h"
#include "system_dom.h"
#include "tamberly/xfdl_namespace.h"

using namespace xdomtest;

namespace {

#define NS65 TB_NAMESPACE_BASE_URI "/XFDL/6.5"

constexpr int32_t kLocPerformWork = 3464;
constexpr uint32_t kV65 = 0x06050300u;

std::string g_logDir;

// The debug log's lines, the stamp (time and thread) cut off.
std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    DIR *d = opendir(g_logDir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".log") continue;
        std::ifstream f(g_logDir + "/" + name);
        std::string line;
        while (std::getline(f, line)) out.push_back(line);
    }
    closedir(d);
    return out;
}

// Typed values, released together.
struct Values {
    std::vector<VQSObject> v;
    ~Values() {
        for (VQSObject o : v)
            if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject add() {
        v.push_back(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        return v.back();
    }
    Values &node(VQSObject n) {
        VQUDSetInterface(add(), n);
        return *this;
    }
    Values &unsigned_long(uint32_t n) {
        VQUDSetUnsignedLong(add(), n);
        return *this;
    }
    Values &long_value(int32_t n) {
        VQUDSetLong(add(), n);
        return *this;
    }
    Values &boolean(int16_t b) {
        VQUDSetBoolean(add(), b);
        return *this;
    }
    Values &string(const char16_t *s) {
        VQUDSetStringW(add(), s);
        return *this;
    }
    int32_t count() const { return static_cast<int32_t>(v.size()); }
};

std::string text_of(int32_t (*get)(VQSObject, TBWChar **), VQSObject n) {
    TBWChar *t = nullptr;
    get(n, &t);
    std::string s = a(t);
    cp_freeW(t);
    return s;
}

uint32_t flags_of(VQSObject n) {
    uint32_t f = 0;
    Node_GetXFDLFlags(n, &f);
    return f;
}

// What a writer that leaves out marked nodes writes (namespace declarations not shown).
void write(VQSObject n, std::string &s) {
    if (flags_of(n) & 0x1) return;
    uint16_t type = 0;
    Node_GetNodeType(n, &type);
    if (type == 3) {
        s += text_of(Node_GetNodeValueW, n);
        return;
    }
    if (type != 1) return;
    const std::string name = text_of(Node_GetNodeNameW, n);
    s += "<" + name;
    each_attribute(n, [&](VQSObject attr) {
        const std::string an = text_of(Node_GetNodeNameW, attr);
        if (an == "xmlns" || an.rfind("xmlns:", 0) == 0 || (flags_of(attr) & 0x1)) return;
        s += " " + an + "=\"" + text_of(Node_GetNodeValueW, attr) + "\"";
    });
    s += ">";
    each_child(n, [&](VQSObject c) { write(c, s); });
    s += "</" + name + ">";
}

// The element of that sid (a new reference), or none.
VQSObject by_sid(VQSObject n, const std::string &sid) {
    uint16_t type = 0;
    Node_GetNodeType(n, &type);
    if (type == 1) {
        TBWChar *value = nullptr;
        Element_GetAttributeW(n, u"sid", &value);
        const bool hit = value && a(value) == sid;
        cp_freeW(value);
        if (hit) {
            VQSObject_AddRef(n);
            return n;
        }
    }
    VQSObject c = nullptr;
    Node_GetFirstChild(n, &c);
    while (c) {
        if (VQSObject found = by_sid(c, sid)) {
            VQSObject_ReleaseRef(c);
            return found;
        }
        VQSObject next = nullptr;
        Node_GetNextSibling(c, &next);
        VQSObject_ReleaseRef(c);
        c = next;
    }
    return nullptr;
}

class Works : public BuilderTest {
  protected:
    void load(const std::string &form) {
        // A second load gives back the first form's references.
        for (Ref *held : {&root, &parsed.document})
            if (held->o) {
                VQSObject_ReleaseRef(held->o);
                held->o = nullptr;
            }
        parse_with(builder, form, parsed);
        ASSERT_EQ(parsed.status, 0);
        ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    }
    int32_t run(const char16_t *work, Values &values, VQSObject **results = nullptr, int32_t *count = nullptr) {
        clear_errors();
        return Document_PerformWorkW(parsed.document, work, values.v.data(), values.count(), results, count);
    }
    std::string written() {
        std::string s;
        write(root, s);
        return s;
    }
    Result parsed;
    Ref root;
};

const std::string kValuesForm =
    "<XFDL xmlns='" NS65 "'><globalpage sid='global'><global sid='global'><version>6.5</version></global>"
    "</globalpage><page sid='PAGE1'><global sid='global'/>"
    "<field sid='F1'><value>a</value><size>3</size></field>"
    "<check sid='C1'><value>on</value></check><check sid='C2'><value>off</value></check>"
    "<radio sid='R1'><value></value></radio><popup sid='P1'><value>p</value><label>x</label></popup>"
    "<label sid='L1'><value>l</value></label><widget sid='W1'><value>w</value></widget>"
    "<button sid='B'><value>Go</value><transmitformat>application/x-www-form-urlencoded</transmitformat>"
    "</button></page></XFDL>";

// A URL-encoded submission without filters keeps only the values of check, combobox,
// field, list, popup and radio items and of custom items; a check or radio whose value is
// "off" or empty goes, as does the version of the global item. The format comes from the
// caller or from the trigger.
TEST_F(Works, AUrlEncodedSubmissionKeepsOnlyValues) {
    struct Case {
        const char *what;
        bool trigger;
        const char16_t *format;
    } cases[] = {
        {"the caller's format", false, u"application/x-www-form-urlencoded"},
        {"the trigger's format", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load(kValuesForm));
        Ref b(by_sid(root, "B"));
        ASSERT_NE(b.o, nullptr);
        Values v;
        v.node(c.trigger ? b.o : nullptr).unsigned_long(0x102).string(c.format).unsigned_long(kV65);
        ASSERT_EQ(run(u"MarkTransmitFlags", v), 0);
        EXPECT_EQ(written(), "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field>"
                             "<check sid=\"C1\"><value>on</value></check><popup sid=\"P1\"><value>p</value></popup>"
                             "<widget sid=\"W1\"><value>w</value></widget></page></XFDL>");
    }
}

// Arguments: a missing value is a refused argument (107 at the work, the newest record,
// saying which); a work with a fixed count refuses another count without running (107,
// saying the count it takes); results come back cleared.
TEST_F(Works, TheRegistryChecksWhatItMust) {
    ASSERT_NO_FATAL_FAILURE(load(kValuesForm));
    Ref f1(by_sid(root, "F1"));
    {
        SCOPED_TRACE("a missing value");
        Values v;
        v.node(nullptr).unsigned_long(0x2).string(nullptr);
        EXPECT_EQ(run(u"MarkTransmitFlags", v), -1);
        auto records = thread_errors();
        EXPECT_NE(find_error(records, TB_MSG_INVALID_PARAMETERS, 221030), nullptr);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().message, TB_MSG_INVALID_PARAMETERS);
        EXPECT_EQ(a(records.back().text.c_str()).rfind("Document_PerformWork: the work \"MarkTransmitFlags\" ", 0), 0u)
            << a(records.back().text.c_str());
    }
    struct Count {
        const char16_t *work;
        int32_t count;
    } counts[] = {{u"UpgradeForm", 2}, {u"UpgradeForm", 0}, {u"FormatChildNodes", 1},
                  {u"CalculateInheritedVisibleNamespaces", 2}, {u"RecursiveMarkNodes", 1},
                  {u"RecursiveMarkNodes", 4}, {u"AddNamespaces", 0}, {u"AddNamespaces", 4}};
    for (const Count &c : counts) {
        SCOPED_TRACE(a(c.work) + " with " + std::to_string(c.count));
        // Values that would change the form if the work ran.
        Values v;
        for (int32_t i = 0; i < c.count; ++i) v.node(f1);
        const std::string before = written();
        EXPECT_EQ(run(c.work, v), -1);
        const std::vector<ErrorRec> records = thread_errors();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().message, TB_MSG_INVALID_PARAMETERS);
        EXPECT_EQ(a(records.back().text.c_str()).rfind("Document_PerformWork: the work \"" + a(c.work) + "\" takes ", 0), 0u)
            << a(records.back().text.c_str());
        EXPECT_EQ(written(), before);
    }
    {
        SCOPED_TRACE("a work without results clears the results pointer");
        Values v;
        v.node(f1).long_value(2);
        VQSObject *results = reinterpret_cast<VQSObject *>(&v);
        int32_t count = 7;
        EXPECT_EQ(run(u"RecursiveMarkNodes", v, &results, &count), 0);
        EXPECT_EQ(results, nullptr);
        EXPECT_EQ(count, 0);
    }
}

// A refused argument of Document_PerformWork is the newest record a caller reads: 107, with
// a text that names the function, the argument and why.
TEST_F(Works, ARefusedArgumentSaysWhichAndWhy) {
    ASSERT_NO_FATAL_FAILURE(load(kValuesForm));
    const struct Case {
        const char *what;
        const char16_t *work;
        int32_t count;
        const char *text;
    } cases[] = {
        {"no name", nullptr, 0, "Document_PerformWork: the work's name (its second argument) is null"},
        {"a count without arguments", u"CreateControlledOptions", 1,
         "Document_PerformWork: the parameters (its third argument) is null, with a count of 1"},
        {"too few arguments", u"FormatChildNodes", 0,
         "Document_PerformWork: the work \"FormatChildNodes\" takes 2 arguments, and was given 0 (its fourth "
         "argument)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(Document_PerformWork(parsed.document, c.work ? a(c.work).c_str() : nullptr, nullptr, c.count,
                                       nullptr, nullptr),
                  -1);
        int32_t kind = 0, message = 0;
        char *text = nullptr;
        ZERetrieveError(0, nullptr, &kind, nullptr, nullptr, &message, &text);
        const std::string said = text ? text : "";
        cp_freeA(text);
        EXPECT_EQ(kind, TB_ERRKIND_NEW);
        EXPECT_EQ(message, TB_MSG_INVALID_PARAMETERS);
        EXPECT_EQ(said, c.text);
        clear_errors();
    }
}

// An unknown name runs nothing and succeeds, and the debug log names it.
TEST_F(Works, AnUnknownWorkSucceedsAndIsLogged) {
    ASSERT_NO_FATAL_FAILURE(load(kValuesForm));
    const std::string before = written();
    Values v;
    v.unsigned_long(1);
    VQSObject *results = reinterpret_cast<VQSObject *>(&v);
    int32_t count = 3;
    const size_t lines = log_lines().size();
    EXPECT_EQ(run(u"MarkTransmitFlag", v, &results, &count), 0);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(written(), before);
    const std::vector<std::string> after = log_lines();
    bool named = false;
    for (size_t i = lines; i < after.size(); ++i) named = named || after[i].find("\"MarkTransmitFlag\"") != std::string::npos;
    EXPECT_TRUE(named) << "no log line names the work";
}

// "RecursiveMarkNodes": two arguments mark recursively; a third counts when nonzero.
TEST_F(Works, ExplicitMarksTakeTheirOptionalArgument) {
    struct Case {
        const char *what;
        int32_t count;
        int16_t recursive;
        bool valueIncluded;
    } cases[] = {
        {"two arguments: recursive", 2, 0, true},
        {"a third argument of 0: the value is excluded", 3, 0, false},
        {"a third argument of 1 counts as set", 3, 1, true},
        {"a third argument of -1", 3, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load(kValuesForm));
        Ref f1(by_sid(root, "F1")), value;
        ASSERT_EQ(Node_GetFirstChild(f1, value.out()), 0);
        Values v;
        v.node(f1).long_value(1);
        if (c.count == 3) v.boolean(c.recursive);
        ASSERT_EQ(run(u"RecursiveMarkNodes", v), 0);
        EXPECT_EQ(flags_of(f1) & 0x1001, 0x1000u);
        EXPECT_EQ(flags_of(value) & 0x1001, c.valueIncluded ? 0x1000u : 0x1001u);
    }
}

} // namespace

int main(int argc, char **argv) {
    // The debug log is switched on for this program in a folder of its own: the program
    // runs itself again with the folder named, so the log sees it when it loads.
    if (const char *dir = getenv("TB_WORKS_LOG_DIR")) {
        g_logDir = dir;
    } else {
        char made[] = "/tmp/xdom_works_log_XXXXXX";
        if (mkdtemp(made)) {
            std::ofstream(std::string(made) + "/Tamberly.qvl").flush();
            setenv("TB_WORKS_LOG_DIR", made, 1);
            setenv("TAMBERLY_LOG_DIR", made, 1);
            execv("/proc/self/exe", argv);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    int result = RUN_ALL_TESTS();
    if (!g_logDir.empty()) std::system(("rm -rf '" + g_logDir + "'").c_str());
    return result;
}

// Data fragments with the system started: the per-user store on disk (names, places,
// modes, the stored document's reader) and the fragments of forms with a data model,
// asked through a test option-dialogs object that answers Yes, No or closes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BindModel.h"
#include "Config.h"
#include "ConfigManager.h"
#include "Container.h"
#include "DataFragment.h"
#include "DataFragments.h"
#include "LocaleBundle.h"
#include "LocaleBundle_impl.h"
#include "LocalizationManager.h"
#include "OptionDialogs_impl.h"
#include "UIManager.h"
#include "bindmodel_fixture.h"
#include "formNodeP.h"
#include "fragments/store.h"
#include "modulekit/classes.h"
#include "signature_lock.h"
#include "tamberly/tb_messages.h"

using namespace bmtest;
namespace fs = std::filesystem;
namespace frag = tb::bindmodel::fragments;

namespace {

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each test has an application-data folder of its own.
class FragmentStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/bm_frag_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        appData_ = base_ / "user";
        setenv("TAMBERLY_APPDATA_DIR", appData_.c_str(), 1);
        xdomtest::clear_errors();
    }
    void TearDown() override {
        unsetenv("TAMBERLY_APPDATA_DIR");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    fs::path base_, appData_;
};

// A name becomes one path component: separators, "..", NUL, control characters, a
// leading "." and "%" itself are written as "%XX"; other text stays as UTF-8. Names that
// cannot be a component are refused.
TEST_F(FragmentStore, NamesBecomeSinglePathComponents) {
    struct Case {
        std::u16string name;
        const char *component; // null: refused
    } const cases[] = {
        {u"contact", "contact"},
        {u"acme.forms", "acme.forms"},
        {u"..", "%2E."},
        {u".", "%2E"},
        {u".hidden", "%2Ehidden"},
        {u"a/b", "a%2Fb"},
        {u"..\\..\\x", "%2E.%5C..%5Cx"},
        {std::u16string(u"a\0b", 3), "a%00b"},
        {u"line\nbreak\x7f", "line%0Abreak%7F"},
        {u"100%", "100%25"},
        {u"Z\u00fcrich \U0001F600", "Z\xc3\xbcrich \xf0\x9f\x98\x80"},
        {u"", nullptr},
        {std::u16string(1, char16_t(0xD800)), nullptr},
        {std::u16string(u"x") + char16_t(0xDC00), nullptr},
        {std::u16string(u"ok/") + char16_t(0xD800) + u"x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(tb::platform::utf16_to_utf8(c.name)));
        std::string component;
        const bool ok = frag::encode_component(c.name, &component);
        EXPECT_EQ(ok, c.component != nullptr);
        if (c.component) {
            EXPECT_EQ(component, c.component);
        } else {
            EXPECT_EQ(component, "");
        }
    }
}

// The place of a fragment: <application data>/Tamberly/DataFragments/<package>/<name>.
TEST_F(FragmentStore, StoredFileLiesInThePackageFolderOfTheUser) {
    std::string path;
    ASSERT_TRUE(frag::stored_path(u"acme.forms", u"contact", &path));
    EXPECT_EQ(path, (appData_ / "Tamberly" / "DataFragments" / "acme.forms" / "contact").string());
    EXPECT_FALSE(frag::stored_exists(u"acme.forms", u"contact"));
    ASSERT_EQ(frag::write_stored(u"acme.forms", u"contact", "<a/>", 1), 0);
    EXPECT_TRUE(frag::stored_exists(u"acme.forms", u"contact"));
    std::string bytes;
    ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &bytes, 1), 0);
    EXPECT_EQ(bytes, "<a/>");
    // A second store replaces the copy whole.
    ASSERT_EQ(frag::write_stored(u"acme.forms", u"contact", "<b/>", 1), 0);
    ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &bytes, 1), 0);
    EXPECT_EQ(bytes, "<b/>");
    // Nothing but the file is left in the package folder.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(appData_ / "Tamberly" / "DataFragments" / "acme.forms"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"contact"});
}

// Whatever the names hold, every file the store writes resolves (os.path.realpath) to a
// file two levels below the store root, and nothing is written anywhere else; links
// planted in the store are not followed.
TEST_F(FragmentStore, HostileNamesNeverLeaveTheStoreRoot) {
    const std::vector<std::pair<std::u16string, std::u16string>> names = {
        {u"..", u".."},
        {u"../../..", u"escape"},
        {u"pkg", u"../../../escape"},
        {u"/tmp", u"abs"},
        {u"..\\..", u"back"},
        {u".", u"."},
        {std::u16string(u"p\0/..", 5), u"nul"},
        {u"pkg", u"\x01\x1f"},
        {u".config", u".bashrc"},
        {u"linked", u"file"},
        {u"pkg", u"linkfile"},
    };
    const fs::path root = appData_ / "Tamberly" / "DataFragments";
    ASSERT_EQ(frag::write_stored(u"pkg", u"first", "x", 1), 0);
    // A package folder that is a link to a folder outside, and a file name that is a link
    // to a file outside.
    fs::create_directories(base_ / "outside");
    fs::create_directory_symlink(base_ / "outside", root / "linked");
    fs::create_symlink(base_ / "outside" / "target", root / "pkg" / "linkfile");
    std::string paths;
    for (const auto &[package, name] : names) {
        const int32_t st = frag::write_stored(package, name, "data", 1);
        std::string path;
        ASSERT_TRUE(frag::stored_path(package, name, &path));
        if (st == 0) paths += path + '\n';
        else EXPECT_TRUE(package == u"linked" || name == u"linkfile") << path;
    }
    // Written through a link: nothing.
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));
    const std::string program = R"(
import os, sys
root = os.path.realpath(sys.argv[1])
base = os.path.realpath(sys.argv[2])
bad = []
for line in open(sys.argv[3]).read().splitlines():
    real = os.path.realpath(line)
    if os.path.dirname(os.path.dirname(real)) != root or not os.path.isfile(real):
        bad.append(real)
# every file below the temporary folder sits in the store, two levels down (the links
# the test planted aside)
for folder, dirs, files in os.walk(base):
    for f in files:
        if os.path.islink(os.path.join(folder, f)) or f == "paths.txt":
            continue
        p = os.path.realpath(os.path.join(folder, f))
        if os.path.dirname(os.path.dirname(p)) != root:
            bad.append(p)
print("ok" if not bad else "\n".join(bad))
)";
    const fs::path list = base_ / "paths.txt";
    {
        std::ofstream out(list);
        out << paths;
    }
    EXPECT_EQ(run_python(program, root.string() + " " + appData_.string() + " " + list.string()), "ok\n");
    fs::remove(list);
}

// Folders the store makes are 0700 and its files 0600, whatever the process's mask.
TEST_F(FragmentStore, FoldersArePrivateAndFilesToo) {
    for (mode_t mask : {mode_t(0), mode_t(0277), mode_t(022)}) {
        SCOPED_TRACE(mask);
        std::error_code ignored;
        fs::remove_all(appData_, ignored);
        const mode_t old = umask(mask);
        const int32_t st = frag::write_stored(u"acme.forms", u"contact", "<a/>", 1);
        umask(old);
        ASSERT_EQ(st, 0);
        const fs::path folders[] = {appData_, appData_ / "Tamberly", appData_ / "Tamberly" / "DataFragments",
                                    appData_ / "Tamberly" / "DataFragments" / "acme.forms"};
        for (const fs::path &f : folders) {
            struct stat s {};
            ASSERT_EQ(stat(f.c_str(), &s), 0) << f;
            EXPECT_EQ(s.st_mode & 07777, 0700u) << f;
        }
        struct stat s {};
        ASSERT_EQ(stat((folders[3] / "contact").c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0600u);
    }
}

// A stored file that is missing or cannot be read is a failure, never an empty success;
// a failed write leaves the stored copy as it was.
TEST_F(FragmentStore, UnreadableOrUnwritableCopiesFail) {
    std::string bytes = "left";
    EXPECT_NE(frag::read_stored(u"acme.forms", u"missing", &bytes, 7052), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), TB_MSG_OS_ERROR, 7052), nullptr);
    ASSERT_EQ(frag::write_stored(u"acme.forms", u"first", "one", 1), 0);
    // A folder in the file's place can be neither read nor replaced.
    const fs::path folder = appData_ / "Tamberly" / "DataFragments" / "acme.forms" / "dir";
    fs::create_directories(folder);
    EXPECT_NE(frag::read_stored(u"acme.forms", u"dir", &bytes, 1), 0);
    EXPECT_NE(frag::write_stored(u"acme.forms", u"dir", "two", 1), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    // A store folder that cannot be written to fails the write; the copy stays.
    if (geteuid() != 0) {
        const fs::path package = folder.parent_path();
        fs::permissions(package, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(frag::write_stored(u"acme.forms", u"first", "changed", 1), 0);
        fs::permissions(package, fs::perms::owner_all);
        ASSERT_EQ(frag::read_stored(u"acme.forms", u"first", &bytes, 1), 0);
        EXPECT_EQ(bytes, "one");
    }
}

// The reader takes the first storage-identifier and the first content element of the
// fragment namespace among the root's element children, in any order and whatever the
// root is; both must be there. No external entity is read.
TEST_F(FragmentStore, StoredDocumentReaderRules) {
    const std::string df = "http://www.tamberly.example/DataFragment/1.0";
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        const char16_t *id;
        const char16_t *node; // local name of the stored node, null for none
    } const cases[] = {
        {"plain", "<datafragment xmlns='" + df + "'><storageid>ID-1</storageid><content><person/></content></datafragment>",
         true, u"ID-1", u"person"},
        {"other root", "<r xmlns='urn:x' xmlns:df='" + df + "'><df:storageid>A</df:storageid><df:content><p/></df:content></r>",
         true, u"A", u"p"},
        {"content first, extras", "<d:x xmlns:d='" + df + "'><d:content><q/><z/></d:content><other/><d:storageid>B</d:storageid><d:storageid>C</d:storageid></d:x>",
         true, u"B", u"q"},
        {"empty id", "<d:x xmlns:d='" + df + "'><d:storageid/><d:content>\n <q/></d:content></d:x>", true, u"", u"q"},
        {"children elsewhere", "<datafragment xmlns='" + df + "'><storageid xmlns='urn:x'>A</storageid><content xmlns='urn:x'><p/></content></datafragment>",
         false, nullptr, nullptr},
        {"no content", "<d:x xmlns:d='" + df + "'><d:storageid>A</d:storageid></d:x>", false, nullptr, nullptr},
        {"not XML", "<d:x xmlns:d='" + df + "'><d:storageid>", false, nullptr, nullptr},
        {"empty", "", false, nullptr, nullptr},
        {"external entity", "<!DOCTYPE d:x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><d:x xmlns:d='" + df +
                                "'><d:storageid>&e;</d:storageid><d:content><p/></d:content></d:x>",
         true, u"", u"p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBWChar *id = reinterpret_cast<TBWChar *>(1);
        VQSObject node = reinterpret_cast<VQSObject>(1);
        const int32_t st = frag::parse_stored(c.xml, &id, &node, 7052);
        if (!c.ok) {
            EXPECT_NE(st, 0);
            EXPECT_EQ(id, nullptr);
            EXPECT_EQ(node, nullptr);
            continue;
        }
        // A refused external entity may fail the whole parse; it never brings the file in.
        if (std::string(c.name) == "external entity" && st != 0) continue;
        ASSERT_EQ(st, 0);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(std::u16string(id), c.id);
        ASSERT_NE(node, nullptr);
        TBWChar *local = nullptr;
        ASSERT_EQ(Node_GetLocalNameW(node, &local), 0);
        EXPECT_EQ(std::u16string(local), c.node);
        cp_freeW(local);
        cp_freeW(id);
        VQSObject_ReleaseRef(node);
    }
}

// ---- fragments of forms ----

// How the test's option dialogs answer.
enum class Answer { Yes, No, Closed, Other, Fails };

struct Shown {
    std::u16string message, title;
    uint32_t type, style;
};
std::vector<Shown> g_shown;
Answer g_answer = Answer::No;

int32_t show(VQSObject, VQSObject, const TBWChar *message, const TBWChar *title, uint32_t type, uint32_t style,
             const TBWChar *const *, int32_t, const TBWChar *, int32_t *choice) {
    g_shown.push_back({message ? message : u"", title ? title : u"", type, style});
    switch (g_answer) {
    case Answer::Yes: *choice = 0; return 0;
    case Answer::No: *choice = 1; return 0;
    case Answer::Closed: *choice = -1; return 0;
    case Answer::Other: *choice = 2; return 0;
    case Answer::Fails: *choice = 0; return -1;
    }
    return -1;
}

// Registers the test's option dialogs with the UI manager (none: unregisters them).
void use_dialogs(bool on) {
    static bool registered = false;
    static tb::modulekit::Table<OptionDialogs_SlotCount> table;
    if (!registered) {
        table.version = OptionDialogs_VERSION;
        table.set(OptionDialogs_Slot_ShowOptionDialog, &show);
        tb::modulekit::ClassDefinition def{};
        def.name = u"test.bindmodel.AnsweringDialogs";
        def.base = u"com.vexo.VQSObject";
        def.baseVersion = 0x02011300u;
        def.levelCount = 2;
        def.levels[1] = {table.epv(), nullptr};
        ASSERT_EQ(tb::modulekit::register_class_now(def), 0);
        registered = true;
    }
    VQSObject dialogs = on ? VQSObject_AllocateObjectW(u"test.bindmodel.AnsweringDialogs", 0x01000300u, 0, 0) : nullptr;
    if (on) {
        ASSERT_NE(dialogs, nullptr);
    }
    VQSObject ui = nullptr;
    ASSERT_EQ(UIManager_GetSingleton(&ui), 0);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(UIManager_RegisterOptionDialogs(ui, dialogs), 0);
    VQSObject_ReleaseRef(ui);
    if (dialogs) VQSObject_ReleaseRef(dialogs);
}

void set_memoria(const char16_t *value) {
    VQSObject manager = nullptr, config = nullptr;
    ASSERT_EQ(ConfigManager_GetSingleton(&manager), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, &config), 0);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Config_SetW(config, u"memoriaEnabled", value), 0);
    VQSObject_ReleaseRef(config);
    VQSObject_ReleaseRef(manager);
}

std::u16string local_name(VQSObject node) {
    TBWChar *name = nullptr;
    Node_GetLocalNameW(node, &name);
    std::u16string s = name ? name : u"";
    cp_freeW(name);
    return s;
}

// The first element of that local name below `from`, in document order (a new reference).
VQSObject element_named(VQSObject from, const std::u16string &name) {
    VQSObject child = nullptr;
    Node_GetFirstChildByType(from, 1, &child);
    while (child) {
        if (local_name(child) == name) return child;
        if (VQSObject found = element_named(child, name)) {
            VQSObject_ReleaseRef(child);
            return found;
        }
        VQSObject next = nullptr;
        Node_GetNextSiblingByType(child, 1, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return nullptr;
}

std::string xfdl_value(VQSObject from, const std::u16string &name) {
    VQSObject e = element_named(from, name);
    if (!e) return "<none>";
    TBWChar *v = nullptr;
    Element_GetXFDLValueW(e, &v);
    VQSObject_ReleaseRef(e);
    std::string out = narrow(v);
    cp_freeW(v);
    return out;
}

void set_xfdl_value(VQSObject from, const std::u16string &name, const char16_t *value) {
    VQSObject e = element_named(from, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Element_SetXFDLValueW(e, value), 0);
    VQSObject_ReleaseRef(e);
}

// The local names of the element children of the first element named `name`.
std::string children_of(VQSObject from, const std::u16string &name) {
    VQSObject e = element_named(from, name);
    if (!e) return "<none>";
    std::string out;
    VQSObject child = nullptr;
    Node_GetFirstChildByType(e, 1, &child);
    while (child) {
        out += (out.empty() ? "" : " ") + narrow(local_name(child).c_str());
        VQSObject next = nullptr;
        Node_GetNextSiblingByType(child, 1, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    VQSObject_ReleaseRef(e);
    return out;
}

// A 6.5 form whose model holds one instance and the data fragments `fragments`.
std::string form_with_fragments(const std::string &name, const std::string &fragments) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 + "\" xmlns:df=\"http://www.tamberly.example/DataFragment/1.0\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><bindmodel>\n"
           "<instances><xfdl:instance id=\"data\" xmlns=\"\" xmlns:c=\"urn:contact\">"
           "<data><c:person><c:name>" + name + "</c:name><c:city>Oslo</c:city></c:person><other>keep</other></data>"
           "</xfdl:instance></instances>\n"
           "<datafragments>" + fragments + "</datafragments>\n"
           "</bindmodel></global></globalpage>\n"
           "<page sid=\"P1\"><global sid=\"global\"/><field sid=\"F\"><value/></field></page></XFDL>\n";
}

// One fragment naming the instance's "person" in the package acme.forms; `extra` goes
// into the fragment's element (a storage identifier, "active").
std::string fragment(const std::string &name, const std::string &extra = "", const std::string &package = "acme.forms") {
    return "<datafragment><name>" + name + "</name>" + (package.empty() ? "" : "<package>" + package + "</package>") +
           "<description>Your contact details</description><instanceid>data</instanceid>"
           "<ref>[0][c:person]</ref>" + extra + "</datafragment>";
}

std::string fragment_form(const std::string &name, const std::string &extra = "") {
    return form_with_fragments(name, fragment("contact", extra));
}

// A form read with its model, and the model's fragments container and first fragment.
struct FragmentForm {
    Form form;
    VQSObject model = nullptr, fragments = nullptr, fragment = nullptr;
    ~FragmentForm() {
        for (VQSObject o : {fragment, fragments, model})
            if (o) VQSObject_ReleaseRef(o);
    }
    bool open(const std::string &bytes) {
        if (!read_form(bytes, form)) return false;
        model = model_of(form);
        if (!model || BindModel_GetDataFragments(model, &fragments) != 0 || !fragments) return false;
        return Container_GetElementByIndexW(fragments, u"DataFragments", 0, &fragment) == 0 && fragment;
    }
    std::string storage_id() const {
        TBWChar *id = nullptr;
        DataFragment_GetStorageIDW(fragment, &id);
        std::string out = id ? narrow(id) : "<null>";
        cp_freeW(id);
        return out;
    }
};

class FragmentForms : public FragmentStore {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FragmentStore::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_dialogs(true));
        g_shown.clear();
        g_answer = Answer::No;
        set_memoria(u"");
    }
    void TearDown() override {
        use_dialogs(false);
        set_memoria(u"");
        FragmentStore::TearDown();
    }
    std::string stored_file() const {
        return (appData_ / "Tamberly" / "DataFragments" / "acme.forms" / "contact").string();
    }
    bool stored() const { return fs::exists(stored_file()); }
    // Stores "Grace" under a storage identifier through a first form (Yes to saving).
    std::string store_grace() {
        FragmentForm first;
        if (!first.open(fragment_form("Ada"))) return "";
        DataFragments_Load(first.fragments);
        set_xfdl_value(first.form.root, u"name", u"Grace");
        g_answer = Answer::Yes;
        const int32_t st = ZFLSaveDataFragments(first.form.node);
        g_shown.clear();
        return st == 0 ? first.storage_id() : "";
    }
};

bool is_uuid(const std::string &id) {
    return run_python("import re, sys\nprint(bool(re.fullmatch(r'[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                      "[0-9A-F]{12}', sys.argv[1])))\n",
                      "'" + id + "'") == "True\n";
}

// Save after a change asks once; only an explicit Yes stores the copy (a well-formed
// document, 0600) and gives the form the copy's storage identifier (a UUID).
TEST_F(FragmentForms, SaveStoresOnlyAfterAnExplicitYes) {
    for (Answer answer : {Answer::Yes, Answer::No, Answer::Closed, Answer::Other, Answer::Fails}) {
        SCOPED_TRACE(static_cast<int>(answer));
        std::error_code ignored;
        fs::remove_all(appData_, ignored);
        g_shown.clear();
        FragmentForm f;
        ASSERT_TRUE(f.open(fragment_form("Ada")));
        ASSERT_EQ(DataFragments_Load(f.fragments), 0);
        EXPECT_TRUE(g_shown.empty()); // no stored copy: nothing to offer
        set_xfdl_value(f.form.root, u"name", u"Grace");
        g_answer = answer;
        g_shown.clear();
        ASSERT_EQ(ZFLSaveDataFragments(f.form.node), 0);
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].title, u"Saving Memoria Data");
        EXPECT_EQ(g_shown[0].message, u"Do you want the Viewer to save the following data:\r\n\r\nYour contact "
                                      u"details\r\n\r\nMemoria will use this data to automatically fill out any "
                                      u"forms that require the same information.");
        EXPECT_EQ(g_shown[0].type, 2u);
        EXPECT_EQ(g_shown[0].style, 4096u);
        if (answer != Answer::Yes) {
            EXPECT_FALSE(stored());
            EXPECT_EQ(f.storage_id(), "<null>");
            EXPECT_EQ(xfdl_value(f.form.root, u"storageid"), "<none>");
            continue;
        }
        ASSERT_TRUE(stored());
        EXPECT_EQ(std::system(("xmllint --noout " + stored_file()).c_str()), 0);
        const std::string id = f.storage_id();
        EXPECT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(xfdl_value(f.form.root, u"storageid"), id);
        std::string bytes;
        TBWChar *storedId = nullptr;
        VQSObject node = nullptr;
        ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &bytes, 1), 0);
        // The namespace the node inherits is declared on the content element.
        EXPECT_NE(bytes.find("<df:content xmlns:c=\"urn:contact\">"), std::string::npos) << bytes;
        ASSERT_EQ(frag::parse_stored(bytes, &storedId, &node, 1), 0);
        EXPECT_EQ(narrow(storedId), id);
        EXPECT_EQ(local_name(node), u"person");
        EXPECT_EQ(xfdl_value(node, u"name"), "Grace");
        cp_freeW(storedId);
        VQSObject_ReleaseRef(node);
        // Saved again unchanged: the equal copy is not offered again.
        g_shown.clear();
        ASSERT_EQ(ZFLSaveDataFragments(f.form.node), 0);
        EXPECT_TRUE(g_shown.empty());
    }
}

// Load of a form without a storage identifier offers the stored copy; only an explicit
// Yes puts it in place of the fragment's node (its position kept) with the copy's
// storage identifier.
TEST_F(FragmentForms, LoadFillsInPlaceOnlyAfterAnExplicitYes) {
    const std::string id = store_grace();
    ASSERT_FALSE(id.empty());
    for (Answer answer : {Answer::Yes, Answer::No, Answer::Closed, Answer::Other, Answer::Fails}) {
        SCOPED_TRACE(static_cast<int>(answer));
        FragmentForm f;
        ASSERT_TRUE(f.open(fragment_form("Ada")));
        g_answer = answer;
        g_shown.clear();
        ASSERT_EQ(DataFragments_Load(f.fragments), 0);
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].title, u"Loading Memoria Data");
        EXPECT_NE(g_shown[0].message.find(u"\r\n\r\nYour contact details\r\n\r\n"), std::u16string::npos);
        const bool yes = answer == Answer::Yes;
        EXPECT_EQ(xfdl_value(f.form.root, u"name"), yes ? "Grace" : "Ada");
        EXPECT_EQ(children_of(f.form.root, u"data"), "person other");
        EXPECT_EQ(f.storage_id(), yes ? id : "<null>");
    }
}

// With no option dialogs registered, Load and Save of a candidate fragment fail (6666).
TEST_F(FragmentForms, WithoutOptionDialogsCandidatesFail) {
    ASSERT_FALSE(store_grace().empty());
    FragmentForm f;
    ASSERT_TRUE(f.open(fragment_form("Ada")));
    use_dialogs(false);
    xdomtest::clear_errors();
    EXPECT_NE(DataFragments_Load(f.fragments), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 6666), nullptr);
    EXPECT_EQ(xfdl_value(f.form.root, u"name"), "Ada");
    // Eligible after the Load, changed, then saved: the question cannot be asked.
    fs::remove(stored_file());
    set_xfdl_value(f.form.root, u"name", u"Lin");
    xdomtest::clear_errors();
    EXPECT_NE(ZFLSaveDataFragments(f.form.node), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 6666), nullptr);
    EXPECT_FALSE(stored());
    EXPECT_EQ(f.storage_id(), "<null>");
}

// A bundle of the default locale, asked before the others, that fails the lookup of the
// two question texts while `g_failQuestionTexts` is set and knows no text otherwise; it
// stays registered for the rest of the program.
bool g_failQuestionTexts = false;
int32_t failing_question_text(VQSObject, uint32_t id, char **text) {
    *text = nullptr;
    return g_failQuestionTexts && (id == 6673 || id == 6675) ? -1 : 0;
}
void fail_question_texts(bool on) {
    static bool installed = false;
    if (!installed) {
        VQSObject bundle = VQSObject_AllocateObjectW(u"com.vexo.i18n.LocaleBundle", LocaleBundle_VERSION, -1, 0);
        ASSERT_NE(bundle, nullptr);
        ASSERT_EQ(LocaleBundle_SetObjectProc(bundle, reinterpret_cast<VQSProc>(&failing_question_text),
                                             LocaleBundle_ID_GetString),
                  0);
        char *locale = nullptr;
        ASSERT_EQ(LocalizationManager_GetDefaultLocale(&locale), 0);
        ASSERT_NE(locale, nullptr);
        const int32_t st = LocalizationManager_RegisterLocale(locale, bundle);
        cp_freeA(locale);
        VQSObject_ReleaseRef(bundle);
        ASSERT_EQ(st, 0);
        installed = true;
    }
    g_failQuestionTexts = on;
}

// A question whose text cannot be formatted is never asked, and Load and Save fail
// rather than take the silence for a No.
TEST_F(FragmentForms, AQuestionThatCannotBeFormattedFails) {
    ASSERT_FALSE(store_grace().empty());
    FragmentForm f;
    ASSERT_TRUE(f.open(fragment_form("Ada")));
    ASSERT_NO_FATAL_FAILURE(fail_question_texts(true));
    struct Restore {
        ~Restore() { g_failQuestionTexts = false; }
    } restore;
    g_answer = Answer::Yes;
    g_shown.clear();
    xdomtest::clear_errors();
    EXPECT_NE(DataFragments_Load(f.fragments), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 118, 7047), nullptr);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_EQ(xfdl_value(f.form.root, u"name"), "Ada");
    // Eligible after the Load, changed, then saved: the question cannot be put.
    fs::remove(stored_file());
    set_xfdl_value(f.form.root, u"name", u"Lin");
    xdomtest::clear_errors();
    EXPECT_NE(ZFLSaveDataFragments(f.form.node), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 118, 7047), nullptr);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_FALSE(stored());
    // With the texts back, the same save asks.
    g_failQuestionTexts = false;
    EXPECT_EQ(ZFLSaveDataFragments(f.form.node), 0);
    EXPECT_EQ(g_shown.size(), 1u);
    EXPECT_TRUE(stored());
}

// Data a signature covers is never offered for filling; a fragment element a signature
// covers never receives a storage identifier, though the user's Yes stores the copy.
TEST_F(FragmentForms, SignedNodesAreNeverWritten) {
    ASSERT_FALSE(store_grace().empty());
    {
        FragmentForm f;
        ASSERT_TRUE(f.open(fragment_form("Ada")));
        VQSObject name = element_named(f.form.root, u"name");
        ASSERT_NO_FATAL_FAILURE(nctest::lock_by_first_signature(name));
        VQSObject_ReleaseRef(name);
        g_answer = Answer::Yes;
        ASSERT_EQ(DataFragments_Load(f.fragments), 0);
        EXPECT_TRUE(g_shown.empty());
        EXPECT_EQ(xfdl_value(f.form.root, u"name"), "Ada");
        EXPECT_EQ(f.storage_id(), "<null>");
    }
    fs::remove(stored_file());
    FragmentForm f;
    ASSERT_TRUE(f.open(fragment_form("Ada")));
    ASSERT_EQ(DataFragments_Load(f.fragments), 0);
    VQSObject element = element_named(f.form.root, u"datafragment");
    ASSERT_NO_FATAL_FAILURE(nctest::lock_by_first_signature(element));
    VQSObject_ReleaseRef(element);
    set_xfdl_value(f.form.root, u"name", u"Lin");
    g_answer = Answer::Yes;
    ASSERT_EQ(ZFLSaveDataFragments(f.form.node), 0);
    EXPECT_EQ(g_shown.size(), 1u);
    EXPECT_TRUE(stored());
    EXPECT_EQ(f.storage_id(), "<null>");
    EXPECT_EQ(xfdl_value(f.form.root, u"storageid"), "<none>");
}

// What switches a fragment off: the configuration key "memoriaEnabled" set to exactly
// "off", and (from 6.2 on) the fragment's "active" set to exactly "off". Switched off,
// nothing is asked, stored, filled or given an identifier.
TEST_F(FragmentForms, SwitchedOffFragmentsAskAndWriteNothing) {
    ASSERT_FALSE(store_grace().empty());
    struct Case {
        const char16_t *memoria;
        const char *active;
        bool on;
    } const cases[] = {
        {u"off", "", false},
        {u"", "<active>off</active>", false},
        {u"OFF", "", true},
        {u"on", "<active>OFF</active>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.active);
        set_memoria(c.memoria);
        FragmentForm f;
        ASSERT_TRUE(f.open(fragment_form("Ada", c.active)));
        g_answer = Answer::No;
        g_shown.clear();
        ASSERT_EQ(DataFragments_Load(f.fragments), 0);
        EXPECT_EQ(g_shown.size(), c.on ? 1u : 0u);
        // Saving a change: asked only when on.
        set_xfdl_value(f.form.root, u"name", u"Lin");
        g_shown.clear();
        ASSERT_EQ(ZFLSaveDataFragments(f.form.node), 0);
        EXPECT_EQ(g_shown.size(), c.on ? 1u : 0u);
        EXPECT_EQ(f.storage_id(), "<null>");
    }
}

// A form that arrives with a storage identifier is never filled; it replaces the stored
// copy only when that copy carries the same identifier and its data differ.
TEST_F(FragmentForms, StorageIdentifiersGuardTheStoredCopy) {
    const std::string id = store_grace();
    ASSERT_FALSE(id.empty());
    std::string original;
    ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &original, 1), 0);
    struct Case {
        const char *name;
        std::string formId;
        const char16_t *newName; // null: unchanged
        size_t questions;        // at Save
        const char *storedName;  // name in the stored copy afterwards
    } const cases[] = {
        {"same id, changed", id, u"Lin", 1, "Lin"},
        {"same id, equal to the copy", id, u"Grace", 0, "Grace"},
        {"other id", "11111111-2222-3333-4444-555555555555", u"Lin", 0, "Grace"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FragmentForm f;
        ASSERT_TRUE(f.open(fragment_form("Grace", "<df:storageid>" + c.formId + "</df:storageid>")));
        g_answer = Answer::Yes;
        g_shown.clear();
        ASSERT_EQ(DataFragments_Load(f.fragments), 0);
        EXPECT_TRUE(g_shown.empty());
        EXPECT_EQ(f.storage_id(), c.formId);
        set_xfdl_value(f.form.root, u"name", c.newName);
        ASSERT_EQ(ZFLSaveDataFragments(f.form.node), 0);
        EXPECT_EQ(g_shown.size(), c.questions);
        std::string bytes;
        TBWChar *storedId = nullptr;
        VQSObject node = nullptr;
        ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &bytes, 1), 0);
        ASSERT_EQ(frag::parse_stored(bytes, &storedId, &node, 1), 0);
        EXPECT_EQ(narrow(storedId), id);
        EXPECT_EQ(xfdl_value(node, u"name"), c.storedName);
        cp_freeW(storedId);
        VQSObject_ReleaseRef(node);
        // The copy as it was, for the next case.
        ASSERT_EQ(frag::write_stored(u"acme.forms", u"contact", original, 1), 0);
    }
}

// Unchanged since Load, a fragment without a stored copy is not stored and gets no
// identifier; a copy that cannot be written fails the save and leaves the form without one.
TEST_F(FragmentForms, UnchangedOrUnwritableCopiesStoreNothing) {
    FragmentForm f;
    ASSERT_TRUE(f.open(fragment_form("Ada")));
    ASSERT_EQ(DataFragments_Load(f.fragments), 0);
    g_answer = Answer::Yes;
    ASSERT_EQ(ZFLSaveDataFragments(f.form.node), 0);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_FALSE(stored());
    EXPECT_EQ(f.storage_id(), "<null>");
    // The package folder's place is taken by a file.
    fs::create_directories(appData_ / "Tamberly" / "DataFragments");
    { std::ofstream(appData_ / "Tamberly" / "DataFragments" / "acme.forms") << "x"; }
    set_xfdl_value(f.form.root, u"name", u"Lin");
    xdomtest::clear_errors();
    EXPECT_NE(ZFLSaveDataFragments(f.form.node), 0);
    EXPECT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(f.storage_id(), "<null>");
    EXPECT_EQ(xfdl_value(f.form.root, u"storageid"), "<none>");
}

// A drawn form (the form-node layer's "DOM_EVENT_AFTER_FORM_DRAWN" in the 6.1 namespace)
// has its fragments loaded: the stored copy is offered and, on a Yes, fills the form.
TEST_F(FragmentForms, DrawnFormsOfferTheStoredCopy) {
    ASSERT_FALSE(store_grace().empty());
    for (Answer answer : {Answer::Yes, Answer::No}) {
        FragmentForm f;
        ASSERT_TRUE(f.open(fragment_form("Ada")));
        g_answer = answer;
        g_shown.clear();
        ASSERT_EQ(Node_DispatchEventHelperW(f.form.root, u"http://www.tamberly.example/XFDL/6.1",
                                            u"DOM_EVENT_AFTER_FORM_DRAWN", -1, -1, nullptr),
                  0);
        EXPECT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(xfdl_value(f.form.root, u"name"), answer == Answer::Yes ? "Grace" : "Ada");
    }
}

// The container runs Load over its fragments in order: the first failure stops the walk
// (the fragments after it are not tried) and is the container's. An empty container
// loads and saves nothing and succeeds.
TEST_F(FragmentForms, ContainerStopsAtTheFirstFailingFragment) {
    ASSERT_FALSE(store_grace().empty());
    {
        std::string copy;
        ASSERT_EQ(frag::read_stored(u"acme.forms", u"contact", &copy, 1), 0);
        ASSERT_EQ(frag::write_stored(u"acme.forms", u"third", copy, 1), 0);
    }
    FragmentForm f;
    ASSERT_TRUE(f.open(form_with_fragments("Ada", fragment("contact") + fragment("second", "", "") + fragment("third"))));
    g_answer = Answer::No;
    EXPECT_NE(DataFragments_Load(f.fragments), 0);
    EXPECT_EQ(g_shown.size(), 1u); // the first was offered, the third never
    Form empty;
    ASSERT_TRUE(read_form(form_with_fragments("Ada", ""), empty));
    VQSObject model = model_of(empty), fragments = nullptr;
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(BindModel_GetDataFragments(model, &fragments), 0);
    ASSERT_NE(fragments, nullptr);
    EXPECT_EQ(DataFragments_Load(fragments), 0);
    EXPECT_EQ(DataFragments_Save(fragments), 0);
    VQSObject_ReleaseRef(fragments);
    VQSObject_ReleaseRef(model);
}

// The fields follow the element's children; each setter writes its child and its field.
TEST_F(FragmentForms, FieldsMirrorTheElementsChildren) {
    FragmentForm f;
    ASSERT_TRUE(f.open(fragment_form("Ada", "<active>on</active>")));
    using Getter = int32_t (*)(VQSObject, TBWChar **);
    using Setter = int32_t (*)(VQSObject, const TBWChar *);
    struct Case {
        Getter get;
        Setter set;
        const char16_t *child;
        const char *before;
    } const cases[] = {
        {DataFragment_GetNameW, DataFragment_SetNameW, u"name", "contact"},
        {DataFragment_GetPackageNameW, DataFragment_SetPackageNameW, u"package", "acme.forms"},
        {DataFragment_GetDescriptionW, DataFragment_SetDescriptionW, u"description", "Your contact details"},
        {DataFragment_GetInstanceIDW, DataFragment_SetInstanceIDW, u"instanceid", "data"},
        {DataFragment_GetRefW, DataFragment_SetRefW, u"ref", "[0][c:person]"},
        {DataFragment_GetActiveW, DataFragment_SetActiveW, u"active", "on"},
        {DataFragment_GetStorageIDW, DataFragment_SetStorageIDW, u"storageid", "<null>"},
    };
    VQSObject element = element_named(f.form.root, u"datafragment");
    ASSERT_NE(element, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.child));
        TBWChar *value = nullptr;
        ASSERT_EQ(c.get(f.fragment, &value), 0);
        EXPECT_EQ(value ? narrow(value) : "<null>", c.before);
        cp_freeW(value);
        ASSERT_EQ(c.set(f.fragment, u"changed"), 0);
        ASSERT_EQ(c.get(f.fragment, &value), 0);
        EXPECT_EQ(narrow(value), "changed");
        cp_freeW(value);
        EXPECT_EQ(xfdl_value(element, c.child), "changed");
        EXPECT_NE(c.get(f.fragment, nullptr), 0);
    }
    VQSObject_ReleaseRef(element);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

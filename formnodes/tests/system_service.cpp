// The form service (com.vexo.xfdl.DOMXFDL) with the system started: reading forms from
// pools, files and strings into form-node trees, the read flags, creating forms, the
// keyword codes, base64 (checked against Python) and the file coders' failure handling.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ComputeSystem.h"
#include "ConfigManager.h"
#include "Document.h"
#include "EventListener.h"
#include "FTManager.h"
#include "FTManager_impl.h"
#include "GenericInterface.h"
#include "Node.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "python_codecs.h"
#include "stderr_capture.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_functions.h"

using namespace nctest;
namespace fs = std::filesystem;

namespace {

// The DOM element and document of a root node, with the form's globals.
struct RootView {
    VQSObject element = nullptr;
    VQSObject document = nullptr;
    TBFormGlobals *globals = nullptr;
    explicit RootView(VQSObject root) {
        if (!root || OMUtils_ConvertToNode(root, &element) != 0 || !element) return;
        if (Node_GetOwnerDocument(element, &document) != 0 || !document) return;
        void *raw = nullptr;
        if (FormModel_GetGlobals(document, &raw) == 0) globals = static_cast<TBFormGlobals *>(raw);
    }
    ~RootView() {
        if (document) VQSObject_ReleaseRef(document);
        if (element) VQSObject_ReleaseRef(element);
    }
    std::string local_name() const {
        TBWChar *name = nullptr;
        Node_GetLocalNameW(element, &name);
        std::string out = narrow(name);
        cp_freeW(name);
        return out;
    }
    std::string namespace_uri() const {
        TBWChar *uri = nullptr;
        Node_GetNamespaceURIW(element, &uri);
        std::string out = narrow(uri);
        cp_freeW(uri);
        return out;
    }
};

// The sample form without its compute: it reads with the compute system started.
std::string plain_form() {
    std::string form = sample_form();
    const std::string compute = " xfdl:compute=\"'1' + '2'\"";
    form.erase(form.find(compute), compute.size());
    return form;
}

// Ends a tree read in a test (once the form nodes can be destroyed).
void end(VQSObject root) {
    if (root) ZFLDestroy(root);
    clear_errors();
}

// The program's folder for the files its tests write, removed with them when it ends.
fs::path scratch_dir() {
    struct Scratch {
        fs::path dir = fs::temp_directory_path() / ("nc_service_" + std::to_string(::getpid()));
        ~Scratch() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    };
    static const Scratch scratch;
    fs::create_directories(scratch.dir);
    return scratch.dir;
}

std::string read_file(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::u16string wide(const fs::path &path) { return tb::platform::utf8_to_utf16(path.string()); }

// The child of a node whose identifier (pages, items) or type (options) is `name`.
VQSObject child_named(VQSObject node, const char *name) {
    for (VQSObject child = node ? ZFLGetChildren(node) : nullptr; child; child = ZFLGetNext(child)) {
        char *sid = nullptr, *type = nullptr;
        ZFLGetIdentifier(child, &sid);
        ZFLGetType(child, &type);
        bool match = (sid && std::string(sid) == name) || (type && std::string(type) == name);
        cp_freeA(sid);
        cp_freeA(type);
        if (match) return child;
    }
    return nullptr;
}

// The identifiers of a node's children, in order.
std::string child_names(VQSObject node) {
    std::string out;
    for (VQSObject child = node ? ZFLGetChildren(node) : nullptr; child; child = ZFLGetNext(child)) {
        char *sid = nullptr;
        ZFLGetIdentifier(child, &sid);
        out += std::string(out.empty() ? "" : " ") + (sid ? sid : "?");
        cp_freeA(sid);
    }
    return out;
}

// The value option of an item on the first page.
VQSObject value_of_item(VQSObject root, const char *item) {
    return child_named(child_named(child_named(root, "PAGE1"), item), "value");
}

std::string literal_of(VQSObject node) {
    TBWChar *literal = nullptr; // kept by the node
    if (!node || ZFLGetLiteralW(node, &literal) != 0) return "(none)";
    return narrow(literal);
}

TEST(NodeCompatService, IsPublishedAsTheXfdlImplementation) {
    VQSObject service = nullptr;
    ASSERT_EQ(XFDL_GetSingleton(&service), 0);
    ASSERT_NE(service, nullptr);
    VQSObject_ReleaseRef(service);
    TBWChar *version = ZFLGetLibVersionW();
    EXPECT_EQ(narrow(version), "6.0.0");
    cp_freeW(version);
    char *narrowVersion = ZFLGetLibVersion();
    EXPECT_STREQ(narrowVersion, "6.0.0");
    cp_freeA(narrowVersion);
}

// Every way of reading the sample form gives a root node on the XFDL element.
TEST(NodeCompatService, ReadsFromPoolFileStringAndDocument) {
    fs::path file = scratch_dir() / "service_sample.xfdl";
    write_file(file, plain_form());
    std::u16string path = wide(file);
    std::u16string text = tb::platform::utf8_to_utf16(plain_form());
    struct Way {
        const char *name;
        std::function<VQSObject()> read;
    };
    const Way ways[] = {
        {"pool", [] { return read_form_node(sample_form(), 0x8); }},
        {"file", [&] { return ZFLReadFormW(path.c_str(), 0); }},
        {"file with schemas", [&] { return ZFLReadFormWithSchemasW(path.c_str(), 0x8, nullptr); }},
        {"string", [&] { return ZFLReadFormFromStringW(text.c_str(), 0); }},
        {"document", [&] {
             VQSObject root = nullptr;
             TBWChar *header = reinterpret_cast<TBWChar *>(1);
             int16_t st = ZFLReadDocumentW(path.c_str(), 0, u"application/vnd.xfdl", &header, &root);
             EXPECT_EQ(st, 0);
             EXPECT_EQ(header, nullptr) << "a plain form has no header line";
             return root;
         }},
        {"document pool", [] {
             VQSObject pool = make_pool(plain_form());
             VQSObject root = nullptr;
             EXPECT_EQ(ZFLReadDocumentPoolW(pool, 0, u"application/vnd.xfdl", nullptr, &root), 0);
             DPClose(&pool);
             return root;
         }},
    };
    for (const Way &w : ways) {
        clear_errors();
        VQSObject root = w.read();
        ASSERT_NE(root, nullptr) << w.name;
        RootView view(root);
        EXPECT_EQ(view.local_name(), "XFDL") << w.name;
        EXPECT_EQ(view.namespace_uri(), kXfdl65) << w.name;
        ASSERT_NE(view.globals, nullptr) << w.name;
        end(root);
    }
    fs::remove(file);
}

// Each read flag's object-model flag as the document keeps it; the refused flags report
// the first refusal only.
TEST(NodeCompatService, ReadFlagsTranslateOrAreRefused) {
    struct Case {
        uint32_t read;
        uint32_t model;   // expected form flags when the read succeeds
        int32_t message;  // the refusal, 0 for none
    };
    const Case cases[] = {
        {0x0, 0x1, 0},          {0x3, 0x1, 0},           {0x8, 0x3, 0},        {0x10000, 0x7, 0},
        {0x800, 0x9, 0},        {0x1000, 0x11, 0},       {0x8000, 0x101, 0},   {0x800008, 0x8003, 0},
        {0x3C0, 0x1, 0},        {0x80000000, 0x1, 0},   {0x20000, 0x201, 0},  {0x4000, 0x81, 0},    {0x14, 0, 2355},      {0x4, 0, 2355},
        {0x10, 0, 2356},        {0x30, 0, 2356},         {0x20, 0, 2357},
    };
    for (const Case &c : cases) {
        clear_errors();
        VQSObject root = read_form_node(plain_form(), c.read);
        auto records = thread_errors();
        if (c.message) {
            EXPECT_EQ(root, nullptr) << std::hex << c.read;
            EXPECT_NE(find_error(records, c.message, 6022), nullptr) << std::hex << c.read;
            for (int32_t other : {2355, 2356, 2357}) {
                if (other != c.message) {
                    EXPECT_EQ(find_error(records, other), nullptr) << std::hex << c.read;
                }
            }
            continue;
        }
        ASSERT_NE(root, nullptr) << std::hex << c.read;
        RootView view(root);
        ASSERT_NE(view.globals, nullptr);
        EXPECT_EQ(view.globals->readFlags, c.model) << std::hex << c.read;
        end(root);
    }
}

TEST(NodeCompatService, FailedReadsLeaveNoRoot) {
    clear_errors();
    EXPECT_EQ(read_form_node("<XFDL><page"), nullptr);
    EXPECT_FALSE(thread_errors().empty());
    clear_errors();
    fs::path missing = scratch_dir() / "no_such_form.xfdl";
    std::u16string path = wide(missing);
    EXPECT_EQ(ZFLReadFormW(path.c_str(), 0), nullptr);
    auto records = thread_errors();
    const ErrorRec *open = find_error(records, 118, 6019);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->cause, ENOENT);
    EXPECT_EQ(tb::platform::utf16_to_utf8(open->text), missing.string());
    clear_errors();
    VQSObject root = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(ZFLReadDocumentW(path.c_str(), 0, nullptr, nullptr, &root), -1);
    EXPECT_EQ(root, nullptr);
    clear_errors();
    EXPECT_EQ(ZFLGetFormFromResource(987654), nullptr);
    records = thread_errors();
    EXPECT_NE(find_error(records, 12317, 1788), nullptr);
    clear_errors();
}

// A refused read is no display of its own: the program reads what failed from the error
// records (the display at shutdown shows only what it leaves there). The error stack holds
// each level of the chain with its text: the parse error with the line and column of the
// fault and the file reader's level with the file's name.
TEST(NodeCompatService, ARefusedReadShowsNothingAndKeepsEachLevelWithItsText) {
    const fs::path form = scratch_dir() / "refused.xfdl";
    std::ofstream(form, std::ios::binary) << "<XFDL><page></XFDL>";
    const std::u16string path = wide(form);
    clear_errors();
    VQSObject root = reinterpret_cast<VQSObject>(1);
    const std::string shown = stderr_of([&] { root = ZFLReadFormW(path.c_str(), 0x8); });
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(shown, "");
    const char *stack = ZEGetErrorStack(0); // kept by the library
    const std::string text = stack ? stack : "";
    char *last = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, nullptr, &last);
    const std::string lastText = last ? last : "";
    cp_freeA(last);
    clear_errors();
    fs::remove(form);
    // The parser read a pool and names no place; the reader of the file names the file.
    EXPECT_NE(text.find("Fatal Error at line 1, char "), std::string::npos) << text;
    EXPECT_EQ(text.find("(data pool)"), std::string::npos) << text;
    EXPECT_NE(text.find(form.string()), std::string::npos) << text;
    EXPECT_NE(lastText.find(form.string()), std::string::npos) << lastText;
}

// An encoded form: the object model unwraps it, and the reading methods that ask for it
// hand out its first line.
TEST(NodeCompatService, EncodedFormsGiveTheirHeaderLine) {
    std::u16string path = tb::platform::utf8_to_utf16(source_path("examples/forms/sample-base64.xfdl"));
    const std::string expected = "application/vnd.xfdl; content-encoding=\"base64\"";
    clear_errors();
    VQSObject root = nullptr;
    TBWChar *header = nullptr;
    ASSERT_EQ(ZFLReadDocumentW(path.c_str(), 0x8, u"application/vnd.xfdl", &header, &root), 0);
    EXPECT_EQ(narrow(header), expected);
    cp_freeW(header);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(RootView(root).local_name(), "XFDL");
    end(root);
    char *narrowHeader = nullptr;
    ASSERT_EQ(ZFLReadDocument(source_path("examples/forms/sample-base64.xfdl").c_str(), 0x8, "application/vnd.xfdl",
                              &narrowHeader, &root),
              0);
    EXPECT_STREQ(narrowHeader, expected.c_str());
    cp_freeA(narrowHeader);
    end(root);
    root = ZFLReadFormW(path.c_str(), 0x8);
    EXPECT_NE(root, nullptr);
    end(root);
}

// A form whose DTD, entities and schema location name a listening local port: reading
// it, whether or not it succeeds, makes no connection.
TEST(NodeCompatService, ReadingFetchesNothing) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 8), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::string form = plain_form();
    form.insert(form.find("<XFDL"), "<!DOCTYPE XFDL SYSTEM \"" + url + "/form.dtd\" [\n"
                "  <!ENTITY far SYSTEM \"" + url + "/entity.txt\">\n"
                "  <!ENTITY % farther SYSTEM \"" + url + "/params.dtd\"> %farther;\n]>\n");
    form.insert(form.find("Request for leave"), "&far;");
    form.insert(form.find(" xmlns:xfdl="), " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xsi:schemaLocation=\"" + std::string(kXfdl65) + " " + url + "/form.xsd\"");
    for (uint32_t flags : {0x8u, 0x40008u}) {
        clear_errors();
        VQSObject root = read_form_node(form, flags);
        end(root);
    }
    int accepted = ::accept(server, nullptr, nullptr);
    EXPECT_LT(accepted, 0) << "the reader connected to " << url;
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    if (accepted >= 0) ::close(accepted);
    ::close(server);
}

// An empty form: the XFDL element of a 6.5 document, with its form-level record.
TEST(NodeCompatService, CreatesAnEmptyForm) {
    clear_errors();
    VQSObject root = ZFLCreateW(nullptr, 4, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    {
        RootView view(root);
        EXPECT_EQ(view.local_name(), "XFDL");
        EXPECT_EQ(view.namespace_uri(), kXfdl65);
        void *record = nullptr;
        EXPECT_EQ(VQSObject_GetDataW(root, u"formNodeP_global", &record), 0);
        EXPECT_NE(record, nullptr);
    }
    end(root);
}

// A form with a version and a page, and the text that stands for one; these build on the
// form nodes' own creation and literals.
TEST(NodeCompatService, CreatesAFormWithVersionAndPage) {
    struct Case {
        const char16_t *version;
        const char *encoding;
    };
    for (const Case &c : {Case{u"5.2.0", "UTF-8"}, Case{u"6.0.0", "ISO-8859-1"}}) {
        clear_errors();
        VQSObject root = nullptr;
        int16_t st = ZFLCreateFormW(c.version, u"P1", &root);
        EXPECT_EQ(find_error(thread_errors(), 144), nullptr) << "form nodes cannot be created";
        ASSERT_EQ(st, 0);
        RootView view(root);
        TBWChar *encoding = nullptr;
        Document_GetEncodingW(view.document, &encoding);
        EXPECT_EQ(narrow(encoding), c.encoding);
        cp_freeW(encoding);
        EXPECT_EQ(child_names(root), "global P1");
        EXPECT_EQ(child_names(child_named(root, "P1")), "global");
        VQSObject global = child_named(child_named(root, "global"), "global");
        EXPECT_EQ(literal_of(child_named(global, "version")), narrow(c.version));
        end(root);
    }
    clear_errors();
    VQSObject root = ZFLReadFormFromStringW(u"version=\"4.3.0\"; p = new page { }", 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(child_names(root), "global p");
    EXPECT_EQ(literal_of(child_named(child_named(child_named(root, "global"), "global"), "version")), "4.4.0");
    end(root);
    // One more blank: parsed as a document, which it is not.
    EXPECT_EQ(ZFLReadFormFromStringW(u"version=\"4.3.0\";  p = new page { }", 0), nullptr);
    clear_errors();
}

// The compute events of a form being read reach listeners of the service as 24100 and
// 24101, with the form's root node as data.
struct ComputeEvents {
    static inline std::vector<std::pair<uint32_t, VQSObject>> seen;
    static int16_t handle(VQSObject, VQSObject event) {
        uint32_t type = 0;
        VQXGetEventType(event, &type);
        VQSObject data = nullptr, node = nullptr;
        VQXGetEventData(event, &data);
        if (data) VQUDGetInterface(data, &node);
        seen.emplace_back(type, node);
        if (node) VQSObject_ReleaseRef(node);
        if (data) VQSObject_ReleaseRef(data);
        return 0;
    }
};

TEST(NodeCompatService, ForwardsComputeEventsWithTheRootNode) {
    VQSObject service = nullptr;
    ASSERT_EQ(XFDL_GetSingleton(&service), 0);
    ASSERT_NE(service, nullptr);
    VQSObject_ReleaseRef(service); // the registry keeps the service
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&ComputeEvents::handle), 658), 0);
    // The service outlives the test: the listener comes off it however the test ends, so
    // no later test (nor a repeat of this one) is told of its forms.
    struct Registration {
        VQSObject service, listener;
        ~Registration() {
            GIDeregisterListener(service, listener, 24100);
            GIDeregisterListener(service, listener, 24101);
            VQSObject_ReleaseRef(listener);
        }
    } registration{service, listener};
    ASSERT_EQ(GIRegisterListener(service, listener, 24100, 1), 0);
    ASSERT_EQ(GIRegisterListener(service, listener, 24101, 1), 0);
    ComputeEvents::seen.clear();
    VQSObject root = read_form_node(plain_form(), 0);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(ComputeEvents::seen.size(), 2u);
    EXPECT_EQ(ComputeEvents::seen[0].first, 24100u);
    EXPECT_EQ(ComputeEvents::seen[1].first, 24101u);
    EXPECT_EQ(ComputeEvents::seen[0].second, root);
    EXPECT_EQ(ComputeEvents::seen[1].second, root);
    end(root);
}

// The viewer's form-drawn event on the root node of a read form becomes the DOM event
// "DOM_EVENT_AFTER_FORM_DRAWN" on the form's root element.
struct FormDrawn {
    static inline int seen = 0;
    static int32_t handle(VQSObject, VQSObject) {
        ++seen;
        return 0;
    }
};

TEST(NodeCompatService, FormDrawnBecomesADomEvent) {
    VQSObject root = read_form_node(plain_form());
    ASSERT_NE(root, nullptr);
    RootView view(root);
    VQSObject listener = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(EventListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&FormDrawn::handle), 118111), 0);
    ASSERT_EQ(Node_AddEventListenerW(view.element, u"http://www.tamberly.example/XFDL/6.1",
                                     u"DOM_EVENT_AFTER_FORM_DRAWN", listener, 0, 0),
              0);
    FormDrawn::seen = 0;
    EXPECT_EQ(VQSNotifyListenersOfObjectW(root, root, 24111), 0);
    EXPECT_EQ(FormDrawn::seen, 1);
    // Other events on the root node do nothing.
    EXPECT_EQ(VQSNotifyListenersOfObjectW(root, root, 24112), 0);
    EXPECT_EQ(FormDrawn::seen, 1);
    VQSObject_ReleaseRef(listener);
    end(root);
}

TEST(NodeCompatService, KeywordCodes) {
    clear_errors();
    EXPECT_EQ(ZFLFindCodeByNameW(u"Field", 0x20000), 0x2007);
    EXPECT_EQ(ZFLFindCodeByName("value", 0x10000), 0x4036);
    EXPECT_EQ(static_cast<uint16_t>(ZFLFindCodeByNameW(u"field", 0x10000)), 0x7FFF);
    EXPECT_TRUE(thread_errors().empty());
    EXPECT_EQ(ZFLGetItemTypeCount(), 22);
    EXPECT_EQ(ZFLGetOptionTypeCount(), 135);
    // Answers the caller owns and frees (a table string freed here would be caught by the
    // address checker).
    struct Name {
        int32_t code;
        const char *name;
    };
    for (const Name &n : {Name{0x4036, "value"}, Name{0x2015, "custom_items"}, Name{0x4086, "signarrayrefs"}}) {
        TBWChar *w = ZFLFindNameByCodeW(n.code);
        EXPECT_EQ(narrow(w), n.name);
        cp_freeW(w);
        char *a = ZFLFindNameByCode(n.code);
        EXPECT_STREQ(a, n.name);
        cp_freeA(a);
    }
    struct Refusal {
        std::function<bool()> call;
        int32_t message, location;
    };
    const Refusal refusals[] = {
        {[] { return ZFLFindCodeByNameW(u"field", 0x60000) == -1; }, 144, 1786},
        {[] { return ZFLFindCodeByNameW(u"field", 0x30000) == -1; }, 107, 1786},
        {[] { return ZFLFindCodeByNameW(nullptr, 0x20000) == -1; }, 107, 0},
        {[] { return ZFLFindNameByCodeW(0x1000) == nullptr; }, 144, 1787},
        {[] { return ZFLFindNameByCodeW(0) == nullptr; }, 107, 1787},
        {[] { return ZFLFindNameByCodeW(0x407C) == nullptr; }, 107, 13055},
    };
    for (const Refusal &r : refusals) {
        clear_errors();
        EXPECT_TRUE(r.call());
        EXPECT_NE(find_error(thread_errors(), r.message, r.location), nullptr) << r.message << " " << r.location;
    }
    clear_errors();
    EXPECT_EQ(ZFLValidOptionW(u"action", 0, u"transmit", 0), -1);
    EXPECT_EQ(ZFLValidOptionW(u"field", 0, u"value", 0), 0);
    EXPECT_EQ(ZFLValidOptionW(nullptr, 0x2007, nullptr, 0x4036), 0);
    EXPECT_EQ(ZFLValidOptionByVersionW(0x03030300, u"action", 0, u"transmit", 0), 0);
    EXPECT_EQ(ZFLValidOptionByVersionW(0x04000000, u"action", 0, u"transmit", 0), -1);
    EXPECT_EQ(ZFLValidOptionByVersionW(0x01000000, u"my_item", 0, u"wqd_group", 0), 0);
}

// Base64 in memory against Python's base64 (line breaks aside).
TEST(NodeCompatService, Base64InMemoryMatchesPython) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "tail";
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{46}, bytes.size()}) {
        std::string data = bytes.substr(0, len);
        std::string expected = run_python(
            "import base64,sys; sys.stdout.write(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())",
            "'" + pycodecs::hex(data) + "'");
        TBWChar *text = nullptr;
        int32_t textLength = -1;
        ASSERT_EQ(ZFLEncodeFromMemoryW(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int32_t>(len),
                                       &text, &textLength),
                  0);
        std::string got = narrow(text);
        EXPECT_EQ(static_cast<size_t>(textLength), got.size());
        std::erase_if(got, [](char c) { return c == '\n' || c == '\r'; });
        EXPECT_EQ(got, expected) << len;
        uint8_t *back = nullptr;
        int32_t backLength = -1;
        ASSERT_EQ(ZFLDecodeFromMemoryW(text, -1, &back, &backLength), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), static_cast<size_t>(backLength)), data);
        zt_free(back);
        cp_freeW(text);
    }
}

// The file coders write beside the output and replace it only when all is written: a
// failure keeps the old output and leaves no temporary; the output may not be the input.
TEST(NodeCompatService, FileCodersNeverCostAnOutputOrTheInput) {
    fs::path dir = scratch_dir() / "coders";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string data = "form bytes \x01\x02\xff and more";
    fs::path in = dir / "in.bin", out = dir / "out.b64", back = dir / "back.bin";
    write_file(in, data);
    std::u16string wIn = wide(in), wOut = wide(out), wBack = wide(back);

    ASSERT_EQ(ZFLEncodeFromFileW(wIn.c_str(), wOut.c_str()), 0);
    std::string encoded = read_file(out);
    std::erase_if(encoded, [](char c) { return c == '\n'; });
    EXPECT_EQ(encoded, run_python("import base64,sys; sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb')"
                                  ".read()).decode())",
                                  "'" + in.string() + "'"));
    ASSERT_EQ(ZFLDecodeFromFileW(wOut.c_str(), wBack.c_str()), 0);
    EXPECT_EQ(read_file(back), data);
    // A new output has the mode of any new file; a replaced one keeps its own.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    ASSERT_EQ(::chmod(back.c_str(), 0640), 0);
    ASSERT_EQ(ZFLDecodeFromFileW(wOut.c_str(), wBack.c_str()), 0);
    ASSERT_EQ(::stat(back.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    struct Case {
        const char *what;
        fs::path input, output;
    };
    write_file(back, "old output");
    const Case cases[] = {
        {"output is the input", in, in},
        {"output is the input by another spelling", in, dir / "." / "in.bin"},
        {"input missing", dir / "missing.bin", back},
        {"output folder missing", in, dir / "none" / "out.b64"},
    };
    for (const Case &c : cases) {
        clear_errors();
        std::u16string i = wide(c.input), o = wide(c.output);
        EXPECT_EQ(ZFLEncodeFromFileW(i.c_str(), o.c_str()), -1) << c.what;
        EXPECT_EQ(ZFLDecodeFromFileW(i.c_str(), o.c_str()), -1) << c.what;
        EXPECT_FALSE(thread_errors().empty()) << c.what;
        EXPECT_EQ(read_file(in), data) << c.what;
        EXPECT_EQ(read_file(back), "old output") << c.what;
    }
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"back.bin", "in.bin", "out.b64"})) << "no temporary stays behind";
    fs::remove_all(dir);
    clear_errors();
}

TEST(NodeCompatService, DateOrderGoesIntoTheConfiguration) {
    auto current = [] {
        VQSObject manager = nullptr;
        ConfigManager_GetSingleton(&manager);
        TBWChar *value = nullptr;
        ConfigManager_GetFromCurrentConfigW(manager, u"defaultDateFormat", &value);
        VQSObject_ReleaseRef(manager);
        std::string out = narrow(value);
        cp_freeW(value);
        return out;
    };
    ASSERT_EQ(ZFLSetCheckRecUserData(2), 0);
    EXPECT_EQ(current(), "DayMonthYear");
    ASSERT_EQ(ZFLSetCheckRecUserData(3), 0);
    EXPECT_EQ(current(), "DayMonthYear");
    ASSERT_EQ(ZFLSetCheckRecUserData(4), 0);
    EXPECT_EQ(current(), "YearMonthDay");
}

// A stand-in for the edit-check functions' conversions: integers are decimal digits with
// an optional sign, the only date is "2024-01-02" (as 20240102), numbers are what strtod
// reads whole. It counts the date conversions asked for.
struct FakeEditChecks {
    static inline int dateCalls = 0;
    static int16_t int_to_long(VQSObject, const TBWChar *text, uint32_t *value) {
        std::string t = narrow(text);
        size_t i = t.find_first_not_of(' ');
        if (i == std::string::npos) return -1;
        size_t digits = t[i] == '-' || t[i] == '+' ? i + 1 : i;
        if (digits >= t.size() || t.find_first_not_of("0123456789", digits) != std::string::npos) return -1;
        *value = static_cast<uint32_t>(std::stol(t.substr(i)));
        return 0;
    }
    static int16_t date_to_long(VQSObject, const TBWChar *text, VQSObject, uint32_t *value) {
        ++dateCalls;
        if (narrow(text) != "2024-01-02") return -1;
        *value = 20240102;
        return 0;
    }
    static int16_t float_to_double(VQSObject, const TBWChar *text, double *value) {
        std::string t = narrow(text);
        char *end = nullptr;
        double v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end) return -1;
        *value = v;
        return 0;
    }
    // Puts the stand-in's conversions on the edit-check manager for the life of the guard
    // and gives the manager its own methods back at the end. The manager is the one that
    // the edit-check functions use (the singleton, found once and kept), so the stand-in
    // is seen whichever test of the program used the manager first, and no later test
    // meets it.
    class Guard {
    public:
        Guard() {
            if (FTManager_GetSingleton(&manager_) != 0 || !manager_) return;
            EPV *table = manager_->vepv->levels[FTManager_LEVEL];
            for (Method &m : methods_) {
                m.saved = table->slots[m.slot];
                m.savedWide = slot_is_wide(m.slot);
                if (FTManager_SetObjectProcW(manager_, m.standIn, m.id) != 0) return;
                m.installed = true;
            }
            ok_ = true;
        }
        ~Guard() {
            if (!manager_) return;
            for (Method &m : methods_)
                if (m.installed) {
                    if (m.savedWide) FTManager_SetObjectProcW(manager_, m.saved, m.id);
                    else FTManager_SetObjectProc(manager_, m.saved, m.id);
                }
            if (manager_->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(manager_);
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        bool ok() const { return ok_; }

    private:
        struct Method {
            int32_t id;
            int32_t slot;
            VQSProc standIn;
            VQSProc saved = nullptr;
            bool savedWide = false;
            bool installed = false;
        };
        // Whether the manager's slot takes wide strings (the object's kind marks, as the
        // method frame reads them).
        bool slot_is_wide(int32_t slot) const {
            if (manager_->flags & VQS_OBJ_ALL_WIDE) return true;
            if (!(manager_->flags & VQS_OBJ_PER_SLOT_KINDS)) return false;
            EPV *table = manager_->vepv->levels[FTManager_LEVEL];
            return table->kindHolder && *table->kindHolder && (*table->kindHolder)[slot] == VQS_KIND_WIDE;
        }
        VQSObject manager_ = nullptr;
        bool ok_ = false;
        Method methods_[3] = {
            {FTManager_ID_FTIntToLong, FTManager_Slot_FTIntToLong, reinterpret_cast<VQSProc>(&int_to_long)},
            {FTManager_ID_FTDateToLong, FTManager_Slot_FTDateToLong, reinterpret_cast<VQSProc>(&date_to_long)},
            {FTManager_ID_FTFloatToDouble, FTManager_Slot_FTFloatToDouble,
             reinterpret_cast<VQSProc>(&float_to_double)},
        };
    };
};

// Text to numbers without a format node: an integer first, then (unless the text begins
// with "*") a date; the result is 0 either way and the answer tells.
TEST(NodeCompatService, ConversionsAnswerWhetherTheTextConverted) {
    FakeEditChecks::Guard standIn;
    ASSERT_TRUE(standIn.ok());
    struct Case {
        const char16_t *text;
        int32_t value;
        int16_t answer;
        int dateCalls;
    };
    const Case cases[] = {
        {u"42", 42, 0, 0},
        {u" -7", -7, 0, 0},
        {u"  *12", 0, -1, 0},
        {u"2024-01-02", 20240102, 0, 1},
        {u"soon", 0, -1, 1},
    };
    for (const Case &c : cases) {
        clear_errors();
        FakeEditChecks::dateCalls = 0;
        int32_t value = 99;
        int16_t answer = 99;
        EXPECT_EQ(ZFLConvertToLongW(c.text, nullptr, &value, &answer), 0) << narrow(c.text);
        EXPECT_EQ(value, c.value) << narrow(c.text);
        EXPECT_EQ(answer, c.answer) << narrow(c.text);
        EXPECT_EQ(FakeEditChecks::dateCalls, c.dateCalls) << narrow(c.text);
    }
    double number = 7;
    int16_t answer = 7;
    EXPECT_EQ(ZFLConvertToDoubleW(u"2.5", nullptr, &number, &answer), 0);
    EXPECT_EQ(number, 2.5);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(ZFLConvertToDoubleW(u"2.5x", nullptr, &number, &answer), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(answer, -1);
    clear_errors();
    int32_t value = 0;
    int16_t converted = 0;
    // A null text is refused by the function before its implementation is reached.
    EXPECT_EQ(ZFLConvertToLongW(nullptr, nullptr, &value, &converted), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    clear_errors();
    // The converted flag may be left null, in both conversions.
    EXPECT_EQ(ZFLConvertToLongW(u"12", nullptr, &value, nullptr), 0);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(ZFLConvertToDoubleW(u"2.5", nullptr, &number, nullptr), 0);
    EXPECT_EQ(number, 2.5);
    clear_errors();
}

// The "active" option of a form's compute system, "" when the form has none.
std::string compute_active(VQSObject root) {
    RootView view(root);
    if (!view.globals || !view.globals->computeSystem) return "";
    TBWChar *value = nullptr;
    ComputeSystem_GetOptionW(view.globals->computeSystem, u"active", &value);
    std::string out = narrow(value);
    cp_freeW(value);
    return out;
}

// A batch of literals: computes wait while it is set and come back as they were; a failed
// entry keeps the literals set before it.
TEST(NodeCompatService, LiteralBatchesPauseComputesAndRestoreThem) {
    EXPECT_EQ(ZFLSetLiteralsExW(nullptr, 0, nullptr, 0, nullptr, 0), 0);
    for (uint32_t flags : {0x0u, 0x8u}) {
        clear_errors();
        VQSObject root = read_form_node(plain_form(), flags);
        ASSERT_NE(root, nullptr);
        const std::string before = compute_active(root);
        VQSObject name = value_of_item(root, "NAME");
        VQSObject days = value_of_item(root, "DAYS");
        ASSERT_NE(name, nullptr);
        ASSERT_NE(days, nullptr);
        const VQSObject nodes[] = {name, days};
        const TBWChar *values[] = {u"Grace & <Co>", u"12"};
        int16_t st = ZFLSetLiteralsExW(nodes, 2, values, 2, nullptr, 0);
        EXPECT_EQ(find_error(thread_errors(), 144), nullptr) << "literals cannot be set";
        if (st != 0) end(root);
        ASSERT_EQ(st, 0) << flags;
        EXPECT_EQ(literal_of(name), "Grace & <Co>");
        EXPECT_EQ(literal_of(days), "12");
        EXPECT_EQ(compute_active(root), before) << flags;

        const VQSObject broken[] = {name, nullptr, days};
        const TBWChar *more[] = {u"Ada", u"x", u"5"};
        EXPECT_EQ(ZFLSetLiteralsExW(broken, 3, more, 3, nullptr, 0), -1);
        EXPECT_EQ(literal_of(name), "Ada");
        EXPECT_EQ(literal_of(days), "12");
        EXPECT_EQ(compute_active(root), before) << flags;
        end(root);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

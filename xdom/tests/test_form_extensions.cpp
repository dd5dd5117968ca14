// Form operations of elements and nodes. Those that reach other areas of the system go
// through the module's seam, each with a stand-in for the area: signature locks through
// the form globals, references through the compute references, the canonical standalone
// copy through the canonicalizer and the document works, and schema validation through the
// schema manager. Also the bytes of value streams, and the notifications that users'
// handlers of node data hear when their node is imported.
#include <algorithm>

#include <xercesc/framework/MemBufFormatTarget.hpp>

#include "DOMError_impl.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "SimpleNodeList_impl.h"
#include "VQSUserData.h"
#include "core_internals.h"
#include "events/hub.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "nodes_fixture.h"
#include "parse/parse_classes.h"
#include "seams/seams.h"
#include "tamberly/datapool_functions.h"

namespace {

using namespace nodestest;
namespace xd = tb::xdom;

constexpr const char *kNs = "http://www.tamberly.example/XFDL/6.5";

// Stands in for the event helper of the nodes of one class while it lives: the
// notifications a form operation raises are recorded instead of delivered (the unit tests
// run without the event classes).
class NotificationRecorder {
  public:
    explicit NotificationRecorder(VQSObject node) {
        VEPV *v = node->vepv;
        table_ = v->levels[Node_LEVEL];
        saved_ = table_->slots[Node_Slot_DispatchEventHelper];
        table_->slots[Node_Slot_DispatchEventHelper] = reinterpret_cast<VQSProc>(&record);
        types().clear();
    }
    ~NotificationRecorder() { table_->slots[Node_Slot_DispatchEventHelper] = saved_; }
    NotificationRecorder(const NotificationRecorder &) = delete;
    NotificationRecorder &operator=(const NotificationRecorder &) = delete;
    static std::vector<std::u16string> &types() {
        static std::vector<std::u16string> t;
        return t;
    }

  private:
    static int32_t record(VQSObject, const TBWChar *, const TBWChar *type, int32_t, int32_t, int32_t *out) {
        if (out) *out = 0;
        types().emplace_back(type ? type : u"");
        return 0;
    }
    EPV *table_;
    VQSProc saved_;
};

class FormSeams : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        ASSERT_EQ(tb::core::DPInitialize(), 0);
        xd::reset_services();
    }
    void TearDown() override {
        xd::reset_services();
        tb::core::DPShutdown();
        NodesTest::TearDown();
    }
    Recorder recorder;
};

// ---- value streams ----

// The stream of an option's value holds the value's UTF-16 code units, little-endian,
// as Python's encoder gives them.
TEST_F(FormSeams, ValueStreamBytesAreTheValueInUTF16) {
    ASSERT_EQ(tb::core::VQS_InputDataStream_RegisterClass(), 0);
    ASSERT_EQ(tb::core::VQS_MemoryInputDataStream_RegisterClass(), 0);
    Ref doc = wrap_document(std::string("<XFDL xmlns='") + kNs +
                            "'><page sid='P'><field sid='F'><value>x</value></field></page></XFDL>");
    Ref value = wrap(root_of(doc)->getFirstChild()->getFirstChild()->getFirstChild());
    struct Case {
        const char16_t *text;
        const char *python; // the same text as a Python literal
    } cases[] = {
        {u"plain", "plain"},
        {u"h\u00e9llo \u20ac \U0001D11E <&>", "h\\u00e9llo \\u20ac \\U0001d11e <&>"},
        {u"", ""},
    };
    // One Python run gives the expected bytes of every case, one line each.
    std::string program = "import sys\n";
    for (const Case &c : cases)
        program += std::string("sys.stdout.write(\"") + c.python + "\".encode(\"utf-16-le\").hex() + \"|\\n\")\n";
    std::string expected = run_python(program, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.python);
        ASSERT_EQ(M(Element, SetXFDLValue, value.get(), c.text), 0);
        Ref stream;
        ASSERT_EQ(M(Element, GetXFDLValueStream, value.get(), stream.out()), 0);
        ASSERT_NE(stream.get(), nullptr);
        const uint8_t *bytes = nullptr;
        int32_t count = 0;
        ASSERT_EQ(tb::core::memory_stream_bytes(stream, &bytes, &count), 0);
        std::string hex;
        char digits[3];
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
            hex += digits;
        }
        size_t end = expected.find('\n');
        ASSERT_NE(end, std::string::npos) << "Python gave no line";
        EXPECT_EQ(hex + "|", expected.substr(0, end));
        expected.erase(0, end + 1);
        EXPECT_EQ(count, static_cast<int32_t>(2 * std::char_traits<char16_t>::length(c.text)));
    }
}

// ---- users' handlers hear of imports ----

struct Heard {
    int16_t operation;
    std::u16string key;
    VQSObject data, source, destination;
};
std::vector<Heard> g_heard;
int32_t recording_handle(VQSObject, int16_t operation, const TBWChar *key, VQSObject data, VQSObject source,
                         VQSObject destination) {
    g_heard.push_back({operation, key ? key : u"", data, source, destination});
    return 0;
}

Ref recording_handler() {
    static UserDataHandler_EPV table{};
    UserDataHandler_InitTable(reinterpret_cast<EPV *>(&table), UserDataHandler_VERSION);
    table.Handle = reinterpret_cast<UserDataHandler_Handle_SlotA>(&recording_handle);
    xd::ClassGuard guard;
    EXPECT_EQ(register_own_class(u"test.RecordingUserDataHandler", u"com.Tamberly.dom.UserDataHandler",
                                 reinterpret_cast<EPV *>(&table), guard),
              0);
    return Ref(VQSObject_AllocateObjectW(u"test.RecordingUserDataHandler", 0x01000300, -1, 0));
}

TEST_F(FormSeams, HandlersHearTheImportOfTheirNodeForEveryKey) {
    Ref handler = recording_handler();
    ASSERT_NE(handler.get(), nullptr);
    Ref from = wrap_document("<r><c/></r>");
    Ref to = wrap_document("<s/>");
    Ref root = wrap(root_of(from)), child = wrap(root_of(from)->getFirstChild());
    // Data on the destination document must not hear of nodes imported into it.
    ASSERT_EQ(M(Node, SetUserData, to.get(), u"onDocument", from.get(), handler.get()), 0);
    ASSERT_EQ(M(Node, SetUserData, root.get(), u"k", from.get(), handler.get()), 0);
    ASSERT_EQ(M(Node, SetUserData, child.get(), u"com.Tamberly.formmodel.ObjectModelManager", to.get(),
                handler.get()),
              0);
    g_heard.clear();
    Ref imported;
    ASSERT_EQ(M(Document, ImportNode, to.get(), root.get(), xd::nodes::kTrue, imported.out()), 0);
    ASSERT_NE(imported.get(), nullptr);
    Ref importedChild = wrap(node_of(imported)->getFirstChild());

    struct Expected {
        const char16_t *key;
        VQSObject data, source, destination;
    } expected[] = {
        {u"k", from.get(), root.get(), imported.get()},
        {u"com.Tamberly.formmodel.ObjectModelManager", to.get(), child.get(), importedChild.get()},
    };
    ASSERT_EQ(g_heard.size(), std::size(expected));
    for (const Expected &e : expected) {
        SCOPED_TRACE(narrow(e.key));
        const Heard *h = nullptr;
        for (const Heard &x : g_heard)
            if (x.key == e.key) h = &x;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->operation, 2);
        EXPECT_EQ(h->data, e.data);
        EXPECT_EQ(h->source, e.source);
        EXPECT_EQ(h->destination, e.destination);
    }
    // Cloning goes on being told to the node's own handlers.
    g_heard.clear();
    Ref clone;
    ASSERT_EQ(M(Node, CloneNode, child.get(), xd::nodes::kTrue, clone.out()), 0);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].operation, 1);
    EXPECT_EQ(g_heard[0].source, child.get());
    EXPECT_EQ(g_heard[0].destination, clone.get());
    for (VQSObject n : {root.get(), child.get()}) {
        ASSERT_EQ(M(Node, SetUserData, n, u"k", VQSObject{}, VQSObject{}), 0);
        ASSERT_EQ(M(Node, SetUserData, n, u"com.Tamberly.formmodel.ObjectModelManager", VQSObject{}, VQSObject{}),
                  0);
    }
    ASSERT_EQ(M(Node, SetUserData, to.get(), u"onDocument", VQSObject{}, VQSObject{}), 0);
}

// ---- signature locks through the form globals ----

TBFormGlobals g_globals{};
std::vector<SignatureEntry> g_signatures;
int32_t g_globalsCalls = 0;

// The record as the forms object model keeps it: `count` signatures, the first four with
// the reference texts "P.X", none, "P.S" and "P.S".
void set_globals(int32_t count, uint32_t formMask, const uint32_t *formExtra) {
    static const char16_t *const references[] = {u"P.X", nullptr, u"P.S", u"P.S"};
    g_signatures.assign(static_cast<size_t>(count), SignatureEntry{});
    for (int32_t i = 0; i < count && i < 4; ++i)
        g_signatures[static_cast<size_t>(i)].reference = const_cast<TBWChar *>(references[i]);
    g_globals = TBFormGlobals{};
    g_globals.signatureCount = count;
    g_globals.signatures = g_signatures.data();
    g_globals.activeLocks = formMask;
    g_globals.activeLocksExtra = const_cast<uint32_t *>(formExtra);
}
TBStatus stand_in_globals(VQSObject, const TBFormGlobals **out) {
    ++g_globalsCalls;
    *out = &g_globals;
    return 0;
}

// Sets the lock bits of a node as the signature works keep them.
void lock(x::DOMNode *n, uint32_t first, std::vector<uint32_t> further) {
    xd::NodeTable *table = xd::NodeTable::of(n, true);
    ASSERT_NE(table, nullptr);
    table->set_lock_first(n, first);
    if (further.empty()) return;
    auto *extra = reinterpret_cast<uint32_t *>(cp_malloc(static_cast<int32_t>((further.size() + 1) * sizeof(uint32_t))));
    extra[0] = static_cast<uint32_t>(further.size());
    for (size_t i = 0; i < further.size(); ++i) extra[i + 1] = further[i];
    table->set_lock_extra(n, extra);
}

TEST_F(FormSeams, SignatureLocksWithoutFormGlobalsFail) {
    Ref doc = wrap_document("<r/>");
    Ref root = wrap(root_of(doc));
    int16_t count = 7;
    EXPECT_EQ(M(Node, GetSigLockCount, root.get(), &count), -1);
    EXPECT_EQ(count, 0);
    int32_t locked = 0;
    EXPECT_EQ(M(Node, CheckSignatureStatus, root.get(), 0u, VQSObject{}, 0, &locked), -1);
    EXPECT_EQ(locked, -1);
    EXPECT_TRUE(recorded(12080, TB_MSG_CALL_FAILED));
    EXPECT_TRUE(recorded(2840, TB_MSG_CALL_FAILED));
    EXPECT_TRUE(recorded(12079, TB_MSG_CALL_FAILED));
}

TEST_F(FormSeams, SignatureLocksAgainstTheFormGlobals) {
    xd::Services s{};
    s.formGlobals = &stand_in_globals;
    xd::install_services(s);
    Ref doc = wrap_document(std::string("<XFDL xmlns='") + kNs +
                            "'><page sid='P'><field sid='F'/><button sid='B'/><signature sid='S'/></page></XFDL>");
    x::DOMNode *page = root_of(doc)->getFirstChild();
    x::DOMNode *field = page->getFirstChild(), *button = field->getNextSibling(),
               *signature = button->getNextSibling();
    Ref fieldW = wrap(field), buttonW = wrap(button), signatureW = wrap(signature);
    // Extra words: one word for signatures 32-63, one for 64-95.
    static const uint32_t formExtra[] = {2, 0x1u, 0x0u};
    struct Case {
        const char *name;
        int32_t signatureCount;
        uint32_t formMask;
        const uint32_t *formExtra;
        uint32_t nodeLocks;
        std::vector<uint32_t> nodeExtra;
        int16_t count;
    } cases[] = {
        {"no lock bits", 4, 0xFu, nullptr, 0, {}, 0},
        {"bits the form counts", 4, 0x5u, nullptr, 0x7u, {}, 2},
        {"further signatures counted word by word", 70, 0x1u, formExtra, 0x3u, {0x3u, 0x1u}, 2},
        {"further bits ignored up to 32 signatures", 32, 0x1u, formExtra, 0x1u, {0x1u}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_globals(c.signatureCount, c.formMask, c.formExtra);
        x::DOMNode *n = field;
        ASSERT_EQ(xd::Xerces_ClearSignatureMask(n, true), 0);
        if (c.nodeLocks || !c.nodeExtra.empty()) lock(n, c.nodeLocks, c.nodeExtra);
        int16_t count = -1;
        ASSERT_EQ(M(Node, GetSigLockCount, fieldW.get(), &count), 0);
        EXPECT_EQ(count, c.count);
        ASSERT_EQ(xd::Xerces_ClearSignatureMask(n, true), 0);
    }

    // The status: signature 2 is the one of the signature node (its reference "P.S"; the
    // first record with that text wins over the later one).
    set_globals(4, 0x1u, nullptr);
    struct Status {
        const char *name;
        uint32_t locks;
        uint32_t ignoreFormMask;
        bool withSignature;
        int32_t thatOnly; // 0: all but that signature; -1: only that one
        int32_t locked;
    } statuses[] = {
        {"a counted lock", 0x1u, 0, false, 0, 0},
        {"an uncounted lock", 0x2u, 0, false, 0, -1},
        {"an uncounted lock with the form mask ignored", 0x2u, 1, false, 0, 0},
        {"only the signature's own lock", 0x4u, 1, true, -1, 0},
        {"only the signature's own lock, not set", 0x2u, 1, true, -1, -1},
        {"all but the signature", 0x4u, 1, true, 0, -1},
        {"all but the signature, another set", 0x6u, 1, true, 0, 0},
    };
    for (const Status &c : statuses) {
        SCOPED_TRACE(c.name);
        lock(button, c.locks, {});
        int32_t locked = 7;
        ASSERT_EQ(M(Node, CheckSignatureStatus, buttonW.get(), c.ignoreFormMask,
                    c.withSignature ? signatureW.get() : VQSObject{}, c.thatOnly, &locked),
                  0);
        EXPECT_EQ(locked, c.locked);
    }
    ASSERT_EQ(xd::Xerces_ClearSignatureMask(root_of(doc), false), 0);
}

// ---- references through the compute references ----

struct ReferenceCall {
    std::u16string scheme, reference;
    VQSObject context = nullptr, nsNode = nullptr;
    uint32_t type = 0;
    bool typeSet = false;
};
ReferenceCall g_call;
VQSObject g_resolved = nullptr; // what the stand-in reference designates (a node)
VQSObject g_listMade = nullptr; // the list the stand-in made

// The stand-in's reference object: a typed value, so its end can be seen.
TBStatus stand_in_create(const char16_t *scheme, const char16_t *reference, VQSObject context, VQSObject nsNode,
                         VQSObject *out) {
    g_call = {scheme ? scheme : u"<none>", reference ? reference : u"", context, nsNode, 0, false};
    *out = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300, -1, 0);
    return *out ? 0 : -1;
}
TBStatus stand_in_set_type(VQSObject, uint32_t type) {
    g_call.type = type;
    g_call.typeSet = true;
    return 0;
}
// The stand-in's lists hold the one node the reference designates.
int32_t one_item(VQSObject, int32_t index, VQSObject *node) {
    *node = index == 0 ? g_resolved : nullptr;
    return *node ? VQSObject_AddRef(*node) : 0;
}
int32_t one_length(VQSObject, int32_t *length) {
    *length = 1;
    return 0;
}
TBStatus stand_in_resolve(VQSObject, VQSObject *list) {
    static NodeList_EPV table{};
    static xd::ClassGuard guard;
    if (guard.guard != 0) {
        NodeList_InitTable(reinterpret_cast<EPV *>(&table), NodeList_VERSION);
        table.Item = reinterpret_cast<NodeList_Item_SlotA>(&one_item);
        table.GetLength = reinterpret_cast<NodeList_GetLength_SlotA>(&one_length);
        if (xd::register_one_level_class(u"test.OneNodeList", u"com.Tamberly.dom.NodeList",
                                         reinterpret_cast<EPV *>(&table), 1, nullptr, nullptr, guard) != 0)
            return -1;
    }
    *list = VQSObject_AllocateObjectW(u"test.OneNodeList", 0x01000300, -1, 0);
    g_listMade = *list;
    return *list ? 0 : -1;
}
TBStatus stand_in_single(VQSObject, VQSObject *node) {
    VQSObject_AddRef(g_resolved);
    *node = g_resolved;
    return 0;
}
TBStatus failing_resolve(VQSObject, VQSObject *) { return 1234; }

TEST_F(FormSeams, ComplexReferencesGoToTheComputeReferences) {
    Ref doc = wrap_document(std::string("<XFDL xmlns='") + kNs +
                            "'><page sid='P'><field sid='F'><value>v</value></field></page></XFDL>");
    x::DOMNode *field = root_of(doc)->getFirstChild()->getFirstChild();
    Ref fieldW = wrap(field), value = wrap(field->getFirstChild());

    // Without a compute area that knows the scheme: 118, and no list.
    Ref none;
    EXPECT_EQ(M(Element, GetByReference, fieldW.get(), u"xfdl", u"P.F.value", 0u, VQSObject{}, none.out()), -1);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_TRUE(recorded(3179, TB_MSG_CALL_FAILED));

    xd::Services s{};
    s.references = {&stand_in_create, &stand_in_set_type, &stand_in_resolve, &stand_in_single, nullptr};
    xd::install_services(s);
    g_resolved = value.get();
    struct Case {
        const char *name;
        const char16_t *scheme, *reference;
        uint32_t type;
        bool single;
    } cases[] = {
        {"a dotted reference", u"xfdl", u"P.F.value", 0u, false},
        {"a reference with an attribute", u"XFDL", u"value@encoding", 1u, false},
        {"a simple name with type bits above 16", u"xfdl", u"value", 0x10000u, true},
        {"another scheme", u"xpath", u"value", 0u, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_call = {};
        Ref got;
        if (c.single) {
            ASSERT_EQ(M(Element, GetSingleByReference, fieldW.get(), c.scheme, c.reference, c.type, doc.get(),
                        got.out()),
                      0);
            EXPECT_EQ(got.get(), value.get());
        } else {
            ASSERT_EQ(
                M(Element, GetByReference, fieldW.get(), c.scheme, c.reference, c.type, doc.get(), got.out()), 0);
            EXPECT_EQ(got.get(), g_listMade);
            int32_t length = 0;
            ASSERT_EQ(M(NodeList, GetLength, got.get(), &length), 0);
            EXPECT_EQ(length, 1);
        }
        EXPECT_EQ(g_call.scheme, c.scheme);
        EXPECT_EQ(g_call.reference, c.reference);
        EXPECT_EQ(g_call.context, fieldW.get());
        EXPECT_EQ(g_call.nsNode, doc.get());
        EXPECT_TRUE(g_call.typeSet);
        EXPECT_EQ(g_call.type, c.type);
    }
    // Setting and getting a value by a complex reference go the same way.
    ASSERT_EQ(M(Element, SetXFDLByReference, fieldW.get(), u"xfdl", u"P.F.value", 0u, u"set", VQSObject{}), 0);
    EXPECT_EQ(g_call.type, 1u); // an XFDL reference creates what is missing
    TBWChar *v = nullptr;
    ASSERT_EQ(M(Element, GetXFDLByReference, fieldW.get(), u"xfdl", u"P.F.value", 0u, VQSObject{}, &v), 0);
    EXPECT_EQ(take(v), u"set");

    // A failing resolution gives its status after 118 and no list.
    s = {};
    s.references.resolve = &failing_resolve;
    xd::install_services(s);
    Ref failed;
    EXPECT_EQ(M(Element, GetByReference, fieldW.get(), u"xfdl", u"P.F.value", 0u, VQSObject{}, failed.out()), 1234);
    EXPECT_EQ(failed.get(), nullptr);
    g_resolved = nullptr;
}

// ---- the canonical standalone copy ----

struct CanonicalCall {
    std::u16string method;
    uint32_t flags = 0;
    std::string written; // the root as the stand-in serialised it
    int32_t calls = 0;
};
CanonicalCall g_canonical;

std::string serialise(const x::DOMNode *n) {
    static const XMLCh ls[] = u"LS";
    x::DOMImplementation *impl = x::DOMImplementationRegistry::getDOMImplementation(ls);
    x::DOMLSSerializer *writer = impl->createLSSerializer();
    x::DOMLSOutput *output = impl->createLSOutput();
    x::MemBufFormatTarget target;
    output->setByteStream(&target);
    output->setEncoding(u"UTF-8");
    writer->write(n, output);
    std::string s(reinterpret_cast<const char *>(target.getRawBuffer()), target.getLen());
    output->release();
    writer->release();
    return s;
}

// The stand-in canonicalizer writes the root it is given, serialised, to the pool.
TBStatus stand_in_canonical(const char16_t *method, VQSObject root, VQSObject pool, uint32_t flags) {
    ++g_canonical.calls;
    g_canonical.method = method;
    g_canonical.flags = flags;
    x::DOMNode *n = nullptr;
    if (xd::Xerces_ConvertToXerces(root, &n) != 0 || !n) return -1;
    // Only the root and what is below it: the copy stands alone.
    if (n->getParentNode() != n->getOwnerDocument() || n->getOwnerDocument()->getDocumentElement() != n) return -2;
    g_canonical.written = serialise(n);
    const std::string &w = g_canonical.written;
    return DPWrite(w.data(), 1, static_cast<int32_t>(w.size()), pool) == static_cast<int32_t>(w.size()) ? 0 : -3;
}

// Reads a pool's bytes back from its start.
std::string pool_bytes(VQSObject pool) {
    if (DPChangeAccessModeW(pool, u"rb") != 0) return "<unreadable>";
    std::string out;
    char buf[512];
    int32_t n = 0;
    while ((n = DPRead(buf, 1, sizeof buf, pool)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(FormSeams, WriteToPoolWritesAStandaloneCopyWithItsNamespaces) {
    const std::string form = std::string("<XFDL xmlns='") + kNs +
                             "' xmlns:o='urn:outer' xmlns:d='urn:d'>"
                             "<page sid='P'><field sid='F' xmlns:o='urn:inner'>"
                             "<value>v<!--c--></value><o:x/></field>"
                             "<field sid='G'><excludedmetadata>m</excludedmetadata></field></page></XFDL>";
    Ref doc = wrap_document(form);
    x::DOMNode *field = root_of(doc)->getFirstChild()->getFirstChild();
    x::DOMNode *excluded = field->getNextSibling()->getFirstChild();
    Ref fieldW = wrap(field);
    NotificationRecorder notifications(fieldW.get());
    VQSObject pool = nullptr;
    ASSERT_EQ(DPOpenTemporaryW(u"wb", &pool), 0);

    // Without installed services the module's canonical writer writes the copy.
    VQSObject own = nullptr;
    ASSERT_EQ(DPOpenTemporaryW(u"wb", &own), 0);
    EXPECT_EQ(M(Element, WriteToPool, fieldW.get(), own, VQSObject{}, 0u, nullptr, 0), 0);
    EXPECT_NE(pool_bytes(own).find("<field"), std::string::npos);
    DPClose(&own);

    xd::Services s{};
    s.writeCanonical = &stand_in_canonical;
    xd::install_services(s);
    g_canonical = {};
    NotificationRecorder::types().clear();
    // The transmit marks first: a signature run (flag 0x20) clears old marks and leaves
    // out every "excludedmetadata".
    xd::set_xfdl_flags(field->getFirstChild(), xd::XFDL_NO_TRANSMIT_FLAG);
    ASSERT_EQ(M(Element, WriteToPool, fieldW.get(), pool, VQSObject{}, 0x21u, nullptr, 0), 0);
    EXPECT_EQ(xd::get_xfdl_flags(field->getFirstChild()) & xd::XFDL_NO_TRANSMIT_FLAG, 0u);
    EXPECT_NE(xd::get_xfdl_flags(excluded) & xd::XFDL_NO_TRANSMIT_FLAG, 0u);
    EXPECT_EQ(NotificationRecorder::types(),
              (std::vector<std::u16string>{u"mark-transmit-flags-before", u"mark-transmit-flags-after"}));
    EXPECT_EQ(g_canonical.calls, 1);
    EXPECT_EQ(g_canonical.method, u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments");
    EXPECT_EQ(g_canonical.flags, 0x21u);
    // The copy declares what it inherits; its own redeclaration of "o" stays its own.
    const std::string expected = std::string("<field xmlns=\"") + kNs +
                                 "\" xmlns:d=\"urn:d\" xmlns:o=\"urn:inner\" sid=\"F\">"
                                 "<value>v<!--c--></value><o:x/></field>";
    std::string written = g_canonical.written;
    auto at = written.find("<field");
    ASSERT_NE(at, std::string::npos) << written;
    written = written.substr(at);
    // Attribute order is the serialiser's; compare the declarations as a set.
    auto attributes = [](const std::string &s) {
        std::vector<std::string> r;
        std::string head = s.substr(0, s.find('>'));
        size_t p = 0;
        while ((p = head.find(' ', p)) != std::string::npos) {
            size_t e = head.find('"', head.find('"', p) + 1);
            r.push_back(head.substr(p + 1, e - p));
            p = e;
        }
        std::sort(r.begin(), r.end());
        return r;
    };
    EXPECT_EQ(attributes(written), attributes(expected));
    EXPECT_EQ(written.substr(written.find('>')), expected.substr(expected.find('>')));
    EXPECT_EQ(pool_bytes(pool), g_canonical.written);
    DPClose(&pool);

    // With a prefix list: the namespaces that the copy uses from its ancestors (the
    // default one; "d" is not used), then the listed prefixes ("o" is the field's own).
    ASSERT_EQ(DPOpenTemporaryW(u"wb", &pool), 0);
    const TBWChar *prefixes[] = {u"#default", u"", u"o", u"missing"};
    ASSERT_EQ(M(Element, WriteToPool, fieldW.get(), pool, VQSObject{}, 0u, prefixes, 4), 0);
    written = g_canonical.written.substr(g_canonical.written.find("<field"));
    const std::string listed = std::string("<field xmlns=\"") + kNs + "\" xmlns:o=\"urn:inner\" sid=\"F\">";
    EXPECT_EQ(attributes(written), attributes(listed));
    DPClose(&pool);
}

// ---- schema validation ----

const std::string kOrderSchema = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                 "<xs:element name='order'><xs:complexType><xs:sequence>"
                                 "<xs:element name='qty' type='xs:integer'/>"
                                 "</xs:sequence></xs:complexType></xs:element></xs:schema>";
int32_t g_schemaAsked = 0;

// The stand-in schema manager knows one schema, "order.xsd".
TBStatus stand_in_schema_pool(const char16_t *location, VQSObject, VQSObject *pool) {
    ++g_schemaAsked;
    *pool = nullptr;
    if (std::u16string_view(location) != u"order.xsd") return 0;
    if (DPOpenTemporaryW(u"wb", pool) != 0) return -1;
    DPWrite(kOrderSchema.data(), 1, static_cast<int32_t>(kOrderSchema.size()), *pool);
    return DPChangeAccessModeW(*pool, u"rb");
}

// The DOM error class, whose objects give the texts of validity errors.
void register_dom_errors() {
    std::vector<unsigned char> table(sizeof(EPV) + sizeof(VQSProc) * DOMError_SlotCount);
    auto *t = reinterpret_cast<EPV *>(table.data());
    t->slotCount = DOMError_SlotCount;
    t->version = DOMError_VERSION;
    std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *) * 2);
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
    desc->levelCount = 2;
    desc->levels[1] = t;
    ASSERT_EQ(VQSObject_RegisterClassW(u"com.Tamberly.dom.DOMError", DOMError_VERSION, DOMError_MIN_VERSION,
                                       u"com.vexo.VQSObject", VQS_ROOT_VERSION, 0x402, desc),
              0);
    ASSERT_EQ(xd::VQS_XercesDOMError_RegisterClass(), 0);
}

TEST_F(FormSeams, SchemaValidateAgainstTheSchemasTheManagerKnows) {
    ASSERT_NO_FATAL_FAILURE(register_dom_errors());
    xd::Services s{};
    s.writeCanonical = &stand_in_canonical;
    s.schemaPool = &stand_in_schema_pool;
    xd::install_services(s);
    // The second order has an element the schema does not allow, the third a value its
    // type refuses.
    Ref doc = wrap_document(
        "<r><order><qty>3</qty></order><order><qty>3</qty><qty>4</qty></order><order><qty>x</qty></order></r>");
    x::DOMNode *first = root_of(doc)->getFirstChild();
    Ref valid = wrap(first), invalid = wrap(first->getNextSibling()),
        badValue = wrap(first->getNextSibling()->getNextSibling());
    NotificationRecorder notifications(valid.get());
    struct Case {
        const char *name;
        VQSObject element;
        int32_t reportMode;
        const char16_t *locations, *reserved;
        int32_t result;
        const char16_t *messages; // a text the messages hold, none for no messages
        int32_t message; // recorded at 6143, 0 for none
        bool written;    // the element went to the canonicalizer
    } cases[] = {
        {"valid", valid.get(), 1, u"null order.xsd", nullptr, 0, nullptr, 0, true},
        {"invalid, reported", invalid.get(), 1, u"null  order.xsd", nullptr, 0, u"qty", 0, true},
        {"invalid, failing", invalid.get(), 0, u"null order.xsd", nullptr, -1, nullptr, TB_MSG_CALL_FAILED, true},
        {"a value its type refuses, reported", badValue.get(), 1, u"null order.xsd", nullptr, 0, u"'x'", 0, true},
        {"a location the manager does not know", valid.get(), 1, u"null /etc/passwd", nullptr, -1, nullptr,
         TB_MSG_INVALID_PARAMETERS, false},
        {"an unknown location among pairs", valid.get(), 1, u"urn:a order.xsd urn:b http://elsewhere/b.xsd", nullptr,
         -1, nullptr, TB_MSG_INVALID_PARAMETERS, false},
        {"a namespace without location", valid.get(), 1, u"urn:a", nullptr, -1, nullptr, TB_MSG_INVALID_PARAMETERS,
         false},
        {"a reserved argument given", valid.get(), 1, u"null order.xsd", u"x", -1, nullptr, TB_MSG_INVALID_PARAMETERS,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_recorded.clear();
        g_canonical = {};
        TBWChar sentinel[1] = {0};
        TBWChar *messages = sentinel; // cleared on every path
        EXPECT_EQ(M(Element, SchemaValidate, c.element, c.reportMode, c.locations, c.reserved,
                    static_cast<const TBWChar *>(nullptr), &messages),
                  c.result);
        ASSERT_NE(messages, sentinel);
        std::u16string text = take(messages);
        if (c.messages) {
            EXPECT_NE(text.find(c.messages), std::u16string::npos) << narrow(text);
        } else {
            EXPECT_EQ(text, u"<null>");
        }
        if (c.message) {
            EXPECT_TRUE(recorded(6143, c.message));
        }
        EXPECT_EQ(g_canonical.calls, c.written ? 1 : 0);
    }
}

} // namespace

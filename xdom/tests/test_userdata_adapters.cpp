// User-data handlers across the object system and Xerces-C: the XercesUserDataHandler
// class presenting a Xerces-side handler, the adapter calling a user's handler object
// with node wrappers, and the handler that frees plain memory.
#include "nodes_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "module/registration.h"
#include "nodes/userdata_adapters.h"

namespace {

using namespace nodestest;
using namespace tb::xdom;

// What a handler heard: operation, key, source and destination names.
struct Heard {
    // The DOM operation as a plain number, so records from the Xerces enum and from the object
    // method's int16_t compare alike.
    int operation;
    std::string key, source, destination;
    bool operator==(const Heard &o) const {
        return operation == o.operation && key == o.key && source == o.source && destination == o.destination;
    }
};
std::vector<Heard> g_heard;

// A null node is recorded as "none", so an expected record can tell a missing source or
// destination from a node that was passed.
std::string name_or_none(const x::DOMNode *n) { return n ? narrow(n->getNodeName()) : "none"; }

class RecordingXercesHandler final : public x::DOMUserDataHandler {
  public:
    // The data argument is left out of the record. A null key becomes an empty one, since a
    // std::string cannot be built from a null pointer.
    void handle(DOMOperationType operation, const XMLCh *key, void *, const x::DOMNode *src, x::DOMNode *dst) override {
        g_heard.push_back({static_cast<int>(operation), narrow(key ? key : u""), name_or_none(src), name_or_none(dst)});
    }
};

// Stands in the Handle slot of the test's own class. It turns the wrappers back into Xerces nodes,
// so its records have the same form as those of RecordingXercesHandler.
int32_t recording_object_handler(VQSObject, int16_t operation, const TBWChar *key, VQSObject, VQSObject source,
                                 VQSObject destination) {
    auto name = [](VQSObject o) {
        x::DOMNode *n = nullptr;
        // For a null object the conversion is skipped and n stays null, which gives "none".
        if (o) tb::xdom::Xerces_ConvertToXerces(o, &n);
        return name_or_none(n);
    };
    g_heard.push_back({operation, narrow(key ? key : u""), name(source), name(destination)});
    return 0;
}
constexpr const char16_t *kOwnHandlerClass = u"test.userdata.OwnHandler";

class UserDataAdapters : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        forget_user_data_handler_class_for_tests();
        ASSERT_EQ(VQS_XercesUserDataHandler_RegisterClass(), 0);
        // Static storage keeps the table's address valid after SetUp returns. The two steps that
        // fill it run again for each test.
        static UserDataHandler_EPV own{};
        UserDataHandler_InitTable(reinterpret_cast<EPV *>(&own), UserDataHandler_VERSION);
        XDOM_SLOT(own, UserDataHandler, Handle, &recording_object_handler);
        static ClassGuard guard;
        ASSERT_EQ(register_own_class(kOwnHandlerClass, u"com.Tamberly.dom.UserDataHandler",
                                     reinterpret_cast<EPV *>(&own), guard),
                  0);
        // The records are global to the program, and the tests compare the whole vector, so each
        // must start with it empty.
        g_heard.clear();
    }
};

TEST_F(UserDataAdapters, ObjectPresentsAXercesHandler) {
    Ref doc = wrap_document("<a><b/><c/></a>");
    Ref b = wrap(root_of(doc)->getFirstChild());
    Ref c = wrap(root_of(doc)->getLastChild());
    Ref h(VQSObject_AllocateObjectW(kUserDataHandlerClass, kClassVersion, 0, 0));
    ASSERT_NE(h.get(), nullptr);
    Recorder rec;
    // Without a Xerces-side handler there is nothing to call.
    EXPECT_EQ(M(UserDataHandler, Handle, h, int16_t{1}, u"k", nullptr, b.get(), c.get()), -1);
    EXPECT_TRUE(recorded(2635, 118));
    RecordingXercesHandler xh;
    ASSERT_EQ(XercesUserDataHandler_SetHandler(h, &xh), 0);
    EXPECT_EQ(M(UserDataHandler, Handle, h, int16_t{1}, u"k", nullptr, b.get(), c.get()), 0);
    // Operation 3 is NODE_DELETED in the DOM numbering, which has no destination: the null must
    // come through as "none".
    EXPECT_EQ(M(UserDataHandler, Handle, h, int16_t{3}, u"gone", nullptr, b.get(), nullptr), 0);
    EXPECT_EQ(g_heard, (std::vector<Heard>{{1, "k", "b", "c"}, {3, "gone", "b", "none"}}));
}

TEST_F(UserDataAdapters, AdapterCallsTheUsersHandlerWithWrappers) {
    Ref doc = wrap_document("<a><b/></a>");
    Ref own(VQSObject_AllocateObjectW(kOwnHandlerClass, kClassVersion, 0, 0));
    ASSERT_NE(own.get(), nullptr);
    // The count is taken relative to this value: the adapter holds one reference while it lives
    // and gives it back when deleted.
    int32_t before = refs(own);
    UserDataHandlerAdapter *adapter = nullptr;
    ASSERT_EQ(Xerces_ConvertUserDataHandlerToXerces(own, &adapter), 0);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(refs(own), before + 1);
    x::DOMElement *b = static_cast<x::DOMElement *>(root_of(doc)->getFirstChild());
    // Xerces-C keeps no entry for null data: the handler object itself serves as data.
    b->setUserData(u"key", own.get(), adapter);
    // Cloning b reports NODE_CLONED (1) with b as source and the copy as destination, both named
    // "b". User data does not go with the clone, so releasing the copy adds no second record.
    x::DOMNode *copy = b->cloneNode(true);
    copy->release();
    EXPECT_EQ(g_heard, (std::vector<Heard>{{1, "key", "b", "b"}}));
    // The entry is removed before the adapter is deleted. Otherwise b would keep a pointer to a
    // dead handler, which Xerces would call when the document ends.
    b->setUserData(u"key", nullptr, nullptr);
    delete adapter;
    EXPECT_EQ(refs(own), before);
    // Starts as a non-null marker that is never dereferenced, so the null found afterwards must
    // have been written by the call.
    UserDataHandlerAdapter *none = reinterpret_cast<UserDataHandlerAdapter *>(1);
    EXPECT_EQ(Xerces_ConvertUserDataHandlerToXerces(nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
}

// Global because the release procedure receives the block alone, with no context through which to
// reach a local list.
std::vector<void *> g_released;
void record_release(void *block) { g_released.push_back(block); }

// Cloning, importing, renaming or adopting the node leaves the block alone; its deletion
// releases it, once. By default the block goes to the system allocator.
TEST_F(UserDataAdapters, FreeHandlerFreesOnDeletionOnly) {
    g_released.clear();
    FreeUserDataHandler h(&record_release);
    int block = 0;
    for (auto op : {x::DOMUserDataHandler::NODE_CLONED, x::DOMUserDataHandler::NODE_IMPORTED,
                    x::DOMUserDataHandler::NODE_RENAMED, x::DOMUserDataHandler::NODE_ADOPTED})
        h.handle(op, u"k", &block, nullptr, nullptr);
    EXPECT_TRUE(g_released.empty());
    h.handle(x::DOMUserDataHandler::NODE_DELETED, u"k", &block, nullptr, nullptr);
    // Exactly one entry, the block's own address: the four earlier operations added none.
    EXPECT_EQ(g_released, std::vector<void *>{&block});

    // Without a procedure of its own this handler does not go through record_release, so the list
    // stays at one entry. The block comes from malloc to match the system allocator.
    FreeUserDataHandler system;
    system.handle(x::DOMUserDataHandler::NODE_DELETED, u"k", std::malloc(16), nullptr, nullptr);
    EXPECT_EQ(g_released.size(), 1u);
}

} // namespace

// Transmit marking of instance data over a data model assembled by hand: instances and
// bindings containers of the object model over elements of a form, with bindings of a test
// class that name their bound and referenced nodes directly. The options' own marks are
// set on the form as the form's transmit marking would leave them; the marking then
// decides the instance nodes and the `bind` elements.
#include "bindmodel_fixture.h"

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Binding_impl.h"
#include "Container.h"
#include "OMNode.h"
#include "formNodeP.h"
#include "model/marking.h"
#include "model/model60.h"
#include "modulekit/classes.h"
#include "tamberly/legacy_util_system.h"

using namespace bmtest;

namespace {

constexpr uint32_t kNoTransmit = 0x0001;
constexpr uint32_t kDecided = 0x1000;
constexpr uint32_t kBoth = kNoTransmit | kDecided;

constexpr const char16_t *kTestBinding = u"com.Tamberly.bindmodel.tests.HandBinding";
constexpr const char16_t *kStandardOMNode = u"com.Tamberly.formmodel.StandardOMNode";
constexpr const char16_t *kStandardContainer = u"com.Tamberly.formmodel.StandardContainer";

// ---- a binding class whose nodes are set by the test ----

struct HandRecord {
    VQSObject bound; // one reference each, or null
    VQSObject ref;
};
int32_t g_token = 0;

HandRecord *hand(VQSObject b) {
    void *data = nullptr;
    return VQSObject_GetDataByToken(b, g_token, &data) == 0 ? static_cast<HandRecord *>(data) : nullptr;
}
int32_t give(VQSObject held, VQSObject *out) {
    *out = held;
    return held ? VQSObject_AddRef(held) : 0;
}
int32_t get_bound(VQSObject b, VQSObject *out) { return give(hand(b)->bound, out); }
int32_t get_ref(VQSObject b, VQSObject *out) { return give(hand(b)->ref, out); }
int32_t no_associated(VQSObject, VQSObject *out) {
    *out = nullptr;
    return 0;
}
TBStatus hand_destroyed(VQSObject b) {
    if (HandRecord *r = hand(b)) {
        if (r->bound) VQSObject_ReleaseRef(r->bound);
        if (r->ref) VQSObject_ReleaseRef(r->ref);
        *r = {};
    }
    return 0;
}

void register_hand_binding() {
    static bool done = false;
    if (done) return;
    static tb::modulekit::Table<Binding_SlotCount> table;
    table.set(Binding_Slot_GetBoundOptionNode, &get_bound);
    table.set(Binding_Slot_GetRefNode, &get_ref);
    table.set(Binding_Slot_GetAssociatedNode, &no_associated);
    tb::modulekit::ClassDefinition def{};
    def.name = kTestBinding;
    def.interfaceName = u"com.Tamberly.bindmodel.Binding";
    def.levelCount = 3;
    def.levels[1] = {nullptr, kStandardOMNode};
    def.levels[2] = {table.epv(), nullptr};
    def.onDestruction = &hand_destroyed;
    def.dataSize = sizeof(HandRecord);
    def.dataToken = &g_token;
    ASSERT_EQ(tb::modulekit::register_class_now(def), 0);
    done = true;
}

// ---- the form ----

// Options of two fields outside the data; an instance whose data nodes the bindings refer
// to; the bindings' own elements. The data-model elements sit in a custom option, where no
// node factory of the object model builds a model of its own over them.
std::string marking_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\">\n"
           "<custom:model>\n"
           "<custom:instances><custom:instance id=\"data\">"
           "<data><name>Ada</name><days><n>3</n></days><x/><y/><z/><p/><q/><w/></data>"
           "</custom:instance></custom:instances>\n"
           "<custom:bindings><custom:b1/><custom:b2/><custom:b3/><custom:b4/><custom:b5/><custom:b6/>"
           "</custom:bindings>\n"
           "</custom:model>\n"
           "</global></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"NAME\"><value>Ada</value></field>\n"
           "<field sid=\"DAYS\"><value>3</value></field>\n"
           "</page></XFDL>\n";
}

std::u16string local_name(VQSObject node) {
    TBWChar *name = nullptr;
    Node_GetLocalNameW(node, &name);
    std::u16string s = name ? name : u"";
    cp_freeW(name);
    return s;
}

// The first element of that local name at or below `from` (a new reference), or null.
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

// A node named in a case: "NAME" and "DAYS" are the fields' value options, any other name
// an element of the custom model.
VQSObject node_named(VQSObject root, const std::u16string &name) {
    if (name == u"NAME" || name == u"DAYS") return value_element(root, name.c_str());
    return element_named(root, name);
}

uint32_t flags_of(VQSObject root, const std::u16string &name) {
    VQSObject n = node_named(root, name);
    uint32_t f = 0xFFFFFFFFu;
    if (n) Node_GetXFDLFlags(n, &f);
    if (n) VQSObject_ReleaseRef(n);
    return f;
}

// An object-model node of the standard class `className` bound to the named element.
VQSObject om_node(const char16_t *className, VQSObject root, const std::u16string &name) {
    VQSObject o = VQSObject_AllocateObjectW(className, 0x01000300u, 0, 0);
    VQSObject element = node_named(root, name);
    EXPECT_NE(o, nullptr);
    EXPECT_NE(element, nullptr);
    if (o && element) {
        EXPECT_EQ(OMNode_Parse(o, element), 0);
    }
    if (element) VQSObject_ReleaseRef(element);
    return o;
}

struct Bind {
    const char16_t *element; // the binding's own element
    const char16_t *bound;   // null: no bound node
    const char16_t *ref;     // null: no referenced node
};

struct Case {
    const char *what;
    std::map<std::u16string, uint32_t> before; // flags written before the marking
    std::vector<Bind> bindings;
    int32_t cvalOff;
    bool instances;
    bool bindingsContainer;
    std::map<std::u16string, uint32_t> after; // the two bits expected afterwards
};

class InstanceMarking : public ::testing::Test {
  protected:
    void SetUp() override { register_hand_binding(); }

    // Builds the model's parts for the case over a fresh copy of the form and marks.
    void run(const Case &c) {
        SCOPED_TRACE(c.what);
        Form form;
        ASSERT_TRUE(read_form(marking_form(), form));
        VQSObject root = form.root;
        for (const auto &[name, flags] : c.before) {
            VQSObject n = node_named(root, name);
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(Node_SetXFDLFlags(n, flags), 0);
            VQSObject_ReleaseRef(n);
        }
        std::vector<VQSObject> held;
        VQSObject instances = nullptr, bindings = nullptr;
        if (c.instances) {
            instances = om_node(kStandardContainer, root, u"instances");
            VQSObject instance = om_node(kStandardOMNode, root, u"instance");
            ASSERT_EQ(Container_AddToContainerW(instances, u"Instances", instance, u"data"), 0);
            held.push_back(instance);
        }
        if (c.bindingsContainer) {
            bindings = om_node(kStandardContainer, root, u"bindings");
            for (const Bind &b : c.bindings) {
                VQSObject binding = om_node(kTestBinding, root, b.element);
                HandRecord *r = hand(binding);
                ASSERT_NE(r, nullptr);
                r->bound = b.bound ? node_named(root, b.bound) : nullptr;
                r->ref = b.ref ? node_named(root, b.ref) : nullptr;
                ASSERT_EQ(Container_AddToContainerW(bindings, u"Bindings", binding, nullptr), 0);
                held.push_back(binding);
            }
        }
        VQSObject modelElement = element_named(root, u"model");
        ASSERT_NE(modelElement, nullptr);
        EXPECT_EQ(tb::bindmodel::mark_instance_data(modelElement, instances, bindings, c.cvalOff), 0);
        for (const auto &[name, bits] : c.after)
            EXPECT_EQ(flags_of(root, name) & kBoth, bits) << tb::platform::utf16_to_utf8(name);
        VQSObject_ReleaseRef(modelElement);
        // The hand-made nodes let go of the form: their nodes, then their elements.
        for (VQSObject o : held) {
            if (VQSObject_IsInstanceOfW(o, kTestBinding) == 0) hand_destroyed(o);
            OMNode_Parse(o, nullptr);
            VQSObject_ReleaseRef(o);
        }
        for (VQSObject o : {instances, bindings}) {
            if (!o) continue;
            OMNode_Parse(o, nullptr);
            VQSObject_ReleaseRef(o);
        }
    }
};

TEST_F(InstanceMarking, DecidesInstanceNodesThroughTheBindings) {
    const Case cases[] = {
        {"a transmitted option decides its node, the node's contents and its bind element",
         {},
         {{u"b1", u"NAME", u"name"}},
         0, true, true,
         {{u"name", kDecided}, {u"b1", kDecided}, {u"x", 0}}},
        {"an option left out leaves its node and contents out, and its bind element",
         {{u"DAYS", kNoTransmit}},
         {{u"b1", u"DAYS", u"days"}},
         0, true, true,
         {{u"days", kBoth}, {u"n", kBoth}, {u"b1", kBoth}}},
        {"cval-off: the referenced node takes the option's mode, its contents are left out",
         {},
         {{u"b1", u"DAYS", u"days"}},
         -1, true, true,
         {{u"days", kDecided}, {u"n", kBoth}, {u"b1", kDecided}}},
        {"an instance node bound to an undecided instance node waits; a chain settles over passes",
         {{u"DAYS", kNoTransmit}},
         // Listed last to first: z waits for y, y waits for x, x is decided by the option.
         {{u"b3", u"z", u"y"}, {u"b2", u"y", u"x"}, {u"b1", u"DAYS", u"x"}},
         0, true, true,
         {{u"x", kBoth}, {u"y", kBoth}, {u"z", kBoth}, {u"b1", kBoth}, {u"b2", kBoth}, {u"b3", kBoth}}},
        {"a decided instance node gives its mode forward to the node it refers to",
         {},
         {{u"b2", u"x", u"w"}, {u"b1", u"NAME", u"x"}},
         0, true, true,
         {{u"x", kDecided}, {u"w", kDecided}, {u"b2", kDecided}}},
        {"an omission decided by an earlier pass stays out below a node a later pass sends",
         {{u"DAYS", kNoTransmit}},
         // The first pass leaves n out and sends x; the second sends days, through x.
         {{u"b3", u"x", u"days"}, {u"b1", u"DAYS", u"n"}, {u"b2", u"NAME", u"x"}},
         0, true, true,
         {{u"days", kDecided}, {u"n", kBoth}, {u"x", kDecided}, {u"b3", kDecided}}},
        {"a node sent by an earlier pass stays sent below a node a later pass leaves out",
         {{u"DAYS", kNoTransmit}},
         // The first pass sends n and leaves x out; the second leaves days out, through x:
         // days is then sent as the way to n alone.
         {{u"b3", u"x", u"days"}, {u"b1", u"NAME", u"n"}, {u"b2", u"DAYS", u"x"}},
         0, true, true,
         {{u"days", kDecided}, {u"n", kDecided}, {u"x", kBoth}, {u"b3", kBoth}}},
        {"an element left out above a node sent is sent as the way to it",
         {{u"DAYS", kNoTransmit}},
         {{u"b2", u"NAME", u"n"}, {u"b1", u"DAYS", u"days"}},
         0, true, true,
         {{u"days", kDecided}, {u"n", kDecided}, {u"b1", kBoth}, {u"b2", kDecided}}},
        {"a node bound to a field sent and to one left out stays out below a node left out: no tags lead to it",
         {{u"DAYS", kNoTransmit}},
         {{u"b1", u"DAYS", u"days"}, {u"b2", u"NAME", u"n"}, {u"b3", u"DAYS", u"n"}},
         0, true, true,
         {{u"days", kBoth}, {u"n", kBoth}, {u"b1", kBoth}, {u"b2", kDecided}, {u"b3", kBoth}}},
        {"a node left out by one pass and sent by the next, at the same depth, stays out",
         {{u"DAYS", kNoTransmit}},
         // The first pass leaves y out and sends x; the second sends y, through x.
         {{u"b3", u"x", u"y"}, {u"b1", u"DAYS", u"y"}, {u"b2", u"NAME", u"x"}},
         0, true, true,
         {{u"x", kDecided}, {u"y", kBoth}, {u"z", 0}, {u"b3", kDecided}}},
        {"a ring of undecided instance nodes stays unmarked",
         {},
         {{u"b1", u"p", u"q"}, {u"b2", u"q", u"p"}},
         0, true, true,
         {{u"p", 0}, {u"q", 0}, {u"b1", 0}, {u"b2", 0}}},
        {"bindings without a bound or a referenced node are dropped unmarked",
         {},
         {{u"b1", nullptr, u"x"}, {u"b2", u"NAME", nullptr}},
         0, true, true,
         {{u"x", 0}, {u"b1", 0}, {u"b2", 0}}},
        {"without bindings the instance is only reset and consolidated",
         {{u"name", kBoth}, {u"instance", kBoth}},
         {},
         0, true, false,
         {{u"name", 0}, {u"instance", kBoth}}},
        {"without instances every bound node lies outside: an undecided data node decides",
         {},
         {{u"b1", u"y", u"x"}},
         0, false, true,
         {{u"x", kDecided}, {u"b1", kDecided}}},
        {"the instance and bindings elements keep their own flags through the reset",
         {{u"instance", kBoth}, {u"bindings", kNoTransmit}, {u"x", kBoth}, {u"b2", kBoth}},
         {{u"b1", u"NAME", u"name"}},
         0, true, true,
         {{u"instance", kBoth}, {u"bindings", kNoTransmit}, {u"x", 0}, {u"b2", 0}, {u"name", kDecided}}},
    };
    for (const Case &c : cases) run(c);
}

TEST_F(InstanceMarking, RefusesAMissingModel) {
    clear_errors();
    EXPECT_EQ(tb::bindmodel::handle_mark_nodes_for_transmit(nullptr, 0), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 4269), nullptr);
    EXPECT_EQ(tb::bindmodel::mark_instance_data(nullptr, nullptr, nullptr, 0), -1);
    clear_errors();
}

// The example's form: its submit button leaves the notes field out. Marking the form for
// that button through the form-node interface raises the transmit-marking event, on which
// the model marks the instance node bound to the notes as not transmitted and the others
// as transmitted.
TEST(InstanceMarkingThroughTheForm, TheButtonsFilterReachesTheInstance) {
    std::ifstream in(TB_SOURCE_DIR "/examples/forms/leave-data.xfdl");
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // With the cval-off variant (write flag 0x200) the bound node takes the option's mode
    // and its text is left out.
    struct Case {
        uint32_t flags;
        uint32_t name, nameText, notes;
    } const cases[] = {
        {0x2, kDecided, kDecided, kBoth},
        {0x2 | 0x200, kDecided, kBoth, kBoth},
    };
    for (const Case &c : cases) {
        Form form;
        ASSERT_TRUE(read_form(bytes, form));
        VQSObject button = nullptr, buttonElement = element_by_sid(form.root, u"SEND");
        ASSERT_NE(buttonElement, nullptr);
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(buttonElement, &button), 0);
        clear_errors();
        ASSERT_EQ(ZFLMarkTransmitFlagsExW(form.node, button, c.flags, nullptr), 0);
        VQSObject instance = element_named(form.root, u"leave");
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(flags_of(instance, u"name") & kBoth, c.name);
        VQSObject name = element_named(instance, u"name"), text = nullptr;
        ASSERT_NE(name, nullptr);
        ASSERT_EQ(Node_GetFirstChild(name, &text), 0);
        ASSERT_NE(text, nullptr);
        uint32_t textFlags = 0;
        EXPECT_EQ(Node_GetXFDLFlags(text, &textFlags), 0);
        EXPECT_EQ(textFlags & kBoth, c.nameText);
        VQSObject_ReleaseRef(text);
        VQSObject_ReleaseRef(name);
        EXPECT_EQ(flags_of(instance, u"notes") & kBoth, c.notes);
        VQSObject_ReleaseRef(instance);
        VQSObject_ReleaseRef(buttonElement);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

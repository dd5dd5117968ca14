// The object system's property monitor on forms read with the system started: a node's
// properties read from its element through the monitor's C functions, followed through
// the element's changes, a moved or removed element and a node that ends; and the data
// model's settings (bindings, submissions, data fragments) picked up through it.
#include "instance_fixture.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BindModel.h"
#include "Binding.h"
#include "Container.h"
#include "DataFragment.h"
#include "OMNode.h"
#include "PropertyManager.h"
#include "PropertyMonitor.h"
#include "Submission.h"
#include "Submissions.h"
#include "modulekit/classes.h"
#include "tamberly/legacy_objects.h"

using namespace bmtest;

namespace {

// Drives the property monitor from both ends: tests change a form's elements, then look at what
// reached the object bound to them. The first half registers a small node class whose record
// receives the property values, with globals that log update calls and count ended nodes; the
// second half uses the data model's own objects and getters. Obj holds one reference and releases
// it when its scope ends, which the tests on lifetime rely on. The class has to be registered, and
// a node parsed from its element, before its monitor has anything to read.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject p) : o(p) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() { reset(); }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
    // For calls that return a new reference through a pointer. The old reference is released
    // first, so one Obj can be filled repeatedly without a leak.
    VQSObject *out() {
        reset();
        return &o;
    }
    // Lends the pointer without adding a reference; the result must not be released or used after
    // the Obj lets go.
    operator VQSObject() const { return o; }
};

constexpr const char16_t *kMonitor = u"com.Tamberly.PropertyMonitor";
constexpr const char16_t *kThingClass = u"test.monitor.Thing";
constexpr uint32_t kVersion = 0x01000300u;

// ---- a node class of the test: four properties read from its element ----

struct ThingRecord {
    TBWChar *title; // child "title": followed, an empty text counts as absent, default "untitled"
    int32_t on;     // child "switch": yes/no, followed
    TBWChar *kind;  // attribute "kind": followed, an absent attribute keeps the value
    TBWChar *note;  // child "note": read only when the monitor is asked to
};
// Its address goes into the class definition; afterwards the value is the key with which the
// destruction function and ThingFixture fetch a node's record.
int32_t g_thingToken = 0;
std::vector<std::string> g_updates; // the update function's calls: the property's name
// Counts over the whole run, so tests compare it with a value taken at their start.
int g_thingsEnded = 0;

// Logs the property's name. A call without a node gets a suffix, which makes the comparison with
// the expected names fail.
int16_t thing_updated(VQSObject, const TBWChar *name, VQSObject, void *node) {
    g_updates.push_back(narrow(name) + (node ? "" : "(no node)"));
    return 0;
}

// Runs when a thing ends. The record owns its three strings, so they are released here; the yes/no
// field needs nothing. The count goes up even when no record is found.
TBStatus thing_destroyed(VQSObject thing) {
    ++g_thingsEnded;
    void *data = nullptr;
    if (VQSObject_GetDataByToken(thing, g_thingToken, &data) == 0 && data) {
        auto *r = static_cast<ThingRecord *>(data);
        for (TBWChar **s : {&r->title, &r->kind, &r->note}) cp_clearW(s);
    }
    return 0;
}

// Registers the class (a standard object-model node with a record) and its properties once.
bool thing_class_ready() {
    // The static runs the registration on the first call and keeps its outcome: later calls
    // register nothing twice, and a failure stays a failure for the rest of the run.
    static const bool ready = [] {
        tb::modulekit::ClassDefinition def{};
        def.name = kThingClass;
        def.interfaceName = u"com.Tamberly.formmodel.OMNode";
        def.interfaceVersion = kVersion;
        def.levelCount = 2;
        def.levels[1] = {nullptr, u"com.Tamberly.formmodel.StandardOMNode", kVersion};
        def.onDestruction = &thing_destroyed;
        def.dataSize = sizeof(ThingRecord);
        def.dataToken = &g_thingToken;
        if (tb::modulekit::register_class_now(def) != 0) return false;
        struct Row {
            const char16_t *name;
            // 1 for a child element, 2 for an attribute, as the `kind` row shows.
            int16_t nodeType;
            const char16_t *node;
            // 0 for the text properties, 3 for the yes/no one. The loop below also uses it to
            // decide who gets an update function.
            int32_t content;
            const char16_t *defaultValue;
            uint32_t flags;
            // Where the monitor stores the value inside ThingRecord; the field's type has to suit
            // the content type.
            size_t offset;
        };
        const Row rows[] = {
            {u"title", 1, u"title", 0, u"untitled", 0x4 | 0x1, offsetof(ThingRecord, title)},
            {u"on", 1, u"switch", 3, nullptr, 0x4, offsetof(ThingRecord, on)},
            {u"kind", 2, u"kind", 0, nullptr, 0x4 | 0x2, offsetof(ThingRecord, kind)},
            {u"note", 1, u"note", 0, nullptr, 0, offsetof(ThingRecord, note)},
        };
        // The size, the loop bound and the count passed to the registration are all 4 and must
        // change together with the rows.
        VQSPropertyTableEntry table[4] = {};
        for (size_t i = 0; i < 4; ++i) {
            VQSPropertyTableEntry &e = table[i];
            e.name = rows[i].name;
            e.className = e.propertyClassName = kThingClass;
            e.classVersion = e.propertyClassVersion = kVersion;
            e.nodeType = rows[i].nodeType;
            e.localNodeName = rows[i].node;
            e.namespaceURI = u"http://www.tamberly.example/XFDL/";
            e.startVersion = 0x06000300u;
            e.endVersion = 0x06050300u;
            e.contentType = rows[i].content;
            e.defaultValue = rows[i].defaultValue;
            e.flags = rows[i].flags;
            // Only text properties get the update function, so `on` changes in the record without
            // ever showing up in g_updates.
            e.updateFunction = rows[i].content == 0 ? reinterpret_cast<VQSPropertyUpdateProcW>(&thing_updated) : nullptr;
            e.bindingKind = 1;
            e.variableOffset = static_cast<int32_t>(rows[i].offset);
        }
        return PropertyManager_BulkRegisterProperties(0x01000300u, table, 4) == 0;
    }();
    return ready;
}

// Field A holds the thing and field B is empty, ready to receive it in the test that moves the
// element. The `kind` attribute has no prefix, hence the null namespace when tests set or remove
// it.
std::string thing_form() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>"
           "<field sid=\"A\"><thing kind=\"plain\"><title>Hello</title><switch>Yes</switch><note>first</note></thing>"
           "<value/></field>"
           "<field sid=\"B\"><value/></field></page>\n"
           "</XFDL>\n";
}

// Keeps a null string apart from an empty one in comparisons and gives failures something to
// print.
std::string text(const TBWChar *t) { return t ? narrow(t) : "<null>"; }

// Joins the logged names, such as "title,kind,note", and empties the log, so that the next check
// sees only what was logged since.
std::string joined(std::vector<std::string> &v) {
    std::string s;
    for (const std::string &e : v) s += (s.empty() ? "" : ",") + e;
    v.clear();
    return s;
}

// A thing parsed from the `thing` element of a form read from thing_form().
struct ThingFixture {
    Form form;
    // Declared after the form, so both references are released before the form is destroyed.
    Obj element, thing;
    // Points into the thing's own record and is valid only as long as the thing lives.
    ThingRecord *rec = nullptr;
    // Meant for one call per fixture, as it fills the empty Obj members directly. The order
    // matters: the class must exist before a thing is allocated, and the record is fetched before
    // the parse so that tests can look at it straight afterwards.
    bool open() {
        if (!thing_class_ready() || !read_form(thing_form(), form)) return false;
        element.o = element_at_path(form.root, {u"page", u"field", u"thing"});
        thing.o = VQSObject_AllocateObjectW(kThingClass, kVersion, -1, 0);
        if (!element.o || !thing.o) return false;
        void *data = nullptr;
        if (VQSObject_GetDataByToken(thing, g_thingToken, &data) != 0 || !data) return false;
        rec = static_cast<ThingRecord *>(data);
        return OMNode_Parse(thing, element) == 0;
    }
    VQSObject child(const char16_t *name) const { return child_named(element, name); }
};

TEST(PropertyMonitor, ReadsTheNodesPropertiesFromItsElement) {
    ThingFixture f;
    ASSERT_TRUE(f.open());
    // Parsing refreshes only what is read after a parse (none of these properties).
    EXPECT_EQ(f.rec->title, nullptr);
    // Asking the node twice must give the same monitor, and asking the monitor for the node
    // interface must lead back to the same node: the two share one identity.
    Obj monitor, again, node;
    ASSERT_EQ(VQSObject_QueryInterfaceW(f.thing, kMonitor, monitor.out()), 0);
    ASSERT_NE(monitor.o, nullptr);
    ASSERT_EQ(VQSObject_QueryInterfaceW(f.thing, kMonitor, again.out()), 0);
    EXPECT_EQ(again.o, monitor.o);
    ASSERT_EQ(VQSObject_QueryInterfaceW(monitor, u"com.Tamberly.formmodel.OMNode", node.out()), 0);
    EXPECT_EQ(node.o, f.thing.o);
    EXPECT_EQ(PropertyMonitor_UpdateViaParsed(monitor), 0);
    EXPECT_EQ(f.rec->title, nullptr);

    // The log is shared by the tests of this program, so it is emptied before the calls that
    // count.
    g_updates.clear();
    ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    EXPECT_EQ(text(f.rec->title), "Hello");
    EXPECT_EQ(f.rec->on, 0);
    EXPECT_EQ(text(f.rec->kind), "plain");
    // A forced update reads `note` too, although changes to it are not followed.
    EXPECT_EQ(text(f.rec->note), "first");
    // `on` was read as well but is missing here because its row has no update function.
    EXPECT_EQ(joined(g_updates), "title,kind,note");
    // Nothing changed: no update function runs.
    ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    EXPECT_EQ(joined(g_updates), "");
}

// Checks the record right after each change, with no forced update in between. The steps build on
// one another: "untitled" from the second step is still expected in the last.
TEST(PropertyMonitor, FollowsTheChangesOfItsElement) {
    ThingFixture f;
    ASSERT_TRUE(f.open());
    Obj monitor;
    ASSERT_EQ(VQSObject_QueryInterfaceW(f.thing, kMonitor, monitor.out()), 0);
    ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    Obj title(f.child(u"title")), sw(f.child(u"switch")), note(f.child(u"note"));
    ASSERT_TRUE(title.o && sw.o && note.o);
    g_updates.clear();
    VQSObject e = f.element;
    struct Step {
        const char *what;
        std::function<int32_t()> change;
        std::string title;
        // 0 stands for on and -1 for off. "Yes" and "TRUE" read as 0, while the text "1" reads as
        // -1.
        int32_t on;
        std::string kind, note, updates;
    };
    const Step steps[] = {
        {"title's text", [&] { return Element_SetXFDLValueW(title, u"World"); }, "World", 0, "plain", "first", "title"},
        {"an empty title takes the default", [&] { return Element_SetXFDLValueW(title, u""); }, "untitled", 0, "plain",
         "first", "title"},
        {"switched off", [&] { return Element_SetXFDLValueW(sw, u"1"); }, "untitled", -1, "plain", "first", ""},
        {"switched on", [&] { return Element_SetXFDLValueW(sw, u"TRUE"); }, "untitled", 0, "plain", "first", ""},
        {"attribute", [&] { return Element_SetAttributeNSW(e, nullptr, u"kind", u"fancy"); }, "untitled", 0, "fancy",
         "first", "kind"},
        {"attribute removed keeps", [&] { return Element_RemoveAttributeNSW(e, nullptr, u"kind"); }, "untitled", 0,
         "fancy", "first", ""},
        {"a property not followed", [&] { return Element_SetXFDLValueW(note, u"second"); }, "untitled", 0, "fancy",
         "first", ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(s.change(), 0);
        EXPECT_EQ(text(f.rec->title), s.title);
        EXPECT_EQ(f.rec->on, s.on);
        EXPECT_EQ(text(f.rec->kind), s.kind);
        EXPECT_EQ(text(f.rec->note), s.note);
        // Taking the log also clears it for the next step, so a late or repeated update call would
        // show up there.
        EXPECT_EQ(joined(g_updates), s.updates);
    }
    ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    EXPECT_EQ(text(f.rec->note), "second");
    // The forced update catches up on `note`, the one property whose row has no flags. The others
    // already match their elements, so their names stay out of the log.
    EXPECT_EQ(joined(g_updates), "note");
}

TEST(PropertyMonitor, AMovedElementIsReadInItsNewPlaceAndTheMonitorEndsWithItsNode) {
    const int endedBefore = g_thingsEnded;
    ThingFixture f;
    ASSERT_TRUE(f.open());
    {
        // The reference ends with this block. The re-reading checked below therefore happens
        // without the test holding the monitor.
        Obj monitor;
        ASSERT_EQ(VQSObject_QueryInterfaceW(f.thing, kMonitor, monitor.out()), 0);
        ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    }
    // A value made stale by hand: taking the element out of the document reads it again.
    cp_freeW(f.rec->title);
    // The record owns its title, so the old string is freed and the new one is allocated in the
    // way the record's release expects.
    f.rec->title = cp_strdupW(u"stale");
    Obj page(element_at_path(f.form.root, {u"page"}));
    Obj fieldA(element_by_sid(page, u"A")), fieldB(element_by_sid(page, u"B"));
    ASSERT_TRUE(fieldA.o && fieldB.o);
    Obj removed, appended;
    ASSERT_EQ(Node_RemoveChild(fieldA, f.element, removed.out()), 0);
    // No forced update was made: the removal alone replaced "stale" with the element's text.
    EXPECT_EQ(text(f.rec->title), "Hello");
    ASSERT_EQ(Node_AppendChild(fieldB, f.element, appended.out()), 0);
    Obj title(f.child(u"title"));
    ASSERT_EQ(Element_SetXFDLValueW(title, u"Moved"), 0);
    {
        Obj monitor;
        ASSERT_EQ(VQSObject_QueryInterfaceW(f.thing, kMonitor, monitor.out()), 0);
        ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
    }
    EXPECT_EQ(text(f.rec->title), "Moved");
    // The element lets the node go (the node is bound to no element any more); the node's
    // last reference then ends it and its monitor, and the element's later changes reach
    // neither.
    ASSERT_EQ(OMNode_Parse(f.thing, nullptr), 0);
    // The record goes away with the thing, so the pointer is dropped before the last reference is.
    f.rec = nullptr;
    f.thing.reset();
    // Exactly one more than at the start: the thing has ended, and neither its monitor nor the
    // element kept it alive.
    EXPECT_EQ(g_thingsEnded, endedBefore + 1);
    // The element outlives the node. These changes have no one left to inform and still have to
    // succeed.
    EXPECT_EQ(Element_SetXFDLValueW(title, u"After"), 0);
    EXPECT_EQ(Element_SetAttributeNSW(f.element, nullptr, u"kind", u"late"), 0);
    Obj gone;
    EXPECT_EQ(Node_RemoveChild(fieldB, f.element, gone.out()), 0);
}

TEST(PropertyMonitor, ANodeOutlivesItsDocument) {
    ASSERT_TRUE(thing_class_ready());
    const int endedBefore = g_thingsEnded;
    Obj thing;
    {
        ThingFixture f;
        ASSERT_TRUE(f.open());
        Obj monitor;
        ASSERT_EQ(VQSObject_QueryInterfaceW(f.thing, kMonitor, monitor.out()), 0);
        ASSERT_EQ(PropertyMonitor_ForceUpdate(monitor), 0);
        // Hands the reference over without counting it again; clearing the fixture's copy keeps it
        // from being released twice. The fixture then drops its element and form while the thing
        // lives on.
        thing.o = f.thing.o;
        f.thing.o = nullptr;
    }
    thing.reset();
    EXPECT_EQ(g_thingsEnded, endedBefore + 1);
}

// ---- the data model's settings ----

const std::string kModel = R"(<instances><instance id="data"><data xmlns=""><a>1</a><b>2</b><c>3</c></data></instance></instances>
<bindings><bind><instanceid>data</instanceid><ref>[0][a]</ref></bind><bind><instanceid>data</instanceid><ref>[0][b]</ref></bind></bindings>
<submissions><submission id="S1" action="http://localhost/old"><instanceid>data</instanceid></submission></submissions>
<datafragments><datafragment><name>one</name><package>acme</package><instanceid>data</instanceid><ref>[0][a]</ref></datafragment></datafragments>)";

// Fetches the object's monitor for a single forced update. A query may succeed and still give
// null, so the pointer is checked too, and an object without a monitor gives -1.
int32_t force_update(VQSObject object) {
    Obj monitor;
    if (int32_t st = VQSObject_QueryInterfaceW(object, kMonitor, monitor.out()); st != 0 || !monitor.o) return -1;
    return PropertyMonitor_ForceUpdate(monitor);
}

// The objects of a container list (new references).
std::vector<VQSObject> list_of(VQSObject container, const char16_t *name) {
    VQSObject *list = nullptr;
    int32_t count = 0;
    std::vector<VQSObject> out;
    // A refused call gives an empty vector, which the size checks of the tests then catch.
    if (Container_GetElementsByListNameW(container, name, &list, &count) != 0) return out;
    for (int32_t i = 0; i < count; ++i) {
        // The list's own references are given back below, so the objects need one more to stay
        // valid. The tests put each of them into an Obj, which releases it.
        VQSObject_AddRef(list[i]);
        out.push_back(list[i]);
    }
    if (list) VQSObject_ReleaseRefListW(list, count);
    return out;
}

std::string local_name(VQSObject node) {
    TBWChar *name = nullptr;
    if (!node || Node_GetLocalNameW(node, &name) != 0) return "<none>";
    std::string s = text(name);
    cp_freeW(name);
    return s;
}

// Returns the text of the child element called childName, read from the DOM element behind the
// object and not from the object's own fields. That lets a test compare the two.
std::string dom_name_of(VQSObject omNode, const char16_t *childName) {
    Obj element, child;
    if (OMNode_GetDOMNode(omNode, element.out()) != 0 || !element.o) return "<none>";
    child.o = child_named(element, childName);
    TBWChar *value = nullptr;
    if (!child.o || Element_GetXFDLValueW(child, &value) != 0) return "<none>";
    std::string s = text(value);
    cp_freeW(value);
    return s;
}

// Changes one setting in the DOM for each of three kinds of object, forces that object's monitor,
// and reads the setting back through its public getter.
TEST(PropertyMonitor, DataModelSettingsChangedInTheFormArePickedUp) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    Obj model(model_of(form)), bindings, submissions, fragments, submission;
    ASSERT_NE(model.o, nullptr);
    ASSERT_EQ(BindModel_GetBindings(model, bindings.out()), 0);
    ASSERT_EQ(BindModel_GetSubmissions(model, submissions.out()), 0);
    ASSERT_EQ(BindModel_GetDataFragments(model, fragments.out()), 0);
    ASSERT_TRUE(bindings.o && submissions.o && fragments.o);
    ASSERT_EQ(Submissions_GetSubmissionByIDW(submissions, u"S1", submission.out()), 0);
    ASSERT_NE(submission.o, nullptr);
    std::vector<VQSObject> binds = list_of(bindings, u"Bindings");
    std::vector<VQSObject> frags = list_of(fragments, u"DataFragments");
    ASSERT_EQ(binds.size(), 2u);
    ASSERT_EQ(frags.size(), 1u);
    // `other` is not looked at again; it only takes over the second binding's reference so that it
    // is released.
    Obj bind(binds[0]), other(binds[1]), fragment(frags[0]);

    // The caller owns the returned reference, and a failed call leaves it null, which the
    // assertion before the cases picks up.
    auto element_of = [](VQSObject o) {
        VQSObject e = nullptr;
        OMNode_GetDOMNode(o, &e);
        return e;
    };
    auto child_of = [&](VQSObject o, const char16_t *name) {
        // Holds the parent element just long enough to find the child, then releases it.
        Obj e(element_of(o));
        return e.o ? child_named(e, name) : nullptr;
    };
    auto read = [](int32_t (*get)(VQSObject, TBWChar **), VQSObject o) {
        TBWChar *v = nullptr;
        if (get(o, &v) != 0) return std::string("<failed>");
        std::string s = text(v);
        cp_freeW(v);
        return s;
    };
    struct Case {
        const char *what;
        // Borrowed from the Obj variables above, which have to outlive the table; the change
        // lambdas refer to them as well.
        VQSObject object;
        std::function<int32_t()> change;
        int32_t (*get)(VQSObject, TBWChar **);
        std::string before, after;
    };
    Obj submissionElement(element_of(submission)), ref(child_of(bind, u"ref")), name(child_of(fragment, u"name"));
    ASSERT_TRUE(submissionElement.o && ref.o && name.o);
    const Case cases[] = {
        {"a submission's attribute", submission,
         [&] { return Element_SetAttributeNSW(submissionElement, nullptr, u"action", u"http://localhost/new"); },
         &Submission_GetActionW, "http://localhost/old", "http://localhost/new"},
        {"a binding's child", bind, [&] { return Element_SetXFDLValueW(ref, u"[0][c]"); }, &Binding_GetRefW, "[0][a]",
         "[0][c]"},
        {"a data fragment's child", fragment, [&] { return Element_SetXFDLValueW(name, u"two"); },
         &DataFragment_GetNameW, "one", "two"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Checking the old value first shows that the new one comes from the change.
        EXPECT_EQ(read(c.get, c.object), c.before);
        ASSERT_EQ(c.change(), 0);
        ASSERT_EQ(force_update(c.object), 0);
        EXPECT_EQ(read(c.get, c.object), c.after);
    }
    // The binding's update function ran: it follows the instance node its new `ref` names.
    Obj node;
    // GetRefW would only show that the text was stored. Going from [0][a] to [0][c] must also lead
    // to the node `c`.
    ASSERT_EQ(Binding_GetRefNode(bind, node.out()), 0);
    EXPECT_EQ(local_name(node), "c");
}

TEST(PropertyMonitor, AContainerListFollowsItsChildElements) {
    Form form;
    ASSERT_TRUE(read_form(form_with_model(kModel), form));
    Obj model(model_of(form)), bindings;
    ASSERT_NE(model.o, nullptr);
    ASSERT_EQ(BindModel_GetBindings(model, bindings.out()), 0);
    ASSERT_NE(bindings.o, nullptr);
    std::vector<VQSObject> before = list_of(bindings, u"Bindings");
    ASSERT_EQ(before.size(), 2u);
    // These references are kept to the end of the test. A new binding therefore cannot appear at
    // the address of a released one, and the pointer comparisons below hold.
    Obj first(before[0]), second(before[1]);
    Obj element;
    ASSERT_EQ(OMNode_GetDOMNode(bindings, element.out()), 0);
    Obj bind1(child_named(element, u"bind")), copy, out, moved, added;
    ASSERT_NE(bind1.o, nullptr);
    Obj bind2;
    ASSERT_EQ(Node_GetNextSiblingByType(bind1, 1, bind2.out()), 0);
    ASSERT_NE(bind2.o, nullptr);
    // The second `bind` goes, a copy of the first comes before it, and the first moves last.
    ASSERT_EQ(Node_CloneNode(bind1, 0, copy.out()), 0); // a deep copy
    // The order gives the shuffle: [bind1, bind2] becomes [bind1], then [bind1, copy], and
    // appending bind1 again moves it, leaving [copy, bind1].
    ASSERT_EQ(Node_RemoveChild(element, bind2, out.out()), 0);
    ASSERT_EQ(Node_AppendChild(element, copy, added.out()), 0);
    ASSERT_EQ(Node_AppendChild(element, bind1, moved.out()), 0);
    ASSERT_EQ(force_update(bindings), 0);
    std::vector<VQSObject> after = list_of(bindings, u"Bindings");
    ASSERT_EQ(after.size(), 2u);
    // The list does not follow the elements' order: the surviving binding comes first, although
    // its element is now last, and the new one comes after it.
    Obj kept(after[0]), made(after[1]);
    // The binding of the moved element stays (parsed again); the removed one leaves the
    // list; the copy gets a binding of its own.
    EXPECT_EQ(kept.o, first.o);
    EXPECT_NE(made.o, first.o);
    EXPECT_NE(made.o, second.o);
    Obj madeElement;
    ASSERT_EQ(OMNode_GetDOMNode(made, madeElement.out()), 0);
    // Starts at -1 because the comparison answers 0 for the same object; an untouched result would
    // fail.
    int32_t same = -1;
    ASSERT_EQ(VQSObject_Equals(madeElement, copy, &same), 0);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(dom_name_of(made, u"ref"), "[0][a]");
    TBWChar *ref = nullptr;
    // The new binding's own field must agree with its element, which shows that it was parsed and
    // not just created.
    ASSERT_EQ(Binding_GetRefW(made, &ref), 0);
    EXPECT_EQ(text(ref), "[0][a]");
    cp_freeW(ref);
}

} // namespace

// The system is started as a global environment, ahead of the first test. The thing class is
// registered later, from within the tests, when the started system can take it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

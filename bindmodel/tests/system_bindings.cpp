// Bindings of the data model with the system started: bound form options and instance
// nodes kept in step both ways, through the item's format and field templates.
#include "bindmodel_fixture.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Attr.h"
#include "BindModel.h"
#include "Binding.h"
#include "ComputeSystem.h"
#include "Container.h"
#include "Document.h"
#include "NodeTracker.h"
#include "OMNode.h"
#include "OMUtils.h"
#include "bindings/bound_index.h"
#include "bindings/convert.h"
#include "VQSUserData.h"
#include "signature_lock.h"

using namespace bmtest;

namespace {

struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject p) : o(p) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

// A form whose data model holds one instance "data" (its data in the namespace of the
// prefix "d", declared on the form) and the given `bind` elements; page PAGE1 has the
// items the bindings name.
std::string form_with(const std::string &binds) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
           "\" xmlns:xfdl=\"" + kXfdl65 +
           "\" xmlns:d=\"urn:example:data\">\n"
           "   <globalpage sid=\"global\"><global sid=\"global\">\n"
           "      <bindmodel>\n"
           "         <instances>\n"
           "            <instance id=\"data\">\n"
           "               <d:data><d:name>Ada</d:name><d:code>1234</d:code><d:when>20240105</d:when>"
           "<d:person d:id=\"p1\"/><d:a>start</d:a></d:data>\n"
           "            </instance>\n"
           "         </instances>\n"
           "         <bindings>\n" +
           binds +
           "         </bindings>\n"
           "      </bindmodel>\n"
           "   </global></globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"/>\n"
           "      <field sid=\"NAME\"><value>Grace</value></field>\n"
           "      <field sid=\"CODE\"><format><datatype>string</datatype><template>##/##</template></format>"
           "<value></value></field>\n"
           "      <field sid=\"WHEN\"><format><datatype>date</datatype></format><value></value></field>\n"
           "      <field sid=\"PID\"><value></value></field>\n"
           "      <field sid=\"COMP\"><value xfdl:compute=\"'fixed'\">fixed</value></field>\n"
           "      <field sid=\"ARR\"><format><datatype>string</datatype></format><value></value></field>\n"
           "   </page>\n"
           "</XFDL>\n";
}

std::string bind_of(const std::string &ref, const std::string &option, const std::string &extra = "") {
    return "            <bind><instanceid>data</instanceid><ref>" + ref + "</ref><boundoption>" + option +
           "</boundoption>" + extra + "</bind>\n";
}
const std::string kOff = "<autoformat>off</autoformat>";

// The instance element "data" of the form (a new reference).
VQSObject instance_element(const Form &form) {
    Obj global(element_by_sid(form.root, u"global"));
    Obj item(global.o ? element_by_sid(global, u"global") : nullptr);
    VQSObject out = nullptr;
    if (item.o) Element_GetSingleByReferenceW(item, u"XFDL", u"bindmodel[instances][0]", 0, item, &out);
    return out;
}

// The instance node that `ref` names from the instance element (a new reference), or null.
VQSObject instance_node(const Form &form, const char16_t *ref) {
    Obj instance(instance_element(form));
    VQSObject out = nullptr;
    if (instance.o) Element_GetSingleByReferenceW(instance, u"XFDL", ref, 0x70000, instance, &out);
    return out;
}

// The text of an instance node (element value or attribute value), "<none>" without one.
std::string instance_value(const Form &form, const char16_t *ref) {
    Obj node(instance_node(form, ref));
    if (!node.o) return "<none>";
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    TBWChar *text = nullptr;
    if (type == 2) Attr_GetValueW(node, &text);
    else Element_GetXFDLValueW(node, &text);
    std::string out = narrow(text);
    cp_freeW(text);
    return out;
}

int32_t set_instance(const Form &form, const char16_t *ref, const char16_t *text) {
    Obj node(instance_node(form, ref));
    if (!node.o) return -1;
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    return type == 2 ? Attr_SetValueW(node, text) : Element_SetXFDLValueW(node, text);
}

// Dates in the instance's plain form (YYYYMMDD) and in the form's default date
// presentation ("5 Jan 2024"), as Python's datetime writes them.
std::map<std::string, std::string> python_dates() {
    const std::string out = run_python("import datetime\n"
                                       "for y, m, d in [(2024, 1, 5), (2023, 2, 7), (2022, 12, 31)]:\n"
                                       "    t = datetime.date(y, m, d)\n"
                                       "    print(t.strftime('%Y%m%d'), f\"{t.day} {t.strftime('%b')} {t.year}\")\n",
                                       "");
    std::map<std::string, std::string> shown;
    std::istringstream lines(out);
    std::string plain, rest;
    while (lines >> plain && std::getline(lines, rest)) shown[plain] = rest.substr(1);
    return shown;
}

// A tracker of the test that closes a ring with a binding: each text change of the instance
// node writes a new text into the bound option, which the binding writes into the instance
// node again, one level deeper each time.
struct Ring {
    VQSObject option = nullptr;
    int32_t writes = 0;
    bool active = true;
};
Ring *g_ring = nullptr;

int32_t ring_text_changed(VQSObject, VQSObject, const TBWChar *, VQSObject) {
    if (!g_ring || !g_ring->active) return 0;
    ++g_ring->writes;
    std::u16string text = u"v";
    for (char c : std::to_string(g_ring->writes)) text += static_cast<char16_t>(c);
    return Element_SetXFDLValueW(g_ring->option, text.c_str());
}

enum class Step { None, SetField, SetInstance, SetInstanceAndRebuild, Reattach, Retarget, Ring };

struct Case {
    const char *what;
    std::string binds;
    uint32_t extraReadFlags;
    const char16_t *locked; // instance node locked by a signature before the step, or null
    Step step;
    const char16_t *target; // the field sid or instance reference the step writes
    const char16_t *text;
    // Expectations after the step: the field's value and the instance node's text ("=" for
    // unchanged by the step), and a message that the read or the step reported (0: none).
    const char16_t *field;
    std::string fieldValue;
    const char16_t *ref;
    std::string instanceValue;
    int32_t message;
};

TEST(Bindings, KeepFormOptionsAndInstanceNodesInStep) {
    const auto shown = python_dates();
    ASSERT_EQ(shown.size(), 3u);
    const std::string nameBind = bind_of("[0][d:name]", "PAGE1.NAME.value");
    const std::string codeBind = bind_of("[0][d:code]", "PAGE1.CODE.value");
    const std::string whenBind = bind_of("[0][d:when]", "PAGE1.WHEN.value");
    const std::string pidBind = bind_of("[0][d:person]@d:id", "PAGE1.PID.value");
    const Case cases[] = {
        // The read's rebuild copies the instance into the bound options.
        {"read, element", nameBind, 0, nullptr, Step::None, nullptr, nullptr, u"NAME", "Ada", u"[0][d:name]", "Ada", 0},
        {"read, attribute", pidBind, 0, nullptr, Step::None, nullptr, nullptr, u"PID", "p1", u"[0][d:person]@d:id",
         "p1", 0},
        {"form to instance, element", nameBind, 0, nullptr, Step::SetField, u"NAME", u"Grace", u"NAME", "Grace",
         u"[0][d:name]", "Grace", 0},
        {"instance to form, element", nameBind, 0, nullptr, Step::SetInstance, u"[0][d:name]", u"Linus", u"NAME",
         "Linus", u"[0][d:name]", "Linus", 0},
        {"form to instance, attribute", pidBind, 0, nullptr, Step::SetField, u"PID", u"p7", u"PID", "p7",
         u"[0][d:person]@d:id", "p7", 0},
        // An attribute tells no text change to its tracker: its new text reaches the form
        // with the next rebuild of the model.
        {"instance to form, attribute", pidBind, 0, nullptr, Step::SetInstanceAndRebuild, u"[0][d:person]@d:id",
         u"p8", u"PID", "p8", u"[0][d:person]@d:id", "p8", 0},
        // A date: the plain form in the instance, the item's presentation in the form.
        {"read, date", whenBind, 0, nullptr, Step::None, nullptr, nullptr, u"WHEN", shown.at("20240105"),
         u"[0][d:when]", "20240105", 0},
        {"form to instance, date", whenBind, 0, nullptr, Step::SetField, u"WHEN", u"7 Feb 2023", u"WHEN",
         shown.at("20230207"), u"[0][d:when]", "20230207", 0},
        {"instance to form, date", whenBind, 0, nullptr, Step::SetInstance, u"[0][d:when]", u"20221231", u"WHEN",
         shown.at("20221231"), u"[0][d:when]", "20221231", 0},
        {"form to instance, date, autoformat off", bind_of("[0][d:when]", "PAGE1.WHEN.value", kOff), 0, nullptr,
         Step::SetField, u"WHEN", u"7 Feb 2023", u"WHEN", "7 Feb 2023", u"[0][d:when]", "7 Feb 2023", 0},
        // The field template ##/##: its static characters stay in the form.
        {"read, template", codeBind, 0, nullptr, Step::None, nullptr, nullptr, u"CODE", "12/34", u"[0][d:code]",
         "1234", 0},
        {"form to instance, template", codeBind, 0, nullptr, Step::SetField, u"CODE", u"56/78", u"CODE", "56/78",
         u"[0][d:code]", "5678", 0},
        {"instance to form, template", codeBind, 0, nullptr, Step::SetInstance, u"[0][d:code]", u"9012", u"CODE",
         "90/12", u"[0][d:code]", "9012", 0},
        {"instance to form, text that does not fit the template", codeBind, 0, nullptr, Step::SetInstance,
         u"[0][d:code]", u"123", u"CODE", "123", u"[0][d:code]", "123", 0},
        {"form to instance, template, autoformat off", bind_of("[0][d:code]", "PAGE1.CODE.value", kOff), 0, nullptr,
         Step::SetField, u"CODE", u"56/78", u"CODE", "56/78", u"[0][d:code]", "56/78", 0},
        {"instance to form, template, autoformat off", bind_of("[0][d:code]", "PAGE1.CODE.value", kOff), 0, nullptr,
         Step::SetInstance, u"[0][d:code]", u"9012", u"CODE", "9012", u"[0][d:code]", "9012", 0},
        // An option whose value a compute gives keeps it when the instance changes.
        {"computed option", bind_of("[0][d:a]", "PAGE1.COMP.value"), 0, nullptr, Step::SetInstance, u"[0][d:a]",
         u"changed", u"COMP", "=", u"[0][d:a]", "changed", 0},
        // A node that a signature covers is never written; the other way still works.
        {"signed instance node, form to instance", nameBind, 0, u"[0][d:name]", Step::SetField, u"NAME",
         u"Mallory", u"NAME", "Mallory", u"[0][d:name]", "Ada", 0},
        {"signed instance node, instance to form", nameBind, 0, u"[0][d:name]", Step::SetInstance, u"[0][d:name]",
         u"Eve", u"NAME", "Eve", u"[0][d:name]", "Eve", 0},
        // A form read with bit 0x200 moves no values.
        {"read flag 0x200", nameBind, 0x200, nullptr, Step::SetField, u"NAME", u"Grace", u"NAME", "Grace",
         u"[0][d:name]", "Ada", 0},
        // The bound option may not be an array, nor be bound twice.
        {"3710", bind_of("[0][d:name]", "PAGE1.ARR.format"), 0, nullptr, Step::None, nullptr, nullptr, nullptr, "",
         u"[0][d:name]", "Ada", 3710},
        {"3712", nameBind + bind_of("[0][d:a]", "PAGE1.NAME.value"), 0, nullptr, Step::None, nullptr, nullptr,
         u"NAME", "Ada", u"[0][d:a]", "start", 3712},
        // A bound option that comes into the document takes the instance value, an option
        // with a compute too.
        {"option attached", nameBind, 0, nullptr, Step::Reattach, u"NAME", u"detached", u"NAME", "Ada",
         u"[0][d:name]", "Ada", 0},
        {"computed option attached", bind_of("[0][d:a]", "PAGE1.COMP.value"), 0, nullptr, Step::Reattach, u"COMP",
         u"detached", u"COMP", "start", u"[0][d:a]", "start", 0},
        // A `ref` changed and the binding rebuilt: the instance tracker follows the new node,
        // whose value the option takes, and the option's changes go there from then on.
        {"retargeted binding", nameBind, 0, nullptr, Step::Retarget, u"NAME", u"[0][d:a]", u"NAME", "moved",
         u"[0][d:a]", "moved", 0},
        // A ring of writes stops after 50 nested writes through the binding.
        {"50-write guard", nameBind, 0, nullptr, Step::Ring, u"NAME", u"v0", u"NAME", "v50", u"[0][d:name]", "v49",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        Form form;
        const bool read = read_form(form_with(c.binds), form, 0x2 | kSkipIdentifierCheck | c.extraReadFlags);
        if (c.message == 0) {
            ASSERT_TRUE(read);
        } else {
            EXPECT_NE(find_error(thread_errors(), c.message, 3708), nullptr);
            if (!read) continue;
        }
        if (c.locked) {
            Obj node(instance_node(form, c.locked));
            ASSERT_NE(node.o, nullptr);
            ASSERT_NO_FATAL_FAILURE(lock_by_first_signature(node));
        }
        const std::string fieldBefore = c.field ? value_of(form.root, c.field) : "";
        Ring ring;
        switch (c.step) {
        case Step::None: break;
        case Step::SetField: EXPECT_EQ(set_value(form.root, c.target, c.text), 0); break;
        case Step::SetInstance: EXPECT_EQ(set_instance(form, c.target, c.text), 0); break;
        case Step::SetInstanceAndRebuild: {
            EXPECT_EQ(set_instance(form, c.target, c.text), 0);
            Obj model(model_of(form));
            ASSERT_NE(model.o, nullptr);
            EXPECT_EQ(BindModel_HandleBindModelRebuild(model), 0);
            break;
        }
        case Step::Reattach: {
            // The option leaves its item, changes while out of the document, and comes back.
            Obj item(element_by_sid(form.root, c.target)), value(value_element(form.root, c.target)), removed,
                appended;
            ASSERT_NE(value.o, nullptr);
            ASSERT_EQ(Node_RemoveChild(item, value, removed.out()), 0);
            ASSERT_EQ(Element_SetXFDLValueW(value, c.text), 0);
            ASSERT_EQ(Node_AppendChild(item, value, appended.out()), 0);
            break;
        }
        case Step::Retarget: {
            Obj model(model_of(form)), bindings;
            ASSERT_NE(model.o, nullptr);
            ASSERT_EQ(BindModel_GetBindings(model, bindings.out()), 0);
            VQSObject *list = nullptr;
            int32_t count = 0;
            ASSERT_EQ(Container_GetElementsByListNameW(bindings, u"Bindings", &list, &count), 0);
            ASSERT_EQ(count, 1);
            Obj element, refChild;
            ASSERT_EQ(OMNode_GetDOMNode(list[0], element.out()), 0);
            ASSERT_EQ(Element_GetSingleByReferenceW(element, u"XFDL", u"[ref]", 0x70000, element, refChild.out()), 0);
            ASSERT_NE(refChild.o, nullptr);
            ASSERT_EQ(Element_SetXFDLValueW(refChild, c.text), 0);
            EXPECT_EQ(Binding_Rebuild(list[0]), 0);
            VQSObject_ReleaseRefListW(list, count);
            EXPECT_EQ(value_of(form.root, c.target), "start");
            EXPECT_EQ(set_value(form.root, c.target, u"moved"), 0);
            EXPECT_EQ(instance_value(form, u"[0][d:name]"), "Ada");
            break;
        }
        case Step::Ring: {
            Obj node(instance_node(form, c.ref)), document, tracker;
            ring.option = value_element(form.root, c.target);
            ASSERT_EQ(Node_GetOwnerDocument(node, document.out()), 0);
            ASSERT_EQ(Document_CreateNodeTracker(document, tracker.out()), 0);
            ASSERT_EQ(NodeTracker_SetObjectProcW(tracker, reinterpret_cast<VQSProc>(&ring_text_changed), 121247), 0);
            ASSERT_EQ(NodeTracker_InitW(tracker, node, nullptr, nullptr, 0, nullptr, 8, nullptr, -1), 0);
            g_ring = &ring;
            EXPECT_EQ(set_value(form.root, c.target, c.text), 0);
            // The writes through the binding: v0 to v49 reached the instance.
            EXPECT_EQ(ring.writes, 50);
            EXPECT_EQ(value_of(form.root, c.field), c.fieldValue);
            EXPECT_EQ(instance_value(form, c.ref), c.instanceValue);
            // Once the outermost write has returned the binding propagates again.
            ring.active = false;
            EXPECT_EQ(set_value(form.root, c.target, u"after"), 0);
            EXPECT_EQ(instance_value(form, c.ref), "after");
            g_ring = nullptr;
            VQSObject_ReleaseRef(ring.option);
            continue;
        }
        }
        if (c.field) {
            EXPECT_EQ(value_of(form.root, c.field), c.fieldValue == "=" ? fieldBefore : c.fieldValue);
        }
        if (c.ref) {
            EXPECT_EQ(instance_value(form, c.ref), c.instanceValue);
        }
    }
}

// A write through a binding holds the document's computes off while it writes and turns
// them on again afterwards: what was scheduled meanwhile runs then, and later changes run
// their computes as before.
TEST(Bindings, ComputesAreOnAgainAfterAWriteThroughABinding) {
    std::string text = form_with(bind_of("[0][d:name]", "PAGE1.NAME.value"));
    const std::string comp = "<field sid=\"COMP\"><value xfdl:compute=\"'fixed'\">fixed</value></field>";
    text.replace(text.find(comp), comp.size(),
                 "<field sid=\"COMP\"><value xfdl:compute=\"NAME.value +. '!'\"></value></field>");
    clear_errors();
    Form form;
    ASSERT_TRUE(read_form(text, form, kSkipIdentifierCheck));
    Obj document;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, document.out()), 0);
    void *globals = nullptr;
    ASSERT_EQ(FormModel_GetGlobals(document, &globals), 0);
    ASSERT_NE(globals, nullptr);
    VQSObject system = static_cast<TBFormGlobals *>(globals)->computeSystem;
    ASSERT_NE(system, nullptr);
    auto active = [&] {
        TBWChar *value = nullptr;
        if (ComputeSystem_GetOptionW(system, u"active", &value) != 0) return std::string("<error>");
        std::string out = narrow(value);
        cp_freeW(value);
        return out;
    };
    EXPECT_EQ(value_of(form.root, u"COMP"), "Ada!");
    ASSERT_EQ(active(), "on");
    // Instance to form: the binding writes NAME, the compute follows once the write is done.
    EXPECT_EQ(set_instance(form, u"[0][d:name]", u"Linus"), 0);
    EXPECT_EQ(value_of(form.root, u"NAME"), "Linus");
    EXPECT_EQ(active(), "on");
    EXPECT_EQ(value_of(form.root, u"COMP"), "Linus!");
    // Form to instance, then a change that no binding carries: each runs its compute.
    EXPECT_EQ(set_value(form.root, u"NAME", u"Grace"), 0);
    EXPECT_EQ(instance_value(form, u"[0][d:name]"), "Grace");
    EXPECT_EQ(active(), "on");
    EXPECT_EQ(value_of(form.root, u"COMP"), "Grace!");
    EXPECT_EQ(set_value(form.root, u"NAME", u"Hopper"), 0);
    EXPECT_EQ(value_of(form.root, u"COMP"), "Hopper!");
    clear_errors();
}

// The field-template steps with the template ##/##, and the lists in which a template with
// a run wildcard keeps the static characters and the first matching template wins.
TEST(Bindings, FieldTemplatesComeOffAndGoBackOn) {
    using namespace tb::bindmodel::bindings;
    // The steps only ask that the binding be given.
    Form form;
    ASSERT_TRUE(read_form(form_with(""), form));
    VQSObject anything = form.root;
    struct Case {
        bool remove; // RemoveTemplates, else AddTemplates
        std::vector<std::u16string> templates;
        const char16_t *text;
        int32_t status;
        const char *result; // "<null>" for none
    } const cases[] = {
        {true, {u"##/##"}, u"12/34", 0, "1234"},
        {true, {u"##/##"}, u"12-34", -1, "<null>"},
        {false, {u"##/##"}, u"1234", 0, "12/34"},
        {false, {u"##/##"}, u"123", 0, "123"},
        {false, {u"##/##"}, nullptr, 0, "<null>"},
        {true, {u"##/##", u"*"}, u"12/34", 0, "12/34"},
        {false, {u"##/##", u"*"}, u"1234", 0, "1234"},
        {true, {u"?#/#", u"##?#"}, u"12/3", 0, "123"},
        {true, {u"@#-?", u"@@-#"}, u"a1-x", 0, "a1x"},
        {false, {u"#-#", u"(##)"}, u"12", 0, "1-2"},
        {false, {u"@@ ##"}, u"ab12", 0, "ab 12"},
        {false, {u"@@ ##"}, u"1b12", 0, "1b12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.text ? c.text : u"<null>"));
        std::vector<TBWChar *> list;
        for (const std::u16string &t : c.templates) list.push_back(const_cast<TBWChar *>(t.c_str()));
        clear_errors();
        TBWChar *out = nullptr;
        int32_t st = c.remove ? RemoveTemplates(anything, nullptr, c.text, list.data(),
                                                static_cast<int32_t>(list.size()), &out)
                              : AddTemplates(anything, nullptr, c.text, list.data(), static_cast<int32_t>(list.size()),
                                             &out);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(out ? narrow(out) : "<null>", c.result);
        if (st != 0) {
            EXPECT_NE(find_error(thread_errors(), 4243, 4239), nullptr);
        }
        cp_freeW(out);
    }
}

TEST(Bindings, TemplatesMatchAndFitByPlaceholder) {
    using namespace tb::bindmodel::bindings;
    struct Case {
        const char16_t *templ, *text;
        int32_t match, fits;
    } const cases[] = {
        {u"##/##", u"12/34", 0, -1}, {u"##/##", u"1234", -1, 0},  {u"##/##", u"12/3", -1, -1},
        {u"##/##", u"ab/cd", -1, -1}, {u"@?#", u"a b", -1, -1},   {u"@?#", u"a 1", 0, 0},
        {u"@?#", u"Z%9", 0, 0},        {u"", u"", 0, 0},           {u"x", u"", -1, 0},
        {u"x", u"x", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.templ) + " " + narrow(c.text));
        EXPECT_EQ(MatchTemplate(c.templ, c.text), c.match);
        EXPECT_EQ(FitsTemplate(c.templ, c.text), c.fits);
    }
}

// The container made by its node factory lists the bindings of its `bind` children; a
// binding reads its settings at its first rebuild and answers from them.
TEST(Bindings, ContainerAndBindingsAnswerFromTheirBindElements) {
    Form form;
    ASSERT_TRUE(read_form(form_with(bind_of("[0][d:name]", "PAGE1.NAME.value",
                                            "<associated>PAGE1.PID.value</associated>") +
                                    "<bind><boundoption>PAGE1.CODE.value</boundoption></bind>\n"),
                          form));
    Obj instance(instance_element(form)), bindings;
    ASSERT_NE(instance.o, nullptr);
    ASSERT_EQ(Element_GetSingleByReferenceW(instance, u"XFDL", u"....[bindings]", 0x70000, instance, bindings.out()),
              0);
    ASSERT_NE(bindings.o, nullptr);
    Obj container;
    ASSERT_EQ(OMUtils_ParseNode(bindings, container.out()), 0);
    ASSERT_NE(container.o, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(container, u"com.Tamberly.bindmodel.XFDL60Bindings"), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Container_GetElementsByListNameW(container, u"Bindings", &list, &count), 0);
    ASSERT_EQ(count, 2);
    struct Expected {
        const char *ref, *instanceId;
        int32_t enabled;
        bool refNode, associated;
    } const expected[] = {{"[0][d:name]", "data", 0, true, true}, {"<null>", "<null>", -1, false, false}};
    Obj pidValue(value_element(form.root, u"PID"));
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const Expected &e = expected[i];
        EXPECT_EQ(VQSObject_IsInstanceOfW(list[i], u"com.Tamberly.bindmodel.XFDL60Binding"), 0);
        TBWChar *text = reinterpret_cast<TBWChar *>(1);
        // The container's parse had each new binding's property monitor read its settings.
        EXPECT_EQ(Binding_GetRefW(list[i], &text), 0);
        EXPECT_EQ(text ? narrow(text) : "<null>", e.ref);
        cp_freeW(text);
        EXPECT_EQ(Binding_Rebuild(list[i]), 0);
        EXPECT_EQ(Binding_GetRefW(list[i], &text), 0);
        EXPECT_EQ(text ? narrow(text) : "<null>", e.ref);
        cp_freeW(text);
        EXPECT_EQ(Binding_GetRefInstanceW(list[i], &text), 0);
        EXPECT_EQ(text ? narrow(text) : "<null>", e.instanceId);
        cp_freeW(text);
        int32_t enabled = 7;
        EXPECT_EQ(Binding_IsEnabled(list[i], &enabled), 0);
        EXPECT_EQ(enabled, e.enabled);
        Obj option, node, associated;
        EXPECT_EQ(Binding_GetBoundOptionNode(list[i], option.out()), 0);
        EXPECT_NE(option.o, nullptr);
        EXPECT_EQ(Binding_GetRefNode(list[i], node.out()), 0);
        EXPECT_EQ(node.o != nullptr, e.refNode);
        EXPECT_EQ(Binding_GetAssociatedNode(list[i], associated.out()), 0);
        EXPECT_EQ(associated.o != nullptr, e.associated);
        if (associated.o) {
            int32_t same = -1;
            EXPECT_EQ(VQSObject_Equals(associated, pidValue, &same), 0);
            EXPECT_EQ(same, 0);
        }
    }
    // The settings change only through SetRef and SetRefInstance until the next rebuild.
    EXPECT_EQ(Binding_SetRefW(list[1], u"[0][d:a]"), 0);
    TBWChar *text = nullptr;
    EXPECT_EQ(Binding_GetRefW(list[1], &text), 0);
    EXPECT_EQ(narrow(text), "[0][d:a]");
    cp_freeW(text);
    // The first three slots are not implemented; each refusal carries its routine's id.
    struct Refusal {
        const char *name;
        std::function<int32_t(VQSObject *)> call;
        int32_t location;
    };
    const Refusal refusals[] = {
        {"GetInstance", [&](VQSObject *out) { return Binding_GetInstance(list[0], out); }, 3481},
        {"GetBoundOption", [&](VQSObject *out) { return Binding_GetBoundOption(list[0], out); }, 3482},
        {"SetBoundOption", [&](VQSObject *) { return Binding_SetBoundOption(list[0], nullptr); }, 3483},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        clear_errors();
        VQSObject none = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(r.call(&none), -1);
        if (r.location != 3483) {
            EXPECT_EQ(none, nullptr); // an out-parameter is emptied
        }
        EXPECT_NE(find_error(thread_errors(), 144, r.location), nullptr);
    }
    VQSObject_ReleaseRefListW(list, count);
}

// The trackers and the record of bound options do not keep the form alive: once the
// application lets the form go, the only reference left on its document wrapper is the
// test's own, and the document itself ends. Its end is seen through a value kept with the
// root element's own node ("TransientValue" travels with the node, not with its wrapper):
// the node lets go of its reference on the value only when the document's nodes are freed.
TEST(Bindings, AFormWithBindingsEndsWhenLetGo) {
    for (const std::string &binds : {std::string(), bind_of("[0][d:name]", "PAGE1.NAME.value") +
                                                        bind_of("[0][d:code]", "PAGE1.CODE.value")}) {
        SCOPED_TRACE(binds.empty() ? "no bindings" : "two bindings");
        Obj document;
        Obj kept(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0));
        ASSERT_NE(kept.o, nullptr);
        ASSERT_EQ(VQUDSetStringW(kept, u"kept"), 0);
        {
            Form form;
            ASSERT_TRUE(read_form(form_with(binds), form));
            ASSERT_EQ(Node_GetOwnerDocument(form.root, document.out()), 0);
            ASSERT_EQ(Node_SetUserDataW(form.root, u"TransientValue", kept, nullptr), 0);
            EXPECT_EQ(set_value(form.root, u"NAME", u"Grace"), 0);
            int32_t held = 0;
            ASSERT_EQ(VQSObject_GetRefCount(kept, &held), 0);
            EXPECT_EQ(held, 2); // the test's and the root node's
        }
        int32_t count = 0;
        ASSERT_EQ(VQSObject_GetRefCount(document, &count), 0);
        EXPECT_EQ(count, 1);
        VQSObject_ReleaseRef(document.o);
        document.o = nullptr;
        ASSERT_EQ(VQSObject_GetRefCount(kept, &count), 0);
        EXPECT_EQ(count, 1) << "the document's nodes were not freed";
    }
}

// The second binding of one option is refused wherever the first stands among the model's
// bindings, and only while the first is bound to it: a binding moved to another option by a
// rebuild frees the one it left and holds the one it took.
TEST(Bindings, TheSecondBindingOfAnOptionIsRefusedOnlyWhileTheFirstHoldsIt) {
    const std::string name = bind_of("[0][d:name]", "PAGE1.NAME.value");
    const std::string code = bind_of("[0][d:code]", "PAGE1.CODE.value");
    const std::string when = bind_of("[0][d:when]", "PAGE1.WHEN.value");
    const std::string pid = bind_of("[0][d:person]@d:id", "PAGE1.PID.value");
    const struct {
        const char *what;
        std::string binds;
        bool refused;
    } reads[] = {
        {"four options", name + code + when + pid, false},
        {"the first and the last of four on one option", name + code + when + bind_of("[0][d:a]", "PAGE1.NAME.value"),
         true},
        {"two neighbours on one option", code + bind_of("[0][d:a]", "PAGE1.CODE.value") + name, true},
    };
    for (const auto &c : reads) {
        SCOPED_TRACE(c.what);
        clear_errors();
        Form form;
        read_form(form_with(c.binds), form);
        EXPECT_EQ(find_error(thread_errors(), 3712, 3708) != nullptr, c.refused);
        clear_errors();
    }

    Form form;
    ASSERT_TRUE(read_form(form_with(name + code), form));
    Obj model(model_of(form));
    ASSERT_NE(model.o, nullptr);
    // Sets the bound option of the binding at `index` and rebuilds the model: whether the
    // rebuild refused a second binding of an option.
    auto retarget = [&](int32_t index, const char16_t *option) {
        Obj bindings;
        EXPECT_EQ(BindModel_GetBindings(model, bindings.out()), 0);
        VQSObject *list = nullptr;
        int32_t count = 0;
        EXPECT_EQ(Container_GetElementsByListNameW(bindings, u"Bindings", &list, &count), 0);
        EXPECT_EQ(count, 2);
        if (count != 2) return false;
        Obj element, child;
        EXPECT_EQ(OMNode_GetDOMNode(list[index], element.out()), 0);
        EXPECT_EQ(Element_GetSingleByReferenceW(element, u"XFDL", u"[boundoption]", 0x70000, element, child.out()), 0);
        VQSObject_ReleaseRefListW(list, count);
        EXPECT_NE(child.o, nullptr);
        if (!child.o) return false;
        EXPECT_EQ(Element_SetXFDLValueW(child, option), 0);
        clear_errors();
        BindModel_HandleBindModelRebuild(model);
        const bool refused = find_error(thread_errors(), 3712, 3708) != nullptr;
        clear_errors();
        return refused;
    };
    EXPECT_FALSE(retarget(0, u"PAGE1.WHEN.value")); // NAME's binding moves to WHEN
    EXPECT_FALSE(retarget(1, u"PAGE1.NAME.value")); // CODE's binding takes the freed NAME
    EXPECT_EQ(value_of(form.root, u"NAME"), "1234");
    EXPECT_TRUE(retarget(1, u"PAGE1.WHEN.value"));  // WHEN is held
}

// The index of bound options: a binding recorded with an option is found under it, and once
// recorded with another option (or forgotten) it is found under the new one only, whatever
// the order of the moves.
TEST(Bindings, TheBoundIndexFindsABindingUnderItsLatestOptionOnly) {
    Form form;
    ASSERT_TRUE(read_form(form_with(""), form));
    Obj page(element_by_sid(form.root, u"PAGE1"));
    ASSERT_NE(page.o, nullptr);
    Obj options[3];
    const char16_t *const refs[3] = {u"NAME.value", u"CODE.value", u"WHEN.value"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Element_GetSingleByReferenceW(page, u"XFDL", refs[i], 0x70000, page, options[i].out()), 0);
        ASSERT_NE(options[i].o, nullptr) << i;
    }
    namespace b = tb::bindmodel::bindings;
    b::BindingRecord rec{};
    // Only the address names a binding in the index.
    const auto binding = reinterpret_cast<VQSObject>(&rec);
    const auto listed_under = [&](int i) {
        std::vector<VQSObject> out;
        EXPECT_TRUE(b::bound_to(options[i], &out));
        int n = 0;
        for (VQSObject o : out) n += o == binding ? 1 : 0;
        return n;
    };
    // -1: forgotten.
    for (int at : {0, 1, 0, 2, 2, -1, 1, -1}) {
        if (at < 0) b::unindex_bound(binding, &rec);
        else ASSERT_EQ(b::index_bound(binding, &rec, options[at]), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(listed_under(i), i == at ? 1 : 0) << "recorded with " << at << ", option " << i;
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}

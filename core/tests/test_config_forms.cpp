// Preference forms: a configuration's values written into a small form and read back from
// it, each way renamed by a map dictionary read from a pool. The form is a tree of objects
// of a test class with the form-node methods (wide), reached through the API library's
// form-node functions; Map computes on the dictionary tests' fake form engine.
#include <memory>
#include <vector>

#include "config/config.h"
#include "dict_fixture.h"
#include "formNodeP_impl.h"

namespace dicttest {
namespace {

using W = char16_t;

// One node of the fake form: the type, identifier and literal are what the slot functions below
// answer with, and obj is the counted object under which the library knows the node. The parent
// and children pointers only borrow; FakeForm::nodes owns the nodes.
struct FNode {
    std::u16string type, identifier, literal;
    FNode *parent = nullptr;
    std::vector<FNode *> children;
    VQSObject obj = nullptr;
};

// Every node of the test's form, and what the form was asked.
struct FakeForm {
    // Each node lives in its own allocation, so its address stays the same while the vector grows.
    // The map, the parent and child links and the string pointers given out by get_info all rely
    // on that.
    std::vector<std::unique_ptr<FNode>> nodes;
    std::map<VQSObject, FNode *> byObject;
    std::vector<std::string> asked; // dereferences and literal writes, in order

    // Makes the node and its library object together and appends it to the parent's children, so
    // the order of the calls is the sibling order that get_next walks. A null parent makes the
    // root. The object's reference belongs to the node until release().
    FNode *add(FNode *parent, std::u16string type, std::u16string identifier, std::u16string literal = {}) {
        nodes.push_back(std::make_unique<FNode>());
        FNode *n = nodes.back().get();
        n->type = std::move(type);
        n->identifier = std::move(identifier);
        n->literal = std::move(literal);
        n->parent = parent;
        n->obj = core::VQSObject_AllocateObjectImpl(u"test.configforms.FormNode", formNodeP_VERSION, 0, 0);
        EXPECT_NE(n->obj, nullptr);
        byObject[n->obj] = n;
        if (parent) parent->children.push_back(n);
        return n;
    }
    // Looks at direct children only and takes the first match, or null. The label of the test form
    // has an empty identifier, so a search for "label" does not find it here.
    static FNode *child(FNode *n, std::u16string_view identifier) {
        for (FNode *c : n->children)
            if (c->identifier == identifier) return c;
        return nullptr;
    }
    // "*.<item>" in any page.
    FNode *item_anywhere(FNode *top, std::u16string_view identifier) {
        for (FNode *page : top->children)
            if (FNode *i = child(page, identifier)) return i;
        return nullptr;
    }
    // Gives back the object references while the nodes that hold them still exist, then drops the
    // map too, since its keys are the released objects.
    void release() {
        for (auto &n : nodes) core::VQS_VQSObject_ReleaseRef(n->obj);
        nodes.clear();
        byObject.clear();
    }
};
// The slot functions get only an object, so they find the tree through this pointer. SetUp points
// it at the fixture's form, and it has to stay set as long as the library may call a slot.
FakeForm *g_form = nullptr;

// An object that is not in the form makes at() throw instead of returning a null node.
FNode *node(VQSObject o) { return g_form->byObject.at(o); }

// Together with get_next this is the whole walk over the tree: first child, then sibling by
// sibling until null.
VQSObject get_children(VQSObject o) {
    FNode *n = node(o);
    return n->children.empty() ? nullptr : n->children.front()->obj;
}
VQSObject get_next(VQSObject o) {
    FNode *n = node(o);
    if (!n->parent) return nullptr;
    auto &s = n->parent->children;
    // Writing the bound as i + 1 < size keeps s[i + 1] in range and makes the last sibling fall
    // through to null.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == n) return s[i + 1]->obj;
    return nullptr;
}
// Every output is optional. The strings are pointers into the node, not copies, so they hold only
// until that node's literal is changed or the form is released.
int32_t get_info(VQSObject o, W **type, W **literal, W **computation, W **identifier) {
    FNode *n = node(o);
    if (type) *type = n->type.data();
    if (literal) *literal = n->literal.data();
    if (computation) *computation = nullptr;
    if (identifier) *identifier = n->identifier.data();
    return 0;
}
int32_t get_literal(VQSObject o, W **literal) {
    *literal = node(o)->literal.data();
    return 0;
}
// Only the value option of the node itself, by its keyword code.
VQSObject dereference(VQSObject o, const W *reference, int16_t code, uint32_t flags) {
    // The request is logged before it is judged, so the tests also see requests that get a null
    // answer.
    g_form->asked.push_back("option " + std::to_string(code) + " " + std::to_string(flags) +
                            (reference ? " with a reference" : ""));
    // 0x4036 is 16438 and 0x10000 is 65536, the two numbers in the log line "option 16438 65536"
    // that the read-back test expects.
    if (reference || code != 0x4036 || flags != 0x10000u) return nullptr;
    FNode *v = FakeForm::child(node(o), u"value");
    return v ? v->obj : nullptr;
}
VQSObject dereference_ex(VQSObject o, const W *scheme, const W *reference, int16_t code, uint32_t flags,
                         VQSObject ns) {
    std::string r = a(reference);
    g_form->asked.push_back("item " + a(scheme) + " " + r + " " + std::to_string(code) + " " +
                            std::to_string(flags) + (ns ? " ns" : ""));
    // Only the any-page form is answered: "*.NAME" loses its first two characters and NAME is
    // looked for on the pages in order.
    if (r.rfind("*.", 0) != 0) return nullptr;
    FNode *i = g_form->item_anywhere(node(o), u(r.substr(2)));
    return i ? i->obj : nullptr;
}
// "*.<item>.value" or "global.global.<option>[<argument>]"; missing options and
// arguments are made, as the form-node module makes them.
int32_t set_literal_by_ref(VQSObject o, const W *reference, int16_t code, const W *literal) {
    std::string r = a(reference);
    g_form->asked.push_back("set " + r + " " + std::to_string(code) + " = " + a(literal));
    FNode *top = node(o), *target = nullptr;
    // For "*.NAME.value", 12 characters long, substr(2, 4) leaves NAME. The size must exceed 8
    // because "*." and ".value" already take 8, so an empty item name is refused.
    if (r.rfind("*.", 0) == 0 && r.size() > 8 && r.substr(r.size() - 6) == ".value") {
        FNode *i = g_form->item_anywhere(top, u(r.substr(2, r.size() - 8)));
        if (!i) return -1;
        target = FakeForm::child(i, u"value");
        if (!target) target = g_form->add(i, u"value", u"value");
    } else if (r.rfind("global.global.", 0) == 0) {
        FNode *page = FakeForm::child(top, u"global");
        FNode *item = page ? FakeForm::child(page, u"global") : nullptr;
        if (!item) return -1;
        // The prefix "global.global." has 14 characters. From "formid[title]" the bracket is at 6,
        // which gives the option formid and, with 13 - 6 - 2 = 5 characters from 7 on, the
        // argument title. Without a bracket, open is npos and the whole rest is the option.
        std::string rest = r.substr(14);
        size_t open = rest.find('[');
        std::u16string option = u(rest.substr(0, open));
        target = FakeForm::child(item, option);
        if (!target) target = g_form->add(item, option, option);
        if (open != std::string::npos && rest.back() == ']') {
            std::u16string argument = u(rest.substr(open + 1, rest.size() - open - 2));
            FNode *arg = FakeForm::child(target, argument);
            target = arg ? arg : g_form->add(target, argument, argument);
        }
    } else {
        return -1;
    }
    // A null literal is stored as an empty string. The assignment may move the text, so literal
    // pointers given out earlier for this node are no longer valid.
    target->literal = literal ? literal : u"";
    return 0;
}

// Runs before every test, but a class that is already registered ends it at once. It returns void
// because ASSERT_EQ leaves the function by a plain return, and that is also why SetUp wraps the
// call in ASSERT_NO_FATAL_FAILURE.
void register_form_node_class() {
    int16_t known = -1;
    if (core::VQSObject_IsClassRegistered(u"test.configforms.FormNode", formNodeP_VERSION, &known) == 0 && known == 0)
        return;
    formNodeP_EPV t{};
    // The table is initialised first and the seven slots the fake form answers are put in
    // afterwards, so the initialisation cannot overwrite them.
    formNodeP_InitTable(core::as_epv(t), formNodeP_VERSION);
    t.ZFLGetChildren = core::wide_slot<decltype(t.ZFLGetChildren)>(&get_children);
    t.ZFLGetNext = core::wide_slot<decltype(t.ZFLGetNext)>(&get_next);
    t.ZFLGetInfo = core::wide_slot<decltype(t.ZFLGetInfo)>(&get_info);
    t.ZFLGetLiteral = core::wide_slot<decltype(t.ZFLGetLiteral)>(&get_literal);
    t.ZFLDereference = core::wide_slot<decltype(t.ZFLDereference)>(&dereference);
    t.ZFLDereferenceEx = core::wide_slot<decltype(t.ZFLDereferenceEx)>(&dereference_ex);
    t.ZFLSetLiteralByRef = core::wide_slot<decltype(t.ZFLSetLiteralByRef)>(&set_literal_by_ref);
    ASSERT_EQ(core::register_generated_class(u"test.configforms.FormNode", formNodeP_VERSION, formNodeP_MIN_VERSION,
                                             core::kGenericInterfaceClass, core::kGenericInterfaceVersion,
                                             VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, nullptr, core::as_epv(t)},
                                             formNodeP_MethodNames,
                                             static_cast<int32_t>(std::size(formNodeP_MethodNames))),
              0);
}

class PreferencesForm : public DictTest {
  protected:
    FakeForm form;
    // Borrowed pointers to the nodes the tests look at; form owns them, and they are dead after
    // form.release().
    FNode *top = nullptr, *global = nullptr, *formid = nullptr, *name = nullptr, *mapi = nullptr;
    VQSObject config = nullptr;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DictTest::SetUp());
        core::set_map_form_engine(&kFakeEngine);
        // The class has to exist before the first form.add, which allocates an object by this
        // class name.
        ASSERT_NO_FATAL_FAILURE(register_form_node_class());
        g_form = &form;
        // The form: a global page whose global item has options with named arguments, an
        // array element and namespaced names; a page with a page global item, fields, a
        // label without identifier and a button without value.
        top = form.add(nullptr, u"form", u"");
        FNode *globalPage = form.add(top, u"globalpage", u"global");
        global = form.add(globalPage, u"global", u"global");
        form.add(global, u"saveformat", u"saveformat", u"xfdl");
        formid = form.add(global, u"formid", u"formid");
        form.add(formid, u"title", u"title", u"Leave");
        form.add(formid, u"ae", u"ae", u"element");
        form.add(formid, u"custom:note", u"custom:note", u"namespaced");
        form.add(global, u"custom:option", u"custom:option", u"namespaced");
        FNode *page = form.add(top, u"page", u"PAGE1");
        // This item shares its identifier with the one on the global page but has no options. The
        // read-back test shows that it is not asked for a value either.
        form.add(page, u"global", u"global");
        name = form.add(page, u"field", u"NAME");
        form.add(name, u"value", u"value", u"Ada");
        mapi = form.add(page, u"check", u"MAPI_CHECK");
        form.add(mapi, u"value", u"value", u"on");
        FNode *label = form.add(page, u"label", u"");
        form.add(label, u"value", u"value", u"Title");
        form.add(page, u"button", u"SUBMIT");
        config = core::new_config();
        ASSERT_NE(config, nullptr);
    }
    // The objects go while g_form still points at the form, and the base fixture is taken down
    // last.
    void TearDown() override {
        if (config) core::VQS_VQSObject_ReleaseRef(config);
        form.release();
        g_form = nullptr;
        DictTest::TearDown();
    }

    // A read pool over the map text (kept as a file of the test's folder).
    VQSObject map_pool(const std::string &text) {
        // The caller owns the returned pool and closes it with DPClose.
        fs::path p = write("prefs.map", text);
        VQSObject pool = DPOpenFile(p.c_str(), "rb");
        EXPECT_NE(pool, nullptr);
        return pool;
    }
    std::string get(const char16_t *key) {
        TBWChar *v = nullptr;
        EXPECT_EQ(core::VQS_Config_Get(config, key, &v), 0);
        std::string out = v ? a(v) : "<none>";
        cp_freeW(v);
        return out;
    }
};

// In [input] a form item stands left and the configuration key right; in [output] it is the other
// way round. An entry "x__name" replaces the name that x writes to: title goes to formid[title],
// and again is stored as renamedName.
constexpr const char *kMap = "[input]\n"
                             "NAME = userName\n"
                             "MAPI_CHECK = useMAPI\n"
                             "MISSING_FIELD = userName\n"
                             "title = formTitle\n"
                             "title__name = formid[title]\n"
                             "[output]\n"
                             "userName = NAME\n"
                             "useMAPI = MAPI_CHECK\n"
                             "formTitle = formid[title]\n"
                             "labelText = label\n"
                             "saved = saveformat\n"
                             "again = NAME\n"
                             "again__name = renamedName\n";

TEST_F(PreferencesForm, ValuesGoIntoTheFieldsAndGlobalOptions) {
    ASSERT_EQ(core::VQS_Config_Set(config, u"userName", u"Grace"), 0);
    ASSERT_EQ(core::VQS_Config_Set(config, u"useMAPI", u"off"), 0);
    ASSERT_EQ(core::VQS_Config_Set(config, u"formTitle", u"New title"), 0);
    VQSObject pool = map_pool(kMap);
    ASSERT_EQ(core::VQS_Config_PopulateForm(config, top->obj, pool), 0) << records_text();
    DPClose(&pool);
    EXPECT_EQ(FakeForm::child(name, u"value")->literal, u"Grace");
    EXPECT_EQ(FakeForm::child(mapi, u"value")->literal, u"off");
    EXPECT_EQ(FakeForm::child(formid, u"title")->literal, u"New title");
    // Items are looked for before they are written; a key without item is left out, and
    // so is every key with "__" (here the renaming's own entry).
    std::vector<std::string> want = {
        "item XFDL *.NAME 0 131072",
        "set *.NAME.value 0 = Grace",
        "item XFDL *.MAPI_CHECK 0 131072",
        "set *.MAPI_CHECK.value 0 = off",
        "item XFDL *.MISSING_FIELD 0 131072",
        "set global.global.formid[title] 0 = New title",
    };
    // The whole log is compared, so an extra request or another order fails too. MISSING_FIELD
    // shows as a lookup with no set after it, and the global option is written without any lookup.
    EXPECT_EQ(form.asked, want);
}

TEST_F(PreferencesForm, FieldsAndGlobalOptionsComeBackIntoTheConfiguration) {
    // The key starts with a value other than the form's "on", so the check below proves that the
    // old value is replaced.
    ASSERT_EQ(core::VQS_Config_Set(config, u"useMAPI", u"off"), 0);
    VQSObject pool = map_pool(kMap);
    int32_t seed = 0, after = 0;
    // Read after the Set above, so that the difference counts only what PopulateConfig stores.
    ASSERT_EQ(core::VQS_Config_GetSeed(config, &seed), 0);
    ASSERT_EQ(core::VQS_Config_PopulateConfig(config, top->obj, pool), 0) << records_text();
    DPClose(&pool);
    EXPECT_EQ(get(u"userName"), "Ada");
    EXPECT_EQ(get(u"useMAPI"), "on");
    EXPECT_EQ(get(u"formTitle"), "Leave");
    EXPECT_EQ(get(u"labelText"), "Title"); // an item without identifier goes by its type
    EXPECT_EQ(get(u"saved"), "xfdl");
    EXPECT_EQ(get(u"renamedName"), "Ada");
    EXPECT_EQ(get(u"again__name"), "<none>");
    ASSERT_EQ(core::VQS_Config_GetSeed(config, &after), 0);
    // The six are userName, useMAPI, formTitle, labelText, saved and renamedName.
    EXPECT_EQ(after - seed, 6); // each value stored as Set stores it
    // The value option of each item (the global items' options are read as themselves).
    for (const std::string &q : form.asked) EXPECT_EQ(q, "option 16438 65536");
    EXPECT_EQ(form.asked.size(), 4u); // NAME, MAPI_CHECK, the label and SUBMIT
}

TEST_F(PreferencesForm, AMapThatDoesNotReadFails) {
    VQSObject pool = map_pool("[input]\nnot an entry\n");
    // Clears the messages left by the setup, so the one found below comes from PopulateForm.
    clear_records();
    EXPECT_NE(core::VQS_Config_PopulateForm(config, top->obj, pool), 0);
    EXPECT_TRUE(has(113100 + 10 + 3 * 9, TB_MSG_CALL_FAILED)) << records_text();
    DPClose(&pool);
    // The map is read before the form is touched: a bad line leaves no lookup and no write behind.
    EXPECT_TRUE(form.asked.empty());
}

} // namespace
} // namespace dicttest

// The check record class "com.vexo.editchecking.FTCheckRec": each object keeps one
// CheckRecord in its own level word, made by the class's creation listener and freed with
// all its texts by the delete listener. The methods check their arguments, report, and
// hand the work to the record's operations.
#define TB_SOURCE "src/ftypes/FTCheckRec"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "FTCheckRec_impl.h"
#include "Node.h"
#include "OMUtils.h"
#include "VQSUserData.h"
#include "formNodeP.h"
#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes/formtypes.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/destroyed_form.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "internal/document_work_once.h"
#include "tamberly/format_tree.h"
#include "tamberly/formnode_functions.h"

namespace tb::core::ftypes {
namespace {

using W = char16_t;

static_assert(same_name(kCheckRecClass, FTCheckRec_CLASS_NAME) && FTCheckRec_LEVEL == 2);
static_assert(kCheckRecVersion == FTCheckRec_VERSION);

constexpr int32_t kLocClass = 100951;
constexpr int32_t kLocDestroy = 100960;
constexpr int32_t kLocLoad = 100964;
constexpr int32_t kLocLoadNode = 100967;
constexpr int32_t kLocGetCheckType = 100970;
constexpr int32_t kLocCheckValue = 100979;
constexpr int32_t kLocSetInput = 100982;
constexpr int32_t kLocSetUserPrefs = 100985;
constexpr int32_t kLocGetFieldTemplate = 100988;
constexpr int32_t kLocGetChangedFlag = 100991;
constexpr int32_t kLocGetInputEmptyFlag = 100994;
constexpr int32_t kLocGetMessage = 100997;
constexpr int32_t kLocGetOutput = 101000;
constexpr int32_t kLocSetInputEx = 101002;
constexpr int32_t kLocGetOutputEx = 101005;
constexpr int32_t kLocGetMessageEx = 101008;
constexpr int32_t kLocGetFieldTemplateEx = 123902;
constexpr int32_t kLocGetFieldTemplateList = 123905;

// The record of an object of this class (null for any other object).
CheckRecord *data_of(VQSObject object);

// The record when it is loaded, else 107 at `location`.
CheckRecord *loaded_at(VQSObject object, int32_t location) {
    CheckRecord *r = data_of(object);
    if (!r || r->loadState != kYes) {
        TB_CORE_INVALID(location);
        return nullptr;
    }
    return r;
}

W *text_of(const std::u16string *s) { return s ? const_cast<W *>(s->c_str()) : nullptr; }
W *text_of(const std::optional<std::u16string> &s) { return s ? const_cast<W *>(s->c_str()) : nullptr; }

// A copy for the caller (freed with cp_freeW); null for no text.
W *copy_of(const std::u16string *s, int32_t location) {
    if (!s) return nullptr;
    W *c = dup_wide(*s);
    if (!c) TB_CORE_NO_MEMORY(location);
    return c;
}

TBStatus on_creation(VQSObject object) {
    auto *r = new (std::nothrow) CheckRecord();
    if (!r) {
        TB_CORE_NO_MEMORY(kLocClass);
        return -1;
    }
    object->levelWords[FTCheckRec_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject object) {
    auto *r = reinterpret_cast<CheckRecord *>(object->levelWords[FTCheckRec_LEVEL]);
    object->levelWords[FTCheckRec_LEVEL] = 0;
    delete r;
    return 0;
}

// ---- The methods -----------------------------------------------------------------------

int32_t rec_destroy(VQSObject object) {
    if (!data_of(object)) {
        TB_CORE_INVALID(kLocDestroy);
        return kError;
    }
    TBStatus st = release_or_delete(object);
    if (st != 0) TB_CORE_CALL(kLocDestroy, st);
    return st;
}

int32_t rec_load(VQSObject object, const W *text) try {
    CheckRecord *r = data_of(object);
    if (!r || !text || r->loadState == kYes) {
        TB_CORE_INVALID(kLocLoad);
        return kError;
    }
    return load_format(*r, text);
} TB_CORE_C_BOUNDARY(kLocLoad, kError)

int16_t rec_load_node(VQSObject object, VQSObject node) { return static_cast<int16_t>(load_node(object, node)); }

int16_t rec_get_check_type(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetCheckType);
    return static_cast<int16_t>(r ? r->type : kError);
}

int16_t rec_check_value(VQSObject object, int16_t mode) try {
    CheckRecord *r = data_of(object);
    if (!r || r->loadState != kYes || !r->input) {
        TB_CORE_INVALID(kLocCheckValue);
        return kError;
    }
    return static_cast<int16_t>(check_value(*r, mode));
} TB_CORE_C_BOUNDARY(kLocCheckValue, kError)

int16_t rec_check_running_value(VQSObject object) { return rec_check_value(object, kModeRunning); }

int16_t rec_check_final_value(VQSObject object) {
    int16_t r = rec_check_value(object, kModeFinal);
    return r == kIncomplete ? static_cast<int16_t>(kInvalid) : r;
}

// The narrow input is converted to wide; a failed conversion leaves no input. A null
// input is the empty text.
int32_t rec_set_input(VQSObject object, const char *text) try {
    CheckRecord *r = loaded_at(object, kLocSetInput);
    if (!r) return kError;
    if (!text) {
        r->input = std::u16string();
        return kValid;
    }
    W *wide = nullptr;
    int32_t st = cp_convertAToW(text, &wide);
    if (st != 0 || !wide) {
        cp_freeW(wide);
        r->input.reset();
        TB_CORE_CALL(kLocSetInput, st);
        return kError;
    }
    std::u16string copy;
    try {
        copy = wide;
    } catch (...) {
        cp_freeW(wide);
        throw;
    }
    cp_freeW(wide);
    r->input = std::move(copy);
    return kValid;
} TB_CORE_C_BOUNDARY(kLocSetInput, kError)

int32_t rec_set_input_ex(VQSObject object, const W *text) try {
    CheckRecord *r = loaded_at(object, kLocSetInputEx);
    if (!r) return kError;
    r->input = text ? std::u16string(text) : std::u16string();
    return kValid;
} TB_CORE_C_BOUNDARY(kLocSetInputEx, kError)

int32_t rec_set_user_prefs(VQSObject object, int16_t prefs) {
    CheckRecord *r = data_of(object);
    if (!r) {
        TB_CORE_INVALID(kLocSetUserPrefs);
        return kError;
    }
    int32_t st = set_user_prefs(*r, prefs);
    if (st != kValid) TB_CORE_INVALID(kLocSetUserPrefs);
    return st;
}

W *rec_get_field_template(VQSObject object) try {
    CheckRecord *r = loaded_at(object, kLocGetFieldTemplate);
    return r ? text_of(field_template(*r)) : nullptr;
} TB_CORE_C_BOUNDARY(kLocGetFieldTemplate, nullptr)

int16_t rec_get_changed_flag(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetChangedFlag);
    return static_cast<int16_t>(r ? r->changed : kError);
}

int16_t rec_get_input_empty_flag(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetInputEmptyFlag);
    return static_cast<int16_t>(r ? r->inputEmpty : kError);
}

W *rec_get_message(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetMessage);
    return r ? text_of(r->extra().message) : nullptr;
}

W *rec_get_output(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetOutput);
    return r ? text_of(r->output) : nullptr;
}

W *rec_get_output_ex(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetOutputEx);
    return r && r->output ? copy_of(&*r->output, kLocGetOutputEx) : nullptr;
}

W *rec_get_message_ex(VQSObject object) {
    CheckRecord *r = loaded_at(object, kLocGetMessageEx);
    return r && r->extra().message ? copy_of(&*r->extra().message, kLocGetMessageEx) : nullptr;
}

W *rec_get_field_template_ex(VQSObject object) try {
    CheckRecord *r = loaded_at(object, kLocGetFieldTemplateEx);
    return r ? copy_of(field_template(*r), kLocGetFieldTemplateEx) : nullptr;
} TB_CORE_C_BOUNDARY(kLocGetFieldTemplateEx, nullptr)

int32_t rec_get_field_template_list(VQSObject object, W ***templates, int32_t *count) {
    if (templates) *templates = nullptr;
    if (count) *count = 0;
    CheckRecord *r = loaded_at(object, kLocGetFieldTemplateList);
    if (!r) return -1;
    if (!templates || !count) {
        TB_CORE_INVALID(kLocGetFieldTemplateList);
        return -1;
    }
    if (r->extra().templates.empty()) return 0;
    const size_t n = r->extra().templates.size();
    auto **list = static_cast<W **>(std::calloc(n + 1, sizeof(W *)));
    if (!list) {
        TB_CORE_NO_MEMORY(kLocGetFieldTemplateList);
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        list[i] = dup_wide(r->extra().templates[i]);
        if (!list[i]) {
            TB_CORE_NO_MEMORY(kLocGetFieldTemplateList);
            cp_freelistW(&list, static_cast<int32_t>(i));
            return -1;
        }
    }
    *templates = list;
    *count = static_cast<int32_t>(n);
    return 0;
}

CheckRecord *data_of(VQSObject object) {
    // Only an object whose table at the record's level is this class's carries a record.
    if (!object ||
        method_slot(object, FTCheckRec_LEVEL, FTCheckRec_Slot_FTDestroy, 0) != reinterpret_cast<VQSProc>(&rec_destroy))
        return nullptr;
    return reinterpret_cast<CheckRecord *>(object->levelWords[FTCheckRec_LEVEL]);
}

// ---- Loading from a form node ------------------------------------------------------------

// A node's text, freed with the holder.
struct NodeText {
    W *p = nullptr;
    NodeText() = default;
    NodeText(const NodeText &) = delete;
    NodeText &operator=(const NodeText &) = delete;
    ~NodeText() { cp_freeW(p); }
    bool fits() const { return !p || std::char_traits<W>::length(p) <= kMaxNodeText; }
};

// The XFDL types of elements (Element_GetXFDLType).
constexpr uint32_t kKindForm = 1, kKindPage = 2, kKindItem = 3, kKindArgument = 5, kKindOther = 6;

// A format element's identifier as its form node answers it: its local name, "prefix:local"
// for an element outside every XFDL namespace that has a prefix, none for an "ae" argument.
std::optional<std::u16string> format_identifier(uint32_t kind, const W *localName, bool inXfdl, const W *prefix) {
    std::optional<std::u16string> name;
    if (localName) name = localName;
    if (!inXfdl && prefix && *prefix) name = std::u16string(prefix) + u":" + name.value_or(u"");
    if (kind == kKindArgument && name == u"ae") return std::nullopt;
    return name;
}

// A copy of `from` in `to` (nothing for none); false when memory ran out.
bool copy_text(const std::optional<std::u16string> &from, NodeText &to) {
    if (!from) return true;
    to.p = dup_wide(*from);
    return to.p != nullptr;
}

// The name under which a form node of the object model keeps its record.
constexpr const char16_t *kModelFormNodeRecord = u"com.vexo.xfdl.DOMformNodeP";

// The format's nodes read through their form nodes: every child reached is made a form
// node (and stays one, kept by its element).
struct FormNodeTree {
    using Node = VQSObject;
    using Arg = VQSObject;
    static Node first(VQSObject node) { return ZFLGetChildren(node); }
    static Node next(VQSObject node) { return ZFLGetNext(node); }
    static bool literal(VQSObject node, NodeText &text) { return ZFLGetLiteralExW(node, nullptr, &text.p) == 0; }
    static bool info(VQSObject node, NodeText &literal, NodeText &identifier) {
        NodeText type, compute;
        return ZFLGetInfoExW(node, &type.p, &literal.p, &compute.p, &identifier.p, nullptr) == 0;
    }
};

// The same nodes read from the format option's DOM elements, as their form nodes answer
// (the children and siblings skip elements of XFDL type "other"; a node's literal is its
// XFDL value; its identifier is its name, "prefix:local" outside every XFDL namespace,
// none for an "ae" argument), without making a form node for any of them. A form node
// no program was handed cannot be told from one never made, and one asked for later is
// made then.
class ElementTree {
public:
    using Arg = VQSObject;
    // An element reference held by the walk.
    class Node {
    public:
        Node() = default;
        explicit Node(VQSObject o) : o_(o) {}
        Node(Node &&other) noexcept : o_(other.o_) { other.o_ = nullptr; }
        Node &operator=(Node &&other) noexcept {
            std::swap(o_, other.o_);
            return *this;
        }
        Node(const Node &) = delete;
        Node &operator=(const Node &) = delete;
        ~Node() {
            if (o_) VQSObject_ReleaseRef(o_);
        }
        operator VQSObject() const { return o_; }
        VQSObject *out() { return &o_; }

    private:
        VQSObject o_ = nullptr;
    };

    static Node first(VQSObject element) {
        Node child;
        if (!element || Node_GetFirstChildByType(element, kElementNode, child.out()) != 0) return Node();
        return skip_other(std::move(child));
    }
    static Node next(VQSObject element) {
        Node sibling;
        if (!element || Node_GetNextSiblingByType(element, kElementNode, sibling.out()) != 0) return Node();
        return skip_other(std::move(sibling));
    }
    static bool literal(VQSObject element, NodeText &text) { return Element_GetXFDLValueW(element, &text.p) == 0; }
    static bool info(VQSObject element, NodeText &literal, NodeText &identifier) {
        uint32_t kind = 0;
        if (Element_GetXFDLType(element, &kind) != 0 || kind < kKindForm || kind > kKindOther) return false;
        if (kind == kKindPage || kind == kKindItem) return Element_GetXFDLAttributeW(element, u"sid", &identifier.p) == 0;
        if (kind == kKindForm) return true;
        if (Element_GetXFDLValueW(element, &literal.p) != 0) return false;
        NodeText localName, prefix;
        int32_t inXfdl = -1;
        if (Node_GetLocalNameW(element, &localName.p) != 0 || Node_IsInXFDLNamespace(element, &inXfdl) != 0)
            return false;
        // The prefix is asked only where it can show (0 is "in an XFDL namespace").
        if (inXfdl != 0 && Node_GetPrefixW(element, &prefix.p) != 0) return false;
        return copy_text(format_identifier(kind, localName.p, inXfdl == 0, prefix.p), identifier);
    }

private:
    static constexpr int16_t kElementNode = 1;

    // The element, or the first sibling after it that is not of type "other"; none when a
    // call fails.
    static Node skip_other(Node element) {
        while (element) {
            uint32_t kind = 0;
            if (Element_GetXFDLType(element, &kind) != 0) return Node();
            if (kind != kKindOther) return element;
            Node sibling;
            if (Node_GetNextSiblingByType(element, kElementNode, sibling.out()) != 0) return Node();
            element = std::move(sibling);
        }
        return element;
    }
};

// The same answers from the DOM module's reading of the option's elements in one call
// (tamberly/format_tree.h): the elements it tells, in document order, each answering as
// its element does above.
class FlatTree {
public:
    struct Entry {
        int32_t level;
        uint32_t type;
        std::optional<std::u16string> value, sid, localName, prefix;
        bool inXfdl;
    };
    using Node = const Entry *;
    using Arg = const Entry *;

    // The option itself first (level 0), then what the sink tells, then an end (level -1).
    std::vector<Entry> entries{Entry{0, 0, {}, {}, {}, {}, false}};

    static void sink(void *context, int32_t level, uint32_t type, const W *value, const W *sid, const W *localName,
                     int32_t inXfdl, const W *prefix) {
        auto text = [](const W *p) { return p ? std::optional<std::u16string>(p) : std::nullopt; };
        static_cast<FlatTree *>(context)->entries.push_back(
            Entry{level, type, text(value), text(sid), text(localName), text(prefix), inXfdl != 0});
    }
    void close() { entries.push_back(Entry{-1, 0, {}, {}, {}, {}, false}); }
    Node root() const { return entries.data(); }

    static Node first(Node e) { return e && e[1].level == e->level + 1 ? e + 1 : nullptr; }
    static Node next(Node e) {
        if (!e) return nullptr;
        for (Node n = e + 1; n->level >= e->level; ++n)
            if (n->level == e->level) return n;
        return nullptr;
    }
    static bool literal(Node e, NodeText &text) { return copy_text(e->value, text); }
    static bool info(Node e, NodeText &literal, NodeText &identifier) {
        if (e->type < kKindForm || e->type > kKindOther) return false;
        if (e->type == kKindPage || e->type == kKindItem) return copy_text(e->sid, identifier);
        if (e->type == kKindForm) return true;
        if (!copy_text(e->value, literal)) return false;
        return copy_text(format_identifier(e->type, e->localName ? e->localName->c_str() : nullptr, e->inXfdl,
                                           e->prefix ? e->prefix->c_str() : nullptr),
                         identifier);
    }
};

// The DOM module's reading (null where the element's document does not give one), asked
// once: the address stays valid while the module is loaded, and a loaded module stays.
tb::DocumentWorkOnce g_formatTreeRead{u"FormatTreeRead"};

TBFormatTreeProc format_tree_read(VQSObject element) {
    return reinterpret_cast<TBFormatTreeProc>(g_formatTreeRead.answer(element));
}

// The DOM module's reading of an item's format option (tamberly/format_tree.h), asked as
// the reading above is.
tb::DocumentWorkOnce g_formatValueCalls{u"FormatValueRead"};

// Whether the object is an element of the DOM module: its class's hierarchy holds the
// DOM module's element interface.
bool is_dom_element(VQSObject object) {
    constexpr std::u16string_view kElementInterface = u"com.Tamberly.dom.Element";
    const VQSInstanceRecord *inst = object ? object->instance : nullptr;
    if (!inst || !inst->cls) return false;
    for (const ClassRecord *c : inst->cls->hierarchy)
        if (c->name == kElementInterface) return true;
    return false;
}

// One keyword from a child of the format node: with an identifier, the identifier names the
// keyword and the arguments are the child's literal and its children's literals; without,
// the child's literal is the keyword.
//
// The XFDL form of the same keywords is also read: the constraints grouped in one
// "constraints" element (read as if they stood in the format itself), bounds given as
// "min" and "max" elements (in that order, whatever order they are written in; a range
// or length needs both), flags written as "on" or "off" ("mandatory" off is "optional",
// any other flag off sets nothing), and "patterns" for the templates.
template <class Tree>
int32_t set_check_option_by_node(CheckRecord &record, typename Tree::Arg child, bool inConstraints = false) {
    NodeText literal, identifier;
    if (!Tree::info(child, literal, identifier)) return kError;
    if (!literal.fits() || !identifier.fits()) return kError;
    if (!identifier.p || !*identifier.p) {
        if (!literal.p) return kError;
        return apply_keyword(record, literal.p, {});
    }
    const std::u16string_view name(identifier.p);
    if (name == u"constraints") {
        if (inConstraints) return kInvalid; // constraints are one level deep
        for (typename Tree::Node c = Tree::first(child); c; c = Tree::next(c))
            if (int32_t st = set_check_option_by_node<Tree>(record, c, true); st != kValid) return st;
        return kValid;
    }
    // An element without a value of its own (a keyword written as an empty element) has
    // no literal to give.
    std::vector<std::u16string> args;
    if (literal.p && *literal.p) args.emplace_back(literal.p);
    std::optional<std::u16string> low, high;
    bool hasChildren = false;
    for (typename Tree::Node c = Tree::first(child); c; c = Tree::next(c)) {
        hasChildren = true;
        NodeText text, childName;
        if (!Tree::info(c, text, childName) || !text.fits() || !childName.fits()) return kError;
        const std::u16string_view bound = childName.p ? std::u16string_view(childName.p) : std::u16string_view();
        if (bound == u"min" || bound == u"max") {
            (bound == u"min" ? low : high) = text.p ? std::u16string(text.p) : std::u16string();
            continue;
        }
        if (text.p) args.emplace_back(text.p);
    }
    if (low || high) {
        if (!low || !high || !args.empty()) return kInvalid;
        args = {*low, *high};
    }
    const std::u16string keyword(name == u"patterns" ? std::u16string_view(u"template") : name);
    if (args.size() == 1 && (args[0] == u"on" || args[0] == u"off") && !hasChildren) {
        if (args[0] == u"on") return apply_keyword(record, keyword, {});
        return keyword == u"mandatory" ? apply_keyword(record, u"optional", {}) : kValid;
    }
    return apply_keyword(record, keyword, args);
}

// The format node's first child names the type; each later child gives one keyword.
template <class Tree> int32_t load_tree(CheckRecord &r, typename Tree::Arg node) {
    typename Tree::Node first = Tree::first(node);
    if (!first) return kError;
    NodeText name;
    if (!Tree::literal(first, name) || !name.p || !name.fits()) return kError;
    int32_t type = type_code(name.p);
    if (type == kError) return kError;
    r.type = type;
    for (typename Tree::Node child = Tree::next(first); child; child = Tree::next(child)) {
        int32_t st = set_check_option_by_node<Tree>(r, child);
        if (st != kValid) {
            reset_format(r);
            return st;
        }
    }
    return finish_load(r);
}

// The format read from a format option's element (taken: the reference is given back).
int32_t load_element(CheckRecord &r, VQSObject element) {
    const ElementTree::Node held(element);
    // The DOM module's reading in one call where it answers as the elements would; else
    // the elements are asked one by one.
    if (TBFormatTreeProc read = format_tree_read(element)) {
        FlatTree tree;
        int32_t whole = 0;
        if (read(element, &FlatTree::sink, &tree, &whole) == 0 && whole) {
            tree.close();
            return load_tree<FlatTree>(r, tree.root());
        }
    }
    return load_tree<ElementTree>(r, held);
}

} // namespace

CheckRecord *record_of(VQSObject object) { return data_of(object); }

int32_t load_node(VQSObject object, VQSObject node) try {
    CheckRecord *r = data_of(object);
    if (!r || !node || r->loadState == kYes) {
        TB_CORE_INVALID(kLocLoadNode);
        return kError;
    }
    if (refused_destroyed_form(node, "FTLoadNode", kLocLoadNode)) return kError;
    // A form node of the object model (it carries the object model's record) stands for a
    // DOM element: the format is read from the element's tree. Any other form node is read
    // through its own methods, and asked nothing else.
    void *modelRecord = nullptr;
    VQSObject element = nullptr;
    if (VQSObject_GetData(node, kModelFormNodeRecord, &modelRecord) == 0 && modelRecord &&
        OMUtils_ConvertToNode(node, &element) == 0 && element)
        return load_element(*r, element);
    // An element of the DOM module (an item, as the format records' set-up gives it, which
    // then makes no object and no form node for the format option): the item's one format
    // option, read by the DOM module from the item where it answers as the option's
    // elements would, else through the option's element as its form node is read. An
    // element without one is refused: it has no form node's methods to be read by.
    if (is_dom_element(node)) {
        const auto *calls = reinterpret_cast<const TBFormatValueCalls *>(g_formatValueCalls.answer(node));
        FlatTree tree;
        int32_t whole = 0;
        if (calls && calls->read_item_format(node, &FlatTree::sink, &tree, &whole) == 0 && whole) {
            tree.close();
            return load_tree<FlatTree>(*r, tree.root());
        }
        VQSObject option = nullptr;
        if (calls && calls->item_format_option(node, &option) == 0 && option) return load_element(*r, option);
        TB_CORE_INVALID(kLocLoadNode);
        return kError;
    }
    return load_tree<FormNodeTree>(*r, node);
} TB_CORE_C_BOUNDARY(kLocLoadNode, kError)

VQSObject new_check_record(int32_t location) {
    TBStatus st = register_check_rec_class();
    VQSObject o = st == 0 ? VQSObject_AllocateObjectImpl(kCheckRecClass, kCheckRecVersion, 0, 0) : nullptr;
    if (o && !data_of(o)) {
        release_or_delete(o);
        o = nullptr;
    }
    if (!o) TB_CORE_CALL(location, st ? st : -1);
    return o;
}

TBStatus register_check_rec_class() {
    if (class_registered(kCheckRecClass, kCheckRecVersion)) return 0;
    FTCheckRec_EPV t{};
    FTCheckRec_InitTable(as_epv(t), FTCheckRec_VERSION);
#define TB_FT_SLOT(m, f) wide_slot<FTCheckRec_##m##_SlotA, FTCheckRec_##m##_SlotW>(&f)
    t.FTDestroy = &rec_destroy;
    t.FTLoad = TB_FT_SLOT(FTLoad, rec_load);
    t.FTLoadNode = &rec_load_node;
    t.FTGetCheckType = &rec_get_check_type;
    t.FTCheckRunningValue = &rec_check_running_value;
    t.FTCheckFinalValue = &rec_check_final_value;
    t.FTCheckValue = &rec_check_value;
    t.FTSetInputString = &rec_set_input; // narrow whatever the class's kind
    t.FTSetUserPrefs = &rec_set_user_prefs;
    t.FTGetFieldTemplate = TB_FT_SLOT(FTGetFieldTemplate, rec_get_field_template);
    t.FTGetChangedFlag = &rec_get_changed_flag;
    t.FTGetInputEmptyFlag = &rec_get_input_empty_flag;
    t.FTGetMessage = TB_FT_SLOT(FTGetMessage, rec_get_message);
    t.FTGetOutputString = TB_FT_SLOT(FTGetOutputString, rec_get_output);
    t.FTSetInputStringEx = TB_FT_SLOT(FTSetInputStringEx, rec_set_input_ex);
    t.FTGetOutputStringEx = TB_FT_SLOT(FTGetOutputStringEx, rec_get_output_ex);
    t.FTGetMessageEx = TB_FT_SLOT(FTGetMessageEx, rec_get_message_ex);
    t.FTGetFieldTemplateEx = TB_FT_SLOT(FTGetFieldTemplateEx, rec_get_field_template_ex);
    t.FTGetFieldTemplateList = TB_FT_SLOT(FTGetFieldTemplateList, rec_get_field_template_list);
#undef TB_FT_SLOT
    // Records are reference counted: the form's items hold theirs as user data, and the
    // last reference ends the record (FTDestroy gives up the caller's).
    TBStatus st = register_generated_class(kCheckRecClass, FTCheckRec_VERSION, FTCheckRec_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, nullptr, as_epv(t)},
                                           FTCheckRec_MethodNames,
                                           static_cast<int32_t>(std::size(FTCheckRec_MethodNames)));
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kCheckRecClass, kCheckRecVersion, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kCheckRecClass, kCheckRecVersion, &on_destruction, 0);
    if (st != 0) TB_CORE_CALL(kLocClass, st);
    return st;
}

} // namespace tb::core::ftypes

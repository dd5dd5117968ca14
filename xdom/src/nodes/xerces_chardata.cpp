// The classes of attributes and character data: XercesAttr, XercesCharacterData,
// XercesText, XercesCDATASection, XercesComment and XercesProcessingInstruction. Each
// forwards its interface's methods to the Xerces-C node and fires the queued events of
// every change.
#define XDOM_SOURCE "xdom/nodes/xerces_chardata"

#include <string>

#include "Attr_impl.h"
#include "CharacterData_impl.h"
#include "Node_impl.h"
#include "ProcessingInstruction_impl.h"
#include "Text_impl.h"
#include "events/mutation.h"
#include "support/char_rule.h"
#include "forms/form_helpers.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::change;
using nodes::get_bool;
using nodes::get_node;
using nodes::get_string;

// Location values that a method hands to its checks, to self, guarded, wrap and fire. The steps of
// one method share one value, so it tells which method reported, not which step. The numbers are
// written out and do not follow the order of the list (IsAttached has 6228,
// IsWhitespaceInElementContent 3992), so a new entry needs its own number and must not rely on
// counting on from the one before.
enum : int32_t {
    kLocAttrRegister = 2636,
    kLocAttrGetName = 2640,
    kLocAttrGetSpecified = 2641,
    kLocAttrGetValue = 2642,
    kLocAttrSetValue = 2643,
    kLocAttrGetOwnerElement = 2644,
    kLocAttrIsAttached = 6228,
    kLocCDRegister = 2754,
    kLocCDGetData = 2757,
    kLocCDSetData = 2758,
    kLocCDGetLength = 2759,
    kLocCDSubstringData = 2760,
    kLocCDAppendData = 2761,
    kLocCDInsertData = 2762,
    kLocCDDeleteData = 2763,
    kLocCDReplaceData = 2764,
    kLocTextRegister = 2788,
    kLocSplitText = 2791,
    kLocIsWhitespaceInElementContent = 3992,
    kLocGetWholeText = 2793,
    kLocReplaceWholeText = 2794,
    kLocIsIgnorableWhitespace = 4263,
    kLocCDATARegister = 2751,
    kLocCommentRegister = 2765,
    kLocPIRegister = 2782,
    kLocPIGetTarget = 2785,
    kLocPIGetData = 2786,
    kLocPISetData = 2787,
};

// These two names are constants because each is used twice: as the name its own class registers
// under, and as the base from which a derived class takes its levels. A changed spelling must
// reach both places.
constexpr const char16_t *kCharacterDataClass = u"com.Tamberly.dom.xerces.XercesCharacterData";
constexpr const char16_t *kTextClass = u"com.Tamberly.dom.xerces.XercesText";

// ---- Attr ----

int32_t attr_get_name(VQSObject o, TBWChar **out) {
    return get_string<DOMAttr>(o, out, kLocAttrGetName, [](DOMAttr *a) { return a->getName(); });
}
int32_t attr_get_specified(VQSObject o, int32_t *out) {
    return get_bool<DOMAttr>(o, out, kLocAttrGetSpecified, [](DOMAttr *a) { return a->getSpecified(); });
}
int32_t attr_get_value(VQSObject o, TBWChar **out) {
    return get_string<DOMAttr>(o, out, kLocAttrGetValue, [](DOMAttr *a) { return a->getValue(); });
}
// The facade raises one "DOMAttrModified" (modification) at the owner element when the
// value changes; an attribute without owner element, or the same value, changes silently.
int32_t attr_set_value(VQSObject o, const TBWChar *value) {
    // A null value is replaced before the call, so set_attr_value gets a valid pointer in every
    // case. The character data setters below pass their pointer on as it came.
    return change<DOMAttr>(o, kLocAttrSetValue, [&](DOMAttr *a) { mutate::set_attr_value(a, value ? value : u""); });
}
int32_t attr_get_owner_element(VQSObject o, VQSObject *out) {
    // A detached attribute has no owner element; Xerces-C then answers null, and that null is what
    // goes on to be wrapped.
    return get_node<DOMAttr>(o, out, kLocAttrGetOwnerElement, [](DOMAttr *a) { return a->getOwnerElement(); });
}
// Replaces the Node method for attributes. In the DOM an attribute has no parent node, even while
// it sits on an element, so a test by parent would call each attribute detached; the owner element
// is the link that counts.
int32_t attr_is_attached(VQSObject o, int32_t *out) {
    return get_bool<DOMAttr>(o, out, kLocAttrIsAttached, [](DOMAttr *a) { return a->getOwnerElement() != nullptr; });
}

// ---- CharacterData ----
// Offsets and counts are 16-bit units; a negative one reaches Xerces-C as a value beyond
// every length, which it refuses with its index-size error.

XMLSize_t units(int32_t n) { return n < 0 ? static_cast<XMLSize_t>(-1) : static_cast<XMLSize_t>(n); }

int32_t cd_get_data(VQSObject o, TBWChar **out) {
    return get_string<DOMCharacterData>(o, out, kLocCDGetData, [](DOMCharacterData *c) { return c->getData(); });
}
int32_t cd_set_data(VQSObject o, const TBWChar *data) {
    // A null pointer goes to mutate::set_data unchanged; the same holds for the append, insert and
    // replace methods and for pi_set_data.
    return change<DOMCharacterData>(o, kLocCDSetData, [&](DOMCharacterData *c) { mutate::set_data(c, data); });
}
// Written out in full because the result is a number, which neither get_string nor get_bool
// delivers. The output is set to 0 before the node is looked up, so a caller that ignores the
// status still reads a defined value.
int32_t cd_get_length(VQSObject o, int32_t *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocCDGetLength);
        return -1;
    }
    *out = 0;
    auto *c = nodes::self<DOMCharacterData>(o, kLocCDGetLength);
    if (!c) return -1;
    return guarded(kLocCDGetLength, [&]() -> TBStatus {
        *out = static_cast<int32_t>(c->getLength());
        return 0;
    });
}
// By the DOM's rules a range that runs past the end is cut there: on "abcdef", offset 2 and count
// 3 give "cde", and offset 4 with count 10 gives "ef". A character outside the basic plane takes
// two units, so a range can split it.
int32_t cd_substring_data(VQSObject o, int32_t offset, int32_t count, TBWChar **out) {
    return get_string<DOMCharacterData>(o, out, kLocCDSubstringData, [&](DOMCharacterData *c) {
        return c->substringData(units(offset), units(count));
    });
}
int32_t cd_append_data(VQSObject o, const TBWChar *data) {
    return change<DOMCharacterData>(o, kLocCDAppendData, [&](DOMCharacterData *c) { mutate::append_data(c, data); });
}
int32_t cd_insert_data(VQSObject o, int32_t offset, const TBWChar *data) {
    // An offset equal to the length is still valid and puts the text at the end, as cd_append_data
    // does.
    return change<DOMCharacterData>(o, kLocCDInsertData,
                                    [&](DOMCharacterData *c) { mutate::insert_data(c, units(offset), data); });
}
// With "abcdef", offset 1 and count 2, "bc" goes and "adef" stays.
int32_t cd_delete_data(VQSObject o, int32_t offset, int32_t count) {
    return change<DOMCharacterData>(o, kLocCDDeleteData, [&](DOMCharacterData *c) {
        mutate::delete_data(c, units(offset), units(count));
    });
}
// Takes out the range and puts the data in its place in one call: "abcdef" with offset 1, count 2
// and data "X" becomes "aXdef". The two pieces need not be equally long.
int32_t cd_replace_data(VQSObject o, int32_t offset, int32_t count, const TBWChar *data) {
    return change<DOMCharacterData>(o, kLocCDReplaceData, [&](DOMCharacterData *c) {
        mutate::replace_data(c, units(offset), units(count), data);
    });
}

// ---- Text ----

int32_t text_split_text(VQSObject o, int32_t offset, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocSplitText);
        return -1;
    }
    *out = nullptr;
    auto *t = nodes::self<DOMText>(o, kLocSplitText);
    if (!t) return -1;
    DOMText *made = nullptr;
    // The split and the wrapping of its result run in one guarded step, and its status decides
    // whether events are fired at all.
    TBStatus st = guarded(kLocSplitText, [&]() -> TBStatus {
        made = mutate::split_text(t, units(offset));
        return nodes::wrap(made, out, kLocSplitText);
    });
    if (st != 0) return st;
    // Fired last, so `out` is already set when event handling starts. The target is the original
    // node, which keeps its place in the tree after a split.
    return nodes::fire(t, kLocSplitText);
}

// True if no unit fails the layout-space test. A null pointer and an empty string have no unit to
// fail and so give true as well.
bool only_space(const XMLCh *s) {
    for (; s && *s; ++s)
        if (!is_xml_layout_space(*s)) return false;
    return true;
}

// Looks just at the text of this node. The parent and its content model play no part, so white
// space between words of mixed content answers true too.
int32_t text_is_whitespace_in_element_content(VQSObject o, int32_t *out) {
    return get_bool<DOMText>(o, out, kLocIsWhitespaceInElementContent,
                             [](DOMText *t) { return only_space(t->getNodeValue()); });
}
// Joins this node's text with that of its logically adjacent text nodes in document order; the
// tree is left as it is. For neighbours "ab" and "cd", either node answers "abcd".
int32_t text_get_whole_text(VQSObject o, TBWChar **out) {
    return get_string<DOMText>(o, out, kLocGetWholeText, [](DOMText *t) { return t->getWholeText(); });
}

// Replaces the whole run of adjacent text nodes that text_get_whole_text would join, so other
// nodes than the one behind `o` may leave the tree. Wrappers a caller holds on those neighbours
// then stand for detached nodes.
int32_t text_replace_whole_text(VQSObject o, const TBWChar *content, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocReplaceWholeText);
        return -1;
    }
    *out = nullptr;
    auto *t = nodes::self<DOMText>(o, kLocReplaceWholeText);
    if (!t) return -1;
    // Must be read before the change: the replacement can take `t` out of the tree, and its parent
    // could not be found from it afterwards. A node without a parent serves as its own target.
    DOMNode *fireAt = t->getParentNode() ? t->getParentNode() : t;
    TBStatus st = guarded(kLocReplaceWholeText, [&]() -> TBStatus {
        return nodes::wrap(mutate::replace_whole_text(t, content), out, kLocReplaceWholeText);
    });
    if (st != 0) return st;
    return nodes::fire(fireAt, kLocReplaceWholeText);
}

int32_t text_is_ignorable_whitespace(VQSObject o, int32_t *out) {
    return get_bool<DOMText>(o, out, kLocIsIgnorableWhitespace,
                             [](DOMText *t) { return Xerces_IsIgnorableWhitespaceNode(t) == 0; });
}

// ---- ProcessingInstruction ----

int32_t pi_get_target(VQSObject o, TBWChar **out) {
    return get_string<DOMProcessingInstruction>(o, out, kLocPIGetTarget,
                                                [](DOMProcessingInstruction *p) { return p->getTarget(); });
}
int32_t pi_get_data(VQSObject o, TBWChar **out) {
    return get_string<DOMProcessingInstruction>(o, out, kLocPIGetData,
                                                [](DOMProcessingInstruction *p) { return p->getData(); });
}
int32_t pi_set_data(VQSObject o, const TBWChar *data) {
    // A processing instruction has data but is no DOMCharacterData in Xerces-C, so it needs its
    // own setter and cannot share cd_set_data.
    return change<DOMProcessingInstruction>(o, kLocPISetData,
                                            [&](DOMProcessingInstruction *p) { mutate::set_pi_data(p, data); });
}

// A class derived from another of the module: `levels` levels, all but the last taken
// from `base`, the last one `table`.
TBStatus register_derived(ClassGuard &guard, const char16_t *name, const char16_t *interfaceName, int32_t flags,
                          int32_t location, int32_t levels, const char16_t *base, EPV *table) {
    // The pair {nullptr, base} describes the first level: no table of its own, just the class to
    // take it from. The base given after it serves the levels between the first and the last.
    return register_derived_class(guard, name, interfaceName, nodes::kNodeClassVersion, flags, location, levels,
                                  {nullptr, base}, base, table);
}

} // namespace

// Fills its ClassDefinition directly instead of using register_derived, which can replace the last
// level alone; here level 1 differs from the base as well.
TBStatus VQS_XercesAttr_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Attr);
    // Leaves before the static tables are touched, so a repeated call does not rebuild tables that
    // a registered class is using.
    if (registered(guard)) return 0;
    // Level 1 replaces one Node slot: an attribute is attached when it has an owner.
    static Node_EPV node{};
    // The init call must come before the slots are set. A slot not named afterwards stays as the
    // init call leaves it.
    Node_InitTable(reinterpret_cast<EPV *>(&node), Node_VERSION);
    XDOM_SLOT(node, Node, IsAttached, &attr_is_attached);
    static Attr_EPV t{};
    Attr_InitTable(reinterpret_cast<EPV *>(&t), Attr_VERSION);
    XDOM_SLOT(t, Attr, GetName, &attr_get_name);
    XDOM_SLOT(t, Attr, GetSpecified, &attr_get_specified);
    XDOM_SLOT(t, Attr, GetValue, &attr_get_value);
    XDOM_SLOT(t, Attr, SetValue, &attr_set_value);
    XDOM_SLOT(t, Attr, GetOwnerElement, &attr_get_owner_element);
    // GetSchemaTypeInfo and IsId stay empty.
    ClassDefinition def{};
    def.name = u"com.Tamberly.dom.xerces.XercesAttr";
    def.interfaceName = u"com.Tamberly.dom.Attr";
    def.interfaceVersion = Attr_VERSION;
    def.flags = kClassFlagsUnlocked;
    def.location = kLocAttrRegister;
    def.levelCount = 3;
    // A level names a table, a class to take from, or both. Level 0 has just the class; level 1
    // has a table with one slot set and the class for the rest; level 2 is the attribute's own and
    // takes from no class.
    def.levels[0] = {nullptr, kNodeClass};
    def.levels[1] = {reinterpret_cast<EPV *>(&node), kNodeClass};
    def.levels[2] = {reinterpret_cast<EPV *>(&t), nullptr};
    return register_class(def, guard);
}

TBStatus VQS_XercesCharacterData_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::CharacterData);
    if (registered(guard)) return 0;
    // Static because its address is handed to the registration and must stay valid after this
    // function returns. The same goes for the other tables here.
    static CharacterData_EPV t{};
    CharacterData_InitTable(reinterpret_cast<EPV *>(&t), CharacterData_VERSION);
    XDOM_SLOT(t, CharacterData, GetData, &cd_get_data);
    XDOM_SLOT(t, CharacterData, SetData, &cd_set_data);
    XDOM_SLOT(t, CharacterData, GetLength, &cd_get_length);
    XDOM_SLOT(t, CharacterData, SubstringData, &cd_substring_data);
    XDOM_SLOT(t, CharacterData, AppendData, &cd_append_data);
    XDOM_SLOT(t, CharacterData, InsertData, &cd_insert_data);
    XDOM_SLOT(t, CharacterData, DeleteData, &cd_delete_data);
    XDOM_SLOT(t, CharacterData, ReplaceData, &cd_replace_data);
    // Three levels: two from the Node class and this table as the third. The classes derived from
    // it count on from there, so a level added here shifts the numbers given for Text,
    // CDATASection and Comment.
    return register_derived(guard, kCharacterDataClass, u"com.Tamberly.dom.CharacterData", kClassFlagsUnlocked,
                            kLocCDRegister, 3, kNodeClass, reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesText_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Text);
    if (registered(guard)) return 0;
    static Text_EPV t{};
    Text_InitTable(reinterpret_cast<EPV *>(&t), Text_VERSION);
    XDOM_SLOT(t, Text, SplitText, &text_split_text);
    XDOM_SLOT(t, Text, IsWhitespaceInElementContent, &text_is_whitespace_in_element_content);
    XDOM_SLOT(t, Text, GetWholeText, &text_get_whole_text);
    XDOM_SLOT(t, Text, ReplaceWholeText, &text_replace_whole_text);
    XDOM_SLOT(t, Text, IsIgnorableWhitespace, &text_is_ignorable_whitespace);
    // Four levels: the three of the character data class, then the Text table.
    return register_derived(guard, kTextClass, u"com.Tamberly.dom.Text", kClassFlagsUnlocked, kLocTextRegister, 4,
                            kCharacterDataClass, reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesCDATASection_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::CDATASection);
    // The interface adds no methods, but its level still needs a table, so an empty one stands
    // there. With no slots to fill, the early return of the other functions is left out and the
    // guard is just passed on.
    static nodes::EmptyTable t{nullptr, 0, nodes::kNodeClassVersion};
    // Five levels: four from the Text class and the empty one, so a CDATA section answers
    // SplitText and the rest through the Text functions above.
    return register_derived(guard, u"com.Tamberly.dom.xerces.XercesCDATASection", u"com.Tamberly.dom.CDATASection",
                            kClassFlagsUnlocked, kLocCDATARegister, 5, kTextClass, reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesComment_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Comment);
    static nodes::EmptyTable t{nullptr, 0, nodes::kNodeClassVersion};
    // The class name keeps the package spelling every module knows it by.
    return register_derived(guard, u"com.Tamberly.dom.xercse.XercesComment", u"com.Tamberly.dom.Comment",
                            kClassFlagsUnlocked, kLocCommentRegister, 4, kCharacterDataClass,
                            reinterpret_cast<EPV *>(&t));
}

TBStatus VQS_XercesProcessingInstruction_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::ProcessingInstruction);
    if (registered(guard)) return 0;
    static ProcessingInstruction_EPV t{};
    ProcessingInstruction_InitTable(reinterpret_cast<EPV *>(&t), ProcessingInstruction_VERSION);
    XDOM_SLOT(t, ProcessingInstruction, GetTarget, &pi_get_target);
    XDOM_SLOT(t, ProcessingInstruction, GetData, &pi_get_data);
    XDOM_SLOT(t, ProcessingInstruction, SetData, &pi_set_data);
    // Derived straight from the Node class, so GetData and SetData sit in this class's own third
    // level and have nothing to do with the character data slots of the same name.
    return register_derived(guard, u"com.Tamberly.dom.xerces.XercesProcessingInstruction",
                            u"com.Tamberly.dom.ProcessingInstruction", kClassFlagsUnlocked, kLocPIRegister, 3,
                            kNodeClass, reinterpret_cast<EPV *>(&t));
}

} // namespace tb::xdom

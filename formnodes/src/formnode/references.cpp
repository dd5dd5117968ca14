// Form-node methods: references and computes. Finding nodes by reference string and code,
// building a node's reference string, reading and writing a node's compute (its XFDL
// attribute "compute"), switching the form's compute system on and off, and telling
// controlled options.
#include <cstdio>
#include <string>

#include "Attr.h"
#include "ComputeManager.h"
#include "Element.h"
#include "Node.h"
#include "NodeList.h"
#include "Reference.h"
#include "XFDLReference.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "platform/utf.h"
#include "platform/xml_chars.h"
#include "tamberly/cp_string.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "xfdlcodes/codes.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {

namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// The reference type and refinement bits that a dereference flags word stands for;
// false for a flags word of no known kind. `version` is the XFDL version of the node, read
// only for the group searches.
bool reference_type_of(uint32_t flags, uint32_t version, uint32_t *type) {
    const uint32_t low = flags & 0xFFFFu;
    const uint32_t one = low & 0x1u;
    auto group_bits = [&]() {
        uint32_t bits = one;
        if ((low & 0x6u) == 0x2u) bits |= 0x2u;
        if ((low & 0x6u) == 0x4u) bits |= 0x4u;
        if (version < 0x04050300u) bits |= 0x10u;
        return bits;
    };
    switch (flags & 0xFFFF0000u) {
    case 0x00010000u: *type = 0x00000000u | one; return true;
    case 0x00020000u: *type = 0x00010000u; return true;
    case 0x00030000u: *type = 0x00020000u | group_bits(); return true;
    case 0x00040000u: *type = 0x00030000u | group_bits(); return true;
    case 0x00050000u: *type = 0x00040000u | one; return true;
    case 0x00060000u: *type = 0x00050000u; return true;
    case 0x00070000u:
    case 0x00080000u: *type = 0x00060000u; return true;
    case 0x00090000u: *type = 0x00070000u | one; return true;
    default: return false;
    }
}

constexpr int16_t kUnknownItemType = 0x3FFF;
constexpr int16_t kUnknownOption = 0x7FFF;
constexpr int32_t kDomGetByReference = 119911;
constexpr int32_t kDomGetOwnerDocument = 114444;
constexpr int32_t kDomGetXFDLAttributeNode = 115589;
constexpr int32_t kDomGetReference = 114570;
constexpr int32_t kDomIsControlled = 130307;

bool is_item_code(int16_t code) { return (code & 0xF000) == 0x2000; }
bool is_option_code(int16_t code) { return (code & 0xF000) == 0x4000; }
bool group_kind(uint32_t flags) {
    uint32_t kind = flags & 0xFFFF0000u;
    return kind == 0x00030000u || kind == 0x00040000u;
}

// The first node of a resolved list as a form node (null for an empty list). A node with
// no parent lies outside the form tree and is given its stand-alone form node.
VQSObject first_node_of(VQSObject list, const char16_t *reference, int32_t location) {
    int32_t length = 0;
    if (int32_t st = NodeList_GetLength(list, &length); st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    if (length <= 0) return nullptr;
    OwnedRef first, parent;
    if (int32_t st = NodeList_Item(list, 0, first.out()); st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    if (!first) return nullptr;
    if (int32_t st = Node_GetParentNode(first, parent.out()); st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    VQSObject formNode = nullptr;
    int32_t st = parent ? form_node_of(first.release(), &formNode, true)
                        : convert_detached_node(first, reference, &formNode);
    if (st != 0) {
        NC_CALL(location, st);
        return nullptr;
    }
    return formNode;
}

// Code 0x7FFF: the first option of the node the reference names that lies outside every
// XFDL namespace.
VQSObject first_foreign_option(VQSObject node, const char16_t *scheme, const char16_t *reference,
                               VQSObject relative, int32_t location) {
    // An empty reference names the node itself under every walk, so that case needs no
    // resolver.
    const int32_t seed = ZEGetErrorSeedW();
    VQSObject found = !reference || !reference[0] ? node
                                                   : ZFLDereferenceExW(node, scheme, reference, 0, 0x00020000u, relative);
    if (!found) {
        // Nothing named: none, quietly, unless the inner call failed.
        if (ZEGetErrorSeedW() != seed && ZEIsErrorW() == 0) NC_CALL(location, 0);
        return nullptr;
    }
    for (VQSObject child = ZFLGetChildren(found); child; child = ZFLGetNext(child)) {
        int32_t inXfdl = 0;
        if (int32_t st = ZFLIsXFDL(child, &inXfdl); st != 0) {
            NC_CALL(location, st);
            return nullptr;
        }
        if (inXfdl != 0) return child;
    }
    return nullptr;
}

// The reference kind that the flags name, as `type`: none is the caller's mistake, failed
// (118) with a text that names the function, the flags and the reference. A group kind is
// read in the document's own version. True when refused or when reading the version failed.
bool flags_refused(VQSObject element, const char16_t *reference, uint32_t flags, int32_t location,
                   const char *function, const char *ordinal, uint32_t *type) {
    uint32_t version = 0x06050300u;
    if (group_kind(flags)) {
        if (int32_t st = Node_GetXFDLVersion(element, &version); st != 0) {
            NC_CALL(location, st);
            return true;
        }
    }
    if (reference_type_of(flags, version, type)) return false;
    char head[160];
    std::snprintf(head, sizeof head, "%s: the flags (its %s argument) 0x%X of the reference \"", function, ordinal,
                  static_cast<unsigned>(flags));
    std::u16string reason = platform::utf8_to_utf16(head);
    reason.append(reference ? reference : u"");
    reason.append(u"\" name no reference kind: give ZFL_REFERENCE_OPTION (0x10000) for an option, "
                  u"ZFL_REFERENCE_ITEM (0x20000) for an item, or another ZFL_REFERENCE_* kind");
    NC_REPORT(TB_ERRKIND_CALL, 0, location, TB_MSG_CALL_FAILED, reason.c_str());
    return true;
}

VQSObject dereference_ex(VQSObject node, const char16_t *scheme, const char16_t *reference, int16_t code,
                         uint32_t flags, VQSObject relative) {
    constexpr int32_t location = NC_LOC(ZFLDereferenceEx);
    VQSObject element = nullptr, relativeElement = nullptr;
    if (element_of(node, &element, location, kDomGetByReference) != 0) return nullptr;
    if (!relative) relative = node;
    if (element_of(relative, &relativeElement, location, kDomGetByReference) != 0) return nullptr;

    if (code == kUnknownOption) {
        if ((flags & 0xFFFF0000u) != 0x00010000u) {
            VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED,
                      u"the reference code 0x7FFF (an option outside XFDL) is served with ZFL_REFERENCE_OPTION "
                      u"(0x10000) only");
            return nullptr;
        }
        return first_foreign_option(node, scheme, reference, relative, location);
    }
    if (code == kUnknownItemType) {
        VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED,
                  u"the reference code 0x3FFF (an item type outside XFDL) cannot be dereferenced");
        return nullptr;
    }

    uint32_t type = 0;
    if (flags_refused(element, reference, flags, location, "ZFLDereferenceEx", "fifth", &type)) return nullptr;

    // The direct path: the reference as given, or the keyword of the code when no
    // reference string narrows it. Everything else goes through the compute system.
    const bool noReference = !reference || !reference[0];
    const char16_t *direct = nullptr;
    bool directPath = false;
    if (code == 0) {
        direct = reference;
        directPath = true;
    } else if ((is_item_code(code) || is_option_code(code)) && !group_kind(flags) && noReference) {
        // The keyword tables' own string (not freed); none for a code they do not assign.
        const auto tableCode = static_cast<uint16_t>(code);
        direct = is_item_code(code) ? CDFindItemTypeNameW(tableCode) : CDFindOptionTypeNameW(tableCode);
        directPath = direct != nullptr;
    }

    OwnedRef list;
    if (directPath) {
        if (int32_t st = Element_GetByReferenceW(element, u"XFDL", direct, type, relativeElement, list.out());
            st != 0) {
            NC_CALL(location, st);
            return nullptr;
        }
    } else {
        OwnedRef manager, ref;
        if (int32_t st = ComputeManager_GetSingleton(manager.out()); st != 0 || !manager) {
            NC_CALL(location, st);
            return nullptr;
        }
        if (int32_t st = ComputeManager_CreateReferenceW(manager, scheme, reference, element, relativeElement,
                                                         ref.out());
            st != 0 || !ref) {
            NC_CALL(location, st);
            return nullptr;
        }
        int32_t st = XFDLReference_SetReferenceCode(ref, static_cast<uint32_t>(static_cast<uint16_t>(code)));
        if (st == 0) st = XFDLReference_SetReferenceType(ref, type);
        if (st == 0) st = Reference_Resolve(ref, list.out());
        if (st != 0) {
            NC_CALL(location, st);
            return nullptr;
        }
    }
    if (!list) return nullptr;
    return first_node_of(list, directPath ? direct : reference, location);
}

VQSObject dereference(VQSObject node, const char16_t *reference, int16_t code, uint32_t flags) {
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, NC_LOC(ZFLDereference)) != 0) return nullptr;
    // Flags that name no kind are refused under this function's own name, before the
    // extended form is asked.
    VQSObject element = nullptr;
    if (element_of(node, &element, NC_LOC(ZFLDereference), kDomGetByReference) != 0) return nullptr;
    uint32_t type = 0;
    if (flags_refused(element, reference, flags, NC_LOC(ZFLDereference), "ZFLDereference", "fourth", &type))
        return nullptr;
    return ZFLDereferenceExW(node, nullptr, reference, code, flags, nullptr);
}

int32_t get_reference_ex(VQSObject node, const char16_t *scheme, VQSObject namespaceNode, VQSObject start,
                         int16_t flag, char16_t **reference) {
    constexpr int32_t location = NC_LOC(ZFLGetReferenceEx);
    if (reference) *reference = nullptr;
    VQSObject element = nullptr, nsElement = nullptr, startElement = nullptr;
    if (element_of(node, &element, location, kDomGetReference) != 0) return -1;
    if (!reference) {
        NC_INVALID(location);
        return -1;
    }
    if (namespaceNode && element_of(namespaceNode, &nsElement, location, kDomGetReference) != 0) return -1;
    if (start && element_of(start, &startElement, location, kDomGetReference) != 0) return -1;
    if (int32_t st = Node_GetReferenceW(element, scheme, nsElement, startElement, flag, reference); st != 0) {
        *reference = nullptr;
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_reference(VQSObject node, char16_t **reference) {
    constexpr int32_t location = NC_LOC(ZFLGetReference);
    if (reference) *reference = nullptr;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, location) != 0) return -1;
    if (!reference) {
        NC_INVALID(location);
        return -1;
    }
    if (int16_t st = ZFLGetReferenceExW(node, nullptr, nullptr, nullptr, -1, reference); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// ---- computes ----

namespace {

// The element's compute as it stands: its "compute" attribute node (null: none) and text.
int32_t current_compute(VQSObject element, OwnedRef &attribute, OwnedText &text, int32_t location) {
    if (int32_t st = Element_GetXFDLAttributeNodeW(element, u"compute", attribute.out()); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (attribute) {
        if (int32_t st = Attr_GetValueW(attribute, text.out()); st != 0) {
            NC_CALL(location, st);
            return st;
        }
    }
    return 0;
}

// A compute the compute system refused (its parser's record stands) is taken back: the
// compute that stood before is set again, or the attribute removed when there was none,
// so the node keeps the compute it had and its value goes on following its inputs.
void restore_compute(VQSObject element, const OwnedRef &before, const OwnedText &text) {
    if (before) {
        Element_SetXFDLAttributeW(element, u"compute", text.get() ? text.get() : u"");
        return;
    }
    OwnedRef now, removed;
    if (Element_GetXFDLAttributeNodeW(element, u"compute", now.out()) == 0 && now)
        Element_RemoveAttributeNode(element, now, removed.out());
}

} // namespace

int32_t set_computation(VQSObject node, const char16_t *compute) {
    constexpr int32_t location = NC_LOC(ZFLSetComputation);
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, location) != 0) return -1;
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomGetXFDLAttributeNode) != 0) return -1;
    OwnedRef before;
    OwnedText text;
    if (current_compute(element, before, text, location) != 0) return -1;
    int32_t st = compute ? ZFLSetXFDLAttributeW(node, u"compute", compute) : ZFLRemoveXFDLAttributeW(node, u"compute");
    if (st != 0) {
        if (compute) restore_compute(element, before, text);
        NC_PASS(location, st);
        return st;
    }
    return 0;
}

// ZFLSetFormula and ZFLSetFormattedComputation: the same as ZFLSetComputation.
int32_t set_formula(VQSObject node, const char16_t *compute) {
    if (int16_t st = ZFLSetComputationW(node, compute); st != 0) {
        NC_PASS(NC_LOC(ZFLSetFormula), st);
        return st;
    }
    return 0;
}

int32_t set_formatted_computation(VQSObject node, const char16_t *compute) {
    if (int16_t st = ZFLSetComputationW(node, compute); st != 0) {
        NC_PASS(NC_LOC(ZFLSetFormattedComputation), st);
        return st;
    }
    return 0;
}

int32_t get_computation(VQSObject node, char16_t **compute) {
    constexpr int32_t location = NC_LOC(ZFLGetComputation);
    if (compute) *compute = nullptr;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, location) != 0) return -1;
    if (!compute) {
        NC_INVALID(location);
        return -1;
    }
    if (int16_t st = ZFLGetInfoExW(node, nullptr, nullptr, compute, nullptr, nullptr); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

// No formatting is applied: the same as ZFLGetComputation.
int32_t get_formatted_computation(VQSObject node, char16_t **compute) {
    constexpr int32_t location = NC_LOC(ZFLGetFormattedComputation);
    if (compute) *compute = nullptr;
    if (!compute) {
        NC_INVALID(location);
        return -1;
    }
    if (int32_t st = ZFLGetComputationW(node, compute); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t set_computation_and_literal(VQSObject node, const char16_t *compute, const char16_t *literal) {
    constexpr int32_t location = NC_LOC(ZFLSetComputationAndLiteral);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomGetXFDLAttributeNode) != 0) return -1;
    // The compute is set before the literal: a literal the value could not take is refused
    // before the compute changes.
    const size_t bad = literal ? xml_chars::first_unwritable(literal) : xml_chars::npos;
    if (bad != xml_chars::npos) {
        NC_REFUSE(location, ("the literal (its third argument): " + xml_chars::refusal(literal[bad])).c_str());
        return -1;
    }
    OwnedRef attribute;
    OwnedText current;
    if (current_compute(element, attribute, current, location) != 0) return -1;
    // None and the empty compute are the same; an unchanged compute is not written again,
    // so that the compute system sees no change for it.
    if (cp_strcmpW(current.get(), compute) != 0) {
        if (!compute) {
            OwnedRef removed;
            if (int32_t st = Element_RemoveAttributeNode(element, attribute, removed.out()); st != 0) {
                NC_CALL(location, st);
                return st;
            }
        } else if (int32_t st = Element_SetXFDLAttributeW(element, u"compute", compute); st != 0) {
            restore_compute(element, attribute, current);
            NC_PASS(location, st);
            return st;
        }
    }
    if (int32_t st = Element_SetXFDLValueW(element, literal); st != 0) {
        NC_PASS(location, st);
        return st;
    }
    return 0;
}

// ---- the form's compute system ----

// The owner document of the node's element and its form model record.
int32_t form_record(VQSObject node, OwnedRef &document, TBFormGlobals **globals, int32_t location) {
    *globals = nullptr;
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomGetOwnerDocument) != 0) return -1;
    if (int32_t st = Node_GetOwnerDocument(element, document.out()); st != 0 || !document) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    void *record = nullptr;
    if (int32_t st = FormModel_GetGlobals(document, &record); st != 0 || !record) {
        NC_CALL(location, st);
        return st ? st : -1;
    }
    *globals = static_cast<TBFormGlobals *>(record);
    return 0;
}

int32_t set_active_for_computational_system(VQSObject node, int16_t active) {
    constexpr int32_t location = NC_LOC(ZFLSetActiveForComputationalSystem);
    OwnedRef document;
    TBFormGlobals *globals = nullptr;
    if (int32_t st = form_record(node, document, &globals, location); st != 0) return st;
    int32_t state = TB_COMPUTE_RUNNING;
    if (active != 0) {
        // A form without a compute system keeps none.
        if (globals->computeState == TB_COMPUTE_OFF) return 0;
        state = TB_COMPUTE_SUSPENDED;
    }
    if (int32_t st = FormModel_SetComputeSystemState(document, globals, state); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_active_for_computational_system(VQSObject node, int16_t *active) {
    constexpr int32_t location = NC_LOC(ZFLGetActiveForComputationalSystem);
    if (active) *active = -1;
    DOMformNodePData *data = nullptr;
    if (get_node_data(node, &data, location) != 0) return -1;
    if (!active) {
        NC_INVALID(location);
        return -1;
    }
    OwnedRef document;
    TBFormGlobals *globals = nullptr;
    if (int32_t st = form_record(node, document, &globals, location); st != 0) return st;
    if (globals->computeState == TB_COMPUTE_RUNNING) *active = 0;
    return 0;
}

int16_t is_controlled(VQSObject node) {
    constexpr int32_t location = NC_LOC(ZFLIsControlled);
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kDomIsControlled) != 0) return -1;
    int32_t controlled = -1;
    if (int32_t st = Node_IsControlled(element, &controlled); st != 0) {
        NC_CALL(location, st);
        return -1;
    }
    return controlled == 0 ? 0 : -1;
}

} // namespace

void fill_reference_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLDereference, dereference);
    NC_SLOT(table, ZFLDereferenceEx, dereference_ex);
    NC_SLOT(table, ZFLGetReference, get_reference);
    NC_SLOT(table, ZFLGetReferenceEx, get_reference_ex);
    NC_SLOT(table, ZFLSetComputation, set_computation);
    NC_SLOT(table, ZFLSetFormula, set_formula);
    NC_SLOT(table, ZFLSetFormattedComputation, set_formatted_computation);
    NC_SLOT(table, ZFLGetComputation, get_computation);
    NC_SLOT(table, ZFLGetFormattedComputation, get_formatted_computation);
    NC_SLOT(table, ZFLSetComputationAndLiteral, set_computation_and_literal);
    NC_SLOT(table, ZFLSetActiveForComputationalSystem, set_active_for_computational_system);
    NC_SLOT(table, ZFLGetActiveForComputationalSystem, get_active_for_computational_system);
    NC_SLOT(table, ZFLIsControlled, is_controlled);
}

} // namespace tb::nodecompat

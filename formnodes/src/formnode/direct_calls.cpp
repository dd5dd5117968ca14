// Calls of a few methods without the API library's call frame (direct_calls.h says when).
#include "formnode/direct_calls.h"

#include <atomic>

#include "Element.h"
#include "Element_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace tb::nodecompat::direct {
namespace {

// What the frame needs to know of one method: its reporting source, where its slot lies,
// the lowest table version that holds it, the location of its records and whether it
// carries text (then the slot must take wide strings).
struct Method {
    const char16_t *source;
    int32_t level;
    int32_t slot;
    uint32_t version;
    int32_t location;
    bool text;
};

constexpr const char16_t *kNodeStub = u"gen_c/stubs/Node_stub";
constexpr const char16_t *kElementStub = u"gen_c/stubs/Element_stub";
constexpr const char16_t *kFormNodeStub = u"gen_c/stubs/formNodeP_stub";
// The lowest table versions of the methods: the node's walks by type came with its 1.1
// table, the form node's extended methods with its 1.3 table, the others are of the first.
constexpr uint32_t kFirstVersion = 0x01000300u;
constexpr uint32_t kByTypeVersion = 0x01010300u;
constexpr uint32_t kExVersion = 0x01030300u;

constexpr Method kLocalName{kNodeStub, Node_LEVEL, Node_Slot_GetLocalName, kFirstVersion, Node_ID_GetLocalName, true};
constexpr Method kPrefix{kNodeStub, Node_LEVEL, Node_Slot_GetPrefix, kFirstVersion, Node_ID_GetPrefix, true};
constexpr Method kInXFDLNamespace{kNodeStub,     Node_LEVEL, Node_Slot_IsInXFDLNamespace, kFirstVersion,
                                  Node_ID_IsInXFDLNamespace, false};
constexpr Method kNextSiblingByType{kNodeStub, Node_LEVEL, Node_Slot_GetNextSiblingByType, kByTypeVersion,
                                    Node_ID_GetNextSiblingByType, false};
constexpr Method kFirstChildByType{kNodeStub, Node_LEVEL, Node_Slot_GetFirstChildByType, kByTypeVersion,
                                   Node_ID_GetFirstChildByType, false};
constexpr Method kXFDLType{kElementStub, Element_LEVEL, Element_Slot_GetXFDLType, kFirstVersion,
                           Element_ID_GetXFDLType, false};
constexpr Method kXFDLValue{kElementStub, Element_LEVEL, Element_Slot_GetXFDLValue, kFirstVersion,
                            Element_ID_GetXFDLValue, true};
constexpr Method kInfoEx{kFormNodeStub, formNodeP_LEVEL, formNodeP_Slot_ZFLGetInfoEx, kExVersion,
                         formNodeP_ID_ZFLGetInfoEx, true};
constexpr Method kLiteralEx{kFormNodeStub, formNodeP_LEVEL, formNodeP_Slot_ZFLGetLiteralEx, kExVersion,
                            formNodeP_ID_ZFLGetLiteralEx, true};

// Slots and kind cells are read as the frame reads them: a method installed on another
// thread is seen whole or not at all.
VQSProc load(EPV *table, int32_t at) {
    return std::atomic_ref<VQSProc>(table->slots[at]).load(std::memory_order_acquire);
}

// Whether the slot takes wide strings, as the frame asks (VQSObject_IsMultibyteW).
bool wide_slot(VQSObject object, EPV *table, int32_t slot) {
    if (object->flags & VQS_OBJ_ALL_WIDE) return true;
    if (!(object->flags & VQS_OBJ_PER_SLOT_KINDS) || !table->kindHolder) return false;
    int32_t *kinds = std::atomic_ref<int32_t *>(*table->kindHolder).load(std::memory_order_acquire);
    return kinds && std::atomic_ref<int32_t>(kinds[slot]).load(std::memory_order_acquire) == 0;
}

// The slot's procedure when the generated function would do nothing but call it with the
// caller's own arguments; null when the generated function is to be called instead (a
// pre-function hook, a table too old or lacking the level or the slot, a narrow slot).
template <class Slot> Slot plain(VQSObject object, const Method &m) {
    VEPV *set = object->vepv;
    if (!set || m.level >= set->levelCount) return nullptr;
    if (EPV *root = set->levels[0]; !root || (root->slotCount > VQS_ROOT_PRE_FUNCTION &&
                                              load(root, VQS_ROOT_PRE_FUNCTION) != nullptr))
        return nullptr;
    EPV *table = set->levels[m.level];
    if (!table || table->version < m.version || table->slotCount <= m.slot) return nullptr;
    VQSProc proc = load(table, m.slot);
    if (!proc || (m.text && !wide_slot(object, table, m.slot))) return nullptr;
    return reinterpret_cast<Slot>(proc);
}

// The record the generated function makes when the implementation fails: its source, the
// API library's build stamp, and the kind, cause, location and message of a callee's
// failure.
int32_t failed(const Method &m, int32_t cause) {
    ZERegisterStrErrorExW(nullptr, m.source, u"" TB_STUB_STAMP, __LINE__, TB_ERRKIND_CALL, cause, m.location,
                          TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

// A 32-bit status method whose last argument is its one output.
template <class Slot, class Out, class Generated, class... In>
int32_t one_out(const Method &m, VQSObject object, Generated generated, Out *out, In... in) {
    Slot slot = object && out ? plain<Slot>(object, m) : nullptr;
    if (!slot) return generated(object, in..., out);
    *out = Out{};
    int32_t st = slot(object, in..., out);
    return st == 0 ? 0 : failed(m, st);
}

// A 16-bit status of a hand-written form-node function: only the low 16 bits count.
int16_t low_bits(const Method &m, int32_t status) {
    const auto cause = static_cast<int16_t>(status);
    return cause == 0 ? 0 : static_cast<int16_t>(failed(m, cause));
}

} // namespace

int32_t local_name(VQSObject node, char16_t **out) {
    return one_out<Node_GetLocalName_SlotW>(kLocalName, node, Node_GetLocalNameW, out);
}

int32_t prefix(VQSObject node, char16_t **out) {
    return one_out<Node_GetPrefix_SlotW>(kPrefix, node, Node_GetPrefixW, out);
}

int32_t in_xfdl_namespace(VQSObject node, int32_t *out) {
    return one_out<Node_IsInXFDLNamespace_SlotW>(kInXFDLNamespace, node, Node_IsInXFDLNamespace, out);
}

int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return one_out<Node_GetNextSiblingByType_SlotW>(kNextSiblingByType, node, Node_GetNextSiblingByType, out, type);
}

int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return one_out<Node_GetFirstChildByType_SlotW>(kFirstChildByType, node, Node_GetFirstChildByType, out, type);
}

int32_t xfdl_type(VQSObject element, uint32_t *out) {
    return one_out<Element_GetXFDLType_SlotW>(kXFDLType, element, Element_GetXFDLType, out);
}

int32_t xfdl_value(VQSObject element, char16_t **out) {
    return one_out<Element_GetXFDLValue_SlotW>(kXFDLValue, element, Element_GetXFDLValueW, out);
}

int16_t info_ex(VQSObject node, char16_t **type, char16_t **literal, char16_t **compute, char16_t **identifier,
                const char16_t *charSet) {
    auto slot = node ? plain<formNodeP_ZFLGetInfoEx_SlotW>(node, kInfoEx) : nullptr;
    if (!slot) return ZFLGetInfoExW(node, type, literal, compute, identifier, charSet);
    for (char16_t **out : {type, literal, compute, identifier})
        if (out) *out = nullptr;
    return low_bits(kInfoEx, slot(node, type, literal, compute, identifier, charSet));
}

VQSProc info_ex_slot(VQSObject node) {
    return node ? reinterpret_cast<VQSProc>(plain<formNodeP_ZFLGetInfoEx_SlotW>(node, kInfoEx)) : nullptr;
}

int16_t info_ex_answer(int32_t status) { return low_bits(kInfoEx, status); }

int16_t literal_ex(VQSObject node, const char16_t *charSet, char16_t **literal) {
    auto slot = node ? plain<formNodeP_ZFLGetLiteralEx_SlotW>(node, kLiteralEx) : nullptr;
    if (!slot) return ZFLGetLiteralExW(node, charSet, literal);
    if (literal) *literal = nullptr;
    return low_bits(kLiteralEx, slot(node, charSet, literal));
}

} // namespace tb::nodecompat::direct

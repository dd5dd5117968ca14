// The stand-alone form node (com.vexo.xfdl.FCIFormNodeP): what a reference answers when it
// resolves to a DOM node outside the form tree. It wraps no element and keeps its literal
// itself; every other method of the interface answers "unimplemented".
#include "formNodeP_impl.h"
#include "formnode/lifecycle.h"
#include "formnode/node.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "vqxkit/classes.h"

#define NC_SOURCE u"FCIFormNodeP"

namespace tb::nodecompat {
namespace {

constexpr const char16_t *kClass = u"com.vexo.xfdl.FCIFormNodeP";
constexpr uint32_t kClassVersion = 0x01000300u;
constexpr int32_t kLocRegister = 13601;
constexpr int32_t kLocSetLiteral = 13602;
constexpr int32_t kLocGetLiteral = 13603;
constexpr int32_t kLocRelease = 13605;

// The converted copies the C functions keep on a node for callers of the other string kind.
constexpr const char16_t *kKeptCopies[] = {u"ZFLGetLiteral_returnPtrW", u"ZFLGetLiteral_returnPtrA"};

struct StandaloneData {
    char16_t *literal; // own copy, null for none
};

vqxkit::ClassGuard g_guard;
int32_t g_dataToken = 0;

StandaloneData *data_of(VQSObject node, int32_t location) {
    if (!node) {
        NC_INVALID(location);
        return nullptr;
    }
    void *raw = nullptr;
    if (int32_t st = VQSObject_GetDataByToken(node, g_dataToken, &raw); st != 0 || !raw) {
        NC_CALL(location, st);
        return nullptr;
    }
    return static_cast<StandaloneData *>(raw);
}

int32_t set_literal(VQSObject node, const TBWChar *literal) {
    StandaloneData *data = data_of(node, kLocSetLiteral);
    if (!data) return -1;
    char16_t *copy = nullptr;
    if (literal && !(copy = cp_strdupW(literal))) {
        NC_NO_MEMORY(kLocSetLiteral);
        return -1;
    }
    cp_freeW(data->literal);
    data->literal = copy;
    return 0;
}

// The node keeps the text: the caller never frees it.
int32_t get_literal(VQSObject node, TBWChar **literal) {
    if (literal) *literal = nullptr;
    if (!literal) {
        NC_INVALID(kLocGetLiteral);
        return -1;
    }
    StandaloneData *data = data_of(node, kLocGetLiteral);
    if (!data) return -1;
    *literal = data->literal;
    return 0;
}

// Frees the literal and the converted copies kept on the node.
int32_t release_texts(VQSObject node, bool clearNames) {
    StandaloneData *data = data_of(node, kLocRelease);
    if (!data) return -1;
    cp_freeW(data->literal);
    data->literal = nullptr;
    for (const char16_t *name : kKeptCopies) {
        void *copy = nullptr;
        if (VQSObject_GetDataW(node, name, &copy) != 0 || !copy) continue;
        if (clearNames) VQSObject_SetDataW(node, name, nullptr);
        cp_freeW(copy);
    }
    return 0;
}

int32_t on_standalone_passivate(VQSObject node, uintptr_t) { return release_texts(node, true); }
TBStatus on_standalone_destruction(VQSObject node) { return release_texts(node, false); }

} // namespace

int32_t register_standalone_node_class() {
    if (g_guard.done == 0) return 0;
    static vqxkit::Table<formNodeP_SlotCount> table;
    table.version = kFormNodeInterfaceVersion;
    table.set(formNodeP_Slot_ZFLSetLiteral, &set_literal);
    table.set(formNodeP_Slot_ZFLGetLiteral, &get_literal);
    vqxkit::ClassDefinition def{};
    def.name = kClass;
    def.version = kClassVersion;
    def.interfaceName = kFormNodeInterface;
    def.interfaceVersion = kFormNodeInterfaceVersion;
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    def.levelCount = 3;
    def.levels[2] = {table.epv(), nullptr};
    def.dataSize = sizeof(StandaloneData);
    def.dataToken = &g_dataToken;
    def.onDestruction = &on_standalone_destruction;
    if (int32_t st = vqxkit::register_class(def, g_guard); st != 0) return st;
    if (int32_t st = VQSObject_RegisterClassPassivateListenerW(kClass, kClassVersion, &on_standalone_passivate, 0);
        st != 0) {
        NC_CALL(kLocRegister, st);
        g_guard = vqxkit::ClassGuard{};
        return st;
    }
    return 0;
}

} // namespace tb::nodecompat

// The stand-alone form node (com.vexo.xfdl.FCIFormNodeP): a node that is nothing but one
// text literal, with no children, no type and no place in a form. Function calls wrap each
// argument text in one and receive their result in another, and a reference answers one
// when it resolves to a DOM node outside the form tree. Six methods are its own; every
// other method of the interface answers "unimplemented".
#include <string_view>

#include "formNodeP_impl.h"
#include "formnode/lifecycle.h"
#include "formnode/node.h"
#include "modulekit/classes.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

#define NC_SOURCE u"FCIFormNodeP"

namespace tb::nodecompat {
namespace {

constexpr const char16_t *kClass = u"com.vexo.xfdl.FCIFormNodeP";
constexpr uint32_t kClassVersion = 0x01000300u;
constexpr int32_t kLocRegister = 3962;
constexpr int32_t kLocDestroy = 3958;
constexpr int32_t kLocGetLiteral = 3959;
constexpr int32_t kLocGetLiteralEx = 3960;
constexpr int32_t kLocSetLiteral = 3961;
constexpr int32_t kLocPassivate = 3957;
constexpr int32_t kLocDestruction = 3964;
constexpr int32_t kStatusNoData = 150;

// The text the node's own ZFLGetLiteral handed out last: the node owns it, so that a caller
// never frees it and an unchanged literal is handed out as the same pointer again.
constexpr const char16_t *kKeptLiteral = u"FCIFormNodeP_ZFLGetLiteral_return";

// Every text the node keeps under a name, in the order it frees them; the C functions keep
// the converted copies they hand out under the last two (the last is narrow).
struct KeptText {
    const char16_t *name;
    bool narrow;
};
constexpr KeptText kKeptTexts[] = {
    {kKeptLiteral, false}, {u"ZFLGetLiteral_returnPtrW", false}, {u"ZFLGetLiteral_returnPtrA", true}};

struct StandaloneData {
    char16_t *literal; // own copy, null for none
};

modulekit::ClassGuard g_guard;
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

// Replaces the literal by a copy of the text; a null text removes the literal. The
// reserved argument must be null.
int32_t set_literal_ex(VQSObject node, const TBWChar *reserved, const TBWChar *literal) {
    if (reserved) {
        NC_INVALID(kLocSetLiteral);
        return -1;
    }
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

int32_t set_literal(VQSObject node, const TBWChar *literal) { return set_literal_ex(node, nullptr, literal); }

// A new copy of the literal (null when the node has none); the caller frees it.
int32_t get_literal_ex(VQSObject node, const TBWChar *reserved, TBWChar **literal) {
    if (reserved || !literal) {
        NC_INVALID(kLocGetLiteralEx);
        return -1;
    }
    *literal = nullptr;
    StandaloneData *data = data_of(node, kLocGetLiteralEx);
    if (!data) return -1;
    if (data->literal && !(*literal = cp_strdupW(data->literal))) {
        NC_NO_MEMORY(kLocGetLiteralEx);
        return -1;
    }
    return 0;
}

bool same_text(const char16_t *a, const char16_t *b) {
    if (!a || !b) return a == b;
    return std::u16string_view(a) == std::u16string_view(b);
}

// The literal, kept by the node: the caller never frees it. It stays valid until a
// ZFLGetLiteral on the node finds the text changed, or the node is passivated or destroyed.
int32_t get_literal(VQSObject node, TBWChar **literal) {
    if (!literal) {
        NC_INVALID(kLocGetLiteral);
        return -1;
    }
    *literal = nullptr;
    if (!node) {
        NC_INVALID(kLocGetLiteral);
        return -1;
    }
    char16_t *copy = nullptr;
    if (int32_t st = get_literal_ex(node, nullptr, &copy); st != 0) {
        NC_CALL(kLocGetLiteral, st);
        return -1;
    }
    void *raw = nullptr;
    int32_t st = VQSObject_GetDataW(node, kKeptLiteral, &raw);
    if (st != 0 && st != kStatusNoData) {
        cp_freeW(copy);
        NC_CALL(kLocGetLiteral, st);
        return -1;
    }
    auto *kept = st == 0 ? static_cast<char16_t *>(raw) : nullptr;
    if (same_text(kept, copy)) {
        cp_freeW(copy);
        *literal = kept;
        return 0;
    }
    // The new copy takes the old one's place; when it cannot be stored, the old one stays.
    if (st = VQSObject_SetDataW(node, kKeptLiteral, copy); st != 0) {
        cp_freeW(copy);
        NC_CALL(kLocGetLiteral, st);
        return -1;
    }
    cp_freeW(kept);
    *literal = copy;
    return 0;
}

// No children: the manager's argument check therefore takes such a node as a text and
// never as an array.
VQSObject get_children(VQSObject) { return nullptr; }

// Deletes the node at once, whatever its reference count.
int32_t destroy(VQSObject node) {
    if (!node) {
        NC_INVALID(kLocDestroy);
        return -1;
    }
    if (int32_t st = VQSObject_DeleteObjectW(node); st != 0) {
        NC_CALL(kLocDestroy, st);
        return -1;
    }
    return 0;
}

// Frees the literal and the kept texts, clearing each name before its text is freed. The
// C functions' own keeper frees what it kept under the last two names when the object
// dies, in whichever order the listeners run: an entry left pointing at freed text would be
// freed twice, so destruction clears the names as passivation does.
int32_t release_texts(VQSObject node, bool passivating) {
    const int32_t location = passivating ? kLocPassivate : kLocDestruction;
    StandaloneData *data = data_of(node, location);
    if (!data) return -1;
    cp_freeW(data->literal);
    data->literal = nullptr;
    int32_t result = 0;
    for (const KeptText &kept : kKeptTexts) {
        void *text = nullptr;
        int32_t st = VQSObject_GetDataW(node, kept.name, &text);
        if (st == kStatusNoData || (st == 0 && !text)) continue;
        if (st != 0) {
            NC_CALL(location, st);
            result = -1;
            continue;
        }
        if (st = VQSObject_SetDataW(node, kept.name, nullptr); st != 0) {
            // Left in place rather than freed under a name that still holds it.
            NC_CALL(location, st);
            result = -1;
            continue;
        }
        if (kept.narrow) cp_freeA(text);
        else cp_freeW(text);
    }
    return result;
}

int32_t on_standalone_passivate(VQSObject node, uintptr_t) { return release_texts(node, true); }
TBStatus on_standalone_destruction(VQSObject node) { return static_cast<TBStatus>(release_texts(node, false)); }

} // namespace

int32_t register_standalone_node_class() {
    if (g_guard.done == 0) return 0;
    static modulekit::Table<formNodeP_SlotCount> table;
    table.version = kFormNodeInterfaceVersion;
    table.set(formNodeP_Slot_ZFLDestroy, &destroy);
    table.set(formNodeP_Slot_ZFLSetLiteral, &set_literal);
    table.set(formNodeP_Slot_ZFLGetLiteral, &get_literal);
    table.set(formNodeP_Slot_ZFLGetChildren, &get_children);
    table.set(formNodeP_Slot_ZFLGetLiteralEx, &get_literal_ex);
    table.set(formNodeP_Slot_ZFLSetLiteralEx, &set_literal_ex);
    modulekit::ClassDefinition def{};
    def.name = kClass;
    def.version = kClassVersion;
    def.interfaceName = kFormNodeInterface;
    def.interfaceVersion = kFormNodeInterfaceVersion;
    def.location = kLocRegister;
    def.source = NC_SOURCE;
    // Pooled: a deleted node is passivated (its texts freed) and kept for the next call
    // that needs one, as the manager makes one per argument of every call.
    def.flags = modulekit::kClassFlags | VQS_CLASS_POOLED;
    def.levelCount = 3;
    def.levels[2] = {table.epv(), nullptr};
    def.dataSize = sizeof(StandaloneData);
    def.dataToken = &g_dataToken;
    def.onDestruction = &on_standalone_destruction;
    if (int32_t st = modulekit::register_class(def, g_guard); st != 0) return st;
    if (int32_t st = VQSObject_RegisterClassPassivateListenerW(kClass, kClassVersion, &on_standalone_passivate, 0);
        st != 0) {
        NC_CALL(kLocRegister, st);
        g_guard = modulekit::ClassGuard{};
        return st;
    }
    return 0;
}

} // namespace tb::nodecompat

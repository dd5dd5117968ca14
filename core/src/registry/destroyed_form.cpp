// The lookup of the form-node module's destroyed-form check (see destroyed_form.h).
#define TB_SOURCE "src/registry/destroyed_form"
#include "registry/destroyed_form.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "generic/global_vqx.h"
#include "objects/object_system.h"
#include "internal/destroyed_form_check.h"
#include "core_report.h"
#include "formNodeP_impl.h"
#include "platform/utf.h"
#include "tamberly/tb_messages.h"

namespace tb::core {
namespace {

// The form-node module's check, found on the registry once the module has published it.
std::atomic<const DestroyedFormCheck *> g_destroyedFormCheck{nullptr};

} // namespace

// The look-up result is kept in `g_destroyedFormCheck`, so once a call has found the check, later
// calls skip the registry.
bool refused_destroyed_form(VQSObject node, const char *function, int32_t location) {
    if (!node) return false;
    // Acquire pairs with the release store below: a thread that sees the pointer also sees what
    // was written before it was stored.
    const DestroyedFormCheck *check = g_destroyedFormCheck.load(std::memory_order_acquire);
    if (!check) {
        void *published = nullptr;
        VQSObject registry = global_registry();
        // Nothing is stored on this path, so a check published later is still found by the next
        // call.
        if (!registry || VQSObject_GetData(registry, kDestroyedFormCheckEntry, &published) != 0 || !published)
            return false;
        check = static_cast<const DestroyedFormCheck *>(published);
        g_destroyedFormCheck.store(check, std::memory_order_release);
    }
    // An entry without the function refuses nothing; a non-zero answer means refused.
    return check->refuse_destroyed && check->refuse_destroyed(node, function, location) != 0;
}

bool refused_not_form_node(VQSObject node, const char *function, int32_t location) {
    // Zero means the object has the interface, so it is not refused.
    if (!node || object_has_interface(node, -1, u"" formNodeP_CLASS_NAME, formNodeP_Slot_ZFLGetChildren,
                                      "ZFLGetChildren") == 0)
        return false;
    char16_t *name = nullptr;
    uint32_t version = 0;
    // Stays "?" when the class cannot be read, so the refusal is still reported.
    std::string cls = "?";
    if (VQSObject_GetObjectClass(node, &name, &version) == 0 && name) cls = platform::utf16_to_utf8(name);
    // `cls` has its own converted copy by now; freeing null does nothing.
    std::free(name);
    // `function` must not be null, since a `std::string` is built from it.
    const std::string text = std::string(function) + ": the node (its first argument) needs an object of the "
                             "interface " formNodeP_CLASS_NAME ", but was given an object of the class " + cls;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, text.c_str());
    return true;
}

} // namespace tb::core

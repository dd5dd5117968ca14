// The lookup of the form-node module's destroyed-form check (see destroyed_form.h).
#include "registry/destroyed_form.h"

#include <atomic>

#include "generic/global_vqx.h"
#include "objects/object_system.h"
#include "internal/destroyed_form_check.h"

namespace tb::core {
namespace {

// The form-node module's check, found on the registry once the module has published it.
std::atomic<const DestroyedFormCheck *> g_destroyedFormCheck{nullptr};

} // namespace

bool refused_destroyed_form(VQSObject node, const char *function, int32_t location) {
    if (!node) return false;
    const DestroyedFormCheck *check = g_destroyedFormCheck.load(std::memory_order_acquire);
    if (!check) {
        void *published = nullptr;
        VQSObject registry = global_registry();
        if (!registry || VQSObject_GetData(registry, kDestroyedFormCheckEntry, &published) != 0 || !published)
            return false;
        check = static_cast<const DestroyedFormCheck *>(published);
        g_destroyedFormCheck.store(check, std::memory_order_release);
    }
    return check->refuse_destroyed && check->refuse_destroyed(node, function, location) != 0;
}

} // namespace tb::core

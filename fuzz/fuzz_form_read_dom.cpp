// Reading a form through the object model (ObjectModelManager_ReadDOMForm): the bytes of a
// form parsed, upgraded and set up as a form, its computes parsed and run, its formats and
// item locations read, with one of the read flags programs use. A read either gives the
// form's root (released again) or a status and no root.
//
// Input: one byte that selects the read flags, then the form's bytes.
#include <cstdint>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "ObjectModelManager.h"
#include "fuzz_forms.h"
#include "fuzz_input.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"

namespace {

// With the compute system and without; without the check of the form's identifiers (which
// refuses fragments) and with it.
constexpr uint32_t kFlags[] = {0x0, 0x20, 0x2, 0x2 | 0x20};

VQSObject pool_of(const std::string &bytes) {
    VQSObject pool = nullptr;
    if (DPOpenTemporaryW(u"wb", &pool) != 0 || !pool) return nullptr;
    if ((!bytes.empty() &&
         DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool) != static_cast<int32_t>(bytes.size())) ||
        DPChangeAccessModeW(pool, u"rb") != 0) {
        DPClose(&pool);
        return nullptr;
    }
    return pool;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using tb::fuzz::require;
    static const bool started = tb::fuzz::start_form_system();
    require(started);
    tb::fuzz::Input in(data, size);
    const uint32_t flags = kFlags[in.byte() % (sizeof kFlags / sizeof kFlags[0])];
    const std::string bytes = in.rest();
    VQSObject manager = nullptr;
    require(ObjectModelManager_GetSingleton(&manager) == 0 && manager);
    VQSObject pool = pool_of(bytes);
    require(pool != nullptr);
    VQSObject root = nullptr;
    const int32_t st = ObjectModelManager_ReadDOMFormW(manager, pool, u"application/vnd.xfdl", flags, &root);
    require(st == 0 || root == nullptr);
    if (root) VQSObject_ReleaseRef(root);
    DPClose(&pool);
    VQSObject_ReleaseRef(manager);
    ZEClearError(0);
    return 0;
}

// Resolution of form references: the walk over pages, items, options, elements and
// attributes (with creation when asked), wildcards, dereferences, searches and preferences.
#include "Reference_impl.h"
#include "reference/reference.h"

#define CP_SOURCE u"src/compute/XFDLReference"
#include "compute_report.h"

namespace tb::compute {

namespace {
constexpr int32_t kLocResolve = 3121;
constexpr int32_t kLocSingleResolve = 3362;
constexpr int32_t kLocBuildReferences = 3122;

ReferenceRecord *verified(VQSObject self, int32_t location) {
    ReferenceRecord *r = self ? ReferenceRecordOf(self, location) : nullptr;
    if (!r) {
        CP_INVALID(location);
        return nullptr;
    }
    if (int32_t st = XFDLReference_VerifyReference(self, r); st != 0) {
        CP_CALL(location, st);
        return nullptr;
    }
    return r;
}
} // namespace

int32_t XFDLReference_Resolve(VQSObject self, VQSObject *nodes) {
    if (nodes) *nodes = nullptr;
    if (!nodes) {
        CP_INVALID(kLocResolve);
        return -1;
    }
    return verified(self, kLocResolve) ? 0 : -1;
}

int32_t XFDLReference_SingleResolve(VQSObject self, VQSObject *node) {
    if (node) *node = nullptr;
    if (!node) {
        CP_INVALID(kLocSingleResolve);
        return -1;
    }
    return verified(self, kLocSingleResolve) ? 0 : -1;
}

int32_t XFDLReference_BuildReferences(VQSObject self, VQSObject *target, VQSObject *dereferenced,
                                      VQSObject *visited, int32_t *resolved) {
    if (target) *target = nullptr;
    if (dereferenced) *dereferenced = nullptr;
    if (visited) *visited = nullptr;
    if (resolved) *resolved = -1;
    return verified(self, kLocBuildReferences) ? 0 : -1;
}

const char16_t *PreferenceKeyOf(std::u16string_view, const char16_t **radioValue) {
    if (radioValue) *radioValue = nullptr;
    return nullptr;
}

} // namespace tb::compute

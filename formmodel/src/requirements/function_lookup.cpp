// Whether a form function is registered: the function-call packages register themselves in
// the global interface registry with their package and function names as criteria.
#include <string>

#include "VQX.h"
#include "legacy/legacy_rt.h"
#include "nodes/class_support.h"
#include "support/nodes_util.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

// Resolves a function name into a package and a function, then asks the global interface registry
// for an implementation published under both. A lookup that succeeds without a full match still
// returns 0 and leaves the output at 0, so callers must read both.
#define FM_SOURCE u"src/formmodel/requirements/function_lookup"

namespace tb::formmodel {
namespace {

constexpr int32_t kLocFunctionCall = 6388;
constexpr uint32_t kFunctionCallVersion = 0x01010300u;
constexpr int16_t kFullMatch = 2;

} // namespace

int32_t FCMFunctionExistsW(const TBWChar *package, const TBWChar *name, int32_t *exists) {
    if (!name || !exists) {
        FM_INVALID(kLocFunctionCall);
        return -1;
    }
    *exists = 0;
    std::u16string pkg, function;
    if (package) {
        pkg = package;
        function = name;
    } else {
        std::u16string whole(name);
        // The last dot splits, so package names may hold dots: "a.b.max" gives package "a.b" and
        // function "max", while a bare "max" is sought in "system".
        size_t dot = whole.rfind(u'.');
        if (dot == std::u16string::npos) {
            pkg = u"system";
            function = whole;
        } else {
            pkg = whole.substr(0, dot);
            function = whole.substr(dot + 1);
        }
    }
    // Keys and values alternate, hence the count of 4 for two pairs; the pointers borrow from pkg
    // and function, which outlive the call.
    const TBWChar *criteria[] = {u"package", pkg.c_str(), u"function", function.c_str()};
    int16_t match = 3;
    VQSObject found = nullptr;
    int32_t st = VQXLookupInterfaceW(VQSGetGlobalVQXW(), u"com.vexo.xfdl.FunctionCall", kFunctionCallVersion, 0,
                                     criteria, 4, &match, &found);
    if (st != 0) {
        FM_CALL(kLocFunctionCall, st);
        return st;
    }
    if (found && match == kFullMatch) *exists = 1;
    nodes::release(found);
    return 0;
}

} // namespace tb::formmodel

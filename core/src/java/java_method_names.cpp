#include "java/java_method_names.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace tb::core::java {

namespace {

// Generated from the interface definitions (the build's gen folder), sorted by interface
// and operation.
const JavaMethodName kRows[] = {
#include "java_method_names.inc"
};

std::tuple<std::string_view, std::string_view> key(const JavaMethodName &row) {
    return {row.interface_name, row.operation};
}

} // namespace

const JavaMethodName *find_java_method(std::string_view interfaceName, std::string_view operation) {
    const std::tuple<std::string_view, std::string_view> wanted{interfaceName, operation};
    const JavaMethodName *end = std::end(kRows);
    const JavaMethodName *it = std::lower_bound(
        std::begin(kRows), end, wanted, [](const JavaMethodName &row, const auto &k) { return key(row) < k; });
    return it != end && key(*it) == wanted ? it : nullptr;
}

} // namespace tb::core::java

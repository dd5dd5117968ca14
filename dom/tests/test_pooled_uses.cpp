// The pooled classes of the DOM interface module, as the registry lists them once the
// module's entry has registered its classes (the simple node list): each of their objects
// serves 100,000 uses from its class's pool, made by the registry's allocation as the
// module makes them, and keeps nothing of the uses it served (pooled_uses.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dom_ext.h"
#include "dom_fixture.h"
#include "pooled_uses.h"

namespace {

using domtest::DomCore;

class DomPooledUses : public DomCore {};

TEST_F(DomPooledUses, EveryPooledClassOfTheModuleKeepsNothingOfItsEarlierUses) {
    ASSERT_EQ(DOM_Init(registry()), 0) << dump();
    std::vector<std::string> checked;
    for (tb::core::ClassRecord *c : tb::core::all_classes()) {
        if (!(c->flags.load() & VQS_CLASS_POOLED)) continue;
        const std::string name(c->name.begin(), c->name.end());
        checked.push_back(name);
        const std::u16string full = c->name;
        const uint32_t version = c->version;
        pooleduses::check_uses(
            name, [&] { return VQSObject_AllocateObjectW(full.c_str(), version, 0, 0); },
            [](VQSObject o) { EXPECT_EQ(VQSObject_ReleaseRef(o), 0); });
        if (HasFatalFailure()) return;
    }
    EXPECT_NE(std::find(checked.begin(), checked.end(), "com.Tamberly.dom.SimpleNodeList"), checked.end());
}

} // namespace

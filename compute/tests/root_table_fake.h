// Helpers of the tests that hold the compute module's frame-less calls of an object's root
// slots against the API library's C functions: an object of the test's own with one root
// table, and the comparison of the error records both sides leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "modulekit/classes.h"
#include "started_system.h"
#include "tamberly/vqs_object.h"

namespace computetest {

// Only an object's header and its root table, as the calls read them: the table's version
// and slot count as given, and the object without tables or with the given level count when
// the case asks for it. The caller fills the slots it tests.
template <int32_t Slots> struct RootTableFake {
    tb::modulekit::Table<Slots> root;
    VEPV *set = nullptr;
    VQSObject object = nullptr;
    RootTableFake(uint32_t version, int32_t slotCount, bool tables, int32_t levels) {
        root.version = version;
        root.slotCount = slotCount;
        set = static_cast<VEPV *>(std::calloc(1, sizeof(VEPV) + sizeof(EPV *)));
        set->levelCount = levels;
        set->levels[0] = root.epv();
        object = static_cast<VQSObject>(std::calloc(1, sizeof(VQSObjectHeader) + sizeof(uintptr_t)));
        object->vepv = tables ? set : nullptr;
    }
    RootTableFake(const RootTableFake &) = delete;
    RootTableFake &operator=(const RootTableFake &) = delete;
    ~RootTableFake() {
        std::free(object);
        std::free(set);
    }
};

// The module's records are the library's, field for field (the source line aside).
inline void expect_same_records(const std::vector<xdomtest::ErrorRec> &module,
                                const std::vector<xdomtest::ErrorRec> &library) {
    ASSERT_EQ(module.size(), library.size());
    for (size_t i = 0; i < module.size(); ++i) {
        EXPECT_EQ(module[i].kind, library[i].kind);
        EXPECT_EQ(module[i].cause, library[i].cause);
        EXPECT_EQ(module[i].location, library[i].location);
        EXPECT_EQ(module[i].message, library[i].message);
        EXPECT_EQ(module[i].text, library[i].text);
    }
}

} // namespace computetest

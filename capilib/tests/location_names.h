// The check that location ids name their functions, as error records show them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace frametest {

// An id and the function it names.
struct Named {
    int32_t id;
    const char *name;
};

// Each case's id names its function; a case without a name: the id names nothing.
// `location_name` is the name lookup of the family under test.
template <class Cases, class Lookup> void expect_location_names(const Cases &cases, Lookup location_name) {
    for (const auto &c : cases) {
        const char *name = location_name(c.id);
        if (!c.name) {
            EXPECT_EQ(name, nullptr) << c.id;
            continue;
        }
        if (!name) {
            ADD_FAILURE() << c.id << " names nothing";
            continue;
        }
        EXPECT_STREQ(name, c.name) << c.id;
    }
}

} // namespace frametest

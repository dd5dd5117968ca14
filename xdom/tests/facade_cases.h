// The check that a table of cases over the mutation facade has rows for every function the
// facade's header declares (read from the source tree, TB_XDOM_SOURCE_DIR): a function added
// to the facade, which may change names or children, is not left out.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace xdomtest {

inline void expect_every_facade_function_covered(const std::set<std::string> &covered) {
    std::ifstream in(TB_XDOM_SOURCE_DIR "/src/events/mutation.h");
    ASSERT_TRUE(in) << "the facade's header is not at " TB_XDOM_SOURCE_DIR;
    std::set<std::string> declared;
    const std::regex declaration(R"(^[A-Za-z_][\w:]*(?:\s*\*\s*|\s+)(\w+)\()");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, declaration)) declared.insert(m[1]);
    }
    ASSERT_FALSE(declared.empty()) << "the header's declarations were not read";
    for (const std::string &name : declared) EXPECT_TRUE(covered.count(name)) << name << " has no case";
}

} // namespace xdomtest

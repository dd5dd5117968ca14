// The addresses of a joined recipient list as Python's mail header parser reads them
// (email.utils.getaddresses), one per entry.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace tb::viewer::test {

inline std::vector<std::string> python_addresses(const std::string &list) {
    const std::string cmd = "python3 -c 'import sys,email.utils; "
                            "print(\"\\n\".join(a for _, a in email.utils.getaddresses([sys.argv[1]])))' '" +
                            list + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::vector<std::string> out;
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        out.push_back(s);
    }
    EXPECT_EQ(::pclose(p), 0);
    return out;
}

} // namespace tb::viewer::test

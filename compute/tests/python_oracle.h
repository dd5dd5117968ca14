// Test support: Python as the independent answer. A script reads its input lines from
// the file named by its first argument and prints one answer line for each.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace computetest {

// Failures are recorded as non-fatal test failures, so the caller still gets whatever lines were
// read and must not index past them.
inline std::vector<std::string> python_lines(const std::string &script, const std::vector<std::string> &input) {
    char scriptPath[] = "/tmp/compute_oracle_XXXXXX";
    char inputPath[] = "/tmp/compute_oracle_in_XXXXXX";
    // mkstemp replaces the X's in place, which is why the paths are writable arrays.
    int fs = ::mkstemp(scriptPath);
    int fi = ::mkstemp(inputPath);
    if (fs < 0 || fi < 0) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    ::close(fs);
    ::close(fi);
    {
        // The unnamed stream closes at the end of this statement and the named one with the block,
        // so both files are flushed before python3 opens them.
        std::ofstream(scriptPath) << script;
        std::ofstream in(inputPath);
        for (const std::string &line : input) in << line << '\n';
    }
    std::string cmd = std::string("python3 ") + scriptPath + " " + inputPath;
    std::vector<std::string> out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not be run";
    } else {
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        if (::pclose(p) != 0) ADD_FAILURE() << "python3 failed";
        size_t start = 0;
        // Only text ended by a newline counts: "a\nb" yields just "a", and the count check below
        // then reports the lost answer.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\n') {
                out.push_back(all.substr(start, i - start));
                start = i + 1;
            }
    }
    ::unlink(scriptPath);
    ::unlink(inputPath);
    if (out.size() != input.size()) ADD_FAILURE() << "python answered " << out.size() << " of " << input.size();
    return out;
}

inline std::string narrow(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

} // namespace computetest

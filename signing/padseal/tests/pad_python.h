// Runs a small python3 program for the tests and hands back what it printed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tablet/info.h"

namespace padtest {

inline std::string python(const std::string &program, const std::string &args = {}) {
    // mkstemp writes the unique name over the X characters, so this must be a writable array.
    char path[] = "/tmp/padtest_py_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file for python3";
        return {};
    }
    {
        // The inner scope closes the stream, which flushes the program to disk before python3
        // reads it.
        std::ofstream f(path);
        f << program;
    }
    close(fd);
    std::string out;
    // The shell splits `args` into words, so one string can carry several arguments.
    const std::string command = "python3 " + std::string(path) + " " + args;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // The check is not fatal, so the temporary file is still removed and the output returned.
        EXPECT_EQ(pclose(p), 0) << "python3 failed: " << out;
    }
    unlink(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string hex(const tb::padseal::Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

inline tb::padseal::Bytes unhex(const std::string &s) {
    tb::padseal::Bytes b;
    // Takes two digits at a time and drops an odd last one: "abc" gives the single byte 0xab.
    // std::stoi throws when a pair does not start with a hex digit.
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline tb::padseal::Bytes bytes(const std::string &s) { return tb::padseal::Bytes(s.begin(), s.end()); }

} // namespace padtest

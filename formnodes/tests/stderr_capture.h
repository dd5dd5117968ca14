// What a call writes on the standard error stream: descriptor 2 is sent to a scratch file
// for the call and put back after it. When no scratch file or descriptor can be had, the
// test fails and the answer is a text no check takes for a quiet stream (a check run in a
// child process sees that, not the failure).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

template <class F> std::string stderr_of(F run) {
    std::fflush(stderr);
    char name[] = "/tmp/tb-stderr-XXXXXX";
    const int into = ::mkstemp(name);
    const int saved = into < 0 ? -1 : ::dup(2);
    if (into < 0 || saved < 0) {
        if (into >= 0) {
            ::close(into);
            ::unlink(name);
        }
        ADD_FAILURE() << "no descriptor for the standard error stream";
        return "(the standard error stream was not captured)";
    }
    ::dup2(into, 2);
    ::close(into);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(name, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(name);
    return out;
}

// Running part of a test in a child process of its own, for what touches the whole process:
// starting and shutting the system down, the core's automatic shutdown at exit. The child
// runs `body`, sends back the text it returns through a pipe and ends through exit, so the
// exit handlers run there as in a program. What this process had buffered for its standard
// streams is written out before the fork, so that the child's exit never writes it again,
// into the test's log or into whatever the body made its standard output. Header-only, for
// any test program.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace tb::testing {

// What `body` returned in the child; when the child did not end with status 0, the text
// ends with "[child ended with status N]". With `atExit` false the child ends through
// _exit, running no exit handler: for a child forked from a process whose system is
// started, whose automatic shutdown belongs to the parent.
inline std::string in_child(const std::function<std::string()> &body, bool atExit = true) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = body();
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) _exit(3);
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        if (!atExit) _exit(0);
        std::exit(0); // the exit handlers run, the core's automatic shutdown among them
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[child ended with status " + std::to_string(status) + "]";
    return out;
}

} // namespace tb::testing

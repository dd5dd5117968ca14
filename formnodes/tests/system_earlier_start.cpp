// Objects that a program keeps across ShutdownVQS: every object ends with the shutdown, so
// a function given one afterwards refuses it with a text that says so, without reading the
// object, both while the system is stopped and after a new start in the same process. Each
// run is in a child process of its own, since a start and a stop touch the whole process;
// what the refused calls print (the default reporter's lines while no system runs) is read
// back from the child's standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formNodeP.h"
#include "tamberly/legacy_objects.h"
#include "formnodes_fixture.h"
#include "platform/tests/in_child.h"

using namespace nctest;

namespace {

using tb::testing::in_child;

constexpr const char *kEnded = "ZFLGetIdentifier: the object (its first argument) ended with ShutdownVQS: it is an object of an earlier start of the system";

// Runs `body` with the child's standard error sent into a file, and gives what it printed
// there after what the body returned.
std::string with_stderr(const std::function<std::string()> &body) {
    char path[] = "/tmp/tb_earlier_start_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    std::fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    std::string t = body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string err;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return t + "stderr: " + err;
}

// Starts the system and reads a small form through the form service: its root and its first
// page, which the program keeps.
std::string start_and_read(VQSObject &root, VQSObject &page) {
    if (VQSInitialize("tb_earlier_start", "6.5.0", "6.5") != 0) return "start failed\n";
    root = read_form_node(sample_form());
    page = root ? ZFLGetChildren(root) : nullptr;
    return page ? "" : "read failed\n";
}

// The identifier of the kept page: refused (-1, no text handed out).
std::string identifier_of(VQSObject page) {
    char *s = nullptr;
    int16_t st = ZFLGetIdentifier(page, &s);
    std::string t = "identifier " + std::to_string(st) + (s ? std::string(" ") + s : std::string()) + "\n";
    return t;
}

// The record that a running system keeps of the newest refusal: its message and text.
std::string newest_record() {
    LastError e = last_error();
    return "record " + std::to_string(e.message) + " " + e.text + "\n";
}

TEST(EarlierStart, AnObjectKeptAcrossTheShutdownIsRefusedWhileTheSystemIsStopped) {
    std::string t = in_child([] {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        return with_stderr([] {
            VQSObject root = nullptr, page = nullptr;
            std::string r = start_and_read(root, page);
            if (!r.empty()) return r;
            r += "shutdown " + std::to_string(ShutdownVQS()) + "\n";
            r += identifier_of(page);
            r += identifier_of(root);
            return r + "release " + std::to_string(VQSObject_ReleaseRef(page)) + "\n";
        });
    });
    EXPECT_NE(t.find("shutdown 0\nidentifier -1\nidentifier -1\nrelease -1\nstderr: "), std::string::npos) << t;
    EXPECT_NE(t.find("VQSObject_ReleaseRef: the object (its first argument) ended with ShutdownVQS"), std::string::npos)
            << t;
    // Each call told what it refused.
    const size_t first = t.find(kEnded);
    ASSERT_NE(first, std::string::npos) << t;
    EXPECT_NE(t.find(kEnded, first + 1), std::string::npos) << t;
}

TEST(EarlierStart, AnObjectOfAnEarlierStartIsRefusedAfterANewStart) {
    std::string t = in_child([] {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        VQSObject root = nullptr, page = nullptr;
        std::string r = start_and_read(root, page);
        if (!r.empty()) return r;
 r += "shutdown " + std::to_string(ShutdownVQS()) + "\n";
        VQSObject root2 = nullptr, page2 = nullptr;
        std::string again = start_and_read(root2, page2);
        if (!again.empty()) return r + again;
        ZEClearError(0);
        for (VQSObject kept : {page, root}) {
            r += identifier_of(kept);
            r += newest_record();
        }
        // The object functions refuse them too: a reference given back is no use of the memory.
        r += "release " + std::to_string(VQSObject_ReleaseRef(page)) + "\n";
        r += newest_record();
        // A class's own code calls the root table's slots itself (the object ABI of
        // tamberly/vqs_object.h, as the module kit's direct calls do), the library's function
        // not between: the slot of an object of the new start, given the kept one, is the
        // core's own release, which refuses it the same way.
        ZEClearError(0);
        const auto release = reinterpret_cast<VQSRefProc>(page2->vepv->levels[0]->slots[VQS_ROOT_RELEASE_REF]);
        r += "release through the root table " + std::to_string(release(page)) + "\n";
        r += newest_record();
        // The objects of the new start are served as before.
        char *sid = nullptr;
        r += "new page " + std::to_string(ZFLGetIdentifier(page2, &sid)) + "\n";
        cp_freeA(sid);
        r += "destroyed " + std::to_string(ZFLDestroy(root2)) + "\n";
        return r;
    });
    const std::string ended = std::string(kEnded) + "\n";
    EXPECT_EQ(t, "shutdown 0\n"
                 "identifier -1\nrecord 107 " + ended +
                 "identifier -1\nrecord 107 " + ended +
                 "release -1\nrecord 107 VQSObject_ReleaseRef: the object (its first argument) ended with "
                 "ShutdownVQS: it is an object of an earlier start of the system\n"
                 "release through the root table -1\nrecord 107 VQSObject_ReleaseRef: the object (its first "
                 "argument) ended with ShutdownVQS: it is an object of an earlier start of the system\n"
                 "new page 0\n"
                 "destroyed 0\n");
}

} // namespace

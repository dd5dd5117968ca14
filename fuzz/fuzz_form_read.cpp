// Reading a form file through the form library (ZFLReadForm), as the viewer and the API's
// callers read one: the file's bytes parsed into a tree of form nodes, computes started
// and run, formats and item locations read, with one of the read flags programs use. A
// read gives a form (destroyed again) or none.
//
// Input: one byte that selects the read flags, then the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "XFDL.h"
#include "formNodeP.h"
#include "fuzz_forms.h"
#include "fuzz_input.h"

namespace {

// As the API's callers read (computes on), without the compute system, and as the viewer
// reads a form it shows.
constexpr uint32_t kFlags[] = {0x0, 0x8, 0x300000};

// One file a process, written again for each input and removed at exit.
std::string g_path;

const std::string &file_path() {
    if (g_path.empty()) {
        char name[] = "/tmp/tb_fuzz_form_XXXXXX";
        const int fd = mkstemp(name);
        tb::fuzz::require(fd >= 0);
        close(fd);
        g_path = name;
        std::atexit([] { std::remove(g_path.c_str()); });
    }
    return g_path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using tb::fuzz::require;
    static const bool started = tb::fuzz::start_form_system();
    require(started);
    tb::fuzz::Input in(data, size);
    const uint32_t flags = kFlags[in.byte() % (sizeof kFlags / sizeof kFlags[0])];
    const std::string bytes = in.rest();
    FILE *f = std::fopen(file_path().c_str(), "wb");
    require(f != nullptr);
    require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    require(std::fclose(f) == 0);
    VQSObject form = ZFLReadForm(file_path().c_str(), flags);
    if (form) ZFLDestroy(form);
    ZEClearError(0);
    return 0;
}

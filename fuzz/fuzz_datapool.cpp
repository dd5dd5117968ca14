// The content-encoding readers of the data pools: "base64", "gzip2", "base64-gzip",
// "gzip" (blocks) and "asc-gzip" opened for reading over a memory pool of the input's
// bytes, and everything read back.
//
// Input: one byte choosing the encoding, then the encoded bytes. An open that refuses
// damaged input must hand out no pool; one that succeeds must read to its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_report.h"
#include "datapool/datapool.h"
#include "fuzz_input.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void ignore_record(const tb::core::ErrorRecordArgs &) {}

// The object system, the registry and the data pools, started once for the whole run.
// The plain output of one decoding is bounded so that a small input cannot claim memory
// without end.
bool start() {
    setenv("TAMBERLY_DECOMPRESS_LIMIT", "1048576", 1);
    tb::core::set_error_sink(&ignore_record);
    return tb::core::VQSObject_Initialize() == 0 && tb::core::register_registry_classes() == 0 &&
           tb::core::VQXInitialize() == 0 && tb::core::DPInitialize() == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    require(started);
    static const char *const kEncodings[] = {"base64", "gzip2", "base64-gzip", "gzip", "asc-gzip"};
    tb::fuzz::Input in(data, size);
    const char *encoding = kEncodings[in.byte() % 5];
    const std::string encoded = in.rest();

    void *buffer = zt_malloc(static_cast<ptrdiff_t>(encoded.size() + 1));
    require(buffer != nullptr);
    std::memcpy(buffer, encoded.data(), encoded.size());
    VQSObject under = tb::core::DPOpenMem(&buffer, static_cast<int32_t>(encoded.size()), "rb");
    require(under != nullptr);

    VQSObject plain = reinterpret_cast<VQSObject>(1);
    if (tb::core::dp_open_filter(encoding, under, "rb", &plain, 1) == 0) {
        char chunk[4096];
        while (tb::core::dp_read(plain, chunk, 1, sizeof chunk) > 0) {
        }
        require(tb::core::dp_close(&plain) == 0);
    } else {
        require(plain == nullptr); // a refused open hands out no pool
    }
    require(tb::core::dp_close(&under) == 0);
    zt_free(buffer);
    return 0;
}

// The external event channel's record reader: the bytes as a receiver takes them from a
// socket. A record that reads must write back to bytes that read to the same bytes again
// (empty texts and absent ones are written alike), and a refused one hands out nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_report.h"
#include "datapool/datapool.h"
#include "eventchannel/codec.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void ignore_record(const tb::core::ErrorRecordArgs &) {}

// The object system, the registry and the data pools, started once for the whole run.
bool start() {
    tb::core::set_error_sink(&ignore_record);
    return tb::core::VQSObject_Initialize() == 0 && tb::core::register_registry_classes() == 0 &&
           tb::core::VQXInitialize() == 0 && tb::core::DPInitialize() == 0;
}

std::string write(ZECEventRecord *record) {
    void *bytes = nullptr;
    int32_t length = 0;
    require(tb::core::zec::encode(record, &bytes, &length, 1) == 0);
    std::string out(static_cast<const char *>(bytes), static_cast<size_t>(length));
    zt_free(bytes);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    require(started);
    namespace zec = tb::core::zec;
    ZECEventRecord *record = reinterpret_cast<ZECEventRecord *>(1);
    if (zec::decode(data, size, &record) != zec::Decoded::Ok) {
        require(record == nullptr);
        return 0;
    }
    require(record != nullptr);
    const std::string once = write(record);
    zec::free_record(record);
    ZECEventRecord *again = nullptr;
    require(zec::decode(once.data(), once.size(), &again) == zec::Decoded::Ok);
    require(write(again) == once);
    zec::free_record(again);
    return 0;
}

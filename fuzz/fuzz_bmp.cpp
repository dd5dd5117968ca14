// The BMP reader: the input's bytes read as a BMP file from a memory pool into an image
// record. A read that succeeds must give a record whose buffer holds every row; a record
// read must also write back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core_report.h"
#include "datapool/datapool.h"
#include "image/image.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void ignore_record(const tb::core::ErrorRecordArgs &) {}

bool start() {
    tb::core::set_error_sink(&ignore_record);
    return tb::core::VQSObject_Initialize() == 0 && tb::core::register_registry_classes() == 0 &&
           tb::core::VQXInitialize() == 0 && tb::core::DPInitialize() == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    require(started);
    void *buffer = zt_malloc(static_cast<ptrdiff_t>(size + 1));
    require(buffer != nullptr);
    if (size) std::memcpy(buffer, data, size);
    VQSObject pool = tb::core::DPOpenMem(&buffer, static_cast<int32_t>(size), "rb");
    require(pool != nullptr);
    tb::core::IMGImage *image = tb::core::IMGNewImage();
    require(image != nullptr);
    if (tb::core::bmp_read(image, pool) == 0) {
        require(image->width > 0 && image->height > 0 && image->buffer != nullptr);
        const int64_t w = image->width;
        const int64_t row = image->depth == 1 ? (w + 7) / 8 : image->depth == 24 ? 3 * w : w;
        volatile uint8_t sink = image->buffer[row * image->height - 1]; // the last byte is there
        (void)sink;
        uint8_t *out = nullptr;
        int32_t length = 0;
        require(tb::core::bmp_write(image, &out, &length) == 0 && length >= 54);
        zt_free(out);
    }
    tb::core::IMGFreeImage(&image);
    require(tb::core::dp_close(&pool) == 0);
    zt_free(buffer);
    return 0;
}

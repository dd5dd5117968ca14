// The JPEG reader: the input's bytes decoded from memory (checks in fuzz_image_read.h).
#include "fuzz_image_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_image::check_image_read(&tb_jpeg_decode, data, size);
}

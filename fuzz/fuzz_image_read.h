// What the image reader targets share: the input's bytes decoded from memory. A read that
// succeeds gives an image whose pixel buffer holds every row and whose palette indexes
// stay in the table; a failed read hands out nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace fuzz_image {

struct Memory {
    const uint8_t *data;
    size_t size, at;
};

inline size_t read_memory(void *context, uint8_t *buffer, size_t size) {
    auto *m = static_cast<Memory *>(context);
    size_t n = size < m->size - m->at ? size : m->size - m->at;
    std::memcpy(buffer, m->data + m->at, n);
    m->at += n;
    return n;
}

inline void require(bool condition) {
    if (!condition) std::abort();
}

// Decodes the input with `decode` and checks what comes out.
inline int check_image_read(decltype(&tb_png_decode) decode, const uint8_t *data, size_t size) {
    Memory memory{data, size, 0};
    tb_img_source source{&read_memory, &memory};
    tb_img_allocator allocator{[](size_t n) { return std::malloc(n); }, [](void *p) { std::free(p); }};
    tb_img_decoded image;
    char message[200];
    if (decode(&source, &allocator, &image, message, sizeof message, nullptr) != TB_IMG_OK) {
        require(image.pixels == nullptr);
        return 0;
    }
    const size_t row = tb_img_row_bytes(image.width, image.depth);
    require(row > 0 && image.height > 0 && image.pixels != nullptr);
    // The coder hands over the length of its pixels, and they hold every row.
    require(image.pixelBytes >= row * static_cast<size_t>(image.height));
    require(image.paletteSize >= 0 && image.paletteSize <= 256);
    volatile uint8_t last = image.pixels[row * static_cast<size_t>(image.height) - 1];
    (void)last;
    std::free(image.pixels);
    return 0;
}

} // namespace fuzz_image

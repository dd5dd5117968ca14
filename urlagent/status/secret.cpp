// Secret: heap bytes that are wiped with explicit_bzero before they are freed.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string.h>

#include "urlagent/status/status_window.h"

namespace tb::urlagent {

// Holds a private, NUL-terminated heap copy of a text and wipes it before freeing. Moves hand over
// the pointer and empty the source, so one object owns the bytes; empty text allocates nothing.
Secret::Secret(std::string_view text) {
    if (text.empty()) return;
    data_ = static_cast<char*>(std::malloc(text.size() + 1));
    if (!data_) throw std::bad_alloc();
    std::memcpy(data_, text.data(), text.size());
    data_[text.size()] = '\0';
    size_ = text.size();
}

Secret::Secret(Secret&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // Wipes the old bytes before the pointer to them is overwritten.
        clear();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

Secret::~Secret() { clear(); }

void Secret::clear() {
    if (data_) {
        // Unlike memset, explicit_bzero is not optimised away before free; the extra byte is the
        // terminator.
        explicit_bzero(data_, size_ + 1);
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tb::urlagent

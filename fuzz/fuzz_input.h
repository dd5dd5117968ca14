// Taking a fuzzer's input apart: a leading selector byte, pieces up to a separator and
// the rest, as narrow (zero-terminated bytes) or wide (16-bit units) text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tb::fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // The next byte, or 0 when the input is used up.
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // The bytes up to the next separator (which is consumed) or the end.
    std::string until(char separator) {
        const size_t start = pos_;
        while (pos_ < size_ && data_[pos_] != static_cast<uint8_t>(separator)) ++pos_;
        std::string piece(reinterpret_cast<const char *>(data_ + start), pos_ - start);
        if (pos_ < size_) ++pos_;
        return piece;
    }

    // Whether every byte has been taken.
    bool done() const { return pos_ >= size_; }

    // Everything not yet taken (it may hold zero bytes).
    std::string rest() {
        std::string piece(reinterpret_cast<const char *>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return piece;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// The bytes as 16-bit units, low byte first (an odd last byte is dropped).
inline std::u16string units_of(const std::string &bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return units;
}

// Each byte as one 16-bit unit (keeps the text's structure for code that looks at ASCII).
inline std::u16string widened(const std::string &bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (unsigned char c : bytes) units.push_back(c);
    return units;
}

// The text up to its first zero.
inline std::string c_text(const std::string &bytes) { return std::string(bytes.c_str()); }
inline std::u16string c_text(const std::u16string &units) { return std::u16string(units.c_str()); }

} // namespace tb::fuzz

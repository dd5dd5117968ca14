// Test support: Python's codecs as the independent answer for text conversions. Texts
// cross to Python as the hex of their bytes and come back the same way.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace pycodecs {

inline std::string hex(const void *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<const unsigned char *>(data)[i];
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
inline std::string hex(const std::string &bytes) { return hex(bytes.data(), bytes.size()); }

inline std::string unhex(const std::string &h) {
    std::string bytes;
    for (size_t i = 0; i + 1 < h.size(); i += 2) bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return bytes;
}

// The bytes (given as hex) decoded with the codec `from` and encoded with `to`, each step
// with its Python error handler; the hex of the result. A failing Python is a test
// failure and answers "".
inline std::string recode_hex(const std::string &hexBytes, const std::string &from, const std::string &to,
                              const std::string &decodeErrors = "strict",
                              const std::string &encodeErrors = "strict") {
    std::string cmd = "python3 -c \"import sys; sys.stdout.write(bytes.fromhex(sys.argv[1]).decode('" + from +
                      "', '" + decodeErrors + "').encode('" + to + "', '" + encodeErrors + "').hex())\" '" +
                      hexBytes + "'";
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not be run";
        return {};
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) {
        ADD_FAILURE() << "python3 failed: " << cmd;
        return {};
    }
    return out;
}

// The UTF-16 code units of little-endian hex.
inline std::u16string utf16le(const std::string &h) {
    std::string b = unhex(h);
    std::u16string text;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
    return text;
}

} // namespace pycodecs

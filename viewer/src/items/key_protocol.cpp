// The key classes, names and pass-on rules (see key_protocol.h).
#include "items/key_protocol.h"

#include <cstdio>

#include "items/node_access.h"

namespace tb::viewer {

int32_t classify_key(const KeyStroke &key) {
    switch (key.kind) {
    case KeyStroke::Kind::enter: return 0;
    case KeyStroke::Kind::keypadEnter: return 1;
    case KeyStroke::Kind::space: return 2;
    case KeyStroke::Kind::escape: return 3;
    case KeyStroke::Kind::function: return 4;
    // A space reported as a character joins class 2, so both ways of reporting it meet the same
    // pass-on rules.
    case KeyStroke::Kind::character: return key.character == U' ' ? 2 : 5;
    }
    return 5;
}

namespace {
// Encodes one code point, choosing the length by its range; a value from 0x110000 up gives an
// empty string, while 0 gives a string holding one NUL byte.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte takes the bits above the low six: U+00E9 gives 0xC3, then 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}
} // namespace

std::string key_name(const KeyStroke &key) {
    switch (key.kind) {
    case KeyStroke::Kind::enter: return "ENTER";
    case KeyStroke::Kind::keypadEnter: return "NUMPAD_ENTER";
    case KeyStroke::Kind::escape: return "ESC";
    case KeyStroke::Kind::space: return " ";
    case KeyStroke::Kind::function: {
        char buffer[16];
        // The longest 32-bit value, "F-2147483648", takes 13 bytes with its terminator, so the
        // buffer never truncates.
        std::snprintf(buffer, sizeof buffer, "F%d", static_cast<int>(key.function));
        return buffer;
    }
    case KeyStroke::Kind::character: return utf8(key.character);
    }
    return {};
}

bool passes_key_on(int32_t itemType, const KeyStroke &key, const PassOnContext &c) {
    const int32_t k = classify_key(key);
    switch (itemType) {
    // Escape, function keys and characters other than a space still pass.
    case item_type::kButton: return k != 0 && k != 1 && k != 2;
    case item_type::kCheck:
    case item_type::kRadio:
    case item_type::kPopup: return k != 2;
    case item_type::kComboBox: return k != 2 && k != 5;
    case item_type::kField:
        // Tested before the edit state, so typed characters stay here even when the field is
        // read-only.
        if (k == 2 || k == 5) return false;
        // Enter stays only in an editable field of several lines; a single-line or read-only one
        // passes it on.
        if ((k == 0 || k == 1) && c.multiLine && !c.readOnly) return false;
        return true;
    case item_type::kList:
        if (k == 2 || k == 5) return false;
        // Without a selected cell `selectedTask` is not consulted; with one, Enter passes only for
        // task 9.
        if (k == 0 || k == 1) return !c.listSelection || c.selectedTask == 9;
        return true;
    default: return true;
    }
}

} // namespace tb::viewer

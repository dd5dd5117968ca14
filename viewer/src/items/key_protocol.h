// The keys a widget hands to its item: how each is classed, named in the `keypress`
// options, and whether an item of a given type passes it on to the page and the form.
// Plain values, so the rules are tested without a window.
#pragma once

#include <cstdint>
#include <string>

namespace tb::viewer {

// One key as the widgets report it.
struct KeyStroke {
    enum class Kind { enter, keypadEnter, space, escape, function, character };
    Kind kind = Kind::character;
    char32_t character = 0; // for character keys
    int32_t function = 0;   // 1 for F1, 2 for F2 ...
};

// The classes the pass-on rules are written in: 0 Enter, 1 keypad Enter, 2 space,
// 3 escape, 4 another key pressed (function keys), 5 a character.
int32_t classify_key(const KeyStroke &key);
// The name written into `keypress`: "ENTER", "NUMPAD_ENTER", "ESC", "F%d", or the
// character itself (UTF-8).
std::string key_name(const KeyStroke &key);

// What the pass-on rules read of an item besides its type.
struct PassOnContext {
    bool multiLine = false;       // fields: the field holds several lines
    bool readOnly = false;        // fields: the edit state is read-only
    bool listSelection = false;   // lists: a cell is selected
    int32_t selectedTask = 0;     // lists: the selected cell's task type (9 selects)
};

// Whether a key that the item's own `keypress` did not consume goes on to the page's and
// the form's `keypress` (item types by their codes; unknown types pass everything).
bool passes_key_on(int32_t itemType, const KeyStroke &key, const PassOnContext &context);

} // namespace tb::viewer

// The bundles' dialog and menu descriptions, read at run time. A description is UTF-8
// text, one entry a line (blank lines and lines starting with "#" skipped), words split
// at blanks with shell quoting ("..." with \" \\ \$ \` escapes, '...' literal, \x outside
// quotes):
//
//   dialog <id> "<title>"                            menu <id>
//   control <id> <kind> "<text>" [bitmap|icon <id>]  popup "<text>"
//                                                    item <id> "<text>"
//                                                    separator
//
// Control ids are 0 to 65535 and unique in their dialog, except labels, which may all be
// -1; pictures alone carry a bitmap or an icon. Menus are flat: a popup opens the group
// its following items belong to. The reader bounds the whole text, the entries and each
// text, and refuses a description that breaks any rule with a reason naming the line.
// This file knows nothing of Qt, so that it can be fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::ui {

enum class ControlKind {
    label, text, edit, password, readonlyEdit, multilineReadonlyEdit, richedit, button,
    defaultButton, listbox, combobox, group, radio, checkbox, picture, helpButton,
};
// The kind's word in a description ("default-button"), and the kind of a word.
const char *control_kind_word(ControlKind k);
bool control_kind_of(std::string_view word, ControlKind *out);

enum class PictureKind { none, bitmap, icon };

struct ControlDescription {
    int id = -1;
    ControlKind kind = ControlKind::label;
    std::string text; // as written; the two characters \n stand for a line break
    PictureKind picture = PictureKind::none;
    int pictureId = 0;
};

struct DialogDescription {
    int id = 0;
    std::string title;
    std::vector<ControlDescription> controls;
};

struct MenuEntry {
    enum class Kind { popup, item, separator } kind = Kind::item;
    int id = -1;
    std::string text;
};

struct MenuDescription {
    int id = 0;
    std::vector<MenuEntry> entries;
};

// Bounds of a description: refused beyond them.
struct DescriptionLimits {
    size_t maxBytes = 64 * 1024; // a description is a few hundred bytes; 64 KiB is ample
    size_t maxEntries = 256;     // controls of a dialog, entries of a menu
    size_t maxText = 1024;       // bytes of one title or text
};

// Reads a dialog description. `expectedId` 0 takes any id; otherwise the description
// must name that id. False with `why` ("line N: ...") when refused; *out is then untouched.
bool read_dialog_description(std::string_view text, int expectedId, DialogDescription *out, std::string *why,
                             const DescriptionLimits &limits = {});
bool read_menu_description(std::string_view text, int expectedId, MenuDescription *out, std::string *why,
                           const DescriptionLimits &limits = {});

// The text as a window shows it: the two characters \n become a line break.
std::string shown_text(std::string_view text);

} // namespace tb::ui

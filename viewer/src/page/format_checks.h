// Format checks before an action, and the page's spelling and text-format commands.
//
// Before a button or cell sends, saves, prints, mails or signs the form, the items the
// action concerns must hold values that pass their formats. The form's policy for the
// action decides what happens when some do not: go on (the items are only marked visited,
// so their messages show), ask the user, or refuse and put the focus on the first
// offending field.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

class PageViewWidget;
class Pane;
class VisibleItem;

// The policies of an action for values that fail their formats.
namespace format_policy {
inline constexpr int32_t kGoOn = 0, kAsk = 1, kRefuse = 2;
}

// Checks the items an action concerns (every item when `action` is null; a signature
// button counts neither its own item nor items whose value it leaves out): true lets the
// action go on. Both panes ask again at the next check.
bool check_format_errors(PageViewWidget &view, int32_t policy, VQSObject action);
// The markings of the form for an action that the checks made (each visits every node of
// the form); a check marks only when a node fails its format and the action's answer for it
// is needed. Tests read it.
int64_t format_check_markings();

// Spelling of one field: the spell checker's result (0 done, -17 ended by the user), -6
// when the item cannot be checked, -1 on failure. Interactive: begins a session, reports
// the outcome and gives the field the focus back.
int16_t spell_check_item(PageViewWidget &view, Pane *pane, VisibleItem *item, bool interactive);
// Spelling of every field of the page, in tab order and then in page order from the
// focused item: the last result (negative when a check ended the walk).
int16_t spell_check_all(PageViewWidget &view);
// The font and the paragraph dialog of the focused rich text field (nothing otherwise).
void show_font_dialog(PageViewWidget &view);
// What the focused item of the view offers the tool bar: a writable rich text field with a
// control (the font and paragraph dialogs), an active writable field (spelling).
bool rich_text_focus(const PageViewWidget &view);
bool spellable_focus(const PageViewWidget &view);
void show_paragraph_dialog(PageViewWidget &view);

} // namespace tb::viewer

// The print settings a print run follows: where the form gives them (the item that asked
// for the print, its page, the page shown, the form) and what they ask for (pages, copies,
// orientation, the dialog, the page choice, the border).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

// A form asks for at most this many copies: more could only be a fault or an attempt to
// waste paper, and nobody is there to stop an unattended run.
inline constexpr int32_t kMaxFormCopies = 10;

struct PrintSettings {
    VQSObject option = nullptr;          // the printsettings option in use, or null
    std::vector<std::string> pages;      // [pages]: "keep" or "omit" and page names
    int32_t copies = 1;                  // [dialog][copies], 1 to kMaxFormCopies
    bool landscape = false;              // [dialog][orientation] "landscape"
    bool dialogActive = true;            // [dialog][active] not "off"
    bool pageChoiceEnabled = true;       // [dialog][printpages][active] not "off"
    bool currentPageOnly = false;        // [dialog][printpages][choice] "current"
    std::optional<bool> border;          // [borderwidth]: "0" none, other values a border
};

// The printsettings option that applies, first found: the item's own, its page's global
// item's, the global item of the page shown, the form's global item's; null when none.
VQSObject FindPrintSettings(VQSObject form, VQSObject currentPage, VQSObject item);

// What an option asks for (the defaults without one).
PrintSettings ReadPrintSettings(VQSObject option);

// The pages a run prints, in form order: only the current page when asked and there is
// one; else every page after the global one, those listed after "keep", or all but those
// listed after "omit" (any other first word prints every page).
std::vector<VQSObject> PagesToPrint(VQSObject form, const std::vector<std::string> &pages, VQSObject currentPage,
                                    bool currentPageOnly);

// Whether the run shows the print dialog: always unless the form turns it off, and even
// then when the print was not started by the user (a compute or a timed action), so a form
// cannot print unattended.
bool ShowsPrintDialog(const PrintSettings &settings, bool userStarted);

// Whether a print asked by `item` counts as started by the user: the tool bar's (no item),
// a button's or a cell's do; an action's does not (it runs on its own, timed or computed).
bool PrintStartedByUser(VQSObject item);

} // namespace tb::viewer

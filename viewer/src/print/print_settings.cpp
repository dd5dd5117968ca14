// The print settings a print run follows (see print_settings.h).
#include "print/print_settings.h"

#include <algorithm>
#include <cstdlib>

#include "XFDL.h"
#include "formNodeP.h"
#include "items/node_access.h"

namespace tb::viewer {
namespace {

VQSObject printsettings_of(VQSObject item) { return item ? option_node(item, "printsettings") : nullptr; }

// Follows the names down one child at a time; a path that breaks off and a node without a literal
// both come back as nullopt, so callers can't tell them apart.
std::optional<std::string> element(VQSObject option, std::initializer_list<const char *> path) {
    VQSObject n = option;
    for (const char *name : path) n = child_named(n, name);
    return n ? node_literal(n) : std::nullopt;
}

// A decimal count of copies limited to 1..kMaxFormCopies; anything else is 1.
int32_t copies_of(const std::optional<std::string> &text) {
    if (!text || text->empty()) return 1;
    char *end = nullptr;
    const long n = std::strtol(text->c_str(), &end, 10);
    // Trailing text rejects the whole value, so "3x" gives 1, as do "0" and "-2". The limit is
    // applied while still a long, so a huge number can't wrap when narrowed.
    if (*end != '\0' || n < 1) return 1;
    return static_cast<int32_t>(std::min<long>(n, kMaxFormCopies));
}

} // namespace

// The nearest option wins whole; settings of different levels are never merged. The order is the
// item, the first child of its page, the current page's global, then the form's.
VQSObject FindPrintSettings(VQSObject form, VQSObject currentPage, VQSObject item) {
    if (VQSObject o = printsettings_of(item)) return o;
    if (VQSObject page = item ? ZFLGetParent(item) : nullptr)
        if (VQSObject o = printsettings_of(ZFLGetChildren(page))) return o;
    if (VQSObject o = printsettings_of(child_named(currentPage, "global"))) return o;
    return printsettings_of(item_by_reference(form, "global.global"));
}

PrintSettings ReadPrintSettings(VQSObject option) {
    PrintSettings s;
    s.option = option;
    if (!option) return s;
    s.pages = argument_literals(child_named(option, "pages"));
    s.copies = copies_of(element(option, {"dialog", "copies"}));
    // A missing element equals no string, so absence means not landscape here, but active for the
    // "off" tests below.
    s.landscape = element(option, {"dialog", "orientation"}) == "landscape";
    s.dialogActive = element(option, {"dialog", "active"}) != "off";
    s.pageChoiceEnabled = element(option, {"dialog", "printpages", "active"}) != "off";
    s.currentPageOnly = element(option, {"dialog", "printpages", "choice"}) == "current";
    if (const auto border = element(option, {"borderwidth"})) s.border = *border != "0";
    return s;
}

// Pages come out in form order, once each: {"keep", "P3", "P1"} gives P1, P3. "keep" alone gives
// none; a first word other than keep or omit gives all.
std::vector<VQSObject> PagesToPrint(VQSObject form, const std::vector<std::string> &pages, VQSObject currentPage,
                                    bool currentPageOnly) {
    if (currentPageOnly && currentPage) return {currentPage};
    const bool keep = !pages.empty() && pages[0] == "keep", omit = !pages.empty() && pages[0] == "omit";
    auto listed = [&](VQSObject page) {
        const std::string sid = node_name(page);
        // Skipping the first word needs a non-empty list, which holds because this runs only under
        // keep or omit.
        return !sid.empty() && std::find(pages.begin() + 1, pages.end(), sid) != pages.end();
    };
    std::vector<VQSObject> out;
    VQSObject global = form ? ZFLGetChildren(form) : nullptr;
    // Starts after the form's first child, which is the global page and never printed.
    for (VQSObject p = global ? ZFLGetNext(global) : nullptr; p; p = ZFLGetNext(p))
        if ((!keep && !omit) || (keep && listed(p)) || (omit && !listed(p))) out.push_back(p);
    return out;
}

bool PrintStartedByUser(VQSObject item) { return !item || node_type(item) != item_type::kAction; }

// Turning the dialog off counts only for a print the user started; any other print still shows it.
bool ShowsPrintDialog(const PrintSettings &settings, bool userStarted) {
    return settings.dialogActive || !userStarted;
}

} // namespace tb::viewer

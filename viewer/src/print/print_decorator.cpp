// The header and footer texts of printed sheets (see print_decorator.h).
#include "print/print_decorator.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "XFDL.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "print/print_errors.h"
#include "print/print_settings.h"

namespace tb::viewer {
namespace {

using namespace print_errors;

// The time and date texts hold at most this many characters.
constexpr size_t kClockTextMax = 49;

// The decorator's failures: at the location "Error", naming the failing method.
#define DECORATOR_ERROR(kind, cause, message, where) TB_PRINT_ERROR(kind, cause, kLocError, message, where)

// A time formatted in the C locale whatever the process's locale, so "PM" and "Mar" are
// the same on every machine.
std::string c_time_text(const char *format, const struct tm &when) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char buf[kClockTextMax + 1] = {};
    const size_t n = c ? strftime_l(buf, sizeof buf, format, &when, c) : 0;
    return std::string(buf, n);
}

int32_t line_count(const std::optional<std::string> &text) {
    if (!text) return 0;
    return static_cast<int32_t>(std::count(text->begin(), text->end(), '\n')) + 1;
}

// Every occurrence of a tag replaced by its value, left to right; a value is never searched
// again, so a value holding the tag cannot loop.
void replace_all(std::string *text, const std::string &tag, const std::string &value) {
    for (size_t at = text->find(tag); at != std::string::npos; at = text->find(tag, at + value.size()))
        text->replace(at, tag.size(), value);
}

} // namespace

bool PrintDecorator::start_run(VQSObject settings, int32_t *runId) {
    return start_run_at(settings, std::time(nullptr), runId);
}

bool PrintDecorator::start_run_at(VQSObject settings, std::time_t when, int32_t *runId) {
    if (!runId) {
        DECORATOR_ERROR(kKindNew, 0, kMsgBadArguments, "DecoratorStartPrintRun");
        return false;
    }
    ++runs_;
    sheetsPrinted_ = formPages_ = pagesToPrint_ = pagesPrinted_ = 0;
    time_.clear();
    date_.clear();
    texts_ = {};
    struct tm local {};
    if (localtime_r(&when, &local)) {
        time_ = c_time_text("%I:%M %p", local);
        date_ = c_time_text("%b %d %Y", local);
    }

    VQSObject form = form_of(settings);
    VQSObject global = form ? ZFLGetChildren(form) : nullptr;
    VQSObject first = global ? ZFLGetNext(global) : nullptr;
    if (!first) {
        DECORATOR_ERROR(kKindNew, -1, kMsgCallFailed, "DecoratorStartPrintRun");
        return false;
    }
    for (VQSObject p = first; p; p = ZFLGetNext(p)) ++formPages_;

    // The item whose options are read: the form's global item, or the item holding the
    // print settings option in use.
    const bool fromForm = settings == form;
    VQSObject item = fromForm ? item_by_reference(form, "global.global") : ZFLGetParent(settings);
    VQSObject printSettings = fromForm ? option_node(item, "printsettings") : settings;

    // The pages the settings ask for: the current page alone (whichever it is), else those
    // they keep or leave out, as the run chooses them. A run whose dialog changes the choice
    // says so with set_pages_to_print.
    const PrintSettings asked = ReadPrintSettings(printSettings);
    pagesToPrint_ = asked.currentPageOnly
                        ? 1
                        : static_cast<int32_t>(PagesToPrint(form, asked.pages, nullptr, false).size());

    VQSObject texts = option_node(item, "x_printsettings");
    if (!texts) texts = option_node(item, "printsettings");
    static const std::pair<const char *, const char *> kPlaces[6] = {{"header", "left"},   {"header", "center"},
                                                                     {"header", "right"},  {"footer", "left"},
                                                                     {"footer", "center"}, {"footer", "right"}};
    for (size_t i = 0; i < 6; ++i) {
        std::optional<std::string> v = node_literal(child_named(child_named(texts, kPlaces[i].first), kPlaces[i].second));
        if (v && !v->empty()) texts_[i] = std::move(v);
    }
    *runId = runs_;
    return true;
}

bool PrintDecorator::metrics(VQSObject, int32_t lineHeight, int32_t *header, int32_t *footer) const {
    if (!header || !footer) {
        DECORATOR_ERROR(kKindNew, 0, kMsgBadArguments, "DecoratorGetMetrics");
        return false;
    }
    auto height = [&](size_t from) {
        const int32_t lines = std::max({line_count(texts_[from]), line_count(texts_[from + 1]),
                                        line_count(texts_[from + 2])});
        return lines == 0 ? 0 : lineHeight * lines + 5;
    };
    *header = height(0);
    *footer = height(3);
    return true;
}

bool PrintDecorator::decorations(VQSObject page, int32_t sheetOfPage, int32_t sheetsOfPage, SheetDecorations *out) {
    if (!page || !out) {
        DECORATOR_ERROR(kKindNew, 0, kMsgBadArguments, "DecoratorGetDecorations");
        return false;
    }
    *out = {};
    ++sheetsPrinted_;
    if (sheetOfPage == 1) ++pagesPrinted_;
    for (size_t i = 0; i < texts_.size(); ++i) {
        if (!texts_[i]) continue;
        std::string filled;
        if (!replace_tags(page, *texts_[i], sheetOfPage, sheetsOfPage, &filled)) {
            *out = {};
            DECORATOR_ERROR(kKindCall, 0, kMsgCallFailed, "DecoratorGetDecorations");
            return false;
        }
        (*out)[i] = std::move(filled);
    }
    return true;
}

bool PrintDecorator::replace_tags(VQSObject page, const std::string &text, int32_t sheetOfPage,
                                  int32_t sheetsOfPage, std::string *out) const {
    if (!page || !out) {
        DECORATOR_ERROR(kKindNew, 0, kMsgBadArguments, "DecoratorStringReplacement");
        return false;
    }
    std::string s = text;
    replace_all(&s, "#SpecialTimeIDTag#", time_);
    replace_all(&s, "#SpecialDateIDTag#", date_);
    if (s.find("#SpecialFormPageIDTag#") != std::string::npos) {
        int32_t number = 0;
        if (!form_page(page, &number)) {
            DECORATOR_ERROR(kKindCall, 0, kMsgCallFailed, "DecoratorStringReplacement");
            return false;
        }
        replace_all(&s, "#SpecialFormPageIDTag#", std::to_string(number));
    }
    replace_all(&s, "#SpecialTotalFormPageIDTag#", std::to_string(formPages_));
    replace_all(&s, "#SpecialSheetIDTag#", std::to_string(sheetsPrinted_));
    replace_all(&s, "#SpecialPageSheetIDTag#", std::to_string(sheetOfPage));
    replace_all(&s, "#SpecialTotalPageSheetID#", std::to_string(sheetsOfPage));
    replace_all(&s, "#SpecialActualTotalFormID#", std::to_string(pagesToPrint_));
    replace_all(&s, "#SpecialActualFormID#", std::to_string(pagesPrinted_));
    *out = std::move(s);
    return true;
}

bool PrintDecorator::form_page(VQSObject page, int32_t *number) {
    VQSObject form = page ? ZFLGetParent(page) : nullptr;
    if (!form || !number) {
        DECORATOR_ERROR(kKindNew, 0, kMsgBadArguments, "DecoratorGetFormPage");
        return false;
    }
    int32_t n = 0;
    for (VQSObject p = ZFLGetChildren(form); p; p = ZFLGetNext(p)) {
        if (p == page) {
            *number = n;
            return true;
        }
        ++n;
    }
    DECORATOR_ERROR(kKindNew, 0, kMsgBadArguments, "DecoratorGetFormPage");
    return false;
}

} // namespace tb::viewer

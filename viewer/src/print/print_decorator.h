// The header and footer texts of printed sheets: one decorator per print run reads the
// form's print settings, counts the pages to print and fills the tags of the six texts
// (time, date, page and sheet numbers) for every sheet.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

// The six decoration texts of one sheet, in the order header left, centre, right, footer
// left, centre, right; an unset text is absent.
using SheetDecorations = std::array<std::optional<std::string>, 6>;

class PrintDecorator {
  public:
    // Starts a run at the current local time. settings is the print settings option in use
    // or, without one, the form node; the pages to print are those it asks for (one when it
    // asks for the current page). Gives the run id; false with an error registered.
    bool start_run(VQSObject settings, int32_t *runId);
    // The same at a given time (seconds since the epoch, read as local time).
    bool start_run_at(VQSObject settings, std::time_t when, int32_t *runId);
    // Header and footer heights in form pixels for text of the given line height: 0 without
    // a text, else lineHeight x (most lines among the three texts) + 5.
    bool metrics(VQSObject page, int32_t lineHeight, int32_t *header, int32_t *footer) const;
    // The six texts of a sheet with every tag filled; counts the sheet (and the page on its
    // first sheet).
    bool decorations(VQSObject page, int32_t sheetOfPage, int32_t sheetsOfPage, SheetDecorations *out);
    // A text with every tag filled for a sheet of a page.
    bool replace_tags(VQSObject page, const std::string &text, int32_t sheetOfPage, int32_t sheetsOfPage,
                      std::string *out) const;
    // The 1-based position of a page after the global page.
    static bool form_page(VQSObject page, int32_t *number);

    // The pages the run prints once its destination is chosen: the print dialog may narrow
    // them to the current page, or widen them from it to the pages of the settings. The
    // "pages to print" tag shows this count from then on.
    void set_pages_to_print(int32_t count) { pagesToPrint_ = count; }

    int32_t pages_to_print() const { return pagesToPrint_; }
    int32_t form_pages() const { return formPages_; }
    const std::string &time_text() const { return time_; }
    const std::string &date_text() const { return date_; }

  private:
    int32_t runs_ = 0;
    int32_t sheetsPrinted_ = 0;
    int32_t formPages_ = 0;
    int32_t pagesToPrint_ = 0;
    int32_t pagesPrinted_ = 0;
    std::string time_, date_;
    // Owned by the decorator and replaced at every run, so nothing outlives it.
    SheetDecorations texts_;
};

} // namespace tb::viewer

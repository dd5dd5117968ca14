// Printing a form: the pages a run prints are laid out on printer sheets (fitted, shrunk or
// tiled with an overlap), each sheet gets the page background, every printable item
// through the scaled drawing layer, an optional border and the decorator's header and
// footer. Sheets go to a sink over any QPaintDevice: a printer, a PDF file or, in tests, a
// recording device. The dialog, the progress and the messages are services of the caller,
// so the run itself needs no window.
#pragma once

#include <QPaintDevice>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prefs/viewer_prefs.h"
#include "print/print_settings.h"
#include "print/sheet_plan.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

class PrintDecorator;
class ItemList;

// Where the sheets of a run go. A job starts when the engine begins painting on the
// device and ends when it stops; sheets after the first of a job are asked for with
// new_sheet.
class PrintSink {
  public:
    virtual ~PrintSink() = default;
    virtual QPaintDevice *device() = 0;
    // Called before painting starts for the n-th job of the run (from 1).
    virtual bool prepare_job(int job, const std::string &documentName) {
        (void)job, (void)documentName;
        return true;
    }
    virtual bool new_sheet() = 0;
    // The job is given up: what it printed so far is thrown away where the device can.
    virtual void abort_job() {}
};

// The viewer preferences a run follows.
struct PrintPreferences {
    PageLayout layout = PageLayout::FitToPage;
    bool pagesSeparately = false;       // "printPagesSeparately": one job per page
    bool formBorder = true;             // "printFormBorder"
    bool radiosAsChecks = true;         // "printRadiosAsChecks"
    bool radiosWithoutValues = false;   // "printRadiosWithoutValues"
    bool singleLineFieldsAsLines = false;
    bool scrollBarsOnFields = false;
    int32_t overlap = 40;               // the page overlap in form pixels
    // Any other preference the items ask for by its bundle id.
    std::function<bool(uint32_t)> preference;
};

// The preferences of the viewer's configuration.
PrintPreferences ReadPrintPreferences(const ViewerPrefs &prefs);

// What one run is asked to print.
struct PrintRequest {
    VQSObject form = nullptr;
    VQSObject currentPage = nullptr;    // the page shown, or null
    VQSObject item = nullptr;           // the item that asked for the print, or null
    bool closed = false;                // the document is closed
    bool userStarted = true;            // false for a timed action or a compute
    std::string documentName;
};

// What the run needs of the program around it.
struct PrintServices {
    // Where the run prints. With `dialog` the user chooses (and may change the layout and
    // the current-page choice); without it the default destination. Null: cancelled or
    // failed (reported already).
    std::function<std::unique_ptr<PrintSink>(const PrintSettings &settings, bool dialog, PageLayout *layout,
                                             bool *currentPageOnly)>
        destination;
    // Shown while the pages print. Between pages (never during one) the program may take
    // its events, so the box's Cancel works; `cancelled` only reads the answer, before
    // every item and sheet. Empty: never cancelled.
    std::function<void(bool shown)> progress;
    std::function<void()> betweenPages;
    std::function<bool()> cancelled;
    // A message box (title, text).
    std::function<void(const std::string &, const std::string &)> report;
};

enum class PrintOutcome { Printed, Cancelled, Failed, Refused };

// The whole run: settings, decorator, destination, pages, clean-up. The API-call flag is
// held from the dialog to the end, so no page timer, change pass or timed action runs
// between pages.
PrintOutcome RunPrint(const PrintRequest &request, const PrintPreferences &prefs, PrintServices &services);

// The pages of a run onto a sink (all jobs): used by RunPrint once the destination is
// known. `cancelled` is asked before every item and after every sheet. Failures are
// registered as error records.
PrintOutcome PrintPages(PrintSink &sink, VQSObject form, const std::vector<VQSObject> &pages,
                        const PrintSettings &settings, PageLayout layout, const PrintPreferences &prefs,
                        PrintDecorator *decorator, const std::string &documentName,
                        const std::function<bool()> &cancelled, const std::function<void()> &betweenPages = {});

// The items of the page a print run is printing on this thread, laid out for paper, while
// it prints that page; null between pages and outside a run. A measurement that a compute
// asks for during a print (the decorator's computes, a page's own) finds its item here
// before it builds one of its own.
ItemList *RunningPrintItems();

// Whether a print run is under way on this thread: from before the form's `printing`
// option turns on to after it turns off, and while pages print. The form functions then
// answer for an item that no window shows as the run lays it out for paper.
bool PrintRunning();

// The message of a closed form, and the title of print messages.
inline constexpr const char *kPrintClosedForm = "Printing a closed form is not allowed";
inline constexpr const char *kPrintErrorTitle = "PRINT ERROR";
inline constexpr const char *kPrintFailed = "An error occurred while printing";

} // namespace tb::viewer

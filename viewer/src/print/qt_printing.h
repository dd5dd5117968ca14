// The print engine over Qt's print support: printers (CUPS through Qt's plug-in) and PDF
// files as sinks, the print dialog with the page layout choices as a tab of its own, and
// the "Print Request" box whose Cancel is read between pages.
#pragma once

#include <QPageSize>
#include <QPrinter>

#include <memory>
#include <functional>
#include <string>

#include "print/print_engine.h"

class QWidget;

namespace tb::ui {
class DescribedDialog;
}

namespace tb::viewer {

// Where the program's prints go: a named printer, a PDF file, or (both empty) the default
// printer.
struct PrintTarget {
    std::string printer; // a printer's name (it must exist)
    std::string pdfFile; // every job goes to this PDF file (later jobs of a run beside it)
};

// A QPrinter as a sink. With a PDF file the n-th job of a run (n > 1) writes "<name>-n.pdf"
// beside it, so one job per page keeps every page.
class PrinterSink : public PrintSink {
  public:
    explicit PrinterSink(std::unique_ptr<QPrinter> printer);
    QPaintDevice *device() override { return printer_.get(); }
    bool prepare_job(int job, const std::string &documentName) override;
    bool new_sheet() override { return printer_->newPage(); }
    void abort_job() override { printer_->abort(); }
    QPrinter &printer() { return *printer_; }

  private:
    std::unique_ptr<QPrinter> printer_;
    std::string pdfFile_;
};

// The user's paper when no printer gives one: the paper named by PAPERSIZE, else by the
// file PAPERCONF names, else by the user's papersize file ($XDG_CONFIG_HOME/papersize),
// else by /etc/papersize (a4, letter, legal, executive, a3, a5, b5, tabloid, ledger; any
// case), else Letter where the locale measures in inches and A4 elsewhere.
QPageSize UserPaperSize();

// The printer of a target set up for the print settings (copies, orientation). A printer
// keeps its own default paper; a PDF file prints on the user's paper (UserPaperSize).
// Null with the reason when the named printer does not exist.
std::unique_ptr<QPrinter> MakePrinter(const PrintTarget &target, const PrintSettings &settings, std::string *why);

// The layout choices of the bundles' dialog 194 as a page of another dialog: its radio
// buttons (Fit to Page, Shrink to Page, Tile In One Direction, Tile In Two Directions)
// without its OK and Cancel.
class LayoutChoices {
  public:
    explicit LayoutChoices(PageLayout layout);
    ~LayoutChoices();
    // The page (null when no bundle has the dialog).
    QWidget *page() const;
    // The layout checked now (the one given when none is).
    PageLayout chosen() const;
    // Checks a layout's button as a user would.
    void choose(PageLayout layout);

  private:
    std::unique_ptr<ui::DescribedDialog> page_;
    PageLayout given_;
};

// The print dialog over the printer, with a "Page Layout" tab of the layout choices; the
// current-page choice shows as the dialog's "Current Page" range (disabled when the form
// turns the page choice off). True when the user printed.
bool RunPrintDialog(QPrinter &printer, QWidget *owner, const PrintSettings &settings, PageLayout *layout,
                    bool *currentPageOnly);

// The program's services of a run: the dialog or the target's printer, the "Print
// Request" box (modal to the program, so only its Cancel takes input meanwhile; events
// are taken between pages only) and messages through `report`.
PrintServices ProgramPrintServices(const PrintTarget &target, QWidget *owner,
                                   std::function<void(const std::string &, const std::string &)> report);

} // namespace tb::viewer

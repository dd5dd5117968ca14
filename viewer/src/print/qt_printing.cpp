// The print engine over Qt's print support (see qt_printing.h).
#include "print/qt_printing.h"

#include <QApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QRadioButton>

#include <QLocale>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>

#include "platform/ascii.h"
#include "platform/ui/dialog_builder.h"
#include "viewerkit/bundle_dialogs.h"

namespace tb::viewer {
namespace {

// Turns a print target and the form's settings into a configured QPrinter, lets the user adjust it
// in the print dialog, and wraps it as the sink the print engine draws on. ProgramPrintServices
// ties this together: its destination callback builds the printer, runs the dialog when asked and
// returns the sink, or null when the run must not go on. The progress, between-pages and cancelled
// callbacks share one box state, so a click taken while events are processed is seen by the next
// cancelled query. Paper size is looked up separately, for PDF targets and for runs that start
// without a default printer.
QString q(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The layout choices of the bundles' dialog 194 by their controls: Fit to Page, Shrink to
// Page, Tile In One Direction, Tile In Two Directions.
constexpr int kLayoutDialog = 194, kPrintRequestDialog = 190;
// Read in both directions: choose() finds the button for a layout, chosen() the layout for the
// checked button. The numbers are control ids within dialog 194.
constexpr std::array<std::pair<int, PageLayout>, 4> kLayoutControls = {{{195, PageLayout::FitToPage},
                                                                        {196, PageLayout::ShrinkToPage},
                                                                        {197, PageLayout::TileOneDirection},
                                                                        {198, PageLayout::TileTwoDirections}}};

// The "Print Request" box of a run: modal to the program while shown, so only its Cancel
// takes input; its events are taken between pages.
struct PrintRequestBox {
    // Null while no box is shown, which also tells betweenPages that there are no events to take.
    std::unique_ptr<ui::DescribedDialog> box;
    // Stays set after the box is gone and is cleared only when progress(true) starts the next run.
    bool cancelled = false;
};

// What the form asks of the paper: its copies (at most 10) and orientation.
void apply_settings(QPrinter &printer, const PrintSettings &settings) {
    // A count of 0 becomes 1 and 25 becomes 10, whatever the settings carry.
    printer.setCopyCount(std::clamp(settings.copies, 1, kMaxFormCopies));
    printer.setPageOrientation(settings.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// A paper's name as the papersize files and PAPERSIZE give it; nothing when unknown.
std::optional<QPageSize> paper_named(std::string_view given) {
    // The table below holds lower-case names and the match is on the whole name, so "Letter" is
    // found but "a4paper" is not.
    const std::string name = tb::platform::lowered(tb::platform::trim(given));
    static const std::pair<const char *, QPageSize::PageSizeId> kPapers[] = {
        {"a4", QPageSize::A4},           {"letter", QPageSize::Letter}, {"legal", QPageSize::Legal},
        {"executive", QPageSize::Executive}, {"a3", QPageSize::A3},    {"a5", QPageSize::A5},
        {"b5", QPageSize::B5},           {"tabloid", QPageSize::Tabloid}, {"ledger", QPageSize::Ledger}};
    for (const auto &[known, id] : kPapers)
        if (name == known) return QPageSize(id);
    // An unknown name is no error: UserPaperSize goes on to its next source.
    return std::nullopt;
}

// The first paper named in a papersize file (lines starting with '#' are comments).
std::optional<QPageSize> paper_in_file(const std::string &path) {
    // The path is empty when PAPERCONF is unset.
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    std::string line;
    // At most 64 lines are read, comments and blank ones included, so a wrong or huge file costs
    // little.
    for (int n = 0; n < 64 && std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        if (std::optional<QPageSize> p = paper_named(line)) return p;
        // A line of blanks is passed over, but the first real line decides: "foo" followed by "a4"
        // gives no paper.
        if (line.find_first_not_of(" \t\r") != std::string::npos) break;
    }
    return std::nullopt;
}

// Unset and empty variables look the same to callers. secure_getenv also reports a variable as
// unset when the program runs with raised privileges.
std::string environment(const char *name) {
    const char *v = ::secure_getenv(name);
    return v ? v : "";
}

} // namespace

QPageSize UserPaperSize() {
    if (std::optional<QPageSize> p = paper_named(environment("PAPERSIZE"))) return *p;
    if (std::optional<QPageSize> p = paper_in_file(environment("PAPERCONF"))) return *p;
    std::string config = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME; with neither, the user's own file
    // is skipped and /etc/papersize is next.
    if (config.empty() || config[0] != '/') {
        const std::string home = environment("HOME");
        config = home.empty() ? std::string() : home + "/.config";
    }
    if (!config.empty())
        if (std::optional<QPageSize> p = paper_in_file(config + "/papersize")) return *p;
    if (std::optional<QPageSize> p = paper_in_file("/etc/papersize")) return *p;
    // Only the US measurement system gives Letter; a UK imperial locale gets A4.
    return QPageSize(QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                          : QPageSize::A4);
}

PrinterSink::PrinterSink(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {
    // Read once here, so the sink must be made after the print dialog: a PDF file chosen there is
    // then the base name for later jobs.
    if (printer_ && printer_->outputFormat() == QPrinter::PdfFormat) pdfFile_ = printer_->outputFileName().toStdString();
}

// Must run before painting begins on the job, since Qt takes the document name and output file
// when the painter starts.
bool PrinterSink::prepare_job(int job, const std::string &documentName) {
    printer_->setDocName(q(documentName));
    if (!pdfFile_.empty()) {
        // Works on a copy, so that the third job of "form.pdf" becomes "form-3.pdf" and not
        // "form-2-3.pdf".
        std::string file = pdfFile_;
        if (job > 1) {
            const size_t slash = file.rfind('/');
            const size_t dot = file.rfind('.');
            // A dot counts as the extension's only after the last slash: "/out.d/form" has none,
            // so job 2 writes "/out.d/form-2".
            const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : file.size();
            std::string suffix(1, '-');
            suffix += std::to_string(job);
            file.insert(at, suffix);
        }
        printer_->setOutputFileName(q(file));
    }
    return true;
}

std::unique_ptr<QPrinter> MakePrinter(const PrintTarget &target, const PrintSettings &settings, std::string *why) {
    std::unique_ptr<QPrinter> printer;
    // A PDF file wins when the target names both a file and a printer.
    if (!target.pdfFile.empty()) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(q(target.pdfFile));
        printer->setPageSize(UserPaperSize());
    } else if (!target.printer.empty()) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(q(target.printer));
        if (info.isNull()) {
            if (why) *why = "no printer named \"" + target.printer + "\"";
            return nullptr;
        }
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    } else {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull()) {
            if (why) *why = "there is no default printer";
            return nullptr;
        }
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    // Comes last so that all three kinds of printer get the copies and orientation.
    apply_settings(*printer, settings);
    return printer;
}

// Keeps the dialog in page_ before calling choose(), which does nothing while page_ is null.
// Without the bundle's dialog the object still works and chosen() returns the given layout.
LayoutChoices::LayoutChoices(PageLayout layout) : given_(layout) {
    std::unique_ptr<ui::DescribedDialog> choices = bundle_dialog(kLayoutDialog, nullptr);
    if (!choices) return;
    for (int id : {1, 2})
        if (QWidget *w = choices->control(id)) w->hide();
    // As a plain widget the dialog can be embedded as a tab instead of opening as a window of its
    // own.
    choices->setWindowFlags(Qt::Widget);
    page_ = std::move(choices);
    choose(layout);
}

LayoutChoices::~LayoutChoices() {
    // A dialog that took the page as a tab has given it back by now; never twice.
    if (page_ && page_->parent()) page_->setParent(nullptr);
}

QWidget *LayoutChoices::page() const { return page_.get(); }

PageLayout LayoutChoices::chosen() const {
    if (ui::DescribedDialog *d = page_.get())
        for (const auto &[id, value] : kLayoutControls)
            if (auto *radio = qobject_cast<QRadioButton *>(d->control(id)); radio && radio->isChecked()) return value;
    return given_;
}

void LayoutChoices::choose(PageLayout layout) {
    ui::DescribedDialog *d = page_.get();
    if (!d) return;
    for (const auto &[id, value] : kLayoutControls)
        if (auto *radio = qobject_cast<QRadioButton *>(d->control(id))) radio->setChecked(value == layout);
}

bool RunPrintDialog(QPrinter &printer, QWidget *owner, const PrintSettings &settings, PageLayout *layout,
                    bool *currentPageOnly) {
    // Declared outside the dialog's block so the radio buttons outlive the dialog and can still be
    // read after it closes.
    LayoutChoices choices(*layout);
    int result = 0;
    QAbstractPrintDialog::PrintRange range = QAbstractPrintDialog::AllPages;
    {
        QPrintDialog dialog(&printer, owner);
        QPrintDialog::PrintDialogOptions options = QPrintDialog::PrintToFile | QPrintDialog::PrintShowPageSize;
        if (settings.pageChoiceEnabled) options |= QPrintDialog::PrintCurrentPage;
        dialog.setOptions(options);
        // Current Page is preselected only if that option is offered at all.
        dialog.setPrintRange(*currentPageOnly && settings.pageChoiceEnabled ? QAbstractPrintDialog::CurrentPage
                                                                            : QAbstractPrintDialog::AllPages);
        if (QWidget *page = choices.page()) dialog.setOptionTabs({page});
        result = ui::run_modal(dialog);
        // Copied out now because the dialog is destroyed at the end of this block.
        range = dialog.printRange();
        // The tab is the choices' own: taken back before the dialog goes.
        if (QWidget *page = choices.page()) page->setParent(nullptr);
    }
    // Cancelling leaves both the layout and the page choice as the caller passed them.
    if (result != QDialog::Accepted) return false;
    *layout = choices.chosen();
    // With the page choice turned off the form's own value stands.
    if (settings.pageChoiceEnabled) *currentPageOnly = range == QAbstractPrintDialog::CurrentPage;
    return true;
}

PrintServices ProgramPrintServices(const PrintTarget &target, QWidget *owner,
                                   std::function<void(const std::string &, const std::string &)> report) {
    PrintServices s;
    s.report = report;
    // Captures copies of the target and the report function, but only a pointer to the owner,
    // which must therefore outlive the returned services.
    s.destination = [target, owner, report](const PrintSettings &settings, bool dialog, PageLayout *layout,
                                            bool *currentPageOnly) -> std::unique_ptr<PrintSink> {
        std::string why;
        std::unique_ptr<QPrinter> printer = MakePrinter(target, settings, &why);
        // A missing named printer is not replaced this way: that case goes on to the error report.
        if (!printer && dialog && target.printer.empty() && target.pdfFile.empty()) {
            // No default printer: the dialog lets the user choose one (or a file).
            printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setPageSize(UserPaperSize());
            apply_settings(*printer, settings);
        }
        if (!printer) {
            if (report) report(kPrintErrorTitle, "Printer Init Error. " + why);
            return nullptr;
        }
        // A cancelled dialog returns null without a message, unlike a failed printer.
        if (dialog && !RunPrintDialog(*printer, owner, settings, layout, currentPageOnly)) return nullptr;
        return std::make_unique<PrinterSink>(std::move(printer));
    };
    // Shared by the three callbacks below, so it lives as long as any of them.
    auto box = std::make_shared<PrintRequestBox>();
    s.progress = [box, owner](bool shown) {
        if (!shown) {
            box->box.reset();
            return;
        }
        box->cancelled = false;
        // Without a window system there is nothing to show or to cancel.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
        box->box = bundle_dialog(kPrintRequestDialog, owner);
        if (!box->box) return;
        // Its Cancel, Escape or the window's close end the box: the run stops.
        QObject::connect(box->box.get(), &QDialog::finished, box->box.get(), [b = box.get()] { b->cancelled = true; });
        box->box->setWindowModality(Qt::ApplicationModal);
        box->box->show();
    };
    s.betweenPages = [box] {
        // Handles a waiting click on Cancel, which fires the finished signal and sets the flag
        // that cancelled() reads.
        if (box->box) QCoreApplication::processEvents();
    };
    s.cancelled = [box] { return box->cancelled; };
    return s;
}

} // namespace tb::viewer

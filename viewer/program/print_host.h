// The document's print engine in the program: the window's print (tool bar, menu, buttons,
// cells and actions) and the command line's, to a printer or a PDF file, one print at a
// time.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "document/seams.h"
#include "print/qt_printing.h"

namespace tb::viewer {

class FormDocument;
struct ViewerSystem;

class ProgramPrintEngine : public PrintEngine {
  public:
    ProgramPrintEngine(FormDocument &doc, const ViewerSystem &sys, PrintTarget target);

    bool available() const override { return true; }
    bool printing() const override { return printing_; }
    // The command line's print: no dialog (the command names the destination); `printer`
    // names the printer (empty: the target's).
    bool print_form(const std::string &printer, std::string *why) override;
    void print_item(VQSObject item, bool userStarted) override;

    // The window the dialogs belong to, the page shown, and a hook told when a print
    // starts and ends (the tool bar's print button).
    std::function<QWidget *()> owner;
    std::function<VQSObject()> currentPage;
    std::function<void(bool)> printingChanged;

  private:
    // What differs between the command line's print and the window's.
    struct RunChoice {
        VQSObject item = nullptr; // the item that asked for the print, or null
        bool userStarted = true;
        std::string printer;      // a printer by name (empty: the target's)
        bool dialog = true;       // false: never a dialog (the caller named the destination)
        std::function<void(const std::string &, const std::string &)> say; // messages (title, text)
    };
    // One print of the document; nothing (with the reason) when a print runs already or
    // there is no form.
    std::optional<PrintOutcome> run(const RunChoice &choice, std::string *why);
    PrintRequest request(VQSObject item, bool userStarted) const;

    FormDocument &doc_;
    const ViewerSystem &sys_;
    PrintTarget target_;
    bool printing_ = false;
};

} // namespace tb::viewer

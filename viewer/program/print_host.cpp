// The document's print engine in the program (see print_host.h).
#include "print_host.h"

#include "form_document.h"
#include "viewer_system.h"

namespace tb::viewer {
namespace {

// Marks the document printing for as long as it lives (a close waits meanwhile).
class Printing {
  public:
    Printing(bool &flag, const std::function<void(bool)> &changed) : flag_(flag), changed_(changed) {
        flag_ = true;
        if (changed_) changed_(true);
    }
    // The flag falls before the hook runs, so a hook that asks printing() gets false here and true
    // at the start.
    ~Printing() {
        flag_ = false;
        if (changed_) changed_(false);
    }

  private:
    bool &flag_;
    // A reference to the engine's own hook, not a copy: a hook replaced during the print is the
    // one told of its end.
    const std::function<void(bool)> &changed_;
};

} // namespace

ProgramPrintEngine::ProgramPrintEngine(FormDocument &doc, const ViewerSystem &sys, PrintTarget target)
    : doc_(doc), sys_(sys), target_(std::move(target)) {}

PrintRequest ProgramPrintEngine::request(VQSObject item, bool userStarted) const {
    PrintRequest r;
    r.form = doc_.form();
    r.currentPage = currentPage ? currentPage() : nullptr;
    r.item = item;
    r.closed = doc_.close_state().state() == 2;
    r.userStarted = userStarted;
    r.documentName = doc_.title();
    return r;
}

bool ProgramPrintEngine::print_form(const std::string &printer, std::string *why) {
    // The command names where the form goes: never a dialog. Its messages are said in the
    // refusal, not shown.
    RunChoice choice;
    choice.printer = printer;
    choice.dialog = false;
    std::string said;
    // Several messages become one reason: "a" then "b" gives "a; b".
    choice.say = [&said](const std::string &, const std::string &text) {
        if (!said.empty()) said += "; ";
        said += text;
    };
    const std::optional<PrintOutcome> outcome = run(choice, why);
    if (outcome == PrintOutcome::Printed) return true;
    // An empty outcome means run() refused and has already written its reason, so only a print
    // that started and did not end as Printed fills `why` here.
    if (outcome && why) *why = said.empty() ? std::string("the form was not printed") : said;
    return false;
}

void ProgramPrintEngine::print_item(VQSObject item, bool userStarted) {
    RunChoice choice;
    choice.item = item;
    choice.userStarted = userStarted;
    choice.say = [](const std::string &title, const std::string &text) { report_message(title, text); };
    // With null for the reason, a refusal (a print running, no form) passes without a message.
    run(choice, nullptr);
}

std::optional<PrintOutcome> ProgramPrintEngine::run(const RunChoice &choice, std::string *why) {
    if (printing_) {
        if (why) *why = "a print is running";
        return std::nullopt;
    }
    if (!doc_.has_form()) {
        if (why) *why = "no form to print";
        return std::nullopt;
    }
    // Set after both refusals, so the hook hears only of prints that start; as a named local it
    // lasts until RunPrint has returned, on every way out.
    Printing mark(printing_, printingChanged);
    // A copy, so a printer named for one print does not stay for the next.
    PrintTarget target = target_;
    if (!choice.printer.empty()) target.printer = choice.printer;
    PrintServices services = ProgramPrintServices(target, owner ? owner() : nullptr, choice.say);
    if (!choice.dialog) {
        // The former function is kept by value before its replacement, which would otherwise call
        // itself; the replacement passes false whatever RunPrint asks.
        auto chosen = services.destination;
        services.destination = [chosen](const PrintSettings &settings, bool, PageLayout *layout, bool *current) {
            return chosen(settings, false, layout, current);
        };
    }
    const PrintPreferences prefs = sys_.prefs ? ReadPrintPreferences(*sys_.prefs) : PrintPreferences{};
    return RunPrint(request(choice.item, choice.userStarted), prefs, services);
}

} // namespace tb::viewer

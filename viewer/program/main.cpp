// lumaview: the forms viewer. Reads its command line, chooses the course of the run and
// carries it out.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "binding/signing_views.h"
#include "function_host.h"
#include "binding/spell_checker.h"
#include "app/startup_files.h"
#include "container_server.h"
#include "platform/ui/pooled_threads.h"
#include "request_host.h"
#include "form_document.h"
#include "form_reading.h"
#include "items/rich_field_cache.h"
#include "main_window.h"
#include "print_host.h"
#include "signal_ending.h"
#include "platform/places.h"
#include "registration/xdg_registration.h"
#include "tamberly/legacy_ext_events.h"
#include "viewer_system.h"
#include "viewerkit/option_dialogs.h"
#include "viewerkit/splash.h"
#include "ProgressManager.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"

#include <memory>

namespace tb::viewer {

namespace {

constexpr uint32_t kMsgReadingForm = 8253; // "Reading Form"

int registry_course(const CommandLine &cl) {
    XdgPlaces places;
    std::string error;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || !xdg_places(&places)) {
        std::fprintf(stderr, "lumaview: no home folder to register in\n");
        return 1;
    }
    exe[n] = 0;
    const bool ok = cl.command == ShellCommand::Register ? register_viewer(places, exe, &error)
                                                         : unregister_viewer(places, &error);
    // The machine's trust points folder: registering as a user without the right to write
    // the all-users folder still registers the user's desktop files, and says so.
    if (ok && cl.command == ShellCommand::Register) {
        std::string why;
        if (prepare_trust_points(tb::platform::common_app_data_dir(), &why).empty()) {
            ActualOnDebugStringf("DoRegistration: %s", why.c_str());
            if (!cl.quiet) std::fprintf(stderr, "lumaview: %s\n", why.c_str());
        }
    }
    if (!ok) std::fprintf(stderr, "lumaview: %s\n", error.c_str());
    else if (!cl.quiet && cl.command == ShellCommand::Unregister) std::fprintf(stderr, "lumaview: unregistered\n");
    return ok ? 0 : 1;
}

// Start-up progress that cannot be shown is only noted: start-up goes on.
void progress_status(uint32_t messageId, int32_t step, int32_t steps) {
    if (ProgressManager_UpdateStatus(messageId, step, steps) != 0)
        ActualOnDebugStringf("Call to ProgressManager failed: message %u", static_cast<unsigned>(messageId));
    ZEClearError(0);
}

int windowed_course(QApplication &app, const CommandLine &cl, ViewerSystem &sys) {
    QApplication::setApplicationName("lumaview");
    fill_missing_preferences(sys);
    // The hidden rich edits that measure, convert and print rich text for every field.
    RichFieldCache richFieldCache;
    FormDocument doc(sys);
    doc.set_print_engine(std::make_unique<ProgramPrintEngine>(doc, sys, PrintTarget{"", cl.printOutput}));
    const bool embedded = cl.embedding;
    if (embedded && !is_host_socket(cl.ipcFd)) {
        std::fprintf(stderr, "lumaview: --ipc-fd=%d is not the host's socket\n", cl.ipcFd);
        return 2;
    }
    int32_t message = 0;
    if (!embedded && cl.file.empty() && (cl.docFlags & kDocPrefsForm)) message = doc.open_preferences_form();
    MainWindow window(sys, doc, embedded);
    // The command line's form is read off the UI thread; the window shows meanwhile and
    // takes the form when it comes. A form that cannot be loaded leaves the empty viewer up;
    // its message goes to the error form while that mode is on.
    if (!embedded && !cl.file.empty()) {
        if (Splash::instance().running()) progress_status(kMsgReadingForm, 1, 1);
        // A close of the window during the read ends it: the run then ends without the form.
        window.open_form(cl.file, cl.docFlags, [](int32_t) { Splash::instance().end(); });
    } else {
        Splash::instance().end(); // the window is ready: nothing is read
    }
    set_option_dialog_owner([&window]() -> QWidget * { return &window; });
    int32_t wake = -1;
    if (ZECSetIdentifier(0, 0, sys.channelId.c_str()) == 0 && ZECGetWakeDescriptor(0, &wake) == 0)
        window.watch_channel(wake);
    else
        take_error_stack();
    std::unique_ptr<ContainerServer> server;
    if (embedded) server = std::make_unique<ContainerServer>(cl.ipcFd, doc, window);
    // The form functions read the host's kind and parameters from the server while it lives.
    struct HostFactsScope {
        ProgramFunctionHost *host;
        ~HostFactsScope() {
            if (host) host->set_host_facts(nullptr);
        }
    } hostFacts{sys.functions.get()};
    if (sys.functions) sys.functions->set_host_facts(server.get());
    // The form's requests to the URL agent, and the display site while embedded.
    RequestWiring requests(sys, doc, &window, embedded, server.get());
    if (message != 0) report_viewer_message(static_cast<uint32_t>(message));
    if (!embedded) window.show();
    const int status = app.exec();
    on_signature_check_waiting(nullptr);
    // The viewer takes no new record and handles those its channel took.
    window.end_channel();
    if (window.form_being_read()) {
        // The run ended (a signal, or the window closed) while a form (the command line's,
        // or one File > Open asked for) is still being read: a read cannot stop halfway, and
        // a hostile form's computes may keep it busy long. Its result would only be
        // destroyed, so the program writes its settings, closes its channel and ends here
        // instead of waiting for it.
        ActualOnDebugStringf("Ending while the form is still being read");
        // A temporary document is gone however its read ends: the reading thread deletes it
        // once it has opened it, and here, should the run end before that.
        if (is_temporary_document(cl.docFlags)) remove_temporary(cl.file);
        update_config_files();
        ZECShutdown(0);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace
} // namespace tb::viewer

int main(int argc, char **argv) {
    using namespace tb::viewer;
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine cl;
    std::string error;
    if (!parse_command_line(args, &cl, &error)) {
        std::fprintf(stderr, "lumaview: %s\n%s", error.c_str(), usage_text());
        return 2;
    }
    const Course course = course_of(cl);
    if (course == Course::Registry) return registry_course(cl);
    ViewerSystem sys;
    sys.installFunctions = [](ViewerSystem &s, const std::string &cards, std::string (*config)(const char *)) {
        auto host = std::make_shared<ProgramFunctionHost>(cards, config);
        fn::set_function_host(host.get());
        s.functions = std::move(host);
    };
    // The courses with a window have the window system from the start, so the splash can
    // show while the API starts (only once start-up has lasted long).
    std::unique_ptr<QApplication> app;
    if (course == Course::Normal || course == Course::Server) {
        app = std::make_unique<QApplication>(argc, argv);
        Splash::instance().start();
    } else if (course == Course::Print) {
        // Printing lays the form out with the window system's fonts; without a display it
        // draws off screen.
        if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
    }
    if (!initialize_api(cl, &sys)) {
        Splash::instance().end();
        // A temporary document is deleted even when start-up fails before reading it.
        if ((cl.docFlags & kDocTemporary) && !cl.file.empty()) ::unlink(cl.file.c_str());
        return 1;
    }
    if (app && course != Course::Print && ProgressManager_UpdateStatusByString("Initializing Tamberly(TM) Viewer", 1, 1) != 0) {
        ZEClearError(0);
        report_message(bundle_text(kMsgErrorTitle), "Call to ProgressManager failed: Initializing Tamberly Viewer");
    }
    prepare_program(&sys);
    // The signing modules show their dialogs as the viewer's; the spell checker keeps the
    // user's words in the spelling folder.
    if (app && course != Course::Print) install_signing_hooks();
    spell_checker().init(sys.dictionaryDir);
    int status = 0;
    std::unique_ptr<SignalEnding> ending;
    switch (course) {
    case Course::RunOnce: {
        const int r = run_once(sys.userFolder);
        if (r < 0) report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgMarkerFailed));
        status = r < 0 ? 1 : 0;
        break;
    }
    case Course::Print: {
        // The form is read and printed without a window: to the printer the command names,
        // the PDF file of --print-output, or the default printer.
        RichFieldCache richFieldCache;
        FormDocument doc(sys);
        doc.set_print_engine(std::make_unique<ProgramPrintEngine>(doc, sys, PrintTarget{cl.printer, cl.printOutput}));
        std::string why;
        status = 1;
        if (doc.open_file(cl.file, cl.docFlags) != 0) {
            why = bundle_text(kMsgUnableToLoad);
            if (!doc.failure().reason.empty()) why += " " + doc.failure().reason;
        }
        else if (doc.print_engine().print_form(cl.printer, &why)) status = 0;
        if (status) std::fprintf(stderr, "lumaview: %s\n", why.c_str());
        break;
    }
    default:
        // SIGTERM and SIGINT end the window's run (an embedded viewer's session), and are
        // held off until the program ends.
        ending = std::make_unique<SignalEnding>();
        status = windowed_course(*app, cl, sys);
        break;
    }
    if (app && course != Course::Print) uninstall_signing_hooks();
    spell_checker().shutdown();
    shutdown_api(&sys);
    // The application goes before the program ends, so that Qt's pooled threads have ended
    // by then (pooled_threads.h).
    ending.reset();
    if (app) {
        app.reset();
        tb::ui::wait_for_pooled_threads();
    }
    return status;
}

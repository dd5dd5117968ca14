// The viewer's start-up over the API library.
#include "viewer_system.h"

#include "functions/viewer_package.h"
#include "print/decorator_interface.h"

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "ConfigManager.h"
#include "Extension.h"
#include "Config.h"
#include "LocalizationManager.h"
#include "XFDL.h"
#include "tamberly/datapool_functions.h"
#include "app/relaunch.h"
#include "app/startup_files.h"
#include "platform/ui/courier.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/vqs_object.h"
#include "tamberly/tb_messages.h"
#include "VQX.h"
#include "formNodeP.h"
#include "tamberly/vqs_startup.h"
#include "viewerkit/messages.h"
#include "viewerkit/option_dialogs.h"
#include "viewerkit/splash.h"
#include "platform/places.h"
#include "platform/ui/message_box.h"

extern "C" TB_API VQSObject VQSGetGlobalVQX(void);

namespace tb::viewer {
namespace {

constexpr const char *kProgramName = "Viewer";
constexpr const char *kProgramVersion = "6.5.0";
constexpr uint32_t kExtensionVersion = 0x1000300;
// The viewer's procedure for the forms' viewer functions (method 507 of the extension).
constexpr int32_t kViewerFunctionsProc = 507;
constexpr int32_t kGlobalAppVersion = 12051;
constexpr int32_t kPrefsFormResource = 10005;
constexpr uint32_t kConfigTemplateResource = 10004;
constexpr uint32_t kRawResource = 0; // the bundles' resource type of raw data
// The core's error form: the global of its builder and of its form resource, the steps.
constexpr uint32_t kErrorFormBuilderGlobal = 1060, kErrorFormResourceGlobal = 1062;
constexpr intptr_t kErrorFormDefaultResource = 1068;
constexpr int32_t kStepBuildForm = 1061, kStepErrorHistory = 1066;
constexpr uint32_t kItemReference = 0x20000; // a dereference that names an item

std::string take(char *text) {
    std::string s = text ? text : "";
    cp_freeA(text);
    return s;
}

// The error handler: while errors become the error form they stay on the error system;
// otherwise each text is shown. The handler runs inside the registration, with the error
// system held: the box is shown once the event loop is back (a box of its own would run
// a nested loop there, and could be asked for by any thread). The title is read once,
// when the handler is registered: reading it for each box could itself register an
// error and so ask for another box.
std::string g_errorTitle;
thread_local int t_boxesHeld = 0;
void viewer_error_handler(int32_t, VQSObject, const char *text) {
    if (errors_as_error_form() || t_boxesHeld > 0 || !text || !*text) return;
    if (!QCoreApplication::instance()) {
        report_message(g_errorTitle, text);
        return;
    }
    (void)ui::post_to_ui([shown = std::string(text)] { report_message(g_errorTitle, shown); });
}

// The viewer's extension procedure: the "viewer" package of form functions.
int16_t viewer_functions(VQSObject extension, VQSObject registry) {
    return static_cast<int16_t>(fn::viewer_extension_init(extension, registry));
}

// The address book's cards: the "addressbook" folder of the user's application data.
std::string cards_folder() { return tb::platform::app_data_dir() + "/Tamberly/addressbook"; }

// The current configuration (a reference the caller releases); the singleton lookup's
// own reference on the manager is given back here.
VQSObject current_config() {
    VQSObject manager = nullptr, config = nullptr;
    if (ConfigManager_GetSingleton(&manager) != 0 || !manager) return nullptr;
    ConfigManager_GetCurrentConfig(manager, &config);
    VQSObject_ReleaseRef(manager);
    return config;
}

// A configuration value by its key ("" when none).
std::string config_value(const char *key) {
    VQSObject config = current_config();
    if (!config) return "";
    char *value = nullptr;
    std::string r;
    if (Config_Get(config, key, &value) == 0 && value) r = value;
    cp_freeA(value);
    VQSObject_ReleaseRef(config);
    ZEClearError(0);
    return r;
}

} // namespace

ErrorBoxesHeld::ErrorBoxesHeld() { ++t_boxesHeld; }
ErrorBoxesHeld::~ErrorBoxesHeld() { --t_boxesHeld; }

std::string bundle_text(uint32_t id) {
    char *text = nullptr;
    if (LocalizationManager_GetString(nullptr, id, &text) != 0) {
        ZEClearError(0);
        return "";
    }
    return take(text);
}

void report_message(const std::string &title, const std::string &text) {
    // A box once the window system runs (scripted and recorded when headless); before
    // that, and in the courses without a window, a line on stderr.
    error_report_shown();
    if (qApp) tb::ui::message_box(nullptr, text, title, tb::ui::box::kOk | tb::ui::box::kIconError);
    if (!qApp || tb::ui::headless()) std::fprintf(stderr, "lumaview: %s: %s\n", title.c_str(), text.c_str());
}

void report_viewer_message(uint32_t messageId, const std::string &reason, const std::vector<std::string> &details) {
    std::string text = bundle_text(messageId);
    if (text.empty()) text = "message " + std::to_string(messageId);
    if (!reason.empty()) text += "\n" + reason;
    if (!qApp || tb::ui::headless())
        std::fprintf(stderr, "lumaview: %s: %s\n", bundle_text(kMsgErrorTitle).c_str(), text.c_str());
    if (errors_as_error_form()) {
        // The reader's records stayed with its thread: each of them goes to the error
        // form's Details before the message, which names the file and the reason itself
        // (the reason's own record is not among them: each sentence is said once).
        for (const std::string &record : details)
            ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_NEW, 0,
                                 static_cast<int32_t>(kMsgErrorTitle), static_cast<int32_t>(msg::kExtraIsMessage),
                                 record.c_str());
        report_app_msg(nullptr, text.c_str(), kMsgErrorTitle, 0, 0, nullptr);
    } else {
        report_app_msg(bundle_text(kMsgErrorTitle).c_str(), text.c_str(), 0, 0, 0, nullptr);
    }
}

void install_error_form_builder() {
    ZGRegisterGlobal(nullptr, kErrorFormBuilderGlobal, reinterpret_cast<intptr_t>(&build_error_form));
}

int16_t build_error_form(int32_t, int32_t systemId, int32_t step, intptr_t *form) {
    constexpr int16_t kLeftToTheCore = -1;
    if (!form) return kLeftToTheCore;
    if (step == kStepBuildForm) {
        // The form the core would read: the bundles' resource its global names (or 1068).
        intptr_t resource = 0;
        if (ZGLookUpGlobal(nullptr, kErrorFormResourceGlobal, &resource) != 0 || resource == 0)
            resource = kErrorFormDefaultResource;
        VQSObject read = ZFLGetFormFromResource(static_cast<int32_t>(resource));
        if (!read) return kLeftToTheCore;
        *form = reinterpret_cast<intptr_t>(read);
        return 0;
    }
    if (step != kStepErrorHistory || !*form) return kLeftToTheCore;
    VQSObject root = reinterpret_cast<VQSObject>(*form);
    std::vector<std::string> titles;
    const std::vector<ErrorRecordText> records = error_record_texts(systemId, &titles);
    std::string history;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        char when[64] = "";
        const time_t t = static_cast<time_t>(r->time);
        struct tm local {};
        if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
        if (!history.empty()) history += "\r\n";
        history += std::string(when) + "  " + r->text;
    }
    std::string title = titles.empty() ? std::string() : titles.back();
    if (title.empty()) title = bundle_text(kMsgErrorTitle);
    if (title.empty()) title = "Error";
    int16_t st = 0;
    if (VQSObject field = ZFLDereference(root, "*.ERROR_HISTORY_FIELD", 0, kItemReference))
        st = ZFLSetLiteralByRef(field, "value", 0, history.c_str());
    if (VQSObject global = ZFLDereference(root, "global.global", 0, kItemReference); global && st == 0)
        st = ZFLSetLiteralByRef(global, "label", 0, title.c_str());
    return st;
}

std::string take_error_stack() {
    const char *s = ZEGetErrorStack(0);
    std::string r = s ? s : "";
    ZEClearError(0);
    return r;
}

intptr_t register_error_handler() {
    g_errorTitle = bundle_text(kMsgErrorTitle);
    if (g_errorTitle.empty()) g_errorTitle = "Error";
    // Handler type 0 calls the print function; the kinds it takes are the match mask
    // (0x7F: kinds 1 to 64).
    constexpr int32_t kCallPrintFunction = 0, kEveryKind = 0x7F;
    intptr_t handler = 0;
    if (ZERegisterErrorHandler(0, kCallPrintFunction, nullptr, &viewer_error_handler,
                               kEveryKind, 0, 0, 0, &handler) != 0)
        return 0;
    return handler;
}

bool initialize_api(const CommandLine &cl, ViewerSystem *sys) {
    ActualOnDebugStringf("VIEWER_INIFILE_APPNAME \"%s\"", kProgramName);
    ActualOnDebugStringf("VIEWER_INIFILE_VERSTRING \"%s\"", kProgramVersion);
    ActualOnDebugStringf("VQS_BINDING_VERSION \"%s\"", kProgramVersion);
    set_errors_as_error_form(cl.errorsAsErrorForm);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    sys->exePath = exe;
    sys->exeDir = sys->exePath.substr(0, sys->exePath.rfind('/'));
    // The binding file beside the program binds the staged or installed API.
    if (!::secure_getenv("TAMBERLY_INI")) {
        const std::string ini = sys->exeDir + "/TamberlyAPI.ini";
        if (::access(ini.c_str(), R_OK) == 0) ::setenv("TAMBERLY_INI", ini.c_str(), 1);
    }
    if (VQSInitializeWithLocaleEx(kProgramName, kProgramVersion, kProgramVersion, nullptr,
                                  &splash_progress_callback) != 0)
        return false; // the binder has reported
    if (!register_error_handler()) {
        report_message(bundle_text(7143), bundle_text(7144));
        return false;
    }
    // Every module's question in this process becomes one of the viewer's Qt dialogs.
    if (ZUInstallSecurityManager() != 0 || ZECInitialize(0) != 0 || register_viewer_option_dialogs() != 0) {
        report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgApiFailed) + "\n" + take_error_stack());
        return false;
    }
    // The PD* functions answer through the viewer's print decorator from here on.
    if (install_print_decorator() != 0) {
        report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgApiFailed) + "\n" + take_error_stack());
        return false;
    }
    // Reports of the viewer's services become the error form while that mode is on.
    set_errors_as_error_form(cl.errorsAsErrorForm);
    set_error_form_launcher([sys] { return launch_error_form(*sys); });
    install_error_form_builder();
    sys->channelId = cl.channelLaunch ? bundle_text(kMsgChannelName) : "LV" + std::to_string(::getpid());
    if (sys->channelId.empty()) sys->channelId = "lumaview";
    // The viewer as an extension, so that forms can reach its functions.
    if (sys->installFunctions) sys->installFunctions(*sys, cards_folder(), &config_value);
    VQSObject ext = VQSObject_AllocateObject("com.vexo.vqx.Extension", kExtensionVersion, -1, 0);
    bool extOk = ext && Extension_SetObjectProc(ext, reinterpret_cast<VQSProc>(&viewer_functions),
                                                kViewerFunctionsProc) == 0 &&
                 ExtensionInit(ext, VQSGetGlobalVQX()) == 0;
    if (ext) VQSObject_DeleteObject(ext);
    if (!extOk) {
        report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgApiFailed) + "\n" + take_error_stack());
        return false;
    }
    char *extension = nullptr;
    if (ZUGetDefaultFormExtension(&extension) == 0 && extension) sys->defaultExtension = take(extension);
    else ZEClearError(0);
    char *folder = nullptr;
    if (ZUGetUserFolder(&folder) != 0 || !folder) {
        report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgOutOfMemory));
        return false;
    }
    sys->userFolder = take(folder) + "/Tamberly";
    ZFLSetGlobalData(kGlobalAppVersion, const_cast<char *>(kProgramVersion));
    if (VQXScanForExtensions((sys->exeDir + "/extensions").c_str(), 0) != 0) {
        report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgApiFailed) + "\n" + take_error_stack());
        return false;
    }
    sys->apiReady = true;
    if (!prepare_user_folders(sys->userFolder)) {
        report_message(bundle_text(kMsgErrorTitle), bundle_text(kMsgUserProfile));
        return false;
    }
    sys->dictionaryDir = sys->userFolder + "/SSCE514";
    char *personal = nullptr;
    if (ZUGetPersonalFolder(&personal) == 0 && personal) sys->defaultDir = take(personal);
    else {
        ZEClearError(0);
        const char *home = ::secure_getenv("HOME");
        sys->defaultDir = home ? home : "/";
    }
    return true;
}

void prepare_program(ViewerSystem *sys) {
    ZECSetApplicationDirPath(0, sys->exeDir.c_str());
    // Only the user's own temporary folder, only the viewer's own stale files.
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string pattern = bundle_text(kMsgTempPattern);
    if (pattern.empty()) pattern = "ZT_TMP_*.*";
    delete_stale_temp_files(tmp && tmp[0] == '/' ? tmp : "/tmp", pattern, boot_time());
    // Preferences by their bundle names over the current configuration.
    sys->prefs = std::make_unique<ViewerPrefs>(
        [](uint32_t id) { return bundle_text(id); },
        [](const std::string &name) -> std::optional<std::string> {
            VQSObject config = current_config();
            if (!config) return std::nullopt;
            char *key = nullptr, *value = nullptr;
            std::optional<std::string> r;
            if (Config_StripPref(config, name.c_str(), &key) == 0 && key && Config_Get(config, key, &value) == 0 && value)
                r = value;
            cp_freeA(key);
            cp_freeA(value);
            VQSObject_ReleaseRef(config);
            ZEClearError(0);
            return r;
        },
        [](const std::string &name, const std::string &value) {
            VQSObject config = current_config();
            if (!config) return false;
            char *key = nullptr;
            const bool ok = Config_StripPref(config, name.c_str(), &key) == 0 && key &&
                            Config_Set(config, key, value.c_str()) == 0;
            cp_freeA(key);
            VQSObject_ReleaseRef(config);
            return ok;
        });
    if (!sys->prefs->is_online_backup()) ::unlink(backup_form_path(sys->userFolder).c_str());
}

void update_config_files() {
    if (VQSObject config = current_config()) {
        Config_UpdateFiles(config);
        VQSObject_ReleaseRef(config);
    }
}

void shutdown_api(ViewerSystem *sys) {
    if (!sys->apiReady) return;
    update_config_files();
    fn::set_function_host(nullptr);
    ZECShutdown(0);
    // The form library's copy of the version the start-up set goes with the system.
    ZFLSetGlobalData(kGlobalAppVersion, nullptr);
    sys->prefs.reset();
    ShutdownVQS();
    sys->apiReady = false;
}

namespace {

// The configuration template (resource 10004 of the viewer bundle) as text; empty when the
// bundle has none.
std::string config_template_text() {
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    std::string text;
    if (LocalizationManager_GetResource(nullptr, kConfigTemplateResource, kRawResource, &bytes, &size) == 0 && bytes &&
        size > 0)
        text.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size));
    zt_free(bytes);
    return text;
}

// Runs `step` with the template text as a memory pool; true when it answered 0.
bool with_template_pool(const std::string &text, const std::function<int32_t(VQSObject pool)> &step) {
    std::string copy = text;
    void *buffer = copy.data();
    VQSObject pool = DPOpenMem(&buffer, static_cast<int32_t>(copy.size()), "rt");
    if (!pool) return false;
    const bool ok = step(pool) == 0;
    DPClose(&pool);
    return ok;
}

// A configuration of no product and no files: a scratch table of values.
VQSObject scratch_config() {
    VQSObject manager = nullptr, config = nullptr;
    if (ConfigManager_GetSingleton(&manager) != 0 || !manager) return nullptr;
    if (ConfigManager_GenerateConfig(manager, nullptr, nullptr, &config) != 0) config = nullptr;
    VQSObject_ReleaseRef(manager);
    return config;
}

std::optional<std::string> config_get(VQSObject config, const std::string &key) {
    char *value = nullptr;
    std::optional<std::string> r;
    if (Config_Get(config, key.c_str(), &value) == 0 && value) r = value;
    cp_freeA(value);
    return r;
}

// What the preferences form writes for each of `keys` when it shows the viewer's defaults:
// the table of defaults goes into the form (over the form's own values), and the form's
// values come out through the template, as a save of the untouched form would write them.
bool default_profile_values(const std::string &text, const std::vector<std::string> &keys,
                            std::vector<std::pair<std::string, std::string>> *out) {
    VQSObject defaults = scratch_config(), written = scratch_config();
    VQSObject form = ZFLGetFormFromResource(kPrefsFormResource);
    // The form's own values first (for the keys the table does not name), then the table's.
    bool ok = defaults && written && form &&
              with_template_pool(text, [&](VQSObject pool) { return Config_PopulateConfig(defaults, form, pool); });
    for (const PrefDefault &d : pref_defaults()) {
        if (!ok) break;
        char *key = nullptr;
        const std::string name = bundle_text(d.id);
        ok = Config_StripPref(defaults, name.c_str(), &key) == 0 && key && Config_Set(defaults, key, d.value) == 0;
        cp_freeA(key);
    }
    ok = ok && with_template_pool(text, [&](VQSObject pool) { return Config_PopulateForm(defaults, form, pool); }) &&
         with_template_pool(text, [&](VQSObject pool) { return Config_PopulateConfig(written, form, pool); });
    if (ok) {
        // Items the template names but the form lacks leave their look-ups on the error
        // stack; a failure keeps its stack for the report.
        ZEClearError(0);
        // A key the form writes as empty text (the mail host of a fresh profile) is added empty.
        for (const std::string &key : keys) out->emplace_back(key, config_get(written, key).value_or(""));
    }
    if (form) ZFLDestroy(form);
    if (defaults) VQSObject_ReleaseRef(defaults);
    if (written) VQSObject_ReleaseRef(written);
    return ok;
}

} // namespace

bool with_config_template(const std::function<int32_t(VQSObject config, VQSObject pool)> &step) {
    VQSObject config = current_config();
    if (!config) return false;
    const std::string text = config_template_text();
    const bool ok = !text.empty() && with_template_pool(text, [&](VQSObject pool) { return step(config, pool); });
    VQSObject_ReleaseRef(config);
    return ok;
}

void fill_missing_preferences(const ViewerSystem &sys) {
    if (!sys.prefs) return;
    // The look-ups of items the template names but the preferences form lacks register
    // errors that are no failure, and a failure is reported below as one message: none of
    // them is a box of its own.
    const ErrorBoxesHeld held;
    VQSObject config = current_config();
    const std::string text = config_template_text();
    bool ok = config && !text.empty();
    if (ok) {
        std::vector<std::string> missing;
        for (const std::string &key : template_output_keys(text))
            if (!config_get(config, key)) missing.push_back(key);
        std::vector<std::pair<std::string, std::string>> values;
        if (!missing.empty()) ok = default_profile_values(text, missing, &values);
        for (const auto &[key, value] : values)
            if (ok) ok = Config_Set(config, key.c_str(), value.c_str()) == 0;
    }
    if (config) VQSObject_ReleaseRef(config);
    if (!ok) report_message(bundle_text(kMsgErrorTitle), take_error_stack());
    if (std::optional<std::string> locale = sys.prefs->get_string(kPrefLocale); locale && !locale->empty())
        LocalizationManager_SetDefaultLocale(locale->c_str());
    ZEClearError(0);
}

bool launch_error_form(const ViewerSystem &sys) {
    intptr_t formValue = 0;
    if (FEGetErrorForm(0, &formValue) != 0 || !formValue) return false;
    VQSObject form = reinterpret_cast<VQSObject>(formValue);
    char *file = ZUCreateTempFileWithSuffix(nullptr, sys.defaultExtension.c_str());
    const std::string path = take(file);
    if (path.empty() || ZFLWriteForm(form, path.c_str(), nullptr, 0) != 0) return false;
    const int watch = watch_folder_of(path);
    const pid_t pid = relaunch(sys.exePath, path, kDocErrorForm, "");
    if (pid < 0) {
        if (watch >= 0) ::close(watch);
        return false;
    }
    reap_in_background(pid);
    const HandOff h = wait_for_hand_off(watch, path, kHandOffLimit, [] { return std::chrono::steady_clock::now(); });
    ActualOnDebugStringf(h == HandOff::Taken ? "Launch error form file \"%s\" delete detection successful"
                                             : "Launch error form file \"%s\" delete detection TIMEOUT",
                         path.c_str());
    return true;
}

} // namespace tb::viewer

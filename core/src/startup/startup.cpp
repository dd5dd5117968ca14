// Core start-up (VQXInitialize) and system initialisation (VQXInitializeAutoExtensions).
#define TB_SOURCE "src/vqx/startup"

#include "startup/startup.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compute/compute_manager.h"
#include "config/config.h"
#include "core_report.h"
#include "dictionary/dictionary.h"
#include "domregistry/dom_registry.h"
#include "util/process_values.h"
#include "errors/errors.h"
#include "events/event.h"
#include "formtypes/formtypes.h"
#include "identifier/identifier.h"
#include "image/image.h"
#include "interfaces/support.h"
#include "java/java_startup.h"
#include "lint/lint.h"
#include "LocalizationManager.h"
#include "locale/locale.h"
#include "marshal/marshal.h"
#include "mime/mime.h"
#include "modules/extension.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "print/print_decorator.h"
#include "progress/progress.h"
#include "property/property.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "rootobject/root_holder.h"
#include "security/defaults.h"
#include "security/paths.h"
#include "security/security.h"
#include "startup/procedure_table.h"
#include "stream/streams.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "threads/process_manager.h"
#include "toolkit/toolkit.h"
#include "ui/ui.h"
#include "util/globals.h"
#include "values/typed_value.h"
#include "voting/voting.h"

namespace tb::core {
namespace {

constexpr int32_t kLocInitialize = 400;
constexpr int32_t kLocHardWired = 431;
constexpr int32_t kLocAutoExtensions = 432;
constexpr int32_t kLocDefaultHandler = 1015;
constexpr int32_t kLocGetErrorType = 102344;

// The prefix-ignore patterns that the start-up gives the error manager, in this order
// (the manager's matcher: '?' one character, '*' any run, '\' makes the next character
// literal). Source names in error reports leave out the folder in which the system's
// packages were built on a drive ("X:\vexo\package\", every backslash escaped in the
// pattern), and the folder of this build's source tree.
#ifndef TB_SOURCE_ROOT
#error "TB_SOURCE_ROOT (the source tree's folder) is defined by the build"
#endif
constexpr const char *kPackagePrefixPattern = "?:\\\\vexo\\\\package\\\\*";
constexpr const char *kSourceRoot = TB_SOURCE_ROOT;

std::mutex g_lock;
bool g_started = false; // VQXInitialize completed

using RegisterFn = int16_t (*)();

struct CoreClass {
    const char *name;
    // null: registered together with an earlier entry, or its area does not exist yet
    RegisterFn registerFn;
};

// The core classes in their registration order. Classes whose areas are not built yet
// keep their place with a null function, as do classes that an earlier entry's area
// registers together with it.
const CoreClass kCoreClasses[] = {
    {"com.vexo.APIUtils", &register_toolkit_classes}, // with the toolkit interface VOD,
    {"com.vexo.i18n.Calendar", &register_locale_classes}, // with the other locale classes,
    {"com.vexo.security.Certificate", &register_security_interface_classes}, // with the other ten
    // security interfaces, which the default security classes derive from,
    {"com.vexo.security.CertificateVerifier", nullptr},
    {"com.Tamberly.compute.Compute", &VQS_Compute_RegisterClass},
    {"com.Tamberly.compute.ComputeEngine", &VQS_ComputeEngine_RegisterClass},
    {"com.Tamberly.compute.ComputeManager", &VQS_ComputeManager_RegisterClass},
    {"com.Tamberly.compute.ComputeNotifier", &VQS_ComputeNotifier_RegisterClass},
    {"com.vexo.ConstraintDictionary", &register_dictionary_classes}, // with every dictionary class
    {"com.vexo.util.Config", &register_config_classes}, // with the manager and the listener,
    {"com.vexo.util.ConfigManager", nullptr},
    {"com.vexo.util.ConfigChangeListener", nullptr},
    {"com.vexo.security.CRL", nullptr},
    {"com.vexo.security.DataPathFilter", &security::VQS_DataPathFilter_RegisterClass},
    {"com.vexo.i18n.DateFormatter", nullptr},
    {"com.vexo.security.DefaultCertificate", &security::VQS_DefaultCertificate_RegisterClass},
    {"com.vexo.security.DefaultHash", &register_default_hash_classes}, // with the digests,
    {"com.vexo.security.DefaultSecurityEngine", &VQS_DefaultSecurityEngine_RegisterClass},
    {"com.vexo.security.DefaultSecurityEngineFactory", &VQS_DefaultSecurityEngineFactory_RegisterClass},
    {"com.vexo.security.DefaultSignature", &security::VQS_DefaultSignature_RegisterClass},
    {"com.vexo.security.DefaultStore", &security::VQS_DefaultStore_RegisterClass},
    {"com.vexo.delegate.VQSObject", &VQS_DelegateVQSObject_RegisterClass},
    {"com.vexo.DictionaryConstraint", nullptr},
    {"com.vexo.DictionaryIterator", nullptr},
    {"com.vexo.DictionaryLock", nullptr},
    {"com.vexo.DictionaryManager", nullptr},
    {"com.vexo.security.DistinguishedName", &security::VQS_DistinguishedName_RegisterClass},
    {"com.Tamberly.dom.DOMImplementationRegistry", &VQS_DOMImplementationRegistry_RegisterClass},
    {"com.vexo.security.DSOMFilter", &security::VQS_DSOMFilter_RegisterClass},
    {"com.vexo.VOD", nullptr},
    {"com.vexo.vqx.Extension", &VQS_Extension_RegisterClass},
    {"com.vexo.vqx.ExtensionContext", &VQS_ExtensionContext_RegisterClass},
    {"com.vexo.zidad.ZidadError", &VQS_ZidadError_RegisterClass},
    {"com.vexo.zidad.ZidadHandler", &VQS_ZidadHandler_RegisterClass},
    {"com.vexo.zidad.ZidadManager", &VQS_ZidadManager_RegisterClass},
    {"com.vexo.zidad.ZidadRule", &VQS_ZidadRule_RegisterClass},
    {"com.vexo.zidad.ZidadRunner", &VQS_ZidadRunner_RegisterClass},
    {"com.vexo.zidad.ZidadSet", &VQS_ZidadSet_RegisterClass},
    {"com.vexo.zidad.ZidadTestHandler", &VQS_ZidadTestHandler_RegisterClass},
    {"com.vexo.security.Hash", nullptr},
    {"com.vexo.util.IdentifierFactory", &VQS_IdentifierFactory_RegisterClass},
    {"com.Tamberly.stream.InputDataStream", &VQS_InputDataStream_RegisterClass},
    {"com.vexo.error.VQSError", &register_error_classes}, // with the other error classes,
    {"com.vexo.error.VQSErrorHandler", nullptr},
    {"com.vexo.error.VQSErrorManager", nullptr},
    {"com.vexo.error.VQSErrorSystem", nullptr},
    {"com.vexo.error.VQSEventErrorHandler", nullptr},
    {"com.vexo.error.VQSLogErrorHandler", nullptr},
    {"com.vexo.VQSMutex", &register_thread_classes}, // with the other thread classes,
    {"com.vexo.VQSProcessManager", nullptr},
    {"com.vexo.VQSRunnable", nullptr},
    {"com.vexo.VQSSignalEvent", nullptr},
    {"com.vexo.StringsCallback", nullptr},
    {"com.vexo.StringsManager", nullptr},
    {"com.vexo.VQSUserData", &VQS_VQSUserData_RegisterClass},
    {"com.vexo.vqx.VQXCriteriaMatchingHandler", nullptr},
    {"com.vexo.vqx.VQXEvent", &register_event_classes}, // with the callback classes,
    {"com.vexo.vqx.VQXInterfaceListener", nullptr},
    {"com.vexo.vqx.VQXListener", nullptr},
    {"com.vexo.vqx.VQXPropertyFreeHandler", nullptr},
    {"com.vexo.vqx.VQXPropertyLock", nullptr},
    {"com.vexo.VQSProcess", nullptr},
    {"com.vexo.image.ImageFormat", &VQS_ImageFormat_RegisterClass},
    {"com.vexo.i18n.LocaleBundle", nullptr},
    {"com.vexo.i18n.LocalizationManager", nullptr},
    {"com.vexo.MapDictionary", nullptr},
    {"com.vexo.marshal.Marshaller", &VQS_Marshaller_RegisterClass},
    {"com.vexo.marshal.MarshalType", &VQS_MarshalType_RegisterClass},
    {"MemoryInputDataStream", &VQS_MemoryInputDataStream_RegisterClass},
    {"com.vexo.i18n.MessageFormatter", nullptr},
    {"com.vexo.MIMEManager", &VQS_MIMEManager_RegisterClass},
    {"com.vexo.i18n.NumberFormatter", nullptr},
    {"com.vexo.ObjectDictionary", nullptr},
    {"com.Tamberly.UI.OptionDialogs", &VQS_OptionDialogs_RegisterClass},
    {"com.Tamberly.stream.OutputDataStream", &VQS_OutputDataStream_RegisterClass},
    {"com.Tamberly.TabletSigning.PacketCallback", nullptr},
    {"com.Tamberly.Property", &register_property_classes}, // with the manager,
    {"com.Tamberly.PropertyManager", nullptr},
    {"com.Tamberly.PropertyMonitor", &VQS_PropertyMonitor_RegisterClass},
    {"com.Tamberly.PropertyAccess", &VQS_PropertyAccess_RegisterClass},
    {"com.vexo.viewer.printing.PrintDecorator", &VQS_PrintDecorator_RegisterClass},
    {"com.Tamberly.xmlutils.Reference", &VQS_Reference_RegisterClass},
    {"com.Tamberly.RootObjectHolder", &VQS_RootObjectHolder_RegisterClass},
    {"com.vexo.security.SecurityEngine", nullptr},
    {"com.vexo.security.SecurityEngineFactory", nullptr},
    {"com.vexo.security.SecurityManager", &VQS_SecurityManager_RegisterClass},
    {"com.vexo.security.Signature", nullptr},
    {"com.Tamberly.UI.SimpleWindowsOptionDialogs", &VQS_SimpleWindowsOptionDialogs_RegisterClass},
    {"com.Tamberly.StandardPropertyAccess", &register_property_access_class},
    {"com.Tamberly.StandardPropertyMonitor", &register_property_monitor_class},
    {"com.vexo.security.Store", nullptr},
    {"com.vexo.StringDictionary", nullptr},
    {"com.vexo.StringDictionaryIterator", nullptr},
    {"com.Tamberly.TabletSigning.TabletCaptureData", nullptr},
    {"com.Tamberly.TabletSigning.TabletHardware", nullptr},
    {"com.vexo.VQSThread", nullptr},
    {"com.Tamberly.UI.UIManager", &VQS_UIManager_RegisterClass},
    {"com.vexo.util.VotingManager", &VQS_VotingManager_RegisterClass},
    {"com.vexo.util.VotingMember", &VQS_VotingMember_RegisterClass},
    {"com.Tamberly.UI.WindowWrapper", &VQS_WindowWrapper_RegisterClass},
};

// Built-in extensions (form types, BMP and fallback image formats, the Java engine); each
// takes the registry and gives a status.
using HardWiredInit = TBStatus (*)(VQSObject registry);
const HardWiredInit kHardWired[] = {&FTExtensionInit, &BMP_ExtensionInit, &UNKNOWN_ExtensionInit, &SunJavaInit};

bool folder_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The resolved form of an existing folder, to tell two spellings of one folder apart.
std::string identity(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

TBStatus scan_folder(const std::string &path) {
    std::u16string wide = platform::utf8_to_utf16(path);
    return VQXScanForExtensions(global_registry(), wide.c_str(), kScanFull);
}

// The registry's slot for folder scans is this loader's (wide strings).
TBStatus install_scan_method(VQSObject vqx) {
    if (!vqx->vepv || vqx->vepv->levelCount < 2 || vqx->vepv->levels[1]->slotCount <= kVQXSlotScanForExtensions)
        return -1;
    TBStatus st = make_vepv_private(vqx);
    if (st != 0) return st;
    __atomic_store_n(&vqx->vepv->levels[1]->slots[kVQXSlotScanForExtensions],
                     reinterpret_cast<VQSProc>(&VQXScanForExtensions), __ATOMIC_RELEASE);
    return VQSObject_SetFunctionMultibyte(vqx, 1, kVQXSlotScanForExtensions, VQS_KIND_WIDE);
}

// Registers a singleton under its class name (flags 0, no criteria); the registry keeps
// its own reference.
TBStatus register_singleton(VQSObject vqx, VQSObject obj, const char16_t *name, uint32_t version,
                            uint32_t minVersion) {
    return VQXRegisterInterface(vqx, obj, name, version, minVersion, 0x01000300u, 0, nullptr, 0, nullptr);
}

// The pattern that matches the source tree's folder and what follows it: its wildcard
// characters and backslashes are made literal.
std::string source_root_pattern() {
    std::string pattern;
    for (const char *c = kSourceRoot; *c; ++c) {
        if (*c == '*' || *c == '?' || *c == '\\') pattern.push_back('\\');
        pattern.push_back(*c);
    }
    if (pattern.empty() || pattern.back() != '/') pattern.push_back('/');
    pattern.push_back('*');
    return pattern;
}

TBStatus add_prefix_ignore_patterns(VQSObject em) {
    TBStatus st = VQS_VQSErrorManager_AddPrefixIgnore(em, kPackagePrefixPattern);
    if (st != 0) return st;
    try {
        return VQS_VQSErrorManager_AddPrefixIgnore(em, source_root_pattern().c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocInitialize);
        return -1;
    }
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Whether the first line of a formatted record is its header alone: the time, the number 0
// and the program, then " : ", with no message after it.
bool header_alone(std::string_view line) {
    const size_t colon = line.find(" : ");
    return colon != std::string_view::npos && blank(line.substr(colon + 3));
}

} // namespace

std::string shown_error_lines(const char *caption, const char *text) {
    std::string out;
    std::string_view rest = text ? std::string_view(text) : std::string_view();
    bool first = true, header = true;
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const bool nothing = blank(line) || (header && header_alone(line));
        header = false;
        if (nothing) continue;
        if (first) {
            while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
            out.append(caption).append(": ");
            first = false;
        }
        out.append(line).push_back('\n');
    }
    return out;
}

namespace {

TBStatus fail_start(TBStatus st) {
    TB_CORE_CALL(kLocInitialize, st);
    shutdown_core_startup();
    return st ? st : -1;
}

} // namespace

namespace {

// The error systems whose records reached the default handler, by id, in the order they
// first did; the default display reads what they still hold. Records that the display's
// own work registers (a caption the bundles lack) are not noted.
// Kept for the life of the process (never destroyed): the display also runs from the
// shutdown at the process's exit, which may come after this module's static objects end.
struct NotedSystems {
    std::mutex lock;
    std::vector<int32_t> ids;
};
NotedSystems &noted_systems() {
    static NotedSystems *const noted = new NotedSystems;
    return *noted;
}
thread_local bool t_displaying = false;

void note_for_display(VQSObject errorSystem) {
    int32_t id = 0;
    if (t_displaying || !errorSystem || VQS_VQSErrorSystem_GetID(errorSystem, &id) != 0) return;
    NotedSystems &noted = noted_systems();
    std::lock_guard<std::mutex> g(noted.lock);
    for (int32_t seen : noted.ids)
        if (seen == id) return;
    try {
        noted.ids.push_back(id);
    } catch (const std::bad_alloc &) {
        // The display leaves this system out; the records stay readable.
    }
}

// The display's caption: message 185 of the message bundles, else the name it had before
// there were bundles.
std::string display_caption() {
    std::string caption = "Quenlar Error";
    VQSObject manager = localization_manager();
    if (!manager) return caption;
    char *text = nullptr;
    if (LocalizationManager_GetStringByObject(manager, nullptr, 185u, &text) == 0 && text && *text) caption = text;
    cp_freeA(text);
    VQS_VQSObject_ReleaseRef(manager);
    return caption;
}

bool display_off() {
    const char *setting = std::getenv("TAMBERLY_ERROR_DISPLAY");
    return setting && std::string_view(setting) == "off";
}

} // namespace

void show_uncleared_errors() {
    std::vector<int32_t> systems;
    {
        NotedSystems &noted = noted_systems();
        std::lock_guard<std::mutex> g(noted.lock);
        systems.swap(noted.ids);
    }
    if (systems.empty() || display_off()) return;
    t_displaying = true;
    try {
        // The stacks first, so that nothing the caption's lookup registers is among them.
        std::vector<std::string> stacks;
        // Looked up without registering anything: at the process's exit the thread's
        // error records are already gone, and a system noted by an earlier start-up may
        // be gone too.
        struct Held {
            VQSObject object;
            ~Held() {
                if (object) VQS_VQSObject_ReleaseRef(object);
            }
        } manager{err_manager()};
        for (int32_t id : systems) {
            Held sys{nullptr};
            char *stack = nullptr;
            if (manager.object && VQS_VQSErrorManager_GetErrorSystemByID(manager.object, id, &sys.object) == 0 &&
                sys.object)
                VQS_VQSErrorSystem_GetErrorStack(sys.object, &stack);
            if (!stack) continue; // cleared, or gone
            std::string text(stack);
            cp_freeA(stack);
            stacks.push_back(std::move(text));
        }
        if (!stacks.empty()) {
            const std::string caption = display_caption();
            for (const std::string &stack : stacks)
                std::fputs(shown_error_lines(caption.c_str(), stack.c_str()).c_str(), stderr);
        }
    } catch (const std::bad_alloc &) {
        // Nothing more is shown.
    }
    t_displaying = false;
}

int16_t VQXDefaultErrorHandlerPerform(VQSObject, VQSObject errorSystem, VQSObject error) {
    if (!error) {
        TB_CORE_INVALID(kLocGetErrorType);
        return -1;
    }
    int32_t type = 0;
    int16_t st = VQS_VQSError_GetErrorType(error, &type);
    if (st != 0) {
        TB_CORE_CALL(kLocDefaultHandler, st);
        return st;
    }
    if (type == 0x1000) return 0;
    char *text = nullptr;
    st = VQSErrorSystem_FormatError(error, &text, nullptr);
    if (st != 0) {
        TB_CORE_CALL(kLocDefaultHandler, st);
        return st;
    }
    // The debug log gets the record now; the program may still handle and clear it, so
    // standard error gets it only from the display at shutdown, if it is still there.
    std::string shown;
    try {
        shown = shown_error_lines("Error", text);
    } catch (const std::bad_alloc &) {
        cp_freeA(text);
        TB_CORE_NO_MEMORY(kLocDefaultHandler);
        return -1;
    }
    cp_freeA(text);
    note_for_display(errorSystem);
    if (shown.empty()) return 0;
    shown.pop_back();
    ActualOnDebugStringf("%s", shown.c_str());
    return 0;
}

VQSObject new_event_listener(EventHandlerProc proc) {
    VQSObject listener = VQSObject_AllocateObjectImpl(kListenerClass, kCallbackVersion, -1, 0);
    if (!listener) {
        TB_CORE_CALL(kLocInitialize, -1);
        return nullptr;
    }
    TBStatus st = -1;
    if (listener->vepv->levelCount > kCallbackLevel && listener->vepv->levels[kCallbackLevel]->slotCount > 0) {
        st = make_vepv_private(listener);
        if (st == 0) {
            __atomic_store_n(&listener->vepv->levels[kCallbackLevel]->slots[0], reinterpret_cast<VQSProc>(proc),
                             __ATOMIC_RELEASE);
            st = VQSObject_SetFunctionMultibyte(listener, kCallbackLevel, 0, VQS_KIND_WIDE);
        }
    }
    if (st != 0) {
        TB_CORE_CALL(kLocInitialize, st);
        VQS_VQSObject_ReleaseRef(listener);
        return nullptr;
    }
    return listener;
}

TBStatus VQXInitialize(intptr_t startArgument) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_started) return 0;
    }
    // Base classes, the registry object registered under its own name, the registry's
    // scan method, then the two "com.vexo.VQS_API" objects through which the API library's
    // legacy functions reach their procedures. Then the progress manager, whose display
    // procedure is the start-up argument.
    TBStatus st = VQSObject_Initialize();
    if (st == 0) st = register_registry_classes();
    if (st == 0) st = VQXInitialize();
    VQSObject vqx = st == 0 ? VQXGetGlobalVQX() : nullptr;
    if (st == 0 && !vqx) st = -1;
    if (st == 0) st = publish_interface_check(vqx);
    if (st == 0) st = install_scan_method(vqx);
    if (st == 0) st = register_procedure_table();
    if (st == 0) st = ZGResetGlobals();
    if (st == 0) st = progress_manager_start(reinterpret_cast<VQSProgressCallback>(startArgument));
    if (st != 0) return fail_start(st);

    for (const CoreClass &c : kCoreClasses) {
        if (!c.registerFn) continue;
        st = c.registerFn();
        if (st != 0) return fail_start(st);
    }
    install_error_routes();

    // Singletons, in their order: the process manager (kept for the current thread
    // below), the error manager, the UI manager, the configuration manager, the compute
    // manager, the DOM implementation registry, the extension context and the escape
    // service. The security manager comes before the UI manager.
    st = process_manager_start();
    VQSObject pm = nullptr;
    if (st == 0) st = static_cast<TBStatus>(process_manager_get(&pm));
    if (st == 0)
        st = VQXRegisterInterface(vqx, pm, kProcessManagerClass, kProcessManagerVersion, kProcessManagerMinVersion,
                                  0x01000300u, 0, nullptr, 0, nullptr);
    if (st != 0) {
        if (pm) VQS_VQSObject_ReleaseRef(pm);
        return fail_start(st);
    }
    VQSObject em = err_manager();
    st = em ? register_singleton(vqx, em, u"com.vexo.error.VQSErrorManager", 0x01000300u, 0x01000300u) : -1;
    if (st == 0) st = security_manager_start(vqx);
    if (st == 0) st = start_ui_manager(vqx);
    if (st == 0) st = config_manager_start(vqx);
    if (st == 0) st = start_compute_manager(vqx);
    if (st == 0) st = start_dom_registry(vqx);
    if (st == 0) {
        VQSObject context = VQSObject_AllocateObjectImpl(kExtensionContextClassName, kExtensionVersion, 0, 0);
        st = context ? register_singleton(vqx, context, kExtensionContextClassName, kExtensionVersion,
                                          kExtensionVersion)
                     : -1;
        if (st == 0) st = set_extension_context(context);
        if (context) VQS_VQSObject_ReleaseRef(context);
    }
    if (st == 0) st = api_utils_start(vqx);
    if (st == 0) st = add_prefix_ignore_patterns(em);
    // Default error handling: the handler that shows an error; the default error system
    // was made with the error manager.
    if (st == 0) {
        VQSObject handler = err_new_handler(&VQXDefaultErrorHandlerPerform);
        st = handler ? VQS_VQSErrorManager_SetDefaultErrorHandler(em, handler) : -1;
        if (handler) VQS_VQSObject_ReleaseRef(handler);
    }
    // The starting thread becomes a known thread.
    if (st == 0) {
        VQSObject thread = nullptr;
        st = static_cast<TBStatus>(process_manager_current_thread(&thread));
        if (thread) VQS_VQSObject_ReleaseRef(thread);
    }
    if (em) VQS_VQSObject_ReleaseRef(em);
    VQS_VQSObject_ReleaseRef(pm);
    if (st != 0) return fail_start(st);
    // The strings manager and the localisation singleton, then the toolkit interface
    // and the MIME manager.
    st = locale_start(vqx);
    if (st != 0) return fail_start(st);
    st = vod_start(vqx);
    if (st != 0) return fail_start(st);
    st = mime_manager_start(vqx);
    if (st != 0) return fail_start(st);
    // The marshaller singleton; the lint manager publishes itself on event 24003.
    st = marshaller_start(vqx);
    if (st != 0) return fail_start(st);
    st = register_zidad_manager_listener(vqx);
    if (st != 0) return fail_start(st);
    st = register_dictionary_listeners(vqx);
    if (st != 0) return fail_start(st);
    st = VQS_PropertyManager_RunOnStartup();
    if (st != 0) return fail_start(st);

    std::lock_guard<std::mutex> g(g_lock);
    g_started = true;
    return 0;
}

TBStatus VQXInitializeHardWiredExtensions() {
    VQSObject registry = global_registry();
    for (HardWiredInit init : kHardWired) {
        if (!init) continue;
        TBStatus st = init(registry);
        if (st != 0) {
            TB_CORE_CALL(kLocHardWired, st);
            return st;
        }
    }
    return 0;
}

TBStatus VQXInitializeAutoExtensions() {
    ActualOnDebugStringf("API: System Initialization Started");
    TBStatus st = VQXInitializeHardWiredExtensions();
    if (st != 0) {
        TB_CORE_CALL(kLocAutoExtensions, st);
        return st;
    }
    TBWChar *first = nullptr, *second = nullptr;
    st = ZUGetVQSSystemDirs(&first, &second);
    if (st != 0) {
        TB_CORE_CALL(kLocAutoExtensions, st);
        return st;
    }
    std::string firstDir, secondDir;
    try {
        firstDir = platform::utf16_to_utf8(first ? std::u16string_view(first) : std::u16string_view());
        secondDir = platform::utf16_to_utf8(second ? std::u16string_view(second) : std::u16string_view());
    } catch (const std::bad_alloc &) {
        cp_freeW(first);
        cp_freeW(second);
        TB_CORE_NO_MEMORY(kLocAutoExtensions);
        return -1;
    }
    cp_freeW(first);
    cp_freeW(second);

    auto sub = [](const std::string &dir, const char *name) {
        return dir.empty() ? std::string() : dir + "/" + name;
    };
    std::string system = sub(secondDir, "system");
    if (!system.empty() && folder_exists(system)) {
        st = scan_folder(system);
        if (st != 0) {
            TB_CORE_CALL(kLocAutoExtensions, st);
            return st;
        }
    }

    ActualOnDebugStringf("API: Informing objects of completion of system initialization");
    st = registry_notify(global_registry(), kEventSystemInitialised, nullptr);
    if (st != 0) {
        TB_CORE_CALL(kLocAutoExtensions, st);
        return st;
    }

    // The second API folder's extensions, then the first's; when both API folders are
    // one folder its extensions are scanned once.
    std::vector<std::string> done;
    for (const std::string &dir : {sub(secondDir, "extensions"), sub(firstDir, "extensions")}) {
        if (dir.empty() || !folder_exists(dir)) continue;
        std::string id = identity(dir);
        bool seen = false;
        for (auto &d : done) seen = seen || d == id;
        if (seen) continue;
        done.push_back(id);
        st = scan_folder(dir);
        if (st != 0) {
            TB_CORE_CALL(kLocAutoExtensions, st);
            return st;
        }
    }
    ActualOnDebugStringf("API: Extension loading complete");
    return 0;
}

void shutdown_core_startup() {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_started = false;
    }
    reset_extensions();
    // Threads first (the manager lets go of what it holds), then the error manager, then
    // the registry, which releases every registration and shuts the object system down.
    progress_shutdown();
    locale_shutdown(VQXGetGlobalVQX());
    shutdown_thread_classes();
    remove_error_routes();
    shutdown_error_classes();
    // The procedure table's registrations go before the registry that holds them.
    unregister_procedure_table();
    VQXShutdown();
    reset_extension_classes();
}

} // namespace tb::core

// Core start-up (VQXInitialize) and system initialisation (VQXInitializeAutoExtensions).
#define TB_SOURCE "src/vqx/startup"

#include "vqx/startup.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <limits.h>
#include <mutex>
#include <string>
#include <vector>

#include "core_report.h"
#include "entry/entry.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "vqx/extension.h"
#include "vqx/vqs_object_core.h"
#include "zelkutil/globals.h"

namespace tb::core {
namespace {

constexpr int32_t kLocInitialize = 400;
constexpr int32_t kLocHardWired = 431;
constexpr int32_t kLocAutoExtensions = 432;

std::mutex g_lock;
bool g_started = false;           // VQXInitialize completed
VQSObject g_registry = nullptr;   // the global interface registry (none yet: see below)

// Stand-in for the generic interface class, the base of every service class, until the
// generic-interface area registers the real one: two levels, the own level empty.
TBStatus register_generic_interface_base() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kGenericInterfaceClassName, kGenericInterfaceVersion, &known);
    if (known == 0) return 0;
    alignas(EPV) unsigned char table[sizeof(EPV)] = {};
    reinterpret_cast<EPV *>(table)->version = kGenericInterfaceVersion;
    alignas(VQSClassDescriptor) unsigned char desc[sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *)] = {};
    auto *d = reinterpret_cast<VQSClassDescriptor *>(desc);
    d->levelCount = 2;
    d->levels[1] = reinterpret_cast<EPV *>(table);
    return VQSObject_RegisterClass(kGenericInterfaceClassName, kGenericInterfaceVersion, 0x01000300u,
                                   kRootClassName, kRootVersion, 0, d);
}

using RegisterFn = TBStatus (*)();

struct CoreClass {
    const char *name;
    RegisterFn registerFn; // null: its area does not register it yet
};

// The core classes in their registration order. Classes whose areas are not built yet
// keep their place with a null function.
const CoreClass kCoreClasses[] = {
    {"com.vexo.APIUtils", nullptr},
    {"com.vexo.i18n.Calendar", nullptr},
    {"com.vexo.security.Certificate", nullptr},
    {"com.vexo.security.CertificateVerifier", nullptr},
    {"com.Tamberly.compute.Compute", nullptr},
    {"com.Tamberly.compute.ComputeEngine", nullptr},
    {"com.Tamberly.compute.ComputeManager", nullptr},
    {"com.Tamberly.compute.ComputeNotifier", nullptr},
    {"com.vexo.ConstraintDictionary", nullptr},
    {"com.vexo.util.Config", nullptr},
    {"com.vexo.util.ConfigManager", nullptr},
    {"com.vexo.util.ConfigChangeListener", nullptr},
    {"com.vexo.security.CRL", nullptr},
    {"com.vexo.security.DataPathFilter", nullptr},
    {"com.vexo.i18n.DateFormatter", nullptr},
    {"com.vexo.security.DefaultCertificate", nullptr},
    {"com.vexo.security.DefaultHash", nullptr},
    {"com.vexo.security.DefaultSecurityEngine", nullptr},
    {"com.vexo.security.DefaultSecurityEngineFactory", nullptr},
    {"com.vexo.security.DefaultSignature", nullptr},
    {"com.vexo.security.DefaultStore", nullptr},
    {"com.vexo.delegate.VQSObject", &VQS_DelegateVQSObject_RegisterClass},
    {"com.vexo.DictionaryConstraint", nullptr},
    {"com.vexo.DictionaryIterator", nullptr},
    {"com.vexo.DictionaryLock", nullptr},
    {"com.vexo.DictionaryManager", nullptr},
    {"com.vexo.security.DistinguishedName", nullptr},
    {"com.Tamberly.dom.DOMImplementationRegistry", nullptr},
    {"com.vexo.security.DSOMFilter", nullptr},
    {"com.vexo.VOD", nullptr},
    {"com.vexo.vqx.Extension", &VQS_Extension_RegisterClass},
    {"com.vexo.vqx.ExtensionContext", &VQS_ExtensionContext_RegisterClass},
    {"com.vexo.zidad.ZidadError", nullptr},
    {"com.vexo.zidad.ZidadHandler", nullptr},
    {"com.vexo.zidad.ZidadManager", nullptr},
    {"com.vexo.zidad.ZidadRule", nullptr},
    {"com.vexo.zidad.ZidadRunner", nullptr},
    {"com.vexo.zidad.ZidadSet", nullptr},
    {"com.vexo.zidad.ZidadTestHandler", nullptr},
    {"com.vexo.security.Hash", nullptr},
    {"com.vexo.util.IdentifierFactory", nullptr},
    {"com.Tamberly.stream.InputDataStream", nullptr},
    {"com.vexo.error.VQSError", nullptr},
    {"com.vexo.error.VQSErrorHandler", nullptr},
    {"com.vexo.error.VQSErrorManager", nullptr},
    {"com.vexo.error.VQSErrorSystem", nullptr},
    {"com.vexo.error.VQSEventErrorHandler", nullptr},
    {"com.vexo.error.VQSLogErrorHandler", nullptr},
    {"com.vexo.VQSMutex", nullptr},
    {"com.vexo.VQSProcessManager", nullptr},
    {"com.vexo.VQSRunnable", nullptr},
    {"com.vexo.VQSSignalEvent", nullptr},
    {"com.vexo.StringsCallback", nullptr},
    {"com.vexo.StringsManager", nullptr},
    {"com.vexo.VQSUserData", nullptr},
    {"com.vexo.vqx.VQXCriteriaMatchingHandler", nullptr},
    {"com.vexo.vqx.VQXEvent", nullptr},
    {"com.vexo.vqx.VQXInterfaceListener", nullptr},
    {"com.vexo.vqx.VQXListener", nullptr},
    {"com.vexo.vqx.VQXPropertyFreeHandler", nullptr},
    {"com.vexo.vqx.VQXPropertyLock", nullptr},
    {"com.vexo.VQSProcess", nullptr},
    {"com.vexo.image.ImageFormat", nullptr},
    {"com.vexo.i18n.LocaleBundle", nullptr},
    {"com.vexo.i18n.LocalizationManager", nullptr},
    {"com.vexo.MapDictionary", nullptr},
    {"com.vexo.marshal.Marshaller", nullptr},
    {"com.vexo.marshal.MarshalType", nullptr},
    {"MemoryInputDataStream", nullptr},
    {"com.vexo.i18n.MessageFormatter", nullptr},
    {"com.vexo.MIMEManager", nullptr},
    {"com.vexo.i18n.NumberFormatter", nullptr},
    {"com.vexo.ObjectDictionary", nullptr},
    {"com.Tamberly.UI.OptionDialogs", nullptr},
    {"com.Tamberly.stream.OutputDataStream", nullptr},
    {"com.Tamberly.TabletSigning.PacketCallback", nullptr},
    {"com.Tamberly.Property", nullptr},
    {"com.Tamberly.PropertyManager", nullptr},
    {"com.Tamberly.PropertyMonitor", nullptr},
    {"com.Tamberly.PropertyAccess", nullptr},
    {"com.vexo.viewer.printing.PrintDecorator", nullptr},
    {"com.Tamberly.xmlutils.Reference", nullptr},
    {"com.Tamberly.RootObjectHolder", nullptr},
    {"com.vexo.security.SecurityEngine", nullptr},
    {"com.vexo.security.SecurityEngineFactory", nullptr},
    {"com.vexo.security.SecurityManager", nullptr},
    {"com.vexo.security.Signature", nullptr},
    {"com.Tamberly.UI.SimpleWindowsOptionDialogs", nullptr},
    {"com.Tamberly.StandardPropertyAccess", nullptr},
    {"com.Tamberly.StandardPropertyMonitor", nullptr},
    {"com.vexo.security.Store", nullptr},
    {"com.vexo.StringDictionary", nullptr},
    {"com.vexo.StringDictionaryIterator", nullptr},
    {"com.Tamberly.TabletSigning.TabletCaptureData", nullptr},
    {"com.Tamberly.TabletSigning.TabletHardware", nullptr},
    {"com.vexo.VQSThread", nullptr},
    {"com.Tamberly.UI.UIManager", nullptr},
    {"com.vexo.util.VotingManager", nullptr},
    {"com.vexo.util.VotingMember", nullptr},
    {"com.Tamberly.UI.WindowWrapper", nullptr},
};

// Built-in extensions (form types, BMP and fallback image formats, the Java engine)
// belong to areas not built yet; each takes the registry and gives a status.
using HardWiredInit = TBStatus (*)(VQSObject registry);
const HardWiredInit kHardWired[] = {nullptr /* FTExtensionInit */, nullptr /* BMP_ExtensionInit */,
                                    nullptr /* UNKNOWN_ExtensionInit */, nullptr /* SunJavaInit */};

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

TBStatus fail_start(TBStatus st) {
    TB_CORE_CALL(kLocInitialize, st);
    shutdown_core_startup();
    return st ? st : -1;
}

} // namespace

VQSObject global_registry() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_registry;
}

TBStatus VQXInitialize(intptr_t /*startArgument: the progress manager's callback, once it exists*/) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_started) return 0;
    }
    // Base classes. The interface registry ("com.vexo.vqx.VQX"), its self-registration,
    // the two "com.vexo.VQS_API" objects and the progress manager join here when their
    // areas exist; until then there is no registry object and modules receive null.
    TBStatus st = VQSObject_Initialize();
    if (st == 0) st = register_generic_interface_base();
    if (st != 0) return fail_start(st);

    for (const CoreClass &c : kCoreClasses) {
        if (!c.registerFn) continue;
        st = c.registerFn();
        if (st != 0) return fail_start(st);
    }

    // Singletons. Of the table only the extension context exists yet; it is kept here
    // (and handed to the scans) until the registry can hold it.
    VQSObject context = VQSObject_AllocateObjectImpl(kExtensionContextClassName, kExtensionVersion, 0, 0);
    if (!context) return fail_start(0);
    st = set_extension_context(context);
    VQS_VQSObject_ReleaseRef(context);
    if (st != 0) return fail_start(st);

    // Prefix-ignore patterns, the strings manager, default error handling, the starting
    // thread made known to the process manager, the localisation, VOD, marshaller and
    // MIME singletons, the six listeners of event 24003 and the property manager follow
    // here as their areas land.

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
    VQSObject registry;
    {
        std::lock_guard<std::mutex> g(g_lock);
        registry = g_registry;
        g_registry = nullptr;
        g_started = false;
    }
    if (registry) VQS_VQSObject_ReleaseRef(registry);
    reset_extensions();
}

} // namespace tb::core

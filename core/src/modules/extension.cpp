// Extension modules: the folder scan, the Extension class and the extension context.
#define TB_SOURCE "src/vqx/extension"

#include "modules/extension.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "platform/ascii.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_messages.h"
#include "values/typed_value.h"

namespace tb::core {
namespace {

// Location ids.
constexpr int32_t kLocScan = 100637;
constexpr int32_t kLocExtensionRegister = 100401;
constexpr int32_t kLocExtensionInit = 100410;
constexpr int32_t kLocContextRegister = 103701;
constexpr int32_t kLocContextCreate = 402;
constexpr int32_t kLocPush = 103710;
constexpr int32_t kLocPop = 103713;
constexpr int32_t kLocSetObject = 103716;
constexpr int32_t kLocGetObject = 103719;
constexpr int32_t kLocSetString = 103722;
constexpr int32_t kLocGetString = 103725;
constexpr int32_t kLocNoContext = 103711;


// ---------------------------------------------------------------------------------------
// Context data

struct FrameValue {
    VQSObject object = nullptr; // one reference held when counted
    bool counted = false;
};

struct Frame {
    std::vector<std::pair<std::string, FrameValue>> entries;

    FrameValue *find(const std::string &key) {
        for (auto &e : entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
};

struct ContextData {
    std::mutex lock; // guards `stacks`; never held while an object is released
    std::unordered_map<std::thread::id, std::vector<Frame>> stacks;
};

void release_value(FrameValue &v) {
    if (v.object && v.counted) VQS_VQSObject_ReleaseRef(v.object);
    v.object = nullptr;
}

void release_frame(Frame &frame) {
    for (auto &e : frame.entries) release_value(e.second);
    frame.entries.clear();
}

ContextData *context_data(VQSObject context) {
    if (!context) return nullptr;
    void *data = nullptr;
    if (VQSObject_GetData(context, kExtensionContextClassName, &data) != 0) return nullptr;
    return static_cast<ContextData *>(data);
}

TBStatus context_on_creation(VQSObject context) {
    ContextData *data = new (std::nothrow) ContextData;
    if (!data) {
        TB_CORE_NO_MEMORY(kLocContextCreate);
        return -1;
    }
    TBStatus st = VQSObject_SetData(context, kExtensionContextClassName, data);
    if (st != 0) {
        delete data;
        TB_CORE_CALL(kLocContextCreate, st);
        return -1;
    }
    return 0;
}

TBStatus context_on_destruction(VQSObject context) {
    ContextData *data = context_data(context);
    if (!data) return 0;
    std::unordered_map<std::thread::id, std::vector<Frame>> stacks;
    {
        std::lock_guard<std::mutex> g(data->lock);
        stacks.swap(data->stacks);
    }
    for (auto &s : stacks)
        for (auto &f : s.second) release_frame(f);
    VQSObject_SetData(context, kExtensionContextClassName, nullptr);
    delete data;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Class registration

// Builds a descriptor of three levels whose own level holds `slots`.
struct Descriptor {
    std::vector<unsigned char> table;
    std::vector<unsigned char> desc;
    Descriptor(const std::vector<VQSProc> &slots) {
        table.assign(sizeof(EPV) + sizeof(VQSProc) * slots.size(), 0);
        auto *t = reinterpret_cast<EPV *>(table.data());
        t->slotCount = static_cast<int32_t>(slots.size());
        t->version = kExtensionVersion;
        for (size_t i = 0; i < slots.size(); ++i) t->slots[i] = slots[i];
        desc.assign(sizeof(VQSClassDescriptor) + sizeof(EPV *) * 3, 0);
        auto *d = reinterpret_cast<VQSClassDescriptor *>(desc.data());
        d->levelCount = 3;
        d->levels[kExtensionLevel] = t;
    }
    const VQSClassDescriptor *get() const {
        return reinterpret_cast<const VQSClassDescriptor *>(desc.data());
    }
};

std::atomic<int16_t> g_extension_registered{-1};
std::atomic<int16_t> g_context_registered{-1};
std::mutex g_register_lock;

// ---------------------------------------------------------------------------------------
// The context the scans use

std::mutex g_state_lock; // guards g_context
VQSObject g_context = nullptr;

// ---------------------------------------------------------------------------------------
// The modules of this start of the core, by resolved path
//
// A module file is initialised once however many scans meet it, also when scans run on
// several threads at once: the first scan claims the file, and a scan on another thread
// that meets it while it is being initialised waits until that initialisation has ended.
// When it failed, the waiting scan claims the file and tries it itself, as a later scan
// would. The initialising thread may meet the file again (a module whose initialisation
// scans a folder that holds it): it passes it over instead of waiting for itself.

struct ModuleState {
    bool initialised = false;
    std::thread::id owner; // the thread initialising it, while `initialised` is false
};

std::mutex g_module_lock; // guards modules(); never held while a module runs
std::condition_variable g_module_ended;

// Never destroyed: the automatic shutdown may run after the module's static objects are
// gone.
std::map<std::string, ModuleState> &modules() {
    static auto *m = new std::map<std::string, ModuleState>;
    return *m;
}

// What a scan is to do with a module file it meets.
enum class ModuleClaim {
    Initialise, // claimed by this thread: initialise it, then end the claim
    PassOver,   // initialised already, or being initialised by this same thread
};

// Claims the file for the calling thread, or waits while another thread initialises it.
// May throw std::bad_alloc (the scan catches it).
ModuleClaim claim_module(const std::string &key) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(g_module_lock);
    for (;;) {
        auto it = modules().find(key);
        if (it == modules().end()) {
            modules().emplace(key, ModuleState{false, self});
            return ModuleClaim::Initialise;
        }
        if (it->second.initialised || it->second.owner == self) return ModuleClaim::PassOver;
        g_module_ended.wait(g);
    }
}

// Ends a claim: the file counts as initialised, or is forgotten so that a later scan (or
// one waiting now) tries it again.
void end_claim(const std::string &key, bool initialised) {
    {
        std::lock_guard<std::mutex> g(g_module_lock);
        auto it = modules().find(key);
        if (it != modules().end()) {
            if (initialised)
                it->second.initialised = true;
            else
                modules().erase(it);
        }
    }
    g_module_ended.notify_all();
}

// Ends the claim on every way out of a module's initialisation; a claim not marked
// initialised is given up.
class ModuleClaimGuard {
  public:
    explicit ModuleClaimGuard(const std::string &key) : key_(key) {}
    ~ModuleClaimGuard() { end_claim(key_, initialised_); }
    void initialised() { initialised_ = true; }
    ModuleClaimGuard(const ModuleClaimGuard &) = delete;
    ModuleClaimGuard &operator=(const ModuleClaimGuard &) = delete;

  private:
    const std::string &key_;
    bool initialised_ = false;
};

// Whether a folder to scan or a module file may choose the code that the process loads
// (the binder's rule for configuration files and installation folders). One that may not
// is passed over with a debug-log line naming it. A file whose status cannot be read is
// left to the loader, which passes it over as it cannot load it.
bool trusted_module_place(const std::string &path, bool folder) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;
    std::string why;
    if (platform::trusted_place(st, &why)) return true;
    if (folder)
        ActualOnDebugStringf("API: Passing over the folder %s: %s", path.c_str(), why.c_str());
    else
        ActualOnDebugStringf("API: Passing over %s: %s", path.c_str(), why.c_str());
    return false;
}

std::string narrow(const char16_t *s) {
    return platform::utf16_to_utf8(s ? std::u16string_view(s) : std::u16string_view());
}

bool is_module_name(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot != std::string::npos && platform::same_ignoring_case(std::string_view(name).substr(dot), ".vqx");
}

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Delimiters become '/', the path is made absolute, doubled separators collapse and
// trailing ones go. Empty on failure.
std::string normalise(const std::string &in) {
    std::string p = in;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        p = std::string(cwd) + "/" + p;
    }
    std::string out;
    out.reserve(p.size());
    for (char c : p)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The folder's entry names, sorted, without "." and "..". False when it cannot be read.
bool list_folder(const std::string &path, std::vector<std::string> &names, int &error) {
    DIR *dir = ::opendir(path.c_str());
    if (!dir) {
        error = errno;
        return false;
    }
    errno = 0;
    while (struct dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// Gives up the scan's own hold on an extension object: a counted object loses one
// reference (a module that kept one keeps the object alive), any other is deleted.
void dispose_extension(VQSObject ext) {
    if (!ext) return;
    if (object_flags(ext) & VQS_OBJ_COUNTED)
        VQS_VQSObject_ReleaseRef(ext);
    else
        VQSObject_DeleteObject(ext);
}

// Installs `proc` as the object's ExtensionInit (own level, slot 0, wide).
TBStatus install_init(VQSObject ext, VQSProc proc) {
    if (!ext->vepv || ext->vepv->levelCount <= kExtensionLevel || !ext->vepv->levels[kExtensionLevel] ||
        ext->vepv->levels[kExtensionLevel]->slotCount < 1)
        return -1;
    TBStatus st = make_vepv_private(ext);
    if (st != 0) return st;
    __atomic_store_n(&ext->vepv->levels[kExtensionLevel]->slots[0], proc, __ATOMIC_RELEASE);
    return VQSObject_SetFunctionMultibyte(ext, kExtensionLevel, 0, VQS_KIND_WIDE);
}

TBStatus scan(VQSObject registry, const std::string &folder, int16_t mode);

// Loads and initialises one module file. 0 also for a file passed over.
TBStatus run_module(VQSObject registry, VQSObject context, const std::string &full,
                    const std::string &name) {
    if (!trusted_module_place(full, false)) return 0;
    char resolved[PATH_MAX];
    std::string key = ::realpath(full.c_str(), resolved) ? std::string(resolved) : full;
    // Reached again (through another folder, or by another scan): initialised once.
    if (claim_module(key) == ModuleClaim::PassOver) return 0;
    ModuleClaimGuard claim(key);
    void *lib = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 0;
    auto init = reinterpret_cast<VQSProc>(::dlsym(lib, "C_ExtensionInit"));
    if (!init) {
        ::dlclose(lib);
        return 0;
    }
    VQSObject ext = VQSObject_AllocateObjectImpl(kExtensionClassName, kExtensionVersion, -1, 0);
    TBStatus st = ext ? install_init(ext, init) : TBStatus(-1);
    if (st == 0) st = static_cast<TBStatus>(VQS_ExtensionContext_SetString(context, kContextPathKey, full.c_str()));
    if (st != 0) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, st, kLocScan, TB_MSG_CALL_FAILED, full.c_str());
        dispose_extension(ext);
        ::dlclose(lib);
        return -1;
    }
    ActualOnDebugStringf("API: Calling initialization routine for %s", name.c_str());
    auto slot = reinterpret_cast<ExtensionInitProc>(
        __atomic_load_n(&ext->vepv->levels[kExtensionLevel]->slots[0], __ATOMIC_ACQUIRE));
    // From here the library stays loaded: its end procedure, when it has one, is told
    // when the object system ends (the module forgets what named the ended records).
    add_object_system_end_proc(reinterpret_cast<ObjectSystemEndProc>(::dlsym(lib, "C_ExtensionEnd")));
    st = slot(ext, registry);
    // The library stays loaded whatever the outcome: the module may have left classes
    // or listeners behind.
    dispose_extension(ext);
    if (st != 0) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, st, kLocScan, TB_MSG_CALL_FAILED, full.c_str());
        return -1;
    }
    claim.initialised();
    return 0;
}

TBStatus scan_entries(VQSObject registry, VQSObject context, const std::string &folder, int16_t mode) {
    std::vector<std::string> names;
    int error = 0;
    if (!list_folder(folder, names, error)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, error, kLocScan, TB_MSG_CALL_FAILED, folder.c_str());
        return -1;
    }
    std::string locales;
    if (mode != kScanNested) {
        for (auto &n : names)
            if (platform::same_ignoring_case(n, "locales") && is_dir(folder + "/" + n)) {
                locales = n;
                break;
            }
    }
    if (!locales.empty() && scan(registry, folder + "/" + locales, kScanNested) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, -1, kLocScan, TB_MSG_CALL_FAILED, folder.c_str());
        return -1;
    }
    for (auto &n : names) {
        if (!locales.empty() && n == locales) continue;
        std::string full = folder + "/" + n;
        if (is_module_name(n)) {
            if (is_dir(full)) continue;
            if (run_module(registry, context, full, n) != 0) return -1;
        } else if ((mode == kScanFull || mode == kScanNested) && is_dir(full)) {
            if (scan(registry, full, kScanNested) != 0) {
                TB_CORE_ERROR(TB_ERRKIND_CALL, -1, kLocScan, TB_MSG_CALL_FAILED, full.c_str());
                return -1;
            }
        }
    }
    return 0;
}

TBStatus scan(VQSObject registry, const std::string &folder, int16_t mode) {
    ActualOnDebugStringf("API: Looking for VQX's in %s", folder.c_str());
    if (::access(folder.c_str(), F_OK) != 0) {
        ActualOnDebugStringf("API: The VQX directory did not exist");
        return 0;
    }
    // A folder that other users can write is passed over as a missing one is: nothing
    // in it is loaded and no event tells of it.
    if (!trusted_module_place(folder, true)) return 0;
    VQSObject context = extension_context();
    if (!context) {
        TB_CORE_INVALID(kLocNoContext);
        return -1;
    }
    TBStatus st = static_cast<TBStatus>(VQS_ExtensionContext_PushContext(context));
    if (st != 0) {
        TB_CORE_CALL(kLocScan, st);
        VQS_VQSObject_ReleaseRef(context);
        return -1;
    }
    try {
        st = scan_entries(registry, context, folder, mode);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocScan);
        st = -1;
    }
    VQS_ExtensionContext_PopContext(context);
    VQS_VQSObject_ReleaseRef(context);
    if (st != 0) return -1;

    if ((mode == kScanFull || mode == kScanTopOnly) && registry_has_listener(registry, kEventFolderScanned)) {
        std::u16string data = platform::utf8_to_utf16(folder);
        TBStatus ev = registry_notify(registry, kEventFolderScanned, data.c_str());
        if (ev != 0) {
            TB_CORE_ERROR(TB_ERRKIND_CALL, ev, kLocScan, TB_MSG_CALL_FAILED, folder.c_str());
            return -1;
        }
    }
    ActualOnDebugStringf("API: Completed looking for extensions in %s", folder.c_str());
    return 0;
}

// The calling thread's stack, created on demand (null when `create` is false and the
// thread has none). Called under data->lock.
std::vector<Frame> *thread_stack(ContextData *data, bool create) {
    auto id = std::this_thread::get_id();
    auto it = data->stacks.find(id);
    if (it != data->stacks.end()) return &it->second;
    if (!create) return nullptr;
    return &data->stacks[id];
}

} // namespace

// ---- Extension ----

TBStatus VQS_Extension_ExtensionInit(VQSObject extension, VQSObject) {
    if (!extension) {
        TB_CORE_INVALID(kLocExtensionInit);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocExtensionInit, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

TBStatus VQS_Extension_RegisterClass() {
    std::lock_guard<std::mutex> g(g_register_lock);
    if (g_extension_registered.load() == 0) return 0;
    try {
        Descriptor d({reinterpret_cast<VQSProc>(&VQS_Extension_ExtensionInit)});
        TBStatus st = VQSObject_RegisterClass(kExtensionClassName, kExtensionVersion, kExtensionVersion,
                                              kGenericInterfaceClass, kGenericInterfaceVersion, 0, d.get());
        if (st == 0) {
            const char16_t *names[] = {u"ExtensionInit"};
            st = VQSObject_RegisterFunctionMap(kExtensionClassName, kExtensionVersion, names, 1);
        }
        if (st != 0) {
            TB_CORE_CALL(kLocExtensionRegister, st);
            return st;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocExtensionRegister);
        return -1;
    }
    g_extension_registered.store(0);
    return 0;
}

TBStatus VQS_ExtensionContext_RegisterClass() {
    std::lock_guard<std::mutex> g(g_register_lock);
    if (g_context_registered.load() == 0) return 0;
    try {
        Descriptor d({reinterpret_cast<VQSProc>(&VQS_ExtensionContext_PushContext),
                      reinterpret_cast<VQSProc>(&VQS_ExtensionContext_PopContext),
                      reinterpret_cast<VQSProc>(&VQS_ExtensionContext_SetObject),
                      reinterpret_cast<VQSProc>(&VQS_ExtensionContext_GetObject),
                      reinterpret_cast<VQSProc>(&VQS_ExtensionContext_SetString),
                      reinterpret_cast<VQSProc>(&VQS_ExtensionContext_GetString)});
        TBStatus st = VQSObject_RegisterClass(kExtensionContextClassName, kExtensionVersion, kExtensionVersion,
                                              kGenericInterfaceClass, kGenericInterfaceVersion,
                                              VQS_CLASS_COUNTED, d.get());
        if (st == 0) {
            const char16_t *names[] = {u"PushContext", u"PopContext", u"SetObject",
                                       u"GetObject",   u"SetString",  u"GetString"};
            st = VQSObject_RegisterFunctionMap(kExtensionContextClassName, kExtensionVersion, names, 6);
        }
        if (st == 0)
            st = VQSObject_RegisterClassStartupListener(kExtensionContextClassName, kExtensionVersion,
                                                        &context_on_creation, 0);
        if (st == 0)
            st = VQSObject_RegisterClassDeleteListener(kExtensionContextClassName, kExtensionVersion,
                                                       &context_on_destruction, 0);
        if (st != 0) {
            TB_CORE_CALL(kLocContextRegister, st);
            return st;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocContextRegister);
        return -1;
    }
    g_context_registered.store(0);
    return 0;
}

// ---- ExtensionContext ----

int32_t VQS_ExtensionContext_PushContext(VQSObject context) {
    ContextData *data = context_data(context);
    if (!data) {
        TB_CORE_INVALID(kLocPush);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> g(data->lock);
        thread_stack(data, true)->emplace_back();
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocPush);
        return -1;
    }
    return 0;
}

int32_t VQS_ExtensionContext_PopContext(VQSObject context) {
    ContextData *data = context_data(context);
    if (!data) {
        TB_CORE_INVALID(kLocPop);
        return -1;
    }
    Frame top;
    {
        std::lock_guard<std::mutex> g(data->lock);
        std::vector<Frame> *stack = thread_stack(data, false);
        if (!stack || stack->empty()) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocPop, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        top = std::move(stack->back());
        stack->pop_back();
        if (stack->empty()) data->stacks.erase(std::this_thread::get_id());
    }
    release_frame(top); // outside the lock: a release may run listeners
    return 0;
}

namespace {

int32_t set_value(VQSObject context, const char *key, FrameValue value, int32_t loc) {
    ContextData *data = context_data(context);
    if (!data || !key) {
        release_value(value);
        TB_CORE_INVALID(loc);
        return -1;
    }
    FrameValue old;
    try {
        std::lock_guard<std::mutex> g(data->lock);
        std::vector<Frame> *stack = thread_stack(data, false);
        if (!stack || stack->empty()) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
            release_value(value);
            return -1;
        }
        Frame &top = stack->back();
        if (FrameValue *slot = top.find(key)) {
            old = std::move(*slot);
            *slot = std::move(value);
        } else {
            top.entries.emplace_back(key, std::move(value));
        }
    } catch (const std::bad_alloc &) {
        release_value(value);
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    release_value(old);
    return 0;
}

} // namespace

int32_t VQS_ExtensionContext_SetObject(VQSObject context, const char *key, VQSObject value) {
    FrameValue v;
    v.object = value;
    v.counted = value && (object_flags(value) & VQS_OBJ_COUNTED);
    if (v.counted && VQS_VQSObject_AddRef(value) != 0) {
        TB_CORE_CALL(kLocSetObject, -1);
        return -1;
    }
    return set_value(context, key, std::move(v), kLocSetObject);
}

int32_t VQS_ExtensionContext_SetString(VQSObject context, const char *key, const char *value) {
    if (!context || !key || !value) {
        TB_CORE_INVALID(kLocSetString);
        return -1;
    }
    VQSObject ud = new_typed_value();
    if (!ud) {
        TB_CORE_CALL(kLocSetString, -1);
        return -1;
    }
    TBStatus st = VQUDSetStringA(ud, value);
    int32_t result = st == 0 ? VQS_ExtensionContext_SetObject(context, key, ud) : -1;
    VQS_VQSObject_ReleaseRef(ud);
    if (st != 0 || result != 0) {
        TB_CORE_CALL(kLocSetString, st ? st : -1);
        return -1;
    }
    return 0;
}

int32_t VQS_ExtensionContext_GetObject(VQSObject context, const char *key, VQSObject *value) {
    ContextData *data = context_data(context);
    if (!data || !key || !value) {
        TB_CORE_INVALID(kLocGetObject);
        return -1;
    }
    *value = nullptr;
    try {
        std::lock_guard<std::mutex> g(data->lock);
        std::vector<Frame> *stack = thread_stack(data, false);
        if (!stack) return 0;
        for (auto f = stack->rbegin(); f != stack->rend(); ++f) {
            FrameValue *v = f->find(key);
            if (!v || !v->object) continue;
            if (v->counted) VQS_VQSObject_AddRef(v->object);
            *value = v->object;
            return 0;
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocGetObject);
        return -1;
    }
    return 0;
}

int32_t VQS_ExtensionContext_GetString(VQSObject context, const char *key, char **value) {
    if (!value) {
        TB_CORE_INVALID(kLocGetString);
        return -1;
    }
    *value = nullptr;
    VQSObject found = nullptr;
    if (VQS_ExtensionContext_GetObject(context, key, &found) != 0) {
        TB_CORE_CALL(kLocGetString, -1);
        return -1;
    }
    if (!found) return 0;
    char16_t *wide = nullptr;
    TBStatus st = VQUDGetString(found, &wide);
    if (object_flags(found) & VQS_OBJ_COUNTED) VQS_VQSObject_ReleaseRef(found);
    if (st != 0) {
        TB_CORE_CALL(kLocGetString, st);
        return -1;
    }
    if (!wide) return 0;
    try {
        std::string text = platform::utf16_to_utf8(wide);
        cp_freeW(wide);
        char *copy = cp_mallocA(static_cast<int32_t>(text.size() + 1));
        if (!copy) {
            TB_CORE_NO_MEMORY(kLocGetString);
            return -1;
        }
        std::memcpy(copy, text.c_str(), text.size() + 1);
        *value = copy;
    } catch (const std::bad_alloc &) {
        cp_freeW(wide);
        TB_CORE_NO_MEMORY(kLocGetString);
        return -1;
    }
    return 0;
}

int32_t extension_context_depth(VQSObject context) {
    ContextData *data = context_data(context);
    if (!data) return -1;
    std::lock_guard<std::mutex> g(data->lock);
    std::vector<Frame> *stack = thread_stack(data, false);
    return stack ? static_cast<int32_t>(stack->size()) : 0;
}

TBStatus set_extension_context(VQSObject context) {
    if (context && VQS_VQSObject_AddRef(context) != 0) return -1;
    VQSObject old;
    {
        std::lock_guard<std::mutex> g(g_state_lock);
        old = g_context;
        g_context = context;
    }
    if (old) VQS_VQSObject_ReleaseRef(old);
    return 0;
}

VQSObject extension_context() {
    std::lock_guard<std::mutex> g(g_state_lock);
    if (g_context && VQS_VQSObject_AddRef(g_context) != 0) return nullptr;
    return g_context;
}

bool registry_has_listener(VQSObject registry, int32_t type) {
    int16_t answer = -1;
    return registry && VQXIsListener(registry, static_cast<uint32_t>(type), &answer) == 0 && answer == 0;
}

int16_t registry_notify(VQSObject registry, int32_t type, const char16_t *data) {
    if (!registry) return 0;
    VQSObject ud = nullptr;
    if (data) {
        ud = new_typed_value();
        if (!ud) return -1;
        TBStatus st = VQUDSetString(ud, data);
        if (st != 0) {
            VQS_VQSObject_ReleaseRef(ud);
            return st;
        }
    }
    VQSObject event = VQSCreateEvent(registry, ud, static_cast<uint32_t>(type));
    if (ud) VQS_VQSObject_ReleaseRef(ud);
    if (!event) return -1;
    TBStatus st = VQXNotifyListeners(registry, event);
    VQS_VQSObject_ReleaseRef(event);
    return st;
}

TBStatus VQXScanForExtensions(VQSObject registry, const char16_t *path, int16_t mode) {
    RegistryCall call; // a module's initialisation does not shut the system down under the scan
    if (!path || (mode != kScanFull && mode != kScanTopOnly && mode != kScanNested)) {
        TB_CORE_INVALID(kLocScan);
        return -1;
    }
    try {
        std::string folder = normalise(narrow(path));
        if (folder.empty()) {
            TB_CORE_ERROR(TB_ERRKIND_CALL, errno, kLocScan, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        return scan(registry, folder, mode);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocScan);
        return -1;
    }
}

void reset_extension_classes() {
    std::lock_guard<std::mutex> g(g_register_lock);
    g_extension_registered.store(-1);
    g_context_registered.store(-1);
}

void reset_extensions() {
    set_extension_context(nullptr);
    // Initialisations still running (a misuse: the core stopped during a scan) keep their
    // claims until they end.
    std::lock_guard<std::mutex> g(g_module_lock);
    for (auto it = modules().begin(); it != modules().end();)
        it = it->second.initialised ? modules().erase(it) : std::next(it);
}

TBStatus VQXShutdownAutoExtensions() { return 0; }

} // namespace tb::core

/*
 * Loads the signature library and hands out a table of its entry points. bind_library fills a
 * local table and publishes it only when complete; later calls return true whatever name they
 * bring. library() gives the table, or null before that, and both take the same lock, so a reader
 * sees nothing or the whole table.
 */
#include "library/binding.h"

#include <dlfcn.h>

#include <mutex>

#include "ConfigManager.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

namespace tb::penseal {
namespace {

// Guards g_library and g_bound together.
std::mutex g_lock;
RozUrLibrary g_library;
bool g_bound = false;

// F comes from the table member, and dlsym cannot check it, so the typedef must match the
// library's real signature.
template <class F> bool resolve(void *handle, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(handle, name));
    return *out != nullptr;
}

} // namespace

bool bind_library(const std::string &name) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_bound) return true;
    if (name.empty()) return false;
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols out of global lookup.
    void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        ActualOnDebugStringf("penseal: the RozUr library \"%s\" cannot be loaded", name.c_str());
        return false;
    }
    RozUrLibrary l;
    l.handle = h;
    // Stops at the first name not found.
    bool ok = resolve(h, "doc_integrity_create", &l.doc_integrity_create) &&
              resolve(h, "doc_integrity_destroy", &l.doc_integrity_destroy) &&
              resolve(h, "doc_integrity_eat", &l.doc_integrity_eat) &&
              resolve(h, "btoken_create", &l.btoken_create) && resolve(h, "btoken_destroy", &l.btoken_destroy) &&
              resolve(h, "btoken_size", &l.btoken_size) && resolve(h, "btoken_is_captured", &l.btoken_is_captured) &&
              resolve(h, "btoken_has_image", &l.btoken_has_image) &&
              resolve(h, "btoken_time_signed", &l.btoken_time_signed) &&
              resolve(h, "btoken_claimed_id", &l.btoken_claimed_id) &&
              resolve(h, "btoken_gravity_prompt", &l.btoken_gravity_prompt) &&
              resolve(h, "btoken_complexity", &l.btoken_complexity) &&
              resolve(h, "btoken_extent", &l.btoken_extent) && resolve(h, "btoken_put", &l.btoken_put) &&
              resolve(h, "btoken_get", &l.btoken_get) &&
              resolve(h, "btoken_verify_integrity", &l.btoken_verify_integrity) &&
              resolve(h, "btoken_verify_document", &l.btoken_verify_document) &&
              resolve(h, "win_btoken_capture2", &l.win_btoken_capture2) &&
              resolve(h, "win_btoken_render2", &l.win_btoken_render2) &&
              resolve(h, "btoken_write_win_bmp_file", &l.btoken_write_win_bmp_file);
    if (!ok) {
        ActualOnDebugStringf("penseal: the RozUr library \"%s\" lacks an entry point", name.c_str());
        dlclose(h);
        return false;
    }
    g_library = l;
    g_bound = true;
    return true;
}

// The pointer stays valid after the lock is released, since the static table is written once and
// the library is not unloaded after that.
const RozUrLibrary *library() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_bound ? &g_library : nullptr;
}

std::string configured_library_name() {
    VQSObject manager = nullptr;
    if (ConfigManager_GetSingleton(&manager) != 0 || !manager) return {};
    TBWChar *text = nullptr;
    // A configuration that cannot be read names no library: the engine stays away.
    ConfigManager_GetFromCurrentConfigW(manager, kLibraryKey, &text);
    // The reference is released whether or not the key could be read.
    VQSObject_ReleaseRef(manager);
    std::string out;
    if (text) {
        out = tb::platform::utf16_to_utf8(text);
        cp_freeW(text);
    }
    return out;
}

} // namespace tb::penseal

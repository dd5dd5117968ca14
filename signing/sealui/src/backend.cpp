// The process's dialog backend: the one set by a test or program, otherwise the Qt backend
// of libsealui_qt.so when Qt's widget library is already loaded into the process (a
// process with a QApplication); the library answers null when no QApplication exists.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "sealui/backend.h"
#include "tamberly/legacy_errors.h"

namespace tb::sealui {
namespace {

// Every module carries its own copy of this library, so the backend that a program sets
// is kept where all copies find it: a process-wide value of the API library.
constexpr uint32_t kBackendGlobal = 25103;
std::atomic<Backend *> g_set{nullptr};
std::mutex g_loadLock;
void *g_qtLibrary = nullptr;

using QtBackendEntry = Backend *(*)();

Backend *qt_backend() {
    // Only a process that already has Qt's widgets loaded can have a QApplication.
    void *widgets = dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!widgets) return nullptr;
    dlclose(widgets);
    std::lock_guard<std::mutex> hold(g_loadLock);
    if (!g_qtLibrary) {
        g_qtLibrary = dlopen(TB_SEALUI_QT_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!g_qtLibrary) g_qtLibrary = dlopen(TB_SEALUI_QT_DIR "/" TB_SEALUI_QT_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!g_qtLibrary) return nullptr;
    }
    auto entry = reinterpret_cast<QtBackendEntry>(dlsym(g_qtLibrary, "tb_sealui_qt_backend"));
    return entry ? entry() : nullptr;
}

} // namespace

Backend *backend() {
    intptr_t value = 0;
    if (ZGLookUpGlobal(nullptr, kBackendGlobal, &value) == 0 && value) return reinterpret_cast<Backend *>(value);
    if (Backend *b = g_set.load()) return b;
    return qt_backend();
}

void set_backend(Backend *b) {
    g_set.store(b);
    if (b)
        ZGRegisterGlobal(nullptr, kBackendGlobal, reinterpret_cast<intptr_t>(b));
    else
        ZGDeRegisterGlobal(nullptr, kBackendGlobal);
}

} // namespace tb::sealui

#include "capiruntime/report.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/places.h"
#include "capiruntime/binding.h"
#include "tamberly/debuglog.h"

namespace tb::capi {

namespace {
std::atomic<Registrar> g_registrar{nullptr};
std::atomic<int32_t> g_unbound{-1};
std::atomic<RegistrySource> g_starting{nullptr};

// The text the default reporter gets for a failure, chosen by its kind and message.
const char *unbound_format(int32_t kind, int32_t message) {
    if (message == TB_MSG_INVALID_PARAMETERS) return "Invalid Parameters Error at %s %ld";
    if (message == TB_MSG_OUT_OF_MEMORY) return "No Memory Error at %s %ld";
    if (kind == TB_ERRKIND_OS) return "OS Error Occurred at %s %ld";
    return "Error Occurred at %s %ld";
}
} // namespace

void set_registrar(Registrar registrar) { g_registrar.store(registrar, std::memory_order_release); }

int32_t stub_unbound() { return g_unbound.load(std::memory_order_acquire); }
void set_stub_unbound(int32_t value) { g_unbound.store(value, std::memory_order_release); }

void set_starting_core(RegistrySource source) { g_starting.store(source, std::memory_order_release); }
void *starting_registry() {
    RegistrySource source = g_starting.load(std::memory_order_acquire);
    return source ? source() : nullptr;
}

void default_report(const char *text) {
    // A library never blocks its host with a dialog: the message goes to stderr and
    // to the debug log.
    std::fprintf(stderr, "%s: %s\n", platform::program_name().c_str(), text ? text : "");
    ActualOnDebugStringf("%s", text ? text : "");
}

void report(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
            int32_t message, const char *extra, bool always_register, const char *date) {
    Registrar registrar = g_registrar.load(std::memory_order_acquire);
    // The registrar is in place once bound, or while the core being started offers its
    // error system to the modules it loads.
    if (registrar && (always_register || stub_unbound() != -1 || starting_registry())) {
        registrar(nullptr, source, date ? date : kBuildStamp, line, kind, cause, location, message, extra);
        return;
    }
    // The failure's own text, when it has one, follows the place: a refusal then still says
    // which argument and why while no system runs.
    char text[512];
    int n = std::snprintf(text, sizeof text, unbound_format(kind, message), source, static_cast<long>(line));
    if (extra && *extra && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ": %s", extra);
    default_report(text);
}

} // namespace tb::capi

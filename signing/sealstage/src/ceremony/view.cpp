#include "ceremony/view.h"

#include <atomic>

namespace tb::sealstage {
namespace {
std::atomic<CeremonyView *> g_view{nullptr};
}
void set_view(CeremonyView *view) { g_view.store(view); }
CeremonyView *current_view() { return g_view.load(); }
} // namespace tb::sealstage

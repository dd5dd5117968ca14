#include "ceremony/view.h"
#include "tamberly/tb_export.h"

#include <atomic>

namespace tb::sealstage {
namespace {
std::atomic<CeremonyView *> g_view{nullptr};
}
void set_view(CeremonyView *view) { g_view.store(view); }
CeremonyView *current_view() { return g_view.load(); }
} // namespace tb::sealstage

// The program's view comes through the module's one installation entry.
extern "C" TB_API void tb_sealstage_install_view(tb::sealstage::CeremonyView *view) { tb::sealstage::set_view(view); }

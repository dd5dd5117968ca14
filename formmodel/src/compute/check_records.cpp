// The seam of the edit-check records: empty until an implementation is installed.
#include "compute/check_records.h"

#include <atomic>

namespace tb::formmodel {
namespace {

std::atomic<const CheckRecordFunctions *> g_functions{nullptr};

} // namespace

const CheckRecordFunctions *check_record_functions() { return g_functions.load(std::memory_order_acquire); }

void install_check_record_functions(const CheckRecordFunctions *functions) {
    g_functions.store(functions, std::memory_order_release);
}

} // namespace tb::formmodel

// The default bodies' reports, the temporary class descriptor and the registration of a
// declared interface.
#include "capiruntime/skel/skel_frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

namespace tb::skel {

namespace {
// Null means that records go to the error system. It is atomic because a sink may be set while
// other threads report.
std::atomic<ReportSink> g_sink{nullptr};

// One record on the calling thread's error system (no object, no extra text).
void report(const char16_t *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    // One load serves both the test and the call, so a sink cleared in between cannot lead to a
    // call through null. A sink replaces the error system for that record and is not given the
    // line.
    if (ReportSink sink = g_sink.load()) {
        sink(source, kind, cause, location, message);
        return;
    }
    ZERegisterStrErrorExW(nullptr, source, u"", line, kind, cause, location, message, nullptr);
}
} // namespace

void set_report_sink(ReportSink sink) { g_sink.store(sink); }

// The recorded line is the one in this function, the same for every caller; only source and
// location tell callers apart.
void report_invalid(const char16_t *source, int32_t location) {
    report(source, __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
}

void report_unimplemented(const char16_t *source, int32_t location) {
    report(source, __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED);
}

// The failed call's status travels as the cause, where the other two reports pass 0.
void report_call(const char16_t *source, int32_t location, int32_t status) {
    report(source, __LINE__, TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED);
}

// A count of zero or less, or a failed allocation, returns before ok_ is set to true, and
// set_level refuses to work without it.
Descriptor::Descriptor(int32_t levelCount) {
    if (levelCount <= 0) return;
    // calloc: the level pointers start null, and nothing here can throw.
    descriptor_ = static_cast<VQSClassDescriptor *>(
        std::calloc(1, sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(levelCount)));
    if (!descriptor_) return;
    descriptor_->levelCount = levelCount;
    descriptor_->name = nullptr;
    ok_ = true;
}

Descriptor::~Descriptor() {
    if (!descriptor_) return;
    // Levels never set are still null, which free accepts.
    for (int32_t i = 0; i < descriptor_->levelCount; ++i) std::free(descriptor_->levels[i]);
    std::free(descriptor_);
}

// The new table is built before the old one is freed, so a failed allocation leaves the old table
// in place but clears ok_, making later calls fail too. Null slots with a positive count give a
// table of null entries.
bool Descriptor::set_level(int32_t level, const VQSProc *slots, int32_t slotCount, uint32_t version) {
    if (!ok_ || level < 0 || level >= descriptor_->levelCount || slotCount < 0) return false;
    EPV *table = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(slotCount)));
    if (!table) {
        ok_ = false;
        return false;
    }
    table->kindHolder = nullptr; // the reserved first word
    table->slotCount = slotCount;
    table->version = version;
    if (slotCount > 0 && slots) std::memcpy(table->slots, slots, sizeof(VQSProc) * static_cast<size_t>(slotCount));
    std::free(descriptor_->levels[level]);
    descriptor_->levels[level] = table;
    return true;
}

// Only the last level gets a table: with three levels, index 2 is filled while 0 and 1 stay null.
// A count of 0 asks for level -1, which set_level rejects, so the step returns -1 without
// registering the class.
int32_t register_declaration(const Declaration &d, Registration &state) {
    return register_steps(
        state, d.source, d.location,
        [&]() -> int32_t {
            Descriptor descriptor(d.levelCount);
            if (!descriptor.set_level(d.levelCount - 1, d.slots, d.slotCount, d.version)) return -1;
            // The descriptor and its table are freed when this step returns, so they last only for
            // the duration of this call.
            return VQSObject_RegisterClassW(d.className, d.version, d.minVersion, d.baseName, d.baseVersion,
                                            kDeclarationFlags, descriptor.get());
        },
        [&]() -> int32_t { return VQSObject_RegisterFunctionMapW(d.className, d.version, d.names, d.nameCount); });
}

} // namespace tb::skel

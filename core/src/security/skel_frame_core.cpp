// The frame of the security interfaces' generated default classes, as the core runs it:
// the core registers those classes while it starts, before the API library is ready, so
// the registration goes straight to the core's object system and the reports to the
// core's error records. The generated files and this frame are compiled with the frame's
// namespace renamed (see core/CMakeLists.txt), so that they never meet the API library's
// frame that other modules link.
#define TB_SOURCE "src/security/skel_frame_core"

#include "capiruntime/skel/skel_frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_report.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "tamberly/tb_messages.h"

namespace tb::skel {

namespace {
std::atomic<ReportSink> g_sink{nullptr};

void report(const char16_t *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    if (ReportSink sink = g_sink.load()) {
        sink(source, kind, cause, location, message);
        return;
    }
    const std::string name = source ? platform::utf16_to_utf8(source) : std::string();
    core::register_error(name.c_str(), line, kind, cause, location, message, nullptr);
}
} // namespace

void set_report_sink(ReportSink sink) { g_sink.store(sink); }

void report_invalid(const char16_t *source, int32_t location) {
    report(source, __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
}

void report_unimplemented(const char16_t *source, int32_t location) {
    report(source, __LINE__, TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED);
}

void report_call(const char16_t *source, int32_t location, int32_t status) {
    report(source, __LINE__, TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED);
}

Descriptor::Descriptor(int32_t levelCount) {
    if (levelCount <= 0) return;
    descriptor_ = static_cast<VQSClassDescriptor *>(
        std::calloc(1, sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(levelCount)));
    if (!descriptor_) return;
    descriptor_->levelCount = levelCount;
    descriptor_->name = nullptr;
    ok_ = true;
}

Descriptor::~Descriptor() {
    if (!descriptor_) return;
    for (int32_t i = 0; i < descriptor_->levelCount; ++i) std::free(descriptor_->levels[i]);
    std::free(descriptor_);
}

bool Descriptor::set_level(int32_t level, const VQSProc *slots, int32_t slotCount, uint32_t version) {
    if (!ok_ || level < 0 || level >= descriptor_->levelCount || slotCount < 0) return false;
    EPV *table = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(slotCount)));
    if (!table) {
        ok_ = false;
        return false;
    }
    table->kindHolder = nullptr;
    table->slotCount = slotCount;
    table->version = version;
    if (slotCount > 0 && slots) std::memcpy(table->slots, slots, sizeof(VQSProc) * static_cast<size_t>(slotCount));
    std::free(descriptor_->levels[level]);
    descriptor_->levels[level] = table;
    return true;
}

int32_t register_declaration(const Declaration &d, Registration &state) {
    // The core's object system may be shut down and started again within one process (the
    // tests do): whether the class is registered is the object system's answer, not the
    // guard's.
    if (core::class_registered(d.className, d.version)) {
        state.registered = 0;
        return 0;
    }
    state.registered = -1;
    state.done = 0;
    return register_steps(
        state, d.source, d.location,
        [&]() -> int32_t {
            Descriptor descriptor(d.levelCount);
            if (!descriptor.set_level(d.levelCount - 1, d.slots, d.slotCount, d.version)) return -1;
            return core::VQSObject_RegisterClass(d.className, d.version, d.minVersion, d.baseName, d.baseVersion,
                                                 kDeclarationFlags, descriptor.get());
        },
        [&]() -> int32_t { return core::VQSObject_RegisterFunctionMap(d.className, d.version, d.names, d.nameCount); });
}

} // namespace tb::skel

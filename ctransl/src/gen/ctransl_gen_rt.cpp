// The shared steps of the generated class stubs and proxy classes.
#include "gen/ctransl_gen_rt.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "MarshalType.h"
#include "marshal/marshal_classes.h"
#include "modulekit/report.h"
#include "platform/utf.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace tb::ctransl::rt {
namespace {

// Error records name one of these two sources: the stub-side helpers below report under kSrcTo,
// the proxy-side ones and register_proxy under kSrcFrom.
constexpr const char16_t *kSrcTo = u"gen_c/translators/c/to/generated";
constexpr const char16_t *kSrcFrom = u"gen_c/translators/c/from/generated";
constexpr int32_t kRootSlots = 14;
// Indexes the root table allocated with kRootSlots entries, so it must stay below that count.
constexpr int32_t kEqualsSlot = 10;
constexpr uint32_t kRootVersion = 0x02011300u;

// A missing record, a missing type and a failed lookup all give 0, which matches none of the
// nonzero codes the signatures list.
uint32_t code_of(const Rec *r) {
    uint32_t code = 0;
    if (r && r->type && MarshalType_GetTypeID(r->type, &code) != 0) return 0;
    return code;
}

} // namespace

// The checks run in order and stop at the first mismatch, so a wrong count or a null array is
// caught before any record is read. With codes {13, 2, 2}, two records fail on the count alone.
bool records_ok(Rec **args, int32_t count, const uint8_t *codes, int32_t expected, Rec *ret, uint8_t retCode,
                int32_t location) {
    bool ok = count == expected && (expected == 0 || args);
    for (int32_t i = 0; ok && i < expected; ++i) ok = args[i] && code_of(args[i]) == codes[i];
    if (ok && ret && ret->type && retCode != 0) ok = code_of(ret) == retCode;
    // A null return record passes only for a method without a result; stubs with a nonzero retCode
    // may therefore write to ret after this check.
    if (ok && !ret) ok = retCode == 0;
    if (!ok) VK_INVALID(kSrcTo, location);
    return ok;
}

int32_t invalid(int32_t location) {
    VK_INVALID(kSrcTo, location);
    return -1;
}

int32_t unmatched(const char *operation, int32_t location) {
    std::u16string name = operation ? platform::utf8_to_utf16(operation) : std::u16string();
    VK_REPORT(kSrcTo, TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED, operation ? name.c_str() : nullptr);
    return -1;
}

int32_t refused(const char *operation, int32_t location) { return unmatched(operation, location); }

int32_t failed(int32_t status, int32_t location) {
    VK_CALL(kSrcTo, location, status);
    return status;
}

int32_t null_target(int32_t methodId, int32_t location) {
    VK_INVALID(kSrcTo, methodId);
    VK_CALL(kSrcTo, location, -1);
    return -1;
}

int32_t seed() { return ZEGetErrorSeed(); }

// The value in before must come from seed() called ahead of the callee, as text_result does. The
// record carries status 0 because such a callee returns a value, not a status.
bool seed_failed(int32_t before, int32_t location) {
    if ((ZEIsError() & 0xFFFF) != 0) return false;
    if (ZEGetErrorSeed() == before) return false;
    VK_CALL(kSrcTo, location, 0);
    return true;
}

int32_t dup_borrowed(char *&field, int32_t location) {
    if (!field) return 0;
    char *copy = cp_strdupA(field);
    if (!copy) {
        // Saved first, because the reporting calls may change errno.
        int cause = errno;
        // The callee still owns the original string, so the record must not be left pointing at
        // it.
        field = nullptr;
        VK_REPORT(kSrcTo, TB_ERRKIND_NEW, cause, location, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    field = copy;
    return 0;
}

int32_t dup_borrowed(tb::marshal::SequenceForm &octets, int32_t location) {
    // Data without a length and a length without data both become the same empty form, null and 0.
    if (!octets.data || octets.length <= 0) {
        octets.data = nullptr;
        octets.length = 0;
        return 0;
    }
    void *copy = zt_malloc(static_cast<size_t>(octets.length));
    if (!copy) {
        int cause = errno;
        octets.data = nullptr;
        VK_REPORT(kSrcTo, TB_ERRKIND_NEW, cause, location, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    std::memcpy(copy, octets.data, static_cast<size_t>(octets.length));
    octets.data = copy;
    return 0;
}

void replaced(tb::marshal::MarshalValue &value, void *old, uint32_t elementCode) {
    // The callee carried the old elements over into its new list (an in-out list is
    // extended in place): only the old array itself is freed, no element of it.
    if (old && value.sequence.data != old) free_sequence_data(elementCode, old, 0);
}

void replaced_string(char *now, char *old) {
    // An unchanged pointer still belongs to the record; freeing it would leave the record with a
    // dangling string.
    if (!old || now == old) return;
    // Volatile keeps the compiler from dropping writes to memory that is about to be freed. The
    // wipe ends at the first terminator.
    volatile char *p = old;
    while (*p) *p++ = 0;
    cp_freeA(old);
}

void replaced_object(Rec &record, VQSObject old, int32_t oldFlags) {
    VQSObject now = record.value.objectValue;
    if (now == old) return;
    record.heldObjectFlags = now ? static_cast<int16_t>(now->flags) : 0;
    // The flags passed in, not the old object's header, decide the release; an uncounted object is
    // left alone.
    if (old && (oldFlags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(old);
}

void proxy_failed(int32_t status, int32_t location) { VK_CALL(kSrcFrom, location, status); }

void proxy_unimplemented(int32_t location) { VK_UNIMPLEMENTED(kSrcFrom, location); }

int32_t register_proxy(ProxyGuard &guard, const char *name, uint32_t version, uint32_t minVersion,
                       const char *base, uint32_t baseVersion, int32_t flags, int side, const Level *levels,
                       int32_t levelCount, int32_t location) {
    // One lock serves all guards, so registrations of different classes also wait for each other.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    // Tested under the lock: a thread that waited while another registered the class returns here
    // instead of registering it twice.
    if (guard.done.load(std::memory_order_acquire)) return 0;
    // One zero-filled area per level: a zero word, the slot count, the version, the slots.
    auto table = [](int32_t slots) {
        // A slot count of zero or less yields just the header. The trailing parentheses zero the
        // area, so slots not filled later stay null.
        size_t bytes = sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(slots > 0 ? slots : 0);
        return std::unique_ptr<unsigned char[]>(new unsigned char[bytes]());
    };
    // Index 0 is the root and level i sits at i + 1. The array owns the tables until the function
    // returns, past the registration that reads them.
    std::unique_ptr<std::unique_ptr<unsigned char[]>[]> areas(new std::unique_ptr<unsigned char[]>[levelCount + 1]);
    areas[0] = table(kRootSlots);
    auto *root = reinterpret_cast<EPV *>(areas[0].get());
    root->slotCount = kRootSlots;
    root->version = kRootVersion;
    root->slots[kEqualsSlot] = root_equals(side);
    for (int32_t i = 0; i < levelCount; ++i) {
        areas[i + 1] = table(levels[i].slotCount);
        auto *t = reinterpret_cast<EPV *>(areas[i + 1].get());
        t->slotCount = levels[i].slotCount;
        t->version = levels[i].version;
        // A level with null slots keeps its declared count, with its entries left null.
        for (int32_t k = 0; k < levels[i].slotCount && levels[i].slots; ++k) t->slots[k] = levels[i].slots[k];
    }
    // The level pointers follow the descriptor header. With levelCount 2 there is room for three:
    // the root, levels[0] and levels[1].
    size_t bytes = sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(levelCount + 1);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]());
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(buffer.get());
    desc->levelCount = levelCount + 1;
    for (int32_t i = 0; i <= levelCount; ++i) desc->levels[i] = reinterpret_cast<EPV *>(areas[i].get());
    // The registry copies the descriptor and its tables.
    int16_t st = VQSObject_RegisterClass(name, version, minVersion, base, baseVersion, flags, desc);
    if (st != 0) {
        VK_CALL(kSrcFrom, location, st);
        return st;
    }
    // Reached only after success, so a failed registration is tried again on the next call.
    guard.done.store(true, std::memory_order_release);
    return 0;
}

} // namespace tb::ctransl::rt

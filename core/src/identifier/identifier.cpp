// The identifier factory: random (version 4) UUIDs from the kernel's random source.
#define TB_SOURCE "src/identifier/identifier"

#include "identifier/identifier.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "IdentifierFactory_impl.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "generic/global_vqx.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

constexpr int32_t kLocRegister = IdentifierFactory_BASE_ID + 1;
constexpr int32_t kLocGetUUID = impl_location(IdentifierFactory_BASE_ID, IdentifierFactory_Slot_IDFGetUUID);
constexpr const char16_t *kFactoryClass = u"" IdentifierFactory_CLASS_NAME;
static_assert(same_name(kFactoryClass, IdentifierFactory_CLASS_NAME));

// Fills the buffer from getrandom, which may return fewer bytes or be interrupted.
int32_t random_bytes(unsigned char *out, size_t count) {
    // Counts the bytes already filled. Each pass asks only for the remainder, so if 10 of 16 bytes
    // arrive, the next call requests 6 at out + 10.
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Zero means success to callers, so -1 stands in should errno be 0, and a failure
            // can't be taken for a filled buffer.
            return errno ? errno : -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

// The caller's buffer must hold 37 characters: 32 hex digits, 4 hyphens and the terminator. On
// failure the error code is returned before anything is written to text.
int32_t make_uuid_text(char *text) {
    unsigned char b[16];
    int32_t err = random_bytes(b, sizeof b);
    if (err != 0) return err;
    // Keeps the low four random bits and forces the high digit to 4: 0xB7 becomes 0x47, so the
    // third group starts with '4'.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are fixed, as binary 10: 0xFF becomes 0xBF and 0x00 becomes 0x80, so
    // the fourth group starts with 8, 9, A or B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant of RFC 4122
    static const char kHex[] = "0123456789ABCDEF";
    char *p = text;
    for (int i = 0; i < 16; ++i) {
        // Hyphens go in before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = kHex[b[i] >> 4];
        *p++ = kHex[b[i] & 0x0F];
    }
    *p = '\0';
    return 0;
}

// Once the arguments pass the check, the output is cleared before any step that can fail, so a
// later error leaves the caller with null.
int16_t VQS_IdentifierFactory_IDFGetUUID(VQSObject factory, int32_t, char **identifier) {
    if (!factory || !identifier) {
        TB_CORE_INVALID(kLocGetUUID);
        return -1;
    }
    *identifier = nullptr;
    char text[kUuidTextLength + 1];
    int32_t err = make_uuid_text(text);
    if (err != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, err, kLocGetUUID, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    // The text sits in a stack buffer that ends with this call, so the caller is handed a
    // duplicate.
    char *copy = cp_strdupA(text);
    if (!copy) {
        TB_CORE_NO_MEMORY(kLocGetUUID);
        return -1;
    }
    *identifier = copy;
    return 0;
}

TBStatus VQS_IdentifierFactory_RegisterClass() try {
    int16_t known = -1;
    // Makes a repeated call succeed without registering again. Both the result and known must be
    // 0; known starts at -1, so a value left unset doesn't count as registered.
    if (VQSObject_IsClassRegistered(kFactoryClass, IdentifierFactory_VERSION, &known) == 0 && known == 0) return 0;
    IdentifierFactory_EPV own{};
    IdentifierFactory_InitTable(as_epv(own), IdentifierFactory_VERSION);
    // Set after the table is initialised, so that step can't overwrite this entry.
    own.IDFGetUUID = &VQS_IdentifierFactory_IDFGetUUID;
    TBStatus st = register_generated_class(kFactoryClass, IdentifierFactory_VERSION, IdentifierFactory_MIN_VERSION,
                                           kRootClassName, kRootVersion, 0, {nullptr, as_epv(own)},
                                           IdentifierFactory_MethodNames,
                                           static_cast<int32_t>(std::size(IdentifierFactory_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocRegister, -1)

TBStatus identifier_factory_start() {
    // The class comes first because the allocation below looks it up by name.
    TBStatus st = VQS_IdentifierFactory_RegisterClass();
    if (st != 0) return st;
    VQSObject factory = VQSObject_AllocateObjectImpl(kFactoryClass, IdentifierFactory_VERSION, 0, 0);
    if (!factory) return -1;
    st = VQXRegisterInterface(global_registry(), factory, kFactoryClass, IdentifierFactory_VERSION,
                              IdentifierFactory_VERSION, IdentifierFactory_VERSION, 0, nullptr, 0, nullptr);
    // The registration holds its own reference (the first makes the object counted): the
    // factory lives by it from here on, and a refused registration leaves it to be ended.
    if (st != 0) release_or_delete(factory);
    else VQS_VQSObject_ReleaseRef(factory);
    return st;
}

} // namespace tb::core

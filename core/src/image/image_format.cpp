// The abstract image format class, the BMP and fallback formats, their votes and their
// registration with the voting manager.
#define TB_SOURCE "src/image/image_format"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "ImageFormat_impl.h"
#include "VotingManager.h"
#include "VotingMember_impl.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "image/image.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"
#include "voting/voting.h"

namespace tb::core {
namespace {

constexpr int32_t kFormatBase = 106950;
constexpr int32_t kLocAbstractRegister = kFormatBase + 1;
constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kVoteProcId = 2040;
constexpr int32_t kVoteMatch = 95;  // a format that serves the data votes this
constexpr int32_t kVoteFallback = 5; // the fallback votes this in every image vote
constexpr uint32_t kFormatClassFlags = VQS_CLASS_COUNTED;

static_assert(same_name(kImageFormatClass, ImageFormat_CLASS_NAME) && kImageFormatVersion == ImageFormat_VERSION &&
              kFormatBase == ImageFormat_BASE_ID && ImageFormat_SlotCount == 3);

// What distinguishes one built-in format from the other.
struct FormatEntry {
    const char16_t *className;
    const char *mimeType; // served type, or null
    int32_t locRegister, locGetTypes, locRead, locWrite, locVote;
    ImageFormat_IMGFGetSupportedMIMETypes_SlotA getTypes;
    ImageFormat_IMGFReadImage_SlotA read;
    ImageFormat_IMGFWriteImage_SlotA write;
    VotingMember_VMCastVote_SlotA vote;
};

// ---- the abstract class: every slot reports "unimplemented" ----

int32_t abstract_get_types(VQSObject object, TBWChar ***types, int32_t *count) {
    constexpr int32_t loc = impl_location(kFormatBase, 0);
    if (!object || !types || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *types = nullptr;
    *count = 0;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t abstract_read(VQSObject object, intptr_t, VQSObject) {
    constexpr int32_t loc = impl_location(kFormatBase, 1);
    if (!object) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t abstract_write(VQSObject object, intptr_t, uint8_t **buffer, int32_t *length) {
    constexpr int32_t loc = impl_location(kFormatBase, 2);
    if (!object || !buffer || !length) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *buffer = nullptr;
    *length = 0;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// ---- the vote every format follows ----

// Checks the vote's arguments; true when the vote is an image vote this format answers.
bool vote_applies(VQSObject member, const char *name, const VQSObject *data, int32_t count, int32_t *vote,
                  int32_t location, bool *failed) {
    *failed = false;
    if (!member || !name || !data || count != 2 || !vote) {
        TB_CORE_INVALID(location);
        *failed = true;
        return false;
    }
    *vote = 0;
    return std::strcmp(name, kImageVoteName) == 0;
}

// The vote of a format serving `mimeType` whose data begins with `signature`: by the
// MIME type when the vote carries one (the pool is then not read), else by the pool's
// first bytes.
int16_t signature_vote(const VQSObject *data, const char *mimeType, const char *signature, int32_t *vote) {
    if (data[1]) {
        char16_t *given = nullptr;
        TBStatus st = VQUDGetString(data[1], &given);
        if (st != 0) return static_cast<int16_t>(st);
        bool match = false;
        if (given && mimeType) {
            const char16_t *g = given;
            const char *m = mimeType;
            while (*g && *m && *g == static_cast<unsigned char>(*m)) ++g, ++m;
            match = *g == 0 && *m == 0;
        }
        cp_freeW(given);
        if (match) *vote = kVoteMatch;
        return 0;
    }
    if (data[0] && signature) {
        unsigned char head[4] = {};
        if (dp_seek(data[0], 0, SEEK_SET) == 0 && dp_read(data[0], head, 1, 4) == 4 &&
            std::memcmp(head, signature, std::strlen(signature)) == 0)
            *vote = kVoteMatch;
    }
    return 0;
}

// ---- BMP ----

constexpr int32_t kLocBmpGetTypes = 2978, kLocBmpRead = 2979, kLocBmpWrite = 2980, kLocBmpRegister = 2982,
                  kLocBmpVote = 2983;

int32_t bmp_get_types(VQSObject object, char ***types, int32_t *count) {
    if (!object || !types || !count) {
        TB_CORE_INVALID(kLocBmpGetTypes);
        return -1;
    }
    *types = nullptr;
    *count = 0;
    auto **list = static_cast<char **>(zt_malloc(sizeof(char *)));
    char *type = cp_strdupA("image/bmp");
    if (!list || !type) {
        zt_free(list);
        cp_freeA(type);
        TB_CORE_NO_MEMORY(kLocBmpGetTypes);
        return -1;
    }
    list[0] = type;
    *types = list;
    *count = 1;
    return 0;
}

int32_t bmp_read_slot(VQSObject object, intptr_t image, VQSObject pool) {
    if (!object || !image) {
        TB_CORE_INVALID(kLocBmpRead);
        return -1;
    }
    int16_t st = bmp_read(reinterpret_cast<IMGImage *>(image), pool);
    if (st != 0) {
        TB_CORE_CALL(kLocBmpRead, st);
        return -1;
    }
    return 0;
}

int32_t bmp_write_slot(VQSObject object, intptr_t image, uint8_t **buffer, int32_t *length) {
    if (!object || !buffer || !length) {
        TB_CORE_INVALID(kLocBmpWrite);
        return -1;
    }
    *buffer = nullptr;
    *length = 0;
    int16_t st = bmp_write(reinterpret_cast<IMGImage *>(image), buffer, length);
    if (st != 0) {
        TB_CORE_CALL(kLocBmpWrite, st);
        return -1;
    }
    return 0;
}

int16_t bmp_vote(VQSObject member, uint32_t, const char *name, const VQSObject *data, int32_t count, int32_t *vote) {
    bool failed = false;
    if (!vote_applies(member, name, data, count, vote, kLocBmpVote, &failed)) return failed ? -1 : 0;
    return signature_vote(data, "image/bmp", "BM", vote);
}

// ---- the fallback ----

constexpr int32_t kLocUnknownGetTypes = 2993, kLocUnknownRead = 2994, kLocUnknownWrite = 2995,
                  kLocUnknownRegister = 2997, kLocUnknownVote = 2998;

int32_t unknown_get_types(VQSObject object, char ***types, int32_t *count) {
    if (!object || !types || !count) {
        TB_CORE_INVALID(kLocUnknownGetTypes);
        return -1;
    }
    *types = nullptr;
    *count = 0;
    return 0;
}

// Names the format of data that no real format took, by its first four bytes.
int32_t unknown_read(VQSObject object, intptr_t, VQSObject pool) {
    if (!object) {
        TB_CORE_INVALID(kLocUnknownRead);
        return -1;
    }
    struct Signature {
        unsigned char bytes[4];
        int32_t length, message;
    };
    static const Signature kSignatures[] = {
        {{0x59, 0xA6, 0x6A, 0x95}, 4, kMsgImageSunRaster}, {{'B', 'M', 0, 0}, 2, kMsgImageBmp},
        {{'G', 'I', 'F', '8'}, 4, kMsgImageGif},           {{0xFF, 0xD8, 0xFF, 0xE0}, 4, kMsgImageJpeg},
        {{0x49, 0x49, 0x2A, 0x00}, 4, kMsgImageTiff},      {{0x4D, 0x4D, 0x00, 0x2A}, 4, kMsgImageTiff},
        {{0x89, 0x50, 0x4E, 0x47}, 4, kMsgImagePng}};
    unsigned char head[4] = {};
    int32_t message = kMsgImageNoFormat;
    if (pool && dp_read(pool, head, 1, 4) == 4) {
        for (const Signature &s : kSignatures) {
            if (std::memcmp(head, s.bytes, static_cast<size_t>(s.length)) == 0) {
                message = s.message;
                break;
            }
        }
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocUnknownRead, message, nullptr);
    return -1;
}

int32_t unknown_write(VQSObject object, intptr_t, uint8_t **buffer, int32_t *length) {
    if (!object || !buffer || !length) {
        TB_CORE_INVALID(kLocUnknownWrite);
        return -1;
    }
    *buffer = nullptr;
    *length = 0;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocUnknownWrite, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int16_t unknown_vote(VQSObject member, uint32_t, const char *name, const VQSObject *data, int32_t count,
                     int32_t *vote) {
    bool failed = false;
    if (!vote_applies(member, name, data, count, vote, kLocUnknownVote, &failed)) return failed ? -1 : 0;
    *vote = kVoteFallback;
    return 0;
}

const FormatEntry kBmp = {u"com.vexo.image.ImageFormat.BMP", "image/bmp", kLocBmpRegister, kLocBmpGetTypes,
                         kLocBmpRead, kLocBmpWrite, kLocBmpVote, &bmp_get_types, &bmp_read_slot,
                         &bmp_write_slot, &bmp_vote};
const FormatEntry kUnknown = {u"com.vexo.image.ImageFormat.UNKNOWN", nullptr, kLocUnknownRegister,
                             kLocUnknownGetTypes, kLocUnknownRead, kLocUnknownWrite, kLocUnknownVote,
                             &unknown_get_types, &unknown_read, &unknown_write, &unknown_vote};

bool class_registered(const char16_t *name, uint32_t version) {
    int16_t answer = -1;
    return VQSObject_IsClassRegistered(name, version, &answer) == 0 && answer == 0;
}

TBStatus register_format_class(const FormatEntry &format) {
    if (class_registered(format.className, kImageFormatVersion)) return 0;
    TBStatus st = VQS_ImageFormat_RegisterClass();
    if (st != 0) return st;
    ImageFormat_EPV table{};
    ImageFormat_InitTable(as_epv(table), ImageFormat_VERSION);
    table.IMGFGetSupportedMIMETypes = format.getTypes;
    table.IMGFReadImage = format.read;
    table.IMGFWriteImage = format.write;
    TableBuffer own(0, kImageFormatVersion);
    static const char16_t *const kNoNames[] = {u""};
    st = register_class_tables(format.className, kImageFormatVersion, kImageFormatVersion, kImageFormatClass,
                               kImageFormatVersion, kFormatClassFlags, {nullptr, nullptr, as_epv(table), own.epv()},
                               kNoNames, 1);
    if (st != 0) TB_CORE_CALL(format.locRegister, st);
    return st;
}

// Registers the format's class, one format object and its voting member, and the
// member with the voting manager under the image vote's name.
TBStatus format_init(const FormatEntry &entry, VQSObject registry) {
    TBStatus st = register_format_class(entry);
    if (st != 0) {
        TB_CORE_CALL(kLocExtensionInit, st);
        return st;
    }
    VQSObject format = VQSObject_AllocateObjectImpl(entry.className, kImageFormatVersion, 0, 0);
    VQSObject member = VQSObject_AllocateObjectImpl(kVotingMemberClass, kVotingMemberVersion, 0, 0);
    VQSObject manager = nullptr;
    st = format && member ? 0 : -1;
    if (st == 0 && !is_counted(member)) st = VQS_VQSObject_AddRef(member);
    if (st == 0) st = VotingMember_SetObjectProc(member, reinterpret_cast<VQSProc>(entry.vote), kVoteProcId);
    if (st == 0) st = VMSetElectableObject(member, format);
    if (st == 0) {
        int16_t match = -1;
        st = VQXLookupInterface(registry ? registry : VQXGetGlobalVQX(), kVotingManagerClass, kVotingManagerVersion,
                                0, nullptr, 0, &match, &manager);
        if (st == 3 || (st == 0 && !manager)) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 3, kLocExtensionInit, TB_MSG_NO_SINGLETON, "com.vexo.util.VotingManager");
            st = st ? st : -1;
        }
    }
    if (st == 0) st = VMRegisterVotingMember(manager, member, kImageVoteName);
    if (st != 0) TB_CORE_CALL(kLocExtensionInit, st);
    release_or_delete(format);
    release_or_delete(member);
    if (is_counted(manager)) VQS_VQSObject_ReleaseRef(manager); // an uncounted one stays the registry's
    return st;
}

} // namespace

TBStatus VQS_ImageFormat_RegisterClass() {
    if (class_registered(kImageFormatClass, kImageFormatVersion)) return 0;
    ImageFormat_EPV own{};
    ImageFormat_InitTable(as_epv(own), ImageFormat_VERSION);
    own.IMGFGetSupportedMIMETypes =
        wide_slot<ImageFormat_IMGFGetSupportedMIMETypes_SlotA, ImageFormat_IMGFGetSupportedMIMETypes_SlotW>(
            &abstract_get_types);
    own.IMGFReadImage = &abstract_read;
    own.IMGFWriteImage = &abstract_write;
    TBStatus st = register_generated_class(kImageFormatClass, kImageFormatVersion, ImageFormat_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, nullptr, as_epv(own)},
                                           ImageFormat_MethodNames,
                                           static_cast<int32_t>(std::size(ImageFormat_MethodNames)));
    if (st != 0) TB_CORE_CALL(kLocAbstractRegister, st);
    return st;
}

TBStatus BMP_ExtensionInit(VQSObject registry) { return format_init(kBmp, registry); }
TBStatus UNKNOWN_ExtensionInit(VQSObject registry) { return format_init(kUnknown, registry); }

} // namespace tb::core

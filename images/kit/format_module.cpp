// The shared start-up and glue of the image format modules.
#include "format_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DataPool.h"
#include "ImageFormat_impl.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VotingManager.h"
#include "VotingMember.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

namespace tb::images {
namespace {

// Connects one image coder to the class system and to the vote that picks a format.
// format_module_init stores the module's FormatModule in g_module, registers the format class and
// enters a voting member for it; the slot functions and cast_vote then take their data from
// g_module. It must be set before any of them runs, as they do not check it for null. The helpers
// further down feed pool data to the coders, allocate pixels and move results between plain memory
// and image records.
constexpr uint32_t kFormatVersion = 0x01000300u;
constexpr uint32_t kVotingMemberVersion = 0x01010300u;
constexpr uint32_t kVotingManagerVersion = 0x01000300u;
constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kCastVoteProcId = 2040;
constexpr int32_t kVoteMatch = 95;
constexpr const char *kVoteName = "ImageFormat.VoteName";

// The module's one format (each module links its own copy of this unit).
const FormatModule *g_module = nullptr;
modulekit::ClassGuard g_guard;

// The outputs are cleared first and filled only once every string has been copied, so a failed
// allocation leaves null and 0. If copy i fails, copies 0 to i - 1 and the list are freed.
int32_t get_types(VQSObject object, char ***types, int32_t *count) {
    const FormatModule &m = *g_module;
    if (!object || !types || !count) {
        VK_INVALID(m.source, m.locGetTypes);
        return -1;
    }
    *types = nullptr;
    *count = 0;
    auto **list = static_cast<char **>(zt_malloc(static_cast<ptrdiff_t>(sizeof(char *)) * m.mimeTypeCount));
    if (!list) {
        VK_NO_MEMORY(m.source, m.locGetTypes);
        return -1;
    }
    for (int32_t i = 0; i < m.mimeTypeCount; ++i) {
        list[i] = cp_strdupA(m.mimeTypes[i]);
        if (!list[i]) {
            for (int32_t j = 0; j < i; ++j) cp_freeA(list[j]);
            zt_free(list);
            VK_NO_MEMORY(m.source, m.locGetTypes);
            return -1;
        }
    }
    *types = list;
    *count = m.mimeTypeCount;
    return 0;
}

int32_t read_image(VQSObject object, intptr_t image, VQSObject pool) {
    const FormatModule &m = *g_module;
    if (!object || !image || !pool) {
        VK_INVALID(m.source, m.locRead);
        return -1;
    }
    // The coder's own status goes into the report; the caller sees just -1.
    if (int32_t st = m.read(reinterpret_cast<IMGImage *>(image), pool); st != 0) {
        VK_CALL(m.source, m.locRead, st);
        return -1;
    }
    return 0;
}

int32_t write_image(VQSObject object, intptr_t image, uint8_t **buffer, int32_t *length) {
    const FormatModule &m = *g_module;
    if (!object || !image || !buffer || !length) {
        VK_INVALID(m.source, m.locWrite);
        return -1;
    }
    *buffer = nullptr;
    *length = 0;
    if (int32_t st = m.write(reinterpret_cast<IMGImage *>(image), buffer, length); st != 0) {
        VK_CALL(m.source, m.locWrite, st);
        return -1;
    }
    return 0;
}

// The image vote: by the MIME type when the ballot carries one (exact, with case; the
// data is not read), else by the first four bytes of the pool.
int16_t cast_vote(VQSObject member, uint32_t, const char *name, const VQSObject *ballot, int32_t count,
                  int32_t *score) {
    const FormatModule &m = *g_module;
    if (!member || !name || !ballot || count != 2 || !score) {
        VK_INVALID(m.source, m.locVote);
        return -1;
    }
    *score = 0;
    // A vote held under another name is not an error: the score stays 0.
    if (std::strcmp(name, kVoteName) != 0) return 0;
    // A type that is present decides alone. An unknown one leaves the score at 0, even if the data
    // would have matched.
    if (ballot[1]) {
        char *type = nullptr;
        if (int16_t st = VQUDGetString(ballot[1], &type); st != 0) {
            VK_CALL(m.source, m.locVote, st);
            return st;
        }
        for (int32_t i = 0; type && i < m.mimeTypeCount; ++i)
            if (std::strcmp(type, m.mimeTypes[i]) == 0) *score = kVoteMatch;
        cp_freeA(type);
        return 0;
    }
    if (ballot[0]) {
        uint8_t head[4] = {};
        // A failed seek or a pool of fewer than four bytes counts as no match, not as an error.
        if (DPSeek(ballot[0], 0, SEEK_SET) == 0 && DPRead(head, 1, 4, ballot[0]) == 4 &&
            std::memcmp(head, m.signature, 4) == 0)
            *score = kVoteMatch;
    }
    return 0;
}

int32_t register_format_class(const FormatModule &m) {
    static modulekit::Table<ImageFormat_SlotCount> table;
    table.version = ImageFormat_VERSION;
    table.set(ImageFormat_Slot_IMGFGetSupportedMIMETypes, &get_types);
    table.set(ImageFormat_Slot_IMGFReadImage, &read_image);
    table.set(ImageFormat_Slot_IMGFWriteImage, &write_image);
    static modulekit::Table<1> own;
    // The class adds no slots of its own: level 2 carries the three ImageFormat functions, level 3
    // this empty table.
    own.slotCount = 0;
    own.version = kFormatVersion;
    static const char16_t *const kNoNames[] = {u""};
    modulekit::ClassDefinition def{};
    def.name = m.className;
    def.version = kFormatVersion;
    def.minVersion = kFormatVersion;
    def.base = u"com.vexo.image.ImageFormat";
    def.baseVersion = kFormatVersion;
    def.flags = VQS_CLASS_COUNTED;
    def.location = m.locRegister;
    def.source = m.source;
    def.levelCount = 4;
    def.levels[2] = {table.epv(), nullptr};
    def.levels[3] = {own.epv(), nullptr};
    def.functionNames = kNoNames;
    def.functionCount = 1;
    return modulekit::register_class(def, g_guard);
}

} // namespace

int32_t format_module_init(const FormatModule &m, VQSObject registry) {
    g_module = &m;
    if (!registry) {
        VK_INVALID(m.source, kLocExtensionInit);
        return -1;
    }
    // Each later step runs only while st is 0, so the first failure skips the rest and falls
    // through to the report and the releases.
    int32_t st = register_format_class(m);
    VQSObject format = nullptr, member = nullptr, manager = nullptr;
    if (st == 0) {
        format = VQSObject_AllocateObjectW(m.className, kFormatVersion, -1, 0);
        member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", kVotingMemberVersion, -1, 0);
        if (!format || !member) st = -1;
    }
    if (st == 0) st = VotingMember_SetObjectProc(member, reinterpret_cast<VQSProc>(&cast_vote), kCastVoteProcId);
    if (st == 0) st = VMSetElectableObject(member, format);
    if (st == 0) {
        int16_t match = -1;
        st = VQXLookupInterface(registry, "com.vexo.util.VotingManager", kVotingManagerVersion, 0, nullptr, 0, &match,
                                &manager);
        // Status 3 and a lookup that succeeds without an object both count as a missing manager. 3
        // is kept as the result, while 0 becomes -1 so that the registration below is skipped.
        if (st == 3 || (st == 0 && !manager)) {
            VK_REPORT(m.source, TB_ERRKIND_NEW, 3, kLocExtensionInit, TB_MSG_NO_SINGLETON,
                      u"com.vexo.util.VotingManager");
            st = st ? st : -1;
        }
    }
    if (st == 0) st = VMRegisterVotingMember(manager, member, kVoteName);
    if (st != 0) VK_CALL(m.source, kLocExtensionInit, st);
    modulekit::release(format);
    modulekit::release(member);
    modulekit::release(manager);
    return st;
}

namespace {

// One call asks for at most 65536 bytes: a request for 100000 gets 65536 or fewer, and the coder
// has to ask again for the rest. A negative result is passed on as 0, which the coder takes for
// the end of the data.
size_t read_pool(void *context, uint8_t *buffer, size_t size) {
    VQSObject pool = *static_cast<VQSObject *>(context);
    int32_t ask = size > 0x10000 ? 0x10000 : static_cast<int32_t>(size);
    int32_t got = DPRead(buffer, 1, ask, pool);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// A request for 0 bytes still asks for a 1-byte block, so null means that the size was over the
// limit or memory ran out.
void *allocate(size_t size) {
    return size > TB_IMG_MAX_PIXEL_BYTES ? nullptr : zt_malloc(static_cast<ptrdiff_t>(size ? size : 1));
}

void release_block(void *block) { zt_free(block); }

} // namespace

// Holds the address of the caller's handle, not the handle itself, so that variable must outlive
// the source.
tb_img_source pool_source(VQSObject *pool) { return tb_img_source{&read_pool, pool}; }

const tb_img_allocator &record_allocator() {
    static const tb_img_allocator allocator{&allocate, &release_block};
    return allocator;
}

// The text is an argument and not the format, so a '%' in a library message is printed as it
// stands.
void debug_log(const char *text) { ActualOnDebugStringf("%s", text ? text : ""); }

int32_t store_decoded(IMGImage *image, tb_img_decoded &decoded, const char *fileType, const char16_t *source,
                      int32_t location) {
    IMGSetWidth(image, decoded.width);
    IMGSetHeight(image, decoded.height);
    // The coders cap their pixels at TB_IMG_MAX_PIXEL_BYTES, well inside 32 bits.
    IMGSetImageBufferOfLength(image, decoded.pixels, static_cast<int32_t>(decoded.pixelBytes));
    // The image has the buffer now. Clearing the pointer shows that decoded no longer owns it,
    // also when the palette fails below.
    decoded.pixels = nullptr;
    IMGSetDepth(image, decoded.depth);
    IMGSetPaletteFlag(image, decoded.hasPalette);
    IMGSetPaletteSize(image, decoded.hasPalette ? decoded.paletteSize : 0);
    if (decoded.hasPalette) {
        IMGPalette *palette = IMGNewPalette(decoded.paletteSize);
        if (!palette || IMGSetPalette(image, palette) != 0) {
            // A palette that could not be attached still belongs to this function.
            if (palette) IMGFreePalette(palette);
            VK_NO_MEMORY(source, location);
            return -1;
        }
        for (int32_t i = 0; i < decoded.paletteSize; ++i)
            IMGSetPaletteNode(image, i, decoded.palette[i].red, decoded.palette[i].green, decoded.palette[i].blue);
    }
    IMGSetFileType(image, fileType);
    return 0;
}

// The caller provides palette and must keep it as long as the view, which points to it. Sizes and
// pixels are passed on unchecked, as the encoders begin with tb_img_encode_check.
tb_img_view view_of(IMGImage *image, tb_img_rgb (&palette)[256]) {
    tb_img_view view{};
    view.width = IMGGetWidth(image);
    view.height = IMGGetHeight(image);
    view.depth = IMGGetDepth(image);
    view.hasPalette = IMGGetPaletteFlag(image);
    view.pixels = IMGGetImageBuffer(image);
    int32_t size = IMGGetPaletteSize(image);
    // 300 entries become 256, the size of the caller's array; a negative count or a missing
    // palette becomes 0.
    if (size > 256) size = 256;
    if (size < 0 || !IMGGetPalette(image)) size = 0;
    for (int32_t i = 0; i < size; ++i) IMGGetPaletteNode(image, i, &palette[i].red, &palette[i].green, &palette[i].blue);
    view.paletteSize = size;
    view.palette = palette;
    return view;
}

// Takes over out.data and frees it on every path, because it comes from malloc while the caller
// receives a zt_malloc block. buffer and length are set only on success.
int32_t hand_out(tb_img_output &out, uint8_t **buffer, int32_t *length, const char16_t *source, int32_t location) {
    // The length is handed out as an int32_t, so 2147483647 bytes is the most it can express.
    if (out.length > 0x7FFFFFFF) {
        std::free(out.data);
        VK_NO_MEMORY(source, location);
        return -1;
    }
    auto *copy = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(out.length ? out.length : 1)));
    if (!copy) {
        std::free(out.data);
        VK_NO_MEMORY(source, location);
        return -1;
    }
    if (out.length) std::memcpy(copy, out.data, out.length);
    std::free(out.data);
    out.data = nullptr;
    *buffer = copy;
    *length = static_cast<int32_t>(out.length);
    return 0;
}

} // namespace tb::images

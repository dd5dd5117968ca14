// The locale-bundle base class (the defaults every bundle inherits) and the module
// resource tables from which bundles hand out raw data and bitmaps.
#define TB_SOURCE "src/locale/LocaleBundle"

#include <atomic>
#include <cstring>
#include <new>

#include "LocaleBundle_impl.h"
#include "core_report.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "threads/threads.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = LocaleBundle_BASE_ID;
constexpr int32_t kLevel = LocaleBundle_LEVEL;
constexpr int32_t kLocRegister = kBase + 1;
// Gives each table slot its own error location: slot 0 is kBase + 10, slot 9 is kBase + 37. The
// number passed must be the method's place in the table.
constexpr int32_t loc_of(int32_t slot) { return kBase + 10 + 3 * slot; }
constexpr int32_t kLocOnCreation = 452;
// Type codes 0 to 10 name resource types; the others name none.
constexpr uint32_t kTypeCount = 11;
constexpr uint32_t kTypeData = 0, kTypeBitmap = 2;
// The bitmap file header that GetResource puts before a bitmap resource.
constexpr uint32_t kFileHeaderSize = 14;
// Sizes and fields of a bitmap information header (BITMAPINFOHEADER and its successors).
constexpr uint32_t kInfoHeaderMinSize = 40;
constexpr uint32_t kCompressionBitFields = 3;
constexpr uint32_t kMaskBytes = 12; // three 32-bit colour masks after a 40-byte header

struct BundleData {
    // Atomic because the handle may be set on one thread while another looks up a resource; no
    // lock is taken here. 0 means that no module was set.
    std::atomic<uint32_t> moduleHandle{0};
};

// Null for a null bundle and for one whose level word is 0, as after destruction. Methods that
// need the data pass this result to refused first.
BundleData *data_of(VQSObject bundle) {
    return bundle ? reinterpret_cast<BundleData *>(bundle->levelWords[kLevel]) : nullptr;
}

TBStatus on_creation(VQSObject bundle) {
    auto *d = new (std::nothrow) BundleData;
    if (!d) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    bundle->levelWords[kLevel] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

TBStatus on_destruction(VQSObject bundle) {
    delete data_of(bundle);
    // Clears the word so that data_of gives null from here on instead of a freed pointer.
    bundle->levelWords[kLevel] = 0;
    return 0;
}

// Common argument check: returns true, with the error already recorded, if the bundle or a needed
// output is missing. The caller then only has to return -1.
bool refused(VQSObject bundle, bool outsGiven, int32_t loc) {
    if (bundle && outsGiven) return false;
    TB_CORE_INVALID(loc);
    return true;
}

// The default for a bundle that does not override it: success with a null text, so a missing
// string is not an error.
int32_t get_string(VQSObject bundle, uint32_t, char **text) {
    if (refused(bundle, text, loc_of(0))) return -1;
    *text = nullptr;
    return 0;
}

// One body serves the calendar and the three formatter getters; Slot changes nothing but the error
// location.
template <int Slot> int32_t get_object(VQSObject bundle, VQSObject *out) {
    if (refused(bundle, out, loc_of(Slot))) return -1;
    *out = nullptr;
    return 0;
}

int32_t get_symbol_list(VQSObject bundle, uint32_t, char ***symbols, int32_t *count) {
    // Both outputs are required, because the count must be set to 0 together with the null list.
    if (refused(bundle, symbols && count, loc_of(5))) return -1;
    *symbols = nullptr;
    *count = 0;
    return 0;
}

int32_t get_symbol_string(VQSObject bundle, uint32_t, char **text) {
    if (refused(bundle, text, loc_of(6))) return -1;
    *text = nullptr;
    return 0;
}

int32_t set_resource_module_handle(VQSObject bundle, uint32_t handle) {
    if (refused(bundle, data_of(bundle), loc_of(7))) return -1;
    data_of(bundle)->moduleHandle.store(handle, std::memory_order_release);
    return 0;
}

// Finds the entry in the table of the bundle's module, or null. The caller must have checked
// data_of already, since it is used here without a test.
const ResourceEntry *resource_of(VQSObject bundle, uint32_t id, uint32_t type) {
    uint32_t handle = data_of(bundle)->moduleHandle.load(std::memory_order_acquire);
    if (!handle || type >= kTypeCount) return nullptr;
    // Only the low 16 bits of the id count: 0x10005 looks up resource 5.
    return resource_find(handle, type, id & 0xFFFF);
}

int32_t get_resource_handle(VQSObject bundle, uint32_t id, uint32_t type, uint32_t *handle) {
    // The handle returned is the module's own, given as a sign that the resource exists; 0 stands
    // for not found, with a successful status. Types whose bytes get_resource does not hand out
    // can be asked for here too.
    if (refused(bundle, handle && data_of(bundle), loc_of(8))) return -1;
    *handle = resource_of(bundle, id, type) ? data_of(bundle)->moduleHandle.load(std::memory_order_acquire) : 0;
    return 0;
}

int32_t get_resource(VQSObject bundle, uint32_t id, uint32_t type, uint8_t **data, int32_t *size) {
    constexpr int32_t loc = loc_of(9);
    if (refused(bundle, data && size && data_of(bundle), loc)) return -1;
    *data = nullptr;
    *size = 0;
    // Other types, and a resource that is not found, give success with null and 0.
    if (type != kTypeData && type != kTypeBitmap) return 0;
    const ResourceEntry *entry = resource_of(bundle, id, type);
    return entry ? resource_bytes(*entry, data, size, loc) : 0;
}

// Leaves the question open by answering -1, which is neither yes nor no. handled may be null,
// answer may not.
template <int Slot> int32_t char_class(VQSObject bundle, char, int32_t *handled, int32_t *answer) {
    if (refused(bundle, answer, loc_of(Slot))) return -1;
    *answer = -1;
    if (handled) *handled = -1;
    return 0;
}

// ---- resource bytes ----

uint32_t le32(const unsigned char *p) {
    // Built byte by byte, so neither the alignment of the data nor the byte order of the machine
    // matters. The bytes are widened before the shift, as a high byte shifted by 24 could overflow
    // an int. The bytes 28 00 00 00 give 40.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Records the error and returns its code, so callers of resource_bytes must test for non-zero and
// not just for -1.
int32_t refuse_bytes(int32_t location) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
    return TB_MSG_CALL_FAILED;
}

// 0 once the class is registered, -1 before that and after a reset.
int16_t g_registered = -1;

} // namespace

// Copies one stored resource into a new buffer, which belongs to the caller on success. On any
// failure the outputs stay null and 0.
int32_t resource_bytes(const ResourceEntry &entry, uint8_t **data, int32_t *size, int32_t location) {
    *data = nullptr;
    *size = 0;
    const unsigned char *b = entry.bytes;
    const size_t stored = entry.size;
    if (entry.type == kTypeData) {
        // A 32-bit little-endian byte count, then that many bytes; a count beyond the
        // stored bytes is refused rather than read past.
        if (stored < 4 || le32(b) > stored - 4 || le32(b) > INT32_MAX) return refuse_bytes(location);
        const uint32_t n = le32(b);
        // At least one byte is requested, so that an empty resource still gives a non-null pointer
        // with size 0.
        auto *out = static_cast<uint8_t *>(zt_malloc(n ? n : 1));
        if (!out) {
            TB_CORE_NO_MEMORY(location);
            return -1;
        }
        std::memcpy(out, b + 4, n);
        *data = out;
        *size = static_cast<int32_t>(n);
        return 0;
    }
    // An entry of another type is no error; the outputs just stay empty.
    if (entry.type != kTypeBitmap) return 0;
    // A device-independent bitmap: information header, optional colour masks, colour
    // table, pixels. The file image puts a 14-byte file header in front.
    if (stored < kInfoHeaderMinSize) return refuse_bytes(location);
    // These reads reach up to byte 35 and rely on the minimum of 40 stored bytes checked above.
    const uint32_t headerSize = le32(b);
    const int32_t width = static_cast<int32_t>(le32(b + 4));
    const int32_t height = static_cast<int32_t>(le32(b + 8));
    const uint16_t bitCount = le16(b + 14);
    const uint32_t compression = le32(b + 16);
    uint32_t imageSize = le32(b + 20);
    const uint32_t colorsUsed = le32(b + 32);
    if (headerSize < kInfoHeaderMinSize || headerSize > stored || bitCount == 0 || bitCount > 32 || width <= 0)
        return refuse_bytes(location);
    // A colour count of 0 means the full table for up to 8 bits per pixel, such as 256 entries for
    // 8 bits, and no table for deeper images.
    uint64_t palette = colorsUsed ? colorsUsed : (bitCount <= 8 ? (uint64_t{1} << bitCount) : 0);
    // With a longer header the masks are part of the header itself and already counted in
    // headerSize.
    uint64_t masks = (compression == kCompressionBitFields && headerSize == kInfoHeaderMinSize) ? kMaskBytes : 0;
    // A size given in the header is used as it stands; only 0 is worked out. At 3 pixels of 24
    // bits, a row is (72 + 31) / 32 = 3 words, so 12 bytes.
    if (imageSize == 0) {
        // Rows are padded to whole 32-bit words; the height's sign gives only the order.
        const uint64_t rowBytes = (uint64_t(width) * bitCount + 31) / 32 * 4;
        // Widened before the sign is changed, because the smallest 32-bit height has no positive
        // 32-bit counterpart.
        const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
        // Cannot overflow: the longest row is just under 2^33 bytes and there are at most 2^31
        // rows.
        const uint64_t computed = rowBytes * rows;
        if (computed > UINT32_MAX) return refuse_bytes(location);
        imageSize = static_cast<uint32_t>(computed);
    }
    // Everything before the pixels, with four bytes for each colour table entry. The sums are
    // 64-bit, so a huge colour count cannot wrap and slip through the check below.
    const uint64_t body = uint64_t(headerSize) + masks + 4 * palette;
    const uint64_t needed = body + imageSize;
    const uint64_t fileSize = kFileHeaderSize + needed;
    // The first test keeps the copy within the stored bytes, the second keeps the file size within
    // the int32_t output. Stored bytes beyond needed are left out of the copy.
    if (needed > stored || fileSize > INT32_MAX) return refuse_bytes(location);
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(fileSize)));
    if (!out) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, static_cast<uint32_t>(fileSize));
    put32(out + 6, 0);
    // Offset of the pixels from the start of the file. For a 40-byte header and 256 colours it is
    // 14 + 40 + 1024 = 1078.
    put32(out + 10, static_cast<uint32_t>(kFileHeaderSize + body));
    std::memcpy(out + kFileHeaderSize, b, static_cast<size_t>(needed));
    *data = out;
    *size = static_cast<int32_t>(fileSize);
    return 0;
}

int16_t VQS_LocaleBundle_RegisterClass() {
    // A repeated call does nothing once registration has succeeded. A failed one leaves the flag
    // at -1, so it can be tried again.
    if (g_registered == 0) return 0;
    LocaleBundle_EPV table{};
    // Must come before the assignments, so that the methods set below stand whatever it writes
    // into the table.
    LocaleBundle_InitTable(reinterpret_cast<EPV *>(&table), LocaleBundle_VERSION);
    table.GetString = &get_string;
    table.GetCalendar = &get_object<1>;
    table.GetDateFormatter = &get_object<2>;
    table.GetNumberFormatter = &get_object<3>;
    table.GetMessageFormatter = &get_object<4>;
    table.GetSymbolList = &get_symbol_list;
    table.GetSymbolString = &get_symbol_string;
    table.SetResourceModuleHandle = &set_resource_module_handle;
    table.GetResourceHandle = &get_resource_handle;
    table.GetResource = &get_resource;
    table.IsDigit = &char_class<10>;
    table.IsLetter = &char_class<11>;
    table.IsLetterOrDigit = &char_class<12>;
    table.IsWhitespace = &char_class<13>;
    ThreadClassDefinition cls{kLocaleBundleClass,
                        LocaleBundle_VERSION,
                        LocaleBundle_MIN_VERSION,
                        kRootClassName,
                        kObjectBaseVersion,
                        kLevel,
                        reinterpret_cast<const EPV *>(&table),
                        LocaleBundle_MethodNames,
                        sizeof LocaleBundle_MethodNames / sizeof LocaleBundle_MethodNames[0],
                        LocaleBundle_SlotCount,
                        &on_creation,
                        &on_destruction,
                        nullptr,
                        kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_registered = 0;
    return st;
}

// Only clears the flag, so that the next VQS_LocaleBundle_RegisterClass registers again; it does
// not undo a registration itself.
void reset_locale_bundle_class() { g_registered = -1; }

} // namespace tb::core

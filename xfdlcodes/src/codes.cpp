// The XFDL keyword lookups over the generated constant tables.
#include "xfdlcodes/codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "modulekit/report.h"
#include "tamberly/datapool_functions.h"
#include "xfdl_tables.h"

// Translates XFDL item and option names to 16-bit codes and back, and judges whether an option
// fits an item type in a version. Two constant Table objects share one set of lookups: a name is
// narrowed by its first letter and then compared, while a code is turned into a position and then
// into a name. The validity check joins both tables, using their name positions as column and row
// of a matrix. Nothing here changes after compilation, so calls need no order.
#define XC_SOURCE u"xfdlcodes/codes"

namespace {

using namespace tb::xfdlcodes::gen;

constexpr int32_t kLocOptionOKNull = 13051;
constexpr int32_t kLocItemCodeRange = 13053;
constexpr int32_t kLocNameNull = 13054;
constexpr int32_t kLocOptionCodeRange = 13055;
constexpr int32_t kLocWriteResources = 13057;

// Position of custom_items among the item code positions: the column an item type name
// outside the table falls into.
constexpr int32_t kCustomItemsPosition = 21;

void invalid(int32_t location) {
    VK_INVALID(XC_SOURCE, location);
}

// One table set (item types or options) and its lookups.
struct Table {
    // Names and codes are numbered separately: this counts name positions, codeCount counts code
    // positions, and a code position may have no name.
    int32_t nameCount;
    int32_t codeCount;
    const char *const *namesA;
    const char16_t *const *namesW;
    // 27 entries, one per letter plus a closing one. An entry is the first name position for that
    // letter; a negative one means no names, and its magnitude still marks where the preceding
    // letter's names end.
    const int16_t *letterIndex;
    const uint16_t *codeOfName;
    // Negative for a code position that has no name.
    const int16_t *nameOfCode;
    uint16_t base;
    uint16_t notFound;
    int32_t rangeLocation;

    // Rest of a name from its second character, compared with a table name's rest.
    static bool same_rest(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
    // The name must end together with the table's, so neither a prefix nor a longer name matches.
    static bool same_rest(const char16_t *a, const char *b) {
        for (; *a && *b; ++a, ++b)
            if (*a != static_cast<unsigned char>(*b)) return false;
        return *a == 0 && *b == 0;
    }

    template <class C> uint16_t code_of(const C *name) const {
        if (!name) {
            invalid(kLocNameNull);
            return notFound;
        }
        char32_t first = static_cast<char32_t>(name[0]);
        if (first >= U'A' && first <= U'Z') first += U'a' - U'A';
        // Also turns away the empty string, whose first unit is 0, so the comparison from name + 1
        // never starts past the terminator.
        if (first < U'a' || first > U'z') return notFound;
        int32_t k = static_cast<int32_t>(first - U'a');
        int32_t begin = letterIndex[k];
        if (begin < 0) return notFound;
        // For "Button", k is 1: the search starts at entry 1 and stops before entry 2. If entry 2
        // were -9, it would stop before position 9.
        int32_t end = letterIndex[k + 1] < 0 ? -letterIndex[k + 1] : letterIndex[k + 1];
        for (int32_t pos = begin; pos < end; ++pos)
            if (same_rest(name + 1, namesA[pos] + 1)) return codeOfName[pos];
        return notFound;
    }

    // The name position of a code, or -1 after the error record.
    int32_t position_of(uint16_t code) const {
        // A code below the base wraps to a negative number: for items, 0x1FFF gives -1. The
        // not-found code 0x3FFF gives 8191, past the last position, so both are refused.
        int16_t n = static_cast<int16_t>(static_cast<uint16_t>(code - base));
        if (n >= 0 && n < codeCount && nameOfCode[n] >= 0) return nameOfCode[n];
        // Said, so that a caller that passes the refusal on (a reference of that code) reads
        // which code named nothing.
        char16_t text[96];
        const char *said = "the code %u names no item type or option of the XFDL tables";
        char narrow[96];
        std::snprintf(narrow, sizeof narrow, said, static_cast<unsigned>(code));
        size_t i = 0;
        for (; narrow[i] && i + 1 < sizeof text / sizeof text[0]; ++i) text[i] = static_cast<char16_t>(narrow[i]);
        text[i] = 0;
        VK_REPORT(XC_SOURCE, TB_ERRKIND_NEW, 0, rangeLocation, TB_MSG_INVALID_PARAMETERS, text);
        return -1;
    }
    const char *name_a(uint16_t code) const {
        int32_t pos = position_of(code);
        return pos < 0 ? nullptr : namesA[pos];
    }
    const char16_t *name_w(uint16_t code) const {
        int32_t pos = position_of(code);
        return pos < 0 ? nullptr : namesW[pos];
    }
};

// The initializers follow the field order of Table; several neighbours share a type, so a swapped
// pair would still compile.
constexpr Table kItems{kItemNameCount, kItemCodeCount, kItemNamesA, kItemNamesW, kItemLetterIndex,
                       kItemCodeOfName, kItemNameOfCode, XFDL_ITEM_CODE_BASE, XFDL_ITEM_NOT_FOUND,
                       kLocItemCodeRange};
constexpr Table kOptions{kOptionNameCount, kOptionCodeCount, kOptionNamesA, kOptionNamesW, kOptionLetterIndex,
                         kOptionCodeOfName, kOptionNameOfCode, XFDL_OPTION_CODE_BASE, XFDL_OPTION_NOT_FOUND,
                         kLocOptionCodeRange};

static_assert(kItemCodeCount == 22 && kOptionCodeCount == 135 && kMatrixRows == kOptionCodeCount);
// Without a name here, every item type outside the table would be refused for every option.
static_assert(kItemNameOfCode[kCustomItemsPosition] >= 0);

constexpr uint32_t kVersion10 = 0x01000000u;

// The little-endian image of the tables that CDWriteResources writes.
class Image {
  public:
    void word(int32_t v) {
        auto u = static_cast<uint32_t>(v);
        // Shifting makes the byte order independent of the host: 22 becomes 16 00 00 00, and -1
        // becomes four FF bytes.
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void names(const char *const *names, int32_t count) {
        word(count);
        for (int32_t i = 0; i < count; ++i) {
            // The stored length counts the terminating null, and no padding follows, so later
            // words may start at any offset.
            size_t len = std::strlen(names[i]) + 1;
            word(static_cast<int32_t>(len));
            bytes_.insert(bytes_.end(), names[i], names[i] + len);
        }
    }
    template <class T> void list(const T *values, int32_t count) {
        word(count);
        for (int32_t i = 0; i < count; ++i) word(static_cast<int32_t>(values[i]));
    }
    void table(const Table &t) {
        names(t.namesA, t.nameCount);
        list(t.nameOfCode, t.codeCount);
        list(t.codeOfName, t.nameCount);
        list(t.letterIndex, 27);
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

} // namespace

extern "C" {

XFDLItemCode CDFindItemTypeCode(const char *name) { return kItems.code_of(name); }
XFDLItemCode CDFindItemTypeCodeW(const char16_t *name) { return kItems.code_of(name); }
XFDLOptionCode CDFindOptionTypeCode(const char *name) { return kOptions.code_of(name); }
XFDLOptionCode CDFindOptionTypeCodeW(const char16_t *name) { return kOptions.code_of(name); }

const char *CDFindItemTypeName(XFDLItemCode code) { return kItems.name_a(code); }
const char16_t *CDFindItemTypeNameW(XFDLItemCode code) { return kItems.name_w(code); }
const char *CDFindOptionTypeName(XFDLOptionCode code) { return kOptions.name_a(code); }
const char16_t *CDFindOptionTypeNameW(XFDLOptionCode code) { return kOptions.name_w(code); }

const char *CDFindTypeName(uint16_t code) {
    // Both not-found codes, 0x3FFF and 0x7FFF, have this bit set, so either one is refused by the
    // item table and reported at its location.
    return (code & XFDL_ITEM_CODE_BASE) ? kItems.name_a(code) : kOptions.name_a(code);
}
const char16_t *CDFindTypeNameW(uint16_t code) {
    return (code & XFDL_ITEM_CODE_BASE) ? kItems.name_w(code) : kOptions.name_w(code);
}

int16_t CDGetItemTypeCount(void) { return static_cast<int16_t>(kItemCodeCount); }
int16_t CDGetOptionTypeCount(void) { return static_cast<int16_t>(kOptionCodeCount); }

int16_t CDOptionOKForVersion(uint32_t version, XFDLItemCode item, XFDLOptionCode option) {
    // Only the item side has this fallback; the option code 0x7FFF gives 16383 below and is
    // refused.
    int32_t n = item == XFDL_ITEM_NOT_FOUND ? kCustomItemsPosition : item - XFDL_ITEM_CODE_BASE;
    if (n < 0 || n >= kItemCodeCount) return -1;
    int32_t m = option - XFDL_OPTION_CODE_BASE;
    if (m < 0 || m >= kOptionCodeCount) return -1;
    int32_t column = kItemNameOfCode[n];
    int32_t row = kOptionNameOfCode[m];
    // A code position without a name (0x407C) is valid nowhere.
    if (column < 0 || row < 0) return -1;
    uint32_t cell = kValidity[row][column];
    // An empty cell must be caught here: read as a range it would have no start and no end, and
    // accept every version.
    if (cell == 0) return -1;
    // The upper half of a cell is the first valid version, the lower half the first one no longer
    // valid, each holding a version's top 16 bits; a lower half of 0 means no end. A cell of
    // 0x01000105 would accept 0x01000000 through 0x0104FFFF and refuse 0x01050000.
    uint32_t since = (cell >> 16) << 16;
    uint32_t until = (cell & 0xFFFFu) << 16;
    if (version < since) return -1;
    if (until != 0 && version >= until) return -1;
    return 0;
}

int16_t CDOptionOK(const char *itemType, const char *option) {
    if (!itemType || !option) {
        invalid(kLocOptionOKNull);
        return -1;
    }
    return CDOptionOKForVersion(kVersion10, CDFindItemTypeCode(itemType), CDFindOptionTypeCode(option));
}

int16_t CDOptionOKW(const char16_t *itemType, const char16_t *option) {
    if (!itemType || !option) {
        invalid(kLocOptionOKNull);
        return -1;
    }
    return CDOptionOKForVersion(kVersion10, CDFindItemTypeCodeW(itemType), CDFindOptionTypeCodeW(option));
}

int16_t CDWriteResources(VQSObject pool) {
    if (!pool) {
        invalid(kLocWriteResources);
        return -1;
    }
    Image image;
    image.table(kItems);
    image.table(kOptions);
    image.word(kMatrixRows);
    // Each row repeats its column count before its cells.
    for (const auto &row : kValidity) image.list(row, kMatrixColumns);
    const auto &bytes = image.bytes();
    // Cleared so that the error record cannot carry a value left by an earlier call.
    errno = 0;
    int32_t size = static_cast<int32_t>(bytes.size());
    // With an element size of 1 the result is compared as a byte count, so a short write also
    // fails.
    if (DPWrite(bytes.data(), 1, size, pool) != size) {
        VK_REPORT(XC_SOURCE, TB_ERRKIND_NEW, errno, kLocWriteResources, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return 0;
}

} // extern "C"

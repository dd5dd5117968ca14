// Colour names: the process-wide colour table, its readers and writer, and lookups.
#define TB_SOURCE "src/colour/rgb"

#include "colour/colour.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "LocalizationManager.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "util/process_values.h"
#include "platform/ascii.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "util/util_file.h"

namespace tb::core {
namespace {

// The kLoc numbers tell the error records which operation failed; the kMsg numbers choose the
// message.
constexpr int32_t kLocWrite = 1109;
constexpr int32_t kLocInit = 1101;
constexpr int32_t kLocFind = 1103;
constexpr int32_t kLocRead = 1113;
constexpr int32_t kMsgNoResource = 1107;  // "Unable to get the RGB resource"
constexpr int32_t kMsgNotLoaded = 1108;   // "This function cannot be used until the RGB library ..."
constexpr const char *kLibVersion = "sarvekRGB library v24";
constexpr const char *kDefaultFile = "RGB.dat";
// Bytes of a 32-bit field of the binary table.
constexpr size_t kField = 4;
// Bytes read from a data pool at a time.
constexpr int32_t kReadChunk = 8192;

// An empty vector means "not loaded"; there is no separate flag. A filled one is in name_less
// order, which the binary search in find_colour relies on. Take the lock shared to read entries
// and exclusive to change them.
struct Table {
    std::shared_mutex lock;
    std::vector<ColourEntry> entries;
};
Table &table() {
    static auto *t = new Table; // never destroyed: shutdown may run after static objects are gone
    return *t;
}

// The order of the table: byte by byte without regard to ASCII letter case.
int compare_names(std::string_view a, std::string_view b) {
    // Compares the common prefix first; if that is equal the shorter name sorts first, so "red"
    // comes before "Red2". The bytes are compared unsigned, so those above 0x7F sort after ASCII
    // whatever the sign of char.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(platform::lower(a[i]));
        const auto y = static_cast<unsigned char>(platform::lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool name_less(const ColourEntry &a, const ColourEntry &b) { return compare_names(a.name, b.name) < 0; }

void sort_if_needed(std::vector<ColourEntry> &entries) {
    // The stable sort keeps entries of equal name in their input order, and lower_bound finds the
    // first of them, so the earliest of two colours with the same name is the one looked up.
    if (!std::is_sorted(entries.begin(), entries.end(), name_less))
        std::stable_sort(entries.begin(), entries.end(), name_less);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The number's value modulo 256, as atoi's low byte: an optional sign, then digits; any
// other text counts as 0.
uint8_t byte_of(std::string_view field) {
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    unsigned value = 0;
    // Masking at each digit cannot change the result modulo 256 and keeps long numbers from
    // overflowing: "300" goes 3, 30, 300 & 0xFF = 44.
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(field[i] - '0')) & 0xFF;
    // "-1" gives 0x100 - 1 = 255; the second mask turns "-0", which gives 0x100, back into 0.
    return static_cast<uint8_t>(negative ? (0x100 - value) & 0xFF : value);
}

uint32_t get_le32(const unsigned char *p) {
    // Built from single bytes, so neither the alignment of p nor the machine's byte order matters.
    // The caller must have checked that four bytes are there.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Installs a loaded table unless another thread filled the table meanwhile.
void install(std::vector<ColourEntry> &&entries) {
    Table &t = table();
    std::unique_lock<std::shared_mutex> g(t.lock);
    // The emptiness test is repeated here under the exclusive lock, since the callers'
    // table_loaded check gave up its lock before they parsed. The first table to arrive stays; a
    // later one is left with its caller and freed there.
    if (t.entries.empty()) t.entries = std::move(entries);
}

// The answer can be out of date as soon as the lock is dropped, so it only saves needless loading;
// install makes the binding check.
bool table_loaded() {
    Table &t = table();
    std::shared_lock<std::shared_mutex> g(t.lock);
    return !t.entries.empty();
}

// "RGB.dat" in the installation's system folder (the second API folder's "system"
// folder), or empty when the installation is not known.
std::string default_file() {
    TBWChar *second = nullptr;
    // Only the second folder is asked for; a failed call is treated as an installation that is not
    // known, without an error record here.
    if (ZUGetVQSSystemDirs(nullptr, &second) != 0) return std::string();
    std::string folder = second ? platform::utf16_to_utf8(second) : std::string();
    cp_freeW(second);
    if (folder.empty()) return std::string();
    if (folder.back() != '/') folder.push_back('/');
    return folder + "system/" + kDefaultFile;
}

// Parses the whole file before touching the table, so a refused file leaves the table as it was.
// Returns 0 also when another thread's table was installed first.
int16_t load_file(const std::string &path) {
    char *buffer = nullptr;
    int32_t length = 0;
    if (ZULoadFile(path.c_str(), &buffer, &length, 0) != 0) {
        TB_CORE_CALL(kLocInit, -1);
        return -1;
    }
    std::vector<ColourEntry> entries;
    bool ok = read_colour_text(std::string_view(buffer, static_cast<size_t>(length)), &entries);
    // The entries hold their own copies of the names, so the text can go before the result is
    // looked at.
    zt_free(buffer);
    if (!ok) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocInit, TB_MSG_CALL_FAILED, path.c_str());
        return -1;
    }
    install(std::move(entries));
    return 0;
}

// The colour table of the message bundles (resource 1110 of type 0), asked of the
// localization manager, which finds it in the bundles of the default locale or the
// English ones. Quiet: a system without bundles (or not started) simply has none.
enum class BundleTable { loaded, missing, refused };
// Tells a resource that is not there from one that is there but unusable, because ZURGBInit
// reports the two differently.
BundleTable load_from_bundles() {
    uint8_t *data = nullptr;
    int32_t size = 0;
    if (LocalizationManager_GetResource(nullptr, static_cast<uint32_t>(kColourTableResource), 0, &data, &size) != 0 ||
        !data || size <= 0) {
        zt_free(data);
        return BundleTable::missing;
    }
    std::vector<ColourEntry> entries;
    const bool ok = read_colour_table(data, static_cast<size_t>(size), &entries);
    zt_free(data);
    // The reader accepts a well-formed table with a count of 0, but installing it would leave the
    // table looking unloaded, so it counts as refused here.
    if (!ok || entries.empty()) return BundleTable::refused;
    install(std::move(entries));
    return BundleTable::loaded;
}

} // namespace

bool read_colour_text(std::string_view text, std::vector<ColourEntry> *out) {
    std::vector<ColourEntry> entries;
    size_t i = 0;
    // Both lambdas move the shared position i. With rest false a field ends at a blank or the
    // line's end; with rest true blanks belong to it, which lets a colour name contain spaces.
    auto field = [&](bool rest) {
        size_t start = i;
        while (i < text.size() && text[i] != '\n' && text[i] != '\r' && (rest || !is_blank(text[i]))) ++i;
        return text.substr(start, i - start);
    };
    auto skip_blanks = [&] {
        size_t start = i;
        while (i < text.size() && is_blank(text[i])) ++i;
        return i > start;
    };
    while (i < text.size()) {
        // Skips empty lines, indentation and the line end that the previous round stopped at.
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        // red, green and blue, each followed by blanks, then the name to the end of the line
        std::string_view f[4];
        int found = 0;
        for (; found < 3; ++found) {
            f[found] = field(false);
            // No blank after a field means the line is over. The field is still counted, so a line
            // "1 2" leaves found at 2 and is dropped below.
            if (!skip_blanks()) {
                ++found;
                break;
            }
        }
        // found is also 3 when the line ended right after the third number; the name read here is
        // then empty, and the test below drops the line.
        if (found == 3) f[found++] = field(true);
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        // Lines without a name and comments are skipped rather than refusing the file. f[0] has at
        // least one character, since white space was skipped before it was read.
        if (found < 4 || f[3].empty() || f[0].front() == '#') continue;
        std::string_view name = f[3];
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        ColourEntry e;
        e.name = platform::lowered(name);
        e.red = byte_of(f[0]);
        e.green = byte_of(f[1]);
        e.blue = byte_of(f[2]);
        // Checked before adding, so exactly kColourTableLimit colours are accepted and one more
        // refuses the whole text.
        if (entries.size() >= static_cast<size_t>(kColourTableLimit)) return false;
        entries.push_back(std::move(e));
    }
    sort_if_needed(entries);
    *out = std::move(entries);
    return true;
}

bool read_colour_table(const unsigned char *data, size_t size, std::vector<ColourEntry> *out) {
    // Throughout this reader at never passes size, so size - at cannot wrap below zero; each read
    // of a field or name is preceded by a check against it. The output is assigned only after the
    // last entry has passed.
    if (!data || size < kField) return false;
    uint32_t count = get_le32(data);
    if (count > static_cast<uint32_t>(kColourTableLimit)) return false;
    size_t at = kField;
    std::vector<ColourEntry> entries;
    // Each entry takes at least two fields and a terminator: no more can be there.
    if (count > (size - at) / (2 * kField + 1)) return false;
    // The count comes from the data, so memory is reserved only after it was held against the
    // bytes present: 22 bytes leave 18 after the count, room for at most 18 / 9 = 2 entries.
    entries.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        if (size - at < kField) return false;
        uint32_t length = get_le32(data + at);
        at += kField;
        if (length == 0 || length > size - at) return false;
        const char *name = reinterpret_cast<const char *>(data + at);
        // The zero must be the last of the length bytes and the only one: "red" needs length 4,
        // with the zero at index 3.
        if (name[length - 1] != '\0' || std::memchr(name, 0, length - 1)) return false;
        at += length;
        if (size - at < kField) return false;
        uint32_t colour = get_le32(data + at);
        at += kField;
        // The top byte must be 0. A colour of 0xFF8000 splits into red 255, green 128 and blue 0.
        if (colour > 0xFFFFFFu) return false;
        ColourEntry e;
        e.name.assign(name, length - 1);
        e.red = static_cast<uint8_t>(colour >> 16);
        e.green = static_cast<uint8_t>(colour >> 8);
        e.blue = static_cast<uint8_t>(colour);
        entries.push_back(std::move(e));
    }
    sort_if_needed(entries);
    *out = std::move(entries);
    return true;
}

// The inverse of read_colour_table. One entry "red" takes 16 bytes: 4 for the count, 4 for the
// length (which is 4), 4 for the name and its zero, and 4 for the colour 0xFF0000.
std::string write_colour_table(const std::vector<ColourEntry> &entries) {
    std::string out;
    put_le32(out, static_cast<uint32_t>(entries.size()));
    for (const ColourEntry &e : entries) {
        put_le32(out, static_cast<uint32_t>(e.name.size() + 1));
        out.append(e.name);
        out.push_back('\0');
        put_le32(out, static_cast<uint32_t>(e.red) << 16 | static_cast<uint32_t>(e.green) << 8 | e.blue);
    }
    return out;
}

bool parse_colour_triple(std::string_view name, uint8_t *red, uint8_t *green, uint8_t *blue, ColourRange range) {
    std::string_view part[3];
    int n = 0;
    size_t start = 0;
    // Runs one step past the end so that the end of the text closes the last number as a tab
    // closes the others. "12\t34\t56" closes its parts at i = 2, 5 and 8.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\t') {
            if (name[i] < '0' || name[i] > '9') return false;
            continue;
        }
        // Refuses a fourth number and an empty one, so two tabs in a row, a leading or trailing
        // tab and an empty text all fail.
        if (n == 3 || i == start) return false;
        part[n++] = name.substr(start, i - start);
        start = i + 1;
    }
    if (n != 3) return false;
    // The range is tested before any output is written. "300\t0\t0" is refused here, while wrap
    // lets it through as 44, 0, 0. The test stops at the first value above 255, so a long run of
    // digits cannot overflow.
    if (range == ColourRange::refuse)
        for (std::string_view p : part) {
            unsigned value = 0;
            for (char c : p)
                if ((value = value * 10 + static_cast<unsigned>(c - '0')) > 255) return false;
        }
    *red = byte_of(part[0]);
    *green = byte_of(part[1]);
    *blue = byte_of(part[2]);
    return true;
}

int16_t ZURGBInit(const char *path) try {
    if (table_loaded()) return 0;
    std::string file = path ? std::string(path) : default_file();
    // ZUPathExists gives 0 for a path that exists. A missing file falls through to the bundles,
    // but an existing file that is refused ends in -1 without trying them.
    if (!file.empty() && ZUPathExists(file.c_str()) == 0) return load_file(file);
    switch (load_from_bundles()) {
    case BundleTable::loaded: return 0;
    case BundleTable::missing: TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocInit, kMsgNoResource, nullptr); return -1;
    case BundleTable::refused: TB_CORE_CALL(kLocInit, -1); return -1;
    }
    return -1;
} TB_CORE_C_BOUNDARY(kLocInit, -1)

int16_t colour_table_start() {
    if (table_loaded()) return 0;
    const std::string file = default_file();
    if (!file.empty() && ZUPathExists(file.c_str()) == 0) return load_file(file);
    // The result is dropped: having no table is no start-up failure, because find_colour tries the
    // bundles again.
    colour_table_try_load();
    return 0;
}

bool colour_table_try_load() { return table_loaded() || load_from_bundles() == BundleTable::loaded; }

int16_t ZURGBFind(const char *name, uint8_t *red, uint8_t *green, uint8_t *blue) {
    return find_colour(name, red, green, blue, ColourRange::wrap);
}

int16_t find_colour(const char *name, uint8_t *red, uint8_t *green, uint8_t *blue, ColourRange range) {
    if (!name || !red || !green || !blue) {
        TB_CORE_INVALID(kLocFind);
        return -1;
    }
    *red = *green = *blue = 255;
    // Bundles loaded after start-up bring the table with them.
    if (!table_loaded()) colour_table_try_load();
    {
        Table &t = table();
        std::shared_lock<std::shared_mutex> g(t.lock);
        if (t.entries.empty()) {
            // Unlocked first, so that the error report does not run under the table's lock.
            g.unlock();
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocFind, kMsgNotLoaded, nullptr);
            return -1;
        }
        // Needs the order that sort_if_needed set up. Both sides are lower-cased while comparing,
        // so a binary table with capitals in its names is found too.
        auto it = std::lower_bound(t.entries.begin(), t.entries.end(), name,
                                   [](const ColourEntry &e, const char *n) { return compare_names(e.name, n) < 0; });
        // lower_bound gives the first entry not before the name, which may be another colour, so
        // equality is tested separately.
        if (it != t.entries.end() && compare_names(it->name, name) == 0) {
            *red = it->red;
            *green = it->green;
            *blue = it->blue;
            return 0;
        }
    }
    // Reached only with a filled table that lacks the name, so a table entry wins over the numeric
    // form. Locals keep the outputs at 255 when the text is no triple.
    uint8_t r, g, b;
    if (!parse_colour_triple(name, &r, &g, &b, range)) return -1;
    *red = r;
    *green = g;
    *blue = b;
    return 0;
}

char *ZURGBGetLibVersion() {
    char *text = cp_strdupA(kLibVersion);
    if (!text) TB_CORE_NO_MEMORY(kLocInit);
    return text;
}

int16_t ZURGBReadResources(VQSObject pool) try {
    if (!pool) {
        TB_CORE_INVALID(kLocRead);
        return -1;
    }
    if (table_loaded()) return 0;
    std::string bytes;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        // Asks for single bytes, so n is a byte count. Fewer than kReadChunk ends the reading;
        // data of exactly 8192 bytes takes a second read that finds nothing more.
        int32_t n = dp_read(pool, chunk.data(), 1, kReadChunk);
        if (n <= 0) break;
        bytes.append(chunk.data(), static_cast<size_t>(n));
        if (n < kReadChunk) break;
    }
    std::vector<ColourEntry> entries;
    // Data cut short by an early end of the reading is caught here, as the reader checks each
    // length against the bytes gathered.
    if (!read_colour_table(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &entries)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRead, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    install(std::move(entries));
    return 0;
} TB_CORE_C_BOUNDARY(kLocRead, -1)

int16_t ZURGBWriteResources(VQSObject pool) try {
    if (!pool) {
        TB_CORE_INVALID(kLocWrite);
        return -1;
    }
    std::string bytes;
    {
        Table &t = table();
        std::shared_lock<std::shared_mutex> g(t.lock);
        // The table is turned into bytes under the shared lock and written after it is released,
        // so slow output does not hold up a thread that loads or frees the table.
        if (!t.entries.empty()) bytes = write_colour_table(t.entries);
    }
    // Even the smallest filled table gives more than the 4 bytes of the count, so no bytes can
    // only mean an empty table.
    if (bytes.empty()) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocWrite, kMsgNotLoaded, nullptr);
        return -1;
    }
    int32_t n = dp_write(pool, bytes.data(), 1, static_cast<int32_t>(bytes.size()));
    if (n != static_cast<int32_t>(bytes.size())) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, errno, kLocWrite, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocWrite, -1)

char *ZURGBGetName(int32_t index) {
    Table &t = table();
    std::shared_lock<std::shared_mutex> g(t.lock);
    // Indexes follow the sorted order, not the order of the source file, and hold only as long as
    // the same table is loaded. An empty table gives null for each index.
    if (index < 1 || static_cast<size_t>(index) > t.entries.size()) return nullptr;
    return cp_strdupA(t.entries[static_cast<size_t>(index - 1)].name.c_str());
}

void ZURGBFreeTable() {
    Table &t = table();
    // Declared before the lock guard and so destroyed after it: the old entries are freed once the
    // lock is open again. The table then counts as not loaded, and the next find_colour tries the
    // bundles.
    std::vector<ColourEntry> gone;
    std::unique_lock<std::shared_mutex> g(t.lock);
    gone.swap(t.entries);
}

} // namespace tb::core

// Colour names: one process-wide table of named colours, looked up by name without regard
// to letter case, with three numbers separated by two tabs as a fallback.
//
// The table comes from a colour file ("RGB.dat": lines of red, green and blue in decimal
// and the name, separated by blanks or tabs; a first field starting with "#" makes a
// comment) when one is given or lies in the installation's system folder, else from the
// message bundles' colour table (raw data 1110, asked of the localization manager), whose
// binary layout is: a 32-bit count (at most
// 65535), then per entry a 32-bit name length including the name's terminating zero, the
// name and its zero, and the colour as red * 65536 + green * 256 + blue; all integers
// little-endian. A table is checked as a whole before it replaces the empty one.
//
// The table is guarded by a reader-writer lock: lookups may run on any thread, also
// while another thread loads or frees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr int32_t kColourTableLimit = 65535; // counts are kept in 16 bits
inline constexpr int32_t kColourTableResource = 1110; // raw data of the message bundles

struct ColourEntry {
    std::string name; // lower case
    uint8_t red = 0, green = 0, blue = 0;
};

// Pure readers. The text reader lower-cases names, drops their trailing white space,
// keeps each number modulo 256 and sorts the result. The binary reader refuses a table
// that is cut short, has a count above the limit, a name length of 0, a name without its
// terminator where the length puts it or with a zero inside, or a colour above 0xFFFFFF;
// it sorts a table whose entries are out of order. Both return false for a refused input
// (or a text with more than the limit of colours).
bool read_colour_text(std::string_view text, std::vector<ColourEntry> *out);
bool read_colour_table(const unsigned char *data, size_t size, std::vector<ColourEntry> *out);
// The binary layout of a table.
std::string write_colour_table(const std::vector<ColourEntry> &table);
// The numeric form: three runs of decimal digits separated by exactly two tabs. The
// older lookups keep each number modulo 256 (as the colour files are read); newer
// callers refuse a number above 255 rather than turn it into another colour.
enum class ColourRange { wrap, refuse };
bool parse_colour_triple(std::string_view name, uint8_t *red, uint8_t *green, uint8_t *blue,
                         ColourRange range = ColourRange::wrap);

// Loads the table when it is empty: from the file at the path (null: "RGB.dat" in the
// installation's system folder, never the current folder) when it exists, else from the
// bundles' table. 0 or -1
// (1107 when no bundle has the table, 118 when a file or the table is refused).
int16_t ZURGBInit(const char *path);
// Loads the bundles' table when the table is empty, without error records (start-up, and
// a lookup that finds the table empty because the bundles came later). True when loaded.
bool colour_table_try_load();
// Start-up: the installation's colour file when it exists (0, or -1 when it is refused),
// else the bundles' table when they have one; an installation without message bundles
// starts without colour names (0), and lookups try the bundles again.
int16_t colour_table_start();
// 0 with the colour of a known name or a numeric form; -1 otherwise (outputs 255, 255,
// 255, no record), or with 107 (a null argument) or 1108 (an empty table that the
// bundles cannot fill).
int16_t ZURGBFind(const char *name, uint8_t *red, uint8_t *green, uint8_t *blue);
// ZURGBFind with the numeric form read as the range says (ZURGBFind: wrap).
int16_t find_colour(const char *name, uint8_t *red, uint8_t *green, uint8_t *blue, ColourRange range);
// New narrow text "sarvekRGB library v24" (cp_freeA).
char *ZURGBGetLibVersion();
// The binary table from a data pool / to a data pool. 0 or -1.
int16_t ZURGBReadResources(VQSObject pool);
int16_t ZURGBWriteResources(VQSObject pool);
// New copy (cp_freeA) of the name of entry index (1-based), or null outside 1..count.
char *ZURGBGetName(int32_t index);
void ZURGBFreeTable();

} // namespace tb::core

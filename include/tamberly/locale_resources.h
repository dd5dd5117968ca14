/* Resource tables of modules: the raw data, bitmaps, dialogs and other resources that a
 * message-bundle module carries compiled in, found by type code and id. A module
 * registers its table when it initialises and passes the answered module handle to
 * LocaleBundle_SetResourceModuleHandle, so that its bundle hands the resources out. */
#ifndef TAMBERLY_LOCALE_RESOURCES_H
#define TAMBERLY_LOCALE_RESOURCES_H

#include <stddef.h>

#include "tb_export.h"

TB_BEGIN_DECLS

/* One resource: its type code (0 raw data, 1 cursor, 2 bitmap, 3 icon, 4 menu, 5 dialog,
 * 6 string table, 7 font directory, 8 font, 9 accelerator table, 10 message table), its
 * 16-bit id and its stored bytes (raw data starts with its 32-bit little-endian byte
 * count; a bitmap is a device-independent bitmap without the file header). */
typedef struct TBResourceEntry {
    uint32_t type;
    uint32_t id;
    const unsigned char *bytes;
    size_t size;
} TBResourceEntry;

typedef struct TBResourceTable {
    const TBResourceEntry *entries;
    size_t count;
} TBResourceTable;

/* Registers a module's table (kept, not copied: it must stay valid while the process
 * runs) and answers the module handle, a non-zero token; the same table answers the same
 * token again. 0 for a null table or when memory runs out. */
TB_API uint32_t VQSRegisterResourceTable(const TBResourceTable *table);

/* The resource of that type code and id (its low 16 bits) in the table of a module
 * handle, or NULL (also for a handle that no table was given). */
TB_API const TBResourceEntry *VQSFindResource(uint32_t handle, uint32_t type, uint32_t id);

TB_END_DECLS

#endif

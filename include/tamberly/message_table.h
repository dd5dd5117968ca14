/* Message tables of the locale bundles: {id, text} entries strictly ascending by id,
 * generated at build time from the bundles' text data (tools/gen/msgtable.py). Texts are
 * NUL-terminated UTF-8. */
#ifndef TAMBERLY_MESSAGE_TABLE_H
#define TAMBERLY_MESSAGE_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "tb_export.h"

TB_BEGIN_DECLS

typedef struct TBMessageEntry {
    uint32_t id;
    const char *text;
} TBMessageEntry;

TB_END_DECLS

#endif

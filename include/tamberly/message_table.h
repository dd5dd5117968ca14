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

/* The text of `id` in a table of `count` entries, or null: a binary search with the ids
 * compared as unsigned numbers, bounded by the count (no terminating entry). */
static inline const char *tb_message_find(const TBMessageEntry *table, uint32_t count, uint32_t id) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t key = table[mid].id;
        if (key == id) return table[mid].text;
        if (key < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return NULL;
}

TB_END_DECLS

#endif

/* The argument map: named, typed values handed to a new object through one pointer.
 *
 * Type word: class in the high 16 bits, options in the low 16 bits. */
#ifndef TAMBERLY_ARGSMAP_H
#define TAMBERLY_ARGSMAP_H

#include "tb_export.h"

TB_BEGIN_DECLS

typedef struct AMArgsMap AMArgsMap;

enum {
    AM_CLASS_WSTRING = 0x10000, /* wide string, kept as the map's own copy */
    AM_CLASS_STRING = 0x20000,  /* narrow string, kept as the map's own copy */
    AM_CLASS_BYTES = 0x30000,   /* a block of bytes; only by reference */
    AM_CLASS_INT4 = 0x40000,    /* plain values kept as given (classes 4 to 7) */
    AM_CLASS_INT5 = 0x50000,
    AM_CLASS_INT6 = 0x60000,
    AM_CLASS_INT7 = 0x70000,
    AM_CLASS_OBJECT = 0x80000,  /* an object, kept with a reference when counted */
    AM_OPT_BYREF = 0x1,         /* kept as given, never copied or released; a read takes it out */
    AM_OPT_UNSUPPORTED = 0x2,   /* refused unless AM_OPT_BYREF is set as well */
    AM_OPT_NOREF = 0x4          /* object read without adding a reference */
};

/* New empty map of a fixed capacity; NULL (reported) when it cannot be allocated. */
TB_API AMArgsMap *AM_New(int32_t capacity);
/* Sets a value under a name (the name pointer is kept, not copied). Returns the map, or
 * NULL on failure, so calls can be nested around AM_New. */
TB_API AMArgsMap *AM_Set(AMArgsMap *map, const TBWChar *name, uint32_t type, intptr_t value);
/* The value under a name read as the wanted type (strings as new copies, objects with
 * a new reference); 0 when absent (not reported) or on failure (reported). */
TB_API intptr_t AM_Get(AMArgsMap *map, const TBWChar *name, uint32_t type);
/* Releases what the map owns and frees it; NULL is ignored. */
TB_API void AM_Destroy(AMArgsMap *map);

TB_END_DECLS

#endif

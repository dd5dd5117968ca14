/* The XFDL keyword codes: every item type has the code 0x2000 + n and every option the
 * code 0x4000 + n; 0x3FFF and 0x7FFF stand for names outside the tables. The functions
 * translate names to codes and back and tell whether an option is valid on an item type
 * in a given XFDL version. They work on constant tables: no allocation, no lock, no
 * start-up. Every name lookup exists for UTF-8 and (suffix W) UTF-16 strings; the names
 * handed out are the library's own and are neither changed nor freed by the caller. */
#ifndef XFDLCODES_CODES_H
#define XFDLCODES_CODES_H

#include <stdint.h>

#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t XFDLItemCode;
typedef uint16_t XFDLOptionCode;

#define XFDL_ITEM_CODE_BASE 0x2000
#define XFDL_OPTION_CODE_BASE 0x4000
#define XFDL_ITEM_NOT_FOUND 0x3FFF
#define XFDL_OPTION_NOT_FOUND 0x7FFF

/* Name to code: the first letter matches in either case, the rest exactly. A null name
 * registers 107; an unknown name or one not beginning with a letter registers nothing. */
XFDLItemCode CDFindItemTypeCode(const char *name);
XFDLItemCode CDFindItemTypeCodeW(const char16_t *name);
XFDLOptionCode CDFindOptionTypeCode(const char *name);
XFDLOptionCode CDFindOptionTypeCodeW(const char16_t *name);

/* Code to name, or null with 107 registered for a code that has no name. */
const char *CDFindItemTypeName(XFDLItemCode code);
const char16_t *CDFindItemTypeNameW(XFDLItemCode code);
const char *CDFindOptionTypeName(XFDLOptionCode code);
const char16_t *CDFindOptionTypeNameW(XFDLOptionCode code);
/* Codes with bit 0x2000 set are item codes, all others option codes. */
const char *CDFindTypeName(uint16_t code);
const char16_t *CDFindTypeNameW(uint16_t code);

/* The number of code positions: 22 item types, 135 options. */
int16_t CDGetItemTypeCount(void);
int16_t CDGetOptionTypeCount(void);

/* 0 when the option is valid on the item type in the version (the system's 32-bit
 * version number), -1 otherwise. Item code 0x3FFF counts as custom_items. */
int16_t CDOptionOKForVersion(uint32_t version, XFDLItemCode item, XFDLOptionCode option);
/* The same for names in version 1.0; -1 (with 107) when either name is null. */
int16_t CDOptionOK(const char *itemType, const char *option);
int16_t CDOptionOKW(const char16_t *itemType, const char16_t *option);

/* Writes every table to the data pool as little-endian 32-bit numbers; 0 or -1. */
int16_t CDWriteResources(VQSObject pool);

#ifdef __cplusplus
}
#endif

#endif

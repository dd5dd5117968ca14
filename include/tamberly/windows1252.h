/* The characters that the Windows-1252 code page assigns to the bytes 0x80 to 0x9F, the
 * range where it departs from ISO-8859-1. Text of older forms often holds these bytes read
 * as Latin-1 control characters; the table maps them to the characters they stood for. */
#ifndef TAMBERLY_WINDOWS1252_H
#define TAMBERLY_WINDOWS1252_H

#include <stdint.h>

/* Entry b - 0x80 is the character of byte b; 0 marks the five bytes the code page leaves
 * undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D). */
static const uint16_t tb_windows1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, /* 0x80 */
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      /* 0x88 */
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 0x90 */
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, /* 0x98 */
};

#endif

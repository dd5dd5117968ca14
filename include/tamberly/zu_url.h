/* URL encoding and decoding of text (the form a query string carries).
 *
 * Encoding: a space becomes '+', the letters A-Z and a-z and the characters
 * "0123456789$-_.!*'()," stay, every other byte becomes '%' and two upper-case hex
 * digits. Decoding: '+' becomes a space, '%' and two hex digits of either case become
 * that byte; a malformed escape is dropped with the characters examined after its '%'
 * (one when the first is no hex digit, else two). The wide forms work on the UTF-8
 * bytes of their text, so both forms give the same text for the same characters.
 *
 * Each result is a new string that the caller frees with cp_freeA / cp_freeW; a NULL
 * argument gives a new empty string; NULL is returned only when memory runs out. */
#ifndef TAMBERLY_ZU_URL_H
#define TAMBERLY_ZU_URL_H

#include "tb_export.h"

TB_BEGIN_DECLS

TB_API char *ZUURLEncode(const char *text);
TB_API TBWChar *ZUURLEncodeW(const TBWChar *text);
TB_API char *ZUURLDecode(const char *text);
TB_API TBWChar *ZUURLDecodeW(const TBWChar *text);

TB_END_DECLS

#endif

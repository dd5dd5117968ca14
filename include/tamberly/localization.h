/* Message texts of the message bundle, by message id. */
#ifndef TAMBERLY_LOCALIZATION_H
#define TAMBERLY_LOCALIZATION_H

#include "tb_export.h"

TB_BEGIN_DECLS

/* Sets *text to NULL, then stores the text of the message in the given locale (NULL:
 * the default locale) as a new wide string that the caller frees with cp_freeW.
 * 0 for success (the text may still be NULL when the bundle has none); -1 after
 * registering a failed call when the localization manager cannot be had or the lookup
 * fails. */
TB_API TBStatus LocalizationManager_GetStringW(const TBWChar *locale, int32_t messageId, TBWChar **text);

TB_END_DECLS

#endif

/* Message texts of the message bundle, by message id. */
#ifndef TAMBERLY_LOCALIZATION_H
#define TAMBERLY_LOCALIZATION_H

#include "tb_export.h"

TB_BEGIN_DECLS

/* Sets *text to NULL, then stores the text of the message in the given locale (NULL:
 * the default locale, or the calling thread's) as a new wide string that the caller
 * frees with cp_freeW. 0 for success (the text is NULL when no bundle has it); -1 after
 * registering a failed call when the localization manager cannot be had or the lookup
 * fails. The localization manager's generated header declares the same function with
 * its siblings. */
TB_API int32_t LocalizationManager_GetStringW(const TBWChar *locale, uint32_t id, TBWChar **text);

TB_END_DECLS

#endif

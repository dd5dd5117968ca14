/* The debug log. A switch file turns it on for one program; each line is stamped with
 * the local time, the time-zone offset and the thread id and appended to the program's
 * log file in the per-user log folder (see docs/architecture.md for the places).
 *
 * Narrow formats take narrow "%s" arguments, wide formats wide ones. The writers never
 * fail and never change errno. The `On` writers write only when the log is switched on;
 * the others always write. */
#ifndef TAMBERLY_DEBUGLOG_H
#define TAMBERLY_DEBUGLOG_H

#include "tb_export.h"

TB_BEGIN_DECLS

TB_API void DebugStringf(const char *format, ...);
TB_API void ActualDebugStringf(const char *format, ...);
TB_API void ActualDebugStringfW(const TBWChar *format, ...);
TB_API void ActualVDebugStringf(const char *format, va_list args);
TB_API void ActualVDebugStringfW(const TBWChar *format, va_list args);
TB_API void ActualOnDebugStringf(const char *format, ...);
TB_API void ActualOnDebugStringfW(const TBWChar *format, ...);
TB_API void ActualVOnDebugStringf(const char *format, va_list args);
TB_API void ActualVOnDebugStringfW(const TBWChar *format, va_list args);

/* 1000 in sign-message mode, 1 when the log is on, 0 otherwise. The switch file is
 * examined once, while the library is being loaded. */
TB_API int VQSGetLoggingLevel(void);

TB_END_DECLS

#endif

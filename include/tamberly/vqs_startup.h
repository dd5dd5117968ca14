/* Starting the system: binding to an installation, loading and starting the core module,
 * and the library's global block.
 *
 * A client calls one of the VQSInitialize functions before any other function of the
 * system. The library reads "TamberlyAPI.ini" (the file named by the environment
 * variable TAMBERLY_INI; else the program's folder, the current folder and
 * /etc/tamberly), picks the installation folder that serves this program in this
 * version, loads "<installation>/system/core.vqx" and starts it. Every function returns
 * 0 on success and -1 on failure (or the nonzero status of a global-setting function);
 * failures are told through an error reporter: by default a line on stderr and in the
 * debug log, or into the caller's message slot (the Ex and FromCOM forms). */
#ifndef TAMBERLY_VQS_STARTUP_H
#define TAMBERLY_VQS_STARTUP_H

#include "tb_export.h"

TB_BEGIN_DECLS

typedef struct StubErrorReporter StubErrorReporter;

/* Tells one message (a narrow string) through a reporter. */
typedef void (*StubReportFunction)(StubErrorReporter *reporter, const char *text);

/* How failures before the system is bound are told. */
struct StubErrorReporter {
    StubReportFunction report;
    char **messageSlot; /* receives a new copy (cp_freeA) of each message, or NULL */
    void *javaEnv;      /* the calling thread's JNIEnv (Java entry points only) */
    int32_t quiet;      /* nonzero: no message line (buffer reporter only) */
};

/* Start-up progress: (text, position, flags, kind). The library itself calls it only
 * around a message (flags 4 before, 8 after); core reports its progress through it. */
typedef int32_t (*VQSProgressCallback)(const TBWChar *text, int32_t position, int32_t flags, int32_t kind);

/* The library's global block: the addresses of its six process-wide variables. Handed
 * to core after the first start-up; a copy of the library loaded later into the same
 * process copies the variables from it. */
typedef struct VQSGlobalData {
    void **globalVQX;                       /* core's global extension registry */
    StubErrorReporter *defaultReporter;     /* {StubMessageBoxReporter, NULL, NULL, 0} */
    int32_t *unboundFlag;                   /* -1 until the first start-up, then 0 */
    int16_t *shortValue;                    /* carried along by attachment (-1) */
    VQSProgressCallback *progressCallback;  /* set by the first start-up */
    void **instanceHandle;                  /* theStubGlobalHINSTANCE */
} VQSGlobalData;

/* Module handle that core uses for its resources; handed to core after each successful
 * start-up when set. NULL by default. */
TB_API extern void *theStubGlobalHINSTANCE;

/* Starts the system for the program: finds its installation through TamberlyAPI.ini
 * ($TAMBERLY_INI, the program's folder, the current folder, /etc/tamberly/), loads the
 * core and the modules and makes the calling thread a known thread (docs/api.md). The
 * texts are the program's name and version and the API version it asks for ("6.5").
 * Returns 0; on failure a status, with a line on stderr and in the debug log. End with
 * ShutdownVQS. The W forms take UTF-16 text, the WithLocale forms a locale ("en_US"). */
TB_API int32_t VQSInitialize(const char *programName, const char *programVersion, const char *apiVersion);
TB_API int32_t VQSInitializeW(const TBWChar *programName, const TBWChar *programVersion,
                              const TBWChar *apiVersion);
TB_API int32_t VQSInitializeWithLocale(const char *programName, const char *programVersion,
                                       const char *apiVersion, const char *locale);
TB_API int32_t VQSInitializeWithLocaleW(const TBWChar *programName, const TBWChar *programVersion,
                                        const TBWChar *apiVersion, const TBWChar *locale);
TB_API int32_t VQSInitializeWithLocaleEx(const char *programName, const char *programVersion,
                                         const char *apiVersion, const char *locale,
                                         VQSProgressCallback callback);
TB_API int32_t VQSInitializeWithLocaleExW(const TBWChar *programName, const TBWChar *programVersion,
                                          const TBWChar *apiVersion, const TBWChar *locale,
                                          VQSProgressCallback callback);
/* Reports go to *message (set to NULL first; the last report stays; free with cp_freeA)
 * and, unless quiet is nonzero, to stderr and the debug log. */
TB_API int32_t VQSInitializeEx(const char *programName, const char *programVersion, const char *apiVersion,
                               int32_t quiet, char **message);
/* As VQSInitializeEx; *message receives the last report as a new wide string (cp_freeW)
 * or NULL. */
TB_API int32_t VQSInitializeExW(const TBWChar *programName, const TBWChar *programVersion,
                                const TBWChar *apiVersion, int32_t quiet, TBWChar **message);
/* Always quiet; the last report stays in *message (cp_freeA). */
TB_API int32_t VQSInitializeFromCOM(const TBWChar *programName, const TBWChar *programVersion,
                                    const TBWChar *apiVersion, const TBWChar *locale, char **message);

TB_END_DECLS

#endif

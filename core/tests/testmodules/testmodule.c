/* A small extension module for the tests. Its initialisation appends its own file name
 * to the file named by TB_TESTMODULE_TRACE, hands its name, extension object and registry
 * to the in-process observer named by TB_TESTMODULE_OBSERVER (which may, for instance,
 * register listeners on the registry), and returns TM_STATUS. One binary serves as many
 * modules: the tests copy it under the names they need. Its end procedure, which the core
 * runs when the object system ends, tells the observer the module's full path. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamberly/vqs_object.h"
#include "testmodule.h"

#ifndef TM_STATUS
#define TM_STATUS 0
#endif

static const TMObserver *observer_of_process(void) {
    const char *where = getenv("TB_TESTMODULE_OBSERVER");
    if (!where || !*where) return NULL;
    const TMObserver *observer = (const TMObserver *)(uintptr_t)strtoull(where, NULL, 16);
    return observer && observer->magic == TM_OBSERVER_MAGIC ? observer : NULL;
}

TB_API void C_ExtensionEnd(void) {
    Dl_info info;
    const TMObserver *observer = observer_of_process();
    if (observer && observer->ended && dladdr((void *)&C_ExtensionEnd, &info) && info.dli_fname)
        observer->ended(observer, info.dli_fname);
}

TB_API TBStatus C_ExtensionInit(VQSObject extension, VQSObject registry) {
    Dl_info info;
    const char *path = "";
    if (dladdr((void *)&C_ExtensionInit, &info) && info.dli_fname) path = info.dli_fname;
    const char *name = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
    const char *trace = getenv("TB_TESTMODULE_TRACE");
    if (trace && *trace) {
        FILE *f = fopen(trace, "a");
        if (f) {
            fprintf(f, "%s\n", name);
            fclose(f);
        }
    }
    const char *where = getenv("TB_TESTMODULE_OBSERVER");
    if (where && *where) {
        const TMObserver *observer = (const TMObserver *)(uintptr_t)strtoull(where, NULL, 16);
        if (observer && observer->magic == TM_OBSERVER_MAGIC && observer->observe)
            observer->observe(observer, name, extension, registry);
    }
    return TM_STATUS;
}

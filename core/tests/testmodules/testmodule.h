/* The in-process observer of the tests: its address, written in hexadecimal in
 * TB_TESTMODULE_OBSERVER, reaches every module's initialisation. */
#ifndef TB_TESTMODULE_H
#define TB_TESTMODULE_H

#include <stdint.h>

#include "tamberly/vqs_object.h"

#define TM_OBSERVER_MAGIC 0x544d4f4253455256ull

typedef struct TMObserver TMObserver;
struct TMObserver {
    uint64_t magic;
    void (*observe)(const TMObserver *self, const char *moduleName, VQSObject extension, VQSObject registry);
    /* Told the module's full path when the core runs its end procedure (may be null). */
    void (*ended)(const TMObserver *self, const char *modulePath);
};

#endif

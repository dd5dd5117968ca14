/* A small client of the API library: starts the system, shows which installation it
 * bound to and which modules were loaded, and shuts the system down again.
 *
 * The binding comes from the "TamberlyAPI.ini" beside this program (the build writes one
 * that names build/stage/API) or from the file that TAMBERLY_INI names. */
#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <string.h>

#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

/* Prints the installation folder (the folder above core's "system" folder) and every
 * module of the system that is loaded. */
static int show_module(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    (void)data;
    const char *name = info->dlpi_name;
    size_t n = name ? strlen(name) : 0;
    if (n < 4 || strcmp(name + n - 4, ".vqx") != 0) return 0;
    const char *core = "/system/core.vqx";
    size_t c = strlen(core);
    if (n > c && strcmp(name + n - c, core) == 0) printf("installation: %.*s\n", (int)(n - c), name);
    printf("module:       %s\n", name);
    return 0;
}

int main(void) {
    int32_t status = VQSInitialize("tb_hello", "6.5.0", "6.5");
    if (status != 0) {
        fprintf(stderr, "tb_hello: the system did not start (%d)\n", (int)status);
        return 1;
    }
    char *line = cp_smprintfA("%2$s, %1$s! The system is running.", "world", "Hello");
    if (line) {
        puts(line);
        cp_freeA(line);
    }
    dl_iterate_phdr(show_module, NULL);
    /* The system runs (VQS_STATE_RUNNING) until it is shut down explicitly (VQS_STATE_STOPPED
     * after). */
    const int32_t running = VQSGetRunningState();
    printf("running state: %d%s\n", (int)running, running == VQS_STATE_RUNNING ? " (running)" : "");
    int16_t down = ShutdownVQS();
    const int32_t after = VQSGetRunningState();
    printf("shut down: %d, running state: %d%s\n", (int)down, (int)after, after == VQS_STATE_STOPPED ? " (stopped)" : "");
    return down == 0 ? 0 : 1;
}
